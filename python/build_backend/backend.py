"""A minimal build backend for a pure-Python package (wheel and sdist), so that
installing needs no index. It packs the `omra` folder, and any omra libraries
placed in it, as they are."""
from __future__ import annotations

import base64
import hashlib
import importlib.util
import io
import os
import tarfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
NAME = "omra"


def _project_version_module():
    # Loaded alone: importing the package would import numpy.
    spec = importlib.util.spec_from_file_location("_omra_project_version",
                                                  ROOT / NAME / "_project_version.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def _version() -> str:
    """The version CMake's project() names; in an sdist, the one it recorded."""
    found = _project_version_module().from_cmake_lists(ROOT.parent / "CMakeLists.txt")
    if found:
        return found
    pkg_info = ROOT / "PKG-INFO"
    if pkg_info.exists():
        for line in pkg_info.read_text().splitlines():
            if line.startswith("Version:"):
                return line.split(":", 1)[1].strip()
    raise RuntimeError("no version: neither ../CMakeLists.txt nor PKG-INFO names one")


def _version_file() -> bytes:
    return f'version = "{_version()}"\n'.encode()


def _metadata() -> str:
    return (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {_version()}\n"
            "Summary: The omra ADC test bench from Python\nLicense: MIT\n"
            "Requires-Python: >=3.9\nRequires-Dist: numpy\n")


def _package_files():
    for path in sorted((ROOT / NAME).rglob("*")):
        if path.is_file() and "__pycache__" not in path.parts and path.name != "_version.py":
            yield path


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _version()
    dist_info = f"{NAME}-{version}.dist-info"
    wheel_name = f"{NAME}-{version}-py3-none-any.whl"
    records = []
    with zipfile.ZipFile(Path(wheel_directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as whl:
        def add(name: str, data: bytes):
            whl.writestr(name, data)
            records.append(_record_line(name, data))
        for path in _package_files():
            add(path.relative_to(ROOT).as_posix(), path.read_bytes())
        add(f"{NAME}/_version.py", _version_file())
        add(f"{dist_info}/METADATA", _metadata().encode())
        add(f"{dist_info}/WHEEL", b"Wheel-Version: 1.0\nGenerator: omra\nRoot-Is-Purelib: true\n"
                                  b"Tag: py3-none-any\n")
        license_file = ROOT.parent / "LICENSE"
        if license_file.exists():
            add(f"{dist_info}/LICENSE", license_file.read_bytes())
        records.append(f"{dist_info}/RECORD,,")
        whl.writestr(f"{dist_info}/RECORD", "\n".join(records) + "\n")
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    base = f"{NAME}-{_version()}"
    name = f"{base}.tar.gz"
    with tarfile.open(Path(sdist_directory) / name, "w:gz") as tar:
        for rel in ["pyproject.toml", "build_backend/backend.py"]:
            tar.add(ROOT / rel, f"{base}/{rel}")
        for path in _package_files():
            tar.add(path, f"{base}/{path.relative_to(ROOT).as_posix()}")
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata().encode()
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    return name
