// Single-net grid routing on a 2,000 x 2,000 cell field: an 8-connected router (90-degree bend
// one cell in size, a 45-degree bend, bend costs 0) from the left to the right side past 0, 500
// and 5,000 random rectangular obstacles. The field is framed by blocked cells so that the
// search stays on it. Obstacles come from a seeded SplitMix64 stream that bench_grid_router.py
// repeats for the networkx side. Prints per case the time, the search counters, the route's
// cost and geometric length, and a digest of the grid path (equal digests: equal routes).
//
// Run: build/bench/bench/native/grid_router_bench [--obstacles 0,500,5000] [--seed 57]
//      [--repeat 3] [--blocking]   (--blocking also times the blocking of 100 large
//      rectangles at a 1 um grid through add_obstacle)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "component/component.h"
#include "core/error_handler.h"
#include "geometry/polygon.h"
#include "ports/port.h"
#include "routing/optical_router.h"
#include "technology/port_spec.h"

namespace {

using namespace rindle;

constexpr int64_t kGrid = 100000;  // 1 um
constexpr int64_t kHalfWidth = 20000;
constexpr int kField = 2000;
constexpr int kSourceX = 10, kSourceY = 1000, kTargetX = 1989, kTargetY = 1000;
constexpr int kKeepFree = 3;  // cells around each end that no obstacle covers
constexpr int kMaxSide = 30;  // obstacle sides are 1..kMaxSide cells

struct SplitMix64 {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
};

// Cell boxes (x0, y0, x1, y1), both ends included, clipped to the field and clear of both ends.
std::vector<RoutingGrid::CellBox> obstacle_boxes(int count, uint64_t seed) {
    SplitMix64 rng{seed};
    std::vector<RoutingGrid::CellBox> boxes;
    auto near = [](const RoutingGrid::CellBox& b, int x, int y) {
        return b[0] <= x + kKeepFree && x - kKeepFree <= b[2] && b[1] <= y + kKeepFree && y - kKeepFree <= b[3];
    };
    while ((int)boxes.size() < count) {
        const int x0 = int(rng.next() % kField), y0 = int(rng.next() % kField);
        const int w = 1 + int(rng.next() % kMaxSide), h = 1 + int(rng.next() % kMaxSide);
        const RoutingGrid::CellBox box{x0, y0, std::min(x0 + w - 1, kField - 1), std::min(y0 + h - 1, kField - 1)};
        if (near(box, kSourceX, kSourceY) || near(box, kTargetX, kTargetY)) continue;
        boxes.push_back(box);
    }
    return boxes;
}

const std::shared_ptr<PortSpec>& waveguide() {
    static const auto spec =
        std::make_shared<PortSpec>("wg", 2 * kHalfWidth, std::array<int64_t, 2>{-kHalfWidth, kHalfWidth});
    return spec;
}

Port port_at(int64_t x, int64_t y, double direction) {
    Port p(Vector2i{0, 0}, direction, 0, waveguide());
    p.center = Vector2i{x, y};
    return p;
}

void add_port(Component& c, const char* name, int64_t x, int64_t y, double direction) {
    auto p = std::make_shared<Port>(Vector2i{0, 0}, direction, 0, waveguide());
    p->center = Vector2i{x, y};
    c.set_port(p, name);
}

void add_polygon(Component& c, Ring ring) {
    c.structures[Layer{1, 0}].push_back(std::make_shared<Polygon>(Polygon(std::move(ring))));
}

// A turn within one cell: both ports at the origin, entered going east and left going north
// (or north-east), so that turning costs nothing and moves nowhere, as in a grid graph.
std::shared_ptr<Component> bend(const char* name, double exit_direction) {
    auto c = std::make_shared<Component>(name, nullptr);
    const int64_t w = kHalfWidth;
    add_polygon(*c, Ring{{-w, -w}, {w, -w}, {w, w}, {-w, w}});
    add_port(*c, "P0", 0, 0, 0);
    add_port(*c, "P1", 0, 0, exit_direction);
    return c;
}

std::unique_ptr<OpticalRouter> make_router(int64_t max_iterations) {
    ErrorHandler error;
    auto router = std::make_unique<OpticalRouter>(bend("bend", 270), bend("bend45", 225), nullptr, SBendByOffset{}, 0,
                                                  1.0, 0.0, 0.0, 0.0, 0.0, 0.0, kGrid, max_iterations,
                                                  std::vector<Layer>{}, 0, -1, false, error);
    if (error.has_error()) {
        std::fprintf(stderr, "router set-up failed: %s\n", error.message.c_str());
        std::exit(1);
    }
    return router;
}

uint64_t path_digest(const std::vector<GridStep>& path) {
    uint64_t h = 1469598103934665603ULL;  // FNV-1a over the coordinates
    for (const GridStep& s : path)
        for (int32_t v : {s.x, s.y, s.direction}) {
            h ^= uint32_t(v);
            h *= 1099511628211ULL;
        }
    return h;
}

double path_length(const std::vector<GridStep>& path) {
    double length = 0.0;
    for (size_t i = 1; i < path.size(); ++i)
        length += std::hypot(double(path[i].x - path[i - 1].x), double(path[i].y - path[i - 1].y));
    return length;
}

void route_case(int obstacles, uint64_t seed, int repeat) {
    auto router = make_router(100000000);
    router->add_blocked_box({-1, -1, kField, -1});
    router->add_blocked_box({-1, kField, kField, kField});
    router->add_blocked_box({-1, 0, -1, kField - 1});
    router->add_blocked_box({kField, 0, kField, kField - 1});
    for (const RoutingGrid::CellBox& box : obstacle_boxes(obstacles, seed)) router->add_blocked_box(box);

    const Port source = port_at(kSourceX * kGrid, kSourceY * kGrid, 180.0);
    const Port target = port_at(kTargetX * kGrid, kTargetY * kGrid, 0.0);
    double best = 1e300;
    OpticalRouterResult result;
    for (int r = 0; r < repeat; ++r) {
        router->find_route(result, source, target, source, target, nullptr, 0, true, nullptr);
        best = std::min(best, result.statistics.route_time_us * 1e-6);
    }
    const RouteStatistics& s = result.statistics;
    std::printf("%6d %6s %9.3f %10lld %10d %11lld %10lld %11.4f %11.4f %7zu %4d %4d %016llx\n", obstacles,
                result.success ? "yes" : "no", best, (long long)s.graph_nodes, s.iterations, (long long)s.queue_pushes,
                (long long)s.dominated_candidates, s.total_cost, path_length(result.grid_path), result.grid_path.size(),
                s.num_bends_90, s.num_bends_45, (unsigned long long)path_digest(result.grid_path));
    if (!result.success) std::printf("       %s\n", result.failure_message.c_str());
    std::fflush(stdout);
}

// 100 rectangles with sides of 0.5 to 5 mm on a 1 um grid, through add_obstacle.
void blocking_case(uint64_t seed) {
    auto router = make_router(1);
    SplitMix64 rng{seed};
    std::vector<Polygon> polygons;
    for (int i = 0; i < 100; ++i) {
        const int64_t x = int64_t(rng.next() % 20000) * kGrid, y = int64_t(rng.next() % 20000) * kGrid;
        const int64_t w = (500 + int64_t(rng.next() % 4501)) * kGrid, h = (500 + int64_t(rng.next() % 4501)) * kGrid;
        polygons.push_back(Polygon(Ring{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}));
    }
    ErrorHandler error;
    const auto start = std::chrono::steady_clock::now();
    for (const Polygon& p : polygons) router->add_obstacle(p, error);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int64_t occupied = 0;
    for (const auto& [key, tile] : router->tiles) occupied += tile.occupied_cells;
    std::printf("blocking 100 rectangles of 0.5-5 mm at 1 um: %.3f s, %lld occupied cells, %zu tiles\n", seconds,
                (long long)occupied, router->tiles.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts{0, 500, 5000};
    uint64_t seed = 57;
    int repeat = 3;
    bool blocking = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--obstacles" && i + 1 < argc) {
            counts.clear();
            for (char* p = std::strtok(argv[++i], ","); p; p = std::strtok(nullptr, ","))
                counts.push_back(std::atoi(p));
        } else if (a == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--blocking") {
            blocking = true;
        } else {
            std::fprintf(stderr, "usage: %s [--obstacles N,N,...] [--seed S] [--repeat R] [--blocking]\n", argv[0]);
            return 2;
        }
    }
    std::printf("%6s %6s %9s %10s %10s %11s %10s %11s %11s %7s %4s %4s %16s\n", "obst", "found", "time_s",
                "graph_nodes", "iterations", "pushes", "dominated", "cost", "length", "states", "b90", "b45",
                "path_digest");
    for (int count : counts) route_case(count, seed, repeat);
    if (blocking) blocking_case(seed);
    return 0;
}
