"""The bench's plain-text files, read and written by the library."""
from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass, field, fields
from typing import Sequence

import numpy as np

from . import _native
from ._native import u8, u16, u32
from .errors import check

_TEXT = 49  # the longest word a settings line's text output receives


@dataclass
class TestSettings:
    """A test-settings file: the device name, eleven numbers and three texts."""
    device_name: str = ""
    resolution: int = 0
    fs: int = 0
    fin: int = 0
    number_of_samples: int = 0
    data_stream: int = 0
    data_encoding: int = 0
    coherency: int = 0
    fixed_parameter: int = 0
    enable_fft_averaging: int = 0
    number_of_trials: int = 0
    store_to_file: int = 0
    line_header: str = ""
    file_path: str = ""
    comments: str = ""

    _NUMBERS = ("resolution", "fs", "fin", "number_of_samples", "data_stream", "data_encoding",
                "coherency", "fixed_parameter", "enable_fft_averaging", "number_of_trials",
                "store_to_file")


def store_settings(path, settings: TestSettings) -> None:
    """Write the sixteen-line test-settings file."""
    record = _native.StoreSettings(*[getattr(settings, n) for n in TestSettings._NUMBERS])
    check("omraStoreSettingsToFile", _native.lib().omraStoreSettingsToFile(
        os.fsencode(path), settings.device_name.encode(), ctypes.byref(record),
        settings.line_header.encode(), settings.file_path.encode(), settings.comments.encode()))


def restore_settings(path) -> TestSettings:
    """Read a test-settings file back as the library reads it."""
    texts = [ctypes.create_string_buffer(_TEXT + 1) for _ in range(4)]
    numbers = [u32(0) for _ in TestSettings._NUMBERS]
    check("omraRestoreSettingsFromFile", _native.lib().omraRestoreSettingsFromFile(
        os.fsencode(path), texts[0], *[ctypes.byref(n) for n in numbers], texts[1], texts[2],
        texts[3]))
    words = [t.value.decode("latin-1") for t in texts]
    return TestSettings(words[0], *[ctypes.c_int32(n.value).value for n in numbers], *words[1:])


def store_address_values(path, pairs: Sequence[tuple[int, int]]) -> None:
    """Write an address/value file."""
    addresses = (u32 * max(1, len(pairs)))(*[a for a, _ in pairs])
    values = (u32 * max(1, len(pairs)))(*[v for _, v in pairs])
    check("omraStoreSPISettingsToFile", _native.lib().omraStoreSPISettingsToFile(
        os.fsencode(path), len(pairs), addresses, values))


def _line_reads(data: bytes, buffer: int = 100) -> int:
    """How many entries the reader stores: it reads the file in lines of at most
    buffer-1 bytes, so a longer line takes more than one entry."""
    count = 0
    for line in data.splitlines(keepends=True):
        count += -(-len(line) // (buffer - 1))
    return count


def restore_address_values(path) -> list[tuple[int, int]]:
    """Read an address/value file: one pair per line after the heading (a line that
    does not match gives (0, 0))."""
    with open(path, "rb") as f:
        data = f.read()
    entries = max(0, _line_reads(data) - 1)  # the first read takes the heading
    addresses = (u32 * max(1, entries))()
    values = (u32 * max(1, entries))()
    check("omraRestoreSPISettingsFromFile", _native.lib().omraRestoreSPISettingsFromFile(
        os.fsencode(path), addresses, values))
    return [(addresses[i], values[i]) for i in range(entries)]


def store_samples(path_ch0, path_ch1, ch0, ch1) -> None:
    """Write two sample files, one decimal code per line."""
    a = np.ascontiguousarray(ch0, dtype=np.uint16)
    b = np.ascontiguousarray(ch1, dtype=np.uint16)
    if a.shape != b.shape or a.ndim != 1:
        raise ValueError("both channels need the same number of samples")
    p16 = ctypes.POINTER(u16)
    check("omraStoreAcquisitionDataToFile", _native.lib().omraStoreAcquisitionDataToFile(
        os.fsencode(path_ch0), os.fsencode(path_ch1), len(a), a.ctypes.data_as(p16),
        b.ctypes.data_as(p16)))


def load_samples(path) -> np.ndarray:
    """A sample file (one decimal code per line) as a uint16 array."""
    return np.loadtxt(path, dtype=np.uint16, ndmin=1)


def store_results(path, row_name: str, results, line_header: str | None = None) -> None:
    """Append one results row (a mapping or an object with the sixteen fields:
    Fin, Fs, Vin, ENOB, SNR_C, SINAD_C, SNR_FS, SFDR_C, SFDR_FS, THD, NF, H2..H6)."""
    get = results.get if isinstance(results, dict) else lambda k: getattr(results, k)
    record = _native.FFTResults(*[float(get(k)) for k in _native.FFT_FIELDS])
    check("omraStoreResultsToFile", _native.lib().omraStoreResultsToFile(
        os.fsencode(path), row_name.encode(), 1 if line_header is not None else 0,
        (line_header or "").encode(), ctypes.byref(record)))


def store_register_list(path, registers: Sequence[tuple[str, int, int]], name_width: int = 10):
    """Write a register list file of (name, address, value) rows."""
    if not 0 < len(registers) <= 255:
        raise ValueError("a register list holds 1..255 rows")
    names = b"".join(n.encode()[:name_width].ljust(name_width, b"\0") for n, _, _ in registers)
    check("omraWriteRegListToFile", _native.lib().omraWriteRegListToFile(
        os.fsencode(path), names, (u16 * len(registers))(*[a for _, a, _ in registers]),
        (u8 * len(registers))(*[v for _, _, v in registers]), name_width, len(registers)))
