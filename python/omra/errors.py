"""The exception every failing call raises, carrying the status and its meaning."""
from __future__ import annotations

from typing import Optional


class OmraError(Exception):
    """A call into the omra library returned a status other than 0.

    ``status`` is the signed 32-bit code, ``call`` the export that returned it and
    ``meaning`` the library's own one-line text for the code."""

    def __init__(self, call: str, status: int, meaning: str):
        self.call = call
        self.status = status
        self.meaning = meaning
        super().__init__(f"{call} returned {status}: {meaning}")


def meaning(status: int, call: Optional[str] = None) -> str:
    """The library's one-line meaning of a status code, as ``call`` returned it."""
    from . import _native
    return _native.status_meaning(status, call)


def check(call: str, status: int) -> None:
    if status != 0:
        raise OmraError(call, status, meaning(status, call))
