/*
 * Opens scratch files and remembers the path of each one created in a given directory, so that
 * closing it can also delete it. The open stream is the key to its path in a registry kept per
 * thread.
 */
#include "layout/compact_temp_files.h"

#include <atomic>
#include <random>
#include <unordered_map>

#include "core/load_path.h"

namespace rindle::layout {

namespace {

// Shared by all threads, so each attempt in the process gets a different number in its file name.
std::atomic<uint64_t> temp_file_counter{0};

// One map per thread needs no lock, but a file closed on another thread is not found there and
// stays on disk.
std::unordered_map<std::FILE*, std::string>& temp_file_registry() {
    thread_local std::unordered_map<std::FILE*, std::string> registry = [] {
        std::unordered_map<std::FILE*, std::string> map;
        map.max_load_factor(1.0f);
        return map;
    }();
    return registry;
}

}  // namespace

std::FILE* open_compact_temp_file(const std::string& temp_dir) {
    if (temp_dir.empty()) return std::tmpfile();
    std::random_device device("/dev/urandom");
    std::mt19937_64 generator(device());
    for (int attempt = 0; attempt < 8; ++attempt) {
        const uint64_t n = temp_file_counter.fetch_add(1);
        const uint64_t r = generator();
        std::string path = temp_dir + "/tessarindle_" + std::to_string(n) + "_" + std::to_string(r) + ".tmp";
        // "x": exclusive create, so an existing file (or a planted link) is never opened.
        std::FILE* file = std::fopen(path.c_str(), "w+bx");
        if (file) {
            try {
                // If recording the path fails, the file is closed and deleted before the exception
                // goes on, since nothing could find it later.
                temp_file_registry().emplace(file, path);
            } catch (...) {
                std::fclose(file);
                std::remove(path.c_str());
                throw;
            }
            return file;
        }
    }
    return nullptr;
}

RINDLE_LOAD_PATH void close_compact_temp_file(std::FILE* file) {
    if (!file) return;
    auto& registry = temp_file_registry();
    // Looked up before closing, because the pointer is no longer valid afterwards. A stream from
    // tmpfile has no entry and is only closed.
    const auto found = registry.find(file);
    std::fclose(file);
    if (found == registry.end()) return;
    std::remove(found->second.c_str());
    registry.erase(found);
}

}  // namespace rindle::layout
