#!/bin/sh
# Install what the tests need: system tools through apt-get (as root), and
# R packages from Debian or CRAN into the project-local library.
# Usage: tools/install-deps.sh LIBRARY R-PACKAGE...
set -eu
lib=$1
shift

missing_debs=""
command -v cmake >/dev/null 2>&1 || missing_debs="$missing_debs cmake"
test -f /usr/include/gtest/gtest.h || missing_debs="$missing_debs libgtest-dev"
test -f /usr/include/benchmark/benchmark.h || missing_debs="$missing_debs libbenchmark-dev"
command -v clang++ >/dev/null 2>&1 || missing_debs="$missing_debs clang"
sh "$(dirname "$0")/apt-install.sh" $missing_debs

mkdir -p "$lib"
R_LIBS="$lib" Rscript -e '
  lib <- commandArgs(TRUE)[1]
  wanted <- commandArgs(TRUE)[-1]
  missing <- wanted[!vapply(wanted, requireNamespace, logical(1), quietly = TRUE)]
  if (length(missing)) {
    repos <- getOption("repos")
    if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@"))
      stop("no CRAN mirror set; set options(repos = ...) in your Rprofile")
    install.packages(missing, lib = lib, repos = repos)
  }
  still <- wanted[!vapply(wanted, requireNamespace, logical(1), quietly = TRUE)]
  if (length(still)) stop("could not install: ", paste(still, collapse = ", "))
' "$lib" "$@"
