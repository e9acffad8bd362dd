#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench) and runs them, then writes
# one summary of every figure the manager is held to:
#   build-bench/bench-report.txt   the table
#   build-bench/bench-report.csv   the same rows
#   build-bench/bench-results.json Google Benchmark's own output
#
#   scripts/bench-report.sh [REPETITIONS [BEFORE.csv]]
#
# Each figure is shown next to its value in BEFORE.csv, the CSV of an earlier
# report; by default bench/before-report.csv, measured on this kind of
# machine on the code before the tree walk, the channel loops of the
# initialisation and the caller-memory tests were made faster.
#
# Each benchmark runs REPETITIONS times (default 5) and its best run is
# reported: other work on the machine only ever adds time. The figures still
# depend on the machine: its load average is printed with them. A target missed is reported, not an
# error; a figure whose benchmark is missing is.
set -euo pipefail
cd "$(dirname "$0")/.."

repetitions=${1:-5}
before=${2:-bench/before-report.csv}
dir=build-bench
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

echo "=== configure ${dir}"
cmake -S . -B "${dir}" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DORMIX_BENCH=ON
echo "=== build ${dir}"
cmake --build "${dir}" --target ormix_bench -j "$(nproc 2>/dev/null || echo 2)"
echo "=== run ormix_bench (${repetitions} repetitions)"
"${dir}/bin/ormix_bench" --benchmark_repetitions="${repetitions}" \
  --benchmark_out="${dir}/bench-results.json" --benchmark_out_format=json
echo "=== report"
before_arg=()
[ -f "${before}" ] && before_arg=("${before}")
python3 scripts/bench_report.py "${dir}/bench-results.json" "${dir}/bench-report.txt" \
  "${dir}/bench-report.csv" "${before_arg[@]}"
echo "report: ${dir}/bench-report.txt and ${dir}/bench-report.csv"
