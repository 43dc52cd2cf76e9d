#include "python/types/virtual_net_lists.h"

#include "python/support/convert.h"
#include "python/support/python_ref.h"
#include "python/types/reference_type.h"

namespace rindle::py {

PyObject* net_member_to_tuple(const VirtualNetMember& member) {
    Ref reference = Ref::steal(member.reference ? get_reference_object(member.reference) : Py_NewRef(Py_None));
    if (!reference) return nullptr;
    Ref name = Ref::steal(text_to_str(member.terminal_name));
    if (!name) return nullptr;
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

PyObject* nets_to_list(const std::vector<VirtualNet>& nets) {
    Ref result = Ref::steal(PyList_New((Py_ssize_t)nets.size()));
    if (!result) return nullptr;
    for (size_t i = 0; i < nets.size(); ++i) {
        Ref net = Ref::steal(PyList_New((Py_ssize_t)nets[i].size()));
        if (!net) return nullptr;
        for (size_t j = 0; j < nets[i].size(); ++j) {
            PyObject* member = net_member_to_tuple(nets[i][j]);
            if (!member) return nullptr;
            PyList_SET_ITEM(net.get(), (Py_ssize_t)j, member);
        }
        PyList_SET_ITEM(result.get(), (Py_ssize_t)i, net.release());
    }
    return result.release();
}

}  // namespace rindle::py
