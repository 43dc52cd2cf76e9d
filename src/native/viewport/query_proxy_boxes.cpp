// Proxy boxes of a query: plain boxes in a layer colour for what is not drawn otherwise, bounded
// to 65535 individual boxes and one aggregate without filters. With filters active an aggregate
// could show hidden content, so overflowing the list aborts the walk instead.
#include <algorithm>

#include "viewport/query_state.h"

namespace rindle {

namespace {

constexpr size_t kProxyBoxesBeforeFullReservation = 4096;

}  // namespace

void add_proxy_box(ViewportQueryState& state, uint64_t cell, int64_t layer, uint32_t kind, const Box2d& box) {
    const ViewportScene& scene = *state.scene;
    if (!state.validation_ok() || layer < 0 || uint64_t(layer) >= scene.layers.size()) return;
    const Box2d& q = state.query_box;
    const Box2d clipped(Vector2d{std::max(box.min[0], q.min[0]), std::max(box.min[1], q.min[1])},
                        Vector2d{std::min(box.max[0], q.max[0]), std::min(box.max[1], q.max[1])});
    if (!(clipped.width() > 0.0 && clipped.height() > 0.0)) return;
    const std::array<uint8_t, 4>& color = scene.layers[uint64_t(layer)].color;
    std::vector<ViewportProxyBox>& boxes = state.proxy_boxes;
    // A list that grows past its first few thousand boxes takes room for the whole limit at once
    // instead of being copied at every doubling (pages never reached are never touched).
    if (boxes.size() == boxes.capacity() && boxes.size() >= kProxyBoxesBeforeFullReservation)
        boxes.reserve(std::max(kQueryProxyBoxLimit + 1, kQueryFilteredProxyBoxLimit));
    // Boxes are written field by field where they stay: a box made first and then copied in is
    // read back before its fields' stores have landed.
    auto append = [&](uint32_t box_cell, uint32_t box_kind) {
        ViewportProxyBox& added = boxes.emplace_back();
        added.cell = box_cell;
        added.kind = box_kind;
        added.box = clipped;
        added.color = color;
    };
    if (state.filters_active) {
        if (boxes.size() >= kQueryFilteredProxyBoxLimit) {
            state.abort = true;
            return;
        }
        append(uint32_t(cell), kind);
        return;
    }
    if (boxes.size() < kQueryProxyBoxLimit) {
        append(uint32_t(cell), kind);
    } else if (state.overflow_proxy_index >= 0) {
        boxes[uint64_t(state.overflow_proxy_index)].box.expand(clipped);
    } else {
        state.overflow_proxy_index = int64_t(boxes.size());
        append(kQueryAggregateCell, kProxyGroup);
    }
}

}  // namespace rindle
