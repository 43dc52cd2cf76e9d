#pragma once
// How Python objects travel through object files: each binding registers, from its own file,
// which Python objects it stores (and the core object that stands for them) and how a loaded
// core object of its kind becomes a Python object again.
//
//     TsrWrapperRegistration<Circle> tsr_circle(kTsrRowCircle, &circle_type, ObjectKind::Circle);
#include <functional>
#include <memory>

#include "core/base_type.h"
#include "python/support/python.h"
#include "python/support/wrapper.h"

namespace rindle::py {

// Rows of the write dispatch: the first row whose test an object passes decides its record.
enum TsrWriteRow : int {
    kTsrRowProperties = 1,
    kTsrRowExpression,
    kTsrRowLayerSpec,
    kTsrRowMaskSpec,
    kTsrRowExtrusionSpec,
    kTsrRowPortSpec,
    kTsrRowTechnology,
    kTsrRowRectangle,
    kTsrRowCircle,
    kTsrRowPolygon,
    kTsrRowPath,
    kTsrRowPolyhedron,
    kTsrRowExtruded,
    kTsrRowConstructiveSolid,
    kTsrRowLabel,
    kTsrRowPort,
    kTsrRowFiberPort,
    kTsrRowGaussianPort,
    kTsrRowTerminal,
    kTsrRowReference,
    kTsrRowComponent,
    kTsrRowSMatrix,
    kTsrRowPoleResidueMatrix,
    kTsrRowTimeDomainModel,
    kTsrRowTimeSeries,
    kTsrRowInterpolator,
    kTsrRowYMatrix,
    kTsrRowZMatrix,
    kTsrRowMNAMatrix,
    kTsrRowPathLengthMatching,
    kTsrRowModel,
    kTsrRowTimeStepper,
    kTsrRowSorvexModel,
    kTsrRowRandomVariable,
};

struct TsrPythonType {
    int row;
    std::function<bool(PyObject*)> matches;
    // The core object to store; null when the Python object holds none (nothing is written).
    std::function<std::shared_ptr<BaseType>(PyObject*)> to_core;
};

void register_tsr_python_type(int row, std::function<bool(PyObject*)> matches,
                              std::function<std::shared_ptr<BaseType>(PyObject*)> to_core);
void register_tsr_python_reader(ObjectKind kind, std::function<PyObject*(const std::shared_ptr<BaseType>&)> reader);

// The first registered row that the object passes, or null (the object is then a plain value).
const TsrPythonType* find_tsr_python_type(PyObject* object);
// A new reference to the Python object of a loaded core object; null with RuntimeError
// "Unsupported type in tsr stream." when no binding reads that kind.
PyObject* tsr_object_to_python(uint8_t kind, const std::shared_ptr<BaseType>& object);
bool has_tsr_python_reader(uint8_t kind);

// The usual case: a wrapper type whose instances hold a shared pointer to a T.
template <class T>
struct TsrWrapperRegistration {
    TsrWrapperRegistration(int row, PyTypeObject* type, ObjectKind kind) {
        register_tsr_python_type(
            row, [type](PyObject* object) { return PyObject_TypeCheck(object, type) != 0; },
            [](PyObject* object) -> std::shared_ptr<BaseType> { return core_of<T>(object); });
        register_tsr_python_reader(kind, [type](const std::shared_ptr<BaseType>& object) -> PyObject* {
            auto typed = std::dynamic_pointer_cast<T>(object);
            if (!typed) {
                PyErr_SetString(PyExc_RuntimeError, "Unsupported type in tsr stream.");
                return nullptr;
            }
            return get_wrapper(type, typed);
        });
    }
};

}  // namespace rindle::py
