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

// Builds repeatable obstacle fields from a seed, routes one net across each and compares the
// outcome with pinned values. The generator advances its state through the reference, so the
// position and size of a rectangle depend on every draw made before it. route_field turns a
// Field's inputs into a router and a result, path_digest and net_text condense that result into
// comparable values, and the test checks them against the other half of the same Field. An added,
// dropped or reordered draw gives different fields, and the pinned numbers then no longer apply.
uint64_t next_random(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Folds x, y and direction of each step into one 64-bit value by xor and multiply, in path order,
// so the same steps in another order generally give another digest. An empty path returns the
// starting value unchanged, which is 0x14650fb0739d0383 in hexadecimal: the digest pinned in the
// rows that fail.
uint64_t path_digest(const std::vector<GridStep>& path) {
    uint64_t h = 1469598103934665603ULL;
    for (const GridStep& s : path)
        for (int32_t v : {s.x, s.y, s.direction}) {
            // The cast keeps a negative value within 32 bits: -1 is mixed in as 0xFFFFFFFF, not
            // sign-extended over the upper half of h.
            h ^= uint32_t(v);
            h *= 1099511628211ULL;
        }
    return h;
}

// The first five members are the inputs that route_field reads; the rest are expectations that
// only the test reads. Rows fill the struct by position, so a new member has to go into each row
// at the same place.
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
    // Capped at 50000 by the router settings in route_field. A failing row below that number ended
    // because the queue ran dry: with seed 1, 160 obstacles and no diagonals, both iterations and
    // pushes are 28416.
    int32_t iterations;
    int64_t queue_pushes;
    int64_t max_queue_size;
    int64_t stale_queue_pops;
    int64_t dominated;
    uint64_t digest;
    // Empty for a route that succeeds; otherwise the full message, which repeats the iteration
    // count and so has to change together with it.
    std::string failure;
    std::string nets;  // blocking, then violating
};

// Each blocking net is followed by a space and each violating net is preceded by one, so the slash
// tells the two lists apart: "7 8 /" means both nets block, "/ 7" means the route violates net 7,
// and "/" means neither list has an entry. The ids keep the order of the result, so that order is
// pinned too.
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
    // Box corners are inclusive. The bottom and top boxes run from -1 to n and take in the
    // corners, so the side boxes need only rows 0 to n - 1 and no frame cell is blocked twice.
    router->add_blocked_box({-1, -1, n, -1});
    router->add_blocked_box({-1, n, n, n});
    router->add_blocked_box({-1, 0, -1, n - 1});
    router->add_blocked_box({n, 0, n, n - 1});
    uint64_t state = f.seed;
    // Counts accepted rectangles only. A rejected one has still used its four draws, so the loop
    // goes on with fresh numbers instead of repeating the same candidate.
    for (int placed = 0; placed < f.obstacles;) {
        // Separate declarators are evaluated from left to right, so the draws come in the fixed
        // order x0, y0, x1, y1. Putting them together as arguments of one call would leave the
        // order to the compiler and make the fields differ between platforms.
        const int x0 = int(next_random(state) % n), y0 = int(next_random(state) % n);
        // The draw adds 0 to 11 cells to an inclusive corner, hence widths of 1 to 12. The clamp
        // keeps the rectangle inside the frame: x0 = 115 with a draw of 11 would reach 126 and is
        // cut to 119.
        const int x1 = std::min(n - 1, x0 + int(next_random(state) % 12)),
                  y1 = std::min(n - 1, y0 + int(next_random(state) % 12));
        // True when the rectangle touches the square of 4 cells around the point. For (5, 20) that
        // is x 1..9 and y 16..24, so a rectangle ending at x1 = 0 is kept and one ending at x1 = 1
        // is rejected.
        auto near = [&](int x, int y) { return x0 <= x + 4 && x - 4 <= x1 && y0 <= y + 4 && y - 4 <= y1; };
        if (near(5, 20) || near(114, 100)) continue;
        router->add_blocked_box({x0, y0, x1, y1});
        ++placed;
    }
    // Three walls around the target at (114, 100); the frame column at x = 120 closes the fourth
    // side. They are added after the random rectangles and use no draws, so an enclosed field has
    // the same obstacles as the open one with its seed and count.
    if (f.enclosed) {
        router->add_blocked_box({108, 94, 119, 94});
        router->add_blocked_box({108, 106, 119, 106});
        router->add_blocked_box({108, 95, 108, 105});
    }
    // Net 7 occupies x = 40 from y = 30 to 90 and net 8 occupies x = 80 from y = 10 to 70, both
    // between the two ends. These ids are the ones that appear in the nets text.
    router->mark_route(*router, {{40, 30, 90}, {40, 90, 90}}, true, 7);
    router->mark_route(*router, {{80, 10, 90}, {80, 70, 90}}, true, 8);
    // Ports are given in layout units, hence the factor g. Their cells have to match the points
    // passed to near and the walls of the enclosure, so moving an end means changing all of these
    // together.
    const Port source = port(5 * g, 20 * g, 180.0);
    const Port target = port(114 * g, 100 * g, 0.0);
    OpticalRouterResult result;
    router->find_route(result, source, target, source, target, nullptr, -1, f.strict, nullptr);
    return result;
}

// Each seed and obstacle count is run with and without diagonals, and each of these as strict,
// relaxed and enclosed. The strict and relaxed rows show what running over a net gains: with seed
// 1, 40 obstacles and diagonals, the cost falls from about 150.49 to 143.14 and net 7 is violated.
// Strict routes that succeed list no net at all.
TEST(OpticalRouterSearchFields, SeededFieldsKeepTheirRoutes) {
    // (seed, obstacles, diagonal, strict, enclosed; success, cost, graph nodes, iterations,
    // pushes, largest queue, stale pops, dominated candidates, path digest, failure, nets)
    const std::vector<Field> fields = {
        {1, 40, false, true, false, true, 191, 4067, 1454, 4067, 2614, 0, 96, 0x455a37f4350af612ULL, "", "/"},
        {1, 40, false, false, false, true, 191, 4067, 1454, 4067, 2614, 0, 96, 0x455a37f4350af612ULL, "", "/"},
        {1, 40, false, true, true, false, 0, 46511, 50000, 50736, 9883, 4110, 72972, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {1, 40, true, true, false, true, 150.49494936611657, 13831, 10893, 16491, 5713, 1680, 18110,
         0x9bc63318d03c35ffULL, "", "/"},
        {1, 40, true, false, false, true, 143.13708498984744, 3425, 1131, 3425, 2295, 0, 0, 0xd9e4a1b4f10d5271ULL, "",
         "/ 7"},
        {1, 40, true, true, true, false, 0, 46588, 50000, 56835, 8093, 8402, 97719, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {1, 160, false, true, false, true, 244, 19893, 20357, 21293, 1910, 1332, 20950, 0x8453946676abd343ULL, "", "/"},
        {1, 160, false, false, false, true, 194, 5664, 2778, 5664, 2887, 0, 1096, 0x2ad244db1d3d09f4ULL, "", "/ 7 8"},
        {1, 160, false, true, true, false, 0, 26415, 28416, 28416, 1910, 1996, 28914, 0x14650fb0739d0383ULL,
         "No path found after 28416 iterations.", "7 8 /"},
        {1, 160, true, true, false, true, 209.43860018001288, 34795, 38170, 40003, 2481, 4926, 58939,
         0x09870b428562340cULL, "", "/"},
        {1, 160, true, false, false, true, 161.11017305526642, 18631, 15594, 20833, 5613, 1633, 26225,
         0x74466ef043225989ULL, "", "/ 7 8"},
        {1, 160, true, true, true, false, 0, 44695, 50000, 51397, 2481, 6451, 76579, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {2, 40, false, true, false, true, 192, 13018, 6075, 13128, 7054, 0, 3772, 0xfd5348af27d0236aULL, "", "/"},
        {2, 40, false, false, false, true, 191, 12185, 5052, 12185, 7134, 0, 1925, 0x2b88a34cee4ecfa8ULL, "", "/ 7 8"},
        {2, 40, false, true, true, false, 0, 47002, 50000, 51075, 9221, 3787, 74438, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {2, 40, true, true, false, true, 148.65180361560891, 11163, 7708, 12765, 5181, 852, 12576,
         0xa0c0db86cc19fd05ULL, "", "/"},
        {2, 40, true, false, false, true, 147.4802307403551, 11316, 6838, 12874, 6112, 709, 10840,
         0xe75321d120d21d21ULL, "", "/ 7"},
        {2, 40, true, true, true, false, 0, 44523, 50000, 56463, 7755, 8287, 94821, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {2, 160, false, true, false, true, 208, 11833, 10001, 12327, 2345, 260, 9550, 0xdafdba3b9c851abeULL, "", "/"},
        {2, 160, false, false, false, true, 194, 8570, 4752, 8591, 3840, 0, 2603, 0x669fe70354b3cdc0ULL, "", "/ 8"},
        {2, 160, false, true, true, false, 0, 29244, 31829, 31829, 2484, 2520, 32098, 0x14650fb0739d0383ULL,
         "No path found after 31829 iterations.", "7 8 /"},
        {2, 160, true, true, false, true, 180.0538238691625, 25222, 26431, 29745, 3364, 3564, 39064,
         0x53c9c16a9b927d6dULL, "", "/"},
        {2, 160, true, false, false, true, 165.71067811865481, 17988, 17593, 21359, 3767, 2416, 25982,
         0xae4029cef1918092ULL, "", "/ 8"},
        {2, 160, true, true, true, false, 0, 44123, 50000, 52473, 3977, 7308, 72846, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {3, 40, false, true, false, true, 191, 10965, 4973, 10965, 5993, 0, 3011, 0x4effea94fde5ea18ULL, "", "/"},
        {3, 40, false, false, false, true, 191, 3095, 1295, 3095, 1801, 0, 627, 0x9e277ca225ec8818ULL, "", "/ 7"},
        {3, 40, false, true, true, false, 0, 48229, 50000, 52230, 10266, 3567, 75261, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {3, 40, true, true, false, true, 153.42388155425112, 15884, 15143, 21568, 6426, 3416, 20221,
         0xf6c83b0fbdce5d17ULL, "", "/"},
        {3, 40, true, false, false, true, 146.30865786510128, 5611, 3659, 7169, 3511, 734, 2798, 0x3101bcb73a072b73ULL,
         "", "/ 7"},
        {3, 40, true, true, true, false, 0, 43403, 50000, 57068, 8604, 9817, 89119, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
        {3, 160, false, true, false, true, 194, 6951, 4048, 6951, 2904, 0, 2089, 0x1770bf33d4d43b9aULL, "", "/"},
        {3, 160, false, false, false, true, 194, 9501, 5381, 9506, 4126, 5, 2877, 0x1d1c682e2323ae58ULL, "", "/ 7 8"},
        {3, 160, false, true, true, false, 0, 28861, 31209, 31209, 3067, 2325, 32730, 0x14650fb0739d0383ULL,
         "No path found after 31209 iterations.", "7 8 /"},
        {3, 160, true, true, false, true, 171.12489168102786, 25278, 26003, 29591, 4140, 3406, 39267,
         0x69142d93496d8ef2ULL, "", "/"},
        {3, 160, true, false, false, true, 166.52438661763944, 27051, 25747, 31501, 5797, 3315, 38591,
         0x986e99a52d3fd80bULL, "", "/ 7"},
        {3, 160, true, true, true, false, 0, 45351, 50000, 52866, 4127, 6729, 76449, 0x14650fb0739d0383ULL,
         "No path found after 50000 iterations.", "7 8 /"},
    };
    for (const Field& f : fields) {
        const OpticalRouterResult r = route_field(f);
        const RouteStatistics& s = r.statistics;
        // Names the row in every failure reported below, since the expectations themselves show
        // only the two values that differ.
        SCOPED_TRACE(::testing::Message() << "seed " << f.seed << ", " << f.obstacles << " obstacles, diagonal "
                                          << f.diagonal << ", strict " << f.strict << ", enclosed " << f.enclosed);
        EXPECT_EQ(r.success, f.success);
        // Compares doubles exactly, without a tolerance, so even a different order of summing the
        // same step costs can show up here. Failing rows expect a cost of 0.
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
