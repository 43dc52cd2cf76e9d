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
        {1, 40, false, true, false, true, 191, 9845, 4452, 10152, 5701, 0, 2256, 0xc4a21497d1a8a4f4ULL, "", "/"},
        {1, 40, false, false, false, true, 191, 9228, 3811, 9295, 5485, 0, 1589, 0xedd2e41dabcf1bccULL, "", "/ 7 8"},
        {1, 40, false, true, true, false, 0, 46036, 50000, 51485, 10256, 5269, 69910, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {1, 40, true, true, false, true, 150.49494936611657, 13855, 10599, 16191, 5685, 1578, 17754,
         0x9bc63318d03c35ffULL, "", "/"},
        {1, 40, true, false, false, true, 143.13708498984744, 3441, 1138, 3441, 2304, 0, 19, 0xd9e4a1b4f10d5271ULL, "",
         "/ 7"},
        {1, 40, true, true, true, false, 0, 46927, 50000, 56818, 8090, 8274, 98201, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {1, 160, false, true, false, true, 244, 20031, 20783, 21700, 1914, 1601, 21173, 0xcb5222256dbca2cdULL, "", "/"},
        {1, 160, false, false, false, true, 194, 6766, 3576, 6920, 3345, 84, 1635, 0x5827326c126cb208ULL, "", "/ 7 8"},
        {1, 160, false, true, true, false, 0, 26439, 28695, 28695, 1914, 2249, 29017, 0x14650fb0739d0383ULL,
         "No path found after 28695 iterations.", "7 8 /"},
        {1, 160, true, true, false, true, 209.43860018001288, 34807, 38150, 39990, 2480, 4909, 58952,
         0x09870b428562340cULL, "", "/"},
        {1, 160, true, false, false, true, 161.11017305526642, 18631, 15580, 20810, 5608, 1629, 26202,
         0x74466ef043225989ULL, "", "/ 7 8"},
        {1, 160, true, true, true, false, 0, 44696, 50000, 51382, 2480, 6439, 76626, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {2, 40, false, true, false, true, 192, 15633, 7957, 16002, 8046, 100, 5874, 0x97c5a995081dfdb6ULL, "", "/"},
        {2, 40, false, false, false, true, 191, 13820, 6200, 14030, 7831, 0, 3530, 0xa0a0a9fdb69ad37aULL, "", "/ 8"},
        {2, 40, false, true, true, false, 0, 46573, 50000, 51709, 9282, 4815, 71879, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {2, 40, true, true, false, true, 148.65180361560891, 11177, 7635, 12634, 5148, 862, 12393,
         0xa0c0db86cc19fd05ULL, "", "/"},
        {2, 40, true, false, false, true, 147.4802307403551, 11316, 6822, 12794, 6105, 758, 10651,
         0xe75321d120d21d21ULL, "", "/ 7"},
        {2, 40, true, true, true, false, 0, 45920, 50000, 56228, 7714, 7910, 97036, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {2, 160, false, true, false, true, 208, 12306, 10631, 12972, 2342, 461, 9893, 0xe904d0985cb963beULL, "", "/"},
        {2, 160, false, false, false, true, 194, 8675, 4952, 8889, 3938, 155, 2435, 0xac8b25ade1a46adeULL, "", "/ 8"},
        {2, 160, false, true, true, false, 0, 29277, 32000, 32000, 2450, 2658, 32222, 0x14650fb0739d0383ULL,
         "No path found after 32000 iterations.", "7 8 /"},
        {2, 160, true, true, false, true, 180.0538238691625, 25222, 26074, 29387, 3363, 3401, 38879,
         0x53c9c16a9b927d6dULL, "", "/"},
        {2, 160, true, false, false, true, 165.71067811865481, 17988, 17246, 21012, 3767, 2245, 25840,
         0xae4029cef1918092ULL, "", "/ 8"},
        {2, 160, true, true, true, false, 0, 44323, 50000, 52350, 3973, 7207, 73256, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {3, 40, false, true, false, true, 191, 10306, 4404, 10868, 6465, 0, 1609, 0x4535c8e625207430ULL, "", "/"},
        {3, 40, false, false, false, true, 191, 6064, 2269, 6150, 3882, 0, 484, 0xb1a55130cbdf6a48ULL, "", "/ 7"},
        {3, 40, false, true, true, false, 0, 47210, 50000, 52847, 10652, 5467, 70419, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {3, 40, true, true, false, true, 153.42388155425112, 15919, 13461, 19705, 6245, 2413, 19971,
         0xf6c83b0fbdce5d17ULL, "", "/"},
        {3, 40, true, false, false, true, 146.30865786510128, 5621, 3129, 6403, 3275, 450, 2686, 0x3101bcb73a072b73ULL,
         "", "/ 7"},
        {3, 40, true, true, true, false, 0, 46433, 50000, 56940, 8331, 8155, 96170, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {3, 160, false, true, false, true, 194, 7107, 4347, 7367, 3023, 194, 1926, 0xfc2fb90650d634c8ULL, "", "/"},
        {3, 160, false, false, false, true, 194, 10002, 5998, 10235, 4238, 229, 3049, 0xf05caf69f9d1bfd4ULL, "", "/ 8"},
        {3, 160, false, true, true, false, 0, 28936, 31694, 31694, 3054, 2735, 32752, 0x14650fb0739d0383ULL,
         "No path found after 31694 iterations.", "7 8 /"},
        {3, 160, true, true, false, true, 171.12489168102786, 25278, 25345, 28932, 4139, 2965, 39204,
         0x69142d93496d8ef2ULL, "", "/"},
        {3, 160, true, false, false, true, 166.52438661763944, 27073, 25067, 30828, 5795, 2850, 38561,
         0x986e99a52d3fd80bULL, "", "/ 7"},
        {3, 160, true, true, true, false, 0, 45896, 50000, 52851, 4126, 6378, 77675, 0x14650fb0739d0383ULL,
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
