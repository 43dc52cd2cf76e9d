"""LayerSpec: generated colours and patterns, colour parsing, flags and text forms."""


import numpy as np
import pytest

from stores import STORES, json_document, json_record, record_bytes, through_store, through_tsr, tsr_file
from tessarindle import extension as ext

PATTERN_MESSAGE = (
    "Argument 'pattern' must be one of 'solid', 'hollow', '\\', '\\\\', '/', '//', '|', '||', '-', '=', "
    "'x', 'xx', '+', '++', '.', or ':'."
)
LENGTH_MESSAGE = (
    "String length invalid: 'color' format must match one of 'RGB', 'RGBA', 'RRGGBB', or 'RRGGBBAA' "
    "(3, 4, 6 or 8 hexadecimal digits) with an optional '#' prefix."
)


def colour(spec):
    return spec.color.tolist()


@pytest.mark.parametrize(
    "layer, expected_color, expected_pattern",
    [
        ((0, 0), [46, 76, 107, 24], "\\"),
        ((1, 0), [255, 25, 25, 24], "\\\\"),
        ((8, 0), [204, 204, 204, 24], "x"),  # grey: no saturation
        ((3, 5), None, "/"),
        ((14, 0), None, "\\"),  # |14 - 0| mod 14 wraps around
        ((0, 14), None, "\\"),
        ((2, 1), None, "\\\\"),
    ],
)
def test_default_color_and_pattern_follow_the_layer(layer, expected_color, expected_pattern):
    spec = ext.LayerSpec(layer, "a")
    if expected_color is not None:
        assert colour(spec) == expected_color
    assert spec.pattern == expected_pattern
    assert spec.color.dtype == np.uint8


def test_generated_colors_differ_between_neighbouring_layers():
    colors = {tuple(colour(ext.LayerSpec((n, 0), "x"))) for n in range(9)}
    assert len(colors) == 9
    assert all(c[3] == 24 for c in colors)


@pytest.mark.parametrize(
    "name, expected",
    [
        ("blue", [25, 140, 255, 24]),
        ("red", [255, 25, 25, 24]),
        ("grey", [140, 140, 140, 24]),
        ("gray", [140, 140, 140, 24]),
    ],
)
def test_named_colors_use_the_named_hue(name, expected):
    assert colour(ext.LayerSpec((1, 0), "a", name)) == expected


def test_every_named_color_is_accepted_and_distinct():
    names = ["blue", "red", "yellow", "purple", "green", "orange", "cyan", "magenta", "grey"]
    colors = [tuple(colour(ext.LayerSpec((1, 0), "a", n))) for n in names]
    assert len(set(colors)) == len(names)
    assert colour(ext.LayerSpec((1, 0), "a", "gray")) == list(colors[-1])


@pytest.mark.parametrize(
    "value, expected",
    [
        ("#F00", [255, 0, 0, 255]),
        ("1234", [17, 34, 51, 68]),
        ("#00ff0080", [0, 255, 0, 128]),
        ("a1B2c3", [161, 178, 195, 255]),
        ((1, 2, 3), [1, 2, 3, 255]),
        ([1, 2, 3, 4], [1, 2, 3, 4]),
        (np.array([10, 20, 30], dtype=np.int64), [10, 20, 30, 255]),
    ],
)
def test_color_forms(value, expected):
    assert colour(ext.LayerSpec((1, 0), "a", value)) == expected
    spec = ext.LayerSpec((1, 0), "a")
    spec.color = value
    assert colour(spec) == expected


@pytest.mark.parametrize(
    "value, message",
    [
        ("#12345", LENGTH_MESSAGE),
        ("", LENGTH_MESSAGE),
        ("#", LENGTH_MESSAGE),
        ("123456789", LENGTH_MESSAGE),
        ("12g", "Character 'color[2]' is not a valid hexadecimal digit (0-9, a-f, A-F)."),
        ("#12345g", "Character 'color[5]' is not a valid hexadecimal digit (0-9, a-f, A-F)."),
        ("Blue", "Character 'color[1]' is not a valid hexadecimal digit (0-9, a-f, A-F)."),
        ((1, 2, 3, 4, 5), "Tuple 'color' must have 3 (RGB) of 4 (RGBA) color components."),
        ((1, 2), "Tuple 'color' must have 3 (RGB) of 4 (RGBA) color components."),
        ((1, 2, 300), "Component 'color[2]' outside valid range [0-255]."),
        ((1, -2, 3), "Component 'color[1]' outside valid range [0-255]."),
        ((1.5, 2, 3), "Component 'color[0]' outside valid range [0-255]."),
        (("a", 2, 3), "Component 'color[0]' outside valid range [0-255]."),
        (5, "Argument 'color' must be a color string or tuple."),
    ],
)
def test_color_errors(value, message):
    with pytest.raises(ValueError) as info:
        ext.LayerSpec((1, 0), "a", value)
    assert str(info.value) == message
    spec = ext.LayerSpec((1, 0), "a", "#010203")
    with pytest.raises(ValueError):
        spec.color = value
    assert colour(spec) == [1, 2, 3, 255]


def test_color_setter_does_not_take_names():
    spec = ext.LayerSpec((1, 0), "a")
    with pytest.raises(ValueError, match="hexadecimal digit"):
        spec.color = "blue"


ALL_PATTERNS = ["solid", "hollow", "\\", "\\\\", "/", "//", "|", "||", "-", "=", "x", "xx", "+", "++", ".", ":"]


@pytest.mark.parametrize("pattern", ALL_PATTERNS)
def test_patterns_round_trip(pattern):
    assert ext.LayerSpec((1, 0), "a", None, pattern).pattern == pattern
    spec = ext.LayerSpec((1, 0), "a")
    spec.pattern = pattern
    assert spec.pattern == pattern


@pytest.mark.parametrize("bad", ["bogus", "SOLID", " solid", "\\\\\\"])
def test_unknown_pattern_is_refused(bad):
    with pytest.raises(ValueError) as info:
        ext.LayerSpec((1, 0), "a", None, bad)
    assert str(info.value) == PATTERN_MESSAGE
    spec = ext.LayerSpec((1, 0), "a", None, "x")
    with pytest.raises(ValueError):
        spec.pattern = bad
    assert spec.pattern == "x"


def test_empty_pattern_means_default_only_in_the_constructor():
    assert ext.LayerSpec((3, 5), "a", None, "").pattern == "/"
    spec = ext.LayerSpec((3, 5), "a", None, "x")
    with pytest.raises(ValueError) as info:
        spec.pattern = ""
    assert str(info.value) == PATTERN_MESSAGE
    with pytest.raises(ValueError):
        spec.pattern = 3
    assert spec.pattern == "x"


def test_text_forms_and_flags():
    spec = ext.LayerSpec((1, 0), "Core layer", "#ff0000", "xx", conductive=True)
    assert spec.conductive is True
    assert spec.device_marker is False
    assert repr(spec) == (
        'LayerSpec(layer=(1, 0), description="Core layer", color="#ff0000ff", pattern="xx", '
        "conductive=1, device_marker=0)"
    )
    assert str(spec) == "LayerSpec (1, 0)"
    spec.device_marker = 1
    spec.conductive = []
    assert repr(spec).endswith("conductive=0, device_marker=1)")
    backslash = ext.LayerSpec((7, 3), "", (0, 0, 0, 0), "\\")
    assert repr(backslash) == (
        'LayerSpec(layer=(7, 3), description="", color="#00000000", pattern="\\", conductive=0, device_marker=0)'
    )


def test_flags_are_keyword_only():
    with pytest.raises(TypeError):
        ext.LayerSpec((1, 0), "a", None, "", True)


def test_layer_and_description_attributes():
    spec = ext.LayerSpec([2, 4], "first")
    assert spec.layer == (2, 4)
    spec.layer = (5, 6)
    assert spec.layer == (5, 6)
    spec.description = "second\0hidden"
    assert spec.description == "second"
    with pytest.raises(TypeError):
        spec.description = 3
    assert spec.description == "second"


@pytest.mark.parametrize(
    "layer, error, message",
    [
        (None, TypeError, "'layer' cannot be 'None'."),
        ((1, -1), RuntimeError, "Error converting 'layer[1]' to positive integer."),
        ((1, 2, 3), TypeError, "'layer' must be a sequence of 2 non-negative integers or layer name."),
        (1.5, TypeError, "'layer' must be a sequence of 2 non-negative integers or layer name."),
    ],
)
def test_layer_errors(layer, error, message):
    with pytest.raises(error) as info:
        ext.LayerSpec(layer, "a")
    assert str(info.value) == message
    spec = ext.LayerSpec((1, 0), "a")
    with pytest.raises(error):
        spec.layer = layer
    assert spec.layer == (1, 0)


@pytest.mark.parametrize("name", ["layer", "description", "color", "pattern", "conductive", "device_marker"])
def test_attributes_cannot_be_deleted(name):
    spec = ext.LayerSpec((1, 0), "a")
    with pytest.raises(TypeError):
        delattr(spec, name)


def test_equality_ignores_properties_and_identity():
    a = ext.LayerSpec((1, 0), "a", "blue", "x")
    b = ext.LayerSpec((1, 0), "a", "blue", "x")
    b.properties["note"] = "only on b"
    assert a == b and not (a != b)
    assert a != ext.LayerSpec((1, 0), "b", "blue", "x")
    assert a != ext.LayerSpec((1, 0), "a", "blue", "x", conductive=True)
    assert a != ext.LayerSpec((1, 0), "a", "blue", "x", device_marker=True)
    assert a != ext.LayerSpec((1, 0), "a", "red", "x")
    assert a != ext.LayerSpec((1, 0), "a", "blue", "+")
    assert a != ext.LayerSpec((1, 1), "a", "blue", "x")
    assert (a == (1, 0)) is False
    assert a.__eq__(5) is NotImplemented
    with pytest.raises(TypeError):
        a < b


# ---------------------------------------------------------------- stored forms

STORED_SPECS = [
    lambda: ext.LayerSpec((1, 0), "core", "#ff000080", "xx", conductive=True),
    lambda: ext.LayerSpec((4294967295, 7), "µm ☃", (1, 2, 3), "\\", device_marker=True),
    lambda: ext.LayerSpec((0, 0), "", None, ":", conductive=True, device_marker=True),
]


@pytest.mark.parametrize("store", STORES)
@pytest.mark.parametrize("make", STORED_SPECS)
def test_store_round_trip(tmp_path, make, store):
    spec = make()
    spec.properties["owner"] = "me"
    loaded = through_store(store, tmp_path, spec)
    assert loaded == spec
    assert repr(loaded) == repr(spec)
    assert loaded.properties["owner"] == b"me"
    assert loaded.conductive == spec.conductive and loaded.device_marker == spec.device_marker


def test_shared_specification_is_stored_once(tmp_path):
    spec = ext.LayerSpec((1, 0), "a")
    first, second = through_tsr(tmp_path / "spec.tsr", spec, [spec])
    assert second[0] is first


def test_object_file_record_bytes():
    spec = ext.LayerSpec((1, 0), "ab", (255, 25, 25, 24), "\\\\", conductive=True)
    assert record_bytes(spec).startswith(bytes.fromhex("07 01 0100 026162 ff191918 03"))
    marker = ext.LayerSpec((300, 2), "", (0, 0, 0, 0), "solid", device_marker=True)
    assert record_bytes(marker).startswith(bytes.fromhex("07 02 ac0202 00 00000000 00"))


BODY = bytes.fromhex("0100 0161 0a141e28 0a")  # layer (1, 0), "a", colour, pattern "x"


@pytest.mark.parametrize(
    "version, flags, conductive, device_marker",
    [(0, b"", False, False), (1, b"\x00", False, False), (1, b"\x03", True, True), (1, b"\x02", False, True)],
)
def test_object_file_flags_by_type_version(tmp_path, version, flags, conductive, device_marker):
    path = tmp_path / "crafted.tsr"
    tsr_file(path, [(b"\x07\x00" + flags + BODY, 7)], type_versions={7: version})
    (spec,) = ext.load_full_tsr(path, set_config=False)
    assert (spec.conductive, spec.device_marker) == (conductive, device_marker)
    assert spec.layer == (1, 0) and spec.description == "a" and spec.pattern == "x"
    assert colour(spec) == [10, 20, 30, 40]


def test_object_file_refuses_newer_type_versions(tmp_path):
    path = tmp_path / "crafted.tsr"
    tsr_file(path, [(b"\x07\x00\x00" + BODY, 7)], type_versions={7: 2})
    with pytest.raises(RuntimeError) as info:
        ext.load_full_tsr(path, set_config=False)
    assert str(info.value) == "Expected type 'LayerSpec <= 1' , found 'LayerSpec == 2'."


def test_pattern_codes_outside_the_table(tmp_path):
    path = tmp_path / "crafted.tsr"
    tsr_file(path, [(b"\x07\x00\x00" + BODY[:-1] + b"\x14", 7)], type_versions={7: 1})
    (spec,) = ext.load_full_tsr(path, set_config=False)
    assert spec.pattern == ""
    assert 'pattern=""' in repr(spec)
    assert json_record(spec)["pattern"] == "solid"


def test_json_record():
    spec = ext.LayerSpec((3, 4), "d", (1, 2, 3, 4), "//", device_marker=True)
    assert json_record(spec) == {
        "color": [1, 2, 3, 4],
        "conductive": 0,
        "description": "d",
        "device_marker": 1,
        "layer": [3, 4],
        "pattern": "//",
        "properties": None,
        "type": 7,
        "type_version": "0.0",
    }


def modified_json(**changes):
    record = json_record(ext.LayerSpec((3, 4), "d", (1, 2, 3, 4), "//", conductive=True))
    for key, value in changes.items():
        if value is DELETE:
            del record[key]
        else:
            record[key] = value
    return json_document(record, 7)


DELETE = object()


@pytest.mark.parametrize(
    "changes, check",
    [
        ({"pattern": "bogus"}, lambda s: s.pattern == "solid"),
        ({"pattern": 3}, lambda s: s.pattern == "solid"),
        ({"conductive": DELETE, "device_marker": DELETE}, lambda s: not s.conductive and not s.device_marker),
        ({"type_version": DELETE}, lambda s: s.conductive),
        ({"layer": [7, 8, 9]}, lambda s: s.layer == (7, 8)),
        ({"description": "µm"}, lambda s: s.description == "µm"),
    ],
)
def test_json_reader_tolerances(changes, check):
    (spec,) = ext._import(byte_repr=modified_json(**changes))[0]
    assert check(spec)


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"conductive": True}, "Expected integer 0 or 1."),
        ({"device_marker": 2}, "Expected integer 0 or 1."),
        ({"properties": DELETE}, "key 'properties' not found"),
        ({"color": DELETE}, "key 'color' not found"),
        ({"color": ["a", 2, 3, 4]}, "type must be number, but is string"),
        ({"description": 5}, "type must be string, but is number"),
        ({"type": 9}, "Expected type 'LayerSpec', found 'ExtrusionSpec'."),
        ({"type": 200}, "Expected type 'LayerSpec', found ''."),
    ],
)
def test_json_reader_errors(changes, message):
    with pytest.raises(RuntimeError) as info:
        ext._import(byte_repr=modified_json(**changes))
    assert str(info.value) == message
