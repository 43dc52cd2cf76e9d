#pragma once
// The rings of shape prototypes seen once so far, kept side by side in blocks instead of a
// vector each: most shapes of a file where little repeats are never seen again, and their rings
// then wait for the end of the load without an allocation of their own. A ring whose every value
// fits in 32 bits (most rings relative to their corner) takes 8 bytes a vertex, any other 16.
// Blocks never move, and a ring never spans two of them; a block is given back once every ring
// parked in it was taken, and the block being filled is filled again from its start. A block may
// be lent to the packed stores the rings are placed into (see lend): it is then never written
// again, and lives until the last store that holds it lets it go.
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <memory>
#include <vector>

#include "core/vector.h"

namespace rindle::layout {

class ParkedRings {
public:
    // Where park put a ring: its block and its first word there; its vertex count, and whether it
    // takes 64-bit values (what a ring lent or released is told by without a read of its block).
    struct Place {
        uint32_t block = 0;
        uint32_t word = 0;
        uint32_t count : 31 = 0;
        uint32_t wide : 1 = 0;
    };

    // Keeps a copy of `ring` (fewer than 2^31 vertices). `bounds`, when given, is the ring's box,
    // which tells whether its every value fits in 32 bits without a pass over it.
    Place park(const std::vector<Vector2i>& ring, const Box2i* bounds = nullptr) {
        const size_t n = ring.size();
        bool narrow;
        if (bounds) {
            narrow = bounds->min.x() >= INT32_MIN && bounds->max.x() <= INT32_MAX && bounds->min.y() >= INT32_MIN &&
                     bounds->max.y() <= INT32_MAX;
        } else {
            // A value fits when it lies in [-2^31, 2^31): moved up by 2^31, its top 32 bits are 0.
            uint64_t high = 0;
            for (const Vector2i& p : ring)
                high |= ((uint64_t)p.x() + (uint64_t(1) << 31)) | ((uint64_t)p.y() + (uint64_t(1) << 31));
            narrow = (high >> 32) == 0;
        }
        const size_t words = ring_words(n, !narrow);
        int32_t* out = reserve(words);
        const Place place{uint32_t(blocks.size() - 1), uint32_t(used - words), uint32_t(n) & 0x7fffffffu, !narrow};
        ++live.back();
        live_words.back() += words;
        out[0] = (int32_t)n;
        out[1] = narrow ? 0 : 1;
        out += kHeaderWords;
        if (narrow) {
            for (size_t k = 0; k < n; ++k) {
                out[2 * k] = (int32_t)ring[k].x();
                out[2 * k + 1] = (int32_t)ring[k].y();
            }
        } else {
            std::memcpy(out, ring.data(), n * sizeof(Vector2i));
        }
        return place;
    }

    // Asks for the start of the ring parked at `place`, ahead of a comparison with it.
    void prefetch(const Place& place) const { __builtin_prefetch(blocks[place.block].get() + place.word); }

    // Whether the ring parked at `place` holds exactly the vertices of `ring`.
    bool same(const Place& place, const std::vector<Vector2i>& ring) const {
        const int32_t* words = blocks[place.block].get() + place.word;
        const size_t n = (uint32_t)words[0];
        if (n != ring.size()) return false;
        if (words[1] != 0) return std::memcmp(words + kHeaderWords, ring.data(), n * sizeof(Vector2i)) == 0;
        const int32_t* values = words + kHeaderWords;
        for (size_t k = 0; k < n; ++k)
            if (ring[k].x() != values[2 * k] || ring[k].y() != values[2 * k + 1]) return false;
        return true;
    }

    // The ring parked at `place` moved by (dx, dy) into `out`; false when a vertex leaves int64.
    bool translated(const Place& place, int64_t dx, int64_t dy, std::vector<Vector2i>& out) const {
        const int32_t* words = blocks[place.block].get() + place.word;
        const size_t n = (uint32_t)words[0];
        out.resize(n);
        Vector2i* const data = out.data();
        bool fits = true;
        if (words[1] == 0) {
            const int32_t* values = words + kHeaderWords;
            for (size_t k = 0; k < n; ++k) {
                int64_t x, y;
                fits &= !__builtin_add_overflow((int64_t)values[2 * k], dx, &x) &
                        !__builtin_add_overflow((int64_t)values[2 * k + 1], dy, &y);
                data[k] = {x, y};
            }
        } else {
            std::memcpy(data, words + kHeaderWords, n * sizeof(Vector2i));
            for (size_t k = 0; k < n; ++k) {
                int64_t x, y;
                fits &= !__builtin_add_overflow(data[k].x(), dx, &x) & !__builtin_add_overflow(data[k].y(), dy, &y);
                data[k] = {x, y};
            }
        }
        return fits;
    }

    // The number of vertices of the ring parked at `place`.
    size_t size(const Place& place) const { return place.count; }

    // What PackedStructures::begin_steps takes for the ring parked at `place` moved by (dx, dy),
    // walked the other way round when `reverse`: the first vertex at out[0] and out[1], then the
    // step from each vertex to the next (x in the low 32 bits, y in the high ones) modulo 2^32,
    // which is the step itself when the ring's box spans less than 2^31 each way. The caller knows
    // from the box that every vertex moves without leaving int64.
    void write_steps(const Place& place, int64_t dx, int64_t dy, bool reverse, int64_t* out) const {
        const int32_t* words = blocks[place.block].get() + place.word;
        const size_t n = (uint32_t)words[0];
        if (words[1] == 0) {
            write_narrow_steps(words + kHeaderWords, n, reverse, out, dx, dy);
        } else {
            const auto* values = reinterpret_cast<const unsigned char*>(words + kHeaderWords);
            write_steps(n, reverse, out, dx, dy, [&](size_t k) {
                Vector2i p;
                std::memcpy(&p, values + k * sizeof(Vector2i), sizeof(Vector2i));
                return p;
            });
        }
    }

    // The 32-bit values of the ring parked at `place` (x, y of each vertex), once parking is over,
    // with the block that holds them for a packed store to keep (PackedStructures::add_borrowed_ring)
    // in place of a copy: null when the ring takes 64-bit values, or when its block is not lent yet
    // and the rings still parked in it fill less than half of what it holds (a block of a few rings
    // is not kept for them; they are copied out). A block once lent is lent for all its rings.
    std::shared_ptr<const int32_t[]> lend(const Place& place, const int32_t*& values) {
        if (place.wide) return nullptr;
        if (!lent[place.block]) {
            // (The block being filled counts what it was filled with.)
            const size_t held = place.block + 1 < blocks.size() ? block_words[place.block] : used;
            if (2 * live_words[place.block] < held) return nullptr;
            lent[place.block] = true;
        }
        values = blocks[place.block].get() + place.word + kHeaderWords;
        return blocks[place.block];
    }

    // The ring at `place` is not asked for again: its block is given back when it held the last
    // of its rings and is not the one being filled (that one is reused, see reserve).
    void release(const Place& place) {
        live_words[place.block] -= ring_words(place.count, place.wide);
        if (--live[place.block] == 0 && place.block + 1 < blocks.size()) blocks[place.block].reset();
    }

    // Gives every block back (those lent live on in their stores).
    void clear() {
        blocks.clear();
        live.clear();
        live_words.clear();
        block_words.clear();
        lent.clear();
        used = capacity = 0;
    }

private:
    static constexpr size_t kHeaderWords = 2;  // the vertex count, and 1 for 64-bit values
    static size_t ring_words(size_t count, bool wide) { return kHeaderWords + (wide ? 4 : 2) * count; }
    // 64 KiB: below the allocator's threshold for mappings of their own, so a block given back as
    // the singles are placed at the end of a load serves the chunks their packed stores take then
    // (of the same size), where a mapping went back to the system and the stores faulted in pages
    // of their own.
    static constexpr size_t kBlockWords = size_t(1) << 14;

    // write_steps of a 32-bit ring: a vertex is one word (x in the low 32 bits, y in the high ones,
    // as the block holds them), and a step is the difference of two such words in each half, two at
    // a time where SSE2 serves.
    static void write_narrow_steps(const int32_t* values, size_t n, bool reverse, int64_t* out, int64_t dx,
                                   int64_t dy) {
        const size_t first = reverse ? n - 1 : 0;
        out[0] = values[2 * first] + dx;
        out[1] = values[2 * first + 1] + dy;
        auto* const steps = reinterpret_cast<unsigned char*>(out + 2);
        const auto* const words = reinterpret_cast<const unsigned char*>(values);
        size_t k = 0;  // steps written
#ifdef __SSE2__
        // Forward, steps k and k + 1 are words k + 1, k + 2 less words k, k + 1; backward, steps k
        // and k + 1 are words n - 2 - k, n - 3 - k less words n - 1 - k, n - 2 - k: the pair below
        // less the pair above, its halves swapped.
        for (; k + 2 < n; k += 2) {
            if (!reverse) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 8 * k));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 8 * (k + 1)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(steps + 8 * k), _mm_sub_epi32(b, a));
            } else {
                const __m128i below = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 8 * (n - 3 - k)));
                const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 8 * (n - 2 - k)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(steps + 8 * k),
                                 _mm_shuffle_epi32(_mm_sub_epi32(below, above), 0x4E));
            }
        }
#endif
        for (; k + 1 < n; ++k) {
            const size_t from = reverse ? n - 1 - k : k, to = reverse ? n - 2 - k : k + 1;
            const uint64_t word = ((uint64_t)(uint32_t)(values[2 * to + 1] - (int64_t)values[2 * from + 1]) << 32) |
                                  (uint32_t)(values[2 * to] - (int64_t)values[2 * from]);
            std::memcpy(steps + 8 * k, &word, 8);
        }
    }

    template <class At>
    static void write_steps(size_t n, bool reverse, int64_t* out, int64_t dx, int64_t dy, const At& at) {
        Vector2i previous = at(reverse ? n - 1 : 0);
        out[0] = previous.x() + dx;
        out[1] = previous.y() + dy;
        uint64_t* const steps = reinterpret_cast<uint64_t*>(out + 2);
        for (size_t k = 1; k < n; ++k) {
            const Vector2i p = at(reverse ? n - 1 - k : k);
            steps[k - 1] = (((uint64_t)p.y() - (uint64_t)previous.y()) << 32) |
                           (uint32_t)((uint64_t)p.x() - (uint64_t)previous.x());
            previous = p;
        }
    }

    int32_t* reserve(size_t words) {
        // Every ring of the block being filled was taken (a shape parked and then found again
        // soon after): its words are free from the start, and it is given back if too small.
        // (A block lent is never written again.)
        if (!blocks.empty() && live.back() == 0 && !lent.back()) {
            used = 0;
            if (capacity < words) blocks.back().reset();
        }
        if (blocks.empty() || !blocks.back() || lent.back() || capacity - used < words) {
            const size_t size = words > kBlockWords ? words : kBlockWords;
            blocks.emplace_back(new int32_t[size]);
            live.push_back(0);
            live_words.push_back(0);
            block_words.push_back(size);
            lent.push_back(false);
            used = 0;
            capacity = size;
        }
        int32_t* out = blocks.back().get() + used;
        used += words;
        return out;
    }

    std::vector<std::shared_ptr<int32_t[]>> blocks;
    std::vector<uint32_t> live;       // rings of each block not released yet
    std::vector<size_t> live_words;   // the words those rings take
    std::vector<size_t> block_words;  // the words each block holds
    std::vector<bool> lent;           // the block went to a packed store
    size_t used = 0;                  // words of the last block in use
    size_t capacity = 0;              // words of the last block
};

}  // namespace rindle::layout
