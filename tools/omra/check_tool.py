"""Runs every command of the omra tool against simulated benches and checks
its exit status and its output: --json output is parsed as JSON (it must be
exactly one value) and its members compared; text output is searched.

Usage: check_tool.py path/to/omra [--without-serve]

--without-serve: the tool was built without the bench page, whose command
must then say so.
"""
import atexit
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import urllib.request

OMRA = os.path.abspath(sys.argv[1])
WITH_SERVE = "--without-serve" not in sys.argv[2:]
failures = []


def tool_env(env=None):
    """The environment of a tool run: this one's, without a platform it
    names, with `env` added."""
    full_env = dict(os.environ)
    full_env.pop("OMRA_PLATFORM", None)
    full_env.update(env or {})
    return full_env


def run(args, cwd=None, env=None):
    p = subprocess.run([OMRA] + args, cwd=cwd, env=tool_env(env), capture_output=True, text=True,
                       timeout=120)
    return p.returncode, p.stdout, p.stderr


def member(value, path):
    for key in path.split("."):
        value = value[int(key)] if isinstance(value, list) else value[key]
    return value


def expect(name, args, status, fields=None, check=None, cwd=None, env=None):
    """Runs with --json; `fields` maps dotted paths to expected values and
    `check` gets the parsed value for anything more."""
    code, out, err = run(args + ["--json"], cwd, env)
    problems = []
    if code != status:
        problems.append(f"exit status {code}, expected {status}")
    try:
        value = json.loads(out)
    except ValueError as e:
        failures.append(f"{name}: output is not one JSON value ({e}):\n{out}{err}")
        return None
    for path, want in (fields or {}).items():
        try:
            got = member(value, path)
        except (KeyError, IndexError, TypeError):
            problems.append(f"no member {path}")
            continue
        if got != want:
            problems.append(f"{path} is {got!r}, expected {want!r}")
    if check and not problems:
        try:
            check(value)
        except AssertionError as e:
            problems.append(f"check failed: {e}")
    if problems:
        failures.append(f"{name}: " + "; ".join(problems) + f"\n{out}{err}")
    return value


def expect_text(name, args, status, stdout=(), stderr=(), cwd=None, env=None):
    code, out, err = run(args, cwd, env)
    problems = [] if code == status else [f"exit status {code}, expected {status}"]
    problems += [f"no {t!r} on standard output" for t in stdout if t not in out]
    problems += [f"no {t!r} on standard error" for t in stderr if t not in err]
    if problems:
        failures.append(f"{name}: " + "; ".join(problems) + f"\n{out}{err}")


work = tempfile.mkdtemp(prefix="omra-tool-")
atexit.register(shutil.rmtree, work, True)


def path(name):
    return os.path.join(work, name)


# ---- version ------------------------------------------------------------------------
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")) as f:
    PROJECT_VERSION = next(line.split("VERSION")[1].split()[0] for line in f
                           if line.startswith("project(omra"))


def check_version(v):
    assert "sim" in v["platforms"] and "native" in v["platforms"], v["platforms"]
    assert v["build_platform"] and v["analysis_library"], v


expect("version", ["--version"], 0, {"ok": True, "tool": PROJECT_VERSION,
                                     "library": PROJECT_VERSION, "serve": WITH_SERVE},
       check=check_version)
expect_text("version as text", ["--version"], 0, stdout=[f"omra {PROJECT_VERSION}\n", "built for "])
expect_text("no command", [], 2, stderr=["subcommand is required"])

# ---- platforms and search ------------------------------------------------------
expect("search", ["--sim", "search"], 0, {
    "ok": True, "status": 0, "device_type": 27, "converter.resolution_bits": 12,
    "converter.channels": 1, "capture_board.found": True, "capture_board.ready": True,
    "adc_module.found": True})
expect("flag after the command", ["search", "--sim"], 0, {"status": 0})
expect("platform option", ["--platform", "sim:none", "search"], 1,
       {"ok": False, "status": 200, "device_type": 59, "capture_board.found": False})
expect("ready pin", ["--sim=pin2-stuck", "search"], 1,
       {"status": 203, "capture_board.found": True, "capture_board.ready": False})
expect("environment", ["search"], 0, {"status": 0, "device_type": 59, "adc_module.found": False},
       env={"OMRA_PLATFORM": "sim:capture-only"})
expect("platform before environment", ["--platform", "sim", "search"], 0, {"device_type": 27},
       env={"OMRA_PLATFORM": "sim:capture-only"})
for name, args, env in [("unknown preset", ["--sim=nonsense", "search"], None),
                        ("unknown platform", ["--platform", "nonsense", "search"], None),
                        ("unknown environment", ["search"], {"OMRA_PLATFORM": "sim:nonsense"})]:
    expect_text(name, args, 2, stderr=["unknown platform", "nonsense", "240", "sim:adc-only"],
                env=env)
expect_text("sim and platform", ["--sim", "--platform", "sim", "search"], 2)
expect_text("unknown platform, command without the bench",
            ["--platform", "sim:nonsense", "settings", "show", "x.txt"], 2,
            stderr=["unknown platform 'sim:nonsense'"])
expect_text("no command", [], 2)
expect_text("search as text", ["--sim", "search"], 0, stdout=["device type:    27 (12-bit"])
expect_text("failure as text", ["--sim=capture-only", "regs", "read-all"], 1,
            stderr=["omra: ", "omraSearchBoard returned 0"])

# ---- list ------------------------------------------------------------------------
def chip_channels(value):
    chips = value["chips"]
    assert len(chips) == 2, f"{len(chips)} chips"
    assert [c["capture_board"] for c in chips] == [True, False], "capture board not first"
    names = [ch["name"] for ch in chips[0]["channels"]]
    assert names[0] == "VRAX A", names

expect("list", ["--sim", "list"], 0, {"ok": True, "chips.0.identity_name": "VRAX"},
       check=chip_channels)
expect("list over the FTDI backend", ["--platform", "ftdi-emu", "list"], 0,
       {"chips.0.channels.0.location_id": "0x02110001", "chips.0.where": "bus 2 port 1.1",
        "chips.1.channels.1.location_id": "0x02120002", "chips.1.identity_code": 6},
       check=chip_channels)
expect("list of no chips", ["--platform", "sim:none", "list"], 0, {"chips": []})
expect_text("list as text", ["--platform", "ftdi-emu", "list"], 0,
            stdout=["location 0x02110001  type 4  VRAX A", "identity: capture board"])

# ---- registers -------------------------------------------------------------------
expect("no converter", ["--sim=capture-only", "regs", "read-all"], 1,
       {"ok": False, "export": "omraSearchBoard", "status": 0})


def check_read_all(v):
    addresses = [r["address"] for r in v["registers"]]
    assert len(addresses) == 61, len(addresses)
    assert addresses == sorted(addresses) and addresses[0] == 0 and addresses[-1] == 0x143
    assert 0x010 in addresses


all_registers = expect("read-all", ["--sim", "regs", "read-all"], 0, check=check_read_all)
expect("read", ["--sim", "regs", "read", "0", "0x1"], 0,
       {"registers": [{"address": 0, "value": 26}, {"address": 1, "value": 0}]})
expect("write", ["--sim", "regs", "write", "0x14=0x5A", "0x15=7"], 0,
       {"registers": [{"address": 0x14, "value": 0x5A}, {"address": 0x15, "value": 7}]})
expect_text("write without a value", ["--sim", "regs", "write", "0x14"], 2,
            stderr=["is not ADDR=VALUE"])
expect_text("address out of range", ["--sim", "regs", "read", "0x10000"], 2,
            stderr=["register address"])


SIM_MAP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "maps", "sim-converter.json")
expect("read by name", ["--sim", "regs", "--map", SIM_MAP, "read", "INPUT_SPAN", "0"], 0,
       {"registers.0.address": 0x101, "registers.0.name": "INPUT_SPAN",
        "registers.1.name": "CHIP_ID0"})
expect("write by name", ["--sim", "regs", "--map", SIM_MAP, "write", "BUFFER_CURRENT=0x40"], 0,
       {"registers": [{"address": 0x102, "value": 0x40, "name": "BUFFER_CURRENT"}]})
expect_text("names in the bank comparison", ["--sim", "regs", "--map", SIM_MAP, "compare", "0", "3"],
            0, stdout=["0x0003   0x01    0x02  *  BANK_SELECT"])
expect_text("a name the map lacks", ["--sim", "regs", "--map", SIM_MAP, "read", "NOPE"], 2,
            stderr=["no register named 'NOPE'"])
with open(path("bad-map.json"), "w") as f:
    f.write('{"register_map": 1, "registers": [{"name": "A"}]}')
expect_text("a faulty map", ["--sim", "regs", "--map", path("bad-map.json"), "read-all"], 2,
            stderr=["bad-map.json: registers[0].address: missing"])


def check_compare(v):
    addresses = [r["address"] for r in v["registers"]]
    expected = [r["address"] for r in all_registers["registers"] if r["address"] <= 0x20
                and r["address"] != 0x010] if all_registers else addresses
    assert addresses == expected, addresses
    assert all(r["differs"] == (r["bank1"] != r["bank2"]) for r in v["registers"])


expect("compare", ["--sim", "regs", "compare", "0", "0x20"], 0, check=check_compare)


def check_saved(v):
    with open(path("regs.txt")) as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    assert len(rows) == 61, len(rows)
    assert rows[0][0].startswith("REG_0x000") and rows[0][1] == "0000", rows[0]
    assert all(len(r[2]) == 2 for r in rows)


expect("save", ["--sim", "regs", "save", path("regs.txt")], 0,
       {"file": path("regs.txt"), "registers": 61}, check=check_saved)
expect("load", ["--sim", "regs", "load", path("regs.txt")], 0, {"file": path("regs.txt")})
with open(path("bad-regs.txt"), "w") as f:
    f.write("REG_0x014\t0014\tzz\n")
expect("load refuses a bad value", ["--sim", "regs", "load", path("bad-regs.txt")], 1,
       {"status": 1, "export": "omraWriteFileToReg"})

# ---- calibration -----------------------------------------------------------------
expect("calibration sequence", ["--sim", "calibrate"], 0,
       {"ok": True, "export": "omraADCForceCalibrationSequence"})


def check_bias(v):
    assert len(v["bias"]) == 12 and all(0 <= b <= 255 for b in v["bias"]), v["bias"]


expect("forced calibration", ["--sim", "calibrate", "--mode", "1", "--group", "2", "--member",
                              "3", "--range", "20"], 0,
       {"export": "omraADCForceCalibration", "mode": 1, "row_group": 2, "row_member": 3,
        "range_value": 20}, check=check_bias)
expect("calibration mode", ["--sim", "calibrate", "--mode", "2"], 1, {"status": 220})
expect("calibration row", ["--sim", "calibrate", "--group", "3"], 1, {"status": 222})

# ---- settings -----------------------------------------------------------------------
with open(path("settings.txt"), "w") as f:
    f.write("Device: ADC12X\nResolution: 12 bit\nFs: 80000000\nFin: 10000000\n"
            "Number of samples: 65536\nData stream: 1\nData encoding: 0\nCoherency: 1\n"
            "Fixed parameter: 2\nEnable FFT averaging: 1\nNumber of trials: 4\n"
            "Store to file: 0\nLine header: run-7 first\nFile path: /tmp/out\n"
            "Comments: warm board\n\n")
expect("settings show", ["settings", "show", path("settings.txt")], 0, {
    "device": "ADC12X", "resolution": 12, "fs": 80000000, "fin": 10000000,
    "number_of_samples": 65536, "data_stream": 1, "number_of_trials": 4,
    "line_header": "run-7", "file_path": "/tmp/out", "comments": "warm"})


def check_errno_meaning(v):
    assert "cannot be opened" in v["meaning"], v["meaning"]


expect("settings missing", ["settings", "show", path("none.txt")], 1,
       {"export": "omraRestoreSettingsFromFile"}, check=check_errno_meaning)

# What is no regular file is refused, never read as zeros or waited on.
def check_note(note, v):
    assert note in v["detail"], v["detail"]


os.mkdir(path("a-folder"))
os.mkfifo(path("a-pipe"))
for name, target, status, note in [("a folder", path("a-folder"), 21, "a folder"),
                                   ("a pipe", path("a-pipe"), 22, "a pipe, socket or device"),
                                   ("a device", "/dev/zero", 22, "a pipe, socket or device")]:
    expect(f"settings show of {name}", ["settings", "show", target], 1,
           {"ok": False, "status": status, "export": "omraRestoreSettingsFromFile"},
           check=lambda v, note=note: check_note(note, v))

# ---- capture, info, close ---------------------------------------------------------------
expect("capture", ["--sim", "capture", "--samples", "5000", "--out", "ch0.txt"], 0,
       {"ok": True, "samples": 5000, "device_type": 27, "files": ["ch0.txt"], "channels": [0],
        "format": "text"}, cwd=work)
lines = [sum(1 for _ in open(path(n))) for n in ("ch0.txt",)]
if lines != [5000] or open(path("test.txt")).readline().strip() != \
        "---- omraSetVraxAcquisitionMode ----":
    failures.append(f"capture: sample files or trace missing ({lines})")
# A one-channel converter takes one output; a two-channel one two, or one
# with --channels.
expect_text("capture of one channel into two files", ["--sim", "capture", "--samples", "10",
                                                      "--out", "a.txt", "b.txt"], 2,
            stderr=["1 channel", "name one output"], cwd=work)
expect("capture of both channels", ["--sim", "capture", "--samples", "10", "--device-type", "50",
                                    "--out", "a.txt", "b.txt"], 0,
       {"channels": [0, 1], "files": ["a.txt", "b.txt"]}, cwd=work)
expect("capture of the second channel", ["--sim", "capture", "--samples", "10", "--device-type",
                                         "50", "--channels", "1", "--out", "b1.txt"], 0,
       {"channels": [1], "ch1.first": [int(x) for x in open(path("b.txt")).read().split()[:5]]},
       cwd=work)
expect_text("capture of a channel the converter lacks",
            ["--sim", "capture", "--samples", "10", "--channels", "1", "--out", "a.txt"], 2,
            stderr=["--channels"], cwd=work)

# Each format, and standard output: the same codes as the text file.
code, text_out, _ = run(["--sim", "capture", "--samples", "5000", "--out", "-"], cwd=work)
if code != 0 or text_out != open(path("ch0.txt")).read():
    failures.append("capture to standard output: not the sample file's lines")
expect("capture as npy", ["--sim", "capture", "--samples", "5000", "--out", "ch0.npy"], 0,
       {"format": "npy"}, cwd=work)
expect("capture as csv", ["--sim", "capture", "--samples", "5000", "--format", "csv", "--out",
                          "ch0.csv"], 0, {"format": "csv"}, cwd=work)
expect("capture as bin", ["--sim", "capture", "--samples", "5000", "--out", "ch0.bin"], 0,
       {"format": "bin"}, cwd=work)
numpy_check = subprocess.run(["/usr/bin/python3", "-c", """
import numpy as np, sys
text = np.loadtxt("ch0.txt", dtype=np.uint16)
npy = np.load("ch0.npy")
csv = np.genfromtxt("ch0.csv", names=True, dtype=np.uint16)["ch0"]
raw = np.fromfile("ch0.bin", dtype="<u2")
assert npy.dtype == np.uint16 and npy.shape == (5000,), (npy.dtype, npy.shape)
for name, a in (("npy", npy), ("csv", csv), ("bin", raw)):
    assert np.array_equal(a, text), name
"""], cwd=work, capture_output=True, text=True)
if numpy_check.returncode != 0:
    failures.append("capture formats read by numpy: " + numpy_check.stderr)
raw_out = subprocess.run([OMRA, "--sim", "capture", "--samples", "5000", "--format", "bin", "--out",
                          "-"], cwd=work, env=tool_env(), capture_output=True)
if raw_out.returncode != 0 or raw_out.stdout != open(path("ch0.bin"), "rb").read():
    failures.append("capture of raw words to standard output: not the file's bytes")

# The capture's trace: into --trace-dir, and a test.txt of the user's is kept.
os.makedirs(path("traces"), exist_ok=True)
expect("capture with a trace folder", ["--sim", "capture", "--samples", "10", "--out", "t.txt",
                                       "--trace-dir", "traces"], 0, {"trace": "traces/test.txt"},
       cwd=work)
if not os.path.exists(path("traces/test.txt")):
    failures.append("capture --trace-dir: no trace in the folder")
with open(path("traces/test.txt"), "w") as f:
    f.write("my own notes\n")
expect_text("capture over a foreign test.txt", ["--sim", "capture", "--samples", "10", "--out",
                                               "t.txt", "--trace-dir", "traces"], 0,
            stderr=["was not written by a capture", "test.txt.orig"], cwd=work)
if open(path("traces/test.txt.orig")).read() != "my own notes\n":
    failures.append("capture: the foreign test.txt was not kept")
expect("capture on LVDS", ["--sim", "capture", "--samples", "100", "--port", "1", "--lvds-mode",
                           "2", "--reverse-bits", "--frequency", "2e5", "--level", "0.5", "--out",
                           "a.txt", "b.txt"], 0,
       {"port": 1, "lvds_mode": 2, "reverse_bits": True}, cwd=work)
expect("capture without a converter", ["--sim=capture-only", "capture", "--samples", "10",
                                       "--out", "a.txt", "b.txt"], 1,
       {"ok": False, "status": 220}, cwd=work)
expect("info", ["--sim", "info"], 0,
       {"status_flags": "0x3F", "library_version": "V1.1", "identity_text": "FW0203A"})
expect("close", ["--sim", "close"], 0, {"closed_capture_board": True, "closed_converter": True})

# ---- clock ------------------------------------------------------------------------------
table = path("clock.txt")


def check_added(v):
    assert v["window"][0] <= v["M"] * v["D"] * v["rate"] <= v["window"][1]
    with open(table) as f:
        assert v["line"] in f.read().splitlines(), "line not in the table"


expect("clock add", ["clock", "add", "10000", "--table", table], 0,
       {"rate": 10000, "R": 125, "window": [118500, 129600]}, check=check_added)
expect("clock add high", ["clock", "add", "15700", "--table", table, "--window", "high"], 0,
       {"window": [147000, 157000]}, check=check_added)
expect("clock add without a divider", ["clock", "add", "0", "--table", table], 1,
       {"status": 212, "export": "omraSetVraxDfsZANParameter"})


def check_set(v):
    assert len(v["words"]) == 15, len(v["words"])
    assert [w["register"] for w in v["words"]] == [0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 14,
                                                   15]


# The simulated synthesizer's reference is 1 MHz: a rate of 10000 is 10 MHz.
expect("clock set", ["--sim", "clock", "set", "10000", "--table", table], 0,
       {"rate": 10000, "output_hz": 1e7}, check=check_set)
expect("clock set, rate not in the table", ["--sim", "clock", "set", "12345", "--table", table],
       1, {"status": 211, "export": "omraSetVraxDfsClock"})
expect("clock set, no table", ["--sim", "clock", "set", "10000", "--table", path("none.txt")],
       1, {"status": 213})

# ---- flash ----------------------------------------------------------------------------------
image = bytes((i * 7 + 3) & 0xFF for i in range(1000))
with open(path("image.bin"), "wb") as f:
    f.write(image)
expect("flash with verify", ["--sim", "flash", path("image.bin"), "--verify"], 0,
       {"ok": True, "status": 0, "bytes": 1000, "pages": 4, "verified": True,
        "first_difference": None})
expect("flash on a board not ready", ["--sim=not-ready", "flash", path("image.bin")], 0,
       {"ok": True, "pages": 4})
open(path("empty.bin"), "wb").close()
expect("flash an empty image", ["--sim", "flash", path("empty.bin")], 1, {"status": 110})
expect("flash a missing image", ["--sim", "flash", path("none.bin")], 1, {"status": 111})
expect_text("flash progress", ["--sim", "flash", path("image.bin")], 0,
            stdout=["programmed 1000 bytes (4 pages)"], stderr=["erasing the flash", "4/4 pages"])
# Writing verifies by default; --read keeps the whole flash in a file, and
# --verify-only compares without writing (each run is a fresh simulated
# bench, whose flash holds its fill pattern).
expect("flash verifies by default", ["--sim", "flash", path("image.bin")], 0,
       {"verified": True, "first_difference": None})
unverified = expect("flash without verifying", ["--sim", "flash", path("image.bin"), "--no-verify"],
                    0, {"ok": True, "pages": 4})
if unverified is not None and "verified" in unverified:
    failures.append("flash --no-verify: still verified")
expect("flash read-back", ["--sim", "flash", "--read", path("whole.bin")], 0,
       {"ok": True, "bytes": 1 << 24, "pages": 65536, "read": path("whole.bin")})
expect("flash read-back of a part", ["--sim", "flash", "--read", path("part.bin"), "--bytes",
                                     "1000"], 0, {"bytes": 1000, "pages": 4})
whole = open(path("whole.bin"), "rb").read()
if len(whole) != 1 << 24 or open(path("part.bin"), "rb").read() != whole[:1000]:
    failures.append("flash --read: the copies differ")
expect("flash verify-only of another image", ["--sim", "flash", "--verify-only", path("image.bin")],
       1, {"ok": False, "verified": False, "first_difference": "0x000000"})
expect("flash verify-only of what it holds", ["--sim", "flash", "--verify-only", path("part.bin")],
       0, {"ok": True, "verified": True})
expect_text("flash read-back progress", ["--sim", "flash", "--read", path("part.bin"), "--bytes",
                                         "1000"], 0, stderr=["reading", "4/4 pages"])
expect_text("flash verify-only progress", ["--sim", "flash", "--verify-only", path("part.bin")], 0,
            stdout=["nothing written", "the flash holds the image"], stderr=["verifying", "4/4 pages"])
expect_text("flash without an image", ["--sim", "flash"], 2, stderr=["--read FILE"])

# ---- the measurement ------------------------------------------------------------------
def near(value, want, tolerance, what):
    assert value is not None and abs(value - want) <= tolerance, f"{what} is {value}, expected {want}"


def is_png(name):
    with open(path(name), "rb") as f:
        return f.read(8) == b"\x89PNG\r\n\x1a\n"


ANALYZE_KEYS = ["ok", "samples", "fs_hz", "fin_hz", "coherent", "window", "vin_dbfs", "enob",
                "enob_fs", "sinad_dbc", "snr_dbc", "snr_dbfs", "sfdr_dbc", "sfdr_dbfs", "thd_dbc",
                "nf_dbfs", "leakage_bins", "dc_bins", "harmonics", "worst_spur",
                "leakage_over_noise_db", "suggested_window", "warnings", "warning_names"]


def check_coherent(v):
    assert v["cycles"] == 409, v["cycles"]
    near(v["fin_hz"], 409 * 1e7 / 4096, 1e-6, "fin_hz")
    assert [(h["order"], h["bin"]) for h in v["harmonics"]] == [(2, 818), (3, 1227), (4, 1636),
                                                                (5, 2045)], v["harmonics"]


expect("coherent", ["coherent", "--fs", "1e7", "--fin", "1e6", "--samples", "4096"], 0,
       {"ok": True, "samples": 4096}, check=check_coherent)


def check_coherent_clear(v):
    # 21845 would put H2 beside the fundamental and H3 beside DC.
    assert v["cycles"] == 21847, v["cycles"]
    bins = [21847] + [h["bin"] for h in v["harmonics"]]
    assert all(abs(a - b) > 2 for i, a in enumerate(bins) for b in bins[:i]), bins


expect("coherent keeps the harmonics apart",
       ["coherent", "--fs", "10000000", "--fin", "3333333", "--samples", "65536"], 0,
       {"ok": True}, check=check_coherent_clear)
expect("usage error as JSON", ["coherent", "--fs", "1e7"], 2,
       {"ok": False, "status": 2, "usage": "--fin is required"})

# A coherent 14-bit capture at 0.3 Fs with a second and a third harmonic, both
# folded past Nyquist (to 4.0002 MHz and 1.0004 MHz), and noise of 0.5 LSB.
FIN = 2999877.9296875
expect("capture on a converter with harmonics",
       ["--sim", "capture", "--samples", "16384", "--device-type", "29", "--frequency", str(FIN),
        "--sim-harmonic", "2:-70", "--sim-harmonic", "3:-76", "--sim-noise", "0.5", "--out",
        "m0.txt"], 0, {"ok": True}, cwd=work)


def check_analyze(v):
    assert list(v) == ANALYZE_KEYS, list(v)
    assert v["coherent"] and v["window"] == "none" and v["samples"] == 16384
    h2, h3 = v["harmonics"][0], v["harmonics"][1]
    near(h2["dbc"], -70, 0.3, "H2")
    near(h3["dbc"], -76, 0.3, "H3")
    near(h2["folded_hz"], 1e7 - 2 * FIN, 1, "H2 folded")
    near(h3["folded_hz"], 1e7 - 3 * FIN, 1, "H3 folded")
    near(h3["frequency_hz"], 3 * FIN, 1, "H3")
    near(v["snr_dbfs"], 10 * math.log10(8192 ** 2 / 2 / (0.25 + 1 / 12)), 0.3, "SNR_FS")
    near(v["sfdr_dbc"], 70, 0.3, "SFDR")
    assert [h["order"] for h in v["harmonics"]] == [2, 3, 4, 5, 6]
    spur = v["worst_spur"]
    assert spur["harmonic_order"] == 2 and spur["folded_hz"] == h2["folded_hz"], spur
    near(spur["frequency_hz"], 2 * FIN, 1, "worst spur")
    assert v["leakage_bins"] == 0 and v["dc_bins"] == 0 and h2["counted"]


expect("analyze", ["analyze", "m0.txt", "--fs", "1e7", "--resolution", "14", "--results",
                   "results.txt", "--name", "ch0", "--header", "run-1", "--plot", "spectrum.png"],
       0, check=check_analyze, cwd=work)
with open(path("results.txt")) as f:
    rows = f.read().splitlines()
if len(rows) != 4 or rows[2] != "run-1" or rows[3].split("\t")[:3] != ["ch0", "3.00", "10.00"]:
    failures.append(f"analyze: results file {rows}")
if not (is_png("spectrum.png") and is_png("spectrum_time.png")):
    failures.append("analyze: no PNG plots")
expect("analyze into SVG", ["analyze", "m0.txt", "--fs", "1e7", "--plot", "s.svg"], 0,
       {"ok": True}, cwd=work)
if "<svg" not in open(path("s.svg")).read(2000):
    failures.append("analyze: no SVG plot")


def check_windowed(v):
    assert v["window"] == "blackman-harris-4"
    near(v["harmonics"][0]["dbc"], -70, 0.5, "H2 through the window")


expect("analyze with a window", ["analyze", "m0.txt", "--fs", "1e7", "--window",
                                 "blackman-harris-4"], 0, check=check_windowed, cwd=work)
expect("analyze averaged", ["analyze", "m0.txt", "m0.txt", "--fs", "1e7", "--average"], 0,
       {"ok": True, "samples": 16384}, cwd=work)
expect_text("analyze two files without --average", ["analyze", "m0.txt", "m0.txt", "--fs", "1e7"],
            2, stderr=["--average"], cwd=work)
with open(path("bad.txt"), "w") as f:
    f.write("12\n13\nfourteen\n")


def check_bad_file(v):
    assert "line 3" in v["detail"], v["detail"]


expect("analyze a bad sample file", ["analyze", "bad.txt", "--fs", "1e7"], 1,
       {"ok": False, "status": 251}, check=check_bad_file, cwd=work)
# The same capture in the lab's other forms gives the same figures; a header
# and comments are skipped and said.
expect("capture m0 as npy", ["--sim", "capture", "--samples", "16384", "--device-type", "29",
                             "--frequency", str(FIN), "--sim-harmonic", "2:-70", "--sim-harmonic",
                             "3:-76", "--sim-noise", "0.5", "--out", "m0.npy"], 0, cwd=work)
_, from_text, _ = run(["--json", "analyze", "m0.txt", "--fs", "1e7", "--resolution", "14"], cwd=work)
if subprocess.run(["/usr/bin/python3", "-c", """
import numpy as np
codes = np.loadtxt("m0.txt")
assert np.array_equal(np.load("m0.npy"), codes.astype(np.uint16))
np.savetxt("m0-floats.txt", codes, header="code")
np.savetxt("m0-table.csv", np.column_stack([np.arange(len(codes)), codes]), delimiter=",",
           header="index,code", comments="")
np.save("m0-float.npy", codes)
"""], cwd=work).returncode != 0:
    failures.append("analyze: numpy could not write the test files")
for name, extra in (("m0.npy", []), ("m0-floats.txt", []), ("m0-table.csv", ["--column", "code"]),
                    ("m0-table.csv", ["--column", "1"]), ("m0-float.npy", [])):
    code, out, err = run(["--json", "analyze", name, "--fs", "1e7", "--resolution", "14"] + extra,
                         cwd=work)
    if code != 0 or out != from_text:
        failures.append(f"analyze {name} {extra}: not the figures of the text file\n{out}{err}")
expect_text("analyze says what it skipped", ["analyze", "m0-floats.txt", "--fs", "1e7"], 0,
            stderr=["skipped 1 comment line"], cwd=work)
expect_text("analyze a table without a column", ["analyze", "m0-table.csv", "--fs", "1e7"], 1,
            stderr=["line 2: expected one value, found 2 columns"], cwd=work)
# One code above 12 bits: refused by analyze and linearity alike, naming it.
with open(path("m0.txt")) as f, open(path("high.txt"), "w") as out:
    codes = [min(int(c), 4095) for c in f.read().split()]
    codes[6] = 5000
    out.write("\n".join(map(str, codes)) + "\n")


def check_out_of_range(v):
    assert "1 code lies above the 12-bit range" in v["detail"], v["detail"]
    assert "high.txt line 7 (5000)" in v["detail"], v["detail"]


for command in (["analyze", "high.txt", "--fs", "1e7"], ["linearity", "high.txt"]):
    expect(f"{command[0]} refuses a code out of range", command + ["--resolution", "12"], 1,
           {"ok": False, "status": 264}, check=check_out_of_range, cwd=work)
    expect(f"{command[0]} lets it through when asked",
           command + ["--resolution", "12", "--allow-out-of-range"], 0, {"ok": True}, cwd=work)
expect_text("simulated converter without a simulated bench",
            ["--platform", "native", "capture", "--samples", "10", "--sim-noise", "1", "--out",
             "a.txt", "b.txt"], 2, stderr=["simulated bench"], cwd=work)

# A 10-bit converter, slightly overdriven, with a DNL pattern and a missing
# code: code 300 (a wide one) gives its span to code 301.
expect("capture on a converter with a missing code",
       ["--sim", "capture", "--samples", "400000", "--device-type", "15", "--frequency",
        "1318317.4321", "--level", "1.02", "--sim-missing-code", "300", "--sim-dnl", "0.2,-0.2",
        "--out", "l0.txt"], 0, {"ok": True}, cwd=work)


def check_linearity(v):
    assert v["missing_codes"] == [300], v["missing_codes"]
    assert v["dnl_min"] == -1 and v["dnl_min_code"] == 300
    assert v["dnl_max_code"] == 301
    near(v["dnl_max"], 1.0, 0.15, "DNL of code 301")
    assert v["phases"] >= v["phases_needed"] == 3217 and v["warnings"] == [], v["warnings"]


expect("linearity", ["linearity", "l0.txt", "--resolution", "10", "--plot", "linearity.png"], 0,
       {"ok": True, "resolution_bits": 10, "samples": 400000}, check=check_linearity, cwd=work)
if not is_png("linearity.png"):
    failures.append("linearity: no plot")
# A tenth of the rate exactly: ten phases, over and over.
expect("capture at a tenth of the rate",
       ["--sim", "capture", "--samples", "65536", "--device-type", "15", "--frequency", "1e6",
        "--level", "1.02", "--out", "t0.txt"], 0, {"ok": True}, cwd=work)


def check_few_phases(v):
    assert v["phases"] == 10 and v["phases_needed"] == 3217, (v["phases"], v["phases_needed"])
    assert "only 10 phases" in v["warnings"][0], v["warnings"]
    near(v["suggested_fin_hz"], v["suggested_cycles"] * 1e7 / 65536, 1e-6, "suggested Fin")


expect("linearity warns of too few phases",
       ["linearity", "t0.txt", "--resolution", "10", "--fs", "1e7"], 0, {"ok": True},
       check=check_few_phases, cwd=work)

# A whole test from a settings file: three trials, samples stored, rows appended.
with open(path("test.set"), "w") as f:
    f.write("Device: ADC12\nResolution: 12 bit\nFs: 10000000\nFin: 1000000\n"
            "Number of samples: 8192\nData stream: 0\nData encoding: 0\nCoherency: 1\n"
            "Fixed parameter: 0\nEnable FFT averaging: 0\nNumber of trials: 3\n"
            "Store to file: 1\nLine header: lot-7\nFile path: stored\nComments: first\n\n")


def check_test(v):
    assert [r["trial"] for r in v["rows"]] == [1, 2, 3], v["rows"]
    for r in v["rows"]:
        assert r["name"] == "ADC12" and r["channel"] == 0
        assert list(r)[3:] == ANALYZE_KEYS[1:], list(r)
        near(r["harmonics"][1]["dbc"], -65, 0.3, "H3")
        near(r["fin_hz"], 821 * 1e7 / 8192, 1e-3, "Fin")
    assert len(v["stored_files"]) == 6 and len(v["plots"]) == 4


expect("test", ["--sim", "test", "test.set", "--results", "results-test.txt", "--plot", "plots",
                "--sim-harmonic", "3:-65", "--sim-noise", "0.5"], 0,
       {"ok": True, "device": "ADC12", "coherent": True, "cycles": 821, "window": "none",
        "trials": 3, "averaged": False, "results_file": "results-test.txt"},
       check=check_test, cwd=work)
with open(path("results-test.txt")) as f:
    rows = f.read().splitlines()
if len(rows) != 6 or rows[2] != "lot-7" or not all(r.startswith("ADC12\t1.00\t10.00\t") for r in rows[3:]):
    failures.append(f"test: results file {rows}")
if sum(1 for _ in open(path("stored/ADC12_trial2_ch0.txt"))) != 8192:
    failures.append("test: stored samples")
if not (is_png("plots/ADC12_trial1_spectrum.png") and is_png("plots/ADC12_ch0_time.png")):
    failures.append("test: no plots")
# The results file as a tidy table, read by numpy; and the test's own table
# in full precision with its statistics across trials.
code, csv_out, err = run(["results", "results-test.txt", "--csv"], cwd=work)
with open(path("export.csv"), "w") as f:
    f.write(csv_out)
expect("results as JSON", ["results", "results-test.txt", "--name", "ADC12"], 0,
       {"ok": True, "rows.2.row": 3, "rows.0.line_header": "lot-7", "rows.0.fs_mhz": 10.0}, cwd=work)
tabled = expect("test with a table", ["--sim", "test", "test.set", "--csv", "table.csv",
                                     "--sim-noise", "0.5"],
                0, {"csv_file": "table.csv", "statistics_file": "table_stats.csv"}, cwd=work)
numpy_tables = subprocess.run(["/usr/bin/python3", "-c", """
import sys
import numpy as np
export = np.genfromtxt("export.csv", delimiter=",", names=True, dtype=None, encoding="utf-8")
assert export.shape == (3,), export.shape
assert list(export["row"]) == [1, 2, 3] and set(export["name"]) == {"ADC12"}
assert np.allclose(export["fs_mhz"], 10.0) and np.allclose(export["fin_mhz"], 1.0)
table = np.genfromtxt("table.csv", delimiter=",", names=True, dtype=None, encoding="utf-8")
assert list(table["trial"]) == [1, 2, 3] and list(table["channel"]) == [0, 0, 0]
fin = float(sys.argv[1]) / 1e6  # the test's own Fin, in full
assert np.allclose(table["fin_mhz"], fin, rtol=0, atol=1e-9), (table["fin_mhz"], fin)
stats = np.genfromtxt("table_stats.csv", delimiter=",", names=True, dtype=None, encoding="utf-8")
by = {s: stats[stats["statistic"] == s][0] for s in ("mean", "min", "max", "std")}
enob = table["enob"]
assert abs(by["mean"]["enob"] - enob.mean()) < 1e-9 and by["min"]["enob"] == enob.min()
assert abs(by["std"]["enob"] - enob.std(ddof=1)) < 1e-9 and by["mean"]["trials"] == 3
""", repr((tabled or {}).get("fin_hz", 0))], cwd=work, capture_output=True, text=True)
if code != 0 or numpy_tables.returncode != 0:
    failures.append("results export read by numpy: " + err + numpy_tables.stderr)
expect("results of no results file", ["results", "test.set"], 1, {"status": 251}, cwd=work)
expect_text("test progress", ["--sim", "test", "test.set"], 0,
            stdout=["Name\tTrial", "ADC12\t3\t"], stderr=["trial 1/3", "trial 3/3"], cwd=work)
with open(path("test.set")) as f:
    settings = f.read()
with open(path("bad.set"), "w") as f:
    f.write(settings.replace("Data stream: 0", "Data stream: 5"))


# Ctrl-C stops a test after the trial that runs: its rows are reported and
# stay in the results file, and the tool exits as SIGINT would end it.
def check_interrupted_test():
    with open(path("long.set"), "w") as f:
        f.write(settings.replace("Number of trials: 3", "Number of trials: 100000")
                .replace("Store to file: 1", "Store to file: 0"))
    p = subprocess.Popen([OMRA, "--sim", "--json", "test", "long.set", "--results", "results-long.txt"],
                         cwd=work, env=tool_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    for line in p.stderr:
        if "trial 2/100000" in line:
            p.send_signal(signal.SIGINT)
            break
    try:
        out, err = p.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        failures.append("interrupted test: still running 60 s after Ctrl-C")
        return
    problems = [] if p.returncode == 130 else [f"exit status {p.returncode}, expected 130"]
    try:
        v = json.loads(out)
        done = v["trials_done"]
        if not (v["ok"] and v["cancelled"] and 2 <= done < 100000 and len(v["rows"]) == done):
            problems.append(f"ok {v['ok']}, cancelled {v['cancelled']}, {done} trials, {len(v['rows'])} rows")
        with open(path("results-long.txt")) as f:
            kept = len(f.read().splitlines()) - 3  # two header lines and the line header
        if kept != done:
            problems.append(f"{kept} rows in the results file, {done} trials done")
    except (ValueError, KeyError, OSError) as e:
        problems.append(f"output: {e!r}")
    if "interrupted" not in err:
        problems.append("no word of the interrupt on standard error")
    if problems:
        failures.append("interrupted test: " + "; ".join(problems) + f"\n{out}{err}")


check_interrupted_test()


def check_bad_setting(v):
    assert "Data stream 5" in v["detail"], v["detail"]


expect("test with a setting without meaning", ["--sim", "test", "bad.set"], 1,
       {"ok": False, "status": 250}, check=check_bad_setting, cwd=work)
expect("test without a capture board", ["--sim=none", "test", "test.set"], 1,
       {"ok": False, "status": 200, "export": "omraSearchBoard"}, cwd=work)

# ---- sweep ------------------------------------------------------------------------
with open(path("sweep.plan"), "w") as f:
    f.write("device = ADC12\ngenerator = sim\nfs = 100M\nsamples = 4096\ntrials = 2\n"
            "frequencies = 5M, 20M, 45M\nlevels = -1\nlimits = sweep.limits\n")
with open(path("sweep.limits"), "w") as f:
    f.write("snr_dbc 66 -\n")


def check_sweep(v):
    assert [p["point"] for p in v["failing"]] == [3], v["failing"]
    names = [os.path.basename(n) for n in v["report_files"]]
    assert names == ["report.html", "figures_vs_fin.png", "harmonics_vs_fin.png"], names
    assert all(is_png("sweep-report/" + n) for n in names[1:])
    with open(path("sweep-report/report.html")) as f:
        html = f.read()
    assert "<svg" in html and "FAIL: 3 rows, 1 failing" in html


# 2 ps of jitter: the SNR falls below 66 dBc towards 45 MHz only.
expect("sweep against limits", ["--sim", "sweep", "sweep.plan", "--report", "sweep-report",
                                "--results", "results-sweep.txt", "--sim-jitter", "2e-12"], 3,
       {"ok": True, "points": 3, "points_done": 3, "cancelled": False, "verdict": "fail",
        "generator": "omra,simulated signal generator,0,1.0", "table": "sweep-report/points.csv"},
       check=check_sweep, cwd=work)
with open(path("sweep.plan")) as f:
    plan = f.read()
with open(path("refused.plan"), "w") as f:
    f.write(plan.replace("generator = sim", "generator = tcp://127.0.0.1:1"))
expect("sweep with no generator listening", ["--sim", "sweep", "refused.plan"], 1,
       {"ok": False, "status": 270}, cwd=work)


# Ctrl-C stops a sweep after its point; --resume measures only the points left.
def check_interrupted_sweep():
    with open(path("long.plan"), "w") as f:
        f.write(plan.replace("frequencies = 5M, 20M, 45M", "frequencies = range 1M 40M count 400")
                .replace("limits = sweep.limits\n", ""))
    p = subprocess.Popen([OMRA, "--sim", "--json", "sweep", "long.plan", "--table", "long.csv"],
                         cwd=work, env=tool_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    for line in p.stderr:
        if "point 2 of 400" in line:
            p.send_signal(signal.SIGINT)
            break
    try:
        out, err = p.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        failures.append("interrupted sweep: still running 60 s after Ctrl-C")
        return
    try:
        v = json.loads(out)
    except ValueError as e:
        failures.append(f"interrupted sweep: {e}\n{out}{err}")
        return
    done = v["points_done"]
    if p.returncode != 130 or not v["cancelled"] or not 2 <= done < 400:
        failures.append(f"interrupted sweep: exit {p.returncode}, {done} points\n{out}{err}")
        return
    code, out, err = run(["--sim", "--json", "sweep", "long.plan", "--table", "long.csv", "--resume"], cwd=work)
    v = json.loads(out) if out else {}
    if code != 0 or v.get("points_done") != 400 or f"point {done + 1} of 400" not in err or \
            f"point {done} of 400" in err:
        failures.append(f"resumed sweep: exit {code}\n{out}{err[:2000]}")


check_interrupted_sweep()

# serve: a listening address it cannot take is a usage error; on loopback it
# answers and stops on SIGTERM.
def check_serve():
    expect_text("serve refuses a host name", ["serve", "--listen", "bench.local:8080"], 2,
                stderr=["--listen 'bench.local:8080': the host must be an IP address or localhost"])
    serving = subprocess.Popen([OMRA, "serve", "--sim", "--listen", "127.0.0.1:0"], cwd=work,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        first = serving.stdout.readline()
        address = first.split("the bench page is at ")[-1].strip()
        if not address.startswith("http://127.0.0.1:"):
            failures.append(f"serve: no page address in {first!r}")
        else:
            with urllib.request.urlopen(address + "api/state", timeout=10) as r:
                state = json.loads(r.read())
            if state.get("platform") != "sim" or state.get("simulated") is not True:
                failures.append(f"serve: state {state}")
            # A second server on a port already served is refused outright.
            port = address.rstrip("/").rsplit(":", 1)[-1]
            expect_text("a second serve on a served port", ["serve", "--sim", "--listen",
                        "127.0.0.1:" + port], 1, stderr=["cannot listen on 127.0.0.1:" + port])
        serving.terminate()
        out, err = serving.communicate(timeout=20)
        if serving.returncode != 0 or "stopping" not in out:
            failures.append(f"serve: exit {serving.returncode} on SIGTERM\n{out}{err}")
    except Exception as e:  # a hang or a refused connection is a failure, not a crash
        serving.kill()
        failures.append(f"serve: {e!r}")


if WITH_SERVE:
    check_serve()
else:
    expect_text("serve left out", ["serve"], 1, stderr=["built without the bench page"])

for f in failures:
    print("FAIL " + f)
if failures:
    sys.exit(1)
print("all tool checks passed")
