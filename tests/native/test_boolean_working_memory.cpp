// The places the boolean scanlines keep beside their line's edges: wherever edges leave, every
// place stands on the edge a search of all the places would move it to, with few places (looked
// through one by one) and many (found by their edges' nodes), run after run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "geometry/boolean_working_memory.h"
#include "seeded_random.h"

using namespace rindle::boolean_engine;

namespace {

using rindle::testing_support::SeededRandom;

using Line = std::set<int>;

TEST(EdgePlaces, PlacesMoveAsASearchOfThemAllMovesThem) {
    struct Case {
        std::string name;
        int edges, places_per_run;
    };
    // Runs of a few places stay below the count looked through one by one; the others pass it
    // and grow the table several times, and places gather on the line's end.
    const std::vector<Case> cases = {{"few places", 40, 5}, {"many places", 3000, 1500}, {"short line", 30, 200}};
    for (const Case& c : cases) {
        SeededRandom random{static_cast<uint64_t>(c.edges * 31 + c.places_per_run)};
        Line line;
        int next_value = 0;
        EdgePlaces<Line::iterator> places;
        size_t moved = 0;
        for (int run = 0; run < 30; ++run) {
            // Edges come back between runs (never while places are kept).
            while (static_cast<int>(line.size()) < c.edges) line.insert(next_value++ * 7 % 100003);
            places.reset(line.end());
            std::vector<uint32_t> handles;
            std::vector<Line::iterator> expected;
            for (int step = 0; step < 2 * c.places_per_run && !line.empty(); ++step) {
                if (step % 2 == 0) {
                    auto edge = std::next(line.begin(), static_cast<long>(random(line.size() + 1)));
                    handles.push_back(places.place(edge));
                    expected.push_back(edge);
                    continue;
                }
                // One to three edges side by side leave; their places move to the edge after
                // them or, as for an edge that stays at a point, to the edge before them.
                auto first = std::next(line.begin(), static_cast<long>(random(line.size())));
                auto last = first;
                for (size_t k = 1 + random(3); k > 0 && last != line.end(); --k) ++last;
                const bool before = first != line.begin() && random(2) == 0;
                const auto to = before ? std::prev(first) : last;
                for (auto edge = first; edge != last;) {
                    for (auto& place : expected)
                        if (place == edge) place = to, ++moved;
                    places.leaving(edge);
                    edge = line.erase(edge);
                }
                places.moved_to(to);
                for (size_t i = 0; i < handles.size(); ++i)
                    ASSERT_TRUE(places.edge(handles[i]) == expected[i])
                        << c.name << " run " << run << " step " << step << " place " << i;
            }
        }
        EXPECT_GT(moved, 0u) << c.name;
    }
}

TEST(EdgePlaces, ServesPlacesAfterALargeRunGaveBackItsMemory) {
    Line line;
    for (int value = 0; value < 6000; ++value) line.insert(value);
    EdgePlaces<Line::iterator> places;
    places.reset(line.end());
    for (auto edge = line.begin(); edge != line.end(); ++edge) places.place(edge);
    places.place(line.end());
    places.release();
    // Places taken after the memory went back stand where they were put.
    for (auto edge : {line.begin(), std::next(line.begin(), 4321), line.end()}) {
        const uint32_t handle = places.place(edge);
        EXPECT_TRUE(places.edge(handle) == edge);
    }
}

// The engine's large arrays: entries kept in page arrays small and large (the heap's and the
// system's pages) and in blocks across block boundaries read back as written; an array read once
// gives back the pages behind its reader and never one the reader has not passed.
TEST(EngineArrays, KeepWhatIsWrittenAndGiveBackOnlyWhatWasRead) {
    for (const size_t count : {size_t(0), size_t(1), size_t(1000), size_t(70000), size_t(200000), size_t(3000000)}) {
        PageVector<uint64_t> pages(count);
        BlockArray<uint64_t> blocks;
        for (size_t i = 0; i < count; ++i) {
            pages[i] = i * 2654435761ULL + 1;
            blocks.push_back(i * 40503ULL + 7);
        }
        ASSERT_EQ(blocks.size(), count);
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(pages[i], i * 2654435761ULL + 1) << count << " entry " << i;
            ASSERT_EQ(blocks[i], i * 40503ULL + 7) << count << " entry " << i;
        }
        // Read once, front to back, at steps of several sizes (odd ones leave readers inside pages).
        for (const size_t step : {size_t(1), size_t(4099), size_t(300001)}) {
            for (size_t i = 0; i < count; ++i) pages[i] = i * 2654435761ULL + 1;
            PagesBehind read(pages.data(), pages.data() + count);
            for (size_t i = 0; i < count; i += step) {
                read.reached(pages.data() + i);
                for (size_t j = i; j < std::min(count, i + step); ++j)
                    ASSERT_EQ(pages[j], j * 2654435761ULL + 1) << count << " step " << step << " entry " << j;
            }
        }
    }
    // Large arrays do give their pages back: the first entries of one read to its end read as zero.
    PageVector<uint64_t> pages(size_t(3) << 20, 5);
    PagesBehind read(pages.data(), pages.data() + pages.size());
    read.reached(pages.data() + pages.size());
    EXPECT_EQ(pages[0], 0u);
    EXPECT_EQ(pages[pages.size() / 2], 0u);
}

}  // namespace
