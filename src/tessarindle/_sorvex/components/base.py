"""Base class of every sorvex model.

A model is declared by listing its fields in ``_field_specs``: each entry maps
the keyword name to a :class:`Field`, which holds the converter applied to the
given value and the default used when the keyword is omitted.  Constructed
models are immutable, compare by value and serialise to the canonical byte
form of :mod:`sorvex.serialization`.
"""

from __future__ import annotations

from collections.abc import Mapping
from types import MappingProxyType

import numpy

_MISSING = object()


class Field:
    """Declaration of one model field: a converter and an optional default."""

    __slots__ = ("convert", "default")

    def __init__(self, convert, default=_MISSING):
        self.convert = convert
        self.default = default

    @property
    def required(self) -> bool:
        return self.default is _MISSING


class FrozenDict(Mapping):
    """Read-only mapping with string keys, used for dictionary-valued fields."""

    __slots__ = ("_data",)

    def __init__(self, data=()):
        object.__setattr__(self, "_data", dict(data))

    def __getitem__(self, key):
        return self._data[key]

    def __iter__(self):
        return iter(self._data)

    def __len__(self):
        return len(self._data)

    def __setattr__(self, name, value):
        raise AttributeError("FrozenDict objects are immutable.")

    def __eq__(self, other):
        if isinstance(other, Mapping):
            return dict(self._data) == dict(other)
        return NotImplemented

    __hash__ = None

    def __repr__(self):
        return "{" + ", ".join(f"{k!r}: {_value_repr(v)}" for k, v in self._data.items()) + "}"

    def __copy__(self):
        return self

    def __deepcopy__(self, memo):
        return FrozenDict((k, _clone_value(v, True)) for k, v in self._data.items())

    def __reduce__(self):
        return (FrozenDict, (dict(self._data),))


def _clone_value(value, deep):
    """Copy of a normalised field value; immutable leaves are shared."""
    if not deep:
        return value
    if isinstance(value, SorvexBaseModel):
        return value._clone(True)
    if isinstance(value, tuple):
        return tuple(_clone_value(v, True) for v in value)
    if isinstance(value, FrozenDict):
        return FrozenDict((k, _clone_value(v, True)) for k, v in value.items())
    if isinstance(value, numpy.ndarray):
        result = value.copy()
        result.setflags(write=False)
        return result
    return value


_ARRAY_REPR_LIMIT = 12


def _value_repr(value) -> str:
    if isinstance(value, numpy.ndarray):
        if value.size <= _ARRAY_REPR_LIMIT:
            return f"array({value.tolist()!r})"
        return f"array(shape={tuple(value.shape)!r}, dtype={value.dtype.name})"
    if isinstance(value, tuple):
        inner = ", ".join(_value_repr(v) for v in value)
        return f"({inner},)" if len(value) == 1 else f"({inner})"
    return repr(value)


def _attrs(value, where):
    from .types import any_value

    if not isinstance(value, Mapping):
        raise TypeError(f"{where} must be a mapping, not {type(value).__name__}.")
    return any_value(value, where)


class SorvexBaseModel:
    """Immutable model whose constructor keywords become its attributes.

    Every model has the field ``attrs``, a string-keyed mapping of free-form
    user data (numbers, text, bytes, sequences, mappings, models).

    Equality and hashing use the canonical serialised form, so two models of
    the same class with the same field values are equal whatever container
    types (list, tuple, array) were used to build them.
    """

    _field_specs: Mapping[str, Field] = MappingProxyType({"attrs": Field(_attrs, {})})
    _all_field_specs: Mapping[str, Field] = _field_specs

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        merged = {}
        for klass in reversed(cls.__mro__):
            merged.update(klass.__dict__.get("_field_specs", {}))
        if "type" in merged:
            raise TypeError(f"{cls.__name__}: a model field cannot be named 'type'.")
        clashes = sorted(name for name in merged if hasattr(SorvexBaseModel, name))
        if clashes:
            raise TypeError(f"{cls.__name__}: field names {clashes} clash with model methods.")
        cls._all_field_specs = MappingProxyType(merged)

    def __init__(self, **kwargs):
        cls = type(self)
        specs = cls._all_field_specs
        unknown = [name for name in kwargs if name not in specs]
        if unknown:
            names = ", ".join(repr(n) for n in unknown)
            raise TypeError(f"{cls.__name__} got unexpected keyword argument(s): {names}.")
        values = {}
        for name, spec in specs.items():
            if name in kwargs:
                raw = kwargs[name]
            elif spec.required:
                raise TypeError(f"{cls.__name__} missing required keyword argument '{name}'.")
            else:
                raw = spec.default
            values[name] = spec.convert(raw, f"{cls.__name__}.{name}")
        self.__dict__.update(values)
        self._validate()

    def _validate(self) -> None:
        """Cross-field checks; subclasses raise ValueError on inconsistent values."""

    # -- immutability -------------------------------------------------------

    def __setattr__(self, name, value):
        raise AttributeError(
            f"'{type(self).__name__}' objects are immutable; use copy(...) with updated fields."
        )

    def __delattr__(self, name):
        raise AttributeError(f"'{type(self).__name__}' objects are immutable.")

    # -- field access -------------------------------------------------------

    def fields(self) -> dict:
        """Field values in declaration order."""
        return {name: self.__dict__[name] for name in type(self)._all_field_specs}

    # -- copies ------------------------------------------------------------------

    def _clone(self, deep: bool):
        new = object.__new__(type(self))
        new.__dict__.update((k, _clone_value(v, deep)) for k, v in self.fields().items())
        return new

    def copy(self, deep: bool = False, **update):
        """New equal object; keyword arguments replace fields (and are validated)."""
        if not update:
            return self._clone(bool(deep))
        values = {k: _clone_value(v, bool(deep)) for k, v in self.fields().items()}
        values.update(update)
        return type(self)(**values)

    def __copy__(self):
        return self._clone(False)

    def __deepcopy__(self, memo):
        result = self._clone(True)
        memo[id(self)] = result
        return result

    # -- value semantics -----------------------------------------------------

    def _canonical(self) -> str:
        cached = self.__dict__.get("_canonical_text")
        if cached is None:
            from .. import serialization

            cached = serialization.canonical_text(self, strict=False)
            self.__dict__["_canonical_text"] = cached
        return cached

    def __eq__(self, other):
        if type(other) is not type(self):
            return NotImplemented
        return other is self or self._canonical() == other._canonical()

    def __hash__(self):
        return hash(self._canonical())

    # -- serialised forms ------------------------------------------------------

    def to_json(self) -> dict:
        """Data-only JSON document of this model."""
        from .. import serialization

        return serialization.to_json(self)

    def to_bytes(self) -> bytes:
        """Canonical byte form: two zero bytes followed by compact JSON."""
        from .. import serialization

        return serialization.to_bytes(self)

    @classmethod
    def from_bytes(cls, data):
        from .. import serialization

        obj = serialization.from_bytes(data)
        if not isinstance(obj, cls):
            raise ValueError(f"Data holds a '{type(obj).__name__}', not a '{cls.__name__}'.")
        return obj

    @classmethod
    def from_json(cls, doc):
        from .. import serialization

        obj = serialization.from_json(doc)
        if not isinstance(obj, cls):
            raise ValueError(f"Data holds a '{type(obj).__name__}', not a '{cls.__name__}'.")
        return obj

    # -- text -------------------------------------------------------------------

    def __repr__(self):
        cls = type(self)
        parts = []
        for name, spec in cls._all_field_specs.items():
            value = self.__dict__[name]
            if not spec.required:
                default = spec.convert(spec.default, name)
                if _same_value(value, default):
                    continue
            parts.append(f"{name}={_value_repr(value)}")
        return f"{cls.__name__}({', '.join(parts)})"


def _same_value(a, b) -> bool:
    from .. import serialization

    try:
        return serialization.encode_value(a, strict=False) == serialization.encode_value(b, strict=False)
    except (TypeError, ValueError):
        return False
