#pragma once
// One pass over the coordinates of a GDSII outline as the file holds them (big-endian 32-bit
// (x, y) pairs): the steps between neighbours scaled by an integer factor and packed two to a word,
// the box, whether two neighbours are equal and twice the signed area. A vector path serves
// processors that have it; every path gives the same results.
#include <cstddef>
#include <cstdint>

namespace rindle::layout {

struct GdsOutlineSurvey {
    int32_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    // Twice the signed area modulo 2^64 (so exact when it lies below 2^63 in size), wherever the
    // outline lies.
    uint64_t doubled = 0;
    // Some vertex equals the next one (the last and the first included).
    bool repeated = false;
};

enum class GdsOutlinePath { kScalar, kAvx2 };

bool gds_outline_path_supported(GdsOutlinePath path);

// For n >= 2 vertices at `xy`: step k (from vertex k to k + 1, k < n - 1) as one word, x in the
// low 32 bits and y in the high ones, each the step times q modulo 2^32 (the step itself when it
// fits in int32), written to steps[k]; the survey to `survey`. The fastest supported path.
void gds_outline_pass(const uint8_t* xy, size_t n, uint32_t q, uint64_t* steps, GdsOutlineSurvey& survey);
// The same on a given path (which must be supported).
void gds_outline_pass(GdsOutlinePath path, const uint8_t* xy, size_t n, uint32_t q, uint64_t* steps,
                      GdsOutlineSurvey& survey);

// The n vertices at `xy` times q, as (x, y) pairs of 64-bit values at `out` (each exact: a 32-bit
// value times a factor below 2^32). The fastest supported path, or a given one.
void gds_scaled_vertices(const uint8_t* xy, size_t n, uint32_t q, int64_t* out);
void gds_scaled_vertices(GdsOutlinePath path, const uint8_t* xy, size_t n, uint32_t q, int64_t* out);

// The steps[0..count) of an outline walked the other way, in place: their order reversed and each
// step taken back (both halves negated modulo 2^32). The fastest supported path, or a given one.
void gds_reverse_steps(uint64_t* steps, size_t count);
void gds_reverse_steps(GdsOutlinePath path, uint64_t* steps, size_t count);

}  // namespace rindle::layout
