#pragma once
// The layout cell: a named container of structures and labels grouped by layer, ports, 3D ports,
// terminals, models, references that place other components, virtual connections and nets
// between those references, its technology and, for a component made by a registered parametric
// function, what is needed to make it again.
//
// A component holds shared pointers to everything it contains; the same object may be held by
// several components (shallow copies share them), so a component never assumes it owns its
// members alone. References make the components a directed graph that the editing operations
// keep acyclic.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "component/component_structures.h"
#include "core/base_type.h"
#include "core/layer.h"

namespace rindle {

class Reference;
class Structure;
class Label;
class Port;
class Port3D;
class Terminal;
class Model;
class Technology;
class ParametricData;
class SMatrix;
class TimeStepper;
struct DeepCopyMap;
struct SvgSymbolTable;
struct ErrorHandler;

// One end of a declared port-to-port connection between instances.
struct VirtualEndpoint {
    std::shared_ptr<Reference> reference;  // may be empty
    std::string port_name;
    uint64_t repetition_index = 0;
};

struct VirtualConnection {
    VirtualEndpoint first;
    VirtualEndpoint second;
};

// A terminal in a declared net: of an instance, or of the component itself when `reference` is
// empty (repetition index 0); `port_name` names the port that owns the terminal, if any.
struct VirtualNetMember {
    std::shared_ptr<Reference> reference;
    std::string terminal_name;
    uint64_t repetition_index = 0;
    std::string port_name;
};

using VirtualNet = std::vector<VirtualNetMember>;

class Component;

// Identity sets (hashed by address).
using ComponentSet = std::unordered_set<std::shared_ptr<Component>>;
using StructureAddressSet = std::unordered_set<const Structure*>;
using LabelAddressSet = std::unordered_set<const Label*>;
using ReferenceAddressSet = std::unordered_set<const Reference*>;

class Component : public BaseType {
public:
    // Layers ordered by number then datatype; names byte-wise (std::string compares unsigned).
    using StructureMap = ComponentStructures::Map;
    using LabelMap = std::map<Layer, std::vector<std::shared_ptr<Label>>>;
    using PortMap = std::map<std::string, std::shared_ptr<Port>>;
    using Port3DMap = std::map<std::string, std::shared_ptr<Port3D>>;
    using TerminalMap = std::map<std::string, std::shared_ptr<Terminal>>;
    using ModelMap = std::map<std::string, std::shared_ptr<Model>>;

    // The object-file reader's form: no technology until it reads one.
    explicit Component(const char* name);
    Component(const std::string& name, std::shared_ptr<Technology> technology);
    Component(std::string&& name, std::shared_ptr<Technology> technology);
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;
    ~Component() override;

    // The KRO identifier when one is set, otherwise the UUID text.
    std::string id_string() override;
    std::string to_string(bool repr) const override;

    // A copy through the memo of one copy operation (a component met again gives the copy made
    // before, which is recorded before its contents are copied, so cycles end). With `deep` the
    // placed components are copied too; with `copy_technology` each distinct technology is
    // copied once. Null (with the reason recorded as a Python exception where one applies) on
    // failure.
    static std::shared_ptr<Component> copy(const std::shared_ptr<Component>& source, bool deep, bool copy_technology,
                                           DeepCopyMap& map);

    // ---- Contents editing (callers validate their arguments) ----
    void set_port(std::shared_ptr<Port> port, const std::string& port_name);
    void set_port3d(std::shared_ptr<Port3D> port, const std::string& port_name);
    void add_terminal(std::shared_ptr<Terminal> terminal, const std::string& terminal_name, bool add_structure,
                      const Layer& layer);
    void set_model(std::shared_ptr<Model> model, const std::string& model_name, bool set_active_optical,
                   bool set_active_electrical);
    void remove_structures(const StructureAddressSet& targets);
    void remove_layer_structures(const StructureAddressSet& targets, const Layer& layer);
    void remove_labels(const LabelAddressSet& targets);
    void remove_layer_labels(const LabelAddressSet& targets, const Layer& layer);
    void remove_references(const ReferenceAddressSet& targets);
    // Drops the virtual connections and net members that use those references, and every net
    // left with fewer than two members.
    void remove_reference_links(const ReferenceAddressSet& targets);

    // ---- Automatic names, renaming and removal (absent names are no error) ----
    // Store the object under the first free automatic name and return it: "P<n>" or "E<n>" for
    // planar ports by classification, "P<n>" for 3D ports (which count as optical and share the
    // "P" sequence), "T<n>" for terminals; the counter starts at the number of entries of that kind.
    std::string next_port_name(std::shared_ptr<Port> port);
    std::string next_port3d_name(std::shared_ptr<Port3D> port);
    std::string next_terminal_name(std::shared_ptr<Terminal> terminal, bool add_structure, const Layer& layer);
    // A taken new name makes the two entries exchange names (ports also across the planar and 3D
    // maps). A terminal rename carries the component's own virtual-net members along.
    void rename_port(const std::string& old_name, const std::string& new_name);
    void rename_terminal(const std::string& old_name, const std::string& new_name);
    void rename_model(const std::string& old_name, const std::string& new_name);
    void remove_terminal(const std::string& name, bool remove_structure);
    void remove_model(const std::string& name);
    // The model under the active name of that classification; null for an empty or dangling name.
    std::shared_ptr<Model> active_model(bool electrical) const;

    // ---- Models (component_models.cpp) ----
    // Stores the model under its class name, or that name followed by 1, 2, ... while taken.
    std::string add_model(std::shared_ptr<Model> model, bool set_active_optical, bool set_active_electrical);
    // The active model of the frequencies' classification (electrical when any is below the
    // optical limit) computes the S matrix; `kwargs` is the caller's Python dictionary or null.
    static std::shared_ptr<SMatrix> s_matrix(const std::shared_ptr<Component>& component,
                                             const std::vector<double>& frequencies, bool show_progress,
                                             _object* kwargs, ErrorHandler& error);
    // The active model of the classification of the carrier frequency (or of 1 / time_step when
    // the carrier is not positive) sets up its time stepper.
    static std::shared_ptr<TimeStepper> setup_time_stepper(const std::shared_ptr<Component>& component,
                                                           bool show_progress, _object* kwargs, ErrorHandler& error,
                                                           double time_step, double carrier_frequency);

    // ---- SVG picture (component_svg.cpp) ----
    // The component's group, drawn for `depth` more reference levels (negative: no limit), or with
    // `definition_only` false a whole document holding the definitions the drawing needs (none
    // when `partial`, which needs a KRO identifier and draws every level).
    std::string to_svg(SvgSymbolTable& table, bool partial, bool definition_only, bool top_level, bool show_labels,
                       int64_t depth, ErrorHandler& error) const;

    // ---- Dependencies ----
    // Adds every component reachable through references (this one only when it lies on a cycle).
    void collect_dependencies(ComponentSet& out) const;
    ComponentSet dependencies() const;
    // The first component, depth-first through the references, that depends on itself; null
    // when the hierarchy is acyclic.
    std::shared_ptr<Component> detect_dependency_cycle();
    // True when placing `placed` in this component would close a cycle.
    bool would_create_cycle(const Component* placed) const;
    // Sets `new_technology` on this component and its dependencies (only on those that use
    // `old_technology` when that is given).
    void replace_technology(const std::shared_ptr<Technology>& new_technology,
                            const std::shared_ptr<Technology>& old_technology);

    std::string kro_id;
    std::string name;
    std::vector<std::shared_ptr<Reference>> references;
    // Reading it may make the objects of structures a load left packed (component_structures.h).
    ComponentStructures structures;
    LabelMap labels;
    PortMap ports;
    Port3DMap ports_3d;
    TerminalMap terminals;
    ModelMap models;
    std::vector<VirtualConnection> virtual_connections;
    std::vector<VirtualNet> virtual_nets;
    std::string active_optical_model_name;
    std::string active_electrical_model_name;
    std::shared_ptr<Technology> technology;
    std::shared_ptr<ParametricData> parametric_data;
};

}  // namespace rindle
