/*
 * Turns shapes and placements into byte keys, keyed hashes and equality tests that all describe
 * the same identity. The key functions write fields one after another in a fixed order, with a
 * count or length before whatever varies in size. The hash functions mix the same fields without
 * building a key, except for properties, whose key is built and then hashed. The comparison
 * functions go field by field and must agree with the keys, so a field added to a prototype has to
 * be added to its key, hash and comparison together.
 */
#include "layout/compact_prototypes.h"

#include <algorithm>
#include <bit>
#include <type_traits>

#include "core/properties.h"
#include "core/seeded_hash.h"

namespace rindle::layout {

namespace {

// The lowest byte goes into the last slot and the value is shifted down, so the result does not
// depend on the machine's byte order: 258 becomes six zero bytes, then 1, then 2. The fixed width
// lets fields follow one another without separators.
void append_u64(std::string& key, uint64_t value) {
    char bytes[8];
    for (int k = 7; k >= 0; --k) {
        bytes[k] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
    key.append(bytes, 8);
}

// Taking the bits rather than the number keeps 0.0 and -0.0 apart, and a NaN equals another only
// with the same bits.
void append_double(std::string& key, double value) { append_u64(key, std::bit_cast<uint64_t>(value)); }

// The length comes first so that neighbouring texts cannot run together: "ab" then "c" differs
// from "a" then "bc".
void append_text(std::string& key, const std::string& text) {
    append_u64(key, text.size());
    key += text;
}

template <class Value>
void append_scalar(std::string& key, const Value& value) {
    // Each alternative starts with its own tag byte, so the integer 0 and the double 0.0, both
    // eight zero bytes, still give different keys.
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, int64_t>) {
                key.push_back('\0');
                append_key_i64(key, v);
            } else if constexpr (std::is_same_v<T, double>) {
                key.push_back('\1');
                append_double(key, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                key.push_back('\2');
                append_text(key, v);
            } else {
                // What remains is a sequence of scalars: its count, then each element with its own
                // tag through the same function.
                key.push_back('\3');
                append_u64(key, v.size());
                for (const PropertyScalar& element : v) append_scalar(key, element);
            }
        },
        value);
}

}  // namespace

void append_key_i64(std::string& key, int64_t value) { append_u64(key, static_cast<uint64_t>(value)); }

// Null writes a count of zero, the same eight bytes that an object without entries writes below.
void append_properties_key(std::string& key, const Properties* properties) {
    if (!properties) {
        append_u64(key, 0);
        return;
    }
    // Pointers are sorted instead of the entries themselves, which leaves the properties untouched
    // and copies no names or values.
    std::vector<const std::pair<const std::string, PropertyList>*> entries;
    entries.reserve(properties->entries.size());
    for (const auto& entry : properties->entries) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    append_u64(key, entries.size());
    for (const auto* entry : entries) {
        append_text(key, entry->first);
        // The number of values under a name marks where they end and the next name begins.
        append_u64(key, entry->second.size());
        for (const PropertyValue& value : entry->second) append_scalar(key, value);
    }
}

// Every part is either of fixed size or preceded by its count, so two different shapes cannot
// produce the same bytes.
std::string shape_prototype_key(bool explicit_rectangle, bool circle, Layer layer,
                                const std::vector<Vector2i>& vertices, const Properties* properties) {
    std::string key;
    // Two flag bytes and four 8-byte words (layer, datatype, vertex count, property count) make
    // 34, and each vertex takes 16. A triangle without properties needs 3 * 16 + 34 = 82 bytes;
    // properties make the string grow further.
    key.reserve(vertices.size() * 16 + 34);
    key.push_back(explicit_rectangle ? '\1' : '\0');
    key.push_back(circle ? '\1' : '\0');
    append_u64(key, layer.layer);
    append_u64(key, layer.datatype);
    append_u64(key, vertices.size());
    for (const Vector2i& p : vertices) {
        append_key_i64(key, p.x());
        append_key_i64(key, p.y());
    }
    append_properties_key(key, properties);
    return key;
}

std::string shape_prototype_key(const ShapePrototype& shape) {
    std::string key = shape_prototype_key(shape.explicit_rectangle, shape.circle, shape.layer, shape.vertices,
                                          shape.properties.get());
    // A circle's kept outline after the rest (the rest ends with the properties, whose length
    // comes first, so no key of one prototype is the start of another's).
    if (shape.outline) {
        // Room for the 8-byte count and two 8-byte coordinates per point. Without an outline
        // nothing is appended, not even a zero count.
        key.reserve(key.size() + 8 + 16 * shape.outline->offsets.size());
        append_u64(key, shape.outline->offsets.size());
        for (const Vector2i& p : shape.outline->offsets) {
            append_key_i64(key, p.x());
            append_key_i64(key, p.y());
        }
    }
    return key;
}

std::string placement_prototype_key(const std::string& target, bool x_reflection, const Properties* properties,
                                    double rotation, double magnification) {
    std::string key;
    key.reserve(target.size() + 35);
    // Shape keys start with 0 or 1, so this first byte keeps a placement's key from ever equalling
    // a shape's.
    key.push_back('\2');
    append_text(key, target);
    append_double(key, rotation);
    append_double(key, magnification);
    key.push_back(x_reflection ? '\1' : '\0');
    append_properties_key(key, properties);
    return key;
}

std::string placement_prototype_key(const PlacementPrototype& placement) {
    return placement_prototype_key(placement.target, placement.x_reflection, placement.properties.get(),
                                   placement.rotation, placement.magnification);
}

namespace {

// Hashes raw memory, so the data passed in must have no padding bytes, whose contents would be
// arbitrary.
uint64_t bytes_hash(const void* data, size_t size) {
    return siphash13(seeded_hash_key(), static_cast<const unsigned char*>(data), size);
}

// The 128-bit product of two words folded to one.
inline uint64_t fold_multiply(uint64_t a, uint64_t b) {
    // One operand is widened before the multiplication, otherwise the upper half would be lost.
    // For a = 2^63 and b = 4 the product is 2^65: the low word is 0, the high word is 2, and the
    // result is 2. A zero operand gives zero whatever the other one is, which is why callers mix
    // key words into the operands.
    const unsigned __int128 product = (unsigned __int128)a * b;
    return (uint64_t)product ^ (uint64_t)(product >> 64);
}

// The vertices' hash, under the process's key: four chains, vertex k going to chain k mod 4, each
// step multiplying x under one key word by y under the chain's state, so that the chains' products
// overlap and a vertex costs about a cycle (most rings are hashed once, never to be seen again).
// Without the key, no vertex can be chosen to zero a product. The chains are folded together with
// the count, and the caller hashes the result again among the shape's other fields. Cells of any
// width (a kept outline's 16- or 32-bit offsets) hash as the 64-bit values they hold.
template <class Cell>
uint64_t vertices_hash(const Cell* vertices, size_t n) {
    const SeededHashKey& key = seeded_hash_key();
    const uint64_t kx = key.k0, ky = key.k1;
    // Each chain begins from a different state, so the same vertex does not start all four chains
    // alike.
    uint64_t chain[4] = {key.k1, key.k0 ^ 0x9e3779b97f4a7c15ull, key.k1 ^ 0xc2b2ae3d27d4eb4full,
                         key.k0 ^ 0x165667b19e3779f9ull};
    const auto step = [kx](uint64_t state, const Cell& v) {
        // Going through int64_t extends the sign first, so -1 held in 16 bits gives the same word
        // as -1 held in 64.
        return fold_multiply((uint64_t)int64_t(v[0]) ^ kx, (uint64_t)int64_t(v[1]) ^ state);
    };
    size_t k = 0;
    for (; k + 4 <= n; k += 4)
        for (size_t j = 0; j < 4; ++j) chain[j] = step(chain[j], vertices[k + j]);
    // The last one to three vertices continue at chain 0, which keeps vertex k on chain k mod 4.
    // With n = 6 the loop above takes vertices 0 to 3, and 4 and 5 go to chains 0 and 1.
    for (size_t j = 0; k < n; ++k, ++j) chain[j] = step(chain[j], vertices[k]);
    return fold_multiply(chain[0] ^ ky, chain[1] ^ n) ^ fold_multiply(chain[2] ^ kx, chain[3] ^ ky);
}

// Null and empty properties share a key, so both must give the same value here, and 0 avoids
// building one. Otherwise the sorted key is hashed, which makes the result independent of the
// order of the entries.
uint64_t properties_hash(const Properties* properties) {
    if (!properties || properties->entries.empty()) return 0;
    std::string key;
    append_properties_key(key, properties);
    return seeded_hash(key);
}

}  // namespace

// Works on the cells in the width they are stored in, without unpacking them; the count is
// captured because the visitor is handed only the pointer.
uint64_t kept_outline_hash(const KeptOutline& outline) {
    const size_t n = outline.offsets.size();
    return outline.offsets.visit([n](const auto* cells) { return vertices_hash(cells, n); });
}

uint64_t shape_prototype_hash(const ShapePrototype& shape, uint64_t outline_hash) {
    // Two products of the fields under the process's key, as the vertices are hashed (their hash,
    // keyed already, holds their count, and the outline's its own).
    const SeededHashKey& key = seeded_hash_key();
    // One bit per yes-or-no field: a circle with a kept outline gives 2 + 4 = 6.
    const uint64_t kind =
        uint64_t(shape.explicit_rectangle) | uint64_t(shape.circle) << 1 | uint64_t(shape.outline != nullptr) << 2;
    const uint64_t layer = uint64_t(shape.layer.layer) | uint64_t(shape.layer.datatype) << 32;
    const uint64_t vertices = vertices_hash(shape.vertices.data(), shape.vertices.size());
    // Without an outline the caller's value is dropped, so whatever was passed cannot make equal
    // shapes hash differently.
    const uint64_t outline = shape.outline ? outline_hash : 0;
    return fold_multiply(vertices ^ key.k0, layer ^ key.k1) ^
           fold_multiply(std::rotl(outline, 3) ^ kind ^ key.k1, properties_hash(shape.properties.get()) ^ key.k0);
}

uint64_t placement_prototype_hash(const std::string& target, bool x_reflection, const Properties* properties,
                                  double rotation, double magnification) {
    // Five 64-bit words without padding, so the array can be hashed as plain bytes. The target
    // name is reduced to one word first, which keeps the size fixed.
    const uint64_t fields[] = {
        seeded_hash(target),
        uint64_t(x_reflection),
        std::bit_cast<uint64_t>(rotation),
        std::bit_cast<uint64_t>(magnification),
        properties_hash(properties),
    };
    return bytes_hash(fields, sizeof(fields));
}

uint64_t placement_prototype_hash(const PlacementPrototype& placement) {
    return placement_prototype_hash(placement.target, placement.x_reflection, placement.properties.get(),
                                    placement.rotation, placement.magnification);
}

bool same_properties_key(const Properties* a, const Properties* b) {
    const bool a_empty = !a || a->entries.empty(), b_empty = !b || b->entries.empty();
    // An empty side matches only another empty side, whether null or without entries. Past this
    // line both pointers can be followed.
    if (a_empty || b_empty) return a_empty == b_empty;
    if (a == b) return true;
    // Only two distinct, non-empty objects pay for building and comparing their keys.
    std::string key_a, key_b;
    append_properties_key(key_a, a);
    append_properties_key(key_b, b);
    return key_a == key_b;
}

// The comparison stops at the first difference, with the flags and layer first and the properties,
// which may need keys built, last. The vertices are compared as they stand, so a parked prototype,
// whose vertices are empty, needs its ring back before it is compared here.
bool same_shape_prototype(const ShapePrototype& a, const ShapePrototype& b) {
    return a.explicit_rectangle == b.explicit_rectangle && a.circle == b.circle && a.layer == b.layer &&
           same_points(a.vertices, b.vertices) && same_outlines(a.outline, b.outline) &&
           same_properties_key(a.properties.get(), b.properties.get());
}

// Rotation and magnification are compared by their bits, as the key and the hash take them. With a
// plain == the values 0.0 and -0.0 would match although their hashes are made from different
// words, and a NaN would not match itself.
bool same_placement_prototype(const PlacementPrototype& a, const std::string& target, bool x_reflection,
                              const Properties* properties, double rotation, double magnification) {
    return a.target == target && a.x_reflection == x_reflection &&
           std::bit_cast<uint64_t>(a.rotation) == std::bit_cast<uint64_t>(rotation) &&
           std::bit_cast<uint64_t>(a.magnification) == std::bit_cast<uint64_t>(magnification) &&
           same_properties_key(a.properties.get(), properties);
}

bool same_placement_prototype(const PlacementPrototype& a, const PlacementPrototype& b) {
    return same_placement_prototype(a, b.target, b.x_reflection, b.properties.get(), b.rotation, b.magnification);
}

// Equal pointers cover both the shared outline and the case of two nulls; if just one is null the
// result is false and nothing is dereferenced.
bool same_outlines(const KeptOutlinePtr& a, const KeptOutlinePtr& b) {
    return a == b || (a && b && a->offsets == b->offsets);
}

// The size check has to come first, since the loop indexes both rings by the length of the first.
bool same_points(const std::vector<Vector2i>& a, const std::vector<Vector2i>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].x() != b[k].x() || a[k].y() != b[k].y()) return false;
    return true;
}

}  // namespace rindle::layout
