#!/usr/bin/env bash
# The R test suite under valgrind's memcheck, as CRAN's additional checks run
# it: any invalid read, write or use of an uninitialised value fails.
source "$(dirname "$0")/common.sh"
dir=$OUT/valgrind
install_into "$dir/lib"
rm -f "$dir"/memcheck.*.log
status=0
run_r_tests "$dir/lib" "$dir/tests.log" \
  -d "valgrind --error-exitcode=1 --leak-check=no --track-origins=yes --log-file=$dir/memcheck.%p.log" \
  || status=$?
errors=$(grep -h 'ERROR SUMMARY' "$dir"/memcheck.*.log | awk '{ n += $4 } END { print n + 0 }')
summary=$(test_summary "$dir/tests.log")
if [ "$status" -ne 0 ] || [ "$errors" -ne 0 ]; then
  tail -n 40 "$dir/tests.log" >&2
  grep -h -B2 -A20 'Invalid\|uninitialised\|Mismatched' "$dir"/memcheck.*.log | head -n 80 >&2 || true
  tally valgrind "FAIL: $errors errors; R tests $summary"
  exit 1
fi
tally valgrind "$errors errors; R tests $summary"
