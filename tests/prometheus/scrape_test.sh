#!/usr/bin/env bash
# qzn-exporter scraped by a real Prometheus (Debian's prometheus): the
# standard multi-target relabelling against the simulated controller, a fake
# controller with a lit fault LED and an address nobody listens on; the
# series and values are read back through Prometheus' HTTP API, and so is
# every query of the shipped Grafana dashboard. Everything listens on
# loopback; everything started is stopped by its PID.
#   tests/prometheus/scrape_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
command -v prometheus >/dev/null || { echo "prometheus is not installed (scripts/install-deps.sh)"; exit 1; }
python=/usr/bin/python3

. "$root/tests/support/peers.sh"
failures=0
fail() { echo "FAIL $*"; failures=$(( failures + 1 )); }

base=$(loopback 2)
sim=$base.221 fake=$base.222 nobody=$base.223 stations=$base.224
start_peer "$work/sim.log" "$build/qzn-plcsim" "$sim"
# SF (group error) lit, RUN lit, for every list read.
start_peer "$work/fake.log" "$build/qzn-fakeplc" "$fake" --list 000400020001010000040100
# DP system 1 with no station configured (one 258-byte record of index 1).
start_peer "$work/stations.log" "$build/qzn-fakeplc" "$stations" --list "010200010001$(printf '00%.0s' $(seq 256))"

cat > "$work/qzn-exporter.yml" <<CONF
modules:
  health:
    lists: [health]
  leds:
    lists: [leds]
  stations:
    lists: [stations]
    stations: [1]
CONF
"$build/qzn-exporter" --web.listen-address=127.0.0.1:0 --config.file="$work/qzn-exporter.yml" \
  2>"$work/exporter.log" </dev/null &
pids+=($!)
wait_for_line "$work/exporter.log" msg=listening || true
exporter=$(sed -n 's/.*msg=listening address=\([0-9.:]*\).*/\1/p' "$work/exporter.log")
[ -n "$exporter" ] || { echo "the exporter did not start"; cat "$work/exporter.log"; exit 1; }

# A free port for Prometheus, from the system.
prom_port=$($python -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
relabel="
    relabel_configs:
      - source_labels: [__address__]
        target_label: __param_target
      - source_labels: [__param_target]
        target_label: instance
      - target_label: __address__
        replacement: '$exporter'"
cat > "$work/prometheus.yml" <<CONF
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: s7
    metrics_path: /probe
    params:
      module: [health]
    static_configs:
      - targets: ['$sim', '$nobody']$relabel
  - job_name: s7-leds
    metrics_path: /probe
    params:
      module: [leds]
    static_configs:
      - targets: ['$fake']$relabel
  - job_name: s7-stations
    metrics_path: /probe
    params:
      module: [stations]
    static_configs:
      - targets: ['$stations']$relabel
  # A module the exporter does not know: it refuses the scrape (400), so
  # the target has no probe_success, only up 0.
  - job_name: s7-refused
    metrics_path: /probe
    params:
      module: [nope]
    static_configs:
      - targets: ['$nobody']$relabel
  - job_name: qzn-exporter
    static_configs:
      - targets: ['$exporter']
CONF
promtool check config "$work/prometheus.yml" >/dev/null || { promtool check config "$work/prometheus.yml"; exit 1; }
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
  --web.listen-address="127.0.0.1:$prom_port" >"$work/prometheus.log" 2>&1 </dev/null &
prom_pid=$!
pids+=($prom_pid)

# The value of an instant query as "labels=value" lines, sorted.
. "$root/tests/prometheus/query.sh"

deadline=$(( $(date +%s) + 60 ))
until [ "$(query 'count(probe_success) + count(s7_led_on{led="SF"}) + count(up{job="qzn-exporter"})' 2>/dev/null)" = "=6" ]; do
  if [ "$(date +%s)" -ge "$deadline" ]; then
    echo "FAIL no series in time: $(query 'count(probe_success) + count(s7_led_on{led="SF"}) + count(up{job="qzn-exporter"})')"; query up; curl -s "http://127.0.0.1:$prom_port/api/v1/targets" | head -c 3000; tail -5 "$work/prometheus.log"; exit 1
  fi
  sleep 0.5
done
sleep 2  # a few scrapes more

expect 'probe_success' "$(sort <<<"instance=$nobody,job=s7=0
instance=$sim,job=s7=1
instance=$fake,job=s7-leds=1
instance=$stations,job=s7-stations=1")"
expect 's7_cpu_state' "instance=$sim,job=s7=8"
expect 's7_stations_failed' "instance=$stations,job=s7-stations=0"
expect 'up{job="s7-refused"}' "instance=$nobody,job=s7-refused=0"
expect 's7_fault_leds' "instance=$sim,job=s7=0"
expect 's7_led_on{led="SF"}' "instance=$fake,job=s7-leds,led=SF=1"
expect 'up{job="qzn-exporter"}' "instance=$exporter,job=qzn-exporter=1"
expect 'qzn_exporter_probes_in_flight >= 0' "instance=$exporter,job=qzn-exporter=0"
# A query that must find something.
found() {  # query, what it shows
  if [ -n "$(query "$1")" ]; then echo "ok   $2"; else fail "$2: nothing for $1"; fi
}
found 'qzn_exporter_probes_total{module="health",outcome="failure"} > 0' \
  "the exporter counts the failed probes"
# The dead address cannot have been held past the scrape timeout (1 s less
# the 0.5 s offset).
found 'max_over_time(probe_duration_seconds{instance="'"$nobody"'"}[1m]) < 1' \
  "the dead address's probes end within the scrape timeout"

# Every query of the Grafana dashboard finds data (its variables: every job
# and every instance).
$python - "$root/packaging/exporter/grafana-dashboard.json" > "$work/queries" <<'PY'
import json, sys
dashboard = json.load(open(sys.argv[1]))
for panel in dashboard["panels"]:
    for target in panel["targets"]:
        print(target["expr"].replace("$job", ".+").replace("$instance", ".+"))
for variable in dashboard["templating"]["list"]:
    query = variable.get("query", "")
    if query.startswith("label_values("):
        print(query[len("label_values("):query.rindex(",")].replace("$job", ".+"))
PY
while IFS= read -r expr; do
  found "$expr" "dashboard: $expr"
done < "$work/queries"
# The dashboard shows failures: the refused scrape is counted by its up
# panel, and the panels of what can fail colour it red (0 not read, a CPU
# not in RUN, a lit fault LED, a failed station, a failed scrape), and name
# the states.
expect "$(sed -n '/count(up/p' "$work/queries")" "=1"
shows=$($python - "$root/packaging/exporter/grafana-dashboard.json" <<'PY'
import json, sys
panels = {p["targets"][0]["expr"].split("{")[0]: p for p in json.load(open(sys.argv[1]))["panels"]}
def colour(metric, value):
    defaults = panels[metric]["fieldConfig"]["defaults"]
    for mapping in defaults.get("mappings", []):
        options = mapping["options"]
        if mapping["type"] == "value" and str(value) in options:
            return options[str(value)].get("color")
        if mapping["type"] == "range" and options["from"] <= value <= options["to"]:
            return options["result"].get("color")
    steps = defaults["thresholds"]["steps"]
    return [s["color"] for s in steps if s["value"] is None or s["value"] <= value][-1]
wrong = [f"{m} {v}: {colour(m, v)}, want {want}" for m, v, want in [
    ("probe_success", 0, "red"), ("probe_success", 1, "green"), ("up", 0, "red"),
    ("s7_cpu_state", 8, "green"), ("s7_cpu_state", 4, "red"), ("s7_cpu_state", 13, "red"),
    ("s7_cpu_state", 6, "orange"), ("s7_fault_leds", 0, "green"), ("s7_fault_leds", 2, "red"),
    ("s7_stations_failed", 1, "red")] if colour(m, v) != want]
print("; ".join(wrong))
PY
)
[ -z "$shows" ] && echo "ok   the dashboard colours failures red" || fail "dashboard: $shows"

# The dashboard links the exporter's page of recent probes (its variable
# exporter set to this exporter's address), failures among them.
link=$($python -c '
import json, sys
d = json.load(open(sys.argv[1]))
print([l["url"] for l in d["links"] if "probes" in l["title"].lower()][0].replace("${exporter}", sys.argv[2]))' \
  "$root/packaging/exporter/grafana-dashboard.json" "http://$exporter")
page=$(curl -sf "$link" || true)
grep -q "Recent failed probes" <<<"$page" && grep -q "$nobody" <<<"$page" &&
  echo "ok   the dashboard links the recent probes, the failed one there" ||
  fail "the dashboard's link $link: $(head -c 300 <<<"$page")"

kill "$prom_pid"
exit $failures
