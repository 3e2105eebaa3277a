import os
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

# The simulated bench, unless the run names another platform.
os.environ.setdefault("OMRA_PLATFORM", "sim")
if "OMRA_LIBRARY" not in os.environ:
    default = HERE.parent.parent / "build" / "debug" / "libomra.so"
    if default.exists():
        os.environ["OMRA_LIBRARY"] = str(default)


@pytest.fixture
def in_tmp(tmp_path, monkeypatch):
    """Run in a temporary folder: the capture writes its trace file test.txt there."""
    monkeypatch.chdir(tmp_path)
    return tmp_path
