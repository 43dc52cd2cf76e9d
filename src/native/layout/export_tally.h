#pragma once
// Elements that an export writes other than as given (or leaves out), counted over one file with
// the cells they stand in, so that the file gets one short warning per kind instead of silence.
#include <cstdint>
#include <string>
#include <vector>

namespace rindle {
class Component;
}

namespace rindle::layout {

struct ExportTally {
    uint64_t count = 0;
    std::vector<const Component*> cells;  // in the order first met, each once

    // One more element, in `cell` (cells are written one after the other).
    void add(const Component& cell);
    // One more element, in `cell` when there is one.
    void add(const Component* cell) {
        if (cell) add(*cell);
        else ++count;
    }
    // "<count> <what>, in cell 'A'" or "..., in cells 'A', 'B'" (ten names at most, then
    // "and <n> more"); `singular` and `plural` name the elements.
    std::string describe(const char* singular, const char* plural, const std::string& what) const;
};

// The warning for paths without area (zero width) that had no polygon to write.
std::string dropped_paths_warning(const ExportTally& tally);
// The warning for shapes without area on the grid of the file, which are not written.
std::string dropped_shapes_warning(const ExportTally& tally);

}  // namespace rindle::layout
