#!/usr/bin/env bash
# Builds everything and starts the suite's main program, the drive agent, in the foreground.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec "$root/build/OrvoDriveHelper/OrvoDriveHelper"
