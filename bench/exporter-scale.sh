#!/usr/bin/env bash
# The exporter at a plant's scale, as Prometheus scrapes it: TARGETS
# controllers each scraped once per 60 s (spread evenly), a share of them
# dead (they accept the connection and never answer), every scrape with
# Prometheus' default 10 s timeout. Runs in a network namespace of its own,
# where one simulator (qzn-plcsim on 0.0.0.0:102) is every live controller
# at its own loopback address and one listener on port 1103 every dead one.
# The exporter runs with no flag but its configuration. Prints per load:
# live success, live p50/p99, dead p99, 503s, answers past the timeout and
# connections closed unanswered, the exporter's resident memory and probe
# workers after the first quarter of the run (lowest and highest sample), its
# CPU per probe, and the knee: the first load where live success falls below
# 100 % or the live p99 reaches 1 s. Needs root (the namespace).
#   bench/exporter-scale.sh [SECONDS] [DEAD_PERCENT] [TARGETS...]
#                              default 120 s, 10 %, 10000 20000 30000
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-120}
dead=${2:-10}
shift $(( $# > 2 ? 2 : $# ))
loads=("$@")
[ ${#loads[@]} -gt 0 ] || loads=(10000 20000 30000)
build=$root/build
[ "$(id -u)" = 0 ] || { echo "needs root (a network namespace)"; exit 1; }
if [ -z "${QZN_IN_NAMESPACE:-}" ]; then
  "$root/scripts/install-deps.sh" >/dev/null
  "$root/scripts/install-packages.sh" iproute2 >/dev/null
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target qzn-exporter qzn-plcsim >/dev/null
  exec env QZN_IN_NAMESPACE=1 unshare --net -- "$0" "$seconds" "$dead" "${loads[@]}"
fi
ip link set lo up
ulimit -n "$(ulimit -Hn)"

. "$root/tests/support/peers.sh"
start_peer "$work/sim.log" "$build/qzn-plcsim" 0.0.0.0:102
# Dead controllers: accepted and held, never answered.
/usr/bin/python3 - > "$work/dead.log" 2>&1 <<'PY' &
import asyncio
async def hold(reader, writer):
    await reader.read()  # until the exporter gives up
    writer.close()
async def main():
    server = await asyncio.start_server(hold, "0.0.0.0", 1103, backlog=4096)
    print("listening", flush=True)
    await server.serve_forever()
asyncio.run(main())
PY
pids+=($!)
wait_for_line "$work/dead.log" listening || { cat "$work/dead.log"; exit 1; }
printf 'modules:\n  health:\n    lists: [health]\n' > "$work/exporter.yml"

for load in "${loads[@]}"; do
  "$build/qzn-exporter" --web.listen-address=127.0.0.1:9716 --config.file="$work/exporter.yml" \
    2> "$work/exporter.log" &
  exporter_pid=$!
  wait_for_line "$work/exporter.log" msg=listening || { cat "$work/exporter.log"; exit 1; }
  status=0
  /usr/bin/python3 - "$load" "$dead" "$seconds" "$exporter_pid" <<'PY' || status=$?
import asyncio, gc, os, sys, time
# A collection stalls the sending for up to 0.2 s and makes bursts of scrapes
# no Prometheus sends; what is kept is small.
gc.disable()

targets, dead_percent, seconds, pid = (int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]),
                                       sys.argv[4])
ticks = os.sysconf("SC_CLK_TCK")

def address(i):  # 127.A.B.C, C in 1..250
    return f"127.{1 + i // 62500}.{i // 250 % 250 + 1}.{i % 250 + 1}"

dead_every = round(100 / dead_percent) if dead_percent else 0
def is_dead(i):
    return dead_every and i % dead_every == 0

def cpu():
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks

def status(key):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1])

def rss():
    return status("VmRSS")

results = []  # (dead, seconds, status, success)
async def scrape(i):
    target = address(i) + (":1103" if is_dead(i) else "")
    start = time.monotonic()
    status, success = 0, False
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", 9716)
        writer.write((f"GET /probe?target={target}&module=health HTTP/1.1\r\nHost: x\r\n"
                      "X-Prometheus-Scrape-Timeout-Seconds: 10\r\nConnection: close\r\n\r\n").encode())
        answer = await asyncio.wait_for(reader.read(), 10)  # Prometheus' own timeout
        writer.close()
        status = int(answer.split(b" ", 2)[1]) if answer else -3  # closed unanswered
        success = b"\nprobe_success 1\n" in answer
    except asyncio.TimeoutError:
        status = -1  # no answer within the scrape timeout
    except OSError:
        status = -2
    results.append((is_dead(i), time.monotonic() - start, status, success))

async def main():
    rate = targets / 60
    total = int(rate * seconds)
    memory, threads = [], []  # every 10 s; the first quarter of the run is the warm-up
    cpu_start, begin = cpu(), time.monotonic()
    tasks = []
    for n in range(total):
        due = begin + n / rate
        while (now := time.monotonic()) < due:
            await asyncio.sleep(due - now)
        tasks.append(asyncio.ensure_future(scrape(n % targets)))
        if n % int(rate * 10) == 0 and n >= total // 4:
            memory.append(rss())
            threads.append(status("Threads") - 3)  # main, HTTP, session keeper
    await asyncio.gather(*tasks)
    cpu_used = cpu() - cpu_start
    memory.append(rss())
    threads.append(status("Threads") - 3)
    live = sorted(r[1] for r in results if not r[0])
    dead = sorted(r[1] for r in results if r[0])
    live_ok = sum(1 for r in results if not r[0] and r[3])
    refused = sum(1 for r in results if r[2] == 503)
    late = sum(1 for r in results if r[2] == -1)
    dropped = sum(1 for r in results if r[2] in (-2, -3))
    pct = lambda xs, q: xs[min(len(xs) - 1, int(len(xs) * q))] if xs else float("nan")
    print(f"{targets:6d} per 60 s ({rate:5.1f}/s, {dead_percent} % dead, {seconds} s): "
          f"live success {100 * live_ok / max(1, len(live)):6.2f} %, "
          f"live p50 {pct(live, .5) * 1000:6.1f} ms p99 {pct(live, .99) * 1000:7.1f} ms, "
          f"dead p99 {pct(dead, .99):5.2f} s, 503 {refused}, late {late}, dropped {dropped}, "
          f"RSS after warm-up {min(memory) / 1024:.1f}-{max(memory) / 1024:.1f} MiB "
          f"({min(threads)}-{max(threads)} probe workers), "
          f"CPU {1000 * cpu_used / len(results):.3f} ms/probe "
          f"({cpu_used / (time.monotonic() - begin):.2f} of a core)", flush=True)
    knee = live_ok < len(live) or pct(live, .99) >= 1.0
    sys.exit(3 if knee else 0)

asyncio.run(main())
PY
  kill "$exporter_pid"; wait "$exporter_pid" 2>/dev/null || true
  if [ "$status" -eq 3 ]; then echo "knee: at or below $load controllers per 60 s"; break; fi
done
