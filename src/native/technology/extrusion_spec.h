#pragma once
// One extrusion rule of a technology: the mask that selects the geometry, the out-of-plane
// limits, the sidewall angle about a reference plane and the media of the extruded solid.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/base_type.h"
#include "technology/mask_spec.h"
#include "technology/medium.h"

namespace rindle {

struct DeepCopyMap;

// How a stored reference height relates to the limits (tested in this order).
enum ReferencePlane : int {
    kReferenceOther = 0,
    kReferenceBottom = 1,
    kReferenceTop = 2,
    kReferenceMiddle = 3,
};

class ExtrusionSpec : public BaseType {
public:
    ExtrusionSpec(MediumPair media, int64_t lower, int64_t upper, double sidewall_angle, int64_t reference,
                  std::shared_ptr<MaskSpec> mask_spec);
    // Shares the mask and the media; properties deep-copied.
    ExtrusionSpec(const ExtrusionSpec& other) = default;
    ~ExtrusionSpec() override = default;

    std::string to_string(bool repr) const override;

    bool operator==(const ExtrusionSpec& other) const;
    bool operator!=(const ExtrusionSpec& other) const { return !(*this == other); }

    int64_t lower() const { return limits[0]; }
    int64_t upper() const { return limits[1]; }
    // (lower + upper) / 2, truncated toward zero.
    int64_t middle() const { return middle_of(limits[0], limits[1]); }
    // Which named plane the reference is, or kReferenceOther.
    int reference_plane() const;
    // The height of a named plane under the current limits.
    int64_t plane_height(int plane) const;
    // New limits; a reference at a named plane moves with it.
    void set_limits(int64_t new_lower, int64_t new_upper);

    static int64_t middle_of(int64_t lower, int64_t upper) { return (int64_t)(((__int128)lower + upper) / 2); }

    MediumPair media;
    std::array<int64_t, 2> limits{0, 0};  // internal units (1e-5 um)
    double sidewall_angle = 0;            // degrees from the vertical
    int64_t reference = 0;                // height at which the cross-section equals the mask
    std::shared_ptr<MaskSpec> mask_spec;  // never empty
};

// The copy recorded in the map, or a new one with a deep-copied mask and shared media.
std::shared_ptr<ExtrusionSpec> deep_copy_extrusion_spec(const std::shared_ptr<ExtrusionSpec>& spec, DeepCopyMap& map);

}  // namespace rindle
