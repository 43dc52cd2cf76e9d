"""Converters that validate and normalise model field values.

Every converter is called as ``convert(value, where)``, where ``where`` names
the field in error messages, and returns the normalised, immutable value.
Sequences become tuples, mappings become :class:`FrozenDict`, NumPy scalars
become Python scalars and array fields become read-only float64 arrays.
"""

from __future__ import annotations

import math
import numbers
import operator
from collections.abc import Mapping

import numpy

from .base import FrozenDict, SorvexBaseModel

MAX_DEPTH = 200

# Integers must survive JSON readers that hold them in 64 bits.
INT_MIN = -(2**63)
INT_MAX = 2**64 - 1


def _int64(value, where) -> int:
    result = int(value)
    if not INT_MIN <= result <= INT_MAX:
        raise ValueError(f"{where}: integer {result} is outside the 64-bit range.")
    return result


def _type_name(value) -> str:
    return type(value).__name__


def _is_sequence(value) -> bool:
    return isinstance(value, (tuple, list, numpy.ndarray))


def any_value(value, where, _depth=0):
    """Generic data value: scalars, strings, bytes, sequences, string-keyed mappings, models."""
    if _depth > MAX_DEPTH:
        raise ValueError(f"{where}: value is nested too deeply.")
    if value is None or isinstance(value, (bool, SorvexBaseModel)):
        return value
    if isinstance(value, str):
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            raise ValueError(f"{where}: text is not valid Unicode.") from None
        return value
    if isinstance(value, numpy.generic):
        return any_value(value.item(), where, _depth + 1)
    if isinstance(value, numbers.Integral):
        return _int64(value, where)
    if isinstance(value, numbers.Real):
        return float(value)
    if isinstance(value, numbers.Complex):
        return complex(value)
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value)
    if isinstance(value, numpy.ndarray):
        if value.dtype.kind not in "biufc":
            raise TypeError(f"{where}: arrays of dtype '{value.dtype}' are not supported.")
        return any_value(value.tolist(), where, _depth + 1)
    if isinstance(value, (tuple, list)):
        return tuple(any_value(v, where, _depth + 1) for v in value)
    if isinstance(value, Mapping):
        items = {}
        for key, item in value.items():
            if not isinstance(key, str):
                raise TypeError(f"{where}: mapping keys must be strings, not {_type_name(key)}.")
            items[key] = any_value(item, where, _depth + 1)
        return FrozenDict(items)
    raise TypeError(f"{where}: values of type '{_type_name(value)}' are not supported.")


def real(*, minimum=None, maximum=None, positive=False, finite=True, nonzero=False):
    """Real number converted to float, with optional range checks."""

    def convert(value, where):
        if isinstance(value, numpy.generic):
            value = value.item()
        if isinstance(value, bool) or not isinstance(value, numbers.Real):
            raise TypeError(f"{where} must be a real number, not {_type_name(value)}.")
        result = float(value)
        if finite and not math.isfinite(result):
            raise ValueError(f"{where} must be finite, got {result!r}.")
        if positive and not result > 0:
            raise ValueError(f"{where} must be positive, got {result!r}.")
        if nonzero and result == 0:
            raise ValueError(f"{where} must not be zero.")
        if minimum is not None and not result >= minimum:
            raise ValueError(f"{where} must be at least {minimum!r}, got {result!r}.")
        if maximum is not None and not result <= maximum:
            raise ValueError(f"{where} must be at most {maximum!r}, got {result!r}.")
        return result

    return convert


def integer(*, minimum=None, maximum=None):
    def convert(value, where):
        if isinstance(value, (bool, numpy.bool_)):
            raise TypeError(f"{where} must be an integer, not bool.")
        try:
            result = operator.index(value)
        except TypeError:
            raise TypeError(f"{where} must be an integer, not {_type_name(value)}.") from None
        result = _int64(result, where)
        if minimum is not None and result < minimum:
            raise ValueError(f"{where} must be at least {minimum}, got {result}.")
        if maximum is not None and result > maximum:
            raise ValueError(f"{where} must be at most {maximum}, got {result}.")
        return result

    return convert


def boolean():
    def convert(value, where):
        if isinstance(value, (bool, numpy.bool_)):
            return bool(value)
        if isinstance(value, (int, numpy.integer)) and value in (0, 1):
            return bool(value)
        raise TypeError(f"{where} must be a bool, not {_type_name(value)}.")

    return convert


def string(*choices):
    """Text; when choices are given the value must be one of them."""

    def convert(value, where):
        if not isinstance(value, str):
            raise TypeError(f"{where} must be a str, not {_type_name(value)}.")
        if choices and value not in choices:
            allowed = ", ".join(repr(c) for c in choices)
            raise ValueError(f"{where} must be one of {allowed}; got {value!r}.")
        return any_value(value, where)

    return convert


def optional(convert_inner):
    def convert(value, where):
        return None if value is None else convert_inner(value, where)

    return convert


def one_of(*converters):
    """First converter that accepts the value; the last one's error otherwise."""

    def convert(value, where):
        error = None
        for inner in converters:
            try:
                return inner(value, where)
            except (TypeError, ValueError) as exc:
                error = exc
        raise error

    return convert


def instance(*classes):
    names = " or ".join(c.__name__ for c in classes)

    def convert(value, where):
        if not isinstance(value, classes):
            raise TypeError(f"{where} must be a {names} instance, not {_type_name(value)}.")
        return value

    return convert


def sequence(convert_item, *, min_length=0, length=None):
    def convert(value, where):
        if isinstance(value, (str, bytes)) or not _is_sequence(value) and not _iterable(value):
            raise TypeError(f"{where} must be a sequence, not {_type_name(value)}.")
        if isinstance(value, numpy.ndarray) and value.ndim == 0:
            raise TypeError(f"{where} must be a sequence, not a 0-d array.")
        items = tuple(value)
        if length is not None and len(items) != length:
            raise ValueError(f"{where} must have {length} items, got {len(items)}.")
        if len(items) < min_length:
            raise ValueError(f"{where} must have at least {min_length} item(s), got {len(items)}.")
        return tuple(convert_item(item, f"{where}[{i}]") for i, item in enumerate(items))

    return convert


def _iterable(value) -> bool:
    if isinstance(value, (Mapping, set, frozenset, SorvexBaseModel)):
        return False
    try:
        iter(value)
    except TypeError:
        return False
    return True


def vector3(**constraints):
    return sequence(real(**constraints), length=3)


def float_array(*shape, min_rows=0):
    """Read-only float64 array; ``None`` in ``shape`` accepts any length on that axis."""

    def convert(value, where):
        try:
            array = numpy.asarray(value)
        except (TypeError, ValueError) as exc:
            raise TypeError(f"{where} must be an array of real numbers ({exc}).") from None
        if array.dtype.kind not in "biuf":
            raise TypeError(f"{where} must be an array of real numbers, not of dtype '{array.dtype}'.")
        array = array.astype(numpy.float64, copy=True)
        if array.ndim != len(shape) or any(
            want is not None and got != want for want, got in zip(shape, array.shape)
        ):
            wanted = "(" + ", ".join("n" if s is None else str(s) for s in shape) + ")"
            raise ValueError(f"{where} must have shape {wanted}, got {array.shape}.")
        if array.shape[0] < min_rows:
            raise ValueError(f"{where} must have at least {min_rows} rows, got {array.shape[0]}.")
        if not numpy.isfinite(array).all():
            raise ValueError(f"{where} must hold finite values.")
        array.setflags(write=False)
        return array

    return convert


def matrix4(value, where):
    """4x4 affine transform as a tuple of four tuples of floats."""
    array = float_array(4, 4)(value, where)
    return tuple(tuple(row) for row in array.tolist())
