// extension._ViewportScene: the Python face of an immutable viewport scene. Instances are made
// only by the class methods; every other method reads the scene.
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "component/component.h"
#include "geometry/label.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/python.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/component_type.h"
#include "python/types/technology_type.h"
#include "python/types/viewport_query_method.h"
#include "python/types/viewport_raster_method.h"
#include "python/types/viewport_request_arguments.h"
#include "python/types/viewport_scene_type.h"
#include "technology/layer_spec.h"
#include "technology/technology.h"
#include "viewport/assets_packet.h"
#include "viewport/direct_field.h"
#include "viewport/scene_from_component.h"
#include "viewport/sidecar_format.h"
#include "viewport/viewport_scene.h"
#include "core/units.h"

namespace rindle::py {

// Only the object header is set here; setup_viewport_scene_type fills in the slots.
PyTypeObject viewport_scene_type{PyVarObject_HEAD_INIT(nullptr, 0)};

namespace {

// The Python object header comes first, so a PyObject pointer and a pointer to this struct can be
// cast into each other. The interpreter allocates the memory as raw bytes, so the shared_ptr is
// constructed in new_scene_object and destroyed in viewport_scene_dealloc by hand.
struct ViewportSceneObject {
    PyObject_HEAD std::shared_ptr<ViewportScene> scene;
};

}  // namespace

// Returns a reference to the member inside the Python object, valid as long as `self` lives. A
// caller that needs the scene beyond that copies the shared_ptr. The cast does not test the type
// of `self`.
const std::shared_ptr<ViewportScene>& viewport_scene_pointer(PyObject* self) {
    return reinterpret_cast<ViewportSceneObject*>(self)->scene;
}

// Asks the scene for its validation state and turns a reported error into a Python exception.
// Methods call it before reading, and several call it again afterwards, so that a result read from
// a scene found invalid in the meantime is not handed out.
bool viewport_scene_checked(const ViewportScene& scene) {
    ErrorHandler error;
    bool ok = scene.check_validation(error);
    if (report_error_handler(error)) return false;
    return ok;
}

// Must be called from inside a catch block: it rethrows the exception being handled to find its
// type, and with none active the bare throw would end the process. bad_alloc comes first because
// it is also a std::exception. The fallback text is used only for exceptions that carry no message
// of their own.
void set_native_error(const char* fallback) {
    try {
        throw;
    } catch (const std::bad_alloc&) { PyErr_NoMemory(); } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) { PyErr_SetString(PyExc_RuntimeError, fallback); }
}

namespace {

// Stored lengths and coordinates are divided by this on the way out. Being a double, it also makes
// the division of integer coordinates keep its fraction.
constexpr double kMicrons = kUnitsPerMicron;

// Gives a mutable reference, which viewport_placements needs for materialize_placements. It takes
// no share in the scene, so it holds only while `self` is alive.
ViewportScene& scene_of(PyObject* self) { return *reinterpret_cast<ViewportSceneObject*>(self)->scene; }

PyObject* viewport_raster(PyObject* self, PyObject* args, PyObject* kwds) {
    return viewport_scene_raster(scene_of(self), args, kwds);
}

PyObject* viewport_query(PyObject* self, PyObject* args, PyObject* kwds) {
    return viewport_scene_query(scene_of(self), args, kwds);
}

// tp_free releases memory without running C++ destructors, so the shared_ptr is destroyed first;
// without that the scene would never lose this reference. The scene itself goes only when the last
// holder lets go.
void viewport_scene_dealloc(PyObject* self) {
    reinterpret_cast<ViewportSceneObject*>(self)->scene.~shared_ptr();
    Py_TYPE(self)->tp_free(self);
}

PyObject* viewport_scene_repr(PyObject* self) {
    const ViewportScene& scene = scene_of(self);
    // A top cell out of range prints an empty name, so repr works even on a scene that the other
    // methods would refuse.
    std::string name = scene.top_cell < scene.cells.size() ? scene.cells[scene.top_cell].name : std::string();
    return PyUnicode_FromFormat("_ViewportScene(name='%s', cells=%zu)", name.c_str(), scene.cells.size());
}

// Gives (first, count), not (first, end): a range starting at 5 with 3 entries is (5, 3) and
// covers the indices 5, 6 and 7.
PyObject* range_tuple(const ViewportRange& range) { return Py_BuildValue("(KK)", range.first, range.count); }

// Gives ((min x, min y), (max x, max y)) in microns. Bounds that are not valid are converted just
// the same, so readers need the bounds_valid flag beside them.
PyObject* bounds_tuple(const ViewportBounds& b) {
    return Py_BuildValue("((dd)(dd))", b.min_x / kMicrons, b.min_y / kMicrons, b.max_x / kMicrons, b.max_y / kMicrons);
}

PyObject* point_tuple(const Vector2i& p) { return Py_BuildValue("(dd)", p[0] / kMicrons, p[1] / kMicrons); }

// Takes over the caller's share of the scene. If the allocation fails, the parameter simply drops
// that share on return.
PyObject* new_scene_object(PyTypeObject* type, std::shared_ptr<ViewportScene> scene) {
    PyObject* object = type->tp_alloc(type, 0);
    if (!object) return nullptr;
    // Placement new starts the lifetime of the member in memory that tp_alloc has only zeroed. A
    // plain assignment would act on a shared_ptr that was never constructed.
    new (&reinterpret_cast<ViewportSceneObject*>(object)->scene) std::shared_ptr<ViewportScene>(std::move(scene));
    return object;
}

// Builds a scene from a Python Component. Both arguments have their types checked before core_of
// reads them as wrappers. An omitted technology, or None, selects the component's own.
PyObject* viewport_from_component(PyObject* cls, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"component", "technology", nullptr};
    PyObject* py_component = nullptr;
    PyObject* py_technology = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|O:from_component", const_cast<char**>(keywords), &py_component,
                                     &py_technology))
        return nullptr;
    if (!PyObject_TypeCheck(py_component, &component_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'component' must be a Component instance.");
        return nullptr;
    }
    if (py_technology != Py_None && !PyObject_TypeCheck(py_technology, &technology_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'technology' must be a Technology instance or None.");
        return nullptr;
    }
    try {
        std::shared_ptr<Component> component = core_of<Component>(py_component);
        std::shared_ptr<Technology> technology = py_technology == Py_None
                                                     ? (component ? component->technology : nullptr)
                                                     : core_of<Technology>(py_technology);
        ErrorHandler error;
        std::shared_ptr<ViewportScene> scene = build_scene_from_component(component, technology, error);
        if (report_error_handler(error)) return nullptr;
        // A builder that returns no scene and reports no error would otherwise make this method
        // return null without an exception, which the interpreter treats as an internal error.
        if (!scene) {
            PyErr_SetString(PyExc_RuntimeError, "Unable to build viewport scene.");
            return nullptr;
        }
        // As a class method this receives the type in place of an instance, and the new object is
        // allocated from that type.
        return new_scene_object(reinterpret_cast<PyTypeObject*>(cls), std::move(scene));
    } catch (...) {
        set_native_error("Unable to build viewport scene.");
        return nullptr;
    }
}

// Builds one dictionary per record with `fill`, which returns false with a Python error set.
template <class Fill>
PyObject* record_list(uint64_t count, Fill fill) {
    // The record's position becomes its "id" before `fill` runs, so the ranges and indices in
    // other records can be matched against it. PyList_Append takes its own reference, and Ref
    // drops the local one at the end of each round. An error or exception midway discards the
    // whole list.
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        Ref dict = Ref::steal(PyDict_New());
        if (!dict) return nullptr;
        if (!dict_set_item_steal(dict.get(), "id", PyLong_FromUnsignedLongLong(i)) || !fill(dict.get(), i))
            return nullptr;
        if (PyList_Append(list.get(), dict.get()) < 0) return nullptr;
    }
    return list.release();
}

bool set_bool(PyObject* dict, const char* key, bool value) {
    return dict_set_item_steal(dict, key, PyBool_FromLong(value));
}
// Stored as an unsigned Python int, so values from 2^63 on stay positive; signed fields go through
// set_i64.
bool set_u64(PyObject* dict, const char* key, uint64_t value) {
    return dict_set_item_steal(dict, key, PyLong_FromUnsignedLongLong(value));
}
bool set_i64(PyObject* dict, const char* key, int64_t value) {
    return dict_set_item_steal(dict, key, PyLong_FromLongLong(value));
}
bool set_double(PyObject* dict, const char* key, double value) {
    return dict_set_item_steal(dict, key, PyFloat_FromDouble(value));
}
// Converts with text_to_str, whereas set_name below uses name_to_str. Keep cell names and label
// texts on set_name, so that they compare equal to the names the component types return.
bool set_text(PyObject* dict, const char* key, const std::string& value) {
    return dict_set_item_steal(dict, key, text_to_str(value));
}
// A cell name or label text, as Component.name and Label.text give them.
bool set_name(PyObject* dict, const char* key, const std::string& value) {
    return dict_set_item_steal(dict, key, name_to_str(value));
}

// The common frame of the record getters: validate the scene, run `body` on it, and turn any C++
// exception into a Python one. `body` returns a new reference, or null with an exception set. The
// interpreter lock stays held throughout.
template <class Body>
PyObject* record_method(PyObject* self, const char* fallback, Body body) {
    const ViewportScene& scene = scene_of(self);
    if (!viewport_scene_checked(scene)) return nullptr;
    try {
        return body(scene);
    } catch (...) {
        set_native_error(fallback);
        return nullptr;
    }
}

// Bytes of the large tables a sidecar scene serves from its mapping.
uint64_t mapped_geometry_bytes(const ViewportScene& s) {
    // A scene that is not mapped has no tables in a mapping and counts 0. Otherwise the sum
    // multiplies each table's entry count by its bytes per entry, so the factors must follow the
    // stored record sizes if those change.
    if (!s.is_mapped()) return 0;
    const ViewportMappedTables& m = s.mapped;
    return kGeometryRecordBytes * m.geometry_count + 16 * m.stored[0] + 8 * m.stored[1] + 16 * m.stored[2] +
           24 * m.stored[3] + 16 * m.stored[4] + 8 * m.bucket_count + 16 * m.grid_entry_count;
}

uint64_t mapped_placement_bytes(const ViewportScene& s) {
    // For example, 2 placements and 3 explicit offsets give 160 * 2 + 16 * 3 = 368 bytes.
    return s.is_mapped() ? 160 * s.mapped.placement_count + 16 * s.mapped.explicit_offset_count : 0;
}

uint64_t reserved_bytes(const ViewportScene& s) {
    // Uses capacity instead of size, so the figure is the memory held, including spare room.
    // sizeof does not evaluate v[0], so an empty vector is fine here.
    auto bytes = [](const auto& v) { return uint64_t(v.capacity() * sizeof(v[0])); };
    uint64_t total = s.geometries.reserved_bytes() + bytes(s.coordinates) + bytes(s.narrow_coordinates) +
                     bytes(s.ring_ends) + bytes(s.mesh_vertices) + bytes(s.triangles) + bytes(s.small_triangles) +
                     bytes(s.edges) + bytes(s.bucket_heads) + bytes(s.grid_entries);
    // The cell grids are counted only for a scene without a validation object.
    if (!s.validation) total += bytes(s.cell_grids);
    return total;
}

// Collects the scene-wide figures in one flat dictionary. Byte counts come in pairs: "mapped" ones
// are served from a mapping, "retained" ones are held in vectors. The entries are set in one &&
// chain, so the first failure skips the rest and the partial dictionary is dropped.
PyObject* viewport_metadata(PyObject* self, PyObject*) {
    return record_method(self, "Unable to read viewport metadata.", [](const ViewportScene& s) -> PyObject* {
        Ref dict = Ref::steal(PyDict_New());
        if (!dict) return nullptr;
        PyObject* d = dict.get();
        // Falls back to a default cell when the top cell is out of range, so the top-cell entries
        // below can be filled without further tests.
        const ViewportCell top = s.top_cell < s.cells.size() ? s.cells[s.top_cell] : ViewportCell{};
        const ViewportDirectField* field = s.direct_field.get();
        // The direct field is optional. Without one, its sizes and counts below are 0, while the
        // dictionary keeps the same keys.
        uint64_t field_bytes = field ? uint64_t(field->values.capacity() * sizeof(float)) : 0;
        // Four bytes for each float value, counted only when the values lie in a mapping: a mapped
        // field of 1000 values gives 4000.
        uint64_t mapped_field_bytes = field && field->mapped_values ? 4 * field->value_count() : 0;
        bool ok =
            set_name(d, "name", top.name) && dict_set_item_steal(d, "bounds", bounds_tuple(top.bounds)) &&
            set_bool(d, "bounds_valid", top.bounds_valid) && set_bool(d, "file_backed", s.file_backed) &&
            set_bool(d, "cache_hit", s.cache_hit) && set_text(d, "sidecar_path", s.sidecar_path) &&
            set_u64(d, "top_cell", s.top_cell) && set_u64(d, "cell_count", s.cells.size()) &&
            set_u64(d, "hierarchy_depth", s.hierarchy_depth) && set_u64(d, "layer_count", s.layers.size()) &&
            set_u64(d, "geometry_count", s.geometry_count()) && set_u64(d, "placement_count", s.placement_count()) &&
            set_u64(d, "instance_count", s.instance_count) &&
            set_u64(d, "effective_geometry_count", top.effective_geometry_count) &&
            set_u64(d, "coordinate_count", s.coordinate_count()) &&
            set_u64(d, "mesh_vertex_count", s.mesh_vertex_count()) &&
            set_u64(d, "triangle_count", s.triangle_count()) && set_u64(d, "edge_count", s.edge_count()) &&
            set_u64(d, "mapped_geometry_bytes", mapped_geometry_bytes(s)) &&
            set_u64(d, "retained_geometry_bytes", reserved_bytes(s)) &&
            set_u64(d, "mapped_placement_bytes", mapped_placement_bytes(s)) &&
            set_u64(d, "retained_placement_bytes",
                    s.placements.capacity() * sizeof(ViewportPlacement) +
                        s.explicit_offsets.capacity() * sizeof(Vector2i)) &&
            set_text(d, "direct_field_path", s.direct_field_path) &&
            set_bool(d, "direct_field_cache_hit", s.direct_field_cache_hit) &&
            set_u64(d, "direct_field_width", field ? field->width : 0) &&
            set_u64(d, "direct_field_height", field ? field->height : 0) &&
            set_u64(d, "direct_field_plane_count", field ? field->planes.size() : 0) &&
            set_u64(d, "mapped_direct_field_bytes", mapped_field_bytes) &&
            set_u64(d, "retained_direct_field_bytes", field_bytes) && set_u64(d, "label_count", s.labels.size()) &&
            set_u64(d, "port_count", s.ports.size()) && set_u64(d, "connection_count", s.connections.size());
        return ok ? dict.release() : nullptr;
    });
}

// One record per cell, in table order, so a record's "id" is the cell number that the other
// getters use. The ranges point into the tables of geometry, placements, labels, ports and
// connections; bounds are in microns. geometry_slot is signed and therefore goes through set_i64.
PyObject* viewport_cells(PyObject* self, PyObject*) {
    return record_method(self, "Unable to read viewport cells.", [](const ViewportScene& s) {
        return record_list(s.cells.size(), [&s](PyObject* d, uint64_t i) {
            const ViewportCell& c = s.cells[i];
            return set_name(d, "name", c.name) && dict_set_item_steal(d, "bounds", bounds_tuple(c.bounds)) &&
                   set_bool(d, "bounds_valid", c.bounds_valid) && set_i64(d, "geometry_slot", c.geometry_slot) &&
                   dict_set_item_steal(d, "geometry_range", range_tuple(c.geometry_range)) &&
                   dict_set_item_steal(d, "placement_range", range_tuple(c.placement_range)) &&
                   dict_set_item_steal(d, "label_range", range_tuple(c.label_range)) &&
                   dict_set_item_steal(d, "port_range", range_tuple(c.port_range)) &&
                   dict_set_item_steal(d, "connection_range", range_tuple(c.connection_range)) &&
                   set_u64(d, "effective_geometry_count", c.effective_geometry_count) &&
                   set_u64(d, "effective_instance_count", c.effective_instance_count);
        });
    });
}

// One record per layer; its "id" is what geometry and label records give as "layer", while the
// "layer" entry here is the (layer, datatype) pair.
PyObject* viewport_layers(PyObject* self, PyObject*) {
    return record_method(self, "Unable to read viewport layers.", [](const ViewportScene& s) {
        return record_list(s.layers.size(), [&s](PyObject* d, uint64_t i) {
            const ViewportLayer& l = s.layers[i];
            const std::string pattern =
                l.pattern >= 0 && l.pattern <= 15 ? layer_pattern_name(uint32_t(l.pattern)) : "";
            return dict_set_item_steal(d, "layer", Py_BuildValue("(II)", l.layer, l.datatype)) &&
                   set_text(d, "name", l.name) && set_text(d, "description", l.description) &&
                   dict_set_item_steal(d, "color",
                                       Py_BuildValue("(iiii)", l.color[0], l.color[1], l.color[2], l.color[3])) &&
                   set_text(d, "pattern", pattern);
        });
    });
}

const char* source_type_name(int32_t type) {
    static const char* names[] = {"rectangle", "circle", "polygon", "path"};
    // The range test guards the array access; extend it together with the names, or a new type
    // stays "unknown".
    return type >= 0 && type <= 3 ? names[type] : "unknown";
}

// Copies a table into a new NumPy array, calling `get` for one row at a time. `type` must be the
// NumPy type that matches T, since the data is written through a T pointer. With N of 1 the array
// is one-dimensional, otherwise it has `count` rows of N columns.
template <class T, size_t N, class Get>
PyObject* table_array(uint64_t count, int type, double scale, Get get) {
    npy_intp dims[2] = {npy_intp(count), npy_intp(N)};
    // The new array is uninitialised and laid out row by row, so the loop has to write every slot.
    // With N of 3, row 2 and column 1 land at 2 * 3 + 1 = 7.
    PyObject* array = PyArray_SimpleNew(N == 1 ? 1 : 2, dims, type);
    if (!array) return nullptr;
    T* data = static_cast<T*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
    for (uint64_t i = 0; i < count; ++i) {
        std::array<T, N> entry = get(i);
        // A scale of 1 copies the entry untouched, so 64-bit indices above 2^53 are not rounded by
        // a trip through double.
        for (size_t k = 0; k < N; ++k) data[i * N + k] = scale == 1.0 ? entry[k] : T(entry[k] / scale);
    }
    return array;
}

// Returns the geometry records together with the shared arrays that their ranges index. The tables
// are read through accessors, which work by index. All of it is copied, so the result does not
// depend on the scene afterwards.
PyObject* viewport_geometry(PyObject* self, PyObject*) {
    PyObject* result =
        record_method(self, "Unable to read viewport geometry.", [](const ViewportScene& s) -> PyObject* {
            Ref records = Ref::steal(record_list(s.geometry_count(), [&s](PyObject* d, uint64_t i) {
                ViewportGeometry g = s.geometry(i);
                return set_u64(d, "cell", g.cell) && set_u64(d, "layer", g.layer) &&
                       dict_set_item_steal(d, "source_type", PyUnicode_FromString(source_type_name(g.source_type))) &&
                       dict_set_item_steal(d, "bounds", bounds_tuple(g.bounds)) &&
                       dict_set_item_steal(d, "coordinate_range", range_tuple(g.coordinate_range)) &&
                       dict_set_item_steal(d, "ring_range", range_tuple(g.ring_range)) &&
                       dict_set_item_steal(d, "mesh_vertex_range", range_tuple(g.mesh_vertex_range)) &&
                       dict_set_item_steal(d, "triangle_range", range_tuple(g.triangle_range)) &&
                       dict_set_item_steal(d, "edge_range", range_tuple(g.edge_range));
            }));
            // The records are built before the dictionary and the arrays, so a failure here ends
            // the call before those copies are made.
            if (!records) return nullptr;
            Ref dict = Ref::steal(PyDict_New());
            if (!dict) return nullptr;
            PyObject* d = dict.get();
            // Each array is created only when its turn in the chain comes, so after a failure the
            // later and possibly large tables are not copied.
            bool ok =
                dict_set_item_steal(d, "records", records.release()) &&
                dict_set_item_steal(d, "coordinates",
                                    table_array<double, 2>(s.coordinate_count(), NPY_DOUBLE, kMicrons,
                                                           [&s](uint64_t i) {
                                                               // The integer coordinates become doubles here, and
                                                               // table_array then divides them into microns. Mesh
                                                               // vertices take the same scale below but are doubles
                                                               // already.
                                                               Vector2i p = s.coordinate(i);
                                                               return std::array<double, 2>{double(p[0]), double(p[1])};
                                                           })) &&
                dict_set_item_steal(
                    d, "ring_ends",
                    table_array<uint64_t, 1>(s.ring_end_count(), NPY_UINT64, 1.0,
                                             [&s](uint64_t i) { return std::array<uint64_t, 1>{s.ring_end(i)}; })) &&
                dict_set_item_steal(d, "mesh_vertices",
                                    table_array<double, 2>(s.mesh_vertex_count(), NPY_DOUBLE, kMicrons,
                                                           [&s](uint64_t i) {
                                                               Vector2d v = s.vertex(i);
                                                               return std::array<double, 2>{v[0], v[1]};
                                                           })) &&
                dict_set_item_steal(d, "triangles",
                                    table_array<uint64_t, 3>(s.triangle_count(), NPY_UINT64, 1.0,
                                                             [&s](uint64_t i) { return s.triangle(i); })) &&
                dict_set_item_steal(
                    d, "edges",
                    table_array<uint64_t, 2>(s.edge_count(), NPY_UINT64, 1.0, [&s](uint64_t i) { return s.edge(i); }));
            return ok ? dict.release() : nullptr;
        });
    // record_method validated the scene before the tables were read. This second check covers the
    // reading itself, and on an error the finished result is released instead of returned.
    if (result && !viewport_scene_checked(scene_of(self))) {
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

// Lists the placements in table order, so a record's "id" is the placement ID that tree paths use.
// An array of placements stays one record with columns, rows and spacing.
PyObject* viewport_placements(PyObject* self, PyObject*) {
    PyObject* result = record_method(self, "Unable to read viewport placements.", [self](const ViewportScene&) {
        // Goes back to `self` because materialize_placements is called on the mutable scene, while
        // record_method passes a const one. The table is held by reference and not copied again.
        const std::vector<ViewportPlacement>& table = scene_of(self).materialize_placements();
        return record_list(table.size(), [&table](PyObject* d, uint64_t i) {
            const ViewportPlacement& p = table[i];
            return set_u64(d, "parent_cell", p.parent_cell) && set_u64(d, "child_cell", p.child_cell) &&
                   dict_set_item_steal(d, "origin", point_tuple(p.origin)) && set_double(d, "rotation", p.rotation) &&
                   set_double(d, "scaling", p.scaling) && set_bool(d, "x_reflection", p.x_reflection) &&
                   set_u64(d, "columns", p.columns) && set_u64(d, "rows", p.rows) &&
                   dict_set_item_steal(d, "spacing", point_tuple(p.spacing));
        });
    });
    // Validated again after the placements have been materialised and read, so that a list from a
    // scene now found invalid is dropped.
    if (result && !viewport_scene_checked(scene_of(self))) {
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

const char* anchor_name(int32_t code) {
    // The codes form rows of four that start at 0, 4 and 8: 5 is the centre "O" and 10 is "SE".
    // The codes 3 and 7 lie between the rows and give an empty string, as does anything outside 0
    // to 10.
    static const char* names[] = {"NW", "N", "NE", "", "W", "O", "E", "", "SW", "S", "SE"};
    return code >= 0 && code <= 10 ? names[code] : "";
}

// One record per label, with the origin in microns. The "cell" and "layer" entries are indices
// into the lists that cells and layers return, not names or layer pairs.
PyObject* viewport_labels(PyObject* self, PyObject*) {
    return record_method(self, "Unable to read viewport labels.", [](const ViewportScene& s) {
        return record_list(s.labels.size(), [&s](PyObject* d, uint64_t i) {
            const ViewportLabel& l = s.labels[i];
            return set_u64(d, "cell", l.cell) && set_u64(d, "layer", l.layer) && set_name(d, "text", l.text) &&
                   dict_set_item_steal(d, "origin", point_tuple(l.origin)) && set_double(d, "rotation", l.rotation) &&
                   set_double(d, "scaling", l.scaling) &&
                   dict_set_item_steal(d, "anchor", PyUnicode_FromString(anchor_name(l.anchor))) &&
                   set_bool(d, "x_reflection", l.x_reflection);
        });
    });
}

// One record per port. Positions, width and bend radius are converted to microns; the input vector
// is a direction and is passed on unscaled.
PyObject* viewport_ports(PyObject* self, PyObject*) {
    return record_method(self, "Unable to read viewport ports.", [](const ViewportScene& s) {
        return record_list(s.ports.size(), [&s](PyObject* d, uint64_t i) {
            static const char* kinds[] = {"planar", "gaussian", "fiber"};
            const ViewportPort& p = s.ports[i];
            // Unlisted kinds give "unknown" instead of reading past the array.
            const char* kind = p.kind >= 0 && p.kind <= 2 ? kinds[p.kind] : "unknown";
            // The direction in degrees of the vector's x and y parts, from -180 to 180, with z
            // ignored: (0, 1) gives 90 and (-1, 0) gives 180. atan2 also accepts a vector with
            // both parts zero, so no special case is needed.
            double direction = std::atan2(p.input_vector[1], p.input_vector[0]) * 180.0 / 3.141592653589793;
            return set_u64(d, "cell", p.cell) && set_text(d, "name", p.name) &&
                   dict_set_item_steal(d, "kind", PyUnicode_FromString(kind)) &&
                   dict_set_item_steal(d, "center",
                                       Py_BuildValue("(ddd)", p.center[0] / kMicrons, p.center[1] / kMicrons,
                                                     p.center[2] / kMicrons)) &&
                   dict_set_item_steal(
                       d, "input_vector",
                       Py_BuildValue("(ddd)", p.input_vector[0], p.input_vector[1], p.input_vector[2])) &&
                   set_double(d, "input_direction", direction) &&
                   set_double(d, "bend_radius", p.bend_radius / kMicrons) &&
                   set_double(d, "width", p.width / kMicrons) && set_bool(d, "electrical", p.electrical) &&
                   set_bool(d, "extended", p.extended) && set_bool(d, "inverted", p.inverted);
        });
    });
}

// One record per connection, with the two ends in the same order in the names, centers and
// normals, so index 0 is the same end in all three. Centers are in microns and normals are
// unscaled.
PyObject* viewport_connections(PyObject* self, PyObject*) {
    return record_method(self, "Unable to read viewport connections.", [](const ViewportScene& s) {
        return record_list(s.connections.size(), [&s](PyObject* d, uint64_t i) {
            const ViewportConnection& c = s.connections[i];
            // The "s#" items take a pointer and a Py_ssize_t length, so names with embedded NUL
            // bytes survive; the interpreter needs PY_SSIZE_T_CLEAN defined for this format. The
            // text is decoded as strict UTF-8, and a name that is not fails the call.
            return set_u64(d, "cell", c.cell) && set_u64(d, "definition_id", c.definition_id) &&
                   dict_set_item_steal(
                       d, "endpoint_names",
                       Py_BuildValue("(s#s#)", c.port_names[0].data(), Py_ssize_t(c.port_names[0].size()),
                                     c.port_names[1].data(), Py_ssize_t(c.port_names[1].size()))) &&
                   dict_set_item_steal(
                       d, "centers",
                       Py_BuildValue("((dd)(dd))", c.centers[0][0] / kMicrons, c.centers[0][1] / kMicrons,
                                     c.centers[1][0] / kMicrons, c.centers[1][1] / kMicrons)) &&
                   dict_set_item_steal(
                       d, "normals",
                       Py_BuildValue("((dd)(dd))", c.normals[0][0], c.normals[0][1], c.normals[1][0], c.normals[1][1]));
        });
    });
}

// The packet is built with the interpreter lock released; a negative `generation` wraps.
PyObject* viewport_assets(PyObject* self, PyObject* args, PyObject* kwds) {
    // The steps depend on each other: measure sets the sizes, write_geometry fills the first part,
    // and only then is the final size read and the rest written by finish.
    static const char* keywords[] = {"generation", nullptr};
    uint64_t generation = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O&:assets", const_cast<char**>(keywords), wrapping_uint64,
                                     &generation))
        return nullptr;
    // A plain reference is enough although the lock is released below, because the caller holds
    // `self` for the whole call.
    const ViewportScene& scene = scene_of(self);
    AssetsPacketWriter writer(scene, generation);
    ErrorHandler error;
    static const char* const failure = "Unable to build viewport assets.";
    // Errors reach Python in two ways: a false return covers a failure of the call itself, and
    // `error` holds what the writer reported. Both are tested after every unlocked step.
    if (!run_without_interpreter_lock([&] { writer.measure(error); }, failure)) return nullptr;
    if (report_error_handler(error)) return nullptr;
    // The geometry, most of a packet of megabytes, is written once, straight into the bytes object;
    // the object then grows by the small sections behind it.
    if (writer.geometry_end() > uint64_t(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
    // A null source leaves the content uninitialised, so every byte up to geometry_end has to be
    // written before the object is returned.
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(writer.geometry_end()));
    if (!bytes) return nullptr;
    // The address is taken while the lock is held, so the unlocked step works on raw memory and
    // makes no Python call.
    uint8_t* at = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes));
    // (The bytes object is this call's alone until it returns.)
    if (!run_without_interpreter_lock([&] { writer.write_geometry(at, error); }, failure) ||
        report_error_handler(error)) {
        Py_DECREF(bytes);
        return nullptr;
    }
    // The full size is tested before the cast to Py_ssize_t, where a larger value would turn
    // negative.
    if (writer.size() > uint64_t(PY_SSIZE_T_MAX)) {
        Py_DECREF(bytes);
        return PyErr_NoMemory();
    }
    // Resizing needs an object with a single reference. On failure it frees the old object and
    // sets `bytes` to null, so there is nothing left to release here.
    if (_PyBytes_Resize(&bytes, Py_ssize_t(writer.size())) < 0) return nullptr;
    // The resize may have moved the object, which makes `at` stale; the address is therefore read
    // again.
    writer.finish(reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes)));
    return bytes;
}

// The method table stores two-argument function pointers, while keyword methods take three. The
// interpreter casts them back according to METH_KEYWORDS, and the step through void (*)() avoids
// the compiler's warning about mismatched function types.
#define VARARGS(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))

// The type keeps a pointer to this table, so it needs static storage and must end with the null
// entry. METH_CLASS entries receive the type instead of an instance. The text before "--" in a
// docstring is what the interpreter offers as the signature, so it must be kept in step with the
// keywords each function parses.
PyMethodDef viewport_scene_methods[] = {
    {"open", VARARGS(viewport_scene_open), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "open($type, path, technology=None, top_cell=None, cache_dir=None)\n--\n\nOpen a GDSII or OASIS layout as an "
     "immutable native viewport snapshot.\n\nThe default cache directory follows XDG_CACHE_HOME or HOME. Pass an "
     "empty\ncache_dir "
     "to disable caching. An explicit Technology also disables caching.\n\nA placement of a cell that the file "
     "does not define is left out with the warning\nload_layout gives. Repetitions stay unexpanded here, so a file "
     "whose repetitions\nload_layout refuses to expand (past its bounds of instances or memory) may still open."},
    {"from_component", VARARGS(viewport_from_component), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "from_component($type, component, technology=None)\n--\n\nBuild an immutable native viewport snapshot from a "
     "Component."},
    {"assets", VARARGS(viewport_assets), METH_VARARGS | METH_KEYWORDS,
     "assets($self, generation=0)\n--\n\nReturn the versioned resident-cell asset packet."},
    {"query", VARARGS(viewport_query), METH_VARARGS | METH_KEYWORDS,
     "query($self, x0, y0, x1, y1, *, generation=0, max_instances=200000, max_depth=0, viewport_width=0.0, "
     "viewport_height=0.0, min_cell_pixels=0.0, hidden_layers=None, hidden_cells=None, "
     "hidden_references=None)\n--\n\nReturn a versioned hierarchical viewport packet."},
    {"raster", VARARGS(viewport_raster), METH_VARARGS | METH_KEYWORDS,
     "raster($self, viewport_world_x0, viewport_world_y0, viewport_world_x1, viewport_world_y1, *, generation, "
     "content_width, content_height, viewport_width, viewport_height, viewport_pixel_x, viewport_pixel_y, "
     "effective_dpr, display_mode, max_depth, hidden_layers, hidden_cells=None, hidden_references=None)\n--\n\n"
     "Return a versioned viewport raster packet."},
    {"pick", VARARGS(viewport_scene_pick), METH_VARARGS | METH_KEYWORDS,
     "pick($self, x, y, *, max_depth=0, hidden_layers=None, hidden_cells=None, hidden_references=None)\n--\n\n"
     "Pick indexed geometry at a world position."},
    {"tree", VARARGS(viewport_scene_tree), METH_VARARGS | METH_KEYWORDS,
     "tree($self, by_reference=False, path=None, max_nodes=20000, offset=0, max_depth=None)\n--\n\nReturn immutable "
     "hierarchy records, optionally cut at max_depth."},
    {"cell_bboxes", VARARGS(viewport_scene_cell_bboxes), METH_VARARGS | METH_KEYWORDS,
     "cell_bboxes($self, cell_id)\n--\n\nReturn composed world-space occurrence bounds for one cell."},
    {"metadata", viewport_metadata, METH_NOARGS, "metadata($self)\n--\n\nReturn scene bounds and record counts."},
    {"cells", viewport_cells, METH_NOARGS, "cells($self)\n--\n\nReturn cell records."},
    {"layers", viewport_layers, METH_NOARGS, "layers($self)\n--\n\nReturn layer records."},
    {"geometry", viewport_geometry, METH_NOARGS, "geometry($self)\n--\n\nReturn indexed geometry buffers and records."},
    {"placements", viewport_placements, METH_NOARGS, "placements($self)\n--\n\nReturn compact placement records."},
    {"labels", viewport_labels, METH_NOARGS, "labels($self)\n--\n\nReturn label records."},
    {"ports", viewport_ports, METH_NOARGS, "ports($self)\n--\n\nReturn cell-local port records."},
    {"connections", viewport_connections, METH_NOARGS,
     "connections($self)\n--\n\nReturn resolved virtual connection "
     "records."},
    {nullptr, nullptr, 0, nullptr},
};

// Fills in the slots of the static type. Direct construction from Python is disallowed, so
// instances come from new_scene_object, and dealloc and scene_of can count on a constructed
// shared_ptr. Without the base-type flag the type cannot be subclassed either.
void setup_viewport_scene_type(PyTypeObject& type) {
    type.tp_name = "extension._ViewportScene";
    // The size must cover the whole struct, since tp_alloc reserves this many bytes and the
    // shared_ptr is built inside them.
    type.tp_basicsize = sizeof(ViewportSceneObject);
    type.tp_itemsize = 0;
    type.tp_dealloc = viewport_scene_dealloc;
    type.tp_repr = viewport_scene_repr;
    type.tp_str = viewport_scene_repr;
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION;
    type.tp_doc = "Immutable native viewport scene.";
    type.tp_methods = viewport_scene_methods;
}

// A namespace-scope object whose construction hands over the type, its attribute name and the
// setup function, so no explicit call appears here.
TypeRegistration<> viewport_scene_registration(
    {.order = 37, .attribute = "_ViewportScene", .type = &viewport_scene_type, .setup = setup_viewport_scene_type});

}  // namespace

// Makes the allocation available outside this file, as new_scene_object has internal linkage. It
// returns a new reference, or null with an exception set if the allocation fails.
PyObject* new_viewport_scene_object(PyTypeObject* type, std::shared_ptr<ViewportScene> scene) {
    return new_scene_object(type, std::move(scene));
}

}  // namespace rindle::py
