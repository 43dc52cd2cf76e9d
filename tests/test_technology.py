"""Technology: construction, editing, connections, copies, equality, text forms and records."""

import copy
import json
import warnings

import numpy as np
import pytest

import sorvex
import tessarindle
from stores import STORES, json_document, json_record, load_damaged_files, through_store, tsr_file
from tessarindle import extension as ext
from child_process import run_code

SELF_CONNECTION = "A layer cannot be connected to itself. Set 'LayerSpec.conductive' instead."
DEPRECATED_ARGUMENT = "Argument 'connections' is deprecated; use 'connected_layers' instead."
DEPRECATED_ATTRIBUTE = "'Technology.connections' is deprecated; use 'Technology.connected_layers' instead."
SAME_LAYER_TWICE = "A layer connection cannot name the same layer twice."


@pytest.fixture
def medium():
    return sorvex.Medium(permittivity=2.1)


@pytest.fixture
def core():
    return ext.LayerSpec((1, 0), "Core")


@pytest.fixture
def strip():
    return ext.PortSpec("Strip", 1.5, (-0.5, 0.75), path_profiles=[(0.45, 0, (1, 0)), (3, 0, (2, 0))])


@pytest.fixture
def technology(medium, core, strip):
    """Every kind of content: a layer and a port under two names, extrusions, connections and both media."""
    slab = ext.LayerSpec((2, 0), "Slab", conductive=True)
    cpw = ext.PortSpec("CPW", 10, (0, 1), voltage_path=[(-2, 0.5), (2, 0.5)], path_profiles={"signal": (2, 0, (5, 0))})
    extrusions = [
        ext.ExtrusionSpec(ext.MaskSpec(), medium, (-1, 0)),
        ext.ExtrusionSpec(ext.MaskSpec((1, 0)) - (2, 0), sorvex.Medium(permittivity=12.0), (0, 0.22), 5),
    ]
    return ext.Technology(
        "Tech",
        "1.0",
        {"CORE": core, "ALIAS": core, "SLAB": slab},
        extrusions,
        {"Strip": strip, "Alias": strip, "CPW": cpw},
        {"optical": medium, "electrical": sorvex.Medium(permittivity=4.0)},
        [("CORE", "SLAB"), ((7, 1), (3, 0))],
    )


def build(medium, connected=None, layers=None, **kwargs):
    if layers is None:
        layers = {"A": ext.LayerSpec((1, 0), "a"), "B": ext.LayerSpec((2, 0), "b")}
    if connected is not None:
        kwargs["connected_layers"] = connected
    return ext.Technology("T", "", layers, [], {}, medium, **kwargs)


# ---------------------------------------------------------------- construction


def test_construction_keeps_the_given_objects(technology, core, strip, medium):
    layers = technology._layers
    assert list(layers) == ["ALIAS", "CORE", "SLAB"]
    assert layers["CORE"] is core and layers["ALIAS"] is core
    specs = technology._extrusion_specs
    np.testing.assert_allclose([s.limits for s in specs], [[-1, 0], [0, 0.22]], atol=1e-12)
    ports = technology._ports
    assert list(ports) == ["Alias", "CPW", "Strip"]
    assert ports["Strip"] is strip and ports["Alias"] is strip
    assert technology.connected_layers == [((1, 0), (2, 0)), ((3, 0), (7, 1))]
    media = technology.background_medium
    assert media["optical"] is medium and media["electrical"] == sorvex.Medium(permittivity=4.0)
    # Changing a layer through its own object changes the technology.
    core.description = "changed"
    assert technology._layers["CORE"].description == "changed"
    strip.description = "changed"
    assert technology._ports["Strip"].description == "changed"


def test_repeated_names_keep_the_first_entry(medium):
    class Pairs(dict):
        def items(self):
            return [("A", ext.LayerSpec((1, 0), "first")), ("A", ext.LayerSpec((2, 0), "second"))]

    technology = ext.Technology("T", "", Pairs(), [], {}, medium)
    assert technology._layers["A"].description == "first"


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        ({"layers": [1, 2]}, TypeError, "Argument 'layers' must be a dictionary of layer names and specifications."),
        ({"layers": {1: None}}, TypeError, "Key 0 from 'layers' is not a string instance."),
        ({"layers": {"A": ext.LayerSpec((1, 0), ""), "B": 5}}, TypeError,
         "Value 1 from 'layers' is not a LayerSpec instance."),
        ({"extrusion_specs": 5}, TypeError, "Argument 'extrusion_specs' must be an iterable of ExtrusionSpec instances."),
        ({"extrusion_specs": [None]}, TypeError, "All objects in 'extrusion_specs' must be ExtrusionSpec instances."),
        ({"ports": None}, TypeError, "Argument 'ports' must be a dictionary of port names and specifications."),
        ({"ports": {"P": ext.PortSpec("", 1, (0, 1)), "Q": ext.LayerSpec((1, 0), "")}}, TypeError,
         "Value 1 from 'ports' is not a PortSpec instance."),
        ({"ports": {("P",): ext.PortSpec("", 1, (0, 1))}}, TypeError, "Key 0 from 'ports' is not a string instance."),
        ({"background_medium": None}, TypeError, "'background_medium' cannot be 'None'."),
        ({"connected_layers": None}, TypeError, "Argument 'connected_layers' must be an iterable of layer pairs."),
        ({"connected_layers": [[(1, 0)]]}, TypeError, "All objects in 'connected_layers' must be sequences with 2 layers."),
        ({"connected_layers": [5]}, TypeError, "All objects in 'connected_layers' must be sequences with 2 layers."),
        ({"connected_layers": [(1, 0)]}, TypeError,
         "'layer[0]' must be a sequence of 2 non-negative integers or layer name."),
        ({"connected_layers": [("A", "X")]}, ValueError,
         "Layer name 'A' is not in technology 'T', whose layer names are []."),
        ({"connected_layers": [((1, 0), (-1, 0))]}, RuntimeError, "Error converting 'layer[1][0]' to positive integer."),
        ({"connected_layers": [((1, 0), None)]}, TypeError, "'layer[1]' cannot be 'None'."),
    ],
)
def test_construction_errors(medium, arguments, error, message):
    values = {
        "name": "T", "version": "", "layers": {}, "extrusion_specs": [], "ports": {}, "background_medium": medium,
    }
    values.update(arguments)
    with pytest.raises(error) as info:
        ext.Technology(**values)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "pair",
    [("A", "A"), ("A", (1, 0)), ((2, 0), [2, 0])],
)
def test_a_layer_connected_to_itself_is_refused(medium, pair):
    with pytest.raises(ValueError) as info:
        build(medium, [pair])
    assert str(info.value) == SELF_CONNECTION
    technology = build(medium)
    with pytest.raises(ValueError) as info:
        technology.add_connection(*pair)
    assert str(info.value) == SELF_CONNECTION
    with pytest.raises(ValueError):
        technology.connected_layers = [pair]
    assert technology.connected_layers == []


def test_connections_are_normalised_and_collapse(medium):
    technology = build(medium, [((2, 0), (1, 5)), ("B", "A"), ("A", "B"), ((1, 5), (2, 0))])
    assert technology.connected_layers == [((1, 0), (2, 0)), ((1, 5), (2, 0))]


def test_names_resolve_against_the_layers_of_the_same_call(medium):
    technology = build(medium, [("A", "B")], layers={"A": ext.LayerSpec((4, 4), ""), "B": ext.LayerSpec((5, 5), "")})
    assert technology.connected_layers == [((4, 4), (5, 5))]


def test_deprecated_connections_argument(medium):
    with pytest.warns(RuntimeWarning) as record:
        technology = build(medium, connections=[("A", "B")])
    assert [str(w.message) for w in record] == [DEPRECATED_ARGUMENT]
    assert technology.connected_layers == [((1, 0), (2, 0))]

    # None counts as given: it warns, then fails the conversion.
    with pytest.warns(RuntimeWarning, match="deprecated"):
        with pytest.raises(TypeError) as info:
            build(medium, connections=None)
    assert str(info.value) == "Argument 'connected_layers' must be an iterable of layer pairs."

    # Both given: refused before any warning.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(TypeError) as info:
            build(medium, [], connections=[])
    assert str(info.value) == "Only one of 'connected_layers' and 'connections' may be provided."

    # The replacement is checked like the argument it replaces.
    with pytest.warns(RuntimeWarning):
        with pytest.raises(ValueError) as info:
            build(medium, connections=[("A", "A")])
    assert str(info.value) == SELF_CONNECTION


def test_deprecated_connections_warning_as_error(medium):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning):
            build(medium, connections=[])
        technology = build(medium, [("A", "B")])
        with pytest.raises(RuntimeWarning):
            technology.connections
        with pytest.raises(RuntimeWarning):
            technology.connections = []
    assert technology.connected_layers == [((1, 0), (2, 0))]


def test_deprecated_connections_attribute(medium):
    technology = build(medium)
    with pytest.warns(RuntimeWarning) as record:
        technology.connections = [("A", "B")]
        assert technology.connections == [((1, 0), (2, 0))]
        del technology.connections
    assert {str(w.message) for w in record} == {DEPRECATED_ATTRIBUTE}
    assert technology.connected_layers == []


# ---------------------------------------------------------------- editing


def test_insert_extrusion_spec_follows_list_insertion(medium):
    specs = [ext.ExtrusionSpec(None, medium, (i, i + 1)) for i in range(4)]
    technology = ext.Technology("T", "", {}, specs[:3], {}, medium)
    assert technology.insert_extrusion_spec(-100, specs[3]) is technology
    assert technology._extrusion_specs == [specs[3]] + specs[:3]
    technology.insert_extrusion_spec(100, specs[3])
    technology.insert_extrusion_spec(-1, specs[1])
    assert [round(s.limits[0]) for s in technology._extrusion_specs] == [3, 0, 1, 2, 1, 3]
    with pytest.raises(TypeError) as info:
        technology.insert_extrusion_spec(0, ext.MaskSpec())
    assert str(info.value) == "Argument 'extrusion_spec' must be an instance of ExtrusionSpec."


def test_pop_extrusion_spec(medium):
    specs = [ext.ExtrusionSpec(None, medium, (i, i + 1)) for i in range(3)]
    technology = ext.Technology("T", "", {}, specs, {}, medium)
    assert technology.pop_extrusion_spec() is specs[2]
    assert technology.pop_extrusion_spec(-2) is specs[0]
    for index in (1, -2):
        with pytest.raises(IndexError) as info:
            technology.pop_extrusion_spec(index)
        assert str(info.value) == "Index out of range."
    assert technology.pop_extrusion_spec(0) is specs[1]
    with pytest.raises(IndexError) as info:
        technology.pop_extrusion_spec()
    assert str(info.value) == "Index out of range."


def test_add_and_remove_layers(medium, core):
    technology = build(medium)
    assert technology.add_layer("A", core) is technology
    assert technology._layers["A"] is core
    technology.remove_layer("A").remove_layer("missing")
    assert list(technology._layers) == ["B"]
    with pytest.raises(TypeError) as info:
        technology.add_layer("C", (1, 0))
    assert str(info.value) == "Argument 'layer_spec' must be an instance of LayerSpec."


def test_add_and_remove_ports(medium, strip):
    technology = build(medium)
    assert technology.add_port("P", strip) is technology
    technology.add_port("Q", strip).add_port("P", ext.PortSpec("other", 1, (0, 1)))
    assert technology._ports["Q"] is strip and technology._ports["P"].description == "other"
    technology.remove_port("P").remove_port("missing")
    assert list(technology._ports) == ["Q"]
    with pytest.raises(TypeError) as info:
        technology.add_port("R", ext.LayerSpec((1, 0), ""))
    assert str(info.value) == "Argument 'port_spec' must be an instance of PortSpec."


def test_add_connection_marks_layers_conductive(medium):
    metal, via, other = ext.LayerSpec((5, 0), "m"), ext.LayerSpec((6, 0), "v"), ext.LayerSpec((7, 0), "o")
    technology = build(medium, layers={"Metal": metal, "Via": via, "Other": other})
    assert technology.add_connection("Metal", "Via") is technology
    assert (metal.conductive, via.conductive, other.conductive) == (True, True, False)
    technology.add_connection((5, 0), "Via")  # already there: no error
    assert technology.connected_layers == [((5, 0), (6, 0))]
    technology.remove_connection("Via", (5, 0))
    technology.remove_connection("Via", "Via")  # nothing to remove
    assert technology.connected_layers == []
    assert metal.conductive and via.conductive
    with pytest.raises(ValueError) as info:
        technology.add_connection("Metal", "Unknown")
    assert str(info.value).startswith("Layer name 'Unknown' is not in technology 'T', whose layer names are ")
    with pytest.raises(TypeError) as info:
        technology.remove_connection(None, "Via")
    assert str(info.value) == "'layer1' cannot be 'None'."


def test_background_media(medium):
    single = build(medium)
    assert single.background_medium is medium
    assert single.get_background_medium("optical") is medium
    assert single.get_background_medium("electrical") is medium

    electrical_only = build({"electrical": medium})
    assert electrical_only.background_medium == {"electrical": medium}
    with pytest.raises(RuntimeError) as info:
        electrical_only.get_background_medium("optical")
    assert str(info.value) == "Medium for classification 'optical' is not available."
    with pytest.raises(ValueError) as info:
        single.get_background_medium("thermal")
    assert str(info.value) == "Argument 'classification' must be one of 'electrical' or 'optical'."

    single.background_medium = {"optical": medium, "electrical": sorvex.PEC}
    assert single.get_background_medium("electrical") == sorvex.PEC
    for value in (None, 5):
        with pytest.raises(TypeError):
            single.background_medium = value
    with pytest.raises(TypeError) as info:
        del single.background_medium
    assert str(info.value) == "'background_medium' cannot be 'None'."
    assert single.get_background_medium("electrical") == sorvex.PEC


def test_extrusion_layers(technology):
    assert technology.extrusion_layers() == {(1, 0), (2, 0)}
    assert ext.Technology("T", "", {}, [], {}, sorvex.Medium()).extrusion_layers() == set()


# ---------------------------------------------------------------- properties and views


def test_setters_replace_the_whole_content(technology, medium):
    technology._layers = {"X": ext.LayerSpec((9, 0), "")}
    assert list(technology._layers) == ["X"]
    spec = ext.ExtrusionSpec(None, medium, (0, 1))
    technology._extrusion_specs = (s for s in [spec])
    assert technology._extrusion_specs == [spec]
    technology.connected_layers = [("X", (1, 0))]
    assert technology.connected_layers == [((1, 0), (9, 0))]
    del technology.connected_layers
    assert technology.connected_layers == []
    technology._ports = {"Only": ext.PortSpec("only", 2, (0, 1))}
    assert list(technology._ports) == ["Only"]
    for name, value in (("name", "N"), ("version", "V"), ("_kro_id", "kro")):
        setattr(technology, name, value)
        assert getattr(technology, name) == value


@pytest.mark.parametrize(
    "attribute, value",
    [
        ("_layers", {"A": 1}),
        ("layers", [1]),
        ("_extrusion_specs", [1]),
        ("extrusion_specs", 1),
        ("_ports", {"P": 1}),
        ("connected_layers", [("CORE", "CORE")]),
        ("connected_layers", [("CORE", "UNKNOWN")]),
        ("name", 5),
        ("version", None),
    ],
)
def test_failed_setters_keep_the_previous_value(technology, attribute, value):
    snapshot = (technology._layers, technology._extrusion_specs, technology.connected_layers, technology.name,
                technology.version)
    with pytest.raises((TypeError, ValueError)):
        setattr(technology, attribute, value)
    assert snapshot == (technology._layers, technology._extrusion_specs, technology.connected_layers,
                        technology.name, technology.version)


@pytest.mark.parametrize("attribute", ["name", "version", "_kro_id", "layers", "_layers", "extrusion_specs", "ports"])
def test_deleting_attributes_is_refused(technology, attribute):
    with pytest.raises(TypeError):
        delattr(technology, attribute)


def test_views_are_live(technology, medium):
    layers = technology.layers
    assert isinstance(layers, tessarindle.LayerTable)
    assert dict(layers) == technology._layers
    layers["NEW"] = ext.LayerSpec((8, 0), "new")
    del layers["ALIAS"]
    assert list(technology._layers) == ["CORE", "NEW", "SLAB"]
    specs = technology.extrusion_specs
    extra = ext.ExtrusionSpec(None, medium, (5, 6))
    specs.append(extra)
    assert technology._extrusion_specs[-1] is extra
    del specs[0]
    assert len(technology._extrusion_specs) == 2
    # Another view of the same technology sees the change.
    assert len(technology.extrusion_specs) == 2
    ports = technology.ports
    assert isinstance(ports, tessarindle.PortSpecTable)
    del ports["Alias"]
    ports["Rib"] = ext.PortSpec("Rib", 2, (0, 1))
    assert list(technology._ports) == ["CPW", "Rib", "Strip"]


# ---------------------------------------------------------------- copies and equality


def test_shallow_copy_shares_the_specifications(technology):
    technology._kro_id = "kro-1"
    technology.properties["key"] = 5
    for duplicate in (technology.copy(), copy.copy(technology)):
        assert duplicate is not technology and duplicate == technology
        assert duplicate._kro_id == "kro-1"
        assert duplicate._layers["CORE"] is technology._layers["CORE"]
        assert duplicate._extrusion_specs[1] is technology._extrusion_specs[1]
        assert duplicate._ports["Strip"] is technology._ports["Strip"]
        assert duplicate.properties["key"] == 5
        assert duplicate.properties is not technology.properties
        assert duplicate._id != technology._id
    duplicate = technology.copy()
    duplicate._layers["CORE"].color = "#102030"
    assert technology._layers["CORE"].color.tolist() == duplicate._layers["CORE"].color.tolist() == [16, 32, 48, 255]


def test_deep_copy_makes_new_specifications(technology):
    technology._kro_id = "kro-1"
    for duplicate in (technology.copy(True), copy.deepcopy(technology), technology.__deepcopy__(None)):
        assert duplicate == technology
        assert duplicate._kro_id == ""
        layers = duplicate._layers
        assert layers["CORE"] is not technology._layers["CORE"]
        assert layers["CORE"] is layers["ALIAS"]  # shared in the source, shared in the copy
        ports = duplicate._ports
        assert ports["Strip"] is not technology._ports["Strip"] and ports["Strip"] is ports["Alias"]
        assert duplicate._extrusion_specs[1] is not technology._extrusion_specs[1]
        assert duplicate._extrusion_specs[1].mask_spec is not technology._extrusion_specs[1].mask_spec
    first, second = technology.copy(deep=True), technology.copy(deep=True)
    assert first._layers["CORE"] is not second._layers["CORE"]
    with pytest.raises(TypeError) as info:
        technology.__deepcopy__([])
    assert str(info.value) == "Deepcopy memo must be a dictionary."


def test_deep_copy_inside_a_container(technology):
    pair = copy.deepcopy([technology, technology])
    assert pair[0] is pair[1] and pair[0] is not technology


def edited(attribute, value):
    def edit(technology):
        setattr(technology, attribute, value)

    return edit


@pytest.mark.parametrize(
    "edit",
    [
        edited("name", "Other"),
        edited("version", "2.0"),
        lambda t: t.remove_layer("ALIAS"),
        lambda t: t.add_layer("ALIAS", ext.LayerSpec((1, 0), "Core", "#000000ff")),
        lambda t: t.add_layer("ZZZ", ext.LayerSpec((1, 0), "Core")),
        lambda t: t.remove_port("Alias"),
        lambda t: t.add_port("Alias", ext.PortSpec("Strip", 1.5, (-0.5, 0.75))),
        lambda t: t._ports["CPW"].__setattr__("num_modes", 2),
        lambda t: t.pop_extrusion_spec(),
        lambda t: t._extrusion_specs[1].__setattr__("sidewall_angle", 4),
        lambda t: setattr(t, "_extrusion_specs", t._extrusion_specs[::-1]),
        lambda t: t.remove_connection("CORE", "SLAB"),
        lambda t: t.add_connection((1, 0), (3, 0)),
        edited("background_medium", sorvex.Medium(permittivity=2.1)),
        edited("background_medium", {"optical": sorvex.Medium(permittivity=2.1),
                                     "electrical": sorvex.Medium(permittivity=4.5)}),
    ],
)
def test_any_difference_makes_technologies_unequal(technology, edit):
    other = technology.copy(deep=True)
    assert other == technology
    edit(other)
    assert other != technology and not other == technology


def test_equality_compares_media_by_value(technology, medium):
    other = technology.copy(deep=True)
    assert other.background_medium["optical"] is not medium
    assert other == technology
    # Separately made media with the same content are equal; properties and identifiers are ignored.
    fresh = ext.Technology(
        "Tech", "1.0", technology._layers, technology._extrusion_specs, technology._ports,
        {"optical": sorvex.Medium(permittivity=2.1), "electrical": sorvex.Medium(permittivity=4.0)},
        technology.connected_layers,
    )
    fresh._kro_id = "another"
    fresh.properties["x"] = 1
    assert fresh == technology


def test_comparison_with_other_types(technology):
    assert (technology == 5) is False and (technology != 5) is True
    with pytest.raises(TypeError):
        technology < technology


# ---------------------------------------------------------------- text forms


@pytest.mark.parametrize(
    "name, version, text",
    [("", "2", "Unnamed technology 2"), ("", "", "Unnamed technology"), ("Tech", "", "Tech"), ("Tech", "1.0", "Tech 1.0")],
)
def test_short_text_form(medium, name, version, text):
    assert str(ext.Technology(name, version, {}, [], {}, medium)) == text


def test_multi_line_text_form(technology):
    expected = (
        f"Name: Tech\nVersion: 1.0\n\nLayers:\n{technology.layers!r}\n\nExtrusion Specs:\n"
        f"{technology.extrusion_specs!r}\n\nPorts:\n{technology.ports!r}\n\nBackground medium:\n"
        "- Optical: Medium(permittivity=2.1)\n- Electrical: Medium(permittivity=4.0)\n\n"
        "Connected layers: [((1, 0), (2, 0)), ((3, 0), (7, 1))]"
    )
    assert repr(technology) == expected
    single = ext.Technology("T", "", {}, [], {}, sorvex.Medium(permittivity=3.0))
    assert "- Optical: Medium(permittivity=3.0)\n- Electrical: Medium(permittivity=3.0)" in repr(single)
    assert "- Optical: None\n" in repr(ext.Technology("T", "", {}, [], {}, {"electrical": sorvex.Medium()}))


def test_html_form_escapes_names(technology):
    technology.name = "A<B>"
    technology.version = "x&y"
    html = technology._repr_html_()
    assert html.startswith("<div>Name: A&lt;B&gt;</div><div>Version: x&amp;y</div>")
    assert f"<div><details><summary>Layers</summary>{technology.layers._repr_html_()}</details></div>" in html
    assert "<li>Optical: Medium(permittivity=2.1)</li><li>Electrical: Medium(permittivity=4.0)</li>" in html
    assert html.endswith("<div>Connected layers: [((1, 0), (2, 0)), ((3, 0), (7, 1))]</div>")


# ---------------------------------------------------------------- records


@pytest.mark.parametrize("store", STORES)
def test_round_trip_with_every_kind_of_content(tmp_path, technology, store):
    technology.properties["origin"] = 7
    technology._kro_id = "kro-7"
    loaded = through_store(store, tmp_path, technology)
    assert loaded is not technology and loaded == technology
    assert loaded._kro_id == ""
    assert loaded.properties["origin"] == 7
    assert loaded.connected_layers == technology.connected_layers
    assert loaded.background_medium == technology.background_medium
    assert [s.mask_spec for s in loaded._extrusion_specs] == [s.mask_spec for s in technology._extrusion_specs]
    assert loaded._ports == technology._ports
    shared = (loaded._layers["CORE"] is loaded._layers["ALIAS"], loaded._ports["Strip"] is loaded._ports["Alias"])
    # Object files store a shared specification once; JSON writes it inline under each name.
    assert shared == ((True, True) if store == "tsr" else (False, False))


@pytest.mark.parametrize("store", STORES)
def test_technology_inside_a_stored_value(tmp_path, technology, store):
    value = through_store(store, tmp_path, {"tech": technology, "again": [technology]})
    assert value["tech"] == technology and value["tech"] is value["again"][0]


@pytest.mark.parametrize("store", STORES)
def test_round_trip_of_an_empty_technology(tmp_path, store):
    technology = ext.Technology("", "", {}, [], {}, {})
    loaded = through_store(store, tmp_path, technology)
    assert loaded == technology and loaded.background_medium == {}


def test_json_record(technology):
    record = json_record(technology)
    assert (record["type"], record["type_version"], record["name"], record["version"]) == (11, "0.0", "Tech", "1.0")
    assert [name for name, _ in record["layers"]] == ["ALIAS", "CORE", "SLAB"]
    assert record["layers"][1][1] == json_record(technology._layers["CORE"])
    assert record["extrusion_specs"][1] == json_record(technology._extrusion_specs[1])
    assert record["connected_layers"] == [[[1, 0], [2, 0]], [[3, 0], [7, 1]]]
    assert set(record["background_media"]) == {"optical", "electrical"}
    assert [name for name, _ in record["ports"]] == ["Alias", "CPW", "Strip"]
    assert record["ports"][1][1] == json_record(technology._ports["CPW"])
    assert record["parametric_data"] is None and record["properties"] is None


def test_json_store_keys_a_technology_by_its_kro_identifier(technology):
    technology._kro_id = "my-kro-id"
    _, data = ext._export(technology)
    assert list(json.loads(data)["data"]) == ["my-kro-id"]
    (loaded,), _ = ext._import(byte_repr=data)
    assert loaded == technology and loaded._kro_id == ""


def technology_document(edit):
    record = json_record(ext.Technology("T", "", {"A": ext.LayerSpec((1, 0), "")}, [], {}, sorvex.Medium()))
    edit(record)
    return json_document(record, 11)


def read_document(edit):
    (loaded,), _ = ext._import(byte_repr=technology_document(edit))
    return loaded


def put(key, value):
    def edit(record):
        record[key] = value

    return edit


def remove(*path):
    def edit(record):
        for key in path[:-1]:
            record = record[key]
        del record[path[-1]]

    return edit


@pytest.mark.parametrize(
    "edit, expected",
    [
        (put("connected_layers", [[[2, 0], [1, 5]]]), [((1, 5), (2, 0))]),
        (put("connected_layers", [[[1, 0], [2, 0]], [[2, 0], [1, 0]]]), [((1, 0), (2, 0))]),
        (lambda r: r.update(connections=[[[3, 0], [4, 0]]]) or r.pop("connected_layers"), [((3, 0), (4, 0))]),
        (lambda r: r.update(connections=[[[3, 0], [4, 0]]], connected_layers=[[[5, 0], [6, 0]]]),
         [((5, 0), (6, 0))]),
        (put("connected_layers", None), []),
    ],
)
def test_json_connections(edit, expected):
    assert read_document(edit).connected_layers == expected


def test_json_nulls_read_as_empty_lists():
    loaded = read_document(lambda r: r.update(layers=None, extrusion_specs=None, ports=None))
    assert loaded._layers == {} and loaded._extrusion_specs == []
    loaded = read_document(lambda r: r["background_media"].update(electrical=None))
    assert loaded.get_background_medium("electrical") == sorvex.Medium()


@pytest.mark.parametrize(
    "edit, message",
    [
        (put("connected_layers", [[[1, 0], [1, 0]]]), SAME_LAYER_TWICE),
        (put("connected_layers", [[[1, 0], [4294967297, 0]]]), SAME_LAYER_TWICE),
        (put("type", 7), "Expected type 'Technology', found 'LayerSpec'."),
        (remove("background_media"), "key 'background_media' not found"),
        (remove("background_media", "electrical"), "key 'electrical' not found"),
        (remove("connected_layers"), "key 'connections' not found"),
        (remove("name"), "key 'name' not found"),
        (put("version", 3), "type must be string, but is number"),
        (put("layers", [[5, {"type": 9}]]), "Expected type 'LayerSpec', found 'ExtrusionSpec'."),
        (put("ports", [["P", {"type": 7}]]), "Expected type 'PortSpec', found 'LayerSpec'."),
        (put("extrusion_specs", [{"type": 11}]), "Expected type 'ExtrusionSpec', found 'Technology'."),
        (put("layers", [["A"]]), "array index 1 is out of range"),
    ],
)
def test_json_read_errors(edit, message):
    with pytest.raises(RuntimeError) as info:
        read_document(edit)
    assert str(info.value) == message


def object_file_technology(path, connections):
    """A file whose technology has no layers, extrusions or ports, and only the given connections."""
    body = b"\x01T\x00" + b"\x00\x00\x00" + bytes([len(connections)])
    for first, second in connections:
        body += bytes([*first, *second])
    tsr_file(path, [(b"\x0b\x00" + body + b"\x00\x00", 11)])
    return ext.load_full_tsr(path, set_config=False)


def test_object_file_connections(tmp_path):
    (loaded,) = object_file_technology(tmp_path / "t.tsr", [((2, 0), (1, 5)), ((1, 5), (2, 0))])
    assert loaded.name == "T" and loaded.connected_layers == [((1, 5), (2, 0))]
    with pytest.raises(RuntimeError) as info:
        object_file_technology(tmp_path / "t.tsr", [((1, 0), (2, 0)), ((3, 3), (3, 3))])
    assert str(info.value) == SAME_LAYER_TWICE


def test_object_file_lists_technologies_by_name_and_version(tmp_path, technology, medium):
    path = tmp_path / "t.tsr"
    other = ext.Technology("Other", "", {}, [], {}, medium)
    ext.write_tsr(path, technology, other)
    stream = ext.TsrStream(path, set_config=False)
    assert stream.contents()["technologies"] == {("Tech", "1.0"), ("Other", "")}
    assert stream.load_technology("Tech", "1.0") == [technology]
    assert stream.load_technology("Tech", "2.0") == []
    stream.close()


def test_damaged_object_files_never_crash(tmp_path, technology):
    # Today 233 of the 300 changed copies are refused; half leaves room for changes of the format.
    load_damaged_files(tmp_path, technology, seed=11, refused=0.5, step=5)


# ---------------------------------------------------------------- the default technology


def run_isolated(code):
    """Runs `code` in a fresh interpreter: the default technology cannot be unset once set."""
    return run_code(code).stdout


def test_default_technology_in_the_configuration():
    output = run_isolated(
        """
        import json, tempfile, os
        from tessarindle import extension as ext
        import sorvex
        t = ext.Technology("Tech", "2.1", {"CORE": ext.LayerSpec((3, 1), "")}, [], {}, sorvex.Medium())
        ext.config.default_technology = t
        assert ext.config.default_technology is t
        assert "- default technology: Tech 2.1\\n" in str(ext.config), str(ext.config)
        # Layer names of other arguments resolve through the default technology.
        assert ext.MaskSpec("CORE").layer == (3, 1)
        assert ext.MaskSpec.parse("'CORE' - (1, 0)") == ext.MaskSpec((3, 1)) - (1, 0)
        assert ext.MaskSpec.parse("'CORE'").format() == "'CORE'"
        # Both stores keep the default technology with the configuration.
        _, data = ext._export()
        _, stored = ext._import(byte_repr=data)
        assert stored["default_technology"] == t and stored["default_technology"] is not t
        path = os.path.join(tempfile.mkdtemp(), "c.tsr")
        ext.write_tsr(path)
        stream = ext.TsrStream(path, set_config=False)
        assert stream.config["default_technology"] == t
        stream.close()
        print("ok")
        """
    )
    assert output == "ok\n"
