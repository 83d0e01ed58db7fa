#!/bin/sh
# Runs every fuzz target in BUILD_DIR for a share of TOTAL seconds; corpora and crashes stay in BUILD_DIR.
set -eu
build=$1
total=${2:-20}
src=$(cd "$(dirname "$0")/.." && pwd)

targets=$(find "$build" -maxdepth 2 -type f -name 'fuzz_*' -perm -u+x | sort)
count=$(echo "$targets" | grep -c . || true)
[ "$count" -eq 0 ] && { echo "no fuzz targets"; exit 0; }
each=$(( total / count )); [ "$each" -lt 2 ] && each=2

for t in $targets; do
  name=$(basename "$t")
  corpus="$build/corpus/$name"
  artifacts="$build/artifacts/$name/"
  mkdir -p "$corpus" "$artifacts"
  seeds="$src/fuzz/corpus/$name"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  dict=""
  [ -f "$src/fuzz/$name.dict" ] && dict="-dict=$src/fuzz/$name.dict"
  echo "== $name for ${each}s"
  ASAN_OPTIONS=exitcode=86 "$t" $dict -max_total_time="$each" -rss_limit_mb=1024 -timeout=10 \
    -artifact_prefix="$artifacts" -print_final_stats=1 "$corpus" 2>"$build/$name.log" \
    || { tail -50 "$build/$name.log"; exit 1; }
  grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$build/$name.log" || true
done
