/*
 * Builds, simplifies, compares, hashes and prints trees of masks, in which a node is either one
 * layer or a boolean operation on two lists of operands held by value. The combining functions
 * near the end flatten their arguments into terms and mostly hand them to a constructor, whose
 * simplify() merges lists, removes repetitions and folds single operands. Walks over the tree use
 * an explicit stack instead of recursion. A node stores its hash once computed; code that changes
 * a node which may already be hashed has to call fields_changed(), because equality relies on the
 * stored hashes.
 */
#include "technology/mask_spec.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "core/deep_copy_map.h"
#include "core/hash_combine.h"
#include "core/rounding.h"
#include "core/text_format.h"

namespace rindle {

namespace {

// Hashes and compares the masks pointed to, not the addresses, so two equal masks at different
// places count as one. The masks must stay in place and unchanged while a set of such pointers is
// searched.
struct MaskPointerHash {
    size_t operator()(const MaskSpec* mask) const { return (size_t)mask->hash(); }
};
struct MaskPointerEqual {
    bool operator()(const MaskSpec* a, const MaskSpec* b) const { return *a == *b; }
};
using MaskPointerSet = std::unordered_set<const MaskSpec*, MaskPointerHash, MaskPointerEqual>;

bool opposite_signs(int64_t a, int64_t b) { return (a > 0 && b < 0) || (a < 0 && b > 0); }

// Masks of `masks` without repetitions, first occurrences kept in their order.
// Returns false (and leaves `masks` alone) when nothing repeats.
bool remove_repeated(std::vector<MaskSpec>& masks) {
    if (masks.size() < 2) return false;
    MaskPointerSet seen;
    seen.reserve(masks.size());
    std::vector<bool> keep(masks.size());
    size_t kept = 0;
    for (size_t i = 0; i < masks.size(); ++i) {
        // insert() tells whether the mask is new: A, B, A gives true, true, false, so A and B are
        // kept. The masks are moved out only in the second loop, after the last lookup in seen,
        // which reads them through its pointers.
        keep[i] = seen.insert(&masks[i]).second;
        if (keep[i]) ++kept;
    }
    if (kept == masks.size()) return false;
    std::vector<MaskSpec> unique;
    unique.reserve(kept);
    for (size_t i = 0; i < masks.size(); ++i)
        if (keep[i]) unique.push_back(std::move(masks[i]));
    masks.swap(unique);
    return true;
}

uint64_t hash_distinct_sum(const std::vector<MaskSpec>& masks) {
    MaskPointerSet distinct;
    // Only distinct masks count and a sum ignores order, so the lists A, B, A and B, A give the
    // same value, in step with operator==.
    for (const auto& m : masks) distinct.insert(&m);
    uint64_t sum = 0;
    for (const MaskSpec* m : distinct) sum += m->hash();
    return sum;
}

std::string layer_text(const Layer& layer, const std::unordered_map<Layer, std::string>& layer_names) {
    auto it = layer_names.find(layer);
    if (it != layer_names.end()) return it->second;
    std::ostringstream out;
    out << "(" << layer.layer << ", " << layer.datatype << ")";
    return out.str();
}

std::vector<MaskSpec> terms_of(MaskSpec&& mask) {
    std::vector<MaskSpec> terms;
    append_mask_terms(std::move(mask), terms);
    return terms;
}

// Numbers the classes of equal nodes, children before parents and without recursion: two nodes
// share a class when their own fields match and each of their lists holds the same set of
// classes (order and repetition ignored), which is what operator== asks of two trees.
class MaskClasses {
public:
    // Numbers are comparable only between calls on the same object, since classes_ keeps each key
    // seen so far with the number it got.
    uint32_t class_of(const MaskSpec& root);

private:
    struct KeyHash {
        size_t operator()(const std::vector<int64_t>& key) const {
            uint64_t seed = key.size();
            for (int64_t value : key) seed = hash_combine(seed, (uint64_t)value);
            return (size_t)seed;
        }
    };
    // The distinct classes of one list, sorted, after their number.
    static void append_class_set(std::vector<int64_t>& key, const uint32_t* first, size_t count);

    std::unordered_map<std::vector<int64_t>, uint32_t, KeyHash> classes_;
    std::vector<uint32_t> set_;
};

void MaskClasses::append_class_set(std::vector<int64_t>& key, const uint32_t* first, size_t count) {
    std::vector<uint32_t> set(first, first + count);
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    // The count goes first so that neighbouring lists cannot run together: classes {1} and {2, 3}
    // give 1 1 2 2 3, while {1, 2} and {3} give 2 1 2 1 3.
    key.push_back((int64_t)set.size());
    key.insert(key.end(), set.begin(), set.end());
}

uint32_t MaskClasses::class_of(const MaskSpec& root) {
    struct Visit {
        const MaskSpec* mask;
        bool expanded;
    };
    std::vector<Visit> stack{{&root, false}};
    std::vector<uint32_t> finished;  // classes of the nodes done whose parent is not
    std::vector<int64_t> key;
    while (!stack.empty()) {
        const MaskSpec& mask = *stack.back().mask;
        const bool is_layer = mask.mask_type == kMaskLayer;
        // The operands of a layer mask play no part in its equality.
        if (!is_layer && !stack.back().expanded && mask.has_operands()) {
            // Marked before anything is pushed, because the pushes change which entry is at the
            // back. The operands go on in reverse so that they finish in list order, operand1
            // before operand2.
            stack.back().expanded = true;
            for (auto m = mask.operand2.rbegin(); m != mask.operand2.rend(); ++m) stack.push_back({&*m, false});
            for (auto m = mask.operand1.rbegin(); m != mask.operand1.rend(); ++m) stack.push_back({&*m, false});
            continue;
        }
        stack.pop_back();
        key.assign({is_layer ? 1 : 0, mask.dilation, mask.translation.x(), mask.translation.y()});
        if (is_layer) {
            key.push_back(mask.layer.layer);
            key.push_back(mask.layer.datatype);
        } else {
            key.push_back(mask.operation);
            // The last entries of finished belong to this node's operands, in list order. For A *
            // B with classes 0 and 1, finished holds 0, 1 and first is 0; both are cut off and
            // replaced by the class of the parent, here 2.
            const size_t first = finished.size() - mask.operand1.size() - mask.operand2.size();
            append_class_set(key, finished.data() + first, mask.operand1.size());
            append_class_set(key, finished.data() + first + mask.operand1.size(), mask.operand2.size());
            finished.resize(first);
        }
        // The next free number is the map's size before the insertion; a key already present keeps
        // its number.
        finished.push_back(classes_.try_emplace(key, (uint32_t)classes_.size()).first->second);
    }
    return finished.back();
}

// One piece of a text form: literal text, or a node still to be written.
struct TextStep {
    const MaskSpec* mask;
    bool parenthesize;
    std::string text;
};

void add_text(std::vector<TextStep>& steps, std::string text) { steps.push_back({nullptr, false, std::move(text)}); }

void add_offset_texts(const MaskSpec& mask, bool repr_form, std::vector<TextStep>& steps) {
    if (repr_form) {
        if (mask.dilation != 0) add_text(steps, ", dilation=" + micron_length_text(mask.dilation));
        if (mask.translation.x() != 0 || mask.translation.y() != 0)
            add_text(steps, ", translation=(" + micron_length_text(mask.translation.x()) + ", " +
                                micron_length_text(mask.translation.y()) + ")");
        add_text(steps, ")");
        return;
    }
    // Dilation is written before translation, an order that parse_postfixed accepts, and a
    // negative length is enclosed in parentheses, which parse_number allows.
    if (mask.dilation > 0) add_text(steps, "**" + micron_length_text(mask.dilation));
    if (mask.dilation < 0) add_text(steps, "**(" + micron_length_text(mask.dilation) + ")");
    if (mask.translation.x() != 0 || mask.translation.y() != 0)
        add_text(steps, "@(" + micron_length_text(mask.translation.x()) + ", " +
                            micron_length_text(mask.translation.y()) + ")");
}

// The constructor form of one node, its operands left as steps.
void constructor_form_steps(const MaskSpec& mask, const std::unordered_map<Layer, std::string>& layer_names,
                            std::vector<TextStep>& steps) {
    add_text(steps, "MaskSpec(");
    if (mask.mask_type == kMaskLayer) {
        add_text(steps, layer_text(mask.layer, layer_names));
    } else {
        const std::vector<MaskSpec>* lists[2] = {&mask.operand1, &mask.operand2};
        for (int k = 0; k < 2; ++k) {
            add_text(steps, k == 0 ? "operand1=[" : "operand2=[");
            for (size_t i = 0; i < lists[k]->size(); ++i) {
                if (i) add_text(steps, ", ");
                steps.push_back({&(*lists[k])[i], false, {}});
            }
            add_text(steps, "], ");
        }
        add_text(steps, std::string("operation='") + boolean_operation_char(mask.operation) + "'");
    }
    add_offset_texts(mask, true, steps);
}

// The expression form of one node, its operands left as steps.
void expression_form_steps(const MaskSpec& mask, const std::unordered_map<Layer, std::string>& layer_names,
                           bool parenthesize, std::vector<TextStep>& steps) {
    // A list of masks stands for their union, so its members are joined with " + ". Each is asked
    // to parenthesize itself, since it may be an operation that would otherwise regroup with its
    // neighbours.
    auto join = [&](const std::vector<MaskSpec>& masks) {
        for (size_t i = 0; i < masks.size(); ++i) {
            if (i) add_text(steps, " + ");
            steps.push_back({&masks[i], true, {}});
        }
    };
    auto enclosed = [&](const std::vector<MaskSpec>& masks, bool enclose) {
        if (enclose) add_text(steps, "(");
        join(masks);
        if (enclose) add_text(steps, ")");
    };
    const bool offset = mask.has_offset();
    if (mask.mask_type == kMaskLayer) {
        add_text(steps, layer_text(mask.layer, layer_names));
    } else if (mask.is_bounds()) {
        add_text(steps, "()");
    } else if (mask.operand1.empty() || mask.operand2.empty()) {
        const auto& masks = mask.operand1.empty() ? mask.operand2 : mask.operand1;
        // An offset needs parentheses even around a single mask. The grammar allows one dilation
        // per primary, so a layer grown by 2 and then shrunk by 1 has to read like ((1,
        // 0)**2)**(-1).
        enclosed(masks, (parenthesize && masks.size() >= 2) || offset);
    } else {
        // With A and B in operand1 and C in operand2, an intersection gives (A + B) * C; an offset
        // or an enclosing expression adds the outer pair.
        const bool enclose = parenthesize || offset;
        if (enclose) add_text(steps, "(");
        enclosed(mask.operand1, mask.operand1.size() >= 2);
        add_text(steps, std::string(" ") + boolean_operation_char(mask.operation) + " ");
        enclosed(mask.operand2, mask.operand2.size() >= 2);
        if (enclose) add_text(steps, ")");
    }
    add_offset_texts(mask, false, steps);
}

}  // namespace

MaskSpec::MaskSpec() : BaseType(ObjectKind::MaskSpec) {}

MaskSpec::MaskSpec(const Layer& layer) : BaseType(ObjectKind::MaskSpec), mask_type(kMaskLayer), layer(layer) {}

MaskSpec::MaskSpec(std::vector<MaskSpec>&& operand1, std::vector<MaskSpec>&& operand2, int operation, int64_t dilation,
                   const Vector2i& translation)
    : BaseType(ObjectKind::MaskSpec),
      operation(operation),
      operand1(std::move(operand1)),
      operand2(std::move(operand2)),
      dilation(dilation),
      translation(translation) {
    // The stored fields may differ from the arguments afterwards: one list can be merged into the
    // other, and a single operand can take the place of the node.
    simplify();
}

MaskSpec::MaskSpec(const std::vector<MaskSpec>& operand1, const std::vector<MaskSpec>& operand2, int operation,
                   int64_t dilation, const Vector2i& translation)
    : BaseType(ObjectKind::MaskSpec),
      operation(operation),
      operand1(operand1),
      operand2(operand2),
      dilation(dilation),
      translation(translation) {
    simplify();
}

MaskSpec::MaskSpec(const MaskSpec& other) : MaskSpec(other, WithoutOperands{}) { copy_operands_of(other); }

// Copies the node's own fields and its hash, but not the operand lists. A known hash already
// accounts for the operands, so until copy_operands_of has filled the lists, hash and content
// disagree: the result is only a step toward a full copy.
MaskSpec::MaskSpec(const MaskSpec& other, WithoutOperands)
    : BaseType(other),
      mask_type(other.mask_type),
      operation(other.operation),
      layer(other.layer),
      dilation(other.dilation),
      translation(other.translation) {
    take_hash(other);
}

// Copies the tree from a list of pending pairs instead of recursing. The target's lists must be
// empty on entry: reserve() then covers all the copies, and no later push_back moves a node that
// pending points to.
void MaskSpec::copy_operands_of(const MaskSpec& source) {
    if (!source.has_operands()) return;
    std::vector<std::pair<MaskSpec*, const MaskSpec*>> pending{{this, &source}};
    while (!pending.empty()) {
        auto [target, from] = pending.back();
        pending.pop_back();
        for (int k = 0; k < 2; ++k) {
            const std::vector<MaskSpec>& masks = k == 0 ? from->operand1 : from->operand2;
            std::vector<MaskSpec>& copies = k == 0 ? target->operand1 : target->operand2;
            copies.reserve(masks.size());  // the addresses kept in `pending` stay valid
            for (const MaskSpec& mask : masks) {
                copies.push_back(MaskSpec(mask, WithoutOperands{}));
                if (mask.has_operands()) pending.emplace_back(&copies.back(), &mask);
            }
        }
    }
}

// Being noexcept lets a growing std::vector<MaskSpec> move its elements; otherwise it would copy
// whole subtrees.
MaskSpec::MaskSpec(MaskSpec&& other) noexcept
    : BaseType(std::move(other)),
      mask_type(other.mask_type),
      operation(other.operation),
      operand1(std::move(other.operand1)),
      operand2(std::move(other.operand2)),
      layer(other.layer),
      dilation(other.dilation),
      translation(other.translation) {
    take_hash(other);
    other.fields_changed();
}

MaskSpec& MaskSpec::operator=(const MaskSpec& other) {
    if (this != &other) {
        // The copy is complete before this mask changes. An exception while copying leaves the
        // mask as it was, and other may even be one of this mask's own operands, since the old
        // operands are released only afterwards, with copy.
        MaskSpec copy(other);
        take_fields(copy);
    }
    return *this;
}

MaskSpec& MaskSpec::operator=(MaskSpec&& other) noexcept {
    if (this != &other) take_fields(other);
    return *this;
}

MaskSpec::~MaskSpec() { release_operands(); }

// Plain destruction would recurse once per level of the tree. When no operand has operands of its
// own there is only one level and the loop is skipped, which is also what happens for the nodes
// that the loop destroys.
void MaskSpec::release_operands() noexcept {
    bool deep = false;
    for (const auto* masks : {&operand1, &operand2})
        for (const MaskSpec& mask : *masks) deep = deep || mask.has_operands();
    if (!deep) return;
    try {
        // Each list taken off `pending` gives its nodes' lists to `pending` first, so that the
        // nodes it destroys hold no operands.
        std::vector<std::vector<MaskSpec>> pending;
        pending.push_back(std::move(operand1));
        pending.push_back(std::move(operand2));
        while (!pending.empty()) {
            std::vector<MaskSpec> masks = std::move(pending.back());
            pending.pop_back();
            for (MaskSpec& mask : masks) {
                if (!mask.operand1.empty()) pending.push_back(std::move(mask.operand1));
                if (!mask.operand2.empty()) pending.push_back(std::move(mask.operand2));
            }
        }
    } catch (...) {
        // Out of memory for the pending lists: what is left is released level by level below.
    }
}

// Swaps the lists, so the previous operands are released with other, not here. The BaseType part
// is left alone.
void MaskSpec::take_fields(MaskSpec& other) {
    mask_type = other.mask_type;
    operation = other.operation;
    operand1.swap(other.operand1);
    operand2.swap(other.operand2);
    layer = other.layer;
    dilation = other.dilation;
    translation = other.translation;
    take_hash(other);
    other.fields_changed();  // it holds the operands this mask had
}

void MaskSpec::take_hash(const MaskSpec& other) {
    // The flag is read first, with acquire order, which pairs with the release in store_hash: when
    // it is set, the value read next is the finished hash.
    const bool known = other.hash_known_.load(std::memory_order_acquire);
    hash_.store(other.hash_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    hash_known_.store(known, std::memory_order_release);
}

uint64_t MaskSpec::hash() const {
    if (!hash_known()) compute_missing_hashes();
    return hash_.load(std::memory_order_relaxed);
}

// The value goes in before the flag is raised, so that a reader who acquires the flag also sees
// the value. Threads that hash the same unchanged mask store the same number.
void MaskSpec::store_hash(uint64_t value) const {
    hash_.store(value, std::memory_order_relaxed);
    hash_known_.store(true, std::memory_order_release);
}

void MaskSpec::compute_missing_hashes() const {
    struct Visit {
        const MaskSpec* mask;
        bool expanded;
    };
    std::vector<Visit> stack{{this, false}};
    while (!stack.empty()) {
        const MaskSpec& mask = *stack.back().mask;
        if (mask.hash_known()) {
            stack.pop_back();
            continue;
        }
        // A node's hash is made from its operands' hashes: those come first.
        if (!stack.back().expanded && mask.mask_type != kMaskLayer) {
            stack.back().expanded = true;
            for (const auto* masks : {&mask.operand1, &mask.operand2})
                for (const MaskSpec& operand : *masks)
                    if (!operand.hash_known()) stack.push_back({&operand, false});
            continue;
        }
        stack.pop_back();
        // The operands have their hashes stored by now, so the calls to hash() inside
        // hash_mask_spec return at once instead of starting nested walks.
        mask.store_hash(hash_mask_spec(mask));
    }
}

// Works in a fixed order: two empty lists become the plain bounds, a lone second list moves to the
// first, lists are merged or freed of repetitions, and a single operand is folded into the node.
// Folding comes last because the earlier steps can leave one operand: A + A becomes A. Nothing
// here hashes this mask itself, so one fields_changed() at the start is enough.
void MaskSpec::simplify() {
    fields_changed();
    if (mask_type == kMaskLayer) return;
    if (operand1.empty() && operand2.empty()) {
        operation = kBooleanUnion;
        dilation = 0;
        return;
    }
    if (operand1.empty()) {
        // Only operand2 is filled: its masks become a plain union, whatever the operation was.
        operand1.swap(operand2);
        operation = kBooleanUnion;
    }
    if (operation == kBooleanUnion) {
        if (!operand2.empty()) {
            operand1.reserve(operand1.size() + operand2.size());
            for (auto& m : operand2) operand1.push_back(std::move(m));
            std::vector<MaskSpec>().swap(operand2);
        }
        remove_repeated(operand1);
    } else {
        remove_repeated(operand1);
        remove_repeated(operand2);
    }
    if (operand1.size() == 1 && operand2.empty()) {
        operation = kBooleanUnion;
        MaskSpec& only = operand1.front();
        // Growing and shrinking do not cancel, so the node stays nested. A gap 3 wide closes when
        // its sides grow by 2 and stays closed when they then shrink by 1, while growth by 1 alone
        // would leave it 1 wide.
        if (opposite_signs(dilation, only.dilation)) return;
        // The operand is moved out first because it lives inside operand1, which is emptied or
        // replaced below. Offsets add up: dilation 2 around dilation 3 gives 5.
        MaskSpec inner(std::move(only));
        dilation = saturating_add(dilation, inner.dilation);
        translation = {saturating_add(translation.x(), inner.translation.x()),
                       saturating_add(translation.y(), inner.translation.y())};
        if (inner.mask_type == kMaskLayer) {
            mask_type = kMaskLayer;
            layer = inner.layer;
            std::vector<MaskSpec>().swap(operand1);
            std::vector<MaskSpec>().swap(operand2);
        } else {
            mask_type = inner.mask_type;
            operation = inner.operation;
            operand1.swap(inner.operand1);
            operand2.swap(inner.operand2);
        }
    }
}

bool MaskSpec::operator==(const MaskSpec& other) const {
    if (this == &other) return true;
    if (dilation != other.dilation || translation != other.translation) return false;
    // Equal masks have equal hashes, so a difference settles the matter; equal hashes prove
    // nothing and the full comparison follows. Order and repetition within a list do not count,
    // but the two lists are not interchangeable: A * B and B * A are unequal when A and B differ.
    if (hash() != other.hash()) return false;
    bool layer_a = mask_type == kMaskLayer, layer_b = other.mask_type == kMaskLayer;
    if (layer_a || layer_b) return layer_a && layer_b && layer == other.layer;
    if (operation != other.operation) return false;
    // Lists equal mask by mask also hold the same sets: comparing classes of equal nodes
    // decides both forms at once.
    MaskClasses classes;
    return classes.class_of(*this) == classes.class_of(other);
}

std::string MaskSpec::to_string(bool repr) const {
    static const std::unordered_map<Layer, std::string> no_names;
    return format(no_names, repr, false);
}

std::string MaskSpec::format(const std::unordered_map<Layer, std::string>& layer_names, bool repr_form,
                             bool parenthesize) const {
    std::string out;
    std::vector<TextStep> pending{{this, parenthesize, {}}};
    std::vector<TextStep> steps;
    while (!pending.empty()) {
        TextStep step = std::move(pending.back());
        pending.pop_back();
        if (!step.mask) {
            out += step.text;
            continue;
        }
        steps.clear();
        if (repr_form) constructor_form_steps(*step.mask, layer_names, steps);
        else expression_form_steps(*step.mask, layer_names, step.parenthesize, steps);
        // Pushed in reverse so that the first step is on top. A + B expands into A, " + ", B, and
        // A is written out completely before the sign is reached.
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) pending.push_back(std::move(*it));
    }
    return out;
}

void MaskSpec::get_layers(std::unordered_set<Layer>& layers) const {
    std::vector<const MaskSpec*> pending{this};
    while (!pending.empty()) {
        const MaskSpec* mask = pending.back();
        pending.pop_back();
        if (mask->mask_type == kMaskLayer) layers.insert(mask->layer);
        for (auto m = mask->operand2.rbegin(); m != mask->operand2.rend(); ++m) pending.push_back(&*m);
        for (auto m = mask->operand1.rbegin(); m != mask->operand1.rend(); ++m) pending.push_back(&*m);
    }
}

// An offset on any node counts, not only on the root, and the walk ends at the first one found.
bool MaskSpec::uses_translation() const {
    std::vector<const MaskSpec*> pending{this};
    while (!pending.empty()) {
        const MaskSpec* mask = pending.back();
        pending.pop_back();
        if (mask->translation.x() != 0 || mask->translation.y() != 0) return true;
        for (const auto* masks : {&mask->operand1, &mask->operand2})
            for (const MaskSpec& operand : *masks) pending.push_back(&operand);
    }
    return false;
}

uint64_t hash_layer(const Layer& layer) { return hash_combine((uint64_t)layer.layer, (uint64_t)layer.datatype); }

// Has to agree with operator==: what that ignores, such as order within a list, must not change
// the result, and a field added to the hash has to be compared there as well. A layer mask returns
// before its operation or operands are used, as they play no part in its equality.
uint64_t hash_mask_spec(const MaskSpec& mask) {
    uint64_t s = (uint64_t)(int64_t)(int32_t)mask.mask_type;
    s = hash_combine(s, (uint64_t)mask.dilation);
    s = hash_combine(s, (uint64_t)mask.translation.x());
    s = hash_combine(s, (uint64_t)mask.translation.y());
    if (mask.mask_type == kMaskLayer) return hash_combine(s, hash_layer(mask.layer));
    uint64_t h1 = hash_distinct_sum(mask.operand1);
    uint64_t h2 = hash_distinct_sum(mask.operand2);
    s = hash_combine(s, (uint64_t)(int64_t)mask.operation);
    s = hash_combine(s, h1);
    return hash_combine(s, h2);
}

void append_mask_terms(const MaskSpec& mask, std::vector<MaskSpec>& terms) { append_mask_terms(MaskSpec(mask), terms); }

void append_mask_terms(MaskSpec&& mask, std::vector<MaskSpec>& terms) {
    // A dilation or translation applies to the whole mask, so such a mask stays one term; handing
    // out its operands would lose the offset.
    if (mask.has_offset()) {
        terms.push_back(std::move(mask));
    } else if (mask.mask_type == kMaskLayer) {
        terms.emplace_back(mask.layer);
    } else if (mask.is_bounds()) {
        terms.emplace_back();
    } else if (mask.operation == kBooleanUnion || mask.operand1.size() + mask.operand2.size() == 1) {
        // A + B yields the two terms A and B. An operation with one operand in all is passed on in
        // the same way, whatever its code.
        terms.reserve(terms.size() + mask.operand1.size() + mask.operand2.size());
        for (auto& m : mask.operand1) terms.push_back(std::move(m));
        for (auto& m : mask.operand2) terms.push_back(std::move(m));
        mask.operand1.clear();
        mask.operand2.clear();
        mask.fields_changed();
    } else {
        terms.push_back(std::move(mask));
    }
}

MaskSpec mask_union(MaskSpec a, MaskSpec b) {
    // Flattening keeps unions on one level: (A + B) + (B + C) gives the terms A, B, B, C, and the
    // constructor reduces them to A, B, C.
    std::vector<MaskSpec> terms = terms_of(std::move(a));
    append_mask_terms(std::move(b), terms);
    return MaskSpec(std::move(terms), {}, kBooleanUnion, 0, Vector2i{0, 0});
}

MaskSpec mask_intersection(MaskSpec a, MaskSpec b) {
    // Each argument becomes one list, which stands for the union of its terms: (A + B) * C is
    // stored with A and B in operand1 and C in operand2.
    return MaskSpec(terms_of(std::move(a)), terms_of(std::move(b)), kBooleanIntersection, 0, Vector2i{0, 0});
}

MaskSpec mask_symmetric_difference(MaskSpec a, MaskSpec b) {
    return MaskSpec(terms_of(std::move(a)), terms_of(std::move(b)), kBooleanSymmetricDifference, 0, Vector2i{0, 0});
}

MaskSpec mask_difference(MaskSpec a, MaskSpec b) {
    // A - B - C gathers B and C as the subtrahends of one difference.
    if (a.mask_type == kMaskBoolean && a.operation == kBooleanDifference && !a.has_offset()) {
        // operand2 grows without another simplify(), so A - B - B keeps B twice; hashing and
        // equality ignore the repetition. An offset on the first mask rules this path out, because
        // it must not spread to the new subtrahend.
        append_mask_terms(std::move(b), a.operand2);
        a.fields_changed();
        return a;
    }
    return MaskSpec(terms_of(std::move(a)), terms_of(std::move(b)), kBooleanDifference, 0, Vector2i{0, 0});
}

MaskSpec mask_inverted(const MaskSpec& mask) {
    std::vector<MaskSpec> bounds(1);
    if (mask.mask_type == kMaskLayer) {
        std::vector<MaskSpec> layer(1, MaskSpec(mask.layer));
        layer.front().dilation = mask.dilation;
        layer.front().translation = mask.translation;
        return MaskSpec(std::move(bounds), std::move(layer), kBooleanDifference, 0, Vector2i{0, 0});
    }
    // A mask of the form bounds minus X is undone instead of being wrapped again: inverting it
    // gives X. The dilation changes sign because growing the outside of X shrinks X, so 2 becomes
    // -2; the translation stays.
    bool is_inversion = mask.operation == kBooleanDifference && !mask.operand2.empty() && mask.operand1.size() == 1 &&
                        mask.operand1.front() == MaskSpec();
    if (is_inversion)
        return MaskSpec(mask.operand2, std::vector<MaskSpec>(), kBooleanUnion, saturating_negate(mask.dilation),
                        mask.translation);
    return MaskSpec(std::move(bounds), terms_of(MaskSpec(mask)), kBooleanDifference, 0, Vector2i{0, 0});
}

MaskSpec mask_dilated(MaskSpec mask, int64_t distance) {
    // Distances with the same sign add up, 2 and 3 giving 5. Opposite signs are kept apart by a
    // wrapping union with one operand, which simplify() leaves nested.
    if (opposite_signs(mask.dilation, distance)) {
        std::vector<MaskSpec> inner;
        inner.push_back(std::move(mask));
        return MaskSpec(std::move(inner), {}, kBooleanUnion, distance, Vector2i{0, 0});
    }
    mask.dilation = saturating_add(mask.dilation, distance);
    mask.fields_changed();
    return mask;
}

std::shared_ptr<MaskSpec> deep_copy_mask_spec(const std::shared_ptr<MaskSpec>& mask, DeepCopyMap& map) {
    return map.copy_once(mask, [](const std::shared_ptr<MaskSpec>& source) {
        // Operands are held by value, so copying the mask copies its whole tree; the properties
        // are handled by a separate call.
        auto copy = std::make_shared<MaskSpec>(*source);
        copy->copy_properties(*source);
        return copy;
    });
}

// These are the four operator characters that the expression parser reads, and
// parse_boolean_operation_char maps them back. A code not listed is written as a union.
char boolean_operation_char(int operation) {
    switch (operation) {
        case kBooleanIntersection: return '*';
        case kBooleanDifference: return '-';
        case kBooleanSymmetricDifference: return '^';
        default: return '+';
    }
}

bool parse_boolean_operation_char(char character, int& operation) {
    switch (character) {
        case '+': operation = kBooleanUnion; return true;
        case '*': operation = kBooleanIntersection; return true;
        case '-': operation = kBooleanDifference; return true;
        case '^': operation = kBooleanSymmetricDifference; return true;
        default: return false;
    }
}

bool parse_boolean_operation(const char* text, int& operation) {
    // Accepts exactly one character: "+" passes, "+-" and a null pointer do not. text[0] is tested
    // before text[1], so nothing is read past the end of an empty string.
    return text && text[0] != '\0' && text[1] == '\0' && parse_boolean_operation_char(text[0], operation);
}

}  // namespace rindle
