#!/usr/bin/env bash
# The exporter against a process per probe, in the same run: 50 simulated
# controllers (qzn-plcsim, one per loopback address), probed with the health
# lists ROUNDS times each, 8 at a time, once through qzn-exporter
# (GET /probe) and once by starting qzn-nagios per probe, as a monitor that
# starts a plugin per check does. Prints probes per second, p50 and p99 of
# the probe time, the ratio, and the exporter's memory per target. Port 102
# needs root.
#   bench/exporter.sh [ROUNDS]    probes per controller and way (default 20)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-20}
build=$root/build
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target qzn-exporter qzn-nagios qzn-plcsim >/dev/null

. "$root/tests/support/peers.sh"
base=$(loopback 3)
targets=()
for i in $(seq 1 50); do
  "$build/qzn-plcsim" "$base.$i" > "$work/sim$i.log" 2>&1 &
  pids+=($!)
  targets+=("$base.$i")
  printf 'IP-Addr....: %s\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\nDescription: Sim %s\r\n' \
    "$base.$i" "$i" > "$work/P$i.Prf"
done
for i in $(seq 1 50); do
  wait_for_line "$work/sim$i.log" listening || { echo "simulator $i did not start"; exit 1; }
done
printf 'modules:\n  health:\n    lists: [health]\n' > "$work/exporter.yml"
"$build/qzn-exporter" --web.listen-address=127.0.0.1:0 --config.file="$work/exporter.yml" \
  2> "$work/exporter.log" &
exporter_pid=$!
pids+=($exporter_pid)
wait_for_line "$work/exporter.log" msg=listening || { cat "$work/exporter.log"; exit 1; }
address=$(sed -n 's/.*msg=listening address=\([0-9.:]*\).*/\1/p' "$work/exporter.log")
rss() { awk '/VmRSS/ { print $2 }' "/proc/$exporter_pid/status"; }
rss_idle=$(rss)

/usr/bin/python3 - "$address" "$build/qzn-nagios" "$work" "$rounds" "$exporter_pid" "${targets[@]}" <<'PY'
import concurrent.futures, http.client, os, resource, subprocess, sys, time

address, nagios, work, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
exporter_pid = sys.argv[5]
targets = sys.argv[6:]
ticks = os.sysconf("SC_CLK_TCK")

def exporter_cpu():
    fields = open(f"/proc/{exporter_pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks

def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime
jobs = [i for _ in range(rounds) for i in range(len(targets))]
host, port = address.rsplit(":", 1)

def exporter_probe(i):
    start = time.perf_counter()
    connection = http.client.HTTPConnection(host, int(port), timeout=30)
    connection.request("GET", f"/probe?target={targets[i]}&module=health")
    body = connection.getresponse().read().decode()
    connection.close()
    assert "probe_success 1" in body, body
    return time.perf_counter() - start

def process_probe(i):
    start = time.perf_counter()
    result = subprocess.run([nagios, f"P{i + 1}.Prf", "Health", "#1"], cwd=work,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout
    return time.perf_counter() - start

def measure(name, probe, cpu):
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        list(pool.map(probe, range(len(targets))))  # warm-up: one per controller
        cpu_start = cpu()
        start = time.perf_counter()
        times = sorted(pool.map(probe, jobs))
        wall = time.perf_counter() - start
        cpu_used = cpu() - cpu_start
    rate = len(jobs) / wall
    per_probe = cpu_used / len(jobs) * 1000
    p50, p99 = times[len(times) // 2], times[min(len(times) - 1, int(len(times) * 0.99))]
    print(f"{name:22s} {len(jobs):5d} probes in {wall:6.2f} s: {rate:7.1f} probes/s, "
          f"p50 {p50 * 1000:6.2f} ms, p99 {p99 * 1000:6.2f} ms, CPU {per_probe:.3f} ms/probe")
    return rate, per_probe

print(f"50 simulated controllers, {rounds} health probes each, 8 at a time "
      "(CPU: the exporter's, or the plugin processes')")
exporter_rate, exporter_cpu_ms = measure("qzn-exporter /probe", exporter_probe, exporter_cpu)
process_rate, process_cpu_ms = measure("qzn-nagios per probe", process_probe, children_cpu)
print(f"ratio: {exporter_rate / process_rate:.1f} times the probes per second (bounded by this "
      f"client and the simulators), {process_cpu_ms / max(exporter_cpu_ms, 1e-9):.1f} times less "
      "CPU per probe")
PY
rss_busy=$(rss)
echo "exporter resident memory: $rss_idle KiB idle, $rss_busy KiB after probing 50 controllers" \
  "($(( (rss_busy - rss_idle) / 50 )) KiB per target)"
