#pragma once
// Structures of one component kept as plain numbers until the objects are first asked for: an
// axis-aligned rectangle as its centre and size, a polygon without holes or properties as its
// final vertex ring, an outline that may be a circle as the file's vertices (recognised when the
// objects are made, with the grid and tolerance of its load), any other structure as the object
// itself; each layer keeps its own order.
// A file of a million shapes so takes tens of bytes per shape instead of an object, a control
// block and a list slot each.
//
// Numbers go into chunks that grow to a fixed size (no reallocation of what is stored, so no
// copy of the whole store while it grows); an entry never spans two chunks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "core/layer.h"
#include "core/vector.h"
#include "geometry/geometry_utils.h"

namespace rindle {

class Structure;
class SlabArena;
class KeptOutlineShare;
class CandidateShapes;

// One circle candidate of a store, named for PackedStructures::make_candidate.
struct PackedCandidate {
    const int64_t* word = nullptr;
};

// What PackedStructures::read_layer hands over, entry by entry in the layer's order, instead of
// the objects unpack would make. Each call returns false to stop the reading.
class PackedReader {
public:
    virtual ~PackedReader() = default;
    // The Rectangle of this centre and size, rotation 0 (PackedStructures::rectangle_object).
    virtual bool rectangle(const Vector2i& center, const Vector2i& size) = 0;
    // The Polygon of exactly these vertices.
    virtual bool polygon(const std::vector<Vector2i>& vertices) = 0;
    // A circle candidate: `vertices` are those of the Polygon it makes when it is not recognised
    // (already in that polygon's order); make_candidate makes what unpack would.
    virtual bool candidate(const std::vector<Vector2i>& vertices, const PackedCandidate& candidate) = 0;
    // A structure kept as an object.
    virtual bool object(const std::shared_ptr<Structure>& structure) = 0;
};

class PackedStructures {
public:
    using StructureMap = std::map<Layer, std::vector<std::shared_ptr<Structure>>>;

    PackedStructures() = default;
    PackedStructures(const PackedStructures&) = delete;
    PackedStructures& operator=(const PackedStructures&) = delete;
    ~PackedStructures();

    // A Rectangle of this centre and size, rotation 0, made as the constructor of two corners
    // would make it.
    void add_rectangle(const Layer& layer, const Vector2i& center, const Vector2i& size);
    // A Polygon holding exactly these vertices (already on the grid and oriented as the polygon
    // keeps them: they are not normalized again).
    void add_polygon(const Layer& layer, const Vector2i* points, size_t count);
    // The same polygon written by the caller as steps, for vertices whose steps to the next all
    // fit in 32 bits: words for the first vertex (x, y) and then count - 1 words, one per step to
    // the next vertex (x in the low 32 bits, y in the high ones). end_steps adds the polygon of
    // its first `kept` vertices (at most `count`), giving back the words of the others; drop_steps
    // gives back all, which leaves the store as it was (a layer that begin_steps made is gone
    // again). Nothing else is added between.
    int64_t* begin_steps(const Layer& layer, size_t count);
    void end_steps(size_t count, size_t kept);
    // Instead of end_steps: the first `kept` vertices (fewer than 2^32, no two neighbours equal,
    // the last not equal to the first) are an outline that may be a circle, recognised with these
    // settings when the objects are made (recognise_circle on these vertices): then the Circle a
    // load makes of it, else the Polygon of these vertices, taken in the other order when
    // `reverse_polygon`. The recognition leaves out the screens of may_recognise_circle, which the
    // caller ran (without them the verdict is the same, found more slowly).
    void end_circle_candidate(size_t count, size_t kept, bool reverse_polygon, const CircleSettings& settings);
    // The same candidate from its vertices (fewer than 2^32, on the grid, no two neighbours equal,
    // the last not equal to the first, every step to the next one within 32 bits).
    void add_circle_candidate(const Layer& layer, const Vector2i* points, size_t count, bool reverse_polygon,
                              const CircleSettings& settings);
    void drop_steps(size_t count);
    // A Polygon of the `count` vertices at `values` (x, y of each in 32 bits; fewer than 2^32 of
    // them) moved by (dx, dy), taken in the other order when `reverse`, which stay where they are:
    // the store keeps `block`, which holds them, until the polygon is made. The vertices moved are
    // what add_polygon would be given (each stays in int64). False, nothing added, when the store
    // holds too many blocks already: the caller adds the polygon itself.
    bool add_borrowed_ring(const Layer& layer, std::shared_ptr<const int32_t[]> block, const int32_t* values,
                           size_t count, int64_t dx, int64_t dy, bool reverse);
    void add_structure(const Layer& layer, std::shared_ptr<Structure> structure);

    bool empty() const { return layers_.empty(); }
    // Structures of every layer.
    uint64_t size() const;
    // Calls visit(std::shared_ptr<Structure>&) for every structure kept as an object.
    template <class Visit>
    void for_each_object(Visit&& visit) {
        for (auto& [layer, shapes] : layers_)
            for (std::shared_ptr<Structure>& structure : shapes.objects) visit(structure);
    }
    // ---- Reading without making the objects (the store stays as it is) ----
    // The layers holding structures, in order.
    std::vector<Layer> layers() const;
    // Hands the layer's structures to `reader` in order (nothing for a layer not held); false
    // when the reader stopped. `vertices` holds the vertices handed over meanwhile.
    bool read_layer(const Layer& layer, PackedReader& reader, std::vector<Vector2i>& vertices) const;
    // The structure unpack makes of a candidate handed over by read_layer.
    std::shared_ptr<Structure> make_candidate(const PackedCandidate& candidate) const;
    // The Rectangle unpack makes of a centre and size.
    static std::shared_ptr<Structure> rectangle_object(const Vector2i& center, const Vector2i& size);

    // Gives the last chunk of every layer back what it does not use (once adding is over).
    void shrink();
    // Appends every layer's structures to its list in `map` in order, making the objects; leaves
    // this store empty. Chunks are released as they are read, so the objects can take their
    // memory. When making an object fails (the exception passes on), the map holds what was made
    // and the store exactly the rest.
    void unpack(StructureMap& map);

private:
    // Chunks are taken from malloc, so that the last one of a layer can be given back its unused
    // end in place (realloc) once the load is done, without a copy.
    struct FreeWords {
        void operator()(int64_t* words) const { std::free(words); }
    };
    struct Chunk {
        std::unique_ptr<int64_t[], FreeWords> words;
        uint32_t begin = 0;  // words before it were made into objects already
        uint32_t used = 0;
        uint32_t capacity = 0;
    };
    // A layer's chunks: the first in place (a layer of one chunk makes no list), the others listed.
    class ChunkList {
    public:
        bool empty() const { return count_ == 0; }
        size_t size() const { return count_; }
        Chunk& operator[](size_t k) { return k == 0 ? first_ : rest_[k - 1]; }
        const Chunk& operator[](size_t k) const { return k == 0 ? first_ : rest_[k - 1]; }
        Chunk& back() { return (*this)[count_ - 1]; }
        void push_back(Chunk&& chunk) {
            if (count_ == 0) first_ = std::move(chunk);
            else rest_.push_back(std::move(chunk));
            ++count_;
        }
        // Releases the first n chunks (n < size()).
        void drop_front(size_t n) {
            if (n == 0) return;
            first_ = std::move(rest_[n - 1]);
            rest_.erase(rest_.begin(), rest_.begin() + static_cast<std::ptrdiff_t>(n));
            count_ -= n;
        }
        void clear() {
            first_ = Chunk();
            rest_.clear();
            count_ = 0;
        }

    private:
        Chunk first_;
        std::vector<Chunk> rest_;
        size_t count_ = 0;
    };
    struct LayerShapes {
        ChunkList chunks;
        std::vector<std::shared_ptr<Structure>> objects;
        uint64_t count = 0;
    };

    // A block of vertices held for borrowed rings, and the entries of those not made yet.
    struct Borrowed {
        std::shared_ptr<const int32_t[]> block;
        uint64_t entries = 0;
    };

    LayerShapes& layer_shapes(const Layer& layer);
    // Makes the layer's structures at the end of `list` (room reserved), releasing each chunk and
    // each borrowed block once read; on failure the layer keeps exactly what was not made.
    void unpack_layer(LayerShapes& shapes, std::vector<std::shared_ptr<Structure>>& list, SlabArena& slab,
                      KeptOutlineShare& share, CandidateShapes& candidate_shapes);
    // Room for `words` consecutive words in the layer's last chunk (a new chunk when needed).
    int64_t* reserve_words(LayerShapes& shapes, size_t words);
    // The structure a circle candidate's words make (`points` holds its vertices meanwhile).
    std::shared_ptr<Structure> unpack_circle_candidate(const int64_t* word, std::vector<Vector2i>& points,
                                                       KeptOutlineShare& share, CandidateShapes& shapes,
                                                       SlabArena& slab) const;

    std::map<Layer, LayerShapes> layers_;
    // Runs of shapes on one layer skip the map lookup (map nodes stay where they are).
    LayerShapes* last_shapes_ = nullptr;
    Layer last_layer_;
    // The settings of the circle candidates, each named by its place here: one for all of a load's
    // candidates, unless config changed while the load ran.
    std::vector<CircleSettings> circle_settings_;
    // The circle candidates added (what the tables of their first read are sized for).
    uint64_t candidates_ = 0;
    // The blocks borrowed rings lie in, each named by its place here (a block's rings placed one
    // after the other share one place).
    std::vector<Borrowed> borrowed_;
};

}  // namespace rindle
