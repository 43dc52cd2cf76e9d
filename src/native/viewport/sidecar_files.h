#pragma once
// The file side of the viewport's caches: read-only whole-file mappings, and publication of a
// new file through an exclusively created temporary file and a rename.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/replacing_file.h"

namespace rindle {

// A read-only shared mapping of one whole file, unmapped when its last owner lets go.
struct ViewportSidecarMapping {
    ViewportSidecarMapping() = default;
    ViewportSidecarMapping(const ViewportSidecarMapping&) = delete;
    ViewportSidecarMapping& operator=(const ViewportSidecarMapping&) = delete;
    ~ViewportSidecarMapping();

    const uint8_t* data = nullptr;
    uint64_t length = 0;
    void* base = nullptr;  // null when not mapped

    // Tells the system the pages are not needed now; they are read back from the file on use.
    void release_pages() const;
    // The same for the whole pages inside [from, from + length) of the mapping.
    void release_range(const uint8_t* from, uint64_t length) const;
};

// None for a missing, empty or unmappable file; nothing stays open.
std::shared_ptr<ViewportSidecarMapping> map_file_readonly(const std::string& path);

// A cache file written beside its final path and renamed onto it when published (a file of the
// module's own, core/replacing_file.h: made for the owner alone, exclusively under a name of its
// own, so that no existing name, and no symbolic link planted at one, is ever opened). Removed on
// destruction unless published.
class PublishingFile {
public:
    explicit PublishingFile(const std::string& final_path);
    ~PublishingFile();
    PublishingFile(const PublishingFile&) = delete;
    PublishingFile& operator=(const PublishingFile&) = delete;

    std::FILE* file() const { return stream; }
    // Writes `value` little-endian at `offset`; false on a failed seek or write.
    bool patch_u64(uint64_t offset, uint64_t value);
    // Closes the file and renames it onto the final path; false (and the file removed) on failure.
    bool publish();

private:
    ReplacingFile replacing;
    std::unique_ptr<char[]> buffer;  // the stream's; outlives it
    std::FILE* stream = nullptr;
};

// The stream's buffer: the file goes to the system in writes of this size, and the page cache
// then holds it in large folios, which later mappings of the file fault in and release at a
// fraction of the cost of 4 KiB pages (a warm open reads a whole layout cache through its mapping).
inline constexpr size_t kPublishingBufferBytes = size_t(2) << 20;

}  // namespace rindle
