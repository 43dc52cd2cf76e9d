"""MaskSpec: construction, simplification, the operator algebra, equality and text forms."""

import copy
import json
import math
import time

import numpy as np
import pytest
import sorvex

from small_stack import on_small_stack
from stores import STORES, json_document, json_record, record_bytes, through_json, through_store, through_tsr, tsr_file
from tessarindle import extension as ext

OPERATOR_MESSAGE = "Operation can only be performed between MaskSpec instances and layers."
DILATION_MESSAGE = "Dilation operation can only be performed between MaskSpec instances and a number."

A, B, C = (1, 0), (2, 0), (3, 0)


def layer(pair):
    return ext.MaskSpec(pair)


def structure(mask):
    """The tree as nested tuples, to compare shapes without relying on text forms."""
    if mask.layer is not None:
        return ("layer", mask.layer, mask.dilation, tuple(mask.translation))
    return (
        mask.operation,
        [structure(m) for m in mask.operand1],
        [structure(m) for m in mask.operand2],
        mask.dilation,
        tuple(mask.translation),
    )


# ---------------------------------------------------------------- construction


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((), {}),
        ((None, None, "-", 1.0, (1, 1)), {}),
        ((), {"operation": "*", "dilation": 2.0, "translation": "not even read"}),
    ],
)
def test_without_operands_the_mask_is_the_bounds(args, kwargs):
    mask = ext.MaskSpec(*args, **kwargs)
    assert str(mask) == "()"
    assert repr(mask) == "MaskSpec(operand1=[], operand2=[], operation='+')"
    assert mask.dilation == 0
    assert mask.translation.tolist() == [0, 0]
    assert mask.layer is None
    assert mask == ext.MaskSpec()


def test_empty_operand_lists_keep_the_translation():
    mask = ext.MaskSpec([], [], "-", 0.5, translation=(1, 2))
    assert str(mask) == "()@(1, 2)"
    assert mask.operation == "+"
    assert mask.dilation == 0


@pytest.mark.parametrize("operation", ["x", "", "++", "/"])
def test_operation_is_validated_first(operation):
    with pytest.raises(ValueError) as info:
        ext.MaskSpec(operation=operation)
    assert str(info.value) == "Argument 'operation' must be one of '+', '*', '-', or '^'."
    with pytest.raises(ValueError):
        ext.MaskSpec(5, None, operation)


@pytest.mark.parametrize(
    "args",
    [((1, 0), None), (None, (1, 0)), ([1, 0],), ([(1, 0)],), (np.array([1, 0]),), ([ext.MaskSpec((1, 0))],)],
)
def test_single_layer_operands_collapse_to_a_layer_mask(args):
    mask = ext.MaskSpec(*args)
    assert mask.layer == (1, 0)
    assert repr(mask) == "MaskSpec((1, 0))"
    assert str(mask) == "(1, 0)"


@pytest.mark.parametrize("operation", ["+", "*", "-", "^"])
def test_only_second_group_becomes_a_union(operation):
    mask = ext.MaskSpec(None, [A, B], operation)
    assert mask.operation == "+"
    assert [m.layer for m in mask.operand1] == [A, B]
    assert mask.operand2 == []


def test_dilation_is_truncated_in_the_constructor_and_rounded_by_the_setter():
    mask = ext.MaskSpec(A, dilation=0.29)
    assert mask.dilation == 0.28999
    mask.dilation = 0.29
    assert mask.dilation == 0.29
    assert ext.MaskSpec(A, dilation=-0.29).dilation == -0.28999


@pytest.mark.parametrize(
    "operand, message",
    [
        ([(1, 0), 5], "All items in 'operands' must be MaskSpec instances or layers."),
        ([(1, -1)], "All items in 'operands' must be MaskSpec instances or layers."),
        (5, "Operands must be either a layer, a MaskSpec, or an iterable of those."),
        (2.5, "Operands must be either a layer, a MaskSpec, or an iterable of those."),
    ],
)
def test_operand_errors(operand, message):
    with pytest.raises(TypeError) as info:
        ext.MaskSpec(operand)
    assert str(info.value) == message
    with pytest.raises(TypeError):
        ext.MaskSpec(A, operand)
    mask = ext.MaskSpec([A, B], [C], "-")
    before = repr(mask)
    with pytest.raises(TypeError):
        mask.operand1 = operand
    assert repr(mask) == before


def test_errors_raised_by_iteration_propagate():
    def operands():
        yield (1, 0)
        raise KeyError("from the generator")

    with pytest.raises(KeyError, match="from the generator"):
        ext.MaskSpec(operands())


@pytest.mark.parametrize(
    "value, error, message",
    [
        (5, TypeError, "'translation' must be a sequence of 2 numbers."),
        ("ab", RuntimeError, "Error parsing item 'translation[0]'."),
        ((1, 2, 3), TypeError, "'translation' must be a sequence of 2 numbers."),
    ],
)
def test_translation_errors(value, error, message):
    with pytest.raises(error) as info:
        ext.MaskSpec(A, translation=value)
    assert str(info.value) == message
    mask = ext.MaskSpec(A, translation=(3, 4))
    with pytest.raises(error) as info:
        mask.translation = value
    assert str(info.value) == message
    np.testing.assert_allclose(mask.translation, [3, 4], atol=1e-12)


def test_translation_attribute():
    mask = ext.MaskSpec(A)
    mask.translation = 1 + 2j
    np.testing.assert_allclose(mask.translation, [1, 2], atol=1e-12)
    assert mask.uses_translation()
    with pytest.raises(TypeError) as info:
        mask.translation = None
    assert str(info.value) == "'translation' cannot be 'None'."
    with pytest.raises(TypeError):
        del mask.translation
    np.testing.assert_allclose(mask.translation, [1, 2], atol=1e-12)


@pytest.mark.parametrize("value", [float("inf"), float("nan"), 1e300])
def test_lengths_must_be_finite(value):
    with pytest.raises(ValueError):
        ext.MaskSpec(A, dilation=value)
    with pytest.raises(ValueError):
        ext.MaskSpec(A, translation=(value, 0))
    with pytest.raises(ValueError):
        ext.MaskSpec(A) ** value
    mask = ext.MaskSpec(A, dilation=0.1)
    with pytest.raises(ValueError):
        mask.dilation = value
    assert mask.dilation == 0.1


# ---------------------------------------------------------------- simplification


def test_union_removes_repeated_operands():
    mask = ext.MaskSpec([A, A, B])
    assert sorted(m.layer for m in mask.operand1) == [A, B]
    assert mask == ext.MaskSpec([B, A])


def test_union_of_one_operand_in_each_group_collapses():
    assert repr(ext.MaskSpec([A], [A])) == "MaskSpec((1, 0))"


def test_collapse_adds_dilations_and_translations():
    inner = ext.MaskSpec(A, dilation=0.02, translation=(1e-5, 0))
    outer = ext.MaskSpec([inner], dilation=0.03, translation=(0, 1e-5))
    assert outer.layer == A
    assert outer.dilation == 0.05
    np.testing.assert_allclose(outer.translation, [1e-5, 1e-5], atol=1e-12)


def test_opposite_dilations_stay_nested():
    inner = ext.MaskSpec(A, dilation=-0.02)
    outer = ext.MaskSpec([inner], dilation=0.03)
    assert outer.layer is None
    assert outer.dilation == 0.03
    assert str(outer) == "((1, 0)**(-0.02))**0.03"
    nested = ext.MaskSpec([inner], None, "*", 0.03)
    assert nested.operation == "+"
    assert len(nested.operand1) == 1


def test_union_holding_one_boolean_mask_collapses_to_it():
    difference = ext.MaskSpec([A], [B], "-")
    wrapped = ext.MaskSpec([difference])
    assert wrapped == difference
    assert repr(wrapped) == repr(difference)
    assert ext.MaskSpec([ext.MaskSpec()]) == ext.MaskSpec()


def test_other_operations_remove_repeats_in_each_group():
    mask = ext.MaskSpec([A, A, B], [C, C], "*")
    assert sorted(m.layer for m in mask.operand1) == [A, B]
    assert [m.layer for m in mask.operand2] == [C]


def test_setters_simplify_again():
    mask = ext.MaskSpec([A, B], [C], "-")
    mask.operation = "+"
    assert sorted(m.layer for m in mask.operand1) == [A, B, C]
    assert mask.operand2 == []
    mask.operand1 = [A]
    assert mask.layer == A
    mask.operand1 = [B, C]  # a layer mask stays a layer mask
    assert mask.layer == A
    with pytest.raises(ValueError):
        mask.operation = "?"
    with pytest.raises(TypeError):
        mask.operation = 1


@pytest.mark.parametrize(
    "name, value, expected",
    [
        ("translation", (1, 0), lambda: ext.MaskSpec([A, B], [C], "-", translation=(1, 0))),
        ("dilation", 0.5, lambda: ext.MaskSpec([A, B], [C], "-", 0.5)),
        ("operation", "*", lambda: ext.MaskSpec([A, B], [C], "*")),
        ("operand1", [B], lambda: ext.MaskSpec([B], [C], "-")),
        ("operand2", [A], lambda: ext.MaskSpec([A, B], [A], "-")),
    ],
)
def test_comparisons_see_changes_made_after_an_earlier_comparison(name, value, expected):
    mask, same = ext.MaskSpec([A, B], [C], "-"), ext.MaskSpec([B, A], [C], "-")
    assert mask == same
    setattr(mask, name, value)
    assert mask != same and mask == expected()
    assert [mask] == [expected()] and mask + A == expected() + A


def test_operand_lists_are_fresh_copies():
    mask = ext.MaskSpec([A, B], [C], "-")
    first = mask.operand1
    assert first is not mask.operand1
    assert first[0] is not mask.operand1[0]
    first[0].dilation = 1
    assert all(m.dilation == 0 for m in mask.operand1)


@pytest.mark.parametrize("name", ["operand1", "operand2", "operation", "dilation"])
def test_attributes_cannot_be_deleted(name):
    mask = ext.MaskSpec([A, B], [C], "-")
    with pytest.raises(TypeError):
        delattr(mask, name)


def test_layer_is_read_only():
    with pytest.raises(AttributeError):
        ext.MaskSpec(A).layer = B


# ---------------------------------------------------------------- algebra and text


@pytest.mark.parametrize(
    "build, text",
    [
        (lambda: layer(A) - B, "(1, 0) - (2, 0)"),
        (lambda: layer(A) * (layer(B) + C), "(1, 0) * ((2, 0) + (3, 0))"),
        (lambda: (layer(A) + B) ** 0.1, "((1, 0) + (2, 0))**0.1"),
        (lambda: (layer(A) - B) ** -0.1, "((1, 0) - (2, 0))**(-0.1)"),
        (lambda: ext.MaskSpec(A, dilation=0.1, translation=(2, 0)), "(1, 0)**0.1@(2, 0)"),
        (lambda: -layer(A), "() - (1, 0)"),
        (lambda: layer(A) ^ B, "(1, 0) ^ (2, 0)"),
        (lambda: (layer(A) + B) - (layer(C) + (4, 0)), "((1, 0) + (2, 0)) - ((3, 0) + (4, 0))"),
        (lambda: (layer(A) - B) + C, "((1, 0) - (2, 0)) + (3, 0)"),
        (lambda: layer(A) ** 0.1, "(1, 0)**0.1"),
        (lambda: (layer(A) ** 0.1) ** -0.2, "((1, 0)**0.1)**(-0.2)"),
        (lambda: ext.MaskSpec(translation=(1, 2)), "()"),
        (lambda: ext.MaskSpec([], [], translation=(1, 2)), "()@(1, 2)"),
        (lambda: ext.MaskSpec(A, dilation=1e-5), "(1, 0)**1e-05"),
    ],
)
def test_expression_form(build, text):
    assert str(build()) == text


def test_constructor_form():
    mask = ext.MaskSpec([A], [ext.MaskSpec(B, dilation=0.1)], "-")
    assert repr(mask) == (
        "MaskSpec(operand1=[MaskSpec((1, 0))], operand2=[MaskSpec((2, 0), dilation=0.1)], operation='-')"
    )
    shifted = ext.MaskSpec([A, B], translation=(0.5, -1))
    assert repr(shifted) == (
        "MaskSpec(operand1=[MaskSpec((1, 0)), MaskSpec((2, 0))], operand2=[], operation='+', translation=(0.5, -1))"
    )


@pytest.mark.parametrize(
    "build, operation, first, second",
    [
        (lambda: layer(A) + B, "+", [A, B], []),
        (lambda: (2, 0) + layer(A), "+", [B, A], []),
        (lambda: layer(A) - B, "-", [A], [B]),
        (lambda: (2, 0) - layer(A), "-", [B], [A]),
        (lambda: layer(A) * B, "*", [A], [B]),
        (lambda: layer(A) ^ B, "^", [A], [B]),
        (lambda: (layer(A) + B) + C, "+", [A, B, C], []),
        (lambda: (layer(A) + B) * C, "*", [A, B], [C]),
        (lambda: layer(A) - B - C, "-", [A], [B, C]),
        (lambda: layer(A) - (layer(B) + C), "-", [A], [B, C]),
    ],
)
def test_operators_build_flat_trees(build, operation, first, second):
    mask = build()
    assert mask.operation == operation
    assert [m.layer for m in mask.operand1] == first
    assert [m.layer for m in mask.operand2] == second


def test_difference_with_dilation_nests_instead_of_appending():
    dilated = ext.MaskSpec([A], [B], "-", 0.1)
    result = dilated - C
    assert [structure(m) for m in result.operand1] == [structure(dilated)]
    assert [m.layer for m in result.operand2] == [C]


def test_difference_inside_other_operations_is_kept_whole():
    result = (layer(A) - B) * C
    assert result.operation == "*"
    assert structure(result.operand1[0]) == structure(layer(A) - B)


def test_inversion_round_trips():
    inverted = -layer(A)
    assert str(inverted) == "() - (1, 0)"
    assert -inverted == layer(A)
    assert repr(-inverted) == "MaskSpec((1, 0))"
    dilated_inversion = ext.MaskSpec([ext.MaskSpec()], [A], "-", 0.01)
    back = -dilated_inversion
    assert back.layer == A
    assert back.dilation == -0.01
    assert -(layer(A) + B) == ext.MaskSpec([ext.MaskSpec()], [A, B], "-")
    assert -(ext.MaskSpec(A, dilation=0.2)) == ext.MaskSpec([ext.MaskSpec()], [ext.MaskSpec(A, dilation=0.2)], "-")


def test_dilation_operator_merges_or_nests():
    eroded = ext.MaskSpec(A, dilation=-0.01)
    assert (eroded ** -0.02).dilation == -0.03
    assert (eroded ** -0.02).layer == A
    grown = eroded ** 0.02
    assert grown.layer is None
    assert grown.dilation == 0.02
    assert structure(grown.operand1[0]) == structure(eroded)
    assert (layer(A) ** 0.29).dilation == 0.28999


@pytest.mark.parametrize("distance", [9e13, -9e13])
def test_merged_dilations_saturate_instead_of_wrapping(distance):
    merged = (layer(A) ** distance) ** distance
    assert merged.dilation == pytest.approx(math.copysign((2**63 - 1) / 1e5, distance))
    assert (merged ** 0).dilation == merged.dilation


@pytest.mark.parametrize(
    "build",
    [
        lambda: layer(A) + 5,
        lambda: 5 + layer(A),
        lambda: layer(A) - object(),
        lambda: layer(A) * (1, -1),
        lambda: [1, 2, 3] ^ layer(A),
        lambda: layer(A) + None,
    ],
)
def test_operator_errors(build):
    with pytest.raises(RuntimeError) as info:
        build()
    assert str(info.value) == OPERATOR_MESSAGE


@pytest.mark.parametrize(
    "build",
    [lambda: layer(A) ** "a", lambda: layer(A) ** layer(B), lambda: 5 ** layer(A), lambda: pow(layer(A), None, 3)],
)
def test_dilation_operator_errors(build):
    with pytest.raises(RuntimeError) as info:
        build()
    assert str(info.value) == DILATION_MESSAGE


def test_three_argument_pow_ignores_the_modulus():
    assert pow(layer(A), 0.1, 7) == layer(A) ** 0.1


def test_in_place_operators_rebind_to_new_objects():
    mask = layer(A)
    original = mask
    mask += B
    assert mask is not original
    assert original == layer(A)
    mask -= C
    mask *= (4, 0)
    mask ^= (5, 0)
    mask **= 0.1
    assert mask.dilation == 0.1


def test_operators_do_not_change_their_operands():
    a = ext.MaskSpec([A, B], [C], "-")
    before = repr(a)
    _ = a - (4, 0)
    _ = a + (4, 0)
    _ = -a
    _ = a ** 0.1
    assert repr(a) == before


# ---------------------------------------------------------------- equality


@pytest.mark.parametrize(
    "left, right",
    [
        (lambda: layer(A) + B, lambda: (2, 0) + layer(A)),
        (lambda: (layer(A) + B) * C, lambda: (layer(B) + A) * C),
        (lambda: ext.MaskSpec([A, B], [C], "-"), lambda: ext.MaskSpec([B, A, A], [C, C], "-")),
        (lambda: layer(A) - B - C, lambda: layer(A) - C - B),
        (lambda: -(-layer(A)), lambda: layer(A)),
        (lambda: ext.MaskSpec([A, B], [], "+", 0.1), lambda: (layer(B) + A) ** 0.1),
    ],
)
def test_equal_masks(left, right):
    a, b = left(), right()
    assert a == b
    assert not (a != b)


@pytest.mark.parametrize(
    "left, right",
    [
        (lambda: layer(A), lambda: ext.MaskSpec([A, B], [A], "*")),
        (lambda: layer(A) - B, lambda: layer(B) - A),
        (lambda: layer(A) * B, lambda: layer(A) - B),
        (lambda: layer(A), lambda: ext.MaskSpec(A, dilation=0.1)),
        (lambda: layer(A), lambda: ext.MaskSpec(A, translation=(0, 1))),
        (lambda: layer(A), lambda: layer(B)),
        (lambda: ext.MaskSpec(), lambda: layer(A)),
    ],
)
def test_unequal_masks(left, right):
    a, b = left(), right()
    assert a != b
    assert not (a == b)


# ---------------------------------------------------------------- queries and copies


def test_get_layers_and_translation_use():
    mask = (layer(A) + B) * ext.MaskSpec(C, translation=(0, 1)) - (4, 2)
    assert mask.get_layers() == {A, B, C, (4, 2)}
    assert mask.uses_translation()
    assert not (layer(A) - B).uses_translation()
    assert ext.MaskSpec().get_layers() == set()


def test_deepcopy_accepts_any_arguments():
    mask = layer(A)
    assert mask.__deepcopy__({}, 1, x=2) == mask


def test_properties_setter():
    mask = layer(A)
    other = ext.Properties(a=1)
    mask.properties = other
    assert mask.properties["a"] == 1
    mask.properties = mask.properties
    assert mask.properties["a"] == 1
    with pytest.raises(TypeError, match="Value must be an instance of 'Properties'."):
        mask.properties = {"a": 1}


# ---------------------------------------------------------------- stored forms

STORED_MASKS = [
    lambda: ext.MaskSpec(),
    lambda: ext.MaskSpec([], [], translation=(1, -2)),
    lambda: ext.MaskSpec(A, dilation=-0.05, translation=(1e-5, 0)),
    lambda: ((layer(A) + B) * ext.MaskSpec(C, dilation=0.1, translation=(1, 2)) - (4, 0)) ** 0.25,
    lambda: -(layer(A) ^ (4294967295, 4294967295)),
    lambda: (ext.MaskSpec(A, dilation=-0.01) ** 0.03) ** -0.02,
    lambda: ext.MaskSpec([A, B, C], [(4, 0), (5, 0)], "*", translation=(-3, 4.5)),
]


@pytest.mark.parametrize("store", STORES)
@pytest.mark.parametrize("make", STORED_MASKS)
def test_store_round_trip(tmp_path, make, store):
    mask = make()
    mask.properties["name"] = "m"
    loaded = through_store(store, tmp_path, mask)
    assert loaded == mask
    assert repr(loaded) == repr(mask)
    assert structure(loaded) == structure(mask)
    assert loaded.properties["name"] == b"m"


def test_properties_of_nested_masks_are_not_stored(tmp_path):
    inner = ext.MaskSpec(A, dilation=0.1)
    inner.properties["inner"] = 1
    outer = inner - B
    assert outer.operand1[0].properties.get("inner") == 1
    for (loaded,) in (through_tsr(tmp_path / "mask.tsr", outer), through_json(outer)):
        assert loaded.properties.get("inner") is None
        assert loaded.operand1[0].properties.get("inner") is None


@pytest.mark.parametrize(
    "mask, record",
    [
        (lambda: ext.MaskSpec(A, dilation=-5e-5, translation=(1e-5, 0)), "08 03 01 0b 02 00 0100"),
        (lambda: layer(A) - B, "08 00 00 02 01 00010100 01 00010200"),
        (lambda: ext.MaskSpec(), "08 00 00 00 00 00"),
        (lambda: ext.MaskSpec(A, translation=(0, -1e-5)), "08 02 01 00 03 0100"),
    ],
)
def test_object_file_record_bytes(mask, record):
    assert record_bytes(mask()).startswith(bytes.fromhex(record))


LAYER_A = bytes.fromhex("00 01 01 00")


def crafted_mask(path, node):
    tsr_file(path, [(b"\x08\x00" + node, 8)])
    return ext.load_full_tsr(path, set_config=False)


def test_object_file_nodes_are_simplified(tmp_path):
    (mask,) = crafted_mask(tmp_path / "m.tsr", b"\x00\x00\x00\x02" + LAYER_A + LAYER_A + b"\x00")
    assert repr(mask) == "MaskSpec((1, 0))"


@pytest.mark.parametrize(
    "node, message",
    [
        (b"\x00\x00\x07\x01" + LAYER_A + b"\x01" + LAYER_A, "Unexpected MaskSpec operation: invalid or corrupted file."),
        (b"\x00\x02", "Unexpected MaskSpec type: invalid or corrupted file."),
        (b"\x00\x00\x00\x01" + LAYER_A + b"\x01\x00\x05", "Unexpected MaskSpec type: invalid or corrupted file."),
        (b"\x00\x00\x00\xff" + b"\xff" * 8, "Invalid item count in tsr stream: corrupted or invalid file."),
        (b"\x00\x00\x00\xbf\xff" + LAYER_A, "Invalid item count in tsr stream: corrupted or invalid file."),
        (
            b"\x00\x00\x00\x01" * 1500 + LAYER_A + b"\x00" * 1500,
            "MaskSpec nested too deeply: invalid or corrupted file.",
        ),
    ],
)
def test_object_file_errors(tmp_path, node, message):
    with pytest.raises(RuntimeError) as info:
        crafted_mask(tmp_path / "m.tsr", node)
    assert str(info.value) == message


def test_deep_but_acceptable_nesting_reads(tmp_path):
    depth = 200
    node = b"\x00\x00\x00\x01" * depth + LAYER_A + b"\x00" * depth
    (mask,) = crafted_mask(tmp_path / "m.tsr", node)
    assert mask == layer(A)  # every single-operand union collapses


def intersection_chain_node(depth):
    """An object-file node: `depth` nested two-operand intersections, each with one more layer."""
    node = LAYER_A
    for index in range(depth):
        node = b"\x00\x00\x01\x01" + node + b"\x01" + bytes([0, 1, 2 + index % 100, 0])
    return node


@pytest.mark.serial
def test_long_stored_expressions_read_and_compare_in_linear_time(tmp_path):
    # The reader simplifies every node; hashing the operands once cost time exponential in the depth.
    start = time.perf_counter()
    union = b"\x00\x00\x00\x02" + intersection_chain_node(40) + bytes.fromhex("00 01 02 00") + b"\x00"
    (mask,) = crafted_mask(tmp_path / "chain.tsr", union)
    assert len(mask.operand1) == 2 and mask.operation == "+"
    wide = ext.MaskSpec([ext.MaskSpec([(i, j) for j in range(400)], [(i, 400)], "-") for i in range(25)], [(1, 1)], "*")
    for loaded in (through_tsr(tmp_path / "wide.tsr", mask, wide), through_json(mask, wide)):
        assert list(loaded) == [mask, wide]
    assert time.perf_counter() - start < 2


def intersection_chain_text(depth):
    """The expression form of the mask that intersection_chain_node(depth) stores."""
    text = "(1, 0)"
    for index in range(depth):
        text = f"{text if index == 0 else '(' + text + ')'} * ({2 + index % 100}, 0)"
    return text


@pytest.mark.robustness
def test_deepest_masks_on_a_small_stack(tmp_path):
    # Every walk over a mask tree keeps its own stack: the deepest trees that the readers accept
    # are read, copied, compared, written, printed and released on a 512 KiB thread stack, also
    # under the sanitizers, whose frames are several times larger.
    depth = 1000
    chain = intersection_chain_node(depth)
    expected_text = intersection_chain_text(depth)
    other_innermost = bytes.fromhex("00 01 09 00") + chain[len(LAYER_A) :]
    medium = sorvex.Medium(permittivity=2.1)

    def run():
        (mask,) = crafted_mask(tmp_path / "deep.tsr", chain)
        (other,) = crafted_mask(tmp_path / "other.tsr", other_innermost)
        copied = copy.copy(mask)
        deep_copied = copy.deepcopy(mask)
        (operand,) = mask.operand1
        spec = ext.ExtrusionSpec(mask, medium, (0, 1), 0)
        tsr_mask, tsr_spec = through_tsr(tmp_path / "written.tsr", mask, spec)
        json_mask, json_spec = through_json(mask, spec)
        outcome = {
            "equal": [copied == mask, deep_copied == mask, tsr_mask == mask, json_mask == mask, spec == tsr_spec,
                      spec == json_spec, json_spec.mask_spec == mask],
            "unequal": [other == mask, operand == mask, mask == operand],
            "str": str(mask),
            "repr": repr(mask),
            "named": mask.format(layer_names={(1, 0): "CORE"}),
            "layers": mask.get_layers(),
            "translated": mask.uses_translation(),
            "spec": repr(spec).count("MaskSpec("),
        }
        del mask, other, copied, deep_copied, operand, spec, tsr_mask, tsr_spec, json_mask, json_spec
        return outcome

    outcome = on_small_stack(run)
    assert outcome["equal"] == [True] * 7
    assert outcome["unequal"] == [False] * 3
    assert outcome["str"] == expected_text
    assert outcome["repr"].count("MaskSpec(") == 2 * depth + 1
    assert outcome["named"] == expected_text.replace("(1, 0)", "'CORE'")
    assert outcome["layers"] == {(1, 0)} | {(2 + index % 100, 0) for index in range(depth)}
    assert outcome["translated"] is False
    assert outcome["spec"] == 2 * depth + 1


def test_masks_built_deeper_than_stored_data_allows_are_walked_and_refused_by_the_writers(tmp_path):
    # Masks built from Python have no depth limit; the writers refuse what the readers would refuse.
    mask = layer(A)
    for index in range(2000):
        mask = mask * (2 + index % 100, 0) if index % 2 else ext.MaskSpec([mask], [(7, 0)], "-", 0.1)

    def run():
        copied = copy.copy(mask)
        return [copied == mask, str(copied).count("**0.1"), repr(mask).count("MaskSpec("), mask.get_layers()]

    equal, dilations, nodes, layers = on_small_stack(run)
    assert equal and dilations == 1000 and nodes == 4001
    assert layers == {A, (7, 0)} | {(2 + index % 100, 0) for index in range(1, 2000, 2)}
    message = "MaskSpec nested too deeply to be stored (more than 1000 levels)."
    for write in (lambda: ext.write_tsr(tmp_path / "deep.tsr", mask), lambda: ext._export(mask)):
        with pytest.raises(RuntimeError) as info:
            on_small_stack(write)
        assert str(info.value) == message


def test_json_record():
    mask = ext.MaskSpec([A], [ext.MaskSpec(B, dilation=0.1, translation=(1, 2))], "-")
    node_b = {
        "dilation": 10000,
        "layer": [2, 0],
        "mask_type": "layer",
        "operands0": [],
        "operands1": [],
        "operation": "+",
        "translation": [100000, 200000],
    }
    record = json_record(mask)
    assert record["operands1"] == [node_b]
    assert record["operands0"][0]["layer"] == [1, 0]
    assert {k: record[k] for k in ("mask_type", "layer", "operation", "dilation", "translation")} == {
        "mask_type": "boolean",
        "layer": [0, 0],
        "operation": "-",
        "dilation": 0,
        "translation": [0, 0],
    }
    assert (record["type"], record["type_version"], record["properties"]) == (8, "0.0", None)


def layer_node(pair):
    return {"dilation": 0, "layer": list(pair), "mask_type": "layer", "operands0": [], "operands1": [],
            "operation": "+", "translation": [0, 0]}


def mask_document(**changes):
    record = json_record(ext.MaskSpec([A, B], [C], "-"))
    for key, value in changes.items():
        if value is None and key != "properties":
            del record[key]
        else:
            record[key] = value
    return json_document(record, 8)


def test_json_nodes_are_read_as_stored():
    (mask,) = ext._import(byte_repr=mask_document(operands0=[layer_node(A), layer_node(A)], operands1=[],
                                                  operation="+"))[0]
    assert len(mask.operand1) == 2
    assert mask.layer is None
    (rectangle,) = ext._import(byte_repr=mask_document(mask_type="rectangle"))[0]
    assert rectangle.layer is None
    (odd,) = ext._import(byte_repr=mask_document(operation="?"))[0]
    assert odd.operation == "+"
    (named,) = ext._import(byte_repr=mask_document(mask_type="layer", layer=[7, 8]))[0]
    assert named.layer == (7, 8)


def nested_json(depth):
    """A document nesting `depth` single-operand unions around a layer node (built as text)."""
    opening = '{"dilation":0,"layer":[0,0],"mask_type":"boolean","operation":"+","translation":[0,0],"operands1":[],'
    inner = json.dumps(layer_node(A))
    text = (opening + '"operands0":[') * depth + inner + "]}" * depth
    document = json_document({"placeholder": 0}, 8).decode()
    record = text[:-1] + ',"type":8,"type_version":"0.0","properties":null}' if depth else inner
    return document.replace('{"placeholder": 0}', record).encode()


@pytest.mark.parametrize(
    "data, message",
    [
        (lambda: mask_document(type=9), "Expected type 'MaskSpec', found 'ExtrusionSpec'."),
        (lambda: mask_document(properties=None, **{"type_version": None}), None),
        (lambda: mask_document(operands0=5), "type must be array, but is number"),
        (lambda: mask_document(dilation="far"), "type must be number, but is string"),
        (lambda: mask_document(translation=[1]), "array index 1 is out of range"),
        (lambda: mask_document(operands1=None), "key 'operands1' not found"),
        (lambda: nested_json(1500), "MaskSpec nested too deeply: invalid or corrupted file."),
    ],
)
def test_json_reader_errors(data, message):
    if message is None:
        ext._import(byte_repr=data())
        return
    with pytest.raises(RuntimeError) as info:
        ext._import(byte_repr=data())
    assert str(info.value) == message


def test_json_record_without_properties_is_refused():
    record = json_record(layer(A))
    del record["properties"]
    with pytest.raises(RuntimeError) as info:
        ext._import(byte_repr=json_document(record, 8))
    assert str(info.value) == "key 'properties' not found"
