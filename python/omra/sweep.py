"""Characterisation sweeps from a plan file, as `omra sweep` runs them (the
plan, limits and table formats are described in include/omra/sweep.hpp)."""
from __future__ import annotations

import csv
import ctypes
import os
from dataclasses import dataclass
from typing import Callable, Optional

from . import _native
from ._native import P, i32, u32

_PROGRESS = ctypes.CFUNCTYPE(None, u32, u32, ctypes.c_double, ctypes.c_void_p)


@dataclass(frozen=True)
class Sweep:
    """What a sweep did: its rows (one dict per point and channel, the tidy
    table's columns, numbers as floats), whether every row met its limits,
    and whether it was stopped before its last point."""
    rows: list[dict]
    passed: bool
    stopped: bool


def read_sweep_table(path) -> list[dict]:
    """The rows of a sweep's tidy table: numbers as floats, `variant`,
    `verdict` and `failed` (a list of figure names) as text."""
    rows = []
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            out = {}
            for key, value in row.items():
                if key in ("variant", "verdict"):
                    out[key] = value
                elif key == "failed":
                    out[key] = value.split(";") if value else []
                else:
                    out[key] = float(value)
            rows.append(out)
    return rows


def run_sweep(plan, table, results=None, report=None, resume: bool = False,
              progress: Optional[Callable[[int, int, float], object]] = None) -> Sweep:
    """Run the sweep a plan file describes on the bound platform, writing its
    tidy table to ``table`` point by point (and results rows to ``results``,
    the HTML report to ``report``, when given). With ``resume`` the points
    the table already holds are not measured again.

    ``progress(done, total, remaining_s)`` is called after each point. When
    it returns False the sweep stops after that point; when it raises
    (KeyboardInterrupt included) the sweep stops there too and the exception
    is raised once the boards are closed. The table keeps the rows so far."""
    host = _native.need_bench_lib("to run a sweep")
    run = host.omra_run_sweep
    run.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, i32, _PROGRESS,
                    ctypes.c_void_p, P(i32), ctypes.c_char_p, u32]
    run.restype = i32
    stop = host.omra_stop_sweep
    stop.argtypes = []
    stop.restype = None
    run_progress = _native.StoppableRun(progress, stop)
    message = ctypes.create_string_buffer(512)
    passed = i32(0)
    encode = lambda p: None if p is None else os.fsencode(p)
    status = run(encode(plan), encode(table), encode(results), encode(report), 1 if resume else 0,
                 _PROGRESS(run_progress.relay), None, ctypes.byref(passed), message, len(message))
    run_progress.finish("omra_run_sweep", status, message)
    return Sweep(read_sweep_table(table), bool(passed.value), status == _native.CANCELLED)
