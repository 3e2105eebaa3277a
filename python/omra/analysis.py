"""The analysis of captures, through the analysis library: the metrics of a
spectrum (the results row and more), linearity from a sine histogram, and the
coherent input frequency."""
from __future__ import annotations

import ctypes
from dataclasses import dataclass, field
from typing import Optional

import numpy as np

from . import _native
from ._native import P, i32, u32
from .errors import OmraError

c_double = ctypes.c_double
u64 = ctypes.c_uint64
MAX_HARMONICS = 50

WINDOWS = {"none": 0, "hann": 1, "blackman-harris-4": 2, "blackman-harris-7": 3, "flat-top": 4}
ENCODINGS = {"offset": 0, "offset-binary": 0, "twos": 1, "twos-complement": 1}

WARNINGS = {0x01: "non-coherent", 0x02: "clipped", 0x04: "out-of-range", 0x08: "near-dc",
            0x10: "near-nyquist", 0x20: "harmonic-overlap", 0x40: "window-leakage"}


class _Options(ctypes.Structure):
    _fields_ = [("fs_hz", c_double), ("fin_hz", c_double), ("resolution_bits", u32),
                ("encoding", i32), ("window", i32), ("harmonics", u32),
                ("leakage_bins", i32), ("dc_bins", i32)]


class _Harmonic(ctypes.Structure):
    _fields_ = [("frequency_hz", c_double), ("folded_hz", c_double), ("dbc", c_double),
                ("dbfs", c_double), ("order", u32), ("bin", u32), ("overlaps", i32),
                ("counted", u32)]


class _Spur(ctypes.Structure):
    _fields_ = [("frequency_hz", c_double), ("dbc", c_double), ("dbfs", c_double),
                ("bin", u32), ("harmonic_order", u32)]


class _SpectrumResult(ctypes.Structure):
    _fields_ = [("record", _native.FFTResults), ("fs_hz", c_double), ("fin_hz", c_double),
                ("enob_fs", c_double), ("enbw_bins", c_double), ("worst_spur", _Spur),
                ("harmonics", _Harmonic * MAX_HARMONICS), ("harmonic_count", u32),
                ("samples", u32), ("captures", u32), ("fundamental_bin", u32),
                ("leakage_bins", u32), ("dc_bins", u32), ("window", i32), ("coherent", i32),
                ("warnings", u32), ("suggested_window", i32)]


class _LinearityResult(ctypes.Structure):
    _fields_ = [("dnl_min", c_double), ("dnl_max", c_double), ("inl_min", c_double),
                ("inl_max", c_double), ("dnl_min_code", u32), ("dnl_max_code", u32),
                ("inl_min_code", u32), ("inl_max_code", u32), ("first_code", u32),
                ("last_code", u32), ("missing_count", u32), ("codes", u32), ("samples", u64)]


assert ctypes.sizeof(_Options) == 40
assert ctypes.sizeof(_Harmonic) == 48
assert ctypes.sizeof(_SpectrumResult) == 2632
assert ctypes.sizeof(_LinearityResult) == 72

_lib = None


def _analysis():
    global _lib
    if _lib is None:
        lib = _native.load("analysis")
        pd = P(c_double)
        lib.omraAnalyzeSpectrum.argtypes = [pd, u32, u32, P(_Options), P(_SpectrumResult), pd, u32]
        lib.omraAnalyzeSpectrum.restype = i32
        lib.omraAnalyzeLinearity.argtypes = [pd, u64, u32, i32, P(_LinearityResult), pd, pd, u32,
                                             P(u32), u32]
        lib.omraAnalyzeLinearity.restype = i32
        lib.omraLinearityPhases.argtypes = [pd, u64, u32, i32, P(u64), P(u64), P(u64)]
        lib.omraLinearityPhases.restype = i32
        lib.omraCoherentFrequency.argtypes = [c_double, c_double, u32, pd, P(u64)]
        lib.omraCoherentFrequency.restype = i32
        lib.omraAnalysisStatusText.argtypes = [i32]
        lib.omraAnalysisStatusText.restype = ctypes.c_char_p
        lib.omraDefaultSpectrumOptions.argtypes = [P(_Options)]
        lib.omraDefaultSpectrumOptions.restype = None
        lib.omraAnalysisVersion.restype = ctypes.c_char_p
        _lib = lib
    return _lib


def _check(call: str, status: int) -> None:
    if status != 0:
        raise OmraError(call, status, _analysis().omraAnalysisStatusText(status).decode())


@dataclass(frozen=True)
class Harmonic:
    """One harmonic: where it would lie, where it lies after folding, its level."""
    order: int
    frequency_hz: float
    folded_hz: float
    dbc: float
    dbfs: float
    bin: int
    overlaps: bool
    counted: bool


@dataclass(frozen=True)
class Spur:
    """The largest spur outside DC and the fundamental."""
    frequency_hz: float
    dbc: float
    dbfs: float
    bin: int
    harmonic_order: int


@dataclass(frozen=True)
class Metrics:
    """The dynamic figures of a capture (dBc positive for SNR, SINAD, SFDR;
    negative for THD and the harmonics; a full-code-range sine reads 0 dBFS)."""
    samples: int
    captures: int
    fs_hz: float
    fin_hz: float
    window: str
    coherent: bool
    vin_dbfs: float
    enob: float
    enob_fs: float
    sinad_dbc: float
    snr_dbc: float
    snr_dbfs: float
    sfdr_dbc: float
    sfdr_dbfs: float
    thd_dbc: float
    nf_dbfs: float
    harmonics: list[Harmonic]
    worst_spur: Spur
    warnings: list[str]
    fundamental_bin: int
    leakage_bins: int
    suggested_window: Optional[str]
    spectrum_dbfs: np.ndarray = field(repr=False)

    def results_row(self) -> dict[str, float]:
        """The sixteen fields of a results row (Fin and Fs in MHz)."""
        h = {x.order: x.dbc for x in self.harmonics}
        return {"Fin": self.fin_hz / 1e6, "Fs": self.fs_hz / 1e6, "Vin": self.vin_dbfs,
                "ENOB": self.enob, "SNR_C": self.snr_dbc, "SINAD_C": self.sinad_dbc,
                "SNR_FS": self.snr_dbfs, "SFDR_C": self.sfdr_dbc, "SFDR_FS": self.sfdr_dbfs,
                "THD": self.thd_dbc, "NF": self.nf_dbfs,
                **{f"H{k}": h.get(k, 0.0) for k in range(2, 7)}}


@dataclass(frozen=True)
class Linearity:
    """DNL and INL by code (LSB; NaN where not measured, -1 DNL for a missing code)."""
    dnl: np.ndarray = field(repr=False)
    inl: np.ndarray = field(repr=False)
    dnl_min: float
    dnl_max: float
    inl_min: float
    inl_max: float
    missing_codes: list[int]
    first_code: int
    last_code: int
    samples: int
    phases: int = 0
    phases_needed: int = 0
    suggested_cycles: int = 0

    @property
    def phases_too_few(self) -> bool:
        """Fewer phases of the sine met than the histogram needs (pi x 2^N):
        DNL then reads the gaps between them; suggested_cycles / samples x Fs
        is a Fin that works."""
        return self.phases < self.phases_needed


def resolution_of(codes) -> int:
    """The fewest bits that hold the largest code, as the tool infers it."""
    top = int(np.max(codes)) if np.size(codes) else 1
    return max(1, top).bit_length()


def analyze(codes, fs_hz: float, resolution: Optional[int] = None, *, encoding: str = "offset",
            fin_hz: Optional[float] = None, window: str = "none", harmonics: int = 6,
            leakage_bins: Optional[int] = None, dc_bins: Optional[int] = None) -> Metrics:
    """Dynamic analysis of one channel's codes. A 2-D array (captures x samples)
    averages the power spectra of its rows. Without a resolution, the fewest
    bits that hold the largest code."""
    data = np.ascontiguousarray(codes, dtype=np.float64)
    if resolution is None:
        resolution = resolution_of(data)
    if data.ndim == 1:
        data = data[np.newaxis, :]
    if data.ndim != 2:
        raise ValueError("codes: one capture, or captures x samples")
    if window not in WINDOWS:
        raise ValueError(f"window: one of {', '.join(WINDOWS)}")
    if encoding not in ENCODINGS:
        raise ValueError('encoding: "offset" or "twos"')
    lib = _analysis()
    options = _Options()
    lib.omraDefaultSpectrumOptions(ctypes.byref(options))
    options.fs_hz = fs_hz
    options.fin_hz = fin_hz or 0.0
    options.resolution_bits = resolution
    options.encoding = ENCODINGS[encoding]
    options.window = WINDOWS[window]
    options.harmonics = harmonics
    if leakage_bins is not None:
        options.leakage_bins = leakage_bins
    if dc_bins is not None:
        options.dc_bins = dc_bins
    captures, samples = data.shape
    spectrum = np.zeros(samples // 2 + 1)
    result = _SpectrumResult()
    pd = P(c_double)
    _check("omraAnalyzeSpectrum", lib.omraAnalyzeSpectrum(
        data.ctypes.data_as(pd), captures, samples, ctypes.byref(options), ctypes.byref(result),
        spectrum.ctypes.data_as(pd), len(spectrum)))
    r = result.record
    names = {v: k for k, v in WINDOWS.items()}
    return Metrics(
        samples=result.samples, captures=result.captures, fs_hz=result.fs_hz,
        fin_hz=result.fin_hz, window=names.get(result.window, str(result.window)),
        coherent=bool(result.coherent), vin_dbfs=r.Vin, enob=r.ENOB, enob_fs=result.enob_fs,
        sinad_dbc=r.SINAD_C, snr_dbc=r.SNR_C, snr_dbfs=r.SNR_FS, sfdr_dbc=r.SFDR_C,
        sfdr_dbfs=r.SFDR_FS, thd_dbc=r.THD, nf_dbfs=r.NF,
        harmonics=[Harmonic(h.order, h.frequency_hz, h.folded_hz, h.dbc, h.dbfs, h.bin,
                            bool(h.overlaps), bool(h.counted))
                   for h in result.harmonics[:result.harmonic_count]],
        worst_spur=Spur(result.worst_spur.frequency_hz, result.worst_spur.dbc,
                        result.worst_spur.dbfs, result.worst_spur.bin,
                        result.worst_spur.harmonic_order),
        warnings=[name for bit, name in WARNINGS.items() if result.warnings & bit],
        fundamental_bin=result.fundamental_bin, leakage_bins=result.leakage_bins,
        suggested_window=names.get(result.suggested_window),
        spectrum_dbfs=spectrum)


def linearity(codes, resolution: int, *, encoding: str = "offset") -> Linearity:
    """Static linearity from the histogram of a sine that spans the code range."""
    data = np.ascontiguousarray(codes, dtype=np.float64).ravel()
    if encoding not in ENCODINGS:
        raise ValueError('encoding: "offset" or "twos"')
    lib = _analysis()
    n = 1 << resolution if 0 < resolution <= 24 else 0
    dnl = np.zeros(max(1, n))
    inl = np.zeros(max(1, n))
    missing = (u32 * max(1, n))()
    result = _LinearityResult()
    pd = P(c_double)
    _check("omraAnalyzeLinearity", lib.omraAnalyzeLinearity(
        data.ctypes.data_as(pd), len(data), resolution, ENCODINGS[encoding],
        ctypes.byref(result), dnl.ctypes.data_as(pd), inl.ctypes.data_as(pd), n, missing,
        max(1, n)))
    phases, needed, suggested = u64(0), u64(0), u64(0)
    if len(data) >= 16:
        _check("omraLinearityPhases", lib.omraLinearityPhases(
            data.ctypes.data_as(pd), len(data), resolution, ENCODINGS[encoding],
            ctypes.byref(phases), ctypes.byref(needed), ctypes.byref(suggested)))
    return Linearity(dnl=dnl[:n], inl=inl[:n], dnl_min=result.dnl_min, dnl_max=result.dnl_max,
                     inl_min=result.inl_min, inl_max=result.inl_max,
                     missing_codes=list(missing[:min(result.missing_count, n)]),
                     first_code=result.first_code, last_code=result.last_code,
                     samples=result.samples, phases=phases.value, phases_needed=needed.value,
                     suggested_cycles=suggested.value)


def coherent_frequency(fs_hz: float, fin_hz: float, samples: int) -> tuple[float, int]:
    """The coherent input frequency nearest fin_hz, and its cycle count in N samples."""
    lib = _analysis()
    f = c_double(0)
    cycles = u64(0)
    _check("omraCoherentFrequency", lib.omraCoherentFrequency(
        fs_hz, fin_hz, samples, ctypes.byref(f), ctypes.byref(cycles)))
    return f.value, cycles.value
