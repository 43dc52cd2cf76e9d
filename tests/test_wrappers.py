"""The wrapper pattern shared by every core type: identity, identifiers, properties and copies."""
import copy
import gc
import re

import pytest

import tessarindle as tr

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def triangle():
    return tr.Polygon([(0, 0), (1, 0), (1, 1)])


def test_identifier_is_version_4_and_fixed():
    p = triangle()
    first = p._id
    assert UUID4.match(first)
    assert p._id == first


@pytest.mark.parametrize("make_copy", [copy.copy, copy.deepcopy, lambda p: p.copy()])
def test_copies_get_new_identifiers_and_properties(make_copy):
    p = triangle()
    p.properties["tag"] = 1
    c = make_copy(p)
    assert c is not p
    assert c._id != p._id
    assert c.properties == p.properties
    c.properties["tag"] = 2
    assert p.properties["tag"] == 1


def test_identifier_setter():
    p = triangle()
    text = "0F1E2D3C-4B5A-4978-8877-665544332211"
    p._id = text
    assert p._id == text.lower()
    with pytest.raises(RuntimeError, match="^invalid uuid string$"):
        p._id = "not a uuid"
    assert p._id == text.lower()
    with pytest.raises(TypeError):
        p._id = 5


def test_same_wrapper_for_one_core_object():
    p = triangle()
    props = p.properties
    assert p.properties is props
    props["kept"] = 7
    del props
    gc.collect()
    # The core object outlives its wrapper; a new wrapper shows the same content.
    assert p.properties["kept"] == 7
    assert p.properties is p.properties


def test_properties_assignment_copies_entries():
    a, b = triangle(), triangle()
    a.properties["x"] = 1
    b.properties = a.properties
    assert b.properties == a.properties
    a.properties["y"] = 2
    assert "y" not in list(b.properties.keys())
    own = b.properties
    b.properties = own
    assert b.properties is own and own["x"] == 1
    with pytest.raises(TypeError, match=r"^Value must be an instance of 'Properties'\.$"):
        b.properties = {"x": 1}


def test_add_gds_property_on_structures_takes_any_sign():
    p = triangle()
    assert p.add_gds_property(-3, "v") is None
    assert p.properties["S_GDS_PROPERTY"] == (-3, b"v")
    with pytest.raises(ValueError, match=r"^Argument 'attribute' cannot be negative\.$"):
        tr.Properties().add_gds_property(-3, "v")


def test_comparison_protocol():
    p = triangle()
    assert (p == tr.Properties()) is False
    assert p != tr.Properties()
    with pytest.raises(TypeError):
        p < triangle()
    with pytest.raises(TypeError):
        hash(p)
    assert hash(tr.extension._Iterator()) is not None


def test_deepcopy_ignores_memo_on_plain_types():
    p = triangle()
    memo = {}
    c = copy.deepcopy(p, memo)
    assert c == p and c is not p
