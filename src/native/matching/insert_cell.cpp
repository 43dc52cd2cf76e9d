/*
 * Walks a route's links in chain order and keeps the longest one that runs along an axis and meets
 * a minimum length. A strict limit is tried first and a looser one only if that finds nothing, so
 * a roomy cell is preferred.
 */
#include "matching/insert_cell.h"

#include <vector>

#include "component/component.h"
#include "matching/route_chain.h"
#include "matching/route_polyline.h"
#include "ports/port.h"

namespace rindle {

namespace {

InsertCell longest_cell(const std::vector<RouteLink>& links, double minimum) {
    InsertCell cell;
    for (size_t i = 0; i < links.size(); ++i) {
        const AxisStretch stretch = axis_stretch(port_center_um(*links[i].entry), port_center_um(*links[i].exit));
        // Only a strictly longer link replaces the current one, so ties keep the earlier link.
        if (stretch.axis < 0 || stretch.length < minimum || (cell.found && !(stretch.length > cell.length))) continue;
        cell.found = true;
        cell.cell_index = i;
        cell.axis = stretch.axis;
        cell.lane = stretch.lane;
        cell.low = stretch.low;
        cell.high = stretch.high;
        cell.length = stretch.length;
        cell.low_cross = stretch.low_cross;
        cell.high_cross = stretch.high_cross;
        // The ports are copied, so later changes to the cell's ports don't reach the chain's.
        cell.entry = std::make_shared<Port>(*links[i].entry);
        cell.exit = std::make_shared<Port>(*links[i].exit);
        cell.reference = links[i].reference;
    }
    return cell;
}

}  // namespace

InsertCell find_insert_cell(const Component& route, double base, double margin) {
    std::vector<RouteLink> links;
    if (!order_route_chain(route, links)) return InsertCell{};
    // With base 30 and margin 15 the first pass asks for 60 um, the second for 34.
    InsertCell cell = longest_cell(links, 2 * margin + base);
    if (!cell.found) cell = longest_cell(links, base + 4);
    return cell;
}

}  // namespace rindle
