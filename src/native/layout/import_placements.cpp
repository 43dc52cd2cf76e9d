// Placements of the import builder: stored as they arrive, turned into references once every cell
// is known. A regular array that stays regular after exact scaling becomes one array reference;
// other repetitions are expanded under a fixed bound.
#include <bit>
#include <cmath>
#include <limits>

#include "component/component.h"
#include "component/reference.h"
#include "core/load_path.h"
#include "core/properties.h"
#include "layout/import_builder.h"

namespace rindle::layout {

namespace {

constexpr const char* kExpandedInstancesError = "layout expanded instance count exceeds configured bound";
// What one expanded single reference takes (estimated heap bytes).
constexpr uint64_t kReferenceCopyBytes = sizeof(Reference) + kExpandedObjectOverhead;

bool fits_int64(__int128 value) {
    return value >= std::numeric_limits<int64_t>::min() && value <= std::numeric_limits<int64_t>::max();
}

}  // namespace

bool CompactRindleBuilder::take_reference(LayoutPlacement& placement) {
    if (placement.cell >= cells.size()) {
        errors->set_error("layout placement outside a cell");
        return false;
    }
    const bool single = placement.repetition.kind == LayoutRepetition::Single;
    // Kept until the end as a record (with its name and offsets) that becomes a reference at least,
    // or in compact mode as one more origin of a placement prototype. (The record is charged at the
    // size of the event, as it always was, though it keeps less.)
    const uint64_t kept = compact && single
                              ? copy_estimate(kReferenceCopyBytes, placement.properties.get())
                              : sizeof(LayoutPlacement) + placement.target.size() +
                                    sizeof(Vector2i) * placement.repetition.offsets.size() + kReferenceCopyBytes;
    if (!take_expansion(1, kept)) return false;
    if (compact && single) {
        // A single placement becomes one more origin (in file units) of a placement prototype,
        // after the shapes before it.
        if (!settle_pending_shapes()) return false;
        BuilderCell& cell = cells[placement.cell];
        uint64_t index = prototypes.size();
        if (!placement.properties && cell.last_prototype < prototypes.size()) {
            const PlacementPrototype* last = prototypes[cell.last_prototype].placement();
            if (last && !last->properties && last->target == placement.target &&
                std::bit_cast<uint64_t>(last->rotation) == std::bit_cast<uint64_t>(placement.rotation) &&
                std::bit_cast<uint64_t>(last->magnification) == std::bit_cast<uint64_t>(placement.magnification) &&
                last->x_reflection == placement.x_reflection)
                index = cell.last_prototype;
        }
        if (index == prototypes.size()) {
            const uint64_t hash =
                placement_prototype_hash(placement.target, placement.x_reflection, placement.properties.get(),
                                         placement.rotation, placement.magnification);
            CompactPrototype prototype;
            prototype.element =
                PlacementPrototype{std::move(placement.target), placement.rotation, placement.magnification,
                                   placement.x_reflection, std::move(placement.properties)};
            index = add_prototype(placement.cell, hash, std::move(prototype));
            if (index == kNoPrototype) return false;
        }
        cell.last_prototype = index;
        return record_origin(index, placement.origin.x(), placement.origin.y());
    }
    cells[placement.cell].placement_list.push_back(placements.size());
    placement_target_ids.push_back(target_name_id(placement.target));
    StoredPlacement& record = placements.emplace_back();
    record.cell = placement.cell;
    record.origin = placement.origin;
    record.rotation = placement.rotation;
    record.magnification = placement.magnification;
    record.x_reflection = placement.x_reflection;
    record.source = placement.source;
    record.properties = std::move(placement.properties);
    record.source_offset = placement.source_offset;
    // A single placement's copy lies at its origin whatever its vectors; only divisors of zero,
    // which no copy may have, set one apart from the plain single repetition.
    const LayoutRepetition& repetition = placement.repetition;
    if (!single || repetition.column_divisor == 0 || repetition.row_divisor == 0) {
        record.repetition = placement_repetitions.size();
        placement_repetitions.push_back(std::move(placement.repetition));
    }
    return true;
}

uint64_t CompactRindleBuilder::target_name_id(const std::string& name) {
    uint64_t id;
    if (const uint64_t* recent = recent_target_names.find(name)) {
        id = *recent;
    } else {
        const auto name_of = [this](uint64_t index) -> const std::string& { return target_names[index]; };
        const uint64_t hash = NameIndex::hash(name);
        id = target_name_index.find(name, hash, name_of);
        if (id == NameIndex::kNone) {
            id = target_names.size();
            target_names.push_back(std::string(name));
            target_name_uses.push_back(0);
            target_name_index.insert(target_names[id], hash, id, name_of);
        }
        recent_target_names.remember(target_names[id], id);
    }
    ++target_name_uses[id];
    return id;
}

bool CompactRindleBuilder::scale_fraction(__int128 numerator, __int128 denominator, int64_t& out, const char* label) {
    // A whole number of source units in the fast range: one product, as for a shape's coordinate.
    if (denominator == 1 && numerator >= fast_low && numerator <= fast_high) {
        out = static_cast<int64_t>(numerator) * fast_factor;
        return true;
    }
    // Fast path: numerator × q ÷ denominator in 128 bits, where q is the factor rounded. The factor's
    // remainder e moves the exact value by at most |numerator × e ÷ denominator|; when the 128-bit
    // quotient lies further than that from a rounding tie, both round alike.
    __int128 p;
    if (fast_factor != 0 && denominator > 0 && !__builtin_mul_overflow(numerator, (__int128)fast_factor, &p)) {
        // Single placements and explicit copies come over 1: no 128-bit division for them.
        __int128 t = p, r = 0;
        if (denominator != 1) {
            t = p / denominator;
            r = p % denominator;
        }
        if (r < 0) {
            r += denominator;
            t -= 1;
        }
        const __int128 tie = 2 * r - denominator;  // sign: which side of the half the quotient lies
        bool decided = false;
        __int128 result = t;
        if (factor_error == 0.0) {
            result = t + ((tie > 0 || (tie == 0 && t >= 0)) ? 1 : 0);  // halves away from zero
            decided = true;
        } else {
            const double gap = std::fabs(static_cast<double>(tie));
            const double reach = 2.0 * std::fabs(static_cast<double>(numerator)) * factor_error * (1.0 + 1e-9);
            if (gap > reach) {
                result = t + (tie > 0 ? 1 : 0);
                decided = true;
            }
        }
        if (decided) {
            if (!fits_int64(result)) {
                errors->set_error(std::string(label) + ": scaled value is outside the coordinate range");
                return false;
            }
            out = static_cast<int64_t>(result);
            return true;
        }
    }
    __int128 n, d;
    if (small_factor_denominator > 0 && denominator > 0 &&
        !__builtin_mul_overflow(numerator, (__int128)small_factor_numerator, &n) &&
        !__builtin_mul_overflow(denominator, (__int128)small_factor_denominator, &d) &&
        n != std::numeric_limits<__int128>::min()) {
        const __int128 magnitude = n < 0 ? -n : n;
        __int128 q = magnitude / d;
        if (magnitude % d >= d - magnitude % d) ++q;
        const __int128 result = n < 0 ? -q : q;
        if (!fits_int64(result)) {
            errors->set_error(std::string(label) + ": scaled value is outside the coordinate range");
            return false;
        }
        out = static_cast<int64_t>(result);
        return true;
    }
    return scale_fraction_exact(BigInt(numerator), BigInt(denominator), scale, out, *errors, label);
}

bool CompactRindleBuilder::single_origin(const Vector2i& origin, const Vector2i& offset, Vector2i& out) const {
    // A value in the fast range scales by one product: the factor rounded, whose error moves the
    // value by less than half a unit there (as for every coordinate of a shape), so that the exact
    // product rounds to it (no tie can occur there): what scale_fraction gives over a denominator of 1.
    long long x, y;
    if (fast_factor == 0 || __builtin_add_overflow(origin.x(), offset.x(), &x) ||
        __builtin_add_overflow(origin.y(), offset.y(), &y) || x < fast_low || x > fast_high || y < fast_low ||
        y > fast_high)
        return false;
    out = {x * fast_factor, y * fast_factor};
    return true;
}

bool CompactRindleBuilder::placement_origin(const Vector2i& origin, int32_t source, const LayoutRepetition& repetition,
                                            uint32_t i, uint32_t j, uint64_t k, Vector2i& out) {
    const char* label = "GDSII SREF coordinate";
    if (source == gdsii_aref) label = "GDSII AREF origin";
    else if (source == oasis)
        label = (i == 0 && j == 0 && k == 0) ? "OASIS placement coordinate"
                                             : "OASIS repetition endpoint exceeds the coordinate range";
    int64_t x, y;
    if (repetition.kind == LayoutRepetition::Explicit) {
        if (k >= repetition.offsets.size()) return false;
        if (!scale_fraction((__int128)origin.x() + repetition.offsets[k].x(), 1, x, label) ||
            !scale_fraction((__int128)origin.y() + repetition.offsets[k].y(), 1, y, label))
            return false;
        out = {x, y};
        return true;
    }
    const uint32_t cd = repetition.column_divisor, rd = repetition.row_divisor;
    const __int128 d = (__int128)cd * rd;
    if (d == 0) return false;
    // A copy a whole number of source units from the origin (as every copy of an array whose
    // corners lie a whole number of pitches away) is that number over 1: the same value, scaled
    // without a 128-bit division.
    int64_t whole[2];
    bool exact = true;
    for (int axis = 0; axis < 2 && exact; ++axis) {
        long long a, b, sum, position;
        exact = !__builtin_mul_overflow(static_cast<long long>(i), repetition.column_vector[axis], &a) && a % cd == 0 &&
                !__builtin_mul_overflow(static_cast<long long>(j), repetition.row_vector[axis], &b) && b % rd == 0 &&
                !__builtin_add_overflow(origin[axis], a / cd, &sum) && !__builtin_add_overflow(sum, b / rd, &position);
        whole[axis] = exact ? position : 0;
    }
    if (exact) {
        if (!scale_fraction(whole[0], 1, x, label) || !scale_fraction(whole[1], 1, y, label)) return false;
        out = {x, y};
        return true;
    }
    // The copy's position origin + i × column vector ÷ cd + j × row vector ÷ rd as one fraction
    // over d, in 128 bits when it fits (it always does for file data of ordinary size).
    __int128 coordinate[2];
    bool narrow = true;
    for (int axis = 0; axis < 2 && narrow; ++axis) {
        __int128 a, b, c, sum;
        narrow = !__builtin_mul_overflow((__int128)origin[axis], d, &a) &&
                 !__builtin_mul_overflow((__int128)i * repetition.column_vector[axis], (__int128)rd, &b) &&
                 !__builtin_mul_overflow((__int128)j * repetition.row_vector[axis], (__int128)cd, &c) &&
                 !__builtin_add_overflow(a, b, &sum) && !__builtin_add_overflow(sum, c, &coordinate[axis]);
    }
    if (narrow) {
        if (!scale_fraction(coordinate[0], d, x, label) || !scale_fraction(coordinate[1], d, y, label)) return false;
        out = {x, y};
        return true;
    }
    BigInt wide[2];
    for (int axis = 0; axis < 2; ++axis)
        wide[axis] = BigInt(origin[axis]) * BigInt(d) + BigInt(i) * repetition.column_vector[axis] * rd +
                     BigInt(j) * repetition.row_vector[axis] * cd;
    if (!scale_fraction_exact(wide[0], BigInt(d), scale, x, *errors, label) ||
        !scale_fraction_exact(wide[1], BigInt(d), scale, y, *errors, label))
        return false;
    out = {x, y};
    return true;
}

void CompactRindleBuilder::add_with_dependencies(uint64_t cell, std::unordered_set<uint64_t>& load_set) {
    // Iterative: a hierarchy from a file may be nested arbitrarily deep.
    std::vector<uint64_t> pending{cell};
    while (!pending.empty()) {
        const uint64_t current = pending.back();
        pending.pop_back();
        if (!load_set.insert(current).second) continue;
        for_each_target(current, [&](uint64_t target) {
            if (!load_set.count(target)) pending.push_back(target);
        });
    }
}

const std::shared_ptr<Component>* CompactRindleBuilder::resolve_target(uint64_t cell, const std::string& name,
                                                                       const std::unordered_set<uint64_t>* load_set) {
    if (cell != kNoCell && in_load_set(load_set, cell)) return &cells[cell].component;
    add_unique_warning(warnings, "cell '" + name + "' missing in layout");
    return nullptr;
}

void CompactRindleBuilder::add_compact_reference(StoredPlacement& record, const std::shared_ptr<Component>& component,
                                                 const Vector2i& origin, uint32_t columns, uint32_t rows,
                                                 const Vector2i& spacing, bool last) {
    Repetition repetition;
    repetition.columns = columns;
    repetition.rows = rows;
    repetition.spacing = spacing;
    auto reference = reference_slab.make_shared<Reference>(component, origin, record.rotation, record.magnification,
                                                           record.x_reflection, repetition);
    // Each reference has properties of its own: the record's last one takes the record's when
    // nothing else holds them (the copy it would get, without making one and freeing the first).
    if (record.properties) {
        if (last && record.properties.use_count() == 1) reference->properties = std::move(record.properties);
        else reference->properties = clone_properties(*record.properties);
    }
    cells[record.cell].component->references.push_back(std::move(reference));
}

// An axis-aligned regular array whose rounded copy origins stay equally spaced becomes one array
// reference; the test looks at one row and one column of copies, never at all of them.
bool CompactRindleBuilder::regular_array(const StoredPlacement& record, Vector2i& origin, uint32_t& columns,
                                         uint32_t& rows, Vector2i& spacing, bool& regular) {
    regular = false;
    const LayoutRepetition& repetition = repetition_of(record);
    if (!repetition.axis_aligned) return true;
    const Vector2i& first = repetition.column_vector;
    const Vector2i& second = repetition.row_vector;
    bool swapped;
    if (first.y() == 0 && second.x() == 0) swapped = false;
    else if (first.x() == 0 && second.y() == 0) swapped = true;
    else return true;
    const uint32_t count_x = swapped ? repetition.rows : repetition.columns;
    const uint32_t count_y = swapped ? repetition.columns : repetition.rows;
    const auto copy_along_x = [&](uint32_t k, Vector2i& out) {
        return swapped ? placement_origin(record, 0, k, 0, out) : placement_origin(record, k, 0, 0, out);
    };
    const auto copy_along_y = [&](uint32_t k, Vector2i& out) {
        return swapped ? placement_origin(record, k, 0, 0, out) : placement_origin(record, 0, k, 0, out);
    };
    Vector2i p0, p;
    if (!placement_origin(record, 0, 0, 0, p0)) return false;
    __int128 step_x = 0, step_y = 0;
    if (count_x >= 2) {
        if (!copy_along_x(1, p)) return false;
        step_x = (__int128)p.x() - p0.x();
    }
    if (count_y >= 2) {
        if (!copy_along_y(1, p)) return false;
        step_y = (__int128)p.y() - p0.y();
    }
    if (!fits_int64(step_x) || !fits_int64(step_y)) return true;
    // Copies a whole number of source units apart along `axis` whose first and last positions lie
    // in the fast range (and so every one between them) are scaled by one product each: equally
    // spaced, as the copies would show one by one.
    const auto spaced_by_products = [&](const Vector2i& vector, uint32_t divisor, uint32_t count, int axis) {
        if (count < 3 || divisor == 0 || vector[axis] % divisor != 0) return false;
        long long span, last;
        const int64_t first = record.origin[axis];
        return !__builtin_mul_overflow(static_cast<long long>(count - 1), vector[axis] / divisor, &span) &&
               !__builtin_add_overflow(first, span, &last) && first >= fast_low && first <= fast_high &&
               last >= fast_low && last <= fast_high;
    };
    const uint32_t cd = repetition.column_divisor, rd = repetition.row_divisor;
    if (!spaced_by_products(swapped ? second : first, swapped ? rd : cd, count_x, 0))
        for (uint32_t k = 2; k < count_x; ++k) {
            if (!copy_along_x(k, p)) return false;
            if ((__int128)p.x() != p0.x() + k * step_x) return true;
        }
    if (!spaced_by_products(swapped ? first : second, swapped ? cd : rd, count_y, 1))
        for (uint32_t k = 2; k < count_y; ++k) {
            if (!copy_along_y(k, p)) return false;
            if ((__int128)p.y() != p0.y() + k * step_y) return true;
        }
    if (!lattice_extent_fits(count_x, count_y, static_cast<int64_t>(step_x), static_cast<int64_t>(step_y))) return true;
    origin = p0;
    columns = count_x;
    rows = count_y;
    spacing = {static_cast<long long>(step_x), static_cast<long long>(step_y)};
    regular = true;
    return true;
}

bool CompactRindleBuilder::resolve_placement(uint64_t index, const std::unordered_set<uint64_t>* load_set) {
    StoredPlacement& record = placements[index];
    // The cell's own pointer: a reference's copy is the only new holder.
    const std::shared_ptr<Component>* found =
        resolve_target(placement_targets()[index], target_names[placement_target_ids[index]], load_set);
    if (!found) return true;
    const std::shared_ptr<Component>& target = *found;
    const LayoutRepetition& repetition = repetition_of(record);
    // Each reference gets its own copy of the placement's properties.
    const uint64_t reference_bytes =
        kReferenceCopyBytes + (record.properties ? properties_copy_bytes(*record.properties) : 0);
    Vector2i origin;
    if (repetition.kind == LayoutRepetition::Regular) {
        uint32_t columns = 1, rows = 1;
        Vector2i spacing;
        bool regular = false;
        if (!regular_array(record, origin, columns, rows, spacing, regular)) return false;
        if (regular) {
            if (record.properties && !take_expansion(1, reference_bytes - kReferenceCopyBytes)) return false;
            add_compact_reference(record, target, origin, columns, rows, spacing, true);
            return true;
        }
        if (static_cast<uint64_t>(repetition.columns) * repetition.rows > kMaxExpandedInstances) {
            errors->set_error(kExpandedInstancesError);
            return false;
        }
        if (!take_expansion(static_cast<uint64_t>(repetition.columns) * repetition.rows, reference_bytes)) return false;
        for (uint32_t a = 0; a < repetition.columns; ++a)
            for (uint32_t b = 0; b < repetition.rows; ++b) {
                if (!placement_origin(record, a, b, 0, origin)) return false;
                const bool last = a + 1 == repetition.columns && b + 1 == repetition.rows;
                add_compact_reference(record, target, origin, 1, 1, {0, 0}, last);
            }
        return true;
    }
    if (repetition.kind == LayoutRepetition::Explicit) {
        if (repetition.offsets.size() > kMaxExpandedInstances) {
            errors->set_error(kExpandedInstancesError);
            return false;
        }
        if (!take_expansion(repetition.offsets.size(), reference_bytes)) return false;
        for (uint64_t k = 0; k < repetition.offsets.size(); ++k) {
            if (!single_origin(record.origin, repetition.offsets[k], origin) &&
                !placement_origin(record, 0, 0, k, origin))
                return false;
            add_compact_reference(record, target, origin, 1, 1, {0, 0}, k + 1 == repetition.offsets.size());
        }
        return true;
    }
    // (placement_origin refuses a repetition of a zero divisor, which single_origin does not look at)
    if (record.properties && !take_expansion(1, reference_bytes - kReferenceCopyBytes)) return false;
    const bool divisors = repetition.column_divisor != 0 && repetition.row_divisor != 0;
    if (!(divisors && single_origin(record.origin, {0, 0}, origin)) && !placement_origin(record, 0, 0, 0, origin))
        return false;
    add_compact_reference(record, target, origin, 1, 1, {0, 0}, true);
    return true;
}

// Every cell, or those the filter names with every cell they place (out of line: most loads take
// every cell without making a set).
void CompactRindleBuilder::select_cells(bool every_cell, std::unordered_set<uint64_t>& load_set) {
    if (every_cell) {
        load_set.reserve(cells.size());
        for (uint64_t cell = 0; cell < cells.size(); ++cell) load_set.insert(cell);
        return;
    }
    // Unique names are unique: the table by them is needed only here.
    std::unordered_map<std::string_view, uint64_t, SeededStringHash> cell_by_unique_name;
    cell_by_unique_name.max_load_factor(1.0f);
    cell_by_unique_name.reserve(cells.size());
    for (uint64_t index = 0; index < cells.size(); ++index) cell_by_unique_name[cells[index].unique_name] = index;
    for (const std::string& name : *cell_filter) {
        const auto found = cell_by_unique_name.find(name);
        if (found != cell_by_unique_name.end()) add_with_dependencies(found->second, load_set);
    }
}

RINDLE_LOAD_PATH LayoutComponentMap CompactRindleBuilder::take_components() {
    name_cells();
    // Without a filter every cell is loaded, and no set is made but for compaction (which walks it
    // in the set's own order).
    const bool every_cell = !cell_filter || cell_filter->empty();
    std::unordered_set<uint64_t> load_set;
    if (!every_cell || compact) select_cells(every_cell, load_set);
    if (compact) {
        if (!settle_pending_shapes()) return {};
        if (!(spill_file ? finish_spilled_compaction(load_set) : compact_in_memory(load_set))) return {};
        parked_rings.clear();
        std::vector<Vector2i>().swap(ring_scratch);
    }
    const std::unordered_set<uint64_t>* selected = every_cell ? nullptr : &load_set;
    for (uint64_t cell = 0; cell < cells.size(); ++cell) {
        if (!in_load_set(selected, cell)) continue;
        // Room for the references the placements make, counting a regular array as one.
        uint64_t count = 0;
        for (uint64_t index : cells[cell].placement_list) {
            const LayoutRepetition& repetition = repetition_of(placements[index]);
            count += repetition.kind == LayoutRepetition::Explicit ? repetition.offsets.size() : 1;
        }
        std::vector<std::shared_ptr<Reference>>& references = cells[cell].component->references;
        if (count > 0) references.reserve(references.size() + count);
        for (uint64_t index : cells[cell].placement_list)
            if (!resolve_placement(index, selected)) return {};
    }
    if (check_cycles && has_cycle(selected)) add_unique_warning(warnings, "reference cycle detected");
    // The cells are done with: their names and components move into the result, in file order.
    LayoutComponentMap result;
    result.reserve(every_cell ? cells.size() : load_set.size());
    for (uint64_t cell = 0; cell < cells.size(); ++cell)
        if (in_load_set(selected, cell))
            result.try_emplace(std::move(cells[cell].unique_name), std::move(cells[cell].component));
    if (!composite_order.empty()) add_composite_cells(result);
    return result;
}

// The components that compaction made of repeated groups of shapes, added to the result (out of
// line: only compacting loads make any).
void CompactRindleBuilder::add_composite_cells(LayoutComponentMap& result) const {
    for (const std::shared_ptr<Component>& composite : composite_order) result[composite->name] = composite;
}

}  // namespace rindle::layout
