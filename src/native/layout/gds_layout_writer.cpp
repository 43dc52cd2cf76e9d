#include "layout/gds_layout_writer.h"

#include <array>
#include <climits>
#include <cmath>
#include <initializer_list>

#include "component/component.h"
#include "component/packed_structures.h"
#include "component/reference.h"
#include "core/config.h"
#include "core/rounding.h"
#include "core/text_format.h"
#include "geometry/circle.h"
#include "geometry/label.h"
#include "geometry/polygon.h"
#include "geometry/rectangle.h"
#include "geometry/structure.h"
#include "layout/exact_rational.h"
#include "layout/export_tally.h"
#include "layout/gds_record_writer.h"
#include "layout/gds_records.h"
#include "layout/layout_stream.h"
#include "layout/placement_export_checks.h"
#include "layout/shape_prefetch.h"
#include "paths/path.h"
#include "core/units.h"

namespace rindle::layout {

namespace {

// The UNITS record's two reals for one grid: worked out exactly (in arbitrary precision) once and
// kept for the writes after it with the same grid.
struct UnitPatterns {
    int64_t grid = 0;
    uint64_t user = 0, database = 0;
    bool known = false;
};

bool unit_patterns(int64_t grid, UnitPatterns& out, ErrorHandler& error) {
    thread_local UnitPatterns last;
    if (last.known && last.grid == grid) {
        out = last;
        return true;
    }
    ExactRational user_unit, database_unit;
    UnitPatterns made{grid, 0, 0, true};
    if (!make_rational(grid, kIntegerUnitsPerMicron, user_unit, error, "GDSII user unit") ||
        !make_rational(grid, BigInt(100000000000LL), database_unit, error, "GDSII database unit") ||
        !encode_gds_real(user_unit, made.user, error) || !encode_gds_real(database_unit, made.database, error))
        return false;
    out = last = made;
    return true;
}

bool write_units(GdsWriter& writer) {
    UnitPatterns units;
    if (!unit_patterns(writer.grid, units, writer.error)) return false;
    if (!writer.begin_record(gds::UNITS, gds::Real8, 16)) return false;
    for (uint64_t pattern : {units.user, units.database}) {
        if (!writer.put_int32(static_cast<uint32_t>(pattern >> 32), "GDSII real value") ||
            !writer.put_int32(static_cast<uint32_t>(pattern), "GDSII real value"))
            return false;
    }
    return true;
}

// Joins do not matter to a path without width: it is a PATH element whatever its joins.
bool path_qualifies(const Path& path) {
    if (path.round_caps[0] != path.round_caps[1]) return false;
    return path.has_constant_width() && !path.has_offset() && (path.end_width == 0 || path.has_simple_joins());
}

// False when the path was not written as a PATH element and must go as polygons; `written`
// tells a handled path (or an error) from one to convert.
bool write_path(GdsWriter& writer, Path& path, const Layer& layer, bool& handled) {
    handled = false;
    if (!path_qualifies(path)) return true;
    std::vector<Vector2i> center;
    path.vertices_at(center, true, writer.error, 0.0, 1.0);
    if (writer.error.has_error()) return false;
    if (center.empty()) {
        handled = true;
        return true;
    }
    if (center.size() == 1) return true;
    handled = true;
    const bool round = path.round_caps[0];
    const double start = path.cap_extensions[0], end = path.cap_extensions[1];
    const int16_t type = round ? 1 : (start == 0.5 && end == 0.5) ? 2 : (start == 0 && end == 0) ? 0 : 4;
    int32_t width = 0;
    if (!writer.exact_to_grid(path.end_width, width)) return false;
    if (!path.scale_profile) width = -width;
    if (!writer.write_empty_record(gds::PATH) || !writer.write_int_record(gds::LAYER, layer.layer) ||
        !writer.write_int_record(gds::DATATYPE, layer.datatype) ||
        !writer.write_int16_record(gds::PATHTYPE, static_cast<uint16_t>(type)) ||
        !writer.write_int32_record(gds::WIDTH, width))
        return false;
    if (type == 4) {
        int32_t begin_extension = 0, end_extension = 0;
        const double w = static_cast<double>(path.end_width);
        if (!writer.length_to_grid(begin_extension, "GDSII path beginning extension", w * start) ||
            !writer.length_to_grid(end_extension, "GDSII path ending extension", w * end) ||
            !writer.write_int32_record(gds::BGNEXTN, begin_extension) ||
            !writer.write_int32_record(gds::ENDEXTN, end_extension))
            return false;
    }
    return writer.write_xy(center, false) && writer.write_properties(path.properties) &&
           writer.write_empty_record(gds::ENDEL);
}

bool write_label(GdsWriter& writer, const Label& label, const Layer& layer) {
    return writer.write_empty_record(gds::TEXT) && writer.write_int_record(gds::LAYER, layer.layer) &&
           writer.write_int_record(gds::TEXTTYPE, layer.datatype) &&
           writer.write_bit_array_record(gds::PRESENTATION, 0, static_cast<uint8_t>(label.anchor)) &&
           writer.write_transform(label.x_reflection, label.rotation, label.scaling) &&
           writer.write_xy({label.origin}, false) && writer.write_string_record(gds::STRING, label.text) &&
           writer.write_properties(label.properties) && writer.write_empty_record(gds::ENDEL);
}

// A magnification or rotation a GDSII real cannot hold (beyond 16^63, or a nonzero value below
// 16^-65) is refused naming the reference, before anything of it is written; a magnification that
// is not positive and finite is left to the transform's own check. A value the writer encodes
// without rounding (every one between 16^-65 and 16^63) fits without the exact arithmetic, which
// is only needed to tell the values at the ends of the range.
bool gds_real_fits(GdsWriter& writer, const Reference& reference, const char* name, double value) {
    ErrorHandler scratch;
    uint64_t pattern;
    if (!std::isfinite(value) || gds_real_of_double(value, pattern) ||
        encode_gds_real(exact_rational_of(value), pattern, scratch))
        return true;
    writer.error.set_error(placement_export_error(
        "GDSII", reference, std::string(name) + " " + format_double(value) + " is outside the range of a GDSII real"));
    return false;
}

// Every position written (an SREF's, an AREF's three corners, the extreme copies of an array
// written as SREFs) must be a 32-bit number of grid steps: one that is not is refused naming the
// reference.
bool positions_fit(GdsWriter& writer, const Reference& reference, std::initializer_list<__int128> xs,
                   std::initializer_list<__int128> ys) {
    if (writer.grid <= 0) return true;  // the writer's own check refuses the grid
    for (const auto& axis : {xs, ys})
        for (const __int128 value : axis) {
            const __int128 steps = divide_round_half_away(value, writer.grid);
            if (steps >= INT32_MIN && steps <= INT32_MAX) continue;
            writer.error.set_error(placement_export_error(
                "GDSII", reference,
                "coordinate " + micron_text(double(value)) + " is outside the 32-bit coordinate range"));
            return false;
        }
    return true;
}

bool write_reference(GdsWriter& writer, const Reference& reference, const ExportMap& map) {
    const auto target = reference.component ? map.find(reference.component.get()) : map.end();
    if (target == map.end()) {
        writer.error.set_error("GDSII reference target was not prepared for export");
        return false;
    }
    const std::string& name = target->second->name;
    const uint64_t columns = reference.repetition.columns, rows = reference.repetition.rows;
    if (columns == 0 || rows == 0) return true;
    const __int128 ox = reference.origin[0], oy = reference.origin[1];
    const __int128 sx = reference.repetition.spacing[0], sy = reference.repetition.spacing[1];
    if ((reference.scaling > 0 && !gds_real_fits(writer, reference, "magnification", reference.scaling)) ||
        !gds_real_fits(writer, reference, "rotation", reference.rotation))
        return false;
    if (columns * rows == 1)
        return positions_fit(writer, reference, {ox}, {oy}) &&
               writer.write_sref(name, reference.x_reflection, reference.rotation, reference.scaling,
                                 reference.properties, ox, oy);
    const int quarter_turns = right_angle_quarter_turns(reference.rotation);
    if (quarter_turns >= 0) {
        if (columns > 65535 || rows > 65535) {
            writer.error.set_error("GDSII array reference exceeds 65535 columns or rows");
            return false;
        }
        if (!positions_fit(writer, reference, {ox, ox + (__int128)columns * sx}, {oy, oy + (__int128)rows * sy}))
            return false;
        const bool odd = quarter_turns % 2 == 1;
        const std::array<__int128, 2> column_corner = {ox + (__int128)columns * sx, oy};
        const std::array<__int128, 2> row_corner = {ox, oy + (__int128)rows * sy};
        const auto& second = odd ? row_corner : column_corner;
        const auto& third = odd ? column_corner : row_corner;
        const uint16_t first_count = static_cast<uint16_t>(odd ? rows : columns);
        const uint16_t second_count = static_cast<uint16_t>(odd ? columns : rows);
        return writer.write_empty_record(gds::AREF) && writer.write_string_record(gds::SNAME, name) &&
               writer.write_transform(reference.x_reflection, reference.rotation, reference.scaling) &&
               writer.begin_record(gds::COLROW, gds::Int16, 4) &&
               writer.put_int16(first_count, "GDSII array columns") &&
               writer.put_int16(second_count, "GDSII array rows") &&
               writer.write_aref_xy({ox, oy, second[0], second[1], third[0], third[1]}) &&
               writer.write_properties(reference.properties) && writer.write_empty_record(gds::ENDEL);
    }
    if (!positions_fit(writer, reference, {ox, ox + (__int128)(columns - 1) * sx},
                       {oy, oy + (__int128)(rows - 1) * sy}))
        return false;
    for (uint64_t j = 0; j < rows; ++j)
        for (uint64_t i = 0; i < columns; ++i)
            if (!writer.write_sref(name, reference.x_reflection, reference.rotation, reference.scaling,
                                   reference.properties, ox + (__int128)i * sx, oy + (__int128)j * sy))
                return false;
    return true;
}

// The outline of an unrotated rectangle whose corners lie on the grid, as its polygon would have
// it (counter-clockwise from the upper right corner), without building that polygon; false for
// any other rectangle, which goes through the general conversion.
bool axis_aligned_ring(const Vector2i& center, const Vector2i& size, double rotation, int64_t grid,
                       std::vector<Vector2i>& ring) {
    constexpr long long kLimit = (long long)1 << 61;
    if (rotation != 0.0 || grid <= 0 || size[0] <= 0 || size[1] <= 0) return false;
    const long long hx = size[0] / 2, hy = size[1] / 2;
    const long long cx = center[0], cy = center[1];
    if (cx <= -kLimit || cx >= kLimit || cy <= -kLimit || cy >= kLimit || hx >= kLimit || hy >= kLimit) return false;
    const long long x0 = cx - hx, x1 = cx + hx, y0 = cy - hy, y1 = cy + hy;
    if (x0 % grid || x1 % grid || y0 % grid || y1 % grid || x0 == x1 || y0 == y1) return false;
    ring.assign({Vector2i{x1, y1}, Vector2i{x0, y1}, Vector2i{x0, y0}, Vector2i{x1, y0}});
    return true;
}

// The writing of one structure's shapes, with what it reuses from shape to shape.
struct ShapeWriting {
    GdsWriter& writer;
    const Component& component;
    bool paths_to_polygons;
    ExportTally& dropped_paths;
    std::vector<Vector2i> ring;
    Polygon kept;
};

bool write_shape(ShapeWriting& writing, Structure& structure, const Layer& layer) {
    GdsWriter& writer = writing.writer;
    std::vector<Vector2i>& ring = writing.ring;
    if (!writing.paths_to_polygons && structure.structure_type == StructureType::Path) {
        bool handled = false;
        if (!write_path(writer, static_cast<Path&>(structure), layer, handled)) return false;
        if (handled) return true;
    }
    if (structure.structure_type == StructureType::Rectangle) {
        const Rectangle& rectangle = static_cast<const Rectangle&>(structure);
        if (axis_aligned_ring(rectangle.center, rectangle.size, rectangle.rotation, writer.grid, ring))
            return writer.write_boundary(ring, layer, structure.properties);
    }
    if (structure.structure_type == StructureType::Polygon) {
        // Stored polygons are normalised already: written as they are, without a copy.
        return writer.write_polygon(static_cast<const Polygon&>(structure), layer);
    }
    if (structure.structure_type == StructureType::Circle) {
        const Circle& circle = static_cast<const Circle&>(structure);
        // Most kept outlines lie on the grid: written from the outline's steps, as below.
        if (circle.kept_outline() &&
            writer.put_kept_outline(circle.kept_outline(), circle.center, layer, structure.properties, config.grid))
            return true;
        // A circle keeping its outline writes the polygon to_polygon makes of it where that
        // is the outline as it stands (it is normal), from one polygon reused for all.
        Polygon& kept = writing.kept;
        if (circle.kept_ring_into(kept.vertices) && kept.is_normal()) {
            kept.properties = structure.properties;
            const bool written = writer.write_polygon(kept, layer);
            kept.properties.reset();
            return written;
        }
    }
    const Polygon polygon = structure.to_polygon(writer.error);
    if (writer.error.has_error()) return false;
    if (polygon.vertices.empty() && structure.structure_type == StructureType::Path) {
        writing.dropped_paths.add(writing.component);
        return true;
    }
    return writer.write_polygon(polygon, layer);
}

// Packed structures written with the bytes of the objects unpack would make, without making them:
// a rectangle or a polygon from its numbers; a circle candidate as the polygon of its vertices,
// which a recognised circle writes too wherever that ring is normal (its kept outline is those
// vertices in the polygon's order, written as that polygon), so that only a candidate off the
// grid is recognised; anything else from the object kept, or made for it alone.
class PackedShapeWriter final : public PackedReader {
public:
    PackedShapeWriter(ShapeWriting& writing, const PackedStructures& packed) : writing_(writing), packed_(packed) {}

    void set_layer(const Layer& layer) { layer_ = layer; }

    bool rectangle(const Vector2i& center, const Vector2i& size) override {
        if (axis_aligned_ring(center, size, 0.0, writing_.writer.grid, writing_.ring))
            return writing_.writer.write_boundary(writing_.ring, layer_, nullptr);
        return write_shape(writing_, *PackedStructures::rectangle_object(center, size), layer_);
    }
    bool polygon(const std::vector<Vector2i>& vertices) override {
        return writing_.writer.write_ring(vertices, layer_);
    }
    bool candidate(const std::vector<Vector2i>& vertices, const PackedCandidate& candidate) override {
        if (writing_.writer.grid == config.grid) {
            // Most candidates lie on the grid without repeats: normal, told as they are written.
            bool done = false;
            if (!writing_.writer.put_normal_ring(vertices, layer_, done)) return false;
            if (done) return true;
            if (ring_is_normal(vertices)) return writing_.writer.write_ring(vertices, layer_);
        }
        const std::shared_ptr<Structure> made = packed_.make_candidate(candidate);
        return write_shape(writing_, *made, layer_);
    }
    bool object(const std::shared_ptr<Structure>& structure) override {
        return !structure || write_shape(writing_, *structure, layer_);
    }

private:
    ShapeWriting& writing_;
    const PackedStructures& packed_;
    Layer layer_;
};

bool write_shapes(ShapeWriting& writing, const Layer& layer,
                  const std::vector<std::shared_ptr<Structure>>& structures) {
    for (size_t i = 0; i < structures.size(); ++i) {
        prefetch_shapes(structures, i);
        const auto& structure = structures[i];
        if (structure && !write_shape(writing, *structure, layer)) return false;
    }
    return true;
}

// The structures of a component whose structures wait packed, in the order of the map they
// would make: layer by layer, the map's structures before the store's.
bool write_packed_shapes(ShapeWriting& writing, const ComponentStructures::Map& map, const PackedStructures& packed) {
    PackedShapeWriter reader(writing, packed);
    std::vector<Vector2i> vertices;
    const std::vector<Layer> packed_layers = packed.layers();
    auto next_packed = packed_layers.begin();
    auto next_listed = map.begin();
    while (next_packed != packed_layers.end() || next_listed != map.end()) {
        const bool listed_first =
            next_listed != map.end() && (next_packed == packed_layers.end() || !(*next_packed < next_listed->first));
        const Layer layer = listed_first ? next_listed->first : *next_packed;
        if (listed_first) {
            if (!write_shapes(writing, layer, next_listed->second)) return false;
            ++next_listed;
        }
        if (next_packed != packed_layers.end() && *next_packed == layer) {
            reader.set_layer(layer);
            if (!packed.read_layer(layer, reader, vertices)) return false;
            ++next_packed;
        }
    }
    return true;
}

bool write_structure(GdsWriter& writer, const Component& component, const ExportMap& map, bool paths_to_polygons,
                     ExportTally& dropped_paths) {
    writer.cell = &component;
    if (!writer.write_timestamp_record(gds::BGNSTR) || !writer.write_string_record(gds::STRNAME, component.name))
        return false;
    ShapeWriting writing{writer, component, paths_to_polygons, dropped_paths, {}, {}};
    // (Structures a load left packed stay so: the write does not make their objects.)
    bool written = true;
    const bool packed =
        component.structures.read_packed([&](const ComponentStructures::Map& listed, const PackedStructures& store) {
            written = write_packed_shapes(writing, listed, store);
        });
    if (!packed)
        for (const auto& [layer, structures] : component.structures)
            if (!write_shapes(writing, layer, structures)) return false;
    if (!written) return false;
    for (const auto& [layer, labels] : component.labels)
        for (const auto& label : labels)
            if (label && !write_label(writer, *label, layer)) return false;
    for (size_t i = 0; i < component.references.size(); ++i) {
        prefetch_objects(component.references, i);
        const auto& reference = component.references[i];
        if (reference && !write_reference(writer, *reference, map)) return false;
    }
    return writer.write_empty_record(gds::ENDSTR);
}

}  // namespace

bool write_gds_library(GdsWriter& writer, const ExportList& list, const ExportMap& map, bool paths_to_polygons,
                       const std::string& library_name) {
    if (!writer.write_int16_record(gds::HEADER, 600) || !writer.write_timestamp_record(gds::BGNLIB) ||
        !writer.write_string_record(gds::LIBNAME, library_name) || !write_units(writer))
        return false;
    ExportTally dropped_paths;
    for (const auto& component : list)
        if (!write_structure(writer, *component, map, paths_to_polygons, dropped_paths)) return false;
    if (dropped_paths.count > 0) writer.error.warn(dropped_paths_warning(dropped_paths));
    if (writer.dropped_shapes.count > 0) writer.error.warn(dropped_shapes_warning(writer.dropped_shapes));
    return writer.write_empty_record(gds::ENDLIB) && writer.finish();
}

bool write_gds_layout(const std::string& file_name, const std::vector<std::shared_ptr<Component>>& components,
                      bool paths_to_polygons, int64_t fracture_limit, const std::string& library_name,
                      const ComponentCallback& callback, ErrorHandler& error) {
    ExportList list;
    ExportMap map;
    if (!prepare_export_components(components, list, map, callback, error)) return false;
    FileOutputStream stream(file_name, error);
    if (!stream.is_open()) return false;
    GdsWriter writer(stream, error, fracture_limit, config.grid, current_gds_time());
    if (!write_gds_library(writer, list, map, paths_to_polygons, library_name)) return false;
    return stream.flush(error) && stream.close(error);
}

}  // namespace rindle::layout
