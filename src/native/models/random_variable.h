#pragma once
// A named Monte-Carlo parameter of a parametric object: a fixed value, a normal distribution, a
// uniform range or a discrete set of values. The values are Python objects, so the one
// implementation (PyRandomVariable) lives with the bindings; the core stores and reads variables
// through this interface.
#include <iosfwd>
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.h"
#include "core/error_handler.h"

namespace rindle {

class TsrStream;
class Store;

enum RandomVariableVariant : int32_t {
    kVariantFixed = 0,
    kVariantNormal = 1,
    kVariantUniform = 2,
    kVariantDiscrete = 3,
};

class RandomVariable : public BaseType {
public:
    RandomVariable() : BaseType(ObjectKind::RandomVariable) {}
    ~RandomVariable() override = default;

    // The variable's own content after the record head (variant, name, value specification).
    virtual bool write_tsr(std::ostream& out, TsrStream& stream, ErrorHandler& error) = 0;
    // Called on the start-up prototype: a new variable read at the stream's input position.
    virtual std::shared_ptr<RandomVariable> read_tsr(TsrStream& stream, ErrorHandler& error) const = 0;
    // Fills "variant", "name" and "value_spec"; false when the content cannot be converted.
    virtual bool to_json(nlohmann::json& out, Store& store, ErrorHandler& error) = 0;
    // Called on the start-up prototype: a new variable from those three members.
    virtual std::shared_ptr<RandomVariable> from_json(const nlohmann::json& value, Store& store,
                                                      ErrorHandler& error) const = 0;
};

// The start-up prototype through which stored variables are rebuilt; null without the bindings.
std::shared_ptr<RandomVariable> random_variable_prototype();

// Records: the common head (kind 3, type version 0, properties) around the variable's content.
bool random_variable_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<RandomVariable>& variable,
                            ErrorHandler& error);
std::shared_ptr<RandomVariable> random_variable_from_tsr(TsrStream& stream, ErrorHandler& error);
nlohmann::json random_variable_to_json(Store& store, const std::shared_ptr<RandomVariable>& variable,
                                       ErrorHandler& error);
std::shared_ptr<RandomVariable> random_variable_from_json(Store& store, const nlohmann::json& record,
                                                          ErrorHandler& error);

// The standard normal quantile (Wichura's AS 241); -inf for x <= 0 and +inf for x >= 1.
double inverse_normal_cdf(double x);

}  // namespace rindle
