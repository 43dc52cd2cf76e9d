#pragma once
// Parametric data held as Python objects: the function name (str), the keyword arguments (dict)
// and the random variables (a non-empty list of RandomVariable objects); null for "none".
#include <memory>

#include "core/parametric_data.h"
#include "python/support/python.h"

namespace rindle::py {

class PyParametricData : public ParametricData {
public:
    PyParametricData() = default;
    // Takes a new reference to each value that is not null.
    PyParametricData(PyObject* function, PyObject* kwargs, PyObject* random_variables);
    PyParametricData(const PyParametricData&) = delete;
    PyParametricData& operator=(const PyParametricData&) = delete;
    ~PyParametricData() override;

    std::string function_name() const override;
    std::shared_ptr<ParametricData> copy(bool deep, DeepCopyMap& map) const override;
    bool equals(const std::shared_ptr<ParametricData>& other, ErrorHandler& error) const override;
    bool write_tsr(std::ostream& out, TsrStream& stream, ErrorHandler& error) const override;
    std::shared_ptr<ParametricData> read_tsr(TsrStream& stream, ErrorHandler& error) const override;
    bool to_json(nlohmann::json& out, Store& store, ErrorHandler& error) const override;
    std::shared_ptr<ParametricData> from_json(const nlohmann::json& record, Store& store,
                                              ErrorHandler& error) const override;

    // Each takes a new reference (null allowed) and releases the value held before.
    void set_function(PyObject* object);
    void set_kwargs(PyObject* object);
    void set_random_variables(PyObject* object);

    PyObject* function = nullptr;
    PyObject* kwargs = nullptr;
    PyObject* random_variables = nullptr;
};

// What the base __init__ of a Python-backed object (a model, a time stepper) stores: the keyword
// arguments (the same dictionary, or a new empty one for none) as the parametric data, made
// with the function "__init__" when missing. 0, or -1 with an exception.
int store_init_kwargs(std::shared_ptr<ParametricData>& slot, PyObject* kwargs);

}  // namespace rindle::py
