#!/usr/bin/env bash
# Native tests under AddressSanitizer with UndefinedBehaviorSanitizer, and
# under ThreadSanitizer; the R tests against the package built with UBSan,
# then with ASan. Every sanitizer is set to stop at its first report, so a
# report fails the run rather than scrolling past.
source "$(dirname "$0")/common.sh"
dir=$OUT/sanitizers
mkdir -p "$dir"
gtest_src=${GTEST_SOURCE:-/usr/src/googletest}
failed=0
results=()

# native NAME FLAGS: kernel_tests built with FLAGS (GoogleTest too) and run
# by ctest. Address-space randomisation is off: ThreadSanitizer's fixed memory
# layout clashes with the wider randomisation of some kernels.
native() {
  local name=$1 flags=$2 build=$dir/native-$1
  rm -rf "$build"
  local fixed=(setarch "$(uname -m)" -R)
  if cmake -S "$ROOT/native-tests" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
       -DVELKORA_GTEST_SOURCE="$gtest_src" \
       -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" \
       -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$build.log" 2>&1 &&
     "${fixed[@]}" cmake --build "$build" -j 2 >>"$build.log" 2>&1 &&
     (cd "$build" && "${fixed[@]}" ctest --output-on-failure) >>"$build.log" 2>&1; then
    results+=("native $name $(ctest_summary "$build.log")")
  else
    tail -n 60 "$build.log" >&2
    results+=("native $name FAILED ($(ctest_summary "$build.log"))")
    failed=1
  fi
}

# r_tests NAME [ENV...]: the R tests against the package built with
# harden/makevars/NAME.mk, the environment set as given.
r_tests() {
  local name=$1 log=$dir/r-$1.log
  shift
  install_into "$dir/r-$name" "$ROOT/harden/makevars/$name.mk" --no-test-load
  if env "$@" bash -c "source '$ROOT/harden/common.sh'; run_r_tests '$dir/r-$name' '$log'" &&
     ! grep -q 'runtime error\|ERROR: AddressSanitizer' "$log"; then
    results+=("R $name $(test_summary "$log")")
  else
    tail -n 60 "$log" >&2
    results+=("R $name FAILED ($(test_summary "$log"))")
    failed=1
  fi
}

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
native asan-ubsan "-fsanitize=address,undefined -fno-sanitize-recover=all"
native tsan "-fsanitize=thread"
r_tests ubsan
r_tests asan LD_PRELOAD="$(gcc -print-file-name=libasan.so)" ASAN_OPTIONS=detect_leaks=0

text=$(IFS=';'; echo "${results[*]}" | sed 's/;/; /g')
if [ "$failed" -ne 0 ]; then tally sanitizers "FAIL: $text"; exit 1; fi
tally sanitizers "$text"
