#include "viewport/layout_open.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/properties.h"
#include "layout/layout_warnings.h"
#include "layout/oasis_reader.h"
#include "technology/layer_spec.h"
#include "technology/technology.h"
#include "viewport/scene_builder.h"

namespace rindle {

namespace {

// FNV-1a 64; integers as 8 little-endian bytes, strings as their bytes and one 0xFF.
struct Fnv1a {
    uint64_t hash = 0xcbf29ce484222325ull;
    void byte(uint8_t b) {
        hash ^= b;
        hash *= 0x100000001b3ull;
    }
    void u64(uint64_t v) {
        for (int k = 0; k < 8; ++k) byte(uint8_t(v >> (8 * k)));
    }
    void text(const std::string& s) {
        for (char c : s) byte(uint8_t(c));
        byte(0xFF);
    }
};

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

}  // namespace

bool read_source_identity(const std::string& path, SourceIdentity& out) {
    std::error_code failure;
    const std::filesystem::path canonical = std::filesystem::canonical(path, failure);
    if (failure) return false;
    struct stat info;
    if (::stat(canonical.c_str(), &info) != 0) return false;
    out.canonical_path = canonical.string();
    out.size = uint64_t(info.st_size);
    out.last_write = uint64_t(info.st_mtim.tv_sec) * 1000000000ull + uint64_t(info.st_mtim.tv_nsec);
    return true;
}

uint64_t technology_fingerprint(const Technology* technology) {
    Fnv1a f;
    if (!technology) {
        f.u64(0);
        return f.hash;
    }
    f.u64(1);
    for (const auto& [name, spec] : technology->layers) {
        f.text(name);
        if (!spec) {
            f.u64(0);
            continue;
        }
        f.u64(1);
        f.u64(spec->layer.layer);
        f.u64(spec->layer.datatype);
        f.text(spec->description);
        for (uint8_t channel : spec->color) f.u64(channel);
        f.u64(uint64_t(int64_t(int32_t(spec->pattern))));
    }
    return f.hash;
}

std::optional<std::string> default_viewport_cache_directory() {
    namespace fs = std::filesystem;
    if (auto xdg = environment("XDG_CACHE_HOME")) return (fs::path(*xdg) / "tessarindle" / "live-viewer").string();
    if (auto home = environment("HOME")) return (fs::path(*home) / ".cache" / "tessarindle" / "live-viewer").string();
    std::error_code failure;
    const fs::path temporary = fs::temp_directory_path(failure);
    if (failure) return std::nullopt;
    return (temporary / ("tessarindle-" + std::to_string(::geteuid())) / "live-viewer").string();
}

std::shared_ptr<ViewportScene> open_layout_scene(const std::string& path, std::shared_ptr<Technology> technology,
                                                 const std::optional<std::string>& top_cell,
                                                 const std::optional<std::string>& cache_dir, ErrorHandler& error) {
    [[maybe_unused]] const uint64_t fingerprint = technology_fingerprint(technology.get());
    const std::optional<std::string> directory = !cache_dir           ? default_viewport_cache_directory()
                                                 : cache_dir->empty() ? std::nullopt
                                                                      : cache_dir;
    SourceIdentity identity;
    // Caching is on with a cache directory and a readable source identity. The sidecar store is
    // not built yet, so a scene with caching on is built in memory as well, and no cache
    // directory is created.
    [[maybe_unused]] const bool caching = directory && read_source_identity(path, identity);

    ViewportSceneBuilder builder(std::move(technology), top_cell, error);
    std::shared_ptr<Properties> library_properties;
    if (!layout::read_layout_to_sink(path, builder, library_properties, error)) return nullptr;
    std::shared_ptr<ViewportScene> scene = builder.build_scene(true);
    if (!scene && !error.has_error())
        error.set_error(top_cell ? "Viewport top cell '" + *top_cell + "' was not found in the layout."
                                 : "Viewport layout contains no cells.");
    layout::report_layout_warnings(builder.warnings, error);
    if (!scene || error.has_error()) return nullptr;
    try {
        scene->compute_direct_field();
    } catch (...) { scene->direct_field.reset(); }
    return scene;
}

}  // namespace rindle
