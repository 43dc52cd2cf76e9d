#pragma once
// Owning reference to a Python object; call with the interpreter lock held.
#include "python/support/python.h"

namespace rindle::py {

class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* object) {
        Ref r;
        r.object_ = object;
        return r;
    }
    static Ref borrow(PyObject* object) {
        Py_XINCREF(object);
        return steal(object);
    }
    Ref(const Ref& other) : object_(other.object_) { Py_XINCREF(object_); }
    Ref(Ref&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() { Py_XDECREF(object_); }

    PyObject* get() const { return object_; }
    PyObject* release() {
        PyObject* o = object_;
        object_ = nullptr;
        return o;
    }
    PyObject* new_reference() const {
        Py_XINCREF(object_);
        return object_;
    }
    explicit operator bool() const { return object_ != nullptr; }

private:
    PyObject* object_ = nullptr;
};

// Sets aside the exception pending when it is made and puts it back when it ends; whatever
// was raised in between is dropped.
class PendingException {
public:
    PendingException() { PyErr_Fetch(&type_, &value_, &traceback_); }
    ~PendingException() {
        PyErr_Clear();
        PyErr_Restore(type_, value_, traceback_);
    }
    PendingException(const PendingException&) = delete;
    PendingException& operator=(const PendingException&) = delete;

private:
    PyObject *type_, *value_, *traceback_;
};

// Makes `slot` hold a new reference to `object` (null allowed), releasing what it held before.
inline void replace_reference(PyObject*& slot, PyObject* object) {
    Py_XINCREF(object);
    PyObject* old = slot;
    slot = object;
    Py_XDECREF(old);
}

}  // namespace rindle::py
