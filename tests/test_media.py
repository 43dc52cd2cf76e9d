"""Media arguments, optical/electrical pairs, their text forms and their equality by byte form."""

import warnings

import pytest

import sorvex
from sorvex import serialization
from tessarindle import extension as ext


def rule(medium):
    return ext.ExtrusionSpec(None, medium, (0, 1))


@pytest.fixture
def silicon():
    return sorvex.Medium(permittivity=12.0)


@pytest.fixture
def oxide():
    return sorvex.Medium(permittivity=2.1)


def text(medium):
    return serialization.to_str(medium)


def test_single_medium_serves_both_classifications(silicon):
    spec = rule(silicon)
    assert spec.medium is silicon
    assert spec.get_medium("optical") is silicon
    assert spec.get_medium("electrical") is silicon


@pytest.mark.parametrize(
    "keys",
    [("optical",), ("electrical",), ("optical", "electrical"), ()],
)
def test_dictionary_media(silicon, oxide, keys):
    given = {"optical": silicon, "electrical": oxide}
    value = {key: given[key] for key in keys}
    spec = rule(value)
    got = spec.medium
    if keys == ("optical",):
        assert got is silicon
    else:
        assert isinstance(got, dict)
        assert set(got) == set(keys)
        for key in keys:
            assert got[key] is given[key]


def test_pair_text_forms(silicon, oxide):
    def medium_part(spec):
        return repr(spec).split(", medium=", 1)[1].split(", limits=", 1)[0]

    assert medium_part(rule(silicon)) == text(silicon)
    assert medium_part(rule({"optical": silicon})) == text(silicon)
    assert medium_part(rule({"electrical": oxide})) == '{"electrical": ' + text(oxide) + "}"
    assert medium_part(rule({"optical": silicon, "electrical": oxide})) == (
        '{"optical": ' + text(silicon) + ', "electrical": ' + text(oxide) + "}"
    )
    assert medium_part(rule({})) == "{}"


def test_unknown_keys_warn_and_are_skipped(silicon, oxide):
    with pytest.warns(RuntimeWarning) as record:
        spec = rule({"optical": silicon, "thermal": oxide, 3: oxide})
    messages = [str(w.message) for w in record]
    assert messages == [
        "Key 'thermal' in 'medium' is invalid and will be ignored. Valid keys are 'optical' and 'electrical' only.",
        "Key 3 in 'medium' is invalid and will be ignored. Valid keys are 'optical' and 'electrical' only.",
    ]
    assert spec.medium is silicon


def test_unknown_key_warning_as_error_stops_the_conversion(silicon):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning):
            rule({"bogus": silicon, "optical": silicon})


@pytest.mark.parametrize(
    "value, message",
    [
        (None, "'medium' cannot be 'None'."),
        (2.5, "Argument 'medium' is expected to be a Sorvex base model or a dictionary."),
        ("Si", "Argument 'medium' is expected to be a Sorvex base model or a dictionary."),
        ([sorvex.Medium()], "Argument 'medium' is expected to be a Sorvex base model or a dictionary."),
        ({"optical": 2.5}, "Dictionary value 'medium['optical']' is expected to be a Sorvex base model."),
        ({"electrical": None}, "Dictionary value 'medium['electrical']' is expected to be a Sorvex base model."),
    ],
)
def test_medium_argument_errors(value, message):
    with pytest.raises(TypeError) as info:
        rule(value)
    assert str(info.value) == message
    spec = rule(sorvex.Medium())
    with pytest.raises(TypeError):
        spec.medium = value
    assert spec.medium == sorvex.Medium()


def test_medium_setter_replaces_both_slots(silicon, oxide):
    spec = rule({"optical": silicon, "electrical": oxide})
    spec.medium = oxide
    assert spec.medium is oxide
    assert spec.get_medium("electrical") is oxide
    spec.medium = {"electrical": silicon}
    assert spec.medium == {"electrical": silicon}
    with pytest.raises(RuntimeError, match="Medium for classification 'optical' is not available."):
        spec.get_medium("optical")


def test_other_package_models_are_accepted():
    pec = sorvex.PEC
    spec = rule({"optical": sorvex.Medium(), "electrical": pec})
    assert spec.get_medium("electrical") is pec
    metal = sorvex.LossyMetalMedium(conductivity=58.0)
    assert rule(metal).medium is metal


@pytest.mark.parametrize(
    "left, right, equal",
    [
        (lambda: sorvex.Medium(permittivity=2.1), lambda: sorvex.Medium(permittivity=2.1), True),
        (lambda: sorvex.Medium(permittivity=2.1), lambda: sorvex.Medium(permittivity=2.2), False),
        (lambda: sorvex.Medium(permittivity=2.1), lambda: sorvex.Medium(permittivity=2.1, conductivity=1.0), False),
        (lambda: sorvex.Medium(), lambda: sorvex.PEC, False),
        (lambda: {"optical": sorvex.Medium()}, lambda: sorvex.Medium(), True),
        (
            lambda: {"optical": sorvex.Medium(), "electrical": sorvex.PEC},
            lambda: {"electrical": sorvex.PEC, "optical": sorvex.Medium()},
            True,
        ),
        (lambda: sorvex.Medium(), lambda: {"optical": sorvex.Medium(), "electrical": sorvex.Medium()}, False),
        (lambda: {"electrical": sorvex.PEC}, lambda: {"optical": sorvex.PEC}, False),
        (lambda: {}, lambda: {}, True),
        (lambda: {}, lambda: sorvex.Medium(), False),
    ],
)
def test_media_compare_by_byte_form(left, right, equal):
    a, b = rule(left()), rule(right())
    assert (a == b) is equal
    assert (b == a) is equal


def test_library_media_compare_equal_to_copies():
    library = sorvex.material_library["SiO2"]["Palik_LowLoss"]
    assert rule(library) == rule(library.copy(True))
    assert rule(library) == rule(sorvex.Medium(permittivity=library.permittivity))


def test_copies_share_the_media(silicon, oxide):
    spec = rule({"optical": silicon, "electrical": oxide})
    for duplicate in (spec.copy(), spec.copy(deep=True)):
        assert duplicate.get_medium("optical") is silicon
        assert duplicate.get_medium("electrical") is oxide
