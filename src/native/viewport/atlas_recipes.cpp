/*
 * Decides which cells can be drawn from a list of their placements, then packs that decision into
 * the atlas section. A depth-first walk accepts a cell once its children are accepted and both
 * budgets still allow it; the placement IDs of accepted cells are then listed in cell order. The
 * section writer takes that plan, settles which explicit repetitions carry offsets so that the
 * section's size is known, and only then writes header, cell, placement and offset records.
 * Reading scene records can trip the sidecar validation, so its state is tested after such reads
 * and before their results count.
 */
#include "viewport/atlas_recipes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>

#include "viewport/section_writer.h"
#include "core/units.h"

namespace rindle {

namespace {

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
// These must match the write calls below: the header is ten u32; a cell record four f64, six u32,
// a u64, an f32 and a u32 (32 + 24 + 8 + 4 + 4 = 72); a placement record eight u32 and ten f64 (32
// + 80 = 112); an offset two f64.
constexpr uint64_t kHeaderSize = 40, kCellRecordSize = 72, kPlacementRecordSize = 112, kOffsetRecordSize = 16;
constexpr uint64_t kSampledRecords = 256;

// kOnStack marks the cells whose placements are still being walked, so meeting one again as a
// child reveals a cycle.
enum PlanState : uint8_t { kUndecided = 0, kOnStack = 1, kAccepted = 2, kRejected = 3 };

struct PlanFrame {
    uint64_t cell;
    uint64_t next;
    uint64_t pending;  // kViewportNone when no child is being decided
};

// Area of an integer box in extended precision; 0 for an empty or inverted box.
long double box_area(const ViewportBounds& b) {
    // The corners are widened before the subtraction, so that corners far apart cannot overflow
    // the integer type.
    long double w = std::max<long double>((long double)b.max_x - (long double)b.min_x, 0);
    long double h = std::max<long double>((long double)b.max_y - (long double)b.min_y, 0);
    return w * h;
}

bool validation_ok(const ViewportScene& scene, ErrorHandler& error) {
    if (sidecar_validation_ok(scene.validation.get())) return true;
    error.set_error("Viewport scene sidecar validation failed.");
    return false;
}

// Explicit offset count of a placement (0 for grids).
uint64_t explicit_count(const ViewportPlacement& placement) {
    return placement.repetition_kind == 1 ? placement.explicit_range.count : 0;
}

// Whether every element position of an explicit repetition can be formed; false without
// recording anything when one cannot, the caller telling a validation failure apart.
bool explicit_positions_fit(const ViewportScene& scene, const ViewportPlacement& placement) {
    const ViewportRange& range = placement.explicit_range;
    // Testing `first` on its own keeps the subtraction after it from wrapping below zero.
    if (range.first > scene.explicit_offset_count() || range.count > scene.explicit_offset_count() - range.first)
        return false;
    Vector2i position;
    for (uint64_t k = 0; k < range.count; ++k)
        if (!scene.repetition_position(placement, 0, 0, k, position)) return false;
    return true;
}

}  // namespace

std::shared_ptr<const AtlasRecipePlan> ViewportScene::atlas_plan() const {
    return atlas_plan_memo_.get([&] { return atlas_recipe_plan(*this); });
}

AtlasRecipePlan atlas_recipe_plan(const ViewportScene& scene) {
    const uint64_t cell_count = scene.cells.size();
    AtlasRecipePlan plan;
    plan.recipes.assign(cell_count, AtlasRecipe{});
    std::vector<uint8_t> state(cell_count, kUndecided);
    auto accept = [&](uint64_t c) {
        state[c] = kAccepted;
        plan.recipes[c].accepted = plan.recipes[c].usable = true;
    };
    for (uint64_t c = 0; c < cell_count; ++c) {
        // Placement-free cells are accepted before the size and top cell tests, so an empty top
        // cell still counts as accepted.
        const uint64_t n = scene.cells[c].placement_range.count;
        if (n == 0) accept(c);
        else if (n > kAtlasMaxRecipePlacements || c == scene.top_cell) state[c] = kRejected;
    }

    uint64_t placement_budget = kAtlasPlacementBudget, visit_budget = kAtlasVisitBudget;
    std::vector<PlanFrame> stack;
    // May reject the cell without pushing a frame, so the outcome has to be read from `state` and
    // not from the stack.
    auto enter = [&](uint64_t c) {
        const uint64_t n = scene.cells[c].placement_range.count;
        if (n > placement_budget || n > visit_budget) {
            state[c] = kRejected;
            return;
        }
        state[c] = kOnStack;
        stack.push_back({c, 0, kViewportNone});
    };
    for (uint64_t c = 0; c < cell_count; ++c) {
        if (state[c] != kUndecided) continue;
        enter(c);
        while (!stack.empty()) {
            PlanFrame& frame = stack.back();
            const uint64_t x = frame.cell;
            const ViewportRange& range = scene.cells[x].placement_range;
            const uint64_t n = range.count;
            // A descendant that closed a cycle on x has rejected it while its frame was still
            // waiting here. For A → B → A, B rejects both and is popped, then A is dropped by this
            // test.
            if (state[x] == kRejected) {
                stack.pop_back();
                continue;
            }
            if (frame.pending != kViewportNone) {
                if (state[frame.pending] != kAccepted) {
                    state[x] = kRejected;
                    stack.pop_back();
                    continue;
                }
                frame.pending = kViewportNone;
            }
            if (frame.next == n) {
                // The budget is charged on acceptance only, after the children took their share,
                // hence the second test. Sixteen cells of 4096 placements use up all 65536.
                if (n <= placement_budget) {
                    placement_budget -= n;
                    accept(x);
                } else {
                    state[x] = kRejected;
                }
                stack.pop_back();
                continue;
            }
            // Children walked since the last turn may have spent either budget. Stopping now saves
            // reads for a cell that can no longer finish, and keeps the decrement below from
            // wrapping at 0.
            if (n > placement_budget || n - frame.next > visit_budget) {
                state[x] = kRejected;
                stack.pop_back();
                continue;
            }
            --visit_budget;
            const ViewportPlacement placement = scene.placement(range.first + frame.next);
            if (!sidecar_validation_ok(scene.validation.get())) return plan;  // flags so far, no list
            ++frame.next;
            const uint64_t y = placement.child_cell;
            // A child outside the cell table cannot be drawn: it rejects its parent like a rejected cell.
            if (y >= cell_count || state[y] == kRejected) {
                state[x] = kRejected;
                stack.pop_back();
            } else if (state[y] == kOnStack) {  // a cycle
                state[y] = kRejected;
                state[x] = kRejected;
                stack.pop_back();
            } else if (state[y] == kUndecided) {
                frame.pending = y;
                enter(y);  // may reallocate the stack: `frame` is not used after this
            }
        }
    }

    // Exactly the number of IDs to come, since each accepted cell was charged its placement count.
    plan.placements.reserve(kAtlasPlacementBudget - placement_budget);
    for (uint64_t c = 0; c < cell_count; ++c) {
        AtlasRecipe& recipe = plan.recipes[c];
        recipe.first = plan.placements.size();
        const ViewportRange& range = scene.cells[c].placement_range;
        if (!recipe.accepted || range.count == 0) continue;
        recipe.count = range.count;
        for (uint64_t k = 0; k < range.count; ++k) plan.placements.push_back(range.first + k);
    }
    return plan;
}

DominantLayer cell_dominant_layer(const ViewportScene& scene, const ViewportCell& cell) {
    DominantLayer result;
    const uint64_t g = cell.geometry_range.count;
    if (g == 0) return result;
    // A resident cell is read in full; one without a slot costs at most 256 reads however large it
    // is.
    const uint64_t examined = cell.geometry_slot >= 0 ? g : std::min(g, kSampledRecords);
    std::unordered_map<uint64_t, long double> weights;
    long double total = 0;
    for (uint64_t i = 0; i < examined; ++i) {
        const ViewportGeometry record = scene.geometry(cell.geometry_range.first + i);
        if (!sidecar_validation_ok(scene.validation.get())) return DominantLayer{};
        const long double w = box_area(record.bounds);
        // A record without area still weighs 1, so that a cell made only of such records gets a
        // dominant layer. `total` takes the true area, as it feeds the coverage.
        weights[record.layer] += w > 0 ? w : 1;
        total += w;
    }
    uint64_t dominant = 0;
    long double best = -1;
    for (const auto& [layer, weight] : weights) {
        // The map's iteration order is unspecified; the tie rule makes the answer independent of
        // it.
        if (weight > best || (weight == best && layer < dominant)) {
            dominant = layer;
            best = weight;
        }
    }
    if (dominant >= scene.layers.size()) return DominantLayer{};
    result.layer = scene.layers[dominant].layer;
    result.datatype = scene.layers[dominant].datatype;
    if (examined < g) {
        result.coverage = 1.0f;
        result.sampled = true;
        return result;
    }
    const long double area = cell.bounds_valid ? box_area(cell.bounds) : 0;
    // `total` sums all layers and counts overlaps twice, hence the cap. Records of area 30 and 20
    // in a box of 200 give 0.25; a cell box without area gives 1.
    result.coverage = area > 0 ? float(std::min<long double>(1, total / area)) : 1.0f;
    return result;
}

std::vector<uint8_t> write_atlas_section(const ViewportScene& scene, ErrorHandler& error) {
    std::vector<uint8_t> out;
    const uint64_t cell_count = scene.cells.size();
    if (cell_count > kU32Max) {
        error.set_error("Viewport atlas recipe count exceeds the packet limit.");
        return out;
    }
    const AtlasRecipePlan plan = atlas_recipe_plan(scene);
    if (!validation_ok(scene, error)) return out;

    // Which listed placements carry their explicit offsets. Every element position is formed
    // first: a placement with a position outside the integer range is listed without offsets
    // instead of cutting the section short.
    const uint64_t listed = plan.placements.size();
    // Indexed by position in the plan's list, not by placement ID.
    std::vector<bool> included(listed, false);
    uint64_t offset_total = 0;
    for (uint64_t i = 0; i < listed; ++i) {
        const ViewportPlacement placement = scene.placement(plan.placements[i]);
        if (!validation_ok(scene, error)) return out;
        const uint64_t count = explicit_count(placement);
        if (placement.child_cell > kU32Max || count > kU32Max) {
            error.set_error("Viewport atlas placement exceeds the packet limit.");
            return out;
        }
        // A placement that does not fit is passed over and later ones are still tried: at 65000
        // offsets one of 1000 is left out (66000 > 65536), while a following one of 500 gets in.
        if (placement.repetition_kind != 1 || count > kAtlasMaxPlacementOffsets ||
            offset_total + count > kAtlasOffsetBudget)
            continue;
        const bool fits = explicit_positions_fit(scene, placement);
        // Validation is tested before `fits`, because a failed read must end the section with an
        // error and not pass for a position out of range.
        if (!validation_ok(scene, error)) return out;
        if (!fits) continue;
        included[i] = true;
        offset_total += count;
    }

    // Two cells, three placements and five offsets come to 40 + 144 + 336 + 80 = 600 bytes.
    SectionWriter w(out, kHeaderSize + kCellRecordSize * cell_count + kPlacementRecordSize * listed +
                             kOffsetRecordSize * offset_total);
    for (uint64_t value :
         {cell_count, listed, offset_total, kCellRecordSize, kPlacementRecordSize, kOffsetRecordSize,
          kAtlasMaxRecipePlacements, kAtlasPlacementBudget, kAtlasMaxPlacementOffsets, kAtlasOffsetBudget})
        w.u32(uint32_t(value));

    for (uint64_t c = 0; c < cell_count; ++c) {
        const ViewportCell& cell = scene.cells[c];
        // The all-ones value is refused as a slot because it stands for "no slot" in the record.
        if (cell.geometry_slot >= int64_t(kU32Max)) {
            error.set_error("Viewport atlas cell range exceeds the packet limit.");
            // Writing has begun, so the failure paths from here on clear `out` to keep a partial
            // section from reaching the caller.
            out.clear();
            return out;
        }
        const DominantLayer dominant = cell_dominant_layer(scene, cell);
        if (!validation_ok(scene, error)) {
            out.clear();
            return out;
        }
        const ViewportBounds& b = cell.bounds;
        const bool valid = cell.bounds_valid;
        w.f64(valid ? b.min_x * kMicronsPerUnit : 0.0);
        w.f64(valid ? b.min_y * kMicronsPerUnit : 0.0);
        w.f64(valid ? b.max_x * kMicronsPerUnit : 0.0);
        w.f64(valid ? b.max_y * kMicronsPerUnit : 0.0);
        w.u32(cell.geometry_slot < 0 ? uint32_t(kU32Max) : uint32_t(cell.geometry_slot));
        w.u32(dominant.layer);
        w.u32(dominant.datatype);
        const AtlasRecipe& recipe = plan.recipes[c];
        // A resident, accepted cell with valid bounds and geometry gets 1 + 2 + 4 + 16 = 23. Bits
        // 4 and 8 exclude each other, as only cells without a slot are sampled.
        w.u32((valid ? 1u : 0u) | (cell.geometry_range.count > 0 ? 2u : 0u) | (cell.geometry_slot >= 0 ? 4u : 0u) |
              (dominant.sampled ? 8u : 0u) | (recipe.accepted ? 16u : 0u));
        w.u32(uint32_t(recipe.first));
        w.u32(uint32_t(recipe.count));
        w.u64(cell.geometry_range.count);
        w.f32(dominant.coverage);
        w.u32(0);
    }

    uint64_t first_offset = 0;
    for (uint64_t i = 0; i < listed; ++i) {
        const ViewportPlacement p = scene.placement(plan.placements[i]);
        if (!validation_ok(scene, error)) {
            out.clear();
            return out;
        }
        const uint64_t count = explicit_count(p);
        const uint64_t offsets = included[i] ? count : 0;
        w.u32(uint32_t(p.child_cell));
        w.u32(p.repetition_kind);
        // 2 tells the reader that an explicit repetition comes without its offsets; its offset
        // count is then 0, while the full element count is still written.
        w.u32(p.repetition_kind == 1 && !included[i] ? 2 : 1);
        w.u32(uint32_t(first_offset));
        w.u32(uint32_t(offsets));
        w.u32(uint32_t(count));
        w.u32(p.columns);
        w.u32(p.rows);
        // The matrix goes out column by column, with the reflection in y applied before the
        // rotation. Scaling 2, rotation 90 and a reflection give about (0, 2) and (2, 0).
        const double theta = p.rotation * std::numbers::pi / 180.0;
        const double m = p.scaling, s = p.x_reflection ? -1.0 : 1.0;
        w.f64(m * std::cos(theta));
        w.f64(m * std::sin(theta));
        w.f64(-s * m * std::sin(theta));
        w.f64(s * m * std::cos(theta));
        if (p.repetition_kind == 1) {
            w.f64(p.origin[0] * kMicronsPerUnit);
            w.f64(p.origin[1] * kMicronsPerUnit);
        } else {
            w.f64(p.grid_origin[0] / kUnitsPerMicron);
            w.f64(p.grid_origin[1] / kUnitsPerMicron);
        }
        w.f64(p.column_vector[0] / kUnitsPerMicron);
        w.f64(p.column_vector[1] / kUnitsPerMicron);
        w.f64(p.row_vector[0] / kUnitsPerMicron);
        w.f64(p.row_vector[1] / kUnitsPerMicron);
        first_offset += offsets;
    }

    // Must visit the placements in the same order as the loop above, or the `first_offset` values
    // written there would point at other placements' offsets.
    for (uint64_t i = 0; i < listed; ++i) {
        if (!included[i]) continue;
        const ViewportPlacement p = scene.placement(plan.placements[i]);
        for (uint64_t k = 0; k < p.explicit_range.count; ++k) {
            const Vector2i offset = scene.explicit_offset(p.explicit_range.first + k);
            if (!validation_ok(scene, error)) {
                out.clear();
                return out;
            }
            w.f64(offset[0] / kUnitsPerMicron);
            w.f64(offset[1] / kUnitsPerMicron);
        }
    }
    return out;
}

}  // namespace rindle
