#!/usr/bin/env bash
# The kernel and its native tests cross-compiled for arm64 and run under
# qemu: the worked examples must come out bit for bit. GCC for arm64 fuses
# multiplies into adds by default, and the kernel is built here without
# -ffp-contract=off, so only its own source can keep them apart. Its object is also searched
# for fused multiply-add instructions, built with the package's flags and
# with a user's -O3 -ffp-contract=fast: there must be none.
source "$(dirname "$0")/common.sh"
dir=$OUT/arm64
build=$dir/native
rm -rf "$dir" && mkdir -p "$dir"
failed=0

status=0
{ cmake -S "$ROOT/native-tests" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/harden/aarch64-linux-gnu.cmake" \
    -DVELKORA_GTEST_SOURCE="${GTEST_SOURCE:-/usr/src/googletest}" \
    -DVELKORA_KERNEL_CONTRACT_OFF=OFF &&
  cmake --build "$build" -j 2 &&
  (cd "$build" && ctest --output-on-failure); } >"$dir/native.log" 2>&1 || status=$?
tests=$(ctest_summary "$dir/native.log")
if [ "$status" -ne 0 ]; then tail -n 60 "$dir/native.log" >&2; failed=1; fi

fused='\s(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls)\s'
# count_fused NAME SOURCE FLAGS...: fused multiply-adds in SOURCE's arm64 object.
count_fused() {
  local obj=$dir/$1.o src=$2
  shift 2
  aarch64-linux-gnu-g++ "$@" -fPIC -I"$ROOT/src" -c "$src" -o "$obj"
  aarch64-linux-gnu-objdump -d "$obj" | grep -cE "$fused" || true
}
# The count must see a fused multiply-add where one is bound to be.
printf 'double f(double a, double b, double c) { return a * b + c; }\n' >"$dir/probe.cpp"
probe=$(count_fused probe "$dir/probe.cpp" -O2)
package=$(count_fused makeLx-package "$ROOT/src/makeLx.cpp" -O2 -ffp-contract=off)
user=$(count_fused makeLx-user "$ROOT/src/makeLx.cpp" -O3 -ffp-contract=fast)
if [ "$probe" -eq 0 ]; then
  echo "the instruction count found no fused multiply-add in a * b + c" >&2
  failed=1
fi
if [ "$package" -ne 0 ] || [ "$user" -ne 0 ]; then
  aarch64-linux-gnu-objdump -d "$dir"/makeLx-*.o | grep -E "$fused" >&2
  failed=1
fi

text="native tests under qemu-aarch64: $tests; fused multiply-adds in the kernel's object: $package (package flags), $user (-O3 -ffp-contract=fast)"
if [ "$failed" -ne 0 ]; then tally arm64 "FAIL: $text"; exit 1; fi
tally arm64 "$text"
