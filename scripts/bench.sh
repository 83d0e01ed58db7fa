#!/bin/sh
# Runs the benchmarks of a build tree configured with -DMIXER_BENCH=ON: first the in-process set
# (Google Benchmark), then the whole program in a pseudo-terminal, each figure a median of RUNS.
# Usage: scripts/bench.sh BUILD_DIR [RUNS]
set -eu
build=${1:?usage: scripts/bench.sh BUILD_DIR [RUNS]}
runs=${2:-10}

echo "## Machine"
echo
echo "- $(uname -srm), $(nproc) cores: $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1)"
echo "- memory: $(sed -n 's/^MemTotal: *//p' /proc/meminfo)"
echo "- compiler: $(${CXX:-c++} --version | head -n 1)"
echo "- load average at the start: $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo

echo "## Inside the process"
echo
echo '```'
# Times are per iteration; the form's per-event figures are one input each.
"$build/bench/mixer_bench" --benchmark_min_time=0.2 --benchmark_counters_tabular=false 2>&1
echo '```'
echo

echo "## The whole program in a pseudo-terminal"
echo
"$build/bench/mixer_program_figures" "$runs"
echo

echo "## With a device: the controller simulator"
echo
"$build/bench/mixer_device_figures" "$runs"
echo

echo "## Settings files: the controller simulator over TCP"
echo
"$build/bench/mixer_file_figures" "$runs"
echo
echo "- load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)"
