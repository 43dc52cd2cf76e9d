// The models of a component: automatic model names, the active model of a classification
// computing the S matrix or setting up a time stepper, and a model's S matrix with the component's
// ports attached (a lumped model's result has the port map's names only).
#include <string>

#include "circuit/s_matrix.h"
#include "component/component.h"
#include "component/component_models.h"
#include "models/lumped_model.h"
#include "models/model.h"

namespace rindle {

// Tries the bare class name first, then appends 1, 2 and so on until the component holds no model
// of that name. With "M" and "M1" taken the model is stored as "M2", so an existing model is not
// replaced. The model is dereferenced for its class name and must not be null.
std::string Component::add_model(std::shared_ptr<Model> model, bool set_active_optical, bool set_active_electrical) {
    const std::string base = model->class_name();
    std::string name = base;
    for (uint64_t counter = 1; models.count(name); ++counter) name = base + std::to_string(counter);
    // The name is complete before the pointer is moved away here.
    set_model(std::move(model), name, set_active_optical, set_active_electrical);
    return name;
}

namespace {

// The active model of a classification, or the error naming the component.
std::shared_ptr<Model> model_for(const Component& component, bool electrical, ErrorHandler& error) {
    // A null result covers both an active name that was not set and one that no longer matches an
    // entry in the map. Callers only test for null, since the error is already set.
    std::shared_ptr<Model> model = component.active_model(electrical);
    if (!model)
        error.set_error(
            (electrical ? "No active electrical model found in component '" : "No active model found in component '") +
            component.name + "'.");
    return model;
}

}  // namespace

std::shared_ptr<SMatrix> Component::s_matrix(const std::shared_ptr<Component>& component,
                                             const std::vector<double>& frequencies, bool show_progress,
                                             _object* kwargs, ErrorHandler& error) {
    // The frequencies alone decide whether the optical or the electrical active model answers; the
    // caller does not pass a classification.
    std::shared_ptr<Model> model = model_for(*component, frequencies_are_electrical(frequencies), error);
    if (!model) return nullptr;
    return component_model_s_matrix(*model, component, frequencies, show_progress, kwargs, error);
}

std::shared_ptr<TimeStepper> Component::setup_time_stepper(const std::shared_ptr<Component>& component,
                                                           bool show_progress, _object* kwargs, ErrorHandler& error,
                                                           double time_step, double carrier_frequency) {
    // A positive carrier frequency decides the classification. Without one, the sampling rate 1 /
    // time_step stands in for it, so a long step selects the electrical model and a very short one
    // the optical model.
    const bool electrical =
        carrier_frequency > 0 ? carrier_frequency < kOpticalFrequencyLimit : 1.0 / time_step < kOpticalFrequencyLimit;
    std::shared_ptr<Model> model = model_for(*component, electrical, error);
    if (!model) return nullptr;
    return Model::setup_time_stepper(*model, component, show_progress, kwargs, error, time_step, carrier_frequency);
}

std::shared_ptr<SMatrix> component_model_s_matrix(Model& model, const std::shared_ptr<Component>& component,
                                                  const std::vector<double>& frequencies, bool show_progress,
                                                  _object* kwargs, ErrorHandler& error) {
    std::shared_ptr<SMatrix> result = model.s_matrix(component, frequencies, show_progress, kwargs, error);
    // The cast gives null for models that are not lumped, and their result is returned as the
    // model built it. A null result is also passed on unchanged.
    if (const auto* lumped = dynamic_cast<const LumpedModel*>(&model); lumped && result && component)
        attach_component_ports(*result, *component, lumped->port_map);
    return result;
}

void attach_component_ports(SMatrix& s_matrix, const Component& component, const LumpedPortMap& port_map) {
    // Both lookups use find, so a name missing on either side is skipped and no empty entry is
    // created. Only the pointer in an existing slot is replaced; the set of port names in the S
    // matrix stays the same.
    for (const auto& entry : port_map) {
        auto port = component.ports.find(entry.first);
        auto slot = s_matrix.ports.find(entry.first);
        if (port != component.ports.end() && slot != s_matrix.ports.end()) slot->second = port->second;
    }
}

}  // namespace rindle
