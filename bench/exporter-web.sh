#!/usr/bin/env bash
# The exporter's cost per probe on one keep-alive connection, in
# instructions (callgrind: the same for the same inputs whatever else the
# machine does), over plain HTTP and over TLS with basic authentication (the
# web configuration of INSTALL). Each way runs the exporter twice, with 50
# and 250 health probes of the simulated controller; the difference over 200
# is one probe's cost, start-up and the handshake left out. Port 102 needs
# root.
#   bench/exporter-web.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
"$root/scripts/install-packages.sh" valgrind
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target qzn-exporter qzn-plcsim >/dev/null

. "$root/tests/support/peers.sh"
python=/usr/bin/python3
sim=$(loopback 7).1
start_peer "$work/sim.log" "$build/qzn-plcsim" "$sim"
$python "$root/tests/support/webapi_cpu.py" --make-certs "$work/certs"
hash=$($python -W ignore -c 'import crypt; print(crypt.crypt("s3cret", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1024)))')
printf 'modules:\n  health:\n    lists: [health]\n' > "$work/exporter.yml"
printf 'tls_server_config:\n  cert_file: %s\n  key_file: %s\nbasic_auth_users:\n  prometheus: %s\n' \
  "$work/certs/server.crt" "$work/certs/server.key" "$hash" > "$work/web.yml"

instructions() {  # WAY PROBES: the exporter's instructions (all threads)
  local flags=()
  [ "$1" = tls ] && flags=(--web.config.file="$work/web.yml")
  rm -f "$work"/callgrind.out.*
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out.%p" \
    "$build/qzn-exporter" --web.listen-address=127.0.0.1:0 --config.file="$work/exporter.yml" \
    "${flags[@]}" 2> "$work/exporter.log" &
  local pid=$!
  pids+=($pid)
  for _ in $(seq 600); do grep -q msg=listening "$work/exporter.log" && break; sleep 0.1; done
  local address
  address=$(sed -n 's/.*msg=listening address=\([0-9.:]*\).*/\1/p' "$work/exporter.log")
  $python - "$1" "${address##*:}" "$2" "$sim" "$work/certs/ca.crt" <<'PY'
import base64, http.client, ssl, sys
way, port, probes, sim, ca = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
if way == "tls":
    context = ssl.create_default_context(cafile=ca)
    connection = http.client.HTTPSConnection("localhost", port, context=context, timeout=120)
    headers = {"Authorization": "Basic " + base64.b64encode(b"prometheus:s3cret").decode()}
else:
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    headers = {}
for _ in range(probes):
    connection.request("GET", f"/probe?target={sim}&module=health", headers=headers)
    body = connection.getresponse().read().decode()
    assert "probe_success 1" in body, body
PY
  kill "$pid"
  wait "$pid" || true
  sed -n 's/^summary: //p' "$work"/callgrind.out.* | awk '{ total += $1 } END { print total }'
}

for way in plain tls; do
  few=$(instructions "$way" 50)
  many=$(instructions "$way" 250)
  echo "$way: $(( (many - few) / 200 )) instructions per probe ($few for 50 probes, $many for 250)"
done
