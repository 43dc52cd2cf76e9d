/*
 * Loads a legacy object file into memory, checks its header and table, and then builds objects on
 * demand. The constructors run read_header, which calls read_table to index component and
 * technology locations. The load methods turn names into locations and pass them to read_object,
 * which calls the reader registered for the record's kind. Readers come back to read_object for
 * their references, so it is recursive and keeps one shared input position and end, which it saves
 * and restores around each record. Finished objects stay in table_, which is how several
 * references to one location share an object.
 */
#include "legacy/tsr6_stream.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/object_kind.h"
#include "core/properties.h"
#include "legacy/tsr6_python.h"

namespace rindle {

namespace {

// All 8 bytes are compared, the closing zero included.
const char kMagic[8] = {'Q', 'O', 'R', 'V', 'T', 'S', 'R', '\0'};
// The fixed fields: 8 bytes of identifier, 2 of version, 8 of file size and 8 of table location,
// 26 in all. The grid and tolerance that follow vary in length and are not counted.
constexpr uint64_t kHeaderSize = 26;
// Nested references are followed on the native stack; a damaged file must not exhaust it.
constexpr int kMaxDepth = 200;

// The table is a local static because registrations run during static initialisation of other
// source files, in no fixed order. The first call creates it, with null in every slot that has no
// reader.
std::array<Tsr6Reader, kLastTsr6Kind + 1>& readers() {
    static std::array<Tsr6Reader, kLastTsr6Kind + 1> table{};
    return table;
}

// The current kind that objects read as a legacy kind carry (the first, for kinds of several).
ObjectKind current_kind(uint8_t kind) {
    // Indexed by the legacy tag, so the order must follow Tsr6Kind, with slot 0 for no kind. It
    // serves the type mismatch message and does not affect how records are read.
    static const ObjectKind kinds[kLastTsr6Kind + 1] = {
        ObjectKind::Void,
        ObjectKind::Model,
        ObjectKind::Medium,
        ObjectKind::Technology,
        ObjectKind::LayerSpec,
        ObjectKind::ExtrusionSpec,
        ObjectKind::MaskSpec,
        ObjectKind::PortSpec,
        ObjectKind::Rectangle,
        ObjectKind::Polyhedron,
        ObjectKind::Port,
        ObjectKind::GaussianPort,
        ObjectKind::Label,
        ObjectKind::Component,
        ObjectKind::Reference,
        ObjectKind::SMatrix,
        ObjectKind::PoleResidueMatrix,
        ObjectKind::Medium,
        ObjectKind::Terminal,
        ObjectKind::TimeDomainModel,
    };
    return kind <= kLastTsr6Kind ? kinds[kind] : ObjectKind::Void;
}

// The zero byte keeps pairs apart that would otherwise join to the same text, such as "ab" with
// "c" and "a" with "bc". Both read_table and load_technology build their keys here, so they agree.
std::string technology_key(const std::string& name, const std::string& version) { return name + '\0' + version; }

// Rewinds first, since locations are offsets from the first byte and a stream handed in may stand
// elsewhere.
std::string read_all(std::istream& in) {
    in.seekg(0, std::ios::beg);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Property values: 1 integer, 2 real, 3 string, 4 list of those; other tags are 0 without payload.
PropertyScalar read_property_scalar(Tsr6Input& input, uint8_t tag) {
    switch (tag) {
        case 1: return input.read_int();
        case 2: return input.read_double();
        case 3: return input.read_string();
        default: return int64_t{0};
    }
}

PropertyValue read_property_value(Tsr6Input& input) {
    const uint8_t tag = input.read_byte();
    if (tag != 4) {
        PropertyScalar scalar = read_property_scalar(input, tag);
        // The scalar and the full property value are different variant types; visiting takes out
        // the held alternative and wraps it again.
        return std::visit([](auto&& value) -> PropertyValue { return value; }, std::move(scalar));
    }
    const uint64_t count = input.read_count(1);
    PropertyArray items;
    items.reserve(count);
    for (uint64_t i = 0; i < count; ++i) items.push_back(read_property_scalar(input, input.read_byte()));
    return items;
}

}  // namespace

Tsr6ReaderRegistration::Tsr6ReaderRegistration(Tsr6Kind kind, Tsr6Reader reader) {
    // A second registration for the same kind replaces the first.
    readers()[static_cast<uint8_t>(kind)] = reader;
}

void read_tsr6_properties(BaseType& object, Tsr6Input& input, uint16_t version) {
    // Version 1 records have one string here and later ones two. The text is dropped, but it must
    // be consumed for the fields behind it to be read from the right place.
    if (version >= 2) input.read_string();
    input.read_string();
    std::unordered_map<std::string, PropertyList> entries;
    if (version == 6) {
        const uint64_t count = input.read_count(2);
        for (uint64_t i = 0; i < count; ++i) {
            std::string name = input.read_string();
            const uint64_t values = input.read_count(1);
            PropertyList list;
            list.reserve(values);
            for (uint64_t j = 0; j < values; ++j) list.push_back(read_property_value(input));
            // A name that occurs twice keeps its later list.
            entries[std::move(name)] = std::move(list);
        }
    }
    // An object without properties has a null pointer, not an empty set. This is the outcome for
    // every record before version 6.
    if (entries.empty()) {
        object.properties.reset();
        return;
    }
    if (!object.properties) object.properties = std::make_shared<Properties>();
    object.properties->entries = std::move(entries);
}

// ---------------------------------------------------------------------------------------------
// Construction and header

Tsr6Stream::Tsr6Stream(std::shared_ptr<std::iostream> bytes, int mode, ErrorHandler& error) : AbstractTsrStream(mode) {
    // A provisional value: read_header replaces it with the file's own version, on which the
    // record readers base their choice of fields.
    version = kTsrVersion;
    stream = std::move(bytes);
    if (mode == kRead && stream) input = Tsr6Input(read_all(*stream));
    read_header(error);
}

Tsr6Stream::Tsr6Stream(const std::string& filename, int mode, ErrorHandler& error) : AbstractTsrStream(mode) {
    version = kTsrVersion;
    // Cleared so that the error reported below cannot be a leftover from an earlier call.
    errno = 0;
    auto file = std::make_shared<std::fstream>(filename, std::ios::in | std::ios::binary);
    // The object still exists after a failed open, with an empty table and a grid of 0, so callers
    // have to look at the error handler.
    if (!file->is_open()) {
        error.set_file_error(errno, filename);
        return;
    }
    stream = std::move(file);
    input = Tsr6Input(read_all(*stream));
    read_header(error);
}

// Closes a stream that the caller left open. There is nobody to report to, so an error at this
// point is dropped.
Tsr6Stream::~Tsr6Stream() {
    ErrorHandler discarded;
    close(discarded);
}

void Tsr6Stream::read_header(ErrorHandler& error) {
    if (mode == kWrite) return;
    const uint64_t length = input.size();
    if (length < kHeaderSize) {
        error.set_error("Invalid header size for tsr stream.");
        return;
    }
    char magic[8];
    for (char& byte : magic) byte = static_cast<char>(input.read_byte());
    version = input.read_fixed16();
    const uint64_t size = input.read_fixed64();
    const uint64_t table_location = input.read_fixed64();
    // Comes before the version and size checks, so that a file of another format is reported as
    // such and not as a wrong version.
    if (std::memcmp(magic, kMagic, 8) != 0) {
        error.set_error("Invalid identifier in tsr stream header.");
        return;
    }
    if (version == 0) {
        error.set_error(
            "This tsr file was created with a beta version of tessarindle and it is not supported by this release.");
        return;
    }
    if (version > 6) {
        error.set_error("This tsr file is not supported by this deprecated function.");
        return;
    }
    // The header records the full length of the file, so a truncated or extended file is refused
    // before any location in it is followed.
    if (size != length) {
        error.set_error("Invalid tsr stream size.");
        return;
    }
    try {
        // The same floors as the configuration: never a zero tolerance.
        const uint64_t stored_grid = input.read_uint();
        const uint64_t stored_tolerance = input.read_uint();
        // A stored grid of 0 to 4 becomes 4 and 5 stays 5; below, a tolerance of 0 becomes 500 and
        // 1 stays 1. After a good header the grid is therefore never 0, which legacy_units relies
        // on.
        grid = stored_grid < 5 ? 4 : static_cast<int64_t>(stored_grid);
        tolerance = stored_tolerance < 1 ? 500 : static_cast<int64_t>(stored_tolerance);
    } catch (const Tsr6FormatError&) {
        error.set_error("Unable to read header from tsr stream.");
        return;
    }
    // Set only once the header has passed. record_end uses it as the upper bound for records, so
    // it must be in place before any object is read.
    table_location_ = table_location;
    try {
        input.seek(table_location);
        read_table(error);
    } catch (const Tsr6FormatError& failure) {
        // A damaged table leaves the stream empty.
        table_.clear();
        record_starts_.clear();
        components_.clear();
        technologies_.clear();
        error.set_error(failure.what());
    }
}

void Tsr6Stream::read_table(ErrorHandler& error) {
    // An entry takes at least 3 bytes: location, flag and name length.
    const uint64_t component_count = input.read_count(3);
    for (uint64_t i = 0; i < component_count; ++i) {
        const uint64_t location = input.read_uint();
        const bool is_explicit = input.read_flag();
        std::string name = input.read_string();
        // A multimap, so components of the same name are all kept and load_component returns each
        // of them. The name is copied here and must not be moved away before this line.
        components_.emplace(name, location);
        // Each known start also marks where the record before it has to end.
        record_starts_.insert(location);
        // When two names share a location, the first one sets the entry's name and flag; the later
        // name can still be looked up through the index.
        if (!table_.count(location)) {
            Tsr6TableEntry& entry = table_[location];
            entry.kind = static_cast<uint8_t>(Tsr6Kind::Component);
            entry.is_explicit = is_explicit;
            entry.name = std::move(name);
        }
    }
    const uint64_t technology_count = input.read_count(4);
    for (uint64_t i = 0; i < technology_count; ++i) {
        const uint64_t location = input.read_uint();
        const bool is_explicit = input.read_flag();
        std::string name = input.read_string();
        std::string technology_version = input.read_string();
        technologies_.emplace(technology_key(name, technology_version), location);
        record_starts_.insert(location);
        // A location already listed as a component keeps that kind, and read_object then refuses
        // to load it as a technology.
        if (!table_.count(location)) {
            Tsr6TableEntry& entry = table_[location];
            entry.kind = static_cast<uint8_t>(Tsr6Kind::Technology);
            entry.is_explicit = is_explicit;
            entry.name = std::move(name);
            entry.version = std::move(technology_version);
        }
    }
    // The table closes with the same trailer as a record, holding the properties of the stream
    // itself.
    read_tsr6_properties(*this, input, version);
    (void)error;
}

bool Tsr6Stream::legacy_units(int64_t& grid_out, int64_t& tolerance_out) const {
    // A grid of 0 means that no header was read successfully; the outputs are then left untouched.
    if (grid <= 0) return false;
    grid_out = grid;
    tolerance_out = tolerance;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The object dispatcher

uint64_t Tsr6Stream::record_end(uint64_t location) const {
    // Strictly the next start, so a record does not end at its own. With starts 100 and 250 and
    // the table at 400, the record at 100 ends at 250 and the one at 250 ends at 400.
    const auto next = record_starts_.upper_bound(location);
    const uint64_t end = next == record_starts_.end() ? table_location_ : *next;
    // A record cannot start in the table: its end is then its start, and reading it fails.
    return location < table_location_ ? std::min(end, table_location_) : location;
}

// Returns the finished object if there is one, otherwise reads the record and comes back to where
// the referring record left off. Checks run from cheap to costly: finished, in progress, depth,
// tag, table, reader.
std::shared_ptr<BaseType> Tsr6Stream::read_object(Tsr6Kind requested, uint64_t location, ErrorHandler& error) {
    const uint8_t kind = static_cast<uint8_t>(requested);
    // Has to precede saving the position below, so that the return lands behind the reference
    // field and not on it.
    if (location == 0) location = input.read_uint();
    // A location not listed in the table gets a fresh entry here, with kind 0.
    Tsr6TableEntry& entry = table_[location];  // entries keep their address while the map grows
    if (entry.object) {
        if (entry.kind == kind) return entry.object;
        error.set_error(type_mismatch_message(current_kind(kind), static_cast<int>(entry.object->kind())));
        return nullptr;
    }
    // Without this check a record that refers to itself, directly or through others, would recurse
    // until the depth limit.
    if (entry.reading) {
        error.set_error("Object at 0x" + tsr_hex(location) + " is self-referencing. Invalid file.");
        return nullptr;
    }
    if (depth_ >= kMaxDepth) {
        error.set_error("Objects nested too deeply: invalid or corrupted file.");
        return nullptr;
    }
    const uint64_t saved = input.position();
    const uint64_t saved_end = input.end();
    // The record is read within its own bytes; the reading record's bounds come back after it.
    struct EndRestore {
        Tsr6Input& input;
        uint64_t end;
        // Covers the early returns below as well as exceptions that are not caught here.
        ~EndRestore() { input.set_end(end); }
    } restore{input, saved_end};
    input.set_end(record_end(location));
    uint8_t tag = 0;
    try {
        input.seek(location);
        tag = input.read_byte();
    } catch (const Tsr6FormatError&) {
        error.set_error("File input error.");
        return nullptr;
    }
    if (tag != kind) {
        error.set_error("Unexpected object type: invalid or corrupted file.");
        return nullptr;
    }
    // Components and technologies have to be listed in the table under their kind. An entry
    // created just above has kind 0 and fails here, even if the tag byte matches.
    if ((requested == Tsr6Kind::Component || requested == Tsr6Kind::Technology) && entry.kind != kind) {
        error.set_error("Object not found in file table: invalid or corrupted file.");
        return nullptr;
    }
    const Tsr6Reader reader = kind <= kLastTsr6Kind ? readers()[kind] : nullptr;
    if (!reader) {
        error.set_error("Unrecognized object type: invalid or corrupted file.");
        return nullptr;
    }
    entry.kind = kind;
    // Marked before the reader runs, because the reader may come back here for its own references.
    // The mark and the depth are undone below on success and on a format error alike.
    entry.reading = true;
    ++depth_;
    std::shared_ptr<BaseType> object;
    try {
        object = reader(*this, error);
    } catch (const Tsr6FormatError& failure) {
        error.set_error(failure.what());
        object.reset();
    }
    --depth_;
    entry.reading = false;
    // A failed read stores null, so a later reference to this location tries the record again
    // instead of finding a finished object.
    entry.object = object;
    // Only a record that was read successfully may bound its neighbours; a bad reference into the
    // middle of a record would otherwise cut that record short.
    if (object) record_starts_.insert(location);
    // The referring record's end comes back before its position, since that position lies within
    // those bounds.
    input.set_end(saved_end);
    try {
        input.seek(saved);
    } catch (const Tsr6FormatError&) {}
    return object;
}

// ---------------------------------------------------------------------------------------------
// Stream operations

void Tsr6Stream::close(ErrorHandler& error) {
    // Makes a second call harmless, such as the one from the destructor after an explicit close.
    if (closed) return;
    closed = true;
    // An error already recorded says more than this general one and is kept.
    if (input.failed() && !error.has_error()) error.set_error("File I/O error.");
}

TsrNameSet Tsr6Stream::component_names(bool only_explicit, ErrorHandler&) {
    TsrNameSet names;
    for (const auto& [name, location] : components_) {
        auto found = table_.find(location);
        // The name comes from the table entry and not from the index, so a location listed under
        // two names appears under its first.
        if (found != table_.end() && (!only_explicit || found->second.is_explicit)) names.insert(found->second.name);
    }
    return names;
}

TsrNameVersionSet Tsr6Stream::technology_names(bool only_explicit, ErrorHandler&) {
    TsrNameVersionSet names;
    for (const auto& [key, location] : technologies_) {
        auto found = table_.find(location);
        if (found != table_.end() && (!only_explicit || found->second.is_explicit))
            names.emplace(found->second.name, found->second.version);
    }
    return names;
}

// Without a key it goes through the whole index, keeping explicit entries only if asked; with a
// key it takes every match, whatever its flag. The locations are collected first and then read one
// by one. An unknown key gives an empty list and no error.
template <class Index, class Key>
TsrComponentList Tsr6Stream::load_locations(const Index& index, const Key* key, bool only_explicit, Tsr6Kind kind,
                                            ErrorHandler& error) {
    TsrComponentList result;
    if (mode == kWrite) {
        error.set_error(kind == Tsr6Kind::Component ? "TsrStream in write mode: cannot load component from it."
                                                    : "TsrStream in write mode: cannot load technology from it.");
        return result;
    }
    std::vector<uint64_t> locations;
    if (key) {
        auto [begin, end] = index.equal_range(*key);
        for (auto it = begin; it != end; ++it) locations.push_back(it->second);
    } else {
        for (const auto& [name, location] : index) {
            auto found = table_.find(location);
            if (found != table_.end() && (!only_explicit || found->second.is_explicit)) locations.push_back(location);
        }
    }
    std::shared_ptr<void> failure;
    for (uint64_t location : locations) {
        // read_object takes 0 as a request to read the location from the input, so a table entry
        // of 0 must not reach it.
        if (location == 0) continue;
        // A failed object does not stop the others: the caller can get a partial list together
        // with a recorded error.
        if (auto object = read_object(kind, location, error)) result.push_back(std::move(object));
        else if (tsr6_python_readers.set_aside) tsr6_python_readers.set_aside(failure);
    }
    if (failure && tsr6_python_readers.put_back) tsr6_python_readers.put_back(failure);
    return result;
}

TsrComponentList Tsr6Stream::load_all_components(bool only_explicit, ErrorHandler& error) {
    // The cast gives the null key a type, from which the template deduces Key; a bare nullptr
    // would not compile.
    return load_locations(components_, static_cast<const std::string*>(nullptr), only_explicit, Tsr6Kind::Component,
                          error);
}

TsrComponentList Tsr6Stream::load_component(const std::string& name, ErrorHandler& error) {
    return load_locations(components_, &name, false, Tsr6Kind::Component, error);
}

TsrComponentList Tsr6Stream::load_all_technologies(bool only_explicit, ErrorHandler& error) {
    return load_locations(technologies_, static_cast<const std::string*>(nullptr), only_explicit, Tsr6Kind::Technology,
                          error);
}

TsrComponentList Tsr6Stream::load_technology(const std::string& name, const std::string& technology_version,
                                             ErrorHandler& error) {
    const std::string key = technology_key(name, technology_version);
    return load_locations(technologies_, &key, false, Tsr6Kind::Technology, error);
}

// ---------------------------------------------------------------------------------------------

namespace {
// Both openers return a stream even when its header was refused; the outcome is in the error
// handler.
std::shared_ptr<AbstractTsrStream> open_legacy_file(const std::string& filename, ErrorHandler& error) {
    return std::make_shared<Tsr6Stream>(filename, AbstractTsrStream::kRead, error);
}
std::shared_ptr<AbstractTsrStream> open_legacy_bytes(std::shared_ptr<std::iostream> bytes, ErrorHandler& error) {
    return std::make_shared<Tsr6Stream>(std::move(bytes), AbstractTsrStream::kRead, error);
}
}  // namespace

// Must run before a legacy file is opened through legacy_tsr_reader, as it fills the two hooks for
// file names and for byte streams. Calling it again sets the same functions.
void install_legacy_tsr_reader() {
    legacy_tsr_reader.open_file = open_legacy_file;
    legacy_tsr_reader.open_bytes = open_legacy_bytes;
}

}  // namespace rindle
