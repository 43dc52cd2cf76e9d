/*
 * Turns virtual nets into plain Python lists and tuples: nets_to_list hands net_member_to_tuple to
 * nested_list as the converter of one member, and a null from any step stops the work.
 */
#include "python/types/virtual_net_lists.h"

#include "python/support/convert.h"
#include "python/support/nested_list.h"
#include "python/support/python_ref.h"
#include "python/types/reference_type.h"

namespace rindle::py {

PyObject* net_member_to_tuple(const VirtualNetMember& member) {
    Ref reference = Ref::steal(member.reference ? get_reference_object(member.reference) : Py_NewRef(Py_None));
    if (!reference) return nullptr;
    Ref name = Ref::steal(text_to_str(member.terminal_name));
    if (!name) return nullptr;
    // A non-empty port name nests the pair: port "P0" with terminal "T0" gives ("P0", "T0"),
    // otherwise just "T0".
    if (!member.port_name.empty()) {
        Ref port = Ref::steal(text_to_str(member.port_name));
        if (!port) return nullptr;
        name = Ref::steal(PyTuple_Pack(2, port.get(), name.get()));
        if (!name) return nullptr;
    }
    Ref repetition = Ref::steal(PyLong_FromUnsignedLongLong(member.repetition_index));
    if (!repetition) return nullptr;
    return PyTuple_Pack(3, reference.get(), name.get(), repetition.get());
}

PyObject* nets_to_list(const std::vector<VirtualNet>& nets) { return nested_list(nets, net_member_to_tuple); }

}  // namespace rindle::py
