#!/usr/bin/env bash
# Builds the suite with sanitizers, tests and benchmarks included, and runs every test
# through CTest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" test
"$root/scripts/build.sh" "$root/build-test" -DCMAKE_BUILD_TYPE=Debug -DORVO_SANITIZE=ON -DORVO_TESTS=ON -DORVO_BENCH=ON
# npm packages of the tests (the official MCP client), pinned by package-lock.json.
if [ ! -f "$root/node_modules/.package-lock.json" ] || [ "$root/package-lock.json" -nt "$root/node_modules/.package-lock.json" ]; then
  (cd "$root" && npm ci --no-audit --no-fund --loglevel=error)
fi
cd "$root/build-test"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
