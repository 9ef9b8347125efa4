#!/usr/bin/env bash
# harden/fuzz.R, 10,000 seeded malformed calls, against the package as it is
# normally built, then against it built with AddressSanitizer, where a read
# or write out of bounds that would not crash kills the child too.
# FUZZ_CALLS and FUZZ_SEED change the run.
source "$(dirname "$0")/common.sh"
dir=$OUT/fuzz
failed=0
results=()

# fuzz NAME [MAKEVARS [ENV...]]
fuzz() {
  local name=$1 makevars=${2:-} log=$dir/$1.log
  shift 2 || shift $#
  mkdir -p "$dir/$name"
  install_into "$dir/$name/lib" "$makevars" --no-test-load
  local status=0
  (cd "$ROOT" && env "$@" FUZZ_DIR="$dir/$name" R_LIBS="$dir/$name/lib:$LIB" \
     "$RSCRIPT" --vanilla harden/fuzz.R "${FUZZ_CALLS:-10000}" "${FUZZ_SEED:-20261221}") \
     >"$log" 2>&1 || status=$?
  local line
  line=$(grep ' calls (seed ' "$log" || echo "no result line")
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log" >&2
    results+=("$name FAILED: $line")
    failed=1
  else
    results+=("$name: $line")
  fi
}

fuzz plain
fuzz asan "$ROOT/harden/makevars/asan.mk" \
  LD_PRELOAD="$(gcc -print-file-name=libasan.so)" ASAN_OPTIONS=detect_leaks=0

text=$(IFS=';'; echo "${results[*]}" | sed 's/;/; /g')
if [ "$failed" -ne 0 ]; then tally fuzz "FAIL: $text"; exit 1; fi
tally fuzz "$text"
