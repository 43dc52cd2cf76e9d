#pragma once
// A fabrication process as the rest of the system sees it: named layers, the ordered extrusion
// rules that turn layers into solids, named port cross-sections, the layer pairs whose geometry
// connects electrically and the background media.
//
// The specification objects are shared, never copied, except by deep_copy_technology: several
// technologies, their Python wrappers and other owners (a port holds its PortSpec) may hold the
// same object, and a change made through one holder is seen by all.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base_type.h"
#include "core/layer.h"
#include "technology/extrusion_spec.h"
#include "technology/layer_spec.h"
#include "technology/medium.h"

namespace rindle {

class PortSpec;
class ParametricData;
struct DeepCopyMap;

// Two different layers, the smaller (layer number first, then datatype) first.
using LayerPair = std::pair<Layer, Layer>;

// The normalised pair of two layers; false when they are the same layer.
bool make_layer_pair(const Layer& a, const Layer& b, LayerPair& out);

class Technology : public BaseType {
public:
    // Names are kept in byte-wise order (std::string's comparison is unsigned per byte).
    using LayerMap = std::map<std::string, std::shared_ptr<LayerSpec>>;
    using PortMap = std::map<std::string, std::shared_ptr<PortSpec>>;
    using ExtrusionList = std::vector<std::shared_ptr<ExtrusionSpec>>;
    using ConnectionSet = std::set<LayerPair>;

    Technology();
    // The shallow copy: the same specification objects and media; no identifier, properties
    // deep-copied.
    Technology(const Technology& other);
    // Takes everything, identifier and wrapper link included, and leaves the source empty.
    Technology(Technology&& other) noexcept;
    Technology& operator=(const Technology&) = delete;
    Technology& operator=(Technology&&) = delete;
    ~Technology() override;

    // The KRO identifier when one is set, otherwise the UUID text.
    std::string id_string() override;
    // Short form: the name ("Unnamed technology" when empty) and the version; the long form
    // lists every field.
    std::string to_string(bool repr) const override;

    // Contents only: identifiers, the KRO identifier and the properties are not compared.
    bool operator==(const Technology& other) const;
    bool operator!=(const Technology& other) const { return !(*this == other); }

    // The layer of a named layer specification; false when the name is not in the table.
    bool find_layer(const std::string& layer_name, Layer& out) const;

    // Exchanges the contents of the two technologies (this one stays referenced by its holders).
    // Specification objects matched by name (layers, ports) or position (extrusions) exchange
    // their contents in place, so the objects this technology held keep their identity and carry
    // the new contents; unmatched ones move between the two. Identifiers, KRO identifiers and
    // wrapper links stay where they are.
    void exchange_contents(Technology& other);

    std::string kro_id;
    std::string name;
    std::string version;
    LayerMap layers;
    ExtrusionList extrusion_specs;
    PortMap ports;
    ConnectionSet connected_layers;
    MediumPair background_media;
    // The registered function, keyword arguments and random variables that made it; null when
    // it was not made by a parametric function.
    std::shared_ptr<ParametricData> parametric_data;
};

// The copy already made in this copy operation, or a new one with its own specification
// objects (shared ones stay shared through the map) and media; no KRO identifier. Null (with a
// Python exception pending) when the parametric data cannot be copied.
std::shared_ptr<Technology> deep_copy_technology(const std::shared_ptr<Technology>& source, DeepCopyMap& map);

// A technology of its own whose layer table holds new specifications with the fields of those of
// `source` (layer, description, colour, pattern and flags; no properties), and nothing else. Work
// that reads the layers with the interpreter lock released walks such a copy, made while the lock
// is held: Python code may replace or change the specifications of `source` meanwhile.
std::shared_ptr<Technology> copy_layer_table(const Technology& source);

}  // namespace rindle
