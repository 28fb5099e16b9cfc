#!/usr/bin/env bash
# Installs the Debian packages of one set: "run" (what building and running the programs
# needs) or "test" (that, and what the tests and benchmarks need). Safe to run again:
# only missing packages are installed, after one package-list update, without the
# packages Debian merely recommends.
set -euo pipefail

run_packages=(
  g++ cmake ninja-build pkg-config
  libicu-dev nlohmann-json3-dev libsqlite3-dev libsystemd-dev libssl-dev libblkid-dev libmount-dev
  qt6-base-dev qt6-svg-dev # the Resolve helper's tray icon and panel
  libasio-dev # the cloud-library forwarder's listener and connections
)

test_packages=(
  libgtest-dev libgmock-dev
  sqlite3 dbus-bin dbus-daemon e2fsprogs jq
  exfat-fuse exfatprogs fuse3 # real exFAT drives, mounted in a private namespace by the tests
  python3-jwt # PyJWT makes the tokens the token reader is tested with
  postgresql # a private server checks the collaboration peer's SQL and the cloud-library forwarder
  stunnel4 # the TLS front of that server for the forwarder's tests, and its benchmark's TLS anchor
  socat # the forwarder benchmark's plain-relay anchor
  ffmpeg # reads the decoders' raw frames and redpipe's WAV files in the tests
  libswscale-dev # the conversion redpipe's converters are timed against (bench/)
  plocate fd-find # the anchors of the catalog, scan and MCP benchmarks (plocate, updatedb, fdfind)
  stress-ng # keeps every core busy for the benchmarks' figures on a loaded machine
  xvfb imagemagick x11-apps fonts-dejavu-core # the Resolve helper's panel drawn offscreen and its run under X, with a screenshot
  trayer xdotool # a system tray on that X server, and the clicks on the helper's icon and panel
  systemd # systemd-analyze checks the installed user unit of the drive agent
  clang libclang-rt-14-dev # libFuzzer and the sanitizers of the fuzz targets (scripts/fuzz.sh)
)

case "${1:-}" in
  run) packages=("${run_packages[@]}") ;;
  test)
    packages=("${run_packages[@]}" "${test_packages[@]}")
    # Node.js and npm run the real MCP client and the reference server of the tests and
    # benchmarks; a machine that already has them (from any source) keeps its own.
    if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
      packages+=(nodejs npm)
    fi
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac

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
# The packages installed now, so that only what this run adds is left switched off.
installed() { dpkg-query -W -f='${binary:Package} ${Status}\n' | awk '$4 == "installed" { print $1 }' | sort; }
before="$(installed)"

# The tests start private servers of their own: a package's service must neither start
# now nor at the next boot. PostgreSQL creates no cluster (Debian's would serve
# 127.0.0.1:5432 at every boot, the port the Resolve helper's forwarder listens on); the
# setting stays, so that a later PostgreSQL version creates none either.
if [[ " ${missing[*]} " == *" postgresql "* ]]; then
  $sudo mkdir -p /etc/postgresql-common/createcluster.d
  echo "create_main_cluster = false # the Orvo tests run private servers only" |
    $sudo tee /etc/postgresql-common/createcluster.d/orvo-tests.conf >/dev/null
fi
# policy-rc.d keeps the maintainer scripts from starting anything; a machine's own is kept.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  trap '$sudo rm -f "$policy"' EXIT
fi

echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

# The units and init scripts those packages enabled for the next boot (plocate's daily
# updatedb timer, stunnel's target, PostgreSQL, e2scrub's timer) are disabled again;
# systemd's and D-Bus's own stay as they are, the machine needs them.
if command -v systemctl >/dev/null; then
  for p in $(comm -13 <(echo "$before") <(installed)); do
    case "$p" in systemd* | udev* | dbus* | libpam-systemd*) continue ;; esac
    for unit in $(dpkg -L "$p" | sed -n -E 's#^/(usr/)?lib/systemd/system/([^/@]+\.(service|socket|timer|path|target))$#\2#p;s#^/etc/init\.d/([^/]+)$#\1#p'); do
      if systemctl is-enabled --quiet "$unit" 2>/dev/null; then
        $sudo systemctl disable --quiet "$unit"
      fi
    done
  done
fi
