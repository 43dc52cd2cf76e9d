#pragma once
// The outline a circle read from a layout file keeps: the vertices it was read from, less its
// centre, exactly, counter-clockwise as the polygon of those vertices would hold them. It never
// changes once made, so the circles of one shape (the pillars of a metalens, the holes of a
// crystal) share one.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/vector.h"

namespace rindle {

struct KeptOutline {
    std::vector<Vector2i> offsets;
    // The box of the offsets.
    Box2i box;
};

using KeptOutlinePtr = std::shared_ptr<const KeptOutline>;

// The outline of these offsets (at least one), with its box.
KeptOutlinePtr make_kept_outline(std::vector<Vector2i>&& offsets);

// Hands out one kept outline for equal offsets, for the outlines made while it lives (a load's
// circles): the latest few thousand shapes are remembered, so a file of many shapes repeated
// in runs or all over shares them, while its memory stays bounded.
class KeptOutlineShare {
public:
    KeptOutlineShare() = default;
    KeptOutlineShare(const KeptOutlineShare&) = delete;
    KeptOutlineShare& operator=(const KeptOutlineShare&) = delete;

    // The outline of `offsets`: one given out before when equal, else a new one. `offsets`
    // serves the next call (its contents are left undefined).
    KeptOutlinePtr share(std::vector<Vector2i>& offsets);

private:
    struct Slot {
        uint64_t hash = 0;
        KeptOutlinePtr outline;
    };
    static constexpr size_t kSlots = size_t(1) << 12;
    std::vector<Slot> slots_;
};

}  // namespace rindle
