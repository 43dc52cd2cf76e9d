/*
 * Turns a lumped circuit model into an S matrix in two steps: the concrete model supplies the MNA
 * matrix through mna_matrix, and mna_to_s_matrix converts it with port_map. The port map must be
 * filled before s_matrix is called, and a failure at either step ends in a null result.
 */
#include "models/lumped_model.h"

#include "circuit/s_matrix.h"

namespace rindle {

LumpedModel::~LumpedModel() = default;

std::string LumpedModel::class_name() { return "LumpedModel"; }

std::shared_ptr<SMatrix> LumpedModel::s_matrix(const std::shared_ptr<Component>& component,
                                               const std::vector<double>& frequencies, bool show_progress,
                                               _object* kwargs, ErrorHandler& error) {
    if (!component) {
        error.set_error("LumpedModel::s_matrix called with null component.");
        return nullptr;
    }
    if (port_map.empty()) {
        error.set_error("LumpedModel port_map is empty. Must specify terminal-to-port mapping.");
        return nullptr;
    }
    std::shared_ptr<MNAMatrix> mna = mna_matrix(component, frequencies, show_progress, kwargs, error);
    // A recorded error wins even if a matrix came back, and it is passed on without being replaced
    // by the message for a null matrix.
    if (error.has_error()) return nullptr;
    if (!mna) {
        // The model's own exception, when it raised one, is what the caller sees.
        if (!failure_pending()) error.set_error("LumpedModel::mna_matrix returned a null MNA matrix.");
        return nullptr;
    }
    std::shared_ptr<SMatrix> result = mna_to_s_matrix(mna, port_map, error);
    if (error.has_error() || !result) return nullptr;
    return result;
}

// A lumped model brings no time stepper of its own.
std::shared_ptr<TimeStepper> LumpedModel::time_stepper() { return nullptr; }

}  // namespace rindle
