# Sourced by the package scripts: step NAME COMMAND... runs COMMAND with its
# output in build-logs/NAME.log (the build's chatter, kept out of sight); when
# it fails, its last 30 lines and the log's name go to standard error.
step() {
  local name=$1 log
  shift
  mkdir -p "$root/build-logs"
  log=$root/build-logs/$name.log
  local start=$SECONDS
  if ! "$@" > "$log" 2>&1; then
    echo "FAILED: $name ($*); the last lines of $log:" >&2
    tail -n 30 "$log" >&2
    return 1
  fi
  echo "   $name: $((SECONDS - start)) s (log: build-logs/$name.log)"
}
