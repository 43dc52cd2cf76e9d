#pragma once
// MaskSpec.parse and MaskSpec.format: masks written as text, layer names resolved through a
// technology. Listed in the MaskSpec type's method table.
#include "python/support/python.h"

namespace rindle::py {

// Static method parse(expression, technology=None).
PyObject* mask_spec_parse(PyObject* unused, PyObject* args, PyObject* kwargs);
// format(self, layer_names=None, technology=None).
PyObject* mask_spec_format(PyObject* self, PyObject* args, PyObject* kwargs);

extern const char* const kMaskSpecParseDoc;
extern const char* const kMaskSpecFormatDoc;

}  // namespace rindle::py
