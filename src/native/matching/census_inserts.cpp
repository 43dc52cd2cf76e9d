// Census inserts: every route that must gain bends gets one insert adding exactly that many (a
// trombone for multiples of four, else a staircase), solved to the group's common target.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/config.h"
#include "matching/bend_count.h"
#include "matching/clearance_flags.h"
#include "matching/insert_geometry.h"
#include "matching/match_orderings.h"
#include "matching/match_strategies.h"
#include "matching/region_tests.h"
#include "matching/reshaping_functions.h"
#include "matching/route_bend_model.h"
#include "matching/route_chain.h"
#include "matching/route_polyline.h"
#include "matching/splicing.h"
#include "core/units.h"

namespace rindle {

namespace {

// The insert one route needs: loops and width from the number of bends it must gain.
struct CensusInsert {
    int32_t bends = 0;
    int loops = 1;
    bool trombone = true;
    // Space the insert takes along the cell, without the outer spacing that place adds on both
    // sides.
    double width = 0;
};

// With radius 10 and spacing 5, 8 bends give a trombone of two loops, 50 wide, and 6 bends give a
// staircase 45 wide. Zero bends also yields a one-loop trombone, so callers must test bends before
// using the result.
CensusInsert census_insert_for(int32_t bends, double radius, double spacing) {
    CensusInsert insert;
    insert.bends = bends;
    insert.loops = std::max(1, bends / 4);
    insert.trombone = bends % 4 == 0;
    insert.width = insert.trombone ? insert.loops * (2 * radius + spacing) : 4 * radius + spacing;
    return insert;
}

// Carries one group from counting to clearance. The group is kept only if every route ends up
// matched; otherwise the inserts listed in applied_ are taken out again. Use one instance per run,
// since its vectors are only appended to.
class CensusRun {
public:
    CensusRun(std::vector<SpliceEntry>& entries, SpliceState& state, const SpliceContext& context, ErrorHandler& error,
              SpliceReport& report)
        : entries_(entries), state_(state), context_(context), error_(error), report_(report) {}

    void run() {
        // Notes and report start afresh, but obstacle boxes already in the state stay and keep
        // blocking positions.
        state_.notes.clear();
        report_ = SpliceReport{};
        spacing_ = std::max(context_.min_gap, context_.gap);
        for (const SpliceEntry& entry : entries_) radius_ = std::max(radius_, entry.bend_radius);
        std::vector<MatchRecord> records;
        for (const SpliceEntry& entry : entries_) {
            lengths_.push_back(context_.measure(entry.route));
            // The end points are left at zero because bend_count reads only lengths and bend
            // counts.
            records.push_back(MatchRecord{lengths_.back(), count_route_bends(*entry.route), {0, 0}, {0, 0}});
        }
        model_ = measure_reference_bend(context_.routes, context_.measure, context_.model_straight_index, radius_);
        const BendCountResult counted = bend_count(records, model_, context_.tolerance);
        // Nothing has been spliced yet, so returning with the report unhandled needs no undo.
        if (!counted.ok) {
            report_.notes = counted.message;
            return;
        }
        bend_target_ = counted.bend_target;
        target_ = counted.target;
        for (size_t i = 0; i < entries_.size(); ++i) {
            const int32_t bends = i < counted.added_bends.size() ? counted.added_bends[i] : 0;
            inserts_.push_back(census_insert_for(bends, radius_, spacing_));
            if (bends == 0) continue;
            const CensusInsert& insert = inserts_.back();
            // The counted target is raised until each insert has room for the gain insert_delta
            // gives at a depth of 2 * radius_ + spacing_. If a route of length 100 would gain 60
            // there, the target becomes at least 160. This has to finish before any insert is
            // placed, as all of them solve to the same value.
            target_ = std::max(
                target_, lengths_[i] + insert_delta(!insert.trombone, insert.loops, model_, 2 * radius_ + spacing_));
        }
        char note[96];
        std::snprintf(note, sizeof note, "bend_count K=%d T=%.2f", int(bend_target_), target_);
        state_.notes.push_back(note);
        // Polylines of the whole group are recovered before the first placement, because place
        // tests each candidate box against the other routes as well.
        for (SpliceEntry& entry : entries_) {
            if (!recover_route_polyline(*entry.route, entry.polyline)) {
                report_.notes = "bend_count: r" + std::to_string(entry.net_index) + " recovery failed";
                return;
            }
            state_.polylines[entry.net_index] = entry.polyline;
        }

        size_t matched = 0;
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (check_interruption(context_, entries_, error_)) {
                applied_.clear();
                report_.notes = join_notes(state_.notes);
                return;
            }
            // A route that needs no bends is left as drawn and counts as matched.
            if (inserts_[i].bends == 0) {
                ++matched;
                continue;
            }
            int outcome = place(i);
            // A negative outcome means place has already reverted the group and written the notes.
            if (outcome < 0) return;
            // A route that could not be placed adds 0, and the loop goes on, so the notes cover
            // every route before the group is reverted.
            matched += size_t(outcome);
        }
        if (matched == entries_.size()) finish();
        else revert("; REVERTED (group incomplete)");
    }

private:
    // 1 when the insert was placed, 0 when not, -1 when the run ended (a stub not built).
    int place(size_t i) {
        SpliceEntry& entry = entries_[i];
        const CensusInsert& insert = inserts_[i];
        entry.insert_cell = find_insert_cell(*entry.route, 2 * radius_ + spacing_, radius_ + 2);
        const InsertCell& cell = entry.insert_cell;
        if (!cell.found) {
            add_route_note(state_, entry.net_index, ": no insert cell");
            return 0;
        }
        // Centres are limited so that the insert keeps radius_ + 2 from both cell ends. In a cell
        // from 0 to 100 with radius 10 and width 25 they run from 24.5 to 75.5; when first passes
        // last the insert cannot fit at all.
        const double first = cell.low + radius_ + 2 + insert.width / 2;
        const double last = cell.high - (radius_ + 2) - insert.width / 2;
        if (first > last) {
            add_route_note(state_, entry.net_index, ": cell too short for census insert");
            return 0;
        }
        std::vector<double> centers = even_positions(11, first, last);
        order_candidates(centers, (first + last) / 2);
        // The legs that add length run across the cell, so the index of the other axis applies.
        const double index = cell.axis == 1 ? context_.model_straight_index.x : context_.model_straight_index.y;
        const double factor = insert.trombone ? 2 : 4;
        const double grid = double(config.grid) / kUnitsPerMicron;
        const double gain = target_ - lengths_[i];
        const double low_cross = std::min(cell.low_cross, cell.high_cross);
        const double high_cross = std::max(cell.low_cross, cell.high_cross);
        for (double center : centers) {
            for (int direction : {-1, 1}) {
                // Rough signed reach of the insert, used only for the box test; the solver gets
                // its own start value from insert_depth. Radius 10, gain 60, index 1 and a
                // trombone give 20 + 30 = 50 to either side.
                const double depth = (2 * radius_ + gain / (factor * index)) * direction;
                // The min and max make the box cover the route's own line and the reach on either
                // side. For a line at 0, spacing 5 and a reach of 50 it spans -5 to 55, and for
                // -50 it spans -55 to 5.
                const Box2d box =
                    axis_box(cell.axis, center - insert.width / 2 - spacing_, center + insert.width / 2 + spacing_,
                             std::min(low_cross, high_cross + depth) - spacing_,
                             std::max(high_cross, low_cross + depth) + spacing_);
                // Tested before splicing, so a blocked candidate costs no geometry. The net's own
                // index is passed along because the box necessarily covers its own line.
                if (any_box_overlaps(state_.obstacle_boxes, box) ||
                    other_polylines_touch(state_.polylines, entry.net_index, box))
                    continue;
                // A failed stub ends the run instead of moving to the next candidate, and inserts
                // already placed on other routes are undone first.
                if (!splice_stub(entry, context_.build_route)) {
                    revert_census_inserts(applied_, entries_);
                    report_.notes = join_notes(state_.notes);
                    return -1;
                }
                CensusInsertValues values;
                values.trombone = insert.trombone;
                values.from = port_center_um(*cell.entry);
                values.to = port_center_um(*cell.exit);
                values.center = center;
                values.span = insert.width;
                values.direction = direction;
                values.vertical = cell.axis;
                values.turns = insert.loops;
                values.radius = radius_;
                values.spacing = spacing_;
                const double x0 = insert_depth(!insert.trombone, insert.loops, model_, gain);
                double achieved = 0;
                solve_for_target(census_insert(values, entry, context_), achieved, target_, x0, 1.2 * x0 + 2.0,
                                 context_.tolerance, grid);
                // The drawn result must meet both the length and the group's bend count. A miss
                // removes the insert from this route, so the next side or centre starts from the
                // original cell.
                if (std::fabs(target_ - achieved) > context_.tolerance ||
                    count_route_bends(*entry.route) != bend_target_) {
                    unsplice_entry(entry);
                    continue;
                }
                // Holds positions in entries_, not net indices; finish translates them when it
                // fills the report.
                applied_.push_back(i);
                // Later routes must treat this insert as an obstacle, since the polylines
                // recovered earlier do not include it.
                state_.obstacle_boxes.push_back(box);
                add_route_note(state_, entry.net_index,
                               ": +" + std::to_string(insert.bends) + " bends (" +
                                   (insert.trombone ? "trombone" : "staircase") + ")");
                return 1;
            }
        }
        add_route_note(state_, entry.net_index, ": bend-count insert unplaced");
        return 0;
    }

    // The box tests in place are estimates, so the drawn group is checked once more before it is
    // reported as handled. An error, a collision or a spacing violation takes every insert out
    // again and leaves handled false.
    void finish() {
        std::vector<bool> collision, spacing;
        route_clearance_checks(collision, spacing, context_, error_);
        if (error_.has_error()) {
            revert_census_inserts(applied_, entries_);
            return;
        }
        if (any_flag(collision)) return revert("; REVERTED (collision)");
        if (any_flag(spacing)) return revert("; REVERTED (spacing floor)");
        report_.handled = true;
        report_.targets.assign(entries_.size(), target_);
        report_.notes = join_notes(state_.notes);
        report_.changed.assign(entries_.size(), 0);
        for (size_t position : applied_) report_.changed[entries_[position].net_index] = 1;
    }

    // The group note is added to the per-route notes, so the report still shows how far each route
    // got.
    void revert(const char* group_note) {
        revert_census_inserts(applied_, entries_);
        report_.notes = join_notes(state_.notes) + group_note;
    }

    std::vector<SpliceEntry>& entries_;
    SpliceState& state_;
    const SpliceContext& context_;
    ErrorHandler& error_;
    SpliceReport& report_;
    double spacing_ = 0, radius_ = 0, target_ = 0;
    int32_t bend_target_ = 0;
    std::vector<double> lengths_;
    // One element per entry, including those that gain no bends, so the index i fits entries_,
    // lengths_ and inserts_ alike.
    std::vector<CensusInsert> inserts_;
    MatchBendModel model_;
    std::vector<size_t> applied_;
};

}  // namespace

void match_census(std::vector<SpliceEntry>& entries, SpliceState& state, const SpliceContext& context,
                  ErrorHandler& error, SpliceReport& report) {
    CensusRun(entries, state, context, error, report).run();
}

}  // namespace rindle
