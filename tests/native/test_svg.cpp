/*
 * Compares the SVG text made for pictures with exact strings, from single numbers up to whole
 * documents. A bounding box gives the view box, that and the scaling give the stroke width, and
 * symbols, dashes and hatch cells are multiples of the stroke width. The expected numbers
 * therefore depend on each other: a change to the margin or the stroke rule shifts nearly all of
 * them.
 */
#include <gtest/gtest.h>

#include <string>

#include "geometry/svg.h"

using namespace rindle;

namespace {

// The text between `before` and the next `after` in `text` (empty when absent).
std::string between(const std::string& text, const std::string& before, const std::string& after) {
    // The search for `after` starts behind `before`, so a mark that also occurs earlier does no
    // harm. If only `after` is missing, the count is huge and substr gives the rest of the text.
    size_t start = text.find(before);
    if (start == std::string::npos) return "";
    start += before.size();
    return text.substr(start, text.find(after, start) - start);
}

const Box2d kRectangle2x1({-1, -0.5}, {1, 0.5});

}  // namespace

TEST(Svg, Numbers) {
    EXPECT_EQ(svg_number(1), "1.000000");
    EXPECT_EQ(svg_number(-0.5), "-0.500000");
    // Six decimals are kept, so 1e-7 rounds to zero and, below, .1234567 rounds up to .123457.
    EXPECT_EQ(svg_number(1e-7), "0.000000");
    EXPECT_EQ(svg_number(123456.1234567), "123456.123457");
    // The default format prints 0.5 and 0.25 without padding; a fixed format left behind would
    // turn the last number into 0.250000.
    std::ostringstream out;
    out << 0.5 << ' ';
    write_svg_number(out, 2);
    out << ' ' << 0.25;  // the stream's own format is restored
    EXPECT_EQ(out.str(), "0.5 2.000000 0.25");
}

TEST(Svg, ViewBoxAndFrame) {
    // The margin is 0.1 on each side, 5% of the width 2: x starts at -1 - 0.1 and the width is 2 +
    // 2 * 0.1 = 2.2.
    auto v = svg_view_box(kRectangle2x1);
    EXPECT_NEAR(v[0], -1.1, 1e-12);
    EXPECT_NEAR(v[1], -0.6, 1e-12);
    EXPECT_NEAR(v[2], 2.2, 1e-12);
    EXPECT_NEAR(v[3], 1.2, 1e-12);
    // 1% of the view box height: 0.01 * 1.2 = 0.012.
    EXPECT_NEAR(svg_stroke_width(kRectangle2x1, 1.0), 0.012, 1e-15);

    std::string doc = make_svg_document("<rect />", kRectangle2x1, "", "", 1.0);
    // rfind with position 0 can match only at the start, so a result of 0 means that the document
    // begins with this text.
    EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><svg xmlns=\"http://www.w3.org/2000/svg\" "
                        "xmlns:xlink=\"http://www.w3.org/1999/xlink\" height=\"10.000000rem\" "
                        "viewBox=\"-1.100000 -0.600000 2.200000 1.200000\"><style>path{fill:#535e59;"
                        "fill-opacity:0.094;stroke:#535e59;stroke-width:0.012000;}rect{",
                        0),
              0u);
    EXPECT_NE(doc.find("<g transform=\"scale(1 -1)\"><rect /></g></svg>"), std::string::npos);
    EXPECT_EQ(doc.find('\n'), std::string::npos);
    // Dashes are 5 stroke widths long with gaps of 3: 5 * 0.012 = 0.06 and 3 * 0.012 = 0.036.
    EXPECT_NE(doc.find(".dashed{stroke-dasharray:0.060000,0.036000;}"), std::string::npos);
    // The port arrow is 6 stroke widths long (0.072) and reaches 4 (0.048) to either side.
    EXPECT_NE(doc.find("<path id=\"port-symbol\" class=\"port\" d=\"M 0,-0.048000 L 0.072000,0 0,0.048000\" />"),
              std::string::npos);
    EXPECT_NE(doc.find("r=\"0.025200\" />"), std::string::npos);  // connection symbol: 2.1 sw

    // A component picture: twice the height and half the stroke width.
    std::string component = make_svg_document("", kRectangle2x1, ".x{}", "<p />", 2.0);
    EXPECT_EQ(between(component, "height=\"", "\""), "20.000000rem");
    EXPECT_EQ(between(component, "path{fill:#535e59;fill-opacity:0.094;stroke:#535e59;stroke-width:", ";"), "0.006000");
    // The caller's style and definitions come last in their elements, and among CSS rules of equal
    // specificity the later one wins.
    EXPECT_NE(component.find(".x{}</style>"), std::string::npos);
    EXPECT_NE(component.find("<p /></defs>"), std::string::npos);

    // A box of zero size: zero view box and zero strokes.
    std::string point = make_svg_document("", Box2d({3, 4}, {3, 4}), "", "", 1.0);
    // The y of 4 appears as -4 because the drawing is flipped by scale(1 -1), so the view box
    // starts at the negated upper edge.
    EXPECT_EQ(between(point, "viewBox=\"", "\""), "3.000000 -4.000000 0.000000 0.000000");
    EXPECT_EQ(between(point, ".terminal{fill:none;stroke:#805080;stroke-width:", ";"), "0.000000");
}

TEST(Svg, LayerClassesAndColors) {
    EXPECT_EQ(svg_layer_class({1, 0}, "layer"), "layer_1_0");
    // The largest 32-bit layer number must print as unsigned; as a signed one it would read -1.
    EXPECT_EQ(svg_layer_class({4294967295u, 12}, "label"), "label_4294967295_12");
    // Each channel takes two hex digits, so 10 gives 0a, and alpha is left out of the color.
    EXPECT_EQ(svg_color_text({10, 11, 255, 0}), "#0a0bff");
    EXPECT_EQ(svg_color_text({0, 0, 0, 255}), "#000000");
}

TEST(Svg, LayerStyles) {
    std::vector<SvgLayerStyle> layers{
        {{1, 0}, {255, 0, 0, 128}, 0},    // solid
        {{2, 0}, {0, 128, 255, 255}, 4},  // "/"
        {{3, 1}, {1, 2, 3, 0}, 1},        // hollow
    };
    // The solid layer's opacity is 128 / 255 = 0.502; the same alpha on a hatched layer further
    // down gives 0.502^0.3 = 0.813. A hollow layer has no fill, whatever its alpha, but its label
    // is still filled with the layer color.
    EXPECT_EQ(layer_svg_style(layers),
              ".layer_1_0{stroke:#ff0000;fill:#ff0000;fill-opacity:0.502;}.label_1_0{fill:#ff0000;}"
              ".layer_2_0{stroke:#0080ff;fill:url(#pat-layer_2_0);fill-opacity:1.000;}.label_2_0{fill:#0080ff;}"
              ".layer_3_1{stroke:#010203;fill:none;}.label_3_1{fill:#010203;}");
    // Hatched fills use alpha^0.3.
    EXPECT_EQ(layer_svg_style({{{0, 0}, {0, 0, 0, 128}, 9}}),
              ".layer_0_0{stroke:#000000;fill:url(#pat-layer_0_0);fill-opacity:0.813;}.label_0_0{fill:#000000;}");
    EXPECT_EQ(layer_svg_style({}), "");

    // Only hatched layers get a pattern.
    std::string patterns = layer_svg_pattern(layers, Box2d({0, 0}, {10, 10}), 1.0);
    EXPECT_EQ(patterns.find("pat-layer_1_0"), std::string::npos);
    EXPECT_EQ(patterns.find("pat-layer_3_1"), std::string::npos);
    // A match at position 0 also shows that nothing is written for the solid layer listed before
    // this one.
    EXPECT_EQ(patterns.rfind("<pattern id=\"pat-layer_2_0\"", 0), 0u);
}

TEST(Svg, HatchPatterns) {
    // Box 10 x 10: view box height 11, stroke width 0.11, line width 0.055.
    const Box2d box({0, 0}, {10, 10});
    const std::string style = " style=\"stroke:#0080ff;stroke-width:0.055000\" />";
    // Makes the pattern of a single opaque layer in the fixed box, so results differ only by the
    // layer number, which sets the phase, and the pattern number.
    auto pattern_of = [&](uint32_t layer, int32_t pattern) {
        return layer_svg_pattern({{{layer, 0}, {0, 128, 255, 255}, pattern}}, box, 1.0);
    };
    // Dense forward diagonals on layer (1, 0): cell 3 sw, phase (7/17, 11/19) of the cell.
    EXPECT_EQ(pattern_of(1, 5),
              "<pattern id=\"pat-layer_1_0\" patternUnits=\"userSpaceOnUse\" width=\"0.330000\" height=\"0.330000\" "
              "patternTransform=\"translate(0.135882,0.191053)\">"
              "<line x1=\"0\" y1=\"0\" x2=\"0.330000\" y2=\"0.330000\"" +
                  style + "<line x1=\"-0.165000\" y1=\"0.165000\" x2=\"0.165000\" y2=\"0.495000\"" + style +
                  "<line x1=\"0.165000\" y1=\"-0.165000\" x2=\"0.495000\" y2=\"0.165000\"" + style + "</pattern>");
    // Sparse backward diagonals on layer (0, 0): cell 5 sw, no phase.
    EXPECT_EQ(pattern_of(0, 2),
              "<pattern id=\"pat-layer_0_0\" patternUnits=\"userSpaceOnUse\" width=\"0.550000\" height=\"0.550000\" "
              "patternTransform=\"translate(0.000000,0.000000)\">"
              "<line x1=\"0.550000\" y1=\"0\" x2=\"0\" y2=\"0.550000\"" +
                  style + "<line x1=\"0.825000\" y1=\"0.275000\" x2=\"0.275000\" y2=\"0.825000\"" + style +
                  "<line x1=\"0.275000\" y1=\"-0.275000\" x2=\"-0.275000\" y2=\"0.275000\"" + style + "</pattern>");
    // Vertical lines run through the middle of the sparse cell, at 0.55 / 2 = 0.275; the
    // horizontal ones below sit at 0.33 / 2 = 0.165 in the dense cell.
    EXPECT_NE(pattern_of(0, 6).find("<line x1=\"0.275000\" y1=\"0\" x2=\"0.275000\" y2=\"0.550000\""),
              std::string::npos);
    EXPECT_NE(pattern_of(0, 9).find("<line x1=\"0\" y1=\"0.165000\" x2=\"0.330000\" y2=\"0.165000\""),
              std::string::npos);
    EXPECT_NE(pattern_of(0, 15).find("<circle cx=\"0.165000\" cy=\"0.165000\" r=\"0.055000\" "
                                     "style=\"stroke:none;fill:#0080ff;fill-opacity:1.0\" /></pattern>"),
              std::string::npos);

    // A diagonal takes three lines: the one across the cell and its copies one cell away, which
    // pass through the other two corners and fill in the stroke width there, so stripes join
    // between tiles. Crossed diagonals need 3 + 3 = 6, upright grids 2, dots and unknown numbers
    // none.
    struct Count {
        int32_t pattern;
        size_t lines;
    } counts[] = {{2, 3},  {3, 3},  {4, 3},  {5, 3},  {6, 1},  {7, 1},  {8, 1},  {9, 1},
                  {10, 6}, {11, 6}, {12, 2}, {13, 2}, {14, 0}, {15, 0}, {16, 0}, {-3, 0}};
    for (const auto& c : counts) {
        std::string text = pattern_of(0, c.pattern);
        size_t lines = 0;
        // Going on from at + 1 steps past the match just counted; without it the loop would not
        // end.
        for (size_t at = text.find("<line"); at != std::string::npos; at = text.find("<line", at + 1)) ++lines;
        EXPECT_EQ(lines, c.lines) << c.pattern;
        EXPECT_NE(text.find("</pattern>"), std::string::npos) << c.pattern;
    }
    // Crossed diagonals: forward lines first, then backward ones.
    std::string crossed = pattern_of(0, 10);
    EXPECT_LT(crossed.find("x1=\"0\" y1=\"0\""), crossed.find("x1=\"0.550000\" y1=\"0\""));
    // Unknown patterns get a 5 sw cell and no drawing.
    EXPECT_NE(pattern_of(0, 16).find("width=\"0.550000\""), std::string::npos);
    // The opening tag is followed at once by the closing one, so the cell is empty.
    EXPECT_NE(pattern_of(0, 16).find("\"></pattern>"), std::string::npos);
}
