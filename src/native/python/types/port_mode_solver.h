#pragma once
// What the mode solvers of planar and fibre ports share: their arguments, and the simulation,
// plane and solver objects of the package built around the extruded structures.
#include <memory>
#include <vector>

#include "core/vector.h"
#include "python/support/python.h"
#include "python/support/python_ref.h"
#include "technology/technology.h"

namespace rindle::py {

struct ModeSolverArguments {
    PyObject* frequency_object = nullptr;  // borrowed; reaches the package as given
    std::vector<double> frequencies;
    double fmax = 0.0;
    // Electrical when any frequency is below 6 THz.
    unsigned classification = kClassificationOptical;
    double refinement = 0.0;
    std::shared_ptr<Technology> technology;
    Ref technology_object;  // holds the technology's wrapper while the solver is built
    int group_index = 0;
    int use_angle_rotation = 0;
};

// Parses (frequencies, mesh_refinement=None, group_index=False, technology=None,
// use_angle_rotation=False) and checks them in order: at least one frequency (ValueError "At
// least 1 frequency value required."), all positive, a positive finite refinement (the
// configured default for None) and a Technology (the default technology for None). False with
// the Python error set.
bool parse_mode_solver_arguments(PyObject* args, PyObject* kwargs, ModeSolverArguments& out);

// Free-space wavelength at the largest frequency, in micrometres.
double mode_solver_wavelength(const ModeSolverArguments& arguments);

// The package object of the technology's background medium for the classification (a new
// reference); RuntimeError "Missing base model." without one.
PyObject* background_medium_object(const ModeSolverArguments& arguments);

// Simulation (with `boundary_spec` unless null) holding the structures, the mode plane (a Box of
// `center` and `plane_size`, internal units) and the ModeSolver on it. Borrowed arguments; a new
// reference or null with the package's error.
struct ModeSolverParts {
    PyObject* structures;
    PyObject* medium;
    PyObject* grid_spec;
    PyObject* boundary_spec;
    PyObject* mode_spec;
    Vector3d center;
    Vector3d plane_size;
    Vector3d simulation_size;
    char direction;
};
PyObject* make_sorvex_mode_solver(const ModeSolverArguments& arguments, const ModeSolverParts& parts);

}  // namespace rindle::py
