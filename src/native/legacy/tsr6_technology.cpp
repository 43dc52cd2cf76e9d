// Legacy records of technologies, their specifications and media.
#include <vector>

#include "legacy/tsr6_python.h"
#include "core/text_encoding.h"
#include "legacy/tsr6_stream.h"
#include "technology/extrusion_spec.h"
#include "technology/layer_spec.h"
#include "technology/mask_spec.h"
#include "technology/medium.h"
#include "technology/port_spec.h"
#include "technology/technology.h"

namespace rindle {

// Every hook starts out null, so each use has to test it first, as the function below does.
Tsr6PythonReaders tsr6_python_readers;

bool read_tsr6_parametric_data(Tsr6Stream& stream, std::shared_ptr<ParametricData>& out, ErrorHandler& error) {
    if (!tsr6_python_readers.parametric_data) {
        error.set_error("Legacy parametric data cannot be read without the Python bindings.");
        return false;
    }
    return tsr6_python_readers.parametric_data(stream, out, error);
}

namespace {

const char* const kBadMaskType = "Unexpected MaskSpec type: invalid or corrupted file.";
const char* const kBadMaskOperation = "Unexpected MaskSpec operation: invalid or corrupted file.";
const char* const kMaskTooDeep = "MaskSpec nested too deeply: invalid or corrupted file.";
// Operands are stored inside their parent and not by reference, so the depth limit of read_object
// does not count them and masks need their own.
constexpr int kMaxMaskDepth = 64;

// An electrical specification is no core object of its own; the stream keeps it in this holder,
// so that port specifications sharing one location share it.
struct Tsr6ElectricalSpec : BaseType {
    // Void, as the holder stands for no core kind. It exists because read_object can only keep and
    // share a BaseType.
    Tsr6ElectricalSpec() : BaseType(ObjectKind::Void) {}
    std::shared_ptr<ElectricalSpec> spec;
};

// Two numbers of at least one byte each, the layer first. The minimum entry sizes given to
// read_count below build on this.
Layer read_layer(Tsr6Input& input) {
    Layer layer;
    layer.layer = static_cast<uint32_t>(input.read_uint());
    layer.datatype = static_cast<uint32_t>(input.read_uint());
    return layer;
}

// False when a present medium cannot be read.
bool read_media(Tsr6Stream& stream, MediumPair& media, ErrorHandler& error) {
    // Records before version 3 have no flags byte and always hold just the optical medium, which
    // is what 1 stands for. Bit 0 announces the optical and bit 1 the electrical reference, in
    // this order; a clear bit leaves that medium unset and is no failure.
    const uint8_t flags = stream.version >= 3 ? stream.input.read_byte() : 1;
    if (flags & 1) {
        media.optical = stream.read_reference<Medium>(Tsr6Kind::Medium, error);
        if (!media.optical) return false;
    }
    if (flags & 2) {
        media.electrical = stream.read_reference<Medium>(Tsr6Kind::Medium, error);
        if (!media.electrical) return false;
    }
    return true;
}

// The whole record is one string, decoded by the registered prototype into a new medium. Without a
// prototype the result is null and the same error as for undecodable data. No properties trailer
// follows.
std::shared_ptr<BaseType> read_medium(Tsr6Stream& stream, ErrorHandler& error) {
    const std::string data = stream.input.read_string();
    std::shared_ptr<Medium> prototype = medium_prototype();
    const std::vector<uint8_t> bytes(data.begin(), data.end());
    // Before version 4 media were stored as their JSON text.
    std::shared_ptr<Medium> medium = !prototype            ? nullptr
                                     : stream.version >= 4 ? prototype->from_bytes(bytes)
                                                           : prototype->from_cbor(bytes);
    if (!medium) error.set_error("Error in object deserialization.");
    return medium;
}

// Entries of a name map: name (UTF-8 text, described as `what`) and reference each.
template <class T>
bool read_named(Tsr6Stream& stream, Tsr6Kind kind, const char* what, std::map<std::string, std::shared_ptr<T>>& map,
                ErrorHandler& error) {
    // At least a name length and a reference per entry, hence 2.
    const uint64_t count = stream.input.read_count(2);
    for (uint64_t i = 0; i < count; ++i) {
        std::string name = stream.input.read_string();
        if (!check_stored_utf8(name, what, error)) return false;
        auto object = stream.read_reference<T>(kind, error);
        if (!object) return false;
        // The first entry of a repeated name stays, as emplace does not overwrite. The later
        // object has been read all the same.
        map.emplace(std::move(name), std::move(object));
    }
    return true;
}

// Fields are read strictly in stored order, and any part that cannot be read drops the whole
// technology. Layer, extrusion, port and medium records lie elsewhere and are reached by
// reference, so media and masks used in several places come out shared.
std::shared_ptr<BaseType> read_technology(Tsr6Stream& stream, ErrorHandler& error) {
    Tsr6Input& input = stream.input;
    auto technology = std::make_shared<Technology>();
    technology->name = input.read_string();
    technology->version = input.read_string();
    if (!check_stored_utf8(technology->name, "Technology name", error) ||
        !check_stored_utf8(technology->version, "Technology version", error))
        return nullptr;
    if (!read_named(stream, Tsr6Kind::LayerSpec, "Technology layer name", technology->layers, error)) return nullptr;
    const uint64_t extrusions = input.read_count(1);
    for (uint64_t i = 0; i < extrusions; ++i) {
        auto spec = stream.read_reference<ExtrusionSpec>(Tsr6Kind::ExtrusionSpec, error);
        if (!spec) return nullptr;
        // Appended in file order, which is thereby kept.
        technology->extrusion_specs.push_back(std::move(spec));
    }
    if (!read_named(stream, Tsr6Kind::PortSpec, "Technology port name", technology->ports, error)) return nullptr;
    if (stream.version >= 3) {
        // Two layers of two numbers each, so at least 4 bytes per connection.
        const uint64_t connections = input.read_count(4);
        for (uint64_t i = 0; i < connections; ++i) {
            const Layer first = read_layer(input);
            const Layer second = read_layer(input);
            LayerPair pair;
            // A pair that make_layer_pair refuses is left out, and the technology still loads.
            if (make_layer_pair(first, second, pair)) technology->connected_layers.insert(pair);
        }
    }
    if (!read_media(stream, technology->background_media, error)) return nullptr;
    // Called for every technology, whatever its version, so none can be loaded until the Python
    // reader is plugged in.
    if (!read_tsr6_parametric_data(stream, technology->parametric_data, error)) return nullptr;
    read_tsr6_properties(*technology, input, stream.version);
    return technology;
}

std::shared_ptr<BaseType> read_layer_spec(Tsr6Stream& stream, ErrorHandler&) {
    Tsr6Input& input = stream.input;
    if (input.read_byte() != 0) return nullptr;
    const Layer layer = read_layer(input);
    std::string description = input.read_string();
    LayerColor color;
    // One byte per channel, in the order in which the color type holds them.
    for (uint8_t& channel : color) channel = input.read_byte();
    const uint8_t pattern = input.read_byte();
    auto spec = std::make_shared<LayerSpec>(layer, std::move(description), color, pattern, false, false);
    read_tsr6_properties(*spec, input, stream.version);
    return spec;
}

// Reads one node and, for an operation, its operands by recursion. Node type 1 is a plain layer
// and 0 an operation on two operand lists. Flag bit 0 announces a dilation and bit 1 a
// translation; both come before the layer or operands, and are zero when absent.
MaskSpec read_mask_body(Tsr6Input& input, ErrorHandler& error, int depth) {
    // The outermost node has depth 0, so 64 levels below it are accepted and the next one throws.
    // The exception leaves all levels at once and becomes a recorded error in read_object.
    if (depth > kMaxMaskDepth) throw Tsr6FormatError(kMaskTooDeep);
    const uint8_t flags = input.read_byte();
    const uint8_t node = input.read_byte();
    if (node > 1) {
        error.set_error(kBadMaskType);
        return MaskSpec();
    }
    const int64_t dilation = (flags & 1) ? input.read_int() : 0;
    const Vector2i translation = (flags & 2) ? input.read_vector() : Vector2i{0, 0};
    if (node == 1) {
        MaskSpec mask(read_layer(input));
        mask.dilation = dilation;
        mask.translation = translation;
        // The two fields were assigned directly and not through the constructor, so the mask has
        // to be told; this must stay behind both assignments.
        mask.fields_changed();
        return mask;
    }
    uint8_t operation = input.read_byte();
    if (operation > 3) {
        error.set_error(kBadMaskOperation);
        // With the error recorded, 0 stands in so that the constructor below gets a value in
        // range.
        operation = 0;
    }
    // The two lists are stored one after the other, each with its own count, and either may be
    // empty.
    std::vector<MaskSpec> operands[2];
    for (auto& list : operands) {
        // An operand takes at least its flags and node bytes.
        const uint64_t count = input.read_count(2);
        list.reserve(count);
        for (uint64_t i = 0; i < count; ++i) list.push_back(read_mask_body(input, error, depth + 1));
    }
    return MaskSpec(std::move(operands[0]), std::move(operands[1]), operation, dilation, translation);
}

std::shared_ptr<BaseType> read_mask_spec(Tsr6Stream& stream, ErrorHandler& error) {
    auto mask = std::make_shared<MaskSpec>(read_mask_body(stream.input, error, 0));
    read_tsr6_properties(*mask, stream.input, stream.version);
    return mask;
}

// The flags byte opens the record but describes fields that come after the media, which carry a
// flags byte of their own from version 3 on.
std::shared_ptr<BaseType> read_extrusion_spec(Tsr6Stream& stream, ErrorHandler& error) {
    Tsr6Input& input = stream.input;
    const uint8_t flags = input.read_byte();
    MediumPair media;
    if (!read_media(stream, media, error)) return nullptr;
    const Vector2i limits = input.read_vector();
    const double sidewall_angle = (flags & 1) ? input.read_double() : 0.0;
    // Without a stored reference the upper limit is used: limits of 0 and 220 with bit 1 clear
    // give 220.
    const int64_t reference = (flags & 2) ? input.read_int() : limits[1];
    auto mask = stream.read_reference<MaskSpec>(Tsr6Kind::MaskSpec, error);
    if (!mask) return nullptr;
    auto spec = std::make_shared<ExtrusionSpec>(std::move(media), limits[0], limits[1], sidewall_angle, reference,
                                                std::move(mask));
    read_tsr6_properties(*spec, input, stream.version);
    return spec;
}

std::shared_ptr<BaseType> read_port_spec(Tsr6Stream& stream, ErrorHandler& error) {
    Tsr6Input& input = stream.input;
    const uint8_t flags = input.read_byte();
    // Built with neutral values that the reads below replace one by one, in stored order.
    auto spec = std::make_shared<PortSpec>(std::string(), 0, std::array<int64_t, 2>{0, 0});
    spec->description = input.read_string();
    spec->width = input.read_int();
    const Vector2i limits = input.read_vector();
    spec->limits = {limits[0], limits[1]};
    // The flag bits do not follow the field order: bit 2 is for this radius, bit 0 for the added
    // solver modes and bit 1 for the electrical specification at the end.
    spec->default_radius = (flags & 4) ? input.read_int() : 0;
    spec->num_modes = input.read_uint32();
    spec->added_solver_modes = (flags & 1) ? input.read_uint32() : 0;
    spec->polarization = input.read_byte();
    spec->target_neff = input.read_double();
    // Width, offset and the two layer numbers make at least 4 bytes; the name from version 3 on is
    // not counted, as older records lack it.
    const uint64_t profiles = input.read_count(4);
    for (uint64_t i = 0; i < profiles; ++i) {
        // Profiles were unnamed before version 3.
        std::string name = stream.version >= 3 ? input.read_string() : "T" + std::to_string(i);
        PathProfile profile;
        profile.width = input.read_int();
        profile.offset = input.read_int();
        profile.layer = read_layer(input);
        // Generated names run T0, T1 and so on and cannot clash. Among stored names the first of a
        // repeated one is kept.
        spec->path_profiles.emplace(std::move(name), profile);
    }
    if (flags & 2) {
        auto electrical = stream.read_object(Tsr6Kind::ElectricalSpec, 0, error);
        if (!electrical) return nullptr;
        // The cast needs no check at run time: read_object returns an object only for the
        // requested kind, and the one reader registered for it here creates this holder. Copying
        // the pointer lets port specifications share the contents.
        spec->electrical_spec = static_cast<Tsr6ElectricalSpec&>(*electrical).spec;
    }
    read_tsr6_properties(*spec, input, stream.version);
    return spec;
}

// Two point lists, voltage before current, with no properties trailer behind them.
std::shared_ptr<BaseType> read_electrical_spec(Tsr6Stream& stream, ErrorHandler&) {
    auto holder = std::make_shared<Tsr6ElectricalSpec>();
    holder->spec = std::make_shared<ElectricalSpec>();
    holder->spec->voltage_path = stream.input.read_points();
    holder->spec->current_path = stream.input.read_points();
    return holder;
}

// Static objects that enter the readers above into the dispatcher's table before main code opens a
// file. A new record kind needs a line like these, or read_object refuses it.
Tsr6ReaderRegistration media(Tsr6Kind::Medium, read_medium);
Tsr6ReaderRegistration technologies(Tsr6Kind::Technology, read_technology);
Tsr6ReaderRegistration layer_specs(Tsr6Kind::LayerSpec, read_layer_spec);
Tsr6ReaderRegistration extrusion_specs(Tsr6Kind::ExtrusionSpec, read_extrusion_spec);
Tsr6ReaderRegistration mask_specs(Tsr6Kind::MaskSpec, read_mask_spec);
Tsr6ReaderRegistration port_specs(Tsr6Kind::PortSpec, read_port_spec);
Tsr6ReaderRegistration electrical_specs(Tsr6Kind::ElectricalSpec, read_electrical_spec);

}  // namespace

}  // namespace rindle
