#!/usr/bin/env bash
# Checks the packages scripts/package.sh built into dist/: RUNPATH exactly
# $ORIGIN, the Windows texts with CR LF, no glibc symbol version newer than
# 2.31 in the Linux binaries, and the unpacked Linux archive running against
# the simulated controller on a port of its own.
#   tests/package/check.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
version=$(sed -n 's/^project(qzn VERSION \([0-9]*\.[0-9]*\).*/\1/p' "$root/CMakeLists.txt")
. "$root/tests/support/peers.sh"
failures=0
fail() { echo "FAIL $*"; failures=$(( failures + 1 )); }

tar -C "$work" -xzf "$root/dist/qzn-$version-linux-x86_64.tar.gz"
unzip -q "$root/dist/qzn-$version-win64.zip" -d "$work"
lin=$work/qzn-$version-linux-x86_64
win=$work/qzn-$version-win64

# The formats' programs and the demo's simulated controller.
programs="$("$root/scripts/formats.sh" | tr '\n' ' ')qzn-plcsim"
for p in $programs; do
  [ -x "$lin/$p" ] || fail "$p missing from the Linux archive"
  [ -f "$win/$p.exe" ] || fail "$p.exe missing from the zip"
done
# Linux only: the exporter and its samples.
programs="$programs qzn-exporter"
for f in qzn-exporter exporter/qzn-exporter.yml exporter/prometheus.yml \
  exporter/grafana-dashboard.json exporter/qzn-exporter.service exporter/qzn-rules.yml; do
  [ -e "$lin/$f" ] || fail "$f missing from the Linux archive"
done
for dir in "$lin" "$win"; do
  for f in qzn-json.schema.json icinga2/qzn.conf zabbix/qzn-s7-template.yaml; do
    [ -f "$dir/$f" ] || fail "$f missing from $(basename "$dir")"
  done
done
binaries=$(printf "$lin/%s " $programs)$lin/libsnap7.so.1
for f in $binaries; do
  runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN' ] || fail "$(basename "$f"): RUNPATH '$runpath', not \$ORIGIN"
done
# Debian 11, Ubuntu 20.04 and 22.04, RHEL 9 have glibc 2.31 or later.
# shellcheck disable=SC2086
newest=$(objdump -T $binaries | grep -o 'GLIBC_[0-9.]*' | sort -Vu | tail -1)
echo "newest glibc symbol version needed: $newest"
[ "$(printf '%s\nGLIBC_2.31\n' "$newest" | sort -V | tail -1)" = GLIBC_2.31 ] ||
  fail "the Linux binaries need $newest, newer than GLIBC_2.31"

# QZN only reads: the Snap7 library of the archive, the zip and the package
# exports nothing that writes or controls, and every program imports from it
# only reads.
# shellcheck disable=SC2086
"$root/tests/package/read_only.sh" "$lin/libsnap7.so.1" $(printf "$lin/%s " $programs) ||
  fail "the Linux archive is not read-only"
"$root/tests/package/read_only.sh" "$win/snap7.dll" "$win"/*.exe || fail "the zip is not read-only"
for deb in "$root"/dist/qzn_*_amd64.deb; do
  [ -f "$deb" ] || continue
  rm -rf "$work/deb" && dpkg-deb -x "$deb" "$work/deb"
  # shellcheck disable=SC2086
  "$root/tests/package/read_only.sh" "$work/deb/usr/lib/qzn/libsnap7.so.1" \
    $(printf "$work/deb/usr/lib/qzn/%s " $programs) || fail "$(basename "$deb") is not read-only"
done

for f in "$win"/INSTALL.txt "$win"/*.Prf "$win"/LICENSE*.txt "$win"/lookups/*.ovl; do
  lines=$(wc -l < "$f")
  crlf=$(grep -c $'\r$' "$f" || true)
  [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || fail "$(basename "$f"): $crlf of $lines lines end with CR LF"
done
for f in "$win"/qzn.exe "$win"/qzn-nagios.exe "$win"/snap7.dll "$win"/lookups/qzn.cpustate.ovl; do
  [ -f "$f" ] || fail "$(basename "$f") missing from the zip"
done

# Every file an install text names is in its archive (a profile the text
# introduces as the user's own, "e.g. Press4.Prf", and the trace keyword
# Profiler.Prf excepted), and so are the folders it names.
for dir in "$lin" "$win"; do
  text=$(tr -d '\r' < "$dir/INSTALL.txt")
  own=$(grep -o 'e\.g\. [A-Za-z0-9_.-]*\.Prf' <<< "$text" | sed 's/^e\.g\. //' | sort -u)
  for name in $(grep -oE '\b[A-Za-z0-9_.-]+\.(exe|dll|so(\.[0-9]+)?|txt|ovl|Prf)\b' <<< "$text" | sort -u); do
    case "$name" in Profiler.Prf) continue;; esac
    grep -qx "$name" <<< "$own" && continue
    find "$dir" -name "$name" | grep -q . || fail "$(basename "$dir")/INSTALL.txt names $name, not in the archive"
  done
  for folder in lookups patches; do
    grep -qE "\b$folder[\\/]" <<< "$text" && { [ -d "$dir/$folder" ] || fail "$(basename "$dir")/INSTALL.txt names $folder/, not in the archive"; }
  done
  [ -f "$dir/SNAP7-SOURCE.txt" ] && [ -n "$(ls "$dir"/patches/*.patch 2>/dev/null)" ] ||
    fail "$(basename "$dir"): the Snap7 source note or the patches are missing"
done
for exe in $programs; do
  grep -q "\b$exe\b" "$lin/INSTALL.txt" && { [ -x "$lin/$exe" ] || fail "INSTALL.txt names $exe, not in the archive"; }
done

# The unpacked archive, run from another directory, against its own
# simulator (the demo's; Demo.Prf read with this test's port).
port=$(( 20000 + $$ % 20000 ))
start_peer "$work/sim.log" "$lin/qzn-plcsim" "127.0.0.1:$port"
mkdir "$work/profiles"
printf 'IP-Addr....: 127.0.0.1:%s\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\nDescription: Packaged\r\n' \
  "$port" > "$work/profiles/P.Prf"
sed "s/127\.0\.0\.1:10102/127.0.0.1:$port/" "$lin/Demo.Prf" > "$work/profiles/Demo.Prf"
grep -q "127.0.0.1:$port" "$work/profiles/Demo.Prf" || fail "Demo.Prf does not name the demo's port 10102"
out=$(cd "$work/profiles" && "$lin/qzn-nagios" Demo.Prf Health "#1" | tr -d '\r') || true
case "$out" in
  "S7 OK - "*) echo "ok   Demo.Prf against the archive's qzn-plcsim";;
  *) fail "Demo.Prf against the archive's qzn-plcsim: $out";;
esac
out=$(cd "$work/profiles" && "$lin/qzn-context" P.Prf LED-States "#1" | tr -d '\r')
case "$out" in
  *"ConText.RUN 1, <RUN (On/Off)>"*"# (SPS) Packaged: LED-States"*) echo "ok   unpacked archive against the simulator";;
  *) fail "unpacked archive: $out";;
esac
# The archive's exporter, built against glibc 2.31 with yaml-cpp linked in,
# serving a probe of the simulator.
printf 'modules:\n  health:\n    lists: [health]\n' > "$work/qzn-exporter.yml"
"$lin/qzn-exporter" --web.listen-address=127.0.0.1:0 --config.file="$work/qzn-exporter.yml" \
  2> "$work/exporter.log" &
pids+=($!)
wait_for_line "$work/exporter.log" msg=listening || true
address=$(sed -n 's/.*msg=listening address=\([0-9.:]*\).*/\1/p' "$work/exporter.log")
answer=$(curl -s "http://$address/probe?target=127.0.0.1:$port&module=health" || true)
case "$answer" in
  *"probe_success 1"*"s7_cpu_state 8"*) echo "ok   unpacked exporter against the simulator";;
  *) fail "unpacked exporter: $answer $(cat "$work/exporter.log")";;
esac
if ldd "$lin/qzn-exporter" | grep -q yaml; then fail "qzn-exporter needs a yaml-cpp library beside it"; fi
exit $failures
