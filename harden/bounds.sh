#!/usr/bin/env bash
# The kernel on tables of up to INT_MAX values, the most an R call passes,
# built by clang -O2 and by clang -O2 with UndefinedBehaviorSanitizer
# (harden/bounds.cpp): every array ends at an inaccessible page, so a read or
# write past the end crashes, and an index that overflows stops the run.
# The shapes reach each path's loop ends at the largest counts: one age in
# ~2^31 columns, one column of ~2^31 ages, short and long columns with a
# lone one left over. Two runs at a time.
source "$(dirname "$0")/common.sh"
dir=$OUT/bounds
rm -rf "$dir" && mkdir -p "$dir"
failed=0

builds=(clang-O2 clang-O2-ubsan)
declare -A flags=([clang-O2]="-O2" [clang-O2-ubsan]="-O2 -g -fsanitize=undefined -fno-sanitize-recover=all")
shapes=("kernel 1 2147483647" "kernel 1 2147483644" "kernel 2147483647 1"
        "kernel 2147483645 1" "kernel 2 1073741823" "kernel 429496729 5"
        "plain 1 2147483647" "plain 2147483647 1")

for name in "${builds[@]}"; do
  mkdir -p "$dir/runs/$name"
  # shellcheck disable=SC2086
  if ! clang++ -std=c++14 -ffp-contract=off -Wall -Wextra ${flags[$name]} -I"$ROOT/src" \
         "$ROOT/harden/bounds.cpp" "$ROOT/src/makeLx.cpp" -o "$dir/$name" >"$dir/$name.build.log" 2>&1; then
    cat "$dir/$name.build.log" >&2
    tally bounds "FAIL: could not build the $name driver"
    exit 1
  fi
done

# one NAME SHAPE LOG: a run, its result line or failure and its seconds in LOG.
one() {
  local start=$SECONDS status=0
  # shellcheck disable=SC2086
  timeout 300 "$dir/$1" $2 >"$3" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then echo "$1 $2: FAILED, status $status" >>"$3"; fi
  echo "$1 $2: $((SECONDS - start)) s" >>"$3"
}

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
runs=0
for name in "${builds[@]}"; do
  for shape in "${shapes[@]}"; do
    if [ "$runs" -ge 2 ]; then wait -n; runs=$((runs - 1)); fi
    one "$name" "$shape" "$dir/runs/$name/${shape// /-}.log" &
    runs=$((runs + 1))
  done
done
wait

results=()
for name in "${builds[@]}"; do
  ok=$(cat "$dir/runs/$name"/*.log | grep -c ': ok (' || true)
  results+=("$name: $ok of ${#shapes[@]} shapes ok")
  if [ "$ok" -ne "${#shapes[@]}" ]; then
    cat "$dir/runs/$name"/*.log | grep -v ': ok (\|: [0-9]* s$' | head -n 20 >&2
    failed=1
  fi
done
avx=no
grep -q '^flags.* avx ' /proc/cpuinfo && avx=yes
text="$(IFS=';'; echo "${results[*]}" | sed 's/;/; /g') (kernel and plain loop, tables up to 2147483647 values; AVX path: $avx)"
if [ "$failed" -ne 0 ]; then tally bounds "FAIL: $text"; exit 1; fi
tally bounds "$text"
