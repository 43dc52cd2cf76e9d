#pragma once
// Blocks with ports on their sides, placed as instances, and a batch router over the small
// sections of router_fixtures.h (grid cells of 1 µm). Positions in cells unless stated.
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "component/reference.h"
#include "router_fixtures.h"
#include "routing/grid_rasterization.h"
#include "routing/batch_router.h"

namespace rindle::batch_test {

using namespace router_test;

struct PortAt {
    std::string name;
    double x, y;       // cells
    double direction;  // input direction, degrees
};

// A block of width x height cells from the origin with its ports; the body on layer (1, 0).
inline std::shared_ptr<Component> block(const std::string& name, double width, double height,
                                        const std::vector<PortAt>& ports) {
    auto c = std::make_shared<Component>(name, nullptr);
    add_rect(*c, 0, 0, int64_t(width * g), int64_t(height * g));
    for (const PortAt& p : ports)
        add_port(*c, p.name.c_str(), std::llround(p.x * g), std::llround(p.y * g), p.direction);
    return c;
}

// Ports "p0", "p1", ... on the east side of a block (facing east, entered going west).
inline std::vector<PortAt> east_ports(const std::vector<double>& ys, double x) {
    std::vector<PortAt> ports;
    for (size_t i = 0; i < ys.size(); ++i) ports.push_back({"p" + std::to_string(i), x, ys[i], 180.0});
    return ports;
}
// Ports on the west side at x = 0 (entered going east).
inline std::vector<PortAt> west_ports(const std::vector<double>& ys) {
    std::vector<PortAt> ports;
    for (size_t i = 0; i < ys.size(); ++i) ports.push_back({"p" + std::to_string(i), 0, ys[i], 0.0});
    return ports;
}

inline std::shared_ptr<Reference> place(std::shared_ptr<Component> c, double x, double y, double rotation = 0.0) {
    return std::make_shared<Reference>(std::move(c), Vector2i{std::llround(x * g), std::llround(y * g)}, rotation, 1.0,
                                       false);
}

inline ReferencePortKey end(const std::shared_ptr<Reference>& reference, const std::string& name, uint64_t index = 0) {
    return ReferencePortKey{reference, name, index};
}

// The S-bend maker by length and offset that the batch router uses for escapes and route ends.
inline SBendFactory connector() {
    return [](int64_t length, int64_t offset, const std::shared_ptr<PortSpec>&, ErrorHandler&) {
        return s_bend(length, offset);
    };
}

// Blocks the body of every instance in the router's grid.
inline void block_instances(OpticalRouter& router, const std::vector<std::shared_ptr<Reference>>& instances) {
    for (const auto& reference : instances) {
        ErrorHandler error;
        for (const Polygon& polygon : reference_obstacles(*reference, {}, error)) router.add_obstacle(polygon, error);
    }
}

// Everything the grid store holds per cell: obstacle count, use mask, owners by class with
// their counts, and the registered owner uses.
struct GridSnapshot {
    std::map<std::tuple<int, int>, std::tuple<int, int>> cells;  // (blocked, mask)
    std::map<std::tuple<int, int>, std::set<uint64_t>> owners;
    std::map<GridCell, std::map<RoutingGrid::OwnerKey, int64_t>, GridCellLess> registered;
    bool operator==(const GridSnapshot&) const = default;
};

inline GridSnapshot snapshot(const OpticalRouter& router) {
    GridSnapshot s;
    for (const auto& [key, tile] : router.tiles) {
        for (int y = 0; y < GridTile::kSide; ++y)
            for (int x = 0; x < GridTile::kSide; ++x) {
                const GridCell cell{key[0] * GridTile::kSide + x, key[1] * GridTile::kSide + y};
                const int blocked = router.blocked_at(cell), mask = router.mask_at(cell);
                if (blocked == 0 && mask == 0) continue;
                s.cells[{cell[0], cell[1]}] = {blocked, mask};
                std::set<uint64_t> owners;
                router.collect_all_owners(cell, owners);
                if (!owners.empty()) s.owners[{cell[0], cell[1]}] = owners;
            }
    }
    s.registered = router.cell_owners;
    return s;
}

// A net from cell (x0, y0) leaving in direction d0 to cell (x1, y1) entered in direction d1.
struct Ends {
    int x0, y0, d0, x1, y1, d1;
};

// A batch router over nets given by their end ports: the access ports are the end ports, no
// corridor cells and no escape cells; footprints and corridor boxes are the end points.
struct RawBatch {
    std::unique_ptr<OpticalRouter> router;
    std::unique_ptr<BatchRouter> batch;
    std::vector<BatchRouterProgress> reports;
    BatchState state;

    RawBatch(const RouterOptions& options, const std::vector<Ends>& nets, int64_t crossing_limit = -1) {
        ErrorHandler error;
        router = make_router(options, error);
        EXPECT_FALSE(error.has_error()) << error.message;
        batch = std::make_unique<BatchRouter>(
            router.get(), crossing_limit, 1, connector(),
            [this](const BatchRouterProgress& p) { reports.push_back(p); }, 0.0);
        for (const Ends& e : nets) {
            const uint64_t key = batch->nets.size();
            batch->nets.emplace_back(key, ReferencePortKey{}, ReferencePortKey{},
                                     port(e.x0 * g, e.y0 * g, e.d0 + 180.0), port(e.x1 * g, e.y1 * g, e.d1));
            for (int end = 0; end < 2; ++end) {
                NetRecord& net = batch->nets.back();
                const Vector2i& at = net.end_ports[end].center;
                net.footprint_boxes[end] = {at[0], at[1], at[0], at[1]};
                net.corridor_boxes[end] = net.initial_corridor_boxes[end] = {at[0], at[1], at[0], at[1]};
                net.corridor_cell_boxes[end] = {GridCell{0, 0}, GridCell{-1, -1}};  // no cells
                net.initial_corridor_cell_boxes[end] = net.corridor_cell_boxes[end];
            }
        }
        batch->rebuild_net_index();
        batch->congestion_done = true;
        state = BatchState(nets.size());
        for (const NetRecord& net : batch->nets) state.order.push_back(net.net_key);
    }
};

}  // namespace rindle::batch_test
