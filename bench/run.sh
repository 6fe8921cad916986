#!/usr/bin/env bash
# Measures one sensor run against the simulated controller, side by side with
# a plain C program on the stock Snap7 (the floor), the same program on the
# patched Snap7 the product loads (floor-patched) and a Node.js peer on
# node-snap7, all doing the LED-States work; then how the cost grows with the
# reply, how many sensors per second one controller serves, and what a dead
# controller costs. Builds what it needs. Port 102 needs root.
#   bench/run.sh [ROUNDS]     rounds of 10 alternating runs per command (default 5)
# Raw results: build-bench/results/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
out=$root/build-bench
results=$out/results

"$root/scripts/install-packages.sh" hyperfine time valgrind
"$root/scripts/install-deps.sh"

echo "== building"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j2 --target qzn qzn-plcsim qzn-fakeplc >/dev/null
# The floor's Snap7 as it comes: unpatched, linked like upstream builds it.
cmake -S "$root" -B "$out/stock" -DCMAKE_BUILD_TYPE=Release -DQZN_PATCH_SNAP7=OFF \
  -DQZN_STATIC_CXX_RUNTIME=OFF -DQZN_BUILD_TESTS=OFF >/dev/null
cmake --build "$out/stock" -j2 --target snap7 >/dev/null
cc -O2 -o "$out/floor" "$root/bench/floor.c" -L"$out/stock" -lsnap7 -Wl,-rpath,"$out/stock"
# The second floor: the same program on the patched Snap7 the product loads,
# so the difference to qzn is the product's own cost.
cc -O2 -o "$out/floor-patched" "$root/bench/floor.c" -L"$root/build" -lsnap7 -Wl,-rpath,"$root/build"
mkdir -p "$out/node"
cp "$root/bench/node/package.json" "$root/bench/node/led.js" "$out/node/"
if [ ! -e "$out/node/node_modules/node-snap7/build/Release/node_snap7.node" ]; then
  (cd "$out/node" && npm_config_nodedir=${npm_config_nodedir:-/usr} npm install --no-audit --no-fund >/dev/null)
fi

rm -rf "$results" && mkdir -p "$results"
. "$root/tests/support/peers.sh"
stop_peer() {  # the last one started
  local pid=${pids[-1]}
  kill "$pid" && wait "$pid" 2>/dev/null || true
  unset 'pids[-1]'
}

sim=127.0.0.211
start_peer "$work/sim.log" "$root/build/qzn-plcsim" "$sim"
printf 'IP-Addr....: %s\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\nSPS-Type...: S7 - 300\r\nDescription: Bench\r\n' \
  "$sim" > "$work/Bench.Prf"
cd "$work"

declare -A commands=(
  [qzn-led]="$root/build/qzn Bench.Prf LED-States #1"
  [qzn-memory]="$root/build/qzn Bench.Prf Working-Memory #1"
  [qzn-analyse]="$root/build/qzn Bench.Prf Szl=0.23 Analyse"
  [qzn-health]="$root/build/qzn Bench.Prf Health #1"
  [floor]="$out/floor $sim"
  [floor-patched]="$out/floor-patched $sim"
  [node-peer]="node $out/node/led.js $sim"
)
order=(qzn-led qzn-memory qzn-analyse qzn-health floor floor-patched node-peer)

echo "== wall time: $rounds rounds of 10 runs, commands alternating"
for round in $(seq "$rounds"); do
  args=()
  for name in "${order[@]}"; do args+=(-n "$name" "${commands[$name]}"); done
  hyperfine -N --warmup 2 --runs 10 --style none --export-json "$results/round-$round.json" \
    "${args[@]}" >/dev/null
done

echo "== peak RSS (median of 10) and instructions (callgrind)"
for name in "${order[@]}"; do
  for _ in $(seq 10); do
    /usr/bin/time -f %M -o "$work/rss" ${commands[$name]} >/dev/null
    cat "$work/rss"
  done | sort -n | sed -n 5p > "$results/$name.rss"
  valgrind --tool=callgrind --callgrind-out-file=/dev/null --trace-children=no \
    ${commands[$name]} 2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p' \
    > "$results/$name.instructions"
done
node "$root/bench/summarize.js" "$results" | tee "$results/table.txt"

echo
echo "== growth: analyse mode over replies of growing size (qzn-fakeplc)"
fake=127.0.0.212
printf 'IP-Addr....: %s\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\nSPS-Type...: S7 - 300\r\nDescription: Bench\r\n' \
  "$fake" > "$work/Fake.Prf"
printf '%-22s %10s %12s %14s\n' "reply" "median ms" "peak RSS KiB" "instructions" | tee "$results/growth.txt"
for shape in "5 20" "50 20" "200 20" "250 4" "1000 4"; do
  set -- $shape
  start_peer "$work/fake.log" "$root/build/qzn-fakeplc" "$fake" --records "$1" --length "$2"
  cmd="$root/build/qzn Fake.Prf Szl=0.25 Analyse"
  hyperfine -N --warmup 2 --runs 20 --style none --export-json "$work/g.json" "$cmd" >/dev/null
  ms=$(node -e 'const r=require(process.argv[1]).results[0];console.log((r.median*1000).toFixed(2))' "$work/g.json")
  /usr/bin/time -f %M -o "$work/rss" $cmd >/dev/null
  ins=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null $cmd 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
  printf '%-22s %10s %12s %14s\n' "$1 x $2 bytes ($(( $1 * $2 + 4 )) B)" "$ms" "$(cat "$work/rss")" "$ins" |
    tee -a "$results/growth.txt"
  stop_peer
done

echo
echo "== throughput: sensors started at once against one simulated controller"
printf '%-10s %10s %12s\n' "at once" "runs" "runs/s" | tee "$results/throughput.txt"
for n in 1 8 32 64; do
  total=0
  begin=$(date +%s%N)
  while [ $(( ($(date +%s%N) - begin) / 1000000 )) -lt 2000 ]; do
    runs=()
    for _ in $(seq "$n"); do
      "$root/build/qzn" Bench.Prf LED-States "#1" >/dev/null &
      runs+=($!)
    done
    wait "${runs[@]}"
    total=$(( total + n ))
  done
  elapsed=$(( $(date +%s%N) - begin ))
  printf '%-10s %10s %12s\n' "$n" "$total" "$(( total * 1000000000 / elapsed ))" | tee -a "$results/throughput.txt"
done

echo
echo "== a dead controller"
printf 'IP-Addr....: 127.0.0.213\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\n' > "$work/Refused.Prf"
printf 'IP-Addr....: 127.0.0.214\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\n' > "$work/Unanswered.Prf"
start_peer "$work/dead.log" "$root/build/qzn-fakeplc" 127.0.0.214 --unanswered
for what in Refused Unanswered; do
  /usr/bin/time -f "%e s wall" -o "$work/t" "$root/build/qzn-context" "$what.Prf" LED-States "#1" > "$work/o"
  printf '%-11s %s   %s\n' "$what" "$(cat "$work/t")" "$(head -1 "$work/o" | tr -d '\r')" | tee -a "$results/dead.txt"
done
stop_peer
