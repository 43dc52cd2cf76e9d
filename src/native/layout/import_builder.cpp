#include "layout/import_builder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "component/component.h"
#include "core/config.h"
#include "core/load_path.h"
#include "core/properties.h"
#include "geometry/circle_recognition.h"
#include "geometry/label.h"
#include "geometry/structure.h"
#include "layout/compact_temp_files.h"
#include "layout/recent_lookups.h"
#include "layout/repetition_offsets.h"

namespace rindle::layout {

namespace {

constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

bool fits_int64(__int128 value) { return value >= kInt64Min && value <= kInt64Max; }

}  // namespace

RINDLE_LOAD_PATH CompactRindleBuilder::CompactRindleBuilder(std::shared_ptr<Technology> technology_,
                                                            const std::unordered_set<Layer>* layer_filter_,
                                                            const std::vector<std::string>* cell_filter_, bool compact_,
                                                            ErrorHandler* errors_, std::string temp_dir_)
    : technology(std::move(technology_)),
      layer_filter(layer_filter_),
      cell_filter(cell_filter_),
      compact(compact_),
      errors(errors_),
      temp_dir(std::move(temp_dir_)),
      circle_screens(circle_screen_memo_of_thread()),
      origin_budget(origin_memory_budget()) {
    duplicate_counts.max_load_factor(1.0f);
    composite_cells.max_load_factor(1.0f);
}

RINDLE_LOAD_PATH CompactRindleBuilder::~CompactRindleBuilder() { close_compact_temp_file(spill_file); }

// ---- Library and cells ----

RINDLE_LOAD_PATH bool CompactRindleBuilder::begin_library(const ExactRational& factor) {
    // What follows from the factor and the grid, kept for the last few pairs: loads of one
    // library's files share them, a session reads the files of a few libraries, and the exact
    // arithmetic takes longer than reading a small file.
    struct Derived {
        ExactRational scale;
        int64_t grid = 0;
        int64_t fast_factor, fast_bound, fast_low, fast_high;
        bool fast_on_grid;
        double factor_error;
        int64_t small_factor_numerator, small_factor_denominator;
    };
    constexpr size_t kKnown = 4;
    thread_local Derived known[kKnown];
    thread_local size_t next_known = 0;
    for (const Derived& entry : known)
        if (entry.grid != 0 && entry.grid == config.grid && entry.scale == factor) {
            scale = entry.scale;
            grid = entry.grid;
            fast_factor = entry.fast_factor;
            fast_bound = entry.fast_bound;
            fast_low = entry.fast_low;
            fast_high = entry.fast_high;
            fast_on_grid = entry.fast_on_grid;
            factor_error = entry.factor_error;
            small_factor_numerator = entry.small_factor_numerator;
            small_factor_denominator = entry.small_factor_denominator;
            return true;
        }
    derive_scale(factor);
    known[next_known] = Derived{scale,
                                grid,
                                fast_factor,
                                fast_bound,
                                fast_low,
                                fast_high,
                                fast_on_grid,
                                factor_error,
                                small_factor_numerator,
                                small_factor_denominator};
    next_known = (next_known + 1) % kKnown;
    return true;
}

RINDLE_LOAD_PATH void CompactRindleBuilder::derive_scale(const ExactRational& factor) {
    scale = factor;
    fast_factor = 0;
    fast_bound = 0;
    fast_low = 1;
    fast_high = 0;
    grid = config.grid;
    fast_on_grid = false;
    factor_error = 0.0;
    small_factor_numerator = 0;
    small_factor_denominator = 0;
    if (scale.denominator > 0 && abs(scale.numerator) <= kInt64Max && scale.denominator <= kInt64Max) {
        small_factor_numerator = static_cast<int64_t>(scale.numerator);
        small_factor_denominator = static_cast<int64_t>(scale.denominator);
    }
    // The fast path multiplies by q, the factor rounded half up, for every |value| <= B, the largest
    // magnitude whose product with the remainder stays below half a unit (so no tie can occur).
    if (scale.numerator <= 0 || scale.denominator <= 0) return;
    BigInt q = scale.numerator / scale.denominator;
    if (2 * (scale.numerator - q * scale.denominator) >= scale.denominator) ++q;
    if (q < 1 || q > kInt64Max) return;
    const BigInt remainder = abs(scale.numerator - q * scale.denominator);
    BigInt bound = remainder == 0 ? BigInt(kInt64Max) : (scale.denominator - 1) / (2 * remainder);
    if (bound > kInt64Max) bound = kInt64Max;
    fast_factor = static_cast<int64_t>(q);
    fast_bound = static_cast<int64_t>(bound);
    fast_low = std::max(-fast_bound, kInt64Min / fast_factor);
    fast_high = std::min(fast_bound, kInt64Max / fast_factor);
    fast_on_grid = grid > 0 && fast_factor % grid == 0;
    if (remainder != 0) {
        // Zero, infinite or undefined (terms beyond the double range) turns the fast placement path off.
        factor_error = remainder.convert_to<double>() / scale.denominator.convert_to<double>() * (1.0 + 1e-12);
        if (!(factor_error > 0.0) || !std::isfinite(factor_error)) factor_error = HUGE_VAL;
    }
}

namespace {
// Room made at once for the cells of a small file (a larger one grows as usual).
constexpr size_t kFirstCells = 4;
// Up to this many cells, names are looked up without a table.
constexpr size_t kFewCells = 8;
}  // namespace

bool CompactRindleBuilder::name_given(std::string_view name, uint64_t hash) const {
    return used_names.find(name, hash, [this](uint64_t id) { return given_name(id); }) != NameIndex::kNone;
}

RINDLE_LOAD_PATH void CompactRindleBuilder::give_unique_name(uint64_t index) {
    const auto name_of = [this](uint64_t id) { return given_name(id); };
    BuilderCell& cell = cells[index];
    const std::string& name = cell.name;
    // A name's duplicate count is made at its first clash: most names are unique, and then one
    // insertion into the given names (by the hash the cell's name already has) is all the work.
    auto counted = duplicate_counts.empty() ? duplicate_counts.end() : duplicate_counts.find(name);
    if (counted == duplicate_counts.end()) {
        cell.unique_name = std::string(name);  // made, not assigned: see begin_cell
        if (used_names.insert(name, cell.name_hash, index, name_of) == index) return;
        counted = duplicate_counts.try_emplace(name, 0).first;
    }
    uint64_t& n = counted->second;
    std::string candidate;
    uint64_t hash;
    do {
        ++n;
        candidate = name + "_DUPLICATE_" + std::to_string(n);
        hash = NameIndex::hash(candidate);
    } while (name_given(candidate, hash));
    cell.unique_name = std::move(candidate);
    used_names.insert(cell.unique_name, hash, index, name_of);
}

void CompactRindleBuilder::hash_cell_names() {
    for (BuilderCell& cell : cells) cell.name_hash = NameIndex::hash(cell.name);
}

RINDLE_LOAD_PATH uint64_t CompactRindleBuilder::begin_cell(const std::string& name) {
    const uint64_t index = cells.size();
    // A file gives each cell's shapes together: the cell before this one is done.
    if (!cells.empty()) cells.back().component->structures.shrink_packing();
    if (cells.capacity() == 0) cells.reserve(kFirstCells);
    std::shared_ptr<Component> component = std::make_shared<Component>(std::string(), technology);
    // Made in place: a cell is large, and moving one costs about as much as making it.
    BuilderCell& cell = cells.emplace_back();
    // Made and moved in: an assignment would run the library's copy routine, whose kept instance
    // lies apart from the load's code (a 64 KiB window more of resident code for a small file).
    cell.name = std::string(name);
    cell.name_hash = NameIndex::hash(cell.name);
    cell.component = std::move(component);
    placement_targets_current = false;
    return index;
}

RINDLE_LOAD_PATH void CompactRindleBuilder::name_cells() {
    if (named_cells < cells.size()) used_names.reserve(used_names.size() + cells.size() - named_cells);
    for (uint64_t index = named_cells; index < cells.size(); ++index) {
        give_unique_name(index);
        cells[index].component->name = cells[index].unique_name;
    }
    named_cells = cells.size();
}

void CompactRindleBuilder::set_cell_properties(uint64_t cell, std::shared_ptr<Properties> properties) {
    if (cell < cells.size()) cells[cell].component->properties = std::move(properties);
}

void CompactRindleBuilder::resolve_cell_names(const NameResolution& names) {
    // Prototypes are merged below: every shape has its own first (an error is left recorded).
    if (!settle_pending_shapes()) return;
    // Replaces a text that has a resolution; whether it did. Each holder of a resolved name gets
    // its own copy of it, taken from the load's budget.
    bool within = true;
    // Placements name the same few cells over and over.
    RecentTextLookups<const std::string*> recent;
    const auto resolve = [&](std::string& text, uint64_t holders = 1) {
        const std::string* resolved = nullptr;
        if (const std::string* const* memo = recent.find(text)) {
            resolved = *memo;
        } else {
            const auto found = names.find(text);
            if (found != names.end()) {
                resolved = &found->second;
                recent.remember(found->first, resolved);
            }
        }
        if (!resolved || !within) return false;
        within = take_expansion(holders, resolved->size());
        if (within) text = *resolved;
        return within;
    };
    bool cell_renamed = false, target_renamed = false;
    // Nothing to look up without names to resolve (a file whose names all came before their use).
    if (!names.empty()) {
        for (auto& cell : cells) cell_renamed |= resolve(cell.name);
        for (auto& cell : cells)
            for (auto& [layer, labels] : cell.component->labels)
                for (auto& label : labels)
                    if (label) resolve(label->text);
        // A stored placement's target is one of the distinct names, resolved once for all its holders.
        for (uint64_t id = 0; id < target_names.size(); ++id)
            target_renamed |= resolve(target_names[id], target_name_uses[id]);
        for (uint64_t index = 0; index < prototypes.size(); ++index)
            if (PlacementPrototype* placement = prototypes[index].placement()) resolve(placement->target);
    }
    if (target_renamed) {
        placement_targets_current = false;
        // The names changed under the table and the memo: no placement comes after the names.
        target_name_index.clear();
        recent_target_names = {};
    }
    // The tables by name are made again only when a cell's name changed (else they would come out
    // as they are).
    if (cell_renamed) hash_cell_names();
    if (cell_renamed || named_cells != 0) {
        first_cell_by_name.clear();
        indexed_cells = 0;
        placement_targets_current = false;
        used_names.clear();
        extra_names.clear();
        duplicate_counts.clear();
        named_cells = 0;
    }
    name_cells();
    // No properties object of a loaded component stays shared with the reader or another element:
    // one with another holder is copied (the reader holds none of them any more).
    const auto own = [&](std::shared_ptr<Properties>& properties) {
        if (!within || !properties || properties.use_count() <= 1) return;
        within = take_expansion(1, properties_copy_bytes(*properties));
        if (within) properties = clone_properties(*properties);
    };
    for (auto& cell : cells) {
        own(cell.component->properties);
        if (!element_properties_received) continue;
        cell.component->structures.for_each_object([&](std::shared_ptr<Structure>& structure) {
            if (structure) own(structure->properties);
        });
        for (auto& [layer, labels] : cell.component->labels)
            for (auto& label : labels)
                if (label) own(label->properties);
    }
    merge_equal_prototypes();
}

// Placements whose targets were placeholders may now be equal: the later prototype of a key is
// merged into the first, and the alias table maps it there. Shapes were told apart when they came
// and nothing about them changed since (nor is a shape's key ever a placement's).
void CompactRindleBuilder::merge_equal_prototypes() {
    prototype_aliases.resize(prototypes.size());
    for (uint64_t index = 0; index < prototypes.size(); ++index) prototype_aliases[index] = index;
    for (auto& cell : cells) {
        cell.prototype_index = PrototypeIndex();
        NameIndex kept;
        std::vector<uint64_t> list;  // made only once a prototype merges
        bool merged = false;
        for (uint64_t position = 0; position < cell.prototype_list.size(); ++position) {
            const uint64_t index = cell.prototype_list[position];
            const PlacementPrototype* placement = prototypes[index].placement();
            if (!placement) {
                if (merged) list.push_back(index);
                continue;
            }
            const uint64_t target = kept.insert_where(
                placement_prototype_hash(*placement), index,
                [&](uint64_t stored) { return same_placement_prototype(*prototypes[stored].placement(), *placement); });
            if (target == index) {
                if (merged) list.push_back(index);
                continue;
            }
            if (!merged) list.assign(cell.prototype_list.begin(), cell.prototype_list.begin() + position);
            merged = true;
            prototype_aliases[index] = target;
            instance_counts[target] += instance_counts[index];
            instance_counts[index] = 0;
        }
        if (merged) cell.prototype_list = std::move(list);
    }
}

bool CompactRindleBuilder::finish() { return has_cycle(nullptr); }

// Kahn's count over the cells (all of them, or those of the load set): a cell left over lies on
// or below a cycle.
uint64_t CompactRindleBuilder::first_cell_index(const std::string& name) const {
    // The cells of a small file are compared one by one, without a table to make and free.
    if (cells.size() <= kFewCells) {
        for (uint64_t index = 0; index < cells.size(); ++index)
            if (cells[index].name == name) return index;
        return kNoCell;
    }
    const auto name_of = [this](uint64_t id) -> const std::string& { return cells[id].name; };
    if (indexed_cells < cells.size()) {
        first_cell_by_name.reserve(cells.size());
        for (; indexed_cells < cells.size(); ++indexed_cells) {
            const BuilderCell& cell = cells[indexed_cells];
            first_cell_by_name.insert(cell.name, cell.name_hash, indexed_cells, name_of);
        }
    }
    const uint64_t found = first_cell_by_name.find(name, NameIndex::hash(name), name_of);
    return found == NameIndex::kNone ? kNoCell : found;
}

const std::vector<uint64_t>& CompactRindleBuilder::placement_targets() const {
    if (placement_targets_current && placement_target_cache.size() == placements.size()) return placement_target_cache;
    placement_target_cache.resize(placements.size());
    // Each distinct target name is looked up once.
    std::vector<uint64_t> cell_of_name(target_names.size());
    for (uint64_t id = 0; id < target_names.size(); ++id) cell_of_name[id] = first_cell_index(target_names[id]);
    for (size_t index = 0; index < placements.size(); ++index)
        placement_target_cache[index] = cell_of_name[placement_target_ids[index]];
    placement_targets_current = true;
    return placement_target_cache;
}

RINDLE_LOAD_PATH bool CompactRindleBuilder::has_cycle(const std::unordered_set<uint64_t>* load_set) const {
    // Only placements (stored, or gathered into prototypes) join cells. Without prototypes the
    // placements' targets alone settle two common cases: a cycle needs a placed cell that places
    // another, and it leads both to a later cell and to an earlier one (or places its own cell),
    // so a hierarchy one level deep, or one whose placements all lead to later cells (or all to
    // earlier ones), has none; of every cell or of any selection of them. (Shape prototypes join
    // no cells.)
    if (placements.empty() && placement_prototype_count == 0) return false;
    if (placement_prototype_count == 0) {
        const std::vector<uint64_t>& targets = placement_targets();
        bool nested = false, all_later = true, all_earlier = true;
        for (size_t index = 0; index < targets.size(); ++index) {
            const uint64_t target = targets[index];
            if (target == kNoCell) continue;
            nested |= !cells[target].placement_list.empty();
            all_later &= target > placements[index].cell;
            all_earlier &= target < placements[index].cell;
        }
        if (!nested || all_later || all_earlier) return false;
    }
    const auto included = [&](uint64_t cell) { return in_load_set(load_set, cell); };
    // The edges of cell u are edges[start[u] .. start[u + 1]): one list for the whole graph, with
    // room for one edge per stored placement and per prototype.
    const uint64_t count = cells.size();
    std::vector<uint64_t> start(count + 1);
    std::vector<uint64_t> in_degree(count, 0);
    std::vector<uint64_t> edges;
    edges.reserve(placements.size() + prototypes.size());
    uint64_t total = 0;
    for (uint64_t u = 0; u < count; ++u) {
        start[u] = edges.size();
        if (!included(u)) continue;
        ++total;
        for_each_target(u, [&](uint64_t v) {
            if (!included(v)) return;
            edges.push_back(v);
            ++in_degree[v];
        });
    }
    start[count] = edges.size();
    std::vector<uint64_t> queue;
    queue.reserve(total);
    for (uint64_t u = 0; u < count; ++u)
        if (included(u) && in_degree[u] == 0) queue.push_back(u);
    for (size_t next = 0; next < queue.size(); ++next) {
        const uint64_t u = queue[next];
        for (uint64_t e = start[u]; e < start[u + 1]; ++e)
            if (--in_degree[edges[e]] == 0) queue.push_back(edges[e]);
    }
    return queue.size() < total;
}

RINDLE_LOAD_PATH bool CompactRindleBuilder::in_layer_filter(const Layer& layer) const {
    return !layer_filter || layer_filter->empty() || layer_filter->count(layer) != 0;
}

// ---- Conversions ----

bool CompactRindleBuilder::scale_coordinate_slowly(int64_t value, int64_t& out, const char* label) {
    if (fast_factor != 0 && value >= -fast_bound && value <= fast_bound) {
        // Within the fast path's bound but beyond fast_low..fast_high: the product overflows.
        errors->set_error(std::string(label) + ": scaled value is outside the coordinate range");
        return false;
    }
    return scale_to_range_exact(value, scale, kInt64Min, kInt64Max, out, *errors, label);
}

bool CompactRindleBuilder::narrow_coordinate(__int128 value, int64_t& out, const char* label) {
    if (fits_int64(value)) {
        out = static_cast<int64_t>(value);
        return true;
    }
    errors->set_error(std::string(label) + " exceeds the supported coordinate range");
    return false;
}

bool CompactRindleBuilder::repetition_offset(const LayoutRepetition& repetition, uint32_t i, uint32_t j,
                                             Vector2i& out) {
    if (regular_repetition_offset(repetition, i, j, out)) return true;
    errors->set_error(kRepetitionOffsetError);
    return false;
}

bool scale_fraction_exact(const BigInt& numerator, const BigInt& denominator, const ExactRational& factor, int64_t& out,
                          ErrorHandler& errors, const char* label) {
    if (denominator <= 0 || factor.denominator <= 0) {
        errors.set_error(std::string(label) + ": invalid denominator");
        return false;
    }
    const BigInt n = numerator * factor.numerator;
    const BigInt d = denominator * factor.denominator;
    BigInt magnitude = abs(n) / d;
    if (2 * (abs(n) - magnitude * d) >= d) ++magnitude;
    const bool negative = n < 0;
    if ((negative && magnitude > (BigInt(1) << 63)) || (!negative && magnitude > kInt64Max)) {
        errors.set_error(std::string(label) + ": scaled value is outside the coordinate range");
        return false;
    }
    out = negative ? static_cast<int64_t>(-magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

}  // namespace rindle::layout
