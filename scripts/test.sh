#!/usr/bin/env bash
# Every test: a release build, an AddressSanitizer + UndefinedBehaviorSanitizer
# build and a 32-bit build, each running the whole suite; the 32-bit Windows
# build with its suite under Wine; then the fuzzers for a bounded time and the
# format check.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
targa_install_packages "${TARGA_BUILD_PACKAGES[@]}" "${TARGA_TEST_PACKAGES[@]}"
mkdir -p build
jobs=$(targa_jobs)
status=0

run_suite() {
  local name=$1
  shift
  echo "== $name build"
  targa_build "$name" "$@"
  echo "== $name tests"
  ctest --test-dir "build/$name" -j "$jobs" --output-on-failure --timeout 600 || status=1
}

run_suite release
run_suite sanitize -DTARGA_SANITIZE=ON
run_suite m32 -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32

# The command alone, as a user installs it: no tests, and googletest not even
# looked for; installed, moved and run.
echo "== the command alone, installed"
if targa_build command -DTARGA_BUILD_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON; then
  python3 tests/install_check.py cmake build/command docs/sample.tga || status=1
else
  status=1
fi

# After the release build: targa.exe is compared with its targa.
bash scripts/windows.sh || status=1

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzz"
  scripts/fuzz.sh "${TARGA_FUZZ_SECONDS:-40}" || status=1
fi

echo "== format"
if ! git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror; then
  echo "clang-format finds files to reformat" >&2
  status=1
fi
exit $status
