/*
 * Builds placed copies of a component's ports, 3D ports and terminals, and moves a reference
 * according to one of those ports. The queries for whole maps and for single names share templates
 * that walk the repetition offsets and call a placed_copy overload chosen by the item type. Each
 * element's position is the reference origin plus its offset, while reflection, rotation and
 * scaling are the same for all elements. Connecting reads placed ports through the same name
 * query, decides from the specifications whether to mirror, then changes the reference itself; the
 * lists are snapshots and must be fetched again after such a change.
 */
#include "component/placed_ports.h"

#include "component/component.h"
#include "component/reference.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "ports/terminal.h"
#include "technology/port_spec.h"

namespace rindle {

namespace {

// The handler is ignored here; it is in the signature so that placed_elements can call every
// overload in the same way.
std::shared_ptr<Port> placed_copy(const Port& port, const Reference& reference, const Vector2i& element_origin,
                                  ErrorHandler&) {
    return std::make_shared<Port>(
        Port::transformed_copy(port, element_origin, reference.x_reflection, reference.rotation, reference.scaling));
}

std::shared_ptr<Port3D> placed_copy(const Port3D& port, const Reference& reference, const Vector2i& element_origin,
                                    ErrorHandler&) {
    return std::make_shared<Port3D>(
        Port3D::transformed_copy(port, element_origin, reference.x_reflection, reference.rotation, reference.scaling));
}

// Unlike the two port overloads, this one hands the handler on, which is why the terminal queries
// take one from their caller.
std::shared_ptr<Terminal> placed_copy(const Terminal& terminal, const Reference& reference,
                                      const Vector2i& element_origin, ErrorHandler& error) {
    return std::make_shared<Terminal>(Terminal::transformed_copy(terminal, element_origin, reference.x_reflection,
                                                                 error, reference.rotation, reference.scaling));
}

// One placed copy of `item` per element, in index order.
template <class T>
PlacedList<T> placed_elements(const Reference& reference, const T& item, ErrorHandler& error) {
    PlacedList<T> copies;
    const std::vector<Vector2i> offsets = reference.repetition.offsets();
    copies.reserve(offsets.size());
    for (const Vector2i& offset : offsets)
        copies.push_back(placed_copy(item, reference, reference.origin + offset, error));
    return copies;
}

// T is named by the caller because it cannot be deduced from Map. Null entries are left out, so a
// name in the result always has a component object behind it. The count is tested before the loop,
// so a repetition without elements gives an empty map instead of names with empty lists.
template <class T, class Map>
PlacedMap<T> placed_map(const Reference& reference, const Map& entries, ErrorHandler& error) {
    PlacedMap<T> result;
    if (!reference.component || reference.repetition.count() == 0) return result;
    for (const auto& [name, item] : entries)
        if (item) result.emplace(name, placed_elements(reference, *item, error));
    return result;
}

// A missing name and a name that holds a null pointer both give an empty list, so callers cannot
// tell them apart.
template <class T, class Map>
PlacedList<T> placed_by_name(const Reference& reference, const Map& entries, const std::string& name,
                             ErrorHandler& error) {
    auto found = entries.find(name);
    if (found == entries.end() || !found->second) return {};
    return placed_elements(reference, *found->second, error);
}

}  // namespace

// The component is tested here although placed_map tests it too, because the argument reads
// component->ports before placed_map runs. The local handler loses nothing, since the Port
// overload of placed_copy never touches it.
PlacedMap<Port> reference_ports(const Reference& reference) {
    ErrorHandler unused;
    return reference.component ? placed_map<Port>(reference, reference.component->ports, unused) : PlacedMap<Port>{};
}

PlacedMap<Port3D> reference_ports_3d(const Reference& reference) {
    ErrorHandler unused;
    return reference.component ? placed_map<Port3D>(reference, reference.component->ports_3d, unused)
                               : PlacedMap<Port3D>{};
}

PlacedMap<Terminal> reference_terminals(const Reference& reference, ErrorHandler& error) {
    return reference.component ? placed_map<Terminal>(reference, reference.component->terminals, error)
                               : PlacedMap<Terminal>{};
}

PlacedList<Port> reference_ports_by_name(const Reference& reference, const std::string& name) {
    ErrorHandler unused;
    return reference.component ? placed_by_name<Port>(reference, reference.component->ports, name, unused)
                               : PlacedList<Port>{};
}

PlacedList<Port3D> reference_ports_3d_by_name(const Reference& reference, const std::string& name) {
    ErrorHandler unused;
    return reference.component ? placed_by_name<Port3D>(reference, reference.component->ports_3d, name, unused)
                               : PlacedList<Port3D>{};
}

PlacedList<Terminal> reference_terminals_by_name(const Reference& reference, const std::string& name,
                                                 ErrorHandler& error) {
    return reference.component ? placed_by_name<Terminal>(reference, reference.component->terminals, name, error)
                               : PlacedList<Terminal>{};
}

// Computes the offset of one element only, instead of placing the terminal on all of them and
// picking one. A bad index or an unknown name gives null without recording an error, so a caller
// that needs a message must set its own.
std::shared_ptr<Terminal> reference_terminal(const Reference& reference, const std::string& name, uint64_t index,
                                             ErrorHandler& error) {
    if (!reference.component || error.has_error() || index >= reference.repetition.count()) return nullptr;
    auto found = reference.component->terminals.find(name);
    if (found == reference.component->terminals.end() || !found->second) return nullptr;
    const Vector2i offset = reference.repetition.offset(index, error);
    return placed_copy(*found->second, reference, reference.origin + offset, error);
}

// Names are quoted and separated by commas in the order in which the component's map yields them.
// Without a component the brackets stay empty.
std::string missing_port_text(const Reference& reference, const std::string& port_name) {
    std::string names;
    if (reference.component)
        for (const auto& entry : reference.component->ports) names += (names.empty() ? "'" : ", '") + entry.first + "'";
    return "Port '" + port_name +
           "' not found in this reference's component (3D ports not included), whose ports are [" + names + "].";
}

// Index and name are checked before anything moves, so both of these failures return false with
// the placement untouched. An exception raised while moving is passed on after the placement is
// restored, so callers must expect that as well as false.
bool reference_connect(Reference& reference, const std::string& port_name, const Port& target, uint64_t index,
                       ErrorHandler& error) {
    if (index >= reference.repetition.count()) {
        error.set_error(kConnectIndexError);
        return false;
    }
    PlacedList<Port> placed = reference_ports_by_name(reference, port_name);
    // The index check has already shown that there is at least one element, so an empty list here
    // means that the name is missing or its entry is null.
    if (placed.empty()) {
        error.set_error(missing_port_text(reference, port_name));
        return false;
    }
    // Element 0 can speak for all elements: the copies share one source port, reflection, rotation
    // and scaling, and differ only in position.
    const PortSpec* own_spec = placed[0]->spec.get();
    const PortSpec* target_spec = target.spec.get();
    // A port without a specification counts as not electrical, so two ports without one raise no
    // warning here.
    const bool own_electrical = own_spec && own_spec->is_electrical();
    const bool target_electrical = target_spec && target_spec->is_electrical();
    if (own_electrical != target_electrical)
        error.warn("Incompatible connection between an electrical with an optical port.");

    // A failed transform must leave the placement as it was.
    const Vector2i saved_origin = reference.origin;
    const double saved_rotation = reference.rotation;
    const double saved_scaling = reference.scaling;
    const bool saved_reflection = reference.x_reflection;
    try {
        // Face to face: differing inversion flags with matching profiles, or equal flags with one
        // profile matching the other's mirror image. Mirroring toggles every placed flag.
        bool mirror = false;
        if (!own_spec || !target_spec) {
            error.warn("Connecting ports with incompatible specifications.");
        } else if (target_spec->symmetric()) {
            if (!own_spec->profile_matches(*target_spec))
                error.warn("Connecting ports with incompatible specifications.");
        } else if (own_spec->profile_matches(*target_spec)) {
            // With matching profiles and both flags false, mirroring turns the placed flag to
            // true, and the flags then differ as required.
            mirror = placed[0]->inverted == target.inverted;
        } else if (own_spec->profile_matches(*target_spec->inverted())) {
            mirror = placed[0]->inverted != target.inverted;
        } else {
            error.warn("Connecting ports with incompatible specifications.");
        }
        if (mirror) {
            reference.transform(0, 0, true, 0.0, 1.0);
            // The old copies still hold the centre and direction from before the mirroring, and
            // both are needed below.
            placed = reference_ports_by_name(reference, port_name);
        }
        const Port& port = *placed[index];
        // The port must end up pointing opposite to the target, hence the half turn added to the
        // difference. With the port at 0 and the target at 270, d is 270; as 450 is not below 360,
        // the turn is 90, which leaves the port at 90, opposite 270. With the target at 90 the
        // turn is 270.
        const double d = target.input_direction - port.input_direction;
        const double turn = d + 180.0 < 360.0 ? d + 180.0 : d - 180.0;
        const Vector2i center = port.center;
        reference.origin -= center;
        reference.transform(center[0], center[1], false, turn, 1.0);
        reference.origin += target.center - center;
    } catch (...) {
        // Reference::transform undoes nothing but its own work. The mirroring and the shift of the
        // origin may already have taken effect when a later step throws, so all four fields are
        // put back.
        reference.origin = saved_origin;
        reference.rotation = saved_rotation;
        reference.scaling = saved_scaling;
        reference.x_reflection = saved_reflection;
        throw;
    }
    return true;
}

}  // namespace rindle
