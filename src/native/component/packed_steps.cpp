#include "component/packed_steps.h"

#include <immintrin.h>

#include <cstddef>
#include <iterator>

#include "core/load_path.h"

namespace rindle {

namespace {

// The two halves of a step word, each widened with its sign (as the wrapping sums add them).
inline uint64_t step_x(uint64_t bits) { return (uint64_t)(int64_t)(int32_t)(uint32_t)bits; }
inline uint64_t step_y(uint64_t bits) { return (uint64_t)(int64_t)(int32_t)(uint32_t)(bits >> 32); }

// The steps from the second vertex on, four at a time (k the first vertex made, at least 1): gives
// the first vertex left to make. Each step word widens to the pair (x, y) of 64-bit lanes; a pair of
// steps (a, b) becomes (a, a + b), the next pair (c, d) becomes (a + b + c, a + b + c + d), and the
// last vertex made is added to both: the four vertices, the last of which starts the next four.
RINDLE_LOAD_PATH [[gnu::target("avx2")]] size_t lane_decode(const int64_t* steps, size_t count, Vector2i* out) {
    static_assert(sizeof(Vector2i) == 16);
    __m256i at = _mm256_set_epi64x(out[0].y(), out[0].x(), out[0].y(), out[0].x());
    size_t k = 1;
    for (; k + 4 <= count; k += 4) {
        const __m256i first = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(steps + k - 1)));
        const __m256i second = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(steps + k + 1)));
        const __m256i first_sums = _mm256_add_epi64(first, _mm256_permute2x128_si256(first, first, 0x08));
        const __m256i second_sums =
            _mm256_add_epi64(_mm256_add_epi64(second, _mm256_permute2x128_si256(second, second, 0x08)),
                             _mm256_permute4x64_epi64(first_sums, 0xEE));
        const __m256i low = _mm256_add_epi64(first_sums, at), high = _mm256_add_epi64(second_sums, at);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k + 2), high);
        at = _mm256_permute4x64_epi64(high, 0xEE);
    }
    return k;
}

// The vertices of a stepped entry as a range to make a vector from: the vector takes its size
// from the distance and makes each vertex once from the one before, so its storage is written
// once, without the zeros a resize would write first or a test of room per vertex.
class DecodedSteps {
public:
    // Vertex k of `count`.
    DecodedSteps(const int64_t* words, size_t k, size_t count)
        : steps_(words + 2), k_(k), count_(count), x_((uint64_t)words[0]), y_((uint64_t)words[1]) {}
    Vector2i operator*() const { return {(int64_t)x_, (int64_t)y_}; }
    // (Only the vector's copy steps forward: the next vertex is this one plus its step, and past
    // the last one no step is read. Wrapping: the vertices are in range, the sums on the way to
    // them need not be.)
    DecodedSteps& operator++() {
        if (++k_ < count_) {
            const uint64_t bits = (uint64_t)steps_[k_ - 1];
            x_ += step_x(bits);
            y_ += step_y(bits);
        }
        return *this;
    }
    std::ptrdiff_t operator-(const DecodedSteps& other) const { return (std::ptrdiff_t)(k_ - other.k_); }
    bool operator==(const DecodedSteps& other) const { return k_ == other.k_; }

    // (Random access for the distance alone, which sizes the vector at once.)
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Vector2i;
    using difference_type = std::ptrdiff_t;
    using reference = Vector2i;

private:
    const int64_t* steps_;
    size_t k_, count_;
    uint64_t x_, y_;
};

}  // namespace

RINDLE_LOAD_PATH void assign_decoded_steps(const int64_t* words, size_t count, std::vector<Vector2i>& out) {
    // A few vertices fill a few lines, which the second write finds at hand: resized, then
    // decoded four at a time, they are made the sooner. So are they where the vector has room for
    // them all (only what it did not hold is cleared).
    constexpr size_t kOnePassVertices = 16;
    if (count < kOnePassVertices || out.capacity() >= count) {
        out.resize(count);
        decode_steps(words, count, out.data());
        return;
    }
    out = std::vector<Vector2i>(DecodedSteps(words, 0, count), DecodedSteps(words, count, count));
}

bool& step_lanes_switch() {
    static bool on = __builtin_cpu_supports("avx2");
    return on;
}

RINDLE_LOAD_PATH void decode_steps(const int64_t* words, size_t count, Vector2i* out) {
    if (count == 0) return;
    out[0] = {words[0], words[1]};
    const int64_t* const steps = words + 2;
    size_t k = 1;
    if (count >= 5 && step_lanes_switch()) k = lane_decode(steps, count, out);
    // (Wrapping: the vertices are in range, the sums on the way to them need not be.)
    uint64_t x = (uint64_t)out[k - 1].x(), y = (uint64_t)out[k - 1].y();
    for (; k < count; ++k) {
        const uint64_t bits = (uint64_t)steps[k - 1];
        x += step_x(bits);
        y += step_y(bits);
        out[k] = {(int64_t)x, (int64_t)y};
    }
}

}  // namespace rindle
