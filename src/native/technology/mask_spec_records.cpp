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

// Deeper trees in stored data are refused; the writers refuse them too, so that no file is
// written that cannot be read back.
constexpr size_t kMaxStoredMaskDepth = 1000;
const char* const kMaskTooDeep = "MaskSpec nested too deeply: invalid or corrupted file.";
const char* const kMaskTooDeepToStore = "MaskSpec nested too deeply to be stored (more than 1000 levels).";

void write_node_fields(std::ostream& out, const MaskSpec& mask) {
    const bool translated = mask.translation.x() != 0 || mask.translation.y() != 0;
    write_tsr_byte(out, (mask.dilation != 0 ? kDilation : 0) | (translated ? kTranslation : 0));
    write_tsr_byte(out, static_cast<uint8_t>(mask.mask_type));
    if (mask.dilation != 0) write_tsr_int(out, mask.dilation);
    if (translated) {
        write_tsr_int(out, mask.translation.x());
        write_tsr_int(out, mask.translation.y());
    }
    if (mask.mask_type == kMaskLayer) write_tsr_layer(out, mask.layer);
    else write_tsr_byte(out, static_cast<uint8_t>(mask.operation));
}

// Nodes in pre-order, each list preceded by its length; the walk keeps its own stack.
void mask_tree_to_tsr(std::ostream& out, const MaskSpec& root) {
    struct Step {
        const MaskSpec* mask;  // null: write `count`
        uint64_t count;        // or the depth of `mask`
    };
    std::vector<Step> pending{{&root, 0}};
    while (!pending.empty()) {
        const Step step = pending.back();
        pending.pop_back();
        if (!step.mask) {
            write_tsr_uint(out, step.count);
            continue;
        }
        if (step.count > kMaxStoredMaskDepth) throw std::runtime_error(kMaskTooDeepToStore);
        const MaskSpec& mask = *step.mask;
        write_node_fields(out, mask);
        if (mask.mask_type == kMaskLayer) continue;
        for (const auto* list : {&mask.operand2, &mask.operand1}) {
            for (auto m = list->rbegin(); m != list->rend(); ++m) pending.push_back({&*m, step.count + 1});
            pending.push_back({nullptr, list->size()});
        }
    }
}

// A boolean node whose operand lists are being read.
struct OpenTsrNode {
    int64_t dilation;
    Vector2i translation;
    int operation;
    std::vector<MaskSpec> lists[2];
    int list = 0;
    uint64_t left = 0;  // masks still to read into lists[list]
};

// Reads one node's own fields. A layer node (or an unknown type, read as the bounds) is complete
// and returned in `node`; a boolean node is added to `open` with its first count read.
bool read_node_fields(TsrStream& stream, ErrorHandler& error, std::vector<OpenTsrNode>& open, MaskSpec& node) {
    const uint8_t flags = stream.read_byte();
    const uint8_t type = stream.read_byte();
    const int64_t dilation = flags & kDilation ? stream.read_int() : 0;
    Vector2i translation{0, 0};
    if (flags & kTranslation) {
        translation.x() = stream.read_int();
        translation.y() = stream.read_int();
    }
    if (type == kMaskLayer) {
        node = MaskSpec(read_tsr_layer(stream));
        node.dilation = dilation;
        node.translation = translation;
        node.fields_changed();
        return true;
    }
    if (type != kMaskBoolean) {
        error.set_error("Unexpected MaskSpec type: invalid or corrupted file.");
        node = MaskSpec();
        return true;
    }
    int operation = stream.read_byte();
    if (operation > kBooleanSymmetricDifference) {
        error.set_error("Unexpected MaskSpec operation: invalid or corrupted file.");
        operation = kBooleanUnion;
    }
    OpenTsrNode& opened = open.emplace_back();
    opened.dilation = dilation;
    opened.translation = translation;
    opened.operation = operation;
    // Every node takes at least two bytes.
    opened.left = stream.read_count(2);
    return false;
}

// The tree in file order without recursion; every boolean node is simplified once its lists are read.
MaskSpec mask_tree_from_tsr(TsrStream& stream, ErrorHandler& error) {
    std::vector<OpenTsrNode> open;
    MaskSpec node;
    for (;;) {
        if (open.size() > kMaxStoredMaskDepth) throw TsrFormatError(kMaskTooDeep);
        bool complete = read_node_fields(stream, error, open, node);
        for (;;) {
            if (complete) {
                if (open.empty()) return node;
                OpenTsrNode& parent = open.back();
                parent.lists[parent.list].push_back(std::move(node));
                --parent.left;
                complete = false;
            }
            OpenTsrNode& top = open.back();
            if (top.left > 0) break;
            if (top.list == 0) {
                top.list = 1;
                top.left = stream.read_count(2);
                continue;
            }
            node = MaskSpec(std::move(top.lists[0]), std::move(top.lists[1]), top.operation, top.dilation,
                            top.translation);
            open.pop_back();
            complete = true;
        }
    }
}

bool mask_spec_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<MaskSpec>& mask,
                      ErrorHandler& error) {
    stream.write_type_header(out, *mask, 0, error);
    mask_tree_to_tsr(out, *mask);
    return true;
}

std::shared_ptr<MaskSpec> mask_spec_from_tsr(TsrStream& stream, ErrorHandler& error) {
    auto mask = std::make_shared<MaskSpec>();
    if (!stream.read_type_header(ObjectKind::MaskSpec, 0, mask->properties, error)) return nullptr;
    *mask = mask_tree_from_tsr(stream, error);
    return mask;
}

// JSON nodes: all seven keys always written; read as stored, without simplification.
void write_json_node_fields(const MaskSpec& mask, nlohmann::json& node) {
    node["mask_type"] = mask.mask_type == kMaskLayer ? "layer" : "boolean";
    layer_to_json(node["layer"], mask.layer);
    operation_to_json(node["operation"], mask.operation);
    node["dilation"] = mask.dilation;
    node["translation"] = nlohmann::json::array({mask.translation.x(), mask.translation.y()});
}

// Fills `record` with the tree's nodes, parents before their operands, without recursion.
void mask_tree_to_json(const MaskSpec& root, nlohmann::json& record) {
    struct Step {
        const MaskSpec* mask;
        nlohmann::json* node;
        size_t depth;
    };
    std::vector<Step> pending{{&root, &record, 0}};
    while (!pending.empty()) {
        auto [mask, node, depth] = pending.back();
        pending.pop_back();
        if (depth > kMaxStoredMaskDepth) throw std::runtime_error(kMaskTooDeepToStore);
        write_json_node_fields(*mask, *node);
        const char* keys[2] = {"operands0", "operands1"};
        const std::vector<MaskSpec>* lists[2] = {&mask->operand1, &mask->operand2};
        for (int k = 0; k < 2; ++k) {
            nlohmann::json& operands = (*node)[keys[k]] = nlohmann::json::array();
            // Sized first: the element addresses kept in `pending` stay valid.
            operands.get_ref<nlohmann::json::array_t&>().resize(lists[k]->size(), nlohmann::json::object());
            for (size_t i = 0; i < lists[k]->size(); ++i) pending.push_back({&(*lists[k])[i], &operands[i], depth + 1});
        }
    }
}

const nlohmann::json& json_array_at(const nlohmann::json& node, const char* key) {
    const nlohmann::json& value = node.at(key);
    if (!value.is_array()) throw std::runtime_error(std::string("type must be array, but is ") + value.type_name());
    return value;
}

// A node whose operand lists are being read.
struct OpenJsonNode {
    const nlohmann::json* node;
    MaskSpec* mask;
    int list;
    const nlohmann::json* operands;
    size_t next;
};

const char* const kOperandKeys[2] = {"operands0", "operands1"};

void open_operand_list(OpenJsonNode& open, int list) {
    open.list = list;
    open.operands = &json_array_at(*open.node, kOperandKeys[list]);
    open.next = 0;
    std::vector<MaskSpec>& masks = list == 0 ? open.mask->operand1 : open.mask->operand2;
    masks.reserve(open.operands->size());  // the addresses kept in the open nodes stay valid
}

// Reads the tree in the order of its keys ("mask_type", "layer", "operation", "operands0" with
// each node in full, "operands1", "dilation", "translation"), keeping the open nodes on a list.
void mask_tree_from_json(const nlohmann::json& root, MaskSpec& root_mask) {
    std::vector<OpenJsonNode> open;
    auto enter = [&](const nlohmann::json& node, MaskSpec& mask) {
        if (open.size() > kMaxStoredMaskDepth) throw std::runtime_error(kMaskTooDeep);
        const nlohmann::json& type = node.at("mask_type");
        mask.mask_type = type.is_string() && type.get_ref<const std::string&>() == "layer" ? kMaskLayer : kMaskBoolean;
        const nlohmann::json& layer = node.at("layer");
        mask.layer = Layer{static_cast<uint32_t>(json_to_uint64(layer.at(0))),
                           static_cast<uint32_t>(json_to_uint64(layer.at(1)))};
        operation_from_json(node.at("operation"), mask.operation);
        open.push_back({&node, &mask, 0, nullptr, 0});
        open_operand_list(open.back(), 0);
    };
    enter(root, root_mask);
    while (!open.empty()) {
        OpenJsonNode& top = open.back();
        if (top.next < top.operands->size()) {
            const nlohmann::json& operand = (*top.operands)[top.next++];
            std::vector<MaskSpec>& masks = top.list == 0 ? top.mask->operand1 : top.mask->operand2;
            enter(operand, masks.emplace_back());  // may add to `open`: `top` is not used after this
            continue;
        }
        if (top.list == 0) {
            open_operand_list(top, 1);
            continue;
        }
        MaskSpec& mask = *top.mask;
        mask.dilation = json_to_int64(top.node->at("dilation"));
        const nlohmann::json& translation = top.node->at("translation");
        mask.translation = Vector2i{json_to_int64(translation.at(0)), json_to_int64(translation.at(1))};
        mask.fields_changed();
        open.pop_back();
    }
}

RecordRegistration<MaskSpec> records({.kind = ObjectKind::MaskSpec,
                                      .to_tsr = mask_spec_to_tsr,
                                      .from_tsr = mask_spec_from_tsr,
                                      .to_json = mask_spec_to_json,
                                      .from_json = mask_spec_from_json});

}  // namespace

nlohmann::json mask_spec_to_json(Store& store, const std::shared_ptr<MaskSpec>& mask, ErrorHandler& error) {
    nlohmann::json record = nlohmann::json::object();
    mask_tree_to_json(*mask, record);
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
    mask_tree_from_json(record, *mask);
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
