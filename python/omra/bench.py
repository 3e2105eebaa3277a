"""The bench: both boards found by one search, every job a method, closed at the end."""
from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass
from typing import Callable, Optional, Sequence

import numpy as np

from . import _native
from ._native import u8, u16, u32
from .errors import OmraError, check


@dataclass(frozen=True)
class SearchResult:
    """What the search found: the status (0, or 200/201/203 when only part of the
    bench answered), the handles and the converter's device-type code."""
    status: int
    fpga_handle: int
    fifo_handle: int
    converter_handle: int
    device_type: int


@dataclass(frozen=True)
class BoardInfo:
    """The capture board's state as ``omraGetVraxInfo`` reports it."""
    status_flags: int
    setup_field: int
    clock_field: int
    clock_flag: int
    register14_field: int
    register15: int
    version: str
    identity_text: str


# The search policies of omra_session_open.
_STRICT, _PARTIAL = 0, 1


def _u16_array(values: Sequence[int]):
    return (u16 * len(values))(*values)


def _u8_array(values: Sequence[int]):
    return (u8 * len(values))(*values)


def _path(p) -> bytes:
    return os.fsencode(p)


class Bench:
    """A search of the bench, and its jobs through the handles it found.

    Use it as a context manager so that the boards are closed again::

        with omra.Bench() as bench:
            ch0, ch1 = bench.capture(65536)

    ``Bench(strict=False)`` keeps a bench whose search answered 200, 201 or 203
    (the handles it did hand out stay usable); otherwise those raise. The
    session is the library's (the host library, libomra_bench)."""

    def __init__(self, strict: bool = True):
        # The library's bench session: its search policy, closing, capture.
        host = _native.need_bench_lib("for a bench session")
        self._lib = _native.lib()
        self._host = host
        session = ctypes.c_void_p(None)
        boards = _native.SessionBoards()
        status = host.omra_session_open(_STRICT if strict else _PARTIAL, ctypes.byref(session),
                                        ctypes.byref(boards))
        check("omraSearchBoard", status)
        self.search = SearchResult(boards.search_status, boards.fpga_handle,
                                   boards.fifo_handle or 0, boards.converter_handle,
                                   boards.device_type)
        self._session = session
        self._open = True

    # ---- lifetime --------------------------------------------------------
    def close(self) -> None:
        """Close the boards' channels (once; later calls do nothing)."""
        if self._open:
            self._open = False
            check("omraCloseBoard", self._host.omra_session_close(self._session))

    def __del__(self) -> None:
        # A bench never closed still gives its channels back.
        if getattr(self, "_open", False):
            self._open = False
            try:
                self._host.omra_session_close(self._session)
            except Exception:  # the library may be gone at interpreter exit
                pass

    def __enter__(self) -> "Bench":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def _live(self) -> None:
        if not self._open:
            raise ValueError("the bench is closed")

    @property
    def device_type(self) -> int:
        return self.search.device_type

    # ---- converter registers ----------------------------------------------
    def read_all(self) -> np.ndarray:
        """The 61 readable registers of addresses 0..0x143, in address order."""
        self._live()
        values = (u8 * 61)()
        check("omraADCReadAllRegisters",
              self._lib.omraADCReadAllRegisters(self.search.converter_handle, values))
        return np.frombuffer(bytes(values), dtype=np.uint8).copy()

    def read(self, addresses: Sequence[int]) -> np.ndarray:
        """Read registers in list order."""
        self._live()
        addresses = list(addresses)
        values = (u8 * max(1, len(addresses)))()
        handle = u32(self.search.converter_handle)
        check("omraReadRegList", self._lib.omraReadRegList(
            ctypes.byref(handle), len(addresses), _u16_array(addresses), values))
        return np.frombuffer(bytes(values)[:len(addresses)], dtype=np.uint8).copy()

    def write(self, registers: dict[int, int] | Sequence[tuple[int, int]]) -> None:
        """Write registers in order ({address: value} or (address, value) pairs);
        at most 255 in one call, 10 ms after each."""
        self._live()
        pairs = list(registers.items() if isinstance(registers, dict) else registers)
        if not 0 < len(pairs) <= 255:
            raise ValueError("write takes 1..255 registers")
        addresses = [a for a, _ in pairs]
        values = [v for _, v in pairs]
        check("omraADCWriteRegisters", self._lib.omraADCWriteRegisters(
            self.search.converter_handle, len(pairs), _u16_array(addresses), _u8_array(values)))

    def compare(self, first: int, last: int) -> tuple[np.ndarray, np.ndarray]:
        """The readable registers of first..last with bank 1, then bank 2 selected."""
        self._live()
        bank1 = (u8 * 61)()
        bank2 = (u8 * 61)()
        check("omraADCRegComparison", self._lib.omraADCRegComparison(
            self.search.converter_handle, first, last, bank1, bank2))
        count = _native.readable_count(first, last)
        return (np.frombuffer(bytes(bank1)[:count], dtype=np.uint8).copy(),
                np.frombuffer(bytes(bank2)[:count], dtype=np.uint8).copy())

    def load_register_list(self, path) -> None:
        """Replay a register list file into the converter."""
        self._live()
        handle = u32(self.search.converter_handle)
        check("omraWriteFileToReg", self._lib.omraWriteFileToReg(ctypes.byref(handle), _path(path)))

    # ---- calibration ---------------------------------------------------------
    def calibrate(self, mode: Optional[int] = None, group: int = 0, member: int = 0,
                  range_value: int = 0) -> Optional[list[int]]:
        """Without a mode, the fixed calibration sequence; with one, the forced
        calibration on row group*4+member, returning the twelve bias values used."""
        self._live()
        if mode is None:
            check("omraADCForceCalibrationSequence",
                  self._lib.omraADCForceCalibrationSequence(self.search.converter_handle))
            return None
        bias = _native.CalBias()
        check("omraADCForceCalibration", self._lib.omraADCForceCalibration(
            self.search.converter_handle, mode, group, member, range_value, ctypes.byref(bias)))
        return [getattr(bias, f"c{k}") for k in range(12)]

    # ---- capture board ------------------------------------------------------
    def info(self) -> BoardInfo:
        """The capture board's status flags, register fields, version and identity text."""
        self._live()
        out = [u8(0) for _ in range(6)]
        version = ctypes.create_string_buffer(5)
        text = ctypes.create_string_buffer(8)
        check("omraGetVraxInfo", self._lib.omraGetVraxInfo(
            self.search.fpga_handle, *[ctypes.byref(o) for o in out], version, text))
        return BoardInfo(*[o.value for o in out], version.raw[:4].decode("latin-1"),
                         text.raw[:7].split(b"\0", 1)[0].decode("latin-1"))

    def capture(self, samples: int, *, port: int = 0, lvds_mode: int = 0,
                reverse_bits: bool = False,
                device_type: Optional[int] = None) -> tuple[np.ndarray, np.ndarray]:
        """Capture ``samples`` pairs and return both channels' codes as uint16 arrays.
        On a simulated bench the converter is first told the format this
        capture takes apart, as ``omra capture`` does. The capture writes its
        trace file test.txt in the current directory."""
        self._live()
        if samples <= 0:
            raise ValueError("samples must be positive")
        ch0 = np.zeros(samples, dtype=np.uint16)
        ch1 = np.zeros(samples, dtype=np.uint16)
        p16 = ctypes.POINTER(u16)
        status = self._host.omra_session_capture(
            self._session, samples, port, lvds_mode, int(bool(reverse_bits)),
            -1 if device_type is None else device_type,
            ch0.ctypes.data_as(p16), ch1.ctypes.data_as(p16))
        if status != 0:
            step = self._host.omra_session_failed_step(self._session)
            check(step.decode() if step else "omraSetVraxAcquisitionMode", status)
        return ch0, ch1

    def clock_add(self, rate: int, table, window: str = "low") -> None:
        """Append the synthesizer setting for ``rate`` to a clock table file
        (window "low": 118500..129600, "high": 147000..157000)."""
        if window not in ("low", "high"):
            raise ValueError('window is "low" or "high"')
        check("omraSetVraxDfsZANParameter", self._lib.omraSetVraxDfsZANParameter(
            rate, 0 if window == "low" else 1, _path(table)))

    def clock_set(self, rate: int, table, selector: int = 0, flag: bool = False) -> None:
        """Program the sampling-clock synthesizer from the clock table's entry for ``rate``."""
        self._live()
        check("omraSetVraxDfsClock", self._lib.omraSetVraxDfsClock(
            self.search.fpga_handle, selector, _path(table), rate, int(bool(flag))))

    def flash(self, image, progress: Optional[Callable[[str, int, int], object]] = None) -> None:
        """Erase the FPGA configuration flash and write the image file into it.

        ``progress(phase, done, total)`` is called as the job goes on (phase
        "erasing", then "programming" with pages written of pages in all); when it
        returns False the job stops and OmraError with OMRA_ERR_CANCELLED is raised."""
        self._live()
        _native.program_flash(self.search.fpga_handle, _path(image), progress)

    def read_flash(self, length: int, address: int = 0,
                   progress: Optional[Callable[[str, int, int], object]] = None) -> bytes:
        """Read ``length`` bytes of the configuration flash back from ``address``."""
        self._live()
        return _native.read_flash(self.search.fpga_handle, address, length, progress)

    def set_simulated_signal(self, frequency_hz: float, level: float = 0.9) -> None:
        """On a simulated bench, the sine its converter sees (peak as a fraction of
        full scale)."""
        _native.sim_set_signal(frequency_hz, level)
