"""Cell names that are not UTF-8: read from a file, each stays its own name (its bytes that do not
decode as lone surrogates, Python's "surrogateescape"), and every way back to the kit (the name
setter, lookups, the layout writers, the viewport, object files) takes it as the same bytes."""

import warnings

import pytest

import sorvex
from tessarindle import extension as ext

import gds_bytes as g

NAMES = {b"A\xff": 1000, b"A\xfe": 2000}  # the bytes of each cell and the side of its square (nm)
# The same cells as strs ("A\udcff" and "A\udcfe"), with the side in µm.
KEYS = {name.decode("utf-8", "surrogateescape"): side // 1000 for name, side in NAMES.items()}
TECH = ext.Technology("T", "1", {}, [], {}, sorvex.Medium())


def square(side, layer=1):
    return g.boundary([(0, 0), (side, 0), (side, side), (0, side)], layer=layer)


def two_cell_library():
    cells = [g.structure(name, square(side)) for name, side in NAMES.items()]
    top = g.structure("TOP", g.sref(b"A\xff", (0, 0)), g.sref(b"A\xfe", (10000, 0)))
    return g.library(*cells, top)


@pytest.fixture
def gds_path(tmp_path):
    path = tmp_path / "names.gds"
    path.write_bytes(two_cell_library())
    return path


def load(path, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return ext.load_layout(str(path), technology=TECH, **kwargs)


def side(component):
    (structure,) = component.get_structures((1, 0), depth=0)
    (x0, y0), (x1, y1) = structure.bounds()
    return round(x1 - x0, 6)


def cell_names(data):
    """The bytes of every STRNAME and SNAME of a GDSII file, as written."""
    return sorted(payload.rstrip(b"\0") for _, kind, _, payload in g.parse(data) if kind in (g.STRNAME, g.SNAME))


@pytest.mark.parametrize("compact", [False, True])
def test_distinct_bytes_load_as_distinct_cells(gds_path, compact):
    library = load(gds_path, compact=compact)
    assert library.keys() == {"TOP", *KEYS}
    for key, expected in KEYS.items():
        assert library[key].name == key
        assert side(library[key]) == expected
    placed = {reference.component_name: reference.component for reference in library["TOP"].references}
    assert placed.keys() == KEYS.keys()
    for key in KEYS:
        assert placed[key] is library[key]


@pytest.mark.parametrize("cached", [False, True], ids=["read", "sidecar"])
def test_viewport_lists_and_picks_names_as_load_layout_gives_them(gds_path, tmp_path, cached):
    options = {"technology": TECH, "cache_dir": str(tmp_path / "cache") if cached else ""}
    ext._ViewportScene.open(gds_path, **options)  # makes the sidecar when cached
    scene = ext._ViewportScene.open(gds_path, **options)
    assert sorted(cell["name"] for cell in scene.cells()) == sorted(["TOP", *KEYS])
    assert scene.metadata()["name"] == "TOP"
    assert scene.pick(0.5, 0.5)["cell_name"] == "A\udcff"
    assert scene.pick(11.5, 1.5)["cell_name"] == "A\udcfe"
    only = ext._ViewportScene.open(gds_path, top_cell="A\udcfe", **options)
    assert only.metadata()["name"] == "A\udcfe"
    assert [cell["name"] for cell in only.cells()] == ["A\udcfe"]


def test_lookups_take_names_as_the_name_setter_does(gds_path):
    assert load(gds_path, cell_names=["A\udcfe"]).keys() == {"A\udcfe"}
    assert load(gds_path, cell_names=["A\ufffd"]) == {}
    library = load(gds_path)
    top = library["TOP"]
    kept = top.get_structures((1, 0), skip_components=["A\udcff"])
    assert [round(s.bounds()[1][0], 6) for s in kept] == [12]
    spec = ext.PortSpec("Strip", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})
    for key in KEYS:
        library[key].add_port(ext.Port((0, 0.5), 0, spec), "P")
    assert tuple(top.query("A\udcfe", "P").center) == (10, 0.5)
    assert top.query("A\ufffd", "P") == []
    extruded = ext.Technology(
        "T", "1", {}, [ext.ExtrusionSpec(ext.MaskSpec((1, 0)), sorvex.Medium(), (0, 1))], {}, sorvex.Medium()
    )
    for key in KEYS:
        (solid,) = ext.sorvex_structures_from_layout(str(gds_path), technology=extruded, cell_name=key)
        assert solid is not None
    assert ext.sorvex_structures_from_layout(str(gds_path), technology=extruded, cell_name="A\ufffd") == []


@pytest.mark.parametrize(
    "name, stored",
    [
        ("A\udcff", b"A\xff"),
        ("\udc80\udcc3", b"\x80\xc3"),
        ("é\udcff", "é".encode() + b"\xff"),
        ("\udcc3\udca9", "é".encode()),  # escaped bytes that happen to be UTF-8 read back as the character
        ("plain", b"plain"),
    ],
)
def test_names_go_to_files_as_their_bytes(tmp_path, name, stored):
    read_back = stored.decode("utf-8", "surrogateescape")
    built = ext.Component(name, TECH)
    assert built.name == read_back
    renamed = ext.Component("other", TECH)
    renamed.name = name
    assert renamed.name == read_back
    renamed.add((1, 0), ext.Rectangle((0, 0), (1, 1)))
    path = tmp_path / "named.gds"
    ext.write_layout(path, renamed)
    assert cell_names(path.read_bytes()) == [stored]
    assert load(path).keys() == {read_back}
    tsr = tmp_path / "named.tsr"
    ext.write_tsr(tsr, renamed)
    assert ext.load_full_tsr(tsr, set_config=False)[0].name == read_back
    # A JSON document holds text only: a name that is not is refused, never stored without the
    # bytes that make it differ from another.
    if read_back.isascii() or stored == "é".encode():
        assert ext._import(byte_repr=ext._export(renamed)[1])[0][0].name == read_back
    else:
        with pytest.raises(RuntimeError, match=r'^Component name ".*\\x[0-9a-f]{2}.*" is not valid UTF-8: a JSON '
                                               "document cannot hold it.$"):
            ext._export(renamed)


@pytest.mark.parametrize(
    "make, error",
    [
        (lambda: ext.Component("\ud800", TECH), UnicodeEncodeError),
        (lambda: ext.Component("a\0b", TECH), ValueError),
        (lambda: ext.Component(3, TECH), TypeError),
        (lambda: setattr(ext.Component("", TECH), "name", "\udbff"), UnicodeEncodeError),
        (lambda: setattr(ext.Component("", TECH), "name", "a\0b"), ValueError),  # as the constructor
        (lambda: setattr(ext.Component("", TECH), "name", 3), TypeError),
        (lambda: ext.load_layout("x.gds", TECH, cell_names=["\ud800"]), UnicodeEncodeError),
        (lambda: ext._ViewportScene.open("x.gds", TECH, top_cell="\ud800"), UnicodeEncodeError),
        (lambda: ext.sorvex_structures_from_layout("x.gds", TECH, cell_name=3), TypeError),
        (lambda: ext.sorvex_structures_from_layout("x.gds", TECH, cell_name="\ud800"), UnicodeEncodeError),
    ],
)
def test_names_without_bytes_are_refused(make, error):
    with pytest.raises(error):
        make()


def test_layout_writers_write_the_bytes_back(gds_path, tmp_path):
    library = load(gds_path)
    out = tmp_path / "again.gds"
    library["TOP"].write_gds(str(out))
    assert cell_names(out.read_bytes()) == sorted([b"TOP", *NAMES, *NAMES])
    again = load(out)
    assert again.keys() == library.keys()
    assert {key: side(again[key]) for key in KEYS} == KEYS
    # OASIS names keep to the printable ASCII the format allows.
    with pytest.raises(RuntimeError, match="OASIS cell name contains characters outside the OASIS n-string range"):
        library["TOP"].write_oas(str(tmp_path / "again.oas"))


def test_peers_read_the_written_names_as_the_same_cells(gds_path, tmp_path):
    gdstk = pytest.importorskip("gdstk")
    kdb = pytest.importorskip("klayout.db")
    out = tmp_path / "again.gds"
    ext.write_layout(out, load(gds_path)["TOP"])
    # gdstk keeps the bytes it reads (its names cannot become strs): written back they are ours.
    theirs = tmp_path / "gdstk.gds"
    gdstk.read_gds(str(out)).write_gds(str(theirs))
    assert cell_names(theirs.read_bytes()) == cell_names(out.read_bytes())
    # KLayout renames what is not UTF-8 but keeps two cells, each placed once by TOP.
    layout = kdb.Layout()
    layout.read(str(out))
    top = layout.top_cell()
    assert top.name == "TOP"
    children = sorted(layout.cell(instance.cell_index).bbox().width() for instance in top.each_inst())
    assert children == sorted(NAMES.values())


# ---- label texts follow cell names --------------------------------------------------------------

TEXTS = [b"L\xff", b"L\xfe", "é".encode() + b"\xff", b"plain"]


def label_texts(data):
    """The bytes of every STRING of a GDSII file, as written."""
    return sorted(payload.rstrip(b"\0") for _, kind, _, payload in g.parse(data) if kind == g.STRING)


@pytest.fixture
def labels_path(tmp_path):
    path = tmp_path / "labels.gds"
    labels = [g.label(text, (1000 * i, 0)) for i, text in enumerate(TEXTS)]
    path.write_bytes(g.library(g.structure("TOP", square(1000), *labels)))
    return path


def test_label_texts_that_are_not_utf8_stay_their_bytes(labels_path, tmp_path):
    expected = sorted(text.decode("utf-8", "surrogateescape") for text in TEXTS)
    top = load(labels_path)["TOP"]
    read = top.get_labels((1, 0))
    assert sorted(label.text for label in read) == expected
    # Labels rebuilt from their texts, in a new component, write the bytes they were read from.
    rebuilt = ext.Component("REBUILT", TECH)
    for label in read:
        rebuilt.add((1, 0), ext.Label(label.text, label.origin))
        renamed = ext.Label("x", label.origin)
        renamed.text = label.text
        rebuilt.add((2, 0), renamed)
    out = tmp_path / "rebuilt.gds"
    ext.write_layout(out, rebuilt)
    assert label_texts(out.read_bytes()) == sorted(TEXTS * 2)
    again = load(out)["REBUILT"]
    assert sorted(label.text for label in again.get_labels((2, 0))) == expected
    tsr = tmp_path / "labels.tsr"
    ext.write_tsr(tsr, rebuilt)
    (loaded,) = ext.load_full_tsr(tsr, set_config=False)
    assert sorted(label.text for label in loaded.get_labels((1, 0))) == expected
    assert sorted(label["text"] for label in ext._ViewportScene.open(labels_path, technology=TECH).labels()) == expected
    assert sorted(label["text"] for label in ext._ViewportScene.from_component(top).labels()) == expected
    # A JSON document holds text only: such a text is refused, never stored without its bytes.
    for stored in (ext.Label("L\udcff"), rebuilt):
        with pytest.raises(RuntimeError, match=r'^Label text "L\\x(ff|fe)" is not valid UTF-8: a JSON document '
                                               r"cannot hold it\.$"):
            ext._export(stored)
    assert ext._import(byte_repr=ext._export(ext.Label("é"))[1])[0][0].text == "é"


@pytest.mark.parametrize(
    "make, error, text",
    [
        (lambda: ext.Label("a\0b"), ValueError, None),
        (lambda: ext.Label("\ud800"), UnicodeEncodeError, None),
        (lambda: ext.Label(3), TypeError, None),
        (lambda: ext.Label(text="\udcc3\udca9"), None, "é"),  # escaped bytes that are UTF-8 read back as it
        (lambda: setattr(label := ext.Label("x"), "text", "a\0b") or label, None, "a"),  # cut at the NUL
        (lambda: setattr(ext.Label("x"), "text", "\udbff"), UnicodeEncodeError, None),
        (lambda: setattr(ext.Label("x"), "text", 3), TypeError, None),
    ],
)
def test_label_texts_are_taken_as_names_are(make, error, text):
    if error:
        with pytest.raises(error):
            make()
    else:
        assert make().text == text
