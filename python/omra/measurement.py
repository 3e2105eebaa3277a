"""A whole converter test from a test-settings file, as `omra test` runs it."""
from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass
from typing import Callable, Optional

from . import _native
from ._native import P, i32, u32
from .errors import OmraError


class _Row(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char * 64), ("channel", i32), ("trial", u32),
                ("record", _native.FFTResults)]


assert ctypes.sizeof(_Row) == 200

_PROGRESS = ctypes.CFUNCTYPE(None, u32, u32, ctypes.c_void_p)


@dataclass(frozen=True)
class TestRow:
    """One results row: its name, channel, trial (0 for the average of all
    trials) and the sixteen fields of the results file."""
    name: str
    channel: int
    trial: int
    results: dict[str, float]


def run_test(settings, results=None,
             progress: Optional[Callable[[int, int], object]] = None) -> list[TestRow]:
    """Run the test a settings file describes on the bound platform (search,
    captures, analysis, rows appended to ``results`` when given, sample files
    stored when the settings ask) and return its rows.

    ``progress(trial, trials)`` is called after each trial. When it returns
    False the test stops there and the rows so far are returned (an averaged
    test stopped early has none); when it raises (KeyboardInterrupt from
    Ctrl-C included) the test stops there too and the exception is raised
    once the boards are closed. Either way the rows so far stay in
    ``results``."""
    host = _native.need_bench_lib("to run a test")
    plan_test = host.omra_plan_test
    plan_test.argtypes = [ctypes.c_char_p, P(ctypes.c_void_p), P(u32), ctypes.c_char_p, u32]
    plan_test.restype = i32
    run = host.omra_run_planned_test
    run.argtypes = [ctypes.c_void_p, ctypes.c_char_p, _PROGRESS, ctypes.c_void_p, P(_Row), u32,
                    P(u32), ctypes.c_char_p, u32]
    run.restype = i32
    free_plan = host.omra_free_test_plan
    free_plan.argtypes = [ctypes.c_void_p]
    free_plan.restype = None
    stop = host.omra_stop_test
    stop.argtypes = []
    stop.restype = None
    run_progress = _native.StoppableRun(progress, stop)
    message = ctypes.create_string_buffer(512)
    # The library reads the settings once and says how many rows to expect.
    plan = ctypes.c_void_p(None)
    capacity = u32(0)
    status = plan_test(os.fsencode(settings), ctypes.byref(plan), ctypes.byref(capacity),
                       message, len(message))
    if status != 0:
        raise OmraError("omra_run_test", status,
                        message.value.decode(errors="replace") or _native.status_meaning(status))
    try:
        rows = (_Row * max(1, capacity.value))()
        count = u32(0)
        status = run(plan, None if results is None else os.fsencode(results), _PROGRESS(run_progress.relay),
                     None, rows, capacity.value, ctypes.byref(count), message, len(message))
    finally:
        free_plan(plan)
    run_progress.finish("omra_run_test", status, message)
    return [TestRow(r.name.decode(errors="replace"), r.channel, r.trial,
                    {k: getattr(r.record, k) for k in _native.FFT_FIELDS})
            for r in rows[:min(count.value, capacity.value)]]
