/*
 * Moves bytes between layout files and the readers and writers, with small buffers on both sides
 * and errors that name a byte position. Input passes from FileInputStream::read_raw through the
 * lookahead that peek may fill; read_exact and read_some empty that lookahead first and advance
 * `offset`, which read_raw leaves alone. Output gathers in a buffer that is drained when a write
 * does not fit, on flush and on close. Only a successful FileOutputStream::close puts the new file
 * at its path, so a writer has to call it and check its result.
 */
#include "layout/layout_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/load_path.h"

namespace rindle::layout {

// The first error stays: a general message from a caller further up cannot replace the precise one
// recorded where the failure happened.
void report_stream_error(ErrorHandler& status, uint64_t offset, const std::string& context, const std::string& detail) {
    if (status.has_error()) return;
    status.set_error(context + " at byte " + std::to_string(offset) + ": " + detail);
}

// Each pass takes the lookahead and then one source read, so short reads are tolerated and only a
// pass that delivers nothing means the end. With 13 bytes held, n = 20 and 3 bytes left in the
// source, the first pass delivers 16 and the second none: "truncated input" is reported at
// `start`, though `offset` has moved on by 16.
bool InputStream::read_exact(uint8_t* destination, uint64_t n, ErrorHandler& status, const std::string& context) {
    const uint64_t start = offset;
    uint64_t done = 0;
    while (done < n) {
        uint64_t delivered = 0;
        const uint64_t available = lookahead.size() - lookahead_pos;
        if (available > 0) {
            const uint64_t take = std::min(available, n - done);
            std::memcpy(destination + done, lookahead.data() + lookahead_pos, take);
            lookahead_pos += take;
            offset += take;
            done += take;
            delivered += take;
            // Resetting a used-up lookahead keeps it from growing over the life of the stream and
            // makes the "nothing held" test a plain comparison of position and size.
            if (lookahead_pos == lookahead.size()) {
                lookahead.clear();
                lookahead_pos = 0;
            }
        }
        if (done < n) {
            uint64_t got = 0;
            if (!read_raw(destination + done, n - done, got, status)) return false;
            offset += got;
            done += got;
            delivered += got;
        }
        if (delivered == 0) {
            report_stream_error(status, start, context, "truncated input");
            return false;
        }
    }
    return true;
}

RINDLE_LOAD_PATH bool InputStream::read_some(uint8_t* destination, uint64_t n, uint64_t& got, ErrorHandler& status) {
    got = 0;
    const uint64_t available = lookahead.size() - lookahead_pos;
    if (available > 0) {
        const uint64_t take = std::min(available, n);
        std::memcpy(destination, lookahead.data() + lookahead_pos, take);
        lookahead_pos += take;
        offset += take;
        got = take;
        if (lookahead_pos == lookahead.size()) {
            lookahead.clear();
            lookahead_pos = 0;
        }
    }
    if (got == n) return true;
    uint64_t more = 0;
    const bool ok = read_raw(destination + got, n - got, more, status);
    // Counted even when the read failed, because read_raw may have delivered bytes before its
    // error and `offset` has to match what was consumed.
    offset += more;
    got += more;
    return ok;
}

RINDLE_LOAD_PATH bool InputStream::peek(uint64_t n, const uint8_t*& bytes, uint64_t& available, ErrorHandler& status) {
    // Reads only what is missing, at most 64 bytes at a time, and appends it to the lookahead.
    // `offset` stays put because these bytes still count as unread. The insert may move the
    // storage, so `bytes` is taken after the loop.
    while (lookahead.size() - lookahead_pos < n) {
        uint8_t scratch[64];
        const uint64_t missing = std::min<uint64_t>(n - (lookahead.size() - lookahead_pos), sizeof(scratch));
        uint64_t got = 0;
        if (!read_raw(scratch, missing, got, status)) return false;
        if (got == 0) break;
        lookahead.insert(lookahead.end(), scratch, scratch + got);
    }
    available = std::min<uint64_t>(n, lookahead.size() - lookahead_pos);
    bytes = lookahead.data() + lookahead_pos;
    return true;
}

namespace {

std::string file_context(const std::string& path) { return "layout file " + path; }

std::string system_error_text(int number) { return std::strerror(number); }

// The most one read asks of the system (it gives at most about 2 GiB at once on Linux).
constexpr uint64_t kLargestRead = uint64_t(1) << 30;

}  // namespace

RINDLE_LOAD_PATH FileInputStream::FileInputStream(const std::string& path_, ErrorHandler& status) : path(path_) {
    errno = 0;
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor_ < 0) {
        status.set_file_error(errno, path);
        return;
    }
    struct stat status_of_file;
    // If fstat fails or the path is not a regular file, such as a pipe, the size stays unknown and
    // reads go on until the system returns 0 bytes.
    const bool known = fstat(descriptor_, &status_of_file) == 0;
    // A directory opens, but its first read would fail.
    if (known && S_ISDIR(status_of_file.st_mode)) {
        ::close(descriptor_);
        descriptor_ = -1;
        status.set_file_error(EISDIR, path);
        return;
    }
    if (known && S_ISREG(status_of_file.st_mode)) {
        sized_ = true;
        size_ = static_cast<uint64_t>(status_of_file.st_size);
    }
}

RINDLE_LOAD_PATH FileInputStream::~FileInputStream() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

RINDLE_LOAD_PATH bool FileInputStream::read_file(uint8_t* target, size_t wanted, size_t& count, ErrorHandler& status) {
    ssize_t done = 0;
    // A signal can interrupt the call before any byte arrives; that is no error, so the same read
    // is issued again.
    do {
        errno = 0;
        done = ::read(descriptor_, target, wanted);
    } while (done < 0 && errno == EINTR);
    if (done < 0) {
        report_stream_error(status, offset, file_context(path), system_error_text(errno));
        return false;
    }
    count = static_cast<size_t>(done);
    return true;
}

// Serves a request from the buffer first, then picks a route for the rest. With 100 bytes buffered
// and n = 5000, 100 are copied and the remaining 4900, being at least 4096, are read straight into
// the destination; a rest of 10 would refill the buffer and be copied from there.
RINDLE_LOAD_PATH bool FileInputStream::read_raw(uint8_t* destination, uint64_t n, uint64_t& got, ErrorHandler& status) {
    got = 0;
    if (descriptor_ < 0) {
        report_stream_error(status, offset, file_context(path), "file is not open");
        return false;
    }
    if (sized_) {
        if (read_ >= size_) return true;
        // The buffer may hold bytes past `size_` if the file grew after opening; this cap keeps
        // them from being delivered. It cannot underflow, as `read_` is below `size_` here.
        n = std::min(n, size_ - read_);
    }
    while (got < n) {
        if (buffered_begin_ < buffered_end_) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(n - got, buffered_end_ - buffered_begin_));
            std::memcpy(destination + got, buffer_ + buffered_begin_, take);
            buffered_begin_ += take;
            got += take;
            continue;
        }
        const bool direct = n - got >= sizeof(buffer_);
        uint8_t* target = direct ? destination + got : buffer_;
        const size_t wanted = direct ? static_cast<size_t>(std::min<uint64_t>(n - got, kLargestRead)) : sizeof(buffer_);
        size_t count = 0;
        if (!read_file(target, wanted, count, status)) {
            // Bytes delivered before the failure still count, so `read_` agrees with the `got` the
            // caller sees.
            read_ += got;
            return false;
        }
        // A file that shrank after opening ends here, before `size_`; the caller sees got < n, the
        // sign for the end of the data.
        if (count == 0) break;
        if (direct) {
            got += static_cast<uint64_t>(count);
        } else {
            buffered_begin_ = 0;
            buffered_end_ = static_cast<size_t>(count);
        }
    }
    read_ += got;
    return true;
}

RINDLE_LOAD_PATH bool FileInputStream::peek(uint64_t n, const uint8_t*& bytes, uint64_t& available,
                                            ErrorHandler& status) {
    // At the start of a file of known size, one read into the buffer, which read_raw then serves
    // from: the bytes are looked at where they lie.
    if (lookahead_pos == lookahead.size() && descriptor_ >= 0 && sized_ && read_ == 0 && buffered_end_ == 0) {
        size_t count = 0;
        if (!read_file(buffer_, sizeof(buffer_), count, status)) return false;
        buffered_begin_ = 0;
        buffered_end_ = count;
        // `read_` and `offset` are left unchanged, so the same bytes are delivered by the next
        // read. If the system gave less than was asked for, the general peek below takes over and
        // collects these buffered bytes through read_raw.
        const uint64_t held = std::min<uint64_t>(static_cast<uint64_t>(count), size_);
        if (held >= std::min(n, size_)) {
            bytes = buffer_;
            available = std::min(n, held);
            return true;
        }
    }
    return InputStream::peek(n, bytes, available, status);
}

bool OutputStream::write_counted(const uint8_t* data, uint64_t n, ErrorHandler& status, const char* context) {
    const uint64_t before = bytes_written;
    if (write(data, n, status)) {
        bytes_written += n;
        return true;
    }
    if (!status.has_error()) report_stream_error(status, before, context, "write failed");
    return false;
}

FileOutputStream::FileOutputStream(const std::string& path_, ErrorHandler& status) : path(path_) {
    // From here this object closes the descriptor, while `replacing_` keeps the task of putting
    // the file in place. If opening failed, the descriptor stays -1 and later writes report that
    // the file is not open.
    if (replacing_.open(path, ReplacingFile::Kind::UserFile, status))
        descriptor_ = replacing_.release_descriptor(status);
}

FileOutputStream::~FileOutputStream() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool FileOutputStream::write_through(const uint8_t* data, uint64_t n, ErrorHandler& status) {
    while (n > 0) {
        errno = 0;
        const ssize_t count = ::write(descriptor_, data, static_cast<size_t>(std::min<uint64_t>(n, kLargestRead)));
        if (count < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as an input/output error, as retrying it could loop forever.
        if (count <= 0) {
            failed_ = true;
            // The position is the callers' count of bytes written, which can include bytes that
            // were still in the buffer, so it need not be where the system write stopped.
            report_stream_error(status, bytes_written, file_context(path), system_error_text(count < 0 ? errno : EIO));
            return false;
        }
        data += count;
        n -= static_cast<uint64_t>(count);
    }
    return true;
}

bool FileOutputStream::drain(ErrorHandler& status) {
    // The buffer counts as empty even if the write fails; the lost bytes are remembered through
    // `failed_`, which makes close refuse the file.
    const size_t n = std::exchange(buffered_, 0);
    return write_through(buffer_, n, status);
}

bool FileOutputStream::write(const uint8_t* data, uint64_t n, ErrorHandler& status) {
    if (descriptor_ < 0) {
        report_stream_error(status, bytes_written, file_context(path), "file is not open");
        return false;
    }
    // With 4000 bytes buffered, 96 are free: a write of 200 drains the 4000 and then starts the
    // buffer anew, while one of 4096 or more goes to the file directly. Draining first keeps the
    // bytes in order.
    if (n <= sizeof(buffer_) - buffered_) {
        if (n > 0) std::memcpy(buffer_ + buffered_, data, static_cast<size_t>(n));
        buffered_ += static_cast<size_t>(n);
        return true;
    }
    if (!drain(status)) return false;
    if (n >= sizeof(buffer_)) return write_through(data, n, status);
    std::memcpy(buffer_, data, static_cast<size_t>(n));
    buffered_ = static_cast<size_t>(n);
    return true;
}

bool FileOutputStream::flush(ErrorHandler& status) {
    if (descriptor_ < 0) {
        report_stream_error(status, bytes_written, file_context(path), "file is not open");
        return false;
    }
    return drain(status);
}

bool FileOutputStream::close(ErrorHandler& status) {
    if (descriptor_ < 0) {
        report_stream_error(status, bytes_written, file_context(path), "file is not open");
        return false;
    }
    // After a failed write nothing more is sent, but the descriptor is still closed below. Setting
    // it to -1 keeps the destructor from closing it again.
    const bool drained = !failed_ && drain(status);
    errno = 0;
    const int result = ::close(std::exchange(descriptor_, -1));
    if (!drained) {
        if (!status.has_error())
            report_stream_error(status, bytes_written, file_context(path), "an earlier write failed");
        return false;
    }
    if (result != 0) {
        report_stream_error(status, bytes_written, file_context(path), system_error_text(errno));
        return false;
    }
    // Reached only once all bytes were accepted and the descriptor closed without error.
    return replacing_.commit(status);
}

bool MemoryOutputStream::write(const uint8_t* bytes, uint64_t n, ErrorHandler&) {
    data.insert(data.end(), bytes, bytes + n);
    return true;
}

}  // namespace rindle::layout
