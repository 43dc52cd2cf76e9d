#include "layout/gds_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/config.h"
#include "core/load_path.h"
#include "core/properties.h"
#include "layout/gds_reader_support.h"
#include "layout/gds_records.h"
#include "layout/layout_stream.h"

namespace rindle::layout {

namespace {

constexpr uint64_t kMaxElementPoints = uint64_t(1) << 24;
// Some writers leave the leading hexadecimal digit of a mantissa 0; the value is plain all the same.
constexpr const char* kUnnormalizedRealWarning = "unnormalized real was read by its value";

// Records straight out of a large read buffer: one source read per buffer, not two per record,
// and payloads are used where they lie.
class GdsRecordSource {
public:
    // The buffer is left unfilled: only the bytes read into it are ever looked at. A source of a
    // known size never gives more than that, so a small file gets a buffer of its size (which
    // spares the allocator a large request on every load), and one of at most kInline bytes the
    // source's own: no request at all. (A request of a kilobyte or more first merges every small
    // chunk the process freed since, which after other work costs more than reading the file. A
    // larger file mostly makes such a request anyway, for its longer outlines: the merge is better
    // done first, while those chunks are still in the cache.) The buffer lives as long as the read,
    // alongside everything the read has built, so it grows with the file from what the longest
    // record needs to a sixteenth of it: a buffer of the whole of a file of a few hundred
    // kilobytes was most of what its load took beyond the shapes themselves, while a large file
    // is read in fewer, larger pieces.
    explicit GdsRecordSource(InputStream& input) : input_(input), capacity_(kLargest) {
        uint64_t size = 0;
        if (input.known_size(size))
            capacity_ = static_cast<size_t>(
                std::min<uint64_t>(std::clamp<uint64_t>(size / 16, kLeast, kLargest), std::max<uint64_t>(size, 64)));
        if (capacity_ <= kInline) {
            buffer_ = inline_;
        } else {
            owned_.reset(new uint8_t[capacity_]);
            buffer_ = owned_.get();
        }
    }
    GdsRecordSource(const GdsRecordSource&) = delete;
    GdsRecordSource& operator=(const GdsRecordSource&) = delete;

    // The next record; `payload` points into the buffer until the next call.
    bool next(GdsRecord& record, const uint8_t*& payload, ErrorHandler& status) {
        const uint64_t offset = position();
        if (!fill(4, status)) {
            if (!status.has_error()) report_stream_error(status, offset, "GDSII record header", "truncated input");
            return false;
        }
        if (!decode_gds_record_header(buffer_ + begin_, offset, record, status)) return false;
        if (!fill(record.length, status)) {
            if (!status.has_error()) report_gds_payload_truncated(record, status);
            return false;
        }
        payload = buffer_ + begin_ + 4;
        begin_ += record.length;
        return true;
    }

    // The next record when the buffer holds all of it and its header is valid, read and reported
    // as next() would; false, nothing taken or reported, leaves it to next().
    bool next_buffered(GdsRecord& record, const uint8_t*& payload) {
        const size_t available = end_ - begin_;
        if (available < 4) return false;
        const uint8_t* header = buffer_ + begin_;
        const uint16_t length = static_cast<uint16_t>((header[0] << 8) | header[1]);
        if (length > available || !gds_record_header_valid(length, header[3])) return false;
        record.offset = position();
        record.length = length;
        record.record_type = header[2];
        record.data_type = header[3];
        payload = header + 4;
        begin_ += length;
        return true;
    }

    // The bytes already buffered after the last record, without reading any: a look ahead at the
    // records that follow. `skip` takes n of them (at most `available`) as read.
    const uint8_t* ahead(size_t& available) const {
        available = end_ - begin_;
        return buffer_ + begin_;
    }
    void skip(size_t n) { begin_ += n; }
    // At least n bytes ahead when the buffer can hold them, reading for the rest as next() would;
    // false when it cannot or the data ends first (nothing recorded), or on a stream error
    // (recorded).
    bool top_up(size_t n, ErrorHandler& status) { return n <= capacity_ && fill(n, status); }
    uint64_t position() const { return input_.offset - (end_ - begin_); }

    // Offset of the first byte after ENDLIB that is not zero, scanning to the end; false on a
    // stream error.
    bool find_nonzero(bool& found, uint64_t& offset, ErrorHandler& status) {
        found = false;
        for (;;) {
            for (size_t k = begin_; k < end_; ++k)
                if (buffer_[k] != 0) {
                    found = true;
                    offset = position() + (k - begin_);
                    return true;
                }
            begin_ = end_ = 0;
            uint64_t got = 0;
            if (!input_.read_some(buffer_, std::min(kTrailingPiece, capacity_), got, status)) return false;
            if (got == 0) return true;
            end_ = got;
        }
    }

private:
    static constexpr size_t kLeast = 1 << 16;  // holds any record (at most 65,535 bytes)
    static constexpr size_t kLargest = 1 << 18;
    static constexpr size_t kTrailingPiece = 4096;

    // At least n bytes buffered; false at the end of the data (nothing recorded) or on a stream
    // error (recorded).
    bool fill(size_t n, ErrorHandler& status) {
        if (end_ - begin_ >= n) return true;
        if (begin_ > 0) {
            std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        while (end_ < n) {
            uint64_t got = 0;
            if (!input_.read_some(buffer_ + end_, capacity_ - end_, got, status)) return false;
            if (got == 0) return false;
            end_ += got;
        }
        return true;
    }

    static constexpr size_t kInline = 4096;

    InputStream& input_;
    size_t capacity_;
    std::unique_ptr<uint8_t[]> owned_;
    uint8_t* buffer_ = nullptr;
    uint8_t inline_[kInline];
    size_t begin_ = 0;
    size_t end_ = 0;
};

enum class LibraryState { Header, BgnLib, LibName, Units, Library, StrName, Structure, Done };

enum ElementKind {
    NoElement = 0,
    Boundary = 1,
    PathElement = 2,
    Sref = 3,
    Aref = 4,
    Text = 5,
    Node = 6,
    TextNode = 7,
    Box = 8
};

struct GdsElement {
    int kind = NoElement;
    GdsRecord start;
    uint32_t layer = 0, type = 0;
    bool layer_seen = false, type_seen = false;
    std::vector<Vector2i> points;
    // Or, for a BOUNDARY taken whole from the read buffer, its XY payload where it lies: `raw_count`
    // big-endian coordinate pairs, the closing vertex included (points stays empty).
    const uint8_t* raw_xy = nullptr;
    size_t raw_count = 0;
    bool xy_seen = false, xy_closed = false;
    int64_t width = 0;
    bool width_scales = true, width_seen = false;
    int32_t path_type = 0;
    bool path_type_seen = false;
    int64_t begin_extension = 0, end_extension = 0;
    bool begin_extension_seen = false, end_extension_seen = false;
    std::string target;
    bool target_seen = false;
    uint32_t columns = 0, rows = 0;
    bool colrow_seen = false;
    std::string text;
    bool text_seen = false;
    int32_t anchor = 0;
    bool anchor_seen = false;
    bool x_reflection = false, strans_seen = false;
    double magnification = 1.0, rotation = 0.0;
    bool magnification_seen = false, rotation_seen = false;
    std::vector<std::pair<int64_t, std::string>> properties;
    int64_t pending_attribute = 0;
    bool attribute_pending = false;

    // Back to no element, keeping the storage of the lists and texts (every field is listed).
    void reset() {
        kind = NoElement;
        layer = type = 0;
        layer_seen = type_seen = false;
        points.clear();
        raw_xy = nullptr;
        raw_count = 0;
        xy_seen = xy_closed = false;
        width = 0;
        width_scales = true;
        width_seen = false;
        path_type = 0;
        path_type_seen = false;
        begin_extension = end_extension = 0;
        begin_extension_seen = end_extension_seen = false;
        target.clear();
        target_seen = false;
        columns = rows = 0;
        colrow_seen = false;
        text.clear();
        text_seen = false;
        anchor = 0;
        anchor_seen = false;
        x_reflection = strans_seen = false;
        magnification = 1.0;
        rotation = 0.0;
        magnification_seen = rotation_seen = false;
        properties.clear();
        pending_attribute = 0;
        attribute_pending = false;
    }
};

bool geometry_neutral(uint8_t type) {
    switch (type) {
        case 0x18:  // SPACING
        case 0x1D:  // UINTEGER
        case 0x1E:  // USTRING
        case 0x1F:  // REFLIBS
        case 0x20:  // FONTS
        case 0x22:  // GENERATIONS
        case 0x23:  // ATTRTABLE
        case 0x24:  // STYPTABLE
        case 0x25:  // STRTYPE
        case 0x26:  // ELFLAGS
        case 0x27:  // ELKEY
        case 0x28:  // LINKTYPE
        case 0x29:  // LINKKEYS
        case 0x2F:  // PLEX
        case 0x32:  // TAPENUM
        case 0x33:  // TAPECODE
        case 0x34:  // STRCLASS
        case 0x35:  // RESERVED
        case 0x36:  // FORMAT
        case 0x37:  // MASK
        case 0x38:  // ENDMASKS
        case 0x39:  // LIBDIRSIZE
        case 0x3A:  // SRFNAME
        case 0x3B:  // LIBSECUR
            return true;
        default: return false;
    }
}

int element_kind(uint8_t type) {
    switch (type) {
        case gds::BOUNDARY: return Boundary;
        case gds::PATH: return PathElement;
        case gds::SREF: return Sref;
        case gds::AREF: return Aref;
        case gds::TEXT: return Text;
        case gds::NODE: return Node;
        case gds::TEXTNODE: return TextNode;
        case gds::BOX: return Box;
        default: return NoElement;
    }
}

uint8_t type_record_of(int kind) {
    switch (kind) {
        case Box: return gds::BOXTYPE;
        case Text: return gds::TEXTTYPE;
        case Node:
        case TextNode: return gds::NODETYPE;
        default: return gds::DATATYPE;
    }
}

int16_t load_i16(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }
uint16_t load_u16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
int32_t load_i32(const uint8_t* p) {
    return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
}
uint64_t load_be64(const uint8_t* p) {
    uint64_t value = 0;
    for (int k = 0; k < 8; ++k) value = (value << 8) | p[k];
    return value;
}

// A record header of a fixed length as four bytes in memory order, and four such bytes as read.
constexpr uint32_t header_word(uint8_t length, uint8_t type, uint8_t data) {
    return std::bit_cast<uint32_t>(std::array<uint8_t, 4>{0, length, type, data});
}
uint32_t load_word(const uint8_t* p) {
    uint32_t word = 0;
    std::memcpy(&word, p, 4);
    return word;
}

// The usual body of a BOUNDARY: LAYER and DATATYPE as 2-byte integers, one XY record, ENDEL.
constexpr size_t kBoundaryTags = 12, kBoundaryEnd = 4;
// The length of the XY record of a usual body at p, whose first kBoundaryTags + 4 bytes are at
// hand; 0 where the body starts otherwise.
size_t usual_boundary_xy(const uint8_t* p) {
    if (load_word(p) != header_word(6, gds::LAYER, gds::Int16) ||
        load_word(p + 6) != header_word(6, gds::DATATYPE, gds::Int16))
        return 0;
    const size_t length = load_u16(p + kBoundaryTags);
    if (p[kBoundaryTags + 2] != gds::XY || p[kBoundaryTags + 3] != gds::Int32 || length < 12 || length % 8 != 4)
        return 0;
    return length;
}
// Whether the record at p is a bare ENDEL (its four bytes at hand).
bool bare_endel(const uint8_t* p) { return load_word(p) == header_word(4, gds::ENDEL, gds::NoData); }

struct KnownUnits;

class GdsReader {
public:
    GdsReader(InputStream& input, const std::string& path, detail::EventSink& sink, ErrorHandler& status)
        : source_(input), path_(path), sink_(sink), status_(status) {}

    bool run();

private:
    // Errors and warnings are rare: out of line, so that the record paths stay short.
    [[gnu::cold, gnu::noinline]] bool fail(const char* context, const char* detail) {
        report_gds_record_error(status_, path_, record_, context, detail);
        return false;
    }
    [[gnu::cold, gnu::noinline]] bool fail(const char* context, const std::string& detail) {
        report_gds_record_error(status_, path_, record_, context, detail);
        return false;
    }
    [[gnu::cold, gnu::noinline]] bool fail_at_start(const char* context, const char* detail) {
        report_gds_record_error(status_, path_, element_.start, context, detail);
        return false;
    }
    [[gnu::cold, gnu::noinline]] bool fail_at_start(const char* context, const std::string& detail) {
        report_gds_record_error(status_, path_, element_.start, context, detail);
        return false;
    }
    [[gnu::cold, gnu::noinline]] void warn(const char* context, const char* text) {
        tally_.add(record_, context, text);
    }
    [[gnu::cold, gnu::noinline]] void warn_at_start(const char* context, const char* text) {
        tally_.add(element_.start, context, text);
    }
    // The status's error text, with the status cleared of it.
    std::string take_error() {
        std::string text = std::move(status_.message);
        status_.message.clear();
        status_.level = status_.warnings.empty() ? 0 : 1;
        return text;
    }

    bool library_record();
    bool units();
    [[gnu::cold, gnu::noinline]] const KnownUnits* new_units(const uint64_t patterns[2]);
    bool element_records();
    [[gnu::always_inline]] inline bool element_record();
    bool xy();
    bool tag(uint32_t& value, bool& ok);
    bool transform_real(bool magnification);
    bool strans();
    void presentation();
    bool end_element();
    bool boundary_body();
    int whole_boundary();
    bool deliver();
    bool delivered(bool accepted);
    bool finish();

    GdsRecordSource source_;
    const std::string& path_;
    detail::EventSink& sink_;
    ErrorHandler& status_;

    LibraryState state_ = LibraryState::Header;
    uint64_t cell_ = 0;
    GdsElement element_;
    GdsIgnoredRecords ignored_;
    GdsWarningTally tally_;
    GdsRecord record_;
    const uint8_t* payload_ = nullptr;
    size_t size_ = 0;
};

bool GdsReader::run() {
    while (state_ != LibraryState::Done) {
        // (Most elements of most structures are BOUNDARY elements of the usual form.)
        if (state_ == LibraryState::Structure && element_.kind == NoElement) {
            const int taken = whole_boundary();
            if (taken > 0) continue;
            if (taken < 0) return false;
        }
        if (!source_.next(record_, payload_, status_)) {
            if (status_.has_error() && status_.message.find(path_) == std::string::npos)
                status_.message = path_ + ": " + status_.message;
            return false;
        }
        size_ = record_.length - 4u;
        if (!(element_.kind != NoElement ? element_records() : library_record())) return false;
    }
    return finish();
}

// The current record of an element and those after it that the buffer holds, to the element's
// end: one call for the records of an element, not one each.
bool GdsReader::element_records() {
    for (;;) {
        if (!element_record()) return false;
        if (element_.kind == NoElement || !source_.next_buffered(record_, payload_)) return true;
        size_ = record_.length - 4u;
    }
}

RINDLE_LOAD_PATH bool GdsReader::library_record() {
    const uint8_t type = record_.record_type;
    const uint8_t data = record_.data_type;
    switch (state_) {
        case LibraryState::Header:
            if (type != gds::HEADER || data != gds::Int16 || size_ != 2) return fail("library", "expected HEADER");
            state_ = LibraryState::BgnLib;
            return true;
        case LibraryState::BgnLib:
            if (type != gds::BGNLIB || data != gds::Int16 || size_ != 24) return fail("library", "expected BGNLIB");
            state_ = LibraryState::LibName;
            return true;
        case LibraryState::LibName:
            if (type == gds::LIBDIRSIZE || type == gds::SRFNAME || type == gds::LIBSECUR) {
                ignored_.count(type);
                return true;
            }
            if (type != gds::LIBNAME || data != gds::Ascii) return fail("library", "expected LIBNAME");
            state_ = LibraryState::Units;
            return true;
        case LibraryState::Units:
            switch (type) {
                case 0x1F:  // REFLIBS
                case 0x20:  // FONTS
                case 0x22:  // GENERATIONS
                case 0x23:  // ATTRTABLE
                case 0x36:  // FORMAT
                case 0x37:  // MASK
                case 0x38:  // ENDMASKS
                    ignored_.count(type);
                    return true;
                default: break;
            }
            if (type != gds::UNITS || data != gds::Real8 || size_ != 16) return fail("library", "expected UNITS");
            return units();
        case LibraryState::Library:
            if (type == gds::BGNSTR) {
                if (data != gds::Int16 || size_ != 24) return fail("library", "invalid BGNSTR");
                state_ = LibraryState::StrName;
                return true;
            }
            if (type == gds::ENDLIB) {
                if (size_ != 0) return fail("library", "invalid ENDLIB");
                state_ = LibraryState::Done;
                return true;
            }
            if (geometry_neutral(type)) {
                ignored_.count(type);
                return true;
            }
            return fail("library/cell", "unexpected library record");
        case LibraryState::StrName:
            if (type != gds::STRNAME || data != gds::Ascii) return fail("structure", "expected STRNAME");
            cell_ = sink_.begin_cell(gds_string_from_payload(payload_, size_));
            state_ = LibraryState::Structure;
            return true;
        case LibraryState::Structure: {
            if (type == gds::ENDSTR) {
                if (size_ != 0) return fail("structure", "invalid ENDSTR");
                state_ = LibraryState::Library;
                return true;
            }
            const int kind = element_kind(type);
            if (kind != NoElement) {
                if (size_ != 0) return fail("structure", "element-start record must have no payload");
                element_.kind = kind;
                // The header alone (the record's payload list stays empty).
                element_.start.offset = record_.offset;
                element_.start.length = record_.length;
                element_.start.record_type = record_.record_type;
                element_.start.data_type = record_.data_type;
                return kind == Boundary ? boundary_body() : true;
            }
            if (geometry_neutral(type)) {
                ignored_.count(type);
                return true;
            }
            return fail("library/cell", "unexpected or geometry-bearing record");
        }
        case LibraryState::Done: return true;
    }
    return true;
}

// The exact scale of the last few units that were usable and whether they fit the grid, kept: the
// files of a library share their units, a session reads the files of a few libraries, and the
// exact arithmetic takes longer than reading a small file.
struct KnownUnits {
    uint64_t patterns[2] = {0, 0};
    int64_t grid = 0;
    ExactRational scale;
    bool fits = false;
};
constexpr size_t kKnownUnits = 4;
thread_local KnownUnits known_units[kKnownUnits];
thread_local size_t next_known = 0;

// Units not met lately, decoded exactly and kept (null after recording an error).
RINDLE_LOAD_PATH const KnownUnits* GdsReader::new_units(const uint64_t patterns[2]) {
    const uint64_t at = record_.offset + 4;
    ExactRational user_unit, metres, scale;
    ErrorHandler scratch;
    if (!decode_gds_real(patterns[0], user_unit, scratch, at) || !decode_gds_real(patterns[1], metres, scratch, at + 8))
        return fail("library UNITS", scratch.message), nullptr;
    if (gds_real_is_unnormalized(patterns[0]) || gds_real_is_unnormalized(patterns[1]))
        warn("library UNITS", kUnnormalizedRealWarning);
    if (user_unit.numerator <= 0 || metres.numerator <= 0)
        return fail("library UNITS", "units must be positive"), nullptr;
    if (!make_rational(metres.numerator * BigInt(100000000000LL), metres.denominator, scale, scratch,
                       "GDSII unit scale"))
        return fail("library UNITS", scratch.message), nullptr;
    KnownUnits& entry = known_units[next_known];
    next_known = (next_known + 1) % kKnownUnits;
    entry.fits = gds_unit_fits_grid(metres, scale);
    entry.scale = std::move(scale);
    entry.patterns[0] = patterns[0];
    entry.patterns[1] = patterns[1];
    entry.grid = config.grid;
    return &entry;
}

RINDLE_LOAD_PATH bool GdsReader::units() {
    const uint64_t patterns[2] = {load_be64(payload_), load_be64(payload_ + 8)};
    const KnownUnits* found = nullptr;
    for (const KnownUnits& entry : known_units)
        if (entry.grid != 0 && entry.grid == config.grid && entry.patterns[0] == patterns[0] &&
            entry.patterns[1] == patterns[1])
            found = &entry;
    if (!found) {
        found = new_units(patterns);
        if (!found) return false;
    } else if (gds_real_is_unnormalized(patterns[0]) || gds_real_is_unnormalized(patterns[1])) [[unlikely]] {
        warn("library UNITS", kUnnormalizedRealWarning);
    }
    const KnownUnits& known = *found;
    const ExactRational& scale = known.scale;
    if (!known.fits)
        add_unique_warning(sink_.warnings,
                           "current config.grid does not exactly support the GDSII database unit; polygon vertices "
                           "are snapped to config.grid");
    if (!sink_.begin_library(scale)) {
        if (!status_.has_error()) return fail("library UNITS", "the database unit was refused");
        return false;
    }
    // A GDSII library has no properties of its own: the caller's stay as it made them (none), and
    // one asking for them makes the empty set then.
    state_ = LibraryState::Library;
    return true;
}

inline bool GdsReader::element_record() {
    GdsElement& e = element_;
    const uint8_t type = record_.record_type;
    const uint8_t data = record_.data_type;
    if (e.xy_seen && type != gds::XY) e.xy_closed = true;
    if (e.attribute_pending && type != gds::ENDEL && type != gds::PROPVALUE) {
        warn("current element", "PROPATTR not followed by PROPVALUE was dropped");
        e.attribute_pending = false;
    }
    const bool text = e.kind == Text;
    const bool reference = e.kind == Sref || e.kind == Aref;
    switch (type) {
        case gds::ENDEL: return end_element();
        case gds::XY: return xy();
        case gds::LAYER: {
            uint32_t value = 0;
            bool ok;
            if (!tag(value, ok)) return false;
            if (e.layer_seen) return fail("current element", "duplicate LAYER");
            e.layer = value;
            e.layer_seen = true;
            return true;
        }
        case gds::DATATYPE:
        case gds::TEXTTYPE:
        case gds::NODETYPE:
        case gds::BOXTYPE: {
            uint32_t value = 0;
            bool ok;
            if (!tag(value, ok)) return false;
            if (type != type_record_of(e.kind) || e.type_seen)
                return fail("current element", "unexpected or duplicate element type record");
            e.type = value;
            e.type_seen = true;
            return true;
        }
        case gds::WIDTH:
            if (text) return true;
            if (e.kind != PathElement) {
                warn("element", "WIDTH record outside PATH was ignored");
                return true;
            }
            if (e.width_seen || data != gds::Int32 || size_ != 4) return fail("PATH", "invalid WIDTH");
            {
                const int64_t value = load_i32(payload_);
                e.width = value < 0 ? -value : value;
                e.width_scales = value >= 0;
                e.width_seen = true;
            }
            return true;
        case gds::PATHTYPE:
            if (text) return true;
            if (e.kind != PathElement) {
                warn("element", "PATHTYPE record outside PATH was ignored");
                return true;
            }
            if (e.path_type_seen || data != gds::Int16 || size_ != 2) return fail("PATH", "invalid PATHTYPE");
            e.path_type = load_i16(payload_);
            if (e.path_type != 0 && e.path_type != 1 && e.path_type != 2 && e.path_type != 4)
                return fail("PATH", "unsupported PATHTYPE");
            e.path_type_seen = true;
            return true;
        case gds::BGNEXTN:
        case gds::ENDEXTN: {
            const bool begin = type == gds::BGNEXTN;
            bool& seen = begin ? e.begin_extension_seen : e.end_extension_seen;
            if (e.kind != PathElement || seen || data != gds::Int32 || size_ != 4)
                return fail("PATH", "invalid path extension");
            (begin ? e.begin_extension : e.end_extension) = load_i32(payload_);
            seen = true;
            return true;
        }
        case gds::SNAME:
            if (!reference || e.target_seen || data != gds::Ascii) return fail("reference", "invalid SNAME");
            e.target = gds_string_from_payload(payload_, size_);
            e.target_seen = true;
            return true;
        case gds::COLROW:
            if (e.kind != Aref || e.colrow_seen || data != gds::Int16 || size_ != 4)
                return fail("AREF", "invalid COLROW");
            e.columns = load_u16(payload_);
            e.rows = load_u16(payload_ + 2);
            if (e.columns == 0 || e.rows == 0) return fail("AREF", "columns and rows must be positive");
            e.colrow_seen = true;
            return true;
        case gds::MAG:
        case gds::ANGLE: return transform_real(type == gds::MAG);
        case gds::STRANS: return strans();
        case gds::PRESENTATION: presentation(); return true;
        case gds::STRING:
            if (!text) {
                warn("element", "STRING record outside TEXT was ignored");
                return true;
            }
            if (e.text_seen) {
                warn("TEXT", "duplicate STRING record was ignored");
                return true;
            }
            if (data != gds::Ascii) warn("TEXT", "STRING record is not an ASCII string");
            e.text = gds_string_from_payload(payload_, size_);
            e.text_seen = true;
            return true;
        case gds::PROPATTR:
            if (data != gds::Int16 || size_ != 2) {
                warn("current element", "unusable PROPATTR record was ignored");
                return true;
            }
            e.pending_attribute = load_u16(payload_);
            e.attribute_pending = true;
            return true;
        case gds::PROPVALUE:
            if (!e.attribute_pending || data != gds::Ascii) {
                warn("current element", "unusable PROPVALUE record was ignored");
            } else {
                // Room for the few pairs an element carries, made once per read (reset keeps it).
                if (e.properties.capacity() == 0) e.properties.reserve(8);
                std::string value;
                value.reserve(size_ + 1);
                value.assign(reinterpret_cast<const char*>(payload_), size_);
                if (value.empty() || value.back() != '\0') value.push_back('\0');
                e.properties.emplace_back(e.pending_attribute, std::move(value));
            }
            e.attribute_pending = false;
            return true;
        default:
            if (geometry_neutral(type)) {
                ignored_.count(type);
                return true;
            }
            return fail("current element", "unknown or invalid geometry-bearing record");
    }
}

bool GdsReader::xy() {
    GdsElement& e = element_;
    if (e.xy_closed) return fail("current element", "late XY record is not adjacent to the coordinate sequence");
    if (record_.data_type != gds::Int32 || size_ == 0 || size_ % 8 != 0)
        return fail("current element", "XY must contain 1 to 8191 complete coordinate pairs");
    const size_t count = size_ / 8;
    if (e.points.size() + count > kMaxElementPoints)
        return fail("current element", "logical XY count exceeds configured bound");
    // The first record's count at once (later ones, rare, grow the list as usual).
    if (e.points.empty()) e.points.reserve(count);
    for (size_t k = 0; k < count; ++k) e.points.push_back({load_i32(payload_ + 8 * k), load_i32(payload_ + 8 * k + 4)});
    e.xy_seen = true;
    return true;
}

// LAYER and the type records: one 4-byte or one 2-byte integer, taken as unsigned.
bool GdsReader::tag(uint32_t& value, bool& ok) {
    ok = true;
    if (record_.data_type == gds::Int32 && size_ == 4) value = static_cast<uint32_t>(load_i32(payload_));
    else if (record_.data_type == gds::Int16 && size_ == 2) value = load_u16(payload_);
    else return fail("current element", "tag record must use a 2-byte or 4-byte integer");
    return true;
}

bool GdsReader::transform_real(bool magnification) {
    GdsElement& e = element_;
    const bool text = e.kind == Text;
    if (!text && e.kind != Sref && e.kind != Aref) {
        warn("element", "transform record outside a reference or TEXT was ignored");
        return true;
    }
    bool& seen = magnification ? e.magnification_seen : e.rotation_seen;
    if (seen || record_.data_type != gds::Real8 || size_ != 8) {
        if (text) {
            warn("TEXT", "unusable transform record was ignored");
            return true;
        }
        return fail("transform", "invalid real transform");
    }
    const uint64_t pattern = load_be64(payload_);
    const double value = decode_gds_real_double(pattern);
    if (gds_real_is_noncanonical_zero(pattern))
        warn(text ? "TEXT" : "transform", "noncanonical zero real was read as 0");
    if (gds_real_is_unnormalized(pattern)) warn(text ? "TEXT" : "transform", kUnnormalizedRealWarning);
    if (magnification && value <= 0.0) {
        if (text) {
            warn("TEXT", "nonpositive magnification was ignored");
            return true;
        }
        return fail("transform", "magnification must be positive");
    }
    (magnification ? e.magnification : e.rotation) = value;
    seen = true;
    return true;
}

bool GdsReader::strans() {
    GdsElement& e = element_;
    if (e.kind == Sref || e.kind == Aref) {
        if (e.strans_seen || size_ != 2 || record_.data_type != gds::BitArray)
            return fail("transform", "invalid STRANS");
    } else if (e.kind == Text) {
        if (e.strans_seen || size_ != 2) {
            warn("TEXT", "unusable STRANS record was ignored");
            return true;
        }
        if (record_.data_type != gds::BitArray) warn("TEXT", "STRANS record is not a bit array");
    } else {
        warn("element", "STRANS record outside a reference or TEXT was ignored");
        return true;
    }
    e.x_reflection = (payload_[0] & 0x80) != 0;
    e.strans_seen = true;
    if (payload_[1] & 0x06)
        add_unique_warning(sink_.warnings, "absolute GDSII magnification/rotation flags were ignored");
    return true;
}

void GdsReader::presentation() {
    GdsElement& e = element_;
    if (e.kind != Text || e.anchor_seen || size_ != 2) {
        warn("TEXT", "unusable PRESENTATION record was ignored");
        return;
    }
    if (record_.data_type != gds::BitArray) warn("TEXT", "PRESENTATION record is not a bit array");
    int horizontal = payload_[1] & 0x03, vertical = (payload_[1] >> 2) & 0x03;
    if (horizontal == 3 || vertical == 3) {
        warn("TEXT", "out-of-range presentation anchor subfield was clamped");
        if (horizontal == 3) horizontal = 0;
        if (vertical == 3) vertical = 0;
    }
    e.anchor = horizontal + 4 * vertical;
    e.anchor_seen = true;
}

// The usual body of a BOUNDARY taken at once when the read buffer holds all of it: the element
// that its records one by one would make, ended as ENDEL ends it. Any other body is left to the
// records.
bool GdsReader::boundary_body() {
    size_t available = 0;
    const uint8_t* p = source_.ahead(available);
    // A body the buffer does not hold yet is read into it when it fits: the records one by one
    // would make the same read, and a long outline is then taken where it lies, not copied.
    const auto buffered = [&](size_t n) {
        if (available >= n) return true;
        if (!source_.top_up(n, status_)) return false;
        p = source_.ahead(available);
        return true;
    };
    if (!buffered(kBoundaryTags + 4 + kBoundaryEnd)) return !status_.has_error();
    const size_t length = usual_boundary_xy(p);
    if (length == 0) return true;
    if (!buffered(kBoundaryTags + length + kBoundaryEnd)) return !status_.has_error();
    const uint8_t* xy = p + kBoundaryTags;
    if (!bare_endel(xy + length)) return true;
    GdsElement& e = element_;
    const uint64_t offset = source_.position();
    e.layer = load_u16(p + 4);
    e.type = load_u16(p + 10);
    e.layer_seen = e.type_seen = e.xy_seen = true;
    // The receiver decodes the coordinates where they lie, before the buffer moves on.
    e.raw_xy = xy + 4;
    e.raw_count = (length - 4) / 8;
    source_.skip(kBoundaryTags + length + kBoundaryEnd);
    record_.offset = offset + kBoundaryTags + length;
    record_.length = 4;
    record_.record_type = gds::ENDEL;
    record_.data_type = gds::NoData;
    size_ = 0;
    return end_element();
}

// A whole BOUNDARY of the usual form with a closed outline, from its first record to ENDEL, when
// the read buffer holds all of it: delivered at once as its records one by one would deliver it
// (the same element at the same offsets), the element left as it was (none). 1: taken; 0: nothing
// taken (another record or body, one not buffered whole, or an open outline, which the records
// then take and report on); -1: refused (recorded).
int GdsReader::whole_boundary() {
    size_t available = 0;
    const uint8_t* p = source_.ahead(available);
    constexpr size_t kStart = 4;
    if (available < kStart + kBoundaryTags + 4 || load_word(p) != header_word(4, gds::BOUNDARY, gds::NoData)) return 0;
    const size_t length = usual_boundary_xy(p + kStart);
    const size_t whole = kStart + kBoundaryTags + length + kBoundaryEnd;
    if (length == 0 || available < whole) return 0;
    const uint8_t* xy = p + kStart + kBoundaryTags + 4;
    const size_t count = (length - 4) / 8;
    if (!bare_endel(xy + (length - 4)) || std::memcmp(xy, xy + 8 * (count - 1), 8) != 0) return 0;
    const uint64_t offset = source_.position();
    GdsElement& e = element_;
    e.start.offset = offset;
    e.start.length = kStart;
    e.start.record_type = gds::BOUNDARY;
    e.start.data_type = gds::NoData;
    source_.skip(whole);
    record_.offset = offset + whole - kBoundaryEnd;
    record_.length = 4;
    record_.record_type = gds::ENDEL;
    record_.data_type = gds::NoData;
    size_ = 0;
    const Layer layer{load_u16(p + kStart + 4), load_u16(p + kStart + 10)};
    if (!delivered(sink_.add_polygon_be32(cell_, layer, xy, count - 1, e.points, offset))) return -1;
    // (The receiver may have used the vertex list as scratch: emptied as reset empties it.)
    e.points.clear();
    return 1;
}

RINDLE_LOAD_PATH bool GdsReader::end_element() {
    GdsElement& e = element_;
    if (size_ != 0) return fail("current element", "invalid ENDEL");
    if (e.attribute_pending) warn("current element", "PROPATTR without a PROPVALUE was dropped");
    bool skipped = false;
    switch (e.kind) {
        case Sref:
        case Aref:
            if (!e.target_seen || !e.xy_seen || (e.kind == Aref && !e.colrow_seen))
                return fail_at_start("element", "missing required element field");
            break;
        case Boundary:
        case PathElement:
        case Box:
            if (!e.layer_seen || !e.type_seen || !e.xy_seen)
                return fail_at_start("element", "missing required element field");
            break;
        default:
            if (!e.layer_seen || !e.type_seen || !e.xy_seen) {
                warn_at_start("element", "label without a layer, type, or position was skipped");
                skipped = true;
            } else if (e.kind == Text && !e.text_seen) {
                warn_at_start("TEXT", "element without a STRING was kept empty");
            }
            break;
    }
    switch (e.kind) {
        case Boundary:
        case Box:
            if (e.raw_xy ? std::memcmp(e.raw_xy, e.raw_xy + 8 * (e.raw_count - 1), 8) != 0
                         : e.points.back() != e.points.front())
                return fail_at_start("area element", "polygon is not closed");
            if (e.kind == Box && e.points.size() != 5) return fail_at_start("BOX", "BOX must contain 5 points");
            break;
        case Sref:
            if (e.points.size() != 1) return fail_at_start("element", "element must contain exactly 1 point");
            break;
        case Aref:
            if (e.points.size() != 3) return fail_at_start("AREF", "AREF must contain exactly 3 control points");
            break;
        case Text:
            if (!skipped && e.points.size() > 1)
                warn_at_start("TEXT", "element with several points became one label per point");
            break;
        case PathElement:
            if (e.path_type == 4 && (!e.begin_extension_seen || !e.end_extension_seen))
                return fail_at_start("PATH", "PATHTYPE 4 requires BGNEXTN and ENDEXTN");
            if (e.path_type != 4 && (e.begin_extension_seen || e.end_extension_seen))
                return fail_at_start("PATH", "path extensions require PATHTYPE 4");
            break;
        default: break;
    }
    if (!delivered(skipped || deliver())) return false;
    e.reset();
    return true;
}

// The element's delivery ended: false, with the error at the element's start, where the receiver
// refused it or recorded an error.
bool GdsReader::delivered(bool accepted) {
    if (!accepted) {
        if (status_.has_error()) {
            const std::string detail = take_error();
            return fail_at_start("element conversion", detail);
        }
        return fail_at_start("element conversion", "the element was refused");
    }
    if (status_.has_error()) {
        const std::string detail = take_error();
        return fail_at_start("element conversion", detail);
    }
    return true;
}

RINDLE_LOAD_PATH bool GdsReader::deliver() {
    GdsElement& e = element_;
    const LayoutRepetition single;
    std::shared_ptr<Properties> properties = e.properties.empty() ? nullptr : make_gds_properties(e.properties);
    const Layer layer{e.layer, e.type};
    const uint64_t at = e.start.offset;
    switch (e.kind) {
        case Boundary:
        case Box:
            if (e.raw_xy) return sink_.add_polygon_be32(cell_, layer, e.raw_xy, e.raw_count - 1, e.points, at);
            // The vertex list stays the element's (reset keeps its storage) unless the receiver takes it.
            e.points.pop_back();
            return sink_.add_polygon(cell_, e.kind == Box, layer, std::move(e.points), single, std::move(properties),
                                     at);
        case PathElement:
            return sink_.add_path(cell_, layer, std::move(e.points), e.width, e.width_scales, e.path_type,
                                  e.begin_extension, e.end_extension, single, std::move(properties), at);
        case Text:
            return sink_.add_label(cell_, layer, std::move(e.points), std::move(e.text), e.anchor, e.rotation,
                                   e.magnification, e.x_reflection, single, std::move(properties), at);
        case Node:
        case TextNode:
            return sink_.add_label(cell_, layer, std::move(e.points), std::string(), 0, 0.0, 1.0, false, single,
                                   std::move(properties), at);
        case Sref:
        case Aref: {
            LayoutPlacement placement;
            placement.cell = cell_;
            placement.target = std::move(e.target);
            placement.origin = e.points[0];
            placement.rotation = e.rotation;
            placement.magnification = e.magnification;
            placement.x_reflection = e.x_reflection;
            placement.source = e.kind == Sref ? gdsii_sref : gdsii_aref;
            placement.properties = std::move(properties);
            placement.source_offset = at;
            if (e.kind == Aref) {
                LayoutRepetition& r = placement.repetition;
                r.kind = LayoutRepetition::Regular;
                r.columns = e.columns;
                r.rows = e.rows;
                r.column_vector = e.points[1] - e.points[0];
                r.row_vector = e.points[2] - e.points[0];
                r.column_divisor = e.columns;
                r.row_divisor = e.rows;
                const double k = std::round(e.rotation / 90.0);
                r.axis_aligned = std::fabs(k * 90.0 - e.rotation) < 1e-16;
            }
            return sink_.add_reference(std::move(placement));
        }
        default: return true;
    }
}

bool GdsReader::finish() {
    bool found = false;
    uint64_t offset = 0;
    if (!source_.find_nonzero(found, offset, status_)) {
        if (status_.has_error() && status_.message.find(path_) == std::string::npos)
            status_.message = path_ + ": " + status_.message;
        return false;
    }
    if (found)
        add_unique_warning(sink_.warnings, path_ + ": nonzero trailing tape data at byte " + std::to_string(offset) +
                                               " was ignored; only the first library was read");
    ignored_.report(sink_.warnings);
    tally_.report(path_, sink_.warnings);
    return true;
}

}  // namespace

RINDLE_LOAD_PATH bool read_gds_events(InputStream& input, const std::string& path, std::shared_ptr<Properties>&,
                                      detail::EventSink& sink, ErrorHandler& status) {
    GdsReader reader(input, path, sink, status);
    return reader.run();
}

}  // namespace rindle::layout
