// _ViewportScene.pick: the topmost visible geometry under a world position, as a dictionary.
#include <cmath>
#include <string>

#include "core/error_handler.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/types/viewport_request_arguments.h"
#include "python/types/viewport_scene_type.h"
#include "viewport/scene_pick.h"

namespace rindle::py {

namespace {

constexpr char kPickFailure[] = "Unable to pick viewport scene.";

// Layer names are decoded strictly: a name that is not UTF-8 raises the interpreter's error.
PyObject* utf8_text(const std::string& text) {
    // The explicit length keeps text behind an embedded NUL byte, and the null error mode is the
    // strict one.
    return PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), nullptr);
}

// Turns a hit into the dictionary the caller sees. The result must come from a pick on this same
// scene, because its layer and cell numbers index the scene's tables without a range test. The
// chain stops at the first entry that fails, and Ref then drops the partly filled dictionary.
PyObject* pick_dictionary(const ViewportScene& scene, const ViewportPickResult& r) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    PyObject* d = dict.get();
    const ViewportLayer& layer = scene.layers[r.layer];
    bool ok =
        dict_set_item_steal(d, "cell_id", PyLong_FromUnsignedLongLong(r.cell)) &&
        dict_set_item_steal(d, "cell_name", name_to_str(scene.cells[r.cell].name)) &&
        dict_set_item_steal(d, "geometry_id", PyLong_FromUnsignedLongLong(r.geometry)) &&
        dict_set_item_steal(d, "layer_id", PyLong_FromUnsignedLongLong(r.layer)) &&
        dict_set_item_steal(d, "layer", Py_BuildValue("(II)", layer.layer, layer.datatype)) &&
        dict_set_item_steal(d, "layer_name", utf8_text(layer.name)) &&
        dict_set_item_steal(d, "depth", PyLong_FromUnsignedLongLong(r.depth)) &&
        dict_set_item_steal(
            d, "aabb", Py_BuildValue("[dddd]", r.bounds.min[0], r.bounds.min[1], r.bounds.max[0], r.bounds.max[1])) &&
        dict_set_item_steal(d, "placement_path", uint64_vector_to_list(r.placement_path)) &&
        dict_set_item_steal(d, "repetition_path", uint64_vector_to_list(r.repetition_path));
    return ok ? dict.release() : nullptr;
}

}  // namespace

PyObject* viewport_scene_pick(PyObject* self, PyObject* args, PyObject* kwds) {
    // `args` does not contain self, so two positional values are x and y and a third would be an
    // option. The format string below would accept it by position, hence this test.
    if (PyTuple_GET_SIZE(args) >= 3) {
        PyErr_SetString(PyExc_TypeError, "Viewport pick options are keyword-only.");
        return nullptr;
    }
    static const char* keywords[] = {"x",    "y", "max_depth", "hidden_layers", "hidden_cells", "hidden_references",
                                     nullptr};
    double x = 0, y = 0;
    uint64_t max_depth = 0;
    PyObject *hidden_layers = Py_None, *hidden_cells = Py_None, *hidden_references = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "dd|O&OOO:pick", const_cast<char**>(keywords), &x, &y, wrapping_uint64,
                                     &max_depth, &hidden_layers, &hidden_cells, &hidden_references))
        return nullptr;
    // NaN and infinity pass the "d" conversion, so they are refused here before any search starts.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        PyErr_SetString(PyExc_ValueError, "Viewport pick position must be finite.");
        return nullptr;
    }
    try {
        std::vector<Layer> layers;
        ViewportVisibilityInput visibility;
        // The filters are read from Python objects, which needs the interpreter lock, so they are
        // complete native values before the lock is released.
        if (!parse_hidden_layers(hidden_layers, layers, kNoItemLimit) ||
            !parse_visibility_input(hidden_cells, hidden_references, visibility))
            return nullptr;
        // The shared_ptr is copied, so this call owns a share of the scene while other Python
        // threads run.
        std::shared_ptr<ViewportScene> scene = viewport_scene_pointer(self);
        ErrorHandler error;
        ViewportPickResult result;
        bool hit = false;
        if (!run_without_interpreter_lock(
                [&] { hit = scene->pick(max_depth, layers, result, visibility, error, x, y); }, kPickFailure))
            return nullptr;
        // Errors collected by the search become a Python exception only now, with the lock held
        // again. They come before the hit test, so a failed search does not look like a miss.
        if (report_error_handler(error)) return nullptr;
        // Nothing under the position is an ordinary outcome and gives None; `result` is read only
        // after a hit.
        if (!hit) Py_RETURN_NONE;
        return pick_dictionary(*scene, result);
    } catch (...) {
        set_native_error(kPickFailure);
        return nullptr;
    }
}

}  // namespace rindle::py
