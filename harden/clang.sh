#!/usr/bin/env bash
# The R tests against the package compiled by clang, which must build it
# without a warning.
source "$(dirname "$0")/common.sh"
dir=$OUT/clang
install_into "$dir/lib" "$ROOT/harden/makevars/clang.mk"
log=$dir/lib.install.log
if ! grep -q '^clang++.* -c makeLx.cpp' "$log"; then
  cat "$log" >&2
  tally clang "FAIL: the kernel was not compiled by clang++"
  exit 1
fi
warnings=$(grep -c 'warning:' "$log" || true)
status=0
run_r_tests "$dir/lib" "$dir/tests.log" || status=$?
summary=$(test_summary "$dir/tests.log")
version=$(clang++ --version | head -n 1)
if [ "$status" -ne 0 ] || [ "$warnings" -ne 0 ]; then
  grep -A3 'warning:' "$log" >&2 || true
  tail -n 40 "$dir/tests.log" >&2
  tally clang "FAIL: $warnings compiler warnings; R tests $summary ($version)"
  exit 1
fi
tally clang "0 compiler warnings; R tests $summary ($version)"
