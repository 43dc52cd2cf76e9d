#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "core/tsr_stream.h"

using namespace rindle;

namespace {

TsrObjectId id_of(uint64_t high, uint64_t low) {
    TsrObjectId id;
    for (int i = 0; i < 8; ++i) {
        id[i] = static_cast<uint8_t>(high >> (56 - 8 * i));
        id[8 + i] = static_cast<uint8_t>(low >> (56 - 8 * i));
    }
    return id;
}

// Identifier families: random ones, ones that share their leading bytes (all land on one
// home), runs of neighbours between random ones, and ones that share their leading 32 bits in
// small groups (ordered by the bits behind).
enum class Family { Random, SharedHigh, Neighbours, Mixed, SharedPrefix };

struct Case {
    Family family;
    size_t count;
    size_t reserved;
    // Entries made without a lookup before the reservation (as a new container of objects that
    // have their identifiers is): the table then starts small and takes the reserved room later.
    size_t new_first = 0;
};

class WrittenTable : public ::testing::TestWithParam<Case> {};

TsrObjectId make_id(Family family, size_t n, std::mt19937_64& random) {
    switch (family) {
        case Family::Random: return id_of(random(), random());
        case Family::SharedHigh: return id_of(0x0000000000004000ULL, random() % 1000000);
        case Family::Neighbours: return id_of(0x8000000000000000ULL + n / 3, random());
        case Family::Mixed: return n % 5 == 0 ? id_of(0x1234000000000000ULL, n) : id_of(random(), random());
        case Family::SharedPrefix: {
            const uint64_t prefix = (random() % 64) * 0x0400000000000000ULL;
            return id_of(prefix | (random() % 4) << 30 | (random() & 0x3FFFFFFF), random() % 3);
        }
    }
    return {};
}

// Inserts, finds, sets and erases like the object writer does, against an ordered map.
TEST_P(WrittenTable, MatchesAnOrderedMap) {
    const Case c = GetParam();
    std::mt19937_64 random(17);
    TsrWrittenTable table;
    std::map<TsrObjectId, TableEntry> expected;
    std::vector<TsrObjectId> ids;
    for (size_t n = 0; n < c.new_first; ++n) {
        const TsrObjectId id = id_of(random(), random());
        const TableEntry entry{500000 + n, 10};
        table.set(id, table.insert_new(id), entry);
        expected[id] = entry;
        ids.push_back(id);
    }
    if (c.reserved) table.reserve(c.reserved);
    for (size_t n = 0; n < c.count; ++n) {
        // Every seventh is one written before (found, not added).
        const TsrObjectId id = n % 7 == 6 && !ids.empty() ? ids[random() % ids.size()] : make_id(c.family, n, random);
        TableEntry found{99, 99};
        size_t hint = 0;
        const bool made = table.insert(id, found, hint);
        const auto known = expected.find(id);
        ASSERT_EQ(made, known == expected.end()) << n;
        if (!made) {
            EXPECT_EQ(found.location, known->second.location);
            EXPECT_EQ(found.kind, known->second.kind);
            continue;
        }
        // A record that is being produced reads as (0, 0); nested records come in between.
        const auto pending = table.find(id);
        ASSERT_TRUE(pending.has_value());
        EXPECT_EQ(pending->location, 0u);
        EXPECT_EQ(pending->kind, 0u);
        for (int nested = 0; nested < 2 && n % 11 == 3; ++nested) {
            const TsrObjectId inner = make_id(c.family, n + 1000000 + nested, random);
            TableEntry ignored;
            size_t inner_hint;
            if (table.insert(inner, ignored, inner_hint)) {
                const TableEntry entry{26 + 3 * n + nested, 12};
                table.set(inner, inner_hint, entry);
                expected[inner] = entry;
                ids.push_back(inner);
            }
        }
        if (n % 13 == 5) {  // a failed record leaves no entry
            table.erase(id, hint);
            EXPECT_FALSE(table.find(id).has_value());
            continue;
        }
        const TableEntry entry{1000 + 5 * n, static_cast<uint8_t>(2 + n % 35)};
        table.set(id, hint, entry);
        expected[id] = entry;
        ids.push_back(id);
    }
    ASSERT_EQ(table.size(), expected.size());
    for (const auto& [id, entry] : expected) {
        const auto found = table.find(id);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->location, entry.location);
    }
    EXPECT_FALSE(table.find(id_of(0x5555555555555555ULL, 1)).has_value());
    std::vector<uint64_t> listed, ordered;
    table.take_sorted([&](const TableEntry& entry) { listed.push_back(entry.location); });
    for (const auto& [id, entry] : expected) ordered.push_back(entry.location);
    EXPECT_EQ(listed, ordered);
    EXPECT_EQ(table.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, WrittenTable,
                         ::testing::Values(Case{Family::Random, 20000, 0}, Case{Family::Random, 20000, 20000},
                                           Case{Family::Random, 300, 0}, Case{Family::SharedHigh, 3000, 0},
                                           Case{Family::Neighbours, 5000, 5000}, Case{Family::Mixed, 8000, 0},
                                           Case{Family::Mixed, 8000, 100000}, Case{Family::SharedPrefix, 3000, 0},
                                           Case{Family::Random, 20000, 20000, 1}, Case{Family::Mixed, 8000, 100000, 3},
                                           Case{Family::SharedHigh, 3000, 3000, 1}));

// Records being produced when nested ones make the table change its form (grow, or move to the
// hash index when chosen identifiers make long runs) keep their place: the hint that insert gave
// still names their entry when the record is done, and an erase removes only their own.
TEST(WrittenTable, EntriesBeingWrittenKeepTheirPlaceAcrossChangesOfForm) {
    struct Nested {
        const char* name;
        uint64_t high;  // 0: random identifiers
        size_t count;
    };
    for (const Nested nested : {Nested{"grows", 0, 5000}, Nested{"moves to hash index", 0x0000000000004000ULL, 600},
                                Nested{"shared leading bits", 0x7777777700000000ULL, 600}}) {
        SCOPED_TRACE(nested.name);
        std::mt19937_64 random(5);
        TsrWrittenTable table;
        std::map<TsrObjectId, TableEntry> expected;
        std::vector<std::pair<TsrObjectId, size_t>> outer;
        for (size_t k = 0; k < 40; ++k) {
            const TsrObjectId id = id_of(random(), random());
            TableEntry found;
            size_t hint;
            ASSERT_TRUE(table.insert(id, found, hint));
            outer.emplace_back(id, hint);
        }
        for (size_t n = 0; n < nested.count; ++n) {
            const TsrObjectId id = nested.high
                                       ? id_of(nested.high | (nested.high >> 32 ? random() & 0xFFFFFFFF : 0), random())
                                       : id_of(random(), random());
            TableEntry found;
            size_t hint;
            ASSERT_TRUE(table.insert(id, found, hint));
            const TableEntry entry{7 + n, 3};
            table.set(id, hint, entry);
            expected[id] = entry;
        }
        for (size_t k = 0; k < outer.size(); ++k) {
            if (k % 4 == 1) {
                table.erase(outer[k].first, outer[k].second);
                continue;
            }
            const TableEntry entry{100000 + k, 14};
            table.set(outer[k].first, outer[k].second, entry);
            expected[outer[k].first] = entry;
        }
        ASSERT_EQ(table.size(), expected.size());
        for (const auto& [id, entry] : expected) {
            const auto found = table.find(id);
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(found->location, entry.location);
            EXPECT_EQ(found->kind, entry.kind);
        }
        for (size_t k = 1; k < outer.size(); k += 4) EXPECT_FALSE(table.find(outer[k].first).has_value());
        std::vector<uint64_t> listed, ordered;
        table.take_sorted([&](const TableEntry& entry) { listed.push_back(entry.location); });
        for (const auto& [id, entry] : expected) ordered.push_back(entry.location);
        EXPECT_EQ(listed, ordered);
    }
}

// A table may take the storage of a table before it: it starts empty however that one ended
// (written out, every entry erased, cleared or dropped with entries, written out in part when
// the output failed), and its own entries come out alone and in order.
TEST(WrittenTable, LaterTablesStartEmpty) {
    enum class Ending { WrittenOut, AllErased, ClearedWithEntries, DroppedWithEntries, WrittenInPart };
    struct Stop {};
    constexpr size_t kCount = 40000;  // cells and parts of a few MB: kept for the next table
    std::mt19937_64 random(23);
    for (const Ending ending : {Ending::WrittenOut, Ending::AllErased, Ending::ClearedWithEntries,
                                Ending::DroppedWithEntries, Ending::WrittenInPart, Ending::WrittenOut}) {
        SCOPED_TRACE(static_cast<int>(ending));
        std::vector<TsrObjectId> earlier;
        {
            TsrWrittenTable table;
            table.reserve(kCount);
            for (size_t n = 0; n < kCount; ++n) {
                const TsrObjectId id = id_of(random(), random());
                TableEntry found;
                size_t hint;
                // Some entries come as new ones, without a lookup.
                if (n % 3 == 0) hint = table.insert_new(id);
                else ASSERT_TRUE(table.insert(id, found, hint));
                if (ending == Ending::AllErased) {
                    table.erase(id, hint);
                } else {
                    table.set(id, hint, TableEntry{26 + n, 14});
                }
                earlier.push_back(id);
            }
            size_t listed = 0;
            switch (ending) {
                case Ending::WrittenOut: table.take_sorted([&](const TableEntry&) { ++listed; }); break;
                case Ending::AllErased:
                    ASSERT_EQ(table.size(), 0u);
                    table.clear();
                    break;
                case Ending::ClearedWithEntries: table.clear(); break;
                case Ending::DroppedWithEntries: break;
                case Ending::WrittenInPart:
                    EXPECT_THROW(table.take_sorted([&](const TableEntry&) {
                        if (++listed == kCount / 2) throw Stop{};
                    }),
                                 Stop);
                    table.clear();
                    break;
            }
            if (ending == Ending::WrittenOut) EXPECT_EQ(listed, kCount);
        }
        TsrWrittenTable table;
        table.reserve(kCount);
        for (const TsrObjectId& id : earlier) ASSERT_FALSE(table.find(id).has_value());
        std::map<TsrObjectId, TableEntry> expected;
        for (size_t n = 0; n < kCount; ++n) {
            const TsrObjectId id = n % 2 ? earlier[n] : id_of(random(), random());
            TableEntry found;
            size_t hint;
            if (n % 4 == 0) hint = table.insert_new(id);
            else ASSERT_TRUE(table.insert(id, found, hint));
            expected[id] = TableEntry{1000 + n, 12};
            table.set(id, hint, expected[id]);
        }
        std::vector<uint64_t> listed, ordered;
        table.take_sorted([&](const TableEntry& entry) { listed.push_back(entry.location); });
        for (const auto& [id, entry] : expected) ordered.push_back(entry.location);
        EXPECT_EQ(listed, ordered);
    }
}

// Entries made without a lookup (identifiers known to be new) wait apart until the table is
// searched: records being produced keep their entries across that (set and erase by the hint),
// entries looked up afterwards are found, and the table lists all of them in order. Some parts
// fill beyond their room (identifiers crowding one leading byte) and grow while entries wait.
TEST(WrittenTable, NewEntriesJoinTheOthersInOrder) {
    struct Round {
        const char* name;
        size_t reserved, count;
        bool crowded;  // a third of the identifiers share their leading byte
    };
    for (const Round round :
         {Round{"reserved", 6000, 6000, false}, Round{"growing", 0, 6000, false}, Round{"crowded", 100, 3000, true}}) {
        SCOPED_TRACE(round.name);
        std::mt19937_64 random(11);
        TsrWrittenTable table;
        if (round.reserved) table.reserve(round.reserved);
        std::map<TsrObjectId, TableEntry> expected;
        std::vector<std::pair<TsrObjectId, size_t>> pending;
        std::vector<TsrObjectId> done;
        for (size_t n = 0; n < round.count; ++n) {
            const uint64_t high = round.crowded && n % 3 == 0 ? 0x4200000000000000ULL | (random() >> 8) : random();
            const TsrObjectId id = id_of(high, random());
            pending.emplace_back(id, table.insert_new(id));
            if (n % 97 == 50) {
                // A lookup of one stored before settles the waiting ones (they read as being produced).
                TableEntry found{9, 9};
                size_t hint;
                ASSERT_FALSE(table.insert(pending[random() % pending.size()].first, found, hint));
                EXPECT_EQ(found.location, 0u);
                EXPECT_EQ(found.kind, 0u);
                if (!done.empty()) {
                    const TsrObjectId& known = done[random() % done.size()];
                    ASSERT_FALSE(table.insert(known, found, hint));
                    EXPECT_EQ(found.location, expected[known].location);
                }
                // A lookup that need not settle them finds an identifier that is not new.
                const TsrObjectId other = id_of(random(), random());
                ASSERT_TRUE(table.insert(other, found, hint, false));
                table.set(other, hint, TableEntry{7, 3});
                expected[other] = TableEntry{7, 3};
            }
            // Records finish in batches, some failing, the rest with their locations.
            if (pending.size() == 16 || n + 1 == round.count) {
                for (size_t k = 0; k < pending.size(); ++k) {
                    if ((n + k) % 11 == 4) {
                        table.erase(pending[k].first, pending[k].second);
                        continue;
                    }
                    const TableEntry entry{100 + 3 * (n + k), static_cast<uint8_t>(2 + k)};
                    table.set(pending[k].first, pending[k].second, entry);
                    expected[pending[k].first] = entry;
                    done.push_back(pending[k].first);
                }
                pending.clear();
            }
        }
        ASSERT_EQ(table.size(), expected.size());
        std::vector<std::pair<uint64_t, int>> listed, ordered;
        table.take_sorted([&](const TableEntry& entry) { listed.emplace_back(entry.location, entry.kind); });
        for (const auto& [id, entry] : expected) ordered.emplace_back(entry.location, entry.kind);
        EXPECT_EQ(listed, ordered);
        EXPECT_EQ(table.size(), 0u);
    }
}

// Lookups of identifiers among the new entries (objects stored again) find them while they wait
// apart, and after they are settled once lookups have read many of them; identifiers that are
// not there are added to the others. Crowded identifiers make each lookup read a long part.
TEST(WrittenTable, LookupsFindNewEntriesBeforeAndAfterTheyAreSettled) {
    for (const bool crowded : {false, true}) {
        SCOPED_TRACE(crowded);
        std::mt19937_64 random(31);
        TsrWrittenTable table;
        table.reserve(20000);
        std::map<TsrObjectId, TableEntry> expected;
        std::vector<TsrObjectId> stored;
        for (size_t n = 0; n < 20000; ++n) {
            const uint64_t high = crowded && n % 2 ? 0x4200000000000000ULL | (random() >> 8) : random();
            const TsrObjectId id = id_of(high, random());
            const size_t hint = table.insert_new(id);
            if (n % 17 == 3) {
                table.erase(id, hint);
                continue;
            }
            expected[id] = TableEntry{30 + n, static_cast<uint8_t>(2 + n % 30)};
            table.set(id, hint, expected[id]);
            stored.push_back(id);
        }
        for (size_t k = 0; k < 3000; ++k) {
            const TsrObjectId& id = stored[random() % stored.size()];
            TableEntry found{1, 1};
            size_t hint;
            ASSERT_FALSE(table.insert(id, found, hint)) << k;
            EXPECT_EQ(found.location, expected[id].location);
            EXPECT_EQ(found.kind, expected[id].kind);
            ASSERT_TRUE(table.find(id).has_value());
            EXPECT_EQ(table.find(id)->location, expected[id].location);
            if (k % 10 == 0) {
                const TsrObjectId other = id_of(crowded ? 0x4200000000000000ULL | (random() >> 8) : random(), random());
                EXPECT_FALSE(table.find(other).has_value());
                ASSERT_TRUE(table.insert(other, found, hint));
                expected[other] = TableEntry{100000 + k, 9};
                table.set(other, hint, expected[other]);
            }
        }
        ASSERT_EQ(table.size(), expected.size());
        std::vector<std::pair<uint64_t, int>> listed, ordered;
        table.take_sorted([&](const TableEntry& entry) { listed.emplace_back(entry.location, entry.kind); });
        for (const auto& [id, entry] : expected) ordered.emplace_back(entry.location, entry.kind);
        EXPECT_EQ(listed, ordered);
    }
}

TEST(WrittenTable, FailedLocationReadsBack) {
    TsrWrittenTable table;
    const TsrObjectId id = id_of(1, 2);
    TableEntry found;
    size_t hint;
    ASSERT_TRUE(table.insert(id, found, hint));
    table.set(id, hint, TableEntry{~uint64_t(0), 14});
    EXPECT_EQ(table.find(id)->location, ~uint64_t(0));
    EXPECT_EQ(table.find(id)->kind, 14u);
}

}  // namespace
