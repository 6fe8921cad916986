# shellcheck shell=bash
# Sourced by the tests that read a Prometheus back through its HTTP API
# (after peers.sh; fail() and prom_port are the script's):
#   query EXPR       the instant query's samples as "LABEL=V,...=VALUE"
#                    lines, sorted; the labels those of query_labels
#                    (default: instance, led, job, area)
#   expect EXPR LINES  ok when the query gives exactly LINES, else fail
query_labels=${query_labels:-instance,led,job,area}
query() {
  curl -sf --get "http://127.0.0.1:$prom_port/api/v1/query" --data-urlencode "query=$1" |
    /usr/bin/python3 -c '
import json, sys
wanted = sys.argv[1].split(",")
for r in json.load(sys.stdin)["data"]["result"]:
    labels = ",".join(f"{k}={v}" for k, v in sorted(r["metric"].items()) if k in wanted)
    print(labels + "=" + r["value"][1])' "$query_labels" | sort
}
expect() {
  local got
  got=$(query "$1")
  if [ "$got" = "$2" ]; then
    echo "ok   $1: $(tr '\n' ' ' <<<"$got")"
  else
    fail "$1: got '$got', want '$2'"
  fi
}
