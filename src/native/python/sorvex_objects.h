/*
 * Declares the single table through which native code reaches sorvex's Python objects without
 * repeating attribute lookups. Its slots start null, so import_sorvex_objects must have returned
 * true before code relies on them.
 */
#pragma once
// References to the simulation package's classes and functions, fetched once at import.
#include "python/python.h"

namespace rindle::py {

// The slots are plain pointers and the struct has no destructor, so no reference is released when
// the process ends, at a time when the interpreter may already be gone.
struct SorvexObjects {
    PyObject* empty_tuple = nullptr;
    PyObject* sorvex = nullptr;
    PyObject* trimesh = nullptr;
    PyObject* deepcopy = nullptr;
    PyObject* ModeSolver = nullptr;
    PyObject* WebError = nullptr;
    PyObject* http_get = nullptr;
    PyObject* logging = nullptr;
    PyObject* SorvexBaseModel = nullptr;
    PyObject* ComplexPolySlabBase = nullptr;
    PyObject* Box = nullptr;
    PyObject* Cylinder = nullptr;
    PyObject* PolySlab = nullptr;
    PyObject* TriangleMesh = nullptr;
    PyObject* GeometryGroup = nullptr;
    PyObject* ClipOperation = nullptr;
    PyObject* Transformed = nullptr;
    PyObject* MeshOverrideStructure = nullptr;
    // An underscore after a class name marks an attribute of that class: this one is
    // GridSpec.auto.
    PyObject* GridSpec_auto = nullptr;
    PyObject* LayerRefinementSpec_from_layer_bounds = nullptr;
    PyObject* CornerFinderSpec = nullptr;
    PyObject* GridRefinement = nullptr;
    PyObject* ModeSpec = nullptr;
    PyObject* ModeSortSpec = nullptr;
    PyObject* Structure = nullptr;
    PyObject* Simulation = nullptr;
    PyObject* ModeMonitor = nullptr;
    PyObject* GaussianOverlapMonitor = nullptr;
    PyObject* ModeSource = nullptr;
    PyObject* GaussianBeam = nullptr;
    PyObject* GaussianPulse_from_frequency_range = nullptr;
    PyObject* Medium = nullptr;
    // An instance rather than a class: Medium().
    PyObject* default_medium = nullptr;
    PyObject* LossyMetalMedium = nullptr;
    // Passed PyMapping_Check during the import, so it can be read by key.
    PyObject* material_library = nullptr;
    PyObject* PEC = nullptr;
    // An instance too: the result of BoundarySpec.all_sides(Periodic()).
    PyObject* periodic_boundary = nullptr;
    PyObject* AxisAlignedVoltageIntegral = nullptr;
    PyObject* AxisAlignedCurrentIntegral = nullptr;
    PyObject* Custom2DVoltageIntegral = nullptr;
    PyObject* Custom2DCurrentIntegral = nullptr;
    PyObject* ImpedanceCalculator = nullptr;
};

extern SorvexObjects sorvex;

// Fetches everything above; false with the first failure's exception pending.
bool import_sorvex_objects();

}  // namespace rindle::py
