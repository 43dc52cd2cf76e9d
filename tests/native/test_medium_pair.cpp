// The optical/electrical medium pair: selection, copies, equality and text, with plain media.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "technology/medium.h"

using namespace rindle;

namespace {

// A medium identified by a name; copies can be made to fail.
class NamedMedium : public Medium {
public:
    explicit NamedMedium(std::string name, bool copyable = true) : name(std::move(name)), copyable(copyable) {}

    std::string to_string(bool repr) const override { return (repr ? "Named(" : "") + name + (repr ? ")" : ""); }
    std::shared_ptr<Medium> copy(bool) const override {
        // A null result stands for a failed copy. The flag passed to copy() is ignored, and a copy
        // that succeeds is itself copyable.
        return copyable ? std::make_shared<NamedMedium>(name) : nullptr;
    }
    bool equals(const std::shared_ptr<Medium>& other) override {
        // The cast gives null both for a null pointer and for another kind of medium, so either
        // one compares unequal instead of being dereferenced.
        auto* named = dynamic_cast<NamedMedium*>(other.get());
        return named && named->name == name;
    }
    // The hash uses the name alone, as equals() does. Leaving copyable out of both keeps equal
    // media on equal hashes.
    uint64_t hash() override { return std::hash<std::string>{}(name); }
    // The tests need only text, copies and equality, so the conversions to and from stored forms
    // all report failure.
    bool to_json(nlohmann::json&) override { return false; }
    bool to_bytes(std::vector<uint8_t>&) override { return false; }
    std::shared_ptr<Medium> from_json(const nlohmann::json&) const override { return nullptr; }
    std::shared_ptr<Medium> from_bytes(const std::vector<uint8_t>&) const override { return nullptr; }
    std::shared_ptr<Medium> from_cbor(const std::vector<uint8_t>&) const override { return nullptr; }

    std::string name;
    bool copyable;
};

std::shared_ptr<Medium> named(const std::string& name, bool copyable = true) {
    return std::make_shared<NamedMedium>(name, copyable);
}

MediumPair pair(std::shared_ptr<Medium> optical, std::shared_ptr<Medium> electrical) {
    MediumPair p;
    p.optical = std::move(optical);
    p.electrical = std::move(electrical);
    return p;
}

}  // namespace

TEST(MediumPair, SelectionFallsBackToTheOpticalMedium) {
    auto si = named("si"), metal = named("metal");
    EXPECT_EQ(MediumPair().size(), 0u);
    EXPECT_EQ(MediumPair().get(0), nullptr);
    EXPECT_EQ(MediumPair().get(1), nullptr);

    MediumPair optical_only = pair(si, nullptr);
    EXPECT_EQ(optical_only.size(), 1u);
    EXPECT_EQ(optical_only.get(kClassificationOptical), si);
    // The electrical slot is empty, so the optical medium answers for it. The fallback covers that
    // slot only: index 2 gives null.
    EXPECT_EQ(optical_only.get(kClassificationElectrical), si);
    EXPECT_EQ(optical_only.get(2), nullptr);

    MediumPair electrical_only = pair(nullptr, metal);
    EXPECT_EQ(electrical_only.size(), 1u);
    // The fallback runs one way: an optical request is not answered with the electrical medium.
    EXPECT_EQ(electrical_only.get(0), nullptr);
    EXPECT_EQ(electrical_only.get(1), metal);

    MediumPair both = pair(si, metal);
    EXPECT_EQ(both.size(), 2u);
    EXPECT_EQ(both.get(0), si);
    EXPECT_EQ(both.get(1), metal);
    EXPECT_EQ(both.get(7), nullptr);
}

TEST(MediumPair, DeepCopyCopiesEachSlotOnItsOwn) {
    auto shared = named("oxide");
    MediumPair source = pair(shared, shared);
    MediumPair copy = source.deep_copy();
    ASSERT_TRUE(copy.optical && copy.electrical);
    // Comparing shared pointers compares addresses, so these three checks ask for new objects. One
    // medium shared by both slots becomes two separate copies, while the pair comparison further
    // down goes by name.
    EXPECT_NE(copy.optical, shared);
    EXPECT_NE(copy.electrical, shared);
    EXPECT_NE(copy.optical, copy.electrical);
    EXPECT_TRUE(copy == source);

    // The first medium refuses to be copied. Its slot ends up empty, and the electrical slot must
    // still be copied.
    MediumPair partial = pair(named("a", false), named("b")).deep_copy();
    EXPECT_EQ(partial.optical, nullptr);
    ASSERT_NE(partial.electrical, nullptr);
    EXPECT_EQ(dynamic_cast<NamedMedium&>(*partial.electrical).name, "b");
    EXPECT_EQ(MediumPair().deep_copy().size(), 0u);
}

TEST(MediumPair, Equality) {
    auto a = named("a"), a2 = named("a"), b = named("b");
    EXPECT_TRUE(MediumPair() == MediumPair());
    // Here a and a2 are separate objects with one name, so comparing pointers would not be enough.
    EXPECT_TRUE(pair(a, nullptr) == pair(a2, nullptr));
    EXPECT_FALSE(pair(a, nullptr) == pair(b, nullptr));
    // A filled slot against an empty one is unequal, tested in both orders because either side may
    // hold the null.
    EXPECT_FALSE(pair(a, nullptr) == pair(a, b));
    EXPECT_FALSE(pair(a, b) == pair(a, nullptr));
    // Slots are compared by position. get(1) returns the same medium for both pairs through the
    // fallback, yet they are not equal.
    EXPECT_FALSE(pair(nullptr, a) == pair(a, nullptr));
    EXPECT_TRUE(pair(a, b) == pair(a2, named("b")));
    EXPECT_TRUE(pair(a, b) != pair(b, a));
}

TEST(MediumPair, TextForms) {
    auto a = named("a"), b = named("b");
    EXPECT_EQ(pair(a, nullptr).to_string(true), "Named(a)");
    EXPECT_EQ(pair(a, nullptr).to_string(false), "a");
    // An optical medium alone prints bare, so an electrical one alone needs its key to be told
    // apart from it.
    EXPECT_EQ(pair(nullptr, b).to_string(true), "{\"electrical\": Named(b)}");
    EXPECT_EQ(pair(a, b).to_string(true), "{\"optical\": Named(a), \"electrical\": Named(b)}");
    // The same medium in both slots is still written out twice and not shortened to the bare form.
    EXPECT_EQ(pair(a, a).to_string(false), "{\"optical\": a, \"electrical\": a}");
    EXPECT_EQ(MediumPair().to_string(true), "{}");
}
