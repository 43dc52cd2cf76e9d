#pragma once
// The receiver interface of the layout readers. The GDSII and OASIS readers decode a file and
// deliver what it holds, in file order, as calls on an `EventSink`: the library's unit, each cell,
// each shape, label and placement, cell properties and (OASIS) late cell names. Coordinates are
// integers in the file's database units; the receiver converts them with the scale given to
// `begin_library`.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/layer.h"
#include "core/seeded_hash.h"
#include "core/vector.h"
#include "layout/exact_rational.h"
#include "layout/layout_warnings.h"
#include "layout/load_budget.h"

namespace rindle {
class Properties;
}

namespace rindle::layout {

// Texts a reader stood in for (placeholders, tokens) and the texts they stand for.
using NameResolution = std::unordered_map<std::string, std::string, SeededStringHash, std::equal_to<>>;

// The copies of an element or placement. Kind 1: the copy in column i and row j lies at
// i × column_vector ÷ column_divisor + j × row_vector ÷ row_divisor from the element, computed
// exactly before the receiver rounds it (a GDSII array gives its full extents over its counts).
// Kind 2: one copy per offset.
struct LayoutRepetition {
    enum Kind : int32_t { Single = 0, Regular = 1, Explicit = 2 };

    int32_t kind = Single;
    uint32_t columns = 1;
    uint32_t rows = 1;
    Vector2i column_vector{};
    Vector2i row_vector{};
    uint32_t column_divisor = 1;
    uint32_t row_divisor = 1;
    // False for a GDSII array whose rotation is not a multiple of 90 degrees.
    bool axis_aligned = true;
    std::vector<Vector2i> offsets;
};

// Where a placement came from; receivers word their coordinate errors by it.
enum PlacementSource : int32_t { gdsii_sref = 0, gdsii_aref = 1, oasis = 2 };

// One cell placement, in the file's database units.
struct LayoutPlacement {
    uint64_t cell = 0;   // index of the parent cell
    std::string target;  // placed cell's name (OASIS: possibly a placeholder resolved later)
    Vector2i origin{};
    LayoutRepetition repetition;
    double rotation = 0.0;  // degrees, counter-clockwise
    double magnification = 1.0;
    bool x_reflection = false;  // mirror across the x axis before rotation
    int32_t source = gdsii_sref;
    std::shared_ptr<Properties> properties;  // null when none
    uint64_t source_offset = 0;
};

// The builder's name for a stored placement.
using PlacementRecord = LayoutPlacement;

namespace detail {

// Element events return true to continue and false when the receiver could not take the element,
// after recording the reason in the status record it was built with; the reader then stops.
// `source_offset` is the byte offset of the record that started the element.
class EventSink {
public:
    virtual ~EventSink() = default;

    // Once, before anything else: internal units (1e-5 um) per database unit. False refuses the file.
    virtual bool begin_library(const ExactRational& scale) = 0;
    // Indices count from 0 in call order.
    virtual uint64_t begin_cell(const std::string& name) = 0;
    // A closed polygon without its repeated closing vertex. `is_box`: GDSII BOX elements and OASIS
    // axis-aligned rectangles, whose four vertices are the corners from the low one. The receiver
    // may change the vertices or take their storage; a reader keeps it for the next shape
    // otherwise.
    virtual bool add_polygon(uint64_t cell, bool is_box, Layer layer, std::vector<Vector2i>&& points,
                             const LayoutRepetition& repetition, std::shared_ptr<Properties> properties,
                             uint64_t source_offset) = 0;
    // A polygon as a GDSII BOUNDARY holds it: `count` vertices as (x, y) pairs of big-endian 32-bit
    // integers at `xy`, without the closing vertex, no properties, one copy. What add_polygon makes
    // of the decoded vertices (this default decodes them into `scratch` and calls it); a receiver
    // may decode them in the pass that converts them. `scratch` is the reader's storage, which it
    // keeps for the next shape.
    virtual bool add_polygon_be32(uint64_t cell, Layer layer, const uint8_t* xy, size_t count,
                                  std::vector<Vector2i>& scratch, uint64_t source_offset) {
        scratch.resize(count);
        for (size_t k = 0; k < count; ++k) scratch[k] = {load_be32(xy + 8 * k), load_be32(xy + 8 * k + 4)};
        return add_polygon(cell, false, layer, std::move(scratch), LayoutRepetition(), nullptr, source_offset);
    }
    // A big-endian 32-bit integer.
    static int32_t load_be32(const uint8_t* p) {
        return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
    }
    // OASIS circles.
    virtual bool add_circle(uint64_t cell, Layer layer, int64_t center_x, int64_t center_y, int64_t radius,
                            const LayoutRepetition& repetition, std::shared_ptr<Properties> properties,
                            uint64_t source_offset) = 0;
    // `width` is the full width; `width_scales` false for an absolute GDSII width. Path type in the
    // GDSII numbering: 0 flush, 1 round, 2 half-width extension, 4 explicit extensions. The vertices
    // of a path or label are given as a polygon's are: the receiver may change them or take their
    // storage.
    virtual bool add_path(uint64_t cell, Layer layer, std::vector<Vector2i>&& points, int64_t width, bool width_scales,
                          int32_t path_type, int64_t begin_extension, int64_t end_extension,
                          const LayoutRepetition& repetition, std::shared_ptr<Properties> properties,
                          uint64_t source_offset) = 0;
    // One label per point. Anchor: horizontal (0 left, 1 centre, 2 right) + 4 × vertical
    // (0 top, 1 middle, 2 bottom).
    virtual bool add_label(uint64_t cell, Layer layer, std::vector<Vector2i>&& points, std::string text, int32_t anchor,
                           double rotation, double magnification, bool x_reflection, const LayoutRepetition& repetition,
                           std::shared_ptr<Properties> properties, uint64_t source_offset) = 0;
    virtual bool add_reference(LayoutPlacement placement) = 0;
    // The same for a placement in a reader's slot: the receiver takes what it keeps and may leave
    // the rest (a receiver that keeps no name leaves the target's storage for the next placement).
    virtual bool take_reference(LayoutPlacement& placement) { return add_reference(std::move(placement)); }
    // OASIS only, after the last record, in this order.
    virtual void set_cell_properties(uint64_t cell, std::shared_ptr<Properties> properties) = 0;
    virtual void resolve_cell_names(const NameResolution& names) = 0;
    // True when the cells' placements form a cycle.
    virtual bool finish() = 0;

    // The readers add their recoverable defects here, the receiver its own.
    WarningLog warnings;
    // What the load may still expand into: the readers charge what they inflate and what records
    // take from the modal state, the receiver what it makes of each event.
    LoadBudget budget;
};

}  // namespace detail

}  // namespace rindle::layout
