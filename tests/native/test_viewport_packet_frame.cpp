/*
 * Checks the packet bytes that FramedPacket lays out, the little-endian appenders and the centre
 * of a cell's bounds. The framed helper builds each packet twice, once with all bodies in memory
 * and once with every other body supplied through LateSectionBody, and expects identical bytes
 * from bytes() and write(). The tests then decode those bytes with read_le and compare them with
 * offsets worked out by hand: a 32-byte header, 24 bytes per table entry, then the bodies back to
 * back. A last case checks that a failed frame leaves the packet empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "viewport/packet_frame.h"

using namespace rindle;

namespace {

// Builds the value from the lowest byte up, so 34 12 reads as 0x1234 whatever the host's byte
// order. The cast comes before the shift because shifts reach 56 bits, and at() throws on a short
// packet instead of reading past its end.
uint64_t read_le(const std::vector<uint8_t>& bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint64_t(bytes.at(at + i)) << (8 * i);
    return value;
}

// A body handed over to be written when the packet is.
struct CopiedBody final : LateSectionBody {
    explicit CopiedBody(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
    uint64_t size() const override { return bytes.size(); }
    void write(uint8_t* out) const override {
        // An empty vector may hand out a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    }
    std::vector<uint8_t> bytes;
};

// Expects success and returns the packet's bytes. Section i gets the id 10 + i, which the table
// checks rely on. EXPECT is used throughout because ASSERT cannot return from a function with a
// result.
std::vector<uint8_t> framed(const std::vector<std::vector<uint8_t>>& bodies, uint16_t kind, uint64_t generation,
                            uint16_t flags = 0) {
    ErrorHandler error;
    FramedPacket packet;
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < bodies.size(); ++i) ids.push_back(uint32_t(10 + i));
    EXPECT_TRUE(packet.frame(kind, flags, generation, ids, bodies, error));
    EXPECT_FALSE(error.has_error());
    const std::vector<uint8_t> out = packet.bytes();
    EXPECT_EQ(packet.size, out.size());
    // Written to memory of the caller's: the same bytes.
    std::vector<uint8_t> written(packet.size + 1, 0xEE);
    packet.write(written.data());
    EXPECT_EQ(written.back(), 0xEE);  // nothing past the packet
    written.pop_back();
    EXPECT_EQ(written, out);
    // Every other section written late, straight into the packet: the same bytes again.
    std::vector<std::vector<uint8_t>> in_place = bodies;
    // A null slot means the section's bytes come from the bodies in memory, so the even sections
    // stay null.
    std::vector<std::unique_ptr<LateSectionBody>> late(bodies.size());
    for (size_t i = 1; i < bodies.size(); i += 2) {
        late[i] = std::make_unique<CopiedBody>(bodies[i]);
        // With the copy in memory emptied, the right bytes and sizes can only come from the late
        // body.
        in_place[i].clear();
    }
    FramedPacket late_packet;
    EXPECT_TRUE(late_packet.frame(kind, flags, generation, ids, in_place, error, std::move(late)));
    EXPECT_EQ(late_packet.size, out.size());
    std::vector<uint8_t> late_written(late_packet.size + 1, 0xEE);
    late_packet.write(late_written.data());
    EXPECT_EQ(late_written.back(), 0xEE);
    late_written.pop_back();
    EXPECT_EQ(late_written, out);
    EXPECT_EQ(late_packet.bytes(), out);
    return out;
}

}  // namespace

TEST(ViewportPacketFrame, AppendersAreLittleEndian) {
    std::vector<uint8_t> bytes;
    append_u16(bytes, 0x1234);
    append_u32(bytes, 0xFFFFFFFFu);  // the pattern of -1 for "no index"
    append_u64(bytes, 0x0102030405060708ull);
    append_f64(bytes, 1.0);
    append_f32(bytes, 0.1);  // rounds to the nearest single
    // The fields start at bytes 0, 2, 6, 14 and 22, with no padding between them.
    ASSERT_EQ(bytes.size(), 2u + 4 + 8 + 8 + 4);
    EXPECT_EQ(read_le(bytes, 0, 2), 0x1234u);
    EXPECT_EQ(read_le(bytes, 2, 4), 0xFFFFFFFFu);
    EXPECT_EQ(read_le(bytes, 6, 8), 0x0102030405060708ull);
    EXPECT_EQ(read_le(bytes, 14, 8), 0x3FF0000000000000ull);
    float single = 0.1f;
    uint32_t bits;
    std::memcpy(&bits, &single, 4);
    EXPECT_EQ(read_le(bytes, 22, 4), bits);
}

TEST(ViewportPacketFrame, HeaderAndSectionTable) {
    // Four sections (assets), six (query) and one (raster): the first body follows the table.
    const std::pair<size_t, uint64_t> cases[] = {{4, 128}, {6, 176}, {1, 56}};
    for (auto [n, first_offset] : cases) {
        std::vector<std::vector<uint8_t>> bodies;
        // Body i holds i + 1 bytes of 0xA0 + i, so a swapped or shifted section shows in both its
        // size and its first byte.
        for (size_t i = 0; i < n; ++i) bodies.push_back(std::vector<uint8_t>(i + 1, uint8_t(0xA0 + i)));
        std::vector<uint8_t> out = framed(bodies, kViewportQueryPacket, 7, 0x5);
        EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "TSLV");
        EXPECT_EQ(read_le(out, 4, 2), 1u);
        EXPECT_EQ(read_le(out, 6, 2), 0u);
        EXPECT_EQ(read_le(out, 8, 2), kViewportQueryPacket);
        EXPECT_EQ(read_le(out, 10, 2), 0x5u);
        EXPECT_EQ(read_le(out, 12, 4), n);
        EXPECT_EQ(read_le(out, 16, 8), 7u);
        EXPECT_EQ(read_le(out, 24, 8), out.size());
        uint64_t offset = first_offset;
        for (size_t i = 0; i < n; ++i) {
            // An entry holds the id, a zero word, the offset and the size; entry 1 starts at byte
            // 56.
            size_t entry = 32 + 24 * i;
            EXPECT_EQ(read_le(out, entry, 4), 10 + i);
            EXPECT_EQ(read_le(out, entry + 4, 4), 0u);
            EXPECT_EQ(read_le(out, entry + 8, 8), offset);
            EXPECT_EQ(read_le(out, entry + 16, 8), i + 1);
            EXPECT_EQ(out.at(offset), 0xA0 + i);
            offset += i + 1;
        }
        EXPECT_EQ(offset, out.size());
    }
}

TEST(ViewportPacketFrame, EmptySectionsAndGeneration) {
    std::vector<uint8_t> out = framed({{}, {9, 9}, {}}, kViewportAssetsPacket, std::numeric_limits<uint64_t>::max());
    ASSERT_EQ(out.size(), 32u + 3 * 24 + 2);
    // The generation fills bytes 16 to 23, and its largest value must survive at full width.
    for (size_t i = 16; i < 24; ++i) EXPECT_EQ(out[i], 0xFF);
    // A zero-size section keeps its entry; its offset is the next section's, or the total size.
    EXPECT_EQ(read_le(out, 32 + 8, 8), 104u);
    EXPECT_EQ(read_le(out, 32 + 16, 8), 0u);
    EXPECT_EQ(read_le(out, 56 + 8, 8), 104u);
    EXPECT_EQ(read_le(out, 80 + 8, 8), 106u);
    EXPECT_EQ(read_le(out, 80 + 16, 8), 0u);
    EXPECT_EQ(read_le(out, 24, 8), 106u);
    // No sections at all: the header alone.
    EXPECT_EQ(framed({}, kViewportRasterPacket, 0).size(), 32u);
}

TEST(ViewportPacketFrame, CellBoundsCenter) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    ViewportCell cell;
    cell.bounds = {10, -20, 30, 40};
    EXPECT_EQ(cell_bounds_center(cell), (Vector2d{0.0, 0.0}));  // bounds not valid
    cell.bounds_valid = true;
    // The centre is half the sum of the bounds, (10 + 30) / 2 = 20 and (-20 + 40) / 2 = 10,
    // divided by 100000 units per µm.
    EXPECT_EQ(cell_bounds_center(cell), (Vector2d{20 / 100000.0, 10 / 100000.0}));
    cell.bounds = {kMax, kMin, kMax, kMin};  // sums beyond int64, exactly formed
    Vector2d c = cell_bounds_center(cell);
    EXPECT_EQ(c[0], double((long double)kMax / 100000.0L));
    EXPECT_EQ(c[1], double((long double)kMin / 100000.0L));
    // A sum wrapped in 64 bits would be -2 and put the centre near zero.
    EXPECT_GT(c[0], 9.2e13);
    cell.bounds = {kMin, kMin, kMax, kMax};
    c = cell_bounds_center(cell);
    // The bounds sum to -1, so the centre is half a unit below zero; halving in integers would
    // lose it.
    EXPECT_EQ(c[0], double(-1.0L / 200000.0L));
}

TEST(ViewportPacketFrame, SizeBeyondTheLimitLeavesNoPacket) {
    // Bodies are only measured before the frame is written, so the sizes alone can overflow.
    struct Measured final : LateSectionBody {
        // Each size fits in 64 bits, but two of them add up to 2^64, which wraps to 0 and would
        // look like a tiny packet if the sum went unchecked.
        uint64_t size() const override { return uint64_t(1) << 63; }
        void write(uint8_t*) const override {}
    };
    std::vector<std::unique_ptr<LateSectionBody>> late;
    late.push_back(std::make_unique<Measured>());
    late.push_back(std::make_unique<Measured>());
    FramedPacket packet;
    ErrorHandler error;
    EXPECT_FALSE(packet.frame(kViewportAssetsPacket, 0, 0, {1, 2}, std::vector<std::vector<uint8_t>>(2), error,
                              std::move(late)));
    EXPECT_TRUE(packet.header.empty() && packet.bodies.empty() && packet.late.empty());
    EXPECT_EQ(packet.size, 0u);
    EXPECT_EQ(error.message, "Viewport packet size exceeds the packet limit.");
}
