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
    stored when the settings ask); ``progress(trial, trials)`` after each trial."""
    host = _native.need_bench_lib("to run a test")
    fn = host.omra_run_test
    fn.argtypes = [ctypes.c_char_p, ctypes.c_char_p, _PROGRESS, ctypes.c_void_p, P(_Row), u32,
                   P(u32), ctypes.c_char_p, u32]
    fn.restype = i32
    error: list[BaseException] = []

    def relay(trial, trials, _user):
        try:
            if progress is not None:
                progress(trial, trials)
        except BaseException as e:  # raised again once the run has returned
            error.append(e)

    capacity = 256
    rows = (_Row * capacity)()
    count = u32(0)
    message = ctypes.create_string_buffer(512)
    status = fn(os.fsencode(settings), None if results is None else os.fsencode(results),
                _PROGRESS(relay), None, rows, capacity, ctypes.byref(count), message,
                len(message))
    if error:
        raise error[0]
    if status != 0:
        raise OmraError("omra_run_test", status,
                        message.value.decode(errors="replace") or _native.status_meaning(status))
    return [TestRow(r.name.decode(errors="replace"), r.channel, r.trial,
                    {k: getattr(r.record, k) for k in _native.FFT_FIELDS})
            for r in rows[:min(count.value, capacity)]]
