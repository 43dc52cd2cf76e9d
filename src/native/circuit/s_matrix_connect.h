#pragma once
// Connection of the S matrices of a circuit's instances into the circuit's S matrix:
// internal port pairs are eliminated one mode at a time (sub-network growth).
#include <complex>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace rindle {

// One mode of one instance port, as the connector numbers them (not the netlist's InstancePort,
// which names a port with its number of modes).
struct ConnectorPort {
    uint64_t instance = 0;
    std::string key;  // "name@mode"
    bool operator==(const ConnectorPort& other) const { return instance == other.instance && key == other.key; }
};

struct ConnectorPortHash {
    size_t operator()(const ConnectorPort& port) const;
};

struct ConnectionSpec {
    uint64_t first_instance = 0;
    std::string first_name;  // port name without mode suffix
    uint64_t second_instance = 0;
    std::string second_name;
    uint64_t mode_count = 0;
};

// The element table of one connection run. Ports are numbered as they are met; elements
// are keyed by (input number, output number). Every sample vector holds sample_count values.
// Allocation failures surface as std::bad_alloc; nothing here touches Python.
class SMatrixConnector {
public:
    SMatrixConnector(size_t element_count, size_t sample_count);

    // Adds the element from input to output; an element already present is kept.
    void add_element(const ConnectorPort& input, const ConnectorPort& output,
                     std::vector<std::complex<double>>&& samples);

    // Eliminates every mode of one connection.
    void connect(const ConnectionSpec& connection);

    size_t element_count() const { return table_.size(); }
    size_t sample_count() const { return sample_count_; }

    // Calls visit(input port, output port, samples) for every remaining element.
    template <class Visit>
    void for_each_element(Visit&& visit) const {
        for (const auto& [key, samples] : table_) visit(ports_[key >> 32], ports_[key & 0xFFFFFFFFu], samples);
    }

private:
    using Samples = std::vector<std::complex<double>>;

    uint32_t port_number(const ConnectorPort& port);
    // -1 when the port was never named.
    int64_t find_port(const ConnectorPort& port) const;
    size_t group_of(uint32_t port);
    void mark_alive(uint32_t port);
    size_t instance_slot(uint64_t instance);
    size_t find_root(size_t slot);
    void join(uint64_t first, uint64_t second);
    uint64_t mode_bound(uint64_t instance, const std::string& name) const;
    void connect_pair(uint32_t a, uint32_t b);
    const Samples& samples_or_zero(uint32_t input, uint32_t output) const;

    static uint64_t pair_key(uint32_t input, uint32_t output) { return (uint64_t(input) << 32) | output; }

    size_t sample_count_;
    Samples zeros_;
    std::unordered_map<uint64_t, Samples> table_;
    std::vector<ConnectorPort> ports_;
    std::vector<size_t> port_slot_;  // instance slot of each port
    std::unordered_map<ConnectorPort, uint32_t, ConnectorPortHash> port_numbers_;
    // Highest mode named for each (instance, port name); bounds the modes worth visiting.
    std::unordered_map<ConnectorPort, uint64_t, ConnectorPortHash> highest_mode_;
    std::unordered_map<uint64_t, size_t> instance_slots_;
    std::vector<size_t> parent_;  // union-find over instance slots: the joined sub-circuits
    // Per group root: the ports that have (or had) elements. A port that loses its elements
    // never regains them, so dead entries are dropped as they are met.
    std::vector<std::vector<uint32_t>> group_ports_;
    std::vector<char> alive_;  // per port: named by at least one element
};

}  // namespace rindle
