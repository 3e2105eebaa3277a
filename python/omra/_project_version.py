"""The package's version: the one CMake's project() names in the source tree's
CMakeLists.txt, or, once built, the one the build wrote into _version.py.
Plain Python, so that the build backend can load this file alone."""
from __future__ import annotations

import re
from pathlib import Path

_PROJECT = re.compile(r"project\(\s*omra\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)")


def from_cmake_lists(path: Path) -> str | None:
    """The version in a CMakeLists.txt's project(omra VERSION ...), or None."""
    try:
        match = _PROJECT.search(path.read_text())
    except OSError:
        return None
    return match.group(1) if match else None


def version() -> str:
    try:
        from ._version import version as built  # written into the wheel by the build
        return built
    except ImportError:
        found = from_cmake_lists(Path(__file__).resolve().parents[2] / "CMakeLists.txt")
        return found or "0+unknown"
