#pragma once
// A layout layer: layer number and datatype, as in GDSII and OASIS.
#include <cstdint>
#include <functional>
#include <ostream>

namespace rindle {

struct Layer {
    uint32_t layer = 0;
    uint32_t datatype = 0;

    friend constexpr bool operator==(const Layer& a, const Layer& b) {
        return a.layer == b.layer && a.datatype == b.datatype;
    }
    friend constexpr bool operator!=(const Layer& a, const Layer& b) { return !(a == b); }
    // Layer number first, then datatype (the order of layer sets).
    friend constexpr bool operator<(const Layer& a, const Layer& b) {
        return a.layer != b.layer ? a.layer < b.layer : a.datatype < b.datatype;
    }
    friend constexpr bool operator>(const Layer& a, const Layer& b) { return b < a; }
    friend constexpr bool operator<=(const Layer& a, const Layer& b) { return !(b < a); }
    friend constexpr bool operator>=(const Layer& a, const Layer& b) { return !(a < b); }
};

inline std::ostream& operator<<(std::ostream& out, const Layer& l) {
    return out << '(' << l.layer << ", " << l.datatype << ')';
}

}  // namespace rindle

template <>
struct std::hash<rindle::Layer> {
    size_t operator()(const rindle::Layer& l) const {
        return std::hash<uint64_t>{}((uint64_t(l.layer) << 32) | l.datatype);
    }
};
