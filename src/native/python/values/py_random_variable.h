#pragma once
// The random variable whose parts are Python objects, so that any Python number (or any value
// supporting the number protocol) can be a mean, bound or option.
#include <memory>

#include "models/random_variable.h"
#include "python/support/python.h"

namespace rindle::py {

class PyRandomVariable : public RandomVariable {
public:
    // The start-up prototype, and the start of every variable before its parts are set.
    PyRandomVariable() = default;
    PyRandomVariable(const PyRandomVariable&) = delete;
    PyRandomVariable& operator=(const PyRandomVariable&) = delete;
    ~PyRandomVariable() override;

    // The constructor's logic: RandomVariable(name, parent=None, *, value=None, stdev=None,
    // values=None, value_range=None). 0, or -1 with a Python exception.
    int initialize(PyObject* args, PyObject* kwargs);
    // Sets the current value from a cumulative-distribution value in [0, 1]; a new reference to
    // it, or null with a Python exception.
    PyObject* set_by_cdf(double cdf);
    // Fixed at `mean` when `stdev` is exactly 0, else normal. 0, or -1 with a Python exception.
    int set_mean_and_stdev(double mean, double stdev);
    // Same variant, name and parent; the specification and value shared (shallow) or passed
    // through copy.deepcopy (deep). Null with a Python exception when a deep copy fails.
    std::shared_ptr<PyRandomVariable> copy(bool deep) const;
    // Variant, name, specification and current value; the parent is not compared.
    bool equals(const PyRandomVariable& other) const;

    // The specification as the `value_spec` attribute shows it; null with RuntimeError
    // "Invalid variable type." for an unknown variant.
    PyObject* value_spec_dict() const;
    // "fixed", "normal", "uniform", "discrete"; null for an unknown variant.
    const char* type_name() const;
    // "Fixed", "Normal", "Uniform", "Discrete" ("Fixed" for an unknown variant).
    const char* stored_variant_name() const;

    // Whether a stored specification fits the variant: the distributions read their parts by
    // position, so a normal or uniform variable needs a pair and a discrete one two values or more.
    bool specification_fits(PyObject* spec) const;

    // Each takes a new reference to the object (null allowed) and releases the one held before.
    void set_name(PyObject* object);
    void set_parent(PyObject* object);
    void set_value_spec(PyObject* object);
    void set_value(PyObject* object);

    bool write_tsr(std::ostream& out, TsrStream& stream, ErrorHandler& error) override;
    std::shared_ptr<RandomVariable> read_tsr(TsrStream& stream, ErrorHandler& error) const override;
    bool to_json(nlohmann::json& out, Store& store, ErrorHandler& error) override;
    std::shared_ptr<RandomVariable> from_json(const nlohmann::json& value, Store& store,
                                              ErrorHandler& error) const override;

    int32_t variant = kVariantFixed;
    PyObject* name = nullptr;        // str
    PyObject* parent = nullptr;      // None, or the Component, Technology or Model it belongs to
    PyObject* value_spec = nullptr;  // tuple: (mean, stdev), (low, high) or the values; null when fixed
    PyObject* value = nullptr;       // fixed: the value; otherwise the value last set by set_by_cdf

private:
    int set_value_and_stdev(PyObject* value_object, PyObject* stdev);
    int set_values(PyObject* values);
    int set_value_range(PyObject* range);
    // Places a stored payload (the value of a fixed variable, else the specification) after
    // checking that it fits the variant; false with `error` recorded otherwise.
    bool place_stored_payload(PyObject* payload, ErrorHandler& error);
};

// Python's own RandomVariable type and the wrapper of a core variable (a new reference).
extern PyTypeObject random_variable_type;
PyObject* get_random_variable_object(const std::shared_ptr<RandomVariable>& variable);
// The core variable of a RandomVariable instance; null without an exception for other objects.
PyRandomVariable* random_variable_core(PyObject* object);

}  // namespace rindle::py
