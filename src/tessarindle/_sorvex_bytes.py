"""Conversions of simulation-package objects used by the extension's medium adapter.

The byte form is the one of :mod:`sorvex.serialization`: two zero bytes
followed by compact, key-sorted UTF-8 JSON.  Reading only rebuilds classes of
the simulation package's fixed allow-list.

``sorvex`` is imported on first use rather than with this package, so that
importing the package loads nothing ahead of the native module's own checks.
"""

from __future__ import annotations

from typing import Any


def _sorvex_to_bytes(obj: Any) -> bytes:
    """Byte form of a simulation object; TypeError for anything that has none."""
    from sorvex import serialization
    from sorvex.components.base import SorvexBaseModel

    if not isinstance(obj, SorvexBaseModel):
        raise TypeError(f"Expected a sorvex object, got {type(obj).__name__}.")
    data: bytes = serialization.to_bytes(obj)
    return data


def _sorvex_from_bytes(data: Any) -> Any:
    """Simulation object from its byte form.

    Raises TypeError when ``data`` is not bytes-like and ValueError when it is
    not a valid byte form (wrong prefix, bad JSON, unknown class, bad fields).
    """
    from sorvex import serialization

    return serialization.from_bytes(data)


def _sorvex_to_str(obj: Any) -> str:
    """Readable text of a simulation object."""
    from sorvex import serialization

    text: str = serialization.to_str(obj)
    return text
