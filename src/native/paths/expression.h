#pragma once
// A chain of named scalar formulas over named parameters. Each formula sees the parameters
// and the records before it by name; evaluating runs the compiled formulas in order.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <iosfwd>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.h"
#include "core/error_handler.h"
#include "paths/expression_evaluator.h"

namespace rindle {

struct ExpressionRecord {
    std::string name;
    std::string text;  // empty for a parameter or a constant
    double value = 0;
    CompiledFormula compiled;  // never copied

    bool is_formula() const { return !text.empty(); }
};

class Expression : public BaseType {
public:
    explicit Expression(std::vector<std::string> parameter_names = {});
    // Copies names, texts and values, then compiles the copy against its own records.
    Expression(const Expression& other);
    Expression& operator=(const Expression&) = delete;
    ~Expression() override = default;

    // Appends a parameter; refused (false) once sealed or after the first expression.
    bool add_parameter(std::string name);
    // Both do nothing once the expression is sealed by compile().
    void add_expression(std::string name, std::string text, double value = 0);
    void add_constant(std::string name, double value);

    // Takes the other's parameter count, appends copies of all its records, and compiles
    // every formula again (the record values may have moved).
    bool merge(const Expression& other, ErrorHandler& error);

    // Compiles every formula not compiled yet; seals the expression whatever the outcome.
    bool compile(ErrorHandler& error);

    // Sets the single parameter to u and evaluates; false (nothing done) unless there is
    // exactly one parameter.
    bool evaluate(double u);
    // Sets every parameter and evaluates; false (nothing done) on a count mismatch.
    bool evaluate_parameters(const std::vector<double>& values);

    // The value of a record, the index taken modulo the record count (-1 is the last one);
    // null without records. Valid while no record is added.
    double* value_at(int64_t index);
    // The values of the records after the parameters.
    std::vector<double> expression_values() const;

    std::string to_string(bool repr) const override;

    size_t parameter_count() const { return parameter_count_; }
    size_t expression_count() const { return records_.size() - parameter_count_; }
    const std::vector<ExpressionRecord>& records() const { return records_; }
    bool sealed() const { return sealed_; }

    bool operator==(const Expression& other) const;
    bool operator!=(const Expression& other) const { return !(*this == other); }

private:
    void evaluate_after_parameters();

    std::vector<ExpressionRecord> records_;
    uint64_t parameter_count_ = 0;
    bool sealed_ = false;
};

// Same parameters, same expression names and texts, and equal constant values.
bool expression_equal(const Expression& a, const Expression& b);

class TsrStream;
class Store;

// The body of an expression inside another record (a parametric path section or profile):
// parameter names, then the expressions' names, texts and values. The readers fill an empty
// expression and compile it; a compilation error stays recorded in `error`. The body readers
// throw on malformed data (the stores turn that into the recorded error).
void expression_body_to_tsr(std::ostream& out, const Expression& expression);
void expression_body_from_tsr(Expression& expression, TsrStream& stream, ErrorHandler& error);
void expression_body_to_json(nlohmann::json& out, const Expression& expression);
void expression_body_from_json(const nlohmann::json& value, Expression& expression, ErrorHandler& error);

}  // namespace rindle
