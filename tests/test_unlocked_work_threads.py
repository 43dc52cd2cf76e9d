"""Calls that do part of their work without the interpreter lock, each run again and again while a
second Python thread changes what the call was given, or the configuration it reads, throughout.
Each result is one the call gives without the second thread (for a change the call may have seen,
either state), and nothing is read after it was freed (run under the sanitizers)."""

import itertools
import threading
import time
import warnings

import numpy as np
import pytest

import sorvex
import tessarindle as tr
from tessarindle import extension as ext

import gds_bytes as g
from child_process import in_child
from route_auto_cells import SPEC, Factories, make_device, route_auto_args

pytestmark = [pytest.mark.robustness, pytest.mark.filterwarnings("ignore:current config.grid does not exactly support")]

Scene = ext._ViewportScene
LAYERS = 60
# How long each case calls again and again; the changing thread stops with the calls, or by itself
# this long after they were due to end.
CALL_SECONDS = 0.25
SPARE_SECONDS = 60


def while_changing(call, change, seconds=CALL_SECONDS, least=2):
    """The results of `call()`, made repeatedly for about `seconds` (at least `least` times) while
    another thread runs `change(i)` for i = 0, 1, ... until the calls end."""
    stop = threading.Event()
    changed = [0]
    failures = []

    def churn():
        i = 0
        try:
            while not stop.is_set() and time.monotonic() < give_up:
                change(i)
                i += 1
                changed[0] = i
        except BaseException as error:  # reported by the calling thread
            failures.append(error)

    give_up = time.monotonic() + seconds + SPARE_SECONDS
    worker = threading.Thread(target=churn)
    worker.start()
    results = []
    try:
        end = time.monotonic() + seconds
        while len(results) < least or time.monotonic() < end:
            results.append(call())
    finally:
        stop.set()
        worker.join()
    assert not failures, failures
    assert changed[0] > 0
    return results


@pytest.fixture
def restored_config():
    saved = (tr.config.grid, tr.config.layout_expansion_ratio)
    yield tr.config
    tr.config.grid, tr.config.layout_expansion_ratio = saved


# ---- A layout file and technologies of many layers ---------------------------------------------


def layer_specs(tag):
    """LayerSpecs of layers (i, 0), made afresh; the description and colour depend on `tag`."""
    shade = {"a": "#10203040", "b": "#a0b0c0d0"}[tag]
    return {f"L{i:02d}": ext.LayerSpec((i, 0), f"{tag} layer {i} " + tag * 40, shade, "hollow") for i in range(LAYERS)}


def layer_file(tmp_path):
    """Off-grid squares on every layer (1 nm database unit), placed in an array of a top cell."""
    leaf = [g.boundary([(0, 0), (1003, 1), (1001, 997), (3, 999)], layer=i) for i in range(LAYERS)]
    top = g.aref("LEAF", 20, 20, (0, 0), (40000, 0), (0, 40000))
    path = tmp_path / "layers.gds"
    path.write_bytes(g.library(g.structure("LEAF", *leaf), g.structure("TOP", top)))
    return path


def scene_layers(scene):
    return [(r["name"], r["description"], r["color"]) for r in scene.layers()]


def layer_records(tag):
    return [(f"L{i:02d}", f"{tag} layer {i} " + tag * 40, (0x10, 0x20, 0x30, 0x40) if tag == "a" else
             (0xA0, 0xB0, 0xC0, 0xD0)) for i in range(LAYERS)]


# ---- _ViewportScene.open -----------------------------------------------------------------------


def replace_layers(technology):
    def change(i):
        technology.layers = layer_specs("ab"[i % 2])

    return change


def redescribe_layers(technology):
    """Changes the specifications the technology holds, one at a time, in place."""
    specs = list(technology.layers.values())

    def change(i):
        spec = specs[i % LAYERS]
        tag = "ab"[(i // LAYERS) % 2]
        spec.description = f"{tag} layer {i % LAYERS} " + tag * 40

    return change


def coordinates(scene):
    return np.asarray(scene.geometry()["coordinates"]).tobytes()


@pytest.mark.parametrize("change", [replace_layers, redescribe_layers], ids=["layers set", "specs changed"])
def test_open_reads_the_technology_and_grid_as_they_were(tmp_path, restored_config, change):
    """The layer records come from the technology as it was, and every vertex snaps to one grid (the
    file's 1 nm unit is finer than 5 nm)."""
    path = layer_file(tmp_path)
    technology = ext.Technology("T", "1", layer_specs("a"), [], {}, sorvex.Medium())
    colour = layer_records("a")[0][2]
    allowed = [{a, b[:2] + (colour,) if change is redescribe_layers else b}
               for a, b in zip(layer_records("a"), layer_records("b"))]
    grids = (0.001, 0.005)
    expected = []
    for grid in grids:
        restored_config.grid = grid
        expected.append(coordinates(Scene.open(path, technology=technology, cache_dir="")))
    assert expected[0] != expected[1]
    change_technology = change(technology)

    def change_both(i):
        change_technology(i)
        restored_config.grid = grids[i % 2]

    for scene in while_changing(lambda: Scene.open(path, technology=technology, cache_dir=""), change_both):
        records = scene_layers(scene)
        assert len(records) == LAYERS
        assert all(record in options for record, options in zip(records, allowed))
        assert coordinates(scene) in expected
        assert scene.metadata()["file_backed"] is False


@in_child
def test_open_reads_the_default_technology_as_it_was(tmp_path):
    """The configured default technology, with the sidecar its fingerprint names."""
    path = layer_file(tmp_path)
    technology = ext.Technology("T", "1", layer_specs("a"), [], {}, sorvex.Medium())
    tr.config.default_technology = technology
    expected = {}
    for tag in "ab":
        technology.layers = layer_specs(tag)
        expected[tag] = scene_layers(Scene.open(path, cache_dir=str(tmp_path / "cache")))
    assert expected["a"] == layer_records("a") and expected["b"] == layer_records("b")
    change = replace_layers(technology)
    for scene in while_changing(lambda: Scene.open(path, cache_dir=str(tmp_path / "cache")), change):
        assert scene_layers(scene) in expected.values()
        assert scene.metadata()["file_backed"] is True


# ---- Requests to a scene -----------------------------------------------------------------------


@pytest.fixture(scope="module")
def scene():
    technology = ext.Technology("T", "1", {"A": ext.LayerSpec((1, 0), "a"), "B": ext.LayerSpec((2, 0), "b")}, [],
                                {}, sorvex.Medium())
    leaf = ext.Component("LEAF", technology)
    leaf.add((1, 0), ext.Polygon([(0, 0), (3, 0), (0, 3)]))
    leaf.add((2, 0), ext.Rectangle((1, 1), (2, 4)))
    top = ext.Component("TOP", technology)
    top.add_reference(ext.Reference(leaf, (0, 0), columns=30, rows=30, spacing=(4, 4), rotation=30))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return Scene.from_component(top)


RASTER = dict(generation=3, content_width=100, content_height=100, viewport_width=128, viewport_height=128,
              viewport_pixel_x=10, viewport_pixel_y=20, effective_dpr=1.0, display_mode="hatched", max_depth=0)


def scene_request(kind):
    """A request of the scene given a list of hidden layers, a set of hidden cells and a list of
    hidden placement paths."""

    def call(scene, layers, cells, references):
        if kind == "query":
            return scene.query(-10, -10, 130, 130, generation=2, hidden_layers=layers, hidden_cells=cells,
                               hidden_references=references)
        if kind == "raster":
            return scene.raster(0, 0, 120, 120, **RASTER, hidden_layers=layers, hidden_cells=cells,
                                hidden_references=references)
        if kind == "pick":
            return scene.pick(1.0, 1.0, hidden_layers=layers, hidden_cells=cells, hidden_references=references)
        return scene.assets(generation=len(layers) + 2 * len(cells) + 4 * len(references))

    return call


HIDDEN = [([], [(1, 0)]), (set(), {1}), ([], [[0]])]


@pytest.mark.parametrize("kind", ["query", "raster", "pick", "assets"])
def test_scene_requests_read_their_arguments_as_they_were(scene, restored_config, kind):
    """The second thread toggles one of the three filters a step, and the grid."""
    request = scene_request(kind)
    expected = [request(scene, layers, cells, references) for layers, cells, references in
                itertools.product(*HIDDEN)]
    assert len({repr(result) for result in expected}) > 1
    layers, cells, references = [], set(), []

    def change(i):
        step = i % 3
        if step == 0:
            layers[:] = HIDDEN[0][len(layers) == 0]
        elif step == 1:
            cells.symmetric_difference_update({1})
        else:
            references[:] = HIDDEN[2][len(references) == 0]
        restored_config.grid = (0.001, 0.005)[i % 2]

    for result in while_changing(lambda: request(scene, layers, cells, references), change):
        assert result in expected


# ---- Layout loaders ----------------------------------------------------------------------------


def polygons(components):
    """Every polygon of every loaded cell, at the finest grid, as integer nanometres in a stable order
    (a polygon's vertices snap to the grid as they are read)."""
    saved = tr.config.grid
    tr.config.grid = 0.001
    try:
        return {name: sorted((layer, tuple(map(tuple, np.rint(s.to_polygon().vertices * 1000).astype(int).tolist())))
                             for layer, shapes in c.structures.items() for s in shapes)
                for name, c in components.items()}
    finally:
        tr.config.grid = saved


def layout_load(kind, path, technology):
    if kind == "load_layout":
        return lambda: ext.load_layout(path, technology=technology)
    return lambda: {"LEAF": ext.load_layout(path, technology=technology, cell_names=["LEAF"])["LEAF"]}


@pytest.mark.parametrize("kind", ["load_layout", "load_layout cells"])
def test_loads_read_the_configuration_as_it_was(tmp_path, restored_config, kind):
    """The grid that vertices snap to as the file is read (its 1 nm unit is finer than 5 nm) and
    the expansion bound stay those of one moment of the call."""
    path = layer_file(tmp_path)
    technology = ext.Technology("T", "1", layer_specs("a"), [], {}, sorvex.Medium())
    load = layout_load(kind, path, technology)
    expected = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for grid in (0.001, 0.005):
            restored_config.grid = grid
            expected.append(polygons(load()))
        assert expected[0] != expected[1]
        swap = replace_layers(technology)

        def change(i):
            restored_config.grid = (0.001, 0.005)[i % 2]
            restored_config.layout_expansion_ratio = (4096, 4097)[i % 2]
            swap(i)

        results = while_changing(load, change)
    for result in results:
        assert polygons(result) in expected


def test_structures_from_layout_read_the_technology_as_it_was(tmp_path, restored_config):
    path = layer_file(tmp_path)
    core = ext.LayerSpec((0, 0), "core")
    extrusion = ext.ExtrusionSpec(ext.MaskSpec((0, 0)), sorvex.Medium(permittivity=4), (0, 0.2))
    technology = ext.Technology("T", "1", {"core": core}, [extrusion], {}, sorvex.Medium())

    def count():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return len(ext.sorvex_structures_from_layout(path, technology=technology, cell_name="LEAF"))

    expected = count()
    assert expected == 1

    def change(i):
        technology.layers = {"core": ext.LayerSpec((0, 0), "core" * (i % 7))}
        restored_config.grid = (0.001, 0.005)[i % 2]

    assert set(while_changing(count, change)) == {expected}


# ---- Geometry and circuits ---------------------------------------------------------------------


def test_triangulation_reads_its_rings_as_they_were(restored_config):
    """Rings given as a list of points, which the second thread replaces as a whole."""
    angles = np.linspace(0, 2 * np.pi, 3000, endpoint=False)
    outer = np.column_stack([np.cos(angles), np.sin(angles)]) * 10
    rings = {tag: np.concatenate([outer, outer[::-1] * scale]).tolist() for tag, scale in (("a", 0.5), ("b", 0.25))}
    expected = [ext._triangulate(rings[tag], [3000, 6000]).tobytes() for tag in "ab"]
    vertices = list(rings["a"])

    def change(i):
        vertices[:] = rings["ab"[i % 2]]
        restored_config.grid = (0.001, 0.005)[i % 2]

    for result in while_changing(lambda: ext._triangulate(vertices, [3000, 6000]).tobytes(), change):
        assert result in expected


def test_connection_reads_its_matrices_as_they_were():
    count, samples = 40, 4000
    states = [{((k, "P0@0"), (k, "P1@0")): np.full(samples, value) for k in range(count)} |
              {((k, "P1@0"), (k, "P0@0")): np.full(samples, value) for k in range(count)} for value in (1.0, 0.5j)]
    connections = [((k, "P1", 1), (k + 1, "P0", 1)) for k in range(count - 1)]

    def connect(s_dict):
        result = ext._connect_s_matrices(s_dict, connections, count)
        return {key: value.tobytes() for key, value in result.items()}

    expected = [connect(dict(state)) for state in states]
    s_dict = dict(states[0])
    links = list(connections)

    def change(i):
        s_dict.update(states[i % 2])
        links.append(links.pop(0))

    for result in while_changing(lambda: connect(s_dict), change):
        assert result in expected


# ---- Model runs polled without the lock ----------------------------------------------------------


class Runner:
    """Running for one poll, then done with `matrix`."""

    def __init__(self, matrix):
        self.polls = 0
        self.s_matrix = matrix

    @property
    def status(self):
        self.polls += 1
        return {"message": "running" if self.polls == 1 else "success", "progress": 50}


class RunnerModel(tr.Model):
    def start(self, component, frequencies, **kwargs):
        return Runner(tr.SMatrix(frequencies, {("P0@0", "P0@0"): np.full(len(frequencies), 0.5)}))


def test_polled_model_run_while_its_component_changes(restored_config):
    technology = ext.Technology("T", "1", {}, [], {}, sorvex.Medium())
    component = ext.Component("C", technology)
    component.add_port(ext.Port((0, 0), 0, SPEC), "P0")
    model = RunnerModel()
    component.add_model(model, "runner")
    frequencies = np.linspace(1e14, 2e14, 5)
    expected = model.s_matrix(component, frequencies, show_progress=False)

    def change(i):
        component.name = f"C{i % 3}"
        component.add((1, 0), ext.Rectangle((0, 0), (1, 1)))
        component.remove(layer=(1, 0))
        component.add_model(RunnerModel(), f"other{i % 2}")
        restored_config.grid = (0.001, 0.005)[i % 2]

    results = while_changing(lambda: model.s_matrix(component, frequencies, show_progress=False), change, 0.1)
    assert all(result == expected for result in results)


# ---- The router's progress line ------------------------------------------------------------------


def test_route_with_progress_line_while_its_devices_change(capfd):
    """A route of more than a second (slow S-bends) prints its progress line without the lock."""
    factories = Factories()
    a, b = make_device("A"), make_device("B")
    ra, rb = ext.Reference(a, (0, 0)), ext.Reference(b, (30, 7))

    def route(show_progress):
        component = ext.Component("TOP", a.technology)
        component.add(ra, rb)
        report = ext._route_auto(*route_auto_args(component, [((ra, "E0", 0), (rb, "W0", 0))], factories,
                                                  show_progress=show_progress))
        return report["successful_nets"], [(r["num_bends_90"], r["total_cost"]) for r in report["routes"]]

    expected = route(False)
    factories.fail = {"s_bend": lambda kwargs: time.sleep(0.45)}

    def change(i):
        a.name = f"A{i % 3}"
        b.add((9, 0), ext.Rectangle((0, 0), (1, 1)))
        b.remove(layer=(9, 0))

    assert while_changing(lambda: route(True), change, 0.0, least=1) == [expected]
    assert "Routing: round" in capfd.readouterr().out


# ---- Python code run inside a configuration change -----------------------------------------------


@in_child(timeout=60)
def test_unlocked_work_started_inside_a_configuration_change(tmp_path):
    """Setting default_kwargs releases the dictionary it replaces; a finaliser of one of its values
    that loads a layout (work without the lock) goes on, where the load waited for the change that
    ran it, forever."""
    path = layer_file(tmp_path)
    technology = ext.Technology("T", "1", {}, [], {}, sorvex.Medium())
    loaded = []

    class Loads:
        def __del__(self):
            loaded.append(sorted(ext.load_layout(path, technology=technology)))

    tr.config.default_kwargs = {"held": Loads()}
    tr.config.default_kwargs = {}
    assert loaded == [["LEAF", "TOP"]]
