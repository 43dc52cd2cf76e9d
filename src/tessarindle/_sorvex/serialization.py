"""Canonical byte form of sorvex models.

Byte form: the two bytes ``00 00`` followed by UTF-8 JSON text of the model's
document, written with sorted keys and compact separators.  A document is a
JSON object ``{"type": <class name>, <field>: <value>, ...}`` holding every
field of the model.  Field values are encoded as follows:

* ``None``, bools, ints, strings and finite floats: the JSON value itself;
* tuples, lists and NumPy arrays: JSON arrays (arrays through ``tolist()``);
* NumPy scalars: their Python value;
* nested models: their own document;
* complex numbers: ``{"type": "complex", "real": r, "imag": i}``;
* non-finite floats: ``{"type": "float", "value": "nan" | "inf" | "-inf"}``;
* bytes: ``{"type": "bytes", "value": <standard base64 with padding>}``;
* string-keyed mappings: ``{"type": "dict", "value": {...}}``.

The tags ``complex``, ``float``, ``bytes`` and ``dict`` are reserved and are
never class names.  Reading resolves class names only through
:data:`ALLOWED_CLASSES`, a fixed table of this package's own model classes;
every other name, and any malformed input, raises :class:`SerializationError`
(a ValueError).  Equal models produce identical bytes.
"""

from __future__ import annotations

import base64
import binascii
import json
import math
import numbers
from collections.abc import Mapping
from types import MappingProxyType

import numpy

from .components.base import SorvexBaseModel
from .components.boundary import PML, Boundary, BoundarySpec, PECBoundary, Periodic
from .components.geometry.base import Box, ClipOperation, Cylinder, GeometryGroup, Transformed
from .components.geometry.mesh import TriangleMesh
from .components.geometry.polyslab import ComplexPolySlabBase, PolySlab
from .components.grid import AutoGrid, CornerFinderSpec, GridRefinement, GridSpec, LayerRefinementSpec
from .components.medium import LossyMetalMedium, Medium, PECMedium
from .components.microwave import (
    AxisAlignedCurrentIntegral,
    AxisAlignedVoltageIntegral,
    Custom2DCurrentIntegral,
    Custom2DVoltageIntegral,
    ImpedanceCalculator,
)
from .components.mode_spec import ModeSortSpec, ModeSpec
from .components.monitor import GaussianOverlapMonitor, ModeMonitor
from .components.simulation import Simulation
from .components.source import GaussianBeam, GaussianPulse, ModeSource
from .components.structure import MeshOverrideStructure, Structure
from .plugins.mode.mode_solver import ModeSolver

PREFIX = b"\x00\x00"

#: Maximum nesting of JSON arrays and objects in a document.
MAX_DEPTH = 200

TAG_COMPLEX = "complex"
TAG_FLOAT = "float"
TAG_BYTES = "bytes"
TAG_DICT = "dict"
RESERVED_TAGS = frozenset((TAG_COMPLEX, TAG_FLOAT, TAG_BYTES, TAG_DICT))

#: The only classes that documents can name.
ALLOWED_CLASSES: Mapping[str, type] = MappingProxyType(
    {
        cls.__name__: cls
        for cls in (
            AutoGrid,
            AxisAlignedCurrentIntegral,
            AxisAlignedVoltageIntegral,
            Boundary,
            BoundarySpec,
            Box,
            ClipOperation,
            ComplexPolySlabBase,
            CornerFinderSpec,
            Custom2DCurrentIntegral,
            Custom2DVoltageIntegral,
            Cylinder,
            GaussianBeam,
            GaussianOverlapMonitor,
            GaussianPulse,
            GeometryGroup,
            GridRefinement,
            GridSpec,
            ImpedanceCalculator,
            LayerRefinementSpec,
            LossyMetalMedium,
            Medium,
            MeshOverrideStructure,
            ModeMonitor,
            ModeSolver,
            ModeSortSpec,
            ModeSource,
            ModeSpec,
            PECBoundary,
            PECMedium,
            Periodic,
            PML,
            PolySlab,
            Simulation,
            Structure,
            Transformed,
            TriangleMesh,
        )
    }
)

assert not RESERVED_TAGS & ALLOWED_CLASSES.keys()

_NON_FINITE = {"nan": math.nan, "inf": math.inf, "-inf": -math.inf}


class SerializationError(ValueError):
    """Data that is not a valid serialised sorvex model."""


# -- writing ----------------------------------------------------------------------


def _class_tag(obj, strict):
    cls = type(obj)
    if ALLOWED_CLASSES.get(cls.__name__) is cls:
        return cls.__name__
    if strict:
        raise TypeError(f"Objects of class '{cls.__module__}.{cls.__qualname__}' cannot be serialised.")
    # Only used for comparisons: keep foreign classes apart from the package's own.
    return f"{cls.__module__}.{cls.__qualname__}"


def _encode_float(value):
    if math.isfinite(value):
        return value
    return {"type": TAG_FLOAT, "value": "nan" if math.isnan(value) else ("inf" if value > 0 else "-inf")}


def encode_value(value, *, strict=True, _depth=0):
    """JSON-compatible, data-only encoding of one value (see the module documentation)."""
    if _depth > MAX_DEPTH:
        raise ValueError("Value is nested too deeply to be serialised.")
    depth = _depth + 1
    if value is None or isinstance(value, (bool, str)):
        return value
    if isinstance(value, SorvexBaseModel):
        doc = {"type": _class_tag(value, strict)}
        for name, item in value.fields().items():
            doc[name] = encode_value(item, strict=strict, _depth=depth)
        return doc
    if isinstance(value, numpy.ndarray):
        if value.dtype.kind in "biu" or (value.dtype.kind == "f" and numpy.isfinite(value).all()):
            if value.ndim + _depth > MAX_DEPTH:
                raise ValueError("Value is nested too deeply to be serialised.")
            # Already plain JSON data: skip the per-element walk.
            return value.tolist()
        return encode_value(value.tolist(), strict=strict, _depth=_depth)
    if isinstance(value, numpy.generic):
        return encode_value(value.item(), strict=strict, _depth=_depth)
    if isinstance(value, numbers.Integral):
        return int(value)
    if isinstance(value, numbers.Real):
        return _encode_float(float(value))
    if isinstance(value, numbers.Complex):
        value = complex(value)
        return {"type": TAG_COMPLEX, "real": _encode_float(value.real), "imag": _encode_float(value.imag)}
    if isinstance(value, (bytes, bytearray, memoryview)):
        return {"type": TAG_BYTES, "value": base64.b64encode(bytes(value)).decode("ascii")}
    if isinstance(value, (tuple, list)):
        return [encode_value(v, strict=strict, _depth=depth) for v in value]
    if isinstance(value, Mapping):
        items = {}
        for key, item in value.items():
            if not isinstance(key, str):
                raise TypeError(f"Mapping keys must be strings to be serialised, not {type(key).__name__}.")
            items[key] = encode_value(item, strict=strict, _depth=depth + 1)
        return {"type": TAG_DICT, "value": items}
    raise TypeError(f"Values of type '{type(value).__name__}' cannot be serialised.")


def _dump(doc) -> str:
    return json.dumps(doc, sort_keys=True, separators=(",", ":"), ensure_ascii=False, allow_nan=False)


def canonical_text(obj, *, strict=True) -> str:
    """Compact, key-sorted JSON text of a model's document."""
    if not isinstance(obj, SorvexBaseModel):
        raise TypeError(f"Expected a sorvex model, got {type(obj).__name__}.")
    return _dump(encode_value(obj, strict=strict))


def to_json(obj) -> dict:
    """Document of a model: a dict of JSON data with a "type" key."""
    return json.loads(canonical_text(obj))


def to_bytes(obj) -> bytes:
    """Byte form of a model: two zero bytes followed by its canonical JSON text."""
    return PREFIX + canonical_text(obj).encode("utf-8")


def to_str(obj) -> str:
    """Readable, deterministic text of a model (or ``repr`` of anything else)."""
    return repr(obj)


# -- reading ----------------------------------------------------------------------


def _reject_constant(name):
    raise SerializationError(f"Invalid JSON number '{name}'.")


def _unique_keys(pairs):
    result = {}
    for key, value in pairs:
        if key in result:
            raise SerializationError(f"Duplicate key {key!r} in JSON object.")
        result[key] = value
    return result


def _expect_keys(doc, keys, tag):
    if set(doc) != keys:
        raise SerializationError(f"A '{tag}' value needs exactly the keys {sorted(keys)}; got {sorted(doc)}.")


def _decode_float(value, where):
    if isinstance(value, dict):
        return _decode_tagged(value, 0, where)
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise SerializationError(f"{where} must be a number.")
    return float(value)


def _decode_tagged(doc, depth, where):
    tag = doc.get("type")
    if not isinstance(tag, str):
        raise SerializationError(f"{where}: JSON object without a string 'type'.")
    if tag == TAG_FLOAT:
        _expect_keys(doc, {"type", "value"}, tag)
        if doc["value"] not in _NON_FINITE:
            raise SerializationError(f"{where}: invalid non-finite float {doc['value']!r}.")
        return _NON_FINITE[doc["value"]]
    if tag == TAG_COMPLEX:
        _expect_keys(doc, {"type", "real", "imag"}, tag)
        return complex(_decode_float(doc["real"], where), _decode_float(doc["imag"], where))
    if tag == TAG_BYTES:
        _expect_keys(doc, {"type", "value"}, tag)
        if not isinstance(doc["value"], str):
            raise SerializationError(f"{where}: bytes value must be base64 text.")
        try:
            return base64.b64decode(doc["value"].encode("ascii"), validate=True)
        except (UnicodeEncodeError, binascii.Error):
            raise SerializationError(f"{where}: invalid base64 text.") from None
    if tag == TAG_DICT:
        _expect_keys(doc, {"type", "value"}, tag)
        if not isinstance(doc["value"], dict):
            raise SerializationError(f"{where}: 'dict' value must be a JSON object.")
        return {k: _decode_value(v, depth + 1, where) for k, v in doc["value"].items()}
    cls = ALLOWED_CLASSES.get(tag)
    if cls is None:
        raise SerializationError(f"Unknown or disallowed type {tag!r}.")
    fields = {k: _decode_value(v, depth + 1, f"{tag}.{k}") for k, v in doc.items() if k != "type"}
    try:
        return cls(**fields)
    except SerializationError:
        raise
    except (TypeError, ValueError) as exc:
        raise SerializationError(f"Invalid '{tag}' data: {exc}") from exc


def _decode_value(value, depth, where):
    if depth > MAX_DEPTH:
        raise SerializationError("Data is nested too deeply.")
    if isinstance(value, list):
        if all(type(v) is int or (type(v) is float and math.isfinite(v)) for v in value):
            return tuple(value)  # plain numbers: nothing to decode
        return tuple(_decode_value(v, depth + 1, where) for v in value)
    if isinstance(value, dict):
        return _decode_tagged(value, depth, where)
    if isinstance(value, float) and not math.isfinite(value):
        raise SerializationError(f"{where}: number out of range.")
    return value


def from_json(doc):
    """Model from its document (as produced by :func:`to_json`)."""
    if not isinstance(doc, dict):
        raise SerializationError(f"A sorvex document must be a JSON object, not {type(doc).__name__}.")
    tag = doc.get("type")
    if tag not in ALLOWED_CLASSES:
        raise SerializationError(f"Unknown or disallowed type {tag!r}.")
    return _decode_tagged(doc, 0, str(tag))


def from_bytes(data):
    """Model from its byte form; raises SerializationError (ValueError) for anything else."""
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"Sorvex data must be bytes, not {type(data).__name__}.")
    data = bytes(data)
    if not data.startswith(PREFIX):
        raise SerializationError("Sorvex data must start with two zero bytes followed by JSON text.")
    try:
        text = data[len(PREFIX):].decode("utf-8")
    except UnicodeDecodeError as exc:
        raise SerializationError(f"Sorvex data is not valid UTF-8: {exc}") from None
    try:
        doc = json.loads(text, object_pairs_hook=_unique_keys, parse_constant=_reject_constant)
    except SerializationError:
        raise
    except RecursionError:
        raise SerializationError("Data is nested too deeply.") from None
    except json.JSONDecodeError as exc:
        raise SerializationError(f"Sorvex data holds invalid JSON: {exc}") from None
    return from_json(doc)
