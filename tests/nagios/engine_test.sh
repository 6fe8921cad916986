#!/usr/bin/env bash
# qzn-nagios under a real Nagios engine (Debian's nagios4): a configuration
# of its own in a temporary directory (a host, one service per case, checks
# every second, no web interface), the simulated and the fake controller as
# peers on loopback; the states and plugin outputs the engine records in
# status.dat are compared with what each case must give. Starts and stops
# everything it uses, by PID.
#   tests/nagios/engine_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
nagios=$(command -v nagios4 || echo /usr/sbin/nagios4)
[ -x "$nagios" ] || { echo "nagios4 is not installed (scripts/install-packages.sh nagios4-core)"; exit 1; }

. "$(dirname "$0")/../support/peers.sh"

# Loopback addresses of this run's own.
base=$(loopback 0)
sim=$base.201 fake=$base.202 nobody=$base.203

start_peer "$work/sim.log" "$build/qzn-plcsim" "$sim"
# SF (group error) lit, RUN lit.
start_peer "$work/fake.log" "$build/qzn-fakeplc" "$fake" --list 000400020001010000040100
write_profile Sim.Prf "$sim"
write_profile Fake.Prf "$fake"
write_profile Nobody.Prf "$nobody"

# description | arguments | expected state | expected start of the plugin output
cases=(
  "ok|Sim.Prf LED-States '#1'|0|S7 OK - (SPS) Press: LED-States"
  "fault-led|Fake.Prf LED-States '#1'|2|S7 CRITICAL - SF (Group Error) lit - (SPS) Press: LED-States"
  "memory-threshold|Sim.Prf Working-Memory '#1' Warn=10: Crit=@200:300|1|S7 WARNING - Usage Memory 0 % < 10 - (SPS) Press: Working-Memory"
  "refused|Nobody.Prf LED-States '#1'|2|S7 CRITICAL - $nobody: Connection refused"
  "missing-profile|Missing.Prf LED-States '#1'|3|S7 UNKNOWN - Error 1006: Profile $work/Missing.Prf missing..."
  "options-no-profile|-H \$HOSTADDRESS\$ -c 90 Health|0|S7 OK - (SPS) $sim: Health RUN"
  "options-with-profile|-H \$HOSTADDRESS\$ -w 10: Sim.Prf Working-Memory|1|S7 WARNING - Usage Memory 0 % < 10 - (SPS) Press: Working-Memory"
)

mkdir -p "$work/checkresults"
# One directive a line, as Nagios wants its object definitions.
define() {  # type, directive...
  echo "define $1 {"
  shift
  printf '  %s\n' "$@"
  echo "}"
}
{
  define timeperiod "timeperiod_name always" "alias always" "sunday 00:00-24:00" \
    "monday 00:00-24:00" "tuesday 00:00-24:00" "wednesday 00:00-24:00" "thursday 00:00-24:00" \
    "friday 00:00-24:00" "saturday 00:00-24:00"
  define command "command_name qzn" "command_line cd $work && $build/qzn-nagios \$ARG1\$"
  define command "command_name host-up" "command_line /bin/true"
  define contact "contact_name nobody" "host_notifications_enabled 0" \
    "service_notifications_enabled 0" "host_notification_period always" \
    "service_notification_period always" "host_notification_options n" \
    "service_notification_options n" "host_notification_commands host-up" \
    "service_notification_commands host-up"
  define host "host_name plc" "alias plc" "address $sim" "check_command host-up" \
    "max_check_attempts 1" "check_period always" "check_interval 1" "active_checks_enabled 1" \
    "contacts nobody" "notification_period always"
  for c in "${cases[@]}"; do
    IFS='|' read -r name args _ _ <<<"$c"
    define service "host_name plc" "service_description $name" "check_command qzn!$args" \
      "max_check_attempts 1" "check_interval 1" "retry_interval 1" "check_period always" \
      "active_checks_enabled 1" "contacts nobody" "notification_period always"
  done
} > "$work/objects.cfg"
cat > "$work/nagios.cfg" <<CFG
log_file=$work/nagios.log
cfg_file=$work/objects.cfg
object_cache_file=$work/objects.cache
precached_object_file=$work/objects.precache
status_file=$work/status.dat
status_update_interval=1
temp_file=$work/nagios.tmp
temp_path=$work
lock_file=$work/nagios.lock
check_result_path=$work/checkresults
check_result_reaper_frequency=1
command_file=$work/nagios.cmd
check_external_commands=0
state_retention_file=$work/retention.dat
retain_state_information=0
interval_length=1
service_check_timeout=60
enable_notifications=0
enable_flap_detection=0
execute_service_checks=1
nagios_user=$(id -un)
nagios_group=$(id -gn)
illegal_macro_output_chars=\`~\$&|'"<>
CFG
"$nagios" -v "$work/nagios.cfg" > "$work/verify.log" 2>&1 || { grep -iE "error|warning" "$work/verify.log"; exit 1; }
"$nagios" "$work/nagios.cfg" > "$work/engine.log" 2>&1 &
pids+=($!)

# The state and plugin output of a service as status.dat has them.
service() {  # name, field
  awk -v name="$1" -v field="$2" '
    /^servicestatus \{/ { inside = 1; found = 0; value = ""; next }
    inside && $0 ~ "^\t*service_description=" name "$" { found = 1 }
    inside && $0 ~ "^\t*" field "=" { sub("^\t*" field "=", ""); value = $0 }
    inside && /^\t*\}/ { if (found) { print value; exit } inside = 0 }
  ' "$work/status.dat" 2>/dev/null
}

deadline=$(( $(date +%s) + 60 ))
for c in "${cases[@]}"; do
  IFS='|' read -r name _ _ _ <<<"$c"
  until [ "$(service "$name" has_been_checked)" = 1 ]; do
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "FAIL $name: not checked in time"; cat "$work/engine.log" "$work/nagios.log" 2>/dev/null | tail -20
      exit 1
    fi
    sleep 0.5
  done
done

failures=0
for c in "${cases[@]}"; do
  IFS='|' read -r name _ state output <<<"$c"
  got_state=$(service "$name" current_state)
  got_output=$(service "$name" plugin_output)
  if [ "$got_state" = "$state" ] && [ "${got_output#"$output"}" != "$got_output" ]; then
    echo "ok   $name: state $got_state, $got_output"
  else
    echo "FAIL $name: state $got_state (want $state), output '$got_output' (want '$output...')"
    failures=$(( failures + 1 ))
  fi
done
exit $failures
