/*
 * Swaps a route's insert-cell reference for a newly built component and can later put the route
 * back. splice_stub builds and checks the component first, so a refusal leaves the route alone;
 * only then does it save the links and the old reference and edit the list. The undo functions
 * work from that state in the SpliceEntry, where a non-null spliced_component marks a splice that
 * can be undone.
 */
#include "matching/splicing.h"

#include <cmath>

#include "component/reference.h"
#include "ports/port.h"
#include "core/units.h"

namespace rindle {

void save_route_links(SpliceEntry& entry) {
    // Keeping the first copy matters: a second save after the route was edited would replace the
    // original links with the edited ones.
    if (entry.saved_links.saved || !entry.route) return;
    entry.saved_links.virtual_connections = entry.route->virtual_connections;
    entry.saved_links.virtual_nets = entry.route->virtual_nets;
    entry.saved_links.saved = true;
}

void restore_route_links(SpliceEntry& entry) {
    if (!entry.saved_links.saved || !entry.route) return;
    entry.route->virtual_connections = std::move(entry.saved_links.virtual_connections);
    entry.route->virtual_nets = std::move(entry.saved_links.virtual_nets);
    // A fresh record also clears the saved flag, so the next splice of this entry can save its
    // links again.
    entry.saved_links = SavedRouteLinks{};
}

bool splice_stub(SpliceEntry& entry, const BuildRouteCallback& build_route) {
    const InsertCell& cell = entry.insert_cell;
    if (!cell.found || !cell.entry || !cell.exit || !cell.reference || !entry.route) return false;
    const Vector2i& e = cell.entry->center;
    const Vector2i& x = cell.exit->center;
    // Direction from entry to exit in degrees, brought into the range from 0 to 360. With the
    // entry at (0, 0) and the exit at (0, -100), atan2 gives -90, which becomes 270; port A then
    // faces 90 and port B 270.
    double a = std::atan2(double(x[1] - e[1]) * kMicronsPerUnit, double(x[0] - e[0]) * kMicronsPerUnit) * 180.0 /
               3.141592653589793;
    a = std::fmod(a, 360.0);
    if (a < 0) a += 360.0;
    const Port port_a(e, std::fmod(a + 180.0, 360.0), 0, cell.entry->spec, true, false);
    const Port port_b(x, a, 0, cell.exit->spec, true, false);
    std::shared_ptr<Component> built = build_route(port_a, port_b, entry.bend_radius);
    // A component that is (or holds) the route would make the hierarchy circular.
    if (!built || entry.route->would_create_cycle(built.get())) return false;
    // The links are copied before the reference list changes, so an undo returns them as they were
    // before the splice.
    save_route_links(entry);
    entry.removed_reference = cell.reference;
    entry.route->remove_references({cell.reference.get()});
    entry.route->references.push_back(std::make_shared<Reference>(built, Vector2i{0, 0}, 0.0, 1.0, false));
    entry.spliced_component = std::move(built);
    return true;
}

void unsplice_entry(SpliceEntry& entry) {
    if (!entry.spliced_component) return;
    Component& route = *entry.route;
    // Matches are collected first because removing references inside the loop would invalidate its
    // iterators.
    ReferenceAddressSet spliced;
    for (const std::shared_ptr<Reference>& reference : route.references)
        if (reference && reference->component == entry.spliced_component) spliced.insert(reference.get());
    route.remove_references(spliced);
    if (entry.removed_reference) route.references.push_back(entry.removed_reference);
    restore_route_links(entry);
    entry.spliced_component.reset();
}

void revert_census_inserts(std::vector<size_t>& positions, std::vector<SpliceEntry>& entries) {
    for (size_t position : positions)
        if (position < entries.size()) unsplice_entry(entries[position]);
    positions.clear();
}

void revert_bus_arms(std::vector<SpliceEntry>& entries, const SpliceContext& context,
                     const std::vector<std::vector<std::shared_ptr<Reference>>>& saved) {
    for (size_t i = 0; i < entries.size(); ++i) {
        SpliceEntry& entry = entries[i];
        if (entry.parametric) {
            context.restore_route(entry.net_index);
            entry.reshaped = false;
        } else if (entry.spliced_component) {
            Component& route = *entry.route;
            // Here the list is emptied and replaced whole, which brings back the saved order;
            // unsplice_entry instead appends the one removed reference.
            ReferenceAddressSet all;
            for (const std::shared_ptr<Reference>& reference : route.references) all.insert(reference.get());
            route.remove_references(all);
            if (i < saved.size()) route.references = saved[i];
            restore_route_links(entry);
            entry.spliced_component.reset();
        }
    }
}

std::string join_notes(const std::vector<std::string>& notes) {
    std::string text;
    for (size_t i = 0; i < notes.size(); ++i) {
        if (i) text += "; ";
        text += notes[i];
    }
    return text;
}

}  // namespace rindle
