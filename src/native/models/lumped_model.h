#pragma once
// A model that describes an electrical subcircuit by its modified-nodal-analysis matrix; its
// port map says which terminals form each port, so the S matrix follows from the MNA matrix.
#include <memory>
#include <string>
#include <vector>

#include "circuit/mna_to_s.h"
#include "models/model.h"

namespace rindle {

class LumpedModel : public Model {
public:
    LumpedModel() = default;
    ~LumpedModel() override;

    std::string class_name() override;
    // The MNA matrix converted through the port map. The result's ports are the port map's; the
    // component area attaches the component's own ports (component_model_s_matrix).
    std::shared_ptr<SMatrix> s_matrix(const std::shared_ptr<Component>& component,
                                      const std::vector<double>& frequencies, bool show_progress, _object* kwargs,
                                      ErrorHandler& error) override;
    std::shared_ptr<TimeStepper> time_stepper() override;
    bool has_port_map() const override { return true; }

    // The MNA matrix of the component at the frequencies; null on failure, with the reason
    // recorded or a Python exception pending.
    virtual std::shared_ptr<MNAMatrix> mna_matrix(const std::shared_ptr<Component>& component,
                                                  const std::vector<double>& frequencies, bool show_progress,
                                                  _object* kwargs, ErrorHandler& error) = 0;
    // True when a failure of the model's own code is waiting for the caller (a Python exception
    // raised by `mna_matrix`), which a missing matrix must not hide.
    virtual bool failure_pending() const { return false; }

    LumpedPortMap port_map;
};

}  // namespace rindle
