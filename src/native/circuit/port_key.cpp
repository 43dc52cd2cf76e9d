/*
 * Takes port keys apart and puts them together, with every caller telling a bare name from a key
 * with a mode by comparing lengths, since mode -1 is also the bit pattern of the largest 64-bit
 * value.
 */
#include "circuit/port_key.h"

namespace rindle {

std::string split_port_key(const std::string& key, int64_t& mode) {
    mode = -1;
    const size_t length = key.size();
    if (length < 3) return key;
    // The first byte and the last byte are never the separator.
    size_t at = std::string::npos;
    // Starting at length - 2 leaves at least one byte for the mode. Only the last separator
    // counts: "a@b@3" gives "a@b" and 3, while "a@1@x" stays whole.
    for (size_t i = length - 2; i >= 1; --i) {
        if (key[i] == '@') {
            at = i;
            break;
        }
    }
    if (at == std::string::npos) return key;
    uint64_t value = 0;
    for (size_t i = at + 1; i < length; ++i) {
        char c = key[i];
        if (c < '0' || c > '9') return key;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return key;
        value = value * 10 + digit;
    }
    mode = static_cast<int64_t>(value);
    return key.substr(0, at);
}

std::string split_port_key(const ElementKey& key, int side, int64_t& mode) {
    return split_port_key(side == 0 ? key.first : key.second, mode);
}

bool names_mode_beyond_bound(const std::string& key) {
    int64_t mode;
    // The cast makes modes above the signed range, which read as negative, count as large.
    return split_port_key(key, mode).size() != key.size() && uint64_t(mode) > kLargestPortMode;
}

std::string plain_port_key(const std::string& key) {
    int64_t mode;
    std::string name = split_port_key(key, mode);
    return make_port_key(name, name.size() == key.size() ? 0 : uint64_t(mode));
}

std::string make_port_key(const std::string& name, uint64_t mode) {
    std::string key = name;
    key.push_back('@');
    key += std::to_string(mode);
    return key;
}

}  // namespace rindle
