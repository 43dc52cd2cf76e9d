/*
 * Produces points in the unit cube, one coordinate per variable, either on a regular pattern or by
 * stratified random drawing. A series starts with reset, which lists the stratum numbers of each
 * dimension; next then removes one number per dimension and places the coordinate at random inside
 * that stratum. build_sample_points puts corner points first and random points after them, or
 * replaces both by the full enumeration of discrete variables. The engine state runs on from one
 * series to the next, so changing the number or order of its outputs changes the later points for
 * the same seed.
 */
#include "models/stratified_sampler.h"

#include <bit>
#include <limits>

namespace rindle {

// Both tables are cleared because next tells from strata32_ being empty which of them is in use.
void StratifiedSampler::reset(size_t dimensions, uint64_t samples) {
    strata32_.clear();
    strata64_.clear();
    auto fill = [&](auto& strata) {
        strata.assign(dimensions, {});
        for (auto& list : strata) {
            list.resize(samples);
            for (uint64_t i = 0; i < samples; ++i) list[i] = i;
        }
    };
    // Stratum numbers end at samples - 1, so they fit in 32 bits for any count up to this limit.
    if (samples <= 0xFFFFFFFFull) fill(strata32_);
    else fill(strata64_);
    series_length_ = samples;
    remaining_ = samples;
    point_.assign(dimensions, 0.0);
}

// Rejection keeps the draw uniform, where a modulo would favour small values. For a = 5 the mask
// is 7, and outputs 6 and 7 are drawn again. Since a has its top masked bit set, more than half of
// the masked values are accepted.
uint64_t StratifiedSampler::uniform_integer(uint64_t a) {
    if (a < (uint64_t(1) << 32)) {
        const unsigned bits = unsigned(std::bit_width(a));
        const uint64_t mask = bits >= 32 ? 0xFFFFFFFFull : ((uint64_t(1) << bits) - 1);
        for (;;) {
            const uint64_t x = uint64_t(engine_()) & mask;
            if (x <= a) return x;
        }
    }
    // Series of more than 2^32 points: two outputs per draw, same rejection rule.
    const unsigned bits = unsigned(std::bit_width(a));
    // A shift by 64 would be undefined, so a full-width mask is given directly.
    const uint64_t mask = bits >= 64 ? std::numeric_limits<uint64_t>::max() : ((uint64_t(1) << bits) - 1);
    for (;;) {
        const uint64_t low = engine_(), high = engine_();
        const uint64_t x = ((high << 32) | low) & mask;
        if (x <= a) return x;
    }
}

// One step of a partial shuffle: positions 0 to a hold the unused strata. With the list 0 1 2 3, a
// = 3 and i = 1, stratum 1 is taken and the 3 moves into its place; the next call draws from 0 3
// 2.
template <class Index>
void StratifiedSampler::draw(std::vector<std::vector<Index>>& strata, uint64_t a, double inv) {
    for (size_t k = 0; k < strata.size(); ++k) {
        Index* list = strata[k].data();
        const uint64_t i = a > 0 ? uniform_integer(a) : 0;
        const Index c = list[i];
        list[i] = list[a];
        const double x1 = engine_(), x2 = engine_();
        // The two outputs form one 64-bit fraction with x2 as the high word. With four strata, c =
        // 2 and u = 0.5, the coordinate is 2.5 / 4 = 0.625.
        const double u = (x2 * 4294967296.0 + x1) * 0x1p-64 * (1.0 - 0.0) + 0.0;
        point_[k] = (u + double(c)) * inv;
    }
}

const std::vector<double>& StratifiedSampler::next() {
    if (remaining_ == 0) return point_;
    // Decremented before drawing, so that it is the index of the last unused stratum.
    --remaining_;
    const double inv = 1.0 / double(series_length_);
    if (!strata32_.empty()) draw(strata32_, remaining_, inv);
    else draw(strata64_, remaining_, inv);
    return point_;
}

SamplePoints build_sample_points(const std::vector<SampledVariable>& variables, int64_t corner_samples,
                                 double corner_coverage, int64_t random_samples, StratifiedSampler& sampler) {
    SamplePoints result;
    const size_t n = variables.size();
    if (n > kMaxSampledVariables) {
        result.status = SamplePointStatus::TooManyVariables;
        return result;
    }
    bool all_discrete = true;
    uint64_t combinations = 1;
    for (const SampledVariable& v : variables) {
        if (!v.discrete) {
            all_discrete = false;
            continue;
        }
        // Dividing the limit first detects overflow before the product is formed. A count of zero
        // skips the division and makes the product zero.
        if (v.count != 0 && combinations > std::numeric_limits<uint64_t>::max() / v.count) {
            result.status = SamplePointStatus::TooManyCombinations;
            return result;
        }
        combinations *= v.count;
    }

    auto& points = result.points;
    // The limit on n checked above keeps this shift within a signed 64-bit integer.
    const int64_t corners = int64_t(1) << n;
    if (corner_samples < 0 || corner_samples >= corners) {
        corner_samples = corners;
        points.reserve(size_t(corners));
        for (int64_t j = 0; j < corners; ++j) {
            std::vector<double> point(n);
            // Bit k of j picks the side of variable k: with n = 2, j = 2 gives the point (0, 1).
            for (size_t k = 0; k < n; ++k) point[k] = double((j >> k) & 1);
            points.push_back(std::move(point));
        }
    } else if (corner_samples > 0) {
        sampler.reset(n, uint64_t(corner_samples));
        for (int64_t j = 0; j < corner_samples; ++j) points.push_back(sampler.next());
    }
    for (auto& point : points)
        for (size_t k = 0; k < n; ++k) {
            // Stratified corner samples are snapped to a side here. For a normal variable with
            // coverage 0.9 the sides are 0.05 and 0.95, since the values 0 and 1 would map to
            // infinite quantiles.
            const bool high = point[k] >= 0.5;
            point[k] = variables[k].normal
                           ? (high ? corner_coverage + (1 - corner_coverage) / 2 : (1 - corner_coverage) / 2)
                           : (high ? 1.0 : 0.0);
        }

    if (all_discrete) {
        // Once the requested points would number at least as many as the combinations, enumeration
        // replaces them, corners included. Two variables of 3 options have 9 combinations, reached
        // by 4 corners and 5 random samples.
        if (random_samples < 0 || uint64_t(random_samples) + uint64_t(corner_samples) >= combinations) {
            points.clear();
            points.reserve(size_t(combinations));
            for (uint64_t t0 = 0; t0 < combinations; ++t0) {
                std::vector<double> point(n);
                uint64_t t = t0;
                // The digits of t0 in mixed radix choose the options, each placed mid-interval.
                // With counts 3 and 2, t0 = 5 gives digits 2 and 1, hence about 0.833 and 0.75. A
                // zero count makes combinations zero, so the modulo is not reached.
                for (size_t j = 0; j < n; ++j) {
                    const uint64_t m = variables[j].count;
                    const uint64_t digit = t % m;
                    t /= m;
                    point[j] = (double(digit) + 0.5) / double(m);
                }
                points.push_back(std::move(point));
            }
            return result;
        }
    } else if (random_samples < 0) {
        result.ignored_negative_random_samples = true;
        return result;
    }
    if (random_samples > 0) {
        sampler.reset(n, uint64_t(random_samples));
        points.reserve(points.size() + size_t(random_samples));
        for (int64_t j = 0; j < random_samples; ++j) points.push_back(sampler.next());
    }
    return result;
}

}  // namespace rindle
