#pragma once
// What a component computes its scattering matrix with. The core knows models only through this
// interface (and its lumped refinement, lumped_model.h); every concrete model is a Python class,
// reached through the adapters of the bindings.
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.h"
#include "core/error_handler.h"

namespace rindle {

class Component;
class SMatrix;
class TimeStepper;
class ParametricData;
class TsrStream;
class Store;
struct DeepCopyMap;

// Frequencies from this one up are optical; below it electrical (Hz).
constexpr double kOpticalFrequencyLimit = 6e12;

// True when any frequency is below the optical limit (an empty list is optical).
bool frequencies_are_electrical(const std::vector<double>& frequencies);

class Model : public BaseType {
public:
    Model() : BaseType(ObjectKind::Model) {}
    ~Model() override;

    std::string to_string(bool repr) const override;

    // The name a component proposes when the model is added without one.
    virtual std::string class_name();
    // A copy through the memo of one copy operation; null on failure (a Python exception may
    // be pending).
    virtual std::shared_ptr<Model> copy(bool deep, DeepCopyMap& map) = 0;
    // The S matrix of the component at the frequencies (Hz). `kwargs` is the caller's Python
    // dictionary of model arguments, or null. Null on failure, with the reason recorded or a
    // Python exception pending.
    virtual std::shared_ptr<SMatrix> s_matrix(const std::shared_ptr<Component>& component,
                                              const std::vector<double>& frequencies, bool show_progress,
                                              _object* kwargs, ErrorHandler& error) = 0;
    // The stepper used when none is assigned (never the assigned one); null when there is none.
    virtual std::shared_ptr<TimeStepper> time_stepper() = 0;
    virtual bool has_port_map() const { return false; }
    virtual bool equals(const std::shared_ptr<Model>& other, ErrorHandler& error) = 0;
    // The class record inside the model's object-file and JSON records.
    virtual bool write_tsr(std::ostream& out, TsrStream& stream, ErrorHandler& error) = 0;
    // Called on the start-up prototype: a new model read at the stream's input position.
    virtual std::shared_ptr<Model> read_tsr(TsrStream& stream, ErrorHandler& error) const = 0;
    virtual bool to_json(nlohmann::json& out, Store& store, ErrorHandler& error) = 0;
    // Called on the start-up prototype: a new model from the record's class members.
    virtual std::shared_ptr<Model> from_json(const nlohmann::json& record, Store& store, ErrorHandler& error) const = 0;

    // A copy of the assigned (else default) stepper set up for the component; null with the
    // reason recorded when there is none or the set-up fails. The stored stepper is never set up.
    static std::shared_ptr<TimeStepper> setup_time_stepper(Model& model, const std::shared_ptr<Component>& component,
                                                           bool show_progress, _object* kwargs, ErrorHandler& error,
                                                           double time_step, double carrier_frequency);

    // Assigned explicitly (or restored from a record); empty means the default applies.
    std::shared_ptr<TimeStepper> assigned_time_stepper;
    std::shared_ptr<ParametricData> parametric_data;
};

// The start-up prototype through which stored models are rebuilt; null without the bindings.
std::shared_ptr<Model> model_prototype();

// Records (kind 24): the model-level part around the model's class record.
bool model_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Model>& model, ErrorHandler& error);
std::shared_ptr<Model> model_from_tsr(TsrStream& stream, ErrorHandler& error);
nlohmann::json model_to_json(Store& store, const std::shared_ptr<Model>& model, ErrorHandler& error);
std::shared_ptr<Model> model_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);

}  // namespace rindle
