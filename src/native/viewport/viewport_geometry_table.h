#pragma once
// The in-memory geometry table of a scene: records packed to 104 bytes instead of the 192 of a
// `ViewportGeometry`. Every field keeps its value: narrow fields hold what fits in them (checked
// on every write) and a record with a value that does not fit is kept whole in a side table.
// A table of implicit rectangles alone, whose first indices, shifts and stored starts step by the
// same amounts from one record to the next (as they do when rectangles are appended one after the
// other), keeps 40 bytes a record instead: cell, layer, 32-bit bounds, corner word, source tag and
// type; the stepped fields are worked out from the record's index. The first record that does not
// fit so widens the whole table to the packed records, once.
// Reads return copies; a few fields the scene walks read often have reads of their own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "viewport/large_pages.h"
#include "viewport/viewport_scene_records.h"

namespace rindle {

class ViewportGeometryTable {
public:
    // Index-ordered reads of copies, for range loops.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = ViewportGeometry;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = ViewportGeometry;
        const_iterator(const ViewportGeometryTable* table, uint64_t index) : table_(table), index_(index) {}
        ViewportGeometry operator*() const { return (*table_)[index_]; }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }
        bool operator!=(const const_iterator& other) const { return index_ != other.index_; }

    private:
        const ViewportGeometryTable* table_;
        uint64_t index_;
    };

    // A copy of one record that is written back when the editor goes: `table.edit(i)->layer = 2;`.
    class Editor {
    public:
        Editor(ViewportGeometryTable& table, uint64_t index) : table_(table), index_(index), value_(table[index]) {}
        Editor(const Editor&) = delete;
        Editor& operator=(const Editor&) = delete;
        ~Editor() { table_.set(index_, value_); }
        ViewportGeometry* operator->() { return &value_; }
        ViewportGeometry& operator*() { return value_; }

    private:
        ViewportGeometryTable& table_;
        uint64_t index_;
        ViewportGeometry value_;
    };

    uint64_t size() const { return compact_mode_ ? compact_.size() : packed_.size(); }
    bool empty() const { return size() == 0; }
    void reserve(uint64_t n) {
        if (compact_mode_) reserve_table(compact_, n);
        else reserve_table(packed_, n);
    }
    uint64_t capacity() const { return compact_mode_ ? compact_.capacity() : packed_.capacity(); }
    uint64_t max_size() const { return packed_.max_size(); }
    // Bytes the table holds, side table included.
    uint64_t reserved_bytes() const {
        return compact_.capacity() * sizeof(Compact) + packed_.capacity() * sizeof(Packed) +
               wide_.capacity() * sizeof(ViewportGeometry);
    }
    void clear();
    void push_back(const ViewportGeometry& g);
    // Grows with copies of `value`, or drops records from the end.
    void resize(uint64_t n, const ViewportGeometry& value = ViewportGeometry{});
    void set(uint64_t index, const ViewportGeometry& g);
    // Whether the records are held in the compact form of implicit rectangles.
    bool compact() const { return compact_mode_; }
    Editor edit(uint64_t index) { return Editor(*this, index); }

    ViewportGeometry operator[](uint64_t index) const;
    ViewportGeometry back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    // Single fields of record `index` (< size()).
    uint64_t layer(uint64_t index) const {
        if (compact_mode_) return compact_[index].layer;
        const Packed& p = packed_[index];
        return is_wide(p) ? wide_of(p).layer : p.layer;
    }
    uint64_t cell(uint64_t index) const {
        if (compact_mode_) return compact_[index].cell;
        const Packed& p = packed_[index];
        return is_wide(p) ? wide_of(p).cell : p.cell;
    }
    ViewportBounds bounds(uint64_t index) const {
        if (compact_mode_) return bounds_of(compact_[index]);
        const Packed& p = packed_[index];
        if (is_wide(p)) return wide_of(p).bounds;
        return bounds_of(p);
    }
    // The record's range in table 0 coordinates, 1 ring ends, 2 mesh vertices, 3 triangles, 4 edges.
    ViewportRange range(uint64_t index, int table) const;
    // What a cell's grid and figures take of record `index`, read from it in one go: its layer,
    // bounds, and triangle and edge counts (`range(index, 3).count` and `range(index, 4).count`).
    void grid_fields(uint64_t index, uint64_t& layer, ViewportBounds& bounds, uint64_t& triangles,
                     uint64_t& edges) const {
        if (compact_mode_) {
            const Compact& c = compact_[index];
            layer = c.layer;
            bounds = bounds_of(c);
            triangles = kImplicitEntries[3];
            edges = kImplicitEntries[4];
            return;
        }
        const Packed& p = packed_[index];
        if (is_wide(p)) {
            const ViewportGeometry& g = wide_of(p);
            layer = g.layer;
            bounds = g.bounds;
            triangles = g.triangle_range.count;
            edges = g.edge_range.count;
            return;
        }
        layer = p.layer;
        bounds = bounds_of(p);
        triangles = count_of(p, 3);
        edges = count_of(p, 4);
    }
    // Where record `index` has its stored points and triangles: what a walk asks the tables for
    // ahead of reading the record.
    struct StoredReach {
        bool implicit_rectangle = false;
        uint8_t derived_ring = 0;
        uint64_t ring_source = kViewportNone;
        uint64_t stored_coordinates = 0, mesh_vertices = 0;
        uint64_t stored_triangles = 0, triangles = 0;
    };
    StoredReach stored_reach(uint64_t index) const {
        StoredReach r;
        if (compact_mode_) {
            r.implicit_rectangle = true;
            return r;
        }
        const Packed& p = packed_[index];
        if (is_wide(p)) {
            const ViewportGeometry& g = wide_of(p);
            return {g.implicit_rectangle,      g.derived_ring,     g.ring_source,         g.stored_coordinates,
                    g.mesh_vertex_range.count, g.stored_triangles, g.triangle_range.count};
        }
        r.implicit_rectangle = implicit_of(p);
        if (r.implicit_rectangle) return r;
        r.derived_ring = derived_ring_of(p);
        r.ring_source = ring_source_of(p);
        r.stored_coordinates = get40(p, kStoredCoordinates);
        r.mesh_vertices = p.counts[1];
        r.stored_triangles = get40(p, kStoredTriangles);
        r.triangles = p.counts[2];
        return r;
    }
    // What a record whose shape is record `index`'s moved reads of that record: its cell and lower
    // bounds, its counts of points, mesh vertices, triangles and edges, how its mesh follows its
    // ring, its ring source, and where its points and triangles start in the stored tables.
    // (Its fields have no defaults: a record without such a source declares one it never fills.)
    struct ShapeSource {
        uint64_t cell;
        int64_t min_x, min_y;
        bool implicit_rectangle;
        uint8_t derived_ring;
        uint64_t ring_source;
        uint64_t coordinates, mesh_vertices, triangles, edges;
        uint64_t stored_coordinates, stored_triangles;
    };
    ShapeSource shape_source(uint64_t index) const;
    // The corner word of a packed implicit rectangle (its counts are then the fixed four mesh
    // vertices, two triangles and four edges); false for any other record.
    bool rectangle_corners(uint64_t index, uint64_t& corner_codes) const {
        if (compact_mode_) {
            std::memcpy(&corner_codes, compact_[index].corners, 8);
            return true;
        }
        const Packed& p = packed_[index];
        if ((p.bits & (kImplicitBit | kWideBit)) != kImplicitBit) return false;
        std::memcpy(&corner_codes, p.counts, 8);
        return true;
    }
    // Where the record's bytes are, for prefetching, and how many there are.
    const void* address(uint64_t index) const {
        return compact_mode_ ? static_cast<const void*>(&compact_[index]) : &packed_[index];
    }
    uint64_t record_bytes() const { return compact_mode_ ? kCompactRecordBytes : kRecordBytes; }
    static constexpr uint64_t kRecordBytes = 104, kCompactRecordBytes = 40;
    // Changes when a record is changed or dropped (not when one is appended), so that a copy of a
    // record read earlier can be checked against the table.
    uint64_t version() const { return version_; }

private:
    // 40-bit fields, in this order; the ring source's all-ones value stands for none.
    enum Field40 : int {
        kCoordinateFirst,
        kRingFirst,
        kMeshFirst,
        kTriangleFirst,
        kEdgeFirst,
        kMeshShift,
        kStoredTriangles,
        kStoredCoordinates,
        kRingSource,
        kSourceTag,
        kField40Count
    };
    static constexpr uint64_t kMax40 = (uint64_t(1) << 40) - 1;
    // Bits of `bits`: source type (0 to 3), implicit rectangle, the two bits of the derived ring
    // direction, the mark of an edge shift of its own (held in the ring source's field, the record
    // having none), and the side-table mark (the side-table index is then the first 40-bit field).
    static constexpr uint8_t kImplicitBit = 4, kDerivedShift = 3, kEdgeShiftBit = 0x20, kWideBit = 0x80;

    // The 40-bit fields come first, so that each is read as eight bytes within the record.
    struct Packed {
        // A record made for `store`, which writes every byte of it: left unset, not cleared first.
        struct Unset {};
        Packed()
            : fields{},
              ring_count(0),
              bits(0),
              width(0),
              min_x(0),
              min_y(0),
              height(0),
              cell(0),
              layer(0),
              counts{},
              rectangles_before(0) {}
        explicit Packed(Unset) {}

        uint8_t fields[kField40Count][5];
        uint8_t ring_count;
        uint8_t bits;
        uint32_t width;
        int64_t min_x, min_y;
        uint32_t height;
        uint32_t cell, layer;
        // Coordinate, mesh-vertex, triangle and edge counts; an implicit rectangle, whose counts
        // are fixed, keeps its corner word in the first two instead.
        uint32_t counts[4];
        uint32_t rectangles_before;
    };
    static_assert(sizeof(Packed) == kRecordBytes && offsetof(Packed, fields) == 0);

    // An implicit rectangle of a compact table. The corner word is kept as two halves so that the
    // record needs four-byte alignment only.
    struct Compact {
        int32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
        uint32_t cell = 0, layer = 0;
        uint32_t corners[2] = {0, 0};
        uint32_t source_tag = 0;
        uint8_t source_type = 0, derived_ring = 0;
    };
    static_assert(sizeof(Compact) == kCompactRecordBytes);
    // The fields of a compact record that step from one record to the next: the first indices of
    // the five tables, the two shifts, the rectangles before and the two stored starts.
    static constexpr int kSteppedCount = 10;
    static void stepped_fields(const ViewportGeometry& g, uint64_t (&values)[kSteppedCount]);
    // The value of stepped field `field` for record `index`.
    uint64_t stepped(uint64_t index, int field) const { return first_[field] + index * step_[field]; }
    // Whether `g` can be record `index` of the compact table, which then holds `count` records;
    // the first two records set the first values and steps.
    bool fits_compact(const ViewportGeometry& g, uint64_t index, uint64_t count);
    void store_compact(Compact& c, const ViewportGeometry& g);
    ViewportGeometry read_compact(uint64_t index) const;
    static ViewportGeometry read_packed(const Packed& p);
    // Moves every record to the packed form, for good (until the table is cleared).
    void widen();

    static uint64_t get40(const Packed& p, int field) {
        uint64_t value;
        std::memcpy(&value, p.fields[field], 8);  // little-endian hosts; field 9 ends 50 bytes in
        return value & kMax40;
    }
    static void put40(Packed& p, int field, uint64_t value) { std::memcpy(p.fields[field], &value, 5); }
    static bool is_wide(const Packed& p) { return (p.bits & kWideBit) != 0; }
    // The fields of a packed record that more than one reader takes.
    static bool implicit_of(const Packed& p) { return (p.bits & kImplicitBit) != 0; }
    static uint8_t derived_ring_of(const Packed& p) { return uint8_t((p.bits >> kDerivedShift) & 3); }
    static ViewportBounds bounds_of(const Packed& p) {
        return {p.min_x, p.min_y, p.min_x + int64_t(p.width), p.min_y + int64_t(p.height)};
    }
    static ViewportBounds bounds_of(const Compact& c) { return {c.min_x, c.min_y, c.max_x, c.max_y}; }
    // The ring source field holds the record's own edge shift instead where kEdgeShiftBit is set.
    static uint64_t ring_source_of(const Packed& p) {
        const uint64_t source = get40(p, kRingSource);
        return (p.bits & kEdgeShiftBit) != 0 || source == kMax40 ? kViewportNone : source;
    }
    // The record's count of entries in table 0, 2, 3 or 4 (as range() numbers them): an implicit
    // rectangle's are fixed.
    static uint64_t count_of(const Packed& p, int table) {
        return implicit_of(p) ? kImplicitEntries[table] : p.counts[table == 0 ? 0 : table - 1];
    }
    const ViewportGeometry& wide_of(const Packed& p) const { return wide_[get40(p, kCoordinateFirst)]; }
    void store(Packed& p, const ViewportGeometry& g);

    void changed();

    bool compact_mode_ = true;
    std::vector<Compact> compact_;
    uint64_t first_[kSteppedCount] = {}, step_[kSteppedCount] = {};
    std::vector<Packed> packed_;
    std::vector<ViewportGeometry> wide_;
    uint64_t version_ = 0;
};

}  // namespace rindle
