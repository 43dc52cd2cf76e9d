import struct
import time

import numpy
import pytest
from numpy.testing import assert_allclose

from tessarindle import extension as ext
from round_trip import ROUND_TRIPS
from stores import (
    STORES,
    json_document,
    json_record,
    load_damaged_files,
    record_bytes,
    through_store,
    tsr_file,
)
from tsr_format import encode_int, encode_uint

Path = ext.Path


def f64(value):
    return struct.pack("<d", value)


def every_kind():
    """A path with every section kind and every profile kind."""
    path = Path((1, 2), 0.5, 0.1, caps=(0.25, "round"), scale_profile=False)
    path.segment([(10, 2), (10, 8)], width=(1, "constant"), join_limit=0.5)
    path.segment((12, 8), join_limit="round")
    path.arc(180, 90, (4, 2), rotation=15, endpoint=(16, 11), width=(0.5, 1, "linear"))
    path.turn(-60, 5, euler_fraction=0.4, offset=(0.2, "smooth"))
    path.turn(30, 5, euler_fraction=0.7, endpoint=(30, 10))
    path.s_bend((15, 4), relative=True, width=1.5)
    path.bezier([(3, 0), (3, 3), (6, 3), (9, 1)], relative=True, offset=ext.Expression("u", ["0.2 + u", "1"]))
    path.parametric(("3 * u", "sin(u)"), ("3", "cos(u)"), width=("1.5 - u", "-1"))
    path.properties["kind"] = 7
    return path


# ---- Round trips ----


@ROUND_TRIPS
def test_round_trip_of_every_section_and_profile(tmp_path, round_trip):
    original = every_kind()
    loaded, again = round_trip(tmp_path, original)
    assert loaded is again and loaded is not original
    assert loaded == original
    assert loaded.properties["kind"] == 7
    assert loaded.caps == (0.25, "round") and loaded.scale_profile is False
    assert_allclose(loaded.spine(), original.spine(), atol=1e-12)
    assert_allclose(loaded.to_polygon().vertices, original.to_polygon().vertices, atol=1e-12)
    for u in (0, 1.5, 3.5, 5.25, 7, 8.5):
        assert_allclose(loaded.at(u)[0], original.at(u)[0], atol=1e-12)
        assert loaded.at(u)[1:3] == original.at(u)[1:3]


@ROUND_TRIPS
def test_round_trip_of_transformed_sections(tmp_path, round_trip):
    original = every_kind()
    original.transform((3, -2), 33, 1.7, True)
    loaded, _ = round_trip(tmp_path, original)
    assert loaded == original
    for u in (2.5, 3.5, 4.5, 7.5, 8.5):
        assert_allclose(loaded.at(u, output="position"), original.at(u, output="position"), atol=1e-12)


@ROUND_TRIPS
def test_round_trip_of_a_path_without_sections(tmp_path, round_trip):
    original = Path((3, -4), 1.5, -0.5)
    loaded, _ = round_trip(tmp_path, original)
    assert loaded == original and loaded.size == 0
    assert_allclose(loaded.origin, (3, -4), atol=1e-12)
    assert loaded.at(0)[1:3] == (1.5, -0.5)


@ROUND_TRIPS
def test_round_trip_of_a_closed_loop(tmp_path, round_trip):
    original = Path((0, 0), 1).segment([(10, 0), (10, 10), (0, 10), (0, 0)])
    loaded, _ = round_trip(tmp_path, original)
    assert loaded == original and loaded.size == 4


@pytest.mark.parametrize("store", STORES)
def test_paths_inside_values(tmp_path, store):
    path = Path((0, 0), 1).turn(45, 3)
    loaded = through_store(store, tmp_path, {"route": [path, 2]})
    assert loaded["route"][0] == path and loaded["route"][1] == 2


# ---- Object-file records ----


def test_object_file_record_bytes():
    path = Path((0.001, 0.001), 0.002).segment((0.003, 0.001))
    expected = (
        b"\x0f"  # kind
        + b"\x01"  # scale_profile, no round caps, no cap extensions
        + encode_int(300) + encode_int(100) + encode_int(200) + encode_int(0)
        + b"\x01"  # one section
        + b"\x00" + encode_uint(10000) + encode_uint(10000)
        + b"\x00" + f64(200) + b"\x00" + f64(0)  # constant width and offset
        + b"\x02" + encode_int(100) + encode_int(100) + encode_int(200) + encode_int(0)  # points, delta-coded
        + f64(-1) + b"\x00"
    )
    assert record_bytes(path).startswith(expected)


@pytest.mark.parametrize(
    "caps, flags, extensions",
    [((0, 0), 0, b""), ((-0.0, 0.0), 0, b""), ((0.5, 0), 8, f64(0.5) + f64(0)), ("round", 6, b"")],
)
def test_object_file_cap_flags(tmp_path, caps, flags, extensions):
    path = Path((0, 0), 1, caps=caps, scale_profile=False)
    data = record_bytes(path)
    assert data[1] == flags
    start = 2 + 3 * len(encode_int(0)) + len(encode_int(100000))
    assert data[start:start + len(extensions) + 1] == extensions + b"\x00"  # then the section count
    loaded = through_store("tsr", tmp_path, path)
    assert loaded == path and str(loaded.caps[0]) != "-0.0"


def path_record(sections, count=None, flags=b"\x00"):
    """A Path record (properties location 0) at the origin holding the given section records."""
    count = len(sections) if count is None else count
    return b"\x0f\x00" + flags + b"\x00" * 4 + encode_uint(count) + b"".join(sections)


CONSTANT = b"\x00" + f64(100000)
ZERO = b"\x00" + f64(0)


def section(kind, body, width=CONSTANT, offset=ZERO):
    return bytes([kind]) + encode_uint(0) + encode_uint(1000) + width + offset + body


def points(*coordinates):
    data = encode_uint(len(coordinates) // 2)
    previous = (0, 0)
    for x, y in zip(coordinates[::2], coordinates[1::2]):
        data += encode_int(x - previous[0]) + encode_int(y - previous[1])
        previous = (x, y)
    return data


def segment_body(*coordinates):
    return points(*coordinates) + f64(-1) + b"\x00"


def euler_body(radius, fraction):
    return f64(0) * 4 + f64(radius) + f64(-90) + f64(0) + f64(fraction)


def slices(depth):
    return b"\x04" * depth + CONSTANT + (f64(0) + f64(1)) * depth


def load_record(tmp_path, record):
    path = tmp_path / "crafted.tsr"
    tsr_file(path, [(record, 15)])
    (loaded,) = ext.load_full_tsr(path, set_config=False)
    return loaded


def test_object_file_crafted_record_reads(tmp_path):
    record = path_record([section(0, segment_body(0, 0, 100000, 0)), section(2, euler_body(500000, 0.5))])
    loaded = load_record(tmp_path, record)
    assert loaded.size == 2
    assert_allclose(loaded.at(1, output="position"), (1, 0), atol=1e-12)
    assert_allclose(loaded.at(2, output="position"), (5, 5), atol=1e-12)  # sections hold absolute points


def test_object_file_constant_profiles_hold_whole_units(tmp_path):
    record = path_record([section(0, segment_body(0, 0, 100000, 0), width=b"\x00" + f64(12.7),
                                  offset=b"\x00" + f64(-12.7))])
    loaded = load_record(tmp_path, record)
    assert loaded.at(0)[1:3] == (12e-5, -12e-5)


@pytest.mark.parametrize(
    "record, message",
    [
        (path_record([section(7, segment_body(0, 0, 1, 0))]), "Unexpected PathSection type: invalid or corrupted file."),
        (path_record([section(0, segment_body(0, 0, 1, 0), width=b"\x09" + f64(0))]),
         "Unexpected PathInterpolator type: invalid or corrupted file."),
        (path_record([section(0, segment_body(0, 0))]), "Path section with too few points: invalid or corrupted file."),
        (path_record([section(3, points(5, 5))]), "Path section with too few points: invalid or corrupted file."),
        (path_record([section(0, segment_body(0, 0, 1, 0), width=slices(200))]),
         "Path profile nested too deeply: invalid or corrupted file."),
        (path_record([section(2, euler_body(0, 0))]),
         "Arc angle too large for required Euler fraction. Please decrease the 'euler_fraction' value."),
        (path_record([section(2, euler_body(-400000, 0))]),
         "Arc angle too large for required Euler fraction. Please decrease the 'euler_fraction' value."),
    ],
)
def test_object_file_damaged_sections(tmp_path, record, message):
    with pytest.raises(RuntimeError) as info:
        load_record(tmp_path, record)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "record",
    [
        path_record([], count=2**40),
        path_record([section(0, encode_uint(2**40) + segment_body(0, 0, 1, 0)[1:])]),
        path_record([section(3, encode_uint(2**50))]),
    ],
)
def test_object_file_counts_beyond_the_data(tmp_path, record):
    with pytest.raises(RuntimeError):
        load_record(tmp_path, record)


def test_object_file_slices_within_the_depth(tmp_path):
    record = path_record([section(0, segment_body(0, 0, 100000, 0), width=slices(20))])
    assert load_record(tmp_path, record).at(1, output="width") == 1


@pytest.mark.robustness
def test_damaged_object_files_fail_cleanly(tmp_path):
    # Today 29 of the 200 changed copies are refused: most bytes are coordinates, which take any value.
    load_damaged_files(tmp_path, every_kind(), seed=15, refused=0.1, step=11, changes=200)


# ---- JSON records ----


def test_json_record_layout():
    path = Path((0, 0), 1, caps=(0.5, "round")).segment([(1, 0), (1, 1)])
    record = json_record(path)
    assert record == {
        "type": 15,
        "type_version": "0.0",
        "cap_extensions": [0.5, 0.0],
        "end_offset": 0,
        "end_position": [100000, 100000],
        "end_width": 100000,
        "path_sections": [
            {
                "variant": "segment",
                "bevel_join_limit": -1.0,
                "max_evals": 10000,
                "min_evals": 10000,
                "offset": {"value": 0.0, "variant": "constant"},
                "round_joins": 0,
                "vertices": [0, 0, 100000, 0, 100000, 100000],
                "width": {"value": 100000.0, "variant": "constant"},
            }
        ],
        "properties": None,
        "round_caps": [0, 1],
        "scale_profile": 1,
    }
    text = ext._export(path)[1].decode()
    text = text[text.index('"data"'):]
    keys = ["cap_extensions", "end_offset", "end_position", "end_width", "path_sections", "properties", "round_caps",
            "scale_profile", "type", "type_version"]
    positions = [text.index(f'"{key}"') for key in keys]
    assert positions == sorted(positions)


@pytest.mark.parametrize(
    "build, sections",
    [
        (lambda p: p.segment((1, 0)).segment((2, 0)).segment((3, 0)), 1),
        (lambda p: p.segment((1, 0)).segment((2, 0), join_limit=0.5), 2),
        (lambda p: p.segment((1, 0)).segment((2, 0), join_limit="round"), 2),
        (lambda p: p.segment((1, 0)).segment((2, 0), width=(2, "constant")), 2),
        (lambda p: p.segment((1, 0)).segment((2, 0), width=(1, "constant")), 1),
        (lambda p: p.segment((1, 0), width=2).segment((2, 0)), 2),
    ],
)
def test_consecutive_segments_extend_one_section(build, sections):
    path = build(Path((0, 0), 1))
    assert len(json_record(path)["path_sections"]) == sections


def section_record(path, index=0):
    return json_record(path)["path_sections"][index]


def import_path(record):
    (loaded,), _ = ext._import(byte_repr=json_document(record, 15))
    return loaded


def edited(path, edit):
    record = json_record(path)
    edit(record)
    return record


STRAIGHT = Path((0, 0), 1).segment((10, 0))


@pytest.mark.parametrize(
    "vertices, spine",
    [
        ([0, 0, 1000000, 0], [(0, 0), (10, 0)]),
        ([[0, 0], [1000000, 0]], [(0, 0), (10, 0)]),
        ([0, 0, 1000000, 0, 7], [(0, 0), (10, 0)]),
        ([0, 0, 1000000, 0, 1000000, 0, 1000000, 500000], [(0, 0), (10, 0), (10, 5)]),
        ([0.0, 0.0, 1000000.9, 0.0], [(0, 0), (10, 0)]),
    ],
)
def test_json_segment_vertices(vertices, spine):
    loaded = import_path(edited(STRAIGHT, lambda r: r["path_sections"][0].update(vertices=vertices)))
    assert_allclose(loaded.spine(), spine, atol=1e-12)


def test_json_segment_with_one_point_is_dropped():
    loaded = import_path(edited(STRAIGHT, lambda r: r["path_sections"][0].update(vertices=[0, 0, 0, 0])))
    assert loaded.size == 0


def test_json_bezier_keeps_repeated_controls():
    path = Path((0, 0), 1).bezier([(5, 5), (5, 5), (10, 0)])
    loaded = import_path(json_record(path))
    assert loaded == path
    controls = numpy.array([(0, 0), (5, 5), (5, 5), (10, 0)], dtype=float)
    assert_allclose(loaded.at(0.5, output="position"), controls.T @ [0.125, 0.375, 0.375, 0.125], atol=1e-12)
    closed = Path((0, 0), 1).bezier([(5, 5), (10, 0), (0, 0)])
    assert import_path(json_record(closed)) == closed


@pytest.mark.parametrize(
    "build, message",
    [
        (lambda r: r["path_sections"][0].update(variant="Segment"), "Invalid section variant: Segment"),
        (lambda r: r.update(type=14), "Expected type 'Path', found 'Polygon'."),
        (lambda r: r.update(type=99), "Expected type 'Path', found ''."),
        (lambda r: r.update(scale_profile=True), "Expected integer 0 or 1."),
        (lambda r: r.update(round_caps=[0, 2]), "Expected integer 0 or 1."),
        (lambda r: r["path_sections"][0].update(round_joins=False), "Expected integer 0 or 1."),
        (lambda r: r["path_sections"][0]["width"].update(variant="cubic"), "Invalid interpolator type: cubic"),
        (lambda r: r.pop("end_offset"), "key 'end_offset' not found"),
        (lambda r: r.update(end_width="wide"), None),
        (lambda r: r.update(round_caps=[0]), None),
        (lambda r: r.update(end_position=[1]), None),
        (lambda r: r["path_sections"][0].update(vertices=[0, 0, "x", 1]), None),
        (lambda r: r.update(path_sections=5), None),
    ],
)
def test_json_record_errors(build, message):
    record = edited(STRAIGHT, build)
    with pytest.raises(RuntimeError) as info:
        import_path(record)
    if message:
        assert str(info.value) == message


@pytest.mark.parametrize(
    "path, edit, message",
    [
        (Path((0, 0), 1).bezier([(10, 0)] * 2), lambda s: s.update(controls=[0, 0]),
         "Bezier path section with fewer than 2 control points: invalid or corrupted record."),
        (Path((0, 0), 1).parametric(("u", "0"), ("1", "0")), lambda s: s["expression"]["expressions"].pop(),
         "Parametric paths must have a single independent variable and must contain at least 4 expressions "
         "[..., position_x, positon_y, gradient_x, gradient_y]"),
        (Path((0, 0), 1).segment((5, 0), width=("1", "0")), lambda s: s["width"]["expression"].update(parameters=[]),
         "Parametric interpolators must have a single independent variable and must contain at least 2 expressions "
         "[..., value, gradient]"),
        (Path((0, 0), 1).s_bend((10, 3), width=2), lambda s: s["width"]["base"].update(variant="steep"),
         "Invalid interpolator type: steep"),
        (Path((0, 0), 1).turn(90, 5), lambda s: s.update(variant="euler", radius_eff=0, origin=[0, 0],
                                                         euler_fraction=0.0),
         "Arc angle too large for required Euler fraction. Please decrease the 'euler_fraction' value."),
        (Path((0, 0), 1).parametric(("u", "0"), ("1", "0")),
         lambda s: s["expression"]["expressions"][0].update(variant="float32"), "Invalid expression variant: float32"),
    ],
)
def test_json_section_errors(path, edit, message):
    record = json_record(path)
    edit(record["path_sections"][0])
    with pytest.raises(RuntimeError) as info:
        import_path(record)
    assert str(info.value) == message


@pytest.mark.serial
def test_stored_budgets_are_bounded(tmp_path):
    # Widths from 2^63 to -2^63 with the largest stored budget once refined for minutes.
    linear = b"\x01" + f64(2.0**63) + f64(-(2.0**63))
    arc = bytes([2]) + encode_uint(0) + encode_uint(2**32 - 1) + linear + ZERO + euler_body(500000, 0.5)
    record = edited(Path((0, 0), 1).arc(0, 90, 10), lambda r: r["path_sections"][0].update(
        width={"values": [2.0**63, -(2.0**63)], "variant": "linear"}, max_evals=2**32 - 1))
    start = time.perf_counter()
    for loaded in (load_record(tmp_path, path_record([arc])), import_path(record)):
        with pytest.raises(RuntimeError, match="^Maximal number of path evaluations performed around "):
            loaded.bounds()
    assert time.perf_counter() - start < 10  # generous for sanitizer builds; unbounded it took minutes


def test_json_constant_profiles_hold_whole_units():
    record = json_record(STRAIGHT)
    record["path_sections"][0]["width"]["value"] = 12.7
    record["path_sections"][0]["offset"]["value"] = -12.7
    loaded = import_path(record)
    assert loaded.at(0)[1:3] == (12e-5, -12e-5)


def test_json_round_trip_keeps_linear_values():
    path = Path((0, 0), 1).segment((10, 0), width=(0.123456789, 1.5, "linear"))
    loaded = import_path(json_record(path))
    assert loaded == path


def test_json_without_sections():
    record = json_record(Path((1, 1), 1))
    assert record["path_sections"] == []
    record["path_sections"] = None
    assert import_path(record).size == 0


def test_equality_rules():
    base = Path((0, 0), 1).arc(0, 90, 5)
    rotated = Path((0, 0), 1).arc(0, 90, 5)
    rotated.properties["other"] = 1
    assert base == rotated
    different_evals = Path((0, 0), 1).arc(0, 90, 5, min_evals=500)
    assert base == different_evals
    record = json_record(base)
    record["path_sections"][0]["rotation"] = 360.0
    assert import_path(record) == base
    record = json_record(Path((0, 0), 1))
    record["cap_extensions"] = [1e-16, 0.0]
    assert import_path(record) == Path((0, 0), 1)
    flat = Path((0, 0), 1).segment((5, 0), offset=(0, 0, "linear"))
    record = json_record(flat)
    record["path_sections"][0]["offset"]["values"] = [0.0, 1e-16]
    assert import_path(record) != flat
