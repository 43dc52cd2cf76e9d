// Stored forms of LayerSpec. Object file (type version 1): flags (bit 0 conductive, bit 1
// device marker; absent in version 0), layer, description, colour bytes and pattern byte.
// JSON: the fields by name, the pattern by its text, the flags as 0 or 1 (optional).
#include <ostream>

#include "core/json_store.h"
#include "core/properties.h"
#include "core/properties_json.h"
#include "core/tsr_layer.h"
#include "core/tsr_stream.h"
#include "technology/layer_spec.h"

namespace rindle {

namespace {

// Bit values stored in object files; existing ones must keep their meaning.
enum LayerSpecFlags : uint8_t { kConductive = 1, kDeviceMarker = 2 };

// Writes type version 1, the one with the flags byte. The order of the fields is the format:
// layer_spec_from_tsr reads them back one by one with no markers in between.
bool layer_spec_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<LayerSpec>& spec,
                       ErrorHandler& error) {
    stream.write_type_header(out, *spec, 1, error);
    write_tsr_byte(out, (spec->conductive ? kConductive : 0) | (spec->device_marker ? kDeviceMarker : 0));
    write_tsr_layer(out, spec->layer);
    write_tsr_string(out, spec->description);
    // One byte per channel in the order red, green, blue, alpha, so the machine's byte order plays
    // no part.
    out.write(reinterpret_cast<const char*>(spec->color.data()), 4);
    // A single byte holds the code, so codes 16 to 255, which have no name, still survive a round
    // trip.
    write_tsr_byte(out, static_cast<uint8_t>(spec->pattern));
    return true;
}

std::shared_ptr<LayerSpec> layer_spec_from_tsr(TsrStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!stream.read_type_header(ObjectKind::LayerSpec, 1, properties, error)) return nullptr;
    // The version is looked up after the type header has been read. A version 0 record has no
    // flags byte; reading one would swallow the first byte of the layer and shift every later
    // field. Both flags are then false.
    const uint8_t flags =
        stream.type_versions[static_cast<uint8_t>(ObjectKind::LayerSpec)] >= 1 ? stream.read_byte() : 0;
    const Layer layer = read_tsr_layer(stream);
    std::string description = read_tsr_string(stream);
    LayerColor color;
    for (auto& channel : color) channel = stream.read_byte();
    const uint32_t pattern = stream.read_byte();
    auto spec = std::make_shared<LayerSpec>(layer, std::move(description), color, pattern, (flags & kConductive) != 0,
                                            (flags & kDeviceMarker) != 0);
    spec->properties = properties;
    return spec;
}

// The JSON form is meant to be read by member name, so the order of these assignments does not
// matter.
nlohmann::json layer_spec_to_json(Store& store, const std::shared_ptr<LayerSpec>& spec, ErrorHandler& error) {
    nlohmann::json record = nlohmann::json::object();
    record["type"] = static_cast<int>(ObjectKind::LayerSpec);
    record["type_version"] = "0.0";
    layer_to_json(record["layer"], spec->layer);
    record["description"] = spec->description;
    record["color"] = nlohmann::json::array({spec->color[0], spec->color[1], spec->color[2], spec->color[3]});
    // A code without a name cannot be expressed as text and is written as solid: code 20 becomes
    // "solid" here, whereas the object file keeps it.
    record["pattern"] = spec->pattern < kLayerPatternCount ? layer_pattern_name(spec->pattern) : "solid";
    // Written as numbers because json_to_flag accepts only the integers 0 and 1, not JSON
    // booleans.
    record["conductive"] = spec->conductive ? 1 : 0;
    record["device_marker"] = spec->device_marker ? 1 : 0;
    record["properties"] = properties_member_to_json(store, *spec, error);
    return record;
}

// The kind is checked before any other member is touched, so a record of another class gives a
// type mismatch message rather than an exception about a missing member.
std::shared_ptr<LayerSpec> layer_spec_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    const int kind = record_kind(record);
    if (kind != static_cast<int>(ObjectKind::LayerSpec)) {
        error.set_error(type_mismatch_message(ObjectKind::LayerSpec, kind));
        return nullptr;
    }
    const nlohmann::json& layer_record = record.at("layer");
    const Layer layer{static_cast<uint32_t>(json_to_uint64(layer_record.at(0))),
                      static_cast<uint32_t>(json_to_uint64(layer_record.at(1)))};
    std::string description = record.at("description").get<std::string>();
    const nlohmann::json& color_record = record.at("color");
    LayerColor color;
    // Fewer than four channels makes at() throw; further elements are ignored.
    for (size_t i = 0; i < 4; ++i) color[i] = static_cast<uint8_t>(json_to_uint64(color_record.at(i)));
    const nlohmann::json& pattern_record = record.at("pattern");
    uint32_t pattern = kPatternSolid;
    // The result of the parse is not needed: unknown text leaves the pattern at solid, as does a
    // value that is not a string.
    if (pattern_record.is_string()) parse_layer_pattern(pattern_record.get_ref<const std::string&>(), pattern);
    // Both flags are optional and default to false. The contains test must come first, since at()
    // throws for an absent member; a flag that is present but neither 0 nor 1 throws too.
    const bool conductive = record.contains("conductive") && json_to_flag(record.at("conductive"));
    const bool device_marker = record.contains("device_marker") && json_to_flag(record.at("device_marker"));
    auto spec = std::make_shared<LayerSpec>(layer, std::move(description), color, pattern, conductive, device_marker);
    // Needs the finished spec, because the properties are attached to it; on failure the spec is
    // discarded and null returned.
    if (!properties_member_from_json(store, record, *spec, error)) return nullptr;
    return spec;
}

// Ties the four functions above to the LayerSpec kind during static initialisation, before main
// runs in a normally linked program.
RecordRegistration<LayerSpec> records({.kind = ObjectKind::LayerSpec,
                                       .to_tsr = layer_spec_to_tsr,
                                       .from_tsr = layer_spec_from_tsr,
                                       .to_json = layer_spec_to_json,
                                       .from_json = layer_spec_from_json});

}  // namespace

}  // namespace rindle
