#pragma once
// Mask expressions: which area of a component a mask covers, as a tree over layers, the
// component's bounds and boolean combinations, each optionally dilated and translated.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base_type.h"
#include "core/layer.h"
#include "core/vector.h"
#include "geometry/polygon_boolean.h"

namespace rindle {

struct DeepCopyMap;

enum MaskType : uint32_t {
    kMaskBoolean = 0,  // a boolean combination; with both lists empty, the component's bounds
    kMaskLayer = 1,    // the shapes on one layer
};

class MaskSpec : public BaseType {
public:
    // The bounds: a union with no operands.
    MaskSpec();
    explicit MaskSpec(const Layer& layer);
    // Boolean masks; both forms simplify the result.
    MaskSpec(std::vector<MaskSpec>&& operand1, std::vector<MaskSpec>&& operand2, int operation, int64_t dilation,
             const Vector2i& translation);
    MaskSpec(const std::vector<MaskSpec>& operand1, const std::vector<MaskSpec>& operand2, int operation,
             int64_t dilation, const Vector2i& translation);
    // Copies the whole tree without simplifying (new identifier, properties deep-copied).
    // Every walk over the tree (copy, destruction, hash, equality, text, layers) keeps its own
    // stack of nodes instead of recursing: trees built from Python have no depth limit.
    MaskSpec(const MaskSpec& other);
    MaskSpec(MaskSpec&& other) noexcept;
    // Assignment replaces the mask fields only; identifier and properties stay.
    MaskSpec& operator=(const MaskSpec& other);
    MaskSpec& operator=(MaskSpec&& other) noexcept;
    ~MaskSpec() override;

    // The expression form (repr false) or the constructor form (repr true), layers as tuples.
    std::string to_string(bool repr) const override;

    // Rewrites a boolean mask into its canonical form (duplicates removed, single operands
    // collapsed); layer masks are left alone. Does not recurse into the operands.
    void simplify();

    // Operand order and repetition do not matter.
    bool operator==(const MaskSpec& other) const;

    // The hash of the tree (hash_mask_spec). Each node keeps its hash once computed, so hashing,
    // comparing and simplifying a tree costs time linear in its size. Code that changes the
    // fields below directly calls fields_changed() afterwards (simplify does it itself); the
    // operands inside a mask are never changed in place.
    uint64_t hash() const;
    void fields_changed() { hash_known_.store(false, std::memory_order_relaxed); }
    bool operator!=(const MaskSpec& other) const { return !(*this == other); }

    // `layer_names` replaces a layer's tuple text; `parenthesize` says the result stands inside
    // a larger expression.
    std::string format(const std::unordered_map<Layer, std::string>& layer_names, bool repr_form,
                       bool parenthesize) const;

    // Every layer named in the tree.
    void get_layers(std::unordered_set<Layer>& layers) const;
    bool uses_translation() const;

    bool has_operands() const { return !operand1.empty() || !operand2.empty(); }
    bool is_bounds() const { return mask_type == kMaskBoolean && operand1.empty() && operand2.empty(); }
    bool has_offset() const { return dilation != 0 || translation.x() != 0 || translation.y() != 0; }

    uint32_t mask_type = kMaskBoolean;
    int operation = kBooleanUnion;
    std::vector<MaskSpec> operand1;
    std::vector<MaskSpec> operand2;
    Layer layer;
    int64_t dilation = 0;        // internal units; negative erodes
    Vector2i translation{0, 0};  // internal units, applied last

private:
    struct WithoutOperands {};
    // A copy of the node's own fields and hash, with empty operand lists.
    MaskSpec(const MaskSpec& other, WithoutOperands);
    // Fills the (empty) operand lists with copies of `source`'s subtrees.
    void copy_operands_of(const MaskSpec& source);
    // Empties the operand lists level by level, so that no destructor below recurses.
    void release_operands() noexcept;
    bool hash_known() const { return hash_known_.load(std::memory_order_acquire); }
    void store_hash(uint64_t value) const;
    // Computes the hash of every node below and including this one whose hash is not known.
    void compute_missing_hashes() const;

    void take_fields(MaskSpec& other);
    void take_hash(const MaskSpec& other);

    mutable std::atomic<uint64_t> hash_{0};
    mutable std::atomic<bool> hash_known_{false};
};

// Hash consistent with MaskSpec::operator==.
uint64_t hash_layer(const Layer& layer);
uint64_t hash_mask_spec(const MaskSpec& mask);

struct MaskSpecHash {
    size_t operator()(const MaskSpec& mask) const { return (size_t)hash_mask_spec(mask); }
};

// The terms a mask contributes to a combination (unions are flattened). The second form takes
// the terms out of the mask instead of copying them.
void append_mask_terms(const MaskSpec& mask, std::vector<MaskSpec>& terms);
void append_mask_terms(MaskSpec&& mask, std::vector<MaskSpec>& terms);

// The operands are taken by value: callers that no longer need theirs move them in, which keeps
// building a long expression linear in its size.
MaskSpec mask_union(MaskSpec a, MaskSpec b);
MaskSpec mask_intersection(MaskSpec a, MaskSpec b);
MaskSpec mask_difference(MaskSpec a, MaskSpec b);
MaskSpec mask_symmetric_difference(MaskSpec a, MaskSpec b);
// The complement within the bounds.
MaskSpec mask_inverted(const MaskSpec& mask);
// Grown by `distance` internal units (shrunk when negative).
MaskSpec mask_dilated(MaskSpec mask, int64_t distance);

// The copy recorded in the map, or a new copy recorded there (properties copied too).
std::shared_ptr<MaskSpec> deep_copy_mask_spec(const std::shared_ptr<MaskSpec>& mask, DeepCopyMap& map);

// The operation's character: '+', '*', '-' or '^'; '+' for an unknown code.
char boolean_operation_char(int operation);
// The code of one of those characters; false for any other character.
bool parse_boolean_operation_char(char character, int& operation);
// The code of a text of exactly one of those characters; false for any other text or null.
bool parse_boolean_operation(const char* text, int& operation);

}  // namespace rindle
