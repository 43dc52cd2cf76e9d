"""Errors raised while a store decides how to hold a value.

Whether a value is a simulation-package model is an `isinstance` test, which reads the value's
`__class__` and so runs the value's own code; so does trying a number's forms. An exception raised
there (an interrupt arriving then, a lack of memory, an error of the user's class) fails the store
with that exception: no file is written or the old one stays, and nothing is reported as stored.
"""

import pytest

import sorvex
from stores import through_json, through_tsr
from tessarindle import extension as ext

ERRORS = [KeyboardInterrupt, MemoryError, ValueError]


class Faulty:
    """A sequence (stored as its items) whose `__class__` raises `error` the first time it is read,
    as a signal arriving during the test would, and reads normally from then on."""

    def __init__(self, error):
        self.error = error

    @property
    def __class__(self):
        error, self.error = self.error, None
        if error:
            raise error("raised while the class was read")
        return Faulty

    def __len__(self):
        return len(STORED)

    def __getitem__(self, index):
        return STORED[index]


STORED = (0, 10)  # what a Faulty reads back as


class ValueModel(ext.Model):
    def __init__(self, value=None):
        super().__init__(value=value)


@pytest.fixture
def registered(monkeypatch):
    monkeypatch.setitem(ext._model_registry, "ValueModel", ValueModel)


def polygons(count):
    return [ext.Polygon([(0, 0), (1, 0), (1, i + 1)]) for i in range(count)]


def component_holding(value):
    component = ext.Component("HOLDER", technology=ext.basic_technology())
    component.parametric_kwargs = {"value": value}
    return component


def technology_holding(value):
    technology = ext.basic_technology()
    technology.parametric_kwargs = {"value": value}
    return technology


def model_holding(value):
    component = ext.Component("HOLDER", technology=ext.basic_technology())
    component.add_model(ValueModel(value), "model")
    return component


# What is stored for a value (the arguments of a store), and the value read back from what the
# store returns. The value sits where each store meets it: as an argument, inside a list among
# many module objects (the staged walk), inside the arguments of a component, a technology or a
# model.
HOLDERS = {
    "argument": (lambda value: [value], lambda loaded: loaded[0]),
    "argument among objects": (
        lambda value: [*polygons(40), value, *polygons(3)],
        lambda loaded: loaded[40],
    ),
    "list among objects": (lambda value: [polygons(40) + [value]], lambda loaded: loaded[0][40]),
    "component": (lambda value: [component_holding(value)], lambda loaded: loaded[0].parametric_kwargs["value"]),
    "technology": (lambda value: [technology_holding(value)], lambda loaded: loaded[0].parametric_kwargs["value"]),
    "model": (
        lambda value: [model_holding(value)],
        lambda loaded: loaded[0].models["model"].parametric_kwargs["value"],
    ),
}


# Each store that writes a file: its file name, its write and its read.
FILE_STORES = {
    "object file": (
        "stored.tsr",
        lambda path, *arguments: ext.write_tsr(path, *arguments),
        lambda path: ext.load_full_tsr(path, set_config=False),
    ),
    "json": (
        "stored.json",
        lambda path, *arguments: ext._export(*arguments, filename=path),
        lambda path: ext._import(filename=path)[0],
    ),
}


@pytest.mark.parametrize("error", ERRORS)
@pytest.mark.parametrize("holder", HOLDERS)
@pytest.mark.parametrize("store", FILE_STORES)
def test_file_write_fails_and_keeps_the_old_file(tmp_path, registered, store, holder, error):
    name, write, read = FILE_STORES[store]
    hold, find = HOLDERS[holder]
    path = tmp_path / name
    write(path, "old")
    old = path.read_bytes()
    arguments = hold(Faulty(error))
    with pytest.raises(error, match="raised while the class was read"):
        write(path, *arguments)
    assert path.read_bytes() == old
    assert [p.name for p in tmp_path.iterdir()] == [name]
    # The same store, the fault spent, succeeds and reads back what was stored.
    write(path, *arguments)
    assert tuple(find(read(path))) == STORED


# A conversion of the arguments to a stored form, as what compares equal for equal arguments (the
# JSON form names its objects by fresh identifiers: it is read back).
CONVERSIONS = {
    "byte form": lambda *arguments: ext._content_repr(*arguments, include_config=False),
    "json form": lambda *arguments: ext._import(byte_repr=ext._export(*arguments)[1])[0],
}


@pytest.mark.parametrize("error", ERRORS)
@pytest.mark.parametrize("holder", HOLDERS)
@pytest.mark.parametrize("conversion", CONVERSIONS)
def test_conversion_to_stored_form_fails(registered, conversion, holder, error):
    convert = CONVERSIONS[conversion]
    value = Faulty(error)
    arguments = HOLDERS[holder][0](value)
    with pytest.raises(error, match="raised while the class was read"):
        convert(*arguments)
    assert convert(*arguments) == convert(*HOLDERS[holder][0](Faulty(None)))


def test_models_and_plain_values_are_still_told_apart(tmp_path):
    # A class test that answers (rather than raising) decides as before: the package's models
    # are stored as models, other objects by their own form.
    medium = sorvex.Medium(permittivity=2.0)
    for stored in (
        through_tsr(tmp_path / "values.tsr", medium, [medium, Faulty(None)]),
        through_json(medium, [medium, Faulty(None)]),
    ):
        assert stored[0] == medium and isinstance(stored[0], sorvex.Medium)
        assert stored[1][0] == medium
        assert tuple(stored[1][1]) == STORED


# ---- Numbers of other types ----


class FaultyNumber:
    """A number of no listed type (stored as the int 3) whose step `step` raises `error` once:
    the look-up of its complex form, or its conversion to float or to int."""

    def __init__(self, step, error):
        self.step, self.error = step, error

    def fault(self, step):
        if step == self.step and self.error:
            error, self.error = self.error, None
            raise error("raised while the number was converted")

    def __getattr__(self, name):
        if name == "__complex__":
            self.fault("lookup")
        raise AttributeError(name)

    def __float__(self):
        self.fault("float")
        return 3.0

    def __int__(self):
        self.fault("int")
        return 3


# A conversion that says the value has no such form (ValueError from float() or int()) leaves the
# other form to be stored, as for a number that has only one of them; any other exception, and
# any failed look-up other than a missing attribute, fails the store. `stored` is what the store
# that meets the fault holds, None when it fails (the same store then holds the int).
@pytest.mark.parametrize(
    "step, error, stored",
    [
        ("lookup", KeyboardInterrupt, None),
        ("lookup", MemoryError, None),
        ("lookup", ValueError, None),
        ("float", KeyboardInterrupt, None),
        ("float", MemoryError, None),
        ("float", ValueError, 3),
        ("int", KeyboardInterrupt, None),
        ("int", MemoryError, None),
        ("int", ValueError, 3.0),
    ],
)
def test_number_conversion_faults(tmp_path, step, error, stored):
    path = tmp_path / "number.tsr"
    for through in (
        lambda value: through_tsr(path, value)[0],
        lambda value: through_json(value)[0],
    ):
        value = FaultyNumber(step, error)
        if stored is None:
            with pytest.raises(error, match="raised while the number was converted"):
                through(value)
        loaded = through(value)
        expected = 3 if stored is None else stored
        assert loaded == expected and type(loaded) is type(expected)
