#pragma once
// Compact-mode prototypes of the import builder: every distinct shape or placement of a cell is
// stored once, and only the origin of each occurrence is recorded. Two occurrences share a
// prototype exactly when their byte keys are equal; a cell finds its prototypes by their hashes
// and compares them field by field, which tells the same as their keys without making them.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/layer.h"
#include "core/vector.h"
#include "layout/import_shapes.h"
#include "layout/parked_rings.h"

namespace rindle {
class Properties;
}

namespace rindle::layout {

// A cell placement without its origin (the target is a cell name, resolved at the end).
struct PlacementPrototype {
    std::string target;
    double rotation = 0.0;
    double magnification = 1.0;
    bool x_reflection = false;
    std::shared_ptr<Properties> properties;
};

struct CompactPrototype {
    std::variant<ShapePrototype, PlacementPrototype> element;
    // A shape without properties seen once so far keeps its ring parked at `place` (its vertices
    // empty) until a second copy comes.
    ParkedRings::Place place;
    bool parked = false;
    // With `surveyed`, the shape's vertices are a normal ring (on the grid, no repeated neighbours,
    // the last against the first included) and `survey` is theirs, relative to the origin: a copy
    // placed anywhere is packed without the passes that would tell the same again.
    bool surveyed = false;
    OutlineSurvey survey;

    const ShapePrototype* shape() const { return std::get_if<ShapePrototype>(&element); }
    const PlacementPrototype* placement() const { return std::get_if<PlacementPrototype>(&element); }
    PlacementPrototype* placement() { return std::get_if<PlacementPrototype>(&element); }
};

// Integers as 8 bytes most significant first, doubles as their IEEE bits the same way; properties
// by name in byte order, so insertion order does not matter and no object equals an empty one.
std::string shape_prototype_key(bool explicit_rectangle, bool circle, Layer layer,
                                const std::vector<Vector2i>& vertices, const Properties* properties);
std::string shape_prototype_key(const ShapePrototype& shape);
std::string placement_prototype_key(const std::string& target, bool x_reflection, const Properties* properties,
                                    double rotation, double magnification);
std::string placement_prototype_key(const PlacementPrototype& placement);
void append_properties_key(std::string& key, const Properties* properties);
// A signed value as 8 bytes of two's complement, most significant first.
void append_key_i64(std::string& key, int64_t value);

// Hashes under the process's key (seeded_hash_key) of what the keys hold; equal keys, equal hashes.
// A shape's hash is given the kept_outline_hash of its outline (ignored without one), which
// circles alike share.
uint64_t shape_prototype_hash(const ShapePrototype& shape, uint64_t outline_hash);
uint64_t kept_outline_hash(const KeptOutline& outline);
uint64_t placement_prototype_hash(const std::string& target, bool x_reflection, const Properties* properties,
                                  double rotation, double magnification);
uint64_t placement_prototype_hash(const PlacementPrototype& placement);
// Whether the keys of two prototypes are equal.
bool same_shape_prototype(const ShapePrototype& a, const ShapePrototype& b);
bool same_placement_prototype(const PlacementPrototype& a, const std::string& target, bool x_reflection,
                              const Properties* properties, double rotation, double magnification);
bool same_placement_prototype(const PlacementPrototype& a, const PlacementPrototype& b);
// Whether two properties give the same key (an empty object gives the key of none).
bool same_properties_key(const Properties* a, const Properties* b);

bool same_points(const std::vector<Vector2i>& a, const std::vector<Vector2i>& b);
// Both without a kept outline, or both keeping equal ones.
bool same_outlines(const KeptOutlinePtr& a, const KeptOutlinePtr& b);

}  // namespace rindle::layout
