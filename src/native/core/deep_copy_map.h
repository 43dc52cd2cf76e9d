#pragma once
// The memo of one copy operation: what is shared in the source stays shared in the copy.
// One identity map per kind of copied object, so that a map is only ever searched with source
// objects of its own kind.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "core/base_type.h"

namespace rindle {

class Technology;
class LayerSpec;
class ExtrusionSpec;
class MaskSpec;
class PortSpec;
class Component;
class Reference;
class Structure;
class Structure3D;
class Label;
class Port;
class Port3D;
class Terminal;
class Model;
class TimeStepper;
class Interpolator;

// The maps of the memo, in order.
enum class DeepCopyKind : uint8_t {
    Technology,
    LayerSpec,
    ExtrusionSpec,
    MaskSpec,
    PortSpec,
    Component,
    Reference,
    Structure,
    Structure3D,
    Label,
    Port,
    Port3D,
    Terminal,
    Model,
    TimeStepper,
    Interpolator,
    Count
};

// The map that holds the copies of a class; a class without a map does not compile.
template <class T>
inline constexpr DeepCopyKind deep_copy_kind = DeepCopyKind::Count;
template <>
inline constexpr DeepCopyKind deep_copy_kind<Technology> = DeepCopyKind::Technology;
template <>
inline constexpr DeepCopyKind deep_copy_kind<LayerSpec> = DeepCopyKind::LayerSpec;
template <>
inline constexpr DeepCopyKind deep_copy_kind<ExtrusionSpec> = DeepCopyKind::ExtrusionSpec;
template <>
inline constexpr DeepCopyKind deep_copy_kind<MaskSpec> = DeepCopyKind::MaskSpec;
template <>
inline constexpr DeepCopyKind deep_copy_kind<PortSpec> = DeepCopyKind::PortSpec;
template <>
inline constexpr DeepCopyKind deep_copy_kind<Component> = DeepCopyKind::Component;
template <>
inline constexpr DeepCopyKind deep_copy_kind<Reference> = DeepCopyKind::Reference;
template <>
inline constexpr DeepCopyKind deep_copy_kind<Structure> = DeepCopyKind::Structure;
template <>
inline constexpr DeepCopyKind deep_copy_kind<Structure3D> = DeepCopyKind::Structure3D;
template <>
inline constexpr DeepCopyKind deep_copy_kind<Label> = DeepCopyKind::Label;
template <>
inline constexpr DeepCopyKind deep_copy_kind<Port> = DeepCopyKind::Port;
template <>
inline constexpr DeepCopyKind deep_copy_kind<Port3D> = DeepCopyKind::Port3D;
template <>
inline constexpr DeepCopyKind deep_copy_kind<Terminal> = DeepCopyKind::Terminal;
template <>
inline constexpr DeepCopyKind deep_copy_kind<Model> = DeepCopyKind::Model;
template <>
inline constexpr DeepCopyKind deep_copy_kind<TimeStepper> = DeepCopyKind::TimeStepper;
template <>
inline constexpr DeepCopyKind deep_copy_kind<Interpolator> = DeepCopyKind::Interpolator;

constexpr size_t kDeepCopyKindCount = static_cast<size_t>(DeepCopyKind::Count);

// Created empty by the operation that starts a copy, passed down to every copy it makes and
// dropped when that operation returns; it owns every copy it records until then.
struct DeepCopyMap {
    using CopyTable = std::unordered_map<const BaseType*, std::shared_ptr<BaseType>>;

    DeepCopyMap() {
        for (CopyTable& table : tables) table.max_load_factor(1.0f);
    }
    DeepCopyMap(const DeepCopyMap&) = delete;
    DeepCopyMap& operator=(const DeepCopyMap&) = delete;

    // The dictionary given to __deepcopy__ (borrowed), or null when no __deepcopy__ started the copy.
    _object* python_memo = nullptr;
    // Source object (by address) to its copy, one map per kind; destroyed last to first.
    std::array<CopyTable, kDeepCopyKindCount> tables;

    CopyTable& table(DeepCopyKind kind) { return tables[static_cast<size_t>(kind)]; }
    const CopyTable& table(DeepCopyKind kind) const { return tables[static_cast<size_t>(kind)]; }

    template <class T>
    std::shared_ptr<T> find(const T* source) const {
        static_assert(deep_copy_kind<T> != DeepCopyKind::Count, "no copy map for this class");
        const CopyTable& copies = table(deep_copy_kind<T>);
        auto it = copies.find(source);
        return it == copies.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }
    template <class T>
    void insert(const T* source, const std::shared_ptr<T>& copy) {
        static_assert(deep_copy_kind<T> != DeepCopyKind::Count, "no copy map for this class");
        table(deep_copy_kind<T>)[source] = copy;
    }
    // Forgets a copy whose making failed.
    template <class T>
    void erase(const T* source) {
        static_assert(deep_copy_kind<T> != DeepCopyKind::Count, "no copy map for this class");
        table(deep_copy_kind<T>).erase(source);
    }
    // The copy made in this operation, or a new one from `make` recorded for next time.
    template <class T, class Make>
    std::shared_ptr<T> copy_once(const std::shared_ptr<T>& source, Make make) {
        if (!source) return nullptr;
        if (auto existing = find<T>(source.get())) return existing;
        std::shared_ptr<T> made = make(source);
        if (made) insert<T>(source.get(), made);
        return made;
    }
};

}  // namespace rindle
