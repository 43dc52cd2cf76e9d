"""MaskSpec.parse and MaskSpec.format: the expression syntax, names, errors and hostile texts."""

import time

import pytest

import sorvex
from small_stack import on_small_stack
from tessarindle import extension as ext

A, B, C = ext.MaskSpec((1, 0)), ext.MaskSpec((2, 0)), ext.MaskSpec((3, 0))
BOUNDS = ext.MaskSpec()


@pytest.fixture(scope="module")
def technology():
    layers = {
        "WG_CORE": ext.LayerSpec((1, 0), "core"),
        "WG_CLAD": ext.LayerSpec((2, 0), "clad"),
        "SLAB": ext.LayerSpec((3, 0), "slab"),
        "A\\'B": ext.LayerSpec((4, 0), "backslash kept"),
        "A'B": ext.LayerSpec((5, 0), "quote"),
        "my layer": ext.LayerSpec((6, 0), "space"),
    }
    return ext.Technology("Parse Tech", "1", layers, [], {}, sorvex.Medium())


def parse(text, technology):
    return ext.MaskSpec.parse(text, technology)


def failure(text, position):
    return f"Failed parsing expression <{text}> at position {position}."


@pytest.mark.parametrize(
    "text, expected",
    [
        ("(1, 0)", A),
        ("((1, 0))", A),
        ("(1,0)", A),
        (" \t\n\r(1 ,\t0 )\r\n", A),
        ("()", BOUNDS),
        ("( )", BOUNDS),
        ("", BOUNDS),
        ("   ", BOUNDS),
        ("(1, 0) + ()", A + BOUNDS),
        ("(1,0)*(2,0)+(3,0)", (A * B) + C),
        ("(1,0)+(2,0)^(3,0)", (A + B) ^ C),
        ("(1,0)-(2,0)+(3,0)", (A - B) + C),
        ("(1,0)+(2,0)*(3,0)", A + (B * C)),
        ("(1,0)^(2,0)^(3,0)", (A ^ B) ^ C),
        ("(1, 0) - (2, 0) - (3, 0)", A - B - C),
        ("(1, 0) * * 0.1", A ** 0.1),
        ("(1, 0)**0.1", A ** 0.1),
        ("((1, 0)**0.1)**0.2", ext.MaskSpec((1, 0), dilation=0.3)),
        ("((1, 0)**0.1)**(-0.2)", (A ** 0.1) ** -0.2),
        ("(1, 0) ** ( -0.1 )", ext.MaskSpec((1, 0), dilation=-0.1)),
        ("(1, 0)**1e-1", A ** 0.1),
        ("(4294967297, 0)", A),
        ("(18446744073709551617, 0)", A),
        ("(1, 0) + -(2, 0)", A + (-B)),
        ("(1, 0) - -(2, 0)", A - (-B)),
        ("-(0, 0)", BOUNDS - (0, 0)),
        ("() - (0, 0)", -ext.MaskSpec((0, 0))),
        ("-(1, 0) * (2, 0)", (-A) * B),
        ("-(0, 0) * (10, 0)", (BOUNDS - (0, 0)) * (10, 0)),
        ("(1, 0)@(1, 2)", ext.MaskSpec((1, 0), translation=(1, 2))),
        ("(1, 0)@((-1), 2)", ext.MaskSpec((1, 0), translation=(-1, 2))),
        ("()@(1, 2)", ext.MaskSpec([], [], translation=(1, 2))),
        ("(1, 0)**0.1@(1, 2)", ext.MaskSpec((1, 0), dilation=0.1, translation=(1, 2))),
        ("(1, 0)@(1, 2)**0.1", ext.MaskSpec((1, 0), dilation=0.1, translation=(1, 2))),
        ("((1, 0)@(1, 2))@(3, 4)", ext.MaskSpec((1, 0), translation=(4, 6))),
        ("'WG_CORE'", A),
        ('"WG_CLAD" - \'SLAB\'', B - C),
        ("('WG_CORE' + 'WG_CLAD') ** -0.1", (A + B) ** -0.1),
        ("('SLAB' - 'WG_CORE') * (9, 10)", (C - A) * (9, 10)),
        ("'A\\'B'", ext.MaskSpec((4, 0))),
        ('"A\'B"', ext.MaskSpec((5, 0))),
        ("'my layer'", ext.MaskSpec((6, 0))),
    ],
)
def test_valid_expressions(technology, text, expected):
    assert parse(text, technology) == expected


def test_dilation_rounds_to_the_nearest_unit(technology):
    # The operator truncates (0.29 um is 28999 units); the parser rounds.
    assert parse("(1, 0)**0.29", technology).dilation == 0.29
    assert parse("(1, 0)@(0.000015, -0.000015)", technology).translation.tolist() == [2e-5, -2e-5]


def test_parsed_masks_are_simplified_like_operator_results(technology):
    mask = parse("(1, 0) - (2, 0) - (3, 0)", technology)
    assert [m.layer for m in mask.operand1] == [(1, 0)]
    assert sorted(m.layer for m in mask.operand2) == [(2, 0), (3, 0)]
    mask = parse("('WG_CORE' + 'WG_CLAD') ** -0.1", technology)
    assert mask.operation == "+" and mask.dilation == -0.1


@pytest.mark.parametrize(
    "text, position",
    [
        ("(0, 0) ^ ", 8),
        ("(1, 0)**0.1**0.2", 12),
        ("(1, 0)@(1 2)", 7),
        ("(-1, 0)", 1),
        ("(1, 0) + - - (2, 0)", 8),
        ("  x", 3),
        ("(1, 0) (2, 0)", 8),
        ("(1, 0", 1),
        ("'WG_CORE", 1),
        ("(1, 0) + 'unterminated", 8),
        ("((1, 0)", 1),
        ("(1, 0))", 7),
        ("(1, 0) @ (1, 2, 3)", 8),
        ("(1, 0) ** x", 8),
        ("(1, 0)**(0.1", 7),
        ("(1, 0) ^^ (2, 0)", 8),
        ("--(1, 0)", 1),
        ("(9223372036854775808, 0)", 1),
        ("(1, 9999999999999999999)", 1),
    ],
)
def test_syntax_errors_report_their_position(technology, text, position):
    with pytest.raises(RuntimeError) as info:
        parse(text, technology)
    assert str(info.value) == failure(text, position)


@pytest.mark.parametrize(
    "text, name",
    [("'X' + (1, 0)", "X"), ("(1, 0) * 'wg_core'", "wg_core"), ('"A\\"B" + (1, 0)', 'A\\"B')],
)
def test_unknown_names(technology, text, name):
    with pytest.raises(RuntimeError) as info:
        parse(text, technology)
    assert str(info.value) == f"LayerSpec name '{name}' not found in technology 'Parse Tech'."


def test_technology_argument_is_checked():
    for call in (lambda: ext.MaskSpec.parse("(1, 0)", 5), lambda: A.format(technology="tech")):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == "Argument 'technology' must be a Technology instance."


@pytest.mark.parametrize(
    "text",
    [
        "(1, 0)**1e300",
        "(1, 0)**inf",
        "(1, 0)**nan",
        "(1, 0)@(1e20, 0)",
        "(1, 0)**(-1e14)",
    ],
)
def test_lengths_that_cannot_be_converted_are_refused(technology, text):
    with pytest.raises(RuntimeError) as info:
        parse(text, technology)
    assert "length out of range" in str(info.value)


@pytest.mark.parametrize(
    "text, reason",
    [
        ("(" * 100000 + "(1, 0)" + ")" * 100000, "parentheses nested too deeply"),
        ("(1, 0)" + " * (2, 0)" * 5000, "expression nested too deeply"),
        ("(1, 0)" + " + (2, 0)" * 5000, "expression nested too deeply"),
        ("-" + "(" * 150 + "(1, 0)**0.1" * 1 + ")" * 150 + " ^ (2, 0)" * 3000, "expression nested too deeply"),
    ],
)
@pytest.mark.serial
def test_hostile_texts_fail_quickly(technology, text, reason):
    start = time.perf_counter()
    with pytest.raises(RuntimeError) as info:
        parse(text, technology)
    assert reason in str(info.value)
    assert time.perf_counter() - start < 5


@pytest.mark.serial
def test_nesting_within_the_limits_parses_quickly(technology):
    depth = 150
    start = time.perf_counter()
    mask = parse("(" * depth + "'WG_CORE'**0.1" + ")" * depth, technology)
    assert mask == A ** 0.1
    chain = parse(" + ".join(f"({i}, 0)" for i in range(900)), technology)
    assert len(chain.operand1) == 900
    assert time.perf_counter() - start < 5


def grouped(groups, size, operators):
    """`groups` parenthesized runs of `size` layer terms, the runs and the terms joined by the
    operators in turn: large texts that stay within the nesting limits."""
    def joined(items):
        text = items[0]
        for index, item in enumerate(items[1:]):
            text += f" {operators[index % len(operators)]} {item}"
        return text

    return joined(["(" + joined([f"({g}, {t})" for t in range(size)]) + ")" for g in range(groups)])


@pytest.mark.parametrize(
    "text",
    [
        "(1,0)" + " * (5,0)" * 28 + " + (2,0)",
        "(1,0)" + " + (5,0) - (6,0)" * 28 + " * (2,0)",
        grouped(20, 500, "*"),
        grouped(20, 500, "+-"),
        grouped(20, 500, "-+"),
        grouped(20, 500, "^-*+"),
    ],
    ids=["236 bytes", "alternating", "products", "sums and differences", "differences and sums", "all"],
)
@pytest.mark.serial
def test_long_expressions_take_linear_time(technology, text):
    # Simplifying, hashing and comparing once visited every operand again at every level.
    start = time.perf_counter()
    mask = parse(text, technology)
    again = parse(text, technology)
    assert mask == again and mask == mask.copy() and not mask != again
    assert (mask + (900, 0)) != mask and (mask - (900, 0)) != mask
    assert time.perf_counter() - start < 2


@pytest.mark.parametrize("operators", ["*", "+-", "*^"])
def test_longest_chains_parse_on_a_small_thread_stack(technology, operators):
    # Chains nest one level per term; converting them once recursed per level.
    text = "(0, 0)" + "".join(f" {operators[i % len(operators)]} ({i}, 1)" for i in range(990))

    def run():
        mask = parse(text, technology)
        return mask.operation

    assert on_small_stack(run) == {"*": "*", "+-": "-", "*^": "^"}[operators]


@pytest.mark.serial
def test_operator_chains_take_linear_time():
    start = time.perf_counter()
    mask = A
    for index in range(800):
        mask = (mask + ext.MaskSpec((index, 7))) - ext.MaskSpec((index, 8)) if index % 2 else mask * (index, 9)
    assert mask == mask.copy() and mask != mask + (1, 7)
    assert time.perf_counter() - start < 2


# ---------------------------------------------------------------- format


def test_format_with_a_name_map(technology):
    mask = parse("(0, 0) * (1, 0)", technology)
    assert mask.format({(0, 0): "A", (1, 0): "B"}) == "'A' * 'B'"
    # Layers missing from the map keep their tuple form; the technology is not looked at.
    assert mask.format({(0, 0): "A"}, 5) == "'A' * (1, 0)"
    assert mask.format(layer_names={}) == "(0, 0) * (1, 0)"


def test_format_with_technology_names(technology):
    mask = parse("('SLAB' - 'WG_CORE') * (9, 10)**0.1", technology)
    text = mask.format(technology=technology)
    assert text == "('SLAB' - 'WG_CORE') * (9, 10)**0.1"
    # Two names of one layer: the first in name order is used.
    technology_with_alias = technology.copy()
    technology_with_alias.add_layer("AAA", technology._layers["SLAB"])
    assert ext.MaskSpec((3, 0)).format(technology=technology_with_alias) == "'AAA'"


@pytest.mark.parametrize(
    "mask",
    [
        A,
        BOUNDS,
        -A,
        (A + B) ** 0.25,
        (A - B) ** -0.1,
        A * (B + C),
        ((A ** 0.1) ** -0.2) ^ C,
        ext.MaskSpec([(1, 0), (2, 0)], [(3, 0)], "-", 0.5, (1.5, -2)),
        ext.MaskSpec([], [], translation=(1, 2)),
        -(A * B),
    ],
)
def test_formatted_text_parses_back(technology, mask):
    assert parse(str(mask), technology) == mask
    assert parse(mask.format(technology=technology), technology) == mask


@pytest.mark.parametrize(
    "layer_names, error, message",
    [
        ([((1, 0), "A")], TypeError, "Argument 'layer_names' must be a dictionary."),
        ({(1, 0): 5}, TypeError, "Argument 'layer_names' must be a dictionary mapping layer tuples to strings."),
        ({1: "A"}, TypeError, "Argument 'layer_names' must be a dictionary mapping layer tuples to strings."),
        ({(1, 0, 0): "A"}, TypeError, "Argument 'layer_names' must be a dictionary mapping layer tuples to strings."),
        ({(-1, 0): "A"}, RuntimeError, "Error converting item 0 from layer sequence to positive integer."),
        ({(1, 0.5): "A"}, RuntimeError, "Error converting item 1 from layer sequence to positive integer."),
    ],
)
def test_format_name_map_errors(layer_names, error, message):
    with pytest.raises(error) as info:
        A.format(layer_names)
    assert str(info.value) == message


def test_format_keeps_the_low_32_bits_of_layer_numbers():
    assert A.format({(4294967297, 0): "wide"}) == "'wide'"
