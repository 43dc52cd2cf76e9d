// The table of ids by name of the layout import: names found under the ids they were first stored
// with, absent ones not found, through growth and clearing, with true hashes and with hashes made
// to collide everywhere or to start at the table's last slot (probing wraps around).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "layout/name_index.h"

using rindle::layout::NameIndex;

namespace {

struct HashCase {
    const char* name;
    std::function<uint64_t(const std::string&)> hash;
};

const HashCase kHashes[] = {
    {"true hashes", [](const std::string& name) { return NameIndex::hash(name); }},
    {"one hash for all", [](const std::string&) { return uint64_t(0x1234); }},
    {"last slot for all", [](const std::string&) { return ~uint64_t(0); }},
    {"two hashes", [](const std::string& name) { return uint64_t(name.size() % 2 ? 7 : ~uint64_t(0)); }},
};

}  // namespace

TEST(NameIndex, FindsFirstIdsThroughGrowthAndClearing) {
    for (const HashCase& hashes : kHashes)
        for (size_t count : {1u, 7u, 8u, 9u, 33u, 200u}) {
            std::vector<std::string> names;
            for (size_t k = 0; k < count; ++k) names.push_back("cell" + std::string(k % 3, '_') + std::to_string(k));
            std::vector<std::string> stored;  // by id: each name twice, the second copy under a later id
            const auto name_of = [&](uint64_t id) -> const std::string& { return stored[id]; };
            NameIndex index;
            EXPECT_EQ(index.find("cell0", hashes.hash("cell0"), name_of), NameIndex::kNone) << hashes.name;
            for (const std::string& name : names) {
                stored.push_back(name);
                EXPECT_EQ(index.insert(name, hashes.hash(name), stored.size() - 1, name_of), stored.size() - 1);
            }
            for (size_t k = 0; k < count; ++k) {
                stored.push_back(names[k]);
                EXPECT_EQ(index.insert(names[k], hashes.hash(names[k]), stored.size() - 1, name_of), k)
                    << hashes.name << " " << count;
            }
            EXPECT_EQ(index.size(), count);
            for (size_t k = 0; k < count; ++k)
                EXPECT_EQ(index.find(names[k], hashes.hash(names[k]), name_of), k) << hashes.name << " " << count;
            for (const std::string absent : {"cell", "cell0x", "", "CELL1"})
                EXPECT_EQ(index.find(absent, hashes.hash(absent), name_of), NameIndex::kNone) << hashes.name;
            index.clear();
            EXPECT_EQ(index.size(), 0u);
            for (const std::string& name : names)
                EXPECT_EQ(index.find(name, hashes.hash(name), name_of), NameIndex::kNone) << hashes.name;
            index.reserve(count);
            const uint64_t last = stored.size() - 1;  // the second copy of the last name
            EXPECT_EQ(index.insert(names.back(), hashes.hash(names.back()), last, name_of), last);
            EXPECT_EQ(index.find(names.back(), hashes.hash(names.back()), name_of), last);
        }
}
