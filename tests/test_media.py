"""Media arguments, optical/electrical pairs, their text forms and their equality by byte form."""

import base64
import json
import warnings

import pytest

import sorvex
from sorvex import serialization
from stores import STORES, json_document, json_record, record_bytes, through_store, tsr_file
from tessarindle import extension as ext
from tsr_format import TsrFile, encode_uint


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
        spec = rule({"optical": silicon, "thermal": oxide, 3: oxide, "optical\0x": oxide})
    messages = [str(w.message) for w in record]
    assert messages == [
        "Key 'thermal' in 'medium' is invalid and will be ignored. Valid keys are 'optical' and 'electrical' only.",
        "Key 3 in 'medium' is invalid and will be ignored. Valid keys are 'optical' and 'electrical' only.",
        "Key 'optical\\x00x' in 'medium' is invalid and will be ignored. Valid keys are 'optical' and 'electrical' "
        "only.",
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


# ---------------------------------------------------------------- stored forms

STORED_MEDIA = [
    lambda: sorvex.Medium(permittivity=2.1),
    lambda: sorvex.Medium(permittivity=4.0, conductivity=0.5, name="µ-doped"),
    lambda: sorvex.PEC,
    lambda: sorvex.LossyMetalMedium(conductivity=58.0, frequency_range=(1e9, 1e11)),
    lambda: sorvex.material_library["cSi"]["Li1993_293K"],
]


@pytest.mark.parametrize("store", STORES)
@pytest.mark.parametrize("make", STORED_MEDIA)
def test_package_objects_round_trip_as_values(tmp_path, make, store):
    medium = make()
    loaded = through_store(store, tmp_path, medium)
    assert loaded == medium
    assert type(loaded) is type(medium)
    assert serialization.to_bytes(loaded) == serialization.to_bytes(medium)


def test_medium_record_holds_the_byte_form(silicon):
    data = serialization.to_bytes(silicon)
    assert record_bytes(rule(silicon)).startswith(b"\x06" + encode_uint(len(data)) + data)


@pytest.mark.parametrize("size, count", [(127, "7f"), (128, "8000"), (300, "ac02")])
def test_byte_counts_use_the_varint_form(size, count):
    base = len(serialization.to_bytes(sorvex.Medium(name="")))
    medium = sorvex.Medium(name="n" * (size - base))
    assert len(serialization.to_bytes(medium)) == size
    assert record_bytes(rule(medium)).startswith(b"\x06" + bytes.fromhex(count) + b"\x00\x00{")


def test_json_record_holds_the_parsed_document(oxide):
    record = json_record(oxide)
    assert record == {
        "medium": json.loads(serialization.to_bytes(oxide)[2:]),
        "properties": None,
        "type": 6,
        "type_version": "0.0",
    }


def medium_document(value, **changes):
    record = {"medium": value, "properties": None, "type": 6, "type_version": "0.0"}
    record.update(changes)
    return json_document(record, 6)


def test_json_medium_given_as_base64_text(oxide):
    text = base64.b64encode(serialization.to_bytes(oxide)).decode()
    (loaded,) = ext._import(byte_repr=medium_document(text))[0]
    assert loaded == oxide


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"type": 11}, "Expected type 'Medium', found 'Technology'."),
        ({"type": 200}, "Expected type 'Medium', found ''."),
        ({"type": "six"}, "type must be number, but is string"),
    ],
)
def test_json_medium_record_errors(oxide, changes, message):
    document = medium_document(json.loads(serialization.to_bytes(oxide)[2:]), **changes)
    with pytest.raises(RuntimeError) as info:
        ext._import(byte_repr=document)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "value",
    [{"type": "NotAModel"}, {"type": "Medium", "permittivity": "high"}, "not base64 of a medium", 5],
)
def test_json_media_that_cannot_be_rebuilt(value):
    with pytest.raises(ValueError):  # the package's own reason
        ext._import(byte_repr=medium_document(value))


def test_json_medium_without_properties_member(oxide):
    record = json_record(oxide)
    del record["properties"]
    with pytest.raises(RuntimeError) as info:
        ext._import(byte_repr=json_document(record, 6))
    assert str(info.value) == "key 'properties' not found"


def test_object_file_medium_that_cannot_be_rebuilt(tmp_path, oxide):
    data = serialization.to_bytes(oxide).replace(b'"Medium"', b'"Mystery"')
    path = tmp_path / "m.tsr"
    tsr_file(path, [(b"\x06\x00" + encode_uint(len(data)) + data, 6)])
    with pytest.raises((RuntimeError, ValueError)):
        ext.load_full_tsr(path, set_config=False)
    tsr_file(path, [(b"\x06\x00\x7f" + data[:10], 6)])
    with pytest.raises(RuntimeError):
        ext.load_full_tsr(path, set_config=False)


class ForeignMedium(sorvex.Medium):
    """A package model the package cannot serialise (its class is not one of the package's own)."""


def test_media_without_byte_form_are_refused_at_write_time(tmp_path):
    spec = rule(ForeignMedium(permittivity=3.0))
    path = tmp_path / "foreign.tsr"
    for write in (lambda: ext.write_tsr(path, spec), lambda: ext.write_tsr(path, ForeignMedium()),
                  lambda: ext._export(spec)):
        with pytest.raises(TypeError, match="cannot be serialised"):
            write()
    # Nothing half-written remains readable as a specification without its medium.
    ext.write_tsr(path, rule(sorvex.Medium()))
    (loaded,) = ext.load_full_tsr(path, set_config=False)
    assert loaded.medium == sorvex.Medium()


def test_media_without_byte_form_still_compare_by_value():
    assert rule(ForeignMedium(permittivity=3.0)) == rule(ForeignMedium(permittivity=3.0))
    assert rule(ForeignMedium(permittivity=3.0)) != rule(ForeignMedium(permittivity=4.0))
    assert rule(ForeignMedium(permittivity=3.0)) != rule(sorvex.Medium(permittivity=3.0))
    assert "ForeignMedium" in repr(rule(ForeignMedium()))


def test_package_objects_written_directly_are_medium_records(tmp_path, oxide):
    path = tmp_path / "m.tsr"
    ext.write_tsr(path, oxide, oxide)
    parsed = TsrFile.parse(path.read_bytes())
    data = serialization.to_bytes(oxide)
    assert parsed.records.startswith(b"\x06\x00" + encode_uint(len(data)) + data)
    # Each argument gets its own medium: package objects have no core object to share.
    assert [kind for _, kind in parsed.explicit] == [6, 6]
    loaded = ext.load_full_tsr(path, set_config=False)
    assert loaded == (oxide, oxide)
