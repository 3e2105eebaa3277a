"""The omra tool's run records on a simulated bench: `omra test` and
`omra capture --keep` record runs, `omra runs list/show/compare/export/plot`
read them back, once on an SQLite file and once on the PostgreSQL cluster the
test fixture started; a store that fails leaves the results file written and
nothing half-recorded.

    check_runs_tool.py OMRA URLFILE
"""
import json
import os
import sqlite3
import subprocess
import sys
import tempfile

OMRA, URLFILE = sys.argv[1], sys.argv[2]
SETTINGS = ("Device: ADC12\nResolution: 12 bit\nFs: 10000000\nFin: 1000000\n"
            "Number of samples: 4096\nData stream: 0\nData encoding: 0\nCoherency: 1\n"
            "Fixed parameter: 0\nEnable FFT averaging: 0\nNumber of trials: 2\n"
            "Store to file: 0\nLine header: \nFile path: stored\nComments: x\n\n")
failures = []


def run(args, cwd, env=None):
    full = {k: v for k, v in os.environ.items() if k not in ("OMRA_PLATFORM", "OMRA_STORE")}
    full.update(env or {})
    p = subprocess.run([OMRA] + args, cwd=cwd, env=full, capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout, p.stderr


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + detail))
    if not ok:
        failures.append(name)


def tool_json(name, args, cwd, status=0, env=None):
    code, out, err = run(args + ["--json"], cwd, env)
    try:
        value = json.loads(out)
    except ValueError:
        check(name, False, f"no JSON (exit {code}): {out!r} {err!r}")
        return None
    check(name, code == status, f"exit {code}, expected {status}: {out} {err}")
    return value


def flow(label, store_args, cwd, env=None):
    """The same commands on one store."""
    with open(os.path.join(cwd, "t.set"), "w") as f:
        f.write(SETTINGS)
    t = f"{label}: "
    first = tool_json(t + "test records a run", ["--sim", "test", "t.set", "--results", "r.txt", "--part", "p3",
                                                 "--label", "lot-A"] + store_args, cwd, env=env)
    second = tool_json(t + "a noisier part", ["--sim", "test", "t.set", "--results", "r.txt", "--part", "p17",
                                              "--sim-noise", "3"] + store_args, cwd, env=env)
    if not first or not second:
        return
    check(t + "record member", first["record"]["ok"] and first["record"]["run"] >= 1, str(first.get("record")))
    a, b = str(first["record"]["run"]), str(second["record"]["run"])
    listed = tool_json(t + "list", ["runs", "list"] + store_args, cwd, env=env)
    check(t + "list holds both, newest first", [r["id"] for r in listed["runs"]] == [int(b), int(a)], str(listed))
    for what, extra, expected in [("part", ["--part", "p3"], [a]), ("label", ["--label", "lot-A"], [a]),
                                  ("figure", ["--figure-if", "sinad_dbc>=65"], [a]),
                                  ("figure below", ["--figure-if", "sinad_dbc<65"], [b]),
                                  ("kind", ["--kind", "capture"], [])]:
        v = tool_json(t + "list by " + what, ["runs", "list"] + extra + store_args, cwd, env=env)
        check(t + "list by " + what + " finds", v and [str(r["id"]) for r in v["runs"]] == expected, str(v))
    shown = tool_json(t + "show", ["runs", "show", a] + store_args, cwd, env=env)
    check(t + "the record names the bench, the tool and the libraries",
          shown["run"]["tool_version"].startswith("omra 1.")
          and shown["run"]["library_version"].startswith("bench library V")
          and "analysis library " in shown["run"]["library_version"]
          and shown["run"]["board_identity"].startswith("capture board '") and "device type 27" in shown["run"]["board_identity"],
          " / ".join(shown["run"][k] for k in ("board_identity", "tool_version", "library_version")))
    check(t + "show has the rows and the settings", len(shown["run"]["rows"]) == 2
          and shown["run"]["settings"] == SETTINGS and shown["run"]["part"] == "p3", str(shown)[:300])
    uid = shown["run"]["uid"]
    by_uid = tool_json(t + "show by uid prefix", ["runs", "show", uid[:8]] + store_args, cwd, env=env)
    check(t + "uid prefix names the run", by_uid["run"]["id"] == int(a))
    cmp = tool_json(t + "compare", ["runs", "compare", a, b] + store_args, cwd, env=env)
    line = cmp["comparison"]["lines"][0]
    diff = line["differences"]["sinad_dbc"]
    check(t + "compare differences", diff[0] == 0 and diff[1] < -5 and
          abs(line["figures"]["sinad_dbc"][1] - line["figures"]["sinad_dbc"][0] - diff[1]) < 1e-9, str(line))
    code, out, err = run(["runs", "export", a, b, "--csv"] + store_args, cwd, env)
    lines = out.strip().splitlines()
    check(t + "export csv", code == 0 and len(lines) == 5 and lines[0].startswith("run,uid,kind"), out + err)
    exported = tool_json(t + "export json", ["runs", "export", a, "--data"] + store_args, cwd, env=env)
    spectrum = exported["runs"][0]["rows"][0].get("spectrum_dbfs", [])
    check(t + "export keeps the spectrum", len(spectrum) == 4096 // 2 + 1, str(len(spectrum)))
    for ext in ("png", "svg"):
        v = tool_json(t + "plot " + ext, ["runs", "plot", "--figure", "enob", "--out", "trend." + ext] + store_args,
                      cwd, env=env)
        check(t + "plot file " + ext, v and v["points"] == 2 and os.path.getsize(os.path.join(cwd, "trend." + ext)) > 1000,
              str(v))
    kept = tool_json(t + "capture --keep", ["--sim", "capture", "--samples", "512", "--out", "a.txt",
                                            "--keep", "--part", "p3"] + store_args, cwd, env=env)
    cap = tool_json(t + "show a kept capture", ["runs", "show", str(kept["record"]["run"]), "--data"] + store_args,
                    cwd, env=env)
    check(t + "a kept capture has its codes", cap["run"]["kind"] == "capture" and
          [len(r["samples"]) for r in cap["run"]["rows"]] == [512, 512], str(cap)[:300])
    with open(os.path.join(cwd, "s.plan"), "w") as f:
        f.write("device = ADC12\nfrequencies = 1M, 2M\nlevels = -1, -6\nfs = 10M\nsamples = 2048\ntrials = 2\n")
    swept = tool_json(t + "sweep records a run", ["--sim", "sweep", "s.plan", "--part", "p3"] + store_args, cwd,
                      env=env)
    sweeps = tool_json(t + "list sweeps", ["runs", "list", "--kind", "sweep"] + store_args, cwd, env=env)
    check(t + "the sweep is listed", [r["id"] for r in sweeps["runs"]] == [swept["record"]["run"]], str(sweeps))
    sw = tool_json(t + "show the sweep", ["runs", "show", str(swept["record"]["run"])] + store_args, cwd, env=env)
    rows = sw["run"]["rows"]
    check(t + "a row per point with its parameters", [r["point"] for r in rows] == [1, 2, 3, 4]
          and [r["point_params"]["level_dbfs"] for r in rows] == [-1, -6, -1, -6]
          and rows[0]["point_params"]["stats"]["sinad_dbc"]["max"] >= rows[0]["sinad_dbc"]
          and sw["run"]["settings"].startswith("device = ADC12"), str(rows[:1])[:400])
    missing = tool_json(t + "show a missing run", ["runs", "show", "99999"] + store_args, cwd, status=1, env=env)
    check(t + "missing run status", missing and missing["status"] == 282, str(missing))


with tempfile.TemporaryDirectory() as d:
    flow("sqlite", [], d)
    check("sqlite: the default store is in the working folder", os.path.exists(os.path.join(d, "omra-runs.sqlite")))

    # --no-store records nothing.
    with tempfile.TemporaryDirectory() as e:
        with open(os.path.join(e, "t.set"), "w") as f:
            f.write(SETTINGS)
        v = tool_json("no-store", ["--sim", "test", "t.set", "--no-store"], e)
        check("no-store: no record, no file", v["record"] is None and not os.path.exists(os.path.join(e, "omra-runs.sqlite")))

    # A store that cannot be written: the rows still reach the results file.
    v = tool_json("unwritable store", ["--sim", "test", "t.set", "--results", "r2.txt", "--store",
                                       "/nonexistent-folder/runs.sqlite"], d, status=1)
    check("unwritable store: said, results written", v["record"]["ok"] is False and v["record"]["status"] == 280
          and len(v["rows"]) == 2 and os.path.getsize(os.path.join(d, "r2.txt")) > 0, str(v)[:400])
    code, out, err = run(["--sim", "test", "t.set", "--store", "/nonexistent-folder/runs.sqlite"], d)
    check("unwritable store: a message for people", code == 1 and "not recorded" in err, err)

    # A newer schema is refused, the results file still written, the store untouched.
    newer = os.path.join(d, "newer.sqlite")
    tool_json("a store to age", ["--sim", "test", "t.set", "--store", newer], d)
    with sqlite3.connect(newer) as db:
        db.execute("INSERT INTO omra_schema (version, applied_at) VALUES (99, 'later')")
    v = tool_json("newer schema", ["--sim", "test", "t.set", "--results", "r3.txt", "--store", newer], d, status=1)
    check("newer schema: 281, results written", v["record"]["status"] == 281 and os.path.exists(os.path.join(d, "r3.txt")),
          str(v.get("record")))
    with sqlite3.connect(newer) as db:
        check("newer schema: nothing recorded", db.execute("SELECT COUNT(*) FROM omra_runs").fetchone()[0] == 1)

    v = tool_json("password in the URL", ["runs", "list", "--store", "postgresql://u:hunter2@localhost/x"], d, status=1)
    check("password in the URL: refused, never echoed", v["status"] == 283 and "hunter2" not in json.dumps(v), str(v))

url = ""
try:
    with open(URLFILE) as f:
        url = f.readline().strip()
except OSError:
    pass
if not url or url.startswith("skip:"):
    print("skip PostgreSQL: " + (url[6:] if url else "no cluster was started"))
else:
    import re
    db = "omra_tool_%d" % os.getpid()
    # A database of its own on the cluster, through the store's URL form.
    subprocess.run(["psql", url, "-qc", "CREATE DATABASE " + db], check=True, capture_output=True)
    pg = re.sub(r"/postgres\?", "/" + db + "?", url)
    try:
        with tempfile.TemporaryDirectory() as d:
            flow("postgresql", ["--store", pg], d)
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "t.set"), "w") as f:
                f.write(SETTINGS)
            v = tool_json("postgresql: OMRA_STORE", ["--sim", "test", "t.set"], d, env={"OMRA_STORE": pg})
            check("postgresql: OMRA_STORE names the store", v["record"]["store"] == pg
                  and not os.path.exists(os.path.join(d, "omra-runs.sqlite")), str(v.get("record")))
    finally:
        subprocess.run(["psql", url, "-qc", "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)"], capture_output=True)

if failures:
    print(f"{len(failures)} failed: " + ", ".join(failures))
    sys.exit(1)
