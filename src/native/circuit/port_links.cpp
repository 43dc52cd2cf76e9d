// Placeholder port services: no port class exists yet, so no matrix can hold a
// non-null port. The ports code replaces these definitions with the real ones.
#include "circuit/port_links.h"

namespace rindle {

uint32_t port_mode_count(const Port&) { return 1; }
uint32_t port3d_mode_count(const Port3D&) { return 1; }

std::string port_repr(const Port&) { return "Port()"; }
std::string port3d_repr(const Port3D&) { return "Port3D()"; }

template <class Map>
static bool maps_equal_by_identity(const Map& a, const Map& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || i->second != j->second) return false;
    }
    return true;
}

bool port_maps_equal(const PortMap& a, const PortMap& b) { return maps_equal_by_identity(a, b); }
bool port3d_maps_equal(const Port3DMap& a, const Port3DMap& b) { return maps_equal_by_identity(a, b); }

}  // namespace rindle
