/*
 * Compares, mirrors, joins, copies and prints port specifications with their electrical part.
 * Named and unnamed profiles share one map, where the key alone tells them apart. Offsets are
 * negated and shifted in 128-bit arithmetic and then clamped, so extreme stored values saturate.
 * Equality compares the profiles as stored, keys included, while connection matching reduces them
 * to merged intervals per layer and ignores names. Impedance tables may be shared between specs,
 * so a table is copied before it is resized.
 */
#include "technology/port_spec.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <tuple>
#include <unordered_map>

#include "core/deep_copy_map.h"
#include "core/rounding.h"
#include "core/text_format.h"
#include "paths/interpolator.h"

namespace rindle {

namespace {

// Stored offsets may be any int64; the mirror of the most negative one saturates.
int64_t negated(int64_t value) { return clamp_int64(-(__int128)value); }

void write_path_profile(std::ostream& out, const PathProfile& profile) {
    out << '(' << micron_length_text(profile.width) << ", " << micron_length_text(profile.offset) << ", ("
        << profile.layer.layer << ", " << profile.layer.datatype << "))";
}

void write_point_vector(std::ostream& out, const std::vector<Vector2i>& points) {
    out << '[';
    for (size_t i = 0; i < points.size(); ++i) { out << (i ? ", " : "") << micron_point_text(points[i]); }
    out << ']';
}

std::vector<Vector2i> mirrored_points(const std::vector<Vector2i>& points) {
    std::vector<Vector2i> result = points;
    for (Vector2i& p : result) p.x() = negated(p.x());
    return result;
}

}  // namespace

// Map order is text order, in which "10" comes before "2". With more than ten unnamed profiles,
// iteration no longer follows the index, and code that needs index order must look the keys up one
// by one.
std::string unnamed_profile_key(size_t index) { return "\xFF" + std::to_string(index); }

bool is_list_form(const PathProfileMap& profiles) {
    // The first key is enough: 0xFF sorts after every UTF-8 name, so an unnamed key in front means
    // no named one follows. The cast is needed where char is signed, as the byte would otherwise
    // compare as -1.
    return profiles.empty() || (!profiles.begin()->first.empty() && (uint8_t)profiles.begin()->first[0] == 0xFF);
}

const char* polarization_name(uint32_t polarization) {
    switch (polarization) {
        case kPolarizationTE: return "TE";
        case kPolarizationTM: return "TM";
        default: return "";
    }
}

bool parse_polarization(const std::string& text, uint32_t& polarization) {
    if (text.empty() || text == "None") {
        polarization = kPolarizationNone;
    } else if (text == "TE" || text == "te") {
        polarization = kPolarizationTE;
    } else if (text == "TM" || text == "tm") {
        polarization = kPolarizationTM;
    } else {
        // The output keeps its previous value when the text is not recognised.
        return false;
    }
    return true;
}

// ---- ElectricalSpec ----------------------------------------------------------------------

std::shared_ptr<ElectricalSpec> ElectricalSpec::inverted() const {
    auto result = std::make_shared<ElectricalSpec>();
    result->voltage_path = mirrored_points(voltage_path);
    result->current_path = mirrored_points(current_path);
    if (impedance) {
        DeepCopyMap map;
        result->impedance = deep_copy_interpolator(*impedance, map);
    }
    return result;
}

bool ElectricalSpec::operator==(const ElectricalSpec& other) const {
    if (this == &other) return true;
    if (voltage_path != other.voltage_path || current_path != other.current_path) return false;
    // Two missing impedances are equal and one missing is a difference. Two present ones are
    // compared by content, so separate tables with the same values count as equal.
    if (!impedance || !other.impedance) return !impedance && !other.impedance;
    return *impedance == *other.impedance;
}

std::string ElectricalSpec::to_string() const {
    std::ostringstream out;
    out << "voltage_path=";
    write_point_vector(out, voltage_path);
    out << ", current_path=";
    write_point_vector(out, current_path);
    out << ", impedance=" << (impedance ? impedance->to_string(true) : std::string("None"));
    return out.str();
}

std::shared_ptr<Interpolator> constant_impedance(std::complex<double> z, uint32_t modes) {
    auto table = std::make_shared<Interpolator>();
    table->resize_samples(1, 2);
    table->x = {0.0, 1.0};
    InterpolatorValues values;
    values.values = {z, z};
    // Replaces whatever y held with one entry per mode: three modes give three entries of {z, z},
    // and zero modes leave y empty.
    table->y.assign(modes, values);
    return table;
}

void resize_impedance_modes(Interpolator& impedance, size_t modes) {
    if (impedance.y.empty()) return;  // nothing to copy from
    // Entries {a, b} resized to 4 become {a, b, b, b}, and resized to 1 become {a}. Resizing to 0
    // drops all values, after which a later call has nothing to grow from and returns early.
    impedance.y.resize(modes, impedance.y.back());
}

std::shared_ptr<ElectricalSpec> deep_copy_electrical_spec(const ElectricalSpec& spec, DeepCopyMap& map) {
    auto result = std::make_shared<ElectricalSpec>();
    result->voltage_path = spec.voltage_path;
    result->current_path = spec.current_path;
    if (spec.impedance) result->impedance = deep_copy_interpolator(*spec.impedance, map);
    return result;
}

// ---- PortSpec ----------------------------------------------------------------------------

PortSpec::PortSpec(std::string description, int64_t width, std::array<int64_t, 2> limits)
    : BaseType(ObjectKind::PortSpec), description(std::move(description)), width(width), limits(limits) {}

PortSpec::PortSpec(std::string description, int64_t width, std::array<int64_t, 2> limits, int64_t default_radius,
                   uint32_t num_modes, uint32_t added_solver_modes, uint32_t polarization, double target_neff)
    : BaseType(ObjectKind::PortSpec),
      description(std::move(description)),
      width(width),
      limits(limits),
      default_radius(default_radius),
      num_modes(num_modes),
      added_solver_modes(added_solver_modes),
      polarization(polarization),
      target_neff(target_neff) {}

PortSpec::PortSpec(std::string description, int64_t width, std::array<int64_t, 2> limits, int64_t default_radius,
                   uint32_t num_modes, uint32_t added_solver_modes, uint32_t polarization, double target_neff,
                   const PathProfileMap& path_profiles, std::shared_ptr<ElectricalSpec> electrical_spec)
    : PortSpec(std::move(description), width, limits, default_radius, num_modes, added_solver_modes, polarization,
               target_neff) {
    // A delegating constructor cannot initialise members itself, so these two are assigned in the
    // body. The parameters hide the members of the same name, hence this->.
    this->path_profiles = path_profiles;
    this->electrical_spec = std::move(electrical_spec);
}

std::string PortSpec::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << (is_electrical() ? "Electrical " : "") << "PortSpec \"" << description << '"';
        return out.str();
    }
    out << "PortSpec(description=\"" << description << "\", width=" << micron_length_text(width) << ", limits=("
        << micron_length_text(limits[0]) << ", " << micron_length_text(limits[1]) << "), num_modes=" << num_modes
        << ", added_solver_modes=" << added_solver_modes << ", polarization=\"" << polarization_name(polarization)
        << "\", target_neff=" << format_double(target_neff) << ", default_radius=" << micron_length_text(default_radius)
        << ", path_profiles=";
    const bool list_form = is_list_form(path_profiles);
    out << (list_form ? '[' : '{');
    bool first = true;
    for (const auto& [name, profile] : path_profiles) {
        if (!first) out << ", ";
        first = false;
        if (!list_form) out << '"' << name << "\": ";
        write_path_profile(out, profile);
    }
    out << (list_form ? ']' : '}');
    // The electrical part is added as further keyword-like arguments inside the same parentheses,
    // without a wrapper of its own.
    if (electrical_spec) out << ", " << electrical_spec->to_string();
    out << ')';
    return out.str();
}

bool PortSpec::symmetric() const {
    using Key = std::tuple<int64_t, int64_t, uint32_t, uint32_t>;
    // The set drops names and duplicates, so the number of equal profiles does not matter: two at
    // offset 500 and one at -500 still count as symmetric, provided width and layer agree.
    std::set<Key> values;
    for (const auto& [name, p] : path_profiles) values.emplace(p.width, p.offset, p.layer.layer, p.layer.datatype);
    for (const auto& [w, offset, layer, datatype] : values) {
        if (offset == 0) continue;
        // The most negative offset has no representable mirror image.
        if (offset == std::numeric_limits<int64_t>::min()) return false;
        // The negation cannot overflow here, because the one value without a positive counterpart
        // has already returned.
        if (!values.count(Key{w, -offset, layer, datatype})) return false;
    }
    return true;
}

std::shared_ptr<PortSpec> PortSpec::inverted() const {
    // Works on a copy of the map and changes only the offsets, so the keys and with them the named
    // or list form are kept.
    PathProfileMap mirrored = path_profiles;
    for (auto& [name, profile] : mirrored) profile.offset = negated(profile.offset);
    return std::make_shared<PortSpec>(description, width, limits, default_radius, num_modes, added_solver_modes,
                                      polarization, target_neff, mirrored,
                                      electrical_spec ? electrical_spec->inverted() : nullptr);
}

std::shared_ptr<PortSpec> PortSpec::combined_with(const PortSpec& other, int64_t delta) const {
    DeepCopyMap map;
    auto result = std::make_shared<PortSpec>(description, width, limits, default_radius, num_modes, added_solver_modes,
                                             polarization, target_neff);
    if (electrical_spec) result->electrical_spec = deep_copy_electrical_spec(*electrical_spec, map);
    size_t index = 0;
    // Copied first: `other` may be this same spec.
    const PathProfileMap own = path_profiles;
    // Numbering runs on across both loops. With two profiles here and one in the other spec, the
    // keys carry indices 0, 1 and 2, so no emplace can meet an existing key and lose a profile.
    for (const auto& [name, profile] : own) result->path_profiles.emplace(unnamed_profile_key(index++), profile);
    for (const auto& [name, profile] : other.path_profiles) {
        PathProfile moved = profile;
        // The sum of two int64 values always fits in 128 bits, so it is exact before being clamped
        // back to the int64 range.
        moved.offset = clamp_int64((__int128)profile.offset + delta);
        result->path_profiles.emplace(unnamed_profile_key(index++), moved);
    }
    return result;
}

namespace {

using Interval = std::pair<__int128, __int128>;
using LayerIntervals = std::unordered_map<Layer, std::vector<Interval>>;

// Per layer, the merged coverage of the profiles inside the open window (-h, h), h = ceil(w / 2).
LayerIntervals profile_layer_intervals(const PortSpec& spec, int64_t window_width) {
    // Rounds half the window up: a width of 5 gives h = 3 and the window (-3, 3). The 128-bit type
    // keeps the sums below exact for any stored width and offset.
    const __int128 h = ((__int128)window_width + 1) / 2;
    LayerIntervals result;
    for (const auto& [name, profile] : spec.path_profiles) {
        // Half widths are rounded up as well, so a profile of width 5 at offset 10 covers 7 to 13.
        const __int128 half = ((__int128)profile.width + 1) / 2;
        const __int128 lo = (__int128)profile.offset - half;
        const __int128 hi = (__int128)profile.offset + half;
        // The comparisons are strict, so a profile that only touches the window edge is dropped:
        // with h = 3, one covering 3 to 5 adds nothing. It must not even create a layer entry,
        // since an extra layer would make the maps unequal. What remains is clipped to the window.
        if (hi > -h && lo < h) result[profile.layer].emplace_back(std::max(lo, -h), std::min(hi, h));
    }
    for (auto& [layer, intervals] : result) {
        // Sorted by lower end, an interval can only join the last merged one, so a single pass is
        // enough.
        std::sort(intervals.begin(), intervals.end());
        std::vector<Interval> merged;
        for (const Interval& interval : intervals) {
            // Touching intervals merge too: [-3, 0] and [0, 3] become [-3, 3]. Two abutting
            // profiles therefore match one wide profile over the same range.
            if (!merged.empty() && interval.first <= merged.back().second) {
                merged.back().second = std::max(merged.back().second, interval.second);
            } else {
                merged.push_back(interval);
            }
        }
        intervals = std::move(merged);
    }
    return result;
}

}  // namespace

bool PortSpec::profile_matches(const PortSpec& other) const {
    if (this == &other) return true;
    // The tolerance test is written as a negated "less than" so that a NaN index counts as
    // different. A spec still matches itself, through the pointer check above.
    if (num_modes != other.num_modes || added_solver_modes != other.added_solver_modes ||
        polarization != other.polarization || !(std::fabs(target_neff - other.target_neff) < 1e-16) ||
        is_electrical() != other.is_electrical())
        return false;
    // Coverage beyond the wider port is clipped away on both sides. With a window of 10, centred
    // profiles of width 20 and 30 on one layer both reduce to [-5, 5] and match.
    const int64_t window = std::max(width, other.width);
    return profile_layer_intervals(*this, window) == profile_layer_intervals(other, window);
}

void PortSpec::set_num_modes(uint32_t modes) {
    if (electrical_spec && electrical_spec->impedance) {
        DeepCopyMap map;
        // The resize is done on a private copy that then replaces the old pointer, so other
        // holders of the previous table keep their mode count.
        std::shared_ptr<Interpolator> impedance = deep_copy_interpolator(*electrical_spec->impedance, map);
        resize_impedance_modes(*impedance, modes);
        electrical_spec->impedance = std::move(impedance);
    }
    num_modes = modes;
}

bool PortSpec::operator==(const PortSpec& other) const {
    if (this == &other) return true;
    if (width != other.width || limits != other.limits || default_radius != other.default_radius ||
        num_modes != other.num_modes || added_solver_modes != other.added_solver_modes ||
        polarization != other.polarization)
        return false;
    if (!(std::fabs(target_neff - other.target_neff) < 1e-16)) return false;
    // Compares keys as well as profiles, so renaming a profile makes two specs unequal even though
    // profile_matches may still accept them.
    if (path_profiles != other.path_profiles) return false;
    if (!electrical_spec || !other.electrical_spec) return !electrical_spec && !other.electrical_spec;
    return *electrical_spec == *other.electrical_spec;
}

std::shared_ptr<PortSpec> deep_copy_port_spec(const std::shared_ptr<PortSpec>& spec, DeepCopyMap& map) {
    if (!spec) return nullptr;
    // A spec met again during the same deep copy yields the copy already made, so sharing between
    // owners survives.
    if (auto existing = map.find<PortSpec>(spec.get())) return existing;
    const PortSpec& source = *spec;
    auto copy = std::make_shared<PortSpec>(source.description, source.width, source.limits, source.default_radius,
                                           source.num_modes, source.added_solver_modes, source.polarization,
                                           source.target_neff, source.path_profiles, nullptr);
    // Recorded while the electrical part is still null. It is filled in through the same pointer
    // below, so whoever finds this entry ends up with the finished copy.
    map.insert<PortSpec>(spec.get(), copy);
    if (source.electrical_spec) copy->electrical_spec = deep_copy_electrical_spec(*source.electrical_spec, map);
    // The constructor takes no properties, so they have to be carried over separately.
    copy->copy_properties(source);
    return copy;
}

}  // namespace rindle
