#!/usr/bin/env bash
# More than one machine on an existing engine, in a network namespace of
# its own: 1,000 controllers (one simulator, qzn-plcsim on 0.0.0.0:102, is
# every 127.1.X.Y), 2 exporters, 2 vmagent members of one cluster
# (-promscrape.cluster.membersCount=2, memberNum 0 and 1, the same scrape
# configuration, each member's samples labelled with its number) writing to
# one VictoriaMetrics (Debian's victoria-metrics package). Checks that every
# controller is scraped by exactly one member and that a query at
# VictoriaMetrics sees every controller's probe_success once, 1 for each;
# that both members and both exporters took a share. Then the same
# controllers with Prometheus' hashmod relabelling (two Prometheus servers,
# each keeping its half) and a third one federating both: every controller
# once. Then one exporter machine dies: the shipped alert rules, loaded on
# each shard as INSTALL says, fire S7ControllerNotRead for every controller
# that exporter served and QznExporterDown for it (their "for" durations
# cut to seconds here; promtool's rule tests hold the real ones). Needs
# root (the namespace).
#   tests/prometheus/sharding_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
[ "$(id -u)" = 0 ] || { echo "needs root (a network namespace)"; exit 1; }
if [ -z "${QZN_IN_NAMESPACE:-}" ]; then
  exec env QZN_IN_NAMESPACE=1 unshare --net -- "$0" "$build"
fi
ip link set lo up
for tool in vmagent victoria-metrics prometheus; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh)"; exit 1; }
done
python=/usr/bin/python3
. "$root/tests/support/peers.sh"
failures=0
fail() { echo "FAIL $*"; failures=$(( failures + 1 )); }
controllers=1000

start_peer "$work/sim.log" "$build/qzn-plcsim" 0.0.0.0:102
printf 'modules:\n  health:\n    lists: [health]\n' > "$work/qzn-exporter.yml"
declare -A exporter_pid
for n in 2 3; do
  "$build/qzn-exporter" --web.listen-address="127.0.0.$n:9716" \
    --config.file="$work/qzn-exporter.yml" 2> "$work/exporter$n.log" &
  pids+=($!)
  exporter_pid[$n]=$!
  wait_for_line "$work/exporter$n.log" msg=listening || { cat "$work/exporter$n.log"; exit 1; }
done

# The controllers' targets, and the relabelling every member shares: the
# controller becomes the probe's target and the instance; the exporter is
# chosen by a hash of the controller, so the configuration is the same on
# every machine (with one exporter per machine, name them all here).
targets=$($python -c "print(', '.join(f\"'127.1.{i // 250}.{i % 250 + 1}'\" for i in range($controllers)))")
scrape_config() {  # job, extra relabelling
  cat <<CONF
  - job_name: $1
    scrape_interval: 10s
    scrape_timeout: 5s
    metrics_path: /probe
    params: { module: [health] }
    static_configs: [ { targets: [$targets] } ]
    relabel_configs:
      - { source_labels: [__address__], target_label: __param_target }
      - { source_labels: [__param_target], target_label: instance }$2
      - { source_labels: [__param_target], modulus: 2, target_label: __tmp_exporter, action: hashmod }
      - { source_labels: [__tmp_exporter], regex: '0', target_label: __address__, replacement: '127.0.0.2:9716' }
      - { source_labels: [__tmp_exporter], regex: '1', target_label: __address__, replacement: '127.0.0.3:9716' }
CONF
}
{ echo "scrape_configs:"; scrape_config s7 ""; } > "$work/vmagent.yml"

# The value of an instant query at URL (a Prometheus API) as lines
# "labels value", or nothing.
query() {
  curl -sf --get "$1/api/v1/query" --data-urlencode "query=$2" | $python -c '
import json, sys
for r in json.load(sys.stdin)["data"]["result"]:
    labels = ",".join(f"{k}={v}" for k, v in sorted(r["metric"].items()))
    print(labels, r["value"][1])' 2>/dev/null || true  # not up yet: nothing
}
# Waits until the query's first value is $3 (120 s at most).
wait_for_value() {
  local deadline=$(( $(date +%s) + 120 ))
  until [ "$(query "$1" "$2" | awk '{ print $NF }' | head -1)" = "$3" ]; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 1
  done
}

vm=http://127.0.0.1:8428
victoria-metrics -storageDataPath="$work/vm" -httpListenAddr=127.0.0.1:8428 \
  -search.latencyOffset=1s -search.disableCache > "$work/vm.log" 2>&1 &
pids+=($!)
for member in 0 1; do
  vmagent -promscrape.config="$work/vmagent.yml" -promscrape.cluster.membersCount=2 \
    -promscrape.cluster.memberNum=$member -remoteWrite.url="$vm/api/v1/write" \
    -remoteWrite.label=member=$member -remoteWrite.tmpDataPath="$work/vmagent$member" \
    -httpListenAddr="127.0.0.1:$(( 8430 + member ))" > "$work/vmagent$member.log" 2>&1 &
  pids+=($!)
done
if wait_for_value "$vm" "count(last_over_time(probe_success[30s]))" "$controllers"; then
  echo "ok   VictoriaMetrics sees $controllers controllers"
else
  fail "VictoriaMetrics: $(query "$vm" "count(last_over_time(probe_success[30s]))") controllers, want $controllers"
  tail -5 "$work/vmagent0.log" "$work/vm.log"
fi
sleep 12  # another interval
# Each controller once: by one member only (a second member would be a
# second series), read.
twice=$(query "$vm" "count by (instance) (last_over_time(probe_success[1m])) > 1")
[ -z "$twice" ] && echo "ok   every controller scraped by one member" ||
  fail "scraped by both members: $(head -3 <<<"$twice")"
read_all=$(query "$vm" "sum(last_over_time(probe_success[30s]))" | awk '{ print $NF }')
[ "$read_all" = "$controllers" ] && echo "ok   probe_success 1 for every controller" ||
  fail "probe_success sums to $read_all, want $controllers"
shares=$(query "$vm" "count by (member) (last_over_time(probe_success[30s]))")
[ "$(wc -l <<<"$shares")" = 2 ] && echo "ok   both members took a share: $(tr '\n' ' ' <<<"$shares")" ||
  fail "member shares: $shares"
for n in 2 3; do
  probes=$(curl -s "http://127.0.0.$n:9716/metrics" |
    sed -n 's/^qzn_exporter_probes_total{module="health",outcome="success"} //p')
  [ "${probes:-0}" -gt 0 ] && echo "ok   exporter 127.0.0.$n: $probes probes" ||
    fail "exporter 127.0.0.$n probed nothing"
done

# Prometheus: each server keeps the half of the controllers whose hash is
# its number, scrapes both exporters' own metrics and evaluates the shipped
# rules; a third federates probe_success from both. (The exporter a target
# goes to is kept as a label here, so the test knows whom each served.)
sed -e 's/^\( *\)for: [0-9]*m$/\1for: 5s/' "$root/packaging/exporter/qzn-rules.yml" > "$work/qzn-rules.yml"
for shard in 0 1; do
  { echo "global: { external_labels: { shard: '$shard' }, evaluation_interval: 5s }"
    echo "rule_files: ['$work/qzn-rules.yml']"
    echo "scrape_configs:"
    scrape_config s7 "
      - { source_labels: [__address__], modulus: 2, target_label: __tmp_shard, action: hashmod }
      - { source_labels: [__tmp_shard], regex: '$shard', action: keep }"
    echo "      - { source_labels: [__address__], target_label: exporter }"
    echo "  - job_name: qzn-exporter"
    echo "    scrape_interval: 10s"
    echo "    static_configs: [ { targets: ['127.0.0.2:9716', '127.0.0.3:9716'] } ]"
  } > "$work/prometheus$shard.yml"
  promtool check config "$work/prometheus$shard.yml" >/dev/null ||
    { promtool check config "$work/prometheus$shard.yml"; exit 1; }
  prometheus --config.file="$work/prometheus$shard.yml" --storage.tsdb.path="$work/prom$shard" \
    --web.listen-address="127.0.0.1:$(( 9090 + shard ))" > "$work/prometheus$shard.log" 2>&1 &
  pids+=($!)
done
cat > "$work/federate.yml" <<CONF
global: { scrape_interval: 5s }
scrape_configs:
  - job_name: federate
    honor_labels: true
    metrics_path: /federate
    params: { 'match[]': ['probe_success'] }
    static_configs: [ { targets: ['127.0.0.1:9090', '127.0.0.1:9091'] } ]
CONF
prometheus --config.file="$work/federate.yml" --storage.tsdb.path="$work/federate" \
  --web.listen-address=127.0.0.1:9092 > "$work/federate.log" 2>&1 &
pids+=($!)
central=http://127.0.0.1:9092
if wait_for_value "$central" "count(probe_success)" "$controllers"; then
  echo "ok   the federating Prometheus sees $controllers controllers"
else
  fail "federation: $(query "$central" "count(probe_success)") controllers, want $controllers"
fi
twice=$(query "$central" "count by (instance) (probe_success) > 1")
[ -z "$twice" ] && echo "ok   every controller kept by one shard" ||
  fail "kept by both shards: $(head -3 <<<"$twice")"

# One exporter machine dies. On each shard, every controller that exporter
# served fires S7ControllerNotRead (up is 0 there: no stale sample keeps it
# read), the others do not, and QznExporterDown fires for the exporter.
served=()
for shard in 0 1; do
  served[$shard]=$(query "http://127.0.0.1:$(( 9090 + shard ))" \
    "count(up{job=\"s7\",exporter=\"127.0.0.3:9716\"} == 1)" | awk '{ print $NF }')
done
[ $(( ${served[0]:-0} + ${served[1]:-0} )) -gt 0 ] ||
  fail "the exporter at 127.0.0.3 served no controller: nothing to alert on"
kill "${exporter_pid[3]}"
status=0
wait "${exporter_pid[3]}" || status=$?
[ "$status" = 0 ] && echo "ok   the exporter ended cleanly on SIGTERM under load" ||
  fail "the exporter ended with status $status on SIGTERM"
for shard in 0 1; do
  prom="http://127.0.0.1:$(( 9090 + shard ))"
  firing="count(ALERTS{alertname=\"S7ControllerNotRead\",alertstate=\"firing\"})"
  if [ "${served[$shard]:-0}" = 0 ]; then
    # (Sharded by the same hash, a shard may send every controller to one
    # exporter.) Its QznExporterDown below shows its rules ran.
    echo "ok   shard $shard: the dead exporter served none of its controllers"
  elif wait_for_value "$prom" "$firing" "${served[$shard]}"; then
    echo "ok   shard $shard: S7ControllerNotRead fires for the ${served[$shard]} controllers the dead exporter served"
  else
    fail "shard $shard: $(query "$prom" "$firing" | awk '{ print $NF }') controllers alerted, want ${served[$shard]}"
  fi
  wrong=$(query "$prom" "ALERTS{alertname=\"S7ControllerNotRead\",exporter!=\"127.0.0.3:9716\"}")
  [ -z "$wrong" ] && echo "ok   shard $shard: no alert for a controller the living exporter reads" ||
    fail "shard $shard: alerts for controllers still read: $(head -2 <<<"$wrong")"
  down="ALERTS{alertname=\"QznExporterDown\",alertstate=\"firing\",instance=\"127.0.0.3:9716\"}"
  if wait_for_value "$prom" "count($down)" 1; then
    echo "ok   shard $shard: QznExporterDown fires for the dead exporter"
  else
    fail "shard $shard: QznExporterDown did not fire"
  fi
done
exit $failures
