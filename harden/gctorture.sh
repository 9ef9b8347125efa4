#!/usr/bin/env bash
# harden/gctorture.R against the package as it is normally built.
source "$(dirname "$0")/common.sh"
dir=$OUT/gctorture
install_into "$dir/lib"
status=0
(cd "$ROOT" && R_LIBS="$dir/lib:$LIB" "$RSCRIPT" --vanilla harden/gctorture.R) >"$dir/run.log" 2>&1 || status=$?
cat "$dir/run.log"
line=$(grep ' calls: ' "$dir/run.log" || echo "no result line")
if [ "$status" -ne 0 ]; then tally gctorture "FAIL: $line"; exit 1; fi
tally gctorture "$line"
