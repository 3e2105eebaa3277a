"""Runs the omra tool's device commands on a simulated bench and again through
the FTDI backend and the chip emulator over the same preset, and checks that
both give the same exit status, the same JSON (handles aside, which each
platform numbers its own way) and the same files.

Usage: tool_on_emulator.py OMRA_TOOL
"""
import json
import os
import subprocess
import sys
import tempfile

OMRA = os.path.abspath(sys.argv[1])
failures = []


def run(platform, args, cwd):
    env = dict(os.environ)
    env.pop("OMRA_PLATFORM", None)
    done = subprocess.run([OMRA, "--json", "--platform", platform] + args, cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout


def without_handles(value):
    if isinstance(value, dict):
        return {k: without_handles(v) for k, v in value.items() if "handle" not in k}
    if isinstance(value, list):
        return [without_handles(v) for v in value]
    return value


def parsed(text):
    try:
        return without_handles(json.loads(text)) if text.strip() else None
    except json.JSONDecodeError:
        return text


def files_of(directory):
    # The capture's trace names the handles too.
    out = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as f:
            out[name] = b"".join(line for line in f if b"Handle = " not in line)
    return out


def same(name, preset, args, setup=None):
    results = []
    for platform in ("sim:" + preset, "ftdi-emu:" + preset):
        with tempfile.TemporaryDirectory() as work:
            if setup:
                setup(work)
            status, out = run(platform, args, work)
            results.append((status, parsed(out), files_of(work)))
    (s1, j1, f1), (s2, j2, f2) = results
    if s1 != s2 or j1 != j2:
        failures.append(f"{name} ({preset}): simulated bench gave {s1} {j1}, "
                        f"emulated chips gave {s2} {j2}")
    elif f1 != f2:
        differing = sorted(k for k in set(f1) | set(f2) if f1.get(k) != f2.get(k))
        failures.append(f"{name} ({preset}): files differ: {differing}")


def image(work):
    with open(os.path.join(work, "image.bin"), "wb") as f:
        f.write(bytes((i * 37 + 11) & 0xFF for i in range(5000)))


def table(work):
    # Divider settings for 10 MHz (no device involved), for the clock command.
    subprocess.run([OMRA, "clock", "add", "--table", "clock.txt", "10000"], cwd=work,
                   capture_output=True, check=True, timeout=60)


for preset in ("both", "adc-only", "capture-only", "none", "adc-first", "not-ready",
               "pin2-stuck", "broken-identity", "foreign-board", "other-chip"):
    same("search", preset, ["search"])
    same("info", preset, ["info"])
    same("read-all", preset, ["regs", "read-all"])

same("read", "both", ["regs", "read", "0", "1", "0x10", "0x17"])
same("write then compare", "both", ["regs", "write", "0x14=0x5A", "0x15=7"])
same("compare", "both", ["regs", "compare", "0", "0x20"])
same("save", "both", ["regs", "save", "regs.txt"])
same("calibrate", "both", ["calibrate"])
same("close", "both", ["close"])
same("capture", "both", ["capture", "--samples", "70000", "--out", "a.txt"])
same("capture without a board", "adc-only",
     ["capture", "--samples", "100", "--out", "a.txt"])
same("flash with read-back", "both", ["flash", "--verify", "image.bin"], setup=image)
same("flash read into a file", "both", ["flash", "--read", "back.bin", "--bytes", "4096"])
same("flash verify-only", "both", ["flash", "--verify-only", "image.bin"], setup=image)
same("sampling clock", "both", ["clock", "set", "--table", "clock.txt", "10000"], setup=table)
same("sampling clock without a board", "adc-only",
     ["clock", "set", "--table", "clock.txt", "10000"], setup=table)

if failures:
    for f in failures:
        print("FAIL:", f)
    sys.exit(1)
print("the tool's commands give the same on the simulated bench and on the emulated chips")
