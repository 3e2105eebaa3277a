#!/bin/sh
# Runs the omra tool against simulated benches and checks its JSON output and
# exit status. Usage: check_tool.sh path/to/omra
set -u
omra="$1"
failures=0

# expect NAME EXIT_STATUS "PATTERN..." -- COMMAND...
expect() {
  name="$1"; want_status="$2"; shift 2
  patterns=""
  while [ "$1" != "--" ]; do patterns="$patterns
$1"; shift; done
  shift
  out=$("$@" 2>&1); status=$?
  if [ "$status" -ne "$want_status" ]; then
    echo "FAIL $name: exit status $status, expected $want_status"; echo "$out"
    failures=$((failures + 1)); return
  fi
  if command -v python3 >/dev/null 2>&1; then
    if ! printf '%s\n' "$out" | python3 -c 'import json,sys; json.loads(sys.stdin.read())' 2>/dev/null; then
      echo "FAIL $name: output is not one JSON value"; echo "$out"
      failures=$((failures + 1)); return
    fi
  fi
  echo "$patterns" | while IFS= read -r p; do
    [ -z "$p" ] && continue
    case "$out" in
      *"$p"*) ;;
      *) echo "FAIL $name: no $p in"; echo "$out"; exit 1 ;;
    esac
  done || failures=$((failures + 1))
}

expect both 0 '"ok":true' '"status":0' '"device_type":27' '"resolution_bits":12' \
  '"channels":1' '"capture_board":{"found":true,"ready":true' '"adc_module":{"found":true' \
  -- "$omra" --sim search --json
expect flag-after-command 0 '"status":0' -- "$omra" search --json --sim
expect none 1 '"ok":false' '"status":200' '"device_type":59' '"found":false' \
  -- "$omra" --sim=none search --json
expect ready-pin 1 '"status":203' '"capture_board":{"found":true,"ready":false' \
  -- "$omra" --sim=pin2-stuck search --json
expect environment 0 '"status":0' '"device_type":59' '"adc_module":{"found":false' \
  -- env OMRA_PLATFORM=sim:capture-only "$omra" search --json
expect no-module 1 '"ok":false' '"export":"omraSearchBoard"' '"status":0' \
  -- "$omra" --sim=capture-only regs read-all --json
expect read 0 '"registers":[{"address":0,"value":26},{"address":1,"value":0}]' \
  -- "$omra" --sim regs read 0 0x1 --json

[ "$failures" -eq 0 ] && echo "all tool checks passed"
[ "$failures" -eq 0 ]
