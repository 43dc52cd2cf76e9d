#include "core/tsr_stream.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/config_records.h"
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

// First value of each varint length (index = number of bytes after the lead byte).
constexpr uint64_t kVarintOffset[9] = {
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

void write_le64(std::ostream& out, uint64_t value) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    out.write(bytes, 8);
}

uint64_t le64(const unsigned char* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

uint64_t output_position(std::ostream& out) {
    if (!out) return ~uint64_t(0);
    auto position = out.tellp();
    return position < 0 ? ~uint64_t(0) : static_cast<uint64_t>(position);
}

}  // namespace

void write_tsr_uint(std::ostream& out, uint64_t value) {
    if (value < 128) {
        out.put(static_cast<char>(value));
        return;
    }
    if (value >= kVarintOffset[8]) {
        out.put(static_cast<char>(0xFF));
        write_le64(out, value);
        return;
    }
    int n = 1;
    while (value >= kVarintOffset[n + 1]) ++n;
    uint64_t w = value - kVarintOffset[n];
    int low_bits = 7 - n;
    unsigned lead = (0xFFu << (8 - n)) & 0xFFu;
    lead |= static_cast<unsigned>(w & ((1u << low_bits) - 1));
    char bytes[8];
    bytes[0] = static_cast<char>(lead);
    uint64_t rest = w >> low_bits;
    for (int i = 0; i < n; ++i) bytes[1 + i] = static_cast<char>((rest >> (8 * i)) & 0xFF);
    out.write(bytes, n + 1);
}

void write_tsr_int(std::ostream& out, int64_t value) {
    uint64_t magnitude = value < 0 ? (value == INT64_MIN ? uint64_t(INT64_MAX) : uint64_t(-value)) : uint64_t(value);
    write_tsr_uint(out, 2 * magnitude + (value < 0 ? 1 : 0));
}

void write_tsr_byte(std::ostream& out, uint8_t value) { out.put(static_cast<char>(value)); }

void write_tsr_double(std::ostream& out, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    write_le64(out, bits);
}

void write_tsr_string(std::ostream& out, const std::string& text) { write_tsr_string(out, text.data(), text.size()); }

void write_tsr_string(std::ostream& out, const char* data, size_t size) {
    uint64_t length = size > kMaxBlockLength ? kMaxBlockLength : size;
    write_tsr_uint(out, length);
    out.write(data, static_cast<std::streamsize>(length));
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

std::shared_ptr<AbstractTsrStream> AbstractTsrStream::open(const std::string& filename, ErrorHandler& error) {
    uint16_t file_version = kTsrVersion;
    {
        std::ifstream probe(filename, std::ios::binary);
        if (!probe) {
            error.set_error("Unable to open '" + filename + "'.");
            return nullptr;
        }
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
    auto file = std::make_shared<std::fstream>();
    if (mode == kWrite) file->open(filename, std::ios::out | std::ios::trunc | std::ios::binary);
    else file->open(filename, std::ios::in | std::ios::binary);
    if (!file->is_open()) {
        error.set_error("Unable to open '" + filename + "'.");
        return;
    }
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
        stream->write(kMagic, 8);
        char version_bytes[2] = {static_cast<char>(kTsrVersion & 0xFF), static_cast<char>(kTsrVersion >> 8)};
        stream->write(version_bytes, 2);
        char zeros[16] = {};
        stream->write(zeros, 16);
        if (stream->fail()) error.set_error("Unable to write header to tsr stream.");
        return;
    }
    read_header(error);
}

void TsrStream::read_header(ErrorHandler& error) {
    stream->seekg(0, std::ios::end);
    auto end = stream->tellg();
    stream->seekg(0, std::ios::beg);
    uint64_t size = end < 0 ? 0 : static_cast<uint64_t>(end);
    input_size_ = size;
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
        properties_location = read_uint();
        uint8_t count = read_byte();
        if (count > kTsrTypeVersionCount) {
            error.set_error("Invalid type version table size: corrupted or invalid file.");
            return;
        }
        for (int kind = 1; kind <= count; ++kind) type_versions[kind] = read_byte();
        uint64_t objects = read_count(2);
        file_table.reserve(objects);
        for (uint64_t i = 0; i < objects; ++i) {
            uint64_t location = read_uint();
            uint8_t kind = read_byte();
            file_table[location] = LoadedEntry{nullptr, kind};
        }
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

void TsrStream::close(ErrorHandler& error) {
    if (closed) return;
    closed = true;
    if (mode == kWrite && stream && !stream->fail()) {
        uint64_t table_position = 0;
        if (store_config) config_data = config_to_tsr(*this, error);
        if (store_properties) {
            uint64_t location = write_object(properties, false, error);
            table_position = output_position(*stream);
            write_tsr_uint(*stream, location);
            if (store_config) {
                write_tsr_byte(*stream, kTsrTypeVersionCount);
                stream->write(reinterpret_cast<const char*>(type_versions.data()) + 1, kTsrTypeVersionCount);
                write_tsr_uint(*stream, written_objects.size());
                for (const auto& [id, entry] : written_objects) {
                    write_tsr_uint(*stream, entry.location);
                    write_tsr_byte(*stream, entry.kind);
                }
                write_tsr_uint(*stream, explicit_objects.size());
                for (const auto& entry : explicit_objects) {
                    write_tsr_uint(*stream, entry.location);
                    write_tsr_byte(*stream, entry.kind);
                }
            }
        }
        if (store_config) write_tsr_string(*stream, config_data);
        uint64_t end = output_position(*stream);
        stream->seekp(10);
        write_le64(*stream, end);
        write_le64(*stream, table_position);
        stream->flush();
        if (stream->fail()) error.set_error("File I/O error.");
    }
    written_objects.clear();
    file_table.clear();
    explicit_objects.clear();
    stream.reset();
}

// ---------------------------------------------------------------------------------------------
// Writing

uint64_t TsrStream::write_base_object(const std::shared_ptr<BaseType>& object, bool is_explicit, ErrorHandler& error) {
    if (!object) return 0;
    if (!stream) {
        error.set_error("TsrStream instance already closed.");
        return 0;
    }
    std::array<uint8_t, 16> key;
    try {
        key = object->id_bytes();
    } catch (const std::exception& failure) {
        error.set_error(failure.what());
        return 0;
    }
    auto found = written_objects.find(key);
    if (found != written_objects.end()) {
        TableEntry entry = found->second;
        if (is_explicit && entry.location != 0) {
            bool listed = false;
            for (const auto& e : explicit_objects) listed = listed || e.location == entry.location;
            if (!listed) explicit_objects.push_back(entry);
        }
        return entry.location;
    }
    const TsrRecordType* record = find_tsr_record(static_cast<uint8_t>(object->kind()));
    if (!record || !record->writer) {
        error.set_error("Unsupported type in tsr stream.");
        return 0;
    }
    written_objects.emplace(key, TableEntry{0, 0});
    std::ostringstream buffer;
    bool had_error = error.has_error();
    bool written = false;
    try {
        written = record->writer(*this, buffer, object, error);
    } catch (const std::exception& failure) { error.set_error(failure.what()); }
    if (!written || (!had_error && error.has_error())) {
        // A failed record is neither appended nor listed.
        written_objects.erase(key);
        return 0;
    }
    TableEntry entry{output_position(*stream), static_cast<uint8_t>(object->kind())};
    written_objects[key] = entry;
    std::string bytes = buffer.str();
    stream->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (is_explicit) explicit_objects.push_back(entry);
    return entry.location;
}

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
    if (!stream || position > input_size_) throw TsrFormatError(kTruncated);
    stream->clear();
    stream->seekg(static_cast<std::streamoff>(position));
    input_position_ = position;
}

void TsrStream::read_raw(char* destination, uint64_t count) {
    if (count == 0) return;
    if (!stream || count > bytes_left()) throw TsrFormatError(kTruncated);
    stream->read(destination, static_cast<std::streamsize>(count));
    if (!*stream) throw TsrFormatError(kTruncated);
    input_position_ += count;
}

uint8_t TsrStream::read_byte() {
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

uint64_t TsrStream::read_uint() {
    uint8_t lead = read_byte();
    int n = 0;
    while (n < 8 && (lead & (0x80u >> n))) ++n;
    if (n == 0) return lead;
    unsigned char bytes[8];
    read_raw(reinterpret_cast<char*>(bytes), n);
    if (n == 8) return le64(bytes);
    uint64_t rest = 0;
    for (int i = n - 1; i >= 0; --i) rest = (rest << 8) | bytes[i];
    int low_bits = 7 - n;
    uint64_t w = (rest << low_bits) | (lead & ((1u << low_bits) - 1));
    return w + kVarintOffset[n];
}

int64_t TsrStream::read_int() {
    uint64_t u = read_uint();
    int64_t half = static_cast<int64_t>(u >> 1);
    return (u & 1) ? -half : half;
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
      saved_stream_(stream.stream),
      saved_size_(stream.input_size_),
      saved_position_(stream.input_position_) {
    stream.stream = std::make_shared<std::stringstream>(bytes, std::ios::in | std::ios::binary);
    stream.input_size_ = bytes.size();
    stream.input_position_ = 0;
}

TsrStream::InputSwap::~InputSwap() {
    stream_.stream = saved_stream_;
    stream_.input_size_ = saved_size_;
    stream_.input_position_ = saved_position_;
    if (stream_.stream) {
        stream_.stream->clear();
        stream_.stream->seekg(static_cast<std::streamoff>(saved_position_));
    }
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
    const TsrRecordType* record = find_tsr_record(kind);
    const TsrReader* reader = record && record->reader ? &record->reader : nullptr;
    auto object = read_located(location, required, name, error, reader, [](const BaseType&) { return true; });
    if (object && static_cast<uint8_t>(object->kind()) != kind) return nullptr;
    return object;
}

std::shared_ptr<BaseType> TsrStream::read_located(uint64_t location, bool required, const char* name,
                                                  ErrorHandler& error, const TsrReader* reader,
                                                  bool (*is_a)(const BaseType&)) {
    std::string label = name ? name : "Object";
    if (location == 0) {
        if (required) error.set_error(label + " required, but no location provided. Invalid tsr file.");
        return nullptr;
    }
    auto found = file_table.find(location);
    if (found == file_table.end()) {
        error.set_error(label + " not found in data: unknown location 0x" + tsr_hex(location));
        return nullptr;
    }
    if (found->second.object) return is_a(*found->second.object) ? found->second.object : nullptr;
    if (found->second.kind == 0) {
        error.set_error(label + " at 0x" + tsr_hex(location) + " is self-referencing. Invalid file.");
        return nullptr;
    }
    if (!reader) {
        error.set_error("Unsupported type in tsr stream.");
        return nullptr;
    }
    if (read_depth_ >= kMaxReadDepth) {
        error.set_error(kTooDeep);
        return nullptr;
    }
    found->second.kind = 0;
    uint64_t saved_position = input_position_;
    std::shared_ptr<BaseType> object;
    ++read_depth_;
    try {
        seek_input(location);
        object = (*reader)(*this, error);
    } catch (const std::exception& failure) {
        error.set_error(failure.what());
        object.reset();
    }
    --read_depth_;
    try {
        seek_input(saved_position);
    } catch (const TsrFormatError&) {}
    if (!object) return nullptr;
    LoadedEntry& entry = file_table[location];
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
        for (const auto& [location, entry] : file_table)
            if (entry.kind == tag || (entry.object && entry.object->kind() == kind)) candidates.push_back(location);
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
        names.insert(tsr_identity(*component).first);
    return names;
}

TsrNameVersionSet TsrStream::technology_names(bool only_explicit, ErrorHandler& error) {
    TsrNameVersionSet names;
    for (const auto& technology : load_all_technologies(only_explicit, error)) names.insert(tsr_identity(*technology));
    return names;
}

TsrComponentList TsrStream::load_component(const std::string& name, ErrorHandler& error) {
    TsrComponentList result;
    for (auto& component : load_all_components(false, error))
        if (tsr_identity(*component).first == name) result.push_back(std::move(component));
    return result;
}

TsrComponentList TsrStream::load_technology(const std::string& name, const std::string& version, ErrorHandler& error) {
    TsrComponentList result;
    for (auto& technology : load_all_technologies(false, error)) {
        auto identity = tsr_identity(*technology);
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
    stream.write_base_object(object, false, error);
    stream.close(error);
    return bytes->str();
}

}  // namespace rindle
