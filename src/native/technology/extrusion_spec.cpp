/*
 * Implements an extrusion rule whose reference is stored as a plain height, while its relation to
 * the limits (bottom, top, middle or other) is worked out on demand. reference_plane and
 * plane_height are the two directions of that mapping; set_limits uses both, and to_string prints
 * the plane's name.
 */
#include "technology/extrusion_spec.h"

#include <cmath>

#include "core/deep_copy_map.h"
#include "core/text_format.h"

namespace rindle {

// A null mask becomes a default MaskSpec, which lets printing and comparison dereference mask_spec
// unchecked.
ExtrusionSpec::ExtrusionSpec(MediumPair media, int64_t lower, int64_t upper, double sidewall_angle, int64_t reference,
                             std::shared_ptr<MaskSpec> mask_spec)
    : BaseType(ObjectKind::ExtrusionSpec),
      media(std::move(media)),
      limits{lower, upper},
      sidewall_angle(sidewall_angle),
      reference(reference),
      mask_spec(mask_spec ? std::move(mask_spec) : std::make_shared<MaskSpec>()) {}

// The first match wins when planes coincide: with limits 0 and 1 the middle truncates to 0, so a
// reference of 0 counts as bottom.
int ExtrusionSpec::reference_plane() const {
    if (reference == limits[0]) return kReferenceBottom;
    if (reference == limits[1]) return kReferenceTop;
    if (reference == middle()) return kReferenceMiddle;
    return kReferenceOther;
}

int64_t ExtrusionSpec::plane_height(int plane) const {
    switch (plane) {
        case kReferenceBottom: return limits[0];
        case kReferenceTop: return limits[1];
        case kReferenceMiddle: return middle();
        default: return reference;
    }
}

void ExtrusionSpec::set_limits(int64_t new_lower, int64_t new_upper) {
    // The plane must be read before the limits change. With limits 0 to 22000 and reference 22000,
    // a new upper limit of 30000 moves the reference to 30000; a reference of 5000 stays there.
    int plane = reference_plane();
    limits = {new_lower, new_upper};
    if (plane != kReferenceOther) reference = plane_height(plane);
}

std::string ExtrusionSpec::to_string(bool repr) const {
    if (!repr)
        return "ExtrusionSpec for range " + micron_length_text(limits[0]) + " to " + micron_length_text(limits[1]);
    static const char* const names[] = {"", "\"bottom\"", "\"top\"", "\"middle\""};
    int plane = reference_plane();
    std::string reference_text = plane == kReferenceOther ? micron_length_text(reference) : names[plane];
    return "ExtrusionSpec(mask_spec=" + mask_spec->to_string(true) + ", medium=" + media.to_string(true) +
           ", limits=(" + micron_length_text(limits[0]) + ", " + micron_length_text(limits[1]) +
           "), sidewall_angle=" + format_double(sidewall_angle) + ", reference=" + reference_text + ")";
}

// Masks compare by content, not by pointer. A NaN angle makes two distinct objects unequal.
bool ExtrusionSpec::operator==(const ExtrusionSpec& other) const {
    if (this == &other) return true;
    return limits == other.limits && reference == other.reference &&
           std::fabs(sidewall_angle - other.sidewall_angle) < 1e-16 && *mask_spec == *other.mask_spec &&
           media == other.media;
}

std::shared_ptr<ExtrusionSpec> deep_copy_extrusion_spec(const std::shared_ptr<ExtrusionSpec>& spec, DeepCopyMap& map) {
    // The mask is copied through the same map, so the memo covers it as well as the spec.
    return map.copy_once(spec, [&map](const std::shared_ptr<ExtrusionSpec>& source) {
        auto copy =
            std::make_shared<ExtrusionSpec>(source->media, source->limits[0], source->limits[1], source->sidewall_angle,
                                            source->reference, deep_copy_mask_spec(source->mask_spec, map));
        copy->copy_properties(*source);
        return copy;
    });
}

}  // namespace rindle
