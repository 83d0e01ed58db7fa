#!/bin/bash
# Fails when a source file includes a header of a layer that its own layer may not use: each
# layer reaches only itself and the layers below it, never the test doubles.
set -euo pipefail
cd "$(dirname "$0")/../src"

# layer folder -> the folders its includes may name (prefixes of the quoted include path)
# (base, the error value, is below everything and open to every layer)
declare -A allowed=(
  [base]="base/"
  [settings]="settings/ base/"
  [store]="store/ base/"
  [device]="device/ settings/ base/"
  [sim]="sim/ settings/ base/"
  [tui/draw]="tui/draw/ base/"
  [tui/input]="tui/input/ tui/draw/ base/"
  [tui/term]="tui/term/ tui/draw/ base/"
  [tui/widgets]="tui/widgets/ tui/input/ tui/draw/ base/"
  [tui]="tui/screen.hpp tui/widgets/ tui/term/ tui/input/ tui/draw/ base/"
  [tui/testing]="tui/testing/ tui/term/ tui/draw/ base/"
  # the program's own sub-layers: main on the two front ends, each front end on one unit's
  # work, that on the command line and the console, which stand on nothing of the program
  # (the console writes through the store's checked stream writes)
  [app/cli]="app/cli/ device/ settings/ base/"
  [app/console]="app/console/ store/ base/"
  [app/unit]="app/unit/ app/cli/ app/console/ device/ settings/ store/ tui/term/ tui/draw/ base/"
  [app/screens]="app/screens/ app/unit/ app/cli/ app/console/ device/ settings/ store/ tui/screen.hpp tui/widgets/ tui/term/ tui/input/ tui/draw/ base/"
  [app/fleet]="app/fleet/ app/unit/ app/cli/ app/console/ device/ settings/ store/ tui/term/ tui/draw/ base/"
  [app]="app/fleet/ app/screens/ app/unit/ app/cli/ app/console/ store/ base/"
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
