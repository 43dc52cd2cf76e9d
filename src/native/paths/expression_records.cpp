// Object-file record (type version 0) and JSON record of Expression, and the expression body
// that parametric path sections and profiles store inline.
#include <ostream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/json_store.h"
#include "core/properties.h"
#include "core/properties_json.h"
#include "core/tsr_stream.h"
#include "paths/expression.h"

namespace rindle {

// The records hold the parameters first and everything else after them, with parameter_count() as
// the boundary. Each group is written as a count followed by its entries. With 2 parameters and 5
// records, indexes 0 and 1 go out as bare names and indexes 2 to 4 as name, text and value.
void expression_body_to_tsr(std::ostream& out, const Expression& expression) {
    const auto& records = expression.records();
    write_tsr_uint(out, expression.parameter_count());
    for (size_t i = 0; i < expression.parameter_count(); ++i) write_tsr_string(out, records[i].name);
    write_tsr_uint(out, expression.expression_count());
    for (size_t i = expression.parameter_count(); i < records.size(); ++i) {
        write_tsr_string(out, records[i].name);
        write_tsr_string(out, records[i].text);
        // The value is stored for formulas as well as constants, so each entry has the same three
        // fields and needs no variant tag.
        write_tsr_double(out, records[i].value);
    }
}

// Fields are read in exactly the order expression_body_to_tsr writes them, since nothing in the
// data labels them. Entries are appended to the expression, so callers pass a newly made one.
void expression_body_from_tsr(Expression& expression, TsrStream& stream, ErrorHandler& error) {
    uint64_t parameters = stream.read_count(1);  // a name takes at least its length byte
    for (uint64_t i = 0; i < parameters; ++i) expression.add_parameter(read_tsr_string(stream));
    // The argument is the smallest possible entry: with both strings empty, 1 + 1 + 8 = 10 bytes.
    uint64_t expressions = stream.read_count(10);  // two lengths and a double
    for (uint64_t i = 0; i < expressions; ++i) {
        // Separate locals fix the reading order. Placed directly in the call as arguments, the
        // reads could run in any order and mix up the fields.
        std::string name = read_tsr_string(stream);
        std::string text = read_tsr_string(stream);
        double value = stream.read_double();
        expression.add_expression(std::move(name), std::move(text), value);
    }
    // Compiling comes last so that the whole set of names is present by then.
    expression.compile(error);
}

// Adds two keys to the caller's object, so the body sits beside the record's other members instead
// of in a nested object.
void expression_body_to_json(nlohmann::json& out, const Expression& expression) {
    const auto& records = expression.records();
    nlohmann::json parameters = nlohmann::json::array();
    for (size_t i = 0; i < expression.parameter_count(); ++i) parameters.push_back(records[i].name);
    nlohmann::json items = nlohmann::json::array();
    for (size_t i = expression.parameter_count(); i < records.size(); ++i) {
        const ExpressionRecord& record = records[i];
        // Unlike the object-file form, a formula keeps only its text here. A formula "2*a" is
        // stored as variant "str" with value "2*a", a constant 0.5 as variant "float64" with value
        // 0.5.
        if (record.is_formula()) items.push_back({{"name", record.name}, {"variant", "str"}, {"value", record.text}});
        else items.push_back({{"name", record.name}, {"variant", "float64"}, {"value", record.value}});
    }
    out["parameters"] = std::move(parameters);
    out["expressions"] = std::move(items);
}

// A missing key or a wrongly typed name throws a JSON library error. Like an unknown variant, this
// leaves the entries added so far in place and skips compilation.
void expression_body_from_json(const nlohmann::json& value, Expression& expression, ErrorHandler& error) {
    for (auto& name : value.at("parameters").get<std::vector<std::string>>()) expression.add_parameter(std::move(name));
    for (const auto& item : value.at("expressions")) {
        std::string name = item.at("name").get<std::string>();
        std::string variant = item.at("variant").get<std::string>();
        if (variant == "str") expression.add_expression(std::move(name), item.at("value").get<std::string>());
        else if (variant == "float64") expression.add_constant(std::move(name), json_to_double(item.at("value")));
        else throw std::runtime_error("Invalid expression variant: " + variant);
    }
    expression.compile(error);
}

namespace {

bool expression_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Expression>& expression,
                       ErrorHandler& error) {
    stream.write_type_header(out, *expression, 0, error);
    expression_body_to_tsr(out, *expression);
    return true;
}

std::shared_ptr<Expression> expression_from_tsr(TsrStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    // The header is read before the body and also delivers the properties, which are kept aside
    // until the expression exists to receive them.
    if (!stream.read_type_header(ObjectKind::Expression, 0, properties, error)) return nullptr;
    auto expression = std::make_shared<Expression>();
    expression_body_from_tsr(*expression, stream, error);
    expression->properties = properties;
    return expression;
}

nlohmann::json expression_to_json(Store& store, const std::shared_ptr<Expression>& expression, ErrorHandler& error) {
    nlohmann::json record = {{"type", static_cast<int>(ObjectKind::Expression)}, {"type_version", "0.0"}};
    expression_body_to_json(record, *expression);
    record["properties"] = properties_member_to_json(store, *expression, error);
    return record;
}

// The kind is checked before any member is touched. Properties are read last, and if that fails
// the finished expression is dropped and null returned.
std::shared_ptr<Expression> expression_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::Expression, error)) return nullptr;
    auto expression = std::make_shared<Expression>();
    expression_body_from_json(record, *expression, error);
    if (!properties_member_from_json(store, record, *expression, error)) return nullptr;
    return expression;
}

// This namespace-scope object is constructed during static initialization, without a call from
// here. The four functions have internal linkage, so other files reach them through these
// pointers.
RecordRegistration<Expression> records({.kind = ObjectKind::Expression,
                                        .to_tsr = expression_to_tsr,
                                        .from_tsr = expression_from_tsr,
                                        .to_json = expression_to_json,
                                        .from_json = expression_from_json});

}  // namespace

}  // namespace rindle
