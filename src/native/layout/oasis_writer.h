#pragma once
// Writing components, with everything they place, to one OASIS file: START, the library
// properties, one CELL per component whose body is stored plain or as one CBLOCK, the strict
// CELLNAME, TEXTSTRING, PROPNAME and PROPSTRING tables after the cells, and a 256-byte END that
// carries the table offsets. Everything that can fail before output (compression level, cycles,
// names, texts, property names) is checked before the file is opened.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "component/component_export.h"
#include "core/error_handler.h"
#include "core/layer.h"
#include "core/properties.h"
#include "core/vector.h"
#include "layout/export_tally.h"
#include "layout/oasis_record_encoder.h"
#include "layout/oasis_shape_repetitions.h"
#include "layout/pointer_memo.h"
#include "layout/shape_prefetch.h"

namespace rindle {
class Component;
class Polygon;
class Path;
class Label;
class Reference;
class Structure;
}  // namespace rindle

namespace rindle::layout {

class OutputStream;

inline constexpr const char* kOasPreparationError = "Unable to prepare components for OASIS export.";
inline constexpr uint64_t kOasCblockWorkBound = 536870912;

// Division of 64-bit magnitudes by one divisor as a multiplication and shifts (Granlund and
// Montgomery's method for unsigned integers): a writer rounds every coordinate to the grid, and
// a hardware division takes several times as long.
class OasGridDivider {
public:
    explicit OasGridDivider(uint64_t divisor = 1);  // divisor >= 1
    uint64_t divisor() const { return divisor_; }
    uint64_t quotient(uint64_t n) const {
        const uint64_t t = static_cast<uint64_t>((static_cast<unsigned __int128>(n) * multiplier_) >> 64);
        return (t + ((n - t) >> shift_1_)) >> shift_2_;
    }

private:
    uint64_t divisor_, multiplier_;
    unsigned shift_1_, shift_2_;
};

// Where a property set stands: the library, a cell, or one element.
enum class OasPropertyLevel : int { File = 0, Cell = 1, Element = 2 };

// Standard property names that are not written at their level.
bool is_standard_property_name(const std::string& name, OasPropertyLevel level);

// Strings compared byte by byte as unsigned characters, a prefix first.
using OasNameNumbers = std::map<std::string, uint64_t>;

// The state of one export.
class OasWriter {
public:
    OasWriter(ErrorHandler& error, bool paths_to_polygons, int64_t grid);

    // ---- strings, name tables and properties ----
    bool check_string(const std::string& text, char kind, const char* label);
    // False when the text is an a-string as it is; otherwise true, with the copy that has "*" for
    // every character outside the range (UTF-8; a byte that is not part of a UTF-8 sequence is
    // one character) recorded in `text_replacements`.
    bool conform_text(const std::string& text);
    // The text as the file holds it.
    const std::string& written_text(const std::string& text) const;
    bool write_string(OutputStream& stream, const std::string& text, const char* label);
    bool collect_property_names(const std::shared_ptr<Properties>& properties, OasPropertyLevel level);
    bool write_name_table(OutputStream& stream, const OasNameNumbers& table, uint64_t record_id, int slot,
                          const char* label);
    bool write_properties(OutputStream& stream, const std::shared_ptr<Properties>& properties, OasPropertyLevel level);
    bool write_property_record(OutputStream& stream, const std::string& name, const PropertyScalar* values,
                               uint64_t count);
    bool write_real(OutputStream& stream, const char* label, double value);

    // ---- grid quantisation and polygons ----
    // The nearest multiple of the grid, halves away from zero, in grid steps.
    bool round_coordinate(int64_t value, int64_t& out) {
        if (grid < 1 || static_cast<uint64_t>(grid) != grid_divider_.divisor()) return round_with_new_grid(value, out);
        out = round_to_grid(grid_divider_, value);
        return true;
    }
    // The nearest multiple of the divider's divisor, in its units (halves away from zero).
    // A remainder of at least step - step / 2 rounds up: the quotient of the magnitude plus
    // step / 2 (below 2^63 + 2^62, so the sum does not wrap).
    static int64_t round_to_grid(const OasGridDivider& divider, int64_t value) {
        const uint64_t magnitude =
            value < 0 ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        const uint64_t rounded = divider.quotient(magnitude + divider.divisor() / 2);
        return static_cast<int64_t>(value < 0 ? uint64_t(0) - rounded : rounded);
    }
    // Consecutive repeats dropped; with drop_closing a last point equal to the first as well.
    bool quantize_points(const std::vector<Vector2i>& points, std::vector<Vector2i>& out, bool drop_closing = true);
    bool point_offsets(const std::vector<Vector2i>& points, std::vector<Vector2i>& out);
    bool quantize_length(int64_t& out, const char* label, double value);
    uint8_t geometry_layer_bits(const Layer& layer);
    void encode_layer_datatype(OasRecordEncoder& out, uint8_t info, const Layer& layer);
    // A geometry record's id, info byte, and layer and datatype where they change.
    void encode_geometry_start(OasRecordEncoder& out, uint8_t id, uint8_t info, const Layer& layer);
    bool write_info(OutputStream& stream, uint8_t info, const char* label);
    // A ring without area (fewer than three points, or all on one line) is left out and counted.
    bool write_ring(OutputStream& stream, const std::vector<Vector2i>& ring, const Layer& layer,
                    const std::shared_ptr<Properties>& properties);
    // Without properties, a rectangle or polygon is gathered with the shapes of its layer while
    // a cell's layer is written (see write_shape_groups).
    bool write_rectangle(OutputStream& stream, const Layer& layer, int64_t x, int64_t y, uint64_t w, uint64_t h,
                         const std::shared_ptr<Properties>& properties);
    // The gathered shapes of `layer`: each set equal up to a translation as records with repetitions.
    bool write_shape_groups(OutputStream& stream, const Layer& layer);
    bool write_polygon(OutputStream& stream, const Polygon& polygon, const Layer& layer,
                       const std::shared_ptr<Properties>& properties);

    // ---- cell elements ----
    void reset_modal_state();
    bool write_cell_elements(OutputStream& stream, const Component& component);
    bool write_layer_structures(OutputStream& stream, const Component& component, const Layer& layer,
                                const std::vector<std::shared_ptr<Structure>>& structures);
    bool write_path(OutputStream& stream, Path& path, const Layer& layer, bool& handled);
    bool write_placement(OutputStream& stream, const Reference& reference);
    bool write_text(OutputStream& stream, const Label& label, const Layer& layer);

    ErrorHandler& error;
    // The cell written after the one at hand, if known: its first shapes are fetched ahead.
    const Component* next_cell = nullptr;
    bool paths_to_polygons;
    int64_t grid;
    const ExportMap* prepared = nullptr;
    std::unordered_map<const Component*, uint64_t> cell_numbers;
    OasNameNumbers text_numbers;
    std::unordered_map<std::string, std::string> text_replacements;
    ExportTally dropped_paths;   // paths without area, not written
    ExportTally dropped_shapes;  // shapes without area on the grid, not written
    OasNameNumbers property_name_numbers;
    OasNameNumbers property_string_numbers;
    // CELLNAME, TEXTSTRING, PROPNAME, PROPSTRING, LAYERNAME, XNAME; 0 means no table.
    uint64_t table_offsets[6] = {0, 0, 0, 0, 0, 0};
    uint64_t cblock_work = 0;

private:
    struct Modal {
        bool defined = false;
        uint64_t value = 0;
        // True (and the value taken) when the record must carry the field.
        bool changes(uint64_t v) {
            if (defined && value == v) return false;
            defined = true;
            value = v;
            return true;
        }
    };
    bool write_rectangle_record(OutputStream& stream, const Layer& layer, int64_t x, int64_t y, uint64_t w, uint64_t h,
                                const OasRepetitionRecord* repetition);
    bool write_polygon_record(OutputStream& stream, const Layer& layer, const Vector2i* offsets, size_t count,
                              int64_t x, int64_t y, const OasRepetitionRecord* repetition);
    // The same with the point list encoded, or the problem that keeps it from being written.
    bool write_polygon_record(OutputStream& stream, const Layer& layer, const uint8_t* point_list, size_t size,
                              const char* problem, int64_t x, int64_t y, const OasRepetitionRecord* repetition);
    // The common case of quantize_points and write_ring in one pass over the vertices: rounded,
    // repeats dropped, tested for area and encoded as a point list straight into the shape
    // groups' store (or scratch bytes when the ring is written at once). `handled` stays false,
    // with nothing written, when the ring needs the general way (no grid, coordinates of 2^40
    // grid steps or more, a ring that may be a rectangle or has fewer than five vertices).
    bool write_plain_ring(OutputStream& stream, const std::vector<Vector2i>& vertices, const Layer& layer,
                          const std::shared_ptr<Properties>& properties, bool& handled);
    // True when a shape without properties at (x, y) joins the groups instead of being written.
    bool gathers(const std::shared_ptr<Properties>& properties, int64_t x, int64_t y) const;

    const Component* cell_ = nullptr;  // the cell being written
    Modal layer_, datatype_, textlayer_, texttype_, text_string_, placement_cell_;
    OasGridDivider grid_divider_;  // remade when `grid` changes
    // Records gather here (one write to the stream per few kilobytes); while a cell's elements are
    // written they wait until the cell ends or something writes to the stream directly.
    OasRecordEncoder records_;
    bool gathering_records_ = false;
    OasRecordEncoder& record_encoder(OutputStream& stream);
    // The end of a record: written now unless records gather.
    bool end_record(const char* context);
    bool round_with_new_grid(int64_t value, int64_t& out);
    // Shapes fetched from memory ahead of their turn across the layers of a cell and into the
    // next cell: cells often spread few shapes over several layers, too few on each to fetch them
    // ahead layer by layer.
    StructureRuns shape_runs_;
    StructureRuns::Cursor object_cursor_, vertex_cursor_;
    // The shape at the cursor (null for an empty slot or past the end); the cursor steps on.
    const Structure* advance(StructureRuns::Cursor& cursor) const;
    void start_shape_prefetch(const Component& component);
    void prefetch_next_shape();
    // Placed component → its cell number (prepared and cell_numbers do not change while cells
    // are written).
    PointerMemo<uint64_t, 1024> placed_cells_;
    std::vector<Vector2i> scratch_points_, scratch_offsets_, scratch_ring_;
    std::vector<uint8_t> scratch_bytes_;
    // Written before any record that is not gathered, so that records keep their order in the
    // cell apart from the gathered shapes between two such records.
    bool write_gathered_shapes(OutputStream& stream);
    bool gathering_ = false;
    Layer gathered_layer_;
    OasShapeGroups shape_groups_;
    std::vector<Vector2i> group_positions_;
    std::vector<OasRepetitionRecord> group_records_;
};

// A search for reference cycles through the exported copies, its state kept from one start to
// the next.
class OasCycleSearch {
public:
    explicit OasCycleSearch(const ExportMap& map) : map_(map) {}
    // The first component met twice on a depth-first search from `component`, or null.
    const Component* find(const Component& component);
    // Set once a reference passed has properties.
    bool reference_properties = false;

private:
    // Placed component → the exported one and its state (map values stay where they are).
    struct Placed {
        const Component* target;
        int* state;
    };
    const ExportMap& map_;
    std::unordered_map<const Component*, int> states_;  // 0 unvisited, 1 on the path, 2 done
    PointerMemo<Placed, 1024> placed_;
};

bool write_oas_layout(const std::string& path, const std::vector<std::shared_ptr<Component>>& components,
                      bool paths_to_polygons, unsigned compression_level,
                      std::shared_ptr<Properties> library_properties, const ComponentCallback& callback,
                      ErrorHandler& error);

// Writes one component; an empty file name becomes "<filtered name>.oas", given back through
// `file_name`. A failure that left no error records kOasPreparationError.
bool write_component_oas(const std::shared_ptr<Component>& component, std::string& file_name, bool paths_to_polygons,
                         unsigned compression_level, std::shared_ptr<Properties> library_properties,
                         const ComponentCallback& callback, ErrorHandler& error);

}  // namespace rindle::layout
