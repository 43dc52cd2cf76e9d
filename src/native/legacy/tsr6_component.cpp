// Legacy records of components, references, ports, terminals and models.
#include <vector>

#include "component/component.h"
#include "component/reference.h"
#include "core/text_encoding.h"
#include "geometry/label.h"
#include "geometry/structure.h"
#include "legacy/tsr6_python.h"
#include "legacy/tsr6_stream.h"
#include "models/model.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "ports/terminal.h"
#include "technology/port_spec.h"
#include "technology/technology.h"

namespace rindle {

namespace {

using Connections = std::vector<VirtualConnection>;

// Each part is a varint cut to its low 32 bits, so a stored 2^32 + 5 reads as 5.
Layer read_layer(Tsr6Input& input) {
    Layer layer;
    layer.layer = static_cast<uint32_t>(input.read_uint());
    layer.datatype = static_cast<uint32_t>(input.read_uint());
    return layer;
}

// Entries of a name map; the names are UTF-8 text (described as `what`), as the current
// format's reader takes them.
template <class T, class Store>
bool read_named(Tsr6Stream& stream, Tsr6Kind kind, const char* what, ErrorHandler& error, Store&& store) {
    // An entry is taken to need two bytes or more, one for the name's length and one for the
    // object. With 9 bytes left, a count of 5 is refused before the loop starts.
    const uint64_t count = stream.input.read_count(2);
    for (uint64_t i = 0; i < count; ++i) {
        std::string name = stream.input.read_string();
        // A false return stops in the middle of the map, with earlier entries already stored. The
        // stream is then no longer at a field boundary the caller knows, so the caller has to give
        // up the whole record.
        if (!check_stored_utf8(name, what, error)) return false;
        auto object = stream.read_reference<T>(kind, error);
        if (!object) return false;
        store(std::move(object), name);
    }
    return true;
}

// Each group is a layer, a count and that many object references. A layer that comes up in two
// groups gets the items of both in one list, in stored order.
template <class T, class Map>
bool read_layer_groups(Tsr6Stream& stream, Tsr6Kind kind, Map& map, ErrorHandler& error) {
    // The smallest group is three one-byte varints: layer, datatype and an item count of 0.
    const uint64_t groups = stream.input.read_count(3);
    for (uint64_t i = 0; i < groups; ++i) {
        const Layer layer = read_layer(stream.input);
        const uint64_t count = stream.input.read_count(1);
        // Skipping here keeps map[layer] from creating an entry with an empty list.
        if (count == 0) continue;
        auto& items = map[layer];
        for (uint64_t j = 0; j < count; ++j) {
            auto object = stream.read_reference<T>(kind, error);
            if (!object) return false;
            items.push_back(std::move(object));
        }
    }
    return true;
}

// The fields have no tags of their own, so the order of the reads below is the record layout and
// cannot be changed. A failed part makes the result null and drops the partly filled component.
std::shared_ptr<BaseType> read_component(Tsr6Stream& stream, ErrorHandler& error) {
    Tsr6Input& input = stream.input;
    std::string name = input.read_string();
    auto technology = stream.read_reference<Technology>(Tsr6Kind::Technology, error);
    if (!technology) return nullptr;
    auto component = std::make_shared<Component>(std::move(name), technology);
    // The || chain stops at the first table that fails, so a later table is not read from a wrong
    // position. The lambdas attach the objects to the component as they arrive.
    if (!read_named<Port>(stream, Tsr6Kind::Port, "Port name", error,
                          [&](std::shared_ptr<Port> port, const std::string& port_name) {
                              component->set_port(std::move(port), port_name);
                          }) ||
        !read_named<Port3D>(stream, Tsr6Kind::Port3D, "Port name", error,
                            [&](std::shared_ptr<Port3D> port, const std::string& port_name) {
                                component->set_port3d(std::move(port), port_name);
                            }) ||
        !read_named<Terminal>(stream, Tsr6Kind::Terminal, "Terminal name", error,
                              [&](std::shared_ptr<Terminal> terminal, const std::string& terminal_name) {
                                  component->add_terminal(std::move(terminal), terminal_name, false, Layer{});
                              }))
        return nullptr;
    // The value is dropped, but the read has to stay: it moves past a stored varint, and without
    // it the model count would be taken from the wrong bytes.
    input.read_raw_varint();
    if (!read_named<Model>(stream, Tsr6Kind::Model, "Model name", error,
                           [&](std::shared_ptr<Model> model, const std::string& model_name) {
                               component->set_model(std::move(model), model_name, false, false);
                           }))
        return nullptr;
    // The electrical name is stored from version 3 on. In versions 1 and 2 the member keeps its
    // value from construction, and reading it there would consume the start of the structure
    // groups.
    component->active_optical_model_name = input.read_string();
    if (stream.version >= 3) component->active_electrical_model_name = input.read_string();
    if (!check_stored_utf8(component->active_optical_model_name, "Model name", error) ||
        !check_stored_utf8(component->active_electrical_model_name, "Model name", error))
        return nullptr;
    if (!read_layer_groups<Structure>(stream, Tsr6Kind::Structure, component->structures, error) ||
        !read_layer_groups<Label>(stream, Tsr6Kind::Label, component->labels, error))
        return nullptr;
    const uint64_t references = input.read_count(1);
    for (uint64_t i = 0; i < references; ++i) {
        auto reference = stream.read_reference<Reference>(Tsr6Kind::Reference, error);
        if (!reference) return nullptr;
        // The pointer is copied, not moved, because its address is the lookup key just below.
        component->references.push_back(reference);
        // Virtual connections are stored with the reference they start from but kept by the
        // component. read_reference leaves them in record_extras under the reference's address,
        // and no entry means it had none. The cast is unchecked, so whatever is stored under such
        // a key must be a Connections vector. The entry is copied and stays in place.
        auto extra = stream.record_extras.find(reference.get());
        if (extra != stream.record_extras.end()) {
            const auto& connections = *std::static_pointer_cast<Connections>(extra->second);
            component->virtual_connections.insert(component->virtual_connections.end(), connections.begin(),
                                                  connections.end());
        }
    }
    if (!read_tsr6_parametric_data(stream, component->parametric_data, error)) return nullptr;
    read_tsr6_properties(*component, input, stream.version);
    return component;
}

// Flag bits 2, 4 and 8 tell whether rotation, scaling and repetition are stored. With flags 6,
// rotation and scaling follow the origin, and the repetition keeps its defaults.
std::shared_ptr<BaseType> read_reference(Tsr6Stream& stream, ErrorHandler& error) {
    Tsr6Input& input = stream.input;
    const uint8_t flags = input.read_byte();
    auto component = stream.read_reference<Component>(Tsr6Kind::Component, error);
    if (!component) return nullptr;
    const Vector2i origin = input.read_vector();
    const double rotation = (flags & 2) ? input.read_double() : 0.0;
    const double scaling = (flags & 4) ? input.read_double() : 1.0;
    Repetition repetition;
    if (flags & 8) {
        repetition.columns = input.read_uint32();
        repetition.rows = input.read_uint32();
        repetition.spacing = input.read_vector();
    }
    auto reference = std::make_shared<Reference>(component, origin, rotation, scaling, (flags & 1) != 0, repetition);
    auto connections = std::make_shared<Connections>();
    // The list has no count; a zero tag ends it. Tag 1 puts another reference ahead of the port
    // names, and any other nonzero tag makes the connection end on this same reference. Tags 1, 2,
    // 0 thus give one connection to another reference and one from this reference to itself.
    for (uint8_t tag = input.read_byte(); tag != 0; tag = input.read_byte()) {
        std::shared_ptr<Reference> second = reference;
        if (tag == 1) {
            second = stream.read_reference<Reference>(Tsr6Kind::Reference, error);
            if (!second) return nullptr;
        }
        VirtualConnection connection;
        connection.first.reference = reference;
        connection.first.port_name = input.read_string();
        connection.first.repetition_index = input.read_uint();
        connection.second.reference = second;
        connection.second.port_name = input.read_string();
        connection.second.repetition_index = input.read_uint();
        connections->push_back(std::move(connection));
    }
    // The dictionary lies between the connections and the properties, and only the hook knows how
    // to get past it. Every reference record therefore needs the hook.
    if (!tsr6_python_readers.update_kwargs) {
        error.set_error("Legacy update dictionaries cannot be read without the Python bindings.");
        return nullptr;
    }
    if (!tsr6_python_readers.update_kwargs(stream, reference->update_kwargs, error)) return nullptr;
    read_tsr6_properties(*reference, input, stream.version);
    // read_component looks this up by the address of the reference it receives, so the stream must
    // hand it this same object. An empty list is not stored.
    if (!connections->empty()) stream.record_extras[reference.get()] = connections;
    return reference;
}

std::shared_ptr<BaseType> read_port(Tsr6Stream& stream, ErrorHandler& error) {
    Tsr6Input& input = stream.input;
    const uint8_t flags = input.read_byte();
    const Vector2i center = input.read_vector();
    const double input_direction = input.read_double();
    // Bit 4 marks a stored radius; without it no bytes are consumed and the radius is 0. Flags 5
    // therefore means a radius follows and the first of the two booleans passed to Port is true.
    const int64_t bend_radius = (flags & 4) ? input.read_int() : 0;
    auto spec = stream.read_reference<PortSpec>(Tsr6Kind::PortSpec, error);
    if (!spec) return nullptr;
    auto port = std::make_shared<Port>(center, input_direction, bend_radius, spec, (flags & 1) != 0, (flags & 2) != 0);
    read_tsr6_properties(*port, input, stream.version);
    return port;
}

std::shared_ptr<BaseType> read_terminal(Tsr6Stream& stream, ErrorHandler& error) {
    Tsr6Input& input = stream.input;
    // The leading byte is consumed without affecting the result; the routing layer starts right
    // after it.
    input.read_byte();
    const Layer routing_layer = read_layer(input);
    auto structure = stream.read_reference<Structure>(Tsr6Kind::Structure, error);
    if (!structure) return nullptr;
    auto terminal = std::make_shared<Terminal>(routing_layer, structure);
    read_tsr6_properties(*terminal, input, stream.version);
    return terminal;
}

std::shared_ptr<BaseType> read_model(Tsr6Stream& stream, ErrorHandler& error) {
    Tsr6Input& input = stream.input;
    // Only a leading 0 is accepted. Any other value ends the read with null before the hook is
    // called.
    if (input.read_byte() != 0) return nullptr;
    if (!tsr6_python_readers.model) {
        error.set_error("Legacy models cannot be read without the Python bindings.");
        return nullptr;
    }
    // The cast turns both a null result and an object that is not a Model into null, so one check
    // covers both. The hook must leave the input right at the parametric data, which is read next.
    auto model = std::dynamic_pointer_cast<Model>(tsr6_python_readers.model(stream, error));
    if (!model) return nullptr;
    if (!read_tsr6_parametric_data(stream, model->parametric_data, error)) return nullptr;
    read_tsr6_properties(*model, input, stream.version);
    return model;
}

// These objects matter for their constructors, which run during static initialization and pair a
// record kind with its reader. The readers are local to this file and nothing here calls them
// directly, so a reader without such a line would be unreachable.
Tsr6ReaderRegistration components(Tsr6Kind::Component, read_component);
Tsr6ReaderRegistration references(Tsr6Kind::Reference, read_reference);
Tsr6ReaderRegistration ports(Tsr6Kind::Port, read_port);
Tsr6ReaderRegistration terminals(Tsr6Kind::Terminal, read_terminal);
Tsr6ReaderRegistration models(Tsr6Kind::Model, read_model);

}  // namespace

}  // namespace rindle
