"""Writing GDSII files: the bytes of the records, limits, export preparation and the drivers."""

import fractions
import math
import pathlib
import struct
import time
import warnings

import pytest

import sorvex

import tessarindle as tr

import gds_bytes

TECHNOLOGY = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())


def make_component(name=""):
    """A component with a technology of its own, leaving the configured default unset."""
    return tr.Component(name, TECHNOLOGY)

HEADER, BGNLIB, LIBNAME, UNITS, ENDLIB, BGNSTR, STRNAME, ENDSTR = 0, 1, 2, 3, 4, 5, 6, 7
BOUNDARY, PATH, SREF, AREF, TEXT, LAYER, DATATYPE, WIDTH, XY, ENDEL, SNAME, COLROW = range(8, 20)
TEXTTYPE, PRESENTATION, STRING, STRANS, MAG, ANGLE = 0x16, 0x17, 0x19, 0x1A, 0x1B, 0x1C
PATHTYPE, PROPATTR, PROPVALUE, BGNEXTN, ENDEXTN = 0x21, 0x2B, 0x2C, 0x30, 0x31


def read_records(path):
    """(record type, data type, payload) of every record of a file."""
    data = pathlib.Path(path).read_bytes()
    out, i = [], 0
    while i < len(data):
        length, record_type, data_type = struct.unpack(">HBB", data[i : i + 4])
        assert length >= 4 and length % 2 == 0 and i + length <= len(data)
        out.append((record_type, data_type, data[i + 4 : i + length]))
        i += length
    return out


def int16s(payload):
    return list(struct.unpack(">%dh" % (len(payload) // 2), payload))


def int32s(payload):
    return list(struct.unpack(">%di" % (len(payload) // 4), payload))


def of_type(records, record_type):
    return [r for r in records if r[0] == record_type]


def elements(records, kind):
    """The records of every element of one kind, from its first record to ENDEL."""
    out, current = [], None
    for r in records:
        if r[0] == kind and current is None:
            current = [r]
        elif current is not None:
            current.append(r)
            if r[0] == ENDEL:
                out.append(current)
                current = None
    return out


def boundary_area(records):
    """Area covered by the BOUNDARY elements, in database units squared (shoelace per element)."""
    total = 0.0
    for element in elements(records, BOUNDARY):
        xy = sum((int32s(r[2]) for r in element if r[0] == XY), [])
        points = list(zip(xy[::2], xy[1::2]))
        assert points[0] == points[-1]
        total += abs(sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(points, points[1:]))) / 2
    return total


def regular(n, radius):
    return [(radius * math.cos(2 * math.pi * i / n), radius * math.sin(2 * math.pi * i / n)) for i in range(n)]


def write(tmp_path, *components, **kwargs):
    path = tmp_path / "out.gds"
    tr.write_layout(path, *components, **kwargs)
    return read_records(path)


def test_library_records(tmp_path):
    c = make_component("TOP")
    c.add((1, 0), tr.Rectangle((0, 0), (1, 2)))
    c.add((2, 3), tr.Label("hi", (0.5, -0.25), anchor="SE"))
    before = time.localtime()
    c.write_gds(tmp_path / "a.gds")
    after = time.localtime()
    records = read_records(tmp_path / "a.gds")
    assert [r[0] for r in records] == [
        HEADER, BGNLIB, LIBNAME, UNITS, BGNSTR, STRNAME,
        BOUNDARY, LAYER, DATATYPE, XY, ENDEL,
        TEXT, LAYER, TEXTTYPE, PRESENTATION, XY, STRING, ENDEL,
        ENDSTR, ENDLIB,
    ]  # fmt: skip
    assert records[0][1:] == (2, b"\x02\x58")
    stamp = int16s(records[1][2])
    assert len(stamp) == 12 and stamp[:6] == stamp[6:] and int16s(records[4][2]) == stamp
    assert stamp[0] in (before.tm_year - 1900, after.tm_year - 1900)
    assert stamp[1] in (before.tm_mon, after.tm_mon)
    assert records[2][1:] == (6, b"TOP\0")
    # The nearest GDSII reals of 0.001 and 1e-9 (mantissa ties away from zero).
    assert records[3][1:] == (5, bytes.fromhex("3E4189374BC6A7F0") + bytes.fromhex("3944B82FA09B5A53"))
    assert records[5][2] == b"TOP\0"
    assert int16s(records[7][2]) == [1] and int16s(records[8][2]) == [0]
    xy = int32s(records[9][2])
    points = list(zip(xy[::2], xy[1::2]))
    assert len(points) == 5 and points[0] == points[-1]
    assert set(points) == {(0, 0), (1000, 0), (1000, 2000), (0, 2000)}
    assert int16s(records[12][2]) == [2] and int16s(records[13][2]) == [3]
    assert records[14][1:] == (1, b"\x00\x0a")
    assert int32s(records[15][2]) == [500, -250]
    assert records[16][2] == b"hi"


def test_units_follow_the_grid_of_each_write(tmp_path):
    # One process writing on one grid, another, and the first again: each file's UNITS record
    # holds its own grid (in micrometres and in metres) and its coordinates count in it.
    c = make_component("TOP")
    c.add((1, 0), tr.Rectangle((0, 0), (1, 2)))
    saved = tr.config.grid
    try:
        for grid, corner in (("0.001", (1000, 2000)), ("0.01", (100, 200)), ("0.0001", (10000, 20000)),
                             ("0.001", (1000, 2000))):
            tr.config.grid = float(grid)
            records = write(tmp_path, c)
            unit = fractions.Fraction(grid)
            (units,) = of_type(records, UNITS)
            assert units[1:] == (5, gds_bytes.real_bytes(unit) + gds_bytes.real_bytes(unit / 10**6)), grid
            xy = int32s(of_type(records, XY)[0][2])
            assert set(zip(xy[::2], xy[1::2])) == {(0, 0), (corner[0], 0), corner, (0, corner[1])}, grid
    finally:
        tr.config.grid = saved


@pytest.mark.parametrize(
    "caps, path_type, extensions",
    [("round", 1, None), (0.5, 2, None), (0, 0, None), ((0.25, 1.0), 4, [250, 1000])],
)
def test_path_elements(tmp_path, caps, path_type, extensions):
    c = make_component("P")
    c.add((3, 1), tr.Path((0, 0), 1, caps=caps).segment((10, 0)).segment((10, 5)))
    records = write(tmp_path, c, paths_to_polygons=False)
    (element,) = elements(records, PATH)
    kinds = [r[0] for r in element]
    expected = [PATH, LAYER, DATATYPE, PATHTYPE, WIDTH] + ([BGNEXTN, ENDEXTN] if extensions else []) + [XY, ENDEL]
    assert kinds == expected
    assert int16s(element[3][2]) == [path_type]
    assert int32s(element[4][2]) == [1000]
    if extensions:
        assert int32s(element[5][2]) + int32s(element[6][2]) == extensions
    assert int32s(element[-2][2]) == [0, 0, 10000, 0, 10000, 5000]
    # As polygons by default.
    records = write(tmp_path, c)
    assert not of_type(records, PATH) and len(of_type(records, BOUNDARY)) == 1


def test_path_width_sign_and_fallbacks(tmp_path):
    fixed = make_component("F")
    fixed.add(tr.Path((0, 0), 2, scale_profile=False).segment((5, 0)))
    records = write(tmp_path, fixed, paths_to_polygons=False)
    assert int32s(of_type(records, WIDTH)[0][2]) == [-2000]
    tapered = make_component("T")
    tapered.add(tr.Path((0, 0), 1).segment((5, 0), 2))
    records = write(tmp_path, tapered, paths_to_polygons=False)
    assert not of_type(records, PATH) and len(of_type(records, BOUNDARY)) == 1


def test_layers_properties_and_point_lists(tmp_path):
    c = make_component("L")
    rectangle = tr.Rectangle((0, 0), (1, 1))
    rectangle.properties.add_gds_property(1, "abc")
    rectangle.properties.add_gds_property(2, "ab")
    c.add((70000, 65536), rectangle)
    c.add((1, 0), tr.Polygon(regular(10000, 100)))
    records = write(tmp_path, c)
    second, first = elements(records, BOUNDARY)
    assert first[1][1:] == (3, struct.pack(">i", 70000)) and first[2][1:] == (3, struct.pack(">i", 65536))
    assert [(r[0], r[2]) for r in first[4:8]] == [
        (PROPATTR, b"\x00\x01"), (PROPVALUE, b"abc\0"), (PROPATTR, b"\x00\x02"), (PROPVALUE, b"ab")
    ]  # fmt: skip
    assert [len(r[2]) // 8 for r in second if r[0] == XY] == [8191, 1810]


@pytest.mark.parametrize("limit, boundaries", [(0, 1), (4, 1), (10, 1), (8, None), (5, None)])
def test_fracturing_keeps_the_area(tmp_path, limit, boundaries):
    c = make_component("F")
    polygon = tr.Polygon(regular(10, 10))
    c.add(polygon)
    records = write(tmp_path, c, fracture_limit=limit)
    count = len(of_type(records, BOUNDARY))
    if boundaries is None:
        assert count > 1 and all(len(r[2]) == 32 for r in of_type(records, XY))
    else:
        assert count == boundaries
    assert boundary_area(records) == pytest.approx(polygon.area() * 1e6, rel=1e-6)


def test_holes_are_removed(tmp_path):
    c = make_component("H")
    square = [(0, 0), (10, 0), (10, 10), (0, 10)]
    holed = tr.Polygon(square, [[(2, 2), (2, 8), (8, 8), (8, 2)]])
    c.add(holed)
    for limit in (0, 1000):
        records = write(tmp_path, c, fracture_limit=limit)
        assert len(of_type(records, BOUNDARY)) > 1
        assert boundary_area(records) == pytest.approx(64e6, rel=1e-9)


# A star and three ring halves (vertices in nm): merged in internal units and snapped to the grid,
# their union holds holes that overlap by a sliver a grid step wide.
SLIVER_UNION = [
    [(9341, 1537), (9098, 1667), (8834, 1744), (8559, 1764), (8286, 1727), (8026, 1633), (7792, 1488),
     (7593, 1297), (7438, 1069), (7334, 814), (7285, 543), (7294, 267), (7360, 0), (7479, -249),
     (7648, -466), (7859, -644), (8089, -306), (7943, -184), (7827, -33), (7744, 138), (7699, 323),
     (7693, 513), (7726, 700), (7798, 876), (7905, 1033), (8042, 1165), (8204, 1265), (8383, 1330),
     (8571, 1355), (8761, 1342), (8944, 1288), (9111, 1199)],
    [(8906, 2297), (8639, 2264), (8379, 2194), (8132, 2089), (7900, 1952), (7690, 1784), (7504, 1590),
     (7347, 1372), (7221, 1134), (7128, 882), (7070, 619), (7049, 351), (7065, 83), (7117, -181),
     (7204, -436), (7325, -676), (7478, -897), (7659, -1096), (7866, -1268), (8094, -1410), (8340, -1519),
     (8598, -1595), (8864, -1634), (9133, -1637), (9117, -1363), (8886, -1361), (8657, -1327), (8435, -1262),
     (8223, -1168), (8027, -1045), (7849, -897), (7692, -726), (7561, -536), (7457, -329), (7381, -110),
     (7337, 117), (7323, 348), (7342, 579), (7391, 805), (7471, 1022), (7580, 1227), (7715, 1415),
     (7875, 1582), (8056, 1726), (8255, 1845), (8469, 1935), (8692, 1995), (8922, 2024)],
    [(10532, 1178), (9864, 1269), (9741, 1932), (9253, 1467), (8658, 1784), (8718, 1112), (8099, 845),
     (8661, 473), (8485, -178), (9126, 30), (9524, -514), (9762, 117), (10435, 90), (10090, 669)],
    [(9079, -871), (9275, -794), (9462, -696), (9638, -580), (9801, -446), (9949, -296), (10081, -131),
     (10195, 47), (10289, 236), (10363, 433), (10416, 637), (10447, 846), (10457, 1057), (10444, 1267),
     (10410, 1476), (10353, 1679), (10276, 1875), (10179, 2063), (10063, 2239), (9929, 2402), (9778, 2550),
     (9613, 2681), (9436, 2795), (9247, 2889), (9049, 2963), (8845, 3016), (8637, 3048), (8426, 3057),
     (8215, 3044), (8007, 3010), (7804, 2954), (7931, 2572), (8094, 2617), (8260, 2645), (8429, 2655),
     (8598, 2648), (8765, 2623), (8928, 2580), (9086, 2521), (9237, 2445), (9380, 2354), (9512, 2249),
     (9632, 2130), (9740, 2000), (9833, 1859), (9911, 1709), (9972, 1552), (10017, 1389), (10045, 1222),
     (10055, 1054), (10048, 885), (10022, 718), (9980, 554), (9921, 396), (9845, 245), (9754, 103),
     (9649, -29), (9530, -150), (9400, -257), (9259, -350), (9109, -428), (8952, -490)],
]

def test_holes_overlapping_by_a_sliver_are_written(tmp_path):
    pieces = tr.boolean([tr.Polygon([(x / 1000, y / 1000) for x, y in ring]) for ring in SLIVER_UNION], [], "+")
    assert any(p.holes for p in pieces)
    c = make_component("S")
    c.add((1, 0), *pieces)
    area = sum(p.area() for p in pieces)  # um^2, holes that overlap counted twice
    assert boundary_area(write(tmp_path, c)) == pytest.approx(area * 1e6, abs=100)
    path = tmp_path / "out.oas"
    tr.write_layout(path, c)
    loaded = tr.load_layout(path, TECHNOLOGY)["S"].structures[(1, 0)]
    assert sum(s.area() for s in loaded) == pytest.approx(area, abs=1e-4)

@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: tr.Rectangle((0, 0), (3e6, 1)), "GDSII coordinate exceeds the 32-bit coordinate range"),
        (lambda: tr.Label("x", (0, 0), scaling=-2), "GDSII magnification must be positive"),
    ],
)
def test_limits(tmp_path, make, message):
    c = make_component("X")
    c.add(make())
    with pytest.raises(RuntimeError, match="^" + message + "$"):
        c.write_gds(tmp_path / "x.gds")


def test_property_attribute_range(tmp_path):
    rectangle = tr.Rectangle((0, 0), (1, 1))
    rectangle.properties.add_gds_property(70000, "x")
    c = make_component("X")
    c.add(rectangle)
    with pytest.raises(RuntimeError, match="^GDSII property attribute exceeds the 16-bit unsigned range$"):
        c.write_gds(tmp_path / "x.gds")


def test_unwritable_path():
    c = make_component("X")
    with pytest.raises(FileNotFoundError, match=r"^\[Errno 2\] No such file or directory: '/nonexistent-directory/x.gds'$"):
        c.write_gds("/nonexistent-directory/x.gds")


def test_renaming_copies(tmp_path):
    a, b, unnamed = make_component("A"), make_component("A"), make_component()
    with pytest.warns(RuntimeWarning) as caught:
        records = write(tmp_path, a, b, unnamed)
    assert [str(w.message) for w in caught] == [
        "The following components have been renamed in the layout because all names must be non-empty and "
        "unique: 'A_1', 'C_0'."
    ]
    assert [r[2] for r in of_type(records, STRNAME)] == [b"A\0", b"A_1\0", b"C_0\0"]
    assert (a.name, b.name, unnamed.name) == ("A", "A", "")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        records = write(tmp_path, a, make_component("B"), a)
    assert [r[2] for r in of_type(records, STRNAME)] == [b"A\0", b"B\0"]


def test_pre_export_function(tmp_path):
    a, b = make_component("A"), make_component("B")
    seen = []

    def record(component):
        seen.append(component)
        component.add((5, 0), tr.Rectangle((0, 0), (1, 1)))

    records = write(tmp_path, a, b, a, pre_export_function=record)
    assert [c.name for c in seen] == ["A", "B"]
    assert all(c is not a and c is not b for c in seen)
    assert len(of_type(records, BOUNDARY)) == 2 and not a.structures and not b.structures

    def fail(component):
        raise ValueError("stop")

    path = tmp_path / "failed.gds"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(ValueError, match="stop"):
            tr.write_layout(path, a, make_component("A"), pre_export_function=fail)
        with pytest.raises(ValueError, match="stop"):
            a.write_gds(path, pre_export_function=fail)
    assert not path.exists()


def test_write_layout_arguments(tmp_path):
    c = make_component("C")
    path = tmp_path / "w.gds"
    cases = [
        ((), {}, TypeError, "write_layout() missing required argument 'filename' (pos 1)"),
        ((path, c, True), {}, TypeError, "Argument in position 3 is not an instance of 'Component'."),
        ((path, c), {"pre_export_function": 5, "library_properties": {}}, TypeError,
         "'pre_export_function' must be callable."),
        ((path, c), {"library_properties": {}}, TypeError, "'library_properties' must be a Properties instance."),
        ((path, c), {"compression_level": 300}, OverflowError, None),
        ((path, c), {"unknown": 1}, TypeError, None),
    ]  # fmt: skip
    for args, kwargs, error, message in cases:
        with pytest.raises(error) as caught:
            tr.write_layout(*args, **kwargs)
        if message:
            assert str(caught.value) == message
    assert not path.exists()
    # No components: an empty library named as asked.
    tr.write_layout(path, library_name="LIB", compression_level=12)
    records = read_records(path)
    assert [r[0] for r in records] == [HEADER, BGNLIB, LIBNAME, UNITS, ENDLIB]
    assert records[2][2] == b"LIB\0"
    # OASIS file names write OASIS.
    for name in ("w.oas", "w.OASIS"):
        tr.write_layout(tmp_path / name, c)
        assert (tmp_path / name).read_bytes()[:13] == b"%SEMI-OASIS\r\n"
    # Any ending other than the OASIS ones writes GDSII.
    for name in ("w.Oas", "w.txt", "w"):
        tr.write_layout(tmp_path / name, c)
        assert (tmp_path / name).read_bytes()[:4] == b"\x00\x06\x00\x02"


@pytest.mark.parametrize(
    "name, file_name, cell",
    [("a/b:c", "abc.gds", b"a/b:c\0"), ("", "component.gds", b"C_0\0"), ("\x01\x7f", "component.gds", None)],
)
def test_default_file_names(tmp_path, monkeypatch, name, file_name, cell):
    monkeypatch.chdir(tmp_path)
    c = make_component(name)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        assert c.write_gds() is c
    records = read_records(tmp_path / file_name)
    assert records[2][2].rstrip(b"\0") == name.encode()
    if cell is not None:
        assert of_type(records, STRNAME)[0][2] == cell
    with pytest.raises(TypeError, match="^'pre_export_function' must be callable.$"):
        c.write_gds(pre_export_function=5)


def test_set_unique_names_and_find_top_level():
    a, b = make_component("X"), make_component("X")
    assert tr.set_unique_names(a, b) == [b]
    assert (a.name, b.name) == ("X", "X_1")
    assert tr.set_unique_names(iter([a, b])) == []
    unnamed = make_component()
    assert tr.set_unique_names(unnamed) == [unnamed] and unnamed.name == "C_0"

    assert tr.find_top_level(a, a) == [a]
    assert tr.find_top_level() == []
    assert set(map(id, tr.find_top_level(iter([a, b])))) == {id(a), id(b)}
    for function in (tr.find_top_level, tr.set_unique_names):
        with pytest.raises(TypeError, match=r"^Argument 1 is not a 'Component' instance.$"):
            function(a, [a, b])
        with pytest.raises(TypeError, match=r"^Item in iterable is not a 'Component' instance.$"):
            function(iter([a, 5]))


def test_tree_view():
    c = make_component("T")
    tree = c.tree_view(True, interactive=True)
    assert isinstance(tree, tr._Tree)
    assert tree.component is c and tree.by_reference and tree.interactive
    with pytest.raises(TypeError):
        c.tree_view(True, False, 3)


@pytest.fixture
def leaf():
    component = make_component("LEAF")
    component.add(tr.Rectangle((0, 0), (1, 1)))
    return component


def reference_records(tmp_path, leaf, **kwargs):
    top = make_component("TOP")
    top.add_reference(tr.Reference(leaf, (1, 2), **kwargs))
    records = write(tmp_path, top)
    assert [r[2] for r in of_type(records, STRNAME)] == [b"TOP\0", b"LEAF"]
    return records


@pytest.mark.parametrize(
    "kwargs, colrow, corners, transform",
    [
        ({"columns": 2, "rows": 3, "spacing": (10, 20)}, [2, 3], [1000, 2000, 21000, 2000, 1000, 62000], []),
        ({"rotation": 90, "columns": 2, "rows": 3, "spacing": (10, 20)}, [3, 2],
         [1000, 2000, 1000, 62000, 21000, 2000], [(STRANS, b"\0\0"), (ANGLE, bytes.fromhex("425A000000000000"))]),
        ({"rotation": -180, "x_reflection": True, "columns": 65535, "rows": 1, "spacing": (1, 0)}, [65535, 1],
         [1000, 2000, 65536000, 2000, 1000, 2000],
         [(STRANS, b"\x80\0"), (ANGLE, bytes.fromhex("C2B4000000000000"))]),
    ],
)  # fmt: skip
def test_array_references(tmp_path, leaf, kwargs, colrow, corners, transform):
    records = reference_records(tmp_path, leaf, **kwargs)
    (element,) = elements(records, AREF)
    assert element[1][2] == b"LEAF"
    assert [(r[0], r[2]) for r in element if r[0] in (STRANS, MAG, ANGLE)] == transform
    assert list(struct.unpack(">HH", next(r[2] for r in element if r[0] == COLROW))) == colrow
    assert int32s(next(r[2] for r in element if r[0] == XY)) == corners


def test_single_references_and_expanded_arrays(tmp_path, leaf):
    records = reference_records(tmp_path, leaf, scaling=2, x_reflection=True)
    (element,) = elements(records, SREF)
    assert [r[0] for r in element] == [SREF, SNAME, STRANS, MAG, XY, ENDEL]
    assert element[2][2] == b"\x80\0" and element[3][2] == bytes.fromhex("4120000000000000")
    assert int32s(element[4][2]) == [1000, 2000]
    records = reference_records(tmp_path, leaf, rotation=45, columns=2, rows=3, spacing=(10, 20))
    origins = [int32s(next(r[2] for r in e if r[0] == XY)) for e in elements(records, SREF)]
    assert origins == [[1000 + 10000 * i, 2000 + 20000 * j] for j in range(3) for i in range(2)]
    assert not of_type(records, AREF)
    records = reference_records(tmp_path, leaf, rotation=30, columns=70000, rows=1, spacing=(1, 0))
    assert len(of_type(records, SREF)) == 70000
    records = reference_records(tmp_path, leaf, columns=0, rows=3)
    assert not of_type(records, SREF) and not of_type(records, AREF)
    top = make_component("TOP")
    top.add_reference(tr.Reference(leaf, columns=70000, rows=1, spacing=(1, 0)))
    with pytest.raises(RuntimeError, match="^GDSII array reference exceeds 65535 columns or rows$"):
        top.write_gds(tmp_path / "x.gds")


def test_hierarchy_export(tmp_path, leaf):
    top = make_component("A")
    middle = make_component("A")
    middle.add_reference(tr.Reference(leaf))
    top.add_reference(tr.Reference(middle))
    top.add_reference(tr.Reference(leaf, (5, 0)))
    with pytest.warns(RuntimeWarning, match="renamed in the layout because all names must be non-empty and unique: 'A_1'.$"):
        records = write(tmp_path, top)
    assert [r[2] for r in of_type(records, STRNAME)] == [b"A\0", b"A_1\0", b"LEAF"]
    assert [r[2] for r in of_type(records, SNAME)] == [b"A_1\0", b"LEAF", b"LEAF"]
    assert (top.name, middle.name) == ("A", "A")

    seen = []
    with pytest.warns(RuntimeWarning, match="'A_1'.$"):
        write(tmp_path, top, leaf, pre_export_function=lambda c: seen.append(c.name))
    assert seen == ["A", "A", "LEAF"]

    # A pre-export function adds a reference that the export then follows.
    extra = make_component("EXTRA")
    records = write(tmp_path, leaf, pre_export_function=lambda c: c.add_reference(tr.Reference(extra)) if c.name == "LEAF" else None)
    assert [r[2] for r in of_type(records, STRNAME)] == [b"LEAF", b"EXTRA\0"]
    assert not leaf.references

    assert tr.find_top_level(top, middle, leaf) == [top]
    assert set(map(id, tr.find_top_level(top, leaf))) == {id(top)}
    assert set(map(id, tr.find_top_level(middle, top.references[1].component, extra))) == {id(middle), id(extra)}
    renamed = tr.set_unique_names(top)
    assert renamed == [middle] and middle.name == "A_1"


@pytest.mark.parametrize("corners", [((0, 0), (1, 2)), ((-3.5, 1.25), (2, -7)), ((0.0001, 0), (1.0003, 1))])
def test_unrotated_rectangles_match_their_polygons(tmp_path, corners):
    """Unrotated rectangles are written without building their polygons; the bytes are the same."""
    outputs = []
    for rotation in (0, 360):
        c = make_component("R")
        c.add(tr.Rectangle(*corners, rotation=rotation))
        records = write(tmp_path, c)
        outputs.append([r for r in records if r[0] in (BOUNDARY, XY)])
    assert outputs[0] == outputs[1]
