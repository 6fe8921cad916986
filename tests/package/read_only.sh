#!/usr/bin/env bash
# QZN only reads, and its binaries show it: the Snap7 library exports none of
# the client's functions that write, control or change a controller (they are
# not built: patches/snap7/0013), and every program imports from it only the
# client functions that read (and the server's, the simulator's own).
# ELF files (Linux) are read with nm -D, PE files (Windows) with objdump -p.
#   tests/package/read_only.sh LIBRARY PROGRAM...
# LIBRARY is libsnap7.so.1 or snap7.dll; PROGRAMS the executables beside it.
set -euo pipefail
failures=0
fail() { echo "FAIL $*"; failures=$(( failures + 1 )); }

# What a program may import from Snap7: the client's reads (connect, the
# clock, SZL lists, multi-variable reads) and the server's functions.
allowed_client='^Cli_(Create|Destroy|SetConnectionType|ConnectTo|GetConnected|SetConnectionParams|Connect|GetPduLength|GetPlcDateTime|Disconnect|ReadSZL|ErrorText|SetParam|ReadMultiVars)$'
allowed_server='^Srv_[A-Za-z]+$'
# What the library must not export: every write, control and program change.
forbidden='^(Cli_(As)?(WriteArea|WriteMultiVars|DBWrite|MBWrite|EBWrite|ABWrite|TMWrite|CTWrite|Download|Delete|DBFill|SetPlcDateTime|SetPlcSystemDateTime|PlcHotStart|PlcColdStart|PlcStop|CopyRamToRom|Compress|SetSessionPassword|ClearSessionPassword|IsoExchangeBuffer)|Par_(As)?BSend)$'

# The Snap7 functions a file exports (mode exports) or imports (imports).
snap7_symbols() {
  local mode=$1 file=$2
  if [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
    if [ "$mode" = exports ]; then
      nm -D --defined-only "$file" | awk '{print $NF}'
    else
      nm -D --undefined-only "$file" | awk '{print $NF}'
    fi
  elif [ "$mode" = exports ]; then
    # The export table: "[ordinal] name" lines after "[Ordinal/Name Pointer] Table".
    objdump -p "$file" | sed -n '/Ordinal\/Name Pointer\] Table/,/^$/p' |
      sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*\([A-Za-z_][A-Za-z0-9_@]*\).*/\1/p'
  else
    # The names imported from snap7.dll: the lines of its "DLL Name" block.
    objdump -p "$file" | awk '
      /DLL Name:/ { in_snap7 = tolower($3) == "snap7.dll"; next }
      in_snap7 && NF == 0 { in_snap7 = 0 }
      in_snap7 && $NF ~ /^[A-Za-z_]/ && $1 ~ /^[0-9a-f]+$/ { print $NF }'
  fi | sed 's/@.*//' | grep -E '^(Cli|Srv|Par)_' | sort -u || true
}

library=$1
shift
exports=$(snap7_symbols exports "$library")
# A library that exports no reads is none this check can judge.
grep -qx Cli_ReadSZL <<< "$exports" || fail "$(basename "$library"): no Cli_ReadSZL among its exports"
bad=$(grep -E "$forbidden" <<< "$exports" || true)
[ -z "$bad" ] || fail "$(basename "$library") exports what writes or controls: $(echo $bad)"
[ -n "$bad" ] || echo "$(basename "$library"): $(grep -c '^Cli_' <<< "$exports") client functions, none that writes"

for program in "$@"; do
  imports=$(snap7_symbols imports "$program")
  [ -n "$imports" ] || fail "$(basename "$program"): no Snap7 import seen"
  bad=$(grep -Ev "$allowed_client|$allowed_server" <<< "$imports" || true)
  [ -z "$bad" ] || fail "$(basename "$program") imports from Snap7 what does not only read: $(echo $bad)"
done
[ "$failures" -gt 0 ] || echo "$# programs import only reads from Snap7"
exit $(( failures > 0 ))
