// The SVG picture of a component: one group per (component, depth), placed through use
// elements, with the component's structures, ports, terminals, labels and virtual links.
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "component/component.h"
#include "component/placed_contents.h"
#include "component/reference.h"
#include "component/svg_symbol_table.h"
#include "core/config.h"
#include "core/text_encoding.h"
#include "core/units.h"
#include "geometry/label.h"
#include "geometry/structure.h"
#include "geometry/svg.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "ports/terminal.h"
#include "technology/technology_svg.h"

namespace rindle {

namespace {

double microns(long long value) { return static_cast<double>(value) * kMicronsPerUnit; }

// The sum is taken in 128 bits, so two coordinates near the 64-bit limits cannot overflow. The
// division drops the fraction towards zero: 3 and 4 give 3, -3 and -4 give -3.
long long midpoint(long long a, long long b) { return static_cast<long long>(((__int128)a + b) / 2); }

// The integer position is kept beside the um values so that two points can be compared exactly;
// the doubles serve drawing and distances.
struct Point {
    Vector2i position;  // internal units
    double x, y;        // um
};

Point make_point(const Vector2i& position) { return Point{position, microns(position[0]), microns(position[1])}; }

void append_xy(std::string& out, double x, double y, char separator) {
    append_svg_number(out, x);
    out += separator;
    append_svg_number(out, y);
}

// Writes only a use of the id connection-symbol, so the document that receives the group has to
// define that symbol.
void append_connection_symbol(std::string& out, const Point& p) {
    out += "<g transform=\"translate(";
    append_xy(out, p.x, p.y, ' ');
    out += ")\"><use href=\"#connection-symbol\" /></g>";
}

// The translation that places one repetition element; none for an index beyond the elements.
std::optional<Vector2i> element_origin(const Reference& reference, uint64_t index) {
    // Checked before the offset is asked for: with 3 elements, indices 0 to 2 pass and 3 gives no
    // translation.
    if (index >= reference.repetition.count()) return std::nullopt;
    // Errors of the offset calculation stay in this local handler and do not reach the caller.
    ErrorHandler scratch;
    const Vector2i offset = reference.repetition.offset(index, scratch);
    return Vector2i{reference.origin[0] + offset[0], reference.origin[1] + offset[1]};
}

// An end's place and the direction of its port's input. For a 3D port, dx and dy are the first two
// components of the input vector, not rescaled after the third is dropped.
struct ResolvedEnd {
    Point point;
    double dx, dy;
};

// A connection end: the named planar port of the placed component, else its 3D port, as the
// element places it.
std::optional<ResolvedEnd> resolve_end(const VirtualEndpoint& end) {
    const Reference* reference = end.reference.get();
    if (!reference || !reference->component) return std::nullopt;
    const Component& placed = *reference->component;
    const std::optional<Vector2i> translation = element_origin(*reference, end.repetition_index);
    // A planar port wins over a 3D port of the same name; a null planar entry counts as absent and
    // lets the 3D lookup run.
    if (auto port = placed.ports.find(end.port_name); port != placed.ports.end() && port->second) {
        if (!translation) return std::nullopt;
        const Port moved = Port::transformed_copy(*port->second, *translation, reference->x_reflection,
                                                  reference->rotation, reference->scaling);
        // The direction is in degrees and is read from the moved copy, so the reference's rotation
        // and reflection are already in it.
        const double a = moved.input_direction * M_PI / 180.0;
        return ResolvedEnd{make_point(moved.center), std::cos(a), std::sin(a)};
    }
    if (auto port = placed.ports_3d.find(end.port_name); port != placed.ports_3d.end() && port->second) {
        if (!translation) return std::nullopt;
        const Port3D moved = Port3D::transformed_copy(*port->second, *translation, reference->x_reflection,
                                                      reference->rotation, reference->scaling);
        return ResolvedEnd{make_point(Vector2i{moved.center[0], moved.center[1]}), moved.input_vector[0],
                           moved.input_vector[1]};
    }
    return std::nullopt;
}

void append_connection(std::string& out, const VirtualConnection& connection) {
    const std::optional<ResolvedEnd> a = resolve_end(connection.first);
    if (!a) return;
    // Both ends are resolved before anything is written, so a connection with one missing end
    // leaves no lone symbol behind.
    const std::optional<ResolvedEnd> b = resolve_end(connection.second);
    if (!b) return;
    append_connection_symbol(out, a->point);
    // Coinciding ends get one symbol and no path.
    if (a->point.position == b->point.position) return;
    const Point& p0 = a->point;
    const Point& p1 = b->point;
    // The curve's control points lie a sixth of the distance from their ends, against the input
    // direction. Ends 12 um apart give s = 2, so an end at (0, 0) with direction (-1, 0) has its
    // control point at (2, 0).
    const double s = std::hypot(p0.x - p1.x, p0.y - p1.y) / 6.0;
    append_connection_symbol(out, p1);
    out += "<path class=\"virtual-connection\" d=\"M ";
    append_xy(out, p0.x, p0.y, ',');
    out += " C ";
    append_xy(out, p0.x - s * a->dx, p0.y - s * a->dy, ',');
    out += ' ';
    append_xy(out, p1.x - s * b->dx, p1.y - s * b->dy, ',');
    out += ' ';
    append_xy(out, p1.x, p1.y, ',');
    out += "\" />";
}

// The terminal a net member names, placed in the component's coordinates; null when it does
// not exist. Members that cannot be resolved are skipped without a message.
std::shared_ptr<Terminal> member_terminal(const Component& component, const VirtualNetMember& member) {
    ErrorHandler scratch;
    // A member without a reference names a terminal of the component itself.
    const Component* owner = &component;
    const Reference* reference = member.reference.get();
    if (reference) {
        if (!reference->component) return nullptr;
        owner = reference->component.get();
    }
    std::shared_ptr<Terminal> terminal;
    // With a port name the terminal is looked up in that port, otherwise among the owner's own
    // terminals; there is no falling back from one to the other.
    if (!member.port_name.empty()) {
        auto port = owner->ports.find(member.port_name);
        if (port == owner->ports.end() || !port->second) return nullptr;
        terminal = port->second->terminal(member.terminal_name, scratch);
    } else {
        auto found = owner->terminals.find(member.terminal_name);
        if (found != owner->terminals.end()) terminal = found->second;
    }
    // Returned as it is: a missing terminal, one without a structure (the caller skips it), or one
    // of the component's own, which needs no placing.
    if (!terminal || !terminal->structure || !reference) return terminal;
    const std::optional<Vector2i> translation = element_origin(*reference, member.repetition_index);
    if (!translation) return nullptr;
    return std::make_shared<Terminal>(Terminal::transformed_copy(*terminal, *translation, reference->x_reflection,
                                                                 scratch, reference->rotation, reference->scaling));
}

void append_net(std::string& out, const Component& component, const VirtualNet& net) {
    std::vector<Point> points;
    for (const VirtualNetMember& member : net) {
        const std::shared_ptr<Terminal> terminal = member_terminal(component, member);
        if (!terminal || !terminal->structure) continue;
        ErrorHandler scratch;
        const Box2i box = terminal->structure->bounds(scratch);
        // The net is drawn through the middle of each terminal's bounding box, which need not lie
        // inside the terminal's structure.
        points.push_back(make_point(Vector2i{midpoint(box.min[0], box.max[0]), midpoint(box.min[1], box.max[1])}));
    }
    // Every member found gets its symbol, even when it is the only one and no path follows.
    for (const Point& point : points) append_connection_symbol(out, point);
    if (points.size() < 2) return;
    // A greedy chain from the lowest-left point, always to the nearest point not yet visited.
    size_t current = 0;
    // Smallest x decides and smallest y breaks ties, so the start does not depend on the order of
    // the members unless points coincide.
    for (size_t i = 1; i < points.size(); ++i)
        if (points[i].x < points[current].x || (points[i].x == points[current].x && points[i].y < points[current].y))
            current = i;
    std::vector<bool> visited(points.size(), false);
    visited[current] = true;
    out += "<path class=\"virtual-connection dashed\" d=\"M ";
    append_xy(out, points[current].x, points[current].y, ',');
    // Each step appends one point, so the path visits all of them once without closing. Points at
    // x = 0, 10 and 4 on one line are joined as 0, 4, 10. The time grows with the square of the
    // number of points.
    for (size_t step = 1; step < points.size(); ++step) {
        size_t next = points.size();
        double best = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < points.size(); ++i) {
            if (visited[i]) continue;
            const double d = std::hypot(points[i].x - points[current].x, points[i].y - points[current].y);
            // The first unvisited point is taken whatever its distance, so next is a valid index
            // after the loop. The strict comparison keeps the earlier member among equally near
            // ones.
            if (next == points.size() || d < best) {
                best = d;
                next = i;
            }
        }
        visited[next] = true;
        current = next;
        out += " L ";
        append_xy(out, points[current].x, points[current].y, ',');
    }
    out += "\" />";
}

}  // namespace

// Draws the component's group and, unless only the definition is wanted, wraps it into a document
// with styles and definitions. The table collects the (component, depth) pairs met on the way.
// Apart from a missing KRO id, errors do not stop the drawing, so the caller must check the
// handler even when text comes back.
std::string Component::to_svg(SvgSymbolTable& table, bool partial, bool definition_only, bool top_level,
                              bool show_labels, int64_t depth, ErrorHandler& error) const {
    if (partial) {
        if (kro_id.empty()) {
            error.set_error("Missing KRO id for partial SVG in " + name);
            return std::string();
        }
        depth = -1;
    }
    // All negative depths become -1, so that they share one table entry and the comparison of
    // depths further down matches.
    if (depth < 0) depth = -1;
    const size_t own_entry = table.entries.size();
    const std::string id = table.enter(*this, depth);
    std::string group = "<g id=\"" + id + '"';
    if (!name.empty()) group += " data-name=\"" + xml_escaped(name) + '"';
    group += '>';
    // SVG paints in document order, so placed components lie beneath this component's own
    // structures, and ports, terminals and labels above them.
    for (const std::shared_ptr<Reference>& reference : references)
        if (reference) group += reference->to_svg(table, true, depth, error);
    // Going through the structures turns packed ones into objects.
    for (const auto& [layer, items] : structures) {
        const std::string class_name = svg_layer_class(layer, "layer");
        for (const std::shared_ptr<Structure>& structure : items)
            if (structure) group += structure->to_svg(class_name, true, error);
    }
    for (const auto& [port_name, port] : ports)
        if (port) group += port->to_svg(true, port_name, top_level);
    for (const auto& [port_name, port] : ports_3d)
        if (port) group += port->to_svg(port_name, top_level);
    for (const auto& [terminal_name, terminal] : terminals)
        if (terminal) group += terminal->to_svg(true, terminal_name, top_level, error);
    // A partial picture overrides the configuration here, but not show_labels.
    if (show_labels && (partial || config.svg_labels)) {
        for (const auto& [layer, items] : labels)
            for (const std::shared_ptr<Label>& label : items)
                if (label) group += label->to_svg(layer);
    }
    if (partial || config.svg_virtual_connections) {
        for (const VirtualConnection& connection : virtual_connections) append_connection(group, connection);
        for (const VirtualNet& net : virtual_nets) append_net(group, *this, net);
    }
    group += "</g>";
    // The placed components' entries stay in the table; whoever asked for the bare group has to
    // write their definitions.
    if (definition_only) return group;

    PlacementMemo memo;
    const Box2i bounds = empty_as_zero(component_bounds_with_ports(*this, top_level, true, nullptr, memo, error));
    const Box2d box(Vector2d{microns(bounds.min[0]), microns(bounds.min[1])},
                    Vector2d{microns(bounds.max[0]), microns(bounds.max[1])});
    std::string styles;
    std::string definitions;
    if (technology) {
        const std::vector<SvgLayerStyle> layer_styles = technology_svg_styles(*technology);
        styles = layer_svg_style(layer_styles);
        definitions = layer_svg_pattern(layer_styles, box, 2.0);
    }
    // The own group is drawn already: its entry is the one entered above, or an earlier one.
    if (!partial) {
        // The own group goes straight into the document, so defining it again would repeat its id.
        // Both component and depth must match: the same component at another depth is a different
        // group and keeps its definition.
        int64_t own = static_cast<int64_t>(own_entry);
        for (size_t i = 0; i < table.entries.size(); ++i)
            if (table.entries[i].component == this && table.entries[i].depth == depth) own = static_cast<int64_t>(i);
        definitions += svg_symbol_definitions(table, own, error);
    }
    return make_svg_document(group, box, styles, definitions, 2.0);
}

// Draws the definition of each table entry except the one at index skip; a negative skip leaves
// out none.
std::string svg_symbol_definitions(SvgSymbolTable& table, int64_t skip, ErrorHandler& error) {
    std::string definitions;
    // Index by index: drawing a definition may append entries, which are drawn in turn.
    for (size_t i = 0; i < table.entries.size(); ++i) {
        if (static_cast<int64_t>(i) == skip) continue;
        // A copy, since drawing may append to the table and move its entries while this one is
        // still in use.
        const SvgSymbolTable::Entry entry = table.entries[i];
        // Asking for the definition only keeps the call from coming back here; entries it adds are
        // left to this loop.
        definitions +=
            entry.component->to_svg(table, false, true, false, config.svg_reference_labels, entry.depth, error);
    }
    return definitions;
}

}  // namespace rindle
