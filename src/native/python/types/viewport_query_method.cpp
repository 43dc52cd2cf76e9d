// _ViewportScene.query: the request is checked and its filters parsed with the interpreter lock
// held; the packet is built without it.
#include "python/types/viewport_query_method.h"

#include <cmath>
#include <vector>

#include "core/freed_memory.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/types/viewport_request_arguments.h"
#include "viewport/packet_frame.h"
#include "viewport/spare_pages.h"
#include "viewport/viewport_scene.h"
#include "viewport/visibility_filter.h"

namespace rindle::py {

namespace {

// Packets of tens of megabytes follow one another, each in a bytes object of its own size. glibc's
// allocator maps a block that large afresh, or gives the heap's free top back to the system, so
// that most large views of a zoom/pan script wrote into pages never touched: about 5,000 page
// faults for a 20 MB packet, 4 to 6 ms of a 10 to 20 ms view (measured over the script, where a
// view repeated alone faults hardly at all). From the first query of a scene large enough for
// packets of 1 MiB, or the first such packet, the heap keeps its freed memory (keep_freed_memory).
// Set before the first query of such a scene, that query's own working memory stays in the heap for
// the next one too (mapped afresh and given back otherwise: a thousand more faults in the second
// view of the script over a sidecar, 2 ms).
constexpr uint64_t kLargePacket = uint64_t(1) << 20;
// A scene of this many records fills a packet of 1 MiB with inline rectangles alone (280 bytes each).
constexpr uint64_t kLargeSceneRecords = kLargePacket / 256;

}  // namespace

PyObject* viewport_scene_query(const ViewportScene& scene, PyObject* args, PyObject* kwds) {
    if (PyTuple_GET_SIZE(args) > 4) {
        PyErr_SetString(PyExc_TypeError, "Viewport query options are keyword-only.");
        return nullptr;
    }
    static const char* keywords[] = {"x0",
                                     "y0",
                                     "x1",
                                     "y1",
                                     "generation",
                                     "max_instances",
                                     "max_depth",
                                     "viewport_width",
                                     "viewport_height",
                                     "min_cell_pixels",
                                     "hidden_layers",
                                     "hidden_cells",
                                     "hidden_references",
                                     nullptr};
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // A negative integer wraps, but for the instance budget; one from 2^64 on raises OverflowError.
    uint64_t generation = 0, max_depth = 0;
    NamedCount max_instances{"max_instances", 200000};
    double viewport_width = 0, viewport_height = 0, min_cell_pixels = 0;
    PyObject *hidden_layers = Py_None, *hidden_cells = Py_None, *hidden_references = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "dddd|O&O&O&dddOOO:query", const_cast<char**>(keywords), &x0, &y0, &x1,
                                     &y1, wrapping_uint64, &generation, non_negative_uint64, &max_instances,
                                     wrapping_uint64, &max_depth, &viewport_width, &viewport_height, &min_cell_pixels,
                                     &hidden_layers, &hidden_cells, &hidden_references))
        return nullptr;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
        PyErr_SetString(PyExc_ValueError, "Viewport query bounds must be finite.");
        return nullptr;
    }
    for (double value : {viewport_width, viewport_height, min_cell_pixels}) {
        if (!std::isfinite(value) || value < 0) {
            PyErr_SetString(PyExc_ValueError,
                            "Viewport dimensions and minimum cell pixels must be finite and non-negative.");
            return nullptr;
        }
    }
    std::vector<Layer> layers;
    ViewportVisibilityInput visibility;
    if (!parse_hidden_layers(hidden_layers, layers, kNoItemLimit) ||
        !parse_visibility_input(hidden_cells, hidden_references, visibility))
        return nullptr;
    if (scene.geometry_count() >= kLargeSceneRecords) keep_freed_memory();
    // The pages the scene kept from its build go into this packet, or back to the system.
    SparePages spare = scene.spare_pages.take();
    FramedPacket packet;
    ErrorHandler error;
    if (!run_without_interpreter_lock(
            [&] {
                scene.build_query_frame(generation, max_instances.value, max_depth, layers, x0, y0, x1, y1,
                                        viewport_width, viewport_height, min_cell_pixels, visibility, packet, error);
            },
            "Unable to query viewport scene."))
        return nullptr;
    if (report_error_handler(error)) return nullptr;
    // A packet may hold tens of megabytes: it is framed straight into the bytes object.
    if (packet.size > uint64_t(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
    if (packet.size >= kLargePacket) keep_freed_memory();
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(packet.size));
    if (!bytes) return nullptr;
    uint8_t* at = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes));
    // The first large packets of a process land in memory it never touched and fault in a page at
    // a time (a fresh packet of 20 MB: about 5 ms more). They are not put on large pages: where
    // the system has handed its free memory back to the host, a fresh large page costs the host's
    // fault of all of it, and such a packet took 90 to 240 ms instead of 17 (measured, several
    // runs of the first views of a script); when the large pages were at hand it saved 3.5 ms.
    // The scene's first packet takes the pages its build kept instead, as far as they go. The
    // rest of a large packet's pages are asked for before it is written, a run of pages not in
    // memory at a time (the request walks pages in memory too, at a fifth of a fault each): a run
    // costs a fifth less than its faults, and the packet, then all in memory, is written through
    // streaming stores (2 ms less for a first packet of 20 MB, 13 of them kept by the build).
    uint64_t moved = 0;
    if (spare.size() && !spare.move_into(at, packet.size, moved)) {
        // Part of the bytes object is left without memory: it is never freed (nor used).
        return PyErr_NoMemory();
    }
    // (The bytes object is this call's alone until it returns: its pages are asked for, as they
    // are written, without the interpreter lock.)
    const auto write = [&] {
        if (packet.size >= kLargePacket) fault_in_absent_pages(at, packet.size);
        packet.write(at);
    };
    if (!run_without_interpreter_lock(write, "Unable to query viewport scene.")) {
        Py_DECREF(bytes);
        return nullptr;
    }
    return bytes;
}

}  // namespace rindle::py
