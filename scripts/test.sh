#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks, builds everything and runs all
# tests: the release build (with the real nagios4, icinga2, Zabbix agent and
# Prometheus), the Windows build under wine, the Debian package installed
# into Debian 11 and 12 roots, a short run of every fuzzer, the probes run at
# once and the exporter under ThreadSanitizer, and the whole suite again
# with AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/test.sh
#   QZN_FUZZ_SECONDS=0 scripts/test.sh     skip the fuzzers
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${QZN_FUZZ_SECONDS:-20}

scripts/install-deps.sh

echo "== release build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2
(cd build && ctest -j2 --output-on-failure --timeout 300)

echo "== Windows build, packaged, under wine"
scripts/test-windows.sh

echo "== the Debian package, installed into Debian 11 and 12 roots and purged"
tests/package/deb_install_test.sh build dist/qzn_*_amd64.deb bullseye
tests/package/deb_install_test.sh build dist/qzn_*_amd64.deb bookworm

if [ "$fuzz_seconds" -gt 0 ]; then
  echo "== fuzzers, $fuzz_seconds s each"
  scripts/fuzz.sh "$fuzz_seconds"
fi

echo "== probes at once and the exporter under ThreadSanitizer (Snap7 included)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZN_TSAN=ON
cmake --build build-tsan -j2 --target qzn_probe_tests qzn_process_tests qzn-exporter
# The simulator of the release build is the peer: the Snap7 server has races
# of its own, which are not what this tests. A race in the exporter ends it
# with status 66, which its tests see.
export QZN_PLCSIM=$PWD/build/qzn-plcsim TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
build-tsan/qzn_probe_tests
QZN_SOAK_SECONDS=30 build-tsan/qzn_process_tests --gtest_filter='Exporter.*'
unset QZN_PLCSIM TSAN_OPTIONS

echo "== sanitizer build (ASan + UBSan, Snap7 included)"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZN_SANITIZE=ON
cmake --build build-sanitize -j2
# The exporter's soak for a minute here (150 s in the release build).
(cd build-sanitize && QZN_SOAK_SECONDS=60 ctest -j2 --output-on-failure --timeout 300)
