// The per-process keyed hash of names from files, and the ordered table of a load's components:
// SipHash-1-3 values checked against CPython's (which uses it, under a zero key when
// PYTHONHASHSEED=0), names crafted so that libstdc++'s std::hash gives all of them one value
// spread by the keyed hash, and the table keeping insertion order with those names.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/seeded_hash.h"
#include "layout/layout_component_map.h"

using rindle::SeededHashKey;
using rindle::layout::LayoutComponentMap;
using rindle::layout::NameIndex;

namespace {

// libstdc++'s string hash (64-bit) mixes each 8-byte block b into the state h as
// h = (h ^ M(b)) * kMul. When M(b') = M(b) ^ 2^63 the two blocks leave states that differ in the
// top bit only, and the same pair once more cancels that: the slots bb and b'b' are interchangeable,
// so n slots give 2^n names of one hash, whatever the seed.
constexpr uint64_t kMul = 0xc6a4a7935bd1e995ull;

uint64_t inverse(uint64_t odd) {
    uint64_t x = odd;  // Newton's iteration doubles the correct low bits each step
    for (int k = 0; k < 6; ++k) x *= 2 - odd * x;
    return x;
}

// ASCII without NUL (the pair's fixed difference moves some bytes by more than the printable
// range is wide).
bool ascii(uint64_t block) {
    for (int k = 0; k < 8; ++k) {
        const unsigned char c = static_cast<unsigned char>(block >> (8 * k));
        if (c < 0x01 || c > 0x7f) return false;
    }
    return true;
}

std::string bytes_of(uint64_t block) {
    std::string out(8, '\0');
    for (int k = 0; k < 8; ++k) out[k] = static_cast<char>(block >> (8 * k));
    return out;
}

// 2^slots names of 16 × slots ASCII bytes.
std::vector<std::string> colliding_names(int slots) {
    uint64_t state = 0x9e3779b97f4a7c15ull, block = 0, partner = 0;
    do {
        block = 0;
        for (int k = 0; k < 8; ++k) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            block |= uint64_t(0x01 + (state >> 33) % 127) << (8 * k);
        }
        partner = ((block * kMul) ^ 0x8000000000010000ull) * inverse(kMul);
    } while (!ascii(partner));
    const std::string a = bytes_of(block) + bytes_of(block), b = bytes_of(partner) + bytes_of(partner);
    std::vector<std::string> names;
    for (uint64_t choice = 0; choice < (uint64_t(1) << slots); ++choice) {
        std::string name;
        for (int slot = 0; slot < slots; ++slot) name += (choice >> slot) & 1 ? b : a;
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace

TEST(SeededHash, SipHash13AgreesWithCPython) {
    struct Case {
        std::string_view bytes;
        uint64_t value;
    };
    const Case cases[] = {
        {"abc", 0xc03bc3a0042630f2ull},
        {"12345678", 0x3489982430560a87ull},  // one whole block, then the length block
        {"0123456789abcdefghijklmnopqrstu", 0xad7f6f5d9f61f23dull},
        {std::string_view("\xff\x00\x80x", 4), 0x68f8443c822cb7deull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rindle::siphash13(SeededHashKey{0, 0}, reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                    c.bytes.size()),
                  c.value)
            << c.bytes;
}

TEST(SeededHash, SpreadsNamesThatCollideUnderTheStandardHash) {
    const std::vector<std::string> names = colliding_names(10);
#if defined(__GLIBCXX__) && UINT64_MAX == SIZE_MAX
    // The fixture is what it claims: one standard hash for all of them.
    const size_t standard = std::hash<std::string_view>{}(names[0]);
    for (const std::string& name : names) ASSERT_EQ(std::hash<std::string_view>{}(name), standard);
#endif
    std::set<uint64_t> hashes, table_hashes;
    for (const std::string& name : names) {
        hashes.insert(rindle::seeded_hash(name));
        table_hashes.insert(NameIndex::hash(name));
    }
    EXPECT_EQ(hashes.size(), names.size());
    EXPECT_EQ(table_hashes.size(), names.size());
    // The key is this process's: two reads agree, and the key is not the zero key.
    EXPECT_EQ(rindle::seeded_hash(names[0]), rindle::seeded_hash(std::string_view(names[0])));
    const SeededHashKey& key = rindle::seeded_hash_key();
    EXPECT_FALSE(key.k0 == 0 && key.k1 == 0);
}

TEST(LayoutComponentMap, KeepsInsertionOrderAndFindsEveryName) {
    for (const bool crafted : {false, true}) {
        std::vector<std::string> names = crafted ? colliding_names(9) : std::vector<std::string>{};
        if (!crafted)
            for (int k = 0; k < 512; ++k) names.push_back("C" + std::to_string((k * 7919) % 1000));
        LayoutComponentMap map;
        std::vector<std::shared_ptr<rindle::Component>> held;
        for (size_t k = 0; k < names.size(); ++k) {
            held.push_back(std::shared_ptr<rindle::Component>(reinterpret_cast<rindle::Component*>(k + 1),
                                                              [](rindle::Component*) {}));
            const auto [entry, added] = map.try_emplace(names[k], held.back());
            EXPECT_TRUE(added);
            EXPECT_EQ(entry->first, names[k]);
        }
        ASSERT_EQ(map.size(), names.size());
        size_t k = 0;
        for (const auto& [name, component] : map) {
            EXPECT_EQ(name, names[k]) << crafted;
            EXPECT_EQ(component, held[k]);
            ++k;
        }
        for (size_t k = 0; k < names.size(); ++k) {
            EXPECT_EQ(map.at(names[k]), held[k]);
            EXPECT_EQ(map.count(names[k]), 1u);
            // A name met again keeps its entry and place; operator[] assigns in place.
            const auto [entry, added] = map.try_emplace(names[k], nullptr);
            EXPECT_FALSE(added);
            EXPECT_EQ(entry - map.begin(), ptrdiff_t(k));
        }
        map[names[3]] = held[0];
        EXPECT_EQ(map.begin()[3].second, held[0]);
        map["new"] = held[1];
        EXPECT_EQ(map.size(), names.size() + 1);
        EXPECT_EQ(map.begin()[names.size()].first, "new");
        EXPECT_EQ(map.find("absent"), map.end());
        EXPECT_EQ(map.count(names[0] + "x"), 0u);
        EXPECT_THROW(map.at("absent"), std::out_of_range);
    }
}
