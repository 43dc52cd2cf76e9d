/*
 * Computes the cosines and sines of n evenly spaced vertices and keeps the tables in a map per
 * thread, so that lookups need no lock and callers share one read-only table per count.
 */
#include "geometry/circle_vertex_angles.h"

#include <cmath>
#include <unordered_map>

namespace rindle {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr size_t kKeptEntries = size_t(1) << 20;

void fill(CircleVertexAngles& angles, size_t count) {
    angles.cos.resize(count);
    angles.sin.resize(count);
    const double g = 1.0 / (double)count;
    for (size_t i = 0; i < count; ++i) {
        const double t = (double)i * 2 * kPi * g;
        angles.cos[i] = std::cos(t);
        angles.sin[i] = std::sin(t);
    }
    angles.n = count;
}

}  // namespace

std::shared_ptr<const CircleVertexAngles> circle_vertex_angles(size_t n) {
    thread_local std::unordered_map<size_t, std::shared_ptr<const CircleVertexAngles>> kept;
    thread_local size_t kept_entries = 0;
    if (n <= kKeptVertexAngles) {
        const auto found = kept.find(n);
        if (found != kept.end()) return found->second;
    }
    auto made = std::make_shared<CircleVertexAngles>();
    fill(*made, n);
    if (n > kKeptVertexAngles) return made;
    // Sixteen tables of 65536 entries fill the 2^20 exactly; a further count drops them all first.
    // Callers still holding a table keep it alive through its shared pointer.
    if (kept_entries + n > kKeptEntries) {
        kept.clear();
        kept_entries = 0;
    }
    kept.emplace(n, made);
    kept_entries += n;
    return made;
}

}  // namespace rindle
