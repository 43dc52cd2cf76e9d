"""ExtrusionSpec: construction checks, reference planes, limits, media, copies and text forms."""

import copy
import json

import numpy as np
import pytest

import sorvex
from stores import (
    STORES,
    json_document,
    json_record,
    load_damaged_files,
    record_bytes,
    record_edit,
    through_store,
    through_tsr,
    tsr_file,
)
from tessarindle import extension as ext
from tsr_format import encode_uint

LIMITS_MESSAGE = "Inconsistent extrusion limits: 'limits[0]' must be less than 'limits[1]'."
REFERENCE_MESSAGE = "Argument 'reference' must be a coordinate value or one of 'top', 'middle', or 'bottom'."


@pytest.fixture
def medium():
    return sorvex.Medium(permittivity=2.1)


def make(medium, reference=None, limits=(0, 0.22), angle=0.0, mask=(1, 0)):
    mask_spec = ext.MaskSpec(mask) if mask is not None else None
    if reference is None:
        return ext.ExtrusionSpec(mask_spec, medium, limits, angle)
    return ext.ExtrusionSpec(mask_spec, medium, limits, angle, reference)


@pytest.mark.parametrize(
    "reference, expected",
    [
        (None, "top"),
        ("top", "top"),
        ("bottom", "bottom"),
        ("middle", "middle"),
        (0.1, 0.1),
        (0.22, "top"),
        (0, "bottom"),
        (0.11, "middle"),
        (-1, -1.0),
    ],
)
def test_reference_planes(medium, reference, expected):
    spec = make(medium, reference)
    assert spec.reference == expected
    assert spec.sidewall_angle == 0


def test_middle_truncates_toward_zero(medium):
    spec = make(medium, -1e-5, limits=(-3e-5, 0))
    assert spec.reference == "middle"
    spec = make(medium, "middle", limits=(-3e-5, 0))
    assert repr(spec).endswith("reference=\"middle\")")


@pytest.mark.parametrize("reference", ["center", "", "TOP"])
def test_unknown_reference_name(medium, reference):
    with pytest.raises(ValueError) as info:
        make(medium, reference)
    assert str(info.value) == REFERENCE_MESSAGE
    spec = make(medium, "bottom")
    with pytest.raises(ValueError):
        spec.reference = reference
    assert spec.reference == "bottom"


@pytest.mark.parametrize("reference", [None, [1], object()])
def test_reference_must_be_a_number_or_name(medium, reference):
    with pytest.raises(TypeError):
        ext.ExtrusionSpec(ext.MaskSpec((1, 0)), medium, (0, 1), 0, reference)


@pytest.mark.parametrize("limits", [(0.3, 0.3), (0.3, 0.1)])
def test_limits_must_increase_in_the_constructor_only(medium, limits):
    with pytest.raises(ValueError) as info:
        make(medium, limits=limits)
    assert str(info.value) == LIMITS_MESSAGE
    spec = make(medium)
    spec.limits = limits
    np.testing.assert_allclose(spec.limits, limits, atol=1e-12)


@pytest.mark.parametrize(
    "limits, error, message",
    [
        (None, TypeError, "'limits' cannot be 'None'."),
        (5, TypeError, "'limits' must be a sequence of 2 numbers."),
        (("a", 1), RuntimeError, "Error parsing item 'limits[0]'."),
        ((0, float("inf")), ValueError, "Argument 'limits' must be a finite length."),
    ],
)
def test_limit_conversion_errors(medium, limits, error, message):
    with pytest.raises(error) as info:
        make(medium, limits=limits)
    assert str(info.value) == message
    spec = make(medium)
    with pytest.raises(error):
        spec.limits = limits
    np.testing.assert_allclose(spec.limits, [0, 0.22], atol=1e-12)


def test_complex_limits(medium):
    spec = make(medium, limits=0.5 + 1.5j)
    np.testing.assert_allclose(spec.limits, [0.5, 1.5], atol=1e-12)


@pytest.mark.parametrize(
    "reference, new_limits, expected",
    [
        ("bottom", (1, 2), "bottom"),
        ("top", (1, 2), "top"),
        ("middle", (1, 2), "middle"),
        (0.05, (1, 2), 0.05),
    ],
)
def test_reference_follows_the_limits(medium, reference, new_limits, expected):
    spec = make(medium, reference)
    spec.limits = new_limits
    assert spec.reference == expected
    heights = {"bottom": 1.0, "top": 2.0, "middle": 1.5}
    shown = heights.get(expected, expected)
    assert repr(spec).endswith(f'reference="{expected}")' if isinstance(expected, str) else f"reference={shown})")


def test_reference_setter_uses_current_limits(medium):
    spec = make(medium, limits=(1, 3))
    spec.reference = "middle"
    spec.limits = (0, 10)
    assert spec.reference == "middle"
    spec.reference = 7
    assert spec.reference == 7.0
    spec.limits = (0, 20)
    assert spec.reference == 7.0


def test_text_forms(medium):
    spec = make(medium, "top", angle=8)
    assert repr(spec) == (
        "ExtrusionSpec(mask_spec=MaskSpec((1, 0)), medium=" + sorvex.serialization.to_str(medium)
        + ", limits=(0, 0.22), sidewall_angle=8, reference=\"top\")"
    )
    assert str(spec) == "ExtrusionSpec for range 0 to 0.22"
    spec.reference = 0.05
    spec.sidewall_angle = -2.5
    assert repr(spec).endswith(", limits=(0, 0.22), sidewall_angle=-2.5, reference=0.05)")
    spec.mask_spec = ext.MaskSpec((1, 0)) - (2, 0)
    assert "mask_spec=MaskSpec(operand1=[MaskSpec((1, 0))], operand2=[MaskSpec((2, 0))], operation='-')" in repr(spec)
    assert str(make(medium, limits=(-1e6, 1e-5))) == "ExtrusionSpec for range -1e+06 to 1e-05"


def test_mask_spec_is_shared(medium):
    mask = ext.MaskSpec((1, 0))
    spec = ext.ExtrusionSpec(mask, medium, (0, 1))
    assert spec.mask_spec is mask
    mask.dilation = 0.1
    assert spec.mask_spec.dilation == 0.1
    assert spec.mask_layers() == {(1, 0)}
    assert ext.ExtrusionSpec(None, medium, (0, 1)).mask_spec == ext.MaskSpec()
    assert ext.ExtrusionSpec(None, medium, (0, 1)).mask_layers() == set()


def test_mask_spec_argument_and_setter(medium):
    with pytest.raises(TypeError) as info:
        ext.ExtrusionSpec((1, 0), medium, (0, 1))
    assert str(info.value) == "Argument 'mask_spec' must be an instance of MaskSpec."
    spec = ext.ExtrusionSpec(None, medium, (0, 1))
    spec.mask_spec = (1, 0)
    assert spec.mask_spec == ext.MaskSpec((1, 0))
    other = ext.MaskSpec([(2, 0), (3, 0)])
    spec.mask_spec = other
    assert spec.mask_spec is other
    assert spec.mask_layers() == {(2, 0), (3, 0)}
    for bad in (5, None, (1, -1)):
        with pytest.raises(TypeError) as info:
            spec.mask_spec = bad
        assert str(info.value) == "Argument 'mask_spec' must be either a layer tuple or an instance of MaskSpec."
    assert spec.mask_spec is other


def test_get_medium_returns_the_very_object(medium):
    spec = make(medium)
    assert spec.get_medium("optical") is medium
    assert spec.get_medium("electrical") is medium
    assert spec.medium is medium
    with pytest.raises(ValueError) as info:
        spec.get_medium("thermal")
    assert str(info.value) == "Argument 'classification' must be one of 'electrical' or 'optical'."
    with pytest.raises(TypeError):
        spec.get_medium(0)


def test_get_medium_by_classification():
    optical = sorvex.Medium(permittivity=4.0)
    electrical = sorvex.PEC
    spec = ext.ExtrusionSpec(None, {"optical": optical, "electrical": electrical}, (0, 1))
    assert spec.get_medium("optical") is optical
    assert spec.get_medium("electrical") is electrical
    only_electrical = ext.ExtrusionSpec(None, {"electrical": electrical}, (0, 1))
    assert only_electrical.get_medium("electrical") is electrical
    with pytest.raises(RuntimeError) as info:
        only_electrical.get_medium("optical")
    assert str(info.value) == "Medium for classification 'optical' is not available."


def test_sidewall_angle_attribute(medium):
    spec = make(medium, angle=3)
    assert spec.sidewall_angle == 3
    spec.sidewall_angle = 1.5
    assert spec.sidewall_angle == 1.5
    with pytest.raises(TypeError):
        spec.sidewall_angle = "steep"
    assert spec.sidewall_angle == 1.5


@pytest.mark.parametrize("name", ["mask_spec", "medium", "limits", "sidewall_angle", "reference"])
def test_attributes_cannot_be_deleted(medium, name):
    spec = make(medium)
    with pytest.raises(TypeError):
        delattr(spec, name)


def test_equality(medium):
    spec = make(medium, "top", angle=0)
    assert spec == make(medium, "top", angle=0)
    assert spec == make(sorvex.Medium(permittivity=2.1), "top")
    assert spec != make(sorvex.Medium(permittivity=2.2), "top")
    assert spec != make(medium, "bottom")
    assert spec != make(medium, limits=(0, 0.23))
    assert spec != make(medium, mask=(2, 0))
    assert spec != make(medium, angle=1)
    assert make(medium, angle=0) == make(medium, angle=1e-17)
    assert make(medium, angle=0) != make(medium, angle=1e-15)
    other = make(medium)
    other.properties["x"] = 1
    assert spec == other
    assert (spec == 5) is False
    with pytest.raises(TypeError):
        spec < spec


@pytest.mark.parametrize("copier, deep", [(lambda s: s.copy(), False), (copy.copy, False),
                                          (lambda s: s.copy(deep=True), True), (lambda s: s.copy(True), True),
                                          (copy.deepcopy, True)])
def test_copies(medium, copier, deep):
    spec = make(medium, 0.05, angle=3)
    spec.properties["name"] = "rule"
    duplicate = copier(spec)
    assert duplicate == spec
    assert duplicate is not spec
    assert duplicate._id != spec._id
    assert duplicate.properties["name"] == b"rule"
    assert (duplicate.mask_spec is spec.mask_spec) is not deep
    assert duplicate.get_medium("optical") is medium
    duplicate.limits = (5, 6)
    np.testing.assert_allclose(spec.limits, [0, 0.22], atol=1e-12)


# ---------------------------------------------------------------- stored forms


def stored_specs(medium):
    return [
        make(medium),
        make(medium, "bottom", angle=8),
        make(medium, "middle", limits=(-3e-5, 0)),
        make(medium, 0.05, angle=-3.5, mask=None),
        ext.ExtrusionSpec(-(ext.MaskSpec((1, 0)) + (2, 0)) ** 0.1, {"optical": medium, "electrical": sorvex.PEC},
                          (-1, 2), 1e-17, 0.5),
        ext.ExtrusionSpec(ext.MaskSpec((1, 0)), {"electrical": medium}, (0, 1)),
        ext.ExtrusionSpec(ext.MaskSpec((1, 0)), {}, (0, 1)),
    ]


@pytest.mark.parametrize("store", STORES)
@pytest.mark.parametrize("index", range(7))
def test_store_round_trip(tmp_path, medium, store, index):
    spec = stored_specs(medium)[index]
    spec.properties["rule"] = index
    loaded = through_store(store, tmp_path, spec)
    assert loaded == spec
    assert repr(loaded) == repr(spec)
    assert loaded.properties["rule"] == index
    assert loaded.reference == spec.reference
    assert loaded.sidewall_angle == spec.sidewall_angle


def test_object_file_keeps_shared_masks_and_media(tmp_path, medium):
    mask = ext.MaskSpec((1, 0)) - (2, 0)
    first = ext.ExtrusionSpec(mask, medium, (0, 1))
    second = first.copy()
    second.limits = (1, 2)
    a, b = through_tsr(tmp_path / "spec.tsr", first, second)
    assert a.mask_spec is b.mask_spec
    assert a.get_medium("optical") is b.get_medium("optical")
    assert a.get_medium("optical") == medium


def medium_record(medium, properties=b""):
    data = sorvex.serialization.to_bytes(medium)
    return b"\x06" + properties + encode_uint(len(data)) + data


def extrusion_record(spec, medium):
    """The extrusion record alone: the medium's and the mask's records come before it."""
    data = record_bytes(spec)
    mask_length = len(record_bytes(spec.mask_spec)) - len(NATIVE_SUFFIX)
    return data[len(medium_record(medium)) + mask_length : -len(NATIVE_SUFFIX)]


NATIVE_SUFFIX = bytes.fromhex("05 09 01 0e 1a")  # a Native referring to the record at 26


@pytest.mark.parametrize(
    "build, record",
    [
        # top reference, no angle: flags 2, the optical medium at 26, limits, the mask's location
        (lambda m: make(m), "09 02 01 1a 00 c05b03"),
        (lambda m: make(m, "bottom"), "09 01 01 1a 00 c05b03"),
        (lambda m: make(m, -1e-5, limits=(-3e-5, 0)), "09 03 01 1a 07 00"),
        (lambda m: make(m, 0.1), "09 00 01 1a 00 c05b03 c06d00"),
        (lambda m: make(m, "top", angle=8), "09 06 01 1a 00 c05b03 0000000000002040"),
    ],
)
def test_object_file_record_bytes(medium, build, record):
    spec = build(medium)
    assert extrusion_record(spec, medium).startswith(bytes.fromhex(record))


def crafted_spec(path, medium, flags, body):
    # Records of a file refer to their properties: none here.
    medium_data = medium_record(medium, properties=b"\x00")
    mask_record = bytes.fromhex("08 00 00 01 01 00")
    offsets = [26, 26 + len(medium_data)]
    locations = {"medium": encode_uint(offsets[0]), "mask": encode_uint(offsets[1])}
    record = b"\x09\x00" + bytes([flags]) + body(locations)
    tsr_file(path, [(medium_data, 6), (mask_record, 8), (record, 9)])
    return ext.load_full_tsr(path, set_config=False)


def test_object_file_pair_with_only_the_electrical_medium(tmp_path, medium):
    (spec,) = crafted_spec(
        tmp_path / "s.tsr", medium, 2, lambda loc: b"\x02" + loc["medium"] + b"\x00\x02" + loc["mask"]
    )
    assert spec.medium == {"electrical": medium}
    with pytest.raises(RuntimeError):
        spec.get_medium("optical")
    assert spec.get_medium("electrical") == medium


@pytest.mark.parametrize(
    "flags, body, message",
    [
        (2, lambda loc: b"\x01" + loc["mask"] + b"\x00\x02" + loc["mask"],
         "Expected type 'Medium <= 0' , found 'MaskSpec == 0'."),
        (2, lambda loc: b"\x01\x7f\x00\x02" + loc["mask"], "Medium not found in data: unknown location 0x7f"),
        (2, lambda loc: b"\x01" + loc["medium"] + b"\x00\x02" + loc["medium"],
         "MaskSpec not found in tsr stream: corrupted or invalid file."),
        (2, lambda loc: b"\x01" + loc["medium"] + b"\x00\x02\x00", "MaskSpec required, but no location provided. "
                                                                      "Invalid tsr file."),
    ],
)
def test_object_file_reference_errors(tmp_path, medium, flags, body, message):
    with pytest.raises(RuntimeError) as info:
        crafted_spec(tmp_path / "s.tsr", medium, flags, body)
    assert str(info.value) == message


@pytest.mark.robustness
def test_damaged_object_files_never_crash(tmp_path, medium):
    spec = ext.ExtrusionSpec(ext.MaskSpec([(1, 0), (2, 0)], [(3, 0)], "-", 0.1), {"optical": medium,
                             "electrical": sorvex.PEC}, (0, 1), 5, 0.5)
    # Today 235 of the 300 changed copies are refused; half leaves room for changes of the format.
    load_damaged_files(tmp_path, spec, seed=7, refused=0.5)


def test_json_record(medium):
    spec = make(medium, 0.1, angle=8)
    record = json_record(spec)
    assert record["limits"] == [0, 22000]
    assert record["reference"] == 10000
    assert record["sidewall_angle"] == 8.0
    assert record["mask_spec"] == json_record(spec.mask_spec)
    assert record["media"]["electrical"] is None
    optical = record["media"]["optical"]
    assert optical["type"] == 6 and optical["properties"] is None
    assert optical["medium"] == json.loads(sorvex.serialization.to_bytes(medium)[2:])
    assert (record["type"], record["type_version"], record["properties"]) == (9, "0.0", None)


def spec_document(medium, edit):
    record = json_record(ext.ExtrusionSpec(ext.MaskSpec((1, 0)), {"optical": medium, "electrical": medium}, (0, 1)))
    edit(record)
    return json_document(record, 9)


@pytest.mark.parametrize(
    "edit, message",
    [
        (record_edit("type", value=7), "Expected type 'ExtrusionSpec', found 'LayerSpec'."),
        (record_edit("media"), "key 'media' not found"),
        (record_edit("media", "electrical"), "key 'electrical' not found"),
        (record_edit("media", "optical", "type", value=11), "Expected type 'Medium', found 'Technology'."),
        (record_edit("media", "electrical", "type", value=200), "Expected type 'Medium', found ''."),
        (record_edit("media", "optical", "properties"), "key 'properties' not found"),
        (record_edit("mask_spec", "type", value=9), "Expected type 'MaskSpec', found 'ExtrusionSpec'."),
        (record_edit("limits", value=[0]), "array index 1 is out of range"),
        (record_edit("sidewall_angle", value="steep"), "type must be number, but is string"),
        (record_edit("reference"), "key 'reference' not found"),
        (record_edit("properties"), "key 'properties' not found"),
    ],
)
def test_json_reader_errors(medium, edit, message):
    with pytest.raises(RuntimeError) as info:
        ext._import(byte_repr=spec_document(medium, edit))
    assert str(info.value) == message


def test_json_reader_takes_values_as_stored(medium):
    def edit(record):
        record["limits"] = [5, -5]
        record["reference"] = 7
        record["media"]["electrical"] = None
        record["media"]["optical"]["properties"] = None

    (spec,) = ext._import(byte_repr=spec_document(medium, edit))[0]
    np.testing.assert_allclose(spec.limits, [5e-5, -5e-5], atol=1e-12)
    assert spec.reference == 7e-5
    assert spec.medium == medium
