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

# ---- the measurement ------------------------------------------------------------
# expect_json NAME EXIT_STATUS PYTHON_CONDITION -- COMMAND...: the output is one
# JSON value j for which the condition holds.
expect_json() {
  name="$1"; want_status="$2"; condition="$3"; shift 4
  out=$("$@" 2>&1); status=$?
  if [ "$status" -ne "$want_status" ]; then
    echo "FAIL $name: exit status $status, expected $want_status"; echo "$out"
    failures=$((failures + 1)); return
  fi
  if ! printf '%s\n' "$out" | python3 -c '
import json, sys
j = json.loads(sys.stdin.read())
sys.exit(0 if eval(sys.argv[1]) else 1)' "$condition"; then
    echo "FAIL $name: $condition does not hold for"; echo "$out"
    failures=$((failures + 1))
  fi
}
# check NAME SHELL_CONDITION...: a condition on the files a command left.
check() {
  name="$1"; shift
  if ! "$@"; then echo "FAIL $name: $*"; failures=$((failures + 1)); fi
}
# expect_status NAME EXIT_STATUS -- COMMAND...: a usage error, which prints no JSON.
expect_status() {
  name="$1"; want_status="$2"; shift 3
  "$@" >/dev/null 2>&1; status=$?
  if [ "$status" -ne "$want_status" ]; then
    echo "FAIL $name: exit status $status, expected $want_status"; failures=$((failures + 1))
  fi
}
is_png() { [ "$(head -c 4 "$1" 2>/dev/null | od -An -c | tr -d ' ')" = "211PNG" ]; }

analyze_keys='["ok","samples","fs_hz","fin_hz","coherent","window","vin_dbfs","enob","enob_fs","sinad_dbc","snr_dbc","snr_dbfs","sfdr_dbc","sfdr_dbfs","thd_dbc","nf_dbfs","harmonics","warnings"]'

expect_json coherent 0 'j["cycles"] == 409 and abs(j["fin_hz"] - 409 * 1e7 / 4096) < 1e-6' \
  -- "$omra" coherent --fs 1e7 --fin 1e6 --samples 4096 --json

# A coherent 14-bit capture at 0.3 Fs with a second and a third harmonic, both
# folded past Nyquist (to 4.0002 MHz and 1.0004 MHz).
expect capture-sim-converter 0 '"ok":true' \
  -- in_work "$omra" --sim capture --samples 16384 --device-type 29 --frequency 2999877.9296875 --sim-harmonic 2:-70 \
     --sim-harmonic 3:-76 --sim-noise 0.5 --out m0.txt m1.txt --json
expect_json analyze 0 "list(j) == $analyze_keys and j['coherent'] and j['samples'] == 16384 and \
abs(j['harmonics'][0]['dbc'] + 70) < 0.3 and abs(j['harmonics'][1]['dbc'] + 76) < 0.3 and \
abs(j['harmonics'][1]['folded_hz'] - (1e7 - 3 * 2999877.9296875)) < 1 and \
abs(j['harmonics'][0]['folded_hz'] - (1e7 - 2 * 2999877.9296875)) < 1 and \
abs(j['snr_dbfs'] - 10 * __import__('math').log10(8192 ** 2 / 2 / (0.25 + 1 / 12))) < 0.3 and j['window'] == 'none'" \
  -- in_work "$omra" analyze m0.txt --fs 1e7 --resolution 14 --results results.txt --name ch0 \
     --header run-1 --plot spectrum.png --json
check analyze-row [ "$(sed -n 3p "$work/results.txt")" = "run-1" ]
check analyze-row-name [ "$(sed -n 4p "$work/results.txt" | cut -f1,3)" = "ch0	10.00" ]
check analyze-plots is_png "$work/spectrum.png"
check analyze-time-plot is_png "$work/spectrum_time.png"
expect_json analyze-svg 0 'j["ok"]' -- in_work "$omra" analyze m0.txt --fs 1e7 --plot s.svg --json
check analyze-svg-file grep -q '<svg' "$work/s.svg"
expect_json analyze-window 0 'j["window"] == "blackman-harris-4" and abs(j["harmonics"][0]["dbc"] + 70) < 0.5' \
  -- in_work "$omra" analyze m0.txt --fs 1e7 --window blackman-harris-4 --json
expect_json analyze-average 0 'j["samples"] == 16384 and j["ok"]' \
  -- in_work "$omra" analyze m0.txt m0.txt --fs 1e7 --average --json
expect_status analyze-two-files 2 -- in_work "$omra" analyze m0.txt m0.txt --fs 1e7
printf '12\n13\nfourteen\n' > "$work/bad.txt"
expect_json analyze-bad-file 1 'not j["ok"] and j["status"] == 251 and "line 3" in j["detail"]' \
  -- in_work "$omra" analyze bad.txt --fs 1e7 --json
expect_status analyze-sim-without-sim 2 -- "$omra" --platform native capture --samples 10 --sim-noise 1 --out a.txt b.txt

# A 10-bit converter with a missing code and a DNL pattern, slightly overdriven:
# code 300 (a wide one) gives its span to code 301.
expect capture-linearity 0 '"ok":true' \
  -- in_work "$omra" --sim capture --samples 400000 --device-type 15 --frequency 1318317.4321 --level 1.02 \
     --sim-missing-code 300 --sim-dnl 0.2,-0.2 --out l0.txt l1.txt --json
expect_json linearity 0 'j["missing_codes"] == [300] and j["dnl_min"] == -1 and j["dnl_min_code"] == 300 and \
j["dnl_max_code"] == 301 and abs(j["dnl_max"] - 1.0) < 0.15 and j["resolution_bits"] == 10' \
  -- in_work "$omra" linearity l0.txt --resolution 10 --plot linearity.png --json
check linearity-plot is_png "$work/linearity.png"

# A whole test from a settings file: three trials, samples stored, rows appended.
printf 'Device: ADC12\nResolution: 12 bit\nFs: 10000000\nFin: 1000000\nNumber of samples: 8192\nData stream: 0\nData encoding: 0\nCoherency: 1\nFixed parameter: 0\nEnable FFT averaging: 0\nNumber of trials: 3\nStore to file: 1\nLine header: lot-7\nFile path: stored\nComments: first\n\n' \
  > "$work/test.set"
expect_json test 0 'len(j["rows"]) == 3 and [r["trial"] for r in j["rows"]] == [1, 2, 3] and \
all(r["name"] == "ADC12" and abs(r["harmonics"][1]["dbc"] + 65) < 0.3 for r in j["rows"]) and \
j["coherent"] and j["cycles"] == 819 and len(j["stored_files"]) == 6 and len(j["plots"]) == 4 and \
j["results_file"] == "results-test.txt"' \
  -- in_work "$omra" --sim test test.set --results results-test.txt --plot plots --sim-harmonic 3:-65 \
     --sim-noise 0.5 --json
check test-rows [ "$(wc -l < "$work/results-test.txt")" -eq 6 ]
check test-header [ "$(sed -n 3p "$work/results-test.txt")" = "lot-7" ]
check test-stored [ "$(wc -l < "$work/stored/ADC12_trial2_ch0.txt")" -eq 8192 ]
check test-plot is_png "$work/plots/ADC12_trial1_spectrum.png"
sed 's/Data stream: 0/Data stream: 5/' "$work/test.set" > "$work/bad.set"
expect_json test-bad-setting 1 'not j["ok"] and j["status"] == 250 and "Data stream 5" in j["detail"]' \
  -- in_work "$omra" --sim test bad.set --json
expect_json test-no-board 1 'not j["ok"] and j["status"] == 200' -- in_work "$omra" --sim=none test test.set --json

[ "$failures" -eq 0 ] && echo "all tool checks passed"
[ "$failures" -eq 0 ]
