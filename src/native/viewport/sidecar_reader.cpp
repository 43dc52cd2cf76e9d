/*
 * Turns a mapped sidecar into a scene, or into nothing at the first failed check. Control runs
 * from the header and section table, through the source identity, to the small tables, which a
 * bounds-checked cursor copies out of their sections. The validation metadata is then attached,
 * the copied ranges are checked against it, and geometry slots are assigned last. The large tables
 * are not read here: the scene keeps pointers into the mapping, and their blocks are checked on
 * first use.
 */
#include "viewport/sidecar_reader.h"

#include <cmath>
#include <cstring>

#include "core/text_encoding.h"
#include "viewport/sidecar_files.h"
#include "viewport/sidecar_format.h"

namespace rindle {

namespace {

// Reads of one section; every read fails when fewer bytes remain than it needs.
class Cursor {
public:
    // The cursor borrows the section's bytes and owns nothing, so the mapping must outlive it.
    explicit Cursor(const SidecarSection& s) : at(s.data), left(s.length) {}
    bool u32(uint32_t& v) {
        if (left < 4) return false;
        v = load_u32(at);
        skip(4);
        return true;
    }
    // A failed read here consumes nothing and leaves `v` as it was; the reads built on this one
    // may already have consumed a word when they fail.
    bool u64(uint64_t& v) {
        if (left < 8) return false;
        v = load_u64(at);
        skip(8);
        return true;
    }
    bool i64(int64_t& v) {
        uint64_t u;
        if (!u64(u)) return false;
        v = int64_t(u);
        return true;
    }
    bool f64(double& v, bool finite = false) {
        if (left < 8) return false;
        // The bits are tested before anything is consumed, so an infinity or NaN fails with the
        // cursor still in front of it.
        if (finite && !finite_bits(load_u64(at))) return false;
        v = load_f64(at);
        skip(8);
        return true;
    }
    bool flag(bool& v) {
        uint64_t u;
        // A flag takes a whole 64-bit word, and a value other than 0 or 1 is refused rather than
        // taken as true.
        if (!u64(u) || u > 1) return false;
        v = u == 1;
        return true;
    }
    bool bytes(void* out, uint64_t n) {
        if (left < n) return false;
        std::memcpy(out, at, n);
        skip(n);
        return true;
    }
    bool string(std::string& s) {
        uint64_t n;
        // `left` no longer includes the length word here, so n = 5 needs five more bytes. The
        // bound comes before the assignment, so a damaged length neither allocates nor reads past
        // the section.
        if (!u64(n) || n >= 0xFFFFFFFFFFFFFFF8ull || n > left) return false;
        s.assign(reinterpret_cast<const char*>(at), n);
        skip(n);
        return true;
    }
    // A count of records of at least `record_bytes` each that the bytes left can hold.
    bool count(uint64_t& n, uint64_t record_bytes) {
        const uint64_t whole = left;
        return u64(n) && (whole < 8 || n <= (whole - 8) / record_bytes);
    }
    bool range(ViewportRange& r) { return u64(r.first) && u64(r.count); }
    uint64_t remaining() const { return left; }

private:
    // Unchecked: callers compare `n` with `left` first, since a larger `n` would wrap `left` and
    // let later reads pass.
    void skip(uint64_t n) {
        at += n;
        left -= n;
    }
    const uint8_t* at;
    uint64_t left;
};

bool read_cells(const SidecarSection& section, ViewportScene& scene) {
    Cursor c(section);
    uint64_t n;
    // 152 bytes is a cell with an empty name: 8 for the name length, 32 for the bounds, 8 each for
    // flag and slot, 80 for five ranges and 16 for two counts. A section of 312 bytes can thus
    // hold at most (312 - 8) / 152 = 2 cells, which limits the resize before a record is read.
    if (section.length < 8 || !c.u64(n) || n > (section.length - 8) / 152) return false;
    scene.cells.resize(n);
    for (ViewportCell& cell : scene.cells) {
        if (!c.string(cell.name) || !c.i64(cell.bounds.min_x) || !c.i64(cell.bounds.min_y) ||
            !c.i64(cell.bounds.max_x) || !c.i64(cell.bounds.max_y) || !c.flag(cell.bounds_valid))
            return false;
        int64_t slot;
        if (!c.i64(slot) || slot < -1) return false;
        cell.geometry_slot = slot;
        if (!c.range(cell.geometry_range) || !c.range(cell.placement_range) || !c.range(cell.label_range) ||
            !c.range(cell.port_range) || !c.range(cell.connection_range) || !c.u64(cell.effective_geometry_count) ||
            !c.u64(cell.effective_instance_count))
            return false;
    }
    // Bytes left over after the last record fail the table as surely as missing ones.
    return c.remaining() == 0;
}

bool read_layers(const SidecarSection& section, ViewportScene& scene) {
    Cursor c(section);
    uint64_t n;
    if (section.length < 8 || !c.u64(n) || n > (section.length - 8) / 28) return false;
    scene.layers.resize(n);
    for (ViewportLayer& layer : scene.layers) {
        uint32_t pattern;
        if (!c.u32(layer.layer) || !c.u32(layer.datatype) || !c.string(layer.name) || !c.string(layer.description) ||
            !c.bytes(layer.color.data(), 4) || !c.u32(pattern) || pattern > 15)
            return false;
        // Layer names and descriptions come from a technology's strings, always UTF-8.
        if (!is_strict_utf8(layer.name) || !is_strict_utf8(layer.description)) return false;
        layer.pattern = int32_t(pattern);
    }
    return c.remaining() == 0;
}

// The accepted values are 4 * high + low with both digits from 0 to 2: 0 to 2, 4 to 6 and 8 to 10.
// 3 and 7 would have a low digit of 3.
bool valid_anchor(uint32_t a) { return a <= 10 && a != 3 && a != 7; }

bool read_labels(const SidecarSection& section, ViewportScene& scene) {
    Cursor c(section);
    uint64_t n;
    // 72 bytes is a label with empty text: seven 8-byte fields before the anchor, counting the
    // text length, then two 4-byte words and the 8-byte tag.
    if (section.length < 8 || !c.u64(n) || n > (section.length - 8) / 72) return false;
    scene.labels.resize(n);
    for (ViewportLabel& label : scene.labels) {
        uint32_t anchor, reflection;
        int64_t x, y;
        // The cell and layer indices are taken as stored; check_scene_structure tests them once
        // the cells' ranges are known.
        if (!c.u64(label.cell) || !c.u64(label.layer) || !c.string(label.text) || !c.i64(x) || !c.i64(y) ||
            !c.f64(label.rotation, true) || !c.f64(label.scaling, true) || !c.u32(anchor) || !valid_anchor(anchor) ||
            !c.u32(reflection) || reflection > 1 || !c.u64(label.source_tag))
            return false;
        label.origin = Vector2i{x, y};
        label.anchor = int32_t(anchor);
        label.x_reflection = reflection == 1;
    }
    return c.remaining() == 0;
}

bool read_ports(const SidecarSection& section, ViewportScene& scene) {
    Cursor c(section);
    uint64_t n;
    if (section.length < 8 || !c.u64(n) || n > (section.length - 8) / 88) return false;
    scene.ports.resize(n);
    for (ViewportPort& port : scene.ports) {
        uint32_t kind, flags;
        // Flags above 7 would set bits with no field here. A value of 5 makes the port electrical
        // and inverted but not extended.
        if (!c.u64(port.cell) || !c.string(port.name) || !c.u32(kind) || kind > 2 || !c.u32(flags) || flags > 7)
            return false;
        port.kind = int32_t(kind);
        port.electrical = flags & 1u;
        port.extended = flags & 2u;
        port.inverted = flags & 4u;
        for (int64_t& v : port.center)
            if (!c.i64(v)) return false;
        for (double& v : port.input_vector)
            if (!c.f64(v, true)) return false;
        if (!c.i64(port.bend_radius) || !c.i64(port.width)) return false;
    }
    return c.remaining() == 0;
}

bool finite3(const std::array<double, 3>& v) {
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// The cell's range starts at the running position and fits in the total.
bool next_range(const ViewportRange& r, uint64_t& position, uint64_t total) {
    // Needs position <= total, which holds from 0 onward because a success moves it no further
    // than the total. Subtracting avoids overflow in first + count: at position 4 of 10, {4, 6}
    // passes and {4, 7} fails.
    if (r.first != position || r.count > total - position) return false;
    position += r.count;
    return true;
}

}  // namespace

uint64_t sidecar_file_hash(const ViewportSidecarMapping& mapping) {
    // The value is returned as stored; parse_sidecar_header is what compares it with the contents.
    return mapping.length >= kSidecarHeaderBytes ? load_u64(mapping.data + 32) : 0;
}

bool parse_sidecar_header(const ViewportSidecarMapping& mapping, SidecarSections& sections) {
    const uint8_t* d = mapping.data;
    const uint64_t size = mapping.length;
    // The size test comes first because the other tests read the header's bytes. On failure
    // `sections` may be partly filled and must not be used.
    if (size < kSidecarHeaderBytes || std::memcmp(d, "TSVS", 4) != 0 || load_u16(d + 4) != 1 ||
        load_u16(d + 6) != kSidecarMinorVersion || load_u32(d + 8) != kByteOrderMark ||
        load_u32(d + 12) != kSidecarSectionCount || load_u64(d + 16) != kSidecarHeaderBytes || load_u64(d + 24) != size)
        return false;
    if (size < kSidecarTableEnd) return false;
    uint64_t running = kSidecarTableEnd;
    for (uint32_t i = 0; i < kSidecarSectionCount; ++i) {
        const uint8_t* entry = d + kSidecarHeaderBytes + 24 * i;
        const uint64_t offset = load_u64(entry + 8), length = load_u64(entry + 16);
        // Sections follow one another without gaps: if section 1 starts at 424 and has 100 bytes,
        // section 2 must start at 524. The offset is compared first; as `running` never exceeds
        // the size, size - offset cannot wrap.
        if (load_u32(entry) != i + 1 || load_u32(entry + 4) != 0 || offset != running || length > size - offset)
            return false;
        sections[i + 1] = {d + offset, length};
        running = offset + length;
    }
    if (running != size) return false;
    // Hashing starts after the header, which holds the hash itself; the header's other fields were
    // compared with exact values above.
    uint64_t hash = fnv1a(kFnvOffsetBasis, d + kSidecarHeaderBytes, kSidecarTableEnd - kSidecarHeaderBytes);
    // These are the sections read at open, hashed in this fixed order. The large tables are left
    // out so that opening need not read them; section 16 holds their block hashes, so this hash
    // covers those too.
    for (int k : {1, 2, 3, 4, 7, 8, 16}) hash = fnv1a(hash, sections[k].data, sections[k].length);
    return hash == load_u64(d + 32);
}

bool check_sidecar_identity(const SidecarSection& section, const SourceIdentity& expected,
                            const std::optional<std::string>& top_cell, uint64_t fingerprint, std::string& selected) {
    Cursor c(section);
    std::string path, requested;
    uint64_t size, last_write, requested_flag, stored_fingerprint;
    // The 32 bytes are the size, write time, request flag and length of the requested name. The
    // flag tells no requested top cell (0) from a requested empty name (1), which store the same
    // empty string.
    if (!c.string(path) || path != expected.canonical_path || c.remaining() < 32 || !c.u64(size) ||
        size != expected.size || !c.u64(last_write) || last_write != expected.last_write || !c.u64(requested_flag) ||
        requested_flag > 1 || (requested_flag == 1) != top_cell.has_value() || !c.string(requested) ||
        requested != top_cell.value_or(std::string()) || !c.string(selected) || !c.u64(stored_fingerprint))
        return false;
    // `selected` is already written by now, so it means something only when this returns true.
    return c.remaining() == 0 && stored_fingerprint == fingerprint;
}

bool check_scene_structure(const ViewportScene& scene, const std::string& selected) {
    const uint64_t n = scene.cells.size();
    // The index is bounded before it is used, and the cell it names must bear the name stored in
    // the identity section.
    if (n == 0 || scene.top_cell >= n || scene.cells[scene.top_cell].name != selected) return false;
    if (scene.cell_grids.size() != n || scene.cell_layers.size() != n || scene.cell_summaries.size() != n) return false;
    // Running positions in the geometry, placement, label, port and connection tables. Each cell
    // must start where the one before it ended; the lazy block checks rely on this to find a
    // record's owner by search.
    uint64_t g = 0, p = 0, l = 0, o = 0, c = 0;
    for (uint64_t k = 0; k < n; ++k) {
        const ViewportCell& cell = scene.cells[k];
        if (!next_range(cell.geometry_range, g, scene.geometry_count()) ||
            !next_range(cell.placement_range, p, scene.placement_count()) ||
            !next_range(cell.label_range, l, scene.labels.size()) ||
            !next_range(cell.port_range, o, scene.ports.size()) ||
            !next_range(cell.connection_range, c, scene.connections.size()))
            return false;
        for (uint64_t i = 0; i < cell.label_range.count; ++i) {
            // The index is in bounds because next_range has just accepted this cell's label range.
            const ViewportLabel& label = scene.labels[cell.label_range.first + i];
            if (label.cell != k || label.layer >= scene.layers.size()) return false;
        }
        for (uint64_t i = 0; i < cell.port_range.count; ++i) {
            const ViewportPort& port = scene.ports[cell.port_range.first + i];
            if (port.cell != k || port.kind < 0 || port.kind > 2 || !finite3(port.input_vector)) return false;
        }
    }
    // Records past the last cell's range would have no owner: ranges {0, 3} and {3, 2} pass with 5
    // labels but fail with 6.
    return g == scene.geometry_count() && p == scene.placement_count() && l == scene.labels.size() &&
           o == scene.ports.size() && c == scene.connections.size();
}

std::shared_ptr<ViewportScene> open_viewport_sidecar(const std::shared_ptr<ViewportSidecarMapping>& mapping,
                                                     const SourceIdentity& expected,
                                                     const std::optional<std::string>& top_cell, uint64_t fingerprint) {
    if (!mapping || !mapping->data) return nullptr;
    SidecarSections sections;
    std::string selected;
    if (!parse_sidecar_header(*mapping, sections) ||
        !check_sidecar_identity(sections[1], expected, top_cell, fingerprint, selected))
        return nullptr;
    auto scene = std::make_shared<ViewportScene>();
    // The scene shares ownership of the mapping because its large tables and block records point
    // into it.
    scene->mapping = mapping;
    // Exactly two words: the top cell's index, bounded later by check_scene_structure, and the
    // instance count.
    if (sections[2].length != 16) return nullptr;
    scene->top_cell = load_u64(sections[2].data);
    scene->instance_count = load_u64(sections[2].data + 8);
    // The order matters: build_sidecar_validation compares its metadata with the cells and layers
    // already read, and check_scene_structure needs the grids, layer lists, summaries and table
    // counts it fills in.
    if (!read_cells(sections[3], *scene) || !read_layers(sections[4], *scene) || !read_labels(sections[7], *scene) ||
        !read_ports(sections[8], *scene) || !build_sidecar_validation(sections, *scene) ||
        !check_scene_structure(*scene, selected))
        return nullptr;
    // Slots follow from the per-cell totals of the metadata; the stored values are not used.
    assign_slots_in_order(scene->cells, [&scene](uint64_t k, uint64_t& bytes) {
        // The structure check has passed, so there is one summary for each cell and `k` is a valid
        // index into both lists.
        const ViewportMappedCellSummary& s = scene->cell_summaries[k];
        return geometry_slot_cost(scene->cells[k].geometry_range.count, s.layer_runs, s.triangles, s.edges, bytes);
    });
    return scene;
}

}  // namespace rindle
