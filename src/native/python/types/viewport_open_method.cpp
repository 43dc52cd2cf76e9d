// _ViewportScene.open: a GDSII or OASIS file as an immutable viewport scene. The arguments are
// checked in order, and what the reading takes of them copied, with the interpreter lock held; the
// file is read without it.
#include <optional>
#include <string>

#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/wrapper.h"
#include "python/types/config_type.h"
#include "python/types/technology_type.h"
#include "python/types/viewport_scene_type.h"
#include "technology/technology.h"
#include "viewport/layout_open.h"

namespace rindle::py {

namespace {

constexpr const char* kOpenFailure = "Unable to open viewport scene.";

// A path argument through the interpreter's file-system path converter; false with its error set.
bool fs_path_argument(PyObject* value, std::string& out) {
    PyObject* converted = nullptr;
    if (!PyUnicode_FSConverter(value, &converted)) return false;
    out.assign(PyBytes_AS_STRING(converted), size_t(PyBytes_GET_SIZE(converted)));
    Py_DECREF(converted);
    return true;
}

}  // namespace

PyObject* viewport_scene_open(PyObject* cls, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"path", "technology", "top_cell", "cache_dir", nullptr};
    PyObject* converted = nullptr;
    PyObject* py_technology = Py_None;
    PyObject* py_top_cell = Py_None;
    PyObject* py_cache_dir = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O&|OOO:open", const_cast<char**>(keywords), PyUnicode_FSConverter,
                                     &converted, &py_technology, &py_top_cell, &py_cache_dir))
        return nullptr;
    const Ref path_bytes = Ref::steal(converted);
    const std::string path(PyBytes_AS_STRING(converted), size_t(PyBytes_GET_SIZE(converted)));
    if (py_technology != Py_None && !PyObject_TypeCheck(py_technology, &technology_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'technology' must be a Technology instance or None.");
        return nullptr;
    }
    std::optional<std::string> top_cell;
    if (py_top_cell != Py_None) {
        if (!PyUnicode_Check(py_top_cell)) {
            PyErr_SetString(PyExc_TypeError, "Argument 'top_cell' must be a string or None.");
            return nullptr;
        }
        std::string name;
        if (!str_name(py_top_cell, name)) return nullptr;
        top_cell = std::move(name);
    }
    std::optional<std::string> cache_dir;
    if (py_cache_dir != Py_None) {
        std::string directory;
        if (!fs_path_argument(py_cache_dir, directory)) return nullptr;
        cache_dir = std::move(directory);
    }
    std::shared_ptr<Technology> given;
    if (py_technology == Py_None) {
        const Ref fallback = Ref::steal(get_default_technology());
        if (!fallback) return nullptr;
        given = core_of<Technology>(fallback.get());
    } else {
        given = core_of<Technology>(py_technology);
        cache_dir = std::string();  // an explicit technology switches caching off
    }
    // The scene reads the layer table (for the sidecar's key and the scene's layers) without the
    // lock, while another thread may set the technology's layers or change a specification: it
    // reads a copy made here.
    std::shared_ptr<Technology> technology;
    if (!run_native([&] {
            if (given) technology = copy_layer_table(*given);
        }))
        return nullptr;

    ErrorHandler error;
    std::shared_ptr<ViewportScene> scene;
    if (!run_without_interpreter_lock(
            [&] { scene = open_layout_scene(path, std::move(technology), top_cell, cache_dir, error); }, kOpenFailure))
        return nullptr;
    if (report_error_handler(error)) return nullptr;
    if (!scene) {
        PyErr_SetString(PyExc_RuntimeError, kOpenFailure);
        return nullptr;
    }
    return new_viewport_scene_object(reinterpret_cast<PyTypeObject*>(cls), std::move(scene));
}

}  // namespace rindle::py
