// JSON record of Label.
#include "core/json_store.h"
#include "core/properties_json.h"
#include "core/text_encoding.h"
#include "core/text_format.h"
#include "geometry/label.h"

namespace rindle {

nlohmann::json label_to_json(Store& store, const std::shared_ptr<Label>& label, ErrorHandler& error) {
    // A text read from a layout file keeps its bytes, which need not be UTF-8; a JSON document
    // holds text only, and would drop the other bytes (two such texts could become one).
    if (!is_strict_utf8(label->text)) {
        error.set_error("Label text \"" + c_escaped(label->text) +
                        "\" is not valid UTF-8: a JSON document cannot hold it.");
        return nullptr;
    }
    const char* anchor = label_anchor_name(label->anchor);
    return {{"anchor", *anchor ? anchor : "NW"},
            {"origin", vector2i_to_json(label->origin)},
            {"properties", properties_member_to_json(store, *label, error)},
            {"rotation", label->rotation},
            {"scaling", label->scaling},
            {"text", label->text},
            {"type", static_cast<int>(ObjectKind::Label)},
            {"type_version", "0.0"},
            {"x_reflection", label->x_reflection ? 1 : 0}};
}

std::shared_ptr<Label> label_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::Label, error)) return nullptr;
    auto label = make_label(record.at("text").get<std::string>());
    label->origin = vector2i_from_json(record.at("origin"));
    label->rotation = json_to_double(record.at("rotation"));
    label->scaling = json_to_double(record.at("scaling"));
    const nlohmann::json& anchor = record.at("anchor");
    if (!anchor.is_string() || !parse_label_anchor(anchor.get<std::string>(), label->anchor))
        label->anchor = LabelAnchor::NW;
    label->x_reflection = json_to_flag(record.at("x_reflection"));
    if (!properties_member_from_json(store, record, *label, error)) return nullptr;
    return label;
}

}  // namespace rindle
