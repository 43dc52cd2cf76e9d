#pragma once
// Equality and content keys through canonical bytes: the object-file form of an object without
// its properties or the configuration. A value that cannot be written has no such bytes; it is
// then equal only to itself (for plain Python values: to what Python equality says), and its
// content key holds its identifier instead, so two different lambdas never pass for equal.
#include <memory>
#include <string>

#include "core/base_type.h"
#include "python/support/python.h"

namespace rindle::py {

// The canonical bytes of a core object; false when it cannot be written. What a failed write
// leaves pending is cleared; an exception pending before the call is kept as it was.
bool canonical_bytes(const std::shared_ptr<BaseType>& object, std::string& bytes);

// Two Python values (keyword arguments, update dictionaries) compared by their bytes.
bool python_values_equal(PyObject* a, PyObject* b);

// Python == of two objects held by core objects: both null is equal, one null unequal, and a
// comparison that raises counts as unequal (its exception is cleared).
bool python_objects_equal(PyObject* a, PyObject* b);

// Two core objects compared by their bytes; objects without bytes are equal only to themselves.
bool objects_equal_by_bytes(const std::shared_ptr<BaseType>& a, const std::shared_ptr<BaseType>& b);

// Appends the length of the bytes (8 bytes, little-endian) and the bytes; for an object that
// cannot be written, the length field holds all ones and the object's 16-byte identifier follows.
void append_bytes_content_key(std::string& key, const std::shared_ptr<BaseType>& object);

}  // namespace rindle::py
