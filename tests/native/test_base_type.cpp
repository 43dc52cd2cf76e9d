/*
 * Exercises the identifier handling that objects inherit from BaseType, then the kind names and
 * the string pair hash. An object has no identifier until uuid_string or ensure_ids gives it one,
 * and from then on it keeps it. Copy construction, copy assignment, move construction and move
 * assignment each treat that identifier differently, so the tests read it before and after each
 * operation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "core/object_kind.h"
#include "core/properties.h"

using namespace rindle;

namespace {
// Declares no copy or move operations, so the implicit ones run those of BaseType, which is what
// the tests below compare.
class Plain : public BaseType {
public:
    Plain() : BaseType(ObjectKind::Native) {}
};
}  // namespace

TEST(BaseType, IdentifierIsVersion4AndFixed) {
    Plain object;
    std::string id = object.uuid_string();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id, object.uuid_string());
    // In the 8-4-4-4-12 text form, character 14 is the version digit and character 19 holds the
    // variant, whose leading bits 10 leave 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[23], '-');
}

TEST(BaseType, IdentifiersAreDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) seen.insert(Plain().uuid_string());
    EXPECT_EQ(seen.size(), 200u);
}

TEST(BaseType, IdentifiersMadeTogetherAreVersion4AndDistinct) {
    // Blocks of every size around the lock's batch and the random pool's 4096 bytes, objects named
    // twice (in one block and across blocks), null entries and an identifier assigned before.
    std::vector<Plain> objects(700);
    std::array<uint8_t, 16> assigned{};
    assigned[0] = 0x5a;
    objects[3].set_id(assigned);
    std::vector<BaseType*> named;
    for (size_t i = 0; i < objects.size(); ++i) {
        named.push_back(&objects[i]);
        if (i % 37 == 0) named.push_back(nullptr);
        // At i = 100 this names object 50 again within the same block, and at i = 50 it names
        // object 25 from the block before.
        if (i % 50 == 0) named.push_back(&objects[i / 2]);
    }
    size_t start = 0;
    // The blocks hold 1, 3, 9, 27, 81, 243, 215, 131 and the last 23 of 733 entries; 257 is prime,
    // so the size never becomes 0, which would loop forever.
    for (size_t block = 1; start < named.size(); block = block * 3 % 257) {
        const size_t count = std::min(block, named.size() - start);
        BaseType::ensure_ids(named.data() + start, count);
        start += count;
    }
    std::set<std::string> seen;
    for (Plain& object : objects) {
        ASSERT_TRUE(object.has_id());
        const std::string id = object.uuid_string();
        if (&object == &objects[3]) {
            EXPECT_EQ(object.current_id(), assigned);
        } else {
            EXPECT_EQ(id[14], '4') << id;
            EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        }
        seen.insert(id);
    }
    // Identifiers made one at a time afterwards come from bytes not handed out before.
    for (int i = 0; i < 300; ++i) seen.insert(Plain().uuid_string());
    EXPECT_EQ(seen.size(), objects.size() + 300);
    BaseType::ensure_ids(nullptr, 0);
}

TEST(BaseType, CopiesGetNewIdentifierMovesKeepIt) {
    Plain source;
    std::string id = source.uuid_string();
    Plain copied(source);
    // Must come before uuid_string, which would assign an identifier.
    EXPECT_FALSE(copied.has_id());
    EXPECT_NE(copied.uuid_string(), id);

    Plain moved(std::move(source));
    EXPECT_EQ(moved.uuid_string(), id);
    EXPECT_FALSE(source.has_id());
    EXPECT_NE(source.uuid_string(), id);
}

TEST(BaseType, CopyAssignmentKeepsIdentityAndDeepCopiesProperties) {
    Plain a, b;
    add_gds_property(a.properties, 5, "x");
    std::string id = b.uuid_string();
    b = a;
    EXPECT_EQ(b.uuid_string(), id);
    ASSERT_TRUE(b.properties);
    EXPECT_NE(a.properties.get(), b.properties.get());
    // Added after the assignment: if both objects shared one property set, b would show two
    // entries.
    add_gds_property(a.properties, 6, "y");
    EXPECT_EQ(b.properties->entries[kGdsPropertyName].size(), 1u);
}

TEST(BaseType, MoveAssignmentExchanges) {
    Plain a, b;
    std::string ida = a.uuid_string(), idb = b.uuid_string();
    a = std::move(b);
    EXPECT_EQ(a.uuid_string(), idb);
    EXPECT_EQ(b.uuid_string(), ida);
}

TEST(ObjectKind, Names) {
    EXPECT_EQ(object_kind_name(0), "Void");
    EXPECT_EQ(object_kind_name(36), "PathLengthMatching");
    // 36 is the last number with a name; those beyond give an empty string.
    EXPECT_EQ(object_kind_name(37), "");
    EXPECT_EQ(object_kind_name(255), "");
    EXPECT_EQ(Plain().to_string(true), "Native");
    EXPECT_EQ(Plain().to_string(false), "Native");
    EXPECT_EQ(type_mismatch_message(ObjectKind::Circle, 14), "Expected type 'Circle', found 'Polygon'.");
}

TEST(HashStringPair, Combines) {
    // A symmetric combination, such as a plain XOR of both hashes, would fail here.
    EXPECT_NE(hash_string_pair("a", "b"), hash_string_pair("b", "a"));
    EXPECT_EQ(hash_string_pair("a", "b"), hash_string_pair("a", "b"));
}
