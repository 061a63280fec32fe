#!/usr/bin/env bash
# Sets up (installs, builds) and runs every test headless: host unit tests,
# page unit tests, then the end-to-end tests of the desktop app (WebDriver under
# Xvfb) and of the page in Chromium. Exits non-zero when anything fails.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1

status=0
step() {
  echo
  echo "=== $1"
  shift
  "$@" || { echo "=== FAILED: $*"; status=1; }
}

step "host unit tests" ctest --test-dir build --output-on-failure -j"$(nproc)"
# The development build (the page from the development server) compiles; the
# server itself is not run here.
step "development build compiles" sh -c 'cmake -S . -B build-dev -DQUORVEL_DEV_SERVER=ON -DBUILD_TESTING=OFF >/dev/null &&
  cmake --build build-dev -j"$(nproc)" --target quorvel'
step "icons made from their drawing" python3 scripts/make-icons.py --check
step "page import graph" node scripts/check-imports.mjs
step "page unit tests" node scripts/run-node-tests.mjs unit
step "end-to-end tests" node scripts/run-node-tests.mjs e2e
step "fuzzers (briefly)" scripts/fuzz.sh 5
# Every benchmark once at tiny sizes: a benchmark that crashes or hangs fails
# here; its timing goals are not checked.
step "benchmarks (smoke run, no timing goals)" node bench/run.mjs --smoke

echo
[ $status -eq 0 ] && echo "All tests passed." || echo "Some tests failed."
exit $status
