#pragma once
// Mask expressions written as text, for example "('SLAB' - 'WG_CORE') * (9, 10)".
//
// Grammar, lowest precedence first; two-operand operators are left-associative and whitespace
// (space, tab, line feed, carriage return) may stand before every token:
//
//     expression := xor                    (only whitespace: the bounds)
//     xor        := sum ('^' sum)*
//     sum        := product (('+' | '-') product)*
//     product    := unary ('*' unary)*
//     unary      := ['-'] postfixed        ("-X" is the bounds minus X)
//     postfixed  := primary '**' number ['@' pair] | primary ['@' pair] ['**' number]
//     primary    := '(' ')' | '(' digits ',' digits ')' | quoted name | '(' xor ')'
//     number     := strtod number, optionally in one pair of parentheses
//
// Quoted names (single or double quotes; a backslash keeps the next character in the name and
// stays in it too) are layer names resolved through a technology. The text is read once into a
// small tree of MaskExpression nodes, which then converts bottom-up into a MaskSpec with the
// combination operations, so a parsed mask is simplified like one built with the operators.
#include <memory>
#include <string>

#include "core/error_handler.h"
#include "core/layer.h"
#include "technology/mask_spec.h"

namespace rindle {

class Technology;

class MaskExpression {
public:
    virtual ~MaskExpression() = default;
    virtual MaskSpec to_mask_spec() const = 0;

    // Longest path to a leaf; bounded so that conversion and destruction stay shallow.
    unsigned depth = 0;
};

// The component's bounds.
class BoundsExpression : public MaskExpression {
public:
    MaskSpec to_mask_spec() const override;
};

class LayerExpression : public MaskExpression {
public:
    explicit LayerExpression(const Layer& layer) : layer(layer) {}
    MaskSpec to_mask_spec() const override;
    Layer layer;
};

// Grown (shrunk when negative) by a distance in um.
class DilationExpression : public MaskExpression {
public:
    DilationExpression(std::unique_ptr<MaskExpression> child, double distance);
    MaskSpec to_mask_spec() const override;
    std::unique_ptr<MaskExpression> child;
    double distance;
};

// Moved by (x, y) in um, added to the child's own translation.
class TranslationExpression : public MaskExpression {
public:
    TranslationExpression(std::unique_ptr<MaskExpression> child, double x, double y);
    MaskSpec to_mask_spec() const override;
    std::unique_ptr<MaskExpression> child;
    double x, y;
};

// A BooleanOperation code (union, intersection, difference, symmetric difference).
class OperationExpression : public MaskExpression {
public:
    OperationExpression(int operation, std::unique_ptr<MaskExpression> left, std::unique_ptr<MaskExpression> right);
    MaskSpec to_mask_spec() const override;
    int operation;
    std::unique_ptr<MaskExpression> left;
    std::unique_ptr<MaskExpression> right;
};

// One parse: the constructor reads the whole text. Afterwards `error` says whether it failed;
// when it holds no error, `root` is the parsed expression.
class MaskExpressionParser {
public:
    // Names are looked up in the technology's layers; without a technology every name is an error.
    MaskExpressionParser(std::string text, const Technology* technology);

    ErrorHandler error;
    std::unique_ptr<MaskExpression> root;

    // Limits that keep hostile texts from exhausting the stack or taking quadratic time.
    static constexpr int kMaxParentheses = 200;
    static constexpr unsigned kMaxDepth = 1000;

private:
    using Node = std::unique_ptr<MaskExpression>;

    char peek() const { return position_ < text_.size() ? text_[position_] : '\0'; }
    void skip_whitespace();
    // Skips whitespace, then consumes `token` when it comes next.
    bool accept(const char* token);
    bool failed() const { return error.has_error(); }
    // Records the depth error when `node` is too deep; false (node dropped) in that case.
    bool within_depth(Node& node);
    void record_failure(const char* reason);

    Node parse_xor();
    Node parse_sum();
    Node parse_product();
    Node parse_unary();
    Node parse_postfixed();
    Node parse_primary();
    Node parse_layer_tuple();
    Node parse_quoted_name();
    Node parse_parenthesized();
    Node with_dilation(Node child);
    Node with_translation(Node child);
    bool parse_number(double& value);
    bool parse_digits(uint32_t& value);
    Node combine(int operation, Node left, Node right);

    std::string text_;
    const Technology* technology_;
    size_t position_ = 0;
    int parentheses_ = 0;
};

}  // namespace rindle
