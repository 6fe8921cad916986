#!/usr/bin/env bash
# Process values: what reading 1, 20 and 100 tags costs one sensor run
# against the simulated controller (merker bytes MB0.., one tag each): the
# read requests on the wire (the run's trace names each), the median wall
# time of ROUNDS runs, and the run's instructions (valgrind's count, the
# figure that holds on a shared machine), beside a run that reads one list
# (LED-States) for scale.
#   bench/tags.sh [ROUNDS]    runs per case for the wall time (default 10)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-10}
build=$root/build
"$root/scripts/install-deps.sh"
"$root/scripts/install-packages.sh" valgrind
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target qzn-nagios qzn-plcsim >/dev/null

. "$root/tests/support/peers.sh"
address=$(loopback 4).1
port=10177
start_peer "$work/sim.log" "$build/qzn-plcsim" "$address:$port"
wait_for_line "$work/sim.log" listening || { cat "$work/sim.log"; exit 1; }

profile() {  # tags
  printf 'IP-Addr....: %s:%s\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\n' "$address" "$port"
  for i in $(seq 0 $(( $1 - 1 ))); do printf 'Tag........: T%s; MB%s\r\n' "$i" "$i"; done
}

printf '%-12s %9s %12s %14s\n' case requests "median ms" instructions
for tags in 0 1 20 100; do
  dir=$work/case$tags
  mkdir -p "$dir"
  profile "$tags" > "$dir/Profiler.Prf"
  words=(Tags "#1")
  [ "$tags" -eq 0 ] && words=(LED-States "#1")
  # The requests: one trace line per multi-variable read.
  (cd "$dir" && "$build/qzn-nagios" Profiler.Prf "${words[@]}" >/dev/null || true)
  requests=$(grep -c 'Read Tags - .*: OK' "$dir/Profiler.Trc" || true)
  # Without the trace for the timed runs: a plain profile name.
  cp "$dir/Profiler.Prf" "$dir/P.Prf"
  times=()
  for _ in $(seq 1 "$rounds"); do
    start=$(date +%s%N)
    (cd "$dir" && "$build/qzn-nagios" P.Prf "${words[@]}" >/dev/null || true)
    times+=($(( ($(date +%s%N) - start) / 1000 )))
  done
  median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.2f", a[int((NR + 1) / 2)] / 1000 }')
  instructions=$(cd "$dir" && valgrind --tool=lackey --basic-counts=yes "$build/qzn-nagios" P.Prf \
    "${words[@]}" 2>&1 >/dev/null | sed -n 's/.*guest instrs: *\([0-9,][0-9,]*\)$/\1/p' | tr -d ,)
  name=$([ "$tags" -eq 0 ] && echo "LED-States" || echo "$tags tags")
  printf '%-12s %9s %12s %14s\n' "$name" "$requests" "$median" "$instructions"
done
