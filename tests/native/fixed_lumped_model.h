#pragma once
// A lumped model whose MNA matrix is a fixed one (null for none), for tests that need a concrete
// model without Python.
#include <memory>
#include <vector>

#include "models/lumped_model.h"

namespace rindle {

class FixedLumpedModel : public LumpedModel {
public:
    std::shared_ptr<Model> copy(bool, DeepCopyMap&) override { return nullptr; }
    bool equals(const std::shared_ptr<Model>&, ErrorHandler&) override { return false; }
    bool write_tsr(std::ostream&, TsrStream&, ErrorHandler&) override { return false; }
    std::shared_ptr<Model> read_tsr(TsrStream&, ErrorHandler&) const override { return nullptr; }
    bool to_json(nlohmann::json&, Store&, ErrorHandler&) override { return false; }
    std::shared_ptr<Model> from_json(const nlohmann::json&, Store&, ErrorHandler&) const override { return nullptr; }
    std::shared_ptr<MNAMatrix> mna_matrix(const std::shared_ptr<Component>&, const std::vector<double>&, bool, _object*,
                                          ErrorHandler&) override {
        ++calls;
        return matrix;
    }
    bool failure_pending() const override { return pending; }

    std::shared_ptr<MNAMatrix> matrix;
    bool pending = false;
    int calls = 0;
};

}  // namespace rindle
