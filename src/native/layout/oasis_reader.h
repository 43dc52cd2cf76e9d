#pragma once
// Reading an OASIS file into a layout event receiver. The reader is strict: every defect ends the
// read with one error in the record message form "<path>: <RECORD> record <id> at byte <n>: ..."
// (records inside a CBLOCK also name the block and their decompressed offset). Names used by
// number before their table record get placeholder names that are resolved after END; element
// records reach the receiver once the PROPERTY records after them are known.
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error_handler.h"
#include "core/properties.h"
#include "core/seeded_hash.h"
#include "layout/exact_rational.h"
#include "layout/layout_events.h"
#include "layout/recent_lookups.h"

namespace rindle::layout {

class InputStream;
struct OasByteCursor;
class OasInflateState;
class OasPhysicalInput;

inline constexpr uint64_t kOasTableBound = 16777216;
inline constexpr uint64_t kOasAggregateStringBound = 536870912;
inline constexpr uint64_t kOasPropertyBound = 16777216;

struct OasRecordContext {
    uint64_t record_id = 35;
    uint64_t position = 0;
    bool in_cblock = false;
    uint64_t decompressed_offset = 0;
    uint64_t cblock_position = 0;
};

struct OasNameTable {
    std::string name;
    bool distinct_values = true;
    int mode = 0;  // 0 no record yet, 1 implicit reference numbers, 2 explicit
    uint64_t count = 0;
    // The values of references 0, 1, 2, ... as long as they came in that order (implicit
    // records always do), the others by reference. Both keep their strings in place, so that
    // `values` can look at them without a copy: one table node per name at most.
    std::deque<std::string> listed;
    std::unordered_map<uint64_t, std::string, SeededIntegerHash> others;
    // Only with distinct_values, and only once the table holds more than kSearchedValues entries.
    static constexpr uint64_t kSearchedValues = 16;
    std::unordered_map<std::string_view, uint64_t, SeededStringHash> values;
    std::unordered_map<uint64_t, std::string, SeededIntegerHash> placeholders;
    RecentNumberLookups<const std::string*> recent_placeholders;

    // The value of a reference; null when it has none (yet).
    const std::string* find(uint64_t reference) const {
        if (reference < listed.size()) return &listed[reference];
        if (others.empty()) return nullptr;
        const auto found = others.find(reference);
        return found == others.end() ? nullptr : &found->second;
    }
    bool insert(bool implicit, uint64_t reference, std::string value, NameResolution& resolution, ErrorHandler& status);
    // The value, or a placeholder that the end of the read replaces.
    const std::string& resolve_reference(uint64_t reference, uint64_t& name_counter);
    bool check_references_defined(ErrorHandler& status) const;
};

template <class T>
struct OasModal {
    bool defined = false;
    T value{};
    void set(T v) {
        value = std::move(v);
        defined = true;
    }
};

// reset_modal_state clears every member one by one (keeping the lists' storage): a new member
// needs its line there.
struct OasModalState {
    bool xy_defined = false;
    bool xy_absolute = true;
    int64_t placement_x = 0, placement_y = 0, text_x = 0, text_y = 0, geometry_x = 0, geometry_y = 0;
    OasModal<std::string> placement_cell, text_string;
    OasModal<uint32_t> layer, datatype, textlayer, texttype;
    OasModal<uint64_t> geometry_w, geometry_h, path_halfwidth, ctrapezoid_type, circle_radius;
    OasModal<int64_t> path_start_extension, path_end_extension;
    OasModal<std::vector<Vector2i>> polygon_points, path_points;
    OasModal<LayoutRepetition> repetition;
    OasModal<std::string> last_property_name;
    OasModal<std::vector<PropertyScalar>> last_value_list;
};

class OasReader {
public:
    OasReader(OasPhysicalInput& input, std::string path, std::shared_ptr<Properties>& library_properties,
              detail::EventSink& sink, ErrorHandler& status);
    ~OasReader();

    bool read();

    // ---- record loop and diagnostics ----
    bool read_records(InputStream& input, bool in_cblock, uint64_t cblock_position);
    void report_record_error(const OasRecordContext& context, const std::string& detail);
    bool fail_record(const OasRecordContext& context);
    bool flush_pending_target();
    void clear_pending_target();
    void reset_modal_state(bool xy_mode_defined);
    bool read_table_offsets(InputStream& input);

    // ---- modal variables, coordinates, repetitions ----
    bool require_modal(bool defined, const char* name) { return defined || modal_undefined(name); }
    // Records "undefined OASIS modal variable <name>"; false.
    bool modal_undefined(const char* name);
    bool read_xy(InputStream& input, uint8_t info, uint8_t x_bit, uint8_t y_bit, int64_t& x, int64_t& y);
    bool read_repetition(InputStream& input, LayoutRepetition& out);
    bool narrow_coordinate(__int128 value, int64_t& out, const char* label) {
        if (value < std::numeric_limits<int64_t>::min() || value > std::numeric_limits<int64_t>::max())
            return coordinate_range_error(label);
        out = static_cast<int64_t>(value);
        return true;
    }
    // Records "<label> exceeds the supported coordinate range"; false.
    bool coordinate_range_error(const char* label);
    bool narrow_coordinate(__int128 value, long long& out, const char* label) {
        int64_t narrowed = 0;
        if (!narrow_coordinate(value, narrowed, label)) return false;
        out = narrowed;
        return true;
    }
    bool read_uint32(InputStream& input, uint32_t& out, const char* label);
    bool read_geometry_layer(InputStream& input, uint8_t info);
    bool translate_points(const std::vector<Vector2i>& points, int64_t x, int64_t y, std::vector<Vector2i>& out);

    // ---- strings, names, properties ----
    // Kinds 'a', 'b', 'n' as OASIS defines them; 't' a text string: an a-string whose bytes are
    // kept even outside its range.
    bool read_string(InputStream& input, char kind, std::string& out, const char* label);
    std::string property_string_token(const std::string& text);

private:
    bool parse_start(InputStream& input);
    bool parse_cell(InputStream& input, const OasRecordContext& context);
    bool parse_end(InputStream& input, const OasRecordContext& context, uint64_t start);
    bool parse_name(InputStream& input, const OasRecordContext& context);
    bool parse_layername_interval(InputStream& input);
    bool parse_cblock(InputStream& input, const OasRecordContext& context);
    bool parse_property(InputStream& input, const OasRecordContext& context);
    bool read_property_value(InputStream& input, PropertyScalar& value, std::vector<std::pair<uint64_t, int>>& uses);
    bool read_property_real(InputStream& input, uint64_t type, double& out);
    bool parse_rectangle(InputStream& input, const OasRecordContext& context);
    bool parse_polygon(InputStream& input, const OasRecordContext& context);
    // The in-place decoders of the common records: fields up to the repetition, taken only when
    // every one is ordinary (else nothing is taken and the checked parser reads the record).
    bool decode_polygon_in_place(InputStream& input, uint8_t& info);
    bool decode_rectangle_in_place(InputStream& input, uint8_t& info);
    bool cursor_xy(OasByteCursor& cursor, uint8_t info, uint8_t x_bit, uint8_t y_bit, int64_t& x, int64_t& y);
    bool parse_trapezoid(InputStream& input, const OasRecordContext& context);
    bool parse_ctrapezoid(InputStream& input, const OasRecordContext& context);
    bool parse_circle(InputStream& input, const OasRecordContext& context);
    bool parse_path(InputStream& input, const OasRecordContext& context);
    bool parse_text(InputStream& input, const OasRecordContext& context);
    bool parse_placement(InputStream& input, const OasRecordContext& context);
    bool outside_cell(const OasRecordContext& context, const char* record);
    // Installs a polygon target for the vertices in `shape_points_`.
    bool install_polygon(const OasRecordContext& context, bool is_box, LayoutRepetition& repetition);
    bool finish_read();
    bool resolve_properties();

    // What a record waits with for the PROPERTY records after it: a table or cell entry, or an
    // element for the receiver (in `pending_element_`, or `pending_placement_`).
    enum class PendingKind { library, name_metadata, cell_name, cell, shape, path, label, circle, placement };
    // The element records' fields, reused from record to record.
    struct PendingElement {
        Layer layer;
        uint64_t cell = 0;
        uint64_t position = 0;
        LayoutRepetition repetition;
        std::vector<Vector2i> points;  // a shape's outline, a path's spine, a label's position
        std::string text;              // a label's
        bool is_box = false;
        int32_t path_type = 0;
        int64_t width = 0, start_extension = 0, end_extension = 0;  // a path's
        int64_t x = 0, y = 0, radius = 0;                           // a circle's
    };
    // Hands what waits to its receiver, then holds `kind` for this record (`entry`: the index of
    // its table or cell entry); false when the hand-over failed.
    bool hold_record(const OasRecordContext& context, PendingKind kind, size_t entry = 0) {
        if (!flush_pending_target()) return false;
        hold_pending(context, kind);
        pending_entry_ = entry;
        return true;
    }
    // The same for an element: its common fields set, the vertices in `shape_points_` swapped in
    // and the repetition taken; the caller sets the rest.
    bool hold_element(const OasRecordContext& context, PendingKind kind, const Layer& layer,
                      LayoutRepetition& repetition);
    bool deliver_pending(PendingKind kind, std::shared_ptr<Properties> properties);
    struct CellEntry {
        uint64_t index = 0;
        std::string name;
        std::shared_ptr<Properties> properties;
        uint64_t ordinal = 0;
    };
    struct CellNameProperties {
        std::string name;
        std::shared_ptr<Properties> properties;
        uint64_t ordinal = 0;
    };

    OasPhysicalInput& input_;
    std::string path_;
    std::shared_ptr<Properties>& library_properties_;
    detail::EventSink& sink_;
    ErrorHandler& status_;
    ExactRational source_scale_;
    OasModalState modal_;

    bool pending_ = false;
    OasRecordContext pending_context_;
    std::shared_ptr<Properties> pending_properties_;
    PendingKind pending_kind_ = PendingKind::library;
    size_t pending_entry_ = 0;
    // Right after a flush (nothing pending, no properties): `kind` waits.
    void hold_pending(const OasRecordContext& context, PendingKind kind) {
        pending_ = true;
        pending_kind_ = kind;
        pending_context_ = context;
    }
    PendingElement pending_element_;
    LayoutPlacement pending_placement_;
    std::vector<Vector2i> shape_points_;

    OasRecordContext end_context_;
    OasNameTable cellnames_{"CELLNAME", true}, textstrings_{"TEXTSTRING", true}, propnames_{"PROPNAME", true},
        propstrings_{"PROPSTRING", false}, xnames_{"XNAME", false};
    NameResolution resolution_;
    std::unordered_map<std::string, std::string, SeededStringHash, std::equal_to<>> property_tokens_;
    std::vector<CellEntry> cells_;
    std::vector<CellNameProperties> cellname_properties_;
    // Every properties object the PROPERTY records made, with where its names and values as read
    // begin in `property_log_` (an object's records follow each other: the pending element's
    // object is always the last one); after END they get their final texts.
    struct CreatedProperties {
        std::shared_ptr<Properties> properties;
        size_t log_begin = 0;
    };
    std::vector<CreatedProperties> created_properties_;
    std::vector<std::pair<std::string, PropertyValue>> property_log_;
    std::vector<PropertyScalar> property_scratch_;  // the values of the PROPERTY record being read
    std::vector<std::pair<uint64_t, int>> propstring_uses_;

    uint64_t current_cell_ = 0;
    bool in_cell_ = false;
    bool offsets_in_end_ = false;
    bool end_seen_ = false;
    uint64_t table_offsets_[6] = {0, 0, 0, 0, 0, 0};
    uint64_t record_ordinal_ = 0;
    uint64_t name_counter_ = 0;
    uint64_t string_bytes_ = 0;
    uint64_t ignored_name_metadata_ = 0;
    uint64_t unprintable_texts_ = 0;  // text strings with bytes outside the a-string range
    uint64_t property_records_ = 0;
    uint64_t property_values_ = 0;
    uint64_t cblock_work_ = 0;
    std::unique_ptr<OasInflateState> inflate_state_;
};

// Reads the file from the stream's current position (byte 0, after format detection) into the
// receiver, the library properties into `library_properties`. False after an error was recorded;
// the message starts with the path.
bool read_oas_events(InputStream& input, const std::string& path, std::shared_ptr<Properties>& library_properties,
                     detail::EventSink& sink, ErrorHandler& status);

}  // namespace rindle::layout
