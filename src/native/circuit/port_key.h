#pragma once
// Port keys ("name@mode") and element keys (input port key, output port key).
#include <cstdint>
#include <string>
#include <utility>

namespace rindle {

// (input port key, output port key); ordered byte-wise, input first.
using ElementKey = std::pair<std::string, std::string>;

// Splits a port key at its last "@" when a decimal mode that fits in 64 bits follows it
// and at least one byte precedes it. Otherwise the whole key is the name and the mode -1.
// The mode keeps the 64-bit pattern of the value (the largest value reads as -1).
std::string split_port_key(const std::string& key, int64_t& mode);

// The same for one side of an element key: 0 the input key, any other value the output key.
std::string split_port_key(const ElementKey& key, int side, int64_t& mode);

// The largest mode number a port key may name: mode counts are 32-bit in the object file and the
// Touchstone reader takes at most 2^31 ports.
inline constexpr uint64_t kLargestPortMode = 2147483647;

// True when the key names a mode above kLargestPortMode.
bool names_mode_beyond_bound(const std::string& key);

// The port key in its plain form: "name@mode" without leading zeros, a key without a mode as
// mode 0 of its port ("a", "a@0" and "a@00" name one mode).
std::string plain_port_key(const std::string& key);

// "name@mode" with the mode in decimal.
std::string make_port_key(const std::string& name, uint64_t mode);

}  // namespace rindle
