#pragma once
// The small arithmetic language of expressions: compile a formula text once into a tree
// bound to the caller's doubles, then evaluate it as often as those doubles change.
//
// Syntax: numbers, bound variables, + - * / % ^ (power, right-associative), unary signs,
// parentheses, the comma (value of the last operand) and 26 built-ins
// (e, pi, abs, acos, and, asin, atan, atan2, ceil, cos, cosh, exp, floor, if, ln, log,
// log10, max, min, or, pow, sin, sinh, sqrt, tan, tanh). There is no Python involved.
#include <memory>

namespace rindle {

// One variable visible to a formula. The table is read only while compiling; the doubles
// must stay at their address as long as a tree compiled against them is evaluated.
struct ExprBinding {
    const char* name;  // matched exactly against identifiers
    double* value;
};

struct ExprNode;

// The root of the compiled tree, or null. On success *error_position is 0; when the text is
// not a complete expression it is the position (from 1) at which parsing stopped; when memory
// runs out it is -1. `error_position` may be null.
ExprNode* expr_compile(const char* text, const ExprBinding* bindings, int binding_count, int* error_position);

// The tree's value with the current values of its variables; NaN for a null tree.
double expr_evaluate(const ExprNode* root);

// Releases a tree (null allowed).
void expr_free(ExprNode* root);

// Releases only the argument subtrees of a call node.
void expr_free_arguments(ExprNode* node);

struct ExprNodeDeleter {
    void operator()(ExprNode* node) const { expr_free(node); }
};
using CompiledFormula = std::unique_ptr<ExprNode, ExprNodeDeleter>;

}  // namespace rindle
