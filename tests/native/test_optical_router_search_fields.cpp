// The grid search on seeded fields of random rectangles: the exact route (a digest of its grid
// path), cost and search counters of each field, so that a change in the order of exploration or
// in the kept arrivals shows even where the cost stays the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "router_fixtures.h"

namespace rindle {
namespace {

using namespace router_test;

uint64_t next_random(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

uint64_t path_digest(const std::vector<GridStep>& path) {
    uint64_t h = 1469598103934665603ULL;
    for (const GridStep& s : path)
        for (int32_t v : {s.x, s.y, s.direction}) {
            h ^= uint32_t(v);
            h *= 1099511628211ULL;
        }
    return h;
}

struct Field {
    uint64_t seed;
    int obstacles;
    bool diagonal;
    bool strict;
    bool enclosed;  // the target walled in, so that the search runs out
    // Pinned outcome.
    bool success;
    double cost;
    int64_t graph_nodes;
    int32_t iterations;
    int64_t queue_pushes;
    int64_t max_queue_size;
    int64_t stale_queue_pops;
    int64_t dominated;
    uint64_t digest;
    std::string failure;
    std::string nets;  // blocking, then violating
};

std::string net_text(const OpticalRouterResult& r) {
    std::string text;
    for (uint64_t net : r.blocking_nets) text += std::to_string(net) + " ";
    text += "/";
    for (uint64_t net : r.violating_nets) text += " " + std::to_string(net);
    return text;
}

// A 120 x 120 field framed by blocked cells, rectangles of 1..12 cells clear of both ends, and
// two other nets' vertical runs (a relaxed route may run over them).
OpticalRouterResult route_field(const Field& f) {
    ErrorHandler error;
    auto router = make_router({.diagonal = f.diagonal, .bend_cost = 0.5, .max_iterations = 50000}, error);
    EXPECT_FALSE(error.has_error());
    constexpr int n = 120;
    router->add_blocked_box({-1, -1, n, -1});
    router->add_blocked_box({-1, n, n, n});
    router->add_blocked_box({-1, 0, -1, n - 1});
    router->add_blocked_box({n, 0, n, n - 1});
    uint64_t state = f.seed;
    for (int placed = 0; placed < f.obstacles;) {
        const int x0 = int(next_random(state) % n), y0 = int(next_random(state) % n);
        const int x1 = std::min(n - 1, x0 + int(next_random(state) % 12)),
                  y1 = std::min(n - 1, y0 + int(next_random(state) % 12));
        auto near = [&](int x, int y) { return x0 <= x + 4 && x - 4 <= x1 && y0 <= y + 4 && y - 4 <= y1; };
        if (near(5, 20) || near(114, 100)) continue;
        router->add_blocked_box({x0, y0, x1, y1});
        ++placed;
    }
    if (f.enclosed) {
        router->add_blocked_box({108, 94, 119, 94});
        router->add_blocked_box({108, 106, 119, 106});
        router->add_blocked_box({108, 95, 108, 105});
    }
    router->mark_route(*router, {{40, 30, 90}, {40, 90, 90}}, true, 7);
    router->mark_route(*router, {{80, 10, 90}, {80, 70, 90}}, true, 8);
    const Port source = port(5 * g, 20 * g, 180.0);
    const Port target = port(114 * g, 100 * g, 0.0);
    OpticalRouterResult result;
    router->find_route(result, source, target, source, target, nullptr, -1, f.strict, nullptr);
    return result;
}

TEST(OpticalRouterSearchFields, SeededFieldsKeepTheirRoutes) {
    // (seed, obstacles, diagonal, strict, enclosed; success, cost, graph nodes, iterations,
    // pushes, largest queue, stale pops, dominated candidates, path digest, failure, nets)
    const std::vector<Field> fields = {
        {1, 40, false, true, false, true, 76, 719, 418, 769, 360, 7, 214, 0x8c9761ae697bb09bULL, "", "/"},
        {1, 40, false, false, false, true, 49, 210, 83, 210, 128, 0, 0, 0x9828e1b69e00b91cULL, "", "/ 7"},
        {1, 40, false, true, true, false, 0, 13516, 50000, 51881, 1931, 5132, 58669, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {1, 40, true, true, false, true, 38, 995, 530, 1134, 605, 37, 602, 0x2f1207b849a53a7cULL, "", "/"},
        {1, 40, true, false, false, true, 28, 286, 63, 286, 224, 0, 0, 0x7400f021b6125040ULL, "", "/ 7"},
        {1, 40, true, true, true, false, 0, 16650, 50000, 51607, 2117, 6053, 98858, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 /"},
        {1, 160, false, true, false, true, 96, 2007, 2068, 2547, 481, 73, 1183, 0x313b0e7fc259b94aULL, "", "/"},
        {1, 160, false, false, false, true, 66, 708, 443, 738, 297, 8, 190, 0x34b33389d621a50cULL, "", "/ 7 8"},
        {1, 160, false, true, true, false, 0, 12176, 50000, 51371, 1467, 1854, 43602, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {1, 160, true, true, false, false, 0, 9289, 50000, 50865, 1460, 2491, 102482, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {1, 160, true, false, false, true, 46.914213562373092, 994, 615, 1119, 505, 9, 282, 0x379d5d3530714fecULL, "",
         "/ 8"},
        {1, 160, true, true, true, false, 0, 9289, 50000, 50865, 1460, 2491, 102482, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {2, 40, false, true, false, true, 91, 484, 264, 618, 355, 0, 11, 0xcfad6160938e833dULL, "", "/"},
        {2, 40, false, false, false, true, 50, 213, 93, 213, 121, 0, 0, 0x3ca3a01641eadba2ULL, "", "/ 7"},
        {2, 40, false, true, true, false, 0, 11387, 50000, 51770, 2103, 5604, 57439, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {2, 40, true, true, false, true, 42.5, 791, 422, 855, 434, 17, 272, 0x7f15272fa2d17d77ULL, "", "/"},
        {2, 40, true, false, false, true, 32, 311, 82, 311, 230, 0, 1, 0xc05d0f4dc2a1bc27ULL, "", "/ 7"},
        {2, 40, true, true, true, false, 0, 13966, 50000, 52135, 2412, 3478, 108980, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 /"},
        {2, 160, false, true, false, true, 102, 1384, 1604, 1981, 378, 22, 729, 0x2389a638c0ee2e9bULL, "", "/"},
        {2, 160, false, false, false, true, 100, 1281, 1090, 1400, 311, 9, 443, 0x8142dce3f5823dc5ULL, "", "/ 7"},
        {2, 160, false, true, true, false, 0, 11661, 50000, 51031, 1389, 3167, 42883, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {2, 160, true, true, false, true, 46, 1260, 739, 1373, 635, 17, 475, 0xb64b03176cf27437ULL, "", "/"},
        {2, 160, true, false, false, true, 47, 825, 456, 1001, 546, 14, 368, 0x72046ba65cd7ed81ULL, "", "/ 7 8"},
        {2, 160, true, true, true, false, 0, 22544, 50000, 50913, 1339, 2881, 77562, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {3, 40, false, true, false, true, 78, 700, 407, 732, 327, 8, 237, 0xd40195b6d36d7527ULL, "", "/"},
        {3, 40, false, false, false, true, 49, 206, 84, 206, 123, 0, 0, 0x649b87c03c149c2aULL, "", "/ 7"},
        {3, 40, false, true, true, false, 0, 15368, 50000, 51904, 2092, 6011, 56159, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {3, 40, true, true, false, true, 42.5, 937, 415, 1011, 597, 9, 321, 0x96dcee10b535ed48ULL, "", "/"},
        {3, 40, true, false, false, true, 31, 293, 77, 293, 217, 0, 1, 0x7fe4dd8b4d174334ULL, "", "/ 7"},
        {3, 40, true, true, true, false, 0, 15220, 50000, 52365, 2772, 5422, 99755, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 /"},
        {3, 160, false, true, false, true, 89, 3522, 7680, 8496, 817, 444, 5177, 0xb1789780415c929cULL, "", "/"},
        {3, 160, false, false, false, true, 74, 643, 404, 677, 274, 8, 164, 0xb7dd1e6a770ed5a4ULL, "", "/ 7"},
        {3, 160, false, true, true, false, 0, 16814, 50000, 50521, 1398, 3937, 40890, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {3, 160, true, true, false, true, 38.914213562373092, 557, 205, 580, 376, 0, 88, 0x88693a43ca22bb59ULL, "",
         "/"},
        {3, 160, true, false, false, true, 38.914213562373092, 557, 205, 580, 376, 0, 88, 0x88693a43ca22bb59ULL, "",
         "/"},
        {3, 160, true, true, true, false, 0, 10728, 50000, 50743, 1533, 3611, 74107, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
    };
    for (const Field& f : fields) {
        const OpticalRouterResult r = route_field(f);
        const RouteStatistics& s = r.statistics;
        SCOPED_TRACE(::testing::Message() << "seed " << f.seed << ", " << f.obstacles << " obstacles, diagonal "
                                          << f.diagonal << ", strict " << f.strict << ", enclosed " << f.enclosed);
        EXPECT_EQ(r.success, f.success);
        EXPECT_EQ(s.total_cost, f.cost);
        EXPECT_EQ(s.graph_nodes, f.graph_nodes);
        EXPECT_EQ(s.iterations, f.iterations);
        EXPECT_EQ(s.queue_pushes, f.queue_pushes);
        EXPECT_EQ(s.max_queue_size, f.max_queue_size);
        EXPECT_EQ(s.stale_queue_pops, f.stale_queue_pops);
        EXPECT_EQ(s.dominated_candidates, f.dominated);
        EXPECT_EQ(path_digest(r.grid_path), f.digest);
        EXPECT_EQ(r.failure_message, f.failure);
        EXPECT_EQ(net_text(r), f.nets);
    }
}

}  // namespace
}  // namespace rindle
