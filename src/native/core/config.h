#pragma once
// The process-wide configuration record.
#include <cstdint>
#include <memory>

namespace rindle {

class Technology;
class Native;
class BaseType;
class ParametricData;
class UpdateKwargs;

struct Config {
    int64_t grid = 100;       // internal units (1e-5 um), at least 4
    int64_t tolerance = 500;  // internal units, at least 1
    double default_mesh_refinement = 20.0;
    std::shared_ptr<Technology> default_technology;
    std::shared_ptr<Native> default_time_steppers;
    std::shared_ptr<Native> default_kwargs;
    int64_t svg_reference_depth = -1;
    double svg_label_scaling = -1.0;
    bool svg_ports = true;
    bool svg_port_names = true;
    bool svg_labels = true;
    bool svg_virtual_connections = true;
    bool svg_reference_names = false;
    bool svg_reference_ports = false;
    bool svg_reference_port_names = false;
    bool svg_reference_labels = false;
    bool use_local_mode_solver = false;
    // Bytes of memory that the repetitions of a loaded layout file may expand into, per byte of the
    // file (see layout/import_builder.h).
    uint64_t layout_expansion_ratio = 4096;

    // Start-up prototypes: stored-data readers build Python-backed objects through them.
    struct Prototypes {
        std::shared_ptr<Native> native;
        std::shared_ptr<BaseType> medium;
        std::shared_ptr<BaseType> model;
        std::shared_ptr<BaseType> time_stepper;
        std::shared_ptr<BaseType> random_variable;
        std::shared_ptr<ParametricData> parametric_data;
        std::shared_ptr<UpdateKwargs> update_kwargs;
    } prototypes;
};

extern Config config;

constexpr int64_t kMinimumGrid = 4;

}  // namespace rindle
