#!/bin/sh
# Copy the scripts and fonts the pages load (pkgdown/templates/head.html)
# from tools/site/node_modules into the built site, so it needs no other host.
# Usage: tools/site/vendor.sh SITE-DIRECTORY
set -eu
site=$1
mods=$(dirname "$0")/node_modules
dest=$site/vendor
mkdir -p "$dest/fontawesome" "$dest/licenses"

cp "$mods/headroom.js/dist/headroom.min.js" "$mods/headroom.js/dist/jQuery.headroom.min.js" \
   "$mods/clipboard/dist/clipboard.min.js" "$mods/fuse.js/dist/fuse.js" \
   "$mods/autocomplete.js/dist/autocomplete.jquery.min.js" "$mods/mark.js/dist/mark.min.js" \
   "$dest/"
cp -R "$mods/@fortawesome/fontawesome-free/css" "$mods/@fortawesome/fontawesome-free/webfonts" \
   "$dest/fontawesome/"

# MathJax 2 with TeX input and CommonHTML output, web fonts only. (Its
# HTML-CSS output probes fonts with an about:blank URL, a console error.)
mj=$mods/mathjax
mkdir -p "$dest/mathjax/jax/input" "$dest/mathjax/jax/element" \
  "$dest/mathjax/jax/output" "$dest/mathjax/fonts/HTML-CSS/TeX"
cp "$mj/MathJax.js" "$dest/mathjax/"
cp -R "$mj/config" "$mj/extensions" "$mj/localization" "$dest/mathjax/"
cp -R "$mj/jax/input/TeX" "$dest/mathjax/jax/input/"
cp -R "$mj/jax/element/mml" "$dest/mathjax/jax/element/"
cp -R "$mj/jax/output/CommonHTML" \
   "$dest/mathjax/jax/output/"
cp -R "$mj/fonts/HTML-CSS/TeX/woff" "$dest/mathjax/fonts/HTML-CSS/TeX/"

for pkg in headroom.js clipboard fuse.js autocomplete.js mark.js @fortawesome/fontawesome-free mathjax; do
  for f in "$mods/$pkg"/LICENSE*; do
    if test -f "$f"; then cp "$f" "$dest/licenses/$(basename "$pkg")-$(basename "$f")"; fi
  done
done
