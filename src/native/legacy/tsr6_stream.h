#pragma once
// Reader of object files of versions 1 to 6. It only reads: files are written in the current
// format. Records refer to each other by byte offset (location); each location is read once and
// its object shared by every later reference.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/tsr_stream.h"
#include "legacy/tsr6_input.h"

namespace rindle {

// The record kinds of the legacy format (their tag byte); not the current ObjectKind numbers.
enum class Tsr6Kind : uint8_t {
    Model = 1,
    Medium = 2,
    Technology = 3,
    LayerSpec = 4,
    ExtrusionSpec = 5,
    MaskSpec = 6,
    PortSpec = 7,
    Structure = 8,
    Structure3D = 9,
    Port = 10,
    Port3D = 11,
    Label = 12,
    Component = 13,
    Reference = 14,
    SMatrix = 15,
    PoleResidueMatrix = 16,
    ElectricalSpec = 17,
    Terminal = 18,
    TimeDomainModel = 19,
};
constexpr uint8_t kLastTsr6Kind = 19;

struct Tsr6TableEntry {
    std::shared_ptr<BaseType> object;
    uint8_t kind = 0;
    bool is_explicit = false;
    bool reading = false;  // its record is being read: a reference back to it is a cycle
    std::string name;
    std::string version;
};

class Tsr6Stream;
using Tsr6Reader = std::shared_ptr<BaseType> (*)(Tsr6Stream& stream, ErrorHandler& error);

// The record readers register themselves by kind; a kind without a reader is refused.
struct Tsr6ReaderRegistration {
    Tsr6ReaderRegistration(Tsr6Kind kind, Tsr6Reader reader);
};

class Tsr6Stream : public AbstractTsrStream {
public:
    Tsr6Stream(std::shared_ptr<std::iostream> bytes, int mode, ErrorHandler& error);
    Tsr6Stream(const std::string& filename, int mode, ErrorHandler& error);
    ~Tsr6Stream() override;
    Tsr6Stream(const Tsr6Stream&) = delete;
    Tsr6Stream& operator=(const Tsr6Stream&) = delete;

    void close(ErrorHandler& error) override;
    TsrNameSet component_names(bool only_explicit, ErrorHandler& error) override;
    TsrNameVersionSet technology_names(bool only_explicit, ErrorHandler& error) override;
    TsrComponentList load_all_components(bool only_explicit, ErrorHandler& error) override;
    TsrComponentList load_component(const std::string& name, ErrorHandler& error) override;
    TsrComponentList load_all_technologies(bool only_explicit, ErrorHandler& error) override;
    TsrComponentList load_technology(const std::string& name, const std::string& version, ErrorHandler& error) override;
    bool legacy_units(int64_t& grid_out, int64_t& tolerance_out) const override;

    // The object at a location, read as the given kind; a location of 0 reads the location from
    // the input first (that is how reference fields are stored). Null with the reason recorded.
    std::shared_ptr<BaseType> read_object(Tsr6Kind kind, uint64_t location, ErrorHandler& error);
    template <class T>
    std::shared_ptr<T> read_reference(Tsr6Kind kind, ErrorHandler& error) {
        return std::dynamic_pointer_cast<T>(read_object(kind, 0, error));
    }

    Tsr6Input input;
    // What a record keeps for the record that refers to it (a reference's virtual connections).
    std::unordered_map<const BaseType*, std::shared_ptr<void>> record_extras;
    int64_t grid = 0;
    int64_t tolerance = 0;

private:
    void read_header(ErrorHandler& error);
    void read_table(ErrorHandler& error);
    template <class Index, class Key>
    TsrComponentList load_locations(const Index& index, const Key* key, bool only_explicit, Tsr6Kind kind,
                                    ErrorHandler& error);

    // Where the record at a location ends: the next record start known so far (listed in the
    // table or read), else the table.
    uint64_t record_end(uint64_t location) const;

    std::unordered_map<uint64_t, Tsr6TableEntry> table_;
    std::set<uint64_t> record_starts_;
    uint64_t table_location_ = 0;
    std::unordered_multimap<std::string, uint64_t> components_;
    std::unordered_multimap<std::string, uint64_t> technologies_;  // key: name + '\0' + version
    int depth_ = 0;
};

// The properties trailer that ends most records: one or two skipped strings, then (version 6)
// the object's properties, which replace what it held.
void read_tsr6_properties(BaseType& object, Tsr6Input& input, uint16_t version);

// Plugs the reader into the object file open operation and into the byte-form decoder.
void install_legacy_tsr_reader();

}  // namespace rindle
