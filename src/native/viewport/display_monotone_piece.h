#pragma once
// A y-monotone piece of the display sweeps under construction, triangulated as its points arrive in
// sweep order: each point cuts off the triangles it closes on the piece's reflex chain at once,
// and the rest is fanned from the top when the piece closes. The triangles are kept until then, so
// that they come out in the order a triangulation of the whole piece at its top gives them.
#include <cstdint>
#include <vector>

namespace rindle {

struct MonotoneStep {
    uint32_t vertex;
    uint8_t side;  // 0 for the piece's bottom, 1 on its left chain, 2 on its right chain
};

// `Triangle` is built from three vertex numbers, counter-clockwise; `turn(a, b, c)` below is the
// sign of the turn a -> b -> c of the points numbered so (positive for a left turn).
template <class Triangle>
struct MonotonePiece {
    // The reflex chain, the bottom first.
    std::vector<MonotoneStep> stack;
    std::vector<Triangle> triangles;

    void start(uint32_t bottom) {
        stack.clear();
        stack.push_back({bottom, 0});
        triangles.clear();
    }

    // The next point of the left chain (`on_right` false) or the right chain, in sweep order.
    template <class Turn>
    void append(uint32_t vertex, bool on_right, Turn turn) {
        const MonotoneStep step{vertex, uint8_t(on_right ? 2 : 1)};
        if (stack.size() == 1) {
            stack.push_back(step);
            return;
        }
        if (step.side != stack.back().side) {
            for (size_t s = 0; s + 1 < stack.size(); ++s) cut(vertex, stack[s].vertex, stack[s + 1].vertex, turn);
            const MonotoneStep previous = stack.back();
            stack.clear();
            stack.push_back(previous);
            stack.push_back(step);
            return;
        }
        MonotoneStep last = stack.back();
        stack.pop_back();
        while (!stack.empty()) {
            const int side = turn(stack.back().vertex, vertex, last.vertex);
            if (step.side == 1 ? side <= 0 : side >= 0) break;
            // The triangle's turn is this one's (the same corners, taken from another): it is cut
            // counter-clockwise without testing it again.
            if (step.side == 1) triangles.push_back({vertex, last.vertex, stack.back().vertex});
            else triangles.push_back({vertex, stack.back().vertex, last.vertex});
            last = stack.back();
            stack.pop_back();
        }
        stack.push_back(last);
        stack.push_back(step);
    }

    // The two chains meet at `top`: what is left of them is fanned from it.
    template <class Turn>
    void close(uint32_t top, Turn turn) {
        for (size_t s = 0; s + 1 < stack.size(); ++s) cut(top, stack[s].vertex, stack[s + 1].vertex, turn);
    }

    // The latest point and whether it is on the right chain (the bottom counts as the left's).
    void latest(uint32_t& vertex, bool& on_right) const {
        vertex = stack.back().vertex;
        on_right = stack.back().side == 2;
    }

private:
    // A triangle of a fan, turned counter-clockwise; none where its corners lie on a line.
    template <class Turn>
    void cut(uint32_t a, uint32_t b, uint32_t c, Turn turn) {
        const int side = turn(a, b, c);
        if (side > 0) triangles.push_back({a, b, c});
        else if (side < 0) triangles.push_back({a, c, b});
    }
};

}  // namespace rindle
