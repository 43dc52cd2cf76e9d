#include "technology/mask_spec.h"

#include <sstream>
#include <utility>

#include "core/deep_copy_map.h"
#include "core/hash_combine.h"
#include "core/rounding.h"
#include "core/text_format.h"

namespace rindle {

namespace {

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

// Same set of distinct masks, order and repetition ignored.
bool same_mask_set(const std::vector<MaskSpec>& a, const std::vector<MaskSpec>& b) {
    MaskPointerSet set_a, set_b;
    for (const auto& m : a) set_a.insert(&m);
    for (const auto& m : b) set_b.insert(&m);
    if (set_a.size() != set_b.size()) return false;
    for (const MaskSpec* m : set_a)
        if (!set_b.count(m)) return false;
    return true;
}

// The hashes are compared first: a list that differs only in order then costs no deep
// comparison before the set comparison, which would repeat it.
bool same_mask_sequence(const std::vector<MaskSpec>& a, const std::vector<MaskSpec>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].hash() != b[i].hash()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

uint64_t hash_distinct_sum(const std::vector<MaskSpec>& masks) {
    MaskPointerSet distinct;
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

MaskSpec::MaskSpec(const MaskSpec& other)
    : BaseType(other),
      mask_type(other.mask_type),
      operation(other.operation),
      operand1(other.operand1),
      operand2(other.operand2),
      layer(other.layer),
      dilation(other.dilation),
      translation(other.translation) {
    take_hash(other);
}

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
        MaskSpec copy(other);
        take_fields(copy);
    }
    return *this;
}

MaskSpec& MaskSpec::operator=(MaskSpec&& other) noexcept {
    if (this != &other) take_fields(other);
    return *this;
}

MaskSpec::~MaskSpec() {
    operand2.clear();
    operand1.clear();
}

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
    const bool known = other.hash_known_.load(std::memory_order_acquire);
    hash_.store(other.hash_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    hash_known_.store(known, std::memory_order_release);
}

uint64_t MaskSpec::hash() const {
    if (hash_known_.load(std::memory_order_acquire)) return hash_.load(std::memory_order_relaxed);
    const uint64_t value = hash_mask_spec(*this);
    hash_.store(value, std::memory_order_relaxed);
    hash_known_.store(true, std::memory_order_release);
    return value;
}

void MaskSpec::simplify() {
    fields_changed();
    if (mask_type == kMaskLayer) return;
    if (operand1.empty() && operand2.empty()) {
        operation = kBooleanUnion;
        dilation = 0;
        return;
    }
    if (operand1.empty()) {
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
        if (opposite_signs(dilation, only.dilation)) return;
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
    if (hash() != other.hash()) return false;
    bool layer_a = mask_type == kMaskLayer, layer_b = other.mask_type == kMaskLayer;
    if (layer_a || layer_b) return layer_a && layer_b && layer == other.layer;
    if (operation != other.operation) return false;
    if (same_mask_sequence(operand1, other.operand1) && same_mask_sequence(operand2, other.operand2)) return true;
    return same_mask_set(operand1, other.operand1) && same_mask_set(operand2, other.operand2);
}

std::string MaskSpec::to_string(bool repr) const {
    static const std::unordered_map<Layer, std::string> no_names;
    return format(no_names, repr, false);
}

std::string MaskSpec::format(const std::unordered_map<Layer, std::string>& layer_names, bool repr_form,
                             bool parenthesize) const {
    std::string out;
    if (repr_form) {
        out = "MaskSpec(";
        if (mask_type == kMaskLayer) {
            out += layer_text(layer, layer_names);
        } else {
            const std::vector<MaskSpec>* lists[2] = {&operand1, &operand2};
            for (int k = 0; k < 2; ++k) {
                out += k == 0 ? "operand1=[" : "operand2=[";
                for (size_t i = 0; i < lists[k]->size(); ++i) {
                    if (i) out += ", ";
                    out += (*lists[k])[i].format(layer_names, true, false);
                }
                out += "], ";
            }
            out += "operation='";
            out += boolean_operation_char(operation);
            out += "'";
        }
        if (dilation != 0) out += ", dilation=" + micron_length_text(dilation);
        if (translation.x() != 0 || translation.y() != 0)
            out += ", translation=(" + micron_length_text(translation.x()) + ", " +
                   micron_length_text(translation.y()) + ")";
        out += ")";
        return out;
    }

    auto join = [&](const std::vector<MaskSpec>& masks) {
        std::string text;
        for (size_t i = 0; i < masks.size(); ++i) {
            if (i) text += " + ";
            text += masks[i].format(layer_names, false, true);
        }
        return text;
    };
    bool offset = has_offset();
    if (mask_type == kMaskLayer) {
        out = layer_text(layer, layer_names);
    } else if (is_bounds()) {
        out = "()";
    } else if (operand1.empty() || operand2.empty()) {
        const auto& masks = operand1.empty() ? operand2 : operand1;
        bool enclose = (parenthesize && masks.size() >= 2) || offset;
        out = enclose ? "(" + join(masks) + ")" : join(masks);
    } else {
        bool enclose = parenthesize || offset;
        auto group = [&](const std::vector<MaskSpec>& masks) {
            return masks.size() >= 2 ? "(" + join(masks) + ")" : join(masks);
        };
        if (enclose) out += "(";
        out += group(operand1);
        out += ' ';
        out += boolean_operation_char(operation);
        out += ' ';
        out += group(operand2);
        if (enclose) out += ")";
    }
    if (dilation > 0) out += "**" + micron_length_text(dilation);
    if (dilation < 0) out += "**(" + micron_length_text(dilation) + ")";
    if (translation.x() != 0 || translation.y() != 0)
        out += "@(" + micron_length_text(translation.x()) + ", " + micron_length_text(translation.y()) + ")";
    return out;
}

void MaskSpec::get_layers(std::unordered_set<Layer>& layers) const {
    if (mask_type == kMaskLayer) layers.insert(layer);
    for (const auto& m : operand1) m.get_layers(layers);
    for (const auto& m : operand2) m.get_layers(layers);
}

bool MaskSpec::uses_translation() const {
    if (translation.x() != 0 || translation.y() != 0) return true;
    for (const auto& m : operand1)
        if (m.uses_translation()) return true;
    for (const auto& m : operand2)
        if (m.uses_translation()) return true;
    return false;
}

uint64_t hash_layer(const Layer& layer) { return hash_combine((uint64_t)layer.layer, (uint64_t)layer.datatype); }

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
    if (mask.has_offset()) {
        terms.push_back(std::move(mask));
    } else if (mask.mask_type == kMaskLayer) {
        terms.emplace_back(mask.layer);
    } else if (mask.is_bounds()) {
        terms.emplace_back();
    } else if (mask.operation == kBooleanUnion || mask.operand1.size() + mask.operand2.size() == 1) {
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
    std::vector<MaskSpec> terms = terms_of(std::move(a));
    append_mask_terms(std::move(b), terms);
    return MaskSpec(std::move(terms), {}, kBooleanUnion, 0, Vector2i{0, 0});
}

MaskSpec mask_intersection(MaskSpec a, MaskSpec b) {
    return MaskSpec(terms_of(std::move(a)), terms_of(std::move(b)), kBooleanIntersection, 0, Vector2i{0, 0});
}

MaskSpec mask_symmetric_difference(MaskSpec a, MaskSpec b) {
    return MaskSpec(terms_of(std::move(a)), terms_of(std::move(b)), kBooleanSymmetricDifference, 0, Vector2i{0, 0});
}

MaskSpec mask_difference(MaskSpec a, MaskSpec b) {
    // A - B - C gathers B and C as the subtrahends of one difference.
    if (a.mask_type == kMaskBoolean && a.operation == kBooleanDifference && !a.has_offset()) {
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
    bool is_inversion = mask.operation == kBooleanDifference && !mask.operand2.empty() && mask.operand1.size() == 1 &&
                        mask.operand1.front() == MaskSpec();
    if (is_inversion)
        return MaskSpec(mask.operand2, std::vector<MaskSpec>(), kBooleanUnion, saturating_negate(mask.dilation),
                        mask.translation);
    return MaskSpec(std::move(bounds), terms_of(MaskSpec(mask)), kBooleanDifference, 0, Vector2i{0, 0});
}

MaskSpec mask_dilated(MaskSpec mask, int64_t distance) {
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
        auto copy = std::make_shared<MaskSpec>(*source);
        copy->copy_properties(*source);
        return copy;
    });
}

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
    return text && text[0] != '\0' && text[1] == '\0' && parse_boolean_operation_char(text[0], operation);
}

}  // namespace rindle
