#pragma once
// Set once the interpreter is finalising: adapters must not touch Python then.

namespace rindle::py {

extern bool interpreter_finalizing;

// Releases a Python reference held by a core object, unless the interpreter is gone.
void release_python_reference(struct _object* object);

}  // namespace rindle::py
