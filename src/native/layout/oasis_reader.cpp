// The OASIS reader's frame and record loop: magic and START, record dispatch, CELL, XY modes,
// CBLOCK, END with its validation, the pending property target, modal coordinates and
// repetitions, and the checks after END.
#include "layout/oasis_reader.h"

#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "layout/layout_stream.h"
#include "layout/oasis_byte_cursor.h"
#include "layout/oasis_codecs.h"
#include "layout/oasis_input.h"
#include "core/units.h"

namespace rindle::layout {

namespace {

constexpr const char kOasisMagic[] = "%SEMI-OASIS\r\n";
constexpr uint64_t kMaxDimension = 16777214;
constexpr uint64_t kMaxCopies = 16777216;

const char* record_name(uint64_t id) {
    static const char* const kNames[] = {
        "PAD",      "START",         "END",        "CELLNAME",   "CELLNAME",  "TEXTSTRING", "TEXTSTRING",
        "PROPNAME", "PROPNAME",      "PROPSTRING", "PROPSTRING", "LAYERNAME", "LAYERNAME",  "CELL",
        "CELL",     "XYABSOLUTE",    "XYRELATIVE", "PLACEMENT",  "PLACEMENT", "TEXT",       "RECTANGLE",
        "POLYGON",  "PATH",          "TRAPEZOID",  "TRAPEZOID",  "TRAPEZOID", "CTRAPEZOID", "CIRCLE",
        "PROPERTY", "LAST_PROPERTY", "XNAME",      "XNAME",      "XELEMENT",  "XGEOMETRY",  "CBLOCK"};
    return id <= 34 ? kNames[id] : "UNKNOWN";
}

constexpr __int128 kInt64Max = std::numeric_limits<int64_t>::max();

}  // namespace

OasReader::OasReader(OasPhysicalInput& input, std::string path, std::shared_ptr<Properties>& library_properties,
                     detail::EventSink& sink, ErrorHandler& status)
    : input_(input), path_(std::move(path)), library_properties_(library_properties), sink_(sink), status_(status) {}

OasReader::~OasReader() = default;

// ---- diagnostics ----

void OasReader::report_record_error(const OasRecordContext& context, const std::string& detail) {
    if (status_.has_error()) return;
    std::string text = path_ + ": " + record_name(context.record_id) + " record " + std::to_string(context.record_id) +
                       " at byte " + std::to_string(context.position);
    if (context.in_cblock)
        text += " (CBLOCK at byte " + std::to_string(context.cblock_position) + ", decompressed byte " +
                std::to_string(context.decompressed_offset) + ")";
    status_.set_error(text + ": " + detail);
}

bool OasReader::fail_record(const OasRecordContext& context) {
    std::string message = status_.message.empty() ? std::string("invalid record") : status_.message;
    status_.level = 0;
    status_.message.clear();
    report_record_error(context, message);
    return false;
}

// ---- pending property target ----

bool OasReader::flush_pending_target() {
    if (!pending_) return true;
    pending_ = false;
    // (The properties leave the reader's slot: the next element's PROPERTY records make new ones.)
    if (deliver_pending(pending_kind_, std::move(pending_properties_))) return true;
    return fail_record(pending_context_);
}

bool OasReader::deliver_pending(PendingKind kind, std::shared_ptr<Properties> properties) {
    PendingElement& e = pending_element_;
    switch (kind) {
        case PendingKind::library:
            if (properties) library_properties_ = std::move(properties);
            return true;
        case PendingKind::name_metadata:
            if (properties) ++ignored_name_metadata_;
            return true;
        case PendingKind::cell_name:
            cellname_properties_[pending_entry_].properties = std::move(properties);
            return true;
        case PendingKind::cell: cells_[pending_entry_].properties = std::move(properties); return true;
        case PendingKind::shape:
            return sink_.add_polygon(e.cell, e.is_box, e.layer, std::move(e.points), e.repetition,
                                     std::move(properties), e.position);
        case PendingKind::path:
            return sink_.add_path(e.cell, e.layer, std::move(e.points), e.width, true, e.path_type, e.start_extension,
                                  e.end_extension, e.repetition, std::move(properties), e.position);
        case PendingKind::label:
            // The receiver keeps the text; the position's storage stays here.
            return sink_.add_label(e.cell, e.layer, std::move(e.points), std::move(e.text), 8, 0.0, 1.0, false,
                                   e.repetition, std::move(properties), e.position);
        case PendingKind::circle:
            return sink_.add_circle(e.cell, e.layer, e.x, e.y, e.radius, e.repetition, std::move(properties),
                                    e.position);
        case PendingKind::placement:
            // The receiver takes from the slot (parse_placement sets every field anew).
            pending_placement_.properties = std::move(properties);
            return sink_.take_reference(pending_placement_);
    }
    return true;
}

bool OasReader::hold_element(const OasRecordContext& context, PendingKind kind, const Layer& layer,
                             LayoutRepetition& repetition) {
    if (!flush_pending_target()) return false;
    PendingElement& e = pending_element_;
    e.layer = layer;
    e.cell = current_cell_;
    e.position = context.position;
    e.points.swap(shape_points_);
    e.repetition = std::move(repetition);
    hold_pending(context, kind);
    return true;
}

void OasReader::clear_pending_target() {
    pending_ = false;
    pending_properties_.reset();
}

void OasReader::reset_modal_state(bool xy_mode_defined) {
    // Every variable undefined and empty as in a fresh state; lists keep their storage for the
    // cells that follow.
    OasModalState& m = modal_;
    m.xy_defined = xy_mode_defined;
    m.xy_absolute = true;
    m.placement_x = m.placement_y = m.text_x = m.text_y = m.geometry_x = m.geometry_y = 0;
    const auto clear = [](auto& modal) {
        modal.defined = false;
        using Value = std::decay_t<decltype(modal.value)>;
        if constexpr (std::is_arithmetic_v<Value>) modal.value = Value{};
        else modal.value.clear();
    };
    clear(m.placement_cell);
    clear(m.text_string);
    clear(m.layer);
    clear(m.datatype);
    clear(m.textlayer);
    clear(m.texttype);
    clear(m.geometry_w);
    clear(m.geometry_h);
    clear(m.path_halfwidth);
    clear(m.ctrapezoid_type);
    clear(m.circle_radius);
    clear(m.path_start_extension);
    clear(m.path_end_extension);
    clear(m.polygon_points);
    clear(m.path_points);
    m.repetition.defined = false;
    LayoutRepetition& repetition = m.repetition.value;
    std::vector<Vector2i> offsets = std::move(repetition.offsets);
    offsets.clear();
    repetition = LayoutRepetition();
    repetition.offsets = std::move(offsets);
    clear(m.last_property_name);
    clear(m.last_value_list);
}

// ---- modal variables, coordinates and repetitions ----

bool OasReader::modal_undefined(const char* name) {
    status_.set_error(std::string("undefined OASIS modal variable ") + name);
    return false;
}

bool OasReader::coordinate_range_error(const char* label) {
    status_.set_error(std::string(label) + " exceeds the supported coordinate range");
    return false;
}

bool OasReader::read_uint32(InputStream& input, uint32_t& out, const char* label) {
    uint64_t value = 0;
    if (!read_oas_unsigned(input, value, status_, label)) return false;
    if (value > 0xFFFFFFFFu) {
        status_.set_error(std::string(label) + " exceeds uint32 range");
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

bool OasReader::read_xy(InputStream& input, uint8_t info, uint8_t x_bit, uint8_t y_bit, int64_t& x, int64_t& y) {
    if (!require_modal(modal_.xy_defined, "xy-mode")) return false;
    const auto one = [&](uint8_t bit, int64_t& coordinate, const char* label) {
        if (!(info & bit)) return true;
        int64_t value = 0;
        if (!read_oas_signed(input, value, status_, label)) return false;
        const __int128 next = modal_.xy_absolute ? (__int128)value : (__int128)coordinate + value;
        return narrow_coordinate(next, coordinate, label);
    };
    return one(x_bit, x, "OASIS x coordinate") && one(y_bit, y, "OASIS y coordinate");
}

bool OasReader::translate_points(const std::vector<Vector2i>& points, int64_t x, int64_t y,
                                 std::vector<Vector2i>& out) {
    out.clear();
    out.reserve(points.size());
    for (const Vector2i& p : points) {
        long long px, py;
        if (__builtin_add_overflow(p[0], x, &px)) return coordinate_range_error("OASIS translated x coordinate");
        if (__builtin_add_overflow(p[1], y, &py)) return coordinate_range_error("OASIS translated y coordinate");
        out.push_back(Vector2i{px, py});
    }
    return true;
}

bool OasReader::read_repetition(InputStream& input, LayoutRepetition& out) {
    uint64_t type = 0;
    if (!read_oas_unsigned(input, type, status_, "OASIS repetition type")) return false;
    if (type > 11) {
        status_.set_error("OASIS repetition type exceeds 11");
        return false;
    }
    if (type == 0) {
        // A reused list of offsets is copied for each record that names it.
        if (!require_modal(modal_.repetition.defined, "repetition") ||
            !sink_.budget.take(modal_.repetition.value.offsets.size(), sizeof(Vector2i), status_))
            return false;
        out = modal_.repetition.value;
        return true;
    }
    out = LayoutRepetition();
    const auto dimension = [&](uint64_t& value) {
        if (!read_oas_unsigned(input, value, status_, "OASIS repetition dimension")) return false;
        if (value > kMaxDimension) {
            status_.set_error("OASIS repetition dimension exceeds the configured bound");
            return false;
        }
        return true;
    };
    const auto expansion = [&](uint64_t n, uint64_t m) {
        if (kMaxCopies / (m + 2) < n + 2) {
            status_.set_error("OASIS repetition expansion exceeds the configured bound");
            return false;
        }
        return true;
    };
    const auto unsigned_field = [&](uint64_t& value, const char* label) {
        return read_oas_unsigned(input, value, status_, label);
    };
    // A magnitude below 2^128 times a sign, narrowed; larger than 2^65 can never fit.
    const auto narrow_product = [&](unsigned __int128 magnitude, bool negative, int64_t& result, const char* label) {
        if (magnitude > ((unsigned __int128)1 << 65)) return narrow_coordinate(kInt64Max + 1, result, label);
        const __int128 signed_value = negative ? -(__int128)magnitude : (__int128)magnitude;
        return narrow_coordinate(signed_value, result, label);
    };
    uint64_t n = 0;
    if (!dimension(n)) return false;
    switch (type) {
        case 1:
        case 8: {
            uint64_t m = 0;
            if (!dimension(m) || !expansion(n, m)) return false;
            out.kind = LayoutRepetition::Regular;
            out.columns = static_cast<uint32_t>(n + 2);
            out.rows = static_cast<uint32_t>(m + 2);
            if (type == 1) {
                uint64_t xs = 0, ys = 0;
                int64_t ignored = 0;
                if (!unsigned_field(xs, "OASIS repetition x-space") ||
                    !narrow_coordinate(xs, out.column_vector[0], "OASIS repetition x offset") ||
                    !narrow_coordinate((__int128)xs * (n + 1), ignored, "OASIS repetition x offset") ||
                    !unsigned_field(ys, "OASIS repetition y-space") ||
                    !narrow_coordinate(ys, out.row_vector[1], "OASIS repetition y offset") ||
                    !narrow_coordinate((__int128)ys * (m + 1), ignored, "OASIS repetition y offset"))
                    return false;
            } else {
                OasDelta first, second;
                if (!read_oas_gdelta(input, first, status_) ||
                    !narrow_coordinate(first.x, out.column_vector[0], "OASIS repetition x offset") ||
                    !narrow_coordinate(first.y, out.column_vector[1], "OASIS repetition y offset") ||
                    !read_oas_gdelta(input, second, status_) ||
                    !narrow_coordinate(second.x, out.row_vector[0], "OASIS repetition x offset") ||
                    !narrow_coordinate(second.y, out.row_vector[1], "OASIS repetition y offset"))
                    return false;
            }
            break;
        }
        case 2:
        case 3: {
            uint64_t space = 0;
            if (!unsigned_field(space, "OASIS repetition space") ||
                !narrow_coordinate(space, out.column_vector[type == 2 ? 0 : 1], "OASIS repetition offset"))
                return false;
            out.kind = LayoutRepetition::Regular;
            out.columns = static_cast<uint32_t>(n + 2);
            break;
        }
        case 9: {
            OasDelta step;
            if (!read_oas_gdelta(input, step, status_) ||
                !narrow_coordinate(step.x, out.column_vector[0], "OASIS repetition x offset") ||
                !narrow_coordinate(step.y, out.column_vector[1], "OASIS repetition y offset"))
                return false;
            out.kind = LayoutRepetition::Regular;
            out.columns = static_cast<uint32_t>(n + 2);
            break;
        }
        default: {  // 4 to 7, 10 and 11: explicit offsets
            uint64_t grid = 1;
            if ((type == 5 || type == 7 || type == 11) && !unsigned_field(grid, "OASIS repetition grid")) return false;
            out.kind = LayoutRepetition::Explicit;
            out.offsets.reserve(std::min<uint64_t>(n + 2, 4096));
            out.offsets.push_back(Vector2i{0, 0});
            int64_t x = 0, y = 0;
            uint64_t i = 0;
            if (grid <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                // Ordinary offsets straight from the buffer, up to the first one that the checked
                // loop below must read.
                const int64_t g = static_cast<int64_t>(grid);
                OasByteCursor cursor(input);
                for (; i <= n; ++i) {
                    const uint8_t* const before = cursor.p;
                    uint64_t space;
                    int64_t dx = 0, dy = 0;
                    if (!(type <= 7 ? cursor.unsigned_value(space) : cursor.gdelta(dx, dy))) break;
                    if (type <= 7) (type <= 5 ? dx : dy) = static_cast<int64_t>(space);
                    long long nx, ny;
                    if ((g != 1 && (__builtin_mul_overflow(dx, g, &dx) || __builtin_mul_overflow(dy, g, &dy))) ||
                        __builtin_add_overflow(x, dx, &nx) || __builtin_add_overflow(y, dy, &ny)) {
                        cursor.p = before;
                        break;
                    }
                    x = nx;
                    y = ny;
                    out.offsets.push_back(Vector2i{x, y});
                }
                cursor.commit(input);
            }
            for (; i <= n; ++i) {
                if (type <= 7) {
                    uint64_t space = 0;
                    if (!unsigned_field(space, "OASIS repetition space")) return false;
                    int64_t step = 0;
                    if (!narrow_product((unsigned __int128)space * grid, false, step, "OASIS repetition offset"))
                        return false;
                    int64_t& axis = (type <= 5) ? x : y;
                    if (!narrow_coordinate((__int128)axis + step, axis, "OASIS repetition offset")) return false;
                } else {
                    OasDelta delta;
                    if (!read_oas_gdelta(input, delta, status_)) return false;
                    int64_t dx = 0, dy = 0;
                    const auto magnitude = [](__int128 v) { return (unsigned __int128)(v < 0 ? -v : v); };
                    if (!narrow_product(magnitude(delta.x) * grid, delta.x < 0, dx, "OASIS repetition x offset") ||
                        !narrow_product(magnitude(delta.y) * grid, delta.y < 0, dy, "OASIS repetition y offset") ||
                        !narrow_coordinate((__int128)x + dx, x, "OASIS repetition x offset") ||
                        !narrow_coordinate((__int128)y + dy, y, "OASIS repetition y offset"))
                        return false;
                }
                out.offsets.push_back(Vector2i{x, y});
            }
            break;
        }
    }
    // Assigned, not set: the modal copy keeps its storage for the next repetition.
    modal_.repetition.value = out;
    modal_.repetition.defined = true;
    return true;
}

// ---- record loop ----

bool OasReader::read_table_offsets(InputStream& input) {
    for (uint64_t& offset : table_offsets_) {
        uint64_t flag = 0;
        if (!read_oas_unsigned(input, flag, status_, "OASIS table strict-mode flag")) return false;
        if (flag > 1) {
            status_.set_error("OASIS table strict-mode flag must be 0 or 1");
            return false;
        }
        if (!read_oas_unsigned(input, offset, status_, "OASIS table offset")) return false;
    }
    return true;
}

bool OasReader::parse_cell(InputStream& input, const OasRecordContext& context) {
    if (!flush_pending_target()) return false;
    reset_modal_state(true);
    std::string name;
    if (context.record_id == 13) {
        uint64_t reference = 0;
        if (!read_oas_unsigned(input, reference, status_, "OASIS CELL reference")) return fail_record(context);
        name = cellnames_.resolve_reference(reference, name_counter_);
    } else if (!read_string(input, 'n', name, "OASIS CELL name")) {
        return fail_record(context);
    }
    current_cell_ = sink_.begin_cell(name);
    if (status_.has_error()) return fail_record(context);
    const size_t entry = cells_.size();
    cells_.push_back(CellEntry{current_cell_, std::move(name), nullptr, record_ordinal_++});
    in_cell_ = true;
    return hold_record(context, PendingKind::cell, entry);
}

bool OasReader::parse_end(InputStream& input, const OasRecordContext& context, uint64_t start) {
    end_context_ = context;
    if (!flush_pending_target()) return false;
    in_cell_ = false;
    if (offsets_in_end_ && !read_table_offsets(input)) return fail_record(context);
    std::string padding;
    if (!read_oas_bytes(input, padding, 255, status_, "OASIS END padding string")) return fail_record(context);
    uint64_t scheme = 0;
    if (!read_oas_unsigned(input, scheme, status_, "OASIS validation scheme")) return fail_record(context);
    if (scheme > 2) {
        report_record_error(context, "validation scheme exceeds 2");
        return false;
    }
    const uint32_t crc = input_.crc32_value(), checksum = input_.checksum_value();
    uint32_t signature = 0;
    if (scheme != 0) {
        uint8_t bytes[4];
        if (!input.read_exact(bytes, 4, status_, "OASIS validation signature")) return fail_record(context);
        signature = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t(bytes[3]) << 24);
    }
    if (input.offset - start != 256) {
        report_record_error(context, "END record is not exactly 256 bytes");
        return false;
    }
    if ((scheme == 1 && signature != crc) || (scheme == 2 && signature != checksum)) {
        report_record_error(context, "validation signature mismatch");
        return false;
    }
    for (uint64_t offset : table_offsets_)
        if (offset != 0 && offset >= input.offset) {
            report_record_error(context, "table offset lies outside the file");
            return false;
        }
    uint8_t extra = 0;
    uint64_t got = 0;
    if (!input.read_some(&extra, 1, got, status_)) return fail_record(context);
    if (got != 0) {
        report_record_error(context, "trailing bytes follow END");
        return false;
    }
    end_seen_ = true;
    return true;
}

bool OasReader::parse_cblock(InputStream& input, const OasRecordContext& context) {
    uint64_t method = 0, declared = 0, compressed = 0;
    if (!read_oas_unsigned(input, method, status_, "OASIS CBLOCK compression type") ||
        !read_oas_unsigned(input, declared, status_, "OASIS CBLOCK uncompressed byte count") ||
        !read_oas_unsigned(input, compressed, status_, "OASIS CBLOCK compressed byte count"))
        return fail_record(context);
    if (method != 0) {
        report_record_error(context, "unsupported CBLOCK compression type");
        return false;
    }
    if (declared == 0) {
        report_record_error(context, "CBLOCK contains no decompressed records");
        return false;
    }
    if (declared > kOasCblockBound || compressed > kOasCblockBound ||
        cblock_work_ + declared + compressed > kOasCblockBound) {
        report_record_error(context, "CBLOCK exceeds the configured byte/work bound");
        return false;
    }
    cblock_work_ += declared + compressed;
    if (!inflate_state_) inflate_state_ = std::make_unique<OasInflateState>();
    OasCblockInput block(input, compressed, declared, path_, context.position, *inflate_state_);
    if (!block.start(status_)) return false;
    return read_records(block, true, context.position);
}

bool OasReader::read_records(InputStream& input, bool in_cblock, uint64_t cblock_position) {
    if (end_seen_) return true;
    for (;;) {
        // Nothing waiting: one byte tells the end of the data from the next record.
        if (input.lookahead_pos >= input.lookahead.size() && input.next == input.limit) {
            uint8_t byte = 0;
            uint64_t got = 0;
            if (!input.read_raw(&byte, 1, got, status_)) {
                if (path_.empty() || status_.message.find(path_) != std::string::npos) return false;
                return fail_record(OasRecordContext{35, in_cblock ? cblock_position : input.offset, in_cblock,
                                                    input.offset, cblock_position});
            }
            if (got == 0) {
                if (in_cblock) return true;
                report_record_error(OasRecordContext{2, input.offset, false, input.offset, 0}, "missing END record");
                return false;
            }
            input.lookahead.assign(1, byte);
            input.lookahead_pos = 0;
        }
        const uint64_t start = input.offset;
        uint64_t id = 0;
        if (!read_oas_unsigned(input, id, status_, "OASIS record ID"))
            return fail_record(
                OasRecordContext{35, in_cblock ? cblock_position : start, in_cblock, start, cblock_position});
        const OasRecordContext context{id, in_cblock ? cblock_position : start, in_cblock, start, cblock_position};
        if (id > 34) {
            report_record_error(context, "record ID exceeds 34");
            return false;
        }
        bool ok = true;
        switch (id) {
            case 0: break;
            case 1:
                report_record_error(context,
                                    in_cblock ? "START is forbidden inside CBLOCK" : "START is not the first record");
                return false;
            case 2:
                if (in_cblock) {
                    report_record_error(context, "END is forbidden inside CBLOCK");
                    return false;
                }
                ok = parse_end(input, context, start);
                break;
            case 13:
            case 14:
                if (in_cblock) {
                    report_record_error(context, "CELL is forbidden inside CBLOCK");
                    return false;
                }
                ok = parse_cell(input, context);
                break;
            case 15:
            case 16:
                if (!in_cell_) {
                    report_record_error(context, "XY mode record appears outside a cell");
                    return false;
                }
                if (!flush_pending_target()) return false;
                clear_pending_target();
                modal_.xy_defined = true;
                modal_.xy_absolute = id == 15;
                break;
            case 17:
            case 18: ok = parse_placement(input, context); break;
            case 19: ok = parse_text(input, context); break;
            case 20: ok = parse_rectangle(input, context); break;
            case 21: ok = parse_polygon(input, context); break;
            case 22: ok = parse_path(input, context); break;
            case 23:
            case 24:
            case 25: ok = parse_trapezoid(input, context); break;
            case 26: ok = parse_ctrapezoid(input, context); break;
            case 27: ok = parse_circle(input, context); break;
            case 28:
            case 29: ok = parse_property(input, context); break;
            case 32: report_record_error(context, "XELEMENT is unsupported"); return false;
            case 33: report_record_error(context, "XGEOMETRY is unsupported"); return false;
            case 34:
                if (in_cblock) {
                    report_record_error(context, "nested CBLOCK is forbidden");
                    return false;
                }
                ok = parse_cblock(input, context);
                break;
            default:  // name records 3 to 12, 30 and 31
                if (!flush_pending_target()) return false;
                in_cell_ = false;
                reset_modal_state(false);
                ok = parse_name(input, context);
                break;
        }
        if (!ok) return false;
        if (end_seen_) return true;
    }
}

// ---- frame ----

bool OasReader::parse_start(InputStream& input) {
    std::string version;
    if (!read_string(input, 'a', version, "OASIS version string")) return false;
    if (version != "1.0") {
        status_.set_error("unsupported OASIS version");
        return false;
    }
    ExactRational unit;
    if (!read_oas_real(input, unit, status_)) return false;
    if (unit.numerator <= 0) {
        status_.set_error("OASIS unit must be positive");
        return false;
    }
    if (!make_rational(BigInt(kIntegerUnitsPerMicron) * unit.denominator, unit.numerator, source_scale_, status_,
                       "OASIS source-to-Rindle scale"))
        return false;
    uint64_t flag = 0;
    if (!read_oas_unsigned(input, flag, status_, "OASIS offset flag")) return false;
    if (flag > 1) {
        status_.set_error("offset flag must be 0 or 1");
        return false;
    }
    offsets_in_end_ = flag == 1;
    return offsets_in_end_ || read_table_offsets(input);
}

bool OasReader::read() {
    const OasRecordContext start_context{1, 13, false, 13, 0};
    const auto finish = [&](bool ok) {
        if (!ok && status_.has_error() && !path_.empty() && status_.message.find(path_) == std::string::npos)
            status_.message = path_ + ": " + status_.message;
        return ok && !status_.has_error();
    };
    uint8_t magic[13];
    if (!input_.read_exact(magic, 13, status_, "OASIS magic")) return finish(fail_record(start_context));
    if (std::memcmp(magic, kOasisMagic, 13) != 0) {
        report_record_error(start_context, "invalid OASIS magic");
        return finish(false);
    }
    uint64_t id = 0;
    if (!read_oas_unsigned(input_, id, status_, "OASIS START record ID")) return finish(false);
    if (id != 1) {
        report_record_error(OasRecordContext{id, 13, false, 13, 0}, "expected START as the first record");
        return finish(false);
    }
    if (!parse_start(input_)) return finish(fail_record(start_context));
    if (!sink_.begin_library(source_scale_)) return finish(fail_record(start_context));
    reset_modal_state(false);
    if (!hold_record(start_context, PendingKind::library)) return finish(false);
    if (!read_records(input_, false, 0)) return finish(false);
    if (!end_seen_) {
        report_record_error(OasRecordContext{2, input_.offset, false, input_.offset, 0}, "missing END record");
        return finish(false);
    }
    return finish(finish_read());
}

bool OasReader::finish_read() {
    for (const OasNameTable* table : {&cellnames_, &textstrings_, &propnames_})
        if (!table->check_references_defined(status_)) return fail_record(end_context_);
    if (!propstrings_.check_references_defined(status_)) return fail_record(end_context_);
    if (!resolve_properties()) return fail_record(end_context_);
    const auto resolve = [&](std::string& name) {
        const auto found = resolution_.find(name);
        if (found != resolution_.end()) name = found->second;
    };
    for (CellEntry& cell : cells_) resolve(cell.name);
    // The cells of each name, in file order (a chain through `next_of_name`), so that a file of
    // many named cells does not compare every name with every cell.
    constexpr size_t kNone = ~size_t(0);
    std::unordered_map<std::string_view, size_t, SeededStringHash> first_of_name;
    std::vector<size_t> next_of_name;
    for (CellNameProperties& entry : cellname_properties_) {
        resolve(entry.name);
        if (!entry.properties) continue;
        for (const char* key : {"S_CELL_OFFSET", "S_BOUNDING_BOX"}) {
            const auto found = entry.properties->entries.find(key);
            if (found != entry.properties->entries.end() && found->second.size() > 1) {
                status_.set_error("CELLNAME has duplicate S_CELL_OFFSET or S_BOUNDING_BOX properties");
                return fail_record(end_context_);
            }
        }
        if (next_of_name.empty()) {
            next_of_name.assign(cells_.size(), kNone);
            first_of_name.reserve(cells_.size());
            for (size_t i = cells_.size(); i-- > 0;) {
                const auto [slot, added] = first_of_name.try_emplace(cells_[i].name, i);
                if (!added) {
                    next_of_name[i] = slot->second;
                    slot->second = i;
                }
            }
        }
        const auto first = first_of_name.find(entry.name);
        for (size_t i = first == first_of_name.end() ? kNone : first->second; i != kNone; i = next_of_name[i]) {
            CellEntry& cell = cells_[i];
            if (!cell.properties && next_of_name[i] == kNone && i == first->second &&
                entry.properties->entries.size() == 1) {
                // The only cell of the name, without properties of its own: the merge would be a
                // copy of the entry's one name and its values.
                cell.properties = std::move(entry.properties);
                break;
            }
            std::shared_ptr<Properties> merged = std::make_shared<Properties>();
            const auto append = [&](const std::shared_ptr<Properties>& source) {
                if (!source) return;
                for (const auto& [key, values] : source->entries) {
                    PropertyList& list = merged->entries[key];
                    list.insert(list.end(), values.begin(), values.end());
                }
            };
            if (entry.ordinal < cell.ordinal) {
                append(entry.properties);
                append(cell.properties);
            } else {
                append(cell.properties);
                append(entry.properties);
            }
            cell.properties = std::move(merged);
        }
    }
    // The reader lets go of every properties object first: the receiver then holds the only
    // references to what it keeps.
    created_properties_.clear();
    property_log_.clear();
    cellname_properties_.clear();
    for (CellEntry& cell : cells_) sink_.set_cell_properties(cell.index, std::move(cell.properties));
    sink_.resolve_cell_names(resolution_);
    if (ignored_name_metadata_ > 0)
        add_unique_warning(sink_.warnings, "unsupported name-table property metadata was ignored");
    if (unprintable_texts_ > 0)
        add_unique_warning(sink_.warnings, std::to_string(unprintable_texts_) +
                                               " OASIS text strings with characters outside the a-string range "
                                               "were kept as read");
    if (status_.has_error()) return fail_record(end_context_);
    if (sink_.finish()) {
        report_record_error(end_context_, "reference cycle detected");
        return false;
    }
    if (status_.has_error()) return fail_record(end_context_);
    return true;
}

bool read_oas_events(InputStream& input, const std::string& path, std::shared_ptr<Properties>& library_properties,
                     detail::EventSink& sink, ErrorHandler& status) {
    OasPhysicalInput physical(input);
    OasReader reader(physical, path, library_properties, sink, status);
    return reader.read() && !status.has_error();
}

}  // namespace rindle::layout
