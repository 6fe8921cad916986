#!/usr/bin/env bash
# The programs of the monitor formats, from their one table
# (src/report/formats.def), for the package scripts and their checks:
#   scripts/formats.sh           the programs, one per line
#   scripts/formats.sh --names   each program, a blank and its description
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
row='^QZN_FORMAT([A-Za-z]*, *"\([a-z0-9-]*\)", *[A-Za-z]*, *[A-Za-z]*, *"\([^"]*\)".*'
if [ "${1:-}" = --names ]; then
  sed -n "s/$row/\1 \2/p" "$root/src/report/formats.def"
else
  sed -n "s/$row/\1/p" "$root/src/report/formats.def"
fi
