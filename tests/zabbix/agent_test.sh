#!/usr/bin/env bash
# The Zabbix set-up INSTALL documents, under a real Zabbix agent (Debian's
# zabbix-agent): the agent runs in the foreground with a configuration of
# its own (listening on loopback, Timeout=30, the UserParameter line taken
# from INSTALL-Linux.txt as a user copies it, only the paths changed to this
# build), and the test asks it for items as a Zabbix server does (the
# passive-check protocol: "ZBXD", flags, length, key). It checks the state
# code of the document for the simulated controller, a controller with a lit
# fault LED, an address nobody listens on and a missing profile, validates
# every document against the shipped schema, and evaluates the dependent
# items' JSONPaths INSTALL lists. Starts and stops everything it uses, by PID.
#   tests/zabbix/agent_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
agentd=$(command -v zabbix_agentd || echo /usr/sbin/zabbix_agentd)
[ -x "$agentd" ] || { echo "zabbix_agentd is not installed (scripts/install-deps.sh)"; exit 1; }
python=/usr/bin/python3
install_text=$root/packaging/INSTALL-Linux.txt

. "$root/tests/support/peers.sh"
failures=0
fail() { echo "FAIL $*"; failures=$(( failures + 1 )); }

base=$(loopback 4)
sim=$base.231 fake=$base.232 nobody=$base.233 agent=$base.234
start_peer "$work/sim.log" "$build/qzn-plcsim" "$sim"
# SF (group error) lit, RUN lit.
start_peer "$work/fake.log" "$build/qzn-fakeplc" "$fake" --list 000400020001010000040100
write_profile Sim.Prf "$sim"
write_profile Fake.Prf "$fake"
write_profile Nobody.Prf "$nobody"

# The user parameter exactly as INSTALL gives it, but for where this build
# keeps the program and the test its profiles.
documented=$(sed -n 's/^ *\(UserParameter=qzn\.json.*\)$/\1/p' "$install_text" | head -1)
[ -n "$documented" ] || { echo "no UserParameter line in INSTALL-Linux.txt"; exit 1; }
line=${documented//\/usr\/lib\/qzn\/qzn-json/$build/qzn-json}
line=${line//\/etc\/qzn\//$work/}
[ "$line" != "$documented" ] || { echo "the UserParameter line names neither program nor profile folder: $documented"; exit 1; }
timeout=$(sed -n 's/.*\bTimeout=\([0-9]*\).*/\1/p' "$install_text" | head -1)

# A port the agent accepts (1024 to 32767) that is free on its address.
port=$(free_port "$agent")
cat > "$work/zabbix_agentd.conf" <<CONF
LogType=console
PidFile=$work/zabbix_agentd.pid
Server=127.0.0.0/8
ListenIP=$agent
ListenPort=$port
StartAgents=2
Timeout=${timeout:-30}
AllowRoot=1
Hostname=qzn-test
$line
CONF
"$agentd" -f -c "$work/zabbix_agentd.conf" >"$work/agent.log" 2>&1 </dev/null &
pids+=($!)

# A passive check, as the server asks it: prints the item's value, or
# "ZBX_NOTSUPPORTED: reason".
cat > "$work/get.py" <<'PY'
import socket, struct, sys, time
host, port, key = sys.argv[1], int(sys.argv[2]), sys.argv[3]
deadline = time.time() + 10
while True:  # the agent may still be starting
    try:
        s = socket.create_connection((host, port), 5)
        break
    except OSError:
        if time.time() > deadline:
            raise
        time.sleep(0.1)
s.settimeout(60)
data = key.encode()
s.sendall(b"ZBXD\x01" + struct.pack("<II", len(data), 0) + data)
answer = b""
while chunk := s.recv(65536):
    answer += chunk
if answer[:5] != b"ZBXD\x01":
    sys.exit(f"no Zabbix header in the answer: {answer[:40]!r}")
length = struct.unpack("<I", answer[5:9])[0]
value = answer[13:13 + length].decode()
if value.startswith("ZBX_NOTSUPPORTED"):
    value = "ZBX_NOTSUPPORTED: " + value.split("\0", 1)[-1]
sys.stdout.write(value)
PY
get() { $python "$work/get.py" "$agent" "$port" "$1"; }

ping=$(get agent.ping 2>"$work/ping.err") || true
[ "$ping" = 1 ] || { echo "the agent does not answer: $ping"; cat "$work/ping.err" "$work/agent.log"; exit 1; }

# The JSONPaths of the dependent items INSTALL lists, as "name<TAB>path".
# Zabbix' filter and .first() are evaluated here for the forms INSTALL uses.
sed -n '/with JSONPath preprocessing:/,/^ *A trigger/p' "$install_text" | sed '1d;$d' |
  sed 's/^ *\(.*[^ ]\)  *\(\$\..*\)$/\1\t\2/' > "$work/paths.tsv"
[ -s "$work/paths.tsv" ] || { echo "no JSONPaths in INSTALL-Linux.txt"; exit 1; }

# key | expected state code | expected values by JSONPath ("name=value;...", or -)
cases=(
  "qzn.json[Sim.Prf,Health]|0|state code=0;CPU state=8;work memory usage=0"
  "qzn.json[Fake.Prf,LED-States]|2|-"
  "qzn.json[Nobody.Prf,Health]|2|-"
  "qzn.json[Missing.Prf,Health]|3|-"
)
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r key state values <<<"$c"
  n=$(( n + 1 ))
  document=$work/document$n.json
  get "$key" > "$document" || { fail "$key: no answer"; continue; }
  checked=$($python - "$document" "$work/paths.tsv" "$state" "$values" <<'PY'
import json, re, sys

def bad(text):  # the reason, where the shell reads it
    print(text)
    sys.exit(1)

text = open(sys.argv[1], encoding="utf-8").read()
try:
    document = json.loads(text)
except ValueError:
    bad(f"not JSON: {text[:200]}")
if document.get("state_code") != int(sys.argv[3]):
    bad(f"state_code {document.get('state_code')} (want {sys.argv[3]}): {document.get('text')}")

def evaluate(path):
    if m := re.fullmatch(r"\$\.(\w+)", path):
        return document[m.group(1)]
    m = re.fullmatch(r"\$\.(\w+)\[\?\(@\.(\w+) == '([^']*)'\)\]\.(\w+)\.first\(\)", path)
    if not m:
        bad(f"a JSONPath of a form this test does not know: {path}")
    matches = [e[m.group(4)] for e in document[m.group(1)] if e.get(m.group(2)) == m.group(3)]
    if not matches:
        bad(f"{path}: no match")
    return matches[0]

paths = dict(line.rstrip("\n").split("\t") for line in open(sys.argv[2], encoding="utf-8"))
if sys.argv[4] != "-":
    for pair in sys.argv[4].split(";"):
        name, want = pair.split("=")
        got = evaluate(paths[name])
        if str(got) != want:
            bad(f"{name} ({paths[name]}): {got} (want {want})")
print(f"state_code {document['state_code']}, {document.get('text')}")
PY
) || { fail "$key: $checked"; continue; }
  echo "ok   $key: $checked"
done

# The shipped template: the 6.0 export format's structure, its master item
# the user parameter above, its dependent items on the documents the agent
# passed on (a good run, a lit fault LED, a dead controller, a missing
# profile), the channels' discovered items and their judgements; a copy whose
# dependent item names no master is refused (the check can fail).
template=$root/packaging/zabbix/qzn-s7-template.yaml
checked=$($python "$root/tests/zabbix/template_check.py" "$template" "$install_text" \
  "$work/document1.json" "qzn.state_code=0;qzn.cpu_state=8;qzn.work_memory_usage=0;qzn.channel[\"CPU State\"]=8;qzn.channel.judgement[\"CPU State\"]=ok" \
  "$work/document2.json" "qzn.state_code=2;qzn.channel.judgement[\"SF (Group Error)\"]=critical" \
  "$work/document3.json" "qzn.state_code=2" "$work/document4.json" "qzn.state_code=3") &&
  echo "ok   template: $checked" || fail "template: $checked"
sed 's/^\(            key: \)'"'"'qzn.json\[/\1'"'"'qzn.jsn[/' "$template" > "$work/broken.yaml"
$python "$root/tests/zabbix/template_check.py" "$work/broken.yaml" "$install_text" >/dev/null &&
  fail "template: a dependent item without its master passed the check"
# A channel's item prototype that takes another field is refused on a
# document (its value is checked, not only its form).
sed "s/''{#NAME}'')\]\.value\./''{#NAME}'')].unit./" "$template" > "$work/wrong-field.yaml"
cmp -s "$template" "$work/wrong-field.yaml" && fail "template: the prototype's path was not found to break"
$python "$root/tests/zabbix/template_check.py" "$work/wrong-field.yaml" "$install_text" \
  "$work/document1.json" "qzn.channel[\"CPU State\"]=8" >/dev/null &&
  fail "template: a channel prototype reading another field passed the check"
# The texts ask for the server's (or proxy's) Timeout as well as the agent's.
grep -q "server's (or proxy's) Timeout" "$install_text" ||
  fail "INSTALL does not name the server's Timeout"

# Every document the agent passed on, against the schema.
schema_errors=$($python "$root/tests/json/validate.py" "$root/doc/qzn-json.schema.json" "$work"/document*.json) ||
  fail "schema: $schema_errors"
exit $failures
