/*
 * Compiles a formula text into a tree of heap nodes and evaluates that tree. The scanner holds one
 * token of lookahead, and a recursive-descent parser with one function per precedence level builds
 * nodes from it. Failures travel through the scanner: its token becomes Error, the parsing loops
 * stop on it, and expr_compile() releases what was built. Variables are kept as addresses and read
 * at evaluation, so the bound values must outlive the tree and stay in place. A finished tree has
 * its constant parts folded before it is handed to the caller, who releases it with expr_free().
 */
#include "paths/expression_evaluator.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <locale.h>

namespace rindle {

// Function pointers of every arity are kept in one type and cast back by arity when called.
using ExprFunction = void (*)();
using ExprFunction0 = double (*)();
using ExprFunction1 = double (*)(double);
using ExprFunction2 = double (*)(double, double);
using ExprFunction3 = double (*)(double, double, double);

// Selects the valid union member of a node: value for Constant, address for Variable, function for
// Call.
enum class ExprNodeKind : uint8_t { Constant, Variable, Call };

// A node is allocated with room for exactly its arguments, stored right after it.
struct ExprNode {
    ExprNodeKind kind;
    uint8_t arity;
    bool pure;
    uint32_t depth;  // longest path to a leaf, bounded so evaluation cannot exhaust the stack
    union {
        double value;
        const double* address;
        ExprFunction function;
    };

    // The pointers lie in the same allocation, just past the node, so allocate_node() must reserve
    // the room and a node cannot be copied by plain assignment.
    ExprNode** arguments() { return reinterpret_cast<ExprNode**>(this + 1); }
    ExprNode* const* arguments() const { return reinterpret_cast<ExprNode* const*>(this + 1); }
};

namespace {

// Formulas are short; these bounds only keep hostile texts from exhausting the stack.
constexpr int kMaxNesting = 256;
// Needed besides the nesting limit because operator chains deepen the tree without nesting the
// parser. A sum of 2001 plain terms has depth 2000 and is accepted; one more term is refused.
constexpr uint32_t kMaxTreeDepth = 2000;

double fn_add(double a, double b) { return a + b; }
double fn_sub(double a, double b) { return a - b; }
double fn_mul(double a, double b) { return a * b; }
double fn_div(double a, double b) { return a / b; }
// The result takes the sign of the first operand: -7 % 3 gives -1.
double fn_mod(double a, double b) { return std::fmod(a, b); }
double fn_pow(double a, double b) { return std::pow(a, b); }
double fn_negate(double a) { return -a; }
// The comma operator: both sides are evaluated and the right one is the result.
double fn_sequence(double, double b) { return b; }

double fn_abs(double a) { return std::fabs(a); }
double fn_acos(double a) { return std::acos(a); }
// Positive counts as true, so zero, negative numbers and NaN are returned as they are. Both
// arguments have been evaluated before the call; there is no short circuit.
double fn_and(double a, double b) { return a > 0 ? b : a; }
double fn_asin(double a) { return std::asin(a); }
double fn_atan(double a) { return std::atan(a); }
double fn_atan2(double y, double x) { return std::atan2(y, x); }
double fn_ceil(double a) { return std::ceil(a); }
double fn_cos(double a) { return std::cos(a); }
double fn_cosh(double a) { return std::cosh(a); }
double fn_e() { return 2.718281828459045; }
double fn_exp(double a) { return std::exp(a); }
double fn_floor(double a) { return std::floor(a); }
// A NaN condition selects b, because the comparison with 0 is false.
double fn_if(double c, double a, double b) { return c > 0 ? a : b; }
double fn_log(double a) { return std::log(a); }
double fn_log10(double a) { return std::log10(a); }
double fn_max(double a, double b) { return std::fmax(a, b); }
double fn_min(double a, double b) { return std::fmin(a, b); }
double fn_or(double a, double b) { return a > 0 ? a : b; }
double fn_pi() { return 3.141592653589793; }
double fn_sin(double a) { return std::sin(a); }
double fn_sinh(double a) { return std::sinh(a); }
double fn_sqrt(double a) { return std::sqrt(a); }
double fn_tan(double a) { return std::tan(a); }
double fn_tanh(double a) { return std::tanh(a); }

// The pointer may be called only after a cast back to its real type, so the arity recorded beside
// it must match the function's signature.
template <class F>
ExprFunction erase(F f) {
    return reinterpret_cast<ExprFunction>(f);
}

struct ExprBuiltin {
    const char* name;
    int arity;
    ExprFunction function;
};

// Sorted by name in byte order for the binary search; every entry is pure.
const ExprBuiltin expr_builtins[] = {
    {"abs", 1, erase(fn_abs)},     {"acos", 1, erase(fn_acos)}, {"and", 2, erase(fn_and)},
    {"asin", 1, erase(fn_asin)},   {"atan", 1, erase(fn_atan)}, {"atan2", 2, erase(fn_atan2)},
    {"ceil", 1, erase(fn_ceil)},   {"cos", 1, erase(fn_cos)},   {"cosh", 1, erase(fn_cosh)},
    {"e", 0, erase(fn_e)},         {"exp", 1, erase(fn_exp)},   {"floor", 1, erase(fn_floor)},
    {"if", 3, erase(fn_if)},       {"ln", 1, erase(fn_log)},    {"log", 1, erase(fn_log)},
    {"log10", 1, erase(fn_log10)}, {"max", 2, erase(fn_max)},   {"min", 2, erase(fn_min)},
    {"or", 2, erase(fn_or)},       {"pi", 0, erase(fn_pi)},     {"pow", 2, erase(fn_pow)},
    {"sin", 1, erase(fn_sin)},     {"sinh", 1, erase(fn_sinh)}, {"sqrt", 1, erase(fn_sqrt)},
    {"tan", 1, erase(fn_tan)},     {"tanh", 1, erase(fn_tanh)},
};
constexpr int kBuiltinCount = sizeof(expr_builtins) / sizeof(expr_builtins[0]);

// The name is a slice of the formula text and is not terminated at length. Searching "log" visits
// "if", "pi", "log10" and "ln" before it finds "log".
const ExprBuiltin* find_builtin(const char* name, size_t length) {
    int low = 0, high = kBuiltinCount - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        const char* candidate = expr_builtins[middle].name;
        int order = std::strncmp(candidate, name, length);
        // Equal over length characters is not yet a match: "log10" agrees with "log" on three, so
        // it is ordered after the name and the search moves left.
        if (order == 0 && candidate[length] != '\0') order = 1;  // candidate is longer
        if (order == 0) return &expr_builtins[middle];
        if (order < 0) low = middle + 1;
        else high = middle - 1;
    }
    return nullptr;
}

enum class TokenKind { End, Error, Separator, Open, Close, Number, Variable, Infix, Function };

// State shared by the parsing functions. The token is the next one not yet consumed, and number,
// variable, infix and builtin are meaningful just for the token kind that sets them; otherwise
// they hold leftovers from earlier tokens.
struct ExprScanner {
    const char* start;
    const char* position;
    TokenKind token = TokenKind::Error;
    double number = 0;
    double* variable = nullptr;
    char infix = 0;  // the operator character of an infix token
    const ExprBuiltin* builtin = nullptr;
    const ExprBinding* bindings;
    int binding_count;
    int nesting = 0;
    bool out_of_memory = false;
};

// Numbers are read as in the "C" locale whatever the process locale says.
locale_t c_numeric_locale() {
    // Created once on first use and kept for the life of the process; if creation fails, the
    // scanner falls back to strtod and the process locale.
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

void expr_scan_token(ExprScanner& s) {
    while (*s.position == ' ' || *s.position == '\t' || *s.position == '\n' || *s.position == '\r') ++s.position;
    char c = *s.position;
    // The position stays on the terminator, so scanning again yields End again.
    if (c == '\0') {
        s.token = TokenKind::End;
        return;
    }
    if (is_ascii_digit(c) || c == '.') {
        char* end = nullptr;
        locale_t locale = c_numeric_locale();
        // Takes the longest number strtod accepts, including exponents such as 1e3. In "2e" it
        // stops after the 2, and the e that follows is a token of its own, which the parser
        // rejects for want of an operator.
        s.number = locale ? strtod_l(s.position, &end, locale) : std::strtod(s.position, &end);
        s.position = end;  // a lone "." converts nothing and the position stays
        s.token = TokenKind::Number;
        return;
    }
    if (is_ascii_letter(c)) {
        const char* begin = s.position;
        while (is_ascii_letter(*s.position) || is_ascii_digit(*s.position) || *s.position == '_') ++s.position;
        size_t length = static_cast<size_t>(s.position - begin);
        // Bindings are searched before the built-in functions and in order, so a parameter named
        // "e" hides the constant, and the first of two equal names wins.
        for (int i = 0; i < s.binding_count; ++i) {
            const char* name = s.bindings[i].name;
            // The terminator check demands a full match; without it the identifier "ab" would also
            // match a binding named "abc".
            if (name && std::strncmp(name, begin, length) == 0 && name[length] == '\0') {
                s.token = TokenKind::Variable;
                s.variable = s.bindings[i].value;
                return;
            }
        }
        s.builtin = find_builtin(begin, length);
        s.token = s.builtin ? TokenKind::Function : TokenKind::Error;
        return;
    }
    // Consumed before the character is judged, so an error position lies just past the offending
    // character.
    ++s.position;
    switch (c) {
        case '+':
        case '-':
        case '*':
        case '/':
        case '^':
        case '%':
            s.token = TokenKind::Infix;
            s.infix = c;
            break;
        case '(': s.token = TokenKind::Open; break;
        case ')': s.token = TokenKind::Close; break;
        case ',': s.token = TokenKind::Separator; break;
        default: s.token = TokenKind::Error; break;
    }
}

void mark_error(ExprScanner& s) { s.token = TokenKind::Error; }

// Kind and union are left for the caller to fill in. The argument slots start as null, which
// expr_free() accepts.
ExprNode* allocate_node(ExprScanner& s, int arity) {
    auto* node = static_cast<ExprNode*>(std::malloc(sizeof(ExprNode) + static_cast<size_t>(arity) * sizeof(ExprNode*)));
    if (!node) {
        s.out_of_memory = true;
        mark_error(s);
        return nullptr;
    }
    node->arity = static_cast<uint8_t>(arity);
    node->pure = true;
    node->depth = 0;
    for (int i = 0; i < arity; ++i) node->arguments()[i] = nullptr;
    return node;
}

ExprNode* make_constant(ExprScanner& s, double value) {
    ExprNode* node = allocate_node(s, 0);
    if (!node) return nullptr;
    node->kind = ExprNodeKind::Constant;
    node->value = value;
    return node;
}

ExprNode* make_variable(ExprScanner& s, const double* address) {
    ExprNode* node = allocate_node(s, 0);
    if (!node) return nullptr;
    node->kind = ExprNodeKind::Variable;
    node->address = address;
    return node;
}

// Takes ownership of the arguments: on failure (null argument, no memory, too deep) they are
// released and null is returned with the error marked.
ExprNode* make_call(ExprScanner& s, ExprFunction function, int arity, ExprNode* a = nullptr, ExprNode* b = nullptr,
                    ExprNode* c = nullptr) {
    ExprNode* arguments[3] = {a, b, c};
    bool complete = true;
    uint32_t depth = 0;
    for (int i = 0; i < arity; ++i) {
        // A leaf has depth 0 and a call one more than its deepest argument.
        if (!arguments[i]) complete = false;
        else if (arguments[i]->depth + 1 > depth) depth = arguments[i]->depth + 1;
    }
    ExprNode* node = nullptr;
    // A tree that is too deep fails without setting out_of_memory, so the caller gets a text
    // position instead of -1.
    if (complete && depth <= kMaxTreeDepth) node = allocate_node(s, arity);
    if (!node) {
        for (int i = 0; i < arity; ++i) expr_free(arguments[i]);
        mark_error(s);
        return nullptr;
    }
    node->kind = ExprNodeKind::Call;
    node->function = function;
    node->depth = depth;
    for (int i = 0; i < arity; ++i) node->arguments()[i] = arguments[i];
    return node;
}

ExprNode* make_operator(ExprScanner& s, char op, ExprNode* left, ExprNode* right) {
    ExprFunction function = nullptr;
    switch (op) {
        case '+': function = erase(fn_add); break;
        case '-': function = erase(fn_sub); break;
        case '*': function = erase(fn_mul); break;
        case '/': function = erase(fn_div); break;
        case '%': function = erase(fn_mod); break;
        // Reached for '^', the one infix character without a case of its own.
        default: function = erase(fn_pow); break;
    }
    return make_call(s, function, 2, left, right);
}

ExprNode* negate(ExprScanner& s, ExprNode* operand) { return make_call(s, erase(fn_negate), 1, operand); }

ExprNode* parse_sequence(ExprScanner& s);
ExprNode* parse_sum(ExprScanner& s);

// Both checks are needed, because infix keeps its old character after other tokens are read.
bool at_infix(const ExprScanner& s, char op) { return s.token == TokenKind::Infix && s.infix == op; }

// An operand that cannot be built: the error is marked and NaN takes its place, so that the
// callers unwind normally.
ExprNode* placeholder(ExprScanner& s) {
    mark_error(s);
    return make_constant(s, std::numeric_limits<double>::quiet_NaN());
}

ExprNode* parse_signed(ExprScanner& s, bool& negated);

// Expects the first token of the operand to be loaded already and, on success, leaves the token
// after it loaded. The nesting count is restored on both ways out.
ExprNode* parse_primary(ExprScanner& s) {
    if (++s.nesting > kMaxNesting) {
        --s.nesting;
        return placeholder(s);
    }
    ExprNode* node = nullptr;
    switch (s.token) {
        case TokenKind::Number:
            node = make_constant(s, s.number);
            // After a failed allocation the token is Error; scanning on would overwrite it and
            // lose the failure.
            if (node) expr_scan_token(s);
            break;
        case TokenKind::Variable:
            node = make_variable(s, s.variable);
            if (node) expr_scan_token(s);
            break;
        case TokenKind::Function: {
            // Saved first because the next scan may meet another function name, as in "sin cos u",
            // and replace s.builtin.
            const ExprBuiltin* builtin = s.builtin;
            expr_scan_token(s);
            if (builtin->arity == 0) {
                node = make_call(s, builtin->function, 0);
                // The parentheses are optional for functions without arguments: both "pi" and
                // "pi()" are accepted.
                if (node && s.token == TokenKind::Open) {
                    expr_scan_token(s);
                    if (s.token == TokenKind::Close) expr_scan_token(s);
                    else mark_error(s);
                }
            } else if (builtin->arity == 1) {
                bool negated = false;
                // One-argument functions take a signed primary, so parentheses are optional and
                // the call binds tighter than '^': "sin u^2" is the square of sin u.
                ExprNode* argument = parse_signed(s, negated);
                if (negated) argument = negate(s, argument);
                node = make_call(s, builtin->function, 1, argument);
            } else {
                ExprNode* arguments[3] = {nullptr, nullptr, nullptr};
                bool complete = s.token == TokenKind::Open;
                if (!complete) mark_error(s);
                for (int i = 0; complete && i < builtin->arity; ++i) {
                    expr_scan_token(s);
                    // Arguments are parsed at the sum level so that a comma ends the argument; the
                    // sequence level would swallow it as the comma operator.
                    arguments[i] = parse_sum(s);
                    if (i + 1 < builtin->arity && s.token != TokenKind::Separator) {
                        mark_error(s);
                        complete = false;
                    }
                }
                if (complete) {
                    // A further comma here means too many arguments and is an error like any other
                    // token.
                    if (s.token == TokenKind::Close) expr_scan_token(s);
                    else mark_error(s);
                }
                if (s.token == TokenKind::Error) {
                    // The arguments have no owner yet, so they are released here; slots that were
                    // not reached are null.
                    for (ExprNode* argument : arguments) expr_free(argument);
                    node = make_constant(s, std::numeric_limits<double>::quiet_NaN());
                    mark_error(s);
                } else {
                    node = make_call(s, builtin->function, builtin->arity, arguments[0], arguments[1], arguments[2]);
                }
            }
            break;
        }
        case TokenKind::Open:
            expr_scan_token(s);
            // Inside plain parentheses a comma is the sequence operator, so "(1, 2)" has the value
            // 2.
            node = parse_sequence(s);
            if (s.token == TokenKind::Close) expr_scan_token(s);
            else mark_error(s);
            break;
        default: node = placeholder(s); break;
    }
    --s.nesting;
    return node;
}

// { "+" | "-" } primary; `negated` tells whether an odd number of minus signs preceded it.
ExprNode* parse_signed(ExprScanner& s, bool& negated) {
    negated = false;
    // A loop rather than recursion, so a long run of signs uses no nesting; "--3" ends with
    // negated false.
    while (at_infix(s, '+') || at_infix(s, '-')) {
        if (s.infix == '-') negated = !negated;
        expr_scan_token(s);
    }
    return parse_primary(s);
}

// signed { "^" signed }, right-associative; a negation of the first operand applies to the
// whole chain (-2^2 is -4), those of later operands stay with them (2^-2^2 is 16).
ExprNode* parse_chain(ExprScanner& s) {
    bool first_negated = false;
    ExprNode* first = parse_signed(s, first_negated);
    // Without a '^' the sign applies to this operand alone, which is the same rule for a chain of
    // one.
    if (!at_infix(s, '^')) return first_negated ? negate(s, first) : first;

    // Collect the operands, then fold them from the right.
    struct Operand {
        ExprNode* node;
    };
    // Up to 16 operands stay on the stack; longer chains move to a heap buffer that doubles in
    // size.
    Operand small[16];
    Operand* operands = small;
    size_t count = 0, capacity = 16;
    bool failed = false;
    operands[count++] = {first};
    while (!failed && at_infix(s, '^')) {
        expr_scan_token(s);
        bool negated = false;
        ExprNode* operand = parse_signed(s, negated);
        if (negated) operand = negate(s, operand);
        if (count == capacity) {
            size_t bigger = capacity * 2;
            auto* grown = static_cast<Operand*>(std::malloc(bigger * sizeof(Operand)));
            if (!grown) {
                s.out_of_memory = true;
                mark_error(s);
                // This operand is not in the array yet, so the cleanup after the loop would miss
                // it.
                expr_free(operand);
                failed = true;
                break;
            }
            std::memcpy(grown, operands, count * sizeof(Operand));
            if (operands != small) std::free(operands);
            operands = grown;
            capacity = bigger;
        }
        operands[count++] = {operand};
    }
    ExprNode* result = nullptr;
    if (failed) {
        for (size_t i = 0; i < count; ++i) expr_free(operands[i].node);
    } else {
        result = operands[count - 1].node;
        // Starts from the last operand and works left, so 2^3^2 becomes 2^(3^2) = 512. If a node
        // cannot be built, the result is null and the remaining calls release their left operands.
        for (size_t i = count - 1; i-- > 0;) result = make_operator(s, '^', operands[i].node, result);
        if (first_negated) result = negate(s, result);
    }
    if (operands != small) std::free(operands);
    return result;
}

// operand { op operand } for the operators in `operators`, left-associative.
template <ExprNode* (*Operand)(ExprScanner&)>
ExprNode* parse_left_associative(ExprScanner& s, const char* operators) {
    // Operand is the parser of the next tighter level. Extending the left side in a loop gives
    // (8-3)-2 = 3 for "8-3-2".
    ExprNode* node = Operand(s);
    // The token test must come first: strchr also finds the terminating NUL, which is the initial
    // value of infix.
    while (s.token == TokenKind::Infix && std::strchr(operators, s.infix)) {
        // Saved because the scans below overwrite s.infix before the node is built.
        char op = s.infix;
        expr_scan_token(s);
        ExprNode* right = Operand(s);
        node = make_operator(s, op, node, right);
    }
    return node;
}

ExprNode* parse_product(ExprScanner& s) { return parse_left_associative<parse_chain>(s, "*/%"); }

ExprNode* parse_sum(ExprScanner& s) { return parse_left_associative<parse_product>(s, "+-"); }

ExprNode* parse_sequence(ExprScanner& s) {
    ExprNode* node = parse_sum(s);
    while (s.token == TokenKind::Separator) {
        expr_scan_token(s);
        ExprNode* right = parse_sum(s);
        // Groups to the left, so a chain of commas yields its last value.
        node = make_call(s, erase(fn_sequence), 2, node, right);
    }
    return node;
}

// The arity picks the signature to cast back to; the default case handles three arguments.
// Recursion through expr_evaluate() goes no deeper than the depth bound enforced by make_call().
double call_node(const ExprNode* node) {
    ExprNode* const* arguments = node->arguments();
    switch (node->arity) {
        case 0: return reinterpret_cast<ExprFunction0>(node->function)();
        case 1: return reinterpret_cast<ExprFunction1>(node->function)(expr_evaluate(arguments[0]));
        case 2: {
            double a = expr_evaluate(arguments[0]);
            double b = expr_evaluate(arguments[1]);
            return reinterpret_cast<ExprFunction2>(node->function)(a, b);
        }
        default: {
            double a = expr_evaluate(arguments[0]);
            double b = expr_evaluate(arguments[1]);
            double c = expr_evaluate(arguments[2]);
            return reinterpret_cast<ExprFunction3>(node->function)(a, b, c);
        }
    }
}

// Bottom-up: a pure call whose arguments are all constants becomes a constant.
void expr_fold_constants(ExprNode* node) {
    if (node->kind != ExprNodeKind::Call || !node->pure) return;
    bool all_constant = true;
    for (int i = 0; i < node->arity; ++i) {
        ExprNode* argument = node->arguments()[i];
        // Runs for each argument even after a non-constant one was found, so constant parts are
        // folded anywhere in the tree: "u*(2+3)" becomes u*5, whereas "u*2*3" stays as (u*2)*3.
        expr_fold_constants(argument);
        if (argument->kind != ExprNodeKind::Constant) all_constant = false;
    }
    if (!all_constant) return;
    double value = call_node(node);
    // Must come before kind and arity change, since expr_free_arguments() relies on both to find
    // the children.
    expr_free_arguments(node);
    node->kind = ExprNodeKind::Constant;
    node->arity = 0;
    node->depth = 0;
    // The value shares storage with the function pointer, so it is written after the call has been
    // made.
    node->value = value;
}

}  // namespace

// Returns an owned tree, or null on failure. The reported position is 0 on success, -1 when memory
// ran out, and otherwise the number of characters consumed, held between 1 and the largest int.
// For "2*foo" with foo unbound it is 5, just past the name; an empty text gives 1.
ExprNode* expr_compile(const char* text, const ExprBinding* bindings, int binding_count, int* error_position) {
    if (error_position) *error_position = 0;
    if (!text) {
        if (error_position) *error_position = 1;
        return nullptr;
    }
    ExprScanner s{text, text};
    s.bindings = bindings;
    s.binding_count = bindings ? binding_count : 0;
    expr_scan_token(s);
    ExprNode* root = parse_sequence(s);
    // A non-null root is not enough: "1 2" parses the 1 and stops at the second number, and
    // placeholders can leave a tree behind an Error token.
    if (s.token != TokenKind::End || !root) {
        expr_free(root);
        if (error_position) {
            long position = static_cast<long>(s.position - s.start);
            if (s.out_of_memory) *error_position = -1;
            else
                *error_position = position <= 0
                                      ? 1
                                      : (position > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                                                    : static_cast<int>(position));
        }
        return nullptr;
    }
    expr_fold_constants(root);
    return root;
}

double expr_evaluate(const ExprNode* root) {
    // A missing tree evaluates to NaN rather than failing.
    if (!root) return std::numeric_limits<double>::quiet_NaN();
    switch (root->kind) {
        case ExprNodeKind::Constant: return root->value;
        case ExprNodeKind::Variable: return *root->address;
        default: return call_node(root);
    }
}

// Releases the children but keeps the node itself, which lets folding turn a call into a constant
// in place. The slots are cleared so that no dangling pointer remains.
void expr_free_arguments(ExprNode* node) {
    if (!node || node->kind != ExprNodeKind::Call) return;
    for (int i = 0; i < node->arity; ++i) {
        expr_free(node->arguments()[i]);
        node->arguments()[i] = nullptr;
    }
}

// Accepts null, which the error paths of the parser rely on.
void expr_free(ExprNode* root) {
    if (!root) return;
    expr_free_arguments(root);
    std::free(root);
}

}  // namespace rindle
