#pragma once
// Equality of name-ordered maps of shared objects (ports and terminals of the circuit matrices).

namespace rindle {

// Same names in the same order; per name both null, the same object or equal by `equal`.
template <class Map, class Equal>
bool shared_maps_equal(const Map& a, const Map& b, Equal equal) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first) return false;
        if (i->second == j->second) continue;
        if (!i->second || !j->second || !equal(*i->second, *j->second)) return false;
    }
    return true;
}

}  // namespace rindle
