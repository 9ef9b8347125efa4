#!/usr/bin/env bash
# No multiply fused into an add on any CPU with fused multiply-add: the
# kernel compiled by clang and by GCC for each target at -O3
# -ffp-contract=fast, as a user's ~/.R/Makevars might ask, must have none in
# its assembly. A probe of plain a * b + c forms must have some, so the
# mnemonics searched for are the right ones. Then the native tests, kernel
# built by clang for riscv64 with -ffp-contract=fast, run under qemu: the
# worked examples and the fused-multiply-add fixture must come out bit for
# bit. (The path tests compare the vector paths with the plain loop; riscv64
# has only the plain loop, so they are left out.)
source "$(dirname "$0")/common.sh"
dir=$OUT/contraction
rm -rf "$dir" && mkdir -p "$dir"
failed=0
results=()

cat >"$dir/probe.cpp" <<'PROBE'
double fmaPlus(double a, double b, double c) { return a * b + c; }
double fmaMinus(double a, double b, double c) { return a * b - c; }
double fmaNegated(double a, double b, double c) { return c - a * b; }
void fmaLoop(double *x, const double *y, const double *z, int n) {
  for (int i = 0; i < n; ++i) x[i] = x[i] * y[i] + z[i];
}
PROBE
probe_functions=4

# count_fused NAME PATTERN SOURCE COMPILER [FLAGS...]: fused multiply-add
# mnemonics in SOURCE's assembly, or "error".
count_fused() {
  local asm=$dir/$1.s pattern=$2 src=$3
  shift 3
  if ! "$@" -O3 -ffp-contract=fast -I"$ROOT/src" -S "$src" -o "$asm" 2>"$asm.log"; then
    cat "$asm.log" >&2
    echo error
    return
  fi
  grep -cE "^\s+($pattern)(\s|$)" "$asm" || true
}

# NAME;CLANG TARGET;GCC;FLAGS FOR BOTH;FUSED MULTIPLY-ADD MNEMONICS
targets=(
  "riscv64;riscv64-linux-gnu;riscv64-linux-gnu-g++;;fn?m(add|sub)\.[sdhq]"
  "ppc64le;powerpc64le-linux-gnu;powerpc64le-linux-gnu-g++;;(xs|xv)n?m(add|sub)[am][sd]p|fn?m(add|sub)s?\.?"
  "s390x;s390x-linux-gnu;s390x-linux-gnu-g++;;m[as][de]br?|[vw]fn?m[as]([sdx]b)?"
  "s390x-z14;s390x-linux-gnu;s390x-linux-gnu-g++;-march=z14;m[as][de]br?|[vw]fn?m[as]([sdx]b)?"
  "aarch64;aarch64-linux-gnu;aarch64-linux-gnu-g++;;fn?m(add|sub)|fml[as]"
  "x86_64-haswell;x86_64-linux-gnu;g++;-march=haswell;vfn?m(add|sub)[a-z0-9]*"
  "armhf-vfpv4;arm-linux-gnueabihf;arm-linux-gnueabihf-g++;-mfpu=neon-vfpv4;vfn?m[as]\.f(32|64)"
)
counts=()
for entry in "${targets[@]}"; do
  IFS=';' read -r name target gcc flags pattern <<<"$entry"
  line="$name"
  for compiler in clang gcc; do
    if [ "$compiler" = clang ]; then cc=(clang++ --target="$target"); else cc=("$gcc"); fi
    # shellcheck disable=SC2206
    cc+=($flags)
    probe=$(count_fused "$name-$compiler-probe" "$pattern" "$dir/probe.cpp" "${cc[@]}")
    kernel=$(count_fused "$name-$compiler-makeLx" "$pattern" "$ROOT/src/makeLx.cpp" "${cc[@]}")
    if [ "$probe" = error ] || [ "$probe" -lt "$probe_functions" ]; then
      echo "$name, $compiler: the search found $probe fused multiply-adds in $probe_functions fusable functions" >&2
      failed=1
    fi
    if [ "$kernel" != 0 ]; then
      echo "$name, $compiler: $kernel fused multiply-adds in the kernel:" >&2
      grep -E "^\s+($pattern)(\s|$)" "$dir/$name-$compiler-makeLx.s" >&2 || true
      failed=1
    fi
    line="$line $compiler $kernel (probe $probe)"
  done
  counts+=("$line")
done
results+=("fused multiply-adds in the kernel at -O3 -ffp-contract=fast: $(IFS=';'; echo "${counts[*]}" | sed 's/;/, /g')")

build=$dir/riscv64
status=0
{ cmake -S "$ROOT/native-tests" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/harden/riscv64-linux-gnu.cmake" \
    -DVELKORA_GTEST_SOURCE="${GTEST_SOURCE:-/usr/src/googletest}" \
    -DCMAKE_CXX_FLAGS=-ffp-contract=fast -DVELKORA_KERNEL_CONTRACT_OFF=OFF &&
  cmake --build "$build" -j 2 --target kernel_tests &&
  (cd "$build" && ctest --output-on-failure -R '^Kernel\.'); } >"$dir/riscv64.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then tail -n 60 "$dir/riscv64.log" >&2; failed=1; fi
results+=("kernel tests for riscv64 (clang, -ffp-contract=fast) under qemu: $(ctest_summary "$dir/riscv64.log")")

text=$(IFS=';'; echo "${results[*]}" | sed 's/;/; /g')
if [ "$failed" -ne 0 ]; then tally contraction "FAIL: $text"; exit 1; fi
tally contraction "$text"
