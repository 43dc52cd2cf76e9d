// Kept outlines of loaded circles: equal offsets share one outline, and a circle keeping one is told
// apart from a circle of the same parameters by its content key and its equality.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "core/base_type.h"
#include "geometry/circle.h"
#include "geometry/kept_outline.h"
#include "layout/compact_prototypes.h"

using namespace rindle;

namespace {

std::vector<Vector2i> hexagon(int64_t r, int64_t wobble) {
    return {{r, 0}, {r / 2, r * 7 / 8}, {-r / 2, r * 7 / 8}, {-r, wobble}, {-r / 2, -r * 7 / 8}, {r / 2, -r * 7 / 8}};
}

uint64_t hash_of(const std::vector<Vector2i>& offsets) {
    OffsetsHash hashing;
    for (const Vector2i& p : offsets) hashing.add(p);
    return hashing.value(offsets.size());
}

std::string key_of(const Circle& circle) {
    std::string key;
    ContentKeyTable table;
    EXPECT_TRUE(circle.content_key(key, table));
    return key;
}

}  // namespace

TEST(KeptOutline, EqualOffsetsShareOneOutline) {
    KeptOutlineShare share;
    const std::vector<Vector2i> a = hexagon(80000, 0), b = hexagon(80000, 100), c = hexagon(90000, 0);
    const KeptOutlinePtr first = share.share(a, hash_of(a), Box2i::bounding(a));
    EXPECT_EQ(share.share(a, hash_of(a), Box2i::bounding(a)), first);
    const KeptOutlinePtr other = share.share(b, hash_of(b), Box2i::bounding(b));
    EXPECT_NE(other, first);
    EXPECT_EQ(other->offsets, b);
    EXPECT_EQ(share.share(c, hash_of(c), Box2i::bounding(c))->box, (Box2i{{-90000, -78750}, {90000, 78750}}));
    // (Outlines of one hash, as a table slot's, are still told apart by their offsets.)
    EXPECT_EQ(share.share(b, hash_of(a), Box2i::bounding(b))->offsets, b);
    EXPECT_EQ(share.share(a, hash_of(a), Box2i::bounding(a))->offsets, a);
    // Offsets told by the caller without a copy of them: the same sharing, the same telling apart.
    const auto told = [&](const std::vector<Vector2i>& offsets, uint64_t hash) {
        return share.share(
            offsets.size(), hash, Box2i::bounding(offsets), [&](const KeptOffsets& kept) { return kept == offsets; },
            [&](auto* out) {
                using Value = typename std::remove_pointer_t<decltype(out)>::value_type;
                for (size_t k = 0; k < offsets.size(); ++k) out[k] = {{Value(offsets[k].x()), Value(offsets[k].y())}};
            });
    };
    const KeptOutlinePtr again = told(a, hash_of(a));
    EXPECT_EQ(told(a, hash_of(a)), again);
    EXPECT_EQ(share.share(a, hash_of(a), Box2i::bounding(a)), again);
    EXPECT_EQ(told(b, hash_of(a))->offsets, b);
    EXPECT_EQ(told(c, hash_of(c))->box, (Box2i{{-90000, -78750}, {90000, 78750}}));
}

TEST(KeptOutline, CirclesKeepingOutlinesAreToldApart) {
    const Vector2i center{100, -200};
    Circle plain({80000, 80000}, {0, 0}, center, {0.0, 0.0}, 0.0, 6);
    Circle kept = plain, wobbly = plain;
    kept.keep_outline(make_kept_outline(hexagon(80000, 0)));
    wobbly.keep_outline(make_kept_outline(hexagon(80000, 100)));
    const std::string plain_key = key_of(plain), kept_key = key_of(kept), wobbly_key = key_of(wobbly);
    EXPECT_EQ(plain_key.size(), 80u);
    EXPECT_EQ(kept_key.size(), 80u + 8u + 6u * 16u);
    EXPECT_NE(kept_key.substr(0, 4), plain_key.substr(0, 4));
    EXPECT_NE(kept_key, wobbly_key);
    EXPECT_FALSE(kept == wobbly);
    EXPECT_TRUE(kept == Circle(kept));
    // A circle keeping the very outline its parameters draw equals the one drawing it.
    ErrorHandler error;
    std::vector<Vector2i> drawn = plain.to_polygon(error).vertices;
    for (Vector2i& p : drawn) p -= center;
    Circle same = plain;
    same.keep_outline(make_kept_outline(std::move(drawn)));
    EXPECT_TRUE(same == plain);
    EXPECT_FALSE(kept == plain);
}

TEST(KeptOutline, TablesSizedForFewCirclesStillShare) {
    // The slots: a power of two, room for four per circle up to the largest table, never fewer
    // than the largest table holds once the circles are that many.
    for (size_t expected : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(100), size_t(255),
                            size_t(256), size_t(1000), size_t(1) << 40}) {
        SCOPED_TRACE(expected);
        const size_t slots = hash_table_slots(expected, 1024);
        EXPECT_TRUE(std::has_single_bit(slots));
        EXPECT_LE(slots, 1024u);
        EXPECT_GE(slots, std::min<size_t>(1024, std::max<size_t>(64, 4 * expected)));
    }
    // A share told of one circle that is handed hundreds: every outline holds its own offsets, and
    // one asked for again right away is the one handed out.
    KeptOutlineShare share(nullptr, 1);
    for (int64_t r = 1000; r < 1300; ++r) {
        const std::vector<Vector2i> offsets = hexagon(r, r % 7);
        const KeptOutlinePtr first = share.share(offsets, hash_of(offsets), Box2i::bounding(offsets));
        ASSERT_EQ(first->offsets, offsets);
        EXPECT_EQ(share.share(offsets, hash_of(offsets), Box2i::bounding(offsets)), first);
    }
}

// A share that owns its outlines lets go of each one a later outline of its slot replaces: freed
// soon after unless its taker still holds it, and then still whole.
TEST(KeptOutline, ShareLetsGoOfTheOutlinesItReplaces) {
    KeptOutlineShare share(nullptr, 1);
    const std::vector<Vector2i> held_offsets = hexagon(999, 3);
    const KeptOutlinePtr held = share.share(held_offsets, 0, Box2i::bounding(held_offsets));
    std::vector<std::weak_ptr<const KeptOutline>> dropped;
    for (int64_t r = 1000; r < 1400; ++r) {
        const std::vector<Vector2i> offsets = hexagon(r, 0);
        // (One hash for all: each outline replaces the one before in the same slot.)
        dropped.push_back(share.share(offsets, 0, Box2i::bounding(offsets)));
        EXPECT_FALSE(dropped.back().expired()) << r;
    }
    for (size_t k = 0; k < 200; ++k) EXPECT_TRUE(dropped[k].expired()) << k;
    EXPECT_FALSE(dropped.back().expired());
    EXPECT_EQ(held->offsets, held_offsets);
    EXPECT_EQ(held.use_count(), 1);
}

// An outline keeps its offsets in the fewest bytes a coordinate that hold its box (16, 32 or 64
// bits): read back by value, in order, equal to the same offsets whatever width holds them, hashed
// alike, and drawn, bounded and shared as the offsets themselves.
TEST(KeptOutline, OffsetsKeepTheirValuesInEveryWidth) {
    constexpr int64_t k16 = INT16_MAX, k32 = INT32_MAX;
    struct Case {
        const char* what;
        int64_t low, high;  // the least and the largest coordinate of the offsets
        unsigned width;
    };
    const Case cases[] = {
        {"16 bits", -k16 - 1, k16, 2},
        {"above 16 bits", -5, k16 + 1, 4},
        {"below 16 bits", -k16 - 2, 5, 4},
        {"32 bits", -k32 - 1, k32, 4},
        {"above 32 bits", -5, k32 + 1, 8},
        {"below 32 bits", -k32 - 2, 5, 8},
        {"64 bits", INT64_MIN / 2, INT64_MAX / 2, 8},
    };
    const Vector2i center{-3, 7};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A lopsided ring reaching both ends in each coordinate, with small values between them.
        const std::vector<Vector2i> offsets = {{c.high, 0}, {c.high / 2, c.high}, {-1, 1},    {c.low, c.high / 3},
                                               {c.low, -2}, {c.low / 3, c.low},   {2, c.low}, {c.high, c.low / 2}};
        const KeptOutlinePtr outline = make_kept_outline(offsets);
        EXPECT_EQ(outline->offsets.width(), c.width);
        EXPECT_EQ(outline->box, (Box2i{{c.low, c.low}, {c.high, c.high}}));
        EXPECT_EQ(outline->offsets.to_vector(), offsets);
        EXPECT_EQ(std::vector<Vector2i>(outline->offsets.begin(), outline->offsets.end()), offsets);
        EXPECT_EQ(outline->offsets.back(), offsets.back());
        EXPECT_TRUE(outline->offsets == offsets);
        std::vector<Vector2i> other = offsets;
        other[2] = {-1, 2};
        EXPECT_FALSE(outline->offsets == other);
        // The same offsets in the widest cells (a box given wider than theirs): equal, hashed alike.
        const KeptOutlinePtr wide = make_kept_outline(offsets, Box2i{{INT64_MIN, INT64_MIN}, {INT64_MAX, INT64_MAX}});
        EXPECT_EQ(wide->offsets.width(), 8u);
        EXPECT_TRUE(wide->offsets == outline->offsets);
        EXPECT_TRUE(outline->offsets == wide->offsets);
        EXPECT_FALSE(make_kept_outline(other, wide->box)->offsets == outline->offsets);
        EXPECT_EQ(layout::kept_outline_hash(*wide), layout::kept_outline_hash(*outline));
        // A circle keeping the outline takes it around its centre, and bounds it there.
        if (c.width < 8) {
            Circle circle({100, 100}, {0, 0}, center, {0.0, 0.0}, 0.0, 8);
            circle.keep_outline(outline);
            ErrorHandler error;
            std::vector<Vector2i> ring = offsets;
            for (Vector2i& p : ring) p += center;
            Ring drawn;
            ASSERT_TRUE(circle.kept_ring_into(drawn));
            EXPECT_EQ(drawn, ring);
            EXPECT_EQ(circle.bounds(error), (Box2i{{c.low - 3, c.low + 7}, {c.high - 3, c.high + 7}}));
        }
        // A share hands out one outline for the offsets, told either way.
        KeptOutlineShare share;
        const KeptOutlinePtr shared = share.share(offsets, hash_of(offsets), outline->box);
        EXPECT_EQ(shared->offsets.width(), c.width);
        EXPECT_TRUE(shared->offsets == offsets);
        const KeptOutlinePtr told = share.share(
            offsets.size(), hash_of(offsets), outline->box, [&](const KeptOffsets& kept) { return kept == offsets; },
            [](auto*) { FAIL() << "equal offsets are written again"; });
        EXPECT_EQ(told, shared);
    }
}
