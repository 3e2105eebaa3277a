"""Loading the omra C libraries and declaring the prototypes of their exports."""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
from pathlib import Path
from typing import Optional

_HERE = Path(__file__).resolve().parent

if sys.platform == "win32":
    _NAMES = {"omra": ["omra.dll"], "analysis": ["omra_analysis.dll"],
              "bench": ["omra_bench.dll"], "records": ["omra_records.dll"]}
    # The exports are __stdcall on 32-bit Windows: WinDLL speaks it. x64 has
    # one calling convention, which CDLL speaks.
    if ctypes.sizeof(ctypes.c_void_p) == 4:
        _Loader = getattr(ctypes, "WinDLL", ctypes.CDLL)
    else:
        _Loader = ctypes.CDLL
    _AnalysisLoader = ctypes.CDLL
elif sys.platform == "darwin":
    _NAMES = {"omra": ["libomra.dylib"], "analysis": ["libomra_analysis.dylib"],
              "bench": ["libomra_bench.dylib"], "records": ["libomra_records.dylib"]}
    _Loader = ctypes.CDLL
    _AnalysisLoader = ctypes.CDLL
else:
    _NAMES = {"omra": ["libomra.so", "libomra.so.1"],
              "analysis": ["libomra_analysis.so", "libomra_analysis.so.1"],
              "bench": ["libomra_bench.so", "libomra_bench.so.1"],
              "records": ["libomra_records.so", "libomra_records.so.1"]}
    _Loader = ctypes.CDLL
    _AnalysisLoader = ctypes.CDLL

_ENV = {"omra": "OMRA_LIBRARY", "analysis": "OMRA_ANALYSIS_LIBRARY",
        "bench": "OMRA_BENCH_LIBRARY", "records": "OMRA_RECORDS_LIBRARY"}


def _candidates(which: str) -> list[str]:
    """Where a library is looked for, in order: the environment variable,
    beside this package, beside the main library, then the system's search."""
    found: list[str] = []
    env = os.environ.get(_ENV[which])
    if env:
        found.append(env)
    if which != "omra" and os.environ.get("OMRA_LIBRARY"):
        main_dir = Path(os.environ["OMRA_LIBRARY"]).resolve().parent
        found += [str(main_dir / name) for name in _NAMES[which]]
        found += [str(main_dir / "src" / which / name) for name in _NAMES[which]]
    found += [str(_HERE / name) for name in _NAMES[which]]
    system = ctypes.util.find_library(_NAMES[which][0].removeprefix("lib").split(".")[0])
    if system:
        found.append(system)
    found += _NAMES[which]
    return found


def load(which: str) -> ctypes.CDLL:
    """Load the main library ("omra"), the analysis library ("analysis"), the
    host library ("bench") or the run records' library ("records")."""
    loader = _Loader if which == "omra" else _AnalysisLoader
    errors = []
    explicit = os.environ.get(_ENV[which])
    for path in _candidates(which):
        if os.sep in path and not os.path.exists(path):
            if path == explicit:
                raise OSError(f"{_ENV[which]}={explicit}: no such file")
            continue
        try:
            return loader(path)
        except OSError as e:  # try the next place
            if path == explicit:
                raise
            errors.append(f"{path}: {e}")
    raise OSError(f"cannot load the omra {which} library; set {_ENV[which]} to its path"
                  + ("" if not errors else " (" + "; ".join(errors) + ")"))


u8, u16, u32, i32 = ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32, ctypes.c_int32
P = ctypes.POINTER


class StoreSettings(ctypes.Structure):
    _fields_ = [(name, i32) for name in (
        "Resolution", "Fs", "Fin", "NumberOfSamples", "DataStream", "DataEncoding",
        "Coherency", "FixedParameter", "EnableFftAveraging", "NumberOfTrials", "StoreToFile")]


FFT_FIELDS = ("Fin", "Fs", "Vin", "ENOB", "SNR_C", "SINAD_C", "SNR_FS", "SFDR_C", "SFDR_FS",
              "THD", "NF", "H2", "H3", "H4", "H5", "H6")


class FFTResults(ctypes.Structure):
    _fields_ = [(name, ctypes.c_double) for name in FFT_FIELDS]


class CalBias(ctypes.Structure):
    _fields_ = [(f"c{k}", u8) for k in range(12)]


class SessionBoards(ctypes.Structure):
    """What a session's search found (omra_session_boards)."""
    _fields_ = [("search_status", i32), ("fpga_handle", u32), ("fifo_handle", ctypes.c_void_p),
                ("converter_handle", u32), ("device_type", u8)]


assert ctypes.sizeof(StoreSettings) == 44
assert ctypes.sizeof(FFTResults) == 128
assert ctypes.sizeof(CalBias) == 12

# The 21 exports: name -> argument types. Every one returns a signed 32-bit status.
EXPORTS = {
    "omraSearchBoard": [P(u32), P(ctypes.c_void_p), P(u32), P(u8)],
    "omraCloseBoard": [u32, ctypes.c_void_p, u32],
    "omraGetVraxInfo": [u32, P(u8), P(u8), P(u8), P(u8), P(u8), P(u8), ctypes.c_char_p,
                        ctypes.c_char_p],
    "omraSetVraxFpgaConfigFlashFile": [u32, ctypes.c_char_p],
    "omraSetVraxDfsZANParameter": [u32, u8, ctypes.c_char_p],
    "omraSetVraxDfsClock": [u32, u8, ctypes.c_char_p, u32, i32],
    "omraSetVraxAcquisitionMode": [u32, ctypes.c_void_p, u32, u8, u8, u8, u8, P(u16), P(u16)],
    "omraADCWriteRegisters": [u32, u8, P(u16), P(u8)],
    "omraReadRegList": [P(u32), u32, P(u16), P(u8)],
    "omraADCReadAllRegisters": [u32, P(u8)],
    "omraADCRegComparison": [u32, u16, u16, P(u8), P(u8)],
    "omraADCForceCalibrationSequence": [u32],
    "omraADCForceCalibration": [u32, u8, u8, u8, u8, P(CalBias)],
    "omraWriteRegListToFile": [ctypes.c_char_p, ctypes.c_char_p, P(u16), P(u8), u8, u8],
    "omraWriteFileToReg": [P(u32), ctypes.c_char_p],
    "omraStoreSettingsToFile": [ctypes.c_char_p, ctypes.c_char_p, P(StoreSettings),
                                ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p],
    "omraRestoreSettingsFromFile": [ctypes.c_char_p, ctypes.c_char_p] + [P(u32)] * 11
                                   + [ctypes.c_char_p] * 3,
    "omraStoreSPISettingsToFile": [ctypes.c_char_p, u32, P(u32), P(u32)],
    "omraRestoreSPISettingsFromFile": [ctypes.c_char_p, P(u32), P(u32)],
    "omraStoreAcquisitionDataToFile": [ctypes.c_char_p, ctypes.c_char_p, u32, P(u16), P(u16)],
    "omraStoreResultsToFile": [ctypes.c_char_p, ctypes.c_char_p, u8, ctypes.c_char_p,
                               P(FFTResults)],
}

_lib = None


def lib() -> ctypes.CDLL:
    """The library whose exports a bench calls: the host library when it can be
    found (it carries the 21 exports as well, so that every call shares one
    platform binding), else the plain library."""
    global _lib
    if _lib is None:
        host = bench_lib()
        if host is not None:
            _lib = host
        else:
            loaded = load("omra")
            _declare_exports(loaded)
            _lib = loaded
    return _lib


def _declare_exports(loaded) -> None:
    for name, args in EXPORTS.items():
        fn = getattr(loaded, name)
        fn.argtypes = args
        fn.restype = i32


# ---- the host library: the exports' companions for hosts in other languages ----
# It carries the 21 exports too, so that a flash job with progress and the other
# exports share one platform binding (one set of handles) in the process.
_bench = None
_bench_tried = False

PROGRESS_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, u32, u32, ctypes.c_void_p)
PHASES = ("erasing", "programming", "reading")


def bench_lib():
    """The host library when it can be found, else None."""
    global _bench, _bench_tried
    if not _bench_tried:
        _bench_tried = True
        try:
            loaded = load("bench")
        except OSError:
            return None
        loaded.omra_status_meaning.argtypes = [i32]
        loaded.omra_status_meaning.restype = ctypes.c_char_p
        loaded.omra_status_name.argtypes = [i32]
        loaded.omra_status_name.restype = ctypes.c_char_p
        loaded.omra_readable_addresses.argtypes = [u16, u16, P(u16), u32]
        loaded.omra_readable_addresses.restype = u32
        loaded.omra_sample_format.argtypes = [u8, P(u32), P(u32)]
        loaded.omra_sample_format.restype = i32
        loaded.omra_flash_program.argtypes = [u32, ctypes.c_char_p, PROGRESS_FN, ctypes.c_void_p]
        loaded.omra_flash_program.restype = i32
        loaded.omra_flash_read.argtypes = [u32, u32, P(u8), u32, PROGRESS_FN, ctypes.c_void_p]
        loaded.omra_sim_set_signal.argtypes = [ctypes.c_double, ctypes.c_double]
        loaded.omra_sim_set_signal.restype = i32
        loaded.omra_flash_read.restype = i32
        loaded.omra_status_meaning_of.argtypes = [i32, ctypes.c_char_p, ctypes.c_char_p, u32]
        loaded.omra_status_meaning_of.restype = u32
        loaded.omra_session_open.argtypes = [i32, P(ctypes.c_void_p), P(SessionBoards)]
        loaded.omra_session_open.restype = i32
        loaded.omra_session_capture.argtypes = [ctypes.c_void_p, u32, u8, u8, i32, i32, P(u16),
                                                P(u16)]
        loaded.omra_session_capture.restype = i32
        loaded.omra_session_failed_step.argtypes = [ctypes.c_void_p]
        loaded.omra_session_failed_step.restype = ctypes.c_char_p
        loaded.omra_session_close.argtypes = [ctypes.c_void_p]
        loaded.omra_session_close.restype = i32
        _declare_exports(loaded)
        _bench = loaded
    return _bench


def need_bench_lib(purpose: str):
    """The host library, or OSError saying what it is needed for."""
    host = bench_lib()
    if host is None:
        raise OSError(f"the omra host library (libomra_bench) is needed {purpose}")
    return host


def status_meaning(status: int, call: Optional[str] = None) -> str:
    """The meaning of a status as ``call`` (an export or a step) returned it:
    the call decides whether it is an errno, a device library's or the
    library's own code."""
    host = bench_lib()
    if host is not None:
        if call is not None:
            out = ctypes.create_string_buffer(256)
            host.omra_status_meaning_of(status, call.encode(), out, len(out))
            return out.value.decode(errors="replace")
        text = host.omra_status_meaning(status)
        if text:
            return text.decode()
    return "not a status of the library (a device library's or the C library's own)"


def readable_count(first: int, last: int) -> int:
    """How many readable converter registers first..last holds."""
    host = need_bench_lib("for register ranges")
    return host.omra_readable_addresses(first, last, None, 0)


def readable_addresses(first: int = 0, last: int = 0x143) -> list[int]:
    host = need_bench_lib("for register ranges")
    out = (u16 * 512)()
    n = host.omra_readable_addresses(first, last, out, 512)
    return list(out[:n])


def sample_format(device_type: int) -> tuple[int, int]:
    """(width in bits, channels) of a converter's samples."""
    host = need_bench_lib("for sample formats")
    width, channels = u32(0), u32(0)
    from .errors import check
    check("omra_sample_format",
          host.omra_sample_format(device_type, ctypes.byref(width), ctypes.byref(channels)))
    return width.value, channels.value


# The status of a test or sweep stopped on request.
CANCELLED = 241


class StoppableRun:
    """The progress of a long run (a test, a sweep) that the host may stop.

    ``relay(*figures, user)`` is the C callback: it calls
    ``progress(*figures)``, and when that returns False, or raises
    (KeyboardInterrupt included), it calls ``stop()`` so that the run ends
    after its step. ``finish`` then raises what progress raised, or the run's
    failure unless it was stopped on request."""

    def __init__(self, progress, stop):
        self.progress, self.stop = progress, stop
        self.error: list[BaseException] = []
        self.stopped = False

    def relay(self, *args):
        figures = args[:-1]
        try:
            if self.progress is not None and self.progress(*figures) is False:
                self.stopped = True
                self.stop()
        except BaseException as e:  # raised again once the run has returned
            self.error.append(e)
            self.stop()

    def finish(self, function: str, status: int, message) -> None:
        from .errors import OmraError
        if self.error:
            raise self.error[0]
        if status != 0 and not (status == CANCELLED and self.stopped):
            raise OmraError(function, status, message.value.decode(errors="replace") or status_meaning(status))


def _relay(progress, error):
    """A C progress callback calling progress(phase, done, total); False cancels."""
    def relay(phase, done, total, _user):
        try:
            name = PHASES[phase] if 0 <= phase < len(PHASES) else str(phase)
            return 0 if progress is None or progress(name, done, total) is not False else 1
        except BaseException as e:  # raised again once the library has returned
            error.append(e)
            return 1
    return PROGRESS_FN(relay)


def program_flash(fpga_handle: int, image: bytes, progress) -> None:
    from .errors import check
    host = bench_lib()
    if host is None:
        # The plain library has no progress; report the whole job at its end.
        check("omraSetVraxFpgaConfigFlashFile",
              lib().omraSetVraxFpgaConfigFlashFile(fpga_handle, image))
        if progress is not None:
            pages = -(-os.path.getsize(image) // 256)
            progress("programming", pages, pages)
        return
    error: list[BaseException] = []
    status = host.omra_flash_program(fpga_handle, image, _relay(progress, error), None)
    if error:
        raise error[0]
    check("omra_flash_program", status)


def read_flash(fpga_handle: int, address: int, length: int, progress=None) -> bytes:
    from .errors import check
    host = need_bench_lib("to read the flash back")
    out = (u8 * max(1, length))()
    error: list[BaseException] = []
    status = host.omra_flash_read(fpga_handle, address, out, length, _relay(progress, error), None)
    if error:
        raise error[0]
    check("omra_flash_read", status)
    return bytes(out)[:length]


def sim_set_signal(frequency_hz: float, level: float) -> None:
    from .errors import check
    host = need_bench_lib("for the simulated signal")
    check("omra_sim_set_signal", host.omra_sim_set_signal(frequency_hz, level))
