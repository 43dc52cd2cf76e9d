// Stored forms of MaskSpec: the whole expression tree inline, under one type header (object
// file) or as nested node objects (JSON). Only the top-level mask carries its properties.
//
// Object-file node: flags (bit 0 dilation, bit 1 translation), mask type, the dilation and
// translation when flagged, then the layer, or the operation and the two operand lists.
#include <ostream>
#include <stdexcept>

#include "core/json_store.h"
#include "core/properties.h"
#include "core/properties_json.h"
#include "core/tsr_layer.h"
#include "core/tsr_stream.h"
#include "technology/mask_spec.h"
#include "technology/mask_spec_records.h"
#include "technology/operation_json.h"

namespace rindle {

namespace {

enum MaskNodeFlags : uint8_t { kDilation = 1, kTranslation = 2 };

// Deeper trees in stored data are refused before they can exhaust the stack.
constexpr int kMaxStoredMaskDepth = 1000;
const char* const kMaskTooDeep = "MaskSpec nested too deeply: invalid or corrupted file.";

void mask_node_to_tsr(std::ostream& out, const MaskSpec& mask) {
    const bool translated = mask.translation.x() != 0 || mask.translation.y() != 0;
    write_tsr_byte(out, (mask.dilation != 0 ? kDilation : 0) | (translated ? kTranslation : 0));
    write_tsr_byte(out, static_cast<uint8_t>(mask.mask_type));
    if (mask.dilation != 0) write_tsr_int(out, mask.dilation);
    if (translated) {
        write_tsr_int(out, mask.translation.x());
        write_tsr_int(out, mask.translation.y());
    }
    if (mask.mask_type == kMaskLayer) {
        write_tsr_layer(out, mask.layer);
        return;
    }
    write_tsr_byte(out, static_cast<uint8_t>(mask.operation));
    for (const auto* list : {&mask.operand1, &mask.operand2}) {
        write_tsr_uint(out, list->size());
        for (const auto& operand : *list) mask_node_to_tsr(out, operand);
    }
}

MaskSpec mask_node_from_tsr(TsrStream& stream, ErrorHandler& error, int depth) {
    if (depth > kMaxStoredMaskDepth) throw TsrFormatError(kMaskTooDeep);
    const uint8_t flags = stream.read_byte();
    const uint8_t type = stream.read_byte();
    const int64_t dilation = flags & kDilation ? stream.read_int() : 0;
    Vector2i translation{0, 0};
    if (flags & kTranslation) {
        translation.x() = stream.read_int();
        translation.y() = stream.read_int();
    }
    if (type == kMaskLayer) {
        MaskSpec mask(read_tsr_layer(stream));
        mask.dilation = dilation;
        mask.translation = translation;
        return mask;
    }
    if (type != kMaskBoolean) {
        error.set_error("Unexpected MaskSpec type: invalid or corrupted file.");
        return MaskSpec();
    }
    int operation = stream.read_byte();
    if (operation > kBooleanSymmetricDifference) {
        error.set_error("Unexpected MaskSpec operation: invalid or corrupted file.");
        operation = kBooleanUnion;
    }
    std::vector<MaskSpec> operands[2];
    for (auto& list : operands) {
        // Every node takes at least two bytes.
        const uint64_t count = stream.read_count(2);
        for (uint64_t i = 0; i < count; ++i) list.push_back(mask_node_from_tsr(stream, error, depth + 1));
    }
    return MaskSpec(std::move(operands[0]), std::move(operands[1]), operation, dilation, translation);
}

bool mask_spec_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<MaskSpec>& mask,
                      ErrorHandler& error) {
    stream.write_type_header(out, *mask, 0, error);
    mask_node_to_tsr(out, *mask);
    return true;
}

std::shared_ptr<MaskSpec> mask_spec_from_tsr(TsrStream& stream, ErrorHandler& error) {
    auto mask = std::make_shared<MaskSpec>();
    if (!stream.read_type_header(ObjectKind::MaskSpec, 0, mask->properties, error)) return nullptr;
    *mask = mask_node_from_tsr(stream, error, 0);
    return mask;
}

// JSON nodes: all seven keys always written; read as stored, without simplification.
nlohmann::json mask_node_to_json(const MaskSpec& mask) {
    nlohmann::json node = nlohmann::json::object();
    node["mask_type"] = mask.mask_type == kMaskLayer ? "layer" : "boolean";
    layer_to_json(node["layer"], mask.layer);
    operation_to_json(node["operation"], mask.operation);
    const char* keys[2] = {"operands0", "operands1"};
    const std::vector<MaskSpec>* lists[2] = {&mask.operand1, &mask.operand2};
    for (int k = 0; k < 2; ++k) {
        nlohmann::json& operands = node[keys[k]] = nlohmann::json::array();
        for (const auto& operand : *lists[k]) operands.push_back(mask_node_to_json(operand));
    }
    node["dilation"] = mask.dilation;
    node["translation"] = nlohmann::json::array({mask.translation.x(), mask.translation.y()});
    return node;
}

const nlohmann::json& json_array_at(const nlohmann::json& node, const char* key) {
    const nlohmann::json& value = node.at(key);
    if (!value.is_array()) throw std::runtime_error(std::string("type must be array, but is ") + value.type_name());
    return value;
}

void mask_node_from_json(const nlohmann::json& node, MaskSpec& mask, int depth) {
    if (depth > kMaxStoredMaskDepth) throw std::runtime_error(kMaskTooDeep);
    const nlohmann::json& type = node.at("mask_type");
    mask.mask_type = type.is_string() && type.get_ref<const std::string&>() == "layer" ? kMaskLayer : kMaskBoolean;
    const nlohmann::json& layer = node.at("layer");
    mask.layer =
        Layer{static_cast<uint32_t>(json_to_uint64(layer.at(0))), static_cast<uint32_t>(json_to_uint64(layer.at(1)))};
    operation_from_json(node.at("operation"), mask.operation);
    const char* keys[2] = {"operands0", "operands1"};
    std::vector<MaskSpec>* lists[2] = {&mask.operand1, &mask.operand2};
    for (int k = 0; k < 2; ++k) {
        const nlohmann::json& operands = json_array_at(node, keys[k]);
        lists[k]->reserve(operands.size());
        for (const auto& operand : operands) mask_node_from_json(operand, lists[k]->emplace_back(), depth + 1);
    }
    mask.dilation = json_to_int64(node.at("dilation"));
    const nlohmann::json& translation = node.at("translation");
    mask.translation = Vector2i{json_to_int64(translation.at(0)), json_to_int64(translation.at(1))};
}

RecordRegistration<MaskSpec> records({.kind = ObjectKind::MaskSpec,
                                      .to_tsr = mask_spec_to_tsr,
                                      .from_tsr = mask_spec_from_tsr,
                                      .to_json = mask_spec_to_json,
                                      .from_json = mask_spec_from_json});

}  // namespace

nlohmann::json mask_spec_to_json(Store& store, const std::shared_ptr<MaskSpec>& mask, ErrorHandler& error) {
    nlohmann::json record = mask_node_to_json(*mask);
    record["type"] = static_cast<int>(ObjectKind::MaskSpec);
    record["type_version"] = "0.0";
    record["properties"] = properties_member_to_json(store, *mask, error);
    return record;
}

std::shared_ptr<MaskSpec> mask_spec_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    const int kind = record_kind(record);
    if (kind != static_cast<int>(ObjectKind::MaskSpec)) {
        error.set_error(type_mismatch_message(ObjectKind::MaskSpec, kind));
        return nullptr;
    }
    auto mask = std::make_shared<MaskSpec>();
    mask_node_from_json(record, *mask, 0);
    if (!properties_member_from_json(store, record, *mask, error)) return nullptr;
    return mask;
}

void operation_to_json(nlohmann::json& out, int operation) { out = std::string(1, boolean_operation_char(operation)); }

void operation_from_json(const nlohmann::json& value, int& operation) {
    operation = kBooleanUnion;
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.size() == 1) parse_boolean_operation_char(text[0], operation);
    }
}

}  // namespace rindle
