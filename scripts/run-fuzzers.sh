#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in build-fuzz) and runs each of
# them for SECONDS seconds (default 60) on its seed corpus in fuzz/corpus/,
# all at once, one process each. Fails when any target finds an input that
# crashes it or breaks one of its checks; the input is kept in
# build-fuzz/fuzz-artifacts/<target>/ and the log in build-fuzz/fuzz-logs/.
#
#   scripts/run-fuzzers.sh [SECONDS]
#
# New inputs go to build-fuzz/fuzz-corpus/<target>/, never into the seeds.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
dir=build-fuzz
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

echo "=== configure ${dir}"
cmake -S . -B "${dir}" "${generator[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORMIX_FUZZ=ON -DORMIX_TESTS=OFF
echo "=== build ${dir}"
cmake --build "${dir}" --target ormix_fuzzers -j "$(nproc 2>/dev/null || echo 2)"

# target:seed corpus:longest input
targets=(
  ini_fuzz:ini:65536
  ini_fuzz_small_blocks:ini:65536
  config_fuzz:config:65536
  exclusivity_fuzz:exclusivity:16384
  api_fuzz:api:4096
  wire_fuzz:wire:4096
)
# The trace decoder's target, where the tool is part of the tree.
[ -x "${dir}/bin/trace_fuzz" ] && targets+=(trace_fuzz:trace:4096)

mkdir -p "${dir}/fuzz-logs"
pids=()
for entry in "${targets[@]}"; do
  IFS=: read -r target corpus maxlen <<<"${entry}"
  scratch="${dir}/fuzz-corpus/${target}"
  artifacts="${dir}/fuzz-artifacts/${target}/"
  mkdir -p "${scratch}" "${artifacts}"
  rm -f "${artifacts}"crash-* "${artifacts}"leak-* "${artifacts}"timeout-* "${artifacts}"oom-*
  options=(-max_total_time="${seconds}" -max_len="${maxlen}" -timeout=30 -print_final_stats=1
           -artifact_prefix="${artifacts}")
  [ -f "fuzz/${corpus}.dict" ] && options+=(-dict="fuzz/${corpus}.dict")
  echo "=== fuzz ${target} for ${seconds} s"
  "${dir}/bin/${target}" "${options[@]}" "${scratch}" "fuzz/corpus/${corpus}" \
    >"${dir}/fuzz-logs/${target}.log" 2>&1 &
  pids+=("$!")
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]%%:*}
  if wait "${pids[$i]}"; then
    echo "--- ${target}: $(grep -E '^stat::number_of_executed_units' "${dir}/fuzz-logs/${target}.log" | awk '{print $2}') inputs, no fault"
  else
    failed=1
    echo "--- ${target} FAILED (log: ${dir}/fuzz-logs/${target}.log)"
    grep -E 'ERROR|SUMMARY|_fuzz: |Test unit written' "${dir}/fuzz-logs/${target}.log" | head -20 || true
  fi
done
[ "${failed}" -eq 0 ] && echo "every fuzz target ran clean"
exit "${failed}"
