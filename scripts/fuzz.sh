#!/usr/bin/env bash
# Builds the fuzz targets (clang, the "fuzz" preset, in build-fuzz) and runs each for a
# fixed time from its seeds, as many at once as there are cores. A crash fails the run;
# the input that caused it is left in build-fuzz/crashes/, to be kept as a seed under
# fuzz/seeds/<target>/ once the fault is mended.
# Usage: scripts/fuzz.sh [seconds per target, default 20].
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-20}"
"$root/scripts/install-deps.sh" test
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --parallel "$(nproc)"

# The targets' sandboxes go to memory when there is a tmpfs: the journals and the
# catalog sync every write, which on a disk would leave little time for fuzzing.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR="$(mktemp -d /dev/shm/orvo-fuzz.XXXXXX)"
  trap 'rm -rf "$TMPDIR"' EXIT
fi

out="$root/build-fuzz"
rm -rf "$out/crashes" "$out/logs"
mkdir -p "$out/crashes" "$out/logs"

# run <target>: new inputs go to a scratch corpus; the seed folder is only read.
run() {
  local target="$1" corpus="$out/corpus/$1" log="$out/logs/$1.log"
  mkdir -p "$corpus"
  if "$out/fuzz/$target" "$corpus" "$root/fuzz/seeds/$target" -max_total_time="$seconds" -timeout=10 \
       -rss_limit_mb=4096 -close_fd_mask=3 -print_final_stats=1 \
       -artifact_prefix="$out/crashes/$target-" >"$log" 2>&1; then
    echo "$target: $(sed -n 's/^stat::number_of_executed_units: *//p' "$log") executions in $seconds s"
  else
    echo "$target: FAILED (log: $log)"
    grep -E "ERROR|SUMMARY|Test unit written" "$log" | head -n 5 || true
    touch "$out/logs/$target.failed"
  fi
}

for seeds in "$root"/fuzz/seeds/*/; do
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
  run "$(basename "$seeds")" &
done
wait
if compgen -G "$out/logs/*.failed" >/dev/null; then
  echo "A fuzz target crashed; its input is in $out/crashes/"
  exit 1
fi
