#include "geometry/rectilinear_erosion.h"

#include <algorithm>
#include <map>
#include <memory_resource>
#include <optional>

namespace rindle {

namespace {

// A stretch [low, high] of the minor axis.
struct Span {
    long long low, high;
};

// The places along the minor axis where the indicator of a union of disjoint spans changes,
// with the sign of each change: +1 where a span starts, -1 where one ends.
struct Step {
    long long at;
    int change;
};

// The sweep over the major axis that erodes every cross-section of a region along the minor
// axis: a point stays when the stretch of the minor axis within `distance` of it, at the same
// major coordinate, lies within the region. A cross-section is constant between two major
// coordinates of corners, so the eroded region is the union of the cross-sections' maximal spans,
// each shrunk by the distance at both ends (and gone when no longer than twice the distance),
// and changes only where the region's cross-section does.
class CrossSectionErosion {
public:
    // `corners`: how many the region has, of which the cross-section holds at most half as spans.
    CrossSectionErosion(long long distance, std::vector<RectilinearCorner>& output, size_t corners)
        : distance_(distance), output_(output), spans_(node_memory(corners)) {}

    // Takes the corners of one major coordinate, in order along the minor axis.
    void next_major(long long major, std::span<const RectilinearCorner> corners) {
        major_ = major;
        // Where the cross-section changes: the counts summed along the minor axis are the change
        // of the region's cover across this major coordinate, nonzero where the cross-section gains
        // or loses. Both are a toggle of those stretches.
        toggles_.clear();
        int sum = 0;
        long long start = 0;
        for (const RectilinearCorner& corner : corners) {
            const int before = sum;
            sum += corner.second.second;
            if (before == 0 && sum != 0) start = corner.second.first;
            else if (before != 0 && sum == 0 && corner.second.first > start)
                toggles_.push_back({start, corner.second.first});
        }
        for (size_t k = 0; k < toggles_.size();) k = change_cluster(k);
    }

private:
    // A pool for the spans' nodes where there can be many: making one costs as much as a few dozen
    // nodes from the heap.
    std::pmr::memory_resource* node_memory(size_t corners) {
        if (corners <= kPooledCorners) return std::pmr::new_delete_resource();
        return &pool_.emplace();
    }
    static constexpr size_t kPooledCorners = 64;

    // Changes the cross-section by the toggles from k on that touch, directly or through the
    // cross-section's spans, and emits the change of the eroded cross-section there. Returns the
    // first toggle after them.
    size_t change_cluster(size_t k) {
        old_.clear();
        applied_.clear();
        long long high = toggles_[k].high;
        auto it = spans_.upper_bound(toggles_[k].low);
        if (it != spans_.begin() && std::prev(it)->second >= toggles_[k].low) --it;
        applied_.push_back(toggles_[k++]);
        for (;;) {
            while (it != spans_.end() && it->first <= high) {
                old_.push_back({it->first, it->second});
                high = std::max(high, it->second);
                free_.push_back(spans_.extract(it++));
            }
            if (k < toggles_.size() && toggles_[k].low <= high) {
                high = std::max(high, toggles_[k].high);
                applied_.push_back(toggles_[k++]);
                continue;
            }
            break;
        }
        toggle(old_, applied_, new_);
        for (const Span& span : new_) {
            if (free_.empty()) {
                spans_.emplace_hint(it, span.low, span.high);
                continue;
            }
            // The nodes of the spans replaced serve again.
            free_.back().key() = span.low;
            free_.back().mapped() = span.high;
            spans_.insert(it, std::move(free_.back()));
            free_.pop_back();
        }
        emit_change();
        return k;
    }

    // The maximal spans of the union less the intersection of two lists of disjoint spans in
    // order: spans that end where another starts are joined.
    static void toggle(const std::vector<Span>& a, const std::vector<Span>& b, std::vector<Span>& result) {
        result.clear();
        size_t i = 0, j = 0;
        // Ends of a and b in order: the cover is the parity of the ends passed.
        bool in_a = false, in_b = false;
        long long start = 0;
        while (i < 2 * a.size() || j < 2 * b.size()) {
            const long long at_a = i < 2 * a.size() ? (i % 2 ? a[i / 2].high : a[i / 2].low) : 0;
            const long long at_b = j < 2 * b.size() ? (j % 2 ? b[j / 2].high : b[j / 2].low) : 0;
            long long at;
            if (j >= 2 * b.size() || (i < 2 * a.size() && at_a <= at_b)) at = at_a;
            else at = at_b;
            const bool before = in_a != in_b;
            while (i < 2 * a.size() && (i % 2 ? a[i / 2].high : a[i / 2].low) == at) in_a = !in_a, ++i;
            while (j < 2 * b.size() && (j % 2 ? b[j / 2].high : b[j / 2].low) == at) in_b = !in_b, ++j;
            const bool after = in_a != in_b;
            if (!before && after) start = at;
            else if (before && !after) result.push_back({start, at});
        }
    }

    // The steps of the spans shrunk by the distance at both ends, times `sign`, in order.
    void shrunk_steps(const std::vector<Span>& spans, int sign, std::vector<Step>& steps) const {
        steps.clear();
        for (const Span& span : spans)
            if (span.high - span.low > 2 * distance_) {
                steps.push_back({span.low + distance_, sign});
                steps.push_back({span.high - distance_, -sign});
            }
    }

    // The corners where the eroded cross-section changes from the old spans to the new: the
    // steps of the new shrunk spans less those of the old, summed where they meet.
    void emit_change() {
        shrunk_steps(new_, 1, new_steps_);
        shrunk_steps(old_, -1, old_steps_);
        size_t i = 0, j = 0;
        while (i < new_steps_.size() || j < old_steps_.size()) {
            const long long at =
                j == old_steps_.size() || (i < new_steps_.size() && new_steps_[i].at <= old_steps_[j].at)
                    ? new_steps_[i].at
                    : old_steps_[j].at;
            int sum = 0;
            for (; i < new_steps_.size() && new_steps_[i].at == at; ++i) sum += new_steps_[i].change;
            for (; j < old_steps_.size() && old_steps_[j].at == at; ++j) sum += old_steps_[j].change;
            const int sign = sum > 0 ? 1 : -1;
            for (int n = sum > 0 ? sum : -sum; n > 0; --n) output_.push_back({major_, {at, sign}});
        }
    }

    long long distance_;
    long long major_ = 0;
    std::vector<RectilinearCorner>& output_;
    // The cross-section: its maximal spans by their low end. Its nodes come from a pool that
    // lives as long as the sweep (node_memory).
    std::optional<std::pmr::unsynchronized_pool_resource> pool_;
    std::pmr::map<long long, long long> spans_;
    std::vector<std::pmr::map<long long, long long>::node_type> free_;
    std::vector<Span> toggles_, old_, applied_, new_;
    std::vector<Step> new_steps_, old_steps_;
};

// Erodes the region of `corners` (the engine's merged form, sorted by major coordinate) along
// its minor axis, into output in the same form and order.
void erode_across(std::span<const RectilinearCorner> corners, long long distance,
                  std::vector<RectilinearCorner>& output) {
    output.clear();
    output.reserve(corners.size());
    CrossSectionErosion erosion(distance, output, corners.size());
    for (size_t i = 0; i < corners.size();) {
        size_t j = i;
        while (j < corners.size() && corners[j].first == corners[i].first) ++j;
        erosion.next_major(corners[i].first, corners.subspan(i, j - i));
        i = j;
    }
}

// Corners up to this many are sorted by comparison: a radix pass goes over all its buckets, which
// costs as much as a merge sort of about this many corners.
constexpr size_t kComparedCorners = 512;

// Sorts the corners by major coordinate, keeping the order of those with the same one: a radix
// sort of the major coordinates less the least of them, 11 bits a pass, over as many bits as
// they span, or for a few corners a stable sort by comparison (the same order).
void sort_by_major(std::vector<RectilinearCorner>& corners) {
    if (corners.size() < 2) return;
    if (corners.size() <= kComparedCorners) {
        std::stable_sort(corners.begin(), corners.end(),
                         [](const RectilinearCorner& a, const RectilinearCorner& b) { return a.first < b.first; });
        return;
    }
    long long low = corners[0].first, high = low;
    for (const RectilinearCorner& corner : corners) {
        low = std::min(low, corner.first);
        high = std::max(high, corner.first);
    }
    const unsigned long long span = static_cast<unsigned long long>(high) - static_cast<unsigned long long>(low);
    const int bits = span == 0 ? 0 : 64 - __builtin_clzll(span);
    constexpr int kDigitBits = 11;
    constexpr size_t kBuckets = size_t{1} << kDigitBits;
    std::vector<RectilinearCorner> scratch(corners.size());
    std::vector<size_t> starts(kBuckets + 1);
    for (int shift = 0; shift < bits; shift += kDigitBits) {
        const auto digit = [&](const RectilinearCorner& corner) {
            return static_cast<size_t>(
                ((static_cast<unsigned long long>(corner.first) - static_cast<unsigned long long>(low)) >> shift) &
                (kBuckets - 1));
        };
        std::fill(starts.begin(), starts.end(), 0);
        for (const RectilinearCorner& corner : corners) ++starts[digit(corner) + 1];
        for (size_t b = 1; b <= kBuckets; ++b) starts[b] += starts[b - 1];
        for (const RectilinearCorner& corner : corners) scratch[starts[digit(corner)]++] = corner;
        corners.swap(scratch);
    }
}

}  // namespace

// A square is a stretch of the minor axis swept along the major one, so eroding by it is eroding
// each cross-section along one axis and then each along the other.
void erode_rectilinear_corners(std::span<const RectilinearCorner> corners, long long distance,
                               std::vector<RectilinearCorner>& output) {
    std::vector<RectilinearCorner> across;
    erode_across(corners, distance, across);
    // In order of the old major coordinate, then the old minor one: in order of both once swapped
    // and sorted by the new major one alone.
    for (RectilinearCorner& corner : across) std::swap(corner.first, corner.second.first);
    sort_by_major(across);
    erode_across(across, distance, output);
}

}  // namespace rindle
