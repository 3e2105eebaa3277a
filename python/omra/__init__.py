"""The omra ADC test bench from Python.

    import omra
    with omra.Bench() as bench:             # OMRA_PLATFORM=sim for the simulated bench
        ch0, ch1 = bench.capture(65536)
    metrics = omra.analyze(ch0, fs_hz=10e6, resolution=12)
    print(metrics.enob, metrics.sfdr_dbc)

Every failing call raises OmraError with the status code and its meaning.
"""
from .analysis import (Harmonic, Linearity, Metrics, Spur, analyze, coherent_frequency,
                       linearity)
from .bench import Bench, BoardInfo, SearchResult
from .errors import OmraError, meaning
from .measurement import TestRow, run_test
from .sweep import Sweep, read_sweep_table, run_sweep
from . import runs
from .files import (TestSettings, load_samples, restore_address_values, restore_settings,
                    store_address_values, store_register_list, store_results, store_samples,
                    store_settings)

from ._project_version import version as _version

__version__ = _version()

__all__ = ["runs", "run_test", "TestRow", "run_sweep", "read_sweep_table", "Sweep", "analyze", "linearity", "coherent_frequency", "Metrics", "Linearity", "Harmonic",
           "Spur", "Bench", "BoardInfo", "SearchResult", "OmraError", "meaning", "TestSettings",
           "load_samples", "restore_address_values", "restore_settings",
           "store_address_values", "store_register_list", "store_results", "store_samples",
           "store_settings", "__version__"]
