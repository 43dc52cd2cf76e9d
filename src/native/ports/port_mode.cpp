/*
 * Copies, mirrors, prints and compares the two kinds of beam mode. A clone shares its
 * cross-section structures, while a deep copy replaces them through the memo; mirroring starts
 * from a deep copy, so structures held by the source mode stay as they were. Comparison dispatches
 * on mode_kind and downcasts statically, so that field must agree with the object's real class.
 */
#include "ports/port_mode.h"

#include <cmath>
#include <sstream>
#include <unordered_set>

#include "core/text_format.h"
#include "core/units.h"
#include "geometry/geometry_utils.h"
#include "geometry/structure_compare.h"
#include "technology/port_spec.h"

namespace rindle {

namespace {

// The tolerance is absolute, not relative. From 0.5 upward neighbouring doubles are more than
// 1e-16 apart, so there only identical values pass. NaN is never close to anything.
bool close(double a, double b) { return std::fabs(a - b) < 1e-16; }

std::string micron_text(double units) { return format_double(units / kUnitsPerMicron); }

}  // namespace

// ---- GaussianMode ------------------------------------------------------------------------

std::shared_ptr<PortMode> GaussianMode::clone() const { return std::make_shared<GaussianMode>(*this); }

// A Gaussian mode holds only plain values, so the memo has nothing to track.
std::shared_ptr<PortMode> GaussianMode::copy(DeepCopyMap&) const { return clone(); }

// Only the signed quantities flip: position 500 and angle 30 become -500 and -30. Reflecting twice
// restores the original values.
std::shared_ptr<PortMode> GaussianMode::reflected(ErrorHandler&) const {
    return std::make_shared<GaussianMode>(waist_radius, -waist_position, -polarization_angle, field_tolerance);
}

std::string GaussianMode::to_string() const {
    return "waist_radius=" + micron_text(waist_radius) + ", waist_position=" + micron_text(waist_position) +
           ", polarization_angle=" + format_double(polarization_angle) +
           ", field_tolerance=" + format_double(field_tolerance);
}

// ---- FiberMode ---------------------------------------------------------------------------

std::shared_ptr<PortMode> FiberMode::clone() const { return std::make_shared<FiberMode>(*this); }

// Starts as a shallow copy, then swaps each structure for its clone from the memo. Passing the
// same map for a whole deep copy keeps structures shared between entries shared in the result.
std::shared_ptr<PortMode> FiberMode::copy(DeepCopyMap& map) const {
    auto result = std::make_shared<FiberMode>(*this);
    for (CrossSectionEntry& entry : result->cross_section)
        if (entry.structure) entry.structure = clone_structure_cached(entry.structure.get(), map);
    return result;
}

std::shared_ptr<PortMode> FiberMode::reflected(ErrorHandler& error) const {
    DeepCopyMap map;
    auto result = std::static_pointer_cast<FiberMode>(copy(map));
    // A structure held by several entries is one clone, mirrored once.
    std::unordered_set<const Structure*> mirrored;
    // insert().second is true only the first time a clone is seen. Without this test, a structure
    // used by two entries would be mirrored twice and end up where it began. Size and extrusion
    // limits keep their copied values.
    for (CrossSectionEntry& entry : result->cross_section)
        if (entry.structure && mirrored.insert(entry.structure.get()).second)
            entry.structure->mirror(Vector2i{0, 1}, Vector2i{0, 0}, error);
    return result;
}

std::string FiberMode::to_string() const {
    std::ostringstream out;
    out << "size=(" << micron_length_text(size[0]) << ", " << micron_length_text(size[1]) << "), extrusion_limits=("
        << micron_length_text(extrusion_limits[0]) << ", " << micron_length_text(extrusion_limits[1])
        << "), cross_section=[";
    bool first = true;
    for (const CrossSectionEntry& entry : cross_section) {
        if (!first) out << ", ";
        first = false;
        // A missing structure or medium prints as None, so incomplete modes can be printed too.
        out << "(" << (entry.structure ? entry.structure->to_string(true) : std::string("None")) << ", "
            << (entry.medium ? entry.medium->to_string(true) : std::string("None")) << ")";
    }
    out << "], num_modes=" << num_modes() << ", added_solver_modes=" << added_solver_modes()
        << ", target_neff=" << format_double(target_neff) << ", polarization=\"" << polarization_name(polarization)
        << "\"";
    return out.str();
}

// ---- Comparison --------------------------------------------------------------------------

bool port_modes_match(const PortMode& a, const PortMode& b) {
    // Has to come first: the casts below check only a's kind and apply the same type to b.
    if (a.mode_kind != b.mode_kind) return false;
    if (a.mode_kind == kPortModeGaussian) {
        const auto& x = static_cast<const GaussianMode&>(a);
        const auto& y = static_cast<const GaussianMode&>(b);
        return close(x.waist_radius, y.waist_radius) && close(x.waist_position, y.waist_position) &&
               is_congruent(x.polarization_angle, y.polarization_angle, 360.0);
    }
    // A kind that is neither Gaussian nor fibre matches nothing, not even itself.
    if (a.mode_kind != kPortModeFiber) return false;
    const auto& x = static_cast<const FiberMode&>(a);
    const auto& y = static_cast<const FiberMode&>(b);
    // Equal entry counts are required before the loop, which indexes both lists with one counter.
    if (x.cross_section.size() != y.cross_section.size() || x.size != y.size || x.num_modes() != y.num_modes() ||
        x.added_solver_modes() != y.added_solver_modes() || x.polarization != y.polarization ||
        !close(x.target_neff, y.target_neff))
        return false;
    // Entries are compared pairwise, so the same entries in a different order do not match.
    for (size_t i = 0; i < x.cross_section.size(); ++i) {
        const CrossSectionEntry& p = x.cross_section[i];
        const CrossSectionEntry& q = y.cross_section[i];
        // With at least one pointer null, they are equal only when both are null; this also guards
        // the dereferences in the next branch.
        if (!p.structure || !q.structure) {
            if (p.structure != q.structure) return false;
        } else if (!structures_equal(*p.structure, *q.structure)) {
            return false;
        }
        if (!p.medium || !q.medium) {
            if (p.medium != q.medium) return false;
        } else if (!p.medium->equals(q.medium)) {
            return false;
        }
    }
    return true;
}

// A successful match proves both modes have the same known kind, so testing a alone is enough to
// choose the casts.
bool port_modes_equal(const PortMode& a, const PortMode& b) {
    if (!port_modes_match(a, b)) return false;
    if (a.mode_kind == kPortModeGaussian)
        return close(static_cast<const GaussianMode&>(a).field_tolerance,
                     static_cast<const GaussianMode&>(b).field_tolerance);
    return static_cast<const FiberMode&>(a).extrusion_limits == static_cast<const FiberMode&>(b).extrusion_limits;
}

}  // namespace rindle
