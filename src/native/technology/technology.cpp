#include "technology/technology.h"

#include <sstream>

#include "core/deep_copy_map.h"
#include "technology/port_spec.h"

namespace rindle {

bool make_layer_pair(const Layer& a, const Layer& b, LayerPair& out) {
    if (a == b) return false;
    out = a < b ? LayerPair{a, b} : LayerPair{b, a};
    return true;
}

Technology::Technology() : BaseType(ObjectKind::Technology) {}

Technology::Technology(const Technology& other)
    : BaseType(other),
      kro_id(other.kro_id),
      name(other.name),
      version(other.version),
      layers(other.layers),
      extrusion_specs(other.extrusion_specs),
      ports(other.ports),
      connected_layers(other.connected_layers),
      background_media(other.background_media) {}

Technology::Technology(Technology&& other) noexcept
    : BaseType(std::move(other)),
      kro_id(std::move(other.kro_id)),
      name(std::move(other.name)),
      version(std::move(other.version)),
      layers(std::move(other.layers)),
      extrusion_specs(std::move(other.extrusion_specs)),
      ports(std::move(other.ports)),
      connected_layers(std::move(other.connected_layers)),
      background_media(std::move(other.background_media)) {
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
    for (size_t i = 0; i < extrusion_specs.size(); ++i)
        if (!same_spec(extrusion_specs[i], other.extrusion_specs[i])) return false;
    return true;
}

bool Technology::find_layer(const std::string& layer_name, Layer& out) const {
    auto entry = layers.find(layer_name);
    if (entry == layers.end() || !entry->second) return false;
    out = entry->second->layer;
    return true;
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
    copy->copy_properties(*source);
    return copy;
}

}  // namespace rindle
