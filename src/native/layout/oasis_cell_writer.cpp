// The records of one OASIS cell body: geometry on the grid (RECTANGLE, POLYGON, PATH), placements
// with their repetitions, and texts, each followed by its PROPERTY records. Layer, datatype, text
// and placement fields are left out while they equal their modal values. A circle goes as the
// polygon the GDSII export makes of it, so that every reader draws the same outline (a CIRCLE
// record leaves the outline to each reader).
#include <boost/multiprecision/cpp_int.hpp>
#include <cmath>
#include <cstring>
#include <utility>
#include <limits>

#include "component/component.h"
#include "component/reference.h"
#include "geometry/geometry_utils.h"
#include "geometry/label.h"
#include "geometry/offset.h"
#include "geometry/polygon.h"
#include "geometry/rectangle.h"
#include "geometry/structure.h"
#include "geometry/triangulation.h"
#include "layout/layout_stream.h"
#include "layout/oasis_codecs.h"
#include "layout/oasis_record_encoder.h"
#include "layout/oasis_writer.h"
#include "layout/placement_export_checks.h"
#include "layout/shape_prefetch.h"
#include "paths/path.h"

namespace rindle::layout {

namespace {

constexpr const char* kGridError = "OASIS export requires a positive grid";
// The limit on the copies of one reference, tested in write_placement before copies at one spot
// are split into records of their own.
constexpr uint64_t kMaxInstances = 16777216;

// Callers compute in 128 bits and narrow to int64 after this test. A sum or product made in int64
// could overflow before it was tested.
bool fits_int64(__int128 v) {
    return v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max();
}

// Twice the signed area is zero. Small coordinates use 128-bit sums; larger ones exact integers.
bool zero_area(const std::vector<Vector2i>& ring) {
    // Below 2^40 a product stays under 2^80 and a term of the sum under 2^81, so it would take
    // some 2^46 points to leave 128 bits. The sum is therefore exact, which matters because it is
    // compared with zero.
    constexpr long long kSmall = (long long)1 << 40;
    bool small = true;
    for (const Vector2i& p : ring)
        if (p[0] <= -kSmall || p[0] >= kSmall || p[1] <= -kSmall || p[1] >= kSmall) {
            small = false;
            break;
        }
    const size_t n = ring.size();
    if (small) {
        __int128 sum = 0;
        for (size_t i = 0; i < n; ++i) {
            const Vector2i& a = ring[i];
            // The last point pairs with the first, so the ring needs no closing point. For (0,0),
            // (4,0), (4,4) the terms are 0, 16 and 0, twice the area of 8.
            const Vector2i& b = ring[i + 1 == n ? 0 : i + 1];
            sum += (__int128)a[0] * b[1] - (__int128)a[1] * b[0];
        }
        return sum == 0;
    }
    boost::multiprecision::cpp_int sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const Vector2i& a = ring[i];
        const Vector2i& b = ring[i + 1 == n ? 0 : i + 1];
        // One product of two int64 values fits 128 bits, but a sum of many need not. Each product
        // becomes a big integer before it is subtracted or added.
        sum += boost::multiprecision::cpp_int((__int128)a[0] * b[1]) -
               boost::multiprecision::cpp_int((__int128)a[1] * b[0]);
    }
    return sum == 0;
}

// The corners of a rectangle turned by a multiple of 90 degrees, in the order its polygon has
// them, without building that polygon; false for any other rectangle.
bool box_corners(const Rectangle& rectangle, std::vector<Vector2i>& ring) {
    long long turns = 0;
    // A size of zero or less, or a turn that is no multiple of 90 degrees, returns false without
    // recording an error: the shape then goes through its polygon.
    if (rectangle.size[0] <= 0 || rectangle.size[1] <= 0 || !is_right_angle(rectangle.rotation, turns)) return false;
    const __int128 hx = rectangle.size[0] / 2, hy = rectangle.size[1] / 2;
    // An odd number of quarter turns swaps the half sizes and makes a negative. A 10 by 4 box
    // around the origin turned once has a = -2 and d = 5, so x0 is 2 and x1 is -2. Callers must
    // not take x0 for the smaller one: write_layer_structures reads the opposite corners 0 and 2
    // and sorts them.
    const __int128 a = turns % 2 == 0 ? hx : -hy, d = turns % 2 == 0 ? hy : hx;
    const __int128 cx = rectangle.center[0], cy = rectangle.center[1];
    const __int128 x0 = cx - a, x1 = cx + a, y0 = cy - d, y1 = cy + d;
    if (!fits_int64(x0) || !fits_int64(x1) || !fits_int64(y0) || !fits_int64(y1)) return false;
    ring.assign({Vector2i{(long long)x1, (long long)y1}, Vector2i{(long long)x0, (long long)y1},
                 Vector2i{(long long)x0, (long long)y0}, Vector2i{(long long)x1, (long long)y0}});
    return true;
}

}  // namespace

void OasWriter::reset_modal_state() {
    // OASIS resets its modal variables at the start of a cell. A value kept from the cell before
    // would leave out a field that the reader no longer knows.
    layer_ = datatype_ = textlayer_ = texttype_ = text_string_ = placement_cell_ = Modal();
}

OasGridDivider::OasGridDivider(uint64_t divisor) : divisor_(divisor) {
    // l = ceil(log2(divisor)); the multiplier is floor(2^64 (2^l - divisor) / divisor) + 1.
    const unsigned l = divisor <= 1 ? 0 : 64 - static_cast<unsigned>(__builtin_clzll(divisor - 1));
    // 2^l is below twice the divisor, so excess is below the divisor: the shift by 64 fits 128
    // bits and the quotient fits 64. For a divisor of 10, l is 4 and excess is 6, and the
    // multiplier is 0.6 × 2^64 rounded up, the part of 16 / 10 above 1. The divisor must be at
    // least 1, since the next line divides by it.
    const unsigned __int128 excess = (static_cast<unsigned __int128>(1) << l) - divisor;
    multiplier_ = static_cast<uint64_t>((excess << 64) / divisor) + 1;
    shift_1_ = l == 0 ? 0 : 1;
    shift_2_ = l == 0 ? 0 : l - 1;
}

bool OasWriter::round_with_new_grid(int64_t value, int64_t& out) {
    // A divider needs a positive divisor, so this test comes before one is built. Once the divider
    // matches the grid, round_coordinate does the rounding.
    if (grid < 1) {
        error.set_error(kGridError);
        return false;
    }
    grid_divider_ = OasGridDivider(static_cast<uint64_t>(grid));
    return round_coordinate(value, out);
}

// Gives the points in grid steps and merges neighbours that fall on one grid point. With a grid of
// 10, (0,0), (2,1), (20,0), (20,20), (0,0) becomes (0,0), (2,0), (2,2), (0,0), and drop_closing
// removes the last. False means that a coordinate could not be rounded, with out cut to the points
// kept so far.
bool OasWriter::quantize_points(const std::vector<Vector2i>& points, std::vector<Vector2i>& out, bool drop_closing) {
    out.resize(points.size());
    size_t kept = 0;
    if (grid >= 1 && static_cast<uint64_t>(grid) == grid_divider_.divisor()) {
        // round_coordinate with the grid held in locals: the points written could alias it.
        const OasGridDivider divider = grid_divider_;
        Vector2i* kept_points = out.data();
        for (const Vector2i& p : points) {
            const int64_t x = round_to_grid(divider, p[0]), y = round_to_grid(divider, p[1]);
            if (kept == 0 || kept_points[kept - 1][0] != x || kept_points[kept - 1][1] != y)
                kept_points[kept++] = Vector2i{x, y};
        }
        out.resize(kept);
        // One removal is enough: neighbours differ by now, so the new last point cannot equal the
        // first again. A lone point stays.
        if (drop_closing && out.size() >= 2 && out.back() == out.front()) out.pop_back();
        return true;
    }
    for (const Vector2i& p : points) {
        int64_t x = 0, y = 0;
        if (!round_coordinate(p[0], x) || !round_coordinate(p[1], y)) {
            out.resize(kept);
            return false;
        }
        if (kept == 0 || out[kept - 1][0] != x || out[kept - 1][1] != y) out[kept++] = Vector2i{x, y};
    }
    out.resize(kept);
    if (drop_closing && out.size() >= 2 && out.back() == out.front()) out.pop_back();
    return true;
}

// Gives each point relative to the first, not to the one before: (5,5), (8,5), (8,9) becomes
// (0,0), (3,0), (3,4). The first entry is thus (0,0), and the callers write the first point itself
// as the position of the record.
bool OasWriter::point_offsets(const std::vector<Vector2i>& points, std::vector<Vector2i>& out) {
    if (points.empty()) {
        error.set_error("OASIS point list has no origin");
        return false;
    }
    out.resize(points.size());
    const Vector2i first = points.front();
    for (size_t i = 0; i < points.size(); ++i) {
        // The difference of two int64 values can need 65 bits, so it is taken in 128 and tested
        // before it is narrowed.
        const __int128 dx = (__int128)points[i][0] - first[0], dy = (__int128)points[i][1] - first[1];
        if (!fits_int64(dx) || !fits_int64(dy)) {
            error.set_error("OASIS point-list delta exceeds the supported range");
            return false;
        }
        out[i] = Vector2i{(long long)dx, (long long)dy};
    }
    return true;
}

bool OasWriter::quantize_length(int64_t& out, const char* label, double value) {
    if (grid < 1) {
        error.set_error(kGridError);
        return false;
    }
    // roundl takes halves away from zero: 25 on a grid of 10 is 2.5 and becomes 3. The upper limit
    // below is exclusive because 2^63 does not fit int64, and casting a value out of range is
    // undefined.
    const long double scaled = std::roundl(static_cast<long double>(value) / static_cast<long double>(grid));
    if (!std::isfinite(scaled) || scaled < -9223372036854775808.0L || scaled >= 9223372036854775808.0L) {
        error.set_error(std::string(label) + " exceeds the OASIS coordinate range");
        return false;
    }
    out = static_cast<int64_t>(scaled);
    return true;
}

uint8_t OasWriter::geometry_layer_bits(const Layer& layer) {
    // The two bits say which of layer and datatype follow. encode_layer_datatype goes by these
    // bits and does not compare again, so the info byte and the fields behind it agree.
    return static_cast<uint8_t>((layer_.changes(layer.layer) ? 0x01 : 0) |
                                (datatype_.changes(layer.datatype) ? 0x02 : 0));
}

void OasWriter::encode_layer_datatype(OasRecordEncoder& out, uint8_t info, const Layer& layer) {
    if (info & 0x01) out.unsigned_value(layer.layer);
    if (info & 0x02) out.unsigned_value(layer.datatype);
}

// The start shared by the geometry records. Whatever else the info byte announces must follow in
// the field order of the format, which the callers keep.
void OasWriter::encode_geometry_start(OasRecordEncoder& out, uint8_t id, uint8_t info, const Layer& layer) {
    out.byte(id);
    out.byte(info);
    encode_layer_datatype(out, info, layer);
}

bool OasWriter::write_ring(OutputStream& stream, const std::vector<Vector2i>& ring, const Layer& layer,
                           const std::shared_ptr<Properties>& properties) {
    // A ring that collapses on the grid is counted under the current cell and is no error: the
    // export goes on without it.
    if (ring.size() < 3 || zero_area(ring)) {
        dropped_shapes.add(cell_);
        return true;
    }
    if (ring.size() == 4) {
        long long x0 = ring[0][0], x1 = x0, y0 = ring[0][1], y1 = y0;
        for (const Vector2i& p : ring) {
            x0 = std::min(x0, p[0]);
            x1 = std::max(x1, p[0]);
            y0 = std::min(y0, p[1]);
            y1 = std::max(y1, p[1]);
        }
        // A rectangle has extent both ways and all four points on corners of the bounding box. A
        // bow tie such as (0,0), (4,4), (4,0), (0,4) would pass this test too, but its signed area
        // is zero and it was dropped above.
        bool corners = x0 != x1 && y0 != y1;
        for (const Vector2i& p : ring) corners = corners && (p[0] == x0 || p[0] == x1) && (p[1] == y0 || p[1] == y1);
        // The sides are subtracted as unsigned numbers, because a box from far negative to far
        // positive coordinates can be wider than int64 holds.
        if (corners)
            return write_rectangle(stream, layer, x0, y0, static_cast<uint64_t>(x1) - static_cast<uint64_t>(x0),
                                   static_cast<uint64_t>(y1) - static_cast<uint64_t>(y0), properties);
    }
    if (!point_offsets(ring, scratch_offsets_)) return false;
    if (gathers(properties, ring[0][0], ring[0][1])) {
        shape_groups_.add_polygon(scratch_offsets_, ring[0][0], ring[0][1]);
        return true;
    }
    // What waits goes out first and the properties come right after their own record, since a
    // PROPERTY record belongs to the element before it. scratch_offsets_ has to survive the first
    // call, so write_shape_groups must keep to buffers of its own.
    return write_gathered_shapes(stream) &&
           write_polygon_record(stream, layer, scratch_offsets_.data(), scratch_offsets_.size(), ring[0][0], ring[0][1],
                                nullptr) &&
           write_properties(stream, properties, OasPropertyLevel::Element);
}

// A shortcut for polygons without holes: one pass over the vertices rounds them, skips repeated
// points, sums the area and encodes the deltas. True with handled false means that nothing was
// written and the caller takes the general way through quantize_points and write_ring. False means
// an error.
bool OasWriter::write_plain_ring(OutputStream& stream, const std::vector<Vector2i>& vertices, const Layer& layer,
                                 const std::shared_ptr<Properties>& properties, bool& handled) {
    handled = false;
    const size_t n = vertices.size();
    // Rings of four vertices or fewer go the general way, which looks for rectangles. A grid below
    // 1 goes there too, as no divider can be made for it.
    if (n < 5 || n > kOasMaxPoints || grid < 1) return true;
    const uint64_t step = static_cast<uint64_t>(grid);
    if (step != grid_divider_.divisor()) grid_divider_ = OasGridDivider(step);
    const OasGridDivider divider = grid_divider_;
    const Vector2i* v = vertices.data();
    const int64_t x0 = round_to_grid(divider, v[0][0]), y0 = round_to_grid(divider, v[0][1]);
    const bool gathered = gathers(properties, x0, y0);
    const uint64_t room = oas_point_list_room(n);
    uint8_t* list;
    // A polygon to be gathered is encoded straight into the storage of the groups, and
    // add_written_polygon hands the bytes over at the end. Another one uses a scratch buffer,
    // which is only enlarged here, so later rings can reuse it.
    if (gathered) {
        list = shape_groups_.polygon_room(room);
    } else {
        if (scratch_bytes_.size() < room) scratch_bytes_.resize(room);
        list = scratch_bytes_.data();
    }
    // The point list: type, count and the deltas from each kept point to the next; the count is
    // known at the end, and its varint is never longer than that of n - 1.
    const auto count_bytes = [](uint64_t value) { return value < 128 ? 1 : (70 - __builtin_clzll(value)) / 7; };
    // A byte of the count carries seven bits, so 127 takes one byte and 128 takes two. With 200
    // vertices the count is at most 199 and the head is 3 bytes: the type and two for the count.
    const uint64_t head = 1 + count_bytes(n - 1);
    uint8_t* at = list + head;
    uint8_t* last_delta = at;
    // Every rounded coordinate below 2^40 in magnitude (each plus 2^40 below 2^41, and so their
    // union): the differences of coordinates then fit 64 bits with room to spare.
    constexpr uint64_t kSmall = uint64_t(1) << 40;
    // Adding 2^40 moves the allowed range to 0 up to 2^41 - 1, and a value outside it sets a
    // higher bit, also when a negative one wraps. The bits of the coordinates are joined by or, so
    // a single test after the pass is enough.
    uint64_t shifted = (static_cast<uint64_t>(x0) + kSmall) | (static_cast<uint64_t>(y0) + kSmall);
    // Twice the area modulo 2^64, the ring taken from its first point: the cross products of the
    // offsets of consecutive kept points. A sum that is not zero proves that the ring has area;
    // a ring whose sum is zero takes the general way, which sums exactly.
    uint64_t twice_area = 0;
    uint64_t kept = 1;
    int64_t last_x = x0, last_y = y0;
    const auto pass = [&](auto round) {
        for (size_t i = 1; i < n; ++i) {
            const int64_t x = round(v[i][0]), y = round(v[i][1]);
            shifted |= (static_cast<uint64_t>(x) + kSmall) | (static_cast<uint64_t>(y) + kSmall);
            if (x == last_x && y == last_y) continue;
            // Wrapping arithmetic: beyond 2^40 all of this is dropped below.
            const uint64_t ax = static_cast<uint64_t>(last_x) - static_cast<uint64_t>(x0),
                           ay = static_cast<uint64_t>(last_y) - static_cast<uint64_t>(y0),
                           bx = static_cast<uint64_t>(x) - static_cast<uint64_t>(x0),
                           by = static_cast<uint64_t>(y) - static_cast<uint64_t>(y0);
            // The edge from the last point back to the first needs no term, because the offset of
            // the first point is (0,0). For the same reason the sum stays right when a closing
            // point is taken back later.
            twice_area += ax * by - ay * bx;
            // Remembers where the newest delta starts, so that a closing point can be taken back
            // by moving the end of the list to here.
            last_delta = at;
            at = encode_oas_near_gdelta(at,
                                        static_cast<int64_t>(static_cast<uint64_t>(x) - static_cast<uint64_t>(last_x)),
                                        static_cast<int64_t>(static_cast<uint64_t>(y) - static_cast<uint64_t>(last_y)));
            ++kept;
            last_x = x;
            last_y = y;
        }
    };
    if (step >= 2 && step < (uint64_t(1) << 32)) {
        // Rounding by one multiplication: with m = floor(2^64 / step) + 1, the high half of n m is
        // n / step for every n below 2^64 / step (m exceeds 2^64 / step by at most 1, so n m / 2^64
        // exceeds n / step by less than 1 / step). Magnitudes below `reach` (a power of two not
        // above 2^63 / step) plus half a step stay below that, which `raw` checks afterwards.
        const uint64_t m = ~uint64_t(0) / step + 1, half = step / 2;
        // For step 10, step - 1 is 9, which has 4 bits, so reach is 2^59, below 2^63 / 10. A step
        // of 1 would hand a zero to clz, which is undefined, and takes the other branch.
        const uint64_t reach = uint64_t(1) << (63 - (64 - __builtin_clzll(step - 1)));
        uint64_t raw = 0;
        pass([m, half, reach, &raw](int64_t value) {
            // The same test by bits as for shifted: value + reach stays below 2 × reach exactly
            // when value lies from -reach to reach - 1.
            raw |= static_cast<uint64_t>(value) + reach;
            const uint64_t magnitude =
                value < 0 ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            // Working on the magnitude rounds halves away from zero: with step 10, 25 becomes (25
            // + 5) / 10 = 3 and -25 becomes -3.
            const uint64_t rounded =
                static_cast<uint64_t>((static_cast<unsigned __int128>(magnitude + half) * m) >> 64);
            return static_cast<int64_t>(value < 0 ? uint64_t(0) - rounded : rounded);
        });
        // One value out of reach may have been rounded wrongly, so the whole pass is given up and
        // the general way starts afresh. The first vertex is not part of raw because round_to_grid
        // rounded it.
        if (raw >= 2 * reach) return true;
    } else {
        pass([divider](int64_t value) { return round_to_grid(divider, value); });
    }
    if (shifted >= 2 * kSmall) return true;
    // A last point on the first closes the ring.
    if (kept >= 2 && last_x == x0 && last_y == y0) {
        at = last_delta;
        --kept;
    }
    // Four points may form a rectangle, for which write_ring has a shorter record. A sum of zero
    // may also be a nonzero multiple of 2^64, so write_ring has to decide. handled is still false
    // in both cases.
    if (kept == 4 || (kept >= 3 && twice_area == 0)) return true;
    handled = true;
    if (kept < 3) {
        dropped_shapes.add(cell_);
        return true;
    }
    // A shorter count moves the deltas down to follow it.
    const uint64_t kept_head = 1 + count_bytes(kept - 1);
    // If 200 vertices reserved two bytes for the count and 120 points are kept, 119 takes one byte
    // and the deltas move down by one. The two ranges overlap, hence memmove.
    if (kept_head < head) {
        std::memmove(list + kept_head, list + head, static_cast<size_t>(at - (list + head)));
        at -= head - kept_head;
    }
    list[0] = 4;
    // The count is one less than the points kept: the first point is the position of the record
    // and has no delta. The edge back to it is implied by the record.
    encode_oas_unsigned(list + 1, kept - 1);
    const size_t size = static_cast<size_t>(at - list);
    if (gathered) {
        shape_groups_.add_written_polygon(size, x0, y0);
        return true;
    }
    // list lies in scratch_bytes_ here and has to outlast the gathered shapes that are written
    // first. The null pointers stand for no problem and no repetition.
    return write_gathered_shapes(stream) && write_polygon_record(stream, layer, list, size, nullptr, x0, y0, nullptr) &&
           write_properties(stream, properties, OasPropertyLevel::Element);
}

bool OasWriter::write_polygon_record(OutputStream& stream, const Layer& layer, const Vector2i* offsets, size_t count,
                                     int64_t x, int64_t y, const OasRepetitionRecord* repetition) {
    // 0x38 announces the point list, x and y, which each polygon record therefore carries. 0x04
    // announces a repetition, which has to come last.
    const uint8_t info = static_cast<uint8_t>(0x38 | (repetition ? 0x04 : 0) | geometry_layer_bits(layer));
    OasRecordEncoder& out = record_encoder(stream);
    encode_geometry_start(out, 21, info, layer);
    // A list that cannot be encoded leaves half a record in the encoder. While a cell is being
    // written, the guard in write_cell_elements drops those bytes.
    if (!encode_oas_point_list(out, offsets, count, true, error, kOasMaxPoints)) return false;
    out.signed_value(x);
    out.signed_value(y);
    if (repetition) encode_oas_repetition(out, *repetition);
    return end_record("OASIS POLYGON record");
}

// Takes a point list that is already encoded, so that a group planned into several records encodes
// its outline once and copies the bytes. If problem is not null, it becomes the error here and no
// record is completed.
bool OasWriter::write_polygon_record(OutputStream& stream, const Layer& layer, const uint8_t* point_list, size_t size,
                                     const char* problem, int64_t x, int64_t y, const OasRepetitionRecord* repetition) {
    const uint8_t info = static_cast<uint8_t>(0x38 | (repetition ? 0x04 : 0) | geometry_layer_bits(layer));
    OasRecordEncoder& out = record_encoder(stream);
    encode_geometry_start(out, 21, info, layer);
    if (problem) return report_oas_point_list_problem(out, error, problem);
    out.bytes(point_list, size);
    out.signed_value(x);
    out.signed_value(y);
    if (repetition) encode_oas_repetition(out, *repetition);
    return end_record("OASIS POLYGON record");
}

// A shape with properties stays out: a gathered record can stand for many shapes, and the PROPERTY
// records behind it would apply to them all. Two positions inside the limit are less than 2^62
// apart in each coordinate.
bool OasWriter::gathers(const std::shared_ptr<Properties>& properties, int64_t x, int64_t y) const {
    // Far from the origin, offsets between positions could leave the coordinate range.
    constexpr int64_t kNear = int64_t(1) << 61;
    return gathering_ && (!properties || properties->entries.empty()) && x > -kNear && x < kNear && y > -kNear &&
           y < kNear;
}

bool OasWriter::write_rectangle(OutputStream& stream, const Layer& layer, int64_t x, int64_t y, uint64_t w, uint64_t h,
                                const std::shared_ptr<Properties>& properties) {
    if (gathers(properties, x, y)) {
        shape_groups_.add_box(w, h, x, y);
        return true;
    }
    return write_gathered_shapes(stream) && write_rectangle_record(stream, layer, x, y, w, h, nullptr) &&
           write_properties(stream, properties, OasPropertyLevel::Element);
}

bool OasWriter::write_rectangle_record(OutputStream& stream, const Layer& layer, int64_t x, int64_t y, uint64_t w,
                                       uint64_t h, const OasRepetitionRecord* repetition) {
    // A square, 0xD8, gives its width alone and the reader takes the height from it. 0x78
    // announces both.
    const uint8_t info =
        static_cast<uint8_t>((w == h ? 0xD8 : 0x78) | (repetition ? 0x04 : 0) | geometry_layer_bits(layer));
    OasRecordEncoder& out = record_encoder(stream);
    encode_geometry_start(out, 20, info, layer);
    out.unsigned_value(w);
    if (w != h) out.unsigned_value(h);
    out.signed_value(x);
    out.signed_value(y);
    if (repetition) encode_oas_repetition(out, *repetition);
    return end_record("OASIS RECTANGLE record");
}

// Empties the groups in the middle of a layer, ahead of a record that cannot join them, so shapes
// before and after that record stay on their side of it. While gathering is off it does nothing.
bool OasWriter::write_gathered_shapes(OutputStream& stream) {
    return !gathering_ || shape_groups_.empty() || write_shape_groups(stream, gathered_layer_);
}

bool OasWriter::write_shape_groups(OutputStream& stream, const Layer& layer) {
    if (shape_groups_.empty()) return true;
    // This has to come before positions and groups are read: first_member and member_count
    // describe one unbroken run of positions for each group.
    shape_groups_.sort_members();
    const std::vector<Vector2i>& positions = shape_groups_.positions();
    for (const OasShapeGroups::Group& group : shape_groups_.groups()) {
        const uint8_t* point_list = group.box() ? nullptr : shape_groups_.point_lists() + group.first_byte();
        if (group.member_count == 1) {
            // A shape of its own (most shapes of most layouts): one record, nothing to plan.
            const Vector2i& at = positions[group.first_member];
            if (group.box() ? !write_rectangle_record(stream, layer, at[0], at[1], group.width, group.height, nullptr)
                            : !write_polygon_record(stream, layer, point_list, group.byte_count(), group.problem(),
                                                    at[0], at[1], nullptr))
                return false;
            continue;
        }
        // The planner works on a copy of this group's run. It may return several records for one
        // group, and a record of kind Single is written without a repetition.
        group_positions_.assign(positions.begin() + group.first_member,
                                positions.begin() + group.first_member + group.member_count);
        group_records_.clear();
        plan_oas_repetitions(group_positions_, group_records_);
        for (const OasRepetitionRecord& record : group_records_) {
            const OasRepetitionRecord* repetition = record.kind == OasRepetitionRecord::Single ? nullptr : &record;
            if (group.box() ? !write_rectangle_record(stream, layer, record.origin[0], record.origin[1], group.width,
                                                      group.height, repetition)
                            : !write_polygon_record(stream, layer, point_list, group.byte_count(), group.problem(),
                                                    record.origin[0], record.origin[1], repetition))
                return false;
        }
    }
    // Reached once the groups are written in full. Shapes gathered later in the layer start new
    // groups, so equal shapes before and after this point do not share a record.
    shape_groups_.clear();
    return true;
}

bool OasWriter::write_polygon(OutputStream& stream, const Polygon& polygon, const Layer& layer,
                              const std::shared_ptr<Properties>& properties) {
    std::vector<Vector2i>& ring = scratch_ring_;
    if (polygon.holes.empty() && polygon.vertices.size() == 4) {
        // Most quadrilaterals are axis-parallel rectangles: on the grid, corners 0 and 2 opposite
        // and distinct in both coordinates, 1 and 3 the other two corners in turn. The general way
        // finds the same rectangle; what is not one goes that way.
        int64_t x[4], y[4];
        // Rounding comes before the test, so corners slightly off can still make a rectangle. With
        // a grid of 10, (0,0), (41,0), (40,29), (0,30) becomes the box from (0,0) to (4,3).
        for (int i = 0; i < 4; ++i)
            if (!round_coordinate(polygon.vertices[i][0], x[i]) || !round_coordinate(polygon.vertices[i][1], y[i]))
                return false;
        // The first alternative leaves corner 0 along a horizontal side, the second along a
        // vertical one.
        const bool box = x[0] != x[2] && y[0] != y[2] &&
                         ((x[1] == x[2] && y[1] == y[0] && x[3] == x[0] && y[3] == y[2]) ||
                          (x[1] == x[0] && y[1] == y[2] && x[3] == x[2] && y[3] == y[0]));
        if (box) {
            const int64_t x0 = std::min(x[0], x[2]), x1 = std::max(x[0], x[2]);
            const int64_t y0 = std::min(y[0], y[2]), y1 = std::max(y[0], y[2]);
            return write_rectangle(stream, layer, x0, y0, static_cast<uint64_t>(x1) - static_cast<uint64_t>(x0),
                                   static_cast<uint64_t>(y1) - static_cast<uint64_t>(y0), properties);
        }
    }
    if (polygon.holes.empty()) {
        bool handled = false;
        if (!write_plain_ring(stream, polygon.vertices, layer, properties, handled)) return false;
        // The general way runs only when the shortcut has neither written, gathered nor dropped
        // the ring.
        return handled || (quantize_points(polygon.vertices, ring) && write_ring(stream, ring, layer, properties));
    }
    // A POLYGON record cannot hold holes. The union brings the polygon into a regular form, pieces
    // without holes are then written as rings, and the others are cut into triangles.
    const std::vector<Polygon> pieces = union_polygons({polygon}, error);
    if (error.has_error()) return false;
    if (pieces.empty()) {
        error.set_error("Unable to normalize polygon holes for OASIS export");
        return false;
    }
    for (const Polygon& piece : pieces) {
        if (piece.holes.empty()) {
            if (!quantize_points(piece.vertices, ring) || !write_ring(stream, ring, layer, properties)) return false;
            continue;
        }
        const Triangulation triangulation = export_triangulation(piece);
        if (triangulation.triangles.empty()) {
            error.set_error("Unable to remove polygon holes for OASIS export");
            return false;
        }
        std::vector<Vector2i> triangle(3);
        for (const auto& corners : triangulation.triangles) {
            for (int i = 0; i < 3; ++i) triangle[i] = triangulation.vertices[corners[i]];
            // Each triangle carries the properties of the whole polygon, as each piece does above.
            // A triangle that collapses on the grid is counted as dropped while the others are
            // still written.
            if (!quantize_points(triangle, ring) || !write_ring(stream, ring, layer, properties)) return false;
        }
    }
    return true;
}

bool OasWriter::write_path(OutputStream& stream, Path& path, const Layer& layer, bool& handled) {
    handled = false;
    // A PATH record holds one half-width, two extensions and a centre line. A path that needs more
    // returns with handled false, and the caller writes it as a polygon. At width zero the joins
    // have no outline to shape, so they are not asked about.
    if (path.round_caps[0] || path.round_caps[1] || !path.has_constant_width() || path.has_offset() ||
        (path.end_width != 0 && !path.has_simple_joins()))
        return true;
    const double width = std::fabs(static_cast<double>(path.end_width));
    int64_t half_width = 0, start = 0, end = 0;
    if (!quantize_length(half_width, "OASIS path half-width", width * 0.5)) return false;
    const double start_cap = path.cap_extensions[0], end_cap = path.cap_extensions[1];
    uint64_t scheme = 15;
    // The cap extensions are multiples of the width, so 0.5 is a half-width. Scheme 10 means that
    // for both ends and scheme 5 means flush ends. A mixed pair such as 0.5 and 0 is scheme 15,
    // which spells out both extensions in grid steps.
    if (start_cap == 0.5 && end_cap == 0.5) scheme = 10;
    else if (start_cap == 0 && end_cap == 0) scheme = 5;
    else if (!quantize_length(start, "OASIS path start extension", start_cap * width) ||
             !quantize_length(end, "OASIS path end extension", end_cap * width))
        return false;
    // A half-width or extension off the grid (an odd width in grid steps) would grow or shrink
    // the path: such a path goes as its exact polygon.
    const auto on_grid = [&](int64_t steps, double length) {
        // Width 5 on a grid of 1 has a half-width of 2.5, which was rounded to 3. Since 3 × 1 is
        // not 2.5, that path becomes a polygon.
        return static_cast<long double>(steps) * static_cast<long double>(grid) == static_cast<long double>(length);
    };
    if (!on_grid(half_width, width * 0.5) ||
        (scheme == 15 && (!on_grid(start, start_cap * width) || !on_grid(end, end_cap * width))))
        return true;
    // From here on the path is settled in this method: with an empty centre line it returns true,
    // nothing is written and the caller makes no polygon of it.
    handled = true;
    std::vector<Vector2i> center;
    path.vertices_at(center, true, error, 0.0, 1.0);
    if (error.has_error()) return false;
    // A path that returns to its start keeps its closing segment.
    if (!quantize_points(center, scratch_points_, false)) return false;
    if (scratch_points_.empty()) return true;
    // Paths do not gather, so waiting shapes go out ahead of this record. scratch_points_ must
    // stay untouched meanwhile, as its first point is written at the end.
    if (!point_offsets(scratch_points_, scratch_offsets_) || !write_gathered_shapes(stream)) return false;
    const uint8_t info = static_cast<uint8_t>(0xF8 | geometry_layer_bits(layer));
    OasRecordEncoder& out = record_encoder(stream);
    encode_geometry_start(out, 22, info, layer);
    out.unsigned_value(static_cast<uint64_t>(half_width));
    out.unsigned_value(scheme);
    if (scheme == 15) {
        out.signed_value(start);
        out.signed_value(end);
    }
    if (!encode_oas_point_list(out, scratch_offsets_, false, error, kOasMaxPoints)) return false;
    out.signed_value(scratch_points_[0][0]);
    out.signed_value(scratch_points_[0][1]);
    return end_record("OASIS PATH record") && write_properties(stream, path.properties, OasPropertyLevel::Element);
}

bool OasWriter::write_placement(OutputStream& stream, const Reference& reference) {
    const Repetition& repetition = reference.repetition;
    // An array without columns or rows has no copies and leaves no record, and its target is not
    // even looked up.
    if (repetition.columns == 0 || repetition.rows == 0) return true;
    // The way from a component to its number leads through the prepared cell. The number is
    // remembered under the component, so that later placements can skip both searches. A reference
    // without a component fails as not prepared.
    const uint64_t* cell = reference.component ? placed_cells_.find(reference.component.get()) : nullptr;
    if (!cell) {
        const auto target = reference.component ? prepared->find(reference.component.get()) : prepared->end();
        if (target == prepared->end()) {
            error.set_error("OASIS reference target was not prepared for export");
            return false;
        }
        const auto number = cell_numbers.find(target->second.get());
        if (number == cell_numbers.end()) {
            error.set_error("OASIS reference target is missing from the cell table");
            return false;
        }
        placed_cells_.remember(reference.component.get(), number->second);
        cell = placed_cells_.find(reference.component.get());
    }
    const double scaling = reference.scaling, rotation = reference.rotation;
    // Written as a negated comparison so that a NaN magnification fails as well.
    if (!(scaling > 0) || !std::isfinite(scaling) || !std::isfinite(rotation)) {
        error.set_error("OASIS placement transform must have positive finite magnification and finite rotation");
        return false;
    }
    int64_t x = 0, y = 0;
    if (!round_coordinate(reference.origin[0], x) || !round_coordinate(reference.origin[1], y)) return false;
    // -1 means that record 17 cannot express the transform: it holds quarter turns and no
    // magnification, so a scaling other than 1 leads to record 18 even at a right angle.
    const int quarter_turns = scaling == 1.0 ? right_angle_quarter_turns(rotation) : -1;
    const bool right_angle = quarter_turns >= 0;
    // The checks of the repetition come first: nothing is encoded for a placement that fails.
    uint64_t columns = repetition.columns, rows = repetition.rows;
    uint64_t count = repetition.count();
    int64_t sx = 0, sy = 0;
    if (count >= 2) {
        if (count > kMaxInstances) {
            error.set_error("OASIS repetition exceeds the configured instance bound");
            return false;
        }
        if (!round_coordinate(repetition.spacing[0], sx) || !round_coordinate(repetition.spacing[1], sy)) return false;
        // The farthest copy is columns - 1 spacings away: 3 columns 4 steps apart reach 8. The
        // product is made in 128 bits because the bound on the count does not keep it inside
        // int64.
        if (!fits_int64((__int128)(columns - 1) * sx) || !fits_int64((__int128)(rows - 1) * sy)) {
            error.set_error("OASIS repetition endpoint exceeds the coordinate range");
            return false;
        }
    }
    // A reader takes every copy's position back in the layout's units, grid steps times the grid:
    // the origin and the far ends of the repetition must fit there.
    const __int128 ends[2][2] = {{x, x + (__int128)(columns - 1) * sx}, {y, y + (__int128)(rows - 1) * sy}};
    // Along each axis the other copies lie between these two ends, so testing the ends covers
    // them. With x = 5, three columns 4 steps apart and a grid of 10, the far end is at 13 steps
    // or 130 units. For a single copy both ends are the origin.
    for (const auto& axis : ends)
        for (const __int128 end : axis) {
            __int128 units;
            if (fits_int64(end) && !__builtin_mul_overflow(end, (__int128)grid, &units) && fits_int64(units)) continue;
            const char* which = end != axis[0] ? "a copy's coordinate " : "coordinate ";
            error.set_error(placement_export_error(
                "OASIS", reference,
                which + micron_text(double(end) * double(grid)) + " is outside the coordinate range"));
            return false;
        }
    // Instances at one spot (a spacing of zero on the grid): a reader may take a repetition with
    // a displacement of zero for one instance, so each such copy gets a record of its own, with
    // the repetition along the other axis where there is one.
    uint64_t copies = 1;
    // Three columns at spacing 0 with four rows at spacing 5 give 3 records that each repeat 4
    // rows. With both spacings 0 there are 12 records without a repetition.
    if (columns >= 2 && sx == 0) {
        copies *= columns;
        columns = 1;
    }
    if (rows >= 2 && sy == 0) {
        copies *= rows;
        rows = 1;
    }
    count = columns * rows;
    uint8_t base_info = 0x30;
    if (count >= 2) base_info |= 0x08;
    if (reference.x_reflection) base_info |= 0x01;
    uint64_t id = 17;
    // Record 17 keeps the quarter turns in two bits, so three of them give 0x06. Record 18 uses
    // the same two bits to announce a magnification and an angle, which follow as reals.
    if (right_angle) {
        base_info |= static_cast<uint8_t>(quarter_turns << 1);
    } else {
        id = 18;
        if (scaling != 1.0) base_info |= 0x04;
        if (rotation != 0.0) base_info |= 0x02;
    }
    for (uint64_t copy = 0; copy < copies; ++copy) {
        uint8_t info = base_info;
        // Asked for each copy, since the cell number is written only where it differs from the
        // modal value. 0xC0 announces the cell and says that it is given by number, not by name.
        const bool named = placement_cell_.changes(*cell);
        if (named) info |= 0xC0;
        OasRecordEncoder& out = record_encoder(stream);
        out.byte(static_cast<uint8_t>(id));
        out.byte(info);
        if (named) out.unsigned_value(*cell);
        if (id == 18 && (info & 0x06)) {
            // Reals go through the stream: what waits is written first.
            if (!out.flush("OASIS transformed PLACEMENT record") ||
                ((info & 0x04) && !write_real(stream, "OASIS placement magnification", scaling)) ||
                ((info & 0x02) && !write_real(stream, "OASIS placement angle", rotation)))
                return false;
        }
        out.signed_value(x);
        out.signed_value(y);
        if (count >= 2) {
            if (columns >= 2 && rows >= 2) {
                // Type 1 has unsigned spacings, so a negative one on either axis needs type 8,
                // which gives both steps as displacements. Counts are stored less 2: 4 columns are
                // written as 2, and an axis with a single copy cannot take this form.
                const bool rectangular = sx >= 0 && sy >= 0;
                out.byte(rectangular ? 1 : 8);
                out.unsigned_value(columns - 2);
                out.unsigned_value(rows - 2);
                if (rectangular) {
                    out.unsigned_value(static_cast<uint64_t>(sx));
                    out.unsigned_value(static_cast<uint64_t>(sy));
                } else {
                    out.gdelta(OasDelta{sx, 0});
                    out.gdelta(OasDelta{0, sy});
                }
            } else {
                const bool row = rows == 1;
                const int64_t space = row ? sx : sy;
                // Types 2 and 3 are a row and a column with an unsigned spacing. Type 9 takes a
                // displacement and so a negative spacing too: 4 rows at -5 become 9, 2 and the
                // step (0,-5).
                out.byte(space >= 0 ? (row ? 2 : 3) : 9);
                out.unsigned_value((row ? columns : rows) - 2);
                if (space >= 0) out.unsigned_value(static_cast<uint64_t>(space));
                else out.gdelta(row ? OasDelta{sx, 0} : OasDelta{0, sy});
            }
        }
        // Where a placement was split into copies, each record repeats the properties, because a
        // PROPERTY record applies to one element.
        if (!end_record(id == 17 ? "OASIS PLACEMENT record" : "OASIS transformed PLACEMENT record") ||
            (reference.properties && !write_properties(stream, reference.properties, OasPropertyLevel::Element)))
            return false;
    }
    return true;
}

bool OasWriter::write_text(OutputStream& stream, const Label& label, const Layer& layer) {
    // The table is searched by what written_text makes of the text, not by the label's text
    // itself, so its keys must have that same form.
    const auto number = text_numbers.find(written_text(label.text));
    if (number == text_numbers.end()) {
        error.set_error("OASIS text is missing from its table");
        return false;
    }
    int64_t x = 0, y = 0;
    if (!round_coordinate(label.origin[0], x) || !round_coordinate(label.origin[1], y)) return false;
    uint8_t info = 0x18;
    // 0x60 announces the string and says that it is given by its number. Text layer and text type
    // are compared with modal values of their own, apart from those of the shapes.
    if (text_string_.changes(number->second)) info |= 0x60;
    if (textlayer_.changes(layer.layer)) info |= 0x01;
    if (texttype_.changes(layer.datatype)) info |= 0x02;
    OasRecordEncoder& out = record_encoder(stream);
    out.byte(19);
    out.byte(info);
    if (info & 0x40) out.unsigned_value(number->second);
    // The two low bits mean text layer and text type in this record and sit where layer and
    // datatype do, so the helper of the geometry records serves here too.
    encode_layer_datatype(out, info, layer);
    out.signed_value(x);
    out.signed_value(y);
    return end_record("OASIS TEXT record") && write_properties(stream, label.properties, OasPropertyLevel::Element);
}

[[gnu::always_inline]] inline const Structure* OasWriter::advance(StructureRuns::Cursor& cursor) const {
    // The end of the runs and an empty slot both come back as null, so the callers need one test.
    const std::shared_ptr<Structure>* slot = shape_runs_.advance(cursor);
    return slot ? slot->get() : nullptr;
}

namespace {

// The first kilobyte of a polygon's vertices: the rounding pass reads them in turn, and a
// polygon of a few dozen vertices is done before the processor's own prefetching would catch on.
[[gnu::always_inline]] inline void prefetch_ring(const Structure* shape) {
    // Reading the type and the vertex vector touches the object itself, so this pays off for a
    // shape whose object was asked for some steps earlier. The cast relies on the type test.
    if (!shape || shape->structure_type != StructureType::Polygon) return;
    const std::vector<Vector2i>& vertices = static_cast<const Polygon*>(shape)->vertices;
    const char* bytes = reinterpret_cast<const char*>(vertices.data());
    const size_t size = std::min<size_t>(vertices.size() * sizeof(Vector2i), 1024);
    // One request per 64 bytes, a usual cache line, makes at most 16 for the kilobyte.
    for (size_t offset = 0; offset < size; offset += 64) __builtin_prefetch(bytes + offset);
}

}  // namespace

// Objects kPrefetchDistance shapes ahead, vertices half as far (their objects came earlier).
[[gnu::always_inline]] inline void OasWriter::prefetch_next_shape() {
    if (const Structure* shape = advance(object_cursor_)) prefetch_lines(shape, kShapeBytes);
    prefetch_ring(advance(vertex_cursor_));
}

void OasWriter::start_shape_prefetch(const Component& component) {
    // The runs have to follow the order in which write_cell_elements goes through the shapes.
    // Another order would give the same file but fetch the wrong objects. The shapes of next_cell
    // come last, so the end of this cell already fetches for the one after it.
    shape_runs_.clear();
    for (const Component* cell : {&component, next_cell})
        if (cell)
            for (const auto& [layer, structures] : cell->structures) shape_runs_.add(structures);
    // The first stretch at once, so that short cells gain as well (the objects of the vertices
    // fetched here are read together, and their loads overlap).
    object_cursor_ = vertex_cursor_ = StructureRuns::Cursor();
    for (size_t j = 0; j < kPrefetchDistance; ++j)
        if (const Structure* shape = advance(object_cursor_)) prefetch_lines(shape, kShapeBytes);
    // The vertex cursor starts half as far ahead as the object cursor. prefetch_next_shape moves
    // each by one slot, so the gap between them stays.
    for (size_t j = 0; j < kPrefetchDistance / 2; ++j) prefetch_ring(advance(vertex_cursor_));
}

OasRecordEncoder& OasWriter::record_encoder(OutputStream& stream) {
    // The encoder is attached when a record first needs it for this stream. write_cell_elements
    // compares the same pointer to see whether there may be records to flush.
    if (records_.stream() != &stream) records_.attach(stream);
    return records_;
}

// While a cell is being written, a finished record stays in the encoder and this returns true, so
// a failed write shows at a later flush. Otherwise each record is flushed under its own context.
bool OasWriter::end_record(const char* context) { return gathering_records_ || records_.flush(context); }

bool OasWriter::write_cell_elements(OutputStream& stream, const Component& component) {
    // The records of the cell gather in the encoder; what fails drops what waits there.
    struct Gathering {
        OasWriter& writer;
        ~Gathering() {
            // An early return leaves the flag set, and the waiting records are dropped here. The
            // normal end clears the flag first, and then there is nothing to drop.
            if (writer.gathering_records_) writer.records_.drop();
            writer.gathering_records_ = false;
        }
    } gathering{*this};
    gathering_records_ = true;
    cell_ = &component;
    start_shape_prefetch(component);
    // Shapes go out layer by layer, which lets most records of a layer omit layer and datatype.
    for (const auto& [layer, structures] : component.structures)
        if (!write_layer_structures(stream, component, layer, structures)) return false;
    for (size_t i = 0; i < component.references.size(); ++i) {
        prefetch_objects(component.references, i);
        const auto& reference = component.references[i];
        if (reference && !write_placement(stream, *reference)) return false;
    }
    for (const auto& [layer, labels] : component.labels)
        for (const auto& label : labels)
            if (label && !write_text(stream, *label, layer)) return false;
    gathering_records_ = false;
    // A cell without records may have left the encoder attached to no stream or another one, and
    // then there is nothing of this cell to flush.
    return records_.stream() != &stream || records_.flush("OASIS record");
}

bool OasWriter::write_layer_structures(OutputStream& stream, const Component& component, const Layer& layer,
                                       const std::vector<std::shared_ptr<Structure>>& structures) {
    // A group does not record its layer, so the groups must be empty when a layer starts and
    // written out before the next one. gathered_layer_ supplies the layer for groups written in
    // between.
    shape_groups_.clear();
    shape_groups_.reserve(structures.size());
    gathered_layer_ = layer;
    gathering_ = true;
    for (size_t i = 0; i < structures.size(); ++i) {
        // Called before empty slots are skipped, because the cursors count slots: leaving out a
        // call would shorten their lead over this loop.
        prefetch_next_shape();
        const auto& structure = structures[i];
        if (!structure) continue;
        const StructureType type = structure->structure_type;
        // A path that write_path does not handle goes on to to_polygon below, as do all paths when
        // paths_to_polygons is set.
        if (type == StructureType::Path && !paths_to_polygons) {
            bool handled = false;
            if (!write_path(stream, static_cast<Path&>(*structure), layer, handled)) return false;
            if (handled) continue;
        }
        if (type == StructureType::Rectangle &&
            box_corners(static_cast<const Rectangle&>(*structure), scratch_points_)) {
            // The corners on the grid; a box that collapses to a line or a point is left out, as
            // its ring would be.
            int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            if (!round_coordinate(scratch_points_[2][0], x0) || !round_coordinate(scratch_points_[2][1], y0) ||
                !round_coordinate(scratch_points_[0][0], x1) || !round_coordinate(scratch_points_[0][1], y1))
                return false;
            // Corners 2 and 0 are opposite, but a rectangle turned by an odd number of quarter
            // turns gives them in the other order on x. The unsigned sides below need the smaller
            // value first.
            if (x0 > x1) std::swap(x0, x1);
            if (y0 > y1) std::swap(y0, y1);
            if (x0 == x1 || y0 == y1) dropped_shapes.add(cell_);
            else if (!write_rectangle(stream, layer, x0, y0, static_cast<uint64_t>(x1) - static_cast<uint64_t>(x0),
                                      static_cast<uint64_t>(y1) - static_cast<uint64_t>(y0), structure->properties))
                return false;
            continue;
        }
        if (type == StructureType::Polygon) {
            const Polygon& polygon = static_cast<const Polygon&>(*structure);
            if (!write_polygon(stream, polygon, layer, polygon.properties)) return false;
            continue;
        }
        const Polygon polygon = structure->to_polygon(error);
        if (error.has_error()) return false;
        // A path without an outline is counted apart from the shapes lost to the grid, and the
        // export goes on.
        if (polygon.vertices.empty() && type == StructureType::Path) {
            dropped_paths.add(component);
            continue;
        }
        if (!write_polygon(stream, polygon, layer, structure->properties)) return false;
    }
    // The remaining groups are written directly with the layer at hand. Until the next layer
    // starts, gathers returns false and write_gathered_shapes does nothing.
    gathering_ = false;
    return write_shape_groups(stream, layer);
}

}  // namespace rindle::layout
