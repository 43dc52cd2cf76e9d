/*
 * Turns the text of a mask expression into a MaskSpec in two stages. The constructor runs a
 * recursive descent over text_, with one method per precedence level from parse_xor down to
 * parse_primary, and leaves a tree of expression nodes in root; to_mask_spec() then converts that
 * tree from the leaves upward. The parse methods share position_ and one convention: a null result
 * without a recorded error means no match, while a recorded error stops the parse. After a
 * mismatch position_ is rewound to a saved value, so that another reading of the same text can be
 * tried.
 */
#include "technology/mask_expression_parser.h"

#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/rounding.h"
#include "core/units.h"
#include "geometry/polygon_boolean.h"
#include "technology/technology.h"

namespace rindle {

namespace {

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Numbers are read with the C conventions whatever locale the process has chosen.
double strtod_c(const char* text, char** end) {
    // In a locale whose decimal separator is a comma, plain strtod would stop at the point and
    // read 0.5 as 0. The C locale object is created once, on the first call; if that fails, the
    // process locale is used.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c_locale ? strtod_l(text, end, c_locale) : std::strtod(text, end);
}

// Lengths that convert to internal units without overflow.
bool is_convertible_length(double um) {
    const double scaled = um * kUnitsPerMicron;
    // NaN and infinity, which strtod accepts as text, fail the first test. The bound 9.2e18 lies
    // just under the int64 maximum of about 9.223e18.
    return std::isfinite(scaled) && std::fabs(scaled) < 9.2e18;
}

// A leaf keeps depth 0 and a missing child counts as 0, so one operation on two leaves has depth 1
// and a + b + c has depth 2.
unsigned deeper(const MaskExpression* a, const MaskExpression* b = nullptr) {
    return 1 + std::max(a ? a->depth : 0u, b ? b->depth : 0u);
}

}  // namespace

MaskSpec BoundsExpression::to_mask_spec() const { return MaskSpec(); }

MaskSpec LayerExpression::to_mask_spec() const { return MaskSpec(layer); }

DilationExpression::DilationExpression(std::unique_ptr<MaskExpression> child, double distance)
    : child(std::move(child)), distance(distance) {
    // The parameter of the same name has been moved from and is null here; without this-> the
    // depth would come out as 1 whatever the child.
    depth = deeper(this->child.get());
}

MaskSpec DilationExpression::to_mask_spec() const {
    return mask_dilated(child->to_mask_spec(), round_half_away(distance * kUnitsPerMicron));
}

TranslationExpression::TranslationExpression(std::unique_ptr<MaskExpression> child, double x, double y)
    : child(std::move(child)), x(x), y(y) {
    depth = deeper(this->child.get());
}

MaskSpec TranslationExpression::to_mask_spec() const {
    MaskSpec mask = child->to_mask_spec();
    // Both the child's translation and the shift can lie near the int64 limits, so the sums are
    // formed in 128 bits and clamped instead of wrapping.
    const __int128 dx = round_half_away(x * kUnitsPerMicron);
    const __int128 dy = round_half_away(y * kUnitsPerMicron);
    mask.translation = Vector2i{clamp_int64(mask.translation.x() + dx), clamp_int64(mask.translation.y() + dy)};
    mask.fields_changed();
    return mask;
}

OperationExpression::OperationExpression(int operation, std::unique_ptr<MaskExpression> left,
                                         std::unique_ptr<MaskExpression> right)
    : operation(operation), left(std::move(left)), right(std::move(right)) {
    depth = deeper(this->left.get(), this->right.get());
}

namespace {

MaskSpec combine_masks(int operation, MaskSpec a, MaskSpec b) {
    switch (operation) {
        case kBooleanIntersection: return mask_intersection(std::move(a), std::move(b));
        case kBooleanDifference: return mask_difference(std::move(a), std::move(b));
        case kBooleanSymmetricDifference: return mask_symmetric_difference(std::move(a), std::move(b));
        default: return mask_union(std::move(a), std::move(b));
    }
}

}  // namespace

// Chains such as a + b + c ... nest on the left, one level per term: the chain is folded in a
// loop from its innermost operation outward instead of recursing once per term.
MaskSpec OperationExpression::to_mask_spec() const {
    // For a + b + c the chain holds (a + b) + c, then a + b, and innermost ends at a. Walking it
    // backward starts from a, adds b, then adds c. Right operands are still converted by
    // recursion, which kMaxDepth bounds for parsed trees.
    std::vector<const OperationExpression*> chain{this};
    const MaskExpression* innermost = left.get();
    while (const auto* operation = dynamic_cast<const OperationExpression*>(innermost)) {
        chain.push_back(operation);
        innermost = operation->left.get();
    }
    MaskSpec mask = innermost->to_mask_spec();
    for (auto step = chain.rbegin(); step != chain.rend(); ++step)
        mask = combine_masks((*step)->operation, std::move(mask), (*step)->right->to_mask_spec());
    return mask;
}

MaskExpressionParser::MaskExpressionParser(std::string text, const Technology* technology)
    : text_(std::move(text)), technology_(technology) {
    // The text ends at its first NUL character, as a C string would.
    text_.resize(std::min(text_.size(), text_.find('\0')));
    skip_whitespace();
    if (position_ == text_.size()) {
        root = std::make_unique<BoundsExpression>();
        return;
    }
    root = parse_xor();
    skip_whitespace();
    // Text left over after a complete expression is an error too, and root then still holds the
    // part that was read, so error must be checked before root is used.
    if (!root || position_ != text_.size()) record_failure(nullptr);
}

void MaskExpressionParser::skip_whitespace() {
    while (position_ < text_.size() && is_whitespace(text_[position_])) ++position_;
}

// Whitespace is skipped before each character of the token, so "* *" is accepted as "**". A
// mismatch undoes this call only; tokens matched by earlier calls stay consumed, which is why
// callers save position_ before a sequence.
bool MaskExpressionParser::accept(const char* token) {
    const size_t start = position_;
    for (; *token; ++token) {
        skip_whitespace();
        if (peek() != *token) {
            position_ = start;
            return false;
        }
        ++position_;
    }
    return true;
}

void MaskExpressionParser::record_failure(const char* reason) {
    // Whitespace is skipped on a local copy, so the parser itself does not move. Positions count
    // from 1: in "(1, 0) x" the tuple ends at index 6, x is at index 7, and the message says
    // position 8.
    size_t at = position_;
    while (at < text_.size() && is_whitespace(text_[at])) ++at;
    std::string message = "Failed parsing expression <" + text_ + ">";
    if (reason) message += std::string(": ") + reason;
    error.set_error(message + " at position " + std::to_string(at + 1) + ".");
}

bool MaskExpressionParser::within_depth(Node& node) {
    // A depth of exactly kMaxDepth passes. The check runs as each node is added, so a tree dropped
    // here is one level over the limit at most and its recursive destruction stays bounded.
    if (node && node->depth > kMaxDepth) {
        record_failure("expression nested too deeply");
        node.reset();
    }
    return node != nullptr;
}

MaskExpressionParser::Node MaskExpressionParser::combine(int operation, Node left, Node right) {
    Node node = std::make_unique<OperationExpression>(operation, std::move(left), std::move(right));
    within_depth(node);
    return node;
}

// Loops instead of recursing on the right operand, which makes a ^ b ^ c group as (a ^ b) ^ c.
// parse_sum and parse_product repeat this pattern for their own operators.
MaskExpressionParser::Node MaskExpressionParser::parse_xor() {
    Node left = parse_sum();
    while (left && !failed()) {
        const size_t before = position_;
        if (!accept("^")) break;
        Node right = parse_sum();
        if (!right) {
            // The operator is given back when no operand follows it, so at the top level the
            // leftover text makes the constructor report the position of the operator itself.
            position_ = before;
            break;
        }
        left = combine(kBooleanSymmetricDifference, std::move(left), std::move(right));
    }
    return failed() ? nullptr : std::move(left);
}

MaskExpressionParser::Node MaskExpressionParser::parse_sum() {
    Node left = parse_product();
    while (left && !failed()) {
        const size_t before = position_;
        int operation;
        if (accept("+")) operation = kBooleanUnion;
        else if (accept("-")) operation = kBooleanDifference;
        else break;
        Node right = parse_product();
        if (!right) {
            position_ = before;
            break;
        }
        left = combine(operation, std::move(left), std::move(right));
    }
    return failed() ? nullptr : std::move(left);
}

MaskExpressionParser::Node MaskExpressionParser::parse_product() {
    Node left = parse_unary();
    while (left && !failed()) {
        const size_t before = position_;
        if (!accept("*")) break;
        Node right = parse_unary();
        if (!right) {
            position_ = before;
            break;
        }
        left = combine(kBooleanIntersection, std::move(left), std::move(right));
    }
    return failed() ? nullptr : std::move(left);
}

MaskExpressionParser::Node MaskExpressionParser::parse_unary() {
    const size_t start = position_;
    // The sign covers one postfixed operand: -A**2 is the bounds minus the dilated A, and -A * B
    // intersects the bounds minus A with B. A second sign in a row does not match, because
    // parse_postfixed accepts none.
    const bool negated = accept("-");
    Node operand = parse_postfixed();
    if (!operand) {
        position_ = start;
        return nullptr;
    }
    if (!negated) return operand;
    return combine(kBooleanDifference, std::make_unique<BoundsExpression>(), std::move(operand));
}

// A primary carries at most one dilation and one translation, in either order. The primary is
// read once and both orders are tried on it.
MaskExpressionParser::Node MaskExpressionParser::parse_postfixed() {
    const size_t start = position_;
    Node node = parse_primary();
    if (!node) {
        position_ = start;
        return nullptr;
    }
    const size_t after_primary = position_;
    double distance = 0;
    if (accept("**") && parse_number(distance)) {
        node = std::make_unique<DilationExpression>(std::move(node), distance);
        if (!within_depth(node)) return nullptr;
        return with_translation(std::move(node));
    }
    // If no number follows "**", the text is rewound to just after the primary and the other order
    // is tried. A number out of range has recorded an error instead, which ends the parse on the
    // next line.
    position_ = after_primary;
    if (failed()) return nullptr;
    return with_dilation(with_translation(std::move(node)));
}

MaskExpressionParser::Node MaskExpressionParser::with_dilation(Node child) {
    if (!child || failed()) return child;
    const size_t start = position_;
    double distance = 0;
    if (!accept("**") || !parse_number(distance)) {
        position_ = start;
        return failed() ? nullptr : std::move(child);
    }
    Node node = std::make_unique<DilationExpression>(std::move(child), distance);
    within_depth(node);
    return node;
}

MaskExpressionParser::Node MaskExpressionParser::with_translation(Node child) {
    if (!child || failed()) return child;
    const size_t start = position_;
    double x = 0, y = 0;
    if (!accept("@") || !accept("(") || !parse_number(x) || !accept(",") || !parse_number(y) || !accept(")")) {
        position_ = start;
        return failed() ? nullptr : std::move(child);
    }
    Node node = std::make_unique<TranslationExpression>(std::move(child), x, y);
    within_depth(node);
    return node;
}

bool MaskExpressionParser::parse_number(double& value) {
    if (failed()) return false;
    const size_t start = position_;
    const bool enclosed = accept("(");
    skip_whitespace();
    const char* begin = text_.c_str() + position_;
    char* end = nullptr;
    const double number = strtod_c(begin, &end);
    if (end == begin) {
        position_ = start;
        return false;
    }
    const size_t number_start = position_;
    position_ += static_cast<size_t>(end - begin);
    // The closing parenthesis is checked before the range, so text that does not fit the grammar
    // is a plain mismatch. A length out of range is an error, reported at the start of the number.
    if (enclosed && !accept(")")) {
        position_ = start;
        return false;
    }
    if (!is_convertible_length(number)) {
        position_ = number_start;
        record_failure("length out of range");
        return false;
    }
    value = number;
    return true;
}

MaskExpressionParser::Node MaskExpressionParser::parse_primary() {
    if (failed()) return nullptr;
    const size_t start = position_;
    // Three forms begin with "(": the empty pair, a layer tuple and a nested expression. The first
    // two are tried before the third because parse_parenthesized would fail on "()" and on "(1,
    // 0)".
    if (accept("(") && accept(")")) return std::make_unique<BoundsExpression>();
    position_ = start;
    if (Node node = parse_layer_tuple()) return node;
    if (Node node = parse_quoted_name()) return node;
    if (failed()) return nullptr;
    return parse_parenthesized();
}

bool MaskExpressionParser::parse_digits(uint32_t& value) {
    skip_whitespace();
    const size_t start = position_;
    uint64_t accumulated = 0;  // wraps like a signed 64-bit accumulator would
    while (peek() >= '0' && peek() <= '9') {
        accumulated = accumulated * 10 + static_cast<uint64_t>(peek() - '0');
        ++position_;
    }
    if (position_ == start || static_cast<int64_t>(accumulated) < 0) return false;
    value = static_cast<uint32_t>(accumulated);
    return true;
}

MaskExpressionParser::Node MaskExpressionParser::parse_layer_tuple() {
    const size_t start = position_;
    Layer layer;
    if (accept("(") && parse_digits(layer.layer) && accept(",") && parse_digits(layer.datatype) && accept(")"))
        return std::make_unique<LayerExpression>(layer);
    position_ = start;
    return nullptr;
}

MaskExpressionParser::Node MaskExpressionParser::parse_quoted_name() {
    const size_t start = position_;
    skip_whitespace();
    const char quote = peek();
    if (quote != '\'' && quote != '"') {
        position_ = start;
        return nullptr;
    }
    ++position_;
    std::string name;
    while (position_ < text_.size() && text_[position_] != quote) {
        // A backslash keeps the next character in the name; the backslash stays as well.
        if (text_[position_] == '\\' && position_ + 1 < text_.size()) name += text_[position_++];
        name += text_[position_++];
    }
    if (position_ >= text_.size()) {
        position_ = start;
        return nullptr;
    }
    ++position_;
    if (!technology_) {
        error.set_error("Technology must be provided to parse layer name '" + name + "'.");
        position_ = start;
        return nullptr;
    }
    Layer layer;
    if (!technology_->find_layer(name, layer)) {
        error.set_error("LayerSpec name '" + name + "' not found in technology '" + technology_->name + "'.");
        position_ = start;
        return nullptr;
    }
    return std::make_unique<LayerExpression>(layer);
}

MaskExpressionParser::Node MaskExpressionParser::parse_parenthesized() {
    const size_t start = position_;
    if (!accept("(")) return nullptr;
    // Each level of parentheses costs a full round of nested calls from parse_xor down to here, so
    // the count bounds stack use. Parentheses add no node, which is why kMaxDepth alone would not
    // catch them.
    if (++parentheses_ > kMaxParentheses) {
        position_ = start;
        record_failure("parentheses nested too deeply");
        return nullptr;
    }
    Node inner = parse_xor();
    --parentheses_;
    if (!inner || !accept(")")) {
        position_ = start;
        return nullptr;
    }
    return inner;
}

}  // namespace rindle
