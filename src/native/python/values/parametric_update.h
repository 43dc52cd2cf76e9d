#pragma once
// What the update methods of parametric objects (Technology.update, Component.update) share.
#include "python/support/python.h"

namespace rindle::py {

// A new dict: the stored keyword arguments updated by the call's (null for none), with
// "use_parametric_cache" set to False; null with the exception pending.
PyObject* updated_parametric_kwargs(PyObject* stored, PyObject* given);

// Sets TypeError "Updated object returned by parametric function '<name>' is not a '<type_name>'
// instance." ("???" for a name that is no encodable str); returns null.
PyObject* refuse_parametric_result(PyObject* function_name, const char* type_name);

}  // namespace rindle::py
