#pragma once
// Small fixed-size vectors and boxes: the base records of all geometry.
//
// Vector<long long,2> holds grid coordinates (1e-5 um), Vector<double,2> real points,
// Vector<double,3> 3D points. Arithmetic is component-wise; products with scalars keep the
// vector's element type. Integer sums, differences and negation are checked: a result beyond the
// 64-bit range throws CoordinateRangeError. Integer products (dot, cross, length_squared) can
// overflow for coordinates beyond 2^31; use the *_wide forms where that matters.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <tuple>
#include <type_traits>

#include "core/coordinate_range.h"

namespace rindle {

template <class T, size_t N>
struct Vector {
    static_assert(N >= 1 && N <= 4, "Vector supports 1 to 4 components");
    using value_type = T;
    static constexpr size_t size() { return N; }

    T values[N];

    constexpr T& operator[](size_t i) { return values[i]; }
    constexpr const T& operator[](size_t i) const { return values[i]; }

    constexpr T& x() { return values[0]; }
    constexpr const T& x() const { return values[0]; }
    constexpr T& y() requires(N >= 2) { return values[1]; }
    constexpr const T& y() const requires(N >= 2) { return values[1]; }
    constexpr T& z() requires(N >= 3) { return values[2]; }
    constexpr const T& z() const requires(N >= 3) { return values[2]; }

    constexpr T* begin() { return values; }
    constexpr T* end() { return values + N; }
    constexpr const T* begin() const { return values; }
    constexpr const T* end() const { return values + N; }

    static constexpr Vector filled(T value) {
        Vector r{};
        for (size_t i = 0; i < N; ++i) r.values[i] = value;
        return r;
    }

    // Element-type conversion (plain static_cast: truncation for reals to integers).
    template <class U>
    constexpr Vector<U, N> as() const {
        Vector<U, N> r{};
        for (size_t i = 0; i < N; ++i) r.values[i] = static_cast<U>(values[i]);
        return r;
    }

    constexpr Vector& operator+=(const Vector& o) {
        if constexpr (std::is_integral_v<T>) {
            T r[N];
            for (size_t i = 0; i < N; ++i)
                if (__builtin_add_overflow(values[i], o.values[i], &r[i])) throw_coordinate_range_error();
            for (size_t i = 0; i < N; ++i) values[i] = r[i];
        } else {
            for (size_t i = 0; i < N; ++i) values[i] += o.values[i];
        }
        return *this;
    }
    constexpr Vector& operator-=(const Vector& o) {
        if constexpr (std::is_integral_v<T>) {
            T r[N];
            for (size_t i = 0; i < N; ++i)
                if (__builtin_sub_overflow(values[i], o.values[i], &r[i])) throw_coordinate_range_error();
            for (size_t i = 0; i < N; ++i) values[i] = r[i];
        } else {
            for (size_t i = 0; i < N; ++i) values[i] -= o.values[i];
        }
        return *this;
    }
    constexpr Vector& operator*=(T s) {
        for (size_t i = 0; i < N; ++i) values[i] *= s;
        return *this;
    }
    constexpr Vector& operator/=(T s) {
        for (size_t i = 0; i < N; ++i) values[i] /= s;
        return *this;
    }

    friend constexpr Vector operator+(Vector a, const Vector& b) { return a += b; }
    friend constexpr Vector operator-(Vector a, const Vector& b) { return a -= b; }
    friend constexpr Vector operator-(Vector a) {
        if constexpr (std::is_integral_v<T>) return Vector::filled(T{}) -= a;
        for (size_t i = 0; i < N; ++i) a.values[i] = -a.values[i];
        return a;
    }
    friend constexpr Vector operator*(Vector a, T s) { return a *= s; }
    friend constexpr Vector operator*(T s, Vector a) { return a *= s; }
    friend constexpr Vector operator/(Vector a, T s) { return a /= s; }

    // Exact component equality; lexicographic order (x first) for ordered containers.
    friend constexpr bool operator==(const Vector& a, const Vector& b) {
        for (size_t i = 0; i < N; ++i)
            if (!(a.values[i] == b.values[i])) return false;
        return true;
    }
    friend constexpr bool operator!=(const Vector& a, const Vector& b) { return !(a == b); }
    friend constexpr bool operator<(const Vector& a, const Vector& b) {
        for (size_t i = 0; i < N; ++i) {
            if (a.values[i] < b.values[i]) return true;
            if (b.values[i] < a.values[i]) return false;
        }
        return false;
    }
    friend constexpr bool operator>(const Vector& a, const Vector& b) { return b < a; }
    friend constexpr bool operator<=(const Vector& a, const Vector& b) { return !(b < a); }
    friend constexpr bool operator>=(const Vector& a, const Vector& b) { return !(a < b); }
};

using Vector2i = Vector<long long, 2>;
using Vector2d = Vector<double, 2>;
using Vector3d = Vector<double, 3>;
using Vector3i = Vector<long long, 3>;

template <class T, size_t N>
constexpr T dot(const Vector<T, N>& a, const Vector<T, N>& b) {
    T r{};
    for (size_t i = 0; i < N; ++i) r += a.values[i] * b.values[i];
    return r;
}

// z component of the 2D cross product: positive when b is counter-clockwise from a.
template <class T>
constexpr T cross(const Vector<T, 2>& a, const Vector<T, 2>& b) {
    return a.values[0] * b.values[1] - a.values[1] * b.values[0];
}

template <class T>
constexpr Vector<T, 3> cross(const Vector<T, 3>& a, const Vector<T, 3>& b) {
    return {a.values[1] * b.values[2] - a.values[2] * b.values[1],
            a.values[2] * b.values[0] - a.values[0] * b.values[2],
            a.values[0] * b.values[1] - a.values[1] * b.values[0]};
}

// 128-bit forms for grid integers, free of overflow for any int64 coordinates.
inline __int128 dot_wide(const Vector2i& a, const Vector2i& b) {
    return (__int128)a.values[0] * b.values[0] + (__int128)a.values[1] * b.values[1];
}
inline __int128 cross_wide(const Vector2i& a, const Vector2i& b) {
    return (__int128)a.values[0] * b.values[1] - (__int128)a.values[1] * b.values[0];
}

template <class T, size_t N>
constexpr T length_squared(const Vector<T, N>& a) {
    return dot(a, a);
}

// Euclidean length in double (computed in double for integer vectors too).
template <class T, size_t N>
inline double length(const Vector<T, N>& a) {
    if constexpr (N == 2) {
        return std::hypot(static_cast<double>(a.values[0]), static_cast<double>(a.values[1]));
    } else {
        double s = 0;
        for (size_t i = 0; i < N; ++i) s += static_cast<double>(a.values[i]) * static_cast<double>(a.values[i]);
        return std::sqrt(s);
    }
}

template <class T, size_t N>
inline double distance(const Vector<T, N>& a, const Vector<T, N>& b) {
    return length(a.template as<double>() - b.template as<double>());
}

// Unit vector in the same direction; the zero vector stays zero.
template <size_t N>
inline Vector<double, N> normalized(const Vector<double, N>& a) {
    double l = length(a);
    return l > 0 ? a / l : a;
}

template <class T, size_t N>
constexpr Vector<T, N> component_min(const Vector<T, N>& a, const Vector<T, N>& b) {
    Vector<T, N> r{};
    for (size_t i = 0; i < N; ++i) r.values[i] = std::min(a.values[i], b.values[i]);
    return r;
}

template <class T, size_t N>
constexpr Vector<T, N> component_max(const Vector<T, N>& a, const Vector<T, N>& b) {
    Vector<T, N> r{};
    for (size_t i = 0; i < N; ++i) r.values[i] = std::max(a.values[i], b.values[i]);
    return r;
}

// Counter-clockwise rotation by a quarter turn: (x, y) -> (-y, x).
template <class T>
constexpr Vector<T, 2> perpendicular(const Vector<T, 2>& a) {
    return {-a.values[1], a.values[0]};
}

template <class T, size_t N>
std::ostream& operator<<(std::ostream& out, const Vector<T, N>& a) {
    out << '(';
    for (size_t i = 0; i < N; ++i) out << (i ? ", " : "") << a.values[i];
    return out << ')';
}

// Axis-aligned box given by its minimum and maximum corners (both inclusive).
// A default box is empty (min above max), so that expanding it by a point gives that point.
template <class T, size_t N>
struct Box {
    Vector<T, N> min = Vector<T, N>::filled(std::numeric_limits<T>::max());
    Vector<T, N> max = Vector<T, N>::filled(std::numeric_limits<T>::lowest());

    constexpr Box() = default;
    constexpr Box(const Vector<T, N>& lo, const Vector<T, N>& hi) : min(lo), max(hi) {}

    // A box holding exactly the given points (empty for an empty range).
    template <class Range>
    static Box bounding(const Range& points) {
        Box b;
        for (const auto& p : points) b.expand(p);
        return b;
    }

    constexpr bool empty() const {
        for (size_t i = 0; i < N; ++i)
            if (min.values[i] > max.values[i]) return true;
        return false;
    }
    constexpr Vector<T, N> size() const { return max - min; }
    constexpr T width() const { return max.values[0] - min.values[0]; }
    constexpr T height() const requires(N >= 2) { return max.values[1] - min.values[1]; }
    Vector<double, N> center() const { return (min.template as<double>() + max.template as<double>()) * 0.5; }

    constexpr Box& expand(const Vector<T, N>& p) {
        min = component_min(min, p);
        max = component_max(max, p);
        return *this;
    }
    constexpr Box& expand(const Box& other) {
        if (other.empty()) return *this;
        min = component_min(min, other.min);
        max = component_max(max, other.max);
        return *this;
    }
    // Grown by d on every side (shrunk for negative d).
    constexpr Box grown(T d) const { return Box(min - Vector<T, N>::filled(d), max + Vector<T, N>::filled(d)); }

    constexpr bool contains(const Vector<T, N>& p) const {
        for (size_t i = 0; i < N; ++i)
            if (p.values[i] < min.values[i] || p.values[i] > max.values[i]) return false;
        return true;
    }
    constexpr bool contains(const Box& other) const { return contains(other.min) && contains(other.max); }
    // True when the boxes share at least one point (touching counts).
    constexpr bool intersects(const Box& other) const {
        for (size_t i = 0; i < N; ++i)
            if (other.max.values[i] < min.values[i] || other.min.values[i] > max.values[i]) return false;
        return true;
    }
    constexpr Box intersection(const Box& other) const {
        return Box(component_max(min, other.min), component_min(max, other.max));
    }

    friend constexpr bool operator==(const Box& a, const Box& b) { return a.min == b.min && a.max == b.max; }
    friend constexpr bool operator!=(const Box& a, const Box& b) { return !(a == b); }
};

using Box2i = Box<long long, 2>;
using Box2d = Box<double, 2>;

// Inclusive range of indices; the empty range is (0, -1).
struct IndexRange {
    int64_t first = 0;
    int64_t last = -1;

    constexpr bool empty() const { return last < first; }
    constexpr int64_t count() const { return empty() ? 0 : last - first + 1; }
    constexpr bool contains(int64_t i) const { return i >= first && i <= last; }
    friend constexpr bool operator==(const IndexRange& a, const IndexRange& b) {
        return a.first == b.first && a.last == b.last;
    }
    friend constexpr bool operator!=(const IndexRange& a, const IndexRange& b) { return !(a == b); }
};

}  // namespace rindle

// Structured bindings: auto [x, y] = point;
template <class T, size_t N>
struct std::tuple_size<rindle::Vector<T, N>> : std::integral_constant<size_t, N> {};
template <size_t I, class T, size_t N>
struct std::tuple_element<I, rindle::Vector<T, N>> {
    using type = T;
};
namespace rindle {
template <size_t I, class T, size_t N>
constexpr T& get(Vector<T, N>& a) {
    return a.values[I];
}
template <size_t I, class T, size_t N>
constexpr const T& get(const Vector<T, N>& a) {
    return a.values[I];
}
template <size_t I, class T, size_t N>
constexpr T&& get(Vector<T, N>&& a) {
    return static_cast<T&&>(a.values[I]);
}
}  // namespace rindle

template <class T, size_t N>
struct std::hash<rindle::Vector<T, N>> {
    size_t operator()(const rindle::Vector<T, N>& a) const {
        size_t h = 0;
        for (size_t i = 0; i < N; ++i) {
            // Normalise -0.0 to 0.0 so that equal vectors hash equally.
            T v = a.values[i] == T{} ? T{} : a.values[i];
            h ^= std::hash<T>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        }
        return h;
    }
};
