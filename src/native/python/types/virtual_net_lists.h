#pragma once
// Python forms of net members: (Reference or None, terminal name or (port name, terminal name),
// repetition index).
#include <vector>

#include "component/component.h"
#include "python/support/python.h"

namespace rindle::py {

PyObject* net_member_to_tuple(const VirtualNetMember& member);
// A list of lists of member tuples; null with the Python error set when an object cannot be made.
PyObject* nets_to_list(const std::vector<VirtualNet>& nets);

}  // namespace rindle::py
