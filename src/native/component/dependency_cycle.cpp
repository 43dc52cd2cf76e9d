// The first component of a hierarchy, depth-first through the references, that depends on itself.
// A component depends on itself when it lies on a cycle: in a strongly connected part of the
// reference graph of more than one component, or placing itself. The parts are found in one pass
// over the graph (Tarjan's algorithm, with its own stack), so the answer costs time in proportion
// to the components and references, however deep the hierarchy.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "component/component.h"
#include "component/reference.h"

namespace rindle {

namespace {

struct Visit {
    uint64_t index;
    uint64_t low;
    bool on_stack;
};

// The components reachable from `root` (root included) that lie on a cycle, each with a shared
// pointer to it taken from a reference that places it.
std::unordered_map<const Component*, std::shared_ptr<Component>> components_on_cycles(const Component& root) {
    std::unordered_map<const Component*, std::shared_ptr<Component>> on_cycle;
    std::unordered_map<const Component*, Visit> visits;
    std::unordered_map<const Component*, std::shared_ptr<Component>> holders;
    std::vector<const Component*> stack;
    struct Frame {
        const Component* component;
        size_t next;  // the next reference to follow
    };
    std::vector<Frame> frames;
    const auto enter = [&](const Component* component) {
        const uint64_t index = visits.size();
        visits.emplace(component, Visit{index, index, true});
        stack.push_back(component);
        frames.push_back(Frame{component, 0});
    };
    enter(&root);
    while (!frames.empty()) {
        Frame& frame = frames.back();
        const Component* current = frame.component;
        const auto& references = current->references;
        if (frame.next < references.size()) {
            const std::shared_ptr<Reference>& reference = references[frame.next++];
            if (!reference || !reference->component) continue;
            const Component* next = reference->component.get();
            holders.emplace(next, reference->component);
            if (next == current) on_cycle.emplace(next, reference->component);
            const auto found = visits.find(next);
            if (found == visits.end()) {
                enter(next);
            } else if (found->second.on_stack) {
                Visit& visit = visits.at(current);
                visit.low = std::min(visit.low, found->second.index);
            }
            continue;
        }
        frames.pop_back();
        const Visit visit = visits.at(current);
        if (!frames.empty()) {
            Visit& parent = visits.at(frames.back().component);
            parent.low = std::min(parent.low, visit.low);
        }
        if (visit.low != visit.index) continue;
        // `current` roots a strongly connected part: the stack down to it.
        size_t first = stack.size();
        while (stack[first - 1] != current) --first;
        --first;
        const bool cyclic = stack.size() - first > 1;
        for (size_t i = first; i < stack.size(); ++i) {
            visits.at(stack[i]).on_stack = false;
            if (cyclic) on_cycle.emplace(stack[i], holders.at(stack[i]));
        }
        stack.resize(first);
    }
    return on_cycle;
}

}  // namespace

std::shared_ptr<Component> Component::detect_dependency_cycle() {
    const auto on_cycle = components_on_cycles(*this);
    if (on_cycle.empty()) return nullptr;
    // Depth-first, in the order of the references, from this component: the first component
    // entered that depends on itself is the answer. A component entered before is skipped: its
    // part of the hierarchy was searched already, or it lies on a cycle found first.
    std::unordered_set<const Component*> entered;
    std::vector<Component*> pending{this};
    while (!pending.empty()) {
        Component* current = pending.back();
        pending.pop_back();
        if (!entered.insert(current).second) continue;
        if (const auto found = on_cycle.find(current); found != on_cycle.end()) return found->second;
        for (auto it = current->references.rbegin(); it != current->references.rend(); ++it)
            if (*it && (*it)->component && !entered.count((*it)->component.get()))
                pending.push_back((*it)->component.get());
    }
    return nullptr;
}

}  // namespace rindle
