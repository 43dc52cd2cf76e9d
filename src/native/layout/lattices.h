#pragma once
// Regular rectangular arrays among the origins of one compact prototype. A pass works along one
// axis: on axis 0 a row is a set of origins with equal y and runs go along x; on axis 1 rows have
// equal x and runs go along y. Runs of equal start, count and step at a constant distance across
// form a lattice when they hold at least four origins.
#include <cstdint>
#include <vector>

#include "core/vector.h"

namespace rindle::layout {

// Covers (x + i × column_spacing, y + j × row_spacing) for i < columns, j < rows.
struct Lattice {
    int64_t x = 0;
    int64_t y = 0;
    uint32_t columns = 1;
    uint32_t rows = 1;
    int64_t column_spacing = 0;
    int64_t row_spacing = 0;
};

// True, with out = a − b, when the exact difference lies in 1 … INT64_MAX.
bool positive_difference(int64_t a, int64_t b, int64_t& out);

// True when (columns − 1) × column_spacing and (rows − 1) × row_spacing both fit in int64.
bool lattice_extent_fits(uint32_t columns, uint32_t rows, int64_t column_spacing, int64_t row_spacing);

// Appends the lattices found among the origins whose used bit is clear and sets the used bits of
// the origins they cover. `used` has one entry per origin.
void find_lattices(const std::vector<Vector2i>& origins, int axis, std::vector<bool>& used,
                   std::vector<Lattice>& lattices);

}  // namespace rindle::layout
