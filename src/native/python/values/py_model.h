#pragma once
// The core adapters of models written in Python: every virtual operation of the model calls the
// Python object. The adapter owns a reference to its object (kept in the wrapper back-pointer)
// and the object holds the adapter, so the two live together. Models are started and then
// polled: `start` returns the result at once or a runner whose `status` is read every 0.3 s.
#include <memory>
#include <string>
#include <vector>

#include "circuit/terminal_matrix.h"
#include "models/lumped_model.h"
#include "models/model.h"
#include "python/support/python.h"

namespace rindle::py {

class PyParametricData;

// The Python types Model and LumpedModel (python/types); instances hold a shared pointer to the
// core model, empty until the base __init__ ran.
extern PyTypeObject model_type;
extern PyTypeObject lumped_model_type;

// The texts and Python type that tell a plain model from a lumped one.
struct ModelFlavour {
    bool lumped;
    PyTypeObject* python_type;
    const char* type_name;        // "Model", "LumpedModel"
    const char* class_error;      // reading __class__ failed
    const char* name_error;       // reading __name__ failed
    const char* copy_type_error;  // %s: "__copy__" or "__deepcopy__"
    const char* serialize_error;  // writing the parametric data failed
    const char* parse_error;      // reading the parametric data failed
    const char* uninitialized;    // %s: the member's name
};
extern const ModelFlavour kPlainModel;
extern const ModelFlavour kLumpedModel;

// The operations the two adapters share; `Base` is Model or LumpedModel.
template <class Base>
class PythonModel : public Base {
public:
    PythonModel(PyObject* owner, const ModelFlavour& flavour);
    ~PythonModel() override;

    std::string to_string(bool repr) const override;
    std::string class_name() override;
    std::shared_ptr<Model> copy(bool deep, DeepCopyMap& map) override;
    std::shared_ptr<TimeStepper> time_stepper() override;
    bool has_port_map() const override;
    bool equals(const std::shared_ptr<Model>& other, ErrorHandler& error) override;
    bool write_tsr(std::ostream& out, TsrStream& stream, ErrorHandler& error) override;
    std::shared_ptr<Model> read_tsr(TsrStream& stream, ErrorHandler& error) const override;
    bool to_json(nlohmann::json& out, Store& store, ErrorHandler& error) override;
    std::shared_ptr<Model> from_json(const nlohmann::json& record, Store& store, ErrorHandler& error) const override;

    // The full __name__ of the object's class; false with RuntimeError when it cannot be read.
    bool python_class_name(std::string& out) const;
    // The Python object (borrowed); null for the start-up prototype.
    PyObject* owner() const { return this->wrapper; }
    const ModelFlavour& flavour() const { return flavour_; }

private:
    const ModelFlavour& flavour_;
};

class PyModel final : public PythonModel<Model> {
public:
    explicit PyModel(PyObject* owner) : PythonModel<Model>(owner, kPlainModel) {}
    // Runs `start` and polls its runner until it reports success or error.
    std::shared_ptr<SMatrix> s_matrix(const std::shared_ptr<Component>& component,
                                      const std::vector<double>& frequencies, bool show_progress, _object* kwargs,
                                      ErrorHandler& error) override;
};

class PyLumpedModel final : public PythonModel<LumpedModel> {
public:
    explicit PyLumpedModel(PyObject* owner) : PythonModel<LumpedModel>(owner, kLumpedModel) {}
    // Runs `start_mna` and polls its runner until it reports success or error.
    std::shared_ptr<MNAMatrix> mna_matrix(const std::shared_ptr<Component>& component,
                                          const std::vector<double>& frequencies, bool show_progress, _object* kwargs,
                                          ErrorHandler& error) override;
    bool failure_pending() const override { return PyErr_Occurred() != nullptr; }
};

// ---- Python objects of models ----

// The model of a Model or LumpedModel instance; null for other objects and uninitialised ones.
std::shared_ptr<Model> model_from_object(PyObject* object);
// A new reference to the Python object behind a model: RuntimeError "Invalid model." for none,
// "Unknown model type." for a model not written in Python.
PyObject* get_any_model_object(const std::shared_ptr<Model>& model);
// The model's PyParametricData; null when it has none.
std::shared_ptr<PyParametricData> model_parametric_data(const Model& model);

// Calls the object's function (normally __init__) again with the stored keyword arguments
// updated by `kwargs`; a new reference to the object, or null with an exception.
PyObject* update_python_model(const std::shared_ptr<Model>& model, PyObject* args, PyObject* kwargs);
// Gives `copy` a copy of the source's assigned time stepper; false with an exception.
bool copy_model_time_stepper(const Model& source, PyObject* copy, PyObject* memo);

// Rebuilds a stored model by calling the class registered under `name` with the stored keyword
// arguments; null with a Python exception on failure.
std::shared_ptr<Model> build_model_from_registry(const std::string& name,
                                                 const std::shared_ptr<PyParametricData>& data);

// ---- Run-and-poll ----

// Calls the object's `method` ("start" or "start_mna") with (component, frequencies) and the
// keyword arguments (null or a dict); a new reference or null with an exception.
PyObject* call_python_start(PyObject* owner, const char* method, const std::shared_ptr<Component>& component,
                            const std::vector<double>& frequencies, PyObject* kwargs);
// call_python_start for the `start` of a model: RuntimeError "Model instance is not initialized."
// for none, "Model has no Python object." for a model without one.
PyObject* call_model_start(const std::shared_ptr<Model>& model, const std::shared_ptr<Component>& component,
                           const std::vector<double>& frequencies, PyObject* kwargs);
// Reads a runner's status: an SMatrix (MNAMatrix for `lumped`) counts as finished. Each output
// may be null; `tasks` receives a new reference or null. False with an exception. Given the model
// whose start returned `result`, a result without a status is a TypeError naming the model.
bool read_model_status(PyObject* result, bool lumped, std::string* message, double* progress, PyObject** tasks,
                       PyObject* model = nullptr);
// Raises the error of a failed run from the runner's status ("error", else the tasks' errors).
void raise_model_status_error(const char* prefix, PyObject* runner);
// Releases the interpreter lock, writes the progress line when asked and sleeps one poll.
// `symbols`: the four spinner characters (null for the models' own).
bool wait_for_runner(bool show_progress, double progress, int& spinner, const char* symbols = nullptr);
// Writes progress text on the native standard output and flushes it.
void write_progress(const char* text);

// The S matrix of a finished runner: the runner itself or its `s_matrix` attribute; null with
// an exception when there is none.
std::shared_ptr<SMatrix> get_runner_s_matrix(PyObject* runner);
// The MNA matrix of a finished runner: the runner itself or its `mna_matrix` attribute; false
// (an attribute error cleared) when there is none.
bool get_runner_mna_matrix(PyObject* runner, std::shared_ptr<MNAMatrix>& out);

}  // namespace rindle::py
