#pragma once
// What the three solid types share: wrapping any core solid, the copy methods, the operators
// that build constructive solids, and the medium attribute.
#include <memory>

#include "python/support/initialized_core.h"
#include "python/support/python.h"
#include "solids/structure3d.h"

namespace rindle::py {

extern PyTypeObject extruded_type;
extern PyTypeObject constructive_solid_type;
extern PyTypeObject polyhedron_type;

// The core solid of an Extruded, ConstructiveSolid or Polyhedron object; empty for anything
// else (no error set).
std::shared_ptr<Structure3D> get_structure3d_from_object(PyObject* object);
// The wrapper of the solid's own type; RuntimeError "Unrecognized 3D structure type." for an
// unknown type tag.
PyObject* get_structure3d_object(const std::shared_ptr<Structure3D>& solid);

// copy(deep=False) of Extruded and ConstructiveSolid; the plain and deep copy methods of all.
PyObject* structure3d_copy(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* structure3d_shallow_copy(PyObject* self, PyObject*);
PyObject* structure3d_deep_copy(PyObject* self, PyObject* args, PyObject* kwargs);

// The number slots +, -, * and ^ of the three types.
extern PyNumberMethods structure3d_number_methods;

// The medium attribute: the package object held by the solid's medium ("Missing base model."
// without one); any object set is held by a new medium, and deletion leaves a medium holding
// no object.
PyObject* structure3d_get_medium(Structure3D& solid);
int structure3d_set_medium(Structure3D& solid, PyObject* value);

// The medium attribute and the rich comparison of a solid type T (Message: its
// not-initialized text; Type: its type object).
template <class T, const char* Message>
PyObject* solid_get_medium(PyObject* self, void*) {
    T* solid = initialized_core<T>(self, Message);
    return solid ? structure3d_get_medium(*solid) : nullptr;
}
template <class T, const char* Message>
int solid_set_medium(PyObject* self, PyObject* value, void*) {
    T* solid = initialized_core<T>(self, Message);
    return solid ? structure3d_set_medium(*solid, value) : -1;
}
// == and != between objects of the type, by the class's equality; NotImplemented otherwise.
template <class T, PyTypeObject* Type, const char* Message>
PyObject* solid_richcompare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, Type)) Py_RETURN_NOTIMPLEMENTED;
    T* a = initialized_core<T>(self, Message);
    if (!a) return nullptr;
    T* b = initialized_core<T>(other, Message);
    if (!b) return nullptr;
    bool equal = false;
    if (!run_native([&] { equal = *a == *b; })) return nullptr;
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// The to_sorvex method until the conversion to the simulation package is built.
PyObject* structure3d_to_sorvex(PyObject* self, PyObject*);

}  // namespace rindle::py
