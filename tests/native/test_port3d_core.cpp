// 3D port internals that the Python surface does not reach yet: transforms and placed copies,
// the SVG symbol, the kind tag of an unknown mode and the copy memo shared between ports.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/config.h"
#include "core/deep_copy_map.h"
#include "geometry/rectangle.h"
#include "ports/port3d.h"

using namespace rindle;

namespace {

// Each call builds a new mode, so a test can change its beam without touching another port's. The
// third argument is the polarization angle, which the reflection test reads back as 30.
std::shared_ptr<GaussianMode> beam() { return std::make_shared<GaussianMode>(200000.0, 50000.0, 30.0, 1e-3); }

// Puts the same shape into both cross-section entries, so a deep copy that cloned entry by entry
// would be caught by comparing the two pointers.
std::shared_ptr<FiberMode> fiber_with(const std::shared_ptr<Structure>& shape) {
    auto mode = std::make_shared<FiberMode>();
    mode->size = Vector2i{300000, 200000};
    mode->extrusion_limits = {-100000, 100000};
    mode->cross_section.push_back({shape, nullptr});
    mode->cross_section.push_back({shape, nullptr});
    return mode;
}

// The whole configuration is saved, but only the grid and the label scaling are written back. A
// test that changes another field must add it here. The guard has to be declared before the first
// change.
struct ConfigGuard {
    Config saved = config;
    ~ConfigGuard() {
        config.grid = saved.grid;
        config.svg_label_scaling = saved.svg_label_scaling;
    }
};

}  // namespace

// With no rotation and unit magnification, only the sign of y may change, in the center and in the
// vector alike. The vector has length 1 (0.36 + 0.64), so its expected components are the given
// ones.
TEST(Port3DTransforms, ReflectionNegatesYAndKeepsZAndMode) {
    Port3D port(Vector3i{1000, 2000, 3000}, Vector3d{0.0, 0.6, 0.8}, beam());
    port.transform(Vector2i{0, 0}, true, 0.0, 1.0);
    EXPECT_EQ(port.center, (Vector3i{1000, -2000, 3000}));
    EXPECT_DOUBLE_EQ(port.input_vector[1], -0.6);
    EXPECT_DOUBLE_EQ(port.input_vector[2], 0.8);
    EXPECT_DOUBLE_EQ(static_cast<GaussianMode&>(*port.mode).polarization_angle, 30.0);  // not negated
    EXPECT_EQ(port.kind(), ObjectKind::GaussianPort);
}

// The center (1000, 0) is doubled to (2000, 0), turned to (0, 2000) and moved by (12345, 7), which
// gives (12345, 2007). Neither number is a multiple of the grid of 100, so snapping would show.
// The z of 50 is not magnified.
TEST(Port3DTransforms, PlacedCopyRotatesScalesAndTranslatesWithoutSnapping) {
    ConfigGuard guard;
    config.grid = 100;
    const Port3D port(Vector3i{1000, 0, 50}, Vector3d{1.0, 0.0, 0.0}, beam());
    const Port3D placed = Port3D::transformed_copy(port, Vector2i{12345, 7}, false, 90.0, 2.0);
    EXPECT_EQ(placed.center, (Vector3i{12345, 2007, 50}));  // the center is not snapped again
    // A turn by 90 degrees goes through floating-point sine and cosine, so the zero is compared
    // with a tolerance.
    EXPECT_NEAR(placed.input_vector[0], 0.0, 1e-15);
    EXPECT_NEAR(placed.input_vector[1], 1.0, 1e-15);  // magnification does not scale the vector
    EXPECT_NE(placed.mode, port.mode);                // a copy has its own mode
    EXPECT_EQ(port.center, (Vector3i{1000, 0, 50}));
}

// A plain copy gets its own mode, but the entries of that mode still point to the original shape.
// A deep copy clones the shape too, once for each memo.
TEST(Port3DCopies, PlainCopiesShareStructuresDeepCopiesCloneThemOnce) {
    auto shape = std::make_shared<Rectangle>(Vector2i{0, 0}, Vector2i{100000, 100000}, 0.0);
    auto port = std::make_shared<Port3D>(Vector3i{0, 0, 0}, Vector3d{0.0, 0.0, 1.0}, fiber_with(shape));
    EXPECT_EQ(port->kind(), ObjectKind::FiberPort);
    const Port3D plain(*port);
    const auto& plain_mode = static_cast<const FiberMode&>(*plain.mode);
    EXPECT_NE(plain.mode, port->mode);
    EXPECT_EQ(plain_mode.cross_section[0].structure, shape);

    DeepCopyMap map;
    auto deep = deep_copy_port3d(port, map);
    EXPECT_EQ(deep_copy_port3d(port, map), deep);  // recorded in the memo
    const auto& deep_mode = static_cast<const FiberMode&>(*deep->mode);
    EXPECT_NE(deep_mode.cross_section[0].structure, shape);
    EXPECT_EQ(deep_mode.cross_section[0].structure, deep_mode.cross_section[1].structure);
    // Another port copied with the same memo shares the same clone.
    auto other = std::make_shared<Port3D>(Vector3i{0, 0, 0}, Vector3d{1.0, 0.0, 0.0}, fiber_with(shape));
    // This port and its mode are new to the memo and only the shape is known, so equality here
    // shows that the memo works per structure and not just per port.
    auto other_copy = deep_copy_port3d(other, map);
    EXPECT_EQ(static_cast<const FiberMode&>(*other_copy->mode).cross_section[0].structure,
              deep_mode.cross_section[0].structure);
}

// The kind follows the mode's tag, and 7 matches no known mode. The zero vector has no length to
// divide by, so it must come through as zeros and not as NaN.
TEST(Port3DKinds, UnknownModeKindLeavesKindZeroAndZeroVectorIsKept) {
    auto mode = beam();
    mode->mode_kind = 7;
    Port3D port(Vector3i{0, 0, 0}, Vector3d{0.0, 0.0, 0.0}, mode);
    EXPECT_EQ(port.kind(), ObjectKind::Void);
    EXPECT_EQ(port.input_vector, (Vector3d{0.0, 0.0, 0.0}));
}

TEST(Port3DSvg, OwnAndReferenceSymbols) {
    ConfigGuard guard;
    config.svg_label_scaling = -2.0;
    const Port3D port(Vector3i{100000, 0, 500000}, Vector3d{0.0, 1.0, 0.5}, beam());
    // The rotation uses only x and y of the vector: (0, 1) gives 90 degrees whatever z is. The
    // label scaling of -2 appears as scale(2), without its sign. Label y is written negated, hence
    // -0.000000 for a center at y = 0.
    EXPECT_EQ(port.to_svg("P<0>", true),
              "<g transform=\"translate(1.000000 0.000000) rotate(90.000000)\"><use href=\"#port-symbol\" /></g>"
              "<g transform=\"scale(2.000000)\"><text class=\"label\" text-anchor=\"end\" "
              "dominant-baseline=\"text-after-edge\" x=\"1.000000\" y=\"-0.000000\">P&lt;0&gt;</text></g>");
    // A reference's port uses another symbol and drops the label, even though a name is passed.
    EXPECT_EQ(port.to_svg("P0", false),
              "<g transform=\"translate(1.000000 0.000000) rotate(90.000000)\"><use href=\"#ref-port-symbol\" /></g>");
    EXPECT_EQ(port.to_svg("", true),
              "<g transform=\"translate(1.000000 0.000000) rotate(90.000000)\"><use href=\"#port-symbol\" /></g>");
    // At a scaling of 1 the label needs no enclosing group, which the last check confirms.
    config.svg_label_scaling = 1.0;
    const Port3D down(Vector3i{0, 200000, 0}, Vector3d{0.0, -1.0, 0.0}, beam());
    const std::string svg = down.to_svg("a", true);
    EXPECT_NE(svg.find("text-anchor=\"end\" dominant-baseline=\"text-before-edge\" x=\"0.000000\" y=\"-2.000000\""),
              std::string::npos);
    EXPECT_EQ(svg.find("scale("), std::string::npos);
}
