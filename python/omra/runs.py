"""Run records from Python: the runs a store keeps (captures kept, tests,
sweeps), listed through filters, read back with their rows, compared.

    from omra import runs
    for r in runs.list_runs(part="p17", figures=["sinad_dbc>=60"]):
        print(r.id, r.started_at, r.rows)
    run = runs.get_run(12)
    print(run.rows[0].figures["enob"])
    df = runs.frame(12, 13)          # a pandas DataFrame, one line per row

The store is an SQLite file or a postgresql:// URL; by default OMRA_STORE,
else omra-runs.sqlite in the working folder (as `omra test` records). It
needs the run records' library (libomra_records; OMRA_RECORDS_LIBRARY names
it); pandas is needed only for frame().
"""
from __future__ import annotations

import ctypes
import json
from dataclasses import dataclass, field
from typing import Any, Iterable, Optional

from . import _native
from .errors import OmraError

FIGURES = ("vin_dbfs", "enob", "enob_fs", "sinad_dbc", "snr_dbc", "snr_dbfs", "sfdr_dbc",
           "sfdr_dbfs", "thd_dbc", "nf_dbfs")

_lib = None


def _records():
    global _lib
    if _lib is None:
        lib = _native.load("records")
        c = ctypes
        msg = [c.c_char_p, c.c_uint32]
        lib.omra_store_open.argtypes = [c.c_char_p, c.c_int, c.POINTER(c.c_void_p)] + msg
        lib.omra_store_open.restype = c.c_int32
        lib.omra_store_close.argtypes = [c.c_void_p]
        lib.omra_store_close.restype = None
        lib.omra_store_list.argtypes = [c.c_void_p, c.c_char_p, c.POINTER(c.c_void_p)] + msg
        lib.omra_store_list.restype = c.c_int32
        lib.omra_store_get.argtypes = [c.c_void_p, c.c_char_p, c.c_int, c.POINTER(c.c_void_p)] + msg
        lib.omra_store_get.restype = c.c_int32
        lib.omra_store_compare.argtypes = [c.c_void_p, c.c_char_p, c.POINTER(c.c_void_p)] + msg
        lib.omra_store_compare.restype = c.c_int32
        lib.omra_store_location.argtypes = [c.c_void_p, c.c_char_p, c.c_uint32]
        lib.omra_store_location.restype = c.c_int32
        lib.omra_store_record.argtypes = [c.c_void_p, c.c_char_p, c.POINTER(c.c_int64)] + msg
        lib.omra_store_record.restype = c.c_int32
        lib.omra_store_free.argtypes = [c.c_void_p]
        lib.omra_store_free.restype = None
        _lib = lib
    return _lib


@dataclass(frozen=True)
class RunSummary:
    """A run as a list shows it."""
    id: int
    uid: str
    kind: str
    status: str
    started_at: str
    host: str
    part: str
    labels: list[str]
    platform: str
    device: str
    fs_hz: Optional[float]
    fin_hz: Optional[float]
    rows: int


@dataclass(frozen=True)
class RunRow:
    """One results row of a run: its figures by name (None where not
    measured), the sweep point it belongs to, the kept data when asked."""
    name: str
    channel: int
    trial: int
    point: Optional[int]
    point_params: Optional[dict[str, Any]]
    fs_hz: Optional[float]
    fin_hz: Optional[float]
    figures: dict[str, Optional[float]]
    spur_hz: Optional[float]
    spur_dbc: Optional[float]
    harmonics_dbc: list[Optional[float]]
    warnings: list[str]
    spectrum_dbfs: Optional[list[Optional[float]]] = None
    samples: Optional[list[int]] = None


@dataclass(frozen=True)
class Run:
    """A run with its context and rows."""
    id: int
    uid: str
    kind: str
    status: str
    started_at: str
    finished_at: str
    host: str
    part: str
    labels: list[str]
    platform: str
    device: str
    device_type: Optional[int]
    board_identity: str
    library_version: str
    tool_version: str
    settings_path: str
    settings: str
    register_digest: str
    register_list: str
    fs_hz: Optional[float]
    fin_hz: Optional[float]
    samples: int
    trials: int
    window: str
    coherent: bool
    results_path: str
    note: str
    rows: list[RunRow] = field(default_factory=list)


def _row(j: dict) -> RunRow:
    return RunRow(name=j["name"], channel=j["channel"], trial=j["trial"], point=j["point"],
                  point_params=j["point_params"], fs_hz=j["fs_hz"], fin_hz=j["fin_hz"],
                  figures={f: j[f] for f in FIGURES}, spur_hz=j["spur_hz"], spur_dbc=j["spur_dbc"],
                  harmonics_dbc=j["harmonics_dbc"], warnings=j["warnings"],
                  spectrum_dbfs=j.get("spectrum_dbfs"), samples=j.get("samples"))


def _run(j: dict) -> Run:
    fields = {k: v for k, v in j.items() if k != "rows"}
    return Run(**fields, rows=[_row(r) for r in j.get("rows", [])])


class Store:
    """An open store; close() it or use it in a with block. Opened for
    reading unless ``writable``: then it is created (and its schema made) on
    first use and record() writes to it."""

    def __init__(self, location: Optional[str] = None, writable: bool = False):
        lib = _records()
        self._handle = ctypes.c_void_p()
        message = ctypes.create_string_buffer(1024)
        status = lib.omra_store_open((location or "").encode(), 0 if writable else 1,
                                     ctypes.byref(self._handle), message, len(message))
        if status:
            raise OmraError("omra_store_open", status, message.value.decode(errors="replace"))

    @property
    def location(self) -> str:
        """Where the store is, without credentials."""
        out = ctypes.create_string_buffer(2048)
        _records().omra_store_location(self._handle, out, len(out))
        return out.value.decode(errors="replace")

    def close(self) -> None:
        if self._handle:
            _records().omra_store_close(self._handle)
            self._handle = ctypes.c_void_p()

    def __enter__(self) -> "Store":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def _call(self, name: str, *args) -> Any:
        if not self._handle:
            raise ValueError("the store is closed")
        out = ctypes.c_void_p()
        message = ctypes.create_string_buffer(1024)
        lib = _records()
        status = getattr(lib, name)(self._handle, *args, ctypes.byref(out), message, len(message))
        if status:
            raise OmraError(name, status, message.value.decode(errors="replace"))
        try:
            return json.loads(ctypes.string_at(out.value).decode())
        finally:
            lib.omra_store_free(out)

    def record(self, run: dict) -> int:
        """Records a run given as a dict in the shape get() reads (the JSON
        members of Run and RunRow: "kind", "part", "labels", "rows" with
        "name", "channel", "trial", the figures by name, ...) in one
        transaction; returns its id."""
        if not self._handle:
            raise ValueError("the store is closed")
        run_id = ctypes.c_int64()
        message = ctypes.create_string_buffer(1024)
        status = _records().omra_store_record(self._handle, json.dumps(run).encode(),
                                              ctypes.byref(run_id), message, len(message))
        if status:
            raise OmraError("omra_store_record", status, message.value.decode(errors="replace"))
        return run_id.value

    def list(self, part: str = "", label: str = "", platform: str = "", device: str = "",
             kind: str = "", since: str = "", until: str = "", figures: Iterable[str] = (),
             limit: int = 0) -> list[RunSummary]:
        """The runs the filters let through, newest first. ``figures`` holds
        conditions such as "sinad_dbc>=60" (a run matches when some row meets
        each); ``since``/``until`` are UTC dates or ISO times (a date as
        ``until`` takes in its whole day)."""
        f = {"part": part, "label": label, "platform": platform, "device": device, "kind": kind,
             "since": since, "until": until, "figures": list(figures), "limit": int(limit)}
        return [RunSummary(**s) for s in self._call("omra_store_list", json.dumps(f).encode())]

    def get(self, run, data: bool = False) -> Run:
        """One run (its id, or 6 or more hex digits of its uid) with its rows;
        with ``data`` its kept spectra and samples too."""
        return _run(self._call("omra_store_get", str(run).encode(), 1 if data else 0))

    def compare(self, *runs) -> dict:
        """Runs side by side: {"runs": [...], "lines": [{"channel", "trial",
        "point", "figures": {name: [per run]}, "differences": {name: [to the
        first run]}}]}."""
        return self._call("omra_store_compare", json.dumps([str(r) for r in runs]).encode())


def list_runs(store: Optional[str] = None, **filters) -> list[RunSummary]:
    """Store(store).list(**filters)."""
    with Store(store) as s:
        return s.list(**filters)


def get_run(run, store: Optional[str] = None, data: bool = False) -> Run:
    """Store(store).get(run, data)."""
    with Store(store) as s:
        return s.get(run, data)


def compare(*runs, store: Optional[str] = None) -> dict:
    """Store(store).compare(*runs)."""
    with Store(store) as s:
        return s.compare(*runs)


def rows(*runs, store: Optional[str] = None) -> list[tuple[Run, RunRow]]:
    """Every row of the runs, each with its run."""
    with Store(store) as s:
        out = []
        for r in runs:
            run = s.get(r)
            out += [(run, row) for row in run.rows]
        return out


def frame(*runs, store: Optional[str] = None):
    """The runs' rows as a pandas DataFrame: one line per row, with the run's
    id, uid, kind, part, device, platform and start beside the row's figures.
    Needs pandas."""
    try:
        import pandas
    except ImportError as e:
        raise ImportError("omra.runs.frame needs pandas (Debian: apt-get install python3-pandas); "
                          "omra.runs.rows gives the same rows without it") from e
    lines = []
    for run, row in rows(*runs, store=store):
        lines.append({"run": run.id, "uid": run.uid, "kind": run.kind, "part": run.part,
                      "device": run.device, "platform": run.platform, "started_at": run.started_at,
                      "name": row.name, "channel": row.channel, "trial": row.trial,
                      "point": row.point, "fs_hz": row.fs_hz, "fin_hz": row.fin_hz,
                      **row.figures, "spur_hz": row.spur_hz, "spur_dbc": row.spur_dbc})
    return pandas.DataFrame(lines)
