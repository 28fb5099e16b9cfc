#!/usr/bin/env bash
# Installs the Debian packages the suite builds and tests with. Safe to run again:
# only missing packages are installed, after one package-list update.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libicu-dev nlohmann-json3-dev libsqlite3-dev libsystemd-dev libssl-dev libblkid-dev libmount-dev
  libgtest-dev libgmock-dev
  sqlite3 dbus-bin dbus-daemon e2fsprogs jq
  exfat-fuse exfatprogs fuse3 # real exFAT drives, mounted in a private namespace by the tests
  python3-jwt # PyJWT makes the tokens the token reader is tested with
  postgresql # a private server checks the collaboration peer's SQL
  ffmpeg # reads the decoders' raw frames and redpipe's WAV files in the tests
  libswscale-dev # the conversion redpipe's converters are timed against (bench/)
  plocate # the anchor of bench/MCPToolsBench's catalog search
  clang libclang-rt-14-dev # libFuzzer and the sanitizers of the fuzz targets (scripts/fuzz.sh)
)

# Node.js and npm run the real MCP client and the reference server of the tests and
# benchmarks; a machine that already has them (from any source) keeps its own.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
