// The line of the count scanline against std::set, operation for operation: the same order read
// up and down, the same places for inserts with and without hints (hints right, wrong and at
// either end, alone or after a lesser edge), equal values kept out, erases giving the next edge, searches finding the same
// edge, and every handle naming its value while it is in the line (also after neighbours trade
// places), as blocks split, join and empty on lines of a few and of thousands of edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "geometry/boolean_engine_line.h"
#include "seeded_random.h"

using namespace rindle::boolean_engine;

namespace {

using rindle::testing_support::SeededRandom;

// Values compared by their keys alone: values of equal keys are equal to the line.
struct Value {
    int key, tag;
};
struct LessValue {
    bool operator()(const Value& a, const Value& b) const { return a.key < b.key; }
    bool operator()(const Value& a, int key) const { return a.key < key; }
    bool operator()(int key, const Value& b) const { return key < b.key; }
};

using Line = BlockLine<Value>;
using Set = std::set<int>;

// The line holds the set's keys in order, read from both ends, and each kept handle names its key.
::testing::AssertionResult same_line(const Line& line, const Set& set, const std::map<int, Line::Handle>& handles) {
    if (line.size() != set.size()) return ::testing::AssertionFailure() << "size " << line.size() << " " << set.size();
    Line::Handle up = line.begin();
    for (const int key : set) {
        if (up == Line::kEnd || line[up].key != key) return ::testing::AssertionFailure() << "up at " << key;
        up = line.next(up);
    }
    if (up != Line::kEnd) return ::testing::AssertionFailure() << "longer going up";
    Line::Handle down = Line::kEnd;
    for (auto key = set.rbegin(); key != set.rend(); ++key) {
        down = line.prev(down);
        if (line[down].key != *key) return ::testing::AssertionFailure() << "down at " << *key;
    }
    if (down != line.begin()) return ::testing::AssertionFailure() << "longer going down";
    for (const auto& [key, handle] : handles)
        if (line[handle].key != key) return ::testing::AssertionFailure() << "handle of " << key;
    return ::testing::AssertionSuccess();
}

TEST(BooleanEngineLine, OperationsAsStdSet) {
    struct Case {
        std::string name;
        int keys, size, steps;
    };
    // A short line stays in one block; the others split, join and empty blocks, one growing to
    // thousands of edges and shrinking to none again.
    const std::vector<Case> cases = {
        {"short line", 40, 12, 3000}, {"hundreds", 2000, 300, 20000}, {"thousands", 40000, 5000, 60000}};
    const LessValue less;
    for (const Case& c : cases) {
        SeededRandom random{static_cast<uint64_t>(c.keys * 17 + c.size)};
        Line line;
        Set set;
        std::map<int, Line::Handle> handles;
        size_t several_blocks = 0, refused = 0, taken_hints = 0, taken_after = 0;
        for (int step = 0; step < c.steps; ++step) {
            const std::string where = c.name + " step " + std::to_string(step);
            // Grows to the size and beyond in the first half, shrinks to nothing in the second.
            const bool grow =
                step < c.steps / 2 ? set.size() < static_cast<size_t>(2 * c.size) && random(3) != 0 : random(3) == 0;
            if (grow || set.empty()) {
                const int key = static_cast<int>(random(c.keys));
                const Value value{key, step};
                // Without a hint, with a hint next to the key's place, or anywhere (or the end), or
                // after a lesser edge with the hint right after it or anywhere.
                const size_t kind = random(4);
                std::pair<Line::Handle, bool> ours;
                std::pair<Set::iterator, bool> theirs;
                if (kind == 0 || set.empty()) {
                    ours = line.insert_unique(value, less);
                    theirs = set.insert(key);
                } else if (kind == 3) {
                    const auto above = set.lower_bound(key);
                    if (above == set.begin()) {
                        // No lesser edge to name: the hint alone, as insert_unique with it.
                        const Set::iterator hint = std::next(set.begin(), static_cast<long>(random(set.size() + 1)));
                        const Line::Handle line_hint = hint == set.end() ? Line::kEnd : handles.at(*hint);
                        ours = line.insert_unique_after(Line::kEnd, line_hint, value, less);
                        theirs = set.insert(key);
                    } else {
                        const auto lower = std::prev(above);
                        Set::iterator hint = random(2) == 0
                                                 ? std::next(lower)
                                                 : std::next(set.begin(), static_cast<long>(random(set.size() + 1)));
                        const Line::Handle line_hint = hint == set.end() ? Line::kEnd : handles.at(*hint);
                        ours = line.insert_unique_after(handles.at(*lower), line_hint, value, less);
                        theirs = set.insert(key);
                        taken_after += std::next(lower) == hint;
                    }
                } else {
                    Set::iterator hint = kind == 1 ? set.lower_bound(key)
                                                   : std::next(set.begin(), static_cast<long>(random(set.size() + 1)));
                    const Line::Handle line_hint = hint == set.end() ? Line::kEnd : handles.at(*hint);
                    const size_t before = set.size();
                    theirs.first = set.insert(hint, key);
                    theirs.second = set.size() != before;
                    ours = line.insert_unique(line_hint, value, less);
                    taken_hints += kind == 1;
                }
                ASSERT_EQ(ours.second, theirs.second) << where;
                ASSERT_EQ(line[ours.first].key, *theirs.first) << where;
                if (ours.second) {
                    handles[key] = ours.first;
                    ASSERT_EQ(line[ours.first].tag, step) << where;
                } else {
                    // The value equal to the one in the line stays out: the line's keeps its tag.
                    ++refused;
                    ASSERT_NE(line[ours.first].tag, step) << where;
                }
            } else {
                const int key = *std::next(set.begin(), static_cast<long>(random(set.size())));
                const Line::Handle after = line.erase(handles.at(key));
                const auto set_after = set.erase(set.find(key));
                handles.erase(key);
                ASSERT_EQ(after == Line::kEnd, set_after == set.end()) << where;
                if (after != Line::kEnd) ASSERT_EQ(line[after].key, *set_after) << where;
            }
            several_blocks += line.size() > 64;
            if (step % 97 == 0 || set.size() < 3) ASSERT_TRUE(same_line(line, set, handles)) << where;
            // Searches for a key in the line, and for one that may not be.
            for (const int key : {static_cast<int>(random(c.keys)), set.empty() ? 0 : *set.begin()}) {
                const Line::Handle lower = line.lower_bound(key, less), upper = line.upper_bound(key, less);
                const auto set_lower = set.lower_bound(key), set_upper = set.upper_bound(key);
                ASSERT_EQ(lower == Line::kEnd, set_lower == set.end()) << where;
                ASSERT_EQ(upper == Line::kEnd, set_upper == set.end()) << where;
                if (lower != Line::kEnd) ASSERT_EQ(line[lower].key, *set_lower) << where;
                if (upper != Line::kEnd) ASSERT_EQ(line[upper].key, *set_upper) << where;
            }
        }
        ASSERT_TRUE(same_line(line, set, handles)) << c.name;
        // What is left leaves, from anywhere in the line, until no block is left.
        while (!set.empty()) {
            const int key = *std::next(set.begin(), static_cast<long>(random(set.size())));
            line.erase(handles.at(key));
            set.erase(key);
            handles.erase(key);
            if (set.size() % 50 == 0) ASSERT_TRUE(same_line(line, set, handles)) << c.name << " left " << set.size();
        }
        EXPECT_EQ(line.begin(), Line::kEnd) << c.name;
        EXPECT_GT(refused, 0u) << c.name;
        EXPECT_GT(taken_hints, 0u) << c.name;
        EXPECT_GT(taken_after, 0u) << c.name;
        if (c.size > 64) EXPECT_GT(several_blocks, 0u) << c.name;
        // The emptied line takes edges again.
        line.clear();
        const Line::Handle handle = line.insert(Line::kEnd, Value{5, 0});
        EXPECT_EQ(line.begin(), handle) << c.name;
        EXPECT_EQ(line.next(handle), Line::kEnd) << c.name;
    }
}

// Neighbours trading places and values (so that the line keeps its order), as the sweep's
// crossing pieces take the places of the two edges ending at their point: each handle names its
// new place from then on, for inserts next to it, erases and steps up and down, in a line of one
// block and in lines of many (neighbours on either side of a block's end among them).
TEST(BooleanEngineLine, NeighboursTradePlaces) {
    struct Case {
        std::string name;
        int size;
    };
    const std::vector<Case> cases = {{"one block", 10}, {"many blocks", 300}, {"thousands", 3000}};
    for (const Case& c : cases) {
        SeededRandom random{static_cast<uint64_t>(c.size) + 5};
        Line line;
        Set set;
        std::map<int, Line::Handle> handles;
        // Even keys at first; odd ones come in between neighbours.
        for (int key = 0; key < 4 * c.size; key += 4) {
            handles[key] = line.insert(Line::kEnd, Value{key, 0});
            set.insert(key);
        }
        size_t erased = 0, inserted = 0;
        for (int step = 0; step < 4 * c.size; ++step) {
            const std::string where = c.name + " step " + std::to_string(step);
            const int low = *std::next(set.begin(), static_cast<long>(random(set.size() - 1)));
            const int high = *set.upper_bound(low);
            const Line::Handle a = handles.at(low), b = handles.at(high);
            ASSERT_EQ(line.next(a), b) << where;
            line.swap_places(a, b);
            std::swap(line[a], line[b]);
            std::swap(handles[low], handles[high]);
            ASSERT_TRUE(line.precedes(handles.at(low), handles.at(high))) << where;
            ASSERT_EQ(line.prev(handles.at(high)), handles.at(low)) << where;
            // Then one of them leaves, or an edge comes in between them, by their handles.
            if (random(2) == 0 && set.size() > 2) {
                const int key = random(2) == 0 ? low : high;
                const Line::Handle after = line.erase(handles.at(key));
                const auto set_after = set.erase(set.find(key));
                handles.erase(key);
                ASSERT_EQ(after == Line::kEnd, set_after == set.end()) << where;
                if (after != Line::kEnd) ASSERT_EQ(line[after].key, *set_after) << where;
                ++erased;
            } else if (high - low > 1) {
                const int key = low + (high - low) / 2;
                handles[key] = line.insert(handles.at(high), Value{key, step});
                set.insert(key);
                ++inserted;
            }
            if (c.size < 50 || step % 97 == 0) ASSERT_TRUE(same_line(line, set, handles)) << where;
        }
        ASSERT_TRUE(same_line(line, set, handles)) << c.name;
        EXPECT_GT(erased, 0u) << c.name;
        EXPECT_GT(inserted, 0u) << c.name;
    }
}

}  // namespace
