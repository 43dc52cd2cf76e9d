#pragma once
// The straight section cell of a route that can host a length insert: the longest cell along an
// axis that is long enough, with its two ports and its reference.
#include <cstdint>
#include <memory>

namespace rindle {

class Component;
class Port;
class Reference;

struct InsertCell {
    bool found = false;
    uint64_t cell_index = 0;  // the link's position in the route chain
    int32_t axis = 0;
    double lane = 0;
    double low = 0, high = 0, length = 0;
    double low_cross = 0, high_cross = 0;
    std::shared_ptr<Port> entry, exit;  // chain orientation
    std::shared_ptr<Reference> reference;
};

// The longest link along an axis of at least 2 * margin + base um, else of at least base + 4 um
// (the first of equally long links wins); an empty cell when there is none or the route is no
// chain.
InsertCell find_insert_cell(const Component& route, double base, double margin);

}  // namespace rindle
