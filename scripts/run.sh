#!/usr/bin/env bash
# Builds the programs (no tests, no benchmarks) and starts the suite's main program, the
# drive agent, in the foreground. Arguments go to the agent (--help, --version).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" run
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVO_TESTS=OFF -DORVO_BENCH=OFF
exec "$root/build/OrvoDriveHelper/OrvoDriveHelper" "$@"
