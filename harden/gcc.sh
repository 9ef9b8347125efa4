#!/usr/bin/env bash
# The package compiled by GCC with -Wall -Wextra -pedantic -Werror: a user
# whose ~/.R/Makevars turns warnings into errors must still be able to
# install it. The R tests run against GCC's default build in `make test`.
source "$(dirname "$0")/common.sh"
dir=$OUT/gcc
status=0
install_into "$dir/lib" "$ROOT/harden/makevars/gcc.mk" 2>/dev/null || status=$?
log=$dir/lib.install.log
version=$(g++ --version | head -n 1)
warnings=$(grep -c 'warning:\|error:' "$log" || true)
if [ "$status" -ne 0 ] || [ "$warnings" -ne 0 ]; then
  grep -B2 -A6 'warning:\|error:' "$log" >&2 || true
  tally gcc "FAIL: $warnings compiler warnings or errors; install status $status ($version)"
  exit 1
fi
if ! grep -q '^g++.* -Werror .*-c makeLx.cpp' "$log"; then
  grep -B2 -A6 'warning:\|error:' "$log" >&2 || cat "$log" >&2
  tally gcc "FAIL: the kernel was not compiled by g++ -Werror ($version)"
  exit 1
fi
tally gcc "0 compiler warnings under -Wall -Wextra -pedantic -Werror; installed and loaded ($version)"
