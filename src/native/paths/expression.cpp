/*
 * Keeps a list of named records, parameters first and then formulas and constants, and evaluates
 * the formulas in list order. Compiling binds each formula to the addresses of the values of
 * earlier records, so the list must not grow or move while compiled formulas are in use; the
 * sealed flag makes the add methods refuse changes from then on. Callers add records, compile
 * once, then set the parameters and read the results back from the same records. Copying and
 * merging build fresh records and compile again.
 */
#include "paths/expression.h"

#include <sstream>

#include "core/text_format.h"

namespace rindle {

Expression::Expression(std::vector<std::string> parameter_names) : BaseType(ObjectKind::Expression) {
    records_.reserve(parameter_names.size());
    for (auto& name : parameter_names) {
        ExpressionRecord record;
        record.name = std::move(name);
        records_.push_back(std::move(record));
    }
    parameter_count_ = records_.size();
}

namespace {

// Names, texts and values; compiled formulas belong to their own records and are never shared.
std::vector<ExpressionRecord> uncompiled_copies(const std::vector<ExpressionRecord>& records) {
    std::vector<ExpressionRecord> copies;
    copies.reserve(records.size());
    for (const auto& source : records) {
        ExpressionRecord record;
        record.name = source.name;
        record.text = source.text;
        record.value = source.value;
        copies.push_back(std::move(record));
    }
    return copies;
}

}  // namespace

// The copy comes out sealed even if the source was still open, because compile() seals it.
// Compilation errors are dropped here; a formula that fails has no compiled form and keeps its
// copied value.
Expression::Expression(const Expression& other)
    : BaseType(other), records_(uncompiled_copies(other.records_)), parameter_count_(other.parameter_count_) {
    ErrorHandler scratch;
    compile(scratch);
}

bool Expression::add_parameter(std::string name) {
    // Parameters must form the front of the list, since parameter_count_ alone separates them from
    // the rest; more records than parameters means that an expression has already been added.
    if (sealed_ || records_.size() != parameter_count_) return false;
    ExpressionRecord record;
    record.name = std::move(name);
    records_.push_back(std::move(record));
    ++parameter_count_;
    return true;
}

// An empty text makes the record a constant. For a formula, the value given is what readers see
// until the first evaluation.
void Expression::add_expression(std::string name, std::string text, double value) {
    if (sealed_) return;
    ExpressionRecord record;
    record.name = std::move(name);
    record.text = std::move(text);
    record.value = value;
    records_.push_back(std::move(record));
}

void Expression::add_constant(std::string name, double value) {
    if (sealed_) return;
    ExpressionRecord record;
    record.name = std::move(name);
    record.value = value;
    records_.push_back(std::move(record));
}

bool Expression::merge(const Expression& other, ErrorHandler& error) {
    // The copies are taken before this object changes, so merging an expression with itself also
    // works.
    std::vector<ExpressionRecord> copies = uncompiled_copies(other.records_);
    // Appending can move the records and leave compiled formulas with stale addresses. They are
    // dropped here because compile() skips records that already have a compiled form.
    for (auto& record : records_) record.compiled.reset();
    for (auto& record : copies) records_.push_back(std::move(record));
    parameter_count_ = other.parameter_count_;
    sealed_ = false;
    return compile(error);
}

bool Expression::compile(ErrorHandler& error) {
    // Set before anything can fail, because formulas compiled ahead of an error already hold
    // addresses into the list.
    sealed_ = true;
    // Slot i binds record i's name to the address of its value; the formula of record i
    // sees slots 0 to i-1 only.
    std::vector<ExprBinding> table(records_.size(), ExprBinding{"", nullptr});
    for (size_t i = 0; i < records_.size(); ++i) {
        ExpressionRecord& record = records_[i];
        if (record.is_formula() && !record.compiled) {
            int position = 0;
            record.compiled.reset(expr_compile(record.text.c_str(), table.data(), static_cast<int>(i), &position));
            if (!record.compiled) {
                error.set_error("Compilation error near position " + std::to_string(position) + " in expression \"" +
                                record.text + "\".");
                // Stops at the first failure, so later formulas stay uncompiled and evaluation
                // passes over them.
                return false;
            }
        }
        // A name holding a NUL can never match an identifier; binding it as "" keeps it unmatched
        // instead of matching its first part.
        bool plain_name = record.name.find('\0') == std::string::npos;
        table[i] = ExprBinding{plain_name ? record.name.c_str() : "", &record.value};
    }
    return true;
}

void Expression::evaluate_after_parameters() {
    // List order matters because a formula reads the stored values of earlier records. With u = 3,
    // a = "u*2" and b = "a+1", a becomes 6 first and b then becomes 7.
    for (size_t i = parameter_count_; i < records_.size(); ++i) {
        ExpressionRecord& record = records_[i];
        if (record.compiled) record.value = expr_evaluate(record.compiled.get());
    }
}

bool Expression::evaluate(double u) {
    if (parameter_count_ != 1) return false;
    records_[0].value = u;
    evaluate_after_parameters();
    return true;
}

bool Expression::evaluate_parameters(const std::vector<double>& values) {
    if (values.size() != parameter_count_) return false;
    for (size_t i = 0; i < values.size(); ++i) records_[i].value = values[i];
    evaluate_after_parameters();
    return true;
}

double* Expression::value_at(int64_t index) {
    if (records_.empty()) return nullptr;
    int64_t count = static_cast<int64_t>(records_.size());
    // The remainder keeps the sign of the index: with 3 records, -1 gives -1 and is lifted to 2,
    // while 4 gives 1.
    int64_t i = index % count;
    if (i < 0) i += count;
    return &records_[static_cast<size_t>(i)].value;
}

std::vector<double> Expression::expression_values() const {
    std::vector<double> values;
    values.reserve(expression_count());
    // Reads the stored values without evaluating, so they reflect the latest evaluation.
    for (size_t i = parameter_count_; i < records_.size(); ++i) values.push_back(records_[i].value);
    return values;
}

std::string Expression::to_string(bool repr) const {
    std::ostringstream out;
    size_t expressions = expression_count();
    if (repr) {
        out << "Expression(parameter=";
        // Brackets appear for more than one item; a single parameter and formula print as
        // Expression(parameter=u, expression=("x", "u*2")).
        if (parameter_count_ > 1) out << '[';
        for (size_t i = 0; i < parameter_count_; ++i) out << (i ? ", " : "") << records_[i].name;
        if (parameter_count_ > 1) out << ']';
        out << ", expression=";
        if (expressions > 1) out << '[';
        for (size_t i = parameter_count_; i < records_.size(); ++i) {
            const ExpressionRecord& record = records_[i];
            out << (i > parameter_count_ ? ", " : "") << "(\"" << record.name << "\", ";
            if (record.is_formula()) out << '"' << record.text << '"';
            else out << format_double(record.value);
            out << ')';
        }
        if (expressions > 1) out << ']';
        out << ')';
    } else {
        for (size_t i = parameter_count_; i < records_.size(); ++i) {
            const ExpressionRecord& record = records_[i];
            if (i > parameter_count_) out << '\n';
            out << record.name << " = ";
            if (record.is_formula()) out << record.text;
            else out << format_double(record.value);
        }
    }
    return out.str();
}

bool expression_equal(const Expression& a, const Expression& b) {
    if (&a == &b) return true;
    if (a.parameter_count() != b.parameter_count() || a.records().size() != b.records().size()) return false;
    const auto& ra = a.records();
    const auto& rb = b.records();
    // Parameter values are left out of the comparison, as they are inputs of the latest
    // evaluation; just their names and order count.
    for (size_t i = 0; i < a.parameter_count(); ++i)
        if (ra[i].name != rb[i].name) return false;
    for (size_t i = a.parameter_count(); i < ra.size(); ++i) {
        if (ra[i].name != rb[i].name || ra[i].text != rb[i].text) return false;
        // The texts are equal at this point, so both records are constants. A NaN constant makes
        // two distinct expressions unequal, while the identity test above still equates an object
        // with itself.
        if (ra[i].text.empty() && !(ra[i].value == rb[i].value)) return false;
    }
    return true;
}

bool Expression::operator==(const Expression& other) const { return expression_equal(*this, other); }

}  // namespace rindle
