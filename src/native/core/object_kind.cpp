/*
 * Translates between kind numbers and names through one table indexed by the number, and builds
 * from it the mismatch message of the record readers. The table must keep the order of ObjectKind:
 * "Native" sits at index 5 because its tag is 5.
 */
#include "core/object_kind.h"

namespace rindle {

// Both lookups are bounded by kLastObjectKind, not by the length of this array, so the two must
// grow together.
static const char* const kKindNames[] = {
    "Void",
    "Store",
    "Properties",
    "RandomVariable",
    "Expression",
    "Native",
    "Medium",
    "LayerSpec",
    "MaskSpec",
    "ExtrusionSpec",
    "PortSpec",
    "Technology",
    "Rectangle",
    "Circle",
    "Polygon",
    "Path",
    "Polyhedron",
    "Extruded",
    "ConstructiveSolid",
    "Label",
    "Port",
    "FiberPort",
    "GaussianPort",
    "Terminal",
    "Model",
    "Reference",
    "Component",
    "SMatrix",
    "PoleResidueMatrix",
    "TimeDomainModel",
    "TimeSeries",
    "TimeStepper",
    "Interpolator",
    "ZMatrix",
    "YMatrix",
    "MNAMatrix",
    "PathLengthMatching",
};

// Takes any int: -1 and 37 give the empty text instead of an index outside the table.
std::string object_kind_name(int kind) {
    if (kind < 0 || kind > kLastObjectKind) return std::string();
    return kKindNames[kind];
}

std::string object_kind_name(ObjectKind kind) { return object_kind_name(static_cast<int>(kind)); }

ObjectKind object_kind_from_name(const std::string& name) {
    for (int kind = 1; kind <= kLastObjectKind; ++kind)
        if (name == kKindNames[kind]) return static_cast<ObjectKind>(kind);
    return ObjectKind::Void;
}

std::string type_mismatch_message(ObjectKind expected, int found) {
    return "Expected type '" + object_kind_name(expected) + "', found '" + object_kind_name(found) + "'.";
}

}  // namespace rindle
