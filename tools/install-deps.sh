#!/bin/sh
# Install what the tests need: system tools through apt-get (as root), and
# the R packages named that R cannot load yet (Google Benchmark too when the
# R package bench is named).
# Usage: tools/install-deps.sh [--debian] LIBRARY R-PACKAGE...
#
# With --debian, run as root, an R package that Debian builds (r-cran-NAME)
# is installed with apt-get, compiled and with the system libraries it links
# to: pkgdown's dependency tree takes a minute that way instead of most of
# an hour from source. Anything else, everything when not root, and tools
# whose output must match CRAN's current version (roxygen2) are installed
# from CRAN into LIBRARY.
set -eu
debian=false
if test "${1:-}" = --debian; then debian=true; shift; fi
lib=$1
shift
here=$(dirname "$0")

# What make test uses: CMake and GoogleTest for native-tests/, clang and
# objdump for the flag-set builds.
missing_debs=""
command -v cmake >/dev/null 2>&1 || missing_debs="$missing_debs cmake"
test -f /usr/include/gtest/gtest.h || missing_debs="$missing_debs libgtest-dev"
command -v clang++ >/dev/null 2>&1 || missing_debs="$missing_debs clang"
command -v objdump >/dev/null 2>&1 || missing_debs="$missing_debs binutils"
# Google Benchmark only for make bench, the one caller that asks for bench.
case " $* " in
  *" bench "*) test -f /usr/include/benchmark/benchmark.h ||
    missing_debs="$missing_debs libbenchmark-dev" ;;
esac
# rmarkdown renders the vignette through pandoc.
command -v pandoc >/dev/null 2>&1 || missing_debs="$missing_debs pandoc"
sh "$here/apt-install.sh" $missing_debs

mkdir -p "$lib"
missing_r=$(R_LIBS="$lib" Rscript -e '
  wanted <- commandArgs(TRUE)
  ok <- vapply(wanted, requireNamespace, logical(1), quietly = TRUE)
  cat(wanted[!ok])
' "$@")

if $debian && test -n "$missing_r" && test "$(id -u)" -eq 0; then
  test -n "$missing_debs" || apt-get update -qq
  r_debs=""
  for pkg in $missing_r; do
    deb=r-cran-$(echo "$pkg" | tr '[:upper:]' '[:lower:]')
    if apt-cache show "$deb" >/dev/null 2>&1; then r_debs="$r_debs $deb"; fi
  done
  # Recommends would bring in several hundred more packages.
  test -z "$r_debs" || sh "$here/apt-install.sh" --no-install-recommends $r_debs
fi

R_LIBS="$lib" Rscript -e '
  lib <- commandArgs(TRUE)[1]
  wanted <- commandArgs(TRUE)[-1]
  missing <- wanted[!vapply(wanted, requireNamespace, logical(1), quietly = TRUE)]
  if (length(missing)) {
    repos <- getOption("repos")
    if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@"))
      stop("no CRAN mirror set; set options(repos = ...) in your Rprofile")
    install.packages(missing, lib = lib, repos = repos)
  }
' "$lib" "$@"
# A new process: this one may hold older versions of what was just updated.
R_LIBS="$lib" Rscript -e '
  wanted <- commandArgs(TRUE)
  still <- wanted[!vapply(wanted, requireNamespace, logical(1), quietly = TRUE)]
  if (length(still)) stop("could not install: ", paste(still, collapse = ", "))
' "$@"
