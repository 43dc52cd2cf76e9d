// The index of a cell's compact prototypes by hash: a key finds the id it was first stored with,
// through growth, with true hashes and with hashes made to collide everywhere, to share their high
// half only, to start at the table's last slot (probing wraps around), and with ids up to the
// largest a slot holds.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/seeded_hash.h"
#include "layout/prototype_index.h"

using rindle::layout::PrototypeIndex;

namespace {

struct HashCase {
    const char* name;
    std::function<uint64_t(uint64_t)> hash;
};

const HashCase kHashes[] = {
    {"true hashes", [](uint64_t key) { return rindle::seeded_hash(key); }},
    {"one hash for all", [](uint64_t) { return uint64_t(0x1234) << 32; }},
    {"one high half, low halves apart", [](uint64_t key) { return uint64_t(0x5678) << 32 | key; }},
    {"last slot for all", [](uint64_t) { return ~uint64_t(0); }},
    {"two hashes", [](uint64_t key) { return key % 2 ? uint64_t(7) << 32 : ~uint64_t(0); }},
};

}  // namespace

TEST(PrototypeIndex, FindsFirstIdsThroughGrowth) {
    for (const HashCase& hashes : kHashes)
        for (uint64_t first_id : {uint64_t(0), PrototypeIndex::kIdLimit - 500})
            for (size_t count : {1u, 3u, 4u, 5u, 33u, 200u}) {
                std::vector<uint64_t> keys;  // by id less first_id: each key twice, the second under a later id
                const auto same_as = [&](uint64_t key) {
                    return [&, key](uint64_t id) { return keys.at(id - first_id) == key; };
                };
                PrototypeIndex index;
                EXPECT_EQ(index.first_candidate(hashes.hash(3)), PrototypeIndex::kNone);
                for (uint64_t key = 0; key < count; ++key) {
                    keys.push_back(key * 3);
                    const uint64_t id = first_id + keys.size() - 1;
                    EXPECT_EQ(index.insert_where(hashes.hash(key * 3), id, same_as(key * 3)), id);
                }
                for (uint64_t key = 0; key < count; ++key) {
                    keys.push_back(key * 3);
                    EXPECT_EQ(index.insert_where(hashes.hash(key * 3), first_id + keys.size() - 1, same_as(key * 3)),
                              first_id + key)
                        << hashes.name << " " << count;
                }
                EXPECT_EQ(index.size(), count);
                // The likeliest answer for a key: none, or a stored id whose hash has the same high half
                // (the key's own id for a key alone in the table).
                for (uint64_t key = 0; key < count; ++key) {
                    const uint64_t candidate = index.first_candidate(hashes.hash(key * 3));
                    if (count == 1) EXPECT_EQ(candidate, first_id) << hashes.name;
                    if (candidate == PrototypeIndex::kNone) continue;
                    ASSERT_LT(candidate - first_id, count) << hashes.name;
                    EXPECT_EQ(hashes.hash(keys[candidate - first_id]) >> 32, hashes.hash(key * 3) >> 32) << hashes.name;
                }
            }
}
