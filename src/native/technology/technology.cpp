/*
 * Gives a technology its value behaviour: copying, moving, comparing, printing, exchanging
 * contents with another one and deep copying. The layer, extrusion and port specifications sit
 * behind shared pointers, so much of the code decides whether to pass on the pointer, compare what
 * it points to or change the object in place. A content exchange runs layers, extrusions and ports
 * through one helper, whose record of objects already handled covers the whole operation. Deep
 * copying relies on a map of copies, where the technology must be entered before its parts are
 * copied.
 */
#include "technology/technology.h"

#include <algorithm>
#include <sstream>
#include <unordered_set>

#include "core/deep_copy_map.h"
#include "core/parametric_data.h"
#include "technology/port_spec.h"

namespace rindle {

// `out` is written only on success. (5, 0) with (2, 1) gives {(2, 1), (5, 0)}, and so does the
// reverse call, so a ConnectionSet holds one entry for a connection whichever layer is named
// first.
bool make_layer_pair(const Layer& a, const Layer& b, LayerPair& out) {
    if (a == b) return false;
    out = a < b ? LayerPair{a, b} : LayerPair{b, a};
    return true;
}

Technology::Technology() : BaseType(ObjectKind::Technology) {}

// The maps and the list are new but hold the same pointers: adding a layer to the copy leaves the
// source's table alone, while editing a LayerSpec shows in both.
Technology::Technology(const Technology& other)
    : BaseType(other),
      kro_id(other.kro_id),
      name(other.name),
      version(other.version),
      layers(other.layers),
      extrusion_specs(other.extrusion_specs),
      ports(other.ports),
      connected_layers(other.connected_layers),
      background_media(other.background_media),
      parametric_data(other.parametric_data) {}

Technology::Technology(Technology&& other) noexcept
    : BaseType(std::move(other)),
      kro_id(std::move(other.kro_id)),
      name(std::move(other.name)),
      version(std::move(other.version)),
      layers(std::move(other.layers)),
      extrusion_specs(std::move(other.extrusion_specs)),
      ports(std::move(other.ports)),
      connected_layers(std::move(other.connected_layers)),
      background_media(std::move(other.background_media)),
      parametric_data(std::move(other.parametric_data)) {
    // Moved-from strings and containers are valid but unspecified, so they are cleared to leave
    // the source truly empty. parametric_data needs no such step, as a moved-from shared_ptr is
    // null.
    other.kro_id.clear();
    other.name.clear();
    other.version.clear();
    other.layers.clear();
    other.extrusion_specs.clear();
    other.ports.clear();
    other.connected_layers.clear();
    other.background_media = MediumPair{};
}

Technology::~Technology() = default;

std::string Technology::id_string() {
    if (!kro_id.empty()) return kro_id;
    return uuid_string();
}

namespace {

// Both missing, the same object, or equal values.
template <class T>
bool same_spec(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
    if (a == b) return true;
    return a && b && *a == *b;
}

template <class Map>
bool same_named_specs(const Map& a, const Map& b) {
    // Equal sizes must be checked first, because the loop tests only `i` against its end. Both
    // maps are sorted by key, so walking them in step is enough: {A, B} against {A, C} fails at
    // the second pair.
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || !same_spec(i->second, j->second)) return false;
    return true;
}

template <class Map>
void write_named_specs(std::ostream& out, const Map& map) {
    bool first = true;
    for (const auto& [key, spec] : map) {
        if (!first) out << ", ";
        first = false;
        out << '"' << key << "\": " << (spec ? spec->to_string(true) : std::string("None"));
    }
}

}  // namespace

std::string Technology::to_string(bool repr) const {
    if (!repr) {
        std::string text = name.empty() ? std::string("Unnamed technology") : name;
        if (!version.empty()) text += " " + version;
        return text;
    }
    std::ostringstream out;
    out << "Technology(name=\"" << name << "\", version=\"" << version << "\", layers={";
    write_named_specs(out, layers);
    out << "}, extrusion_specs=[";
    for (size_t i = 0; i < extrusion_specs.size(); ++i) {
        if (i) out << ", ";
        out << (extrusion_specs[i] ? extrusion_specs[i]->to_string(true) : std::string("None"));
    }
    out << "], ports={";
    write_named_specs(out, ports);
    out << "}, connected_layers={";
    bool first = true;
    for (const auto& [a, b] : connected_layers) {
        if (!first) out << ", ";
        first = false;
        out << "((" << a.layer << ", " << a.datatype << "), (" << b.layer << ", " << b.datatype << "))";
    }
    out << "}, background_medium=" << background_media.to_string(true) << ")";
    return out.str();
}

bool Technology::operator==(const Technology& other) const {
    if (this == &other) return true;
    if (name != other.name || version != other.version) return false;
    if (extrusion_specs.size() != other.extrusion_specs.size()) return false;
    if (!same_named_specs(layers, other.layers) || !same_named_specs(ports, other.ports)) return false;
    if (connected_layers != other.connected_layers) return false;
    if (!(background_media == other.background_media)) return false;
    // The lists are compared by position, so the same rules in another order are unequal. The size
    // test near the top keeps the index valid for both.
    for (size_t i = 0; i < extrusion_specs.size(); ++i)
        if (!same_spec(extrusion_specs[i], other.extrusion_specs[i])) return false;
    return parametric_data_equal(parametric_data, other.parametric_data);
}

bool Technology::find_layer(const std::string& layer_name, Layer& out) const {
    auto entry = layers.find(layer_name);
    // A name whose entry holds a null pointer counts as not found. `out` keeps its old value on
    // failure.
    if (entry == layers.end() || !entry->second) return false;
    out = entry->second->layer;
    return true;
}

namespace {

// Content exchanges of specification objects: every field and the properties pointer; the
// identifier, kind tag and wrapper link stay with the object.
void exchange_spec_contents(LayerSpec& a, LayerSpec& b) {
    std::swap(a.layer, b.layer);
    std::swap(a.description, b.description);
    std::swap(a.color, b.color);
    std::swap(a.pattern, b.pattern);
    std::swap(a.conductive, b.conductive);
    std::swap(a.device_marker, b.device_marker);
    std::swap(a.properties, b.properties);
}

void exchange_spec_contents(MaskSpec& a, MaskSpec& b) {
    std::swap(a.mask_type, b.mask_type);
    std::swap(a.operation, b.operation);
    std::swap(a.operand1, b.operand1);
    std::swap(a.operand2, b.operand2);
    std::swap(a.layer, b.layer);
    std::swap(a.dilation, b.dilation);
    std::swap(a.translation, b.translation);
    std::swap(a.properties, b.properties);
    // The swaps write the members directly, so both masks have to be told that their fields are
    // different now.
    a.fields_changed();
    b.fields_changed();
}

void exchange_spec_contents(PortSpec& a, PortSpec& b) {
    std::swap(a.description, b.description);
    std::swap(a.width, b.width);
    std::swap(a.limits, b.limits);
    std::swap(a.default_radius, b.default_radius);
    std::swap(a.num_modes, b.num_modes);
    std::swap(a.added_solver_modes, b.added_solver_modes);
    std::swap(a.polarization, b.polarization);
    std::swap(a.target_neff, b.target_neff);
    std::swap(a.path_profiles, b.path_profiles);
    // Only the pointer is swapped, so an ElectricalSpec object passes whole to the other port
    // instead of having its contents exchanged.
    std::swap(a.electrical_spec, b.electrical_spec);
    std::swap(a.properties, b.properties);
}

// Pairs each kept object with its new counterpart once: an object shared by several names or
// positions (on either side) takes part in one content exchange only; at its other places the
// pointers are exchanged instead, so every place ends up with the content it asked for.
class ContentExchange {
public:
    template <class T>
    void exchange(std::shared_ptr<T>& kept, std::shared_ptr<T>& taken) {
        // The order of the tests matters: a null or identical pair never reaches the insert, so
        // null is never recorded in touched_. Such pairs fall through to the pointer swap.
        if (kept && taken && kept != taken && touched_.insert(kept.get()).second) {
            if (touched_.insert(taken.get()).second) {
                exchange_contents(*kept, *taken);
                return;
            }
            // Only the test above marked the kept object; no contents moved. Taking the mark back
            // leaves it free for a content exchange at a later place.
            touched_.erase(kept.get());
        }
        std::swap(kept, taken);
    }

    // Objects held under the same name exchange contents (the kept map's object stays under its
    // name); names held by one side only move, with their objects, to the other side.
    template <class Map>
    void exchange_named(Map& kept, Map& taken) {
        // One-sided names are collected first because erasing or adding entries during the two
        // loops would disturb the iteration and the lookups. Kept {A, B} and taken {B, C} handle B
        // in place, then end as {B, C} and {A, B}.
        Map only_kept, only_taken;
        for (auto& [name, spec] : kept) {
            auto match = taken.find(name);
            if (match == taken.end()) only_kept.emplace(name, spec);
            else exchange(spec, match->second);
        }
        for (auto& [name, spec] : taken)
            if (!kept.count(name)) only_taken.emplace(name, spec);
        for (auto& [name, spec] : only_kept) {
            kept.erase(name);
            taken.emplace(name, spec);
        }
        for (auto& [name, spec] : only_taken) {
            taken.erase(name);
            kept.emplace(name, spec);
        }
    }

private:
    template <class T>
    void exchange_contents(T& a, T& b) {
        exchange_spec_contents(a, b);
    }
    void exchange_contents(ExtrusionSpec& a, ExtrusionSpec& b) {
        std::swap(a.media, b.media);
        std::swap(a.limits, b.limits);
        std::swap(a.sidewall_angle, b.sidewall_angle);
        std::swap(a.reference, b.reference);
        std::swap(a.properties, b.properties);
        // Goes through exchange and not a plain swap, so mask objects can keep their identity too,
        // and a mask met again under another extrusion is recognised by touched_.
        exchange(a.mask_spec, b.mask_spec);
    }

    std::unordered_set<const void*> touched_;
};

}  // namespace

void Technology::exchange_contents(Technology& other) {
    if (this == &other) return;
    std::swap(name, other.name);
    std::swap(version, other.version);
    ContentExchange exchange;
    exchange.exchange_named(layers, other.layers);
    const size_t common = std::min(extrusion_specs.size(), other.extrusion_specs.size());
    for (size_t i = 0; i < common; ++i) exchange.exchange(extrusion_specs[i], other.extrusion_specs[i]);
    // The longer list's surplus moves to the other side.
    ExtrusionList& longer = extrusion_specs.size() > common ? extrusion_specs : other.extrusion_specs;
    // With five rules here and three there, common is 3: the last two pointers are appended to the
    // other list, and only then does the resize drop them here. Lists of equal length have no
    // surplus, so nothing moves.
    ExtrusionList& shorter = &longer == &extrusion_specs ? other.extrusion_specs : extrusion_specs;
    shorter.insert(shorter.end(), longer.begin() + (std::ptrdiff_t)common, longer.end());
    longer.resize(common);
    exchange.exchange_named(ports, other.ports);
    std::swap(connected_layers, other.connected_layers);
    std::swap(background_media, other.background_media);
    std::swap(parametric_data, other.parametric_data);
    std::swap(properties, other.properties);
}

std::shared_ptr<Technology> deep_copy_technology(const std::shared_ptr<Technology>& source, DeepCopyMap& map) {
    if (!source) return nullptr;
    if (auto existing = map.find<Technology>(source.get())) return existing;
    auto copy = std::make_shared<Technology>();
    // Recorded first, so that references back to the source within this copy resolve to it.
    map.insert<Technology>(source.get(), copy);
    copy->name = source->name;
    copy->version = source->version;
    copy->background_media = source->background_media.deep_copy();
    for (const auto& [key, spec] : source->layers) copy->layers.emplace(key, deep_copy_layer_spec(spec, map));
    copy->extrusion_specs.reserve(source->extrusion_specs.size());
    for (const auto& spec : source->extrusion_specs)
        copy->extrusion_specs.push_back(deep_copy_extrusion_spec(spec, map));
    for (const auto& [key, spec] : source->ports) copy->ports.emplace(key, deep_copy_port_spec(spec, map));
    copy->connected_layers = source->connected_layers;
    if (source->parametric_data) {
        copy->parametric_data = source->parametric_data->copy(true, map);
        if (!copy->parametric_data) {
            // The unfinished copy is taken out of the map, or a later lookup of the same source
            // would return it as if it were complete.
            map.erase<Technology>(source.get());
            return nullptr;
        }
    }
    copy->copy_properties(*source);
    return copy;
}

std::shared_ptr<Technology> copy_layer_table(const Technology& source) {
    auto copy = std::make_shared<Technology>();
    // The source map is walked in key order, so each new key belongs at the end and the hint
    // avoids a search. A null entry stays null under its name.
    for (const auto& [key, spec] : source.layers)
        copy->layers.emplace_hint(
            copy->layers.end(), key,
            spec ? std::make_shared<LayerSpec>(spec->layer, spec->description, spec->color, spec->pattern,
                                               spec->conductive, spec->device_marker)
                 : nullptr);
    return copy;
}

}  // namespace rindle
