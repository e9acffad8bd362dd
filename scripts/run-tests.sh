#!/usr/bin/env bash
# Checks the sources (format, include layers, the paths the maintainer's
# documents name), builds every configuration with warnings as errors and
# runs every suite: Linux (Release), Linux with
# AddressSanitizer and UndefinedBehaviorSanitizer, Linux with
# ThreadSanitizer, and Windows (mingw-w64) under Wine; checks that each
# built library (and a Debug one) exports exactly the ten functions. Exits
# non-zero when any check, build or suite fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# A newcomer's machine gets what the suites need first.
bash scripts/install-deps.sh all

jobs=$(nproc 2>/dev/null || echo 2)
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
export WINEDEBUG=-all

echo "=== source checks"
bash scripts/check-format.sh
bash scripts/check-layers.sh
bash scripts/check-docs.sh

run_suite() {
  local dir=$1; shift
  echo "=== configure ${dir}"
  cmake -S . -B "${dir}" "${generator[@]}" -DORMIX_WERROR=ON "$@"
  echo "=== build ${dir}"
  cmake --build "${dir}" -j "${jobs}"
  echo "=== test ${dir}"
  ctest --test-dir "${dir}" -j "${test_jobs:-${jobs}}" --output-on-failure --timeout 300 \
    "${test_retry[@]}"
}
test_retry=()

# The manual pages render without a warning.
bash scripts/check-man.sh

run_suite build
run_suite build-asan -DORMIX_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORMIX_CHECK_RULES=ON
# Every suite again under ThreadSanitizer: a data race fails the run.
run_suite build-tsan -DORMIX_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORMIX_CHECK_RULES=ON

# The export set in the three build types: Release (the suite's build), and
# the library alone built for Debug and for RelWithDebInfo.
echo "=== exports"
for type in Debug RelWithDebInfo; do
  cmake -S . -B "build-exports-${type}" "${generator[@]}" -DORMIX_WERROR=ON \
    -DCMAKE_BUILD_TYPE="${type}" -DORMIX_TESTS=OFF >/dev/null
  cmake --build "build-exports-${type}" -j "${jobs}" --target ORMIXW64 >/dev/null
done
bash scripts/check-exports.sh build/bin/libORMIXW64.so build-exports-Debug/bin/libORMIXW64.so \
  build-exports-RelWithDebInfo/bin/libORMIXW64.so

# The Wine prefix is made once before the Windows suite: its first start is slow.
wineboot -i >/dev/null 2>&1 </dev/null || true
wineserver -w || true
# Under Wine a child process now and then fails to start when many Wine
# processes start at once (std::system gives -1, or a test ends in 0.01 s
# with no output). The Windows suite runs with at most 8 tests at a time,
# and a test that fails is run once more: it must pass one of two runs,
# so a test that really fails still fails the suite.
test_jobs=$(( jobs < 8 ? jobs : 8 ))
test_retry=(--repeat until-pass:2)
run_suite build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
test_jobs=
test_retry=()
bash scripts/check-exports.sh build-win/bin/ORMIXW64.dll

# The library-only builds, the Debian packages and the Windows zip.
bash scripts/test-install.sh --windows

bash scripts/run-fuzzers.sh 60

echo "all suites passed"
