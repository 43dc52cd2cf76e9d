/*
 * Opens a layout file as a viewport scene, through a cached sidecar where possible. The cache key
 * combines the source's canonical path, the requested top cell and a fingerprint of the
 * technology, while size and modification time tell whether a sidecar found under that key is
 * still current. On a miss the layout is read into a builder, written out as a sidecar and
 * reopened from that file, so hits and misses both return a scene backed by the mapping. Without a
 * usable cache directory the scene is built in memory instead.
 */
#include "viewport/layout_open.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/fnv1a.h"
#include "core/properties.h"
#include "layout/layout_formats.h"
#include "layout/layout_warnings.h"
#include "technology/layer_spec.h"
#include "technology/technology.h"
#include "viewport/layout_cache.h"
#include "viewport/scene_builder.h"
#include "viewport/sidecar_files.h"
#include "viewport/sidecar_format.h"
#include "viewport/sidecar_reader.h"
#include "viewport/sidecar_writer.h"

namespace rindle {

namespace {

// FNV-1a 64; integers as 8 little-endian bytes, strings as their bytes and one 0xFF.
struct Fnv1a {
    uint64_t hash = kFnvOffsetBasis;
    void u64(uint64_t v) {
        uint8_t bytes[8];
        store_u64(bytes, v);
        hash = fnv1a(hash, bytes, 8);
    }
    // The closing 0xFF keeps neighbouring strings apart: "ab", "c" and "a", "bc" would otherwise
    // hash alike. That byte does not occur in UTF-8 text.
    void text(const std::string& s) {
        hash = fnv1a(hash, reinterpret_cast<const uint8_t*>(s.data()), s.size());
        const uint8_t end = 0xFF;
        hash = fnv1a(hash, &end, 1);
    }
};

// A variable set to an empty string counts as unset, so the caller moves on to its next choice.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

}  // namespace

// Links are resolved first, so different paths to one file share a sidecar. `out` is filled only
// after both system calls have succeeded.
bool read_source_identity(const std::string& path, SourceIdentity& out) {
    std::error_code failure;
    const std::filesystem::path canonical = std::filesystem::canonical(path, failure);
    if (failure) return false;
    struct stat info;
    if (::stat(canonical.c_str(), &info) != 0) return false;
    out.canonical_path = canonical.string();
    out.size = uint64_t(info.st_size);
    // Two seconds and 5 nanoseconds give 2000000005.
    out.last_write = uint64_t(info.st_mtim.tv_sec) * 1000000000ull + uint64_t(info.st_mtim.tv_nsec);
    return true;
}

// A leading 0 or 1 marks whether a value follows, so no technology differs from one without
// layers, and a name without a spec from one with a spec. Layers are hashed in the order the
// container yields them, and a change to any hashed field leads to another sidecar.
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
        // Widened with its sign, so a pattern of -1 is hashed as 64 one bits.
        f.u64(uint64_t(int64_t(int32_t(spec->pattern))));
    }
    return f.hash;
}

std::optional<ViewportCacheDirectory> default_viewport_cache_directory() {
    namespace fs = std::filesystem;
    if (auto xdg = environment("XDG_CACHE_HOME"))
        return ViewportCacheDirectory{(fs::path(*xdg) / "tessarindle" / "live-viewer").string(), {}};
    if (auto home = environment("HOME"))
        return ViewportCacheDirectory{(fs::path(*home) / ".cache" / "tessarindle" / "live-viewer").string(), {}};
    std::error_code failure;
    const fs::path temporary = fs::temp_directory_path(failure);
    if (failure) return std::nullopt;
    // The effective user's id in the name gives each user a separate root in a directory that all
    // of them share. Only this choice sets `private_root` and with it the stricter creation.
    const fs::path root = temporary / ("tessarindle-" + std::to_string(::geteuid()));
    return ViewportCacheDirectory{(root / "live-viewer").string(), root.string()};
}

namespace {

// A directory made (or found) with mode 0700 that lstat shows to be a real directory of the
// effective user; `private_only` also refuses group or world write permission.
bool private_directory(const std::string& path, bool private_only) {
    // A directory that already exists is accepted here and judged by the checks that follow.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info;
    // lstat does not follow links, so a symbolic link planted under this name is refused even when
    // it leads to a directory of the user.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    // Mode 0755 passes and 0775 does not.
    return !private_only || (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool create_viewport_cache_directory(const ViewportCacheDirectory& directory) {
    // The root goes first: once nobody else can write to it, nobody else can replace the directory
    // inside, which therefore needs no test of its own write bits.
    if (!directory.private_root.empty())
        return private_directory(directory.private_root, true) && private_directory(directory.path, false);
    std::error_code failure;
    std::filesystem::create_directories(directory.path, failure);
    // create_directories also returns false when the directory was there already, so its result is
    // ignored and the error code and a fresh look decide.
    return !failure && std::filesystem::is_directory(directory.path, failure) && !failure;
}

uint64_t viewport_sidecar_key(const std::string& canonical_path, const std::optional<std::string>& top_cell,
                              uint64_t fingerprint) {
    Fnv1a f;
    f.text(canonical_path);
    // Tells a request without a top cell from one for a cell with an empty name.
    f.u64(top_cell ? 1 : 0);
    if (top_cell) f.text(*top_cell);
    f.u64(fingerprint);
    return f.hash;
}

std::string viewport_sidecar_name(uint64_t key) {
    // Room for 16 hexadecimal digits and the terminator. There is no zero padding: key 255 becomes
    // "ff.tsvs".
    char text[17];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(key));
    return std::string(text) + ".tsvs";
}

namespace {

bool same_identity(const SourceIdentity& a, const SourceIdentity& b) {
    return a.canonical_path == b.canonical_path && a.size == b.size && a.last_write == b.last_write;
}

// A scene over a just-mapped sidecar: file-backed, keeping its mapping, with its direct field;
// the mapping's pages are handed back until used.
void finish_sidecar_scene(ViewportScene& scene, const std::shared_ptr<ViewportSidecarMapping>& mapping,
                          const std::string& sidecar_path, bool hit) {
    scene.file_backed = true;
    scene.cache_hit = hit;
    scene.sidecar_path = sidecar_path;
    scene.mapping = mapping;
    // The hash of this very sidecar ties the field cache to it, so a rebuilt sidecar with other
    // contents does not pick up an old field. Pages are released last because this step may touch
    // many of them.
    attach_direct_field(scene, sidecar_path, sidecar_file_hash(*mapping));
    mapping->release_pages();
}

// An existing sidecar for this request, or none (a miss) for anything missing, stale or damaged.
std::shared_ptr<ViewportScene> reuse_sidecar(const std::string& path, const std::string& sidecar_path,
                                             const SourceIdentity& identity, const std::optional<std::string>& top_cell,
                                             uint64_t fingerprint) {
    try {
        auto mapping = map_file_readonly(sidecar_path);
        if (!mapping) return nullptr;
        auto scene = open_viewport_sidecar(mapping, identity, top_cell, fingerprint);
        if (!scene) return nullptr;
        SourceIdentity again;
        // The source is looked at again after the sidecar was opened. If it changed in between,
        // this is a miss, and the rebuild then fails its own comparison with the first identity.
        if (!read_source_identity(path, again) || !same_identity(again, identity)) return nullptr;
        finish_sidecar_scene(*scene, mapping, sidecar_path, true);
        return scene;
    } catch (...) { return nullptr; }
}

}  // namespace

std::shared_ptr<ViewportScene> open_layout_scene(const std::string& path, std::shared_ptr<Technology> technology,
                                                 const std::optional<std::string>& top_cell,
                                                 const std::optional<std::string>& cache_dir, ErrorHandler& error) {
    // Taken before the technology is moved into the builder below.
    const uint64_t fingerprint = technology_fingerprint(technology.get());
    std::optional<ViewportCacheDirectory> directory;
    if (!cache_dir) directory = default_viewport_cache_directory();
    else if (!cache_dir->empty()) directory = ViewportCacheDirectory{*cache_dir, {}};

    SourceIdentity identity;
    std::string sidecar_path;
    // Each step runs only if the one before succeeded, and a failure turns caching off instead of
    // failing the open.
    bool caching = directory && read_source_identity(path, identity) && create_viewport_cache_directory(*directory);
    if (caching) {
        sidecar_path = (std::filesystem::path(directory->path) /
                        viewport_sidecar_name(viewport_sidecar_key(identity.canonical_path, top_cell, fingerprint)))
                           .string();
        if (auto hit = reuse_sidecar(path, sidecar_path, identity, top_cell, fingerprint)) return hit;
    }

    ViewportSceneBuilder builder(std::move(technology), top_cell, error);
    if (!caching) builder.stage_in_memory();
    std::shared_ptr<Properties> library_properties;
    if (!layout::read_layout_to_sink(path, builder, library_properties, error) || !builder.report_deferred_error())
        return nullptr;
    std::shared_ptr<ViewportScene> scene = builder.build_scene(!caching);
    if (!scene && !error.has_error())
        error.set_error(top_cell ? "Viewport top cell '" + *top_cell + "' was not found in the layout."
                                 : "Viewport layout contains no cells.");
    builder.log_unfilled_shapes();
    layout::report_layout_warnings(builder.warnings, error);
    // Tested after the warnings were reported, so an error raised there also discards a finished
    // scene.
    if (!scene || error.has_error()) return nullptr;
    // The direct field is optional here: if computing it throws, the scene is returned without
    // one.
    if (!caching) {
        // A field counted while the scene was assembled is the one this would make.
        try {
            if (!scene->direct_field) scene->compute_direct_field();
        } catch (...) { scene->direct_field.reset(); }
        return scene;
    }

    // Compared before anything is written, so that a sidecar is not stored under an identity that
    // no longer matches the bytes that were read.
    SourceIdentity again;
    if (!read_source_identity(path, again) || !same_identity(again, identity)) {
        error.set_error("Viewport source changed while the sidecar was being built.");
        return nullptr;
    }
    try {
        if (!write_viewport_sidecar(builder, sidecar_path, *scene, identity, top_cell, fingerprint)) {
            error.set_error("Unable to publish the viewport sidecar.");
            return nullptr;
        }
        // The new file passes through the same opening checks as a cache hit. Unlike in
        // reuse_sidecar, a failure here is reported as an error, since there is nothing left to
        // fall back on.
        auto mapping = map_file_readonly(sidecar_path);
        auto published = mapping ? open_viewport_sidecar(mapping, identity, top_cell, fingerprint) : nullptr;
        if (!published) {
            error.set_error("Published viewport sidecar failed validation.");
            return nullptr;
        }
        finish_sidecar_scene(*published, mapping, sidecar_path, false);
        return published;
    } catch (...) {
        error.set_error("Unable to reopen the published viewport sidecar.");
        return nullptr;
    }
}

}  // namespace rindle
