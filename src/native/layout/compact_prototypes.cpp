#include "layout/compact_prototypes.h"

#include <algorithm>
#include <bit>
#include <type_traits>

#include "core/properties.h"
#include "core/seeded_hash.h"

namespace rindle::layout {

namespace {

void append_u64(std::string& key, uint64_t value) {
    char bytes[8];
    for (int k = 7; k >= 0; --k) {
        bytes[k] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
    key.append(bytes, 8);
}

void append_double(std::string& key, double value) { append_u64(key, std::bit_cast<uint64_t>(value)); }

void append_text(std::string& key, const std::string& text) {
    append_u64(key, text.size());
    key += text;
}

template <class Value>
void append_scalar(std::string& key, const Value& value) {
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
                key.push_back('\3');
                append_u64(key, v.size());
                for (const PropertyScalar& element : v) append_scalar(key, element);
            }
        },
        value);
}

}  // namespace

void append_key_i64(std::string& key, int64_t value) { append_u64(key, static_cast<uint64_t>(value)); }

void append_properties_key(std::string& key, const Properties* properties) {
    if (!properties) {
        append_u64(key, 0);
        return;
    }
    std::vector<const std::pair<const std::string, PropertyList>*> entries;
    entries.reserve(properties->entries.size());
    for (const auto& entry : properties->entries) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    append_u64(key, entries.size());
    for (const auto* entry : entries) {
        append_text(key, entry->first);
        append_u64(key, entry->second.size());
        for (const PropertyValue& value : entry->second) append_scalar(key, value);
    }
}

std::string shape_prototype_key(bool explicit_rectangle, bool circle, Layer layer,
                                const std::vector<Vector2i>& vertices, const Properties* properties) {
    std::string key;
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

uint64_t bytes_hash(const void* data, size_t size) {
    return siphash13(seeded_hash_key(), static_cast<const unsigned char*>(data), size);
}

// The vertices' hash: of their values as 32-bit integers when every one fits (most outlines
// relative to their corner), half the bytes to hash; else of the 64-bit values.
uint64_t vertices_hash(const Vector2i* vertices, size_t n) {
    static_assert(sizeof(Vector2i) == 2 * sizeof(int64_t));
    thread_local std::vector<int32_t> narrow;
    narrow.resize(2 * n);
    int32_t* const out = narrow.data();
    bool fits = true;
    for (size_t k = 0; k < n; ++k) {
        const int64_t x = vertices[k].x(), y = vertices[k].y();
        fits &= x == (int32_t)x && y == (int32_t)y;
        out[2 * k] = (int32_t)x;
        out[2 * k + 1] = (int32_t)y;
    }
    return fits ? bytes_hash(out, 2 * n * sizeof(int32_t)) : bytes_hash(vertices, n * sizeof(Vector2i));
}

uint64_t properties_hash(const Properties* properties) {
    if (!properties || properties->entries.empty()) return 0;
    std::string key;
    append_properties_key(key, properties);
    return seeded_hash(key);
}

}  // namespace

// (Taken as the vertices are: a circle's offsets from its centre fit in 32 bits but for the
// largest, so half the bytes are hashed; those kept in 32 bits are those bytes.)
uint64_t kept_outline_hash(const KeptOutline& outline) {
    const size_t n = outline.offsets.size();
    return outline.offsets.visit([n](const auto* cells) {
        using Cell = std::remove_cv_t<std::remove_pointer_t<decltype(cells)>>;
        if constexpr (std::is_same_v<Cell, Vector2i>) {
            return vertices_hash(cells, n);
        } else if constexpr (sizeof(typename Cell::value_type) == sizeof(int32_t)) {
            return bytes_hash(cells, n * sizeof(Cell));
        } else {
            thread_local std::vector<int32_t> wide;
            wide.resize(2 * n);
            for (size_t k = 0; k < n; ++k) {
                wide[2 * k] = cells[k][0];
                wide[2 * k + 1] = cells[k][1];
            }
            return bytes_hash(wide.data(), 2 * n * sizeof(int32_t));
        }
    });
}

uint64_t shape_prototype_hash(const ShapePrototype& shape, uint64_t outline_hash) {
    const uint64_t fields[] = {
        uint64_t(shape.explicit_rectangle) | uint64_t(shape.circle) << 1,
        uint64_t(shape.layer.layer) | uint64_t(shape.layer.datatype) << 32,
        shape.vertices.size(),
        vertices_hash(shape.vertices.data(), shape.vertices.size()),
        shape.outline ? outline_hash : 0,
        shape.outline ? shape.outline->offsets.size() + 1 : 0,
        properties_hash(shape.properties.get()),
    };
    return bytes_hash(fields, sizeof(fields));
}

uint64_t placement_prototype_hash(const std::string& target, bool x_reflection, const Properties* properties,
                                  double rotation, double magnification) {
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
    if (a_empty || b_empty) return a_empty == b_empty;
    if (a == b) return true;
    std::string key_a, key_b;
    append_properties_key(key_a, a);
    append_properties_key(key_b, b);
    return key_a == key_b;
}

bool same_shape_prototype(const ShapePrototype& a, const ShapePrototype& b) {
    return a.explicit_rectangle == b.explicit_rectangle && a.circle == b.circle && a.layer == b.layer &&
           same_points(a.vertices, b.vertices) && same_outlines(a.outline, b.outline) &&
           same_properties_key(a.properties.get(), b.properties.get());
}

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

bool same_outlines(const KeptOutlinePtr& a, const KeptOutlinePtr& b) {
    return a == b || (a && b && a->offsets == b->offsets);
}

bool same_points(const std::vector<Vector2i>& a, const std::vector<Vector2i>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].x() != b[k].x() || a[k].y() != b[k].y()) return false;
    return true;
}

}  // namespace rindle::layout
