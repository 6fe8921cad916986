#!/usr/bin/env bash
# The shipped alert rules (packaging/exporter/qzn-rules.yml) checked and
# unit-tested by Debian's promtool: each alert fires after its "for" for a
# bad value and not for a good one (tests/prometheus/rules_test.yml).
#   tests/prometheus/rules_test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/packaging/exporter/qzn-rules.yml" "$root/tests/prometheus/rules_test.yml" "$work/"
cd "$work"
promtool check rules qzn-rules.yml
promtool test rules rules_test.yml
