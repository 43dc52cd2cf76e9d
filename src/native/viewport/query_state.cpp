/*
 * Prepares what a viewport query holds before the hierarchy is walked, and keeps its resident
 * instances grouped by slot. The constructor normalises the query box, derives the pixel scales
 * from it and sizes the memo tables and instance lists to the scene. The state keeps plain
 * pointers to the scene, atlas plan and visibility, so these must outlive it. The walk then
 * appends transforms through the slot lists, which are read back or taken over in slot order.
 */
#include "viewport/query_state.h"

#include <algorithm>

#include "viewport/direct_field.h"
#include "viewport/packet_frame.h"

namespace rindle {

size_t ViewportSummaryKeyHash::operator()(const ViewportSummaryKey& key) const {
    // Mixes the three words so that nearby cells, nodes and depths spread over the buckets.
    uint64_t h = key.cell * 0x9E3779B97F4A7C15ull;
    // The shifted h carries the earlier words into this step, so the order of the words matters:
    // cell 1, node 2 mixes differently from cell 2, node 1.
    h ^= (key.node + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2)) * 0xBF58476D1CE4E5B9ull;
    h ^= (key.depth + 0x94D049BB133111EBull + (h << 6) + (h >> 2)) * 0x94D049BB133111EBull;
    return size_t(h ^ (h >> 31));
}

std::shared_ptr<const std::vector<Vector2d>> ViewportScene::resident_slot_anchors() const {
    return slot_anchors_memo_.get([&] {
        uint64_t slots = 0;
        for (const ViewportCell& cell : cells) slots += cell.geometry_slot >= 0 ? 1 : 0;
        // A slot number given twice (a damaged file) takes the last cell's centre.
        std::vector<Vector2d> anchors(slots, Vector2d{0.0, 0.0});
        // Numbers at or past the count are skipped: with slots 0 and 2 the table has two entries,
        // slot 2 gets no anchor and entry 1 stays at (0, 0).
        for (const ViewportCell& cell : cells)
            if (cell.geometry_slot >= 0 && uint64_t(cell.geometry_slot) < slots)
                anchors[uint64_t(cell.geometry_slot)] = cell_bounds_center(cell);
        return anchors;
    });
}

void ResidentInstanceLists::reset(uint64_t slot_count) {
    index_.reset(slot_count, kNoList);
    lists_.clear();
}

// Lists sit in order of first use: asking for slots 7, 3, 7 puts 7 at position 0 and 3 at position
// 1, and the third call finds position 0 again.
ResidentInstanceLists::List& ResidentInstanceLists::operator[](uint64_t slot) {
    uint32_t& at = index_[slot];
    if (at == kNoList) {
        at = uint32_t(lists_.size());
        lists_.emplace_back(slot, List{});
    }
    return lists_[at].second;
}

// The pointers lead into lists_, so they hold only until another slot gets its list or the lists
// are reset or taken.
std::vector<std::pair<uint64_t, const ResidentInstanceLists::List*>> ResidentInstanceLists::by_slot() const {
    std::vector<std::pair<uint64_t, const List*>> out;
    out.reserve(lists_.size());
    for (const auto& [slot, list] : lists_) out.emplace_back(slot, &list);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

std::vector<std::pair<uint64_t, ResidentInstanceLists::List>> ResidentInstanceLists::take_by_slot() {
    std::vector<std::pair<uint64_t, List>> out = std::move(lists_);
    lists_.clear();
    // The slot count stays, but old positions must go, or the next operator[] would index the
    // emptied lists_.
    index_.reset(index_.size(), kNoList);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

ViewportQueryState::ViewportQueryState(const ViewportScene& scene_in, const AtlasRecipePlan* atlas_plan_in,
                                       const ViewportVisibility& visibility_in, uint64_t instance_budget_in,
                                       uint64_t depth_limit_in, double viewport_width_in, double viewport_height_in,
                                       double min_cell_pixels_in, const Box2d& query,
                                       const std::vector<Layer>& hidden_layers)
    : scene(&scene_in),
      atlas_plan(atlas_plan_in),
      visibility(&visibility_in),
      instance_budget(instance_budget_in),
      depth_limit(depth_limit_in),
      min_cell_pixels(min_cell_pixels_in),
      viewport_width(viewport_width_in),
      viewport_height(viewport_height_in) {
    query_box = Box2d(component_min(query.min, query.max), component_max(query.min, query.max));
    const double width = query_box.width();
    const double height = query_box.height();
    // A box or viewport without extent gives scale 0 instead of a division by zero; 1000 pixels
    // over 50 µm give 20.
    pixels_per_micron_x = viewport_width > 0.0 && width > 0.0 ? viewport_width / width : 0.0;
    pixels_per_micron_y = viewport_height > 0.0 && height > 0.0 ? viewport_height / height : 0.0;
    hidden_layers_given = !hidden_layers.empty();
    hidden_layer_mask = rindle::hidden_layer_mask(scene_in, hidden_layers);

    const uint64_t cell_count = scene_in.cells.size();
    // The marker is -2 because -1 is a real answer, no visible layer.
    first_visible_layer_memo.reset(cell_count, -2);
    coverage_memo.reset(cell_count, -1.0);
    slot_anchors = scene_in.resident_slot_anchors();
    // Sized from the anchors, so resident() accepts only slots that have one.
    resident_instances.reset(slot_anchors->size());

    summary_memo.max_load_factor(1.0f);
    origin = query_box.min;
    filters_active = visibility_in.active;
    if (!filters_active && scene_in.direct_field) {
        direct_field = scene_in.direct_field.get();
        direct_field_cell = direct_field->top_cell;
    }
}

ViewportQueryState::~ViewportQueryState() = default;

}  // namespace rindle
