/*
 * Counts affected elements together with the distinct cells they occur in, then words the result
 * as one warning per kind. The cells are held as plain pointers and their names are read only when
 * the text is made, so they must outlive the tally's use.
 */
#include "layout/export_tally.h"

#include "component/component.h"

namespace rindle::layout {

void ExportTally::add(const Component& cell) {
    ++count;
    // Elements of one cell arrive in a row, so comparing with the last cell usually settles it;
    // the whole list is searched only when the cell changes.
    if (cells.empty() || cells.back() != &cell) {
        for (const Component* known : cells)
            if (known == &cell) return;
        cells.push_back(&cell);
    }
}

std::string ExportTally::describe(const char* singular, const char* plural, const std::string& what) const {
    constexpr size_t kNamed = 10;
    std::string text = std::to_string(count) + " " + (count == 1 ? singular : plural) + " " + what + ", in " +
                       (cells.size() == 1 ? "cell " : "cells ");
    for (size_t i = 0; i < cells.size() && i < kNamed; ++i) text += (i ? ", '" : "'") + cells[i]->name + "'";
    // With 12 cells, ten are named and the text ends in " and 2 more".
    if (cells.size() > kNamed) text += " and " + std::to_string(cells.size() - kNamed) + " more";
    return text;
}

std::string dropped_paths_warning(const ExportTally& tally) {
    return tally.describe("zero-width path", "zero-width paths",
                          "left out: a path without width has no polygon (paths_to_polygons=False keeps it as a path)");
}

std::string dropped_shapes_warning(const ExportTally& tally) {
    return tally.describe("shape", "shapes", "without area on the grid left out");
}

}  // namespace rindle::layout
