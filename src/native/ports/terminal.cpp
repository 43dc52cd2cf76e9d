/*
 * Measures, keys, copies, places, compares and draws terminals, mostly by delegating to the
 * structure and adding the routing layer. A terminal without a structure is a state these
 * functions handle explicitly: measuring, placing and drawing record an error, while keys,
 * comparison and deep copies treat it as a value. Text and drawing both start from the bounds,
 * which is where a missing structure gets recorded.
 */
#include "ports/terminal.h"

#include <sstream>

#include "core/config.h"
#include "core/text_format.h"
#include "core/units.h"
#include "geometry/label.h"
#include "geometry/structure_compare.h"
#include "geometry/svg.h"

namespace rindle {

namespace {

// Halfway between two coordinates, halved as an integer truncated toward zero.
long long truncated_mid(long long a, long long b) { return static_cast<long long>(((__int128)a + b) / 2); }

}  // namespace

Box2i Terminal::bounds(ErrorHandler& error) const {
    if (!structure) {
        error.set_error(kTerminalWithoutStructure);
        return kZeroBox;
    }
    return structure->bounds(error);
}

bool Terminal::content_key(std::string& key, ContentKeyTable& table) const {
    key.push_back(static_cast<char>(ObjectKind::Terminal));
    append_bytes<uint32_t>(key, routing_layer.layer);
    append_bytes<uint32_t>(key, routing_layer.datatype);
    // The presence byte keeps a terminal without a structure distinct from one whose structure
    // appends its own key next.
    key.push_back(structure ? 1 : 0);
    return structure ? structure->content_key(key, table) : true;
}

std::string Terminal::to_string(bool repr) const {
    std::ostringstream out;
    if (repr) {
        out << "Terminal(routing_layer="
            << "(" << routing_layer.layer << ", " << routing_layer.datatype << ")"
            << ", structure=" << (structure ? structure->to_string(true) : std::string("None")) << ")";
        return out.str();
    }
    // No handler comes in from the caller, so a failure ends up in the returned text.
    ErrorHandler error;
    const Box2i box = bounds(error);
    if (error.has_error()) return "Terminal with invalid structure:" + error.message;
    // The center is taken in internal units before scaling: a box from 0 to 5 gives 2, one from -5
    // to 0 gives -2.
    out << "Terminal at "
        << "(" << double(truncated_mid(box.min[0], box.max[0])) * kMicronsPerUnit << ", "
        << double(truncated_mid(box.min[1], box.max[1])) * kMicronsPerUnit << ")";
    return out.str();
}

Terminal Terminal::transformed_copy(const Terminal& terminal, const Vector2i& translation, bool x_reflection,
                                    ErrorHandler& error, double rotation, double magnification) {
    Terminal result;
    result.routing_layer = terminal.routing_layer;
    if (!terminal.structure) {
        error.set_error(kTerminalWithoutStructure);
        return result;
    }
    result.structure = terminal.structure->copy();
    // The transform acts on the fresh copy, since the source's structure may be shared.
    result.structure->transform(translation, rotation, magnification, x_reflection, error);
    return result;
}

std::string Terminal::to_svg(bool fragment, const std::string& name, bool own_terminal, ErrorHandler& error) const {
    // Called before the null test so that a missing structure is recorded and not just drawn as
    // nothing.
    const Box2i box = bounds(error);
    if (!structure) return std::string();
    std::string text;
    if (!name.empty() && (own_terminal ? config.svg_port_names : config.svg_reference_port_names)) {
        const Vector2i origin{truncated_mid(box.min[0], box.max[0]), truncated_mid(box.min[1], box.max[1])};
        text = Label(name, origin, LabelAnchor::O, 0.0, 1.0, false).to_svg(routing_layer);
    }
    // The shape follows the label in the text, so SVG paints it over the label.
    text += structure->to_svg(own_terminal ? "terminal" : "terminal dashed", true, error);
    if (fragment) return text;
    return make_svg_document_for_bounds(text, box);
}

std::shared_ptr<Terminal> deep_copy_terminal(const std::shared_ptr<Terminal>& terminal, DeepCopyMap& map) {
    if (!terminal) return nullptr;
    // A terminal reached twice in one copy yields the same new terminal.
    if (auto existing = map.find<Terminal>(terminal.get())) return existing;
    auto copy = std::make_shared<Terminal>();
    copy->routing_layer = terminal->routing_layer;
    copy->structure = clone_structure_cached(terminal->structure.get(), map);
    map.insert<Terminal>(terminal.get(), copy);
    copy->copy_properties(*terminal);
    return copy;
}

bool terminals_equal(const Terminal& a, const Terminal& b) {
    if (&a == &b) return true;
    if (a.routing_layer != b.routing_layer) return false;
    // Two missing structures are equal; one missing is a difference.
    if (!a.structure || !b.structure) return !a.structure && !b.structure;
    return structures_equal(*a.structure, *b.structure);
}

}  // namespace rindle
