/*
 * Builds, copies, compares, checks and writes out a triangle mesh solid. The constructors store
 * what they are given unchecked, so an open mesh or a wrong index only shows when is_valid or
 * write_ply looks for it. The two write_ply overloads stack: the one taking a name prepares a
 * replacing file and hands its stream to the other, which emits the text.
 */
#include "solids/polyhedron.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "core/hash_combine.h"
#include "core/replacing_file.h"
#include "core/units.h"

namespace rindle {

Polyhedron::Polyhedron(std::shared_ptr<Medium> medium_)
    : Structure3D(ObjectKind::Polyhedron, Structure3DType::Polyhedron, std::move(medium_)) {}

Polyhedron::Polyhedron(std::vector<Vector3i> vertices_, std::vector<Triangle> triangles_,
                       std::shared_ptr<Medium> medium_)
    : Structure3D(ObjectKind::Polyhedron, Structure3DType::Polyhedron, std::move(medium_)),
      vertices(std::move(vertices_)),
      triangles(std::move(triangles_)) {}

// The flag is ignored: the mesh arrays are duplicated and the medium stays shared either way. A
// solid already in the memo is returned from there, so two references to it remain one object.
std::shared_ptr<Structure3D> Polyhedron::copy(bool, DeepCopyMap& memo) const {
    if (auto existing = memo.find<Structure3D>(this)) return existing;
    auto result = std::make_shared<Polyhedron>(vertices, triangles, medium);
    memo.insert<Structure3D>(this, result);
    result->copy_properties(*this);
    return result;
}

Box3i Polyhedron::bounds(ErrorHandler&) {
    if (vertices.empty()) return Box3i(Vector3i{0, 0, 0}, Vector3i{0, 0, 0});
    return Box3i::bounding(vertices);
}

// Order counts: triangles (0, 1, 2) and (1, 2, 0) describe the same face but compare unequal.
bool Polyhedron::operator==(const Polyhedron& other) const {
    if (this == &other) return true;
    return media_equal(medium, other.medium) && vertices == other.vertices && triangles == other.triangles;
}

namespace {

struct EdgeHash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& edge) const { return hash_combine(edge.first, edge.second); }
};

}  // namespace

// Each directed edge adds one to its own key and takes one from its reverse, so a matched pair
// ends at zero on both keys. A tetrahedron has 4 triangles and 6 edges, hence 12 keys, which is 3
// * 4. An empty mesh passes.
bool Polyhedron::is_valid() const {
    if (triangles.size() % 2 != 0) return false;
    std::unordered_map<std::pair<uint64_t, uint64_t>, int64_t, EdgeHash> edges;
    edges.max_load_factor(1.0f);
    edges.reserve(3 * triangles.size());
    for (const Triangle& t : triangles) {
        for (int e = 0; e < 3; ++e) {
            const uint64_t a = t[e], b = t[(e + 1) % 3];
            ++edges[{a, b}];
            --edges[{b, a}];
        }
    }
    // Zero counts alone would accept an edge used twice in both directions; that leaves 2 keys for
    // 4 uses, and the total falls short.
    if (edges.size() != 3 * triangles.size()) return false;
    for (const auto& [edge, count] : edges)
        if (count != 0) return false;
    return true;
}

namespace {

// is_valid does not compare indices with the vertex count, so writing needs this separate test.
bool indices_in_range(const Polyhedron& solid) {
    for (const Triangle& t : solid.triangles)
        for (uint64_t index : t)
            if (index >= solid.vertices.size()) return false;
    return true;
}

}  // namespace

bool Polyhedron::write_ply(std::ostream& out) const {
    if (!indices_in_range(*this)) return false;
    out << "ply\nformat ascii 1.0\nelement vertex " << vertices.size()
        << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << triangles.size()
        << "\nproperty list uchar int vertex_indices\nend_header\n";
    for (const Vector3i& v : vertices)
        out << v[0] / kUnitsPerMicron << ' ' << v[1] / kUnitsPerMicron << ' ' << v[2] / kUnitsPerMicron << '\n';
    for (const Triangle& t : triangles) out << "3 " << t[0] << ' ' << t[1] << ' ' << t[2] << '\n';
    return !out.fail();
}

bool Polyhedron::write_ply(std::string& filename, ErrorHandler& error) const {
    if (filename.empty()) {
        std::ostringstream name;
        name << "polyhedron_" << static_cast<const void*>(this) << ".ply";
        filename = name.str();
    }
    // Checked before the file is made, so a bad mesh leaves no file behind.
    if (!indices_in_range(*this)) return false;
    // Written beside the file at the name, which it replaces once complete.
    ReplacingFile replacing;
    if (!replacing.open(filename, ReplacingFile::Kind::UserFile, error)) return false;
    // Cleared so that a failure below does not report a stale code.
    errno = 0;
    std::ofstream file(replacing.reopen_path(), std::ios::out | std::ios::trunc);
    if (!file) {
        error.set_file_error(errno, filename);
        return false;
    }
    if (!write_ply(file)) return false;
    // Closing flushes the last buffered bytes, so a full disk shows here and the commit is
    // skipped.
    file.close();
    return !file.fail() && replacing.commit(error);
}

std::string Polyhedron::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << "Polyhedron with " << vertices.size() << " vertices and " << triangles.size() << " triangles";
        return out.str();
    }
    out << "Polyhedron(vertices=[";
    for (size_t i = 0; i < vertices.size(); ++i)
        out << (i ? ", " : "") << '(' << vertices[i][0] * kMicronsPerUnit << ", " << vertices[i][1] * kMicronsPerUnit
            << ", " << vertices[i][2] * kMicronsPerUnit << ')';
    out << "], triangles=[";
    for (size_t i = 0; i < triangles.size(); ++i)
        out << (i ? ", " : "") << '(' << triangles[i][0] << ", " << triangles[i][1] << ", " << triangles[i][2] << ')';
    out << "], medium=" << medium_text(medium) << ')';
    return out.str();
}

}  // namespace rindle
