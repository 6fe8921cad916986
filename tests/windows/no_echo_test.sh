#!/usr/bin/env bash
# A controller that does not answer ICMP echo requests (as behind many plant
# firewalls) must still be reached by the Windows sensor. Runs in a network
# namespace of its own, whose loopback ignores echo requests, with the
# simulated controller inside it.
#   no_echo_test.sh NATIVE_BIN_DIR WINDOWS_BIN_DIR
# Exit 77 (skipped) when no namespace can be made here.
set -uo pipefail
native=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'IP-Addr....: 127.0.0.1\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\nDescription: No echo\r\n' \
  > "$work/Profiler.Prf"

unshare -n true 2>/dev/null || { echo "SKIP: cannot create a network namespace"; exit 77; }
# Wine's sockets are made by its server process: the server must start inside
# the namespace, so a running one is stopped first.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true

unshare -n bash -c '
  set -u
  cd "$3"
  ip link set lo up
  echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all
  "$1/qzn-plcsim" 127.0.0.1 > sim.out 2>&1 < /dev/null &
  sim=$!
  for _ in $(seq 100); do grep -q listening sim.out && break; sleep 0.05; done
  if command -v ping >/dev/null && ping -c1 -W1 127.0.0.1 >/dev/null 2>&1; then
    echo "FAIL: echo requests are still answered"; kill $sim; exit 1
  fi
  start=$(date +%s.%N)
  wine "$2/qzn-context.exe" Profiler.Prf LED-States "#1" > out.txt 2> err.txt < /dev/null
  status=$?
  end=$(date +%s.%N)
  kill $sim; wait $sim 2>/dev/null
  if [ $status -ne 0 ] || ! grep -q "^ConText.RUN 1, <RUN (On/Off)>" out.txt \
     || ! grep -q "^# (SPS) No echo: LED-States" out.txt; then
    echo "FAIL: no channels from a controller that ignores echo requests"; cat out.txt err.txt
    exit 1
  fi
  echo "ok: connected without echo in $(echo "$end - $start" | bc 2>/dev/null || echo "?") s"
' bash "$native" "$windows" "$work"
