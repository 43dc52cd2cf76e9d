/*
 * Writes a component hierarchy as an OASIS layout file. Cells, texts, property names and property
 * strings are first collected and numbered, because cell bodies refer to them by number while the
 * tables that spell them out follow the last cell. Each cell is then encoded into a shared memory
 * batch, which is compressed and written in cell order. Positions of the tables are noted in the
 * writer as they are reached and go into the fixed-size END record, which therefore has to be
 * written last. Failures travel as false returns, with the message in the shared error handler.
 */
#include "layout/oasis_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "component/component.h"
#include "component/reference.h"
#include "core/config.h"
#include "core/text_encoding.h"
#include "geometry/label.h"
#include "geometry/structure.h"
#include "layout/component_layout_files.h"
#include "layout/exact_rational.h"
#include "layout/layout_stream.h"
#include "layout/oasis_codecs.h"
#include "layout/pointer_memo.h"
#include "layout/shape_prefetch.h"
#include "core/units.h"

namespace rindle::layout {

namespace {

// 13 bytes without the terminating zero, which is the count write_start passes on.
constexpr const char kOasisMagic[] = "%SEMI-OASIS\r\n";

// One raw DEFLATE stream for every cell body, reset between bodies (the output of a reset stream
// is that of a fresh one at the same level), and made afresh when the level changes.
class CblockCompressor {
public:
    // Zeroed allocator fields make zlib use its own malloc and free, and avail_in starts at 0, so
    // the first pass of compress takes its input from the body.
    CblockCompressor() { std::memset(&stream_, 0, sizeof(stream_)); }
    ~CblockCompressor() { end(); }
    // zlib's internal state points back at the z_stream it was set up with, so the object must
    // stay where it was made.
    CblockCompressor(const CblockCompressor&) = delete;
    CblockCompressor& operator=(const CblockCompressor&) = delete;

    // Compresses the `size` bytes at `body` at `level` into a buffer reused from body to body.
    bool compress(unsigned level, const uint8_t* body, uint64_t size, ErrorHandler& error) {
        // deflateReset keeps the level the stream was opened with; another level needs the stream
        // closed here and initialized again below.
        if (ready_ && level != level_) end();
        level_ = level;
        if (!ready_) {
            // Negative window bits select raw DEFLATE with a 32 KiB window and no zlib header or
            // checksum, which is the form a CBLOCK carries.
            if (deflateInit2(&stream_, static_cast<int>(level_), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                error.set_error("Unable to initialize OASIS CBLOCK compression");
                return false;
            }
            ready_ = true;
        } else if (deflateReset(&stream_) != Z_OK) {
            error.set_error("Unable to compress OASIS CBLOCK");
            return false;
        }
        // zlib counts the input and output of a call in 32-bit fields, so both are handed over in
        // pieces of at most 1 GiB.
        constexpr uint64_t kPiece = 1u << 30;
        // Room for the whole result at once where the bound is known; the buffer only grows.
        const uint64_t bound = size <= kPiece ? deflateBound(&stream_, static_cast<uLong>(size)) : size / 2 + 1024;
        // A body of up to 1 GiB gets its worst-case size here. A larger one starts at half its
        // size plus 1024 bytes and relies on the doubling in the loop. The bound is above zero
        // either way, so that doubling makes progress.
        if (capacity_ < bound) grow(bound, 0);
        uint64_t handed = 0, produced = 0;
        int result = Z_OK;
        // Each turn refills the input once it is used up, makes sure there is output room and
        // calls deflate. The flush mode turns to Z_FINISH as soon as the last piece has been
        // handed over, and the loop then runs until zlib reports the end of the stream or an
        // error.
        while (result == Z_OK) {
            if (stream_.avail_in == 0 && handed < size) {
                const uint64_t take = std::min<uint64_t>(kPiece, size - handed);
                stream_.next_in = const_cast<Bytef*>(body + handed);
                stream_.avail_in = static_cast<uInt>(take);
                handed += take;
            }
            if (produced == capacity_) grow(2 * capacity_, produced);
            const uint64_t room = std::min<uint64_t>(kPiece, capacity_ - produced);
            stream_.next_out = buffer_.get() + produced;
            stream_.avail_out = static_cast<uInt>(room);
            result = deflate(&stream_, handed == size ? Z_FINISH : Z_NO_FLUSH);
            produced += room - stream_.avail_out;
            // Z_BUF_ERROR means no progress was possible. With output room left, more room would
            // not help, so the loop ends and the body fails; with the room used up, the next turn
            // offers more and compression goes on.
            if (result == Z_BUF_ERROR && stream_.avail_out != 0) break;
            if (result == Z_BUF_ERROR) result = Z_OK;
        }
        size_ = produced;
        if (result != Z_STREAM_END) {
            error.set_error("Unable to compress OASIS CBLOCK");
            return false;
        }
        return true;
    }

    // The compressed form of the last body.
    const uint8_t* data() const { return buffer_.get(); }
    uint64_t size() const { return size_; }

    // Lets go of an output buffer larger than `bytes`.
    void release_beyond(uint64_t bytes) {
        // The size goes to zero together with the buffer, so that size() does not describe bytes
        // that are gone. The DEFLATE state itself is kept for the next body.
        if (capacity_ <= bytes) return;
        buffer_.reset();
        capacity_ = size_ = 0;
    }

private:
    // Callable in any state: ready_ makes sure deflateEnd runs once per successful deflateInit2.
    void end() {
        if (ready_) deflateEnd(&stream_);
        ready_ = false;
    }
    // Room for `capacity` bytes, the first `kept` of them kept; nothing is filled in beforehand.
    void grow(uint64_t capacity, uint64_t kept) {
        std::unique_ptr<uint8_t[]> larger(new uint8_t[capacity]);
        if (kept > 0) std::memcpy(larger.get(), buffer_.get(), kept);
        buffer_ = std::move(larger);
        capacity_ = capacity;
    }
    std::unique_ptr<uint8_t[]> buffer_;
    uint64_t capacity_ = 0;
    uint64_t size_ = 0;
    unsigned level_ = 0;
    bool ready_ = false;
    z_stream stream_;
};

// Puts one finished body after its CELL record. An empty body adds no bytes, level 0 stores the
// body as it is, and other levels wrap it in a CBLOCK record.
bool write_cell_body(OasWriter& writer, OutputStream& file, const uint8_t* body, uint64_t size, unsigned level,
                     CblockCompressor& compressor, ErrorHandler& error) {
    if (size == 0) return true;
    if (level == 0) return file.write_counted(body, size, error, "OASIS cell body");
    if (!compressor.compress(level, body, size, error)) return false;
    const uint64_t compressed = compressor.size();
    // The bound covers the whole file, counting the input and output bytes of each CBLOCK. Testing
    // size first keeps room - size from wrapping: with 100 left, a body of 70 that compresses to
    // 40 fails because 40 > 30.
    const uint64_t room = kOasCblockWorkBound - writer.cblock_work;
    if (size > room || compressed > room - size) {
        error.set_error("OASIS CBLOCK exceeds the configured work bound");
        return false;
    }
    writer.cblock_work += size + compressed;
    // Record 34 is CBLOCK and type 0 is DEFLATE. The uncompressed size comes before the compressed
    // one, and both must be known before the data, which is why the body is compressed into memory
    // first.
    return write_oas_unsigned(file, 34, error, "OASIS CBLOCK record") &&
           write_oas_unsigned(file, 0, error, "OASIS compression type") &&
           write_oas_unsigned(file, size, error, "OASIS uncompressed size") &&
           write_oas_unsigned(file, compressed, error, "OASIS compressed size") &&
           file.write_counted(compressor.data(), compressed, error, "OASIS CBLOCK data");
}

// The bodies' buffer and the compressor (its output and DEFLATE's own tables), kept from one
// export to the next while they are small: made afresh, they took new pages from the system at
// every export, and the first touch of each page is a fault.
struct CellBodyBuffers {
    MemoryOutputStream bodies;
    CblockCompressor compressor;
};

// The kept buffers are taken and given back under a lock: exports may run side by side.
std::mutex kept_cell_body_buffers_lock;
// At most one set is kept; it is null while an export holds it.
std::unique_ptr<CellBodyBuffers> kept_cell_body_buffers;

// Moving the pointer out leaves null behind, so two exports cannot get the same set. New buffers
// are allocated after the lock is released.
std::unique_ptr<CellBodyBuffers> take_cell_body_buffers() {
    std::unique_ptr<CellBodyBuffers> taken;
    {
        std::lock_guard<std::mutex> guard(kept_cell_body_buffers_lock);
        taken = std::move(kept_cell_body_buffers);
    }
    return taken ? std::move(taken) : std::make_unique<CellBodyBuffers>();
}

// When two exports ran side by side, the first to finish fills the empty place and the other's set
// is freed.
void keep_cell_body_buffers(std::unique_ptr<CellBodyBuffers> buffers) {
    std::lock_guard<std::mutex> guard(kept_cell_body_buffers_lock);
    if (!kept_cell_body_buffers) kept_cell_body_buffers = std::move(buffers);
}

// Cell bodies built into one buffer, a batch at a time, and then written (compressed) one after
// another: building walks the components' objects and DEFLATE works in tables of its own, and
// each runs faster when the other does not evict its data between one cell and the next. The
// file receives what it received cell by cell, and a failure reports what it reported then.
class CellBodyBatch {
public:
    // Should another export hold the kept buffers, this one makes its own.
    CellBodyBatch(OasWriter& writer, OutputStream& file, unsigned level)
        : writer_(writer),
          file_(file),
          level_(level),
          buffers_(take_cell_body_buffers()),
          bodies_(buffers_->bodies),
          compressor_(buffers_->compressor) {}
    // The clear also removes bodies left over from a failed export, which write() does not
    // discard. Clearing keeps a vector's capacity, so a buffer above 2 MiB is swapped for an empty
    // one. Handing the buffers back has to come last, since bodies_ and compressor_ refer into
    // them.
    ~CellBodyBatch() {
        constexpr uint64_t kKeptBytes = uint64_t(1) << 21;
        bodies_.data.clear();
        if (bodies_.data.capacity() > kKeptBytes) std::vector<uint8_t>().swap(bodies_.data);
        compressor_.release_beyond(kKeptBytes);
        keep_cell_body_buffers(std::move(buffers_));
    }
    CellBodyBatch(const CellBodyBatch&) = delete;
    CellBodyBatch& operator=(const CellBodyBatch&) = delete;

    // The stream of the next body, its offsets counted from the body's start.
    MemoryOutputStream& start_body(uint64_t elements) {
        // Taken before the body is built, so that its warnings can be told from those of earlier
        // cells if a write fails later.
        warnings_before_ = writer_.error.warnings.size();
        // Only the counter restarts; the bytes are appended behind the bodies already waiting in
        // the batch.
        bodies_.bytes_written = 0;
        // Room for a typical record per element at once (a large body grown by doubling would
        // be copied over and over); a longer body still grows.
        const uint64_t wanted = bodies_.data.size() + std::min<uint64_t>(16 * elements, uint64_t(1) << 30);
        // Asking for at least twice the capacity keeps the growth geometric. Reserving just what
        // each of many small bodies wants could copy the whole batch again for every cell.
        if (wanted > bodies_.data.capacity())
            bodies_.data.reserve(std::max<uint64_t>(wanted, 2 * bodies_.data.capacity()));
        return bodies_;
    }
    // The body started last is complete: cell `number`'s record and body follow those before it.
    bool add(uint64_t number) {
        // The buffer's size now is where this body ends, and the next one begins there. Below 4
        // MiB nothing is written yet, so true means only that no write has failed so far; finish()
        // has to write the remainder.
        pending_.push_back(Pending{number, bodies_.data.size(), warnings_before_});
        return bodies_.data.size() < kBatchBytes || write(writer_.error);
    }
    // The body of cell `number`, started last, failed: the cells before it are written, and its
    // CELL record, and should that fail, that error is the one reported (it would have come first).
    void abandon(uint64_t number) {
        // A separate handler, because writer_.error already holds the failed body's message, which
        // must survive if the earlier cells are written without trouble.
        ErrorHandler earlier;
        // Should the last waiting cell fail to be written, the warnings of the abandoned body are
        // to be dropped too. Without this mark write() would keep them, as no pending entry
        // follows that cell.
        pending_end_warnings_ = warnings_before_;
        if (!write(earlier) || !write_oas_unsigned(file_, 13, earlier, "OASIS CELL record") ||
            !write_oas_unsigned(file_, number, earlier, "OASIS CELL reference")) {
            // This repeats the cut for a failure of the abandoned cell's own CELL record, which
            // write() did not see. Only the message is replaced; the warnings of earlier cells
            // stay in the writer's handler.
            auto& warnings = writer_.error.warnings;
            if (warnings_before_ < warnings.size()) warnings.resize(warnings_before_);
            writer_.error.message = earlier.message;
        }
    }
    // Has to run after the last add() and before a table offset is read from the file, as waiting
    // cells would otherwise be missing or land behind the tables.
    bool finish() { return write(writer_.error); }

private:
    // 4 MiB, tested after a body is complete: the buffer may exceed it by the length of the last
    // body.
    static constexpr uint64_t kBatchBytes = uint64_t(1) << 22;
    struct Pending {
        // The end is an offset into the shared buffer, just past the body; the body starts at the
        // end of the entry before it, or at 0 for the first.
        uint64_t number, end;
        size_t warnings_before;  // warnings recorded before the body was built
    };
    // Writes the pending cells in order. At a failure the warnings recorded while later bodies
    // were built are dropped: written cell by cell, those bodies would not have been built.
    bool write(ErrorHandler& status) {
        // Entries hold ends only, so the start of each body is carried along from the previous
        // one.
        uint64_t begin = 0;
        for (size_t k = 0; k < pending_.size(); ++k) {
            const Pending& cell = pending_[k];
            if (!write_oas_unsigned(file_, 13, status, "OASIS CELL record") ||
                !write_oas_unsigned(file_, cell.number, status, "OASIS CELL reference") ||
                !write_cell_body(writer_, file_, bodies_.data.data() + begin, cell.end - begin, level_, compressor_,
                                 status)) {
                // The failing cell keeps its own warnings, since its body was built before it was
                // written. With warnings_before of 0, 2 and 5, a failure at the second cell keeps
                // the first 5 warnings. For the last cell the limit is SIZE_MAX, which keeps them
                // all, unless abandon() lowered it.
                const size_t kept = k + 1 < pending_.size() ? pending_[k + 1].warnings_before : pending_end_warnings_;
                auto& warnings = writer_.error.warnings;
                if (kept < warnings.size()) warnings.resize(kept);
                return false;
            }
            begin = cell.end;
        }
        // The entries and the bytes they index go together, so that the next body starts again at
        // offset 0.
        pending_.clear();
        bodies_.data.clear();
        pending_end_warnings_ = SIZE_MAX;
        return true;
    }

    OasWriter& writer_;
    OutputStream& file_;
    unsigned level_;
    // Declared before the two references below, which are initialized from it: members are
    // initialized in the order of their declaration.
    std::unique_ptr<CellBodyBuffers> buffers_;
    MemoryOutputStream& bodies_;
    CblockCompressor& compressor_;
    std::vector<Pending> pending_;
    size_t warnings_before_ = 0, pending_end_warnings_ = SIZE_MAX;
};

// The unit is the number of grid steps per micron, kept as an exact ratio. It is written as real
// type 0, a positive whole number, when the denominator is 1 and as type 4, a positive ratio,
// otherwise. The closing flag 1 announces that the table offsets stand in the END record, where
// write_end puts them.
bool write_start(OasWriter& writer, OutputStream& file) {
    ExactRational unit;
    if (!make_rational(kIntegerUnitsPerMicron, writer.grid, unit, writer.error, "OASIS unit")) return false;
    return file.write_counted(reinterpret_cast<const uint8_t*>(kOasisMagic), 13, writer.error, "OASIS magic") &&
           write_oas_unsigned(file, 1, writer.error, "OASIS START record") &&
           writer.write_string(file, "1.0", "OASIS version") &&
           write_oas_real(file, unit, unit.denominator == 1 ? 0 : 4, writer.error) &&
           write_oas_unsigned(file, 1, writer.error, "OASIS offset-table flag");
}

// Builds the record in memory, because its padding depends on how many bytes the table offsets
// take. The offsets must be final by now, so all the name tables come first.
bool write_end(OasWriter& writer, OutputStream& file) {
    MemoryOutputStream end;
    if (!write_oas_unsigned(end, 2, writer.error, "OASIS END record")) return false;
    for (uint64_t offset : writer.table_offsets)
        if (!write_oas_unsigned(end, 1, writer.error, "OASIS table strict-mode flag") ||
            !write_oas_unsigned(end, offset, writer.error, "OASIS table offset"))
            return false;
    // The padding string is preceded by its length, which takes one byte below 128 and two from
    // there on, and one validation byte follows it. The three parts have to reach 256. With 20
    // bytes so far, the length is 233: 20 + 2 + 233 = 255, plus the validation byte.
    int padding = -1;
    for (int length = 0; length <= 255; ++length) {
        const uint64_t length_bytes = length < 128 ? 1 : 2;
        if (end.data.size() + length_bytes + length == 255) {
            padding = length;
            break;
        }
    }
    if (padding < 0) {
        writer.error.set_error("Unable to construct the 256-byte OASIS END record");
        return false;
    }
    const std::vector<uint8_t> zeros(padding, 0);
    // Validation scheme 0 means that no checksum follows, so this byte is the last of the file.
    if (!write_oas_unsigned(end, padding, writer.error, "OASIS END padding length") ||
        !end.write_counted(zeros.data(), zeros.size(), writer.error, "OASIS END padding") ||
        !write_oas_unsigned(end, 0, writer.error, "OASIS validation scheme"))
        return false;
    if (end.data.size() != 256) {
        writer.error.set_error("OASIS END record is not exactly 256 bytes");
        return false;
    }
    return file.write_counted(end.data.data(), end.data.size(), writer.error, "OASIS END record");
}

// The structures of every exported component fetched from memory ahead of their turn, across
// lists and components: cells often hold a few dozen shapes per layer, too few to fetch them
// ahead list by list, and every new list would wait for its slots and then for their objects.
class StructuresAhead {
public:
    // The lists are added in the order in which collect_names walks them; the cursors are of use
    // only while both orders agree.
    explicit StructuresAhead(const ExportList& list) {
        for (const auto& component : list)
            for (const auto& [layer, structures] : std::as_const(*component).structures)
                if (!structures.empty()) runs_.add(structures);
        // Gives the cursors their lead: slots run two distances ahead of the walk and objects one.
        // Since step() moves both by one, a slot has had a full distance of steps to arrive before
        // step_objects reads the pointer in it.
        for (size_t k = 0; k < 2 * kPrefetchDistance; ++k) step_slots();
        for (size_t k = 0; k < kPrefetchDistance; ++k) step_objects();
    }
    // Once per structure walked: the slot twice the distance ahead, the object once.
    [[gnu::always_inline]] void step() {
        step_slots();
        step_objects();
    }

private:
    [[gnu::always_inline]] void step_slots() {
        if (const auto* slot = runs_.advance(slots_)) __builtin_prefetch(slot);
    }
    // The fields read of a structure (its properties) lie in its first 32 bytes.
    [[gnu::always_inline]] void step_objects() {
        // This reads the slot itself, not just its address, and a slot may hold null.
        if (const auto* slot = runs_.advance(objects_))
            if (const Structure* structure = slot->get()) prefetch_lines(structure, 32);
    }

    StructureRuns runs_;
    StructureRuns::Cursor slots_, objects_;
};

// Names, texts and property names of every exported component, then of the library; the
// references are passed over when none has properties.
bool collect_names(OasWriter& writer, const ExportList& list, const std::shared_ptr<Properties>& library_properties,
                   bool reference_properties) {
    // A set, so that a text used by many labels gets one number, and so that numbers follow the
    // sorted order of the texts instead of the order of the labels.
    std::set<std::string> texts;
    ExportTally replaced;
    StructuresAhead ahead(list);
    for (uint64_t i = 0; i < list.size(); ++i) {
        const Component& component = *list[i];
        if (!writer.check_string(component.name, 'n', "OASIS cell name")) return false;
        // The same index is used for the CELL record and for the CELLNAME entry in
        // write_oas_layout; the three must agree for placements to find their cell.
        writer.cell_numbers[&component] = i;
        if (!writer.collect_property_names(component.properties, OasPropertyLevel::Cell)) return false;
        for (const auto& [layer, structures] : component.structures)
            for (const auto& structure : structures) {
                // Called for empty slots too: the cursors count slots, and skipping one would
                // shift their lead.
                ahead.step();
                if (structure && !writer.collect_property_names(structure->properties, OasPropertyLevel::Element))
                    return false;
            }
        for (const auto& [layer, labels] : component.labels)
            for (const auto& label : labels) {
                if (!label) continue;
                // The form that will be written is what gets a number. Two texts that differ only
                // in replaced characters, and so come out alike, share one entry.
                if (!writer.conform_text(label->text)) {
                    texts.insert(label->text);
                } else {
                    texts.insert(writer.written_text(label->text));
                    replaced.add(component);
                }
                if (!writer.collect_property_names(label->properties, OasPropertyLevel::Element)) return false;
            }
        for (size_t j = 0; reference_properties && j < component.references.size(); ++j) {
            prefetch_objects(component.references, j);
            const auto& reference = component.references[j];
            if (reference && !writer.collect_property_names(reference->properties, OasPropertyLevel::Element))
                return false;
        }
    }
    if (!writer.collect_property_names(library_properties, OasPropertyLevel::File)) return false;
    if (replaced.count > 0)
        writer.error.warn(replaced.describe("text", "texts",
                                            "with characters outside the OASIS a-string range written with \"*\" "
                                            "in their place"));
    for (const std::string& text : texts) writer.text_numbers.emplace(text, writer.text_numbers.size());
    // Collection stored 0 for each name and string; the real numbers are given once the tables are
    // complete. They follow the tables' own iteration order, in which write_name_table later
    // writes them.
    uint64_t number = 0;
    for (auto& entry : writer.property_name_numbers) entry.second = number++;
    number = 0;
    for (auto& entry : writer.property_string_numbers) entry.second = number++;
    return true;
}

}  // namespace

// Names that the writer leaves out at the given level. The level matters: S_TOP_CELL is passed
// over on the file but written like any other name on a cell, and elements have no such names.
// Collecting and writing must both ask this function, or a name could be written that has no
// number.
bool is_standard_property_name(const std::string& name, OasPropertyLevel level) {
    static const char* const kFile[] = {"S_MAX_SIGNED_INTEGER_WIDTH", "S_MAX_UNSIGNED_INTEGER_WIDTH",
                                        "S_MAX_STRING_LENGTH",        "S_POLYGON_MAX_VERTICES",
                                        "S_PATH_MAX_VERTICES",        "S_TOP_CELL",
                                        "S_BOUNDING_BOXES_AVAILABLE"};
    static const char* const kCell[] = {"S_BOUNDING_BOX", "S_CELL_OFFSET"};
    if (level == OasPropertyLevel::File) return std::find(std::begin(kFile), std::end(kFile), name) != std::end(kFile);
    if (level == OasPropertyLevel::Cell) return std::find(std::begin(kCell), std::end(kCell), name) != std::end(kCell);
    return false;
}

OasWriter::OasWriter(ErrorHandler& error_, bool paths_to_polygons_, int64_t grid_)
    : error(error_), paths_to_polygons(paths_to_polygons_), grid(grid_), records_(error_) {}

// Kind 'n' takes printable ASCII without the space and at least one character; other kinds allow
// the space and the empty string. "A B" therefore fails as a cell name but passes as an a-string.
// Characters are compared as unsigned, so bytes from 0x80 up are rejected as too high.
bool OasWriter::check_string(const std::string& text, char kind, const char* label) {
    if (kind == 'n' && text.empty()) {
        error.set_error(std::string(label) + " must not be empty");
        return false;
    }
    const unsigned char low = kind == 'n' ? 0x21 : 0x20;
    for (unsigned char c : text)
        if (c < low || c > 0x7E) {
            error.set_error(std::string(label) + " contains characters outside the OASIS " + kind + "-string range");
            return false;
        }
    return true;
}

// Returns true when the text needs a replacement, not when it is fine. The replacement is built at
// its first appearance and remembered by the original text, where written_text finds it.
bool OasWriter::conform_text(const std::string& text) {
    const auto outside = [](unsigned char c) { return c < 0x20 || c > 0x7E; };
    if (std::none_of(text.begin(), text.end(), outside)) return false;
    auto [entry, added] = text_replacements.try_emplace(text);
    if (added) {
        // One "*" per character: a UTF-8 sequence is one, and so is each byte that is not part
        // of one.
        std::string& out = entry->second;
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        for (size_t i = 0; i < text.size();) {
            if (!outside(bytes[i])) {
                out += static_cast<char>(bytes[i++]);
                continue;
            }
            // For a two-byte character such as the micro sign, "5 µm" becomes "5 *m". A byte that
            // starts no valid sequence advances by one, so the loop always ends.
            out += '*';
            const ptrdiff_t length = utf8_sequence_at(std::string_view(text).substr(i));
            i += length > 0 ? static_cast<size_t>(length) : 1;
        }
    }
    return true;
}

// Knows only texts that conform_text has seen; others come back unchanged. The result may refer to
// the argument itself, so it must not outlive the text passed in.
const std::string& OasWriter::written_text(const std::string& text) const {
    if (text_replacements.empty()) return text;
    const auto entry = text_replacements.find(text);
    return entry == text_replacements.end() ? text : entry->second;
}

// Writes the length and then the bytes. The bound is tested first, so an oversized string leaves
// nothing in the stream, and an empty one is complete with its length of 0.
bool OasWriter::write_string(OutputStream& stream, const std::string& text, const char* label) {
    if (text.size() > kOasMaxStringBytes) {
        error.set_error(std::string(label) + " exceeds the configured size bound");
        return false;
    }
    const std::string length_label = std::string(label) + " length";
    if (!write_oas_unsigned(stream, text.size(), error, length_label.c_str())) return false;
    return text.empty() ||
           stream.write_counted(reinterpret_cast<const uint8_t*>(text.data()), text.size(), error, label);
}

// Registers whatever write_property_record will look up later: the names, and the strings among
// the values, including those inside arrays. Each gets a provisional 0 that collect_names
// replaces. Names must be n-strings, while value strings are not checked, since they are written
// as binary strings.
bool OasWriter::collect_property_names(const std::shared_ptr<Properties>& properties, OasPropertyLevel level) {
    if (!properties) return true;
    for (const auto& [name, values] : properties->entries) {
        if (is_standard_property_name(name, level)) continue;
        if (!check_string(name, 'n', "OASIS property name")) return false;
        property_name_numbers.emplace(name, 0);
        for (const PropertyValue& value : values) {
            if (const auto* text = std::get_if<std::string>(&value)) property_string_numbers.emplace(*text, 0);
            else if (const auto* items = std::get_if<PropertyArray>(&value))
                for (const PropertyScalar& item : *items)
                    if (const auto* s = std::get_if<std::string>(&item)) property_string_numbers.emplace(*s, 0);
        }
    }
    return true;
}

// Spells out each entry with its explicit number. An empty table writes no record and leaves its
// offset slot untouched.
bool OasWriter::write_name_table(OutputStream& stream, const OasNameNumbers& table, uint64_t record_id, int slot,
                                 const char* label) {
    if (table.empty()) return true;
    // Noted before the first record, since the offset in the END record has to point at the start
    // of the table.
    table_offsets[slot] = stream.bytes_written;
    const std::string record = std::string(label) + " record", string = std::string(label) + " string",
                      reference = std::string(label) + " reference";
    for (const auto& [text, number] : table)
        if (!write_oas_unsigned(stream, record_id, error, record.c_str()) ||
            !write_string(stream, text, string.c_str()) ||
            !write_oas_unsigned(stream, number, error, reference.c_str()))
            return false;
    return true;
}

bool OasWriter::write_properties(OutputStream& stream, const std::shared_ptr<Properties>& properties,
                                 OasPropertyLevel level) {
    // A PROPERTY record belongs to the record before it in the stream. Element records still held
    // back for this stream have to go out first, or the properties would attach to an earlier
    // element.
    if (!properties || properties->entries.empty()) return true;
    // Records waiting for this stream go first.
    if (records_.stream() == &stream && !records_.flush("OASIS record")) return false;
    // Pointers into the entries, sorted by name, make the order of the records independent of how
    // the container iterates, without copying any values.
    std::vector<const std::pair<const std::string, PropertyList>*> entries;
    entries.reserve(properties->entries.size());
    for (const auto& entry : properties->entries)
        if (!is_standard_property_name(entry.first, level)) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : entries) {
        // A name without values still gets a record, with a value count of 0.
        if (entry->second.empty()) {
            if (!write_property_record(stream, entry->first, nullptr, 0)) return false;
            continue;
        }
        // Each value becomes a record of its own, and an array becomes one record with several
        // values. A name with the values 5 and [1, 2] gives two records, with counts of 1 and 2.
        for (const PropertyValue& value : entry->second) {
            bool ok;
            if (const auto* items = std::get_if<PropertyArray>(&value)) {
                ok = write_property_record(stream, entry->first, items->data(), items->size());
            } else {
                // The array branch is there for the compiler only, as std::visit needs a result
                // for each alternative; arrays were handled above.
                const PropertyScalar scalar = std::visit(
                    [](const auto& v) -> PropertyScalar {
                        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, PropertyArray>) return int64_t(0);
                        else return v;
                    },
                    value);
                ok = write_property_record(stream, entry->first, &scalar, 1);
            }
            if (!ok) return false;
        }
    }
    return true;
}

bool OasWriter::write_property_record(OutputStream& stream, const std::string& name, const PropertyScalar* values,
                                      uint64_t count) {
    const auto number = property_name_numbers.find(name);
    if (number == property_name_numbers.end()) {
        error.set_error("OASIS property name is missing from its table");
        return false;
    }
    // The high four bits hold the value count, with 15 meaning that the count follows separately.
    // 0x06 says that the name is given explicitly and by its number, and the lowest bit marks a
    // standard property. Two values give 0x26; twenty give 0xF6 followed by 20.
    const uint8_t info =
        static_cast<uint8_t>(((count < 15 ? count : 15) << 4) | 0x06 | (name == kGdsPropertyName ? 1 : 0));
    if (!write_oas_unsigned(stream, 28, error, "OASIS PROPERTY record") ||
        !write_info(stream, info, "OASIS PROPERTY info") ||
        !write_oas_unsigned(stream, number->second, error, "OASIS PROPNAME reference"))
        return false;
    if (count >= 15 && !write_oas_unsigned(stream, count, error, "OASIS property value count")) return false;
    for (const PropertyScalar* value = values; value != values + count; ++value) {
        // Type 8 holds an unsigned integer and type 9 a signed one, so only negative values take
        // the signed form.
        if (const auto* i = std::get_if<int64_t>(value)) {
            const bool ok = *i >= 0 ? write_oas_unsigned(stream, 8, error, "OASIS unsigned property type") &&
                                          write_oas_unsigned(stream, static_cast<uint64_t>(*i), error,
                                                             "OASIS unsigned property value")
                                    : write_oas_unsigned(stream, 9, error, "OASIS signed property type") &&
                                          write_oas_signed(stream, *i, error, "OASIS signed property value");
            if (!ok) return false;
        } else if (const auto* d = std::get_if<double>(value)) {
            if (!write_real(stream, "OASIS property real", *d)) return false;
        } else {
            // A string is written as type 14, a reference to a binary string in the PROPSTRING
            // table. A failed lookup means that collect_property_names did not see this value, and
            // it ends the export.
            const auto string = property_string_numbers.find(std::get<std::string>(*value));
            if (string == property_string_numbers.end()) {
                error.set_error("OASIS property string is missing from its table");
                return false;
            }
            if (!write_oas_unsigned(stream, 14, error, "OASIS binary property-string type") ||
                !write_oas_unsigned(stream, string->second, error, "OASIS PROPSTRING reference"))
                return false;
        }
    }
    return true;
}

// Infinities and NaN have no rational form, so they are refused before the conversion. Type 7 is
// the eight-byte IEEE double.
bool OasWriter::write_real(OutputStream& stream, const char* label, double value) {
    if (!std::isfinite(value)) {
        error.set_error(std::string(label) + " must be finite");
        return false;
    }
    return write_oas_real(stream, exact_rational_of(value), 7, error);
}

// The info byte must go out raw: written as an OASIS unsigned integer, a value from 128 up, such
// as 0x86, would take two bytes. This path has to advance bytes_written itself, or offsets taken
// from it later would be too small.
bool OasWriter::write_info(OutputStream& stream, uint8_t info, const char* label) {
    const uint64_t before = stream.bytes_written;
    if (stream.write(&info, 1, error)) {
        ++stream.bytes_written;
        return true;
    }
    // A message already set by the stream is more precise and is kept.
    if (!error.has_error()) report_stream_error(error, before, label, "write failed");
    return false;
}

// Walks depth first along the placements and returns a component that lies on a cycle, or null.
// The states last from call to call, so a component reached from several roots is walked once. For
// A placing B and B placing A, both are in state 1 when A is met again, and A is returned.
const Component* OasCycleSearch::find(const Component& component) {
    // 0 unvisited, 1 on the current path, 2 done. An explicit stack: deep hierarchies do not
    // grow the native stack.
    struct Frame {
        const Component* component;
        size_t next;
    };
    auto& first = states_[&component];
    if (first == 2) return nullptr;
    if (first == 1) return &component;
    first = 1;
    std::vector<Frame> stack{{&component, 0}};
    while (!stack.empty()) {
        // This reference is dead once push_back below has run, as the stack may move; it is
        // fetched again at each turn.
        Frame& frame = stack.back();
        const auto& references = frame.component->references;
        if (frame.next == references.size()) {
            states_[frame.component] = 2;
            stack.pop_back();
            continue;
        }
        prefetch_objects(references, frame.next);
        const Reference* reference = references[frame.next++].get();
        if (!reference) continue;
        // Noted before the tests below, so that properties count even on a reference that is not
        // followed.
        if (reference->properties && !reference->properties->entries.empty()) reference_properties = true;
        // A reference without a component, or repeated zero times, places nothing and cannot close
        // a cycle.
        if (!reference->component || reference->repetition.columns == 0 || reference->repetition.rows == 0) continue;
        const Component* source = reference->component.get();
        const Placed* known = placed_.find(source);
        if (!known) {
            // The walk follows the component that takes the source's place in the export, if there
            // is one, since the cycle matters among the cells being written. The answer is
            // remembered per source, with a pointer to the target's state; states_ must therefore
            // keep its values in place while it grows.
            const auto substitute = map_.find(source);
            const Component* target = substitute != map_.end() ? substitute->second.get() : source;
            placed_.remember(source, Placed{target, &states_[target]});
            known = placed_.find(source);
        }
        const Component* target = known->target;
        int& state = *known->state;
        if (state == 2) continue;
        if (state == 1) return target;
        state = 1;
        stack.push_back({target, 0});
    }
    return nullptr;
}

// Checks and collects first, then writes START, the file's properties, the cells, the four name
// tables and END. The order is fixed by the numbers, which the bodies need, and by the table
// offsets, which are known only after the bodies.
bool write_oas_layout(const std::string& path, const std::vector<std::shared_ptr<Component>>& components,
                      bool paths_to_polygons, unsigned compression_level,
                      std::shared_ptr<Properties> library_properties, const ComponentCallback& callback,
                      ErrorHandler& error) {
    if (compression_level > 9) {
        error.set_error("OASIS compression level must be between 0 and 9");
        return false;
    }
    ExportList list;
    ExportMap map;
    ExportPlacements placements;
    if (!prepare_export_components(components, list, map, callback, error, &placements)) return false;
    // The search follows the placements again, unless collecting them showed there is no cycle.
    bool reference_properties = placements.properties;
    if (!placements.known || placements.cycle) {
        OasCycleSearch cycles(map);
        for (const auto& component : list)
            if (const Component* cycle = cycles.find(*component)) {
                error.set_error("OASIS export does not support reference cycles involving component '" + cycle->name +
                                "'");
                return false;
            }
        reference_properties = cycles.reference_properties;
    }
    OasWriter writer(error, paths_to_polygons, config.grid);
    // The writer keeps a pointer to the map, which is declared earlier in this function and so
    // outlives it.
    writer.prepared = &map;
    // Runs before the file is opened, so an unusable name is reported before this function opens
    // the path.
    if (!collect_names(writer, list, library_properties, reference_properties)) return false;

    FileOutputStream file(path, error);
    if (!file.is_open()) return false;
    if (!write_start(writer, file) || !writer.write_properties(file, library_properties, OasPropertyLevel::File))
        return false;
    CellBodyBatch bodies(writer, file, compression_level);
    for (uint64_t i = 0; i < list.size(); ++i) {
        const Component& component = *list[i];
        // OASIS modal variables return to their defaults at each CELL record, so a body must not
        // lean on values left by the previous one.
        writer.reset_modal_state();
        // An estimate for reserving memory only; labels are not counted, and the body may grow
        // past it.
        uint64_t elements = component.references.size();
        for (const auto& [layer, structures] : component.structures) elements += structures.size();
        MemoryOutputStream& body = bodies.start_body(elements);
        writer.next_cell = i + 1 < list.size() ? list[i + 1].get() : nullptr;
        if (!writer.write_properties(body, component.properties, OasPropertyLevel::Cell) ||
            !writer.write_cell_elements(body, component)) {
            // Cells finished earlier may still wait in the batch. They are written even now, so
            // that the file's contents and the reported error match writing cell by cell.
            bodies.abandon(i);
            return false;
        }
        if (!bodies.add(i)) return false;
    }
    // Pushes out the last partial batch, so that bytes_written below is the true start of the
    // CELLNAME table.
    if (!bodies.finish()) return false;
    if (!list.empty()) {
        // Slots 0 to 3 follow the order the END record prescribes: cell names, text strings,
        // property names, property strings.
        writer.table_offsets[0] = file.bytes_written;
        for (uint64_t i = 0; i < list.size(); ++i)
            if (!write_oas_unsigned(file, 4, error, "OASIS CELLNAME record") ||
                !writer.write_string(file, list[i]->name, "OASIS CELLNAME string") ||
                !write_oas_unsigned(file, i, error, "OASIS CELLNAME reference"))
                return false;
    }
    if (!writer.write_name_table(file, writer.text_numbers, 6, 1, "OASIS TEXTSTRING") ||
        !writer.write_name_table(file, writer.property_name_numbers, 8, 2, "OASIS PROPNAME") ||
        !writer.write_name_table(file, writer.property_string_numbers, 10, 3, "OASIS PROPSTRING") ||
        !write_end(writer, file))
        return false;
    // These totals are complete only after every cell has been encoded, so a failed export does
    // not reach them.
    if (writer.dropped_paths.count > 0) error.warn(dropped_paths_warning(writer.dropped_paths));
    if (writer.dropped_shapes.count > 0) error.warn(dropped_shapes_warning(writer.dropped_shapes));
    // Buffered bytes may fail to reach the disk as late as this, so the export succeeds only if
    // both the flush and the close do.
    return file.flush(error) && file.close(error);
}

bool write_component_oas(const std::shared_ptr<Component>& component, std::string& file_name, bool paths_to_polygons,
                         unsigned compression_level, std::shared_ptr<Properties> library_properties,
                         const ComponentCallback& callback, ErrorHandler& error) {
    // Stored in the caller's string, which tells the caller where the file went.
    if (file_name.empty()) file_name = default_layout_file_name(component->name, ".oas");
    const bool written =
        write_oas_layout(file_name, std::vector<std::shared_ptr<Component>>{component}, paths_to_polygons,
                         compression_level, std::move(library_properties), callback, error);
    // Makes sure a failure comes with a message, even where the step that returned false set none.
    if (!written && !error.has_error()) error.set_error(kOasPreparationError);
    return written;
}

}  // namespace rindle::layout
