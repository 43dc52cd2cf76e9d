// OASIS element records: RECTANGLE, POLYGON, TRAPEZOID, CTRAPEZOID, CIRCLE, PATH, TEXT and
// PLACEMENT. Each reads its fields in record order (updating the modal variables at once),
// computes its vertices exactly, and installs a target that hands the element to the receiver
// once the PROPERTY records after it are known.
#include <cmath>
#include <limits>

#include "layout/layout_stream.h"
#include "layout/oasis_byte_cursor.h"
#include "layout/oasis_codecs.h"
#include "layout/oasis_input.h"
#include "layout/oasis_reader.h"

namespace rindle::layout {

namespace {

// The first unsigned value that no longer fits int64_t. A uint64_t below it can also be doubled
// without wrapping, which the derived CTRAPEZOID sizes rely on.
constexpr uint64_t kInt64Top = uint64_t(1) << 63;

// x = xw·w + xh·h, y = yw·w + yh·h for each vertex of a CTRAPEZOID type; 3 or 4 vertices.
struct CtrapezoidShape {
    // Number of rows of terms in use. For a triangle the fourth row stays zero and goes unread,
    // because the vertex loop stops at count.
    int count;
    int8_t terms[4][4];
};

// Indexed directly by the type number, so the order of the rows matters; parse_ctrapezoid refuses
// a type above 25 before it looks here. With w = 10 and h = 4, row 0 gives (0,0), (10,0), (6,4),
// (0,4): its third vertex has x = w - h = 6 and y = h = 4.
const CtrapezoidShape kCtrapezoids[26] = {
    {4, {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, -1, 0, 1}, {0, 0, 0, 1}}},
    {4, {{0, 0, 0, 0}, {1, -1, 0, 0}, {1, 0, 0, 1}, {0, 0, 0, 1}}},
    {4, {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 1}}},
    {4, {{0, 1, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 1}, {0, 0, 0, 1}}},
    {4, {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, -1, 0, 1}, {0, 1, 0, 1}}},
    {4, {{0, 1, 0, 0}, {1, -1, 0, 0}, {1, 0, 0, 1}, {0, 0, 0, 1}}},
    {4, {{0, 0, 0, 0}, {1, -1, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 1}}},
    {4, {{0, 1, 0, 0}, {1, 0, 0, 0}, {1, -1, 0, 1}, {0, 0, 0, 1}}},
    {4, {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, -1, 1}, {0, 0, 0, 1}}},
    {4, {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 1}, {0, 0, -1, 1}}},
    {4, {{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 0, 0, 1}, {0, 0, 0, 1}}},
    {4, {{0, 0, 1, 0}, {1, 0, 0, 0}, {1, 0, 0, 1}, {0, 0, 0, 1}}},
    {4, {{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 0, -1, 1}, {0, 0, 0, 1}}},
    {4, {{0, 0, 1, 0}, {1, 0, 0, 0}, {1, 0, 0, 1}, {0, 0, -1, 1}}},
    {4, {{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 0, 0, 1}, {0, 0, -1, 1}}},
    {4, {{0, 0, 1, 0}, {1, 0, 0, 0}, {1, 0, -1, 1}, {0, 0, 0, 1}}},
    {3, {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}}},
    {3, {{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 0, 1, 0}}},
    {3, {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}}},
    {3, {{1, 0, 0, 0}, {1, 0, 1, 0}, {0, 0, 1, 0}}},
    {3, {{0, 0, 0, 0}, {0, 2, 0, 0}, {0, 1, 0, 1}}},
    {3, {{0, 1, 0, 0}, {0, 2, 0, 1}, {0, 0, 0, 1}}},
    {3, {{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 0, 2, 0}}},
    {3, {{1, 0, 0, 0}, {1, 0, 2, 0}, {0, 0, 1, 0}}},
    {4, {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 1}, {0, 0, 0, 1}}},
    {4, {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {0, 0, 1, 0}}},
};

// The exact quotient of a reduced fraction, rounded once to double through extended precision.
double rational_to_double(const ExactRational& value) {
    // The quotient may lie outside the range of double, so parse_placement tests the result with
    // isfinite before it uses it.
    return static_cast<double>(value.numerator.convert_to<long double>() / value.denominator.convert_to<long double>());
}

// Number of copies a repetition stands for: the length of the offset list when it is Explicit,
// else columns times rows. parse_path uses it to bound the points of an expanded PATH.
uint64_t copy_count(const LayoutRepetition& repetition) {
    if (repetition.kind == LayoutRepetition::Explicit) return repetition.offsets.size();
    // The cast comes before the multiplication so that the product is formed in 64 bits.
    return static_cast<uint64_t>(repetition.columns) * repetition.rows;
}

}  // namespace

// True means refused, with the error already reported, so the caller just returns false. The
// parsers ask this before they read a byte, so a misplaced record leaves the modal variables as
// they were.
bool OasReader::outside_cell(const OasRecordContext& context, const char* record) {
    if (in_cell_) return false;
    report_record_error(context, std::string(record) + " appears outside a cell");
    return true;
}

// Last step shared by the rectangle, polygon and both trapezoid parsers. shape_points_ must
// already hold the absolute vertices, and the caller must have made sure that the modal layer and
// datatype are defined, since their values are taken here without a test.
bool OasReader::install_polygon(const OasRecordContext& context, bool is_box, LayoutRepetition& repetition) {
    // The shape waits in the reader and its vertices swap buffers with the parsers' list, so a
    // shape takes no allocation of its own unless the receiver keeps the vertices.
    if (!hold_element(context, PendingKind::shape, Layer{modal_.layer.value, modal_.datatype.value}, repetition))
        return false;
    // pending_element_ is one member used again for successive elements, so the flag is written
    // for false as well as for true; otherwise a polygon could keep the mark of an earlier box.
    pending_element_.is_box = is_box;
    return true;
}

// Layer and datatype of a geometry record, each present when its info bit is set, else modal.
bool OasReader::read_geometry_layer(InputStream& input, uint8_t info) {
    // A modal variable is set only after its read succeeded. Whether an omitted layer or datatype
    // has an earlier value to fall back on is not tested here: the callers do that with
    // require_modal.
    uint32_t value = 0;
    if (info & 0x01) {
        if (!read_uint32(input, value, "OASIS geometry layer")) return false;
        modal_.layer.set(value);
    }
    if (info & 0x02) {
        if (!read_uint32(input, value, "OASIS geometry datatype")) return false;
        modal_.datatype.set(value);
    }
    return true;
}

// Quick attempt at the fields up to the repetition, working on a cursor and local copies. A false
// return comes before the commit, so parse_rectangle can read the same bytes again through the
// checked calls, which report the error if there is one. Only info may have been written by then.
bool OasReader::decode_rectangle_in_place(InputStream& input, uint8_t& info) {
    OasByteCursor cursor(input);
    // The locals start from the modal values, so an omitted field simply keeps the earlier one. A
    // value that was never defined gets this far too and is turned away by the defined tests
    // below.
    uint32_t layer = modal_.layer.value, datatype = modal_.datatype.value;
    uint64_t w = modal_.geometry_w.value, h = modal_.geometry_h.value;
    // The operands run left to right in record order: info, layer, datatype, width. A square
    // (0x80) that also supplies a height (0x20) contradicts itself and is left to the checked
    // path, which has the message for it.
    if (!cursor.byte(info) || ((info & 0x80) && (info & 0x20)) || ((info & 0x01) && !cursor.uint32_value(layer)) ||
        ((info & 0x02) && !cursor.uint32_value(datatype)) || ((info & 0x40) && !cursor.unsigned_value(w)))
        return false;
    const bool w_defined = (info & 0x40) || modal_.geometry_w.defined;
    // A square takes its height from its width, and that width may itself come from an earlier
    // record, hence the test of w_defined rather than of the info bit.
    if (info & 0x80) {
        if (!w_defined) return false;
        h = w;
    } else if ((info & 0x20) && !cursor.unsigned_value(h)) {
        return false;
    }
    // 0xA0 joins 0x80 and 0x20: the height is known if this record is a square or spells it out.
    const bool h_defined = (info & 0xA0) || modal_.geometry_h.defined;
    int64_t x = modal_.geometry_x, y = modal_.geometry_y;
    if (!((info & 0x01) || modal_.layer.defined) || !((info & 0x02) || modal_.datatype.defined) || !w_defined ||
        !h_defined || !cursor_xy(cursor, info, 0x10, 0x08, x, y))
        return false;
    constexpr uint64_t kInt64Limit = uint64_t(1) << 63;
    long long x1, y1;
    // Both sizes must be below 2^63 before the casts, or they would turn negative. The additions
    // then catch a far corner past the int64_t range, such as x = 2^63 - 10 with w = 20.
    if (w >= kInt64Limit || h >= kInt64Limit || __builtin_add_overflow(x, static_cast<int64_t>(w), &x1) ||
        __builtin_add_overflow(y, static_cast<int64_t>(h), &y1))
        return false;
    // Everything that can fail lies above this line. From here on the bytes count as consumed and
    // the modal variables change together, so a new test that can return false belongs before the
    // commit.
    cursor.commit(input);
    if (info & 0x01) modal_.layer.set(layer);
    if (info & 0x02) modal_.datatype.set(datatype);
    if (info & 0x40) modal_.geometry_w.set(w);
    // A square stores its height as well: after a square of width 50, a rectangle that omits its
    // height gets 50.
    if (info & 0xA0) modal_.geometry_h.set(h);
    modal_.geometry_x = x;
    modal_.geometry_y = y;
    // Counter-clockwise from the lower left corner. For x = 10, y = 20, w = 30, h = 5 the vertices
    // are (10,20), (40,20), (40,25), (10,25).
    shape_points_.resize(4);
    shape_points_[0] = Vector2i{x, y};
    shape_points_[1] = Vector2i{x1, y};
    shape_points_[2] = Vector2i{x1, y1};
    shape_points_[3] = Vector2i{x, y1};
    return true;
}

// Tries the in-place decoder first and falls back to field by field reads with error messages.
// Both routes must leave the same modal state and the same vertices, so a change to one has to be
// made in the other.
bool OasReader::parse_rectangle(InputStream& input, const OasRecordContext& context) {
    if (outside_cell(context, "RECTANGLE")) return false;
    uint8_t info = 0;
    if (decode_rectangle_in_place(input, info)) {
        LayoutRepetition repetition;
        // The repetition is the last field and is read from the input itself, which the decoder
        // has already moved past the coordinates.
        if ((info & 0x04) && !read_repetition(input, repetition)) return fail_record(context);
        return install_polygon(context, true, repetition);
    }
    // The failed attempt may have stored a byte here.
    info = 0;
    if (!read_oas_byte(input, info, status_, "OASIS info byte")) return fail_record(context);
    if ((info & 0x80) && (info & 0x20)) {
        report_record_error(context, "square RECTANGLE explicitly supplies a height");
        return false;
    }
    uint64_t u64 = 0;
    if (!read_geometry_layer(input, info)) return fail_record(context);
    if (info & 0x40) {
        if (!read_oas_unsigned(input, u64, status_, "OASIS rectangle width")) return fail_record(context);
        modal_.geometry_w.set(u64);
    }
    // The width has been read by now if the record has one, so the square copies the current modal
    // width, new or inherited.
    if (info & 0x80) {
        if (!require_modal(modal_.geometry_w.defined, "geometry-w")) return fail_record(context);
        modal_.geometry_h.set(modal_.geometry_w.value);
    } else if (info & 0x20) {
        if (!read_oas_unsigned(input, u64, status_, "OASIS rectangle height")) return fail_record(context);
        modal_.geometry_h.set(u64);
    }
    int64_t w = 0, h = 0;
    // Each call in this chain runs only if those before it succeeded, so the first failure is the
    // one reported and read_xy does not consume bytes once a needed modal variable is missing.
    if (!require_modal(modal_.layer.defined, "layer") || !require_modal(modal_.datatype.defined, "datatype") ||
        !require_modal(modal_.geometry_w.defined, "geometry-w") ||
        !require_modal(modal_.geometry_h.defined, "geometry-h") ||
        !read_xy(input, info, 0x10, 0x08, modal_.geometry_x, modal_.geometry_y) ||
        !narrow_coordinate(modal_.geometry_w.value, w, "OASIS rectangle width") ||
        !narrow_coordinate(modal_.geometry_h.value, h, "OASIS rectangle height"))
        return fail_record(context);
    const int64_t x = modal_.geometry_x, y = modal_.geometry_y;
    int64_t x1 = 0, y1 = 0;
    // The sum is formed in 128 bits, where two int64_t values cannot overflow, so
    // narrow_coordinate judges the true corner.
    if (!narrow_coordinate((__int128)x + w, x1, "OASIS rectangle x") ||
        !narrow_coordinate((__int128)y + h, y1, "OASIS rectangle y"))
        return fail_record(context);
    LayoutRepetition repetition;
    if ((info & 0x04) && !read_repetition(input, repetition)) return fail_record(context);
    shape_points_.assign({{x, y}, {x1, y}, {x1, y1}, {x, y1}});
    return install_polygon(context, true, repetition);
}

// The fields of a POLYGON up to its repetition from the buffered bytes; false (nothing changed but
// the modal point list, which the checked path then reads again) for anything unusual.
bool OasReader::decode_polygon_in_place(InputStream& input, uint8_t& info) {
    OasByteCursor cursor(input);
    uint32_t layer = modal_.layer.value, datatype = modal_.datatype.value;
    // The two top bits are reserved for a POLYGON; with either set, the checked path takes over
    // and reports it.
    if (!cursor.byte(info) || (info & 0xC0) || ((info & 0x01) && !cursor.uint32_value(layer)) ||
        ((info & 0x02) && !cursor.uint32_value(datatype)))
        return false;
    // A reference to the modal list itself, so a new list is decoded straight into place without a
    // copy. If the attempt fails after that, the list may hold half-read data; the checked path
    // sees the same 0x20 bit and fills it again.
    std::vector<Vector2i>& relative = modal_.polygon_points.value;
    if (info & 0x20) {
        if (!cursor.point_list(true, relative, kOasMaxPoints)) return false;
    } else if (!modal_.polygon_points.defined || !sink_.budget.fits(relative.size(), sizeof(Vector2i))) {
        return false;
    }
    int64_t x = modal_.geometry_x, y = modal_.geometry_y;
    if (!((info & 0x01) || modal_.layer.defined) || !((info & 0x02) || modal_.datatype.defined) ||
        !cursor_xy(cursor, info, 0x10, 0x08, x, y))
        return false;
    // Written before the commit, which does no harm if an addition overflows midway: the checked
    // path fills shape_points_ again from the start.
    shape_points_.resize(relative.size());
    Vector2i* out = shape_points_.data();
    for (const Vector2i& point : relative) {
        long long px, py;
        // The list holds offsets from the position of the record. With x = 100 and y = 200, the
        // offset (5,10) becomes the vertex (105,210).
        if (__builtin_add_overflow(point[0], x, &px) || __builtin_add_overflow(point[1], y, &py)) return false;
        *out++ = Vector2i{px, py};
    }
    cursor.commit(input);
    // A reused point list is copied for each record that names it (it fits, as tested above).
    if (!(info & 0x20)) sink_.budget.take(relative.size(), sizeof(Vector2i), status_);
    if (info & 0x01) modal_.layer.set(layer);
    if (info & 0x02) modal_.datatype.set(datatype);
    // Matters for a list read just now, possibly the first one; a reused list was already defined.
    modal_.polygon_points.defined = true;
    modal_.geometry_x = x;
    modal_.geometry_y = y;
    return true;
}

// In-place counterpart of read_xy. The caller passes its modal position in x and y, and a
// coordinate whose bit is clear keeps it. On false they may be half updated, so callers must hand
// in locals and drop them. An undefined position is left to the checked path.
bool OasReader::cursor_xy(OasByteCursor& cursor, uint8_t info, uint8_t x_bit, uint8_t y_bit, int64_t& x, int64_t& y) {
    if (!modal_.xy_defined) return false;
    const auto one = [&](uint8_t bit, int64_t& coordinate) {
        if (!(info & bit)) return true;
        int64_t value;
        if (!cursor.signed_value(value)) return false;
        // In absolute mode the value replaces the coordinate, otherwise it is added. From a modal
        // x of 100, a value of -30 gives -30 in absolute mode and 70 in relative mode.
        if (modal_.xy_absolute) {
            coordinate = value;
            return true;
        }
        return !__builtin_add_overflow(coordinate, value, &coordinate);
    };
    // x precedes y in the record, and y is not read if x failed.
    return one(x_bit, x) && one(y_bit, y);
}

// Same two routes as for a rectangle: the in-place decoder, then the checked reads for whatever it
// declined. Both end with absolute vertices in shape_points_ and the offsets still in the modal
// list for later records.
bool OasReader::parse_polygon(InputStream& input, const OasRecordContext& context) {
    if (outside_cell(context, "POLYGON")) return false;
    uint8_t info = 0;
    if (decode_polygon_in_place(input, info)) {
        LayoutRepetition repetition;
        if ((info & 0x04) && !read_repetition(input, repetition)) return fail_record(context);
        return install_polygon(context, false, repetition);
    }
    info = 0;
    if (!read_oas_byte(input, info, status_, "OASIS info byte")) return fail_record(context);
    if (info & 0xC0) {
        report_record_error(context, "POLYGON has reserved info bits set");
        return false;
    }
    if (!read_geometry_layer(input, info)) return fail_record(context);
    if (info & 0x20) {
        if (!read_oas_point_list(input, 0, 0, true, modal_.polygon_points.value, status_, kOasMaxPoints)) {
            // A failed read may have overwritten part of the list, so it must not be offered to a
            // later record as a defined one.
            modal_.polygon_points.defined = false;
            return fail_record(context);
        }
        modal_.polygon_points.defined = true;
    }
    LayoutRepetition repetition;
    // The budget is charged here only for a reused list, to pay for the copy that translate_points
    // makes. The repetition comes last because it follows the coordinates in the record.
    if (!require_modal(modal_.layer.defined, "layer") || !require_modal(modal_.datatype.defined, "datatype") ||
        !require_modal(modal_.polygon_points.defined, "polygon-point-list") ||
        (!(info & 0x20) && !sink_.budget.take(modal_.polygon_points.value.size(), sizeof(Vector2i), status_)) ||
        !read_xy(input, info, 0x10, 0x08, modal_.geometry_x, modal_.geometry_y) ||
        !translate_points(modal_.polygon_points.value, modal_.geometry_x, modal_.geometry_y, shape_points_) ||
        ((info & 0x04) && !read_repetition(input, repetition)))
        return fail_record(context);
    return install_polygon(context, false, repetition);
}

// Builds four vertices from a bounding box and two deltas that slant its sides. Bit 0x80 tells
// whether the parallel sides are vertical or horizontal, and the record id tells which deltas are
// present.
bool OasReader::parse_trapezoid(InputStream& input, const OasRecordContext& context) {
    if (outside_cell(context, "TRAPEZOID")) return false;
    uint8_t info = 0;
    if (!read_oas_byte(input, info, status_, "OASIS info byte")) return fail_record(context);
    uint64_t u64 = 0;
    if (!read_geometry_layer(input, info)) return fail_record(context);
    if (info & 0x40) {
        if (!read_oas_unsigned(input, u64, status_, "OASIS trapezoid width")) return fail_record(context);
        modal_.geometry_w.set(u64);
    }
    if (info & 0x20) {
        if (!read_oas_unsigned(input, u64, status_, "OASIS trapezoid height")) return fail_record(context);
        modal_.geometry_h.set(u64);
    }
    if (!require_modal(modal_.layer.defined, "layer") || !require_modal(modal_.datatype.defined, "datatype") ||
        !require_modal(modal_.geometry_w.defined, "geometry-w") ||
        !require_modal(modal_.geometry_h.defined, "geometry-h"))
        return fail_record(context);
    int64_t a = 0, b = 0, w = 0, h = 0;
    const uint64_t id = context.record_id;
    // Record 24 carries only the first delta and record 25 only the second; any other id that
    // reaches here reads both. An absent delta stays 0, which leaves its side straight.
    if ((id != 25 && !read_oas_1delta(input, a, status_)) || (id != 24 && !read_oas_1delta(input, b, status_)) ||
        !read_xy(input, info, 0x10, 0x08, modal_.geometry_x, modal_.geometry_y) ||
        !narrow_coordinate(modal_.geometry_w.value, w, "OASIS trapezoid width") ||
        !narrow_coordinate(modal_.geometry_h.value, h, "OASIS trapezoid height"))
        return fail_record(context);
    // The vertices are computed in 128 bits so that the fit tests compare true values; narrowing
    // to int64_t waits until the shape is accepted.
    const __int128 x = modal_.geometry_x, y = modal_.geometry_y;
    const __int128 A = a, B = b;
    __int128 v[4][2];
    bool fits;
    if (!(info & 0x80)) {
        // Horizontal parallel sides: A slants the left side and B the right one, and the sign
        // decides whether the lower or the upper corner moves inwards. For x = y = 0, w = 100, h =
        // 20, A = 10, B = -5 the vertices are (0,0), (100,0), (95,20), (10,20).
        v[0][0] = x - std::min<__int128>(A, 0), v[0][1] = y;
        v[1][0] = x + w - std::max<__int128>(B, 0), v[1][1] = y;
        v[2][0] = x + w + std::min<__int128>(B, 0), v[2][1] = y + h;
        v[3][0] = x + std::max<__int128>(A, 0), v[3][1] = y + h;
        // Neither parallel side may run backwards and no vertex may leave the box. With w = 100, A
        // = 150 puts the upper left corner at x + 150, to the right of the upper right one, and
        // fails.
        fits = v[0][0] <= v[1][0] && v[3][0] <= v[2][0];
        for (auto& p : v) fits = fits && p[0] >= x && p[0] <= x + w;
    } else {
        // The same with vertical parallel sides: A slants the bottom and B the top. For x = y = 0,
        // w = 20, h = 100, A = 10, B = -5 the vertices are (0,10), (20,0), (20,100), (0,95).
        v[0][0] = x, v[0][1] = y + std::max<__int128>(A, 0);
        v[1][0] = x + w, v[1][1] = y - std::min<__int128>(A, 0);
        v[2][0] = x + w, v[2][1] = y + h - std::max<__int128>(B, 0);
        v[3][0] = x, v[3][1] = y + h + std::min<__int128>(B, 0);
        fits = v[0][1] <= v[3][1] && v[1][1] <= v[2][1];
        for (auto& p : v) fits = fits && p[1] >= y && p[1] <= y + h;
    }
    // A trapezoid of zero height (zero width when vertical) has no area whatever its deltas: some
    // writers make one of an outline traced back and forth along a line. It goes on, to be left
    // out with the other outlines without area.
    const bool flat = (info & 0x80) ? w == 0 : h == 0;
    if (!fits && !flat) {
        report_record_error(context, "TRAPEZOID deltas do not fit within its bounding box");
        return false;
    }
    std::vector<Vector2i>& points = shape_points_;
    points.resize(4);
    for (int i = 0; i < 4; ++i) {
        int64_t px = 0, py = 0;
        // Still needed after the fit test: the box itself may reach past the int64_t range, and a
        // flat shape may have vertices outside its box.
        if (!narrow_coordinate(v[i][0], px, "OASIS trapezoid x") ||
            !narrow_coordinate(v[i][1], py, "OASIS trapezoid y"))
            return fail_record(context);
        points[i] = Vector2i{px, py};
    }
    LayoutRepetition repetition;
    if ((info & 0x04) && !read_repetition(input, repetition)) return fail_record(context);
    return install_polygon(context, false, repetition);
}

// The type decides which sizes a record may supply, which are derived, and what ratio they must
// have; the vertices then follow from the kCtrapezoids row. Derived sizes are stored in the modal
// variables, so they carry over to later records like sizes that were read.
bool OasReader::parse_ctrapezoid(InputStream& input, const OasRecordContext& context) {
    if (outside_cell(context, "CTRAPEZOID")) return false;
    // For values that were read but break a rule. Failed reads and missing modal variables go
    // through fail_record instead.
    const auto refuse = [&](const char* detail) {
        report_record_error(context, detail);
        return false;
    };
    uint8_t info = 0;
    if (!read_oas_byte(input, info, status_, "OASIS info byte")) return fail_record(context);
    uint64_t u64 = 0;
    if (!read_geometry_layer(input, info)) return fail_record(context);
    if (info & 0x80) {
        if (!read_oas_unsigned(input, u64, status_, "OASIS CTRAPEZOID type")) return fail_record(context);
        // Tested before it is stored, so an inherited type is also a valid index into
        // kCtrapezoids.
        if (u64 > 25) return refuse("CTRAPEZOID type exceeds 25");
        modal_.ctrapezoid_type.set(u64);
    }
    if (!require_modal(modal_.ctrapezoid_type.defined, "ctrapezoid-type")) return fail_record(context);
    const uint64_t t = modal_.ctrapezoid_type.value;
    // Types 16 to 19 are triangles whose table rows use w alone; their height is set equal to the
    // width below.
    const bool square_like = t >= 16 && t <= 19;
    // These types derive the height from the width, so a height in the record would be a second,
    // possibly conflicting, source. Types 20 and 21 are the reverse case, tested next.
    if ((info & 0x20) && (square_like || t == 22 || t == 23 || t == 25))
        return refuse("CTRAPEZOID type forbids an explicit height");
    if ((t == 20 || t == 21) && (info & 0x40)) return refuse("CTRAPEZOID type forbids an explicit width");
    if (info & 0x40) {
        if (!read_oas_unsigned(input, u64, status_, "OASIS CTRAPEZOID width")) return fail_record(context);
        modal_.geometry_w.set(u64);
    }
    if (info & 0x20) {
        if (!read_oas_unsigned(input, u64, status_, "OASIS CTRAPEZOID height")) return fail_record(context);
        modal_.geometry_h.set(u64);
    }
    if (!require_modal(modal_.layer.defined, "layer") || !require_modal(modal_.datatype.defined, "datatype"))
        return fail_record(context);
    if (t == 20 || t == 21) {
        if (!require_modal(modal_.geometry_h.defined, "geometry-h")) return fail_record(context);
        // Doubling a value of 2^63 or more would wrap in uint64_t, so the test comes first.
        if (modal_.geometry_h.value >= kInt64Top) return refuse("CTRAPEZOID derived width overflows");
        // The triangle is twice as wide as it is high: h = 7 gives w = 14, and type 20 becomes
        // (0,0), (14,0), (7,7). The table takes these vertices from h alone; the width is set for
        // the records that follow.
        modal_.geometry_w.set(2 * modal_.geometry_h.value);
    } else if (square_like || t == 25) {
        if (!require_modal(modal_.geometry_w.defined, "geometry-w")) return fail_record(context);
        modal_.geometry_h.set(modal_.geometry_w.value);
    } else if (t == 22 || t == 23) {
        if (!require_modal(modal_.geometry_w.defined, "geometry-w")) return fail_record(context);
        if (modal_.geometry_w.value >= kInt64Top) return refuse("CTRAPEZOID derived height overflows");
        // Types 22 and 23 are the upright form: w = 7 gives h = 14.
        modal_.geometry_h.set(2 * modal_.geometry_w.value);
    } else if (!require_modal(modal_.geometry_w.defined, "geometry-w") ||
               !require_modal(modal_.geometry_h.defined, "geometry-h")) {
        return fail_record(context);
    }
    const uint64_t uw = modal_.geometry_w.value, uh = modal_.geometry_h.value;
    // These rows move a corner inwards by h along the width, so a smaller width would turn a
    // parallel side around. Equality passes: type 0 with w = h has its two upper vertices at the
    // same point, which makes a triangle.
    if ((t <= 3 || t == 6 || t == 7) && uw < uh) return refuse("CTRAPEZOID width is smaller than its height");
    // Both ends are cut by h here. Type 4 with w = 10 and h = 6 would have its upper side run from
    // x = 6 back to x = 4. The first test keeps 2 * uh from wrapping.
    if ((t == 4 || t == 5) && (uh >= kInt64Top || uw < 2 * uh))
        return refuse("CTRAPEZOID width is smaller than twice its height");
    // The same rule with the axes exchanged: these rows move corners by w along the height.
    if (((t >= 8 && t <= 11) || t == 14 || t == 15) && uh < uw)
        return refuse("CTRAPEZOID height is smaller than its width");
    // Both ends of one vertical side are cut by w, so the height must cover two widths.
    if ((t == 12 || t == 13) && (uw >= kInt64Top || uh < 2 * uw))
        return refuse("CTRAPEZOID height is smaller than twice its width");
    int64_t w = 0, h = 0;
    if (!read_xy(input, info, 0x10, 0x08, modal_.geometry_x, modal_.geometry_y) ||
        !narrow_coordinate(uw, w, "OASIS CTRAPEZOID width") || !narrow_coordinate(uh, h, "OASIS CTRAPEZOID height"))
        return fail_record(context);
    const CtrapezoidShape& shape = kCtrapezoids[t];
    std::vector<Vector2i>& points = shape_points_;
    points.resize(shape.count);
    for (int i = 0; i < shape.count; ++i) {
        const int8_t* c = shape.terms[i];
        // Summed in 128 bits, as the terms may exceed int64_t before they cancel or are refused.
        // Type 5 at (100,0) with w = 10 and h = 4 gives (104,0), (106,0), (110,4), (100,4).
        const __int128 px = (__int128)modal_.geometry_x + (__int128)c[0] * w + (__int128)c[1] * h;
        const __int128 py = (__int128)modal_.geometry_y + (__int128)c[2] * w + (__int128)c[3] * h;
        int64_t nx = 0, ny = 0;
        if (!narrow_coordinate(px, nx, "OASIS CTRAPEZOID x") || !narrow_coordinate(py, ny, "OASIS CTRAPEZOID y"))
            return fail_record(context);
        points[i] = Vector2i{nx, ny};
    }
    LayoutRepetition repetition;
    if ((info & 0x04) && !read_repetition(input, repetition)) return fail_record(context);
    // Types 24 and 25 are a plain rectangle and a square, so they are passed on as boxes like a
    // RECTANGLE.
    return install_polygon(context, t == 24 || t == 25, repetition);
}

// A circle is not turned into vertices: its position and radius travel in pending_element_ and
// shape_points_ is left alone.
bool OasReader::parse_circle(InputStream& input, const OasRecordContext& context) {
    if (outside_cell(context, "CIRCLE")) return false;
    uint8_t info = 0;
    if (!read_oas_byte(input, info, status_, "OASIS info byte")) return fail_record(context);
    if (info & 0xC0) {
        report_record_error(context, "CIRCLE has reserved info bits set");
        return false;
    }
    uint64_t u64 = 0;
    if (!read_geometry_layer(input, info)) return fail_record(context);
    if (info & 0x20) {
        if (!read_oas_unsigned(input, u64, status_, "OASIS circle radius")) return fail_record(context);
        modal_.circle_radius.set(u64);
    }
    LayoutRepetition repetition;
    if (!require_modal(modal_.layer.defined, "layer") || !require_modal(modal_.datatype.defined, "datatype") ||
        !require_modal(modal_.circle_radius.defined, "circle-radius") ||
        !read_xy(input, info, 0x10, 0x08, modal_.geometry_x, modal_.geometry_y) ||
        ((info & 0x04) && !read_repetition(input, repetition)))
        return fail_record(context);
    if (!hold_element(context, PendingKind::circle, Layer{modal_.layer.value, modal_.datatype.value}, repetition))
        return false;
    // Filled in after hold_element has accepted the circle, since that call takes only the kind,
    // layer and repetition.
    pending_element_.x = modal_.geometry_x;
    pending_element_.y = modal_.geometry_y;
    // A radius of 2^63 or more arrives negative, which the receiver refuses.
    pending_element_.radius = static_cast<int64_t>(modal_.circle_radius.value);
    return true;
}

// Reads the half-width first because an extension may be defined by it, then the extensions, the
// point list and the position. The translated centre line goes into shape_points_, and the width
// and end style go into pending_element_.
bool OasReader::parse_path(InputStream& input, const OasRecordContext& context) {
    if (outside_cell(context, "PATH")) return false;
    const auto refuse = [&](const char* detail) {
        report_record_error(context, detail);
        return false;
    };
    uint8_t info = 0;
    if (!read_oas_byte(input, info, status_, "OASIS info byte")) return fail_record(context);
    uint64_t u64 = 0;
    if (!read_geometry_layer(input, info)) return fail_record(context);
    if (info & 0x40) {
        if (!read_oas_unsigned(input, u64, status_, "OASIS path half-width")) return fail_record(context);
        modal_.path_halfwidth.set(u64);
    }
    if (!require_modal(modal_.path_halfwidth.defined, "path-halfwidth")) return fail_record(context);
    const uint64_t half = modal_.path_halfwidth.value;
    if (info & 0x80) {
        uint64_t scheme = 0;
        if (!read_oas_unsigned(input, scheme, status_, "OASIS path extension scheme")) return fail_record(context);
        // Four bits are used: the upper two describe the start and the lower two the end. Scheme
        // 6, binary 0110, gives the start code 1 (extension 0) and the end code 2 (extension by
        // the half-width).
        if (scheme > 15) return refuse("PATH extension scheme has reserved bits set");
        // Returns 1 on success, 0 when a read failed or the inherited value is missing, and 2 when
        // the half-width does not fit int64_t. The last two need different reports, which is why a
        // bool would not do.
        const auto extension = [&](uint64_t part, OasModal<int64_t>& modal, const char* name, const char* label) {
            switch (part) {
                case 0: return require_modal(modal.defined, name) ? 1 : 0;
                case 1: modal.set(0); return 1;
                case 2:
                    if (half >= kInt64Top) return 2;
                    modal.set(static_cast<int64_t>(half));
                    return 1;
                // Only code 3 gets here, since both parts are limited to two bits: the extension
                // is spelled out as a signed number and may be negative.
                default: {
                    int64_t value = 0;
                    if (!read_oas_signed(input, value, status_, label)) return 0;
                    modal.set(value);
                    return 1;
                }
            }
        };
        // The start goes first because explicit values follow the scheme in that order.
        for (int end = 0; end < 2; ++end) {
            const int result = end == 0 ? extension(scheme >> 2, modal_.path_start_extension, "path-start-extension",
                                                    "OASIS path start extension")
                                        : extension(scheme & 3, modal_.path_end_extension, "path-end-extension",
                                                    "OASIS path end extension");
            if (result == 2) return refuse("PATH half-width exceeds the supported range");
            if (result == 0) return fail_record(context);
        }
    } else if (!require_modal(modal_.path_start_extension.defined, "path-start-extension") ||
               !require_modal(modal_.path_end_extension.defined, "path-end-extension")) {
        return fail_record(context);
    }
    if (info & 0x20) {
        if (!read_oas_point_list(input, 0, 0, false, modal_.path_points.value, status_, kOasMaxPoints)) {
            // As with a polygon, a list that failed midway must not be reused.
            modal_.path_points.defined = false;
            return fail_record(context);
        }
        modal_.path_points.defined = true;
    }
    LayoutRepetition repetition;
    if (!require_modal(modal_.layer.defined, "layer") || !require_modal(modal_.datatype.defined, "datatype") ||
        !require_modal(modal_.path_points.defined, "path-point-list") ||
        (!(info & 0x20) && !sink_.budget.take(modal_.path_points.value.size(), sizeof(Vector2i), status_)) ||
        !read_xy(input, info, 0x10, 0x08, modal_.geometry_x, modal_.geometry_y) ||
        !translate_points(modal_.path_points.value, modal_.geometry_x, modal_.geometry_y, shape_points_) ||
        ((info & 0x04) && !read_repetition(input, repetition)))
        return fail_record(context);
    const uint64_t n = modal_.path_points.value.size(), copies = copy_count(repetition);
    // Dividing instead of multiplying keeps the test free of overflow: copies > limit / n holds
    // exactly when n * copies > limit. The test of n > 0 avoids a division by zero for an empty
    // list.
    if (n > kOasMaxPoints || (n > 0 && copies > kOasMaxPoints / n))
        return refuse("expanded PATH point count exceeds the configured bound");
    // The full width is twice this value and must fit int64_t, so 2^62 is the first half-width too
    // large.
    if (half >= (uint64_t(1) << 62)) return refuse("PATH width exceeds the supported range");
    const int64_t width = static_cast<int64_t>(2 * half);
    const int64_t s = modal_.path_start_extension.value, e = modal_.path_end_extension.value;
    // Type 0 means both ends are flush, 2 that both extend by the half-width, and 4 anything else.
    // With a half-width of 50, the extensions 0 and 0 give 0, 50 and 50 give 2, and 50 and 0 give
    // 4. A zero half-width with zero extensions is type 0, as that test comes first.
    const int32_t type = (s == 0 && e == 0) ? 0 : (uint64_t(s) == half && uint64_t(e) == half && s >= 0) ? 2 : 4;
    if (!hold_element(context, PendingKind::path, Layer{modal_.layer.value, modal_.datatype.value}, repetition))
        return false;
    PendingElement& path = pending_element_;
    path.width = width;
    path.path_type = type;
    // The extensions are handed on for types 0 and 2 as well, so these fields hold no leftovers
    // from an earlier path.
    path.start_extension = s;
    path.end_extension = e;
    return true;
}

// Uses its own modal layer, type and position, apart from those of the geometry records, so a TEXT
// between two rectangles does not shift the second one.
bool OasReader::parse_text(InputStream& input, const OasRecordContext& context) {
    if (outside_cell(context, "TEXT")) return false;
    uint8_t info = 0;
    if (!read_oas_byte(input, info, status_, "OASIS info byte")) return fail_record(context);
    if (info & 0x80) {
        report_record_error(context, "TEXT has a reserved info bit set");
        return false;
    }
    if (info & 0x40) {
        // Read into the modal string, which keeps its storage (a failed read ends the file's read).
        std::string& text = modal_.text_string.value;
        // Bit 0x20 has a meaning only together with 0x40: it says that the string is given as a
        // reference number into textstrings_ rather than spelled out.
        if (info & 0x20) {
            uint64_t reference = 0;
            if (!read_oas_unsigned(input, reference, status_, "OASIS TEXTSTRING reference"))
                return fail_record(context);
            text = textstrings_.resolve_reference(reference, name_counter_);
        } else if (!read_string(input, 't', text, "OASIS text string")) {
            return fail_record(context);
        }
        modal_.text_string.defined = true;
    } else if (!require_modal(modal_.text_string.defined, "text-string") ||
               !sink_.budget.take(1, modal_.text_string.value.size(), status_)) {
        return fail_record(context);
    }
    uint32_t u32 = 0;
    if (info & 0x01) {
        if (!read_uint32(input, u32, "OASIS text layer")) return fail_record(context);
        modal_.textlayer.set(u32);
    }
    if (info & 0x02) {
        if (!read_uint32(input, u32, "OASIS text type")) return fail_record(context);
        modal_.texttype.set(u32);
    }
    LayoutRepetition repetition;
    if (!require_modal(modal_.textlayer.defined, "textlayer") || !require_modal(modal_.texttype.defined, "texttype") ||
        !read_xy(input, info, 0x10, 0x08, modal_.text_x, modal_.text_y) ||
        ((info & 0x04) && !read_repetition(input, repetition)))
        return fail_record(context);
    // The position of a label travels as a list of one point in shape_points_, unlike that of a
    // circle.
    shape_points_.resize(1);
    shape_points_[0] = Vector2i{modal_.text_x, modal_.text_y};
    if (!hold_element(context, PendingKind::label, Layer{modal_.textlayer.value, modal_.texttype.value}, repetition))
        return false;
    // Copied rather than moved: the modal string must survive for later TEXT records that omit
    // theirs.
    pending_element_.text = modal_.text_string.value;
    return true;
}

// The info bits are laid out differently from those of geometry records: 0x20 and 0x10 mark x and
// y, and 0x08 marks the repetition. The target cell is kept by name.
bool OasReader::parse_placement(InputStream& input, const OasRecordContext& context) {
    if (outside_cell(context, "PLACEMENT")) return false;
    uint8_t info = 0;
    if (!read_oas_byte(input, info, status_, "OASIS info byte")) return fail_record(context);
    // Bit 0x80 says that the record names its cell, and 0x40 then chooses a reference number over
    // a spelled-out name. Without 0x80 the cell of the previous placement is used again.
    if (info & 0x80) {
        if (info & 0x40) {
            uint64_t reference = 0;
            if (!read_oas_unsigned(input, reference, status_, "OASIS placement cell reference"))
                return fail_record(context);
            // Assigned: the modal name keeps its storage.
            modal_.placement_cell.value = cellnames_.resolve_reference(reference, name_counter_);
            modal_.placement_cell.defined = true;
        } else {
            std::string name;
            if (!read_string(input, 'n', name, "OASIS placement cell name")) return fail_record(context);
            modal_.placement_cell.set(std::move(name));
        }
    } else if (!require_modal(modal_.placement_cell.defined, "placement-cell")) {
        return fail_record(context);
    }
    double angle = 0.0, magnification = 1.0;
    // Record 17 packs the angle into two bits as quarter turns: info 0x06 gives (6 >> 1) & 3 = 3,
    // so 270 degrees. In the other form the same two bits tell whether a magnification and an
    // angle follow as real numbers, in that order.
    if (context.record_id == 17) {
        angle = ((info >> 1) & 3) * 90.0;
    } else {
        ExactRational value;
        if (info & 0x04) {
            if (!read_oas_real(input, value, status_)) return fail_record(context);
            magnification = rational_to_double(value);
            // The sign is read from the exact numerator, which settles it before any rounding,
            // while isfinite catches a ratio too large for double.
            if (value.numerator <= 0 || !std::isfinite(magnification)) {
                report_record_error(context, "placement magnification must be positive and finite");
                return false;
            }
        }
        if (info & 0x02) {
            if (!read_oas_real(input, value, status_)) return fail_record(context);
            angle = rational_to_double(value);
            if (!std::isfinite(angle)) {
                report_record_error(context, "placement angle must be finite");
                return false;
            }
        }
    }
    LayoutRepetition repetition;
    if (!read_xy(input, info, 0x20, 0x10, modal_.placement_x, modal_.placement_y) ||
        ((info & 0x08) && !read_repetition(input, repetition)))
        return fail_record(context);
    // Like a shape, the placement waits in the reader without a target function.
    if (!flush_pending_target()) return false;
    LayoutPlacement& placement = pending_placement_;
    placement.cell = current_cell_;
    placement.target = modal_.placement_cell.value;
    placement.origin = Vector2i{modal_.placement_x, modal_.placement_y};
    placement.repetition = std::move(repetition);
    placement.rotation = angle;
    placement.magnification = magnification;
    placement.x_reflection = info & 0x01;
    placement.source = oasis;
    // The member is reused, so properties left from the previous placement would otherwise be
    // attached to this one.
    placement.properties.reset();
    placement.source_offset = context.position;
    // Called once the fields are filled in; from then on the placement counts as pending, and the
    // next flush hands it over.
    hold_pending(context, PendingKind::placement);
    return true;
}

}  // namespace rindle::layout
