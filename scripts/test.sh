#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks, builds everything and runs all
# tests, in stages: the release build and its tests (with the real nagios4,
# icinga2, Zabbix agent and Prometheus), the packages, the Windows build under
# wine, the Debian package installed into Debian 11 and 12 roots, a short run
# of every fuzzer, the probes run at once and the exporter under
# ThreadSanitizer, and the whole suite again with AddressSanitizer and
# UndefinedBehaviorSanitizer.
# A stage that fails does not stop the script: every stage that does not
# depend on it still runs, and the end of the output names the stages that
# failed (and those left out for them); the exit status is then 1.
#   scripts/test.sh
#   QZN_FUZZ_SECONDS=0 scripts/test.sh     skip the fuzzers
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${QZN_FUZZ_SECONDS:-20}

declare -A outcome=() title=()
order=()
# stage ID TITLE NEEDS COMMAND...: runs COMMAND in a shell of its own that
# stops at its first failing command, when every stage whose ID stands in
# NEEDS (blank separated) passed.
stage() {
  local id=$1 name=$2 needs=$3 need status
  shift 3
  order+=("$id")
  title[$id]=$name
  for need in $needs; do
    if [ "${outcome[$need]:-}" != passed ]; then
      echo "== $name: left out, it needs \"${title[$need]:-$need}\", which did not pass"
      outcome[$id]="left out (needs \"${title[$need]:-$need}\")"
      return 0
    fi
  done
  echo "== $name"
  local start=$SECONDS
  set +e
  (set -e; "$@")
  status=$?
  set -e
  if [ "$status" -eq 0 ]; then
    outcome[$id]=passed
  else
    outcome[$id]="FAILED (exit status $status)"
  fi
  echo "== $name: ${outcome[$id]} after $((SECONDS - start)) s"
}

release_build() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
  cmake --build build -j2
}
release_tests() {
  cd build && ctest -j2 --output-on-failure --timeout 300
}
debian_roots() {
  tests/package/deb_install_test.sh build dist/qzn_*_amd64.deb bullseye
  tests/package/deb_install_test.sh build dist/qzn_*_amd64.deb bookworm
}
tsan() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZN_TSAN=ON
  cmake --build build-tsan -j2 --target qzn_probe_tests qzn_process_tests qzn-exporter
  # The simulator of the release build is the peer: the Snap7 server has
  # races of its own, which are not what this tests. A race in the exporter
  # ends it with status 66, which its tests see.
  export QZN_PLCSIM=$PWD/build/qzn-plcsim TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
  build-tsan/qzn_probe_tests
  QZN_SOAK_SECONDS=30 build-tsan/qzn_process_tests --gtest_filter='Exporter.*:ExporterWeb.*'
}
sanitize() {
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZN_SANITIZE=ON
  cmake --build build-sanitize -j2
  # GCC 12's LeakSanitizer misreads the dynamic TLS of a library loaded with
  # dlopen (libqzn-https.so, OpenSSL's thread-locals inside) on Debian 12's
  # glibc: at the end its tracer reads a bogus range ("DTLS 5 at
  # 0x149-0x80000124b") and crashes: a run over the Web API that ends by a
  # failure (a refused connection, say) ends with status 1. Without the
  # __tls_get_addr interception it does not track dynamic TLS, and reads
  # the rest as before.
  export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}intercept_tls_get_addr=0
  # The exporter's soak for a minute here (150 s in the release build).
  cd build-sanitize && QZN_SOAK_SECONDS=60 ctest -j2 --output-on-failure --timeout 300
}

stage deps "dependencies" "" scripts/install-deps.sh --all
stage release "release build" "deps" release_build
stage tests "release tests" "release" release_tests
stage packages "packages" "release" scripts/package.sh
stage windows "Windows build, packaged, under wine" "packages" \
  env QZN_PACKAGES_BUILT=1 scripts/test-windows.sh
stage deb "the Debian package, installed into Debian 11 and 12 roots and purged" "packages" \
  debian_roots
if [ "$fuzz_seconds" -gt 0 ]; then
  stage fuzz "fuzzers, $fuzz_seconds s each" "deps" scripts/fuzz.sh "$fuzz_seconds"
fi
stage tsan "probes at once and the exporter under ThreadSanitizer (Snap7 included)" "release" tsan
stage sanitize "sanitizer build (ASan + UBSan, Snap7 included)" "deps" sanitize

echo "== stages"
failed=0
for id in "${order[@]}"; do
  echo "   ${outcome[$id]}: ${title[$id]}"
  [ "${outcome[$id]}" = passed ] || failed=1
done
if [ "$failed" -ne 0 ]; then
  for id in "${order[@]}"; do
    [ "${outcome[$id]}" = passed ] || echo "NOT PASSED: ${title[$id]}: ${outcome[$id]}"
  done
  exit 1
fi
echo "all stages passed"
