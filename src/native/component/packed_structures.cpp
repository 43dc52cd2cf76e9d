#include "component/packed_structures.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "core/load_path.h"
#include "component/packed_steps.h"
#include "core/shared_slab.h"
#include "geometry/circle.h"
#include "geometry/circle_recognition.h"
#include "geometry/polygon.h"
#include "geometry/rectangle.h"
#include "geometry/ring_scan.h"

namespace rindle {

namespace {

// Each entry starts with one word: the kind in the low three bits, the vertex count above them.
// Numbers that fit in 32 bits go two to a word (a rectangle's centre and size; a polygon's steps
// from one vertex to the next), which takes most shapes of most files in half the words.
enum PackedKind : int64_t {
    kPackedRectangle = 0,        // centre x, centre y, size x, size y
    kPackedPolygon = 1,          // x, y of every vertex
    kPackedObject = 2,           // the next of the layer's objects
    kPackedNarrowRectangle = 3,  // centre pair, size pair
    kPackedSizedRectangle = 4,   // centre x, centre y, size pair
    kPackedSteppedPolygon = 5,   // x, y of the first vertex, then a pair per step to the next one
    kPackedCircleCandidate = 6,  // as a stepped polygon; the header as candidate_header makes it
    kPackedBorrowedRing = 7,     // where its x, y pairs of 32 bits lie, dx, dy; the header as borrowed_header makes it
};
constexpr int kPackedKindBits = 3;
constexpr uint32_t kFirstChunkWords = 64;
// 64 KiB: below the allocator's threshold for mappings of their own, so released chunks serve
// the objects made later.
constexpr uint32_t kLargestChunkWords = 8192;
// Objects a layer's list makes room for at its first one.
constexpr size_t kFirstObjects = 4;

int64_t packed_header(PackedKind kind, uint64_t count) {
    return static_cast<int64_t>((count << kPackedKindBits) | static_cast<uint64_t>(kind));
}

// A circle candidate's header: above the kind, whether its polygon is reversed (one bit), its
// vertex count (32 bits) and the place of its settings (the rest).
constexpr int kCandidateCountShift = kPackedKindBits + 1, kCandidateSettingsShift = kCandidateCountShift + 32;

int64_t candidate_header(uint64_t count, bool reverse_polygon, uint64_t settings) {
    return static_cast<int64_t>((settings << kCandidateSettingsShift) | (count << kCandidateCountShift) |
                                (static_cast<uint64_t>(reverse_polygon) << kPackedKindBits) |
                                static_cast<uint64_t>(kPackedCircleCandidate));
}

uint64_t candidate_count(uint64_t header) { return (header >> kCandidateCountShift) & 0xffffffffu; }

// A borrowed ring's header: as a candidate's, with the place of its block (below
// kBorrowedBlocks) in place of the settings.
constexpr uint64_t kBorrowedBlocks = uint64_t(1) << (64 - kCandidateSettingsShift);

int64_t borrowed_header(uint64_t count, bool reverse, uint64_t block) {
    return static_cast<int64_t>((block << kCandidateSettingsShift) | (count << kCandidateCountShift) |
                                (static_cast<uint64_t>(reverse) << kPackedKindBits) |
                                static_cast<uint64_t>(kPackedBorrowedRing));
}

// The vertices of the borrowed ring whose entry starts at `word`, in the polygon's order.
void decode_borrowed(const int64_t* word, Vector2i* out) {
    const uint64_t header = static_cast<uint64_t>(word[0]);
    const size_t count = candidate_count(header);
    const int32_t* values = reinterpret_cast<const int32_t*>(word[1]);
    const int64_t dx = word[2], dy = word[3];
    // (Read forwards either way: the rings lie one after the other in their blocks.)
    if ((header >> kPackedKindBits) & 1) {
        for (size_t k = 0; k < count; ++k) out[count - 1 - k] = {values[2 * k] + dx, values[2 * k + 1] + dy};
    } else {
        for (size_t k = 0; k < count; ++k) out[k] = {values[2 * k] + dx, values[2 * k + 1] + dy};
    }
}

// The words of the entry this header starts, the header included.
size_t entry_words(uint64_t header) {
    const uint64_t count = header >> kPackedKindBits;
    switch (static_cast<PackedKind>(header & ((1u << kPackedKindBits) - 1))) {
        case kPackedRectangle: return 5;
        case kPackedNarrowRectangle: return 3;
        case kPackedSizedRectangle: return 4;
        case kPackedPolygon: return 1 + 2 * count;
        case kPackedSteppedPolygon: return 2 + count;
        case kPackedCircleCandidate: return 2 + candidate_count(header);
        case kPackedBorrowedRing: return 4;
        default: return 1;
    }
}

int64_t* allocate_words(size_t count) {
    void* words = std::malloc(sizeof(int64_t) * count);
    if (!words) throw std::bad_alloc();
    return static_cast<int64_t*>(words);
}

bool fits_half(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

bool fits_halves(const Vector2i& value) { return fits_half(value[0]) && fits_half(value[1]); }

// Two numbers that fit in 32 bits in one word, and back.
int64_t pair_word(const Vector2i& value) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(value[1])) << 32) |
                                static_cast<uint32_t>(value[0]));
}

Vector2i word_pair(int64_t word) {
    const uint64_t bits = static_cast<uint64_t>(word);
    return {static_cast<int32_t>(static_cast<uint32_t>(bits)), static_cast<int32_t>(static_cast<uint32_t>(bits >> 32))};
}

// The steps between consecutive vertices fit in 32 bits each (differences of any two 64-bit
// numbers in 128 bits).
bool steps_fit_halves(const Vector2i* points, size_t count) {
    for (size_t k = 1; k < count; ++k)
        for (int axis = 0; axis < 2; ++axis) {
            const __int128 step = static_cast<__int128>(points[k][axis]) - points[k - 1][axis];
            if (step < INT32_MIN || step > INT32_MAX) return false;
        }
    return true;
}

}  // namespace

// The circle candidates of one shape (the same header and steps: translations of one another, as
// a file's many pillars or holes of one size are) share what recognising the first of them found
// (see RecognisedShape): a shape is kept from its second sighting on, or from its third where the
// shapes kept are seldom seen again (keeping one costs about the fit that each later sighting
// spares), so that files of shapes that do not repeat, or only once or twice (the pillars of a
// metalens, whose sizes vary from one to the next), pay only a hash and a count. The latest
// shapes of a few thousand hashes are kept.
class CandidateShapes {
public:
    // For about `expected` candidates (see hash_table_slots).
    explicit CandidateShapes(size_t expected) : slots_count_(hash_table_slots(expected, kSlots)) {}

    // The hash of the candidate whose words start at `word` (count vertices): of its header and,
    // where its decoding made a scan, `shape`, the ring_shape_hash of its vertices (from what the
    // decoding pass took over every vertex: no pass of its own), else of up to 16 steps spread over
    // the ring. Either tells most shapes apart; the steps compared decide.
    static uint64_t hash(const int64_t* word, size_t count, const uint64_t* shape) {
        OffsetsHash hashing;
        if (shape) {
            hashing.add({word[0], (int64_t)*shape});
            return hashing.value(count);
        }
        const int64_t* steps = word + 3;
        const size_t words = count - 1;
        hashing.add({word[0], 0});
        hashing.add_spread(words, [&](size_t k) { return Vector2i{steps[k], (int64_t)k}; });
        return hashing.value(words);
    }

    // The shape of the candidate whose words start at `word` (of this hash), kept from now on;
    // null where not (its first sighting, a shape too large to keep, or a ring beyond 2^50 of 0).
    RecognisedShape* find(const int64_t* word, size_t count, const Box2i& bounds, uint64_t hash) {
        constexpr int64_t kReach = int64_t(1) << 50;
        if (count > kLargestShape || bounds.min.x() <= -kReach || bounds.min.y() <= -kReach ||
            bounds.max.x() >= kReach || bounds.max.y() >= kReach)
            return nullptr;
        const int64_t* steps = word + 3;
        const size_t words = count - 1;
        if (slots_.empty()) slots_.resize(slots_count_);
        Slot& slot = slots_[hash & (slots_count_ - 1)];
        if (slot.kept != 0) {
            Kept& kept = *kept_[slot.kept - 1];
            if (kept.hash == hash && kept.header == word[0] && kept.steps.size() == words &&
                std::memcmp(kept.steps.data(), steps, sizeof(int64_t) * words) == 0) {
                ++kept_seen_again_;
                return &kept.shape;
            }
        }
        // (The first sightings leave only the hash and their count, so that a shape seen no more
        // pays no copy, nor the memory of a kept shape; the second keeps the shape in place of the
        // slot's while the shapes kept are seen again at least half as often as they are kept,
        // else the third.)
        const uint32_t tag = static_cast<uint32_t>(hash >> 32) & ~kSightingBits;
        if ((slot.seen & ~kSightingBits) != tag) {
            slot.seen = tag | 1;
            return nullptr;
        }
        const uint32_t before_kept = 2 * kept_seen_again_ < kept_made_ ? 2 : 1;
        if ((slot.seen & kSightingBits) < before_kept) {
            ++slot.seen;
            return nullptr;
        }
        if (slot.kept == 0) {
            kept_.push_back(std::make_unique<Kept>());
            slot.kept = static_cast<uint32_t>(kept_.size());
        }
        Kept& kept = *kept_[slot.kept - 1];
        kept.hash = hash;
        kept.header = word[0];
        kept.steps.assign(steps, steps + words);
        kept.shape.forget();
        ++kept_made_;
        return &kept.shape;
    }

private:
    static constexpr size_t kSlots = size_t(1) << 12;
    static constexpr size_t kLargestShape = 4096;
    // A slot's `seen` counts the sightings of its hash in a row in its low bits, above them the
    // hash's top bits (its low bits, the slot's place, every hash of the slot has alike).
    static constexpr uint32_t kSightingBits = 3;
    struct Kept {
        uint64_t hash = 0;
        int64_t header = 0;
        std::vector<int64_t> steps;
        RecognisedShape shape;
    };
    // The hash last seen in a slot with its sightings in a row, and the shape kept there (made at
    // its second or third sighting; its place in kept_ plus 1, 0 for none). Eight bytes a slot: the
    // table of a few thousand candidates stays within the first level of the caches, and takes the
    // fewer pages from the heap.
    struct Slot {
        uint32_t seen = 0;
        uint32_t kept = 0;
    };
    std::vector<Slot> slots_;
    std::vector<std::unique_ptr<Kept>> kept_;
    size_t slots_count_;
    // The shapes kept, and the sightings of shapes kept (after the one that kept them).
    uint64_t kept_made_ = 0, kept_seen_again_ = 0;
};

namespace {

// decode_steps, with the box of the vertices and their scan (count at least 1): none where the
// scan is left to scan_ring (see StepScan::finish).
std::optional<RingScan> decode_steps_scanned(const int64_t* words, size_t count, Vector2i* out, Box2i& box) {
    StepScan scanning({words[0], words[1]});
    out[0] = {words[0], words[1]};
    scanning.steps(words + 2, count - 1, out + 1);
    box = scanning.box();
    return scanning.finish();
}

// The Rectangle of this centre and size, rotation 0, as the constructor of two corners makes it.
std::shared_ptr<Rectangle> make_rectangle(SlabArena& slab, const Vector2i& center, const Vector2i& size) {
    auto rectangle = slab.make_shared<Rectangle>(center, center, 0.0);
    rectangle->center = center;
    rectangle->size = size;
    return rectangle;
}

}  // namespace

PackedStructures::~PackedStructures() = default;

RINDLE_LOAD_PATH [[gnu::flatten]] PackedStructures::LayerShapes& PackedStructures::layer_shapes(const Layer& layer) {
    if (!last_shapes_ || !(layer == last_layer_)) {
        last_shapes_ = &layers_[layer];
        last_layer_ = layer;
    }
    return *last_shapes_;
}

RINDLE_LOAD_PATH int64_t* PackedStructures::reserve_words(LayerShapes& shapes, size_t words) {
    if (shapes.chunks.empty() || shapes.chunks.back().capacity - shapes.chunks.back().used < words) {
        const uint32_t next = shapes.chunks.empty()
                                  ? kFirstChunkWords
                                  : std::min<uint32_t>(shapes.chunks.back().capacity * 2, kLargestChunkWords);
        const size_t capacity = std::max<size_t>(next, words);
        Chunk chunk;
        chunk.words.reset(allocate_words(capacity));
        chunk.capacity = static_cast<uint32_t>(capacity);
        shapes.chunks.push_back(std::move(chunk));
    }
    Chunk& chunk = shapes.chunks.back();
    int64_t* out = chunk.words.get() + chunk.used;
    chunk.used += static_cast<uint32_t>(words);
    return out;
}

RINDLE_LOAD_PATH void PackedStructures::add_rectangle(const Layer& layer, const Vector2i& center,
                                                      const Vector2i& size) {
    LayerShapes& shapes = layer_shapes(layer);
    if (fits_halves(size)) {
        if (fits_halves(center)) {
            int64_t* out = reserve_words(shapes, 3);
            out[0] = packed_header(kPackedNarrowRectangle, 0);
            out[1] = pair_word(center);
            out[2] = pair_word(size);
        } else {
            int64_t* out = reserve_words(shapes, 4);
            out[0] = packed_header(kPackedSizedRectangle, 0);
            out[1] = center[0];
            out[2] = center[1];
            out[3] = pair_word(size);
        }
    } else {
        int64_t* out = reserve_words(shapes, 5);
        out[0] = packed_header(kPackedRectangle, 0);
        out[1] = center[0];
        out[2] = center[1];
        out[3] = size[0];
        out[4] = size[1];
    }
    ++shapes.count;
}

void PackedStructures::add_polygon(const Layer& layer, const Vector2i* points, size_t count) {
    LayerShapes& shapes = layer_shapes(layer);
    if (count > 0) {
        // Written as steps in the same pass that tells whether they fit: they do when every
        // coordinate lies in [-2^30, 2^30) (the steps are then exact in wrapping arithmetic), and
        // otherwise when the exact test says so; else the words go back and the vertices follow.
        int64_t* out = reserve_words(shapes, 2 + count);
        *out++ = packed_header(kPackedSteppedPolygon, count);
        *out++ = points[0][0];
        *out++ = points[0][1];
        constexpr uint64_t kNear = uint64_t(1) << 30;
        uint64_t far = ((uint64_t)points[0][0] + kNear) | ((uint64_t)points[0][1] + kNear);
        for (size_t k = 1; k < count; ++k) {
            const uint64_t x = (uint64_t)points[k][0], y = (uint64_t)points[k][1];
            far |= (x + kNear) | (y + kNear);
            *out++ = (int64_t)(((y - (uint64_t)points[k - 1][1]) << 32) | (uint32_t)(x - (uint64_t)points[k - 1][0]));
        }
        if ((far >> 31) == 0 || steps_fit_halves(points, count)) {
            ++shapes.count;
            return;
        }
        shapes.chunks.back().used -= static_cast<uint32_t>(2 + count);
    }
    {
        int64_t* out = reserve_words(shapes, 1 + 2 * count);
        *out++ = packed_header(kPackedPolygon, count);
        for (size_t k = 0; k < count; ++k) {
            *out++ = points[k][0];
            *out++ = points[k][1];
        }
    }
    ++shapes.count;
}

RINDLE_LOAD_PATH int64_t* PackedStructures::begin_steps(const Layer& layer, size_t count) {
    int64_t* out = reserve_words(layer_shapes(layer), 2 + count);
    out[0] = packed_header(kPackedSteppedPolygon, count);
    return out + 1;
}

RINDLE_LOAD_PATH void PackedStructures::end_steps(size_t count, size_t kept) {
    Chunk& chunk = last_shapes_->chunks.back();
    chunk.used -= static_cast<uint32_t>(count - kept);
    chunk.words[chunk.used - 2 - kept] = packed_header(kPackedSteppedPolygon, kept);
    ++last_shapes_->count;
}

RINDLE_LOAD_PATH void PackedStructures::end_circle_candidate(size_t count, size_t kept, bool reverse_polygon,
                                                             const CircleSettings& settings) {
    ++candidates_;
    if (circle_settings_.empty() || circle_settings_.back().grid != settings.grid ||
        circle_settings_.back().tolerance != settings.tolerance)
        circle_settings_.push_back(settings);
    Chunk& chunk = last_shapes_->chunks.back();
    chunk.used -= static_cast<uint32_t>(count - kept);
    chunk.words[chunk.used - 2 - kept] = candidate_header(kept, reverse_polygon, circle_settings_.size() - 1);
    ++last_shapes_->count;
}

void PackedStructures::add_circle_candidate(const Layer& layer, const Vector2i* points, size_t count,
                                            bool reverse_polygon, const CircleSettings& settings) {
    int64_t* const out = begin_steps(layer, count);
    out[0] = points[0][0];
    out[1] = points[0][1];
    for (size_t k = 1; k < count; ++k)
        out[1 + k] = pair_word({points[k][0] - points[k - 1][0], points[k][1] - points[k - 1][1]});
    end_circle_candidate(count, count, reverse_polygon, settings);
}

void PackedStructures::drop_steps(size_t count) {
    last_shapes_->chunks.back().used -= static_cast<uint32_t>(2 + count);
    if (last_shapes_->count == 0) {
        layers_.erase(last_layer_);
        last_shapes_ = nullptr;
    }
}

bool PackedStructures::add_borrowed_ring(const Layer& layer, std::shared_ptr<const int32_t[]> block,
                                         const int32_t* values, size_t count, int64_t dx, int64_t dy, bool reverse) {
    if (borrowed_.empty() || borrowed_.back().block != block) {
        if (borrowed_.size() == kBorrowedBlocks) return false;
        borrowed_.push_back({std::move(block), 0});
    }
    ++borrowed_.back().entries;
    LayerShapes& shapes = layer_shapes(layer);
    int64_t* out = reserve_words(shapes, 4);
    out[0] = borrowed_header(count, reverse, borrowed_.size() - 1);
    out[1] = static_cast<int64_t>(reinterpret_cast<uintptr_t>(values));
    out[2] = dx;
    out[3] = dy;
    ++shapes.count;
    return true;
}

void PackedStructures::add_structure(const Layer& layer, std::shared_ptr<Structure> structure) {
    LayerShapes& shapes = layer_shapes(layer);
    *reserve_words(shapes, 1) = packed_header(kPackedObject, 0);
    if (shapes.objects.empty()) shapes.objects.reserve(kFirstObjects);
    shapes.objects.push_back(std::move(structure));
    ++shapes.count;
}

uint64_t PackedStructures::size() const {
    uint64_t total = 0;
    for (const auto& [layer, shapes] : layers_) total += shapes.count;
    return total;
}

void PackedStructures::shrink() {
    for (auto& [layer, shapes] : layers_) {
        // (A list's slack of a few objects stays: giving it back would cost a copy of the list.)
        if (shapes.objects.capacity() > shapes.objects.size() + kFirstObjects) shapes.objects.shrink_to_fit();
        if (shapes.chunks.empty()) continue;
        Chunk& last = shapes.chunks.back();
        // (A chunk left empty by dropped steps stays as it is: realloc to nothing would free it.)
        if (last.used == last.capacity || last.used == 0) continue;
        void* exact = std::realloc(last.words.get(), sizeof(int64_t) * last.used);
        if (!exact) continue;
        (void)last.words.release();
        last.words.reset(static_cast<int64_t*>(exact));
        last.capacity = last.used;
    }
}

RINDLE_LOAD_PATH std::shared_ptr<Structure> PackedStructures::unpack_circle_candidate(const int64_t* word,
                                                                                      std::vector<Vector2i>& points,
                                                                                      KeptOutlineShare& share,
                                                                                      CandidateShapes& shapes,
                                                                                      SlabArena& slab) const {
    const uint64_t header = static_cast<uint64_t>(word[0]);
    const size_t count = candidate_count(header);
    const bool reversed = (header >> kPackedKindBits) & 1;
    points.resize(count);
    Box2i bounds;
    const std::optional<RingScan> scan = decode_steps_scanned(word + 1, count, points.data(), bounds);
    // (Of the vertices less the first the kept outline takes: see recognise_circle.)
    const uint64_t shape_hash = scan ? ring_shape_hash(*scan, count, reversed ? points.back() : points.front()) : 0;
    const uint64_t* ring_shape = scan ? &shape_hash : nullptr;
    const uint64_t hash = CandidateShapes::hash(word, count, ring_shape);
    RecognisedCircle circle;
    const CircleSettings& settings = circle_settings_[header >> kCandidateSettingsShift];
    RecognisedShape* shape = shapes.find(word, count, bounds, hash);
    if (shape) shape->fit.origin = points[0];
    // (Every candidate passed may_recognise_circle with its settings before it was added.)
    const RingScan* given = scan ? &*scan : nullptr;
    if (shape ? recognise_circle(points, settings, reversed, circle, &bounds, &share, *shape, true, given, ring_shape)
              : recognise_circle(points, settings, reversed, circle, &bounds, &share, true, given, ring_shape))
        return make_loaded_circle(std::move(circle), slab, &share);
    auto polygon = slab.make_shared<Polygon>();
    // (A copy of their exact size: the storage stays for the next candidate, which decodes into
    // it without the zeros that new storage made to the candidate's size would take first.)
    if (reversed) polygon->vertices.assign(points.rbegin(), points.rend());
    else polygon->vertices = points;
    return polygon;
}

RINDLE_LOAD_PATH void PackedStructures::unpack_layer(LayerShapes& shapes, std::vector<std::shared_ptr<Structure>>& list,
                                                     SlabArena& slab, KeptOutlineShare& share,
                                                     CandidateShapes& candidate_shapes) {
    size_t chunk_index = 0;
    size_t next_object = 0;
    // The vertices of circle candidates, one after the other.
    std::vector<Vector2i> candidate;
    const int64_t* word = nullptr;
    try {
        for (; chunk_index < shapes.chunks.size(); ++chunk_index) {
            Chunk& chunk = shapes.chunks[chunk_index];
            word = chunk.words.get() + chunk.begin;
            const int64_t* end = chunk.words.get() + chunk.used;
            while (word < end) {
                const uint64_t header = static_cast<uint64_t>(word[0]);
                const uint64_t count = header >> kPackedKindBits;
                switch (static_cast<PackedKind>(header & ((1u << kPackedKindBits) - 1))) {
                    case kPackedRectangle:
                        list.push_back(make_rectangle(slab, {word[1], word[2]}, {word[3], word[4]}));
                        break;
                    case kPackedNarrowRectangle:
                        list.push_back(make_rectangle(slab, word_pair(word[1]), word_pair(word[2])));
                        break;
                    case kPackedSizedRectangle:
                        list.push_back(make_rectangle(slab, {word[1], word[2]}, word_pair(word[3])));
                        break;
                    case kPackedPolygon: {
                        auto polygon = slab.make_shared<Polygon>();
                        // (The words are the vertices' x and y in turn, as the vertices lie.)
                        static_assert(sizeof(Vector2i) == 2 * sizeof(int64_t));
                        const auto* first = reinterpret_cast<const Vector2i*>(word + 1);
                        polygon->vertices.assign(first, first + count);
                        list.push_back(std::move(polygon));
                        break;
                    }
                    case kPackedSteppedPolygon: {
                        auto polygon = slab.make_shared<Polygon>();
                        assign_decoded_steps(word + 1, count, polygon->vertices);
                        list.push_back(std::move(polygon));
                        break;
                    }
                    case kPackedCircleCandidate:
                        list.push_back(unpack_circle_candidate(word, candidate, share, candidate_shapes, slab));
                        break;
                    case kPackedBorrowedRing: {
                        auto polygon = slab.make_shared<Polygon>();
                        polygon->vertices.resize(candidate_count(header));
                        decode_borrowed(word, polygon->vertices.data());
                        list.push_back(std::move(polygon));
                        // (The block goes once its last ring here is made.)
                        Borrowed& borrowed = borrowed_[header >> kCandidateSettingsShift];
                        if (--borrowed.entries == 0) borrowed.block.reset();
                        break;
                    }
                    default: list.push_back(std::move(shapes.objects[next_object++])); break;
                }
                word += entry_words(header);
                --shapes.count;
            }
            chunk.words.reset();
        }
    } catch (...) {
        // `word` is the entry that failed: the chunks before its chunk and the objects taken go.
        Chunk& chunk = shapes.chunks[chunk_index];
        chunk.begin = static_cast<uint32_t>(word - chunk.words.get());
        shapes.chunks.drop_front(chunk_index);
        shapes.objects.erase(shapes.objects.begin(), shapes.objects.begin() + next_object);
        throw;
    }
    shapes.chunks.clear();
    shapes.objects.clear();
}

std::vector<Layer> PackedStructures::layers() const {
    std::vector<Layer> result;
    result.reserve(layers_.size());
    for (const auto& [layer, shapes] : layers_) result.push_back(layer);
    return result;
}

bool PackedStructures::read_layer(const Layer& layer, PackedReader& reader, std::vector<Vector2i>& vertices) const {
    const auto found = layers_.find(layer);
    if (found == layers_.end()) return true;
    const LayerShapes& shapes = found->second;
    size_t next_object = 0;
    for (size_t chunk_index = 0; chunk_index < shapes.chunks.size(); ++chunk_index) {
        const Chunk& chunk = shapes.chunks[chunk_index];
        const int64_t* word = chunk.words.get() + chunk.begin;
        const int64_t* const end = chunk.words.get() + chunk.used;
        while (word < end) {
            const uint64_t header = static_cast<uint64_t>(word[0]);
            const uint64_t count = header >> kPackedKindBits;
            bool going = true;
            switch (static_cast<PackedKind>(header & ((1u << kPackedKindBits) - 1))) {
                case kPackedRectangle: going = reader.rectangle({word[1], word[2]}, {word[3], word[4]}); break;
                case kPackedNarrowRectangle: going = reader.rectangle(word_pair(word[1]), word_pair(word[2])); break;
                case kPackedSizedRectangle: going = reader.rectangle({word[1], word[2]}, word_pair(word[3])); break;
                case kPackedPolygon: {
                    vertices.resize(count);
                    const int64_t* point = word + 1;
                    for (Vector2i& p : vertices) {
                        p = {point[0], point[1]};
                        point += 2;
                    }
                    going = reader.polygon(vertices);
                    break;
                }
                case kPackedSteppedPolygon:
                    vertices.resize(count);
                    decode_steps(word + 1, count, vertices.data());
                    going = reader.polygon(vertices);
                    break;
                case kPackedCircleCandidate: {
                    const size_t n = candidate_count(header);
                    vertices.resize(n);
                    decode_steps(word + 1, n, vertices.data());
                    if ((header >> kPackedKindBits) & 1) std::reverse(vertices.begin(), vertices.end());
                    going = reader.candidate(vertices, PackedCandidate{word});
                    break;
                }
                case kPackedBorrowedRing:
                    vertices.resize(candidate_count(header));
                    decode_borrowed(word, vertices.data());
                    going = reader.polygon(vertices);
                    break;
                default: going = reader.object(shapes.objects[next_object++]); break;
            }
            if (!going) return false;
            word += entry_words(header);
        }
    }
    return true;
}

std::shared_ptr<Structure> PackedStructures::make_candidate(const PackedCandidate& candidate) const {
    std::vector<Vector2i> points;
    KeptOutlineShare share(nullptr, 1);
    CandidateShapes shapes(1);
    return unpack_circle_candidate(candidate.word, points, share, shapes, SlabArena::of_thread());
}

std::shared_ptr<Structure> PackedStructures::rectangle_object(const Vector2i& center, const Vector2i& size) {
    return make_rectangle(SlabArena::of_thread(), center, size);
}

RINDLE_LOAD_PATH void PackedStructures::unpack(StructureMap& map) {
    last_shapes_ = nullptr;
    // The objects of every layer made in blocks of many.
    SlabArena& slab = SlabArena::of_thread();
    // The circles of one shape keep one outline, and recognising a shape seen before takes what
    // its first recognition found. (Every circle made goes into the map's lists, which outlive
    // the share.)
    KeptOutlineShare share(&slab, candidates_, KeptOutlineShare::Holders::kOutliveShare);
    CandidateShapes candidate_shapes(candidates_);
    while (!layers_.empty()) {
        auto first = layers_.begin();
        const auto [slot, inserted] = map.try_emplace(first->first);
        std::vector<std::shared_ptr<Structure>>& list = slot->second;
        try {
            list.reserve(list.size() + first->second.count);
            unpack_layer(first->second, list, slab, share, candidate_shapes);
        } catch (...) {
            if (inserted && list.empty()) map.erase(slot);
            throw;
        }
        layers_.erase(first);
    }
    candidates_ = 0;
    borrowed_.clear();
}

}  // namespace rindle
