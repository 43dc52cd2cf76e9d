/*
 * Keeps names and call counts instead of building a layout. Cell names and placement targets are
 * appended in order of arrival, possibly as placeholders, and resolve_cell_names later rewrites
 * both lists in place, so they should be compared after that call. Circles, paths and labels are
 * accepted but leave no trace.
 */
#pragma once
// A layout event receiver for tests that counts what a read gives it: the cells and placement
// targets by name (placeholders resolved), the polygons, and the closing calls.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "layout/exact_rational.h"
#include "layout/layout_events.h"

namespace rindle::layout::testing {

// Counts the events of a read.
class CountingSink : public rindle::layout::detail::EventSink {
public:
    bool begin_library(const ExactRational& s) override {
        scale = s;
        return true;
    }
    // The ID handed back is the cell's position in `cells`, starting at 0; repeated names get
    // separate entries.
    uint64_t begin_cell(const std::string& name) override {
        cells.push_back(name);
        return cells.size() - 1;
    }
    bool add_polygon(uint64_t, bool, Layer, std::vector<Vector2i>&&, const LayoutRepetition&,
                     std::shared_ptr<Properties>, uint64_t) override {
        ++polygons;
        return true;
    }
    bool add_circle(uint64_t, Layer, int64_t, int64_t, int64_t, const LayoutRepetition&, std::shared_ptr<Properties>,
                    uint64_t) override {
        return true;
    }
    bool add_path(uint64_t, Layer, std::vector<Vector2i>&&, int64_t, bool, int32_t, int64_t, int64_t,
                  const LayoutRepetition&, std::shared_ptr<Properties>, uint64_t) override {
        return true;
    }
    bool add_label(uint64_t, Layer, std::vector<Vector2i>&&, std::string, int32_t, double, double, bool,
                   const LayoutRepetition&, std::shared_ptr<Properties>, uint64_t) override {
        return true;
    }
    bool add_reference(LayoutPlacement placement) override {
        targets.push_back(placement.target);
        return true;
    }
    void set_cell_properties(uint64_t, std::shared_ptr<Properties>) override { ++property_calls; }
    // Each entry is looked up once per call, so a replacement that is itself a key is not followed
    // further. Names without an entry stay as they are.
    void resolve_cell_names(const NameResolution& names) override {
        ++resolve_calls;
        for (auto* list : {&cells, &targets})
            for (std::string& name : *list)
                if (names.count(name)) name = names.at(name);
    }
    bool finish() override {
        ++finish_calls;
        return false;
    }

    ExactRational scale;
    std::vector<std::string> cells, targets;
    // Nothing resets these counts, so a sink used for two reads holds the sum of both.
    int polygons = 0, property_calls = 0, resolve_calls = 0, finish_calls = 0;
};

}  // namespace rindle::layout::testing
