/*
 * Converts the ports of a matrix between a Python dict and two C++ maps, one for planar ports and
 * one for 3D ports. On the way in, the kind of each value decides which map receives it; on the
 * way out, both maps are written one after the other into a new dict. A None value has no kind to
 * sort it by, so it travels as a null pointer in the 3D map and comes out as None again.
 */
#include "python/types/matrix_ports.h"

#include "python/support/collection_pause.h"
#include "python/support/convert.h"
#include "python/support/python_ref.h"
#include "python/types/matrix_views.h"
#include "python/types/port_object_links.h"

namespace rindle::py {

// Nothing is rolled back on failure: entries read before the bad one stay in the maps.
bool parse_matrix_ports(PyObject* ports, PortMap& planar, Port3DMap& ports_3d) {
    if (!PyDict_Check(ports)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'ports' must be a mapping of port names to port instances.");
        return false;
    }
    PyObject *key, *value;
    Py_ssize_t position = 0;
    while (PyDict_Next(ports, &position, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            PyErr_SetString(PyExc_TypeError, "Keys in 'ports' must be strings.");
            return false;
        }
        std::string name;
        if (!str_port_text(key, "Port name", name)) return false;
        if (value == Py_None) {
            ports_3d[name] = nullptr;
            continue;
        }
        std::shared_ptr<Port> port;
        std::shared_ptr<Port3D> port3d;
        switch (port_from_python(value, port, port3d)) {
            case PortObjectKind::Planar: planar[name] = std::move(port); break;
            case PortObjectKind::ThreeD: ports_3d[name] = std::move(port3d); break;
            case PortObjectKind::None:
                // An exception already set by port_from_python is more exact and is kept.
                if (!PyErr_Occurred())
                    PyErr_Format(PyExc_TypeError, "'ports[%s]' must be a port instance or None.", name.c_str());
                return false;
        }
    }
    return true;
}

PyObject* matrix_ports_dict(const PortMap& planar, const Port3DMap& ports_3d) {
    const CollectionPause pause;
    Ref result = Ref::steal(PyDict_New());
    if (!result) return nullptr;
    auto add = [&](const std::string& name, PyObject* object) {
        // Taking ownership first releases the object even when the key cannot be made.
        Ref value = Ref::steal(object);
        Ref key = Ref::steal(text_to_str(name));
        return value && key && PyDict_SetItem(result.get(), key.get(), value.get()) == 0;
    };
    for (const auto& [name, port] : planar) {
        PyObject* object = port ? get_port_object(port) : Py_NewRef(Py_None);
        if (!add(name, object)) return nullptr;
    }
    // A name present in both maps ends with its 3D value, as PyDict_SetItem replaces the planar
    // one.
    for (const auto& [name, port] : ports_3d) {
        PyObject* object = port ? get_port3d_object(port) : Py_NewRef(Py_None);
        if (!add(name, object)) return nullptr;
    }
    return result.release();
}

}  // namespace rindle::py
