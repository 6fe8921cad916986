#!/usr/bin/env bash
# qzn-exporter behind its web configuration, scraped by a real Prometheus
# (Debian's prometheus) as its users set it up: scheme https with
# tls_config.ca_file and basic_auth, and in a second exporter a client
# certificate. up and probe_success must be 1 where the credentials are
# right, and up 0 (no probe_success at all) with a wrong password or no
# client certificate. Everything listens on loopback; everything started is
# stopped by its PID.
#   tests/prometheus/tls_scrape_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
command -v prometheus >/dev/null || { echo "prometheus is not installed (scripts/install-deps.sh)"; exit 1; }
python=/usr/bin/python3

. "$root/tests/support/peers.sh"
failures=0
fail() { echo "FAIL $*"; failures=$(( failures + 1 )); }

certs=$work/certs
$python "$root/tests/support/webapi_cpu.py" --make-certs "$certs"
hash=$($python -W ignore -c 'import crypt; print(crypt.crypt("s3cret", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=16)))')

sim=$(loopback 5).231
start_peer "$work/sim.log" "$build/qzn-plcsim" "$sim"

cat > "$work/qzn-exporter.yml" <<CONF
modules:
  health:
    lists: [health]
CONF
cat > "$work/web-auth.yml" <<CONF
tls_server_config:
  cert_file: $certs/server.crt
  key_file: $certs/server.key
basic_auth_users:
  prometheus: $hash
CONF
cat > "$work/web-mtls.yml" <<CONF
tls_server_config:
  cert_file: $certs/server.crt
  key_file: $certs/server.key
  client_auth_type: RequireAndVerifyClientCert
  client_ca_file: $certs/ca.crt
CONF
start_exporter() {  # NAME: the exporter with web-NAME.yml; its address in $address
  "$build/qzn-exporter" --web.listen-address=127.0.0.1:0 --config.file="$work/qzn-exporter.yml" \
    --web.config.file="$work/web-$1.yml" 2>"$work/exporter-$1.log" </dev/null &
  pids+=($!)
  wait_for_line "$work/exporter-$1.log" msg=listening || true
  address=$(sed -n 's/.*msg=listening address=\([0-9.:]*\).*/\1/p' "$work/exporter-$1.log")
  [ -n "$address" ] || { echo "the exporter did not start"; cat "$work/exporter-$1.log"; exit 1; }
  address=localhost:${address##*:}  # the name its certificate holds
}
start_exporter auth
auth=$address
start_exporter mtls
mtls=$address

prom_port=$($python -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
job() {  # NAME EXPORTER EXTRA: a probe job of the simulator through EXPORTER
  cat <<JOB
  - job_name: $1
    metrics_path: /probe
    scheme: https
    params:
      module: [health]
    static_configs:
      - targets: ['$sim']
    relabel_configs:
      - source_labels: [__address__]
        target_label: __param_target
      - source_labels: [__param_target]
        target_label: instance
      - target_label: __address__
        replacement: '$2'
$3
JOB
}
{
  cat <<CONF
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
CONF
  job s7-auth "$auth" "    tls_config:
      ca_file: $certs/ca.crt
    basic_auth:
      username: prometheus
      password: s3cret"
  job s7-wrong-password "$auth" "    tls_config:
      ca_file: $certs/ca.crt
    basic_auth:
      username: prometheus
      password: wrong"
  job s7-mtls "$mtls" "    tls_config:
      ca_file: $certs/ca.crt
      cert_file: $certs/client.crt
      key_file: $certs/client.key"
  job s7-no-client-cert "$mtls" "    tls_config:
      ca_file: $certs/ca.crt"
} > "$work/prometheus.yml"
promtool check config "$work/prometheus.yml" >/dev/null || { promtool check config "$work/prometheus.yml"; exit 1; }
promtool check web-config "$work/web-auth.yml" "$work/web-mtls.yml" 2>/dev/null ||
  fail "promtool refuses the web configurations"
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
  --web.listen-address="127.0.0.1:$prom_port" >"$work/prometheus.log" 2>&1 </dev/null &
prom_pid=$!
pids+=($prom_pid)

query_labels=job
. "$root/tests/prometheus/query.sh"

deadline=$(( $(date +%s) + 60 ))
until [ "$(query 'count(up)' 2>/dev/null)" = "=4" ] && [ "$(query 'count(probe_success)' 2>/dev/null)" = "=2" ]; do
  if [ "$(date +%s)" -ge "$deadline" ]; then
    echo "FAIL no series in time: up: $(query up | tr '\n' ' ')"
    curl -s "http://127.0.0.1:$prom_port/api/v1/targets" | head -c 3000; exit 1
  fi
  sleep 0.5
done
sleep 2  # a few scrapes more

expect 'up' "$(sort <<<"job=s7-auth=1
job=s7-mtls=1
job=s7-no-client-cert=0
job=s7-wrong-password=0")"
expect 'probe_success' "$(sort <<<"job=s7-auth=1
job=s7-mtls=1")"
expect 's7_cpu_state' "$(sort <<<"job=s7-auth=8
job=s7-mtls=8")"
# Why the refused scrapes failed, as Prometheus tells it.
errors=$(curl -sf "http://127.0.0.1:$prom_port/api/v1/targets" | $python -c '
import json, sys
for t in json.load(sys.stdin)["data"]["activeTargets"]:
    print(t["labels"]["job"] + ": " + t["lastError"])' | sort)
grep -q '^s7-wrong-password: .*401' <<<"$errors" && echo "ok   a wrong password: 401" ||
  fail "a wrong password: $errors"
grep -q '^s7-no-client-cert: .\+' <<<"$errors" && echo "ok   no client certificate: refused" ||
  fail "no client certificate: $errors"
grep -q 's3cret' "$work"/exporter-*.log && fail "the password is in the exporter's log"

kill "$prom_pid"
exit $failures
