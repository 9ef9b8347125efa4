#!/usr/bin/env bash
# Every hardening check in turn, then one tally line per check. A failing
# check does not stop the others; the run fails if any of them did.
set -uo pipefail
cd "$(dirname "$0")/.."
sh harden/install-deps.sh "$PWD/.lib" || exit 1
rm -f build/harden/*.tally
checks=(valgrind gctorture sanitizers fuzz fuzz-r clang gcc arm64 contraction bounds)
failed=0
for check in "${checks[@]}"; do
  echo "== harden/$check.sh"
  start=$SECONDS
  bash "harden/$check.sh" || failed=1
  echo "$((SECONDS - start))" >"build/harden/$check.seconds"
done
echo
echo "== hardening tally"
for check in "${checks[@]}"; do
  printf '%-11s %4ss  %s\n' "$check" "$(cat "build/harden/$check.seconds")" \
    "$(cat "build/harden/$check.tally" 2>/dev/null || echo "FAIL: no tally (the check stopped early)")"
done
exit "$failed"
