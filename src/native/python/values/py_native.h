#pragma once
// A Native value that holds an arbitrary Python object (kept in the wrapper field).
#include <memory>
#include <string>

#include "core/native.h"
#include "python/support/python.h"

namespace rindle::py {

class PyNative : public Native {
public:
    PyNative() = default;
    // Takes a new reference to `object`.
    explicit PyNative(PyObject* object);
    PyNative(const PyNative&) = delete;
    PyNative& operator=(const PyNative&) = delete;
    ~PyNative() override;

    // The held object (new reference when asked); RuntimeError "Missing base object." when empty.
    PyObject* get_py_object(bool new_reference) const;
    PyObject* object() const { return wrapper; }

    // Byte form of the held value inside object files (py_native_tsr.cpp).
    bool write_tsr(std::ostream& out, TsrStream& stream, ErrorHandler& error) override;
    std::shared_ptr<Native> read_tsr(TsrStream& stream, ErrorHandler& error) override;
    // The tagged JSON form of the held value (python/values/py_native_json.cpp).
    bool to_json(nlohmann::json& out, Store& store, ErrorHandler& error) const override;
    std::shared_ptr<Native> from_json(const nlohmann::json& value, Store& store, ErrorHandler& error) const override;
};

std::shared_ptr<PyNative> make_py_native(PyObject* object);

// Shared by the byte and JSON forms of values:
// RuntimeError "Unrecognized serialized data type: invalid or corrupted file.", replacing any
// pending exception; returns null.
PyObject* unrecognized_native_value();
// A stored dict key or set item that cannot be hashed (a list, a set) was not written by the
// encodings: the pending TypeError of its insertion becomes the reader's own error, `refuse()`;
// any other failure stays pending. Always null.
PyObject* refuse_unhashable_stored_value(PyObject* (*refuse)());
// TypeError "Parameter type not supported for serialization: ..." naming a value that neither
// form can hold.
void unsupported_native_value(PyObject* value);
// A number of another type than bool, int, float and complex: complex when it says so, else an
// integer when it is whole, else a float.
struct OtherNumber {
    enum Form { kInteger, kFloat, kComplex } form = kFloat;
    long long integer = 0;
    double real = 0.0, imag = 0.0;
};
// False with an exception pending: TypeError "Numeric type not supported for serialization: %R."
// when the value converts to neither a float nor an integer.
bool other_number_form(PyObject* value, OtherNumber& out);
// The text (UTF-8, whole) and flags of a compiled pattern; false with an exception pending, a
// TypeError for a bytes pattern.
bool pattern_parts(PyObject* pattern, std::string& text, long long& flags);
// A pattern rebuilt through re.compile(text, flags) (the stored text is a pattern, never
// code); the "Unrecognized ..." RuntimeError when it cannot be, except that a text that is not
// UTF-8 keeps its UnicodeDecodeError.
PyObject* compile_stored_pattern(const std::string& text, long long flags);

// The forms of values that are objects rather than plain data. Simulation-package objects are
// records of their own only at the top of an object file; inside a value they are stored inline.
enum class NativeObjectForm { kNotAnObject, kModuleObject, kSorvex, kPattern };
struct TypeDescriptor;
// The form of a value; `type` is set for module objects. False with an exception pending.
bool native_object_form(PyObject* value, NativeObjectForm& form, const TypeDescriptor*& type);

}  // namespace rindle::py
