#!/usr/bin/env bash
# Builds the suite with sanitizers and runs every test through CTest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" "$root/build-test" -DCMAKE_BUILD_TYPE=Debug -DORVO_SANITIZE=ON
cd "$root/build-test"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
