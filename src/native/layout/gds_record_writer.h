#pragma once
// The record level of GDSII export: a 64 KiB buffer in front of the output stream, record headers,
// integers, strings, timestamps and reals, database-unit coordinates, and whole elements
// (boundaries with hole removal and fracturing, structure references, transforms, properties).
// Every operation returns false after recording the export's one error.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error_handler.h"
#include "core/layer.h"
#include "core/vector.h"
#include "geometry/grid_multiples.h"
#include "geometry/kept_outline.h"
#include "layout/export_tally.h"

namespace rindle {
class Component;
class Polygon;
class Properties;
}  // namespace rindle

namespace rindle::layout {

class OutputStream;

inline constexpr uint64_t kGdsBufferSize = 65536;
inline constexpr uint64_t kGdsMaxPayload = 65531;
inline constexpr uint64_t kGdsMaxXyPoints = 8191;

// The GDSII real of a double: every finite double within the range of GDSII reals is exactly
// one, so this is encode_gds_real of its exact value, without unbounded integers. False when the
// value is not finite or outside that range (encode_gds_real then has the error to record).
bool gds_real_of_double(double value, uint64_t& pattern);

// Local time fields as written: years since 1900, month 0 to 11, day, hour, minute, second.
struct GdsTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// The current local time, all zero when it is not available.
GdsTime current_gds_time();

// Whether boundaries convert their points four coordinates at a time (AVX2): where the processor
// runs it (asked once), unless switched off (the tests compare the bytes both ways).
bool& gds_ring_lanes_switch();

class GdsWriter {
public:
    // `grid` is the database unit in internal units.
    GdsWriter(OutputStream& output, ErrorHandler& error, int64_t fracture_limit, int64_t grid, const GdsTime& time);

    bool flush(const char* label);
    bool begin_record(uint8_t record_type, uint8_t data_type, uint64_t payload_length);
    bool put_int16(uint16_t value, const char* label);
    bool put_int32(uint32_t value, const char* label);
    bool put_bytes(const void* bytes, uint64_t length, const char* label);

    bool write_empty_record(uint8_t record_type);
    bool write_int_record(uint8_t record_type, uint32_t value);
    bool write_int16_record(uint8_t record_type, uint16_t value);
    bool write_int32_record(uint8_t record_type, int32_t value);
    bool write_bit_array_record(uint8_t record_type, uint8_t first, uint8_t second);
    bool write_string_record(uint8_t record_type, const std::string& text);
    bool write_timestamp_record(uint8_t record_type);
    bool write_real_record(uint8_t record_type, const char* label, double value);

    bool coordinate_to_grid(int64_t value, int32_t& out);
    bool exact_to_grid(__int128 value, int32_t& out);
    bool length_to_grid(int32_t& out, const char* label, double value);

    bool write_xy(const std::vector<Vector2i>& points, bool close);
    bool write_properties(const std::shared_ptr<Properties>& properties);
    bool write_transform(bool x_reflection, double rotation, double magnification);
    // A ring that has no area on the grid (fewer than three points, or all on one line) is left
    // out and counted in `dropped_shapes`.
    bool write_boundary(const std::vector<Vector2i>& ring, const Layer& layer,
                        const std::shared_ptr<Properties>& properties);
    bool write_polygon(const Polygon& polygon, const Layer& layer);
    // A polygon of these vertices without holes or properties, as write_polygon writes it.
    bool write_ring(const std::vector<Vector2i>& ring, const Layer& layer);
    // write_ring for a ring whose points are all on the grid and without two equal neighbours (a
    // normal ring, which a polygon keeps as it is), told in the same pass that writes it: `done`
    // when written (or left out without area, and counted); else nothing written or counted, and
    // the ring is for the caller to write. False when the buffer could not go out (the status
    // tells).
    bool put_normal_ring(const std::vector<Vector2i>& ring, const Layer& layer, bool& done);
    // A circle's kept outline around `center` (properties that write nothing only), as write_polygon writes the
    // polygon of that ring where the ring is normal for `normal_grid` (the grid a polygon's
    // is_normal uses): true when done so (written, or left out without area), false with nothing
    // written or counted when the general path must write it (the ring off the grid, with repeated
    // points or out of range, too long for one element, or the buffer full). An outline's steps on
    // the grid are worked out once and reused by the circles that share it.
    bool put_kept_outline(const KeptOutlinePtr& outline, const Vector2i& center, const Layer& layer,
                          const std::shared_ptr<Properties>& properties, int64_t normal_grid);
    bool write_fractured(const Polygon& polygon, const Layer& layer, const std::shared_ptr<Properties>& properties);
    // One SREF at an exact origin in internal units.
    bool write_sref(const std::string& target, bool x_reflection, double rotation, double magnification,
                    const std::shared_ptr<Properties>& properties, __int128 x, __int128 y);
    // The three-point XY record of an AREF: origin, column corner, row corner.
    bool write_aref_xy(const std::array<__int128, 6>& corners);
    // Hands the buffer's rest to the stream (label "GDSII library").
    bool finish();

    OutputStream& output;
    ErrorHandler& error;
    int64_t fracture_limit;
    int64_t grid;
    GdsTime time;
    // The structure being written, and the shapes without area left out of the file.
    const Component* cell = nullptr;
    ExportTally dropped_shapes;

private:
    bool reserve(uint64_t n, const char* label) { return fill + n <= kGdsBufferSize || flush(label); }
    // Whether a ring of n points is written as pieces (a limit below 5 is none).
    bool fractures(uint64_t n) const { return fracture_limit >= 5 && n > static_cast<uint64_t>(fracture_limit); }
    // A whole boundary element without properties, written only when it fits the buffer (flushed
    // first when full) and every coordinate converts; otherwise Unfit with the status unchanged,
    // or Failed when the flush failed (the status tells). A ring without area on the grid is not
    // written (Flat).
    enum class Put { Written, Flat, Unfit, Failed };
    Put put_boundary(const std::vector<Vector2i>& ring, const Layer& layer);
    // put_boundary, or with kNormalOnly Unfit as well for a ring off the grid or with two equal
    // neighbours.
    template <bool kNormalOnly>
    Put put_ring(const std::vector<Vector2i>& ring, const Layer& layer);
    // True when the ring's points on the grid enclose no area; false as well when a point does not
    // convert (writing it reports that).
    bool flat_on_grid(const std::vector<Vector2i>& ring);
    void drop_shape() { dropped_shapes.add(cell); }
    bool check_grid();

    // A kept outline in grid steps (put_kept_outline): its offsets less their common remainder
    // (rest_x, rest_y, from 0 to the grid) divided by the grid, their box, and whether the ring
    // is normal and encloses area. A centre plus the remainder on the grid puts every vertex there. The outline is held, so its address
    // names it for as long as the slot does.
    struct KeptSteps {
        KeptOutlinePtr outline;
        int64_t grid = 0, rest_x = 0, rest_y = 0;
        bool usable = false;
        bool flat = false;
        int32_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;
        std::vector<int32_t> xy;
    };
    const KeptSteps& kept_steps(const KeptOutlinePtr& outline);
    // The multiples of the grid (a positive one), made again when the grid changes.
    const GridMultiples& grid_multiples() {
        if (multiples_grid_ != grid) {
            multiples_ = GridMultiples(grid);
            multiples_grid_ = grid;
        }
        return multiples_;
    }

    std::unique_ptr<uint8_t[]> buffer;
    uint64_t fill = 0;
    std::vector<KeptSteps> kept_steps_;
    GridMultiples multiples_{1};
    int64_t multiples_grid_ = 1;
    // A ring's quotients as 32-bit numbers and their padding (put_ring).
    std::vector<int32_t> lanes_;
};

}  // namespace rindle::layout
