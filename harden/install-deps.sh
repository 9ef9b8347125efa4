#!/bin/sh
# System tools the hardening checks need, from Debian (as root), then the R
# packages through the project's own installer.
# Usage: harden/install-deps.sh LIBRARY
set -eu
lib=$1
here=$(cd "$(dirname "$0")" && pwd)

missing=""
need() { # need DEBIAN-PACKAGE TEST...
  pkg=$1
  shift
  "$@" >/dev/null 2>&1 && return 0
  case " $missing " in *" $pkg "*) ;; *) missing="$missing $pkg" ;; esac
}
need valgrind command -v valgrind
need clang command -v clang++
need cmake command -v cmake
need libgtest-dev test -f /usr/include/gtest/gtest.h
need googletest test -f /usr/src/googletest/CMakeLists.txt
need qemu-user command -v qemu-aarch64
need g++-aarch64-linux-gnu command -v aarch64-linux-gnu-g++
need binutils-aarch64-linux-gnu command -v aarch64-linux-gnu-objdump
# Cross compilers for the contraction check; clang finds each target's C++
# headers and, for riscv64, its libraries through them.
for triple in riscv64-linux-gnu powerpc64le-linux-gnu s390x-linux-gnu arm-linux-gnueabihf; do
  need "g++-$triple" command -v "$triple-g++"
done
# The sanitizer runtimes come with gcc's own development package.
gcc_dev="libgcc-$(gcc -dumpversion | cut -d. -f1)-dev"
for runtime in asan ubsan tsan; do
  need "$gcc_dev" test -f "$(gcc -print-file-name=lib$runtime.so)"
done

# clang's own sanitizer runtimes, for harden/bounds.sh.
need libclang-rt-dev sh -c 'test -f "$(clang++ -print-resource-dir)/lib/linux/libclang_rt.ubsan_standalone-$(uname -m).a"'

sh "$here/../tools/apt-install.sh" $missing

sh "$here/../tools/install-deps.sh" "$lib" testthat
