#include "circuit/s_matrix_connect.h"

#include <algorithm>
#include <stdexcept>

#include "circuit/port_key.h"
#include "core/hash_combine.h"

namespace rindle {

size_t ConnectorPortHash::operator()(const ConnectorPort& port) const {
    return static_cast<size_t>(hash_combine(port.instance, std::hash<std::string>{}(port.key)));
}

SMatrixConnector::SMatrixConnector(size_t element_count, size_t sample_count)
    : sample_count_(sample_count), zeros_(sample_count) {
    table_.max_load_factor(1.0f);
    table_.reserve(element_count);
}

size_t SMatrixConnector::instance_slot(uint64_t instance) {
    auto [it, inserted] = instance_slots_.emplace(instance, parent_.size());
    if (inserted) {
        parent_.push_back(it->second);
        group_ports_.emplace_back();
    }
    return it->second;
}

size_t SMatrixConnector::find_root(size_t slot) {
    while (parent_[slot] != slot) {
        parent_[slot] = parent_[parent_[slot]];
        slot = parent_[slot];
    }
    return slot;
}

void SMatrixConnector::join(uint64_t first, uint64_t second) {
    size_t a = find_root(instance_slot(first));
    size_t b = find_root(instance_slot(second));
    if (a == b) return;
    if (group_ports_[a].size() < group_ports_[b].size()) std::swap(a, b);
    parent_[b] = a;
    group_ports_[a].insert(group_ports_[a].end(), group_ports_[b].begin(), group_ports_[b].end());
    group_ports_[b] = std::vector<uint32_t>();
}

size_t SMatrixConnector::group_of(uint32_t port) { return find_root(port_slot_[port]); }

uint32_t SMatrixConnector::port_number(const ConnectorPort& port) {
    auto found = port_numbers_.find(port);
    if (found != port_numbers_.end()) return found->second;
    if (ports_.size() >= 0xFFFFFFFFu) throw std::length_error("Too many instance ports in the circuit.");
    uint32_t number = static_cast<uint32_t>(ports_.size());
    ports_.push_back(port);
    port_slot_.push_back(instance_slot(port.instance));
    alive_.push_back(0);
    port_numbers_.emplace(port, number);
    int64_t mode;
    std::string name = split_port_key(port.key, mode);
    if (mode >= 0) {
        auto [it, inserted] = highest_mode_.emplace(ConnectorPort{port.instance, std::move(name)}, uint64_t(mode));
        if (!inserted && uint64_t(mode) > it->second) it->second = uint64_t(mode);
    }
    return number;
}

int64_t SMatrixConnector::find_port(const ConnectorPort& port) const {
    auto found = port_numbers_.find(port);
    return found == port_numbers_.end() ? -1 : int64_t(found->second);
}

void SMatrixConnector::mark_alive(uint32_t port) {
    if (alive_[port]) return;
    alive_[port] = 1;
    group_ports_[group_of(port)].push_back(port);
}

void SMatrixConnector::add_element(const ConnectorPort& input, const ConnectorPort& output, Samples&& samples) {
    uint32_t in = port_number(input);
    uint32_t out = port_number(output);
    // An element between two instances couples them from the start.
    if (input.instance != output.instance) join(input.instance, output.instance);
    mark_alive(in);
    mark_alive(out);
    table_.emplace(pair_key(in, out), std::move(samples));
}

// 1 / z; the library's division (with its care for zeros and infinities) only where the
// plain formula could overflow or divide by zero.
static std::complex<double> reciprocal(const std::complex<double>& z) {
    double norm = z.real() * z.real() + z.imag() * z.imag();
    if (norm > 1e-300 && norm < 1e300) return std::complex<double>(z.real() / norm, -z.imag() / norm);
    return std::complex<double>(1.0, 0.0) / z;
}

const SMatrixConnector::Samples& SMatrixConnector::samples_or_zero(uint32_t input, uint32_t output) const {
    auto found = table_.find(pair_key(input, output));
    return found == table_.end() ? zeros_ : found->second;
}

// Modes past the highest one named on either side change nothing after the first of them
// (which only fills in zero elements), so a huge mode count costs no more than that.
uint64_t SMatrixConnector::mode_bound(uint64_t instance, const std::string& name) const {
    auto found = highest_mode_.find(ConnectorPort{instance, name});
    return found == highest_mode_.end() ? 0 : found->second + 1;
}

void SMatrixConnector::connect(const ConnectionSpec& connection) {
    join(connection.first_instance, connection.second_instance);
    uint64_t bound = std::max(mode_bound(connection.first_instance, connection.first_name),
                              mode_bound(connection.second_instance, connection.second_name)) +
                     1;
    uint64_t modes = std::min(connection.mode_count, bound);
    for (uint64_t mode = 0; mode < modes; ++mode) {
        uint32_t a = port_number({connection.first_instance, make_port_key(connection.first_name, mode)});
        uint32_t b = port_number({connection.second_instance, make_port_key(connection.second_name, mode)});
        connect_pair(a, b);
    }
}

void SMatrixConnector::connect_pair(uint32_t a, uint32_t b) {
    using C = std::complex<double>;
    const size_t n = sample_count_;
    const Samples& s_aa = samples_or_zero(a, a);
    const Samples& s_bb = samples_or_zero(b, b);
    const Samples& s_ab = samples_or_zero(a, b);
    const Samples& s_ba = samples_or_zero(b, a);
    Samples p(n), q(n), d(n);
    for (size_t i = 0; i < n; ++i) {
        p[i] = C(1.0, 0.0) - s_ba[i];
        q[i] = C(1.0, 0.0) - s_ab[i];
        d[i] = reciprocal(p[i] * q[i] - s_aa[i] * s_bb[i]);
    }
    if (table_.empty()) return;

    // Every port of the joined group that still has an element: elements only ever link
    // ports of one group, and updates only create elements among ports that have some.
    std::vector<uint32_t>& group = group_ports_[group_of(a)];
    group.erase(std::remove_if(group.begin(), group.end(), [&](uint32_t port) { return !alive_[port]; }), group.end());
    const std::vector<uint32_t> members = group;

    // The elements that touch a or b are removed below, so only the others are updated.
    // With U = S(a>a) S(j>b) + S(j>a) Q and V = S(b>b) S(j>a) + S(j>b) P, the update is
    // S'(j>k) = S(j>k) + S(b>k) D U + S(a>k) D V.
    std::vector<uint32_t> kept;
    for (uint32_t port : members)
        if (port != a && port != b) kept.push_back(port);
    const size_t m = kept.size();
    std::vector<Samples> du(m), dv(m);
    for (size_t x = 0; x < m; ++x) {
        const Samples& s_ja = samples_or_zero(kept[x], a);
        const Samples& s_jb = samples_or_zero(kept[x], b);
        du[x].resize(n);
        dv[x].resize(n);
        for (size_t i = 0; i < n; ++i) {
            du[x][i] = d[i] * (s_aa[i] * s_jb[i] + s_ja[i] * q[i]);
            dv[x][i] = d[i] * (s_bb[i] * s_ja[i] + s_jb[i] * p[i]);
        }
    }
    std::vector<const Samples*> s_ak(m), s_bk(m);
    for (size_t y = 0; y < m; ++y) {
        s_ak[y] = &samples_or_zero(a, kept[y]);
        s_bk[y] = &samples_or_zero(b, kept[y]);
    }
    // Every new value is computed from the table as it stands; the columns through a and b
    // are not changed by the updates, so writing in place is safe.
    for (size_t x = 0; x < m; ++x) {
        const double* u = reinterpret_cast<const double*>(du[x].data());
        const double* v = reinterpret_cast<const double*>(dv[x].data());
        for (size_t y = 0; y < m; ++y) {
            Samples& target = table_.try_emplace(pair_key(kept[x], kept[y]), n).first->second;
            double* t = reinterpret_cast<double*>(target.data());
            const double* bk = reinterpret_cast<const double*>(s_bk[y]->data());
            const double* ak = reinterpret_cast<const double*>(s_ak[y]->data());
            for (size_t i = 0; i < 2 * n; i += 2) {
                double re = t[i] + (bk[i] * u[i] - bk[i + 1] * u[i + 1]) + (ak[i] * v[i] - ak[i + 1] * v[i + 1]);
                double im = t[i + 1] + (bk[i] * u[i + 1] + bk[i + 1] * u[i]) + (ak[i] * v[i + 1] + ak[i + 1] * v[i]);
                t[i] = re;
                t[i + 1] = im;
            }
        }
    }
    for (uint32_t port : members) {
        table_.erase(pair_key(a, port));
        table_.erase(pair_key(port, a));
        table_.erase(pair_key(b, port));
        table_.erase(pair_key(port, b));
    }
    alive_[a] = 0;
    alive_[b] = 0;
}

}  // namespace rindle
