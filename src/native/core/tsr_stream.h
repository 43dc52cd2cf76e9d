#pragma once
// Object file streams: the binary container in which every core object is stored once,
// as one record, and referred to by the byte offset of that record (its location).
#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base_type.h"
#include "core/error_handler.h"
#include "core/tsr_registry.h"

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
void write_tsr_byte(std::ostream& out, uint8_t value);
void write_tsr_double(std::ostream& out, double value);
// A 32-bit length (longer texts are cut to 2^32 - 1 bytes), then the bytes.
void write_tsr_string(std::ostream& out, const std::string& text);
void write_tsr_string(std::ostream& out, const char* data, size_t size);

struct TableEntry {
    uint64_t location = 0;
    uint8_t kind = 0;
};

struct LoadedEntry {
    std::shared_ptr<BaseType> object;
    uint8_t kind = 0;  // 0 with no object: being read, or its reading failed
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

class TsrStream : public AbstractTsrStream {
public:
    TsrStream(const std::string& filename, int mode, ErrorHandler& error);
    TsrStream(std::shared_ptr<std::iostream> bytes, int mode, ErrorHandler& error);
    ~TsrStream() override;
    TsrStream(const TsrStream&) = delete;
    TsrStream& operator=(const TsrStream&) = delete;

    void close(ErrorHandler& error) override;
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
    uint64_t write_base_object(const std::shared_ptr<BaseType>& object, bool is_explicit, ErrorHandler& error);

    // Record head: kind tag, then (when the stream stores properties) the properties' location.
    void write_type_header(std::ostream& out, const BaseType& object, uint8_t type_version, ErrorHandler& error);

    // ---- Reading ----

    // The object stored at a location, loaded once per stream and shared by later references;
    // null (with the reason recorded) when it cannot be loaded, null without an error when the
    // object there is not a T.
    template <class T>
    std::shared_ptr<T> read_object(uint64_t location, bool required, const char* name, ErrorHandler& error) {
        auto object = read_located(location, required, name, error, find_tsr_reader(typeid(T)),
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
        std::shared_ptr<std::iostream> saved_stream_;
        uint64_t saved_size_, saved_position_;
    };

    std::array<uint8_t, 37> type_versions{};
    std::map<std::array<uint8_t, 16>, TableEntry> written_objects;
    std::unordered_map<uint64_t, LoadedEntry> file_table;
    std::vector<TableEntry> explicit_objects;
    std::string config_data;
    bool store_properties = true;
    bool store_config = true;

private:
    void init_header(ErrorHandler& error);
    void read_header(ErrorHandler& error);
    void read_file_table(uint64_t table_offset, ErrorHandler& error);
    std::shared_ptr<BaseType> read_located(uint64_t location, bool required, const char* name, ErrorHandler& error,
                                           const TsrReader* reader, bool (*is_a)(const BaseType&));
    TsrComponentList load_all_of_kind(ObjectKind kind, bool only_explicit, const char* name, ErrorHandler& error);
    void read_raw(char* destination, uint64_t count);

    uint64_t input_size_ = 0;
    uint64_t input_position_ = 0;
    int read_depth_ = 0;
};

// The byte form of one object: a complete in-memory stream with the given flags.
std::string to_tsr_bytes(const std::shared_ptr<BaseType>& object, bool with_properties, bool with_config,
                         ErrorHandler& error);

std::string read_tsr_string(TsrStream& stream);

// Lowercase hexadecimal without leading zeros, as locations appear in messages.
std::string tsr_hex(uint64_t value);

}  // namespace rindle
