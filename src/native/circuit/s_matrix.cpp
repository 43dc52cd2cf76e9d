#include "circuit/s_matrix.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <unordered_map>

#include "paths/interpolator.h"

namespace rindle {

SMatrix::SMatrix() : BaseType(ObjectKind::SMatrix) {}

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
        if (std::isnan(a.second)) return false;
        if (std::isnan(b.second)) return true;
        return a.second < b.second;
    });
}

static void append_mode_keys(std::vector<std::string>& keys, const std::string& name, uint64_t count) {
    for (uint64_t mode = 0; mode < count; ++mode) keys.push_back(make_port_key(name, mode));
}

std::vector<std::string> SMatrix::port_keys() const {
    // Highest mode that the element keys name for each port; -1 never lowers a real mode.
    std::unordered_map<std::string, int64_t> highest;
    for (const auto& entry : elements) {
        for (int side = 0; side < 2; ++side) {
            int64_t mode;
            std::string name = split_port_key(entry.first, side, mode);
            auto [it, inserted] = highest.emplace(std::move(name), mode);
            if (!inserted && mode > it->second) it->second = mode;
        }
    }
    std::vector<std::string> keys;
    auto add_named_only = [&](const std::string& name) {
        auto [it, inserted] = highest.emplace(name, 0);
        if (it->second >= 0) append_mode_keys(keys, name, static_cast<uint64_t>(it->second) + 1);
        else keys.push_back(name);
    };
    auto add_ports = [&](const auto& map, auto mode_count) {
        for (const auto& [name, port] : map) {
            if (!port) {
                add_named_only(name);
                continue;
            }
            uint32_t count = mode_count(*port);
            if (count > 0) append_mode_keys(keys, name, count);
            else keys.push_back(name);
        }
    };
    add_ports(ports, port_mode_count);
    add_ports(ports_3d, port3d_mode_count);
    std::sort(keys.begin(), keys.end());
    return keys;
}

bool SMatrix::operator==(const SMatrix& other) const {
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
