/*
 * Maps files read-only for shared use and writes new ones through a stream obtained from a
 * ReplacingFile. A writer fills the stream, may patch earlier fields, then calls publish, which
 * closes and commits. Failures come back as null or false, and their error details are dropped.
 */
#include "viewport/sidecar_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "viewport/sidecar_format.h"

namespace rindle {

ViewportSidecarMapping::~ViewportSidecarMapping() {
    if (base) ::munmap(base, size_t(length));
}

void ViewportSidecarMapping::release_pages() const {
    if (base) ::madvise(base, size_t(length), MADV_DONTNEED);
}

void ViewportSidecarMapping::release_range(const uint8_t* from, uint64_t length) const {
    if (!base || from < data || length == 0) return;
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    uint64_t begin = uint64_t(from - data), end = begin + length;
    if (end > this->length) end = this->length;
    // Rounds inward so that only pages wholly inside the range are dropped: with 4096-byte pages,
    // offsets 5000 to 15000 become 8192 to 12288, one page.
    begin = (begin + page - 1) / page * page;
    end = end / page * page;
    if (begin < end) ::madvise(static_cast<uint8_t*>(base) + begin, size_t(end - begin), MADV_DONTNEED);
}

std::shared_ptr<ViewportSidecarMapping> map_file_readonly(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 1) {
        ::close(fd);
        return nullptr;
    }
    // The mapping outlives the descriptor, which is closed whether or not mmap succeeds.
    void* base = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (base == MAP_FAILED) return nullptr;
    auto mapping = std::make_shared<ViewportSidecarMapping>();
    mapping->base = base;
    mapping->data = static_cast<const uint8_t*>(base);
    mapping->length = uint64_t(info.st_size);
    return mapping;
}

PublishingFile::PublishingFile(const std::string& final_path) {
    ErrorHandler ignored;  // a cache that cannot be written is not written
    if (!replacing.open(final_path, ReplacingFile::Kind::PrivateFile, ignored)) return;
    stream = replacing.release_stream(ignored);
    if (!stream) return;
    // Without the large buffer the stream keeps its own: slower, the same bytes.
    buffer.reset(new (std::nothrow) char[kPublishingBufferBytes]);
    if (buffer) std::setvbuf(stream, buffer.get(), _IOFBF, kPublishingBufferBytes);
}

// Closing flushes through the buffer, so it must happen before the members are destroyed.
PublishingFile::~PublishingFile() {
    if (stream) std::fclose(stream);
}

// Leaves the stream just after the patched field, so appending afterwards needs a seek to the end.
bool PublishingFile::patch_u64(uint64_t offset, uint64_t value) {
    uint8_t bytes[8];
    store_u64(bytes, value);
    return stream && fseeko(stream, off_t(offset), SEEK_SET) == 0 && std::fwrite(bytes, 1, 8, stream) == 8;
}

bool PublishingFile::publish() {
    if (!stream) return false;
    // Closing flushes the last buffered bytes, so a late write error shows here and prevents the
    // commit.
    const bool closed = std::fclose(stream) == 0;
    stream = nullptr;
    ErrorHandler ignored;
    return closed && replacing.commit(ignored);
}

}  // namespace rindle
