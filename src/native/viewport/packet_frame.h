#pragma once
// The frame every viewport packet shares, and the little-endian primitives its sections are
// written with.
//
// A packet is a 32-byte header ("TSLV", version 1, a reserved word, the packet kind, flags, the
// section count, the caller's generation number and the total size), a table of 24-byte section
// entries (ID, reserved word, offset from the packet start, size) and the section bodies back to
// back in table order. Nothing is padded or aligned; every multi-byte value is little-endian
// whatever the host order.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/error_handler.h"
#include "core/vector.h"
#include "viewport/viewport_scene.h"

namespace rindle {

inline constexpr uint16_t kViewportPacketVersion = 1;
inline constexpr uint16_t kViewportAssetsPacket = 1;
inline constexpr uint16_t kViewportQueryPacket = 2;
inline constexpr uint16_t kViewportRasterPacket = 3;
inline constexpr uint64_t kViewportPacketHeaderSize = 32;
inline constexpr uint64_t kViewportSectionEntrySize = 24;

// The bytes of the header and section table of a packet of `sections` sections: where its first
// section's body starts.
constexpr uint64_t packet_frame_size(uint64_t sections) {
    return kViewportPacketHeaderSize + kViewportSectionEntrySize * sections;
}

// A section body that is written straight into the packet's memory when the packet is written
// out: a body of many megabytes is then never copied from a buffer of its own.
struct LateSectionBody {
    virtual ~LateSectionBody() = default;
    virtual uint64_t size() const = 0;
    // Writes exactly `size()` bytes.
    virtual void write(uint8_t* out) const = 0;
};

// Low byte first; these only grow the vector (growth failure throws std::bad_alloc).
void append_u16(std::vector<uint8_t>& bytes, uint16_t value);
void append_u32(std::vector<uint8_t>& bytes, uint32_t value);
void append_u64(std::vector<uint8_t>& bytes, uint64_t value);
// IEEE-754 bit patterns: f32 rounds the double to nearest single first.
void append_f32(std::vector<uint8_t>& bytes, double value);
void append_f64(std::vector<uint8_t>& bytes, double value);

// Centre of a cell's bounds in µm; (0, 0) when its bounds are not valid. The sum of the two
// int64 bounds is formed exactly and divided once in extended precision, so packets that give
// positions relative to the centre agree to the last bit.
Vector2d cell_bounds_center(const ViewportCell& cell);

// A packet whose sections are written but not yet copied behind their frame, so that a large
// packet can be framed straight into memory the caller provides (a Python bytes object) instead
// of a vector that is copied once more.
struct FramedPacket {
    std::vector<uint8_t> header;  // the 32-byte header and the section table
    std::vector<std::vector<uint8_t>> bodies;
    std::vector<std::unique_ptr<LateSectionBody>> late;  // per section; null where `bodies` holds it
    uint64_t size = 0;                                   // header and bodies

    // Takes the bodies and frames them; a section with a late body takes that instead of its
    // bytes. False with the error recorded (and the packet empty) on failure.
    bool frame(uint16_t kind, uint16_t flags, uint64_t generation, const std::vector<uint32_t>& ids,
               std::vector<std::vector<uint8_t>> section_bodies, ErrorHandler& error,
               std::vector<std::unique_ptr<LateSectionBody>> late_bodies = {});
    // Writes the `size` bytes of the packet to `out`.
    void write(uint8_t* out) const;
    // The packet as bytes of its own.
    std::vector<uint8_t> bytes() const;
};

}  // namespace rindle
