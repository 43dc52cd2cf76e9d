/*
 * Walks down a component tree while consuming a pointer range of name patterns, and carries copies
 * of the matches back up. component_query decides what the current term means: descend through an
 * any-depth step, list items, or pick references. reference_query runs the remaining terms on the
 * referenced component, then places what was found once per repetition element. It gathers into
 * its own results before appending to the caller's, so a match several references deep is copied
 * and transformed once per reference, innermost placement first. Index counters belong to one
 * component visit, so counting starts afresh in each component reached.
 */
#include "component/path_query.h"

#include <string>
#include <unordered_map>

#include "component/component.h"
#include "component/hierarchy_depth.h"
#include "component/reference.h"
#include "core/deep_copy_map.h"
#include "geometry/structure.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "ports/terminal.h"

namespace rindle {

// The index is negative, which otherwise means every match, so component_query has to test
// is_any_depth before it reads a term as a name pattern.
const QueryTerm query_any_depth_step{std::regex(), kQueryAnyDepth};

// `out` is assigned only after both the compile and the trial match succeed, so a false return
// leaves the caller's regex as it was.
bool compile_query_pattern(const std::string& text, std::regex& out) {
    if (text.size() > kQueryPatternLimit) return false;
    try {
        std::regex pattern(text, std::regex::ECMAScript | std::regex_constants::__polynomial);
        // The matcher refuses back-references when it starts, whatever the name.
        std::regex_match(std::string(), pattern);
        out = std::move(pattern);
        return true;
    } catch (const std::regex_error&) { return false; }
}

namespace {

using NameCounter = std::unordered_map<std::string, uint64_t>;

// Whether the item of this name is taken by the term; counts it either way.
bool counted_match(const QueryTerm& term, const std::string& name, NameCounter& counter) {
    if (!std::regex_match(name, term.pattern)) return false;
    // Counts run per name, not per pattern: with the pattern `a|b` and index 0, the first `a` and
    // the first `b` are both taken.
    uint64_t& seen = counter[name];
    const bool taken = term.index < 0 || seen == static_cast<uint64_t>(term.index);
    ++seen;
    return taken;
}

void query_items(const Component& component, const QueryTerm& term, QueryResults& out) {
    // One counter serves all three loops, so with a port and a terminal named `a` and no such 3D
    // port, index 1 takes the terminal. Null entries are skipped before counting and use up no
    // number.
    NameCounter counter;
    for (const auto& [name, port] : component.ports) {
        if (!port || !counted_match(term, name, counter)) continue;
        DeepCopyMap map;
        out.ports.push_back(deep_copy_port(port, map));
    }
    for (const auto& [name, port] : component.ports_3d) {
        if (!port || !counted_match(term, name, counter)) continue;
        DeepCopyMap map;
        out.ports_3d.push_back(deep_copy_port3d(port, map));
    }
    for (const auto& [name, terminal] : component.terminals) {
        if (!terminal || !counted_match(term, name, counter)) continue;
        DeepCopyMap map;
        out.terminals.push_back(deep_copy_terminal(terminal, map));
    }
}

void query_references(const Component& component, const QueryTerm* first, const QueryTerm* last, QueryResults& out,
                      ErrorHandler& error) {
    const QueryTerm& term = *first;
    NameCounter counter;
    for (const std::shared_ptr<Reference>& reference : component.references) {
        if (!reference) continue;
        const std::string name = reference->component_name();
        if (!std::regex_match(name, term.pattern)) continue;
        uint64_t& seen = counter[name];
        const uint64_t count = reference->repetition.count();
        if (term.index < 0) {
            reference_query(*reference, first + 1, last, out, error);
        } else {
            // `seen` is the number of instances of this name in earlier references. With
            // repetitions of 3 and 4 elements and index 5, the first reference fails (5 - 0 is not
            // below 3) and the second yields element 5 - 3 = 2. Testing `wanted >= seen` first
            // keeps the unsigned subtraction from wrapping.
            const uint64_t wanted = static_cast<uint64_t>(term.index);
            if (wanted >= seen && wanted - seen < count) {
                std::shared_ptr<Reference> single = reference->get_repetition(wanted - seen, error);
                reference_query(*single, first + 1, last, out, error);
            }
        }
        seen += count;
    }
}

}  // namespace

void component_query(const Component& component, const QueryTerm* first, const QueryTerm* last, QueryResults& out,
                     ErrorHandler& error) {
    // An any-depth step consumes no name, so a path that ends in one reaches this return at each
    // level and finds nothing.
    if (first == last) return;
    HierarchyDepthGuard guard;
    guard.require();
    if (first->is_any_depth()) {
        // The step matches no level here, then one more level through each reference.
        component_query(component, first + 1, last, out, error);
        // `first` is passed on unmoved, which keeps the step active further down; only the depth
        // guard ends the descent in a cyclic hierarchy. Two any-depth steps in a row report a
        // deeper match more than once, as the levels can be split between them in several ways.
        for (const std::shared_ptr<Reference>& reference : component.references)
            if (reference) reference_query(*reference, first, last, out, error);
        return;
    }
    if (last - first == 1) {
        query_items(component, *first, out);
        return;
    }
    query_references(component, first, last, out, error);
}

void reference_query(const Reference& reference, const QueryTerm* first, const QueryTerm* last, QueryResults& out,
                     ErrorHandler& error) {
    if (!reference.component) return;
    // Kept apart from `out`, which may already hold matches of other references that this
    // placement must not move. It also means that the component is searched once, however many
    // elements the repetition has.
    QueryResults found;
    component_query(*reference.component, first, last, found, error);
    const std::vector<Vector2i> offsets = reference.repetition.offsets();
    out.ports.reserve(out.ports.size() + found.ports.size() * offsets.size());
    out.ports_3d.reserve(out.ports_3d.size() + found.ports_3d.size() * offsets.size());
    out.terminals.reserve(out.terminals.size() + found.terminals.size() * offsets.size());
    for (const Vector2i& offset : offsets) {
        const Vector2i translation = reference.origin + offset;
        for (const std::shared_ptr<Port>& port : found.ports) {
            DeepCopyMap map;
            std::shared_ptr<Port> copy = deep_copy_port(port, map);
            copy->transform(translation, reference.x_reflection, reference.rotation, reference.scaling);
            out.ports.push_back(std::move(copy));
        }
        for (const std::shared_ptr<Port3D>& port : found.ports_3d) {
            DeepCopyMap map;
            std::shared_ptr<Port3D> copy = deep_copy_port3d(port, map);
            copy->transform(translation, reference.x_reflection, reference.rotation, reference.scaling);
            out.ports_3d.push_back(std::move(copy));
        }
        for (const std::shared_ptr<Terminal>& terminal : found.terminals) {
            DeepCopyMap map;
            std::shared_ptr<Terminal> copy = deep_copy_terminal(terminal, map);
            // A terminal without a structure has nothing to move here but is still returned, once
            // per element.
            if (copy->structure)
                copy->structure->transform(translation, reference.rotation, reference.scaling, reference.x_reflection,
                                           error);
            out.terminals.push_back(std::move(copy));
        }
    }
}

}  // namespace rindle
