#pragma once
// Byte streams of the layout readers and writers and the positioned error text they share (the
// formats and their recognition are in layout/layout_formats.h).
#include <cstdint>
#include <string>
#include <vector>

#include "core/error_handler.h"
#include "core/load_path.h"
#include "core/replacing_file.h"

namespace rindle::layout {

// Records "context at byte offset: detail" unless an error is recorded already.
void report_stream_error(ErrorHandler& status, uint64_t offset, const std::string& context, const std::string& detail);

class InputStream {
public:
    virtual ~InputStream() = default;
    // Up to n bytes straight from the source. True with got < n means the source has no more data;
    // false means a source error that has been recorded.
    virtual bool read_raw(uint8_t* destination, uint64_t n, uint64_t& got, ErrorHandler& status) = 0;

    // The size of the whole source when it is known beforehand (a regular file when opened).
    virtual bool known_size(uint64_t& size) const {
        (void)size;
        return false;
    }

    // Exactly n bytes; a short source records "truncated input" at the offset where the read began.
    bool read_exact(uint8_t* destination, uint64_t n, ErrorHandler& status, const std::string& context);
    // What the lookahead holds, then at most one source read for the rest.
    bool read_some(uint8_t* destination, uint64_t n, uint64_t& got, ErrorHandler& status);
    // The next n bytes (fewer at the end of the source) without taking them: `bytes` points at the
    // `available` of them, valid until the next read. They are kept in the lookahead unless the
    // source holds them in a buffer of its own. False after a source error (recorded).
    virtual bool peek(uint64_t n, const uint8_t*& bytes, uint64_t& available, ErrorHandler& status);

    std::vector<uint8_t> lookahead;
    uint64_t lookahead_pos = 0;
    uint64_t offset = 0;
    // Bytes a buffering source holds ready after the lookahead: a reader may take them in place,
    // advancing `next` and `offset` together. Sources without a buffer leave both null.
    const uint8_t* next = nullptr;
    const uint8_t* limit = nullptr;
};

class FileInputStream : public InputStream {
public:
    FileInputStream(const std::string& path, ErrorHandler& status);
    ~FileInputStream() override;
    FileInputStream(const FileInputStream&) = delete;
    FileInputStream& operator=(const FileInputStream&) = delete;
    // Reads of a regular file stop at the size it had when opened: its end is known without a read
    // that finds nothing.
    bool read_raw(uint8_t* destination, uint64_t n, uint64_t& got, ErrorHandler& status) override;
    // The first bytes of a file are read into the buffer and looked at there (no lookahead is
    // made for the format's signature).
    bool peek(uint64_t n, const uint8_t*& bytes, uint64_t& available, ErrorHandler& status) override;
    RINDLE_LOAD_PATH_INLINE(file_known_size) bool known_size(uint64_t& size) const override {
        size = size_;
        return sized_;
    }

    bool is_open() const { return descriptor_ >= 0; }

    std::string path;

private:
    // One read of the file (retried when interrupted) of up to `wanted` bytes into `target`; false
    // with the system's reason reported.
    bool read_file(uint8_t* target, size_t wanted, size_t& count, ErrorHandler& status);

    int descriptor_ = -1;
    bool sized_ = false;
    uint64_t size_ = 0;
    uint64_t read_ = 0;  // bytes read_raw gave so far
    // Small requests are served from one larger read, as a buffered file serves them; large ones
    // go to the file directly.
    uint8_t buffer_[4096];
    size_t buffered_begin_ = 0;
    size_t buffered_end_ = 0;
};

// Sink of the writers. `bytes_written` is advanced by the counted writes of the callers, not by
// `write` itself.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    virtual bool write(const uint8_t* data, uint64_t n, ErrorHandler& status) = 0;
    virtual bool flush(ErrorHandler& status) = 0;

    // write, then count; a failure records "write failed" at the count before the call.
    bool write_counted(const uint8_t* data, uint64_t n, ErrorHandler& status, const char* context);
    bool write_counted(const uint8_t* data, uint64_t n, ErrorHandler& status, const std::string& context) {
        return write_counted(data, n, status, context.c_str());
    }

    uint64_t bytes_written = 0;
};

// A layout file written beside the file at its path, which it replaces when closed (see
// core/replacing_file.h); dropped unclosed, it leaves that file as it was.
class FileOutputStream : public OutputStream {
public:
    FileOutputStream(const std::string& path, ErrorHandler& status);
    ~FileOutputStream() override;
    FileOutputStream(const FileOutputStream&) = delete;
    FileOutputStream& operator=(const FileOutputStream&) = delete;
    bool write(const uint8_t* data, uint64_t n, ErrorHandler& status) override;
    bool flush(ErrorHandler& status) override;
    // Flushes, closes and puts the file in its path's place; a failing close is a write error (the
    // data may not have reached the disk), and the file at the path is then left as it was. After any
    // failed write the file is incomplete: close then fails too and leaves the path as it was.
    bool close(ErrorHandler& status);

    bool is_open() const { return descriptor_ >= 0; }

    std::string path;

private:
    // Hands the buffered bytes to the file; a failure records the system's reason.
    bool drain(ErrorHandler& status);
    // All n bytes to the file, in as many system writes as it takes.
    bool write_through(const uint8_t* data, uint64_t n, ErrorHandler& status);

    ReplacingFile replacing_;
    int descriptor_ = -1;
    // Small writes gather here and reach the file together; a large one (the GDSII writer's
    // blocks) goes to the file directly. A whole small library is one system write.
    uint8_t buffer_[4096];
    size_t buffered_ = 0;
    // A system write failed: some bytes never reached the file.
    bool failed_ = false;
};

class MemoryOutputStream : public OutputStream {
public:
    bool write(const uint8_t* data, uint64_t n, ErrorHandler& status) override;
    bool flush(ErrorHandler&) override { return true; }

    std::vector<uint8_t> data;
};

}  // namespace rindle::layout
