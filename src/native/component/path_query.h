#pragma once
// Search of a component hierarchy for ports, 3D ports and terminals by a path of name patterns:
// every term but the last names placed components (optionally one instance of them), the last
// names the ports and terminals; an any-depth step lets the terms after it match at any level.
// The results are new copies placed in the coordinates of the component the search started from.
#include <cstdint>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/error_handler.h"

namespace rindle {

class Component;
class Reference;
class Port;
class Port3D;
class Terminal;

// Index of the any-depth step (whose pattern is never used).
inline constexpr int64_t kQueryAnyDepth = std::numeric_limits<int64_t>::min();

struct QueryTerm {
    // Matched against whole names (ECMAScript grammar).
    std::regex pattern;
    // Negative: every match; n >= 0: only the match counted n (see component_query).
    int64_t index = -1;

    bool is_any_depth() const { return index == kQueryAnyDepth; }
};

extern const QueryTerm query_any_depth_step;

// Longest pattern accepted: the pattern compiler recurses once per element.
inline constexpr size_t kQueryPatternLimit = 4096;

// Compiles an ECMAScript pattern for matching in time and stack polynomial in the name's length
// (whatever the name); false for a pattern that does not compile, is longer than
// kQueryPatternLimit, or uses back-references (which only backtracking could match).
bool compile_query_pattern(const std::string& text, std::regex& out);

struct QueryResults {
    std::vector<std::shared_ptr<Port>> ports;
    std::vector<std::shared_ptr<Port3D>> ports_3d;
    std::vector<std::shared_ptr<Terminal>> terminals;
};

// Appends the matches of the terms [first, last) below the component, depth first. On the last
// term the index counts items of one name in the order planar ports, 3D ports, terminals; on
// the other terms it counts the instances of references to components of one name, across the
// component's references in order and within each repetition.
void component_query(const Component& component, const QueryTerm* first, const QueryTerm* last, QueryResults& out,
                     ErrorHandler& error);
// The component's matches placed once per element, in index order.
void reference_query(const Reference& reference, const QueryTerm* first, const QueryTerm* last, QueryResults& out,
                     ErrorHandler& error);

}  // namespace rindle
