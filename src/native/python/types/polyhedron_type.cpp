// The Python type Polyhedron.
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/initialized_core.h"
#include "python/support/length_argument.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/types/structure3d_methods.h"
#include "solids/polyhedron.h"
#include "core/units.h"

namespace rindle::py {

namespace {

// A named array rather than a literal, because it is also used as a template argument below and
// C++ does not accept a string literal there.
constexpr char kPolyhedronUninitialized[] = "Polyhedron has not been initialized.";

// Each method that uses this must return its failure value on null, since the exception with the
// message above is then already set.
Polyhedron* polyhedron_core(PyObject* self) { return initialized_core<Polyhedron>(self, kPolyhedronUninitialized); }

// One triangle: a sequence of exactly three non-negative integers.
bool parse_triangle(PyObject* item, Triangle& out) {
    const char* name = "";
    if (item == Py_None) {
        PyErr_Format(PyExc_TypeError, "'%s' cannot be 'None'.", name);
        return false;
    }
    // PySequence_Size returns -1 with an exception on failure. As -1 is not 3, that case lands
    // here too, and its exception is cleared in favour of this one.
    if (!PySequence_Check(item) || PySequence_Size(item) != 3) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence of %zu numbers.", name, size_t(3));
        return false;
    }
    for (size_t k = 0; k < 3; ++k) {
        Ref element = Ref::steal(PySequence_GetItem(item, Py_ssize_t(k)));
        if (!element) return false;
        // PyNumber_Index accepts integers and objects with __index__, such as NumPy integers, but
        // refuses floats, so 1.0 is an error and not a silent conversion.
        Ref index = Ref::steal(PyNumber_Index(element.get()));
        const unsigned long long value = index ? PyLong_AsUnsignedLongLong(index.get()) : 0;
        // The largest unsigned value doubles as the error result, so it counts as a failure only
        // with an exception pending. A negative index such as -1 makes the conversion raise
        // OverflowError and is rejected by this test.
        if (!index || (value == (unsigned long long)-1 && PyErr_Occurred())) {
            PyErr_Clear();
            PyErr_Format(PyExc_RuntimeError, "Error parsing item '%s[%zu]'.", name, k);
            return false;
        }
        out[k] = value;
    }
    return true;
}

// Returns true with the complete list, or false with an exception set. After a failure the list
// may hold the triangles before the bad one, so callers pass a local and drop it.
bool parse_triangle_sequence(PyObject* object, const char* name, std::vector<Triangle>& out) {
    out.clear();
    if (!object || object == Py_None) {
        PyErr_Format(PyExc_TypeError, "'%s' cannot be 'None'.", name);
        return false;
    }
    if (!PySequence_Check(object)) {
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence.", name);
        return false;
    }
    const Py_ssize_t size = PySequence_Size(object);
    if (size < 0) return false;
    for (Py_ssize_t i = 0; i < size; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(object, i));
        Triangle triangle{};
        if (!item || !parse_triangle(item.get(), triangle)) {
            // The message from parse_triangle is replaced by one with the position in the outer
            // sequence. A negative number in the fifth triangle is thus reported as "Error parsing
            // item 'triangles[4]'."
            PyErr_Clear();
            PyErr_Format(PyExc_RuntimeError, "Error parsing item '%s[%zd]'.", name, i);
            return false;
        }
        out.push_back(triangle);
    }
    return true;
}

// Converts each point to integer units. The parser returns a plain vector, so only
// PyErr_Occurred() tells a failure from an empty list. On false the output may be partly filled,
// and callers keep it in a local.
bool parse_vertices(PyObject* object, std::vector<Vector3i>& out) {
    const std::vector<Vector3d> points = parse_vector3d_sequence(object, "vertices", true);
    if (PyErr_Occurred()) return false;
    out.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            int64_t value = 0;
            if (!coordinate_to_units(points[i][k], "vertices", value)) return false;
            out[i][k] = value;
        }
    return true;
}

int polyhedron_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"medium", "vertices", "triangles", nullptr};
    PyObject *medium = nullptr, *vertices_object = nullptr, *triangles_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:Polyhedron", (char**)keywords, &medium, &vertices_object,
                                     &triangles_object))
        return -1;
    std::vector<Vector3i> vertices;
    std::vector<Triangle> triangles;
    // The || stops at the first failure, so the triangles are not parsed while an exception from
    // the vertices is pending.
    if (!parse_vertices(vertices_object, vertices) ||
        !parse_triangle_sequence(triangles_object, "triangles", triangles))
        return -1;
    return call_native_status([&] {
        // The solid starts with a null third argument; its medium is set from the Python object in
        // the next step.
        auto solid = std::make_shared<Polyhedron>(std::move(vertices), std::move(triangles), nullptr);
        structure3d_set_medium(*solid, medium);
        // Validity has to be read before the move below, which leaves solid null. The solid is
        // attached either way, so after the "invalid" error the wrapper still holds the mesh, in
        // line with the property setters.
        const bool valid = solid->is_valid();
        attach_core(self, std::move(solid));
        if (!valid) {
            PyErr_SetString(PyExc_RuntimeError,
                            "Created polyhedron is invalid. Make sure the mesh is closed and non-overlapping.");
            return -1;
        }
        return 0;
    });
}

constexpr char kInvalid[] = "Polyhedron is invalid. Make sure the mesh is closed and non-overlapping.";

// Returns a new array with one row per vertex, so 8 vertices give shape (8, 3). It is a copy:
// writing to its elements does not change the polyhedron, which takes new values only by
// assignment to the property.
PyObject* get_vertices(PyObject* self, void*) {
    Polyhedron* solid = polyhedron_core(self);
    if (!solid) return nullptr;
    const npy_intp dims[2] = {npy_intp(solid->vertices.size()), 3};
    PyObject* array = new_double_array(2, dims);
    if (!array) {
        PyErr_Clear();
        PyErr_SetString(PyExc_MemoryError, "Unable to create return array.");
        return nullptr;
    }
    // One pointer runs through the whole buffer, which relies on the array being contiguous and
    // row by row: x, y, z of the first vertex, then of the second.
    auto* data = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
    for (const Vector3i& v : solid->vertices)
        for (int k = 0; k < 3; ++k) *data++ = v[k] * kMicronsPerUnit;
    return array;
}

// A list that parses replaces the stored one even when the mesh is then invalid.
int set_vertices(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Polyhedron> solid = held_core<Polyhedron>(self, kPolyhedronUninitialized);
    std::vector<Vector3i> vertices;
    if (!solid || !parse_vertices(value, vertices)) return -1;
    // Vertices and triangles are set separately, so replacing both may pass through a mesh that
    // does not fit together. The first assignment can raise and still take effect, and the second
    // is then checked against it.
    solid->vertices = std::move(vertices);
    if (!solid->is_valid()) {
        PyErr_SetString(PyExc_RuntimeError, kInvalid);
        return -1;
    }
    return 0;
}

PyObject* get_triangles(PyObject* self, void*) {
    Polyhedron* solid = polyhedron_core(self);
    if (!solid) return nullptr;
    const npy_intp dims[2] = {npy_intp(solid->triangles.size()), 3};
    // PyArray_SimpleNew takes a non-const pointer but only reads the dimensions, so the cast does
    // no harm to the const array.
    PyObject* array = PyArray_SimpleNew(2, const_cast<npy_intp*>(dims), NPY_INT64);
    if (!array) {
        PyErr_Clear();
        PyErr_SetString(PyExc_MemoryError, "Unable to create return array.");
        return nullptr;
    }
    auto* data = static_cast<int64_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
    for (const Triangle& t : solid->triangles)
        for (int k = 0; k < 3; ++k) *data++ = int64_t(t[k]);
    return array;
}

// Follows the rule of set_vertices: a list that fails to parse changes nothing, while one that
// parses is stored before the mesh is checked.
int set_triangles(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Polyhedron> solid = held_core<Polyhedron>(self, kPolyhedronUninitialized);
    std::vector<Triangle> triangles;
    if (!solid || !parse_triangle_sequence(value, "triangles", triangles)) return -1;
    solid->triangles = std::move(triangles);
    if (!solid->is_valid()) {
        PyErr_SetString(PyExc_RuntimeError, kInvalid);
        return -1;
    }
    return 0;
}

PyObject* polyhedron_write_ply(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"filename", nullptr};
    PyObject* path = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&:write_ply", (char**)keywords, PyUnicode_FSConverter, &path))
        return nullptr;
    // PyUnicode_FSConverter accepts str, bytes and path objects and hands back a new bytes object.
    // Owning it here releases it on each return below.
    Ref owned = Ref::steal(path);
    Polyhedron* solid = polyhedron_core(self);
    if (!solid) return nullptr;
    const std::string given(PyBytes_AS_STRING(path), size_t(PyBytes_GET_SIZE(path)));
    // The native call gets its own copy, so the error message below can quote the name exactly as
    // the caller gave it.
    std::string filename = given;
    bool written = false;
    ErrorHandler error;
    // Three kinds of failure are checked in order: an exception caught around the native call, an
    // error noted in the handler, and a plain false result. The last has no details, so it gets
    // the general message.
    if (!run_native([&] { written = solid->write_ply(filename, error); })) return nullptr;
    if (report_error_handler(error)) return nullptr;
    if (!written) {
        PyErr_Format(PyExc_RuntimeError, "Error writing '%s'.", given.c_str());
        return nullptr;
    }
    return Py_NewRef(self);
}

// The copy module looks for __copy__ and __deepcopy__; the first shares its function with the
// public copy method.
PyMethodDef polyhedron_methods[] = {
    {"copy", structure3d_shallow_copy, METH_NOARGS,
     "copy($self)\n--\n\nCreate a copy of this polyhedron.\n\nReturns:\n    Polyhedron: New copy."},
    {"__copy__", structure3d_shallow_copy, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))structure3d_deep_copy, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
    {"to_sorvex", structure3d_to_sorvex, METH_NOARGS,
     "to_sorvex($self)\n--\n\nCreate a Sorvex structure from this polyhedron.\n\n"
     "Returns:\n    sorvex.Structure: Sorvex structure."},
    {"write_ply", (PyCFunction)(void (*)(void))polyhedron_write_ply, METH_VARARGS | METH_KEYWORDS,
     "write_ply($self, filename)\n--\n\nOutput this plyhedron's mesh to a PLY file.\n\n"
     "Args:\n    filename (str | os.PathLike): Output file; an empty name writes to\n"
     "      'polyhedron_<address>.ply'.\n\n"
     "Returns:\n    Polyhedron: This polyhedron."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef polyhedron_getsets[] = {
    RINDLE_INITIALIZED_BASE_GETSETS(Polyhedron, kPolyhedronUninitialized),
    {"vertices", get_vertices, set_vertices, "ndarray: Vertices of the polyhedron.", nullptr},
    {"triangles", get_triangles, set_triangles,
     "ndarray: Indices of vertices for each triangle in the polyhedron surface.", nullptr},
    {"medium", solid_get_medium<Polyhedron, kPolyhedronUninitialized>,
     solid_set_medium<Polyhedron, kPolyhedronUninitialized>, "MediumType: Polyhedron medium.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The signature line followed by "--" and a blank line is the form from which CPython derives
// __text_signature__. As an example of the note on edges, the triangles (0,2,1), (0,1,3), (1,2,3)
// and (0,3,2) form a closed tetrahedron: the first uses the edge 1 to 0 and the second uses it as
// 0 to 1.
const char* const kPolyhedronDoc =
    "Polyhedron(medium, vertices, triangles)\n--\n\n"
    "Triangulated volumetric object.\n\n"
    "Args:\n"
    "    medium: Sorvex medium filling the polyhedron.\n"
    "    vertices (ArrayLike): Vertex coordinates, 3 per vertex.\n"
    "    triangles (ArrayLike): 3 indices into the vertices per triangle.\n\n"
    "Note:\n"
    "    The order of the indices in each triangle sets the outward normal in the\n"
    "    counter-clockwise direction; all normals must be set correctly, and the mesh must be\n"
    "    closed (every edge shared by two triangles that use it in opposite directions).";

// Adds the slots specific to polyhedra to the bare type object. The number methods are a shared 3D
// table, and tp_str and tp_repr come from one template that differs only in its last flag.
void setup_polyhedron_type(PyTypeObject& type) {
    init_wrapper_type<Polyhedron>(type, "tessarindle.Polyhedron", kPolyhedronDoc);
    type.tp_init = polyhedron_init;
    type.tp_methods = polyhedron_methods;
    type.tp_getset = polyhedron_getsets;
    type.tp_as_number = &structure3d_number_methods;
    type.tp_richcompare = solid_richcompare<Polyhedron, &polyhedron_type, kPolyhedronUninitialized>;
    type.tp_str = initialized_text<Polyhedron, kPolyhedronUninitialized, false>;
    type.tp_repr = initialized_text<Polyhedron, kPolyhedronUninitialized, true>;
}

TypeRegistration<Polyhedron> polyhedron_registration({.order = 19,
                                                      .attribute = "Polyhedron",
                                                      .type = &polyhedron_type,
                                                      .setup = setup_polyhedron_type,
                                                      .kind = ObjectKind::Polyhedron});

}  // namespace

// Defined outside the unnamed namespace because the type needs external linkage to be used from
// other sources.
PyTypeObject polyhedron_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

}  // namespace rindle::py
