#include "routing/box_sweep.h"

#include <algorithm>
#include <cstdint>

namespace rindle {

namespace {

// The indices of the non-empty boxes, by increasing minimum x (then index).
std::vector<size_t> sweep_order(const std::vector<Box2i>& boxes) {
    std::vector<size_t> order;
    order.reserve(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i)
        if (!boxes[i].empty()) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return boxes[a].min[0] != boxes[b].min[0] ? boxes[a].min[0] < boxes[b].min[0] : a < b;
    });
    return order;
}

bool y_overlap(const Box2i& a, const Box2i& b) { return a.min[1] <= b.max[1] && b.min[1] <= a.max[1]; }

// Drops the boxes of the active list that end before x; the order of the rest is kept.
void retire(std::vector<size_t>& active, const std::vector<Box2i>& boxes, int64_t x) {
    active.erase(std::remove_if(active.begin(), active.end(), [&](size_t k) { return boxes[k].max[0] < x; }),
                 active.end());
}

void sort_lists(std::vector<std::vector<size_t>>& lists) {
    for (std::vector<size_t>& list : lists) std::sort(list.begin(), list.end());
}

}  // namespace

std::vector<std::vector<size_t>> overlapping_boxes(const std::vector<Box2i>& queries, const std::vector<Box2i>& items) {
    std::vector<std::vector<size_t>> hits(queries.size());
    const std::vector<size_t> query_order = sweep_order(queries);
    const std::vector<size_t> item_order = sweep_order(items);
    std::vector<size_t> active_queries, active_items;
    size_t q = 0, t = 0;
    // Each pair is found when the later of its two boxes (by minimum x) starts: the earlier one is
    // then still active exactly when its x range reaches the later one's start.
    while (q < query_order.size() || t < item_order.size()) {
        const bool take_query = t == item_order.size() || (q < query_order.size() && queries[query_order[q]].min[0] <=
                                                                                         items[item_order[t]].min[0]);
        if (take_query) {
            const size_t k = query_order[q++];
            const Box2i& box = queries[k];
            retire(active_items, items, box.min[0]);
            for (size_t m : active_items)
                if (y_overlap(box, items[m])) hits[k].push_back(m);
            active_queries.push_back(k);
        } else {
            const size_t m = item_order[t++];
            const Box2i& box = items[m];
            retire(active_queries, queries, box.min[0]);
            for (size_t k : active_queries)
                if (y_overlap(box, queries[k])) hits[k].push_back(m);
            active_items.push_back(m);
        }
    }
    sort_lists(hits);
    return hits;
}

std::vector<std::vector<size_t>> overlapping_earlier_boxes(const std::vector<Box2i>& boxes) {
    std::vector<std::vector<size_t>> hits(boxes.size());
    std::vector<size_t> active;
    for (size_t k : sweep_order(boxes)) {
        const Box2i& box = boxes[k];
        retire(active, boxes, box.min[0]);
        for (size_t m : active)
            if (y_overlap(box, boxes[m])) hits[std::max(k, m)].push_back(std::min(k, m));
        active.push_back(k);
    }
    sort_lists(hits);
    return hits;
}

}  // namespace rindle
