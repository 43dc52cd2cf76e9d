#pragma once
// Object file streams: the binary container in which every core object is stored once,
// as one record, and referred to by the byte offset of that record (its location).
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base_type.h"
#include "core/error_handler.h"
#include "core/record_registry.h"
#include "core/replacing_file.h"

namespace rindle {

class Properties;

// Malformed stored data met while reading; the object readers record its text as the error.
class TsrFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr uint16_t kTsrVersion = 7;
constexpr size_t kTsrHeaderSize = 26;
constexpr int kTsrTypeVersionCount = 36;

// Encoding primitives; they write to any byte output and never fail by themselves.
void write_tsr_uint(std::ostream& out, uint64_t value);
void write_tsr_int(std::ostream& out, int64_t value);
// The bytes that write_tsr_uint and write_tsr_int write, put at `bytes` (room for
// kTsrVarintMax); the count is returned. For writers that gather many values before writing.
constexpr size_t kTsrVarintMax = 9;
inline size_t encode_tsr_uint(char* bytes, uint64_t value);
inline size_t encode_tsr_int(char* bytes, int64_t value);
void write_tsr_byte(std::ostream& out, uint8_t value);
void write_tsr_double(std::ostream& out, double value);
// A 32-bit length (longer texts are cut to 2^32 - 1 bytes), then the bytes.
void write_tsr_string(std::ostream& out, const std::string& text);
void write_tsr_string(std::ostream& out, const char* data, size_t size);
// Bytes as they are (gathered by a caller from the encoders above).
void write_tsr_bytes(std::ostream& out, const char* data, size_t size);

struct TableEntry {
    uint64_t location = 0;
    uint8_t kind = 0;
};

using TsrObjectId = std::array<uint8_t, 16>;

// The objects written to a stream, by identifier, kept in identifier order so that the trailer's
// table is read off without sorting. Identifiers are random, so the leading bits of one tell where
// it lies among all the others: each entry sits at or shortly behind the cell that its leading
// bits name (its home), and the entries of a run of occupied cells are ordered. A lookup then
// costs one memory access, which matters when the table of a large file fits in no cache.
// Identifiers that callers chose (not spread evenly) can make long runs; the table then moves
// its entries to a hash index and sorts them when they are taken.
// Identifiers known to be new (made for an object while it is being stored) need no lookup:
// their entries are kept in the order added, apart, and put in order when the table is taken (or
// once lookups that may meet them have read many), so that a write of many new objects reads none
// of the table.
class TsrWrittenTable {
public:
    // The entry of an identifier, if there is one (maybe_new as for insert).
    std::optional<TableEntry> find(const TsrObjectId& id, bool maybe_new = true);
    // Makes the identifier's entry (location 0, kind 0) and returns true when there is none;
    // otherwise puts the entry in `found` and returns false. `hint` is for set and erase. A
    // caller that knows the identifier is not among the new entries passes maybe_new false: the
    // new entries then stay apart.
    bool insert(const TsrObjectId& id, TableEntry& found, size_t& hint, bool maybe_new = true);
    // Makes the entry (location 0, kind 0) of an identifier that has none, without looking: the
    // caller knows it is new. Returns the hint for set and erase.
    size_t insert_new(const TsrObjectId& id);
    bool has_new() const { return new_count_ > 0; }
    // The entry of an identifier that insert made (the hint speeds up finding it; it may be out
    // of date when entries stored meanwhile moved the table to another form).
    void set(const TsrObjectId& id, size_t hint, const TableEntry& entry);
    void erase(const TsrObjectId& id, size_t hint);
    // Room for `count` more entries without growing. An empty table takes its room when entries
    // first come to it with no new ones waiting: a write of new objects leaves it small.
    void reserve(size_t count);
    // Fetches the cells where a lookup of the identifier begins (a hint; nothing is read). Kept
    // apart from its callers: the compiler takes a function that only prefetches for one
    // without effects and drops the calls to it.
    [[gnu::noipa]] void prefetch(const TsrObjectId& id) const;
    size_t size() const { return live_ + new_live_; }
    // Calls each(entry) for the entries ordered by identifier, bytes compared as unsigned
    // numbers with the first byte most significant; the table is left empty.
    template <class Each>
    void take_sorted(Each&& each) {
        // The new entries, ordered part by part, go out between the others where they belong.
        std::vector<Cell> added;
        size_t part = 0, next = 0;
        const auto before = [&](uint64_t high, uint64_t low) {
            for (;;) {
                for (; next < added.size() &&
                       (added[next].high != high ? added[next].high < high : added[next].low < low);
                     ++next)
                    each(unpack(added[next].value));
                if (next < added.size() || part == 256 || new_count_ == 0) return;
                sorted_part(part++, added);
                next = 0;
            }
        };
        if (!hashed_) {
            // A table that only new entries took is left unread. Each cell is cleared as it is
            // read, while in cache: the cells, all free again, are kept for the next table.
            if (live_ > 0)
                for (Cell& cell : cells_) {
                    if (cell.value == kEmpty) continue;
                    before(cell.high, cell.low);
                    each(unpack(cell.value));
                    cell = Cell{0, 0, kEmpty};
                    --live_;
                }
        } else {
            for (const Item& item : sorted_items()) {
                before(item.high, item.low);
                each(item.entry);
            }
        }
        before(~uint64_t(0), ~uint64_t(0));
        for (; next < added.size(); ++next) each(unpack(added[next].value));
        clear();
    }
    void clear();

private:
    // Large arrays lie on huge pages where the system allows: lookups land anywhere in them,
    // and on small pages each one also waits for a page-table walk (and prefetches that miss
    // the translation buffer may be dropped).
    template <class U>
    struct SlotAllocator {
        using value_type = U;
        SlotAllocator() = default;
        template <class V>
        SlotAllocator(const SlotAllocator<V>&) {}
        U* allocate(size_t count) { return static_cast<U*>(allocate_slots(count * sizeof(U))); }
        void deallocate(U* slots, size_t) { std::free(slots); }
        bool operator==(const SlotAllocator&) const { return true; }
    };
    static void* allocate_slots(size_t bytes);

    // Ordered cells, 24 bytes: the identifier's bytes 0-7 and 8-15 big-endian, and the entry as
    // the complement of location << 8 | kind (kEmpty, zero: a free cell; locations beyond 56 bits,
    // which only a failed output gives, read back as that of a failed output).
    struct Cell {
        uint64_t high, low, value;
    };
    static constexpr uint64_t kEmpty = 0;
    static constexpr uint64_t kFailedLocation = (uint64_t(1) << 56) - 1;
    // Hints of entries among the new ones carry this bit, their part above kPartShift and their
    // index in the part below.
    static constexpr size_t kNewHint = size_t(1) << 63;
    static constexpr int kPartShift = 40;
    // A run that reaches this far behind a home means the identifiers are not spread evenly.
    static constexpr size_t kMaxRun = 256;
    static uint64_t pack(const TableEntry& entry) {
        return ~((std::min(entry.location, kFailedLocation) << 8) | entry.kind);
    }
    static TableEntry unpack(uint64_t value) {
        const uint64_t location = ~value >> 8;
        return TableEntry{location == kFailedLocation ? ~uint64_t(0) : location, static_cast<uint8_t>(~value)};
    }
    // The cells' storage. A free cell is all zero, so a new table takes memory that is zero
    // already and is not written through before use: at a million entries that is 38 MB.
    // Large arrays whose cells are all free again are kept for the next table of the process
    // (one at a time, the latest; see recycle): memory fresh from the system costs a fault and
    // the system's clearing for every page, and on virtual machines that hand freed memory back
    // to their host, much more for large pages.
    class CellArray {
    public:
        CellArray() = default;
        explicit CellArray(size_t size);
        CellArray(CellArray&& other) noexcept
            : memory_(other.memory_), data_(other.data_), size_(other.size_), room_(other.room_) {
            other.memory_ = nullptr;
            other.data_ = nullptr;
            other.size_ = 0;
            other.room_ = 0;
        }
        CellArray& operator=(CellArray&& other) noexcept {
            std::swap(memory_, other.memory_);
            std::swap(data_, other.data_);
            std::swap(size_, other.size_);
            std::swap(room_, other.room_);
            return *this;
        }
        CellArray(const CellArray&) = delete;
        CellArray& operator=(const CellArray&) = delete;
        ~CellArray() { std::free(memory_); }
        // Gives the storage, whose cells must all be free, to the next table; left empty.
        void recycle();
        Cell& operator[](size_t i) { return data_[i]; }
        const Cell& operator[](size_t i) const { return data_[i]; }
        size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        Cell* begin() { return data_; }
        Cell* end() { return data_ + size_; }
        const Cell* begin() const { return data_; }
        const Cell* end() const { return data_ + size_; }

    private:
        static constexpr size_t kHugePage = size_t(2) << 20;
        void* memory_ = nullptr;
        Cell* data_ = nullptr;
        size_t size_ = 0;
        size_t room_ = 0;  // cells from data_ on, all zero beyond size_
    };
    size_t home(uint64_t high) const {
        return static_cast<size_t>((static_cast<unsigned __int128>(high) * capacity_) >> 64);
    }
    // The cell that holds the identifier, or the cell before which it belongs.
    size_t seek(uint64_t high, uint64_t low) const;
    // Room for one more entry: the cells grow, or the entries move to the hash index.
    void make_room();
    // Makes the entry in cell i, where seek put it (the run behind moves up), or else, when that
    // run grows too long, in the hash index; returns its hint.
    size_t put(size_t i, uint64_t high, uint64_t low, uint64_t value);
    // The new entries go into the table, in identifier order (cells are then visited in order).
    void settle();
    // Looks for the identifier among the new entries (settling them when lookups read many);
    // true with its entry and hint when it is there.
    bool among_new(uint64_t high, uint64_t low, TableEntry& found, size_t& hint);
    // The new entries of a part without erased ones, ordered by identifier, into `sorted`.
    void sorted_part(size_t part, std::vector<Cell>& sorted) const;
    // Gives each part room for `room` entries.
    void grow_new(size_t room);
    // Forgets the new entries (their room stays).
    void drop_new();
    // Rebuilds the cells with room for `count` entries; false when the identifiers make a run
    // too long (the caller then moves to the hash index).
    bool rebuild(size_t count);
    void move_to_hashed();

    // Hash index (identifiers not spread evenly): entries kept in the order written and found
    // through an open-addressing index of their hashes.
    // 32 bytes: an erased item is marked by its kind.
    struct Item {
        uint64_t high, low;  // the identifier's bytes 0-7 and 8-15, big-endian
        TableEntry entry;
    };
    static_assert(sizeof(TableEntry) == 16);
    static constexpr uint8_t kErased = 0xFF;
    // 8 bytes: the low half of the identifier's hash and the item's index + 1 (0: empty).
    // Tables stay below 2^31 items, so the slot index fits in the stored half.
    struct Slot {
        uint32_t hash;
        uint32_t item;
    };
    using Items = std::vector<Item, SlotAllocator<Item>>;
    // The slot that holds the identifier, or the empty slot where it belongs.
    size_t probe(uint64_t hash, uint64_t high, uint64_t low) const;
    void grow(size_t size);
    bool hashed_insert(uint64_t high, uint64_t low, TableEntry& found, size_t& hint);
    // An item for an identifier taken to be new (one already there keeps its slot).
    size_t hashed_add(uint64_t high, uint64_t low, const TableEntry& entry);
    // A hint that names a new entry of the identifier becomes its index there (true); one that
    // named a new entry since settled becomes SIZE_MAX, for the table to look the entry up.
    bool new_place(uint64_t high, uint64_t low, size_t& hint) const;
    // The item of a live identifier, from the hint or else by its hash; false when there is none.
    bool hashed_place(uint64_t high, uint64_t low, size_t& hint) const;
    // The live items ordered by identifier; the table is left empty but for its new entries.
    Items sorted_items();

    CellArray cells_;
    size_t capacity_ = 0;  // homes lie in [0, capacity_); cells_ has kMaxRun more
    bool hashed_ = false;
    Items items_;
    std::vector<Slot, SlotAllocator<Slot>> slots_;
    size_t live_ = 0;
    size_t reserved_ = 0;
    // New entries in 256 parts by their leading byte, each in the order added in a room of
    // part_room_ cells (an erased one is an empty cell): when they are taken, each part is put
    // in order alone, in cache.
    struct FreeSlots {
        void operator()(Cell* cells) const { std::free(cells); }
    };
    std::unique_ptr<Cell[], FreeSlots> new_;
    size_t part_room_ = 0, new_room_wanted_ = 0;
    std::array<size_t, 256> part_size_{};
    size_t new_live_ = 0, new_count_ = 0;
    // Entries that lookups read in the parts since they were last settled.
    size_t new_scanned_ = 0;
};

// Growable in-memory output behind an ostream; the record being produced is built in one and
// reused for the next record of the same nesting depth.
class TsrRecordBuffer : public std::streambuf {
public:
    TsrRecordBuffer();
    std::ostream& out() { return out_; }
    void reset();
    const char* data() const { return pbase(); }
    size_t size() const { return static_cast<size_t>(pptr() - pbase()); }

protected:
    int_type overflow(int_type byte) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;

private:
    void reserve(size_t extra);
    std::vector<char> storage_;
    std::ostream out_;
};

struct LoadedEntry {
    std::shared_ptr<BaseType> object;
    uint8_t kind = 0;  // 0 with no object: being read, or its reading failed
};

// The object table of a file being read: the locations and kinds that the trailer lists, with the
// objects loaded from them, ordered by location. A lookup starts next to the previous one, since
// records are mostly read in the order they were written.
class TsrFileTable {
public:
    // Entries in trailer order; of two entries for one location the later stands.
    void assign(const std::vector<TableEntry>& entries);
    // The entry at a location, null when none; `next` becomes the location of the following
    // entry (the end of this one's record), or UINT64_MAX for the last.
    LoadedEntry* find(uint64_t location, uint64_t& next);
    LoadedEntry* find(uint64_t location) {
        uint64_t next;
        return find(location, next);
    }
    // Calls f(location, entry) for every location, in file order.
    template <class F>
    void for_each(F&& f) const {
        for (const Item& item : items_) f(item.location, item.entry);
    }
    void clear();

private:
    struct Item {
        uint64_t location;
        LoadedEntry entry;
    };
    // The index of the location's item; the item count when there is none.
    size_t position(uint64_t location);

    std::vector<Item> items_;
    size_t last_ = 0;
};

using TsrComponentList = std::vector<std::shared_ptr<BaseType>>;
using TsrNameSet = std::set<std::string>;
using TsrNameVersionSet = std::set<std::pair<std::string, std::string>>;

class AbstractTsrStream : public BaseType {
public:
    enum Mode : int { kRead = 0, kWrite = 1 };

    AbstractTsrStream(int mode) : BaseType(ObjectKind::Store), mode(mode) {}
    ~AbstractTsrStream() override = default;

    std::string to_string(bool repr) const override;

    virtual void close(ErrorHandler& error) = 0;
    virtual TsrNameSet component_names(bool only_explicit, ErrorHandler& error) = 0;
    virtual TsrNameVersionSet technology_names(bool only_explicit, ErrorHandler& error) = 0;
    virtual TsrComponentList load_all_components(bool only_explicit, ErrorHandler& error) = 0;
    virtual TsrComponentList load_component(const std::string& name, ErrorHandler& error) = 0;
    virtual TsrComponentList load_all_technologies(bool only_explicit, ErrorHandler& error) = 0;
    virtual TsrComponentList load_technology(const std::string& name, const std::string& version,
                                             ErrorHandler& error) = 0;

    // Grid and tolerance (internal units) that a file of an older version keeps in its header.
    virtual bool legacy_units(int64_t& grid, int64_t& tolerance) const { return false; }

    // Opens a file for reading with the reader its version asks for; null when it cannot be opened.
    static std::shared_ptr<AbstractTsrStream> open(const std::string& filename, ErrorHandler& error);

    std::shared_ptr<std::iostream> stream;
    uint16_t version = kTsrVersion;
    int mode;
    bool closed = false;
};

// The reader of files older than the current version plugs in here.
struct LegacyTsrReader {
    std::shared_ptr<AbstractTsrStream> (*open_file)(const std::string& filename, ErrorHandler& error) = nullptr;
    std::shared_ptr<AbstractTsrStream> (*open_bytes)(std::shared_ptr<std::iostream> bytes,
                                                     ErrorHandler& error) = nullptr;
};
extern LegacyTsrReader legacy_tsr_reader;

// The header checks of a file older than the current version, for when no legacy reader is
// plugged in; false (error recorded) when the bytes are not such a file.
bool check_legacy_tsr_header(const std::string& bytes, ErrorHandler& error);

class TsrStream : public AbstractTsrStream {
public:
    TsrStream(const std::string& filename, int mode, ErrorHandler& error);
    TsrStream(std::shared_ptr<std::iostream> bytes, int mode, ErrorHandler& error);
    ~TsrStream() override;
    TsrStream(const TsrStream&) = delete;
    TsrStream& operator=(const TsrStream&) = delete;

    // A stream that writes a file replaces the file at its name here (written beside it until
    // then), unless an error was recorded: the file is then left as it was.
    void close(ErrorHandler& error) override;
    // Ends a writing stream without its file: the file at the name stays as it was.
    void discard();
    TsrNameSet component_names(bool only_explicit, ErrorHandler& error) override;
    TsrNameVersionSet technology_names(bool only_explicit, ErrorHandler& error) override;
    TsrComponentList load_all_components(bool only_explicit, ErrorHandler& error) override;
    TsrComponentList load_component(const std::string& name, ErrorHandler& error) override;
    TsrComponentList load_all_technologies(bool only_explicit, ErrorHandler& error) override;
    TsrComponentList load_technology(const std::string& name, const std::string& version, ErrorHandler& error) override;

    // ---- Writing ----

    // Stores the object once (keyed by its identifier) and returns its location: 0 for a null
    // object and for an object whose record is still being produced (a cycle is cut there).
    // A record whose writer fails is neither appended nor listed; the result is then 0.
    template <class T>
    uint64_t write_object(const std::shared_ptr<T>& object, bool is_explicit, ErrorHandler& error) {
        return write_base_object(std::shared_ptr<BaseType>(object), is_explicit, error);
    }
    // The caller holds the object until the call returns, whatever runs meanwhile (code that a
    // record runs could reset a pointer held elsewhere): the record's writer takes no reference.
    uint64_t write_base_object(const std::shared_ptr<BaseType>& object, bool is_explicit, ErrorHandler& error);
    // The object's entry, if it is stored or its record is being produced (its identifier is
    // made when it has none). Looks among the table's waiting new entries only when the object
    // may be one of them.
    std::optional<TableEntry> written_entry(BaseType& object);
    // Stores the object and writes its location; false when it could not be stored ("Error in
    // object serialization." when the writer recorded no reason).
    template <class T>
    bool write_location(std::ostream& out, const std::shared_ptr<T>& object, ErrorHandler& error) {
        const uint64_t location = write_object(object, false, error);
        if (location == 0) {
            if (!error.has_error()) error.set_error("Error in object serialization.");
            return false;
        }
        write_tsr_uint(out, location);
        return true;
    }
    // A map from name to object: the count, then each name with the object's location.
    template <class Map>
    bool write_named_locations(std::ostream& out, const Map& objects, ErrorHandler& error) {
        write_tsr_uint(out, objects.size());
        for (const auto& [name, object] : objects) {
            write_tsr_string(out, name);
            if (!write_location(out, object, error)) return false;
        }
        return true;
    }
    // For callers that store many objects: room in the table for `count` more, and the
    // memory that storing the given objects will read fetched ahead (their table slots and
    // what their records read first), without waiting for it. Objects without an identifier
    // get it here (null ones are skipped). Objects to be named in the file's list of explicit
    // objects (are_explicit) get room there too.
    void reserve_objects(size_t count, bool are_explicit) {
        written_objects.reserve(count);
        // At least doubled, as the table grows: callers that store one object at a time too.
        if (are_explicit && explicit_objects.capacity() - explicit_objects.size() < count)
            explicit_objects.reserve(std::max(explicit_objects.size() + count, 2 * explicit_objects.capacity()));
    }
    // Objects without an identifier get it here, many at a time (null ones are skipped).
    void identify_objects(BaseType* const* objects, size_t count);
    // The object's table cells and what its record reads first, fetched ahead.
    void touch_object(const BaseType& object);

    // Record head: kind tag, then (when the stream stores properties) the properties' location.
    void write_type_header(std::ostream& out, const BaseType& object, uint8_t type_version, ErrorHandler& error);

    // ---- Reading ----

    // The object stored at a location, loaded once per stream and shared by later references;
    // null (with the reason recorded) when it cannot be loaded, null without an error when the
    // object there is not a T.
    template <class T>
    std::shared_ptr<T> read_object(uint64_t location, bool required, const char* name, ErrorHandler& error) {
        auto object = read_located(location, required, name, error, record_class_key<T>(), 0,
                                   [](const BaseType& o) { return dynamic_cast<const T*>(&o) != nullptr; });
        return std::dynamic_pointer_cast<T>(object);
    }
    // The same, read by the reader of a kind tag (any object of that kind is accepted).
    std::shared_ptr<BaseType> read_object_of_kind(uint64_t location, uint8_t kind, bool required, const char* name,
                                                  ErrorHandler& error);

    bool read_type_header(ObjectKind expected, uint8_t highest_version, std::shared_ptr<Properties>& properties,
                          ErrorHandler& error);
    uint8_t peek_kind_tag();

    // Primitive reads at the input position; reading past the end throws TsrFormatError.
    uint8_t read_byte();
    uint64_t read_uint();
    int64_t read_int();
    // `count` values of read_int, in order (a point list's run of them decoded in one loop).
    void read_ints(int64_t* values, uint64_t count);
    uint32_t read_uint32();
    double read_double();
    std::string read_bytes(uint64_t count);
    // A count of items that take at least `min_item_bytes` each; refused when the bytes left
    // cannot hold that many, so nothing is allocated for a damaged count.
    uint64_t read_count(uint64_t min_item_bytes = 1);
    uint64_t bytes_left() const;
    uint64_t input_position() const { return input_position_; }
    void seek_input(uint64_t position);

    // Points the input at other bytes (the configuration block) and back.
    class InputSwap {
    public:
        InputSwap(TsrStream& stream, const std::string& bytes);
        ~InputSwap();
        InputSwap(const InputSwap&) = delete;
        InputSwap& operator=(const InputSwap&) = delete;

    private:
        TsrStream& stream_;
        const char* saved_window_;
        uint64_t saved_window_start_, saved_window_end_;
        uint64_t saved_size_, saved_position_;
        bool saved_swapped_;
    };

    std::array<uint8_t, 37> type_versions{};
    TsrWrittenTable written_objects;
    TsrFileTable file_table;
    std::vector<TableEntry> explicit_objects;
    std::string config_data;
    bool store_properties = true;
    bool store_config = true;

private:
    void init_header(ErrorHandler& error);
    void read_header(ErrorHandler& error);
    void read_file_table(uint64_t table_offset, ErrorHandler& error);
    // The reader is looked up only when the object must be read: the one registered for the
    // class `reader_class` (record_class_key), or with a null class the one of `reader_kind`.
    std::shared_ptr<BaseType> read_located(uint64_t location, bool required, const char* name, ErrorHandler& error,
                                           const void* reader_class, uint8_t reader_kind,
                                           bool (*is_a)(const BaseType&));
    TsrComponentList load_all_of_kind(ObjectKind kind, bool only_explicit, const char* name, ErrorHandler& error);
    void read_raw(char* destination, uint64_t count);
    // Points the input window at the cached block that holds the input position.
    void load_window();

    // Output: records are appended at the end, whose offset is counted here (asking the
    // stream for its position would flush it).
    void append_output(const char* data, size_t size);
    uint64_t output_location() const;
    uint64_t output_size_ = 0;
    std::vector<std::unique_ptr<TsrRecordBuffer>> record_buffers_;
    // Locations in `explicit_objects`, once an object already stored is named again.
    std::unordered_set<uint64_t> explicit_locations_;
    size_t record_depth_ = 0;
    // identify_objects marks the objects it gives identifiers with mint_mark_ (unique to this
    // stream, renewed when identifiers were assigned since, as counted by mint_assigned_), and
    // the writer marks an object whose entry it makes without a lookup with that mark and
    // kWrittenMark. Until an identifier is assigned (set_id, the one way for two objects to share
    // one), an identifier made for the stream is in no entry before its object's first record,
    // and only an object with the written mark can have its identifier among the table's waiting
    // new entries.
    uint32_t mint_mark_ = 0;
    uint64_t mint_assigned_ = 0;
    // assigned_ids when the table's first waiting new entry came.
    uint64_t new_assigned_ = 0;
    // mint_mark_, made or renewed as needed.
    uint32_t current_mint_mark();
    // Writing streams are counted while open. A stream that began while no other was open, with
    // none begun since, and no identifier ever assigned in the process (every identifier is its
    // object's alone), marks every object it writes: an object without its written mark is then
    // in no entry and needs no lookup. Otherwise objects that have their identifiers are looked
    // up (another stream's marks may have replaced this one's).
    void begin_writing();
    void end_writing();
    bool surely_unwritten(const BaseType& object);
    bool sole_writer_ = false, counted_writer_ = false;
    uint64_t writer_number_ = 0;

    // Input: reads go through a few cached blocks of the file, so that seeking from a record
    // to the records it refers to and back rereads nothing. While the input is swapped to
    // other bytes, the window covers them whole.
    struct InputBlock {
        uint64_t start = 0;
        uint64_t last_use = 0;
        std::vector<char> bytes;
    };
    std::vector<InputBlock> input_blocks_;
    uint64_t block_clock_ = 0;
    const char* window_ = nullptr;
    uint64_t window_start_ = 0, window_end_ = 0;
    bool input_swapped_ = false;

    // Reads stop at input_size_: the end of the record being read (the next record's location or
    // the trailer), so that a damaged field cannot take bytes of the records behind it.
    uint64_t input_size_ = 0;
    uint64_t input_position_ = 0;
    uint64_t file_size_ = 0;
    uint64_t trailer_offset_ = 0;
    int read_depth_ = 0;
    // The file of a writing stream that opened it itself.
    std::unique_ptr<ReplacingStreamFile> replacing_;
};

// The byte form of one object: a complete in-memory stream with the given flags.
std::string to_tsr_bytes(const std::shared_ptr<BaseType>& object, bool with_properties, bool with_config,
                         ErrorHandler& error);

std::string read_tsr_string(TsrStream& stream);

// Lowercase hexadecimal without leading zeros, as locations appear in messages.
std::string tsr_hex(uint64_t value);

// ---------------------------------------------------------------------------------------------
// Varint encoding, inline: records write two of them per point.

// First value of each varint length (index = number of bytes after the lead byte).
inline constexpr uint64_t kTsrVarintOffset[9] = {
    0,
    128ull,
    16512ull,
    2113664ull,
    270549120ull,
    34630287488ull,
    4432676798592ull,
    567382630219904ull,
    72624976668147840ull,
};

inline size_t encode_tsr_uint(char* bytes, uint64_t value) {
    if (value < 128) {
        bytes[0] = static_cast<char>(value);
        return 1;
    }
    if (value < kTsrVarintOffset[2]) {
        // Two bytes, the form of most point deltas: the lead's six low bits, then the rest.
        const uint64_t w = value - kTsrVarintOffset[1];
        bytes[0] = static_cast<char>(0x80 | (w & 0x3F));
        bytes[1] = static_cast<char>(w >> 6);
        return 2;
    }
    if (value >= kTsrVarintOffset[8]) {
        bytes[0] = static_cast<char>(0xFF);
        for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        return 9;
    }
    int n = 2;
    while (value >= kTsrVarintOffset[n + 1]) ++n;
    const uint64_t w = value - kTsrVarintOffset[n];
    const int low_bits = 7 - n;
    const unsigned lead = ((0xFFu << (8 - n)) & 0xFFu) | static_cast<unsigned>(w & ((1u << low_bits) - 1));
    bytes[0] = static_cast<char>(lead);
    // All eight bytes of the rest at once (the room is there); the count says how many belong.
    const uint64_t rest = w >> low_bits;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes + 1, &rest, 8);
    } else {
        for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<char>((rest >> (8 * i)) & 0xFF);
    }
    return static_cast<size_t>(n + 1);
}

inline size_t encode_tsr_int(char* bytes, int64_t value) {
    // Magnitude and sign without branches (signs of point deltas follow no pattern); INT64_MIN
    // counts as -INT64_MAX.
    const uint64_t sign = static_cast<uint64_t>(value >> 63);  // all ones for a negative value
    uint64_t magnitude = (static_cast<uint64_t>(value) ^ sign) - sign;
    magnitude -= magnitude >> 63;
    return encode_tsr_uint(bytes, 2 * magnitude + (sign & 1));
}

}  // namespace rindle
