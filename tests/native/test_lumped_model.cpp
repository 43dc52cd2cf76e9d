// Checks of the lumped model's S matrix that no model written in Python reaches: a model whose MNA
// matrix is missing without a reason, a missing component, and the choice of the active model.
#include <gtest/gtest.h>

#include <complex>
#include <memory>
#include <string>

#include "circuit/s_matrix.h"
#include "component/component.h"
#include "component/component_models.h"
#include "core/deep_copy_map.h"
#include "fixed_lumped_model.h"
#include "models/lumped_model.h"
#include "ports/port.h"

using namespace rindle;

namespace {

// A port of 50 ohm between terminal in and ground, with an MNA element of 1/50 there. The load
// matches the port, so its reflection is (50 - 50) / (50 + 50) = 0, the value the conversion test
// expects. Other tests change the returned model to break one thing at a time.
std::shared_ptr<FixedLumpedModel> grounded_resistor() {
    auto model = std::make_shared<FixedLumpedModel>();
    model->port_map["P1"] = PortMapEntry{"in", kGroundTerminal, {50.0, 0.0}};
    model->matrix = std::make_shared<MNAMatrix>();
    model->matrix->frequencies = {1e9};
    model->matrix->terminals = {{"in", nullptr}};
    model->matrix->elements[{"in", "in"}] = {std::complex<double>(1.0 / 50.0)};
    return model;
}

std::shared_ptr<Component> component() { return std::make_shared<Component>("c", nullptr); }

}  // namespace

TEST(LumpedModel, ConvertsItsMnaMatrix) {
    auto model = grounded_resistor();
    ErrorHandler error;
    auto result = model->s_matrix(component(), {1e9}, false, nullptr, error);
    ASSERT_NE(result, nullptr) << error.message;
    EXPECT_NEAR(std::abs(result->elements.at({"P1@0", "P1@0"})[0]), 0.0, 1e-12);
    EXPECT_EQ(result->ports.count("P1"), 1u);
}

// The model's own result names the port map's ports; the component area attaches the component's
// Port objects to the ports it has.
TEST(LumpedModel, ComponentPortsAttachedByTheComponentArea) {
    auto model = grounded_resistor();
    model->port_map["P2"] = PortMapEntry{"in", kGroundTerminal, {50.0, 0.0}};
    auto owner = component();
    auto port = std::make_shared<Port>(Vector2i{0, 0}, 0.0, 0, nullptr);
    owner->set_port(port, "P1");
    ErrorHandler error;
    auto plain = model->s_matrix(owner, {1e9}, false, nullptr, error);
    ASSERT_NE(plain, nullptr) << error.message;
    // The owner has a port named P1, yet the model's own result leaves the pointer null: s_matrix
    // alone attaches nothing.
    EXPECT_EQ(plain->ports.at("P1"), nullptr);
    auto attached = component_model_s_matrix(*model, owner, {1e9}, false, nullptr, error);
    ASSERT_NE(attached, nullptr) << error.message;
    EXPECT_EQ(attached->ports.at("P1"), port);
    // P2 is in the port map but not in the component, so its entry stays, with a null pointer.
    EXPECT_EQ(attached->ports.at("P2"), nullptr);
    EXPECT_EQ(component_model_s_matrix(*model, nullptr, {1e9}, false, nullptr, error), nullptr);
}

TEST(LumpedModel, MissingMatrixIsReportedUnlessTheModelFailedItself) {
    auto model = grounded_resistor();
    model->matrix = nullptr;
    ErrorHandler error;
    EXPECT_EQ(model->s_matrix(component(), {1e9}, false, nullptr, error), nullptr);
    EXPECT_EQ(error.message, "LumpedModel::mna_matrix returned a null MNA matrix.");

    // With pending set, the same null matrix brings a null result and leaves the handler at level
    // 0. Callers therefore have to expect null without an error, and can't rely on a message being
    // there.
    model->pending = true;
    ErrorHandler quiet;
    EXPECT_EQ(model->s_matrix(component(), {1e9}, false, nullptr, quiet), nullptr);
    EXPECT_EQ(quiet.level, 0);
}

TEST(LumpedModel, RefusesMissingComponentAndEmptyPortMap) {
    auto model = grounded_resistor();
    ErrorHandler error;
    EXPECT_EQ(model->s_matrix(nullptr, {1e9}, false, nullptr, error), nullptr);
    EXPECT_EQ(error.message, "LumpedModel::s_matrix called with null component.");
    model->port_map.clear();
    ErrorHandler empty;
    EXPECT_EQ(model->s_matrix(component(), {1e9}, false, nullptr, empty), nullptr);
    EXPECT_EQ(empty.message, "LumpedModel port_map is empty. Must specify terminal-to-port mapping.");
    // Still 0 after both refusals, so the checks of component and port map have to stay ahead of
    // the work that calls counts.
    EXPECT_EQ(model->calls, 0);
}

TEST(LumpedModel, HasPortMapAndNoTimeStepper) {
    FixedLumpedModel model;
    EXPECT_TRUE(model.has_port_map());
    EXPECT_EQ(model.time_stepper(), nullptr);
    EXPECT_EQ(model.class_name(), "LumpedModel");
    EXPECT_EQ(model.to_string(false), "Model");
}

TEST(ComponentModels, ActiveModelDanglingNamesAndTimeSteppers) {
    auto c = component();
    auto model = grounded_resistor();
    EXPECT_EQ(c->add_model(model, false, true), "LumpedModel");
    // The name is taken by the first addition, so the second gets a number, even though it is the
    // same object.
    EXPECT_EQ(c->add_model(model, false, false), "LumpedModel1");
    ErrorHandler optical;
    EXPECT_EQ(Component::s_matrix(c, {2e14}, false, nullptr, optical), nullptr);
    EXPECT_EQ(optical.message, "No active model found in component 'c'.");
    ErrorHandler electrical;
    // A list with 1e9 next to 2e14 finds a model where 2e14 alone found none.
    EXPECT_NE(Component::s_matrix(c, {1e9, 2e14}, false, nullptr, electrical), nullptr) << electrical.message;
    c->active_optical_model_name = "gone";
    ErrorHandler dangling;
    // A name that matches no model is reported like a missing one. The step of 1e-15 leads to this
    // optical name; 1e-12 below leads to the electrical model, which is found but has no time
    // stepper, so the message differs.
    EXPECT_EQ(Component::setup_time_stepper(c, false, nullptr, dangling, 1e-15, 0), nullptr);
    EXPECT_EQ(dangling.message, "No active model found in component 'c'.");
    ErrorHandler stepper;
    EXPECT_EQ(Component::setup_time_stepper(c, false, nullptr, stepper, 1e-12, 0), nullptr);
    EXPECT_EQ(stepper.message, "No default time stepper provided.");
}
