/*
 * Copies, compares and prints S matrices and works out which port keys they have. The key list,
 * the key count and the multi-mode test all draw on one visitor, so they agree on the modes of
 * each port. The visitor takes the mode count from the port object, or from the element keys where
 * the port is null. Names that occur only in element keys, and in neither port map, add no port
 * key.
 */
#include "circuit/s_matrix.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <unordered_map>

#include "paths/interpolator.h"

namespace rindle {

SMatrix::SMatrix() : BaseType(ObjectKind::SMatrix) {}

// Samples are copied in full, but the port maps share their port objects, so a change made to a
// port through one matrix shows in the other.
SMatrix::SMatrix(const SMatrix& other)
    : BaseType(other),
      elements(other.elements),
      ports(other.ports),
      ports_3d(other.ports_3d),
      frequencies(other.frequencies) {}

std::shared_ptr<SMatrix> clone_s_matrix(const SMatrix& source) {
    auto copy = std::make_shared<SMatrix>(source);
    copy->copy_properties(source);
    return copy;
}

void sort_frequency_indices(std::vector<std::pair<uint64_t, double>>::iterator first,
                            std::vector<std::pair<uint64_t, double>>::iterator last) {
    // A plain "<" is no strict weak order once a NaN is present, and the sort may then run
    // past the range; NaNs are ordered after every number instead.
    std::sort(first, last, [](const std::pair<uint64_t, double>& a, const std::pair<uint64_t, double>& b) {
        // Two NaNs compare false both ways and so count as equivalent. Equal frequencies may come
        // out in any order, as std::sort is not stable.
        if (std::isnan(a.second)) return false;
        if (std::isnan(b.second)) return true;
        return a.second < b.second;
    });
}

static void append_mode_keys(std::vector<std::string>& keys, const std::string& name, uint64_t count) {
    for (uint64_t mode = 0; mode < count; ++mode) keys.push_back(make_port_key(name, mode));
}

// Calls visit(name, count) for every port, `ports` then `ports_3d` in name order: count is its
// number of port keys "name@mode" (modes 0 to count - 1), or 0 for the bare name alone.
template <class Visit>
static void visit_port_key_counts(const SMatrix& matrix, Visit visit) {
    // Highest mode that the element keys name for each port; -1 never lowers a real mode.
    std::unordered_map<std::string, int64_t> highest;
    for (const auto& entry : matrix.elements) {
        for (int side = 0; side < 2; ++side) {
            int64_t mode;
            std::string name = split_port_key(entry.first, side, mode);
            auto [it, inserted] = highest.emplace(std::move(name), mode);
            // Keeps the highest mode, whatever the gaps: "a@0" and "a@3" alone give 3, hence four
            // port keys.
            if (!inserted && mode > it->second) it->second = mode;
        }
    }
    auto named_only = [&](const std::string& name) -> uint64_t {
        // A null port that no element names enters as mode 0 and gets the single key "name@0". One
        // named only without a mode holds -1, and the 0 returned stands for the bare name.
        auto [it, inserted] = highest.emplace(name, 0);
        return it->second >= 0 ? static_cast<uint64_t>(it->second) + 1 : 0;
    };
    auto visit_ports = [&](const auto& map, auto mode_count) {
        // A real port's own mode count wins, even when element keys name higher modes.
        for (const auto& [name, port] : map) visit(name, port ? uint64_t(mode_count(*port)) : named_only(name));
    };
    visit_ports(matrix.ports, port_mode_count);
    visit_ports(matrix.ports_3d, port3d_mode_count);
}

std::vector<std::string> SMatrix::port_keys() const {
    std::vector<std::string> keys;
    visit_port_key_counts(*this, [&](const std::string& name, uint64_t count) {
        if (count > 0) append_mode_keys(keys, name, count);
        else keys.push_back(name);
    });
    // Needed because the order is byte-wise, not numeric ("a@10" comes before "a@2"), and because
    // 3D ports were appended after the planar ones.
    std::sort(keys.begin(), keys.end());
    return keys;
}

uint64_t SMatrix::port_key_count() const {
    uint64_t total = 0;
    visit_port_key_counts(*this, [&](const std::string&, uint64_t count) {
        // A count of 0 still stands for one key, the bare name. The sum stops at UINT64_MAX
        // instead of wrapping round.
        const uint64_t keys = std::max<uint64_t>(count, 1);
        total = keys > UINT64_MAX - total ? UINT64_MAX : total + keys;
    });
    return total;
}

bool SMatrix::has_multimode_port() const {
    bool found = false;
    visit_port_key_counts(*this, [&](const std::string& name, uint64_t count) { found |= count > 1 && !name.empty(); });
    return found;
}

bool SMatrix::keys_naming_one_element(ElementKey& first, ElementKey& second) const {
    // Maps the plain form of a key to the key as written. The pointers refer to keys inside
    // `elements`, which must not change meanwhile.
    std::map<ElementKey, const ElementKey*> named;
    for (const auto& entry : elements) {
        auto [it, inserted] = named.emplace(
            ElementKey(plain_port_key(entry.first.first), plain_port_key(entry.first.second)), &entry.first);
        if (inserted) continue;
        first = *it->second;
        second = entry.first;
        return true;
    }
    return false;
}

std::string same_element_message(const ElementKey& first, const ElementKey& second) {
    const auto shown = [](const ElementKey& key) { return "('" + key.first + "', '" + key.second + "')"; };
    return "Element keys " + shown(first) + " and " + shown(second) + " name the same element.";
}

bool SMatrix::operator==(const SMatrix& other) const {
    // By this shortcut a matrix with NaN samples equals itself, though it does not equal its own
    // copy.
    if (this == &other) return true;
    // Samples compare exactly, part by part (a NaN never equals itself).
    if (frequencies != other.frequencies || elements != other.elements) return false;
    return matrix_ports_equal(ports, ports_3d, other.ports, other.ports_3d);
}

std::string SMatrix::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << "S matrix with " << (ports.size() + ports_3d.size()) << " ports";
        return out.str();
    }
    out << "SMatrix(frequencies=";
    write_double_vector(out, frequencies);
    out << ", elements={";
    write_named_complex_vectors(out, elements);
    out << "}, ports={";
    write_port_maps_repr(out, ports, ports_3d);
    out << "})";
    return out.str();
}

}  // namespace rindle
