// Layer arguments whose names are looked up in a Python technology or the default technology.
// Kept apart from convert.cpp (support) so that the plain converters need nothing of the
// configuration.
#include "python/support/python.h"

#include "python/support/convert.h"
#include "python/support/python_ref.h"
#include "python/types/config_type.h"

namespace rindle::py {

Layer parse_layer_with_technology(PyObject* object, PyObject* technology, const char* name, bool required) {
    if (!object || !PyUnicode_Check(object)) return parse_layer(object, nullptr, name, required);
    Ref holder = technology ? Ref::borrow(technology) : Ref::steal(get_default_technology());
    if (!holder) return Layer{};
    std::shared_ptr<Technology> core =
        technology_hooks.from_python ? technology_hooks.from_python(holder.get()) : nullptr;
    return parse_layer(object, core.get(), name, required);
}

}  // namespace rindle::py
