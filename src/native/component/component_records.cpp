// Object-file record of Component (type version 1; files of version 0 carry no virtual nets):
// the name, the technology's location, the ports, 3D ports, terminals and models by name and
// location, the active model names, structures and labels by layer, the references, the virtual
// connections and nets, and the parametric data behind a flag byte. Every contained object is a
// record of its own, so what several components share is stored once and read back shared.
// The KRO identifier is not stored.
#include <ostream>

#include <nlohmann/json.hpp>

#include "component/component.h"
#include "component/component_records.h"
#include "component/hierarchy_depth.h"
#include "component/reference.h"
#include "core/shared_snapshot.h"
#include "core/parametric_data.h"
#include "core/properties.h"
#include "core/tsr_layer.h"
#include "core/text_encoding.h"
#include "core/tsr_stream.h"
#include "geometry/label.h"
#include "geometry/structure.h"
#include "models/model.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "ports/terminal.h"
#include "technology/technology.h"

namespace rindle {

namespace {

constexpr uint8_t kComponentTsrVersion = 1;

// ---- Writing --------------------------------------------------------------------------------

template <class Map>
bool write_layered(TsrStream& stream, std::ostream& out, const Map& layers, ErrorHandler& error) {
    write_tsr_uint(out, layers.size());
    for (const auto& [layer, objects] : layers) {
        write_tsr_layer(out, layer);
        write_tsr_uint(out, objects.size());
        for (const auto& object : objects)
            if (!stream.write_location(out, object, error)) return false;
    }
    return true;
}

// A reference location, or 0 for none (ends and members without a reference).
bool write_optional_reference(TsrStream& stream, std::ostream& out, const std::shared_ptr<Reference>& reference,
                              ErrorHandler& error) {
    if (!reference) {
        write_tsr_uint(out, 0);
        return true;
    }
    return stream.write_location(out, reference, error);
}

bool write_endpoint(TsrStream& stream, std::ostream& out, const VirtualEndpoint& end, ErrorHandler& error) {
    if (!write_optional_reference(stream, out, end.reference, error)) return false;
    write_tsr_string(out, end.port_name);
    write_tsr_uint(out, end.repetition_index);
    return true;
}

bool write_nets(TsrStream& stream, std::ostream& out, const std::vector<VirtualNet>& nets, ErrorHandler& error) {
    write_tsr_uint(out, nets.size());
    for (const VirtualNet& net : nets) {
        write_tsr_uint(out, net.size());
        for (const VirtualNetMember& member : net) {
            write_tsr_byte(out, member.reference ? 1 : 0);
            if (member.reference && !stream.write_location(out, member.reference, error)) return false;
            write_tsr_string(out, member.terminal_name);
            write_tsr_uint(out, member.repetition_index);
            write_tsr_string(out, member.port_name);
        }
    }
    return true;
}

// Everything before the references: the name, the technology, ports, terminals, models and the
// active model names, structures and labels. A function of its own, so that what it holds is not
// on the stack while the writer descends the hierarchy through the references. The models are
// written from a copy of the map: a model's record runs Python code (its stored values) that may
// change the component's models.
[[gnu::noinline]] bool write_members(TsrStream& stream, std::ostream& out, const Component& component,
                                     ErrorHandler& error) {
    stream.write_type_header(out, component, kComponentTsrVersion, error);
    write_tsr_string(out, component.name);
    if (component.technology) {
        if (!stream.write_location(out, component.technology, error)) return false;
    } else {
        write_tsr_uint(out, 0);
    }
    if (!stream.write_named_locations(out, component.ports, error)) return false;
    if (!stream.write_named_locations(out, component.ports_3d, error)) return false;
    if (!stream.write_named_locations(out, component.terminals, error)) return false;
    const Component::ModelMap models = component.models;
    if (!stream.write_named_locations(out, models, error)) return false;
    write_tsr_string(out, component.active_optical_model_name);
    write_tsr_string(out, component.active_electrical_model_name);
    return write_layered(stream, out, component.structures, error) &&
           write_layered(stream, out, component.labels, error);
}

bool component_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Component>& object,
                      ErrorHandler& error) {
    HierarchyDepthGuard depth;
    if (!depth.entered()) {
        error.set_error(kHierarchyTooDeep);
        return false;
    }
    const Component& component = *object;
    // A copy: writing a placed component or a reference's stored values runs Python code (a
    // model's stored values, a stored sequence's items) that may change the component's references.
    const SharedSnapshot<Reference> references(component.references);
    if (!write_members(stream, out, component, error)) return false;
    write_tsr_uint(out, references.size());
    for (const auto& reference : references)
        if (!stream.write_location(out, reference, error)) return false;
    write_tsr_uint(out, component.virtual_connections.size());
    for (const VirtualConnection& connection : component.virtual_connections)
        if (!write_endpoint(stream, out, connection.first, error) ||
            !write_endpoint(stream, out, connection.second, error))
            return false;
    if (!write_nets(stream, out, component.virtual_nets, error)) return false;
    return parametric_data_to_tsr(out, stream, component.parametric_data, error);
}

// ---- Reading --------------------------------------------------------------------------------

// The object at the next location; an empty result records why.
template <class T>
std::shared_ptr<T> read_required(TsrStream& stream, const char* description, ErrorHandler& error) {
    auto object = stream.read_object<T>(stream.read_uint(), true, description, error);
    if (!object && !error.has_error())
        error.set_error(std::string(description) + " not found in tsr stream: corrupted or invalid file.");
    return object;
}

// Entries of a name map (name and location each), stored through `store`. The names are UTF-8
// text (described as `what`), as every name given in Python is: two names whose other bytes
// would read as the same text would otherwise become one key.
template <class T, class StoreEntry>
bool read_named(TsrStream& stream, const char* description, const char* what, StoreEntry store_entry,
                ErrorHandler& error) {
    // A name's length and a location take a byte each at least.
    const uint64_t count = stream.read_count(2);
    for (uint64_t i = 0; i < count; ++i) {
        std::string name = read_tsr_string(stream);
        if (!check_stored_utf8(name, what, error)) return false;
        std::shared_ptr<T> object = read_required<T>(stream, description, error);
        if (!object) return false;
        store_entry(std::move(object), name);
    }
    return true;
}

template <class T>
bool read_layered(TsrStream& stream, const char* description, std::map<Layer, std::vector<std::shared_ptr<T>>>& layers,
                  ErrorHandler& error) {
    const uint64_t keys = stream.read_count(3);
    for (uint64_t i = 0; i < keys; ++i) {
        Layer layer;
        layer.layer = stream.read_uint32();
        layer.datatype = stream.read_uint32();
        const uint64_t count = stream.read_count(1);
        if (count == 0) continue;
        auto& objects = layers[layer];
        objects.reserve(objects.size() + count);
        for (uint64_t j = 0; j < count; ++j) {
            std::shared_ptr<T> object = read_required<T>(stream, description, error);
            if (!object) return false;
            objects.push_back(std::move(object));
        }
    }
    return true;
}

// An end whose reference cannot be read keeps no reference; the reader's error stays recorded.
void read_endpoint(TsrStream& stream, VirtualEndpoint& end, ErrorHandler& error) {
    end.reference = stream.read_object<Reference>(stream.read_uint(), false, "Reference", error);
    end.port_name = read_tsr_string(stream);
    end.repetition_index = stream.read_uint();
}

bool read_nets(TsrStream& stream, std::vector<VirtualNet>& nets, ErrorHandler& error) {
    const uint64_t count = stream.read_count(1);
    nets.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        // A member takes four bytes at least: flag, name length, index, port name length.
        const uint64_t members = stream.read_count(4);
        VirtualNet net;
        net.reserve(members);
        for (uint64_t j = 0; j < members; ++j) {
            VirtualNetMember member;
            if (stream.read_byte() != 0) {
                member.reference = read_required<Reference>(stream, "Reference", error);
                if (!member.reference) return false;
            }
            member.terminal_name = read_tsr_string(stream);
            member.repetition_index = stream.read_uint();
            member.port_name = read_tsr_string(stream);
            net.push_back(std::move(member));
        }
        nets.push_back(std::move(net));
    }
    return true;
}

std::shared_ptr<Component> component_from_tsr(TsrStream& stream, ErrorHandler& error) {
    HierarchyDepthGuard depth;
    if (!depth.entered()) {
        error.set_error(kHierarchyTooDeep);
        return nullptr;
    }
    auto component = std::make_shared<Component>("");
    if (!stream.read_type_header(ObjectKind::Component, kComponentTsrVersion, component->properties, error))
        return nullptr;
    const uint8_t file_version = stream.type_versions[static_cast<int>(ObjectKind::Component)];
    component->name = read_tsr_string(stream);
    // Location 0: a component without a technology.
    const uint64_t technology_location = stream.read_uint();
    if (technology_location != 0) {
        component->technology = stream.read_object<Technology>(technology_location, true, "Technology", error);
        if (!component->technology) {
            if (!error.has_error()) error.set_error("Technology not found in tsr stream: corrupted or invalid file.");
            return nullptr;
        }
    }
    Component& c = *component;
    if (!read_named<Port>(
            stream, "Port", "Port name",
            [&](std::shared_ptr<Port> port, const std::string& name) { c.set_port(std::move(port), name); }, error))
        return nullptr;
    if (!read_named<Port3D>(
            stream, "Port3D", "Port name",
            [&](std::shared_ptr<Port3D> port, const std::string& name) { c.set_port3d(std::move(port), name); }, error))
        return nullptr;
    if (!read_named<Terminal>(
            stream, "Terminal", "Terminal name",
            [&](std::shared_ptr<Terminal> terminal, const std::string& name) {
                c.add_terminal(std::move(terminal), name, false, Layer{});
            },
            error))
        return nullptr;
    if (!read_named<Model>(
            stream, "Model", "Model name",
            [&](std::shared_ptr<Model> model, const std::string& name) { c.models[name] = std::move(model); }, error))
        return nullptr;
    c.active_optical_model_name = read_tsr_string(stream);
    c.active_electrical_model_name = read_tsr_string(stream);
    if (!check_stored_utf8(c.active_optical_model_name, "Model name", error) ||
        !check_stored_utf8(c.active_electrical_model_name, "Model name", error))
        return nullptr;
    if (!read_layered(stream, "Structure", c.structures.map(), error)) return nullptr;
    if (!read_layered(stream, "Label", c.labels, error)) return nullptr;
    const uint64_t references = stream.read_count(1);
    c.references.reserve(references);
    for (uint64_t i = 0; i < references; ++i) {
        auto reference = read_required<Reference>(stream, "Reference", error);
        if (!reference) return nullptr;
        c.references.push_back(std::move(reference));
    }
    // Two ends of three bytes at least each.
    const uint64_t connections = stream.read_count(6);
    c.virtual_connections.reserve(connections);
    for (uint64_t i = 0; i < connections; ++i) {
        VirtualConnection connection;
        read_endpoint(stream, connection.first, error);
        read_endpoint(stream, connection.second, error);
        c.virtual_connections.push_back(std::move(connection));
    }
    if (file_version != 0 && !read_nets(stream, c.virtual_nets, error)) return nullptr;
    if (!parametric_data_from_tsr(stream, c.parametric_data, error)) return nullptr;
    return component;
}

std::pair<std::string, std::string> component_identity(const BaseType& object) {
    const auto* component = dynamic_cast<const Component*>(&object);
    if (!component) return {};
    return {component->name, std::string()};
}

RecordRegistration<Component> records({.kind = ObjectKind::Component,
                                       .to_tsr = component_to_tsr,
                                       .from_tsr = component_from_tsr,
                                       .to_json = component_to_json,
                                       .from_json = component_from_json,
                                       .by_reference = true,
                                       .identity = component_identity});

}  // namespace

}  // namespace rindle
