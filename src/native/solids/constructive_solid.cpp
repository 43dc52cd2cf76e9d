/*
 * Implements a solid that combines two sets of shared operands by one boolean operation. Operands
 * may be constructive solids themselves, so counting, bounds, copying and the long text form
 * descend the tree under a depth guard, while destruction works through a list instead. Bounds and
 * the emptiness test judge by the operands' boxes and never compute the exact shape.
 */
#include "solids/constructive_solid.h"

#include <sstream>
#include <vector>

#include "solids/solid_depth.h"

namespace rindle {

// The order of the characters has to follow the numeric operation codes, or text read by
// boolean_operation_from_text would not convert back to the same character.
char boolean_operation_character(int32_t operation) {
    static const char characters[] = {'+', '*', '-', '^'};
    return operation >= 0 && operation <= 3 ? characters[operation] : '\0';
}

int32_t boolean_operation_from_text(const std::string& text) {
    if (text.size() != 1) return -1;
    switch (text[0]) {
        case '+': return kBooleanUnion;
        case '*': return kBooleanIntersection;
        case '-': return kBooleanDifference;
        case '^': return kBooleanSymmetricDifference;
        default: return -1;
    }
}

ConstructiveSolid::ConstructiveSolid(OperandSet operand1_, OperandSet operand2_, int32_t operation_,
                                     std::shared_ptr<Medium> medium_)
    : Structure3D(ObjectKind::ConstructiveSolid, Structure3DType::ConstructiveSolid, std::move(medium_)),
      operand1(std::move(operand1_)),
      operand2(std::move(operand2_)),
      operation(operation_) {}

// Deeply nested solids release their operands without recursion: operands held only here are
// moved to a list of pending solids whose own sets are emptied in turn.
ConstructiveSolid::~ConstructiveSolid() {
    std::vector<std::shared_ptr<Structure3D>> pending;
    auto take = [&pending](OperandSet& set) {
        for (auto it = set.begin(); it != set.end();) {
            // The iterator advances before its element is extracted, which would invalidate it.
            // Extraction also makes the pointer movable; elements inside a set are const.
            auto node = set.extract(it++);
            // A count of 1 means the extracted node is the last owner. A solid that is also held
            // elsewhere just loses this reference, and a plain solid is released when the node
            // goes out of scope.
            if (node.value().use_count() == 1 && node.value()->structure3d_type == Structure3DType::ConstructiveSolid)
                pending.push_back(std::move(node.value()));
        }
    };
    take(operand1);
    take(operand2);
    while (!pending.empty()) {
        std::shared_ptr<Structure3D> solid = std::move(pending.back());
        pending.pop_back();
        auto& nested = static_cast<ConstructiveSolid&>(*solid);
        // Emptying the sets before the solid is released leaves its own destructor nothing to
        // descend into, so stack use does not grow with the nesting.
        take(nested.operand1);
        take(nested.operand2);
    }
}

// With operands A and a nested solid of B and C, the direct count is 2 and the recursive one 3. A
// nested solid reached through two branches is counted in both.
size_t ConstructiveSolid::operand_count(bool recursive) const {
    if (!recursive) return operand1.size() + operand2.size();
    SolidDepthGuard depth;
    depth.require();
    size_t count = 0;
    for (const OperandSet* set : {&operand1, &operand2})
        for (const auto& member : *set)
            count += member->structure3d_type == Structure3DType::ConstructiveSolid
                         ? static_cast<const ConstructiveSolid&>(*member).operand_count(true)
                         : 1;
    return count;
}

namespace {

Box3i set_bounds(const OperandSet& set, ErrorHandler& error) {
    Box3i box;
    for (const auto& member : set) fold_box(box, member->bounds(error));
    return box;
}

}  // namespace

// Gives an outer box, not a tight one. A difference keeps the first set's box, since subtracting
// cannot enlarge it, and an intersection with an empty second set also falls back to the first
// box.
Box3i ConstructiveSolid::bounds(ErrorHandler& error) {
    SolidDepthGuard depth;
    depth.require();
    Box3i box = set_bounds(operand1, error);
    if (operation == kBooleanUnion || operation == kBooleanSymmetricDifference) {
        fold_box(box, set_bounds(operand2, error));
    } else if (operation == kBooleanIntersection && !operand2.empty()) {
        const Box3i overlap = box.intersection(set_bounds(operand2, error));
        // An overlap without extent along one axis has no volume: 0..10 and 10..20 meet at 10..10,
        // which yields the zero box.
        for (size_t i = 0; i < 3; ++i)
            if (!(overlap.min.values[i] < overlap.max.values[i])) return Box3i(Vector3i{0, 0, 0}, Vector3i{0, 0, 0});
        return overlap;
    }
    return box;
}

// A false result does not prove that there is volume; a difference whose second set covers the
// first is not detected. Boxes that merely touch, such as 0..10 and 10..20, also give false here,
// although bounds returns a zero box for them.
bool constructive_solid_is_empty(ConstructiveSolid& solid, ErrorHandler& error) {
    const bool first_empty = solid.operand1.empty(), second_empty = solid.operand2.empty();
    if (first_empty)
        return second_empty || solid.operation == kBooleanIntersection || solid.operation == kBooleanDifference;
    if (second_empty) return solid.operation == kBooleanIntersection;
    if (solid.operation != kBooleanIntersection) return false;
    const Box3i first = set_bounds(solid.operand1, error);
    const Box3i second = set_bounds(solid.operand2, error);
    for (size_t i = 0; i < 3; ++i)
        if (second.max.values[i] < first.min.values[i] || second.min.values[i] > first.max.values[i]) return true;
    return false;
}

std::shared_ptr<Structure3D> ConstructiveSolid::copy(bool deep, DeepCopyMap& memo) const {
    // The memo comes first so that a solid reached through several parents is copied once and
    // stays shared in the copy. A shallow copy gets new sets holding the same operands.
    if (auto existing = memo.find<Structure3D>(this)) return existing;
    SolidDepthGuard depth;
    depth.require();
    OperandSet first, second;
    if (deep) {
        for (const auto& member : operand1) first.insert(member->copy(true, memo));
        for (const auto& member : operand2) second.insert(member->copy(true, memo));
    } else {
        first = operand1;
        second = operand2;
    }
    auto result = std::make_shared<ConstructiveSolid>(std::move(first), std::move(second), operation, medium);
    memo.insert<Structure3D>(this, result);
    result->copy_properties(*this);
    return result;
}

// Operands match by address, so solids built from equal but distinct operands compare unequal. As
// a set holds no duplicates, equal sizes and membership in one direction are enough.
bool ConstructiveSolid::operator==(const ConstructiveSolid& other) const {
    if (this == &other) return true;
    if (!media_equal(medium, other.medium) || operation != other.operation) return false;
    for (auto [mine, theirs] : {std::pair{&operand1, &other.operand1}, std::pair{&operand2, &other.operand2}}) {
        if (mine->size() != theirs->size()) return false;
        for (const auto& member : *theirs)
            if (!mine->count(member)) return false;
    }
    return true;
}

// The short form prints only the operand counts and returns before the depth guard. The long form
// lists operands in the order of the address-hashed sets, so the text can differ between runs.
std::string ConstructiveSolid::to_string(bool repr) const {
    std::ostringstream out;
    const char op = boolean_operation_character(operation);
    if (!repr) {
        out << "ConstructiveSolid from " << operand1.size() << ' ' << op << ' ' << operand2.size() << " operands";
        return out.str();
    }
    SolidDepthGuard depth;
    depth.require();
    out << "ConstructiveSolid(operation='" << op << '\'';
    int index = 1;
    for (const OperandSet* set : {&operand1, &operand2}) {
        out << ", operand" << index++ << "=[";
        bool first = true;
        for (const auto& member : *set) {
            if (!first) out << ", ";
            first = false;
            out << member->to_string(true);
        }
        out << ']';
    }
    out << ", medium=" << medium_text(medium) << ')';
    return out.str();
}

}  // namespace rindle
