#!/usr/bin/env bash
# The shipped template in a real Zabbix 6.0 server and frontend (Debian's
# zabbix-server-pgsql and zabbix-frontend-php, with a PostgreSQL cluster of
# the test's own): imported through the API (configuration.import, as the
# frontend's Import does), linked to hosts whose agent (a zabbix_agentd of
# the test's, with INSTALL's user parameter) reads the simulated controller
# and a controller with a lit fault LED; the items and triggers the
# discovery rule made are read back through the API with their values.
# Skips (status 77) where the packages are absent. Everything listens on
# loopback or a socket of its own folder; everything started is stopped by
# its PID.
#   tests/zabbix/server_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
for need in /usr/sbin/zabbix_server /usr/share/zabbix/api_jsonrpc.php /usr/sbin/zabbix_agentd \
            "$pgbin/initdb" /usr/bin/php; do
  [ -e "$need" ] || { echo "skipped: $need is not installed (scripts/install-deps.sh)"; exit 77; }
done
python=/usr/bin/python3
install_text=$root/packaging/INSTALL-Linux.txt

. "$root/tests/support/peers.sh"
failures=0
fail() { echo "FAIL $*"; failures=$(( failures + 1 )); }
# PostgreSQL and the server refuse to run as root: both run as nobody, in a
# folder it owns.
# (An array, not a function: a program started in the background through a
# function runs in a subshell, whose PID is not the program's.)
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
chmod 755 "$work"
mkdir -p "$work/pg" "$work/sock"
chown nobody:nogroup "$work/pg" "$work/sock"
base=$(loopback 6)
sim=$base.231 fake=$base.232 agent=$base.234
start_peer "$work/sim.log" "$build/qzn-plcsim" "$sim"
# SF (group error) lit, RUN lit.
start_peer "$work/fake.log" "$build/qzn-fakeplc" "$fake" --list 000400020001010000040100
write_profile Sim.Prf "$sim"
write_profile Fake.Prf "$fake"

# The database, with Zabbix's schema and data.
"${as_nobody[@]}" "$pgbin/initdb" -D "$work/pg" -A trust -U zabbix >"$work/initdb.log" 2>&1
"${as_nobody[@]}" "$pgbin/postgres" -D "$work/pg" -k "$work/sock" -c listen_addresses='' -c fsync=off \
  >"$work/postgres.log" 2>&1 </dev/null &
postgres_pid=$!
pids+=($postgres_pid)
wait_for_line "$work/postgres.log" "ready to accept connections" ||
  { echo "PostgreSQL did not start"; cat "$work/postgres.log"; exit 1; }
"${as_nobody[@]}" createdb -h "$work/sock" -U zabbix zabbix
for part in schema images data; do
  zcat "/usr/share/zabbix-server-pgsql/$part.sql.gz" |
    "${as_nobody[@]}" psql -q -v ON_ERROR_STOP=1 -h "$work/sock" -U zabbix zabbix >/dev/null
done

# The agent with the user parameter as INSTALL gives it (paths of this
# build), as the agent test runs it.
documented=$(sed -n 's/^ *\(UserParameter=qzn\.json.*\)$/\1/p' "$install_text" | head -1)
line=${documented//\/usr\/lib\/qzn\/qzn-json/$build/qzn-json}
line=${line//\/etc\/qzn\//$work/}
agent_port=$(free_port "$agent")
cat > "$work/zabbix_agentd.conf" <<CONF
LogType=console
PidFile=$work/zabbix_agentd.pid
Server=127.0.0.0/8
ListenIP=$agent
ListenPort=$agent_port
StartAgents=2
Timeout=30
AllowRoot=1
Hostname=qzn-test
$line
CONF
/usr/sbin/zabbix_agentd -f -c "$work/zabbix_agentd.conf" >"$work/agent.log" 2>&1 </dev/null &
pids+=($!)

# The server: its configuration cache read every second, so new hosts are
# polled at once.
server_port=$(free_port 127.0.0.1)
cat > "$work/zabbix_server.conf" <<CONF
LogType=file
LogFile=$work/server.log
PidFile=$work/server.pid
SocketDir=$work/sock
DBHost=$work/sock
DBName=zabbix
DBUser=zabbix
ListenIP=127.0.0.1
ListenPort=$server_port
CacheUpdateFrequency=1
StartPollers=2
StartPollersUnreachable=1
StartPingers=0
StartDiscoverers=0
StartHTTPPollers=0
StartLLDProcessors=1
StartPreprocessors=1
StartDBSyncers=1
HousekeepingFrequency=0
Timeout=30
CONF
chown nobody:nogroup "$work"
"${as_nobody[@]}" /usr/sbin/zabbix_server -f -c "$work/zabbix_server.conf" >"$work/server.out" 2>&1 </dev/null &
server_pid=$!
pids+=($server_pid)

# The frontend from a copy of its own that reads the test's configuration,
# served by PHP's own server.
cp -r /usr/share/zabbix "$work/ui"
sed -i "s|const CONFIG_FILE_PATH = .*|const CONFIG_FILE_PATH = '$work/zabbix.conf.php';|" \
  "$work/ui/include/classes/core/CConfigFile.php"
cat > "$work/zabbix.conf.php" <<CONF
<?php
\$DB['TYPE'] = 'POSTGRESQL';
\$DB['SERVER'] = '$work/sock';
\$DB['PORT'] = '0';
\$DB['DATABASE'] = 'zabbix';
\$DB['USER'] = 'zabbix';
\$DB['PASSWORD'] = '';
\$DB['SCHEMA'] = '';
\$DB['ENCRYPTION'] = false;
\$DB['DOUBLE_IEEE754'] = true;
\$ZBX_SERVER = '127.0.0.1';
\$ZBX_SERVER_PORT = '$server_port';
\$ZBX_SERVER_NAME = 'qzn-test';
\$IMAGE_FORMAT_DEFAULT = IMAGE_FORMAT_PNG;
CONF
ui_port=$(free_port 127.0.0.1)
php -S "127.0.0.1:$ui_port" -t "$work/ui" >"$work/php.log" 2>&1 </dev/null &
pids+=($!)

at_end() {  # the logs of a failed run
  [ "$failures" -eq 0 ] && return 0
  echo "--- server log"; tail -n 30 "$work/server.log" 2>/dev/null
  echo "--- agent log"; tail -n 10 "$work/agent.log" 2>/dev/null
}

$python - "http://127.0.0.1:$ui_port/api_jsonrpc.php" "$root/packaging/zabbix/qzn-s7-template.yaml" \
  "$agent" "$agent_port" <<'PY' || failures=$(( failures + 1 ))
import json, sys, time, urllib.request

url, template_file, agent, agent_port = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
failures = 0
def fail(text):
    global failures
    failures += 1
    print("FAIL " + text)

token = None
def call(method, params):
    body = {"jsonrpc": "2.0", "id": 1, "method": method, "params": params}
    if token:
        body["auth"] = token
    request = urllib.request.Request(url, json.dumps(body).encode(),
                                     {"Content-Type": "application/json-rpc"})
    answer = json.load(urllib.request.urlopen(request, timeout=60))
    if "error" in answer:
        raise RuntimeError(f"{method}: {answer['error']}")
    return answer["result"]

deadline = time.time() + 30
while True:  # PHP's server may still be starting
    try:
        token = call("user.login", {"username": "Admin", "password": "zabbix"})
        break
    except OSError:
        if time.time() > deadline:
            raise
        time.sleep(0.2)

# The template as a user imports it: the frontend's own rules.
rules = {"groups": {"createMissing": True},
         "templates": {"createMissing": True, "updateExisting": True},
         "items": {"createMissing": True, "updateExisting": True, "deleteMissing": True},
         "discoveryRules": {"createMissing": True, "updateExisting": True, "deleteMissing": True},
         "triggers": {"createMissing": True, "updateExisting": True, "deleteMissing": True},
         "valueMaps": {"createMissing": True, "updateExisting": True}}
imported = call("configuration.import",
                {"format": "yaml", "source": open(template_file).read(), "rules": rules})
print(("ok   " if imported is True else "FAIL ") + f"configuration.import answers {imported}")
template = call("template.get", {"filter": {"host": "QZN S7 controller"}})[0]["templateid"]
group = call("hostgroup.create", {"name": "QZN test"})["groupids"][0]
hosts = {}
for name, profile in (("press", "Sim.Prf"), ("faulty", "Fake.Prf")):
    hosts[name] = call("host.create", {
        "host": name, "groups": [{"groupid": group}], "templates": [{"templateid": template}],
        "interfaces": [{"type": 1, "main": 1, "useip": 1, "ip": agent, "dns": "",
                        "port": agent_port}],
        "macros": [{"macro": "{$QZN.PROFILE}", "value": profile},
                   {"macro": "{$QZN.KEYWORDS}", "value": "Health"}]})["hostids"][0]

def items(host):
    return {i["key_"]: i for i in call("item.get", {
        "hostids": host, "output": ["key_", "lastvalue", "flags", "state", "error"]})}

# Until the discovered items hold values: the master item checked at once
# (as "Execute now" does) while the server has not read them yet.
wanted = {"press": ('qzn.channel["CPU State"]', "8"),
          "faulty": ('qzn.channel.judgement["Fault LEDs"]', "critical")}
deadline = time.time() + 120
seen = {}
while time.time() < deadline:
    done = True
    for name, host in hosts.items():
        found = items(host)
        seen[name] = found
        key, value = wanted[name]
        if found.get(key, {}).get("lastvalue") != value:
            done = False
            master = [i for k, i in found.items() if k.startswith("qzn.json[")]
            try:
                call("task.create", [{"type": 6, "request": {"itemid": master[0]["itemid"]}}])
            except RuntimeError:
                pass  # not in the server's cache yet
    if done:
        break
    time.sleep(3)

for name, (key, value) in wanted.items():
    got = seen.get(name, {}).get(key, {})
    if got.get("lastvalue") == value:
        print(f"ok   {name}: {key} = {value}, discovered (flags {got['flags']})")
    else:
        fail(f"{name}: {key} is {got or 'not discovered'}; items: {sorted(seen.get(name, {}))}")
press = seen.get("press", {})
discovered = [k for k, i in press.items() if i["flags"] == "4"]
for key in ('qzn.channel["CPU State"]', 'qzn.channel.judgement["CPU State"]'):
    if key not in discovered:
        fail(f"press: no discovered item {key}: {discovered}")
judged = press.get('qzn.channel.judgement["CPU State"]', {}).get("lastvalue")
if judged != "ok":
    fail(f"press: CPU State judged {judged}")
# The trigger prototypes made triggers per channel; the lit LED's is a
# problem, the simulator's CPU State none.
deadline = time.time() + 60
while True:  # evaluated as the value is stored
    problems = {t["description"] for t in call("trigger.get", {
        "hostids": hosts["faulty"], "filter": {"value": 1}, "output": ["description"],
        "expandDescription": True})}
    if any("Fault LEDs" in p for p in problems) or time.time() > deadline:
        break
    time.sleep(1)
if any("Fault LEDs" in p for p in problems):
    print(f"ok   faulty: the lit LED's trigger is a problem ({len(problems)} problems)")
else:
    deadline2 = time.time() + 30
    fail(f"faulty: no problem for the lit LED: {problems}")
press_triggers = call("trigger.get", {"hostids": hosts["press"], "output": ["description", "value"],
                                      "expandDescription": True})
if not any("CPU State" in t["description"] for t in press_triggers):
    fail(f"press: no trigger of the channel CPU State: {[t['description'] for t in press_triggers]}")
if any(t["value"] == "1" and "CPU State" in t["description"] for t in press_triggers):
    fail("press: the CPU State of a CPU in RUN is a problem")
sys.exit(failures)
PY
# The server first (it holds the database's connections), then the
# database at once (a fast shutdown), before the rest ends.
kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true
kill -INT "$postgres_pid" 2>/dev/null; wait "$postgres_pid" 2>/dev/null || true
exit $failures
