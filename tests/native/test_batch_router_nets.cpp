// Nets of the batch router: validation of both ends with each message, keys given only to
// accepted nets, the net index, and reservations that release exactly what they reserved.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "batch_fixtures.h"

namespace rindle {
namespace {

using namespace batch_test;

// The tests compare these texts in full with what the router reports, so rewording a message in
// the router means changing it here too.
constexpr const char* kRepeated = "Reference port may only appear in one routed net.";
constexpr const char* kInvalid = "Reference port must reference a valid device instance.";
constexpr const char* kRange = "Reference port repetition index is out of range.";
constexpr const char* kSource = "Optical routing currently requires axis-aligned source port orientations.";
constexpr const char* kTarget = "Optical routing currently requires axis-aligned target port orientations.";

// Coordinates are in grid cells, with `g` converting them to layout units. Each test builds its
// own set, because keys tell instances apart and a key from another set would match nothing.
struct Devices {
    // The angle of each side port points into the block: 0 for the west side, 180 for the east.
    // The last three ports probe the axis-alignment check with a diagonal, a tiny deviation from
    // 90 and a full turn added to 90.
    std::shared_ptr<Component> device = block("dev", 4, 4,
                                              {{"w", 0, 2, 0.0},
                                               {"e", 4, 2, 180.0},
                                               {"n", 2, 4, 270.0},
                                               {"s", 2, 0, 90.0},
                                               {"d45", 4, 4, 45.0},
                                               {"near", 0, 1, 90.0000001},
                                               {"big", 0, 3, 450.0}});
    std::shared_ptr<Reference> a = place(device, 0, 0);
    std::shared_ptr<Reference> b = place(device, 20, 0);
    std::shared_ptr<Reference> twin = place(device, 20, 0);  // another instance at b's place
    // Three copies, 10 cells apart in x, starting at cell (0, 40). Valid indices are 0 to 2, so 3
    // is the first one out of range.
    std::shared_ptr<Reference> row = std::make_shared<Reference>(device, Vector2i{0, 40 * g}, 0.0, 1.0, false,
                                                                 Repetition{3, 1, Vector2i{10 * g, 0}});
};

// The earlier nets are added first and must succeed; only the last pair, source and target, is
// under test.
struct NetCase {
    const char* name;
    std::vector<std::pair<ReferencePortKey, ReferencePortKey>> earlier;  // all accepted
    ReferencePortKey source, target;
    const char* message;  // nullptr: accepted
};

TEST(BatchRouterNets, ValidationTable) {
    Devices d;
    const ReferencePortKey empty{nullptr, "w", 0};
    const std::vector<std::pair<ReferencePortKey, ReferencePortKey>> one = {{end(d.a, "e"), end(d.b, "w")}};
    // Takes two ends as sources (a's e and n) and two as targets (b's w and n), so that a new net
    // can collide with either role from either side.
    const std::vector<std::pair<ReferencePortKey, ReferencePortKey>> two = {{end(d.a, "e"), end(d.b, "w")},
                                                                            {end(d.a, "n"), end(d.b, "n")}};
    // Rows with faults at both ends pin the order of the checks: repeated ends first, then
    // resolving the source, resolving the target, the source's orientation and last the target's.
    // For example, a diagonal source with an unknown target port reports the range error, since
    // both ends are resolved before any angle is judged.
    const std::vector<NetCase> cases = {
        {"plain", {}, end(d.a, "e"), end(d.b, "w"), nullptr},
        {"same end twice", {}, end(d.a, "e"), end(d.a, "e"), kRepeated},
        {"source was a source", two, end(d.a, "e"), end(d.b, "s"), kRepeated},
        {"source was a target", two, end(d.b, "n"), end(d.b, "s"), kRepeated},
        {"target was a source", two, end(d.a, "s"), end(d.a, "n"), kRepeated},
        {"target was a target", two, end(d.a, "s"), end(d.b, "w"), kRepeated},
        {"repetitions differ", {{end(d.row, "e", 0), end(d.b, "w")}}, end(d.row, "e", 1), end(d.b, "e"), nullptr},
        {"twin instance", one, end(d.a, "w"), end(d.twin, "w"), nullptr},
        {"same name other end", one, end(d.b, "e"), end(d.a, "w"), nullptr},
        {"empty reference", {}, empty, end(d.b, "w"), kInvalid},
        {"unknown port", {}, end(d.a, "x"), end(d.b, "w"), kRange},
        {"index at count", {}, end(d.row, "e", 3), end(d.b, "w"), kRange},
        {"index on unrepeated", {}, end(d.a, "e", 1), end(d.b, "w"), kRange},
        {"45 degrees", {}, end(d.a, "d45"), end(d.b, "w"), kSource},
        {"almost 90", {}, end(d.a, "near"), end(d.b, "w"), kSource},
        {"450 is 90", {}, end(d.a, "big"), end(d.b, "w"), nullptr},
        {"target 45", {}, end(d.a, "e"), end(d.b, "d45"), kTarget},
        {"both diagonal", {}, end(d.a, "d45"), end(d.b, "d45"), kSource},
        {"unresolved source beats bad target", {}, end(d.a, "x"), end(d.b, "d45"), kRange},
        {"both unresolved", {}, empty, end(d.b, "x"), kInvalid},
        {"target unresolved", {}, end(d.a, "d45"), end(d.b, "x"), kRange},
        {"repeat beats resolution", one, end(d.a, "e"), end(d.b, "x"), kRepeated},
    };
    for (const NetCase& c : cases) {
        ErrorHandler setup;
        auto router = make_router({}, setup);
        // The batch works on a plain pointer to the router, so the router is declared first and
        // outlives it.
        BatchRouter batch(router.get(), -1, 0, connector(), nullptr, 0.0);
        for (const auto& [s, t] : c.earlier) {
            ErrorHandler error;
            batch.add_net(s, t, error);
            ASSERT_FALSE(error.has_error()) << c.name << ": " << error.message;
        }
        // Fill the index and set the flag by hand, so that an accepted net is seen to reset both
        // and a refused one to leave both alone. In "twin instance" the index goes from one entry
        // to none.
        batch.rebuild_net_index();
        batch.congestion_done = true;
        // One number serves as net count, next key and index size, because keys are dealt from 0
        // without gaps here.
        const size_t before = batch.nets.size();
        ErrorHandler error;
        batch.add_net(c.source, c.target, error);
        if (!c.message) {
            ASSERT_FALSE(error.has_error()) << c.name << ": " << error.message;
            ASSERT_EQ(batch.nets.size(), before + 1) << c.name;
            const NetRecord& net = batch.nets.back();
            EXPECT_EQ(net.net_key, before) << c.name;
            EXPECT_EQ(batch.next_net_key, before + 1) << c.name;
            EXPECT_TRUE(net.reference_ports[0] == c.source) << c.name;
            EXPECT_TRUE(net.reference_ports[1] == c.target) << c.name;
            // A new net starts with its access ports at its end ports and with no corridor or
            // escape cells.
            for (int e = 0; e < 2; ++e) {
                EXPECT_TRUE(ports_equal(net.end_ports[e], net.access_ports[e])) << c.name;
                EXPECT_EQ(net.corridor_cell_counts[e], 0) << c.name;
                EXPECT_TRUE(net.escape_cells[e].empty()) << c.name;
            }
            EXPECT_TRUE(net.failure_message.empty());
            // Accepting a net empties the index, so callers must rebuild it before looking up
            // positions by key.
            EXPECT_TRUE(batch.net_index.empty()) << c.name;
            EXPECT_FALSE(batch.congestion_done) << c.name;
        } else {
            EXPECT_EQ(error.level, 2) << c.name;
            EXPECT_EQ(error.message, c.message) << c.name;
            // A refusal must leave no trace: no net, no key spent, and the index and congestion
            // flag still valid.
            EXPECT_EQ(batch.nets.size(), before) << c.name;
            EXPECT_EQ(batch.next_net_key, before) << c.name;
            EXPECT_EQ(batch.net_index.size(), before) << c.name;
            EXPECT_TRUE(batch.congestion_done) << c.name;
        }
    }
}

TEST(BatchRouterNets, ResolvedPortsArePlacedAndKeysFollowAcceptedNets) {
    Devices d;
    ErrorHandler setup;
    auto router = make_router({}, setup);
    BatchRouter batch(router.get(), -1, 0, connector(), nullptr, 0.0);
    ErrorHandler error;
    batch.add_net(end(d.row, "e", 2), end(d.b, "w"), error);
    // A separate handler keeps the expected refusal out of `error`, which is checked after both
    // accepted nets.
    ErrorHandler refused;
    batch.add_net(end(d.a, "d45"), end(d.b, "e"), refused);
    ASSERT_TRUE(refused.has_error());
    // b's e was the target of the refused net and is accepted here: a refused net does not claim
    // its ends.
    batch.add_net(end(d.a, "e"), end(d.b, "e"), error);
    ASSERT_FALSE(error.has_error()) << error.message;
    ASSERT_EQ(batch.nets.size(), 2u);
    EXPECT_EQ(batch.nets[0].net_key, 0u);
    EXPECT_EQ(batch.nets[1].net_key, 1u);  // the refused net took no key
    // Repetition 2 of the row lies 20 cells right of its first copy.
    EXPECT_EQ(batch.nets[0].end_ports[0].center, (Vector2i{24 * g, 42 * g}));
    EXPECT_EQ(batch.nets[0].end_ports[1].center, (Vector2i{20 * g, 2 * g}));

    // Copy 1 starts at cell (10, 40) and the port sits at (2, 4) in the block, giving (12, 44).
    // Repetition shifts the port but keeps its direction.
    const std::optional<Port> port = resolve_reference_port(end(d.row, "n", 1), error);
    ASSERT_TRUE(port);
    EXPECT_EQ(port->center, (Vector2i{12 * g, 44 * g}));
    EXPECT_DOUBLE_EQ(port->input_direction, 270.0);
}

TEST(BatchRouterNets, KeyEqualityAndHash) {
    Devices d;
    const ReferencePortKey k = end(d.a, "e");
    EXPECT_TRUE(k == k);
    EXPECT_TRUE(k == end(d.a, "e"));
    // Equal keys must hash alike. Unequal keys may collide, so nothing is asserted about their
    // hashes.
    EXPECT_EQ(ReferencePortKeyHash{}(k), ReferencePortKeyHash{}(end(d.a, "e")));
    EXPECT_FALSE(k == end(d.b, "e"));
    EXPECT_FALSE(end(d.b, "e") == end(d.twin, "e"));  // equal placement, different instances
    EXPECT_FALSE(end(d.row, "e", 0) == end(d.row, "e", 1));
    EXPECT_FALSE(k == end(d.a, "e "));
}

TEST(BatchRouterNets, IndexKeepsFirstPositionOfARepeatedKey) {
    Devices d;
    ErrorHandler error;
    auto router = make_router({}, error);
    BatchRouter batch(router.get(), -1, 0, connector(), nullptr, 0.0);
    batch.add_net(end(d.a, "e"), end(d.b, "w"), error);
    batch.add_net(end(d.a, "n"), end(d.b, "n"), error);
    batch.add_net(end(d.a, "s"), end(d.b, "s"), error);
    // Adding nets gives keys 0, 1 and 2, so a repeated key has to be forced by hand. Position 2
    // then cannot be found through the index; if later entries won, key 0 would give 2 instead of
    // 0.
    batch.nets[2].net_key = 0;
    batch.rebuild_net_index();
    EXPECT_EQ(batch.net_index.size(), 2u);
    EXPECT_EQ(batch.position_of(0), 0);
    EXPECT_EQ(batch.position_of(1), 1);
    EXPECT_EQ(batch.position_of(7), -1);
}

// A net with a corridor and escape cells set by hand.
void give_corridor(NetRecord& net, int x0, int y0, int x1, int y1, std::vector<GridCell> escape) {
    // The second end gets the same box 10 columns to the right, while both ends share the same
    // escape cells. The cell count is recomputed along with the box so that the two agree.
    for (int e = 0; e < 2; ++e) {
        net.corridor_cell_boxes[e] = {GridCell{x0 + 10 * e, y0}, GridCell{x1 + 10 * e, y1}};
        net.corridor_cell_counts[e] = cell_pair_count(net.corridor_cell_boxes[e]);
        net.escape_cells[e] = escape;
    }
}

TEST(BatchRouterNets, ReservationsReleaseWhatTheyReserved) {
    Devices d;
    ErrorHandler error;
    auto router = make_router({}, error);
    // An obstacle that was there beforehand covers cell (1, 1), which two corridors also cover.
    // Releasing must lower the count there, not clear it.
    router->add_blocked_box({0, 0, 1, 1});
    BatchRouter batch(router.get(), -1, 0, connector(), nullptr, 0.0);
    batch.add_net(end(d.a, "e"), end(d.b, "w"), error);
    batch.add_net(end(d.a, "n"), end(d.b, "n"), error);
    batch.add_net(end(d.a, "s"), end(d.b, "s"), error);
    batch.rebuild_net_index();
    give_corridor(batch.nets[0], 1, 1, 3, 1, {{0, 5}, {1, 5}});
    give_corridor(batch.nets[1], 1, 1, 1, 4, {{1, 5}});  // overlaps net 0
    give_corridor(batch.nets[2], 2, 2, 4, 4, {});
    batch.nets[2].failure_message = "preset";
    // Taken before any reservation but after the obstacle, this is the state that every full
    // release must return to.
    const GridSnapshot before = snapshot(*router);

    BatchState state(3);
    // Both ends count: net 0 has 3 corridor and 2 escape cells per end, net 1 has 4 and 1, so 6 +
    // 4 + 8 + 2 = 20. Cells shared between nets or ends are counted each time.
    EXPECT_EQ(batch.reserve_all_net_ends(state), 2 * 3 + 2 * 2 + 2 * 4 + 2 * 1);
    EXPECT_EQ(state.reserved, (std::vector<uint8_t>{1, 1, 0}));  // the preset net is skipped
    // One from the obstacle and one from each of nets 0 and 1.
    EXPECT_EQ(router->blocked_at({1, 1}), 3);
    EXPECT_EQ(router->blocked_at({11, 3}), 1);
    // Only the preset net's corridor covers this cell, so it stays free.
    EXPECT_EQ(router->blocked_at({3, 3}), 0);
    std::set<uint64_t> owners;
    router->collect_all_owners({1, 5}, owners);
    EXPECT_EQ(owners, (std::set<uint64_t>{0, 1}));
    // Reserving again must add nothing; doubled counts would survive a single release.
    EXPECT_EQ(batch.reserve_all_net_ends(state), 0);  // already reserved
    EXPECT_EQ(router->blocked_at({1, 1}), 3);

    // Keys: unknown ones are skipped, a listed release leaves the others.
    batch.release_net_ends({1, 9}, state);
    EXPECT_EQ(state.reserved, (std::vector<uint8_t>{1, 0, 0}));
    EXPECT_EQ(router->blocked_at({1, 1}), 2);
    // The current corridor changes while reserved: the release still takes what was reserved.
    give_corridor(batch.nets[0], 5, 5, 8, 5, {{0, 5}, {1, 5}});
    // Net 0 was reserved over x 1 to 3 but its box now spans 5 to 8. Releasing by the current box
    // would leave the old cells blocked and take counts from cells never reserved.
    batch.release_all_net_ends(state);
    EXPECT_EQ(state.reserved, (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_TRUE(snapshot(*router) == before);
    // Key 2 is skipped for its preset failure, and key 1 is reserved once though listed twice;
    // otherwise the release below would leave cells blocked.
    batch.reserve_net_ends({2, 1, 1}, state);
    EXPECT_EQ(state.reserved, (std::vector<uint8_t>{0, 1, 0}));
    batch.release_all_net_ends(state);
    EXPECT_TRUE(snapshot(*router) == before);
}

}  // namespace
}  // namespace rindle
