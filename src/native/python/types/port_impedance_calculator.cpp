// Impedance calculators of the simulation package for electrical ports: the voltage and current
// paths of the port's spec placed on the port's plane, as axis-aligned integrals where they are
// straight lines or rectangles and as custom 2D integrals otherwise.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/vector.h"
#include "geometry/polygon.h"
#include "ports/port.h"
#include "python/adapters/sorvex_objects.h"
#include "python/support/convert.h"
#include "python/support/initialized_core.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/types/port_sorvex_methods.h"
#include "python/types/port_type.h"
#include "technology/port_spec.h"
#include "core/units.h"

namespace rindle::py {

namespace {

constexpr char kPortImpedanceCalculatorUninitialized[] = "Port has not been initialized.";
constexpr double kMicrometer = kMicronsPerUnit;

// The port's plane: where the path coordinates (u across the port, v up) land.
struct PathFrame {
    int axis;        // normal of the plane, 0 (x) or 1 (y)
    double normal;   // plane position along the axis, µm
    double lateral;  // port center along the other planar axis, µm
    double scale;    // signed factor of u: σ / cos θ
    int sigma;       // +1 when u runs along the other planar axis, else -1
    char direction;

    double map_u(int64_t u) const { return double(u) * kMicrometer * scale + lateral; }
};

struct PathExtent {
    int64_t umin, umax, vmin, vmax;
};

PathExtent extent_of(const std::vector<Vector2i>& path) {
    PathExtent e{path[0][0], path[0][0], path[0][1], path[0][1]};
    for (const Vector2i& p : path) {
        e.umin = std::min(e.umin, (int64_t)p[0]);
        e.umax = std::max(e.umax, (int64_t)p[0]);
        e.vmin = std::min(e.vmin, (int64_t)p[1]);
        e.vmax = std::max(e.vmax, (int64_t)p[1]);
    }
    return e;
}

// Center and size of the path's bounding box on the plane, as two tuples of µm.
bool path_box(const PathFrame& frame, const PathExtent& e, Ref& center, Ref& size) {
    const double a = frame.map_u(e.umin), b = frame.map_u(e.umax);
    double c[3], s[3];
    c[frame.axis] = frame.normal;
    s[frame.axis] = 0.0;
    c[1 - frame.axis] = (a + b) / 2;
    s[1 - frame.axis] = std::fabs(b - a);
    c[2] = (double(e.vmin) + double(e.vmax)) * kMicrometer / 2;
    s[2] = (double(e.vmax) - double(e.vmin)) * kMicrometer;
    center = Ref::steal(Py_BuildValue("(ddd)", c[0], c[1], c[2]));
    size = Ref::steal(Py_BuildValue("(ddd)", s[0], s[1], s[2]));
    return center && size;
}

// The mapped points as an (n, 2) float64 array; `close` repeats the first point at the end when
// the last one differs from it.
PyObject* mapped_vertices(const PathFrame& frame, const std::vector<Vector2i>& path, bool close) {
    std::vector<Vector2d> points;
    points.reserve(path.size() + 1);
    for (const Vector2i& p : path) points.push_back(Vector2d{frame.map_u(p[0]), double(p[1]) * kMicrometer});
    if (close && path.back() != path.front()) points.push_back(points.front());
    return vectors2d_to_array(points);
}

PyObject* custom_integral(PyObject* callee, const PathFrame& frame, const std::vector<Vector2i>& path, bool close) {
    Ref vertices = Ref::steal(mapped_vertices(frame, path, close));
    if (!vertices) return nullptr;
    return call_sorvex_taking(
        callee, Py_BuildValue("{sisdsO}", "axis", frame.axis, "position", frame.normal, "vertices", vertices.get()));
}

// The integral of the voltage path; Py_None (a new reference) when there is none.
PyObject* voltage_integral(const PathFrame& frame, const std::vector<Vector2i>& path, PyObject* extrapolate,
                           PyObject* snap) {
    if (path.empty()) Py_RETURN_NONE;
    if (path.size() == 1) {
        if (PyErr_WarnEx(PyExc_RuntimeWarning, "Voltage integral path must have at least 2 vertices to be valid.", 1) <
            0)
            return nullptr;
        Py_RETURN_NONE;
    }
    const PathExtent e = extent_of(path);
    if (e.umin != e.umax && e.vmin != e.vmax)
        return custom_integral(sorvex.py_custom_2d_voltage_integral, frame, path, false);
    // The integral runs from low to high coordinates; the sign says whether the path ran the
    // other way.
    const int64_t mu = int64_t(((__int128)e.umin + e.umax) / 2), mv = int64_t(((__int128)e.vmin + e.vmax) / 2);
    const Vector2i& first = path.front();
    const bool starts_low = first[0] < mu || (first[0] == mu && first[1] < mv);
    const bool positive = (frame.sigma > 0) == starts_low;
    Ref center, size;
    if (!path_box(frame, e, center, size)) return nullptr;
    return call_sorvex_taking(
        sorvex.py_axis_aligned_voltage_integral,
        Py_BuildValue("{sOsOsssOsO}", "center", center.get(), "size", size.get(), "sign", positive ? "+" : "-",
                      "extrapolate_to_endpoints", extrapolate, "snap_path_to_grid", snap));
}

// The integral of the current contour; Py_None (a new reference) when there is none.
PyObject* current_integral(const PathFrame& frame, const std::vector<Vector2i>& path, PyObject* snap) {
    if (path.empty()) Py_RETURN_NONE;
    if (path.size() < 3) {
        if (PyErr_WarnEx(PyExc_RuntimeWarning, "Current integral path must have at least 3 vertices to be valid.", 1) <
            0)
            return nullptr;
        Py_RETURN_NONE;
    }
    const PathExtent e = extent_of(path);
    const ExactArea area = ring_signed_area(path);
    // Differences of two 64-bit values fit in 64 unsigned bits.
    const uint128 box_area =
        uint128(uint64_t(e.umax) - uint64_t(e.umin)) * uint128(uint64_t(e.vmax) - uint64_t(e.vmin));
    if (area.magnitude != box_area) return custom_integral(sorvex.py_custom_2d_current_integral, frame, path, true);
    const bool counter_clockwise = !area.negative && !area.is_zero();
    const bool positive = frame.direction == '+' ? counter_clockwise : !counter_clockwise;
    Ref center, size;
    if (!path_box(frame, e, center, size)) return nullptr;
    return call_sorvex_taking(sorvex.py_axis_aligned_current_integral,
                              Py_BuildValue("{sOsOsssO}", "center", center.get(), "size", size.get(), "sign",
                                            positive ? "+" : "-", "snap_contour_to_grid", snap));
}

}  // namespace

PyObject* port_to_sorvex_impedance_calculator(PyObject* self, PyObject* args, PyObject* kwargs) {
    Port* port = initialized_core<Port>(self, kPortImpedanceCalculatorUninitialized);
    if (!port) return nullptr;
    if (!port->is_electrical()) {
        PyErr_SetString(PyExc_TypeError, "Only electrical ports can export an impedance calculator.");
        return nullptr;
    }
    static const char* keywords[] = {"extrapolate_to_endpoints", "snap_to_grid", nullptr};
    PyObject* extrapolate = Py_True;
    PyObject* snap = Py_True;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:to_sorvex_impedance_calculator", (char**)keywords, &extrapolate,
                                     &snap))
        return nullptr;
    PlanarAxisAlignedProperties properties;
    // Only the plane is needed, but a mode specification the package refuses ends the call.
    Ref mode_spec = Ref::steal(port_to_sorvex_mode_spec(*port, false, false, properties));
    if (!mode_spec) return nullptr;
    const ElectricalSpec& electrical = *port->spec->electrical_spec;
    if (electrical.voltage_path.size() < 2 && electrical.current_path.size() < 3) {
        PyErr_SetString(PyExc_RuntimeError,
                        "At least one of 'voltage_path' or 'current_path' must be specified in the electrical "
                        "PortSpec to export an impedance calculator. Fully automatic impedance calculation will be "
                        "available in a future release.");
        return nullptr;
    }
    PathFrame frame;
    frame.axis = properties.axis;
    frame.direction = properties.direction;
    frame.sigma = (properties.axis == 0) == (properties.direction == '+') ? 1 : -1;
    frame.scale = frame.sigma / std::cos(properties.angle_theta * M_PI / 180);
    frame.normal = double(properties.center[properties.axis]) * kMicrometer;
    frame.lateral = double(properties.center[1 - properties.axis]) * kMicrometer;
    Ref voltage = Ref::steal(voltage_integral(frame, electrical.voltage_path, extrapolate, snap));
    if (!voltage) return nullptr;
    Ref current = Ref::steal(current_integral(frame, electrical.current_path, snap));
    if (!current) return nullptr;
    return call_sorvex_taking(sorvex.py_impedance_calculator, Py_BuildValue("{sOsO}", "voltage_integral", voltage.get(),
                                                                            "current_integral", current.get()));
}

namespace {

MethodRegistration port_impedance_calculator_method_registration(
    &port_type,
    {
        PyMethodDef{"to_sorvex_impedance_calculator", (PyCFunction)(void (*)(void))port_to_sorvex_impedance_calculator,
                    METH_VARARGS | METH_KEYWORDS,
                    "to_sorvex_impedance_calculator($self, extrapolate_to_endpoints=True, snap_to_grid=True)\n--\n\n"
                    "Impedance calculator from the voltage and current paths of this electrical port.\n\nArgs:\n"
                    "    extrapolate_to_endpoints: Passed to the voltage integral.\n"
                    "    snap_to_grid: Snap the integration paths to the simulation grid.\n\n"
                    "Returns:\n    Sorvex ImpedanceCalculator."},
    });

}  // namespace

}  // namespace rindle::py
