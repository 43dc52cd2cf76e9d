// Object-file record of Polygon (type version 0): rings as point counts and delta-coded points.
#include <algorithm>
#include <ostream>

#include <nlohmann/json.hpp>

#include "core/properties.h"
#include "core/tsr_stream.h"
#include "geometry/polygon.h"

namespace rindle {

namespace {

// Differences and sums wrap like the unsigned integers they are stored as, so no coordinate
// read from a damaged file can overflow.
int64_t wrapping_difference(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

int64_t wrapping_sum(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// The record's counts and points, gathered in a local buffer and written a block at a time
// (a polygon of a few vertices in one write). The count of bytes in use is kept in a local while
// encoding: stores through the buffer's bytes may alias a member, which the compiler would then
// reload and store for every value.
class RingWriter {
public:
    explicit RingWriter(std::ostream& out) : out_(out) {}
    ~RingWriter() { write_tsr_bytes(out_, bytes_, used_); }
    void count(uint64_t value) {
        size_t used = room(used_, kTsrVarintMax);
        used_ = used + encode_tsr_uint(bytes_ + used, value);
    }
    void ring(const Ring& ring) {
        size_t used = room(used_, kTsrVarintMax);
        used += encode_tsr_uint(bytes_ + used, ring.size());
        Vector2i previous{0, 0};
        for (const Vector2i& point : ring) {
            used = room(used, 2 * kTsrVarintMax);
            used += encode_tsr_int(bytes_ + used, wrapping_difference(point[0], previous[0]));
            used += encode_tsr_int(bytes_ + used, wrapping_difference(point[1], previous[1]));
            previous = point;
        }
        used_ = used;
    }

private:
    // Writes out what the buffer holds when `bytes` more may not fit; the bytes in use after.
    size_t room(size_t used, size_t bytes) {
        if (used + bytes <= sizeof(bytes_)) return used;
        write_tsr_bytes(out_, bytes_, used);
        return 0;
    }
    std::ostream& out_;
    char bytes_[2048];
    size_t used_ = 0;
};

Ring read_ring(TsrStream& stream) {
    uint64_t count = stream.read_count(2);
    Ring ring;
    ring.reserve(count);
    Vector2i point{0, 0};
    // The deltas a batch of points at a time, then summed.
    constexpr uint64_t kBatch = 128;
    int64_t deltas[2 * kBatch];
    for (uint64_t done = 0; done < count;) {
        const uint64_t batch = std::min(kBatch, count - done);
        stream.read_ints(deltas, 2 * batch);
        for (uint64_t i = 0; i < batch; ++i) {
            point[0] = wrapping_sum(point[0], deltas[2 * i]);
            point[1] = wrapping_sum(point[1], deltas[2 * i + 1]);
            ring.push_back(point);
        }
        done += batch;
    }
    return ring;
}

// The points lie apart from the polygon: the first cache lines they cover are fetched ahead of
// the writer (the lines of a longer ring follow as the writer walks it).
void touch_polygon(const BaseType& object) {
    const auto& polygon = static_cast<const Polygon&>(object);
    constexpr uintptr_t kLine = 64;
    const auto start = reinterpret_cast<uintptr_t>(polygon.vertices.data());
    const auto end = start + polygon.vertices.size() * sizeof(Vector2i);
    for (uintptr_t line = start & ~(kLine - 1); line < end && line < start + 4 * kLine; line += kLine)
        __builtin_prefetch(reinterpret_cast<const void*>(line));
}

bool polygon_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Polygon>& polygon,
                    ErrorHandler& error) {
    stream.write_type_header(out, *polygon, 0, error);
    RingWriter writer(out);
    writer.ring(polygon->vertices);
    writer.count(polygon->holes.size());
    for (const Ring& hole : polygon->holes) writer.ring(hole);
    return true;
}

std::shared_ptr<Polygon> polygon_from_tsr(TsrStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!stream.read_type_header(ObjectKind::Polygon, 0, properties, error)) return nullptr;
    Ring outer = read_ring(stream);
    uint64_t hole_count = stream.read_count(1);
    std::vector<Ring> holes;
    holes.reserve(hole_count);
    for (uint64_t i = 0; i < hole_count; ++i) holes.push_back(read_ring(stream));
    // Snapped to the current grid, not validated.
    auto polygon = std::make_shared<Polygon>(std::move(outer), std::move(holes));
    polygon->properties = properties;
    return polygon;
}

RecordRegistration<Polygon> records({.kind = ObjectKind::Polygon,
                                     .to_tsr = polygon_to_tsr,
                                     .from_tsr = polygon_from_tsr,
                                     .to_json = polygon_to_json,
                                     .from_json = polygon_from_json,
                                     .json_rewritable = true,
                                     .touch = touch_polygon});

}  // namespace

}  // namespace rindle
