#pragma once
// A closed triangle mesh: vertices in internal units and triangles of vertex indices whose order
// sets the outward normal (counter-clockwise seen from outside).
#include <array>
#include <iosfwd>
#include <vector>

#include "solids/structure3d.h"

namespace rindle {

using Triangle = std::array<uint64_t, 3>;

class Polyhedron : public Structure3D {
public:
    explicit Polyhedron(std::shared_ptr<Medium> medium);
    Polyhedron(std::vector<Vector3i> vertices, std::vector<Triangle> triangles, std::shared_ptr<Medium> medium);
    ~Polyhedron() override = default;

    std::string to_string(bool repr) const override;
    std::shared_ptr<Structure3D> copy(bool deep, DeepCopyMap& memo) const override;
    Box3i bounds(ErrorHandler& error) override;
    bool operator==(const Polyhedron& other) const;

    // Closed and consistently oriented: every directed edge is matched by its reverse exactly
    // once. Vertex positions are not looked at.
    bool is_valid() const;

    // ASCII PLY. False when a triangle refers to a missing vertex (nothing is written then) or
    // the stream fails.
    bool write_ply(std::ostream& out) const;
    // An empty name becomes "polyhedron_<address>.ply" and is written back. A file that cannot be
    // made is the file error in `error`; a bad mesh or a failed write records nothing.
    bool write_ply(std::string& filename, ErrorHandler& error) const;

    std::vector<Vector3i> vertices;
    std::vector<Triangle> triangles;
};

nlohmann::json polyhedron_to_json(Store& store, const std::shared_ptr<Polyhedron>& solid, ErrorHandler& error);
std::shared_ptr<Polyhedron> polyhedron_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);

}  // namespace rindle
