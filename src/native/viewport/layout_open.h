#pragma once
// Opening a GDSII or OASIS file as a viewport scene: the worker that runs without the interpreter
// lock, the identity of a source file and the fingerprint of a technology that key cached scenes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/error_handler.h"
#include "viewport/viewport_scene.h"

namespace rindle {

class Technology;

// A source file at one moment: canonical path, size in bytes, last-write time in nanoseconds
// since 1970-01-01 UTC (low 64 bits).
struct SourceIdentity {
    std::string canonical_path;
    uint64_t size = 0;
    uint64_t last_write = 0;
};

// False, with `out` unchanged, when any of the three cannot be read.
bool read_source_identity(const std::string& path, SourceIdentity& out);

// FNV-1a 64 of the technology's layer names, numbers, descriptions, colours and patterns; the
// hash of a single u64 0 without a technology.
uint64_t technology_fingerprint(const Technology* technology);

// The cache directory used when none is given: under XDG_CACHE_HOME, else HOME/.cache, else a
// per-user directory in the system's temporary directory (`private_root`); none when neither can
// be found.
struct ViewportCacheDirectory {
    std::string path;
    std::string private_root;  // "tessarindle-<euid>" in the temporary directory, or empty
};
std::optional<ViewportCacheDirectory> default_viewport_cache_directory();

// Creates the directory and its missing parents. A per-user root in the shared temporary
// directory must end up a real directory (not a link) owned by the effective user and writable
// by nobody else; false otherwise, and caching is then off.
bool create_viewport_cache_directory(const ViewportCacheDirectory& directory);

// Key of a sidecar: canonical path, top-cell request and technology fingerprint; its file name
// is the key in lower-case hexadecimal with ".tsvs".
uint64_t viewport_sidecar_key(const std::string& canonical_path, const std::optional<std::string>& top_cell,
                              uint64_t fingerprint);
std::string viewport_sidecar_name(uint64_t key);

// Null, or an error in `error`, on failure. `cache_dir`: none for the default directory, empty to
// switch caching off. Touches no Python object.
std::shared_ptr<ViewportScene> open_layout_scene(const std::string& path, std::shared_ptr<Technology> technology,
                                                 const std::optional<std::string>& top_cell,
                                                 const std::optional<std::string>& cache_dir, ErrorHandler& error);

}  // namespace rindle
