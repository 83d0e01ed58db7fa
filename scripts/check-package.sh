#!/bin/sh
# Builds the Debian package from a Release tree of its own and checks it as Debian would:
# lintian (pedantic, informational tags included) must print nothing, and every installed
# program must be position independent, stack protected, with read-only relocations bound at
# start. Exits 77 (skipped) when lintian or hardening-check is not installed.
# Usage: scripts/check-package.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=${1:?usage: check-package.sh SOURCE_DIR BUILD_DIR}
build_dir=${2:?usage: check-package.sh SOURCE_DIR BUILD_DIR}

for tool in lintian hardening-check dpkg-shlibdeps; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed: skipped"; exit 77; }
done

cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DMIXER_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" >/dev/null
rm -f "$build_dir"/*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
package=$(ls "$build_dir"/*.deb)

# Run as root, lintian says so on stderr; that note is not about the package.
report=$(lintian -I --pedantic "$package" 2>&1 | grep -v 'running with root privileges' || true)
if [ -n "$report" ]; then
  echo "lintian on $(basename "$package"):"
  echo "$report"
  exit 1
fi

status=0
contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
dpkg-deb -x "$package" "$contents"
for program in "$contents"/usr/bin/*; do
  report=$(hardening-check "$program" || true)
  for protection in "Position Independent Executable" "Stack protected" \
                    "Read-only relocations" "Immediate binding"; do
    if ! printf '%s\n' "$report" | grep -q "^ $protection: yes"; then
      echo "$(basename "$program"): $protection is missing"
      status=1
    fi
  done
done
[ $status -eq 0 ] && echo "$(basename "$package"): lintian clean, programs hardened"
exit $status
