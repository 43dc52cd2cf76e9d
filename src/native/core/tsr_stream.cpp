#include "core/tsr_stream.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/config_records.h"
#include "core/hash_combine.h"
#include "core/properties.h"

namespace rindle {

LegacyTsrReader legacy_tsr_reader;

namespace {

const char kMagic[8] = {'Q', 'O', 'R', 'V', 'T', 'S', 'R', '\0'};
const char* const kTruncated = "Unexpected end of data in tsr stream: corrupted or invalid file.";
const char* const kBadCount = "Invalid item count in tsr stream: corrupted or invalid file.";
const char* const kTooDeep = "Objects nested too deeply in tsr stream: corrupted or invalid file.";
// Nested object reads use the native stack; a damaged file must not exhaust it.
constexpr int kMaxReadDepth = 1000;
constexpr uint32_t kMaxBlockLength = 0xFFFFFFFFu;
// Input blocks: records referring to each other lie in a few regions of the file at a time.
constexpr uint64_t kInputBlockSize = 64 * 1024;
constexpr size_t kInputBlockCount = 16;
constexpr size_t kOutputBufferSize = 1 << 20;

// Primitives go straight to the stream buffer: they run for every field of every record.
void put_bytes(std::ostream& out, const char* bytes, size_t count) {
    if (count <= 16) {
        // Byte by byte is the buffer's inline path; a block write is a virtual call.
        std::streambuf* buffer = out.rdbuf();
        for (size_t i = 0; i < count; ++i) {
            if (std::ostream::traits_type::eq_int_type(buffer->sputc(bytes[i]), std::ostream::traits_type::eof())) {
                out.setstate(std::ios::badbit);
                return;
            }
        }
        return;
    }
    while (count > 0) {
        auto chunk = static_cast<std::streamsize>(std::min<size_t>(count, size_t(1) << 30));
        if (out.rdbuf()->sputn(bytes, chunk) != chunk) {
            out.setstate(std::ios::badbit);
            return;
        }
        bytes += chunk;
        count -= static_cast<size_t>(chunk);
    }
}

void put_byte(std::ostream& out, char byte) {
    if (std::ostream::traits_type::eq_int_type(out.rdbuf()->sputc(byte), std::ostream::traits_type::eof()))
        out.setstate(std::ios::badbit);
}

void write_le64(std::ostream& out, uint64_t value) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    put_bytes(out, bytes, 8);
}

uint64_t big_endian64(const uint8_t* bytes) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
    return value;
}

// A file stream with a large buffer: records are small, and each buffer flush is a system call.
// The buffer is a base so that it outlives the stream's final flush.
struct OutputBufferStorage {
    std::vector<char> bytes = std::vector<char>(kOutputBufferSize);
};

class BufferedFileStream : private OutputBufferStorage, public std::fstream {
public:
    explicit BufferedFileStream(bool buffered) {
        if (buffered) rdbuf()->pubsetbuf(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
};

uint64_t le64(const unsigned char* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TsrWrittenTable

namespace {

// Identifiers are random, but callers may assign them: every bit takes part in the slot.
uint64_t id_hash(uint64_t high, uint64_t low) {
    uint64_t h = hash_combine(high, low);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 33);
}

// Item indices are stored in 32 bits and slot indices must fit the stored hash half.
constexpr size_t kMaxWrittenItems = (size_t(1) << 31) - 1;
// The ordered cells grow when more than this share of them would be taken (5/8): runs stay a
// few cells long.
constexpr size_t kLoadNumerator = 5, kLoadDenominator = 8;
constexpr size_t kMinCapacity = 1024;

}  // namespace

void* TsrWrittenTable::allocate_slots(size_t bytes) {
    constexpr size_t kHugePage = 2 << 20;
    void* memory = nullptr;
    if (bytes >= kHugePage) {
        size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        memory = std::aligned_alloc(kHugePage, rounded);
        if (memory) madvise(memory, rounded, MADV_HUGEPAGE);  // advice only
    } else {
        memory = std::malloc(bytes);
    }
    if (!memory) throw std::bad_alloc();
    return memory;
}

namespace {

// Large blocks of a finished table, kept for the next table of the process: its cells (all zero
// again) and the parts of its new entries (whatever they hold). One of each, the latest: a
// process that writes large files one after another reuses them, and memory for sizes not
// written any more is not held beyond one table.
struct SpareBlock {
    void* memory = nullptr;  // as allocated
    void* data = nullptr;    // where the block's bytes begin
    size_t bytes = 0;
};

struct SpareBlocks {
    std::mutex mutex;
    SpareBlock cells, parts;
    ~SpareBlocks() {
        std::free(cells.memory);
        std::free(parts.memory);
    }
};

SpareBlocks& spare_blocks() {
    static SpareBlocks spare;
    return spare;
}

// Smaller tables come from the allocator's own free memory.
constexpr size_t kMinSpareBytes = size_t(1) << 20;

// The kept block, when it has room for `bytes` and is no more than four times that.
SpareBlock take_spare(SpareBlock SpareBlocks::*kind, size_t bytes) {
    if (bytes < kMinSpareBytes) return {};
    SpareBlocks& spare = spare_blocks();
    std::lock_guard<std::mutex> lock(spare.mutex);
    SpareBlock& block = spare.*kind;
    if (!block.memory || block.bytes < bytes || block.bytes / 4 > bytes) return {};
    return std::exchange(block, SpareBlock{});
}

// Keeps the block in place of the one kept before (freed); small blocks are freed.
void keep_spare(SpareBlock SpareBlocks::*kind, SpareBlock block) {
    if (block.bytes < kMinSpareBytes) {
        std::free(block.memory);
        return;
    }
#ifdef MADV_FREE
    // While kept, the system may take the pages back when it runs short of memory; they then
    // read as zero.
    const uintptr_t page = 4096, begin = (reinterpret_cast<uintptr_t>(block.data) + page - 1) & ~(page - 1),
                    end = (reinterpret_cast<uintptr_t>(block.data) + block.bytes) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_FREE);  // advice only
#endif
    SpareBlocks& spare = spare_blocks();
    {
        std::lock_guard<std::mutex> lock(spare.mutex);
        std::swap(spare.*kind, block);
    }
    std::free(block.memory);
}

}  // namespace

TsrWrittenTable::CellArray::CellArray(size_t size) {
    if (size > (SIZE_MAX - kHugePage) / sizeof(Cell)) throw std::bad_alloc();
    const size_t bytes = size * sizeof(Cell);
    const SpareBlock kept = take_spare(&SpareBlocks::cells, bytes);
    if (kept.memory) {
        memory_ = kept.memory;
        data_ = static_cast<Cell*>(kept.data);
        room_ = kept.bytes / sizeof(Cell);
        size_ = size;
        return;
    }
    // Large arrays begin on a large page, so that all of them can lie on large pages (an
    // array that ends on small ones takes a fault for every 4 KB there, and prefetches of
    // pages not yet there are dropped). calloc leaves out the clearing where the memory comes
    // fresh from the system.
    const size_t slack = bytes >= kHugePage ? kHugePage : 0;
    memory_ = std::calloc(bytes + slack, 1);
    if (!memory_) throw std::bad_alloc();
    const uintptr_t at = reinterpret_cast<uintptr_t>(memory_);
    data_ = reinterpret_cast<Cell*>(slack ? (at + kHugePage - 1) & ~(kHugePage - 1) : at);
    size_ = room_ = size;
    if (slack) {
        const uintptr_t begin = reinterpret_cast<uintptr_t>(data_),
                        end = (begin + bytes + kHugePage - 1) & ~(kHugePage - 1);
        madvise(reinterpret_cast<void*>(begin), std::min(end, at + bytes + slack) - begin,
                MADV_HUGEPAGE);  // advice only
    }
}

void TsrWrittenTable::CellArray::recycle() {
    CellArray released = std::move(*this);
    keep_spare(&SpareBlocks::cells,
               SpareBlock{std::exchange(released.memory_, nullptr), released.data_, released.room_ * sizeof(Cell)});
}

size_t TsrWrittenTable::seek(uint64_t high, uint64_t low) const {
    size_t i = home(high);
    // The cells from the home on up to the identifier's place are taken by smaller identifiers.
    while (i < cells_.size() && cells_[i].value != kEmpty &&
           (cells_[i].high != high ? cells_[i].high < high : cells_[i].low < low))
        ++i;
    return i;
}

bool TsrWrittenTable::rebuild(size_t count) {
    const size_t capacity = std::max(kMinCapacity, count / kLoadNumerator * kLoadDenominator + kLoadDenominator);
    CellArray cells(capacity + kMaxRun);
    const size_t old_capacity = capacity_;
    capacity_ = capacity;
    // The entries come in order: each goes to its home or right behind the one before.
    size_t next = 0;
    for (const Cell& cell : cells_) {
        if (cell.value == kEmpty) continue;
        const size_t at = std::max(home(cell.high), next);
        if (at - home(cell.high) >= kMaxRun) {
            capacity_ = old_capacity;
            return false;
        }
        cells[at] = cell;
        next = at + 1;
    }
    cells_ = std::move(cells);
    return true;
}

void TsrWrittenTable::move_to_hashed() {
    const size_t count = live_;
    items_.reserve(count + count / 64 + 256);
    for (const Cell& cell : cells_)
        if (cell.value != kEmpty) items_.push_back(Item{cell.high, cell.low, unpack(cell.value)});
    cells_ = {};
    capacity_ = 0;
    hashed_ = true;
    size_t size = 1024;
    while (2 * (count + 1) > size) size *= 2;
    grow(size);
}

std::optional<TableEntry> TsrWrittenTable::find(const TsrObjectId& id, bool maybe_new) {
    const uint64_t high = big_endian64(id.data()), low = big_endian64(id.data() + 8);
    TableEntry found;
    size_t hint;
    if (maybe_new && among_new(high, low, found, hint)) return found;
    if (hashed_) {
        const Slot& slot = slots_[probe(id_hash(high, low), high, low)];
        if (!slot.item) return std::nullopt;
        return items_[slot.item - 1].entry;
    }
    if (cells_.empty()) return std::nullopt;
    const size_t i = seek(high, low);
    if (i < cells_.size() && cells_[i].value != kEmpty && cells_[i].high == high && cells_[i].low == low)
        return unpack(cells_[i].value);
    return std::nullopt;
}

void TsrWrittenTable::reserve(size_t count) {
    size_t wanted = live_ + new_live_ + count;
    if (wanted > kMaxWrittenItems) return;  // beyond any table: grow as entries come
    // New entries may take all of them; the room is taken when the first one comes (a write of
    // objects that have their identifiers takes none). Random identifiers fill the parts evenly;
    // a part that fills up first doubles them all.
    new_room_wanted_ = std::max(new_room_wanted_, (new_count_ + count) / 256 * 5 / 4 + 16);
    // Room for the few objects a file adds at its end (configuration, technology) too: growing
    // a large table copies it whole.
    wanted += count / 64 + 256;
    if (!hashed_ && cells_.empty()) {
        reserved_ = std::max(reserved_, wanted);
        return;
    }
    if (!hashed_) {
        if (capacity_ / kLoadDenominator * kLoadNumerator >= wanted) return;
        // At least doubled: a caller that stores its objects a few at a time grows it as often
        // as one that stores them all at once.
        if (rebuild(std::max(wanted, 2 * live_))) return;
        move_to_hashed();
    }
    if (items_.capacity() < items_.size() + count + count / 64 + 256)
        items_.reserve(std::max(items_.size() + count + count / 64 + 256, 2 * items_.size()));
    size_t size = slots_.empty() ? 1024 : slots_.size();
    while (2 * wanted > size) size *= 2;
    if (size > slots_.size()) grow(size);
}

void TsrWrittenTable::prefetch(const TsrObjectId& id) const {
    const uint64_t high = big_endian64(id.data());
    if (hashed_) {
        uint64_t hash = id_hash(high, big_endian64(id.data() + 8));
        __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
        return;
    }
    if (cells_.empty()) return;
    // A lookup reads a cell or two from the home on; they straddle two cache lines only where the
    // second cell ends in the next one.
    const char* cell = reinterpret_cast<const char*>(&cells_[home(high)]);
    __builtin_prefetch(cell);
    __builtin_prefetch(cell + 2 * sizeof(Cell) - 1);
}

void TsrWrittenTable::make_room() {
    if (!hashed_ && cells_.empty() && new_count_ == 0 && reserved_ > 0 && !rebuild(reserved_)) move_to_hashed();
    // A table that began small beside waiting new entries (a new container of objects stored
    // before) and fills up takes the reserved room at once: doubling to it would copy the entries
    // at every step into memory fresh from the system.
    if (!hashed_ && live_ + 1 > capacity_ / kLoadDenominator * kLoadNumerator &&
        !rebuild(std::max(2 * (live_ + 1), live_ > 0 ? reserved_ : 0)))
        move_to_hashed();
}

bool TsrWrittenTable::among_new(uint64_t high, uint64_t low, TableEntry& found, size_t& hint) {
    if (new_count_ == 0) return false;
    // A few lookups read the identifier's part as it is; once they have read as many entries as
    // settling would sort, the new entries are settled.
    const size_t part = high >> 56;
    if (new_scanned_ + part_size_[part] > new_count_ + 4096) {
        settle();
        return false;
    }
    new_scanned_ += part_size_[part];
    const Cell* cells = &new_[part * part_room_];
    for (size_t index = 0; index < part_size_[part]; ++index) {
        if (cells[index].value != kEmpty && cells[index].high == high && cells[index].low == low) {
            found = unpack(cells[index].value);
            hint = kNewHint | part << kPartShift | index;
            return true;
        }
    }
    return false;
}

bool TsrWrittenTable::insert(const TsrObjectId& id, TableEntry& found, size_t& hint, bool maybe_new) {
    const uint64_t high = big_endian64(id.data()), low = big_endian64(id.data() + 8);
    if (maybe_new && among_new(high, low, found, hint)) return false;
    make_room();
    if (hashed_) return hashed_insert(high, low, found, hint);
    const size_t i = seek(high, low);
    if (cells_[i].value != kEmpty && cells_[i].high == high && cells_[i].low == low) {
        found = unpack(cells_[i].value);
        hint = i;
        return false;
    }
    if (live_ >= kMaxWrittenItems) throw std::length_error("Too many objects for one tsr stream.");
    hint = put(i, high, low, pack(TableEntry{}));
    return true;
}

size_t TsrWrittenTable::put(size_t i, uint64_t high, uint64_t low, uint64_t value) {
    // The identifier goes to cell i; the run behind it moves up by one cell.
    const size_t start = home(high);
    size_t free = i;
    while (free - start < kMaxRun && cells_[free].value != kEmpty) ++free;
    if (free - start >= kMaxRun) {
        move_to_hashed();
        return hashed_add(high, low, unpack(value));
    }
    std::memmove(&cells_[i + 1], &cells_[i], (free - i) * sizeof(Cell));
    cells_[i] = Cell{high, low, value};
    ++live_;
    return i;
}

size_t TsrWrittenTable::insert_new(const TsrObjectId& id) {
    if (live_ + new_live_ >= kMaxWrittenItems) throw std::length_error("Too many objects for one tsr stream.");
    const uint64_t high = big_endian64(id.data());
    const size_t part = high >> 56;
    if (part_size_[part] == part_room_) grow_new(std::max({size_t(16), 2 * part_room_, new_room_wanted_}));
    const size_t index = part_size_[part]++;
    new_[part * part_room_ + index] = Cell{high, big_endian64(id.data() + 8), pack(TableEntry{})};
    ++new_live_;
    ++new_count_;
    return kNewHint | part << kPartShift | index;
}

void TsrWrittenTable::settle() {
    // In identifier order, each entry lands at or behind the one before: the cells are visited
    // once, in order, rather than at random.
    // Room for them all at once: the cells grow once rather than by doubling as they come.
    const size_t count = live_ + new_live_;
    if (!hashed_ && count > capacity_ / kLoadDenominator * kLoadNumerator &&
        !rebuild(std::max({reserved_, count + count / 64 + 256, 2 * live_})))
        move_to_hashed();
    std::vector<Cell> sorted;
    for (size_t part = 0; part < 256; ++part) {
        if (part_size_[part] == 0) continue;
        sorted_part(part, sorted);
        for (const Cell& cell : sorted) {
            make_room();
            if (hashed_) hashed_add(cell.high, cell.low, unpack(cell.value));
            else put(seek(cell.high, cell.low), cell.high, cell.low, cell.value);
        }
    }
    drop_new();
}

bool TsrWrittenTable::hashed_place(uint64_t high, uint64_t low, size_t& hint) const {
    // A hint that insert gave before the entries moved to the hash index names a cell, not an
    // item.
    if (hint < items_.size() && items_[hint].high == high && items_[hint].low == low &&
        items_[hint].entry.kind != kErased)
        return true;
    const Slot& slot = slots_[probe(id_hash(high, low), high, low)];
    if (!slot.item) return false;
    hint = slot.item - 1;
    return true;
}

bool TsrWrittenTable::new_place(uint64_t high, uint64_t low, size_t& hint) const {
    if (!(hint & kNewHint)) return false;
    const size_t part = (hint & ~kNewHint) >> kPartShift, index = hint & ((size_t(1) << kPartShift) - 1);
    if (part == (high >> 56) && index < part_size_[part]) {
        const Cell& cell = new_[part * part_room_ + index];
        if (cell.high == high && cell.low == low && cell.value != kEmpty) {
            hint = part * part_room_ + index;
            return true;
        }
    }
    // Settled since: the entry is looked up in the table.
    hint = SIZE_MAX;
    return false;
}

void TsrWrittenTable::set(const TsrObjectId& id, size_t hint, const TableEntry& entry) {
    const uint64_t high = big_endian64(id.data()), low = big_endian64(id.data() + 8);
    if (new_place(high, low, hint)) {
        new_[hint].value = pack(entry);
        return;
    }
    if (hashed_) {
        if (hashed_place(high, low, hint)) items_[hint].entry = entry;
        return;
    }
    // Entries stored meanwhile may have moved this one up.
    if (hint >= cells_.size() || cells_[hint].high != high || cells_[hint].low != low || cells_[hint].value == kEmpty)
        hint = seek(high, low);
    cells_[hint].value = pack(entry);
}

void TsrWrittenTable::erase(const TsrObjectId& id, size_t hint) {
    if (new_place(big_endian64(id.data()), big_endian64(id.data() + 8), hint)) {
        new_[hint].value = kEmpty;
        --new_live_;
        return;
    }
    if (hashed_) {
        if (!hashed_place(big_endian64(id.data()), big_endian64(id.data() + 8), hint)) return;
        Item& item = items_[hint];
        if (item.entry.kind == kErased) return;
        --live_;
        // Backward-shift deletion keeps every probe sequence unbroken.
        size_t mask = slots_.size() - 1;
        size_t hole = probe(id_hash(item.high, item.low), item.high, item.low);
        item.entry = TableEntry{0, kErased};
        slots_[hole] = Slot{0, 0};
        for (size_t j = (hole + 1) & mask; slots_[j].item; j = (j + 1) & mask) {
            size_t home = slots_[j].hash & mask;
            // The slot may move into the hole unless its home lies cyclically in (hole, j].
            bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
            if (stays) continue;
            slots_[hole] = slots_[j];
            slots_[j] = Slot{0, 0};
            hole = j;
        }
        return;
    }
    const uint64_t high = big_endian64(id.data()), low = big_endian64(id.data() + 8);
    if (hint >= cells_.size() || cells_[hint].high != high || cells_[hint].low != low || cells_[hint].value == kEmpty) {
        hint = seek(high, low);
        if (hint >= cells_.size() || cells_[hint].value == kEmpty || cells_[hint].high != high ||
            cells_[hint].low != low)
            return;
    }
    --live_;
    // The entries behind that are not at their home move down by one cell: the run stays
    // unbroken and ordered.
    size_t hole = hint;
    for (size_t next = hole + 1;
         next < cells_.size() && cells_[next].value != kEmpty && home(cells_[next].high) <= hole; ++next) {
        cells_[hole] = cells_[next];
        hole = next;
    }
    cells_[hole] = Cell{0, 0, kEmpty};
}

size_t TsrWrittenTable::probe(uint64_t hash, uint64_t high, uint64_t low) const {
    const size_t mask = slots_.size() - 1;
    const uint32_t stored = static_cast<uint32_t>(hash);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.item == 0) return i;
        if (slot.hash == stored) {
            const Item& item = items_[slot.item - 1];
            if (item.high == high && item.low == low) return i;
        }
    }
}

void TsrWrittenTable::grow(size_t size) {
    std::vector<Slot, SlotAllocator<Slot>> old = std::move(slots_);
    slots_.assign(size, Slot{0, 0});
    size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (!slot.item) continue;
        size_t i = slot.hash & mask;
        while (slots_[i].item) i = (i + 1) & mask;
        slots_[i] = slot;
    }
    // Items moved over from the ordered cells have no slot yet.
    if (old.empty()) {
        for (size_t index = 0; index < items_.size(); ++index) {
            const Item& item = items_[index];
            if (item.entry.kind == kErased) continue;
            const uint64_t hash = id_hash(item.high, item.low);
            size_t i = hash & mask;
            while (slots_[i].item) i = (i + 1) & mask;
            slots_[i] = Slot{static_cast<uint32_t>(hash), static_cast<uint32_t>(index + 1)};
        }
    }
}

bool TsrWrittenTable::hashed_insert(uint64_t high, uint64_t low, TableEntry& found, size_t& hint) {
    if (2 * (live_ + 1) > slots_.size()) grow(slots_.empty() ? 1024 : slots_.size() * 2);
    uint64_t hash = id_hash(high, low);
    Slot& slot = slots_[probe(hash, high, low)];
    if (slot.item) {
        hint = slot.item - 1;
        found = items_[hint].entry;
        return false;
    }
    if (items_.size() >= kMaxWrittenItems) throw std::length_error("Too many objects for one tsr stream.");
    items_.push_back(Item{high, low, TableEntry{0, 0}});
    slot = Slot{static_cast<uint32_t>(hash), static_cast<uint32_t>(items_.size())};
    ++live_;
    hint = items_.size() - 1;
    return true;
}

size_t TsrWrittenTable::hashed_add(uint64_t high, uint64_t low, const TableEntry& entry) {
    if (2 * (live_ + 1) > slots_.size()) grow(slots_.empty() ? 1024 : slots_.size() * 2);
    const uint64_t hash = id_hash(high, low);
    Slot& slot = slots_[probe(hash, high, low)];
    items_.push_back(Item{high, low, entry});
    if (!slot.item) slot = Slot{static_cast<uint32_t>(hash), static_cast<uint32_t>(items_.size())};
    ++live_;
    return items_.size() - 1;
}

void TsrWrittenTable::sorted_part(size_t part, std::vector<Cell>& sorted) const {
    // By the next byte (the part shares the leading one), then each group of equal leading 16
    // bits, which holds a few entries; the part and the result stay in cache.
    const Cell* cells = &new_[part * part_room_];
    const size_t count = part_size_[part];
    std::array<size_t, 257> starts{};
    for (size_t i = 0; i < count; ++i)
        if (cells[i].value != kEmpty) ++starts[((cells[i].high >> 48) & 0xFF) + 1];
    for (size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
    sorted.resize(starts[256]);
    std::array<size_t, 256> next;
    std::copy(starts.begin(), starts.end() - 1, next.begin());
    for (size_t i = 0; i < count; ++i)
        if (cells[i].value != kEmpty) sorted[next[(cells[i].high >> 48) & 0xFF]++] = cells[i];
    for (size_t group = 0; group < 256; ++group) {
        if (starts[group + 1] - starts[group] < 2) continue;
        std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(starts[group]),
                  sorted.begin() + static_cast<std::ptrdiff_t>(starts[group + 1]),
                  [](const Cell& a, const Cell& b) { return a.high != b.high ? a.high < b.high : a.low < b.low; });
    }
}

void TsrWrittenTable::drop_new() {
    part_size_.fill(0);
    new_scanned_ = 0;
    new_live_ = 0;
    new_count_ = 0;
}

void TsrWrittenTable::grow_new(size_t room) {
    // Each part keeps its cells at the same places: hints stay valid.
    if (room > SIZE_MAX / 256 / sizeof(Cell)) throw std::bad_alloc();
    // Cells are written before they are read: the memory needs no clearing, and a kept block
    // serves as it is.
    std::unique_ptr<Cell[], FreeSlots> cells;
    if (const SpareBlock kept = take_spare(&SpareBlocks::parts, 256 * room * sizeof(Cell)); kept.memory) {
        cells.reset(static_cast<Cell*>(kept.memory));
        room = kept.bytes / (256 * sizeof(Cell));
    } else {
        // On small pages: the parts are written and read in order, 256 places at a time, which
        // the translation buffer holds, and large pages fresh from the system can cost far more
        // than small ones.
        cells.reset(static_cast<Cell*>(std::malloc(256 * room * sizeof(Cell))));
        if (!cells) throw std::bad_alloc();
    }
    if (part_room_ > 0)
        for (size_t part = 0; part < 256; ++part)
            std::memcpy(&cells[part * room], &new_[part * part_room_], part_size_[part] * sizeof(Cell));
    new_ = std::move(cells);
    part_room_ = room;
}

TsrWrittenTable::Items TsrWrittenTable::sorted_items() {
    slots_.clear();
    slots_.shrink_to_fit();
    Items items = std::move(items_);
    // The new entries stay: the caller takes them too.
    items_ = Items();
    cells_ = {};
    capacity_ = 0;
    hashed_ = false;
    live_ = 0;
    reserved_ = 0;
    items.erase(std::remove_if(items.begin(), items.end(), [](const Item& item) { return item.entry.kind == kErased; }),
                items.end());
    auto less = [](const Item& a, const Item& b) { return a.high != b.high ? a.high < b.high : a.low < b.low; };
    if (items.size() < 4096) {
        std::sort(items.begin(), items.end(), less);
        return items;
    }
    // Random identifiers spread evenly. Two counting passes of one byte each (few enough
    // output streams to stay in cache) leave groups of equal leading 16 bits, which are small.
    Items spare(items.size());
    std::array<size_t, 257> starts{};
    for (const Item& item : items) ++starts[(item.high >> 56) + 1];
    for (size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
    std::array<size_t, 256> next;
    std::copy(starts.begin(), starts.end() - 1, next.begin());
    for (const Item& item : items) spare[next[item.high >> 56]++] = item;
    for (size_t bucket = 0; bucket < 256; ++bucket) {
        const size_t first = starts[bucket], last = starts[bucket + 1];
        std::array<size_t, 257> inner{};
        for (size_t i = first; i < last; ++i) ++inner[((spare[i].high >> 48) & 0xFF) + 1];
        inner[0] = first;
        for (size_t i = 1; i < inner.size(); ++i) inner[i] += inner[i - 1];
        std::array<size_t, 256> place;
        std::copy(inner.begin(), inner.end() - 1, place.begin());
        for (size_t i = first; i < last; ++i) items[place[(spare[i].high >> 48) & 0xFF]++] = spare[i];
        for (size_t group = 0; group < 256; ++group)
            if (inner[group + 1] - inner[group] > 1)
                std::sort(items.begin() + static_cast<std::ptrdiff_t>(inner[group]),
                          items.begin() + static_cast<std::ptrdiff_t>(inner[group + 1]), less);
    }
    return items;
}

// ---------------------------------------------------------------------------------------------
// TsrFileTable

void TsrFileTable::assign(const std::vector<TableEntry>& entries) {
    // Ordered by location, then by place in the trailer, so that the last of equal locations
    // is the one kept.
    std::vector<std::pair<uint64_t, size_t>> order(entries.size());
    uint64_t highest = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        order[i] = {entries[i].location, i};
        highest = std::max(highest, entries[i].location);
    }
    // Least significant digit first: each pass keeps the order of equal digits, so equal
    // locations stay in trailer order.
    constexpr int kDigitBits = 11;
    constexpr size_t kDigits = size_t(1) << kDigitBits;
    std::vector<std::pair<uint64_t, size_t>> spare(order.size());
    for (int shift = 0; shift < 64 && (highest >> shift) != 0; shift += kDigitBits) {
        std::vector<size_t> next(kDigits + 1, 0);
        for (const auto& item : order) ++next[((item.first >> shift) & (kDigits - 1)) + 1];
        for (size_t d = 1; d <= kDigits; ++d) next[d] += next[d - 1];
        for (const auto& item : order) spare[next[(item.first >> shift) & (kDigits - 1)]++] = item;
        order.swap(spare);
    }
    spare = {};
    items_.clear();
    items_.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        if (i + 1 < order.size() && order[i + 1].first == order[i].first) continue;
        items_.push_back(Item{order[i].first, LoadedEntry{nullptr, entries[order[i].second].kind}});
    }
    last_ = 0;
}

size_t TsrFileTable::position(uint64_t location) {
    // Next to the previous lookup first: records are mostly read in the order written.
    for (size_t i = last_; i < items_.size() && i <= last_ + 1; ++i) {
        if (items_[i].location == location) return last_ = i;
    }
    auto it = std::lower_bound(items_.begin(), items_.end(), location,
                               [](const Item& item, uint64_t value) { return item.location < value; });
    if (it == items_.end() || it->location != location) return items_.size();
    return last_ = static_cast<size_t>(it - items_.begin());
}

LoadedEntry* TsrFileTable::find(uint64_t location, uint64_t& next) {
    size_t index = position(location);
    if (index >= items_.size()) return nullptr;
    next = index + 1 < items_.size() ? items_[index + 1].location : UINT64_MAX;
    return &items_[index].entry;
}

void TsrFileTable::clear() {
    items_.clear();
    items_.shrink_to_fit();
    last_ = 0;
}

void TsrWrittenTable::clear() {
    // Without entries, every cell is free (all zero).
    if (live_ == 0 && !hashed_) cells_.recycle();
    cells_ = {};
    capacity_ = 0;
    hashed_ = false;
    items_ = Items();
    slots_.clear();
    slots_.shrink_to_fit();
    live_ = 0;
    reserved_ = 0;
    if (new_) keep_spare(&SpareBlocks::parts, SpareBlock{new_.get(), new_.get(), 256 * part_room_ * sizeof(Cell)});
    new_.release();
    part_room_ = 0;
    new_room_wanted_ = 0;
    drop_new();
}

// ---------------------------------------------------------------------------------------------
// TsrRecordBuffer

TsrRecordBuffer::TsrRecordBuffer() : out_(this) { reset(); }

void TsrRecordBuffer::reset() {
    setp(storage_.data(), storage_.data() + storage_.size());
    out_.clear();
}

void TsrRecordBuffer::reserve(size_t extra) {
    size_t used = size();
    if (storage_.size() - used >= extra) return;
    storage_.resize(std::max({storage_.size() * 2, used + extra, size_t(256)}));
    char* begin = storage_.data();
    setp(begin, begin + storage_.size());
    // pbump takes an int: advance in steps for records beyond 2 GB.
    for (size_t left = used; left > 0;) {
        int step = static_cast<int>(std::min<size_t>(left, 1 << 30));
        pbump(step);
        left -= static_cast<size_t>(step);
    }
}

TsrRecordBuffer::int_type TsrRecordBuffer::overflow(int_type byte) {
    if (traits_type::eq_int_type(byte, traits_type::eof())) return traits_type::not_eof(byte);
    reserve(1);
    *pptr() = traits_type::to_char_type(byte);
    pbump(1);
    return byte;
}

std::streamsize TsrRecordBuffer::xsputn(const char* data, std::streamsize count) {
    if (count <= 0) return 0;
    reserve(static_cast<size_t>(count));
    std::memcpy(pptr(), data, static_cast<size_t>(count));
    for (std::streamsize left = count; left > 0;) {
        int step = static_cast<int>(std::min<std::streamsize>(left, 1 << 30));
        pbump(step);
        left -= step;
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Encoding primitives

void write_tsr_uint(std::ostream& out, uint64_t value) {
    if (value < 128) {
        put_byte(out, static_cast<char>(value));
        return;
    }
    char bytes[kTsrVarintMax];
    put_bytes(out, bytes, encode_tsr_uint(bytes, value));
}

void write_tsr_int(std::ostream& out, int64_t value) {
    char bytes[kTsrVarintMax];
    put_bytes(out, bytes, encode_tsr_int(bytes, value));
}

void write_tsr_byte(std::ostream& out, uint8_t value) { put_byte(out, static_cast<char>(value)); }

void write_tsr_double(std::ostream& out, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    write_le64(out, bits);
}

void write_tsr_bytes(std::ostream& out, const char* data, size_t size) { put_bytes(out, data, size); }

void write_tsr_string(std::ostream& out, const std::string& text) { write_tsr_string(out, text.data(), text.size()); }

void write_tsr_string(std::ostream& out, const char* data, size_t size) {
    uint64_t length = size > kMaxBlockLength ? kMaxBlockLength : size;
    write_tsr_uint(out, length);
    put_bytes(out, data, length);
}

std::string read_tsr_string(TsrStream& stream) { return stream.read_bytes(stream.read_uint32()); }

std::string tsr_hex(uint64_t value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

// ---------------------------------------------------------------------------------------------
// AbstractTsrStream

std::string AbstractTsrStream::to_string(bool repr) const {
    if (repr) return std::string("TsrStream(..., '") + (mode == kWrite ? "w" : "r") + "')";
    return std::string("TsrStream in ") + (mode == kWrite ? "write" : "read") + " mode";
}

namespace {

// A directory opens for reading, but its reads fail: true with the file error recorded.
bool refuse_directory(const std::string& filename, ErrorHandler& error) {
    std::error_code unknown;
    if (!std::filesystem::is_directory(filename, unknown)) return false;
    error.set_file_error(EISDIR, filename);
    return true;
}

}  // namespace

std::shared_ptr<AbstractTsrStream> AbstractTsrStream::open(const std::string& filename, ErrorHandler& error) {
    uint16_t file_version = kTsrVersion;
    {
        errno = 0;
        std::ifstream probe(filename, std::ios::binary);
        if (!probe) {
            error.set_file_error(errno, filename);
            return nullptr;
        }
        if (refuse_directory(filename, error)) return nullptr;
        unsigned char head[10];
        probe.read(reinterpret_cast<char*>(head), 10);
        // A file shorter than that carries no version; the current reader refuses it by size.
        if (probe.gcount() == 10) file_version = static_cast<uint16_t>(head[8] | (head[9] << 8));
    }
    if (file_version <= 6 && legacy_tsr_reader.open_file) return legacy_tsr_reader.open_file(filename, error);
    return std::make_shared<TsrStream>(filename, kRead, error);
}

// ---------------------------------------------------------------------------------------------
// TsrStream: construction, header, close

TsrStream::TsrStream(const std::string& filename, int mode, ErrorHandler& error) : AbstractTsrStream(mode) {
    // Reading goes through the input blocks, which the stream's own buffer would only copy.
    // A file written goes beside the file at the name, which it replaces when the stream closes.
    auto file = std::make_shared<BufferedFileStream>(mode == kWrite);
    if (!open_stream_file(*file, filename, mode == kWrite, replacing_, error)) return;
    if (mode != kWrite && refuse_directory(filename, error)) return;
    stream = std::move(file);
    init_header(error);
}

TsrStream::TsrStream(std::shared_ptr<std::iostream> bytes, int mode, ErrorHandler& error) : AbstractTsrStream(mode) {
    stream = std::move(bytes);
    init_header(error);
}

TsrStream::~TsrStream() {
    ErrorHandler discarded;
    close(discarded);
}

void TsrStream::init_header(ErrorHandler& error) {
    type_versions.fill(0);
    if (mode == kWrite) {
        begin_writing();
        char header[kTsrHeaderSize] = {};
        std::memcpy(header, kMagic, 8);
        header[8] = static_cast<char>(kTsrVersion & 0xFF);
        header[9] = static_cast<char>(kTsrVersion >> 8);
        append_output(header, kTsrHeaderSize);
        if (stream->fail()) error.set_error("Unable to write header to tsr stream.");
        return;
    }
    read_header(error);
}

bool check_legacy_tsr_header(const std::string& bytes, ErrorHandler& error) {
    if (bytes.size() < kTsrHeaderSize) {
        error.set_error("Invalid header size for tsr stream.");
        return false;
    }
    if (std::memcmp(bytes.data(), kMagic, 8) != 0) {
        error.set_error("Invalid identifier in tsr stream header.");
        return false;
    }
    const auto* header = reinterpret_cast<const unsigned char*>(bytes.data());
    const uint16_t version = static_cast<uint16_t>(header[8] | (header[9] << 8));
    if (version == 0)
        error.set_error(
            "This tsr file was created with a beta version of tessarindle and it is not supported by this release.");
    else if (version > 6) error.set_error("This tsr file is not supported by this deprecated function.");
    else if (le64(header + 10) != bytes.size()) error.set_error("Invalid tsr stream size.");
    return !error.has_error();
}

void TsrStream::read_header(ErrorHandler& error) {
    stream->seekg(0, std::ios::end);
    auto end = stream->tellg();
    stream->seekg(0, std::ios::beg);
    uint64_t size = end < 0 ? 0 : static_cast<uint64_t>(end);
    input_size_ = file_size_ = trailer_offset_ = size;
    input_position_ = 0;
    if (size < kTsrHeaderSize) {
        error.set_error("Invalid header size for tsr stream.");
        return;
    }
    unsigned char header[kTsrHeaderSize];
    stream->read(reinterpret_cast<char*>(header), kTsrHeaderSize);
    if (!*stream) {
        error.set_error("Unable to read header from tsr stream.");
        return;
    }
    input_position_ = kTsrHeaderSize;
    version = static_cast<uint16_t>(header[8] | (header[9] << 8));
    if (std::memcmp(header, kMagic, 8) != 0) {
        error.set_error("Invalid identifier in tsr stream header.");
    } else if (version == 0) {
        error.set_error(
            "This tsr file was created with a beta version of tessarindle and it is not supported by this release.");
    } else if (version <= 6) {
        error.set_error("This tsr file does not support this function.");
    } else if (version > kTsrVersion) {
        error.set_error(
            "This tsr file was created with a more recent version of tessarindle and cannot be loaded in this "
            "version.");
    } else if (le64(header + 10) != size) {
        error.set_error("Invalid tsr stream size.");
    } else {
        read_file_table(le64(header + 18), error);
    }
}

void TsrStream::read_file_table(uint64_t table_offset, ErrorHandler& error) {
    uint64_t properties_location = 0;
    try {
        seek_input(table_offset);
        trailer_offset_ = table_offset;
        properties_location = read_uint();
        uint8_t count = read_byte();
        if (count > kTsrTypeVersionCount) {
            error.set_error("Invalid type version table size: corrupted or invalid file.");
            return;
        }
        for (int kind = 1; kind <= count; ++kind) type_versions[kind] = read_byte();
        uint64_t objects = read_count(2);
        std::vector<TableEntry> table;
        table.reserve(objects);
        for (uint64_t i = 0; i < objects; ++i) {
            uint64_t location = read_uint();
            uint8_t kind = read_byte();
            table.push_back(TableEntry{location, kind});
        }
        file_table.assign(table);
        uint64_t explicit_count = read_count(2);
        explicit_objects.reserve(explicit_count);
        for (uint64_t i = 0; i < explicit_count; ++i) {
            uint64_t location = read_uint();
            uint8_t kind = read_byte();
            explicit_objects.push_back(TableEntry{location, kind});
        }
        config_data = read_tsr_string(*this);
    } catch (const TsrFormatError&) {
        error.set_error("Unable to read header from tsr stream.");
        return;
    }
    properties = read_object<Properties>(properties_location, false, nullptr, error);
}

namespace {

// Table entries (location and kind) encoded in blocks rather than value by value; each block goes
// to `put` as it fills. The blocks stay below 1 KB, the size from which a file stream passes a
// write straight to the system: they go out with the records' buffer, a system call per megabyte.
template <class Put>
class TableWriter {
public:
    explicit TableWriter(Put& put) : put_(put) {}
    ~TableWriter() { put_(bytes_, used_); }
    void operator()(const TableEntry& entry) {
        if (used_ > sizeof(bytes_) - kTsrVarintMax - 1) {
            put_(bytes_, used_);
            used_ = 0;
        }
        used_ += encode_tsr_uint(bytes_ + used_, entry.location);
        bytes_[used_++] = static_cast<char>(entry.kind);
    }

private:
    Put& put_;
    char bytes_[1000];
    size_t used_ = 0;
};

}  // namespace

void TsrStream::close(ErrorHandler& error) {
    if (closed) return;
    closed = true;
    end_writing();
    // A write that failed on the way (a full disk) leaves the stream failed: the file is not whole.
    if (mode == kWrite && stream && stream->fail()) error.set_error("File I/O error.");
    if (mode == kWrite && stream && !stream->fail()) {
        uint64_t table_position = 0;
        if (store_config) config_data = config_to_tsr(*this, error);
        // The trailer's short fields are gathered here; its tables go to the output a block at a
        // time behind them (a table of a million objects takes megabytes).
        TsrRecordBuffer trailer;
        std::ostream& out = trailer.out();
        auto put = [&](const char* data, size_t size) {
            append_output(trailer.data(), trailer.size());
            trailer.reset();
            append_output(data, size);
        };
        if (store_properties) {
            uint64_t location = write_object(properties, false, error);
            table_position = output_location();
            write_tsr_uint(out, location);
            if (store_config) {
                write_tsr_byte(out, kTsrTypeVersionCount);
                put_bytes(out, reinterpret_cast<const char*>(type_versions.data()) + 1, kTsrTypeVersionCount);
                write_tsr_uint(out, written_objects.size());
                {
                    TableWriter table(put);
                    written_objects.take_sorted(table);
                }
                write_tsr_uint(out, explicit_objects.size());
                {
                    TableWriter table(put);
                    for (const TableEntry& entry : explicit_objects) table(entry);
                }
            }
        }
        if (store_config) write_tsr_string(out, config_data);
        append_output(trailer.data(), trailer.size());
        uint64_t end = output_location();
        stream->seekp(10);
        write_le64(*stream, end);
        write_le64(*stream, table_position);
        stream->flush();
        if (stream->fail()) error.set_error("File I/O error.");
        if (replacing_) replacing_->finish(error);
    }
    // Not put in place by now: the file at the name stays as it was.
    replacing_.reset();
    written_objects.clear();
    file_table.clear();
    explicit_objects.clear();
    explicit_locations_.clear();
    record_buffers_.clear();
    input_blocks_.clear();
    window_ = nullptr;
    window_start_ = window_end_ = 0;
    stream.reset();
}

void TsrStream::discard() {
    replacing_.reset();
    stream.reset();
    ErrorHandler ignored;
    close(ignored);
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

std::atomic<uint32_t> last_mint_mark{0};

constexpr uint32_t kWrittenMark = uint32_t(1) << 31;

// Streams open for writing, and how many have begun in the process.
std::atomic<uint64_t> open_writers{0};
std::atomic<uint64_t> begun_writers{0};

}  // namespace

void TsrStream::begin_writing() {
    sole_writer_ = open_writers.fetch_add(1, std::memory_order_acq_rel) == 0;
    writer_number_ = begun_writers.fetch_add(1, std::memory_order_acq_rel) + 1;
    counted_writer_ = true;
}

void TsrStream::end_writing() {
    if (!counted_writer_) return;
    counted_writer_ = false;
    open_writers.fetch_sub(1, std::memory_order_acq_rel);
}

bool TsrStream::surely_unwritten(const BaseType& object) {
    // Identifiers are shared only where one was assigned; the written mark tells this stream's
    // objects apart only while no other stream marks objects of its own.
    return sole_writer_ && BaseType::assigned_ids() == 0 &&
           begun_writers.load(std::memory_order_acquire) == writer_number_ &&
           object.mark() != (current_mint_mark() | kWrittenMark);
}

uint32_t TsrStream::current_mint_mark() {
    const uint64_t assigned = BaseType::assigned_ids();
    if (mint_mark_ == 0 || assigned != mint_assigned_) {
        // Objects marked before no longer count as new: one may share its identifier now.
        do mint_mark_ = (last_mint_mark.fetch_add(1, std::memory_order_relaxed) + 1) & ~kWrittenMark;
        while (mint_mark_ == 0);
        mint_assigned_ = assigned;
    }
    return mint_mark_;
}

void TsrStream::identify_objects(BaseType* const* objects, size_t count) {
    // A few objects before they are stored, so that their table cells are known ahead too
    // (storing would make the identifier anyway; it is made once, whenever first asked).
    try {
        BaseType::ensure_ids(objects, count, current_mint_mark());
    } catch (const std::exception&) {
        // Storing an object without one asks again and reports the failure.
    }
}

void TsrStream::touch_object(const BaseType& object) {
    // An object marked new, or known to be in no entry, needs no table cell.
    if (object.has_id() && (mint_mark_ == 0 || object.mark() != mint_mark_) && !surely_unwritten(object))
        written_objects.prefetch(object.current_id());
    const RecordType* records = find_records(static_cast<uint8_t>(object.kind()));
    if (records && records->touch) records->touch(object);
}

std::optional<TableEntry> TsrStream::written_entry(BaseType& object) {
    const TsrObjectId& key = object.id_bytes();
    return written_objects.find(
        key, object.mark() == (mint_mark_ | kWrittenMark) || BaseType::assigned_ids() != new_assigned_);
}

uint64_t TsrStream::write_base_object(const std::shared_ptr<BaseType>& object, bool is_explicit, ErrorHandler& error) {
    if (!object) return 0;
    if (!stream) {
        error.set_error("TsrStream instance already closed.");
        return 0;
    }
    TsrObjectId key;
    bool made = false;
    try {
        made = object->ensure_id();
        key = object->current_id();
    } catch (const std::exception& failure) {
        error.set_error(failure.what());
        return 0;
    }
    // An identifier made just now, here or by identify_objects (with no identifier assigned
    // since), is in no entry yet; nor is one that no other object shares, of an object this
    // stream has not marked written.
    const uint64_t assigned = BaseType::assigned_ids();
    const uint32_t mark = object->mark();
    if (mint_mark_ != 0 && mark == mint_mark_ && assigned == mint_assigned_) made = true;
    if (!made && surely_unwritten(*object)) made = true;
    TableEntry entry;
    size_t hint = 0;
    if (made) {
        if (!written_objects.has_new()) new_assigned_ = assigned;
        object->set_mark(current_mint_mark() | kWrittenMark);
        hint = written_objects.insert_new(key);
    } else if (!written_objects.insert(key, entry, hint,
                                       mark == (mint_mark_ | kWrittenMark) || assigned != new_assigned_)) {
        if (is_explicit && entry.location != 0) {
            // The set of listed locations is made when first needed: most files name each
            // object once.
            if (explicit_locations_.empty())
                for (const auto& e : explicit_objects) explicit_locations_.insert(e.location);
            if (explicit_locations_.insert(entry.location).second) explicit_objects.push_back(entry);
        }
        return entry.location;
    }
    const RecordType* records = find_records(static_cast<uint8_t>(object->kind()));
    if (!records || !records->to_tsr) {
        written_objects.erase(key, hint);
        error.set_error("Unsupported type in tsr stream.");
        return 0;
    }
    if (record_depth_ == record_buffers_.size()) record_buffers_.push_back(std::make_unique<TsrRecordBuffer>());
    TsrRecordBuffer& buffer = *record_buffers_[record_depth_];
    buffer.reset();
    bool had_error = error.has_error();
    bool written = false;
    ++record_depth_;
    try {
        written = records->to_tsr(*this, buffer.out(), object, error);
    } catch (const std::exception& failure) { error.set_error(failure.what()); }
    --record_depth_;
    if (!written || (!had_error && error.has_error())) {
        // A failed record is neither appended nor listed.
        written_objects.erase(key, hint);
        return 0;
    }
    entry = TableEntry{output_location(), static_cast<uint8_t>(object->kind())};
    written_objects.set(key, hint, entry);
    append_output(buffer.data(), buffer.size());
    if (is_explicit) {
        explicit_objects.push_back(entry);
        if (!explicit_locations_.empty()) explicit_locations_.insert(entry.location);
    }
    return entry.location;
}

void TsrStream::append_output(const char* data, size_t size) {
    if (stream->fail()) return;
    put_bytes(*stream, data, size);
    output_size_ += size;
}

// A failed output gives no usable locations.
uint64_t TsrStream::output_location() const { return stream->fail() ? ~uint64_t(0) : output_size_; }

void TsrStream::write_type_header(std::ostream& out, const BaseType& object, uint8_t type_version,
                                  ErrorHandler& error) {
    uint8_t kind = static_cast<uint8_t>(object.kind());
    type_versions[kind] = type_version;
    write_tsr_byte(out, kind);
    if (store_properties) write_tsr_uint(out, write_object(object.properties, false, error));
}

// ---------------------------------------------------------------------------------------------
// Reading

uint64_t TsrStream::bytes_left() const { return input_position_ >= input_size_ ? 0 : input_size_ - input_position_; }

void TsrStream::seek_input(uint64_t position) {
    if ((!stream && !input_swapped_) || position > input_size_) throw TsrFormatError(kTruncated);
    input_position_ = position;
}

void TsrStream::load_window() {
    if (input_swapped_ || !stream) throw TsrFormatError(kTruncated);
    uint64_t start = input_position_ - input_position_ % kInputBlockSize;
    InputBlock* block = nullptr;
    for (InputBlock& candidate : input_blocks_)
        if (candidate.start == start && !candidate.bytes.empty()) block = &candidate;
    if (!block) {
        if (input_blocks_.size() < kInputBlockCount) {
            block = &input_blocks_.emplace_back();
        } else {
            block =
                &*std::min_element(input_blocks_.begin(), input_blocks_.end(),
                                   [](const InputBlock& a, const InputBlock& b) { return a.last_use < b.last_use; });
        }
        uint64_t size = std::min(kInputBlockSize, file_size_ - start);
        block->bytes.resize(size);
        block->start = start;
        stream->clear();
        stream->seekg(static_cast<std::streamoff>(start));
        stream->read(block->bytes.data(), static_cast<std::streamsize>(size));
        if (!*stream || static_cast<uint64_t>(stream->gcount()) != size) {
            // The file changed under the reader.
            block->bytes.clear();
            window_ = nullptr;
            window_start_ = window_end_ = 0;
            throw TsrFormatError(kTruncated);
        }
    }
    block->last_use = ++block_clock_;
    window_ = block->bytes.data();
    window_start_ = block->start;
    window_end_ = block->start + block->bytes.size();
}

void TsrStream::read_raw(char* destination, uint64_t count) {
    if (count == 0) return;
    if (count > bytes_left()) throw TsrFormatError(kTruncated);
    while (count > 0) {
        if (input_position_ < window_start_ || input_position_ >= window_end_) load_window();
        uint64_t step = std::min(count, window_end_ - input_position_);
        std::memcpy(destination, window_ + (input_position_ - window_start_), step);
        destination += step;
        count -= step;
        input_position_ += step;
    }
}

uint8_t TsrStream::read_byte() {
    if (input_position_ >= window_start_ && input_position_ < window_end_ && input_position_ < input_size_)
        return static_cast<uint8_t>(window_[input_position_++ - window_start_]);
    char byte;
    read_raw(&byte, 1);
    return static_cast<uint8_t>(byte);
}

uint8_t TsrStream::peek_kind_tag() {
    uint64_t position = input_position_;
    uint8_t tag = read_byte();
    seek_input(position);
    return tag;
}

namespace {

// Decodes the varint at `bytes`, of which nine are readable, into `value`; returns its length.
inline uint64_t decode_tsr_uint(const unsigned char* bytes, uint64_t& value) {
    const unsigned lead = bytes[0];
    if (lead < 0x80) {
        value = lead;
        return 1;
    }
    int n = 0;
    while (n < 8 && (lead & (0x80u >> n))) ++n;
    if (n == 8) {
        value = le64(bytes + 1);
        return 9;
    }
    uint64_t rest = 0;
    for (int i = n; i >= 1; --i) rest = (rest << 8) | bytes[i];
    const int low_bits = 7 - n;
    value = ((rest << low_bits) | (lead & ((1u << low_bits) - 1))) + kTsrVarintOffset[n];
    return static_cast<uint64_t>(n) + 1;
}

inline int64_t unzigzag(uint64_t u) {
    const int64_t half = static_cast<int64_t>(u >> 1);
    return (u & 1) ? -half : half;
}

}  // namespace

uint64_t TsrStream::read_uint() {
    // Decoded in place when the whole value lies in the window.
    if (input_position_ >= window_start_ && input_position_ + 9 <= window_end_ && input_position_ + 9 <= input_size_) {
        uint64_t value;
        input_position_ +=
            decode_tsr_uint(reinterpret_cast<const unsigned char*>(window_ + (input_position_ - window_start_)), value);
        return value;
    }
    uint8_t lead = read_byte();
    if (lead < 0x80) return lead;
    int n = 0;
    while (n < 8 && (lead & (0x80u >> n))) ++n;
    unsigned char bytes[8];
    read_raw(reinterpret_cast<char*>(bytes), n);
    if (n == 8) return le64(bytes);
    uint64_t rest = 0;
    for (int i = n - 1; i >= 0; --i) rest = (rest << 8) | bytes[i];
    int low_bits = 7 - n;
    uint64_t w = (rest << low_bits) | (lead & ((1u << low_bits) - 1));
    return w + kTsrVarintOffset[n];
}

int64_t TsrStream::read_int() { return unzigzag(read_uint()); }

void TsrStream::read_ints(int64_t* values, uint64_t count) {
    uint64_t k = 0;
    while (k < count) {
        // A run decoded in place while whole values lie in the window, one value the general way
        // where one may not (it moves the window on, or throws at the end of the input).
        if (input_position_ >= window_start_) {
            const uint64_t end = std::min(window_end_, input_size_);
            const auto* window = reinterpret_cast<const unsigned char*>(window_);
            uint64_t position = input_position_;
            while (k < count && position + 9 <= end) {
                uint64_t value;
                position += decode_tsr_uint(window + (position - window_start_), value);
                values[k++] = unzigzag(value);
            }
            input_position_ = position;
        }
        if (k < count) values[k++] = read_int();
    }
}

uint32_t TsrStream::read_uint32() { return static_cast<uint32_t>(read_uint()); }

double TsrStream::read_double() {
    unsigned char bytes[8];
    read_raw(reinterpret_cast<char*>(bytes), 8);
    uint64_t bits = le64(bytes);
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}

std::string TsrStream::read_bytes(uint64_t count) {
    if (count > bytes_left()) throw TsrFormatError(kTruncated);
    std::string bytes(count, '\0');
    read_raw(bytes.data(), count);
    return bytes;
}

uint64_t TsrStream::read_count(uint64_t min_item_bytes) {
    uint64_t count = read_uint();
    if (min_item_bytes == 0) min_item_bytes = 1;
    if (count > bytes_left() / min_item_bytes) throw TsrFormatError(kBadCount);
    return count;
}

TsrStream::InputSwap::InputSwap(TsrStream& stream, const std::string& bytes)
    : stream_(stream),
      saved_window_(stream.window_),
      saved_window_start_(stream.window_start_),
      saved_window_end_(stream.window_end_),
      saved_size_(stream.input_size_),
      saved_position_(stream.input_position_),
      saved_swapped_(stream.input_swapped_) {
    stream.window_ = bytes.data();
    stream.window_start_ = 0;
    stream.window_end_ = bytes.size();
    stream.input_size_ = bytes.size();
    stream.input_position_ = 0;
    stream.input_swapped_ = true;
}

TsrStream::InputSwap::~InputSwap() {
    stream_.window_ = saved_window_;
    stream_.window_start_ = saved_window_start_;
    stream_.window_end_ = saved_window_end_;
    stream_.input_size_ = saved_size_;
    stream_.input_position_ = saved_position_;
    stream_.input_swapped_ = saved_swapped_;
}

bool TsrStream::read_type_header(ObjectKind expected, uint8_t highest_version,
                                 std::shared_ptr<Properties>& properties_out, ErrorHandler& error) {
    uint8_t found = read_byte();
    uint8_t expected_tag = static_cast<uint8_t>(expected);
    if (found != expected_tag || type_versions[expected_tag] > highest_version) {
        unsigned found_version = found <= kLastObjectKind ? type_versions[found] : 0;
        error.set_error("Expected type '" + object_kind_name(expected) + " <= " + std::to_string(highest_version) +
                        "' , found '" + object_kind_name(found) + " == " + std::to_string(found_version) + "'.");
        return false;
    }
    uint64_t location = read_uint();
    properties_out = read_object<Properties>(location, false, nullptr, error);
    // A record without entries stands for no properties at all.
    if (properties_out && properties_out->entries.empty()) properties_out.reset();
    return true;
}

std::shared_ptr<BaseType> TsrStream::read_object_of_kind(uint64_t location, uint8_t kind, bool required,
                                                         const char* name, ErrorHandler& error) {
    auto object = read_located(location, required, name, error, nullptr, kind, [](const BaseType&) { return true; });
    if (object && static_cast<uint8_t>(object->kind()) != kind) return nullptr;
    return object;
}

std::shared_ptr<BaseType> TsrStream::read_located(uint64_t location, bool required, const char* name,
                                                  ErrorHandler& error, const void* reader_class, uint8_t reader_kind,
                                                  bool (*is_a)(const BaseType&)) {
    auto label = [name] { return std::string(name ? name : "Object"); };
    if (location == 0) {
        if (required) error.set_error(label() + " required, but no location provided. Invalid tsr file.");
        return nullptr;
    }
    uint64_t next_location = UINT64_MAX;
    LoadedEntry* found = file_table.find(location, next_location);
    if (!found) {
        error.set_error(label() + " not found in data: unknown location 0x" + tsr_hex(location));
        return nullptr;
    }
    if (found->object) return is_a(*found->object) ? found->object : nullptr;
    if (found->kind == 0) {
        error.set_error(label() + " at 0x" + tsr_hex(location) + " is self-referencing. Invalid file.");
        return nullptr;
    }
    const RecordType* records = reader_class ? find_class_records(reader_class) : find_records(reader_kind);
    if (!records || !records->from_tsr) {
        error.set_error("Unsupported type in tsr stream.");
        return nullptr;
    }
    if (read_depth_ >= kMaxReadDepth) {
        error.set_error(kTooDeep);
        return nullptr;
    }
    // The table does not change while the stream reads: the entry keeps its address. Its kind is
    // 0 while the record is read (a reference back to it is a cycle), and comes back when the
    // read fails, so that a later read of the same stream finds the record again.
    LoadedEntry& entry = *found;
    const uint8_t listed_kind = entry.kind;
    entry.kind = 0;
    uint64_t saved_position = input_position_;
    uint64_t saved_size = input_size_;
    std::shared_ptr<BaseType> object;
    ++read_depth_;
    try {
        // The record ends where the next one starts; the last ends at the trailer.
        input_size_ = std::min({next_location, trailer_offset_, file_size_});
        seek_input(location);
        object = records->from_tsr(*this, error);
    } catch (const std::exception& failure) {
        error.set_error(failure.what());
        object.reset();
    }
    --read_depth_;
    input_size_ = saved_size;
    try {
        seek_input(saved_position);
    } catch (const TsrFormatError&) {}
    if (!object) {
        entry.kind = listed_kind;
        return nullptr;
    }
    entry.object = object;
    entry.kind = static_cast<uint8_t>(object->kind());
    return is_a(*object) ? object : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Contents and loading

TsrComponentList TsrStream::load_all_of_kind(ObjectKind kind, bool only_explicit, const char* name,
                                             ErrorHandler& error) {
    uint8_t tag = static_cast<uint8_t>(kind);
    std::vector<uint64_t> candidates;
    if (only_explicit) {
        for (const auto& entry : explicit_objects)
            if (entry.kind == tag) candidates.push_back(entry.location);
    } else {
        file_table.for_each([&](uint64_t location, const LoadedEntry& entry) {
            if (entry.kind == tag || (entry.object && entry.object->kind() == kind)) candidates.push_back(location);
        });
    }
    TsrComponentList result;
    for (uint64_t location : candidates) {
        auto object = read_object_of_kind(location, tag, true, name, error);
        if (!object) return {};
        result.push_back(std::move(object));
    }
    return result;
}

TsrComponentList TsrStream::load_all_components(bool only_explicit, ErrorHandler& error) {
    return load_all_of_kind(ObjectKind::Component, only_explicit, "Component", error);
}

TsrComponentList TsrStream::load_all_technologies(bool only_explicit, ErrorHandler& error) {
    return load_all_of_kind(ObjectKind::Technology, only_explicit, "Technology", error);
}

TsrNameSet TsrStream::component_names(bool only_explicit, ErrorHandler& error) {
    TsrNameSet names;
    for (const auto& component : load_all_components(only_explicit, error))
        names.insert(record_identity(*component).first);
    return names;
}

TsrNameVersionSet TsrStream::technology_names(bool only_explicit, ErrorHandler& error) {
    TsrNameVersionSet names;
    for (const auto& technology : load_all_technologies(only_explicit, error))
        names.insert(record_identity(*technology));
    return names;
}

TsrComponentList TsrStream::load_component(const std::string& name, ErrorHandler& error) {
    TsrComponentList result;
    for (auto& component : load_all_components(false, error))
        if (record_identity(*component).first == name) result.push_back(std::move(component));
    return result;
}

TsrComponentList TsrStream::load_technology(const std::string& name, const std::string& version, ErrorHandler& error) {
    TsrComponentList result;
    for (auto& technology : load_all_technologies(false, error)) {
        auto identity = record_identity(*technology);
        if (identity.first == name && identity.second == version) result.push_back(std::move(technology));
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Byte form of one object

std::string to_tsr_bytes(const std::shared_ptr<BaseType>& object, bool with_properties, bool with_config,
                         ErrorHandler& error) {
    auto bytes = std::make_shared<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
    TsrStream stream(bytes, AbstractTsrStream::kWrite, error);
    stream.store_properties = with_properties;
    stream.store_config = with_config;
    const std::shared_ptr<BaseType> held = object;  // held whatever holds `object` does meanwhile
    stream.write_base_object(held, false, error);
    stream.close(error);
    return bytes->str();
}

}  // namespace rindle
