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

# The capture writes its trace and the sample files into the working directory.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
in_work() { (cd "$work" && "$@"); }
expect capture 0 '"ok":true' '"samples":5000' '"device_type":27' '"files":["ch0.txt","ch1.txt"]' \
  -- in_work "$omra" --sim capture --samples 5000 --out ch0.txt ch1.txt --json
if [ "$(cat "$work/ch0.txt" 2>/dev/null | wc -l)" -ne 5000 ] || [ "$(cat "$work/ch1.txt" 2>/dev/null | wc -l)" -ne 5000 ] ||
   [ "$(head -n 1 "$work/test.txt" 2>/dev/null)" != "---- omraSetVraxAcquisitionMode ----" ]; then
  echo "FAIL capture: sample files or trace missing"; failures=$((failures + 1))
fi
expect capture-lvds 0 '"port":1' '"lvds_mode":2' '"reverse_bits":true' \
  -- in_work "$omra" --sim capture --samples 100 --port 1 --lvds-mode 2 --reverse-bits \
     --frequency 2e5 --level 0.5 --out a.txt b.txt --json
expect capture-no-converter 1 '"ok":false' '"status":220' \
  -- in_work "$omra" --sim=capture-only capture --samples 10 --out a.txt b.txt --json
expect info 0 '"status_flags":"0x3F"' '"library_version":"V1.1"' '"identity_text":"FW0203A"' \
  -- "$omra" --sim info --json
expect close 0 '"closed_capture_board":true' '"closed_converter":true' -- "$omra" --sim close --json

[ "$failures" -eq 0 ] && echo "all tool checks passed"
[ "$failures" -eq 0 ]
