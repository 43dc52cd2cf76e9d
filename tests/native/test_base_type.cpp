#include <gtest/gtest.h>

#include <set>

#include "core/object_kind.h"
#include "core/properties.h"

using namespace rindle;

namespace {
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

TEST(BaseType, CopiesGetNewIdentifierMovesKeepIt) {
    Plain source;
    std::string id = source.uuid_string();
    Plain copied(source);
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
    EXPECT_EQ(object_kind_name(37), "");
    EXPECT_EQ(object_kind_name(255), "");
    EXPECT_EQ(Plain().to_string(true), "Native");
    EXPECT_EQ(Plain().to_string(false), "Native");
    EXPECT_EQ(type_mismatch_message(ObjectKind::Circle, 14), "Expected type 'Circle', found 'Polygon'.");
}

TEST(HashStringPair, Combines) {
    EXPECT_NE(hash_string_pair("a", "b"), hash_string_pair("b", "a"));
    EXPECT_EQ(hash_string_pair("a", "b"), hash_string_pair("a", "b"));
}
