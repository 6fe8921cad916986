# shellcheck shell=bash
# Sourced by the shell tests and benches that start peers (the simulated and
# fake controllers, monitor engines, the exporter), after `set -euo pipefail`:
#   work             a temporary directory, removed at exit
#   pids             processes started in the background; each is ended by
#                    its PID at exit (append to it what you start yourself)
#   loopback N       prints 127.X.Y, a loopback /24 of this process's own; N
#                    keeps scripts that run at the same time apart
#   start_peer LOG COMMAND...
#                    starts COMMAND in the background, its output in LOG, and
#                    waits until LOG says "listening" (5 s at most, else the
#                    script ends)
#   wait_for_line FILE TEXT
#                    waits until FILE holds TEXT (5 s at most; false if not)
#   free_port ADDRESS
#                    prints a port from 20000 to 32767 that is free on
#                    ADDRESS (Zabbix takes ports up to 32767 only)
#   write_profile NAME ADDRESS
#                    a profile $work/NAME for the controller at ADDRESS
#                    (rack 0, slot 2, "Press")
#   at_end           if the script defines it: run at exit after the
#                    processes have ended and before work is removed
work=$(mktemp -d)
pids=()
end_peers() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if declare -F at_end >/dev/null; then at_end || true; fi
  # Never below a file system mounted into it (a chroot's /proc).
  rm -rf --one-file-system "$work"
}
trap end_peers EXIT

loopback() {
  echo "127.$(( ($$ >> 8) & 255 )).$(( ($$ + ${1:-0}) & 255 ))"
}

wait_for_line() {
  local _
  for _ in $(seq 250); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.02; done
  return 1
}

free_port() {
  /usr/bin/python3 - "$1" <<'PY'
import random, socket, sys
for port in random.sample(range(20000, 32768), 200):
    s = socket.socket()
    try:
        s.bind((sys.argv[1], port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
PY
}

write_profile() {
  printf 'IP-Addr....: %s\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\nDescription: Press\r\n' "$2" > "$work/$1"
}

start_peer() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 </dev/null &
  pids+=($!)
  wait_for_line "$log" listening && return 0
  echo "peer did not start: $*" >&2
  cat "$log" >&2
  exit 1
}
