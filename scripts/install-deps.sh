#!/bin/sh
# Installs the Debian packages the build and the tests need, or names them when not run as root.
set -eu
packages="cmake make g++ clang libclang-rt-14-dev pkg-config libgtest-dev libvterm-dev libmodbus-dev libserialport-dev nlohmann-json3-dev nettle-dev man-db groff-base locales lintian devscripts dpkg-dev"

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages:$missing" >&2
  echo "install them with: sudo apt-get install$missing" >&2
  exit 1
fi
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
