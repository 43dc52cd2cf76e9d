#pragma once
// Static registration of the module's types, functions and start-up hooks.
// Each binding file registers itself, so adding a type touches no shared list.
#include "python/support/python.h"

namespace rindle::py {

// Registration order of the types added to the module (attribute order).
enum TypeOrder : int {
    kNotAdded = 0,  // readied but not added as a module attribute
    kOrderCircle = 1,
    kOrderComponent,
    kOrderConstructiveSolid,
    kOrderExtruded,
    kOrderExtrusionSpec,
    kOrderFiberPort,
    kOrderGaussianPort,
    kOrderIterator,
    kOrderLabel,
    kOrderLayerSpec,
    kOrderMaskSpec,
    kOrderModel,
    kOrderPath,
    kOrderPathLengthMatching,
    kOrderTsrStream,
    kOrderExpression,
    kOrderPoleResidueMatrix,
    kOrderPolygon,
    kOrderPolyhedron,
    kOrderPort,
    kOrderPortSpec,
    kOrderProperties,
    kOrderRandomVariable,
    kOrderRectangle,
    kOrderReference,
    kOrderSMatrix,
    kOrderTechnology,
    kOrderTerminal,
    kOrderTimeDomainModel,
    kOrderTimeSeries,
    kOrderTimeStepper,
    kOrderInterpolator,
    kOrderZMatrix,
    kOrderYMatrix,
    kOrderMNAMatrix,
    kOrderLumpedModel,
    kOrderViewportScene,
};

// `setup` fills the type object's fields; it runs just before the type is readied.
void register_type(int order, const char* attribute, PyTypeObject* type, void (*setup)(PyTypeObject&) = nullptr);
void register_function(PyMethodDef definition);
// Hooks run after the types and attributes are in place, lowest stage first;
// a hook returns -1 with a Python exception set to fail the import.
void register_module_hook(int stage, int (*hook)(PyObject* module));

struct TypeRegistration {
    TypeRegistration(int order, const char* attribute, PyTypeObject* type, void (*setup)(PyTypeObject&) = nullptr) {
        register_type(order, attribute, type, setup);
    }
};
struct FunctionRegistration {
    explicit FunctionRegistration(PyMethodDef definition) { register_function(definition); }
    template <size_t N>
    explicit FunctionRegistration(const PyMethodDef (&definitions)[N]) {
        for (const auto& d : definitions)
            if (d.ml_name) register_function(d);
    }
};
struct ModuleHookRegistration {
    ModuleHookRegistration(int stage, int (*hook)(PyObject*)) { register_module_hook(stage, hook); }
};

// Internal to module start-up.
int add_registered_types(PyObject* module);
PyMethodDef* registered_functions();
int run_module_hooks(PyObject* module);

// The module object, for bindings that look up their own attributes.
PyObject* module_object();

}  // namespace rindle::py
