"""Path-length matching requests and the planner's single steps: targets, inserts, bend counts, bus rides."""

import copy

import numpy as np
import pytest

from round_trip import ROUND_TRIPS, import_record, stored_copy
from stores import json_record, load_damaged_files
from tessarindle import extension as ext
from tsr_format import encode_double, encode_int, encode_uint

PathLengthMatching = ext.PathLengthMatching
INDEX = ext.Interpolator([0.0, 0.1], [2.4, 2.5])

# ---- construction and attributes -----------------------------------------------------------------


def test_defaults():
    request = PathLengthMatching()
    assert request.nets == () and request.target is None and request.offsets is None
    assert request.objective == "length" and request.index is None and request.frequency is None
    assert request.tolerance == 0.001 and request.bends == "free" and request.min_gap is None
    assert request.strict is False


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(nets=[0, 0]), ValueError, "Net index 0 repeated in 'nets'."),
        (dict(nets=[3, 5, 3]), ValueError, "Net index 3 repeated in 'nets'."),
        (dict(nets=[1, -2, 1]), ValueError, "Net indices in 'nets' must be non-negative."),
        (dict(frequency=-1), ValueError, "'frequency' cannot be negative."),
        (dict(frequency=2e14), ValueError, "'frequency' is only used by the optical objectives."),
        (dict(index=INDEX, frequency=2e14), ValueError, "'index' is only used by the optical objectives."),
        (dict(objective="phase"), ValueError, "Objective 'phase' requires 'index' -- an interpolator over curvature holding n_eff values"),
        (dict(objective="group_delay"), ValueError, "Objective 'group_delay' requires 'index' -- .* n_group values"),
        (dict(tolerance=-1), ValueError, "^'tolerance' cannot be negative.$"),
        (dict(min_gap=-1), ValueError, "'min_gap' cannot be negative."),
        (dict(nets=[0, 1], target=[1, 2, 3]), ValueError, r"'target' must be a single value or one value per net \(2\), not 3."),
        (dict(nets=[0, 1, 2], offsets=[1]), ValueError, r"'offsets' must have one value per net \(3\), not 1."),
        (dict(nets=5), TypeError, "'nets' must be a sequence of numbers."),
        (dict(objective="Phase"), ValueError, "Argument 'objective' must be 'length', 'phase', or 'group_delay'."),
        (dict(objective=None), TypeError, None),
        (dict(index=3), TypeError, "Argument 'index' must be an Interpolator or None."),
        (dict(frequency="x"), TypeError, "Argument 'frequency' must be a number or None."),
        (dict(bends="same"), ValueError, "Argument 'bends' must be 'free', 'equal_added', or 'equal'."),
        (dict(target=np.array([1.0, 2.0])), TypeError, None),
    ],
)
def test_constructor_errors(kwargs, error, message):
    with pytest.raises(error, match=message):
        PathLengthMatching(**kwargs)


def test_valid_forms_and_setters():
    request = PathLengthMatching([0, 1, 2], bends="equal", min_gap=10)
    assert request.nets == (0, 1, 2) and request.min_gap == 10
    assert PathLengthMatching(target=5).target == 5.0 and PathLengthMatching(target=[5]).target == 5.0
    assert PathLengthMatching(target=[5, 6]).target == (5.0, 6.0)
    assert PathLengthMatching(offsets=[1]).offsets == (1.0,)
    assert PathLengthMatching(target=np.float64(7.0)).target == 7.0
    assert PathLengthMatching(objective="phase", index=INDEX).index is INDEX
    assert PathLengthMatching(objective="group_delay", frequency=2e14).frequency == 2e14
    # Setters store values the constructor would refuse, with their own messages.
    with pytest.raises(ValueError, match="^Argument 'tolerance' cannot be negative.$"):
        request.tolerance = -1
    request.nets = [4, 4, -1]
    request.target = [1, 2, 3, 4, 5]
    assert request.nets == (4, 4, -1) and len(request.target) == 5
    request.objective = "group_delay"
    request.tolerance = None
    assert request.tolerance == 0.01
    request.frequency = 0
    assert request.frequency is None
    request.strict = 1
    assert request.strict is True
    request.index = INDEX
    assert request.index is INDEX
    for name in ("objective", "index", "bends", "strict", "properties", "_id"):
        with pytest.raises(TypeError, match="Cannot delete attribute."):
            delattr(request, name)
    del request.target
    assert request.target is None


# ---- text, equality, copies ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "kwargs, text",
    [
        (dict(nets=[7]), 'PathLengthMatching(nets=(7,), target=None, objective="length", tolerance=0.001, bends="free")'),
        (dict(nets=[0, 1], target=5.5), 'PathLengthMatching(nets=(0, 1), target=5.5, objective="length", tolerance=0.001, bends="free")'),
        (dict(nets=[0, 1], target=[5.5, 6], offsets=[1, 0]),
         'PathLengthMatching(nets=(0, 1), target=(5.5, 6), offsets=(1, 0), objective="length", tolerance=0.001, bends="free")'),
        (dict(objective="phase", frequency=2e14, min_gap=3, strict=True),
         'PathLengthMatching(nets=(), target=None, objective="phase", frequency=2e+14, tolerance=0.005, bends="free", min_gap=3, strict=True)'),
        (dict(objective="group_delay", index=INDEX, tolerance=0.002, bends="equal_added"),
         'PathLengthMatching(nets=(), target=None, objective="group_delay", tolerance=0.002, bends="equal_added")'),
    ],
)
def test_text_forms(kwargs, text):
    assert repr(PathLengthMatching(**kwargs)) == text


def test_short_text_equality_and_copies():
    request = PathLengthMatching([0, 1, 2], objective="group_delay", index=INDEX)
    assert str(request) == "PathLengthMatching 3 net(s), group_delay"
    twin = PathLengthMatching([0, 1, 2], objective="group_delay", index=ext.Interpolator([0.0, 0.1], [2.4, 2.5]))
    assert request == twin and not (request != twin)
    with pytest.raises(TypeError):
        hash(request)
    assert (request == 3) is False
    assert PathLengthMatching(tolerance=0.001) != PathLengthMatching()  # unset differs from the default value
    assert PathLengthMatching(target=float("nan")) != PathLengthMatching(target=float("nan"))
    twin.properties["note"] = 1
    assert request == twin
    for duplicate in (request.copy(), copy.copy(request), copy.deepcopy(request)):
        assert duplicate == request and duplicate is not request and duplicate.index is not INDEX
        assert duplicate.index == INDEX


# ---- records -------------------------------------------------------------------------------------


@ROUND_TRIPS
@pytest.mark.parametrize("with_index", [False, True])
def test_round_trips(round_trip, tmp_path, with_index):
    kwargs = dict(objective="phase", index=INDEX) if with_index else dict(frequency=0)
    original = PathLengthMatching([2, 0, 5], target=[1, 2, 3], offsets=[0.5, 0, 1], tolerance=0.002, bends="equal",
                                  min_gap=4, strict=True, **kwargs)
    loaded = stored_copy(round_trip, tmp_path, original)
    assert loaded == original


def test_object_file_record_bytes():
    request = PathLengthMatching([3], target=2.5, bends="equal", strict=True)
    expected = (
        b"\x24"  # kind 36
        + encode_uint(1) + encode_int(3)
        + encode_uint(1) + encode_double(2.5)
        + encode_uint(0)
        + b"\x00\x00"  # objective, no index
        + encode_double(0) + encode_double(0)
        + b"\x02" + encode_double(0) + b"\x01"
    )
    assert ext._content_repr(request, include_config=False)[26:].startswith(expected)


def test_json_enums_outside_the_tables():
    record = json_record(PathLengthMatching(bends="equal"))
    assert record["objective"] == "length" and record["bends"] == "equal" and record["index"] is None
    record["objective"] = "Phase"
    record["bends"] = 2
    loaded = import_record(record, 36)
    assert loaded.objective == "length" and loaded.bends == "free"


@pytest.mark.robustness
def test_damaged_object_files(tmp_path):
    load_damaged_files(tmp_path, PathLengthMatching([0, 1], target=[1, 2], offsets=[3, 4], min_gap=2), seed=5,
                       refused=0.15)


# ---- module functions ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "args, expected",
    [
        (([10, 12], None, None), (12.0, 12.0)),
        (([10, 12], None, [1, 0]), (11.0, 12.0)),
        (([10, 12], 20, [1, 0]), (19.0, 20.0)),
        (([10, 12], None, [3, 0]), (10.0, 13.0)),
        (([], None, None), ()),
        (([], 5, None), ()),
        (([10, 12], np.float64(20.0), None), (20.0, 20.0)),
    ],
)
def test_resolve_targets(args, expected):
    assert ext._match_resolve_targets(*args) == expected


def test_resolve_target_errors():
    with pytest.raises(ValueError, match="Matching targets must be a single value or one value per net."):
        ext._match_resolve_targets([10, 12], [1, 2, 3], None)
    with pytest.raises(ValueError, match="Matching offsets must have one value per net."):
        ext._match_resolve_targets([10, 12], None, [1])
    with pytest.raises(TypeError, match="'lengths' cannot be 'None'."):
        ext._match_resolve_targets(None, None, None)


@pytest.mark.parametrize(
    "args, points",
    [
        (("trombone", (0, 0), (100, 0), 50, 10, 5, 0, 1, 0), [(0, 0), (45, 0), (45, 5), (55, 5), (55, 0), (100, 0)]),
        (("trombone", (0, 0), (100, 0), 50, 30, 5, 0, 2, 10),
         [(0, 0), (35, 0), (35, 5), (45, 5), (45, 0), (55, 0), (55, 5), (65, 5), (65, 0), (100, 0)]),
        (("trombone", (100, 0), (0, 0), 50, 30, 5, 0, 2, 10),
         [(100, 0), (65, 0), (65, 5), (55, 5), (55, 0), (45, 0), (45, 5), (35, 5), (35, 0), (0, 0)]),
        (("staircase", (0, 0), (100, 0), 50, 20, 3, 0, 1, 0),
         [(0, 0), (40, 0), (40, 3), (50, 3), (50, 6), (60, 6), (60, 0), (100, 0)]),
        (("staircase", (0, 0), (0, 100), 50, 20, -3, 1, 1, 0),
         [(0, 0), (0, 40), (-3, 40), (-3, 50), (-6, 50), (-6, 60), (0, 60), (0, 100)]),
    ],
)
def test_corners(args, points):
    assert np.allclose(ext._match_corners(*args), points)


def test_trombone_heights_follow_the_grid():
    # 1 um plus 0.4 grid steps, three loops: cumulative heights are rounded, not each loop's.
    depth = 1 + 0.4e-3
    corners = ext._match_corners("trombone", (0, 0), (100, 0), 50, 50, depth, 0, 3, 5)
    heights = [corners[2 + 4 * i][1] for i in range(3)]
    assert np.allclose(heights, [1.0, 1.001, 1.0])
    # The given end points come back rounded to whole internal units.
    assert ext._match_corners("staircase", (0.123456, 0), (100, 0), 50, 20, 3, 0, 1, 0)[0] == (0.12346, 0.0)


@pytest.mark.parametrize(
    "args, error, message",
    [
        (("trombone", (0, 0), (1, 0), 0, 1, 1, 2, 1, 0), ValueError, "Argument 'axis' must be 0 or 1."),
        (("Trombone", (0, 0), (1, 0), 0, 1, 1, -1, 1, 0), ValueError, "Argument 'axis' must be 0 or 1."),
        (("Trombone", (0, 0), (1, 0), 0, 1, 1, 0, 1, 0), ValueError, "Argument 'kind' must be 'trombone' or 'staircase'."),
        (("trombone", None, (1, 0), 0, 1, 1, 0, 1, 0), TypeError, "'from' cannot be 'None'."),
    ],
)
def test_corner_errors(args, error, message):
    with pytest.raises(error, match=message):
        ext._match_corners(*args)


def test_insert_formulas():
    # bend measure 10, bend extent 2, index 1: surplus per bend 6.
    assert ext._match_insert("trombone", "delta", 5, 1, 10, 2, 1) == 4 * 6 + 2 * 5
    assert ext._match_insert("trombone", "delta", 5, 3, 10, 2, 1) == 12 * 6 + 6 * 5
    assert ext._match_insert("staircase", "delta", 5, 7, 10, 2, 1) == 6 * 6 + 4 * 5
    assert ext._match_insert("trombone", "depth", 34, 1, 10, 2, 1) == 5
    assert ext._match_insert("staircase", "depth", 56, 1, 10, 2, 1) == 5
    # Never shallower than two bend extents.
    assert ext._match_insert("trombone", "depth", 1, 1, 10, 2, 1) == 4
    with pytest.raises(ValueError, match="Argument 'quantity' must be 'depth' or 'delta'."):
        ext._match_insert("trombone", "width", 1, 1, 10, 2, 1)
    with pytest.raises(ValueError, match="Argument 'kind'"):
        ext._match_insert("loop", "width", 1, 1, 10, 2, 1)


@pytest.mark.parametrize(
    "lengths, counts, expected",
    [
        ([10.0], [4], dict(handled=True, notes="bend_count K=4 T=10", bend_count=4, target=10.0, added_bends=(0,))),
        ([10.0, 10.5], [4, 4], dict(handled=True, notes="bend_count K=8 T=30.55", bend_count=8, target=30.55,
                                    added_bends=(4, 4))),
        ([10.0, 10.0], [4, 6], dict(handled=True, notes="bend_count K=10 T=50.05", bend_count=10, target=50.05,
                                    added_bends=(6, 4))),
        ([10.0, 10.0], [3, 4], dict(handled=False, bend_count=0, target=0.0, added_bends=(),
                                    notes="bend_count: mixed 90-parity group needs 45-degree movers (S-jog/wedge/corner-cut)")),
        ([], [], dict(handled=False, notes="bend_count: empty group", bend_count=0, target=0.0, added_bends=())),
    ],
)
def test_census_plan(lengths, counts, expected):
    # bend measure 10, extent 5, index 1: one bend's excess 0, a loop of four adds 20, a staircase 40.
    plan = ext._match_census_plan(lengths, counts, 10, 5, 1, 0.01)
    assert list(plan) == ["handled", "notes", "bend_count", "target", "added_bends"]
    if plan["handled"]:
        assert plan["target"] == pytest.approx(expected["target"])
        assert {**plan, "target": None} == {**expected, "target": None}
    else:
        assert plan == expected


def test_census_plan_without_rung():
    # A bend that measures less than the corner it replaces: every package is negative.
    plan = ext._match_census_plan([10.0, 20.0], [4, 4], 1, 5, 1, 0.01)
    assert plan["handled"] is False and plan["notes"] == "bend_count: no representable K ladder rung"
    with pytest.raises(ValueError, match="'lengths' and 'bend_counts' must have the same size."):
        ext._match_census_plan([1, 2], [1, 2, 3], 1, 1, 1, 1)


FAN = [((0, 0), (100, 0)), ((0, 2), (100, 2)), ((0, 4), (100, 4))]


def test_ride_bus_plan():
    plan = ext._match_ride_bus(FAN, 0, 5, 10, 5)
    assert plan["handled"] and plan["notes"] == "" and plan["axis"] == 0
    assert (plan["source"], plan["goal"]) == (0.0, 100.0) and plan["source_levels"] == (0.0, 2.0, 4.0)
    assert plan["target"] == pytest.approx(120.05)
    assert plan["rides"] == pytest.approx((10.025, 12.025, 14.025))
    # The outermost lane takes the outermost risers.
    assert plan["source_risers"] == pytest.approx((20, 13.5, 7)) and plan["goal_risers"] == pytest.approx((80, 86.5, 93))


@pytest.mark.parametrize(
    "nets",
    [
        FAN[:2],
        [((0, 0), (100, 0)), ((0.002, 2), (100, 2)), ((0, 4), (100, 4))],  # start lines differ
        [((0, 0), (100, 0)), ((0, 0), (100, 2)), ((0, 4), (100, 4))],  # shared start lane
        [((0, 0), (100, 4)), ((0, 2), (100, 2)), ((0, 4), (100, 0))],  # crossing lanes
    ],
)
def test_not_a_fan(nets):
    assert ext._match_ride_bus(nets, 0, 5, 10, 5) is None


def test_ride_bus_failures_and_axes():
    assert ext._match_ride_bus([((0, 0), (100, 0)), ((0.001, 2), (100, 2)), ((0, 4), (100, 4))], 0, 5, 10, 5)
    # x of the ends below the starts: tried on y instead.
    vertical = [((0, 0), (0, 100)), ((2, 0), (2, 100)), ((4, 0), (4, 100))]
    assert ext._match_ride_bus(vertical, 0, 5, 10, 5)["axis"] == 1
    crowded = [((0, 2 * i), (20, 2 * i)) for i in range(6)]
    plan = ext._match_ride_bus(crowded, 0, 5, 10, 5)
    assert plan["handled"] is False and plan["notes"] == "ride_bus: x budget exhausted (riser blocks overlap)"
    assert plan["rides"] == () and plan["target"] > 0
    mixed = [((0, 0), (100, 1)), ((0, 2), (100, 1.5)), ((0, 4), (100, 5))]  # up, down, up
    plan = ext._match_ride_bus(mixed, 0, 5, 10, 5)
    assert plan["handled"] is False and plan["notes"] == "ride_bus: up/down groups share a transverse band"
    with pytest.raises(TypeError, match="'nets' must be a sequence."):
        ext._match_ride_bus(3, 0, 5, 10, 5)
