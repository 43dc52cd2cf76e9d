#include "routing/rectangle_packing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#include "core/rounding.h"

namespace rindle {

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr size_t kRemoved = std::numeric_limits<size_t>::max();

bool contained(const PackingRect& a, const PackingRect& b) {
    return a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height;
}

// The common length of [a1, a2] and [b1, b2].
int64_t common_length(int64_t a1, int64_t a2, int64_t b1, int64_t b2) {
    if (a2 < b1 || b2 < a1) return 0;
    return std::min(a2, b2) - std::max(a1, b1);
}

// Scores to minimise, compared as (first, second).
struct Score {
    int64_t first = kInt64Max;
    int64_t second = kInt64Max;
};

bool better(const Score& a, const Score& b) { return a.first != b.first ? a.first < b.first : a.second < b.second; }
bool same(const Score& a, const Score& b) { return a.first == b.first && a.second == b.second; }

// The best position of one rectangle: the free rectangle (by its stable id) and orientation.
struct Candidate {
    bool found = false;
    Score score;
    size_t free_id = 0;
    bool rotated = false;
};

class MaxRectsBin {
public:
    MaxRectsBin(int64_t width, int64_t height, bool rotation, PackingHeuristic heuristic)
        : width_(width), height_(height), rotation_(rotation), heuristic_(heuristic) {
        add_free({0, 0, width, height});
    }

    // The first best position over the free rectangles in list order, unrotated before rotated.
    Candidate find_position(int64_t w, int64_t h) const {
        Candidate best;
        for (size_t i = 0; i < free_.size(); ++i) consider(best, i, w, h);
        return best;
    }

    // The best positions of one rectangle kept across placements (every heuristic but the
    // contact point rule, whose scores depend on the placed rectangles): the first few candidates
    // in (score, place in the free list, orientation) order, and a bound below which no other
    // candidate scores, unless the list holds every candidate. A placement keeps the scores of
    // the free rectangles that survive it; it only moves some of them to other places and
    // appends new ones.
    struct Ranked {
        Score score;
        size_t free_id;
        bool rotated;
    };
    static constexpr size_t kRankedCount = 8;
    struct RankedCandidates {
        Ranked items[kRankedCount];
        size_t count = 0;
        bool complete = true;  // every fitting candidate is listed
        Score bound;           // otherwise: no unlisted candidate scores below it
    };

    void rank_all(RankedCandidates& ranked, int64_t w, int64_t h) const {
        ranked.count = 0;
        ranked.complete = true;
        for (size_t i = 0; i < free_.size(); ++i) rank(ranked, i, w, h);
    }

    // Brings the list up to date after a placement; the best candidate is then the first, or
    // none for an empty complete list.
    void rerank(RankedCandidates& ranked, int64_t w, int64_t h) const {
        size_t kept = 0;
        for (size_t i = 0; i < ranked.count; ++i)
            if (position_[ranked.items[i].free_id] != kRemoved) ranked.items[kept++] = ranked.items[i];
        ranked.count = kept;
        // Survivors may have moved: restore the order by their current places.
        std::sort(ranked.items, ranked.items + kept,
                  [&](const Ranked& a, const Ranked& b) { return ranked_before(a, b); });
        for (size_t i = added_begin_; i < free_.size(); ++i) rank(ranked, i, w, h);
        // An unlisted candidate could tie with the first one and stand before it.
        if (!ranked.complete && (ranked.count == 0 || !better(ranked.items[0].score, ranked.bound)))
            rank_all(ranked, w, h);
    }

    Candidate first_of(const RankedCandidates& ranked) const {
        Candidate c;
        if (ranked.count == 0) return c;
        c.found = true;
        c.score = ranked.items[0].score;
        c.free_id = ranked.items[0].free_id;
        c.rotated = ranked.items[0].rotated;
        return c;
    }

    PackingRect node_of(const Candidate& c, int64_t w, int64_t h) const {
        const PackingRect& f = free_[position_[c.free_id]];
        return c.rotated ? PackingRect{f.x, f.y, h, w} : PackingRect{f.x, f.y, w, h};
    }

    void place_rect(const PackingRect& node) {
        for (size_t i = 0; i < free_.size();) {
            const PackingRect f = free_[i];
            if (!split_free_node(f, node)) {
                ++i;
                continue;
            }
            position_[ids_[i]] = kRemoved;
            free_[i] = free_.back();
            ids_[i] = ids_.back();
            free_.pop_back();
            ids_.pop_back();
            if (i < free_.size()) position_[ids_[i]] = i;
        }
        prune_free_list();
        used_.push_back(node);
        if (heuristic_ == PackingHeuristic::ContactPoint) {
            const auto index = static_cast<uint32_t>(used_.size() - 1);
            left_edges_[node.x].push_back(index);
            right_edges_[node.x + node.width].push_back(index);
            bottom_edges_[node.y].push_back(index);
            top_edges_[node.y + node.height].push_back(index);
        }
    }

private:
    bool ranked_before(const Ranked& a, const Ranked& b) const {
        if (!same(a.score, b.score)) return better(a.score, b.score);
        const size_t pa = position_[a.free_id], pb = position_[b.free_id];
        return pa != pb ? pa < pb : (!a.rotated && b.rotated);
    }

    // Adds the candidates of free rectangle `at` (the last in the list so far, or a new one
    // after every listed one) in order, dropping the last listed when the list is full.
    void rank(RankedCandidates& ranked, size_t at, int64_t w, int64_t h) const {
        for (int turn = 0; turn < (rotation_ ? 2 : 1); ++turn) {
            Score score;
            if (!fits(free_[at], w, h, turn != 0, score)) continue;
            if (!ranked.complete && !better(score, ranked.bound)) continue;
            size_t i = ranked.count;
            while (i > 0 && better(score, ranked.items[i - 1].score)) --i;
            if (i == kRankedCount) {
                ranked.complete = false;
                ranked.bound = score;
                continue;
            }
            if (ranked.count == kRankedCount) {
                ranked.complete = false;
                ranked.bound = ranked.items[kRankedCount - 1].score;
            } else {
                ++ranked.count;
            }
            for (size_t j = ranked.count - 1; j > i; --j) ranked.items[j] = ranked.items[j - 1];
            ranked.items[i] = Ranked{score, ids_[at], turn != 0};
        }
    }

    void consider(Candidate& best, size_t at, int64_t w, int64_t h) const {
        const PackingRect& f = free_[at];
        for (int turn = 0; turn < (rotation_ ? 2 : 1); ++turn) {
            Score score;
            if (fits(f, w, h, turn != 0, score) && (!best.found || better(score, best.score))) {
                best.found = true;
                best.score = score;
                best.free_id = ids_[at];
                best.rotated = turn != 0;
            }
        }
    }

    bool fits(const PackingRect& f, int64_t w, int64_t h, bool rotated, Score& score) const {
        if (rotated) std::swap(w, h);
        if (f.width < w || f.height < h) return false;
        const int64_t dx = f.width - w, dy = f.height - h;
        switch (heuristic_) {
            case PackingHeuristic::BestShortSideFit: score = {std::min(dx, dy), std::max(dx, dy)}; break;
            case PackingHeuristic::BestLongSideFit: score = {std::max(dx, dy), std::min(dx, dy)}; break;
            case PackingHeuristic::BestAreaFit:
                score = {clamp_int64((__int128)f.width * f.height - (__int128)w * h), std::min(dx, dy)};
                break;
            case PackingHeuristic::BottomLeft: score = {f.y + h, f.x}; break;
            case PackingHeuristic::ContactPoint:
                score = {clamp_int64(-contact_point_score(f.x, f.y, w, h)), kInt64Max};
                break;
        }
        return true;
    }

    __int128 contact_point_score(int64_t x, int64_t y, int64_t w, int64_t h) const {
        __int128 score = (x == 0 || x + w == width_) ? h : 0;
        if (y == 0 || y + h == height_) score += w;
        // A placed rectangle touches a vertical side through its left or its right edge (never
        // both, widths being positive), and likewise a horizontal side.
        auto add_vertical = [&](const EdgeIndex& edges, int64_t at) {
            auto found = edges.find(at);
            if (found == edges.end()) return;
            for (uint32_t i : found->second) score += common_length(used_[i].y, used_[i].y + used_[i].height, y, y + h);
        };
        auto add_horizontal = [&](const EdgeIndex& edges, int64_t at) {
            auto found = edges.find(at);
            if (found == edges.end()) return;
            for (uint32_t i : found->second) score += common_length(used_[i].x, used_[i].x + used_[i].width, x, x + w);
        };
        add_vertical(left_edges_, x + w);
        add_vertical(right_edges_, x);
        add_horizontal(bottom_edges_, y + h);
        add_horizontal(top_edges_, y);
        return score;
    }

    bool split_free_node(const PackingRect& f, const PackingRect& u) {
        if (u.x >= f.x + f.width || f.x >= u.x + u.width || u.y >= f.y + f.height || f.y >= u.y + u.height)
            return false;
        mark_ = new_free_.size();
        if (f.y < u.y) insert_new_free_rectangle({f.x, f.y, f.width, u.y - f.y});
        if (u.y + u.height < f.y + f.height)
            insert_new_free_rectangle({f.x, u.y + u.height, f.width, f.y + f.height - (u.y + u.height)});
        if (u.y < f.y + f.height && f.y < u.y + u.height) {
            if (f.x < u.x && u.x < f.x + f.width) insert_new_free_rectangle({f.x, f.y, u.x - f.x, f.height});
            if (u.x + u.width < f.x + f.width)
                insert_new_free_rectangle({u.x + u.width, f.y, f.x + f.width - (u.x + u.width), f.height});
        }
        return true;
    }

    // Pieces of one split are compared only with the pieces of earlier splits.
    void insert_new_free_rectangle(const PackingRect& r) {
        for (size_t i = 0; i < mark_;) {
            if (contained(r, new_free_[i])) return;
            if (contained(new_free_[i], r)) {
                --mark_;
                new_free_[i] = new_free_[mark_];
                new_free_[mark_] = new_free_.back();
                new_free_.pop_back();
            } else {
                ++i;
            }
        }
        new_free_.push_back(r);
    }

    void prune_free_list() {
        for (const PackingRect& f : free_) {
            for (size_t j = 0; j < new_free_.size();) {
                if (contained(new_free_[j], f)) {
                    new_free_[j] = new_free_.back();
                    new_free_.pop_back();
                } else {
                    ++j;
                }
            }
        }
        added_begin_ = free_.size();
        for (const PackingRect& r : new_free_) add_free(r);
        new_free_.clear();
    }

    void add_free(const PackingRect& r) {
        ids_.push_back(position_.size());
        position_.push_back(free_.size());
        free_.push_back(r);
    }

    using EdgeIndex = std::unordered_map<int64_t, std::vector<uint32_t>>;

    int64_t width_;
    int64_t height_;
    bool rotation_;
    PackingHeuristic heuristic_;
    std::vector<PackingRect> used_;
    std::vector<PackingRect> free_;
    std::vector<PackingRect> new_free_;
    size_t mark_ = 0;
    // Stable identities of the free rectangles, their current places (kRemoved once gone), and
    // the first free rectangle that the last placement added.
    std::vector<size_t> ids_;
    std::vector<size_t> position_;
    size_t added_begin_ = 0;
    // Placed rectangles by the coordinate of each edge (contact point rule only).
    EdgeIndex left_edges_, right_edges_, bottom_edges_, top_edges_;
};

std::vector<PackedRectangle> pack_online(MaxRectsBin& bin, const std::vector<Vector2i>& sizes) {
    std::vector<PackedRectangle> result;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const int64_t w = sizes[i][0], h = sizes[i][1];
        const Candidate c = bin.find_position(w, h);
        if (!c.found) continue;
        const PackingRect node = bin.node_of(c, w, h);
        bin.place_rect(node);
        result.push_back({i, node.x, node.y, !(node.width == w && node.height == h)});
    }
    return result;
}

// The best-scoring remaining rectangle each time (ties: the earlier in the working list, from
// which placed ones are removed by moving the last into their place).
std::vector<PackingRect> insert_best_first(MaxRectsBin& bin, const std::vector<Vector2i>& sizes, bool contact) {
    struct Remaining {
        int64_t w, h;
        Candidate best;
        MaxRectsBin::RankedCandidates ranked;
    };
    std::vector<Remaining> remaining(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        Remaining& r = remaining[i];
        r.w = sizes[i][0];
        r.h = sizes[i][1];
        if (contact) {
            r.best = bin.find_position(r.w, r.h);
        } else {
            bin.rank_all(r.ranked, r.w, r.h);
            r.best = bin.first_of(r.ranked);
        }
    }
    std::vector<PackingRect> placed;
    while (!remaining.empty()) {
        size_t chosen = kRemoved;
        for (size_t i = 0; i < remaining.size(); ++i) {
            const Candidate& c = remaining[i].best;
            if (c.found && (chosen == kRemoved || better(c.score, remaining[chosen].best.score))) chosen = i;
        }
        if (chosen == kRemoved) break;
        const PackingRect node = bin.node_of(remaining[chosen].best, remaining[chosen].w, remaining[chosen].h);
        bin.place_rect(node);
        placed.push_back(node);
        remaining[chosen] = remaining.back();
        remaining.pop_back();
        for (Remaining& r : remaining) {
            if (contact) {
                r.best = bin.find_position(r.w, r.h);
            } else {
                bin.rerank(r.ranked, r.w, r.h);
                r.best = bin.first_of(r.ranked);
            }
        }
    }
    return placed;
}

// Gives each placement of the offline mode the first unused input of its size (or, with
// rotation, of its size turned), the unturned size taking precedence at one input.
std::vector<PackedRectangle> number_placements(const std::vector<PackingRect>& placed,
                                               const std::vector<Vector2i>& sizes, bool rotation) {
    std::map<std::pair<int64_t, int64_t>, std::vector<uint64_t>> inputs;  // indices, descending
    for (uint64_t i = sizes.size(); i-- > 0;) inputs[{sizes[i][0], sizes[i][1]}].push_back(i);
    std::vector<PackedRectangle> result;
    result.reserve(placed.size());
    for (const PackingRect& node : placed) {
        auto direct = inputs.find({node.width, node.height});
        auto turned = rotation ? inputs.find({node.height, node.width}) : inputs.end();
        const bool have_direct = direct != inputs.end() && !direct->second.empty();
        const bool have_turned = turned != inputs.end() && !turned->second.empty();
        if (!have_direct && !have_turned) continue;
        bool rotated = !have_direct || (have_turned && turned->second.back() < direct->second.back());
        auto& list = rotated ? turned->second : direct->second;
        result.push_back({list.back(), node.x, node.y, rotated});
        list.pop_back();
    }
    return result;
}

}  // namespace

std::vector<PackedRectangle> pack_rectangles_max_rects(const std::vector<Vector2i>& sizes,
                                                       const PackingOptions& options, ErrorHandler& error) {
    const int64_t max_width = options.max_width > 0 ? options.max_width : kInt64Max;
    const int64_t max_height = options.max_height > 0 ? options.max_height : kInt64Max;
    const double aspect = options.aspect_ratio > 0 ? options.aspect_ratio
                                                   : static_cast<double>(max_width) / static_cast<double>(max_height);
    // Exact area, saturating instead of wrapping past the 128-bit range.
    unsigned __int128 area = 0;
    const unsigned __int128 area_limit = ~(unsigned __int128)0;
    for (const Vector2i& s : sizes) {
        if (s[0] <= 0 || s[1] <= 0) {
            error.set_error("Sizes must all be positive for packing.");
            return {};
        }
        const unsigned __int128 a = (unsigned __int128)s[0] * (unsigned __int128)s[1];
        area = area > area_limit - a ? area_limit : area + a;
    }
    const double growth = options.growth > 1 ? options.growth : 1.1;
    double width = std::sqrt(aspect * static_cast<double>(area));
    double height = std::sqrt(static_cast<double>(area) / aspect);
    if (width < 1) {
        height /= width;
        width = 1;
    } else if (height < 1) {
        width /= height;
        height = 1;
    }

    std::vector<PackedRectangle> result;
    int64_t last_width = -1, last_height = -1;
    while (true) {
        const int64_t bin_width = std::min(max_width, truncate_to_int64(width + 0.5));
        const int64_t bin_height = std::min(max_height, truncate_to_int64(height + 0.5));
        // The same bin packs the same way: only a changed bin is tried.
        if (bin_width != last_width || bin_height != last_height) {
            last_width = bin_width;
            last_height = bin_height;
            MaxRectsBin bin(bin_width, bin_height, options.rotation, options.heuristic);
            if (options.online) {
                result = pack_online(bin, sizes);
            } else {
                const bool contact = options.heuristic == PackingHeuristic::ContactPoint;
                result = number_placements(insert_best_first(bin, sizes, contact), sizes, options.rotation);
            }
            if (result.size() >= sizes.size()) return result;
        }
        const double grown_width = width * growth, grown_height = height * growth;
        // A growth too small to change either dimension would never end.
        if (grown_width == width && grown_height == height) return result;
        width = grown_width;
        height = grown_height;
        if (width > static_cast<double>(max_width) && height > static_cast<double>(max_height)) return result;
    }
}

}  // namespace rindle
