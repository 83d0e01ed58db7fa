#!/bin/bash
# Fails when a source file includes a header of a layer that its own layer may not use: each
# layer reaches only itself and the layers below it, never the test doubles.
set -euo pipefail
cd "$(dirname "$0")/../src"

# layer folder -> the folders its includes may name (prefixes of the quoted include path)
declare -A allowed=(
  [settings]="settings/"
  [device]="device/ settings/"
  [tui/draw]="tui/draw/"
  [tui/input]="tui/input/ tui/draw/"
  [tui/term]="tui/term/ tui/draw/"
  [tui/widgets]="tui/widgets/ tui/input/ tui/draw/"
  [tui]="tui/screen.hpp tui/widgets/ tui/term/ tui/input/ tui/draw/"
  [tui/testing]="tui/testing/ tui/term/ tui/draw/"
  [app]="app/ device/ settings/ tui/screen.hpp tui/widgets/ tui/term/ tui/input/ tui/draw/"
)

status=0
while IFS= read -r file; do
  layer=$(dirname "$file")
  if [[ -z ${allowed[$layer]+set} ]]; then
    echo "$file: in no known layer" >&2
    status=1
    continue
  fi
  while IFS= read -r header; do
    ok=0
    for prefix in ${allowed[$layer]}; do
      [[ $header == "$prefix"* ]] && ok=1 && break
    done
    if [[ $ok -eq 0 ]]; then
      echo "$file includes \"$header\", which layer $layer may not use" >&2
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . -name '*.cpp' -o -name '*.hpp' | sed 's#^\./##' | sort)
exit $status
