// Object-file (type version 0) and JSON records of Polyhedron. In the object file vertices and
// triangle indices are delta-coded against the previous vertex or triangle, so neighbouring
// values take one or two bytes; JSON holds flat arrays (nested [x, y, z] arrays are read too).
#include <ostream>

#include <nlohmann/json.hpp>

#include "core/json_store.h"
#include "core/properties.h"
#include "core/properties_json.h"
#include "solids/polyhedron.h"
#include "solids/solid_records.h"

namespace rindle {

nlohmann::json polyhedron_to_json(Store& store, const std::shared_ptr<Polyhedron>& solid, ErrorHandler& error) {
    nlohmann::json vertices = nlohmann::json::array(), triangles = nlohmann::json::array();
    for (const Vector3i& v : solid->vertices)
        for (long long value : v.values) vertices.push_back(value);
    for (const Triangle& t : solid->triangles)
        for (uint64_t index : t) triangles.push_back(index);
    return {{"type", static_cast<int>(ObjectKind::Polyhedron)},
            {"type_version", "0.0"},
            {"vertices", std::move(vertices)},
            {"triangles", std::move(triangles)},
            {"medium", solid->medium ? medium_to_json(store, solid->medium, error) : nlohmann::json()},
            {"properties", properties_member_to_json(store, *solid, error)}};
}

namespace {

// Triples from a flat array (a trailing incomplete triple is ignored) or from an array of
// arrays (elements 0 to 2 of each); anything else, or an empty array, gives none.
template <class T, class Read>
void triples_from_json(const nlohmann::json& value, std::vector<T>& out, Read read) {
    if (!value.is_array() || value.empty()) return;
    if (!value.front().is_array()) {
        out.reserve(value.size() / 3);
        for (size_t i = 0; i + 2 < value.size(); i += 3)
            out.push_back({read(value[i]), read(value[i + 1]), read(value[i + 2])});
        return;
    }
    out.reserve(value.size());
    for (const auto& item : value) out.push_back({read(item.at(0)), read(item.at(1)), read(item.at(2))});
}

}  // namespace

std::shared_ptr<Polyhedron> polyhedron_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::Polyhedron, error)) return nullptr;
    auto medium = medium_from_json(store, record.at("medium"), error);
    if (!medium) return nullptr;
    auto solid = std::make_shared<Polyhedron>(medium);
    triples_from_json(record.at("vertices"), solid->vertices,
                      [](const nlohmann::json& v) { return (long long)json_to_int64(v); });
    triples_from_json(record.at("triangles"), solid->triangles,
                      [](const nlohmann::json& v) { return (uint64_t)json_to_int64(v); });
    if (!properties_member_from_json(store, record, *solid, error)) return nullptr;
    return solid;
}

namespace {

bool polyhedron_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Polyhedron>& solid,
                       ErrorHandler& error) {
    stream.write_type_header(out, *solid, 0, error);
    if (!stream.write_location(out, solid->medium, error)) return false;
    write_tsr_uint(out, solid->vertices.size());
    Vector3i previous{0, 0, 0};
    for (const Vector3i& v : solid->vertices) {
        // Differences wrap like the sums that read them back.
        for (int i = 0; i < 3; ++i) write_tsr_int(out, int64_t(uint64_t(v[i]) - uint64_t(previous[i])));
        previous = v;
    }
    write_tsr_uint(out, solid->triangles.size());
    Triangle last{0, 0, 0};
    for (const Triangle& t : solid->triangles) {
        for (int i = 0; i < 3; ++i) write_tsr_uint(out, t[i] - last[i]);
        last = t;
    }
    return true;
}

std::shared_ptr<Polyhedron> polyhedron_from_tsr(TsrStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!stream.read_type_header(ObjectKind::Polyhedron, 0, properties, error)) return nullptr;
    auto medium = read_required_object<Medium>(stream, "Medium", error);
    if (!medium) return nullptr;
    auto solid = std::make_shared<Polyhedron>(medium);
    // Every value takes at least one byte.
    solid->vertices.resize(stream.read_count(3));
    Vector3i sum{0, 0, 0};
    for (Vector3i& v : solid->vertices) {
        for (int i = 0; i < 3; ++i) sum[i] = (long long)(uint64_t(sum[i]) + uint64_t(stream.read_int()));
        v = sum;
    }
    solid->triangles.resize(stream.read_count(3));
    Triangle running{0, 0, 0};
    for (Triangle& t : solid->triangles) {
        for (int i = 0; i < 3; ++i) running[i] += stream.read_uint();
        t = running;
    }
    solid->properties = properties;
    return solid;
}

RecordRegistration<Polyhedron> records({.kind = ObjectKind::Polyhedron,
                                        .to_tsr = polyhedron_to_tsr,
                                        .from_tsr = polyhedron_from_tsr,
                                        .to_json = polyhedron_to_json,
                                        .from_json = polyhedron_from_json});

}  // namespace

}  // namespace rindle
