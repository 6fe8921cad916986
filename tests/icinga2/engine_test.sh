#!/usr/bin/env bash
# The Icinga 2 command definition QZN ships (packaging/icinga2/qzn.conf)
# under a real Icinga 2 (Debian's icinga2): a configuration of its own in a
# temporary directory with its own paths (nothing under /etc or /var is
# read or written), the ITL, a checker, the shipped qzn.conf, one service
# per case checked every second, and a PerfdataWriter whose spool files give
# each service's state and output. The simulated and the fake controller
# are the peers, on loopback. Starts and stops everything it uses, by PID.
#   tests/icinga2/engine_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
icinga2=$(command -v icinga2 || echo /usr/sbin/icinga2)
[ -x "$icinga2" ] || { echo "icinga2 is not installed (scripts/install-packages.sh icinga2-bin icinga2-common)"; exit 1; }

. "$root/tests/support/peers.sh"

base=$(loopback 1)
sim=$base.211 fake=$base.212 nobody=$base.213 ported=$base.214

start_peer "$work/sim.log" "$build/qzn-plcsim" "$sim"
# SF (group error) lit, RUN lit.
start_peer "$work/fake.log" "$build/qzn-fakeplc" "$fake" --list 000400020001010000040100
# The profile's address is not the one used where the host has one: the
# command passes the host's (Host=$address$) unless the service names
# another. A host without an address: the profile's counts. A profile with
# a port: the host's bare address keeps it.
write_profile Press.Prf 192.0.2.1
write_profile Own.Prf "$sim"
start_peer "$work/sim-port.log" "$build/qzn-plcsim" "$ported:11102"
write_profile Ported.Prf 192.0.2.1:11102

# The plugin where Icinga looks for it, by the name the package gives it.
mkdir -p "$work/plugins" "$work/etc" "$work/data" "$work/log" "$work/cache" "$work/spool" \
  "$work/run" "$work/perfdata" "$work/perfdata-tmp"
ln -s "$build/qzn-nagios" "$work/plugins/check_qzn"

# name | service variables | expected state | expected start of the output
cases=(
  "ok|vars.qzn_keyword = \"LED-States\"|0|S7 OK - (SPS) Press: LED-States"
  "fault-led|vars.qzn_keyword = \"LED-States\"; vars.qzn_address = \"$fake\"|2|S7 CRITICAL - SF (Group Error) lit - (SPS) Press: LED-States"
  "memory-threshold|vars.qzn_keyword = \"Working-Memory\"; vars.qzn_warning = \"10:\"; vars.qzn_critical = \"@200:300\"|1|S7 WARNING - Usage Memory 0 % < 10 - (SPS) Press: Working-Memory"
  "refused|vars.qzn_keyword = \"LED-States\"; vars.qzn_address = \"$nobody\"|2|S7 CRITICAL - $nobody: Connection refused"
  "missing-profile|vars.qzn_keyword = \"LED-States\"; vars.qzn_profile = \"$work/Missing.Prf\"|3|S7 UNKNOWN - Error 1006: Profile $work/Missing.Prf missing..."
  "host-without-address|host_name = \"bare\"; vars.qzn_keyword = \"LED-States\"; vars.qzn_profile = \"$work/Own.Prf\"|0|S7 OK - (SPS) Press: LED-States"
  "profile-port-kept|host_name = \"ported\"; vars.qzn_keyword = \"LED-States\"; vars.qzn_profile = \"$work/Ported.Prf\"|0|S7 OK - (SPS) Press: LED-States"
  "no-profile|vars.qzn_profile = null; vars.qzn_keyword = \"Health\"; vars.qzn_critical = \"90\"|0|S7 OK - (SPS) $sim: Health RUN"
  "no-profile-slot|vars.qzn_profile = null; vars.qzn_keyword = \"CPU-State\"; vars.qzn_slot = \"3\"; vars.qzn_timeout = \"9\"|0|S7 OK - (SPS) $sim: CPU-State RUN"
)

{
  cat <<CONF
const PluginDir = "$work/plugins"
include <itl>
include "$root/packaging/icinga2/qzn.conf"

object CheckerComponent "checker" { }
object PerfdataWriter "perfdata" {
  host_perfdata_path = "$work/perfdata/host"
  service_perfdata_path = "$work/perfdata/service"
  host_temp_path = "$work/perfdata-tmp/host"
  service_temp_path = "$work/perfdata-tmp/service"
  service_format_template = "\$service.name\$\t\$service.state_id\$\t\$service.output\$"
  rotation_interval = 1s
}
object Host "plc" {
  address = "$sim"
  check_command = "dummy"
  vars.dummy_state = 0
}
object Host "ported" {
  address = "$ported"
  check_command = "dummy"
  vars.dummy_state = 0
}
object Host "bare" {
  check_command = "dummy"
  vars.dummy_state = 0
}
CONF
  for c in "${cases[@]}"; do
    IFS='|' read -r name vars _ _ <<<"$c"
    cat <<CONF
object Service "$name" {
  host_name = "plc"
  check_command = "qzn"
  check_interval = 1s
  retry_interval = 1s
  vars.qzn_profile = "$work/Press.Prf"
  $vars
}
CONF
  done
} > "$work/etc/icinga2.conf"

defines=(-DConfigDir="$work/etc" -DDataDir="$work/data" -DLogDir="$work/log"
  -DCacheDir="$work/cache" -DSpoolDir="$work/spool" -DInitRunDir="$work/run"
  -DPidPath="$work/run/icinga2.pid" -DStatePath="$work/data/icinga2.state"
  -DObjectsPath="$work/cache/icinga2.debug" -DVarsPath="$work/cache/icinga2.vars"
  -DModAttrPath="$work/data/modified-attributes.conf" -DRunAsUser="$(id -un)"
  -DRunAsGroup="$(id -gn)")
"$icinga2" daemon -C -c "$work/etc/icinga2.conf" "${defines[@]}" > "$work/validate.log" 2>&1 ||
  { grep -E "critical|warning" "$work/validate.log"; exit 1; }
"$icinga2" daemon -c "$work/etc/icinga2.conf" "${defines[@]}" > "$work/engine.log" 2>&1 &
pids+=($!)

# The last state and output the engine recorded for a service.
result() {  # name
  cat "$work"/perfdata/service* 2>/dev/null | awk -F'\t' -v name="$1" '$1 == name { r = $2 "\t" $3 } END { print r }'
}

deadline=$(( $(date +%s) + 60 ))
for c in "${cases[@]}"; do
  IFS='|' read -r name _ _ _ <<<"$c"
  until [ -n "$(result "$name")" ]; do
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "FAIL $name: no result in time"; tail -20 "$work/engine.log"
      exit 1
    fi
    sleep 0.5
  done
done

failures=0
for c in "${cases[@]}"; do
  IFS='|' read -r name _ state output <<<"$c"
  IFS=$'\t' read -r got_state got_output <<<"$(result "$name")"
  if [ "$got_state" = "$state" ] && [ "${got_output#"$output"}" != "$got_output" ]; then
    echo "ok   $name: state $got_state, $got_output"
  else
    echo "FAIL $name: state $got_state (want $state), output '$got_output' (want '$output...')"
    failures=$(( failures + 1 ))
  fi
done
exit $failures
