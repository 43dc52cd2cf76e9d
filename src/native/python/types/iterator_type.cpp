/*
 * Implements a forward-only iterator over a list of strings that each object owns. Native code
 * builds one through new_iterator, which calls iterator_new directly and fills the names itself,
 * while a call from Python goes through iterator_new and iterator_init and yields an empty
 * iterator. The type's slots must be set up before new_iterator runs, because iterator_new
 * allocates through tp_alloc.
 */
#include "python/types/iterator_type.h"

#include <new>

#include "python/support/convert.h"
#include "python/support/registry.h"

namespace rindle::py {

namespace {

// position is the index of the next name. names is owned by the object and is null from allocation
// until iterator_init or new_iterator sets it.
struct IteratorObject {
    PyObject_HEAD uint64_t position;
    std::vector<std::string>* names;
};

PyObject* iterator_new(PyTypeObject* type, PyObject*, PyObject*) {
    auto* self = reinterpret_cast<IteratorObject*>(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    self->position = 0;
    self->names = nullptr;
    return reinterpret_cast<PyObject*>(self);
}

int iterator_init(PyObject* pyself, PyObject*, PyObject*) {
    auto* self = reinterpret_cast<IteratorObject*>(pyself);
    if (!self->names) self->names = new (std::nothrow) std::vector<std::string>();
    else self->names->clear();
    if (!self->names) {
        PyErr_NoMemory();
        return -1;
    }
    self->position = 0;
    return 0;
}

void iterator_dealloc(PyObject* pyself) {
    auto* self = reinterpret_cast<IteratorObject*>(pyself);
    // names may still be null here, when __init__ never ran or an allocation failed; deleting null
    // does nothing.
    delete self->names;
    Py_TYPE(pyself)->tp_free(pyself);
}

PyObject* iterator_iter(PyObject* self) {
    Py_INCREF(self);
    return self;
}

PyObject* iterator_next(PyObject* pyself) {
    auto* self = reinterpret_cast<IteratorObject*>(pyself);
    if (!self->names || self->position >= self->names->size()) return nullptr;  // StopIteration
    // position moves on before the conversion, so a name that fails to convert is not tried again.
    const std::string& name = (*self->names)[self->position++];
    return text_to_str(name);
}

PyObject* iterator_str(PyObject*) { return PyUnicode_FromString("Iterator"); }

void setup_iterator_type(PyTypeObject& type) {
    type.tp_name = "extension._Iterator";
    type.tp_basicsize = sizeof(IteratorObject);
    type.tp_dealloc = iterator_dealloc;
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    type.tp_doc = "_Iterator()\n--\n\nIterator";
    type.tp_new = iterator_new;
    type.tp_init = iterator_init;
    type.tp_iter = iterator_iter;
    type.tp_iternext = iterator_next;
    type.tp_str = iterator_str;
    type.tp_repr = iterator_str;
}

TypeRegistration<> iterator_registration(
    {.order = 8, .attribute = "_Iterator", .type = &iterator_type, .setup = setup_iterator_type});

}  // namespace

PyTypeObject iterator_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyObject* new_iterator(std::vector<std::string> names) {
    auto* self = reinterpret_cast<IteratorObject*>(iterator_new(&iterator_type, nullptr, nullptr));
    if (!self) return nullptr;
    self->names = new (std::nothrow) std::vector<std::string>(std::move(names));
    if (!self->names) {
        // Releases the half-built object through iterator_dealloc, which copes with the null
        // names.
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return reinterpret_cast<PyObject*>(self);
}

}  // namespace rindle::py
