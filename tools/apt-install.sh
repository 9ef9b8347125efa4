#!/bin/sh
# Install the Debian packages named: with apt-get when run as root,
# otherwise print the command to run and fail.
# Usage: tools/apt-install.sh [PACKAGE...]
set -eu
test "$#" -eq 0 && exit 0
if test "$(id -u)" -eq 0; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@"
else
  echo "Missing system packages. Run as root:" >&2
  echo "  apt-get install -y $*" >&2
  exit 1
fi
