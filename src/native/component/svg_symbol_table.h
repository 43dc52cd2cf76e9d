#pragma once
// The memo of one hierarchical SVG drawing: each (component, depth) that the drawing places gets
// one symbol id, and later one group definition under that id, however many instances use it.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rindle {

class Component;

struct SvgSymbolTable {
    struct Entry {
        const Component* component;
        int64_t depth;  // -1 for no limit
        std::string id;
    };

    // The id of the component drawn to `depth` (any negative depth counts as -1), entered with a
    // new id when the table lacks it: the component's KRO identifier when it has one, else "C"
    // followed by the number of entries before it.
    std::string enter(const Component& component, int64_t depth);

    // In the order entered; drawing a definition may append further entries.
    std::vector<Entry> entries;

private:
    struct KeyHash {
        size_t operator()(const std::pair<const Component*, int64_t>& key) const;
    };
    std::unordered_map<std::pair<const Component*, int64_t>, size_t, KeyHash> index_;
};

}  // namespace rindle

namespace rindle {

struct ErrorHandler;

// The group definitions of every entry of the table, each drawn once with the reference-label
// switch; entries added while drawing are drawn too. The entry at `skip` (the drawing's own
// group, or -1 for none) is left out.
std::string svg_symbol_definitions(SvgSymbolTable& table, int64_t skip, ErrorHandler& error);

}  // namespace rindle
