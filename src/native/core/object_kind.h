#pragma once
// One-byte kind tag of every core object; stored data carries the number.
#include <cstdint>
#include <string>

namespace rindle {

enum class ObjectKind : uint8_t {
    Void = 0,
    Store = 1,
    Properties = 2,
    RandomVariable = 3,
    Expression = 4,
    Native = 5,
    Medium = 6,
    LayerSpec = 7,
    MaskSpec = 8,
    ExtrusionSpec = 9,
    PortSpec = 10,
    Technology = 11,
    Rectangle = 12,
    Circle = 13,
    Polygon = 14,
    Path = 15,
    Polyhedron = 16,
    Extruded = 17,
    ConstructiveSolid = 18,
    Label = 19,
    Port = 20,
    FiberPort = 21,
    GaussianPort = 22,
    Terminal = 23,
    Model = 24,
    Reference = 25,
    Component = 26,
    SMatrix = 27,
    PoleResidueMatrix = 28,
    TimeDomainModel = 29,
    TimeSeries = 30,
    TimeStepper = 31,
    Interpolator = 32,
    ZMatrix = 33,
    YMatrix = 34,
    MNAMatrix = 35,
    PathLengthMatching = 36,
};

constexpr int kLastObjectKind = 36;

// The kind's name; the empty text above the last kind.
std::string object_kind_name(ObjectKind kind);
std::string object_kind_name(int kind);

// The kind named exactly (case-sensitive) by one of the names of kinds 1 to 36; Void otherwise.
ObjectKind object_kind_from_name(const std::string& name);

// "Expected type 'X', found 'Y'." for record readers.
std::string type_mismatch_message(ObjectKind expected, int found);

}  // namespace rindle
