/*
 * Plans a one-loop trombone for each net on its own, then fits them into one window. The loops get
 * a common center that every leg can hold, spans that widen from the innermost net to the
 * outermost, and depths that all point to one side. Sorting has to come before the spans, as a
 * net's rank sets its extra width. The plans stay in net order throughout; only `order` is sorted.
 */
#include "matching/shared_window.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "matching/route_inserts.h"

namespace rindle {

WindowPlan plan_shared_window(const std::vector<MeasuredRoute>& routes, const std::vector<double>& targets,
                              const MatchBendModel& model, double min_gap, double side) {
    WindowPlan window;
    const size_t n = routes.size();
    if (n < 2 || targets.size() != n) {
        window.message = "window: a shared window needs at least two nets";
        return window;
    }
    std::vector<InsertPlan> plans;
    plans.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        InsertPlan plan = plan_insert(routes[i], kInsertTrombone, 1, model, targets[i] - routes[i].length,
                                      2 * model.bend_extent + min_gap, min_gap);
        if (!plan.ok) {
            window.message = "window: " + plan.message;
            return window;
        }
        plans.push_back(std::move(plan));
    }
    for (const InsertPlan& plan : plans) {
        if (plan.vertical != plans.front().vertical) {
            window.message = "window: the group's legs do not share an axis";
            return window;
        }
    }
    // Outermost first: the leg farthest towards the side the loops go to.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return side > 0 ? plans[a].leg_cross > plans[b].leg_cross : plans[a].leg_cross < plans[b].leg_cross;
    });
    // One nesting step per side: a bend extent of 10 and a min_gap of 5 give 25, so with three
    // nets the spans grow by 100, 50 and 0.
    const double p = 2 * model.bend_extent + min_gap;
    const double outer_span = double(n - 1) * 2 * p + plans[order[0]].span;
    double lo = -INFINITY, hi = INFINITY;
    for (const InsertPlan& plan : plans) {
        // Each leg is tested against the outermost span, even for inner nets. A leg from 0 to 300
        // with a span of 125 and a clearance of 10 allows centers from 72.5 to 227.5.
        lo = std::max(lo, plan.leg_min + outer_span / 2 + plan.end_clearance);
        hi = std::min(hi, plan.leg_max - outer_span / 2 - plan.end_clearance);
    }
    if (hi < lo) {
        window.message = "window: the group has no leg span wide enough to share";
        return window;
    }
    const double center = (lo + hi) / 2;
    for (InsertPlan& plan : plans) plan.center = center;
    InsertPlan& outer = plans[order[0]];
    outer.span = outer_span;
    outer.depth = std::fabs(outer.depth) * side;
    double crossbar = outer.leg_cross + outer.depth;
    for (size_t k = 1; k < n; ++k) {
        InsertPlan& plan = plans[order[k]];
        plan.span += double(n - 1 - k) * 2 * p;
        plan.depth = std::fabs(plan.depth) * side;
        const double c = plan.leg_cross + plan.depth;
        // Multiplying by `side` makes inward positive either way: crossbars at -60 and then -50
        // with side -1 are 10 apart. Comparing neighbours is enough because the order is outermost
        // first.
        if ((crossbar - c) * side < min_gap) {
            window.message = "window: the group's crossbars would cross";
            return window;
        }
        crossbar = c;
    }
    window.ok = true;
    window.plans = std::move(plans);
    return window;
}

}  // namespace rindle
