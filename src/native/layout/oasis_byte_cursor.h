#pragma once
// Decoding of OASIS values straight from the bytes a source holds ready, for the element records
// that make up most of a file. A cursor only ever succeeds: every value it cannot take for sure
// (an encoding that runs past the bytes held ready or is longer than nine bytes, a sum leaving
// int64) returns false, and the caller hands the whole record to the checked readers of
// oasis_codecs.h, which then meet the same bytes and report what is wrong with them. Nine-byte
// encodings carry at most 63 bits, so no value decoded here overflows by itself.
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/vector.h"
#include "layout/layout_stream.h"

namespace rindle::layout {

// The unit step of each of the eight OASIS directions: east, north, west, south, then northeast,
// northwest, southwest, southeast.
inline constexpr int kOasDirectionSteps[8][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {-1, 1}, {-1, -1}, {1, -1}};

struct OasByteCursor {
    const uint8_t* p = nullptr;
    const uint8_t* end = nullptr;

    // Over the buffered bytes of `input`, empty while a lookahead byte waits.
    explicit OasByteCursor(const InputStream& input) {
        if (input.lookahead_pos >= input.lookahead.size() && input.next) {
            p = input.next;
            end = input.limit;
        }
    }

    // Moves the stream past what the cursor took (nothing for a cursor over no bytes).
    void commit(InputStream& input) const {
        if (!p) return;
        input.offset += static_cast<uint64_t>(p - input.next);
        input.next = p;
    }

    bool byte(uint8_t& out) {
        if (p == end) return false;
        out = *p++;
        return true;
    }

    // The k low bits of the first byte apart as flags; the value below 2^(63 - k).
    [[gnu::always_inline]] bool varint(unsigned k, uint64_t& flags, uint64_t& value) {
        if (end - p < 9) return varint_near_end(k, flags, value);
        if (*p < 0x80) {
            flags = *p & ((1u << k) - 1u);
            value = *p++ >> k;
            return true;
        }
        if (p[1] < 0x80) {
            // Two bytes, as most steps of a drawn outline take.
            const uint64_t raw = (p[0] & 0x7Fu) | (static_cast<uint64_t>(p[1]) << 7);
            flags = raw & ((1u << k) - 1u);
            value = raw >> k;
            p += 2;
            return true;
        }
        if constexpr (std::endian::native == std::endian::little) {
            // Up to eight bytes without a branch on their number: the first byte without its
            // continuation bit ends the encoding, and the 7-bit groups close up in three steps.
            uint64_t word;
            std::memcpy(&word, p, 8);
            const uint64_t stops = ~word & 0x8080808080808080ull;
            if (stops != 0) {
                const unsigned bits = static_cast<unsigned>(std::countr_zero(stops)) + 1;  // 8 × length
                uint64_t raw = (bits == 64 ? word : word & ((uint64_t(1) << bits) - 1)) & 0x7F7F7F7F7F7F7F7Full;
                raw = (raw & 0x007F007F007F007Full) | ((raw & 0x7F007F007F007F00ull) >> 1);
                raw = (raw & 0x00003FFF00003FFFull) | ((raw & 0x3FFF00003FFF0000ull) >> 2);
                raw = (raw & 0x000000000FFFFFFFull) | ((raw & 0x0FFFFFFF00000000ull) >> 4);
                flags = raw & ((1u << k) - 1u);
                value = raw >> k;
                p += bits / 8;
                return true;
            }
        }
        return varint_within(9, k, flags, value);
    }
    // The same within the last eight bytes: an encoding that ends before them is whole whatever
    // follows (the last record of a CBLOCK, a small file), one that runs into their end is not.
    [[gnu::noinline]] bool varint_near_end(unsigned k, uint64_t& flags, uint64_t& value) {
        return varint_within(static_cast<size_t>(end - p), k, flags, value);
    }
    // An encoding of at most `count` bytes from p, byte by byte.
    bool varint_within(size_t count, unsigned k, uint64_t& flags, uint64_t& value) {
        uint64_t raw = 0;
        for (size_t i = 0; i < count; ++i) {
            const uint64_t b = p[i];
            raw |= (b & 0x7F) << (7 * i);
            if (!(b & 0x80)) {
                flags = raw & ((1u << k) - 1u);
                value = raw >> k;
                p += i + 1;
                return true;
            }
        }
        return false;
    }
    bool unsigned_value(uint64_t& value) {
        uint64_t flags;
        return varint(0, flags, value);
    }
    bool uint32_value(uint32_t& value) {
        uint64_t v;
        if (!unsigned_value(v) || v > 0xFFFFFFFFu) return false;
        value = static_cast<uint32_t>(v);
        return true;
    }
    bool signed_value(int64_t& value) {
        uint64_t negative, magnitude;
        if (!varint(1, negative, magnitude)) return false;
        value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        return true;
    }

    // A g-delta in either form; components below 2^62 in magnitude.
    [[gnu::always_inline]] bool gdelta(int64_t& dx, int64_t& dy) {
        if (p == end) return false;
        uint64_t flags, m;
        if ((*p & 1) == 0) {
            if (!varint(4, flags, m)) return false;
            const unsigned direction = static_cast<unsigned>(flags >> 1);
            dx = kOasDirectionSteps[direction][0] * static_cast<int64_t>(m);
            dy = kOasDirectionSteps[direction][1] * static_cast<int64_t>(m);
            return true;
        }
        const uint8_t* const start = p;
        if (!varint(2, flags, m)) return false;
        dx = (flags & 2) ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
        if (!varint(1, flags, m)) {
            p = start;
            return false;
        }
        dy = (flags & 1) ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
        return true;
    }

    // A point list of a polygon (closing point handled as the checked reader does) or a path,
    // relative to (0, 0): the points into `points` (storage reused). False for anything the
    // checked reader must see: a count above `maximum` or above the bytes left, an odd implicit
    // count, a coordinate leaving int64, a closing delta the list type forbids.
    bool point_list(bool polygon, std::vector<Vector2i>& points, uint64_t maximum) {
        // On a copy, whose position the compiler can keep in a register.
        OasByteCursor local = *this;
        if (!local.decode_point_list(polygon, points, maximum)) return false;
        p = local.p;
        return true;
    }

private:
    bool decode_point_list(bool polygon, std::vector<Vector2i>& points, uint64_t maximum);
};

inline bool OasByteCursor::decode_point_list(bool polygon, std::vector<Vector2i>& points, uint64_t maximum) {
    uint64_t type, count;
    if (!unsigned_value(type) || type >= 6 || !unsigned_value(count)) return false;
    const bool implicit = polygon && type <= 1;
    if (implicit && count % 2 != 0) return false;
    const uint64_t extra = implicit ? 2 : 1;
    // Every delta takes a byte at least: a count beyond the bytes ready is left to the checked path.
    if (maximum < extra || count > maximum - extra || count > static_cast<uint64_t>(end - p)) return false;
    points.resize(count + extra);
    Vector2i* out = points.data();
    int64_t x = 0, y = 0;
    out[0] = Vector2i{0, 0};
    switch (type) {
        case 0:
        case 1: {
            // Manhattan 1-deltas, alternating axes from the first (x for type 0, y for type 1).
            bool horizontal = type == 0;
            for (uint64_t i = 1; i <= count; ++i) {
                int64_t d;
                if (!signed_value(d)) return false;
                if (__builtin_add_overflow(horizontal ? x : y, d, horizontal ? &x : &y)) return false;
                out[i] = Vector2i{x, y};
                horizontal = !horizontal;
            }
            break;
        }
        case 2:
        case 3: {
            const unsigned k = type == 2 ? 2 : 3;
            for (uint64_t i = 1; i <= count; ++i) {
                uint64_t direction, m;
                if (!varint(k, direction, m)) return false;
                if (__builtin_add_overflow(x, kOasDirectionSteps[direction][0] * static_cast<int64_t>(m), &x) ||
                    __builtin_add_overflow(y, kOasDirectionSteps[direction][1] * static_cast<int64_t>(m), &y))
                    return false;
                out[i] = Vector2i{x, y};
            }
            break;
        }
        default: {
            // 4: g-deltas from point to point; 5: each g-delta adds to the previous displacement.
            int64_t sx = 0, sy = 0;
            for (uint64_t i = 1; i <= count; ++i) {
                int64_t dx, dy;
                if (!gdelta(dx, dy)) return false;
                if (type == 5) {
                    if (__builtin_add_overflow(sx, dx, &sx) || __builtin_add_overflow(sy, dy, &sy)) return false;
                    dx = sx;
                    dy = sy;
                }
                if (__builtin_add_overflow(x, dx, &x) || __builtin_add_overflow(y, dy, &y)) return false;
                out[i] = Vector2i{x, y};
            }
            break;
        }
    }
    if (!polygon) {
        points.resize(count + 1);
        return true;
    }
    const Vector2i origin = out[0], last = out[count];
    if (type <= 1) {
        const bool next_horizontal = (count % 2 == 0) == (type == 0);
        const Vector2i closing = next_horizontal ? Vector2i{origin[0], last[1]} : Vector2i{last[0], origin[1]};
        if (closing != last && closing != origin) out[count + 1] = closing;
        else points.resize(count + 1);
        return true;
    }
    points.resize(count + 1);
    if (type == 2) return origin[0] == last[0] || origin[1] == last[1];
    if (type == 3) {
        // |difference| of two int64 values fits in uint64.
        const uint64_t dx = last[0] < 0 ? uint64_t(0) - static_cast<uint64_t>(last[0]) : static_cast<uint64_t>(last[0]);
        const uint64_t dy = last[1] < 0 ? uint64_t(0) - static_cast<uint64_t>(last[1]) : static_cast<uint64_t>(last[1]);
        return dx == 0 || dy == 0 || dx == dy;
    }
    return true;
}

}  // namespace rindle::layout
