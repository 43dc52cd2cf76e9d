/*
 * Checks that formula texts compile and then evaluate against doubles the caller owns.
 * expr_compile takes the text, an array of name and address pairs with its length, and an optional
 * place for a position; expr_evaluate reads the doubles through those addresses on each call. A
 * failed compile gives null and a position counted from 1, a successful one writes 0.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "paths/expression_evaluator.h"

using rindle::CompiledFormula;
using rindle::expr_compile;
using rindle::expr_evaluate;
using rindle::ExprBinding;

TEST(ExpressionEvaluator, EmptyAndNullTexts) {
    int position = 0;
    EXPECT_EQ(expr_compile("", nullptr, 0, &position), nullptr);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(expr_compile(nullptr, nullptr, 0, &position), nullptr);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(expr_compile("1 +", nullptr, 0, nullptr), nullptr);  // no position wanted
    EXPECT_TRUE(std::isnan(expr_evaluate(nullptr)));
}

TEST(ExpressionEvaluator, BoundVariablesAreReadAtEveryEvaluation) {
    double x = 2, y = 10;
    // x is bound twice and the first binding wins: 2 * 2 * 3 + 10 = 22, where the last would give
    // 70.
    ExprBinding bindings[] = {{"x", &x}, {"y", &y}, {"x", &y}};
    int position = -5;
    CompiledFormula formula(expr_compile("x * 2 * 3 + y", bindings, 3, &position));
    ASSERT_TRUE(formula);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(expr_evaluate(formula.get()), 22);
    x = -1;
    y = 0.5;
    EXPECT_EQ(expr_evaluate(formula.get()), -5.5);
}

TEST(ExpressionEvaluator, OnlyTheGivenBindingsAreVisible) {
    double x = 1, y = 2;
    ExprBinding bindings[] = {{"x", &x}, {"y", &y}};
    int position = 0;
    EXPECT_EQ(expr_compile("x + y", bindings, 1, &position), nullptr);
    EXPECT_EQ(position, 5);
    CompiledFormula formula(expr_compile("x + x", bindings, 1, &position));
    EXPECT_EQ(expr_evaluate(formula.get()), 2);
}

TEST(ExpressionEvaluator, NumbersIgnoreTheProcessLocale) {
    // With a decimal comma in force, strtod would stop at the point and read 1.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no locale with a decimal comma";
    CompiledFormula formula(expr_compile("1.25e1", nullptr, 0, nullptr));
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(expr_evaluate(formula.get()), 12.5);
}
