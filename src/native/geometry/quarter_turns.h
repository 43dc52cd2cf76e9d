#pragma once
// Quarter turns of the plane about the origin, exact on integers and keeping every ring's
// orientation. The offsets run over input turned so that the library sweeps along its length, and
// turn their results back.

namespace rindle {

template <class T>
struct TurnedPoint {
    T x;
    T y;
};

// (x, y) turned `quarters` quarter turns counter-clockwise, (x, y) -> (-y, x) for each; a negative
// count turns clockwise.
template <class T>
constexpr TurnedPoint<T> turned(T x, T y, int quarters) {
    switch (quarters & 3) {
        case 1: return {-y, x};
        case 2: return {-x, -y};
        case 3: return {y, -x};
        default: return {x, y};
    }
}

}  // namespace rindle
