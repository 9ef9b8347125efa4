#!/usr/bin/env bash
# harden/fuzz-r.R, 3,000 seeded random and hostile calls of the exported R
# functions, against the package as installed in .lib: each must return a
# well-formed result or raise one of the package's own errors.
# FUZZ_R_CALLS and FUZZ_R_SEED change the run.
source "$(dirname "$0")/common.sh"
dir=$OUT/fuzz-r
log=$OUT/fuzz-r.log
mkdir -p "$dir"
status=0
(cd "$ROOT" && FUZZ_DIR="$dir" R_LIBS="$LIB" "$RSCRIPT" --vanilla harden/fuzz-r.R \
   "${FUZZ_R_CALLS:-3000}" "${FUZZ_R_SEED:-20270103}") >"$log" 2>&1 || status=$?
line=$(grep ' calls (seed ' "$log" || echo "no result line")
if [ "$status" -ne 0 ]; then
  tail -n 40 "$log" >&2
  tally fuzz-r "FAIL: $line"
  exit 1
fi
tally fuzz-r "$line"
