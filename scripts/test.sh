#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test twice:
# a normal build, then AddressSanitizer + UndefinedBehaviorSanitizer.
# Tests labelled "long" need more than a minute and are run on purpose:
#   ctest --test-dir build -L long
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
status=0

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -LE 'long|tsan' -j "$jobs" --output-on-failure || status=1

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir build-asan -LE 'long|tsan|nosan|root' -j "$jobs" --output-on-failure || status=1
# The tests labelled root run the sanitized program, in the idle scheduling
# class, many at once within each test: beside other sanitized tests on a
# machine with half its cores busy it gets no core in time. They run after
# the others, a quarter of the cores' worth of them at once.
ctest --test-dir build-asan -L root -LE 'long|tsan|nosan' -j "$(( (jobs + 3) / 4 ))" --output-on-failure || status=1

exit $status
