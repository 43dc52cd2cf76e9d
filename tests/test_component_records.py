"""Stored forms of components and references: text forms, object-file records, JSON records,
native values holding them, round trips of hierarchies through both stores and damaged files."""

import copy
import json
import random
import struct

import pytest

import sorvex
from stores import json_record, through_json, through_tsr, tsr_file
from tessarindle import extension as ext
from tsr_format import TsrFile, encode_int, encode_uint

Component, Reference, Rectangle, Label = ext.Component, ext.Reference, ext.Rectangle, ext.Label
SPEC = ext.PortSpec("S", 1, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})


def technology(name="T", ports=None):
    layers = {"core": ext.LayerSpec((1, 0), "core")}
    return ext.Technology(name, "1", layers, [], ports if ports is not None else {"Strip": SPEC}, sorvex.Medium())


def same(a, b):
    """Components compare by value through references that place them."""
    return Reference(a) == Reference(b)


def tsr_string(value):
    data = value.encode()
    return encode_uint(len(data)) + data


# ---- documents made by hand -----------------------------------------------------------------

IDS = [f"00000000-0000-4000-8000-{n:012x}" for n in range(1, 40)]


def document(records, top):
    """A store document holding `records` (identifier: record); `top` lists (identifier, kind)."""
    base = json.loads(ext._export()[1])
    base.update(data=records, top_content=[list(entry) for entry in top])
    return json.dumps(base).encode()


def import_document(records, top):
    return ext._import(byte_repr=document(records, top))[0]


def component_record(name, technology_id=None, **members):
    record = {
        "type": 26, "type_version": "0.0", "name": name, "references": [], "structures": [], "labels": [],
        "ports": [], "terminals": [], "virtual_connections": [], "virtual_nets": [], "models": [],
        "active_optical_model_name": "", "active_electrical_model_name": "", "technology": technology_id,
        "parametric_data": None, "properties": None,
    }
    record.update(members)
    return record


def reference_record(component_id, **members):
    record = {"type": 25, "type_version": "0.0", "component": component_id, "origin": [0, 0], "rotation": 0.0,
              "scaling": 1.0, "x_reflection": 0, "columns": 1, "rows": 1, "spacing": [0, 0],
              "update_kwargs": None, "properties": None}
    record.update(members)
    return record


def terminal():
    return ext.Terminal((1, 0), Rectangle((0, 0), (1, 1)))


def gaussian():
    return ext.GaussianPort(center=(1, 2, 3), input_vector=(0, 0.6, 0.8), waist_radius=2.5)


@pytest.fixture
def hierarchy():
    """A parent with two placed children, ports of every kind, terminals, virtual connections and
    nets (one member of the component itself), read from a hand-made JSON document."""
    tech = technology()
    tech_record = json_record(tech)
    port = json_record(ext.Port((0, 0), 0, tech.ports["Strip"]))
    named_port = dict(port, spec="Strip")
    child = component_record("child", IDS[0], ports=[["in", named_port], ["out", dict(port, center=[100000, 0])]],
                             terminals=[["t", json_record(terminal())]],
                             structures=[[[1, 0], [json_record(Rectangle((0, 0), (2, 1)))]], [[2, 0], None]],
                             labels=[[[3, 0], [json_record(Label("x", (1, 1)))]]])
    parent = component_record(
        "parent", IDS[0],
        references=[reference_record(IDS[1], origin=[500000, 0]),
                    reference_record(IDS[1], rotation=90.0, columns=2, rows=1, spacing=[300000, 0])],
        ports=[["a", port], ["g", json_record(gaussian())]],
        terminals=[["pad", json_record(terminal())]],
        virtual_connections=[[{"reference": 0, "port_name": "out", "repetition_index": 0},
                              {"reference": 1, "port_name": "in", "repetition_index": 1}]],
        virtual_nets=[[{"reference": 0, "terminal_name": "t", "repetition_index": 0},
                       {"reference": 1, "terminal_name": "t", "repetition_index": 1, "port_name": "p"},
                       {"terminal_name": "pad"}], []])
    (loaded,) = import_document({IDS[0]: tech_record, IDS[1]: child, IDS[2]: parent}, [(IDS[2], 26)])
    return loaded


def stored_record(component, key=None):
    """The component's JSON record (the one named `key`, else the top-level one)."""
    _, data = ext._export(component)
    stored = json.loads(data)
    return stored["data"][stored["top_content"][0][0] if key is None else key]


def records_by_name(component):
    _, data = ext._export(component)
    return {r["name"]: r for r in json.loads(data)["data"].values() if r.get("type") == 26}


# ---- text forms -----------------------------------------------------------------------------


def test_text_forms():
    tech = technology()
    named = Component("cell", tech)
    assert str(named) == 'Component "cell"'
    assert repr(named).startswith('Component(name="cell", technology=Technology(name="T", version="1", layers=')
    assert repr(named).endswith("background_medium=Medium()))")
    unnamed = Component("", tech)
    assert str(unnamed) == "Unnamed Component"
    assert repr(unnamed).startswith('Component(name="", technology=Technology(')
    (bare,) = import_document({IDS[0]: component_record("bare")}, [(IDS[0], 26)])
    assert bare.technology is None
    assert repr(bare) == 'Component(name="bare", technology=None)' and str(bare) == 'Component "bare"'


# ---- object-file records --------------------------------------------------------------------


def empty_component_fields(name, technology_location=0, nets=True):
    fields = tsr_string(name) + encode_uint(technology_location)
    fields += b"\x00\x00\x00\x00" + tsr_string("") + tsr_string("")  # ports, 3D ports, terminals, models, names
    fields += b"\x00\x00\x00\x00"  # structures, labels, references, connections
    if nets:
        fields += b"\x00"
    return fields + b"\x00"  # no parametric data


def test_object_file_bytes_of_a_component_without_technology(tmp_path):
    path = tmp_path / "bare.tsr"
    record = b"\x1a\x00" + empty_component_fields("bare")
    tsr_file(path, [(record, 26)], type_versions={26: 1})
    (loaded,) = ext.load_full_tsr(path, set_config=False)
    assert loaded.technology is None and loaded.name == "bare"
    ext.write_tsr(tmp_path / "again.tsr", loaded)
    parsed = TsrFile.parse((tmp_path / "again.tsr").read_bytes())
    ((location, kind),) = parsed.explicit
    assert kind == 26 and parsed.type_versions[25] == 1
    assert parsed.records[location - 26:].startswith(b"\x1a" + encode_uint(0) + empty_component_fields("bare"))


def test_version_0_records_carry_no_nets(tmp_path):
    path = tmp_path / "old.tsr"
    record = b"\x1a\x00" + empty_component_fields("old", nets=False)
    tsr_file(path, [(record, 26)], type_versions={26: 0})
    (loaded,) = ext.load_full_tsr(path, set_config=False)
    assert loaded.name == "old"
    tsr_file(path, [(record, 26)], type_versions={26: 2})
    with pytest.raises(RuntimeError, match="Component"):
        ext.load_full_tsr(path, set_config=False)


def split_records(path):
    """Records of a written file by location, with their kinds."""
    parsed = TsrFile.parse(path.read_bytes())
    locations = sorted(parsed.objects)
    ends = [location for location, _ in locations[1:]] + [26 + len(parsed.records)]
    return {location: (kind, parsed.records[location - 26:end - 26]) for (location, kind), end in
            zip(locations, ends)}, parsed


def test_object_file_fields_in_order(tmp_path, hierarchy):
    path = tmp_path / "h.tsr"
    ext.write_tsr(path, hierarchy)
    records, parsed = split_records(path)
    by_kind = {}
    for location, (kind, data) in records.items():
        by_kind.setdefault(kind, []).append((location, data))
    ((parent_location, _),) = parsed.explicit
    parent = records[parent_location][1]
    ((technology_location, _),) = by_kind[11]
    expected = b"\x1a" + encode_uint(0) + tsr_string("parent") + encode_uint(technology_location)
    assert parent.startswith(expected)
    (child_location, child), = [(l, d) for l, d in by_kind[26] if l != parent_location]
    # Child: the empty layer (2, 0) is written with no structures; label map after structures.
    assert b"\x02\x00\x00" in child
    assert len(by_kind[25]) == 2 and len(by_kind[23]) == 2 and len(by_kind[20]) == 3
    # The parent's nets: the boundary member has flag 0 and no location.
    reference_locations = sorted(l for l, _ in by_kind[25])
    nets = (encode_uint(2) + encode_uint(3)
            + b"\x01" + encode_uint(reference_locations[0]) + tsr_string("t") + encode_uint(0) + tsr_string("")
            + b"\x01" + encode_uint(reference_locations[1]) + tsr_string("t") + encode_uint(1) + tsr_string("p")
            + b"\x00" + tsr_string("pad") + encode_uint(0) + tsr_string("")
            + encode_uint(0))
    connections = (encode_uint(1) + encode_uint(reference_locations[0]) + tsr_string("out") + encode_uint(0)
                   + encode_uint(reference_locations[1]) + tsr_string("in") + encode_uint(1))
    assert parent.endswith(connections + nets + b"\x00")


@pytest.mark.parametrize(
    "arguments, flags, tail",
    [
        ({}, 0x20, b""),
        ({"origin": (1, -2)}, 0x21, encode_int(100000) + encode_int(-200000)),
        ({"rotation": 90}, 0x22, struct.pack("<d", 90.0)),
        ({"magnification": 2}, 0x24, struct.pack("<d", 2.0)),
        ({"x_reflection": True}, 0x28, b""),
        ({"columns": 1, "rows": 1, "spacing": (3, 4)}, 0x20, b""),
        ({"columns": 0, "rows": 3, "spacing": (3, 4)}, 0x30, encode_uint(0) + encode_uint(3) + encode_int(300000)
         + encode_int(400000)),
    ],
    ids=["defaults", "origin", "rotation", "scaling", "reflection", "1x1", "0x3"],
)
def test_object_file_bytes_of_references(tmp_path, arguments, flags, tail):
    child = Component("c", technology())
    if "magnification" in arguments:
        arguments = dict(arguments)
        arguments["scaling"] = arguments.pop("magnification")
    reference = Reference(child, **arguments)
    path = tmp_path / "r.tsr"
    ext.write_tsr(path, reference)
    records, parsed = split_records(path)
    ((location, _),) = parsed.explicit
    component_location = next(l for l, (kind, _) in records.items() if kind == 26)
    # The update dictionaries follow: a presence byte, 0 when every dictionary is empty.
    assert records[location][1] == b"\x19\x00" + bytes([flags]) + encode_uint(component_location) + tail + b"\x00"
    (loaded,) = ext.load_full_tsr(path, set_config=False)
    if arguments.get("columns") == 1:
        assert tuple(loaded.spacing) == (0, 0)
        reference.spacing = (0, 0)
    assert loaded == reference


def test_update_dictionaries_round_trip(tmp_path):
    child = Component("c", technology())
    reference = Reference(child, component_updates={"w": 1.5}, technology_updates={"t": child},
                          s_matrix_kwargs={"sym": True})
    for loaded in (through_tsr(tmp_path / "u.tsr", reference)[0], through_json(reference)[0]):
        assert loaded.component.name == "c"
        assert loaded.component_updates == {"w": 1.5} and loaded.s_matrix_kwargs == {"sym": True}
        # The component held in a dictionary is the placed component, read once.
        assert loaded.technology_updates["t"] is loaded.component


# ---- JSON records ---------------------------------------------------------------------------


def test_json_record_layout(hierarchy):
    records = records_by_name(hierarchy)
    parent, child = records["parent"], records["child"]
    assert sorted(parent) == sorted(component_record("x"))
    assert parent["name"] == "parent" and parent["models"] == [] and parent["parametric_data"] is None
    assert [entry[0] for entry in parent["ports"]] == ["a", "g"]
    assert [entry[1]["type"] for entry in parent["ports"]] == [20, 22]
    # Layers in map order, an empty layer written with null.
    assert [entry[0] for entry in child["structures"]] == [[1, 0], [2, 0]]
    assert child["structures"][1][1] is None and len(child["structures"][0][1]) == 1
    assert parent["virtual_connections"] == [[{"reference": 0, "port_name": "out", "repetition_index": 0},
                                              {"reference": 1, "port_name": "in", "repetition_index": 1}]]
    assert parent["virtual_nets"] == [[{"reference": 0, "terminal_name": "t", "repetition_index": 0},
                                       {"reference": 1, "terminal_name": "t", "repetition_index": 1,
                                        "port_name": "p"},
                                       {"terminal_name": "pad"}], []]
    reference = parent["references"][1]
    assert reference["columns"] == 2 and reference["rotation"] == 90.0 and reference["spacing"] == [300000, 0]
    assert reference["component"] == parent["references"][0]["component"]
    assert sorted(reference) == sorted(reference_record("x"))


def test_spec_names_and_their_identity():
    spec = ext.PortSpec("S", 1, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})
    tech = technology(ports={"A": spec, "B": spec})  # one object under two names
    cell = Component("cell", tech)
    tech_record = json_record(tech)
    own = json_record(ext.Port((0, 0), 0, spec))
    equal_copy = json_record(ext.Port((1, 0), 0, copy.deepcopy(spec)))
    (cell,) = import_document({IDS[0]: tech_record,
                               IDS[1]: component_record("cell", IDS[0], ports=[["own", dict(own, spec="A")],
                                                                               ["copy", equal_copy]])},
                              [(IDS[1], 26)])
    record = stored_record(cell)
    specs = {name: port["spec"] for name, port in record["ports"]}
    # Read from JSON, the technology holds a spec object per name; the port uses the one of "A".
    assert specs["own"] == "A" and isinstance(specs["copy"], dict)
    shared = cell.technology.ports["A"]
    cell.technology.ports = {"A": shared, "B": shared}
    record = stored_record(cell)
    specs = {name: port["spec"] for name, port in record["ports"]}
    assert specs["own"] == "B"  # the greater name
    assert isinstance(specs["copy"], dict)
    for loaded in (through_json(cell)[0],):
        rerecord = stored_record(loaded)
        assert {name: port["spec"] for name, port in rerecord["ports"]}["own"] == "B"
        assert isinstance({name: port["spec"] for name, port in rerecord["ports"]}["copy"], dict)


def test_component_without_technology_round_trips(tmp_path):
    port = json_record(ext.Port((0, 0), 0, SPEC))
    (bare,) = import_document({IDS[0]: component_record("bare", ports=[["p", port]])}, [(IDS[0], 26)])
    record = stored_record(bare)
    assert record["technology"] is None and isinstance(record["ports"][0][1]["spec"], dict)
    for loaded in (through_json(bare)[0], through_tsr(tmp_path / "bare.tsr", bare)[0]):
        assert loaded.technology is None and same(loaded, bare)
    del record["technology"]
    (missing,) = import_document({IDS[0]: record}, [(IDS[0], 26)])
    assert missing.technology is None


def test_removed_references_take_their_links_out_of_the_record(hierarchy):
    hierarchy.remove(hierarchy.references[0])
    record = stored_record(hierarchy)
    assert len(record["references"]) == 1
    assert record["virtual_connections"] == []
    assert record["virtual_nets"] == [[{"reference": 0, "terminal_name": "t", "repetition_index": 1,
                                        "port_name": "p"}, {"terminal_name": "pad"}]]


def test_port_names_used_twice_keep_the_later_entry():
    port = json_record(ext.Port((0, 0), 0, SPEC))
    later = json_record(ext.Port((2, 0), 0, SPEC))
    entries = [["p", port], ["p", json_record(gaussian())], ["q", json_record(gaussian())], ["q", later]]
    (cell,) = import_document({IDS[0]: component_record("c", ports=entries)}, [(IDS[0], 26)])
    record = stored_record(cell)
    assert [(name, port["type"]) for name, port in record["ports"]] == [("q", 20), ("p", 22)]
    assert record["ports"][0][1]["center"] == [200000, 0]


def edit(record, path, value):
    record = copy.deepcopy(record)
    target = record
    for key in path[:-1]:
        target = target[key]
    target[path[-1]] = value
    return record


REFERENCED = {"references": [reference_record(IDS[1])] * 3}


@pytest.mark.parametrize(
    "members, message",
    [
        ({"type": 25}, "Expected type 'Component', found 'Reference'."),
        ({"technology": IDS[9]}, None),
        ({"ports": [["p", dict(json_record(ext.Port((0, 0), 0, SPEC)), spec="Nope")]]},
         "Port spec 'Nope' not found in technology."),
        (dict(REFERENCED, virtual_connections=[[{"reference": 3, "port_name": "a", "repetition_index": 0},
                                                {"reference": 0, "port_name": "b", "repetition_index": 0}]]),
         "Virtual connection reference index out of range: 3"),
        (dict(REFERENCED, virtual_nets=[[{"reference": 7, "terminal_name": "t"}]]),
         "Net reference index out of range: 7"),
        ({"parametric_data": 5}, None),
        ({"ports": [["p", dict(json_record(ext.Port((0, 0), 0, SPEC)), extended=True)]]},
         "Expected integer 0 or 1."),
        ({"models": [["m", {"type": 30}]]}, "Expected type 'Model', found 'TimeSeries'."),
    ],
    ids=["type", "technology", "spec name", "connection index", "net index", "parametric", "flag", "models"],
)
def test_json_reader_errors(members, message):
    records = {IDS[0]: json_record(technology()), IDS[1]: component_record("child", IDS[0]),
               IDS[2]: component_record("parent", IDS[0], **members)}
    with pytest.raises(RuntimeError) as info:
        import_document(records, [(IDS[2], 26)])
    if message:
        assert str(info.value) == message


def test_json_reference_reader_errors():
    base = {IDS[0]: json_record(technology()), IDS[1]: component_record("child", IDS[0])}
    for members, message in [({"type": 26}, "Expected type 'Reference', found 'Component'."),
                             ({"x_reflection": True}, "Expected integer 0 or 1.")]:
        records = dict(base)
        records[IDS[2]] = component_record("parent", IDS[0], references=[reference_record(IDS[1], **members)])
        with pytest.raises(RuntimeError) as info:
            import_document(records, [(IDS[2], 26)])
        assert str(info.value) == message


def test_optional_net_members_and_missing_nets():
    records = {IDS[0]: component_record("child"),
               IDS[1]: component_record("parent", references=[reference_record(IDS[0])],
                                        virtual_nets=[[{"reference": 0, "terminal_name": "t"},
                                                       {"terminal_name": "u", "port_name": "p"}]],
                                        active_optical_model_name="nothing")}
    (parent,) = import_document(records, [(IDS[1], 26)])
    record = stored_record(parent)
    assert record["virtual_nets"] == [[{"reference": 0, "terminal_name": "t", "repetition_index": 0},
                                       {"terminal_name": "u", "port_name": "p"}]]
    assert record["active_optical_model_name"] == "nothing"
    del records[IDS[1]]["virtual_nets"]
    records[IDS[1]]["type_version"] = {"anything": 1}
    (parent,) = import_document(records, [(IDS[1], 26)])
    assert stored_record(parent)["virtual_nets"] == []


def test_json_writer_refuses_nets_with_absent_references(tmp_path, hierarchy):
    # Removing a reference drops its links; an object file can still name one that is not placed.
    path = tmp_path / "h.tsr"
    ext.write_tsr(path, hierarchy)
    records, parsed = split_records(path)
    ((location, _),) = parsed.explicit
    first, second = sorted(l for l, (kind, _) in records.items() if kind == 25)
    placed = encode_uint(2) + encode_uint(first) + encode_uint(second)
    parent = records[location][1]
    twice = encode_uint(2) + encode_uint(first) + encode_uint(first)
    assert parent.count(placed) == 1 and len(twice) == len(placed)
    start = location - 26
    parsed.records = parsed.records[:start] + parent.replace(placed, twice) + parsed.records[start + len(parent):]
    path.write_bytes(bytes(parsed))
    (hierarchy,) = ext.load_full_tsr(path, set_config=False)
    # The first reference is placed twice and the second not at all.
    assert len(hierarchy.references) == 2 and hierarchy.references[0] is hierarchy.references[1]
    with pytest.raises(RuntimeError, match="^A net references a Reference that is not present in component "
                                           "'parent'.$"):
        ext._export(hierarchy)


def test_a_reference_placed_twice_is_named_by_its_last_position(tmp_path, hierarchy):
    path = tmp_path / "h.tsr"
    ext.write_tsr(path, hierarchy)
    records, parsed = split_records(path)
    ((location, _),) = parsed.explicit
    first, second = sorted(l for l, (kind, _) in records.items() if kind == 25)
    # Three placements: first, second, first.
    parent = records[location][1]
    parent = parent.replace(encode_uint(2) + encode_uint(first) + encode_uint(second),
                            encode_uint(2) + encode_uint(second) + encode_uint(first))
    parsed.records = parsed.records[: location - 26] + parent + parsed.records[location - 26 + len(parent):]
    path.write_bytes(bytes(parsed))
    (loaded,) = ext.load_full_tsr(path, set_config=False)
    record = stored_record(loaded)
    # The connection's ends were first → 1 and second → 0 after the swap.
    assert [end["reference"] for end in record["virtual_connections"][0]] == [1, 0]


# ---- round trips ----------------------------------------------------------------------------


def store_trip(store, tmp_path, *values):
    return through_tsr(tmp_path / "trip.tsr", *values) if store == "tsr" else through_json(*values)


@pytest.mark.parametrize("store", ["tsr", "json"])
def test_hierarchy_round_trips(tmp_path, hierarchy, store):
    hierarchy.properties["note"] = "kept"
    hierarchy.references[1].model_updates = {"m": [1, 2]}
    (loaded,) = store_trip(store, tmp_path, hierarchy)
    assert loaded is not hierarchy
    assert loaded.properties == hierarchy.properties
    # The two references place one component, read once.
    assert loaded.references[0].component is loaded.references[1].component
    assert loaded.technology is loaded.references[0].component.technology
    assert loaded.references[1].model_updates == {"m": [1, 2]}
    assert loaded._kro_id == ""
    assert ((2, 0) in loaded.references[0].component.structures) == (store == "json")
    assert comparable(records_by_name(loaded)) == comparable(records_by_name(hierarchy))


def comparable(records):
    """Component records by name without the store identifiers, which differ between stores."""
    result = {}
    for name, record in records.items():
        record = dict(record, technology=record["technology"] is not None)
        record["references"] = [dict(r, component=None) for r in record["references"]]
        # An object file keeps no layer whose list is empty.
        for key in ("structures", "labels"):
            record[key] = [entry for entry in record[key] if entry[1] is not None]
        result[name] = record
    return result


def test_shared_objects_read_back_shared(tmp_path):
    tech = technology()
    shape = Rectangle((0, 0), (1, 1))
    leaf = Component("leaf", tech)
    leaf.add(shape)
    first, second = Component("a", tech), Component("b", tech)
    for cell in (first, second):
        cell.add(Reference(leaf), shape)
    for store in ("tsr", "json"):
        a, b = store_trip(store, tmp_path, first, second)
        assert a.technology is b.technology
        assert a.references[0].component is b.references[0].component
        if store == "tsr":
            assert a.structures[(0, 0)][0] is b.structures[(0, 0)][0]


@pytest.mark.parametrize("store", ["tsr", "json"])
def test_parametric_data_holding_components_and_technologies(tmp_path, store):
    tech = technology()
    leaf = Component("leaf", tech)
    cell = Component("cell", tech)
    cell.add(Reference(leaf))
    cell.parametric_function = "tests.cell"
    cell.parametric_kwargs = {"inner": leaf, "technology": tech, "both": [leaf, tech],
                              "placed": Reference(leaf, (1, 0)), "port": ext.Port((0, 0), 0, SPEC)}
    (loaded,) = store_trip(store, tmp_path, cell)
    kwargs = loaded.parametric_kwargs
    placed = loaded.references[0].component
    assert kwargs["inner"] is placed and kwargs["both"][0] is placed
    assert kwargs["technology"] is loaded.technology and kwargs["both"][1] is loaded.technology
    # References and ports travel inline: a new object that places the shared component.
    assert kwargs["placed"].component is placed and tuple(kwargs["placed"].origin) == (1, 0)
    assert kwargs["port"] == ext.Port((0, 0), 0, SPEC)


def test_json_values_name_components_by_store_identifier():
    tech = technology()
    leaf = Component("leaf", tech)
    _, data = ext._export([leaf, tech])
    stored = json.loads(data)
    (top, _), = stored["top_content"]
    form = stored["data"][top]
    text_form = json.dumps(form)
    assert text_form.count('"tessarindle_ref"') == 2
    assert text_form.count('"tessarindle"') == 0
    loaded, = through_json([leaf, tech])
    assert loaded[0].technology is loaded[1]


# ---- robustness -----------------------------------------------------------------------------


def test_damaged_component_files_never_crash(tmp_path, hierarchy):
    path = tmp_path / "h.tsr"
    ext.write_tsr(path, hierarchy)
    (loaded,) = ext.load_full_tsr(path, set_config=False)
    assert comparable(records_by_name(loaded)) == comparable(records_by_name(hierarchy))
    data = path.read_bytes()
    damaged_path = tmp_path / "damaged.tsr"
    refused = 0
    rng = random.Random(29)
    cases = [data[:size] for size in range(0, len(data), 11)]
    for _ in range(400):
        changed = bytearray(data)
        changed[rng.randrange(26, len(data))] = rng.randrange(256)
        cases.append(bytes(changed))
    for damaged in cases:
        damaged_path.write_bytes(damaged)
        try:
            ext.load_full_tsr(damaged_path, set_config=False)
        except (RuntimeError, ValueError):
            refused += 1
    assert refused >= len(range(0, len(data), 11)) + 40


def test_deep_hierarchies_are_refused_not_crashed(tmp_path):
    tech = technology()
    cell = Component("c0", tech)
    for level in range(1, 1200):
        parent = Component(f"c{level}", tech)
        parent.add(Reference(cell))
        cell = parent
    for write in (lambda: ext.write_tsr(tmp_path / "deep.tsr", cell), lambda: ext._export(cell)):
        with pytest.raises((RuntimeError, RecursionError), match="nested too deeply|recursion"):
            write()


def patched_parent(path, hierarchy, old, new):
    """Writes the hierarchy and replaces bytes of the parent's record (same length)."""
    ext.write_tsr(path, hierarchy)
    records, parsed = split_records(path)
    ((location, _),) = parsed.explicit
    parent = records[location][1]
    old, new = old(records), new(records)
    assert parent.count(old) == 1 and len(old) == len(new)
    start = location - 26
    parsed.records = parsed.records[:start] + parent.replace(old, new) + parsed.records[start + len(parent):]
    path.write_bytes(bytes(parsed))


def location_of(kind, index=0):
    return lambda records: sorted(l for l, (k, _) in records.items() if k == kind)[index]


def test_connection_end_without_readable_reference_is_kept_empty(tmp_path, hierarchy):
    path = tmp_path / "h.tsr"
    first, technology_location = location_of(25), location_of(11)
    patched_parent(path, hierarchy,
                   lambda r: encode_uint(first(r)) + tsr_string("out"),
                   lambda r: encode_uint(technology_location(r)) + tsr_string("out"))
    (loaded,) = ext.load_full_tsr(path, set_config=False)
    # The connection is read with an empty end, which the JSON record leaves out.
    assert stored_record(loaded)["virtual_connections"] == []


@pytest.mark.parametrize(
    "old, new, message",
    [
        (lambda r: tsr_string("parent") + encode_uint(location_of(11)(r)),
         lambda r: tsr_string("parent") + encode_uint(location_of(20)(r)),
         "Expected type 'Technology <= 0' , found 'Port == 0'."),
        (lambda r: b"\x00" * 5 + encode_uint(2), lambda r: b"\x01" + b"\x00" * 4 + encode_uint(2),
         "Model required, but no location provided. Invalid tsr file."),
        (lambda r: encode_uint(2) + encode_uint(location_of(25)(r)),
         lambda r: encode_uint(2) + encode_uint(location_of(11)(r)),
         "Reference not found in tsr stream: corrupted or invalid file."),
    ],
    ids=["technology of another kind", "models listed", "reference of another kind"],
)
def test_object_file_reader_errors(tmp_path, hierarchy, old, new, message):
    path = tmp_path / "h.tsr"
    patched_parent(path, hierarchy, old, new)
    with pytest.raises(RuntimeError) as info:
        ext.load_full_tsr(path, set_config=False)
    if message:
        assert str(info.value) == message


def test_json_record_of_a_reflected_reference():
    child = Component("c", technology())
    reference = Reference(child, (1, 2), rotation=45, x_reflection=True, columns=2, rows=3, spacing=(1, 1))
    _, data = ext._export(reference)
    (record,) = [r for r in json.loads(data)["data"].values() if r["type"] == 25]
    assert record["x_reflection"] == 1 and record["origin"] == [100000, 200000]
    assert (record["columns"], record["rows"], record["spacing"]) == (2, 3, [100000, 100000])
    assert record["rotation"] == 45.0 and record["scaling"] == 1.0 and record["type"] == 25
    (loaded,) = through_json(reference)
    assert loaded == reference


def test_deep_stored_hierarchies_are_refused(tmp_path):
    depth = 1100
    ids = [f"00000000-0000-4000-8001-{n:012x}" for n in range(depth)]
    records = {ids[0]: component_record("c0")}
    for level in range(1, depth):
        records[ids[level]] = component_record(f"c{level}", references=[reference_record(ids[level - 1])])
    with pytest.raises(RuntimeError, match="^Component hierarchy is nested too deeply.$"):
        import_document(records, [(ids[-1], 26)])
    # A hierarchy within the limit reads and writes in both stores.
    shallow = {key: records[key] for key in ids[:300]}
    (top,) = import_document(shallow, [(ids[299], 26)])
    for loaded in (through_json(top)[0], through_tsr(tmp_path / "deep.tsr", top)[0]):
        level = 0
        while loaded.references:
            loaded = loaded.references[0].component
            level += 1
        assert level == 299 and loaded.name == "c0"
