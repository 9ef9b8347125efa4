# Shared by the hardening checks: paths, building the package under chosen
# flags, running the R tests, and the one-line tally each check leaves.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LIB=$ROOT/.lib
OUT=$ROOT/build/harden
R=${R:-R}
RSCRIPT=${RSCRIPT:-Rscript}
mkdir -p "$OUT"

# install_into LIBRARY [MAKEVARS [INSTALL-OPTIONS...]]: the package as a user
# whose ~/.R/Makevars is MAKEVARS would build it.
install_into() {
  local lib=$1 log=$1.install.log
  rm -rf "$lib" && mkdir -p "$lib"
  if [ -n "${2:-}" ]; then export R_MAKEVARS_USER=$2; fi
  if ! "$R" CMD INSTALL --preclean --no-multiarch "${@:3}" --library="$lib" "$ROOT" >"$log" 2>&1; then
    cat "$log" >&2
    echo "could not install the package into $lib" >&2
    return 1
  fi
  unset R_MAKEVARS_USER
  sh "$ROOT/cleanup"
}

# run_r_tests LIBRARY LOG [R-OPTIONS...]: the package's testthat suite with
# the package from LIBRARY; the summary line is left in LOG.
run_r_tests() {
  local lib=$1 log=$2
  shift 2
  (cd "$ROOT/tests" && R_LIBS="$lib:$LIB" "$R" "$@" --vanilla --no-echo -f testthat.R) >"$log" 2>&1
}

# ctest's summary, e.g. "100% tests passed, 0 tests failed out of 6".
ctest_summary() {
  grep -o '[0-9]*% tests passed, [0-9]* tests failed out of [0-9]*' "$1" | tail -n 1 || echo "no ctest summary"
}

# The testthat summary, e.g. "[ FAIL 0 | WARN 0 | SKIP 0 | PASS 1352 ]".
test_summary() {
  grep -o '\[ FAIL [0-9]* | WARN [0-9]* | SKIP [0-9]* | PASS [0-9]* \]' "$1" | tail -n 1 || echo "no test summary"
}

# tally CHECK TEXT: the line `harden/run.sh` prints for CHECK at the end.
tally() {
  echo "$2" >"$OUT/$1.tally"
  echo "$1: $2"
}
