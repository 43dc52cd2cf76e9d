/*
 * Serialises a scene's cell ranges, labels, ports and connections into one binary section: a
 * header, four tables of fixed-size entries, a string directory and the string bytes. A first pass
 * interns every name, so the string count and byte total are known before the header is written,
 * and the entries can refer to strings by index. Counts that do not fit 32 bits, bad strings and
 * oversized ranges or IDs record an error and give an empty vector.
 */
#include "viewport/overlay_section.h"

#include <limits>

#include "viewport/section_writer.h"
#include "core/text_encoding.h"
#include "core/units.h"

namespace rindle {

namespace {

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
// Each size must equal what the matching loop below writes, since it goes into both the header and
// the section total. A label, for example, is 4 u32 + 4 f64 + 2 u32 + 1 u64 = 16 + 32 + 8 + 8 = 64
// bytes.
constexpr uint64_t kHeaderSize = 48, kCellEntrySize = 32, kLabelEntrySize = 64, kPortEntrySize = 80,
                   kConnectionEntrySize = 96, kStringEntrySize = 8;

}  // namespace

OverlayStringTable::OverlayStringTable() { indices_.max_load_factor(1.0f); }

bool OverlayStringTable::intern(const std::string& text, ErrorHandler& error) {
    if (indices_.find(text) != indices_.end()) return true;
    if (!is_strict_utf8(text)) {
        error.set_error("Viewport overlay string is not valid UTF-8.");
        return false;
    }
    // The running total never exceeds kU32Max, so the subtraction cannot wrap. With 4294967290
    // bytes stored, a 5-byte text still fits and a 6-byte one is refused.
    if (order_.size() >= kU32Max || text.size() > kU32Max - byte_count_) {
        error.set_error("Viewport overlay string table exceeds the packet limit.");
        return false;
    }
    auto inserted = indices_.emplace(text, uint32_t(order_.size())).first;
    // Points at the map's own key, not a second copy, so the container must keep its keys in place
    // as it grows, as the standard node-based maps do.
    order_.push_back(&inserted->first);
    byte_count_ += text.size();
    return true;
}

std::vector<uint8_t> write_overlay_section(const ViewportScene& scene, ErrorHandler& error) {
    std::vector<uint8_t> out;
    const uint64_t c = scene.cells.size(), l = scene.labels.size(), p = scene.ports.size(),
                   k = scene.connections.size();
    if (c > kU32Max || l > kU32Max || p > kU32Max || k > kU32Max) {
        error.set_error("Viewport overlay definition count exceeds the packet limit.");
        return out;
    }
    // Indices follow first use in this order: cell names, label texts, port names, endpoint names.
    OverlayStringTable strings;
    for (const ViewportCell& cell : scene.cells)
        if (!strings.intern(cell.name, error)) return out;
    for (const ViewportLabel& label : scene.labels)
        if (!strings.intern(label.text, error)) return out;
    for (const ViewportPort& port : scene.ports)
        if (!strings.intern(port.name, error)) return out;
    for (const ViewportConnection& connection : scene.connections)
        if (!strings.intern(connection.port_names[0], error) || !strings.intern(connection.port_names[1], error))
            return out;

    const uint64_t s = strings.size(), b = strings.byte_count();
    SectionWriter w(out, kHeaderSize + kCellEntrySize * c + kLabelEntrySize * l + kPortEntrySize * p +
                             kConnectionEntrySize * k + kStringEntrySize * s + b);
    for (uint64_t value : {c, l, p, k, kCellEntrySize, kLabelEntrySize, kPortEntrySize, kConnectionEntrySize, s, b,
                           uint64_t(0), uint64_t(0)})
        w.u32(uint32_t(value));

    for (const ViewportCell& cell : scene.cells) {
        const ViewportRange* ranges[] = {&cell.label_range, &cell.port_range, &cell.connection_range};
        for (const ViewportRange* range : ranges) {
            // Entries of earlier cells are already in the buffer at this point, hence the clear
            // before returning.
            if (range->first > kU32Max || range->count > kU32Max) {
                error.set_error("Viewport overlay cell range exceeds the packet limit.");
                out.clear();
                return out;
            }
        }
        w.u32(strings.index(cell.name));
        for (const ViewportRange* range : ranges) {
            w.u32(uint32_t(range->first));
            w.u32(uint32_t(range->count));
        }
        // A negative slot is written as 4294967295.
        w.u32(cell.geometry_slot < 0 ? uint32_t(kU32Max) : uint32_t(cell.geometry_slot));
    }

    for (const ViewportLabel& label : scene.labels) {
        w.u32(uint32_t(label.cell));
        w.u32(uint32_t(label.layer));
        w.u32(strings.index(label.text));
        w.u32(label.x_reflection ? 1 : 0);
        w.f64(label.origin[0] / kUnitsPerMicron);
        w.f64(label.origin[1] / kUnitsPerMicron);
        w.f64(label.rotation);
        w.f64(label.scaling);
        w.u32(uint32_t(label.anchor));
        // Fills the entry to 56 bytes, so the 64-bit tag starts at a multiple of 8.
        w.u32(0);
        w.u64(label.source_tag);
    }

    for (const ViewportPort& port : scene.ports) {
        w.u32(uint32_t(port.cell));
        w.u32(strings.index(port.name));
        w.u32(uint32_t(port.kind));
        // One bit per property: an electrical, inverted port that is not extended gives 1 + 4 = 5.
        w.u32((port.electrical ? 1u : 0u) | (port.extended ? 2u : 0u) | (port.inverted ? 4u : 0u));
        for (int64_t value : port.center) w.f64(value / kUnitsPerMicron);
        for (double value : port.input_vector) w.f64(value);
        w.f64(port.width / kUnitsPerMicron);
        w.f64(port.bend_radius / kUnitsPerMicron);
    }

    for (const ViewportConnection& connection : scene.connections) {
        if (connection.definition_id > kU32Max) {
            error.set_error("Viewport connection definition ID exceeds the packet limit.");
            out.clear();
            return out;
        }
        w.u32(uint32_t(connection.cell));
        w.u32(uint32_t(connection.definition_id));
        w.u32(strings.index(connection.port_names[0]));
        w.u32(strings.index(connection.port_names[1]));
        const Vector2d& c0 = connection.centers[0];
        const Vector2d& c1 = connection.centers[1];
        w.u32(c0[0] == c1[0] && c0[1] == c1[1] ? 1 : 0);  // a NaN coordinate compares unequal
        // Zero words bring the integer part to 32 bytes, ahead of the 64 bytes of coordinates and
        // normals.
        for (int i = 0; i < 3; ++i) w.u32(0);
        for (int e = 0; e < 2; ++e) {
            w.f64(connection.centers[e][0] / kUnitsPerMicron);
            w.f64(connection.centers[e][1] / kUnitsPerMicron);
            w.f64(connection.normals[e][0]);
            w.f64(connection.normals[e][1]);
        }
    }

    // Offsets count from the first string byte, not from the section start. The bytes follow
    // unseparated in index order, so "TOP" then "in" give (0, 3) and (3, 2); both loops must keep
    // the same order.
    uint64_t offset = 0;
    for (const std::string* text : strings.strings()) {
        w.u32(uint32_t(offset));
        w.u32(uint32_t(text->size()));
        offset += text->size();
    }
    for (const std::string* text : strings.strings()) w.raw(text->data(), text->size());
    return out;
}

}  // namespace rindle
