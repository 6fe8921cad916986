#!/usr/bin/env bash
# The Windows executables, built here with mingw-w64 and packaged, tested
# under wine against peers that run natively on Linux loopback: the process
# tests of the native build (start-up errors, a run per keyword and flavour,
# trace file, LOGO!, failed and unanswered connections) with the executables
# of the unpacked zip, and a controller that ignores ICMP echo requests.
# Needs the native build in build/ (scripts/test.sh makes it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-packages.sh g++-mingw-w64-x86-64-posix wine wine64 zip unzip iproute2

# The packages, unless the caller has just built them (scripts/test.sh).
[ -n "${QZN_PACKAGES_BUILT:-}" ] || scripts/package.sh
version=$(sed -n 's/^project(qzn VERSION \([0-9]*\.[0-9]*\).*/\1/p' CMakeLists.txt)

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
unzip -q "dist/qzn-$version-win64.zip" -d "$work"
bin=$work/qzn-$version-win64
wineboot -i >/dev/null 2>&1
# One wine server for the whole run, instead of one per process.
setsid wineserver -p </dev/null >/dev/null 2>&1 &

QZN_WINE_BIN_DIR=$bin build/qzn_process_tests \
  --gtest_filter='Startup.*:AgainstPlcSim.*:StoppedPlcSim.*:AgainstFakePlc.*:FailedConnection.*:UnansweredConnection.*:HostileController.*:NoFalseOk.*:AbsoluteProfilePath.*:BadAddress.*:PlcSimOnItsOwnPort.*:WebApi.*'
tests/windows/no_echo_test.sh build "$bin" </dev/null
# The demo's simulated controller of the zip starts and explains itself.
usage=$(wine "$bin/qzn-plcsim.exe" --help </dev/null | tr -d '\r')
case "$usage" in
  "Usage: qzn-plcsim "*) echo "ok   qzn-plcsim.exe --help";;
  *) echo "FAIL qzn-plcsim.exe --help: $usage"; exit 1;;
esac
tests/package/check.sh build
