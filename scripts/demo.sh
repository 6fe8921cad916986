#!/usr/bin/env bash
# Builds if needed, starts the simulated controller (qzn-plcsim, the Snap7
# server with data captured from a real CPU) on 127.0.0.1:10102 (no root
# needed), runs the sensor once per keyword with examples/Demo.Prf, which
# names that port, prints what the monitor would read, and stops the
# simulator.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [ ! -x "$build/qzn-nagios" ] || [ ! -x "$build/qzn-plcsim" ]; then
  "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target qzn qzn-statistic qzn-context qzn-nagios qzn-plcsim >/dev/null
fi

work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$build/qzn-plcsim" 127.0.0.1:10102 >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -q listening "$work/sim.out" && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.out"; exit 1; }
  sleep 0.05
done
cat "$work/sim.out"
cp "$root/examples/Demo.Prf" "$work/Demo.Prf"
cd "$work"

show() {
  echo
  echo "\$ $*"
  "$@" | tr -d '\r'
}
show "$build/qzn" Demo.Prf LED-States "#1"
show "$build/qzn-statistic" Demo.Prf Working-Memory "#1"
show "$build/qzn-context" Demo.Prf Sys-Areas "#1"
show "$build/qzn-context" Demo.Prf Block-Types "#1"
show "$build/qzn-context" Demo.Prf Szl=0.17 Analyse
show "$build/qzn-context" Demo.Prf Health "#1"
show "$build/qzn-nagios" Demo.Prf Health "#1" Crit=90 || true
show "$build/qzn-nagios" Demo.Prf Tags "#1" || true
