// Mask expressions in the core: hashing consistent with equality, simplification invariants,
// and text with layer names.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <random>
#include <vector>

#include "technology/mask_spec.h"

using namespace rindle;

namespace {

// The second number of the layer is fixed at 0, so the tests tell masks apart by the first alone,
// and layer(1) prints as (1, 0).
MaskSpec layer(uint32_t number) { return MaskSpec(Layer{number, 0}); }

// A random mask built with the combination operations, as users build them.
MaskSpec random_mask(std::mt19937& rng, int depth) {
    // At depth 0 only cases 0 and 1 can be drawn. Neither calls back into random_mask, so the
    // recursion ends there.
    std::uniform_int_distribution<int> pick(0, depth > 0 ? 7 : 1);
    switch (pick(rng)) {
        case 0: return layer(rng() % 4);
        case 1: return MaskSpec();
        // C++ does not fix which of the two arguments is built first, so the same seed may give
        // other masks under another compiler. The tests may rely on invariants of the sample, not
        // on particular masks.
        case 2: return mask_union(random_mask(rng, depth - 1), random_mask(rng, depth - 1));
        case 3: return mask_intersection(random_mask(rng, depth - 1), random_mask(rng, depth - 1));
        case 4: return mask_difference(random_mask(rng, depth - 1), random_mask(rng, depth - 1));
        case 5: return mask_symmetric_difference(random_mask(rng, depth - 1), random_mask(rng, depth - 1));
        case 6: return mask_inverted(random_mask(rng, depth - 1));
        // The remainder is cast to a signed type before the arithmetic, since an unsigned 0 * 1000
        // - 2000 would wrap around. The results are -2000, -1000, 0, 1000 and 2000, so shrinking,
        // growing and no change at all are covered.
        default: return mask_dilated(random_mask(rng, depth - 1), (int64_t)(rng() % 5) * 1000 - 2000);
    }
}

// Every boolean node of the tree satisfies the invariants of the simplifying constructor.
void expect_simplified(const MaskSpec& mask) {
    // A layer mask is a leaf: its operand lists and operation carry no meaning, so there is
    // nothing to check.
    if (mask.mask_type == kMaskLayer) return;
    for (const auto& m : mask.operand1) expect_simplified(m);
    for (const auto& m : mask.operand2) expect_simplified(m);
    // This must come before the operand checks: a bounds mask is what remains when there are no
    // operands, and the check for a filled operand1 would fail on it.
    if (mask.is_bounds()) {
        EXPECT_EQ(mask.operation, kBooleanUnion);
        return;
    }
    EXPECT_FALSE(mask.operand1.empty());
    // A union keeps its operands in the first list; a second list has meaning only for the other
    // operations.
    if (mask.operation == kBooleanUnion) EXPECT_TRUE(mask.operand2.empty());
    // A - B - C appends to the subtrahends without simplifying, so they may repeat.
    for (const auto* list : {&mask.operand1, &mask.operand2}) {
        if (list == &mask.operand2 && mask.operation == kBooleanDifference) continue;
        for (size_t i = 0; i < list->size(); ++i)
            for (size_t j = i + 1; j < list->size(); ++j) EXPECT_FALSE((*list)[i] == (*list)[j]);
    }
    // A node with a single operand is justified only when the two dilations have opposite signs,
    // because shrinking by 1000 and then growing by 1000 is not the same as doing nothing. An
    // outer 2000 over an inner 1000, or a zero on either side, should have been folded into one
    // node and fails here.
    if (mask.operand1.size() == 1 && mask.operand2.empty()) {
        const int64_t outer = mask.dilation, inner = mask.operand1.front().dilation;
        EXPECT_TRUE((outer > 0 && inner < 0) || (outer < 0 && inner > 0));
    }
}

}  // namespace

TEST(MaskSpecCore, EqualMasksHashAlike) {
    std::mt19937 rng(12345);
    std::vector<MaskSpec> masks;
    for (int i = 0; i < 400; ++i) masks.push_back(random_mask(rng, 3));
    int equal_pairs = 0;
    for (size_t i = 0; i < masks.size(); ++i) {
        EXPECT_TRUE(masks[i] == MaskSpec(masks[i]));
        EXPECT_EQ(hash_mask_spec(masks[i]), hash_mask_spec(MaskSpec(masks[i])));
        for (size_t j = i + 1; j < masks.size(); ++j) {
            // Only equal masks must agree in hash. Unequal ones may collide, so nothing is
            // asserted for them.
            if (!(masks[i] == masks[j])) continue;
            ++equal_pairs;
            EXPECT_TRUE(masks[j] == masks[i]);
            EXPECT_EQ(hash_mask_spec(masks[i]), hash_mask_spec(masks[j]));
        }
    }
    EXPECT_GT(equal_pairs, 0);  // the sample holds some equal masks built in different ways
}

TEST(MaskSpecCore, CombinationsKeepTheSimplifiedForm) {
    std::mt19937 rng(777);
    for (int i = 0; i < 300; ++i) expect_simplified(random_mask(rng, 4));
}

TEST(MaskSpecCore, OperandOrderAndRepetitionDoNotChangeTheHash) {
    MaskSpec a = mask_union(layer(1), layer(2));
    std::vector<MaskSpec> repeated{layer(2), layer(1), layer(2)};
    // The list {2, 1, 2} differs from the operands of a in both order and length. This constructor
    // simplifies, so b must still come out equal to a.
    MaskSpec b(std::vector<MaskSpec>(repeated), std::vector<MaskSpec>{}, kBooleanUnion, 0, Vector2i{0, 0});
    EXPECT_TRUE(a == b);
    EXPECT_EQ(hash_mask_spec(a), hash_mask_spec(b));
    // Hashing does not simplify: a stored list with repeats hashes like the list without them.
    MaskSpec stored;
    // Fields are assigned directly so that no constructor gets to simplify the list, and layer 1
    // really stays in it twice.
    stored.operation = kBooleanIntersection;
    stored.operand1 = {layer(1), layer(1), layer(3)};
    stored.operand2 = {layer(2)};
    MaskSpec clean;
    clean.operation = kBooleanIntersection;
    clean.operand1 = {layer(3), layer(1)};
    clean.operand2 = {layer(2)};
    // Equality has to treat the operand lists as sets, {1, 1, 3} against {3, 1}. A hash that
    // counted repeats or followed the order would separate equal masks in an unordered container.
    EXPECT_TRUE(stored == clean);
    EXPECT_EQ(hash_mask_spec(stored), hash_mask_spec(clean));
}

TEST(MaskSpecCore, BooleanConstructorWithoutOperandsKeepsOnlyTheTranslation) {
    MaskSpec mask(std::vector<MaskSpec>{}, std::vector<MaskSpec>{}, kBooleanDifference, 5000, Vector2i{3, 4});
    EXPECT_TRUE(mask.is_bounds());
    // The requested difference and the dilation of 5000 are both dropped, which leaves a single
    // form for bounds at a given translation.
    EXPECT_EQ(mask.operation, kBooleanUnion);
    EXPECT_EQ(mask.dilation, 0);
    EXPECT_EQ(mask.translation, (Vector2i{3, 4}));
}

TEST(MaskSpecCore, DifferenceOfALayerMaskIgnoresItsStoredOperation) {
    // A layer mask read from stored data may carry any operation; it is still a single layer.
    MaskSpec a = layer(1);
    // If mask_difference looked at the operation before the mask type, it would take this layer
    // for an existing A - B and append layer 2 to its subtrahends, losing layer 1 from the text.
    a.operation = kBooleanDifference;
    MaskSpec result = mask_difference(a, layer(2));
    EXPECT_EQ(result.mask_type, kMaskBoolean);
    EXPECT_EQ(result.to_string(false), "(1, 0) - (2, 0)");
}

TEST(MaskSpecCore, LayerNamesReplaceTuples) {
    MaskSpec mask = mask_intersection(mask_dilated(mask_union(layer(1), layer(2)), 10000), layer(3));
    std::unordered_map<Layer, std::string> names{{Layer{1, 0}, "'CORE'"}, {Layer{3, 0}, "'SLAB'"}};
    // Layer 2 has no entry in names and keeps its tuple. The stored dilation of 10000 prints as
    // 0.1, a factor of 100000 between stored and printed lengths. The last argument adds the outer
    // parentheses, as the next check shows.
    EXPECT_EQ(mask.format(names, false, false), "('CORE' + (2, 0))**0.1 * 'SLAB'");
    EXPECT_EQ(mask.format(names, false, true), "(('CORE' + (2, 0))**0.1 * 'SLAB')");
    EXPECT_EQ(layer(3).format(names, true, false), "MaskSpec('SLAB')");
}

TEST(MaskSpecCore, LayersAndTranslationsOfNestedMasks) {
    MaskSpec inner = layer(5);
    // The translation is set on an inner operand only, so uses_translation() has to look below the
    // top node to find it.
    inner.translation = Vector2i{0, 7};
    MaskSpec mask = mask_difference(mask_union(layer(1), inner), layer(2));
    std::unordered_set<Layer> layers;
    mask.get_layers(layers);
    EXPECT_EQ(layers, (std::unordered_set<Layer>{Layer{1, 0}, Layer{5, 0}, Layer{2, 0}}));
    EXPECT_TRUE(mask.uses_translation());
    EXPECT_FALSE(mask_difference(layer(1), layer(2)).uses_translation());
}

namespace {

// Runs `work` on a new thread whose stack holds 512 KiB, as an embedding application may give.
void on_small_stack(const std::function<void()>& work) {
    // The ASSERT checks return from this helper alone, not from the calling test, which then goes
    // on without the work having run.
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 512 * 1024), 0);
    // A lambda without captures converts to the plain function pointer that pthread_create takes,
    // so the work travels through the void pointer instead.
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
    // The thread holds only a pointer to the caller's work, and the work writes to the caller's
    // locals, so the join must come before returning.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

}  // namespace

TEST(MaskSpecCore, WalksOfVeryDeepTreesDoNotRecurse) {
    // 512 KiB over 100000 levels leaves about 5 bytes a level, far less than one call frame, so
    // any walk that recursed per level would overflow the stack.
    constexpr int kDepth = 100000;
    // Every starting value here and below is one the final checks reject, so the test cannot pass
    // if the work never ran.
    bool equal = false, unequal = true, translated = true;
    size_t layer_count = 0, text_length = 0, repr_length = 0;
    uint64_t hash = 0, copy_hash = 1;
    on_small_stack([&] {
        // Each intersection keeps the previous one whole as its first operand.
        MaskSpec mask = layer(0);
        for (int i = 1; i < kDepth; ++i) mask = mask_intersection(std::move(mask), layer(1 + i % 7));
        MaskSpec copy(mask);
        MaskSpec other(mask);
        // Only the outermost second operand changes, to a layer used nowhere else in the tree. The
        // field is edited in place, so fields_changed() follows before the mask is compared.
        other.operand2.front() = layer(9);
        other.fields_changed();
        hash = hash_mask_spec(mask);
        copy_hash = copy.hash();
        equal = copy == mask;
        unequal = other == mask;
        std::unordered_set<Layer> layers;
        mask.get_layers(layers);
        layer_count = layers.size();
        translated = mask.uses_translation();
        text_length = mask.to_string(false).size();
        repr_length = copy.to_string(true).size();
    });  // and every tree released there
    EXPECT_TRUE(equal);
    EXPECT_FALSE(unequal);
    EXPECT_EQ(hash, copy_hash);
    // Layer 0 at the bottom and 1 + i % 7, which runs from 1 to 7, give 8 distinct layers.
    EXPECT_EQ(layer_count, 8u);
    EXPECT_FALSE(translated);
    EXPECT_GT(text_length, 10u * kDepth);  // "(" … ") * (k, 0)" per level
    EXPECT_GT(repr_length, 50u * kDepth);
}
