#include "viewport/packet_frame.h"

#include <bit>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

namespace rindle {

namespace {

template <class T>
void append_little_endian(std::vector<uint8_t>& bytes, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) bytes.push_back(uint8_t(value >> (8 * i)));
}

}  // namespace

void append_u16(std::vector<uint8_t>& bytes, uint16_t value) { append_little_endian(bytes, value); }
void append_u32(std::vector<uint8_t>& bytes, uint32_t value) { append_little_endian(bytes, value); }
void append_u64(std::vector<uint8_t>& bytes, uint64_t value) { append_little_endian(bytes, value); }
void append_f32(std::vector<uint8_t>& bytes, double value) {
    append_little_endian(bytes, std::bit_cast<uint32_t>(float(value)));
}
void append_f64(std::vector<uint8_t>& bytes, double value) {
    append_little_endian(bytes, std::bit_cast<uint64_t>(value));
}

Vector2d cell_bounds_center(const ViewportCell& cell) {
    if (!cell.bounds_valid) return Vector2d{0.0, 0.0};
    // The sum of two int64 needs 65 bits; long double carries a 64-bit mantissa on the
    // supported platforms, so the only rounding left is the final one to double.
    auto center = [](int64_t low, int64_t high) {
        __int128 sum = __int128(low) + __int128(high);
        return double((long double)sum / 200000.0L);
    };
    return Vector2d{center(cell.bounds.min_x, cell.bounds.max_x), center(cell.bounds.min_y, cell.bounds.max_y)};
}

namespace {

// One section of a packet: its ID and its size (its body's, or a body written late).
struct PacketSection {
    uint32_t id = 0;
    uint64_t size = 0;
};

// Appends the header and section table of a packet of these sections to `out`; false with the
// error recorded when they cannot be framed. `total` is the size of the whole packet.
bool append_frame(std::vector<uint8_t>& out, uint16_t kind, uint16_t flags, uint64_t generation,
                  std::span<const PacketSection> sections, uint64_t& total, ErrorHandler& error) {
    if (sections.size() > std::numeric_limits<uint32_t>::max()) {
        error.set_error("Viewport packet section count exceeds the packet limit.");
        return false;
    }
    const uint64_t n = sections.size();
    // n < 2^32, so the header size cannot wrap.
    const uint64_t header = packet_frame_size(n);
    total = header;
    for (const PacketSection& section : sections) {
        if (__builtin_add_overflow(total, section.size, &total)) {
            error.set_error("Viewport packet size exceeds the packet limit.");
            return false;
        }
    }
    if (total > out.max_size()) throw std::bad_alloc();
    out.reserve(out.size() + header);
    for (char c : {'T', 'S', 'L', 'V'}) out.push_back(uint8_t(c));
    append_u16(out, kViewportPacketVersion);
    append_u16(out, 0);
    append_u16(out, kind);
    append_u16(out, flags);
    append_u32(out, uint32_t(n));
    append_u64(out, generation);
    append_u64(out, total);
    uint64_t offset = header;
    for (const PacketSection& section : sections) {
        append_u32(out, section.id);
        append_u32(out, 0);
        append_u64(out, offset);
        append_u64(out, section.size);
        offset += section.size;
    }
    return true;
}

}  // namespace

bool FramedPacket::frame(uint16_t kind, uint16_t flags, uint64_t generation, const std::vector<uint32_t>& ids,
                         std::vector<std::vector<uint8_t>> section_bodies, ErrorHandler& error,
                         std::vector<std::unique_ptr<LateSectionBody>> late_bodies) {
    header.clear();
    bodies = std::move(section_bodies);
    late = std::move(late_bodies);
    late.resize(bodies.size());
    size = 0;
    std::vector<PacketSection> sections;
    sections.reserve(bodies.size());
    for (size_t k = 0; k < bodies.size() && k < ids.size(); ++k) {
        sections.push_back({ids[k], late[k] ? late[k]->size() : bodies[k].size()});
    }
    if (!append_frame(header, kind, flags, generation, sections, size, error)) {
        header.clear();
        bodies.clear();
        late.clear();
        size = 0;
        return false;
    }
    return true;
}

void FramedPacket::write(uint8_t* out) const {
    if (!header.empty()) std::memcpy(out, header.data(), header.size());
    out += header.size();
    for (size_t k = 0; k < bodies.size(); ++k) {
        if (k < late.size() && late[k]) {
            late[k]->write(out);
            out += late[k]->size();
            continue;
        }
        if (!bodies[k].empty()) std::memcpy(out, bodies[k].data(), bodies[k].size());
        out += bodies[k].size();
    }
}

std::vector<uint8_t> FramedPacket::bytes() const {
    std::vector<uint8_t> out(size);
    write(out.data());
    return out;
}

}  // namespace rindle
