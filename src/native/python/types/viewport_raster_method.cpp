// _ViewportScene.raster: the request is checked with the interpreter lock held; the block is
// rendered without it.
#include "python/types/viewport_raster_method.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/types/viewport_request_arguments.h"
#include "viewport/raster_packet.h"

namespace rindle::py {

// Turns Python arguments into one ViewportRasterOptions, renders it and returns the packet as a
// Python object. Arguments are converted and checked in stages, and the first failure returns null
// before any rendering starts. Everything that reads Python objects comes before the lock is
// released, so the rendering step works from the filled options and the scene alone. Its outcome
// is checked twice, first for a failed call and then for a status left in the error record.
PyObject* viewport_scene_raster(const ViewportScene& scene, PyObject* args, PyObject* kwds) {
    // `args` holds positional arguments only, and the format below has no keyword-only marker, so
    // without this count a fifth positional value would be taken as `generation`.
    if (PyTuple_GET_SIZE(args) > 4) {
        PyErr_SetString(PyExc_TypeError, "Viewport raster options are keyword-only.");
        return nullptr;
    }
    static const char* keywords[] = {"viewport_world_x0", "viewport_world_y0", "viewport_world_x1",
                                     "viewport_world_y1", "generation",        "content_width",
                                     "content_height",    "viewport_width",    "viewport_height",
                                     "viewport_pixel_x",  "viewport_pixel_y",  "effective_dpr",
                                     "display_mode",      "max_depth",         "hidden_layers",
                                     "hidden_cells",      "hidden_references", nullptr};
    ViewportRasterOptions options;
    ViewportRasterRequest& r = options.request;
    // Held as plain objects first, so that unsigned_index decides what counts as an integer, not a
    // format code of the parser.
    PyObject* integers[8] = {};  // generation, content and viewport sizes, pixel x and y, max depth
    const char* mode = nullptr;
    PyObject* hidden_layers = nullptr;
    PyObject* hidden_cells = Py_None;
    PyObject* hidden_references = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "ddddOOOOOOOdsOO|OO:raster", const_cast<char**>(keywords), &r.x0,
                                     &r.y0, &r.x1, &r.y1, &integers[0], &integers[1], &integers[2], &integers[3],
                                     &integers[4], &integers[5], &integers[6], &r.dpr, &mode, &integers[7],
                                     &hidden_layers, &hidden_cells, &hidden_references))
        return nullptr;
    // Same order as `integers`: entry k is converted into target k, so a change to one array or to
    // the format's order must be made in the others too. Depth is last because it is parsed after
    // the DPR and the mode, as integers[7].
    uint64_t* targets[8] = {&options.generation, &r.content_width, &r.content_height, &r.viewport_width,
                            &r.viewport_height,  &r.pixel_x,       &r.pixel_y,        &options.max_depth};
    for (int k = 0; k < 8; ++k)
        if (!unsigned_index(integers[k], *targets[k])) return nullptr;
    if (!std::isfinite(r.x0) || !std::isfinite(r.y0) || !std::isfinite(r.x1) || !std::isfinite(r.y1) ||
        !std::isfinite(r.dpr)) {
        PyErr_SetString(PyExc_ValueError, "Viewport raster bounds and DPR must be finite.");
        return nullptr;
    }
    if (!raster_dimensions_ok(r)) {
        PyErr_SetString(PyExc_ValueError, "Viewport raster dimensions are outside the supported range.");
        return nullptr;
    }
    // The limit itself is refused: the deepest accepted value is kRasterMaxDepth - 1.
    if (options.max_depth >= kRasterMaxDepth) {
        PyErr_SetString(PyExc_ValueError, "Viewport raster depth exceeds the supported range.");
        return nullptr;
    }
    // The match is exact and case-sensitive: "filled" gives 1, while "Filled" ends in the
    // ValueError.
    if (std::strcmp(mode, "outline") == 0) options.display_mode = 0;
    else if (std::strcmp(mode, "filled") == 0) options.display_mode = 1;
    else if (std::strcmp(mode, "hatched") == 0) options.display_mode = 2;
    else {
        PyErr_SetString(PyExc_ValueError, "Viewport raster display mode must be outline, filled, or hatched.");
        return nullptr;
    }
    if (!parse_hidden_layers(hidden_layers, options.hidden_layers, kRasterHiddenLayerLimit) ||
        !parse_visibility_input(hidden_cells, hidden_references, options.visibility))
        return nullptr;
    // Declared outside the lambda, which fills both by reference, so they outlive the unlocked
    // call and can be read once the lock is held again.
    std::vector<uint8_t> packet;
    ErrorHandler error;
    if (!run_without_interpreter_lock([&] { packet = build_raster_packet(scene, options, error); },
                                      "Unable to rasterize viewport scene."))
        return nullptr;
    if (report_error_handler(error)) return nullptr;
    return bytes_from_range(packet.data(), packet.data() + packet.size());
}

}  // namespace rindle::py
