#include "core/replacing_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <utility>
#include <vector>

namespace rindle {

namespace {

// How many taken names the new file steps over before the write gives up (a name is taken by a
// write of another process, by a file a killed one left, or by a link planted there).
constexpr int kNameAttempts = 64;
// The system follows at most this many links on the way to a file.
constexpr int kLinkHops = 40;
// The target's own name is cut to this many bytes in the new file's name, so that with the suffix
// it stays within the 255 bytes a name may take.
constexpr size_t kNameStemBytes = 200;

std::atomic<uint64_t> name_counter{0};

// The process's id, asked of the system once (and again in a child after a fork): it names the
// new files.
std::atomic<pid_t> known_process_id{0};

pid_t process_id() {
    static const bool forgotten_on_fork =
        ::pthread_atfork(nullptr, nullptr, [] { known_process_id.store(0, std::memory_order_relaxed); }) == 0;
    pid_t id = known_process_id.load(std::memory_order_relaxed);
    if (id == 0) {
        id = ::getpid();
        // (Without the handler a child would name its files after its parent: kept unasked.)
        if (forgotten_on_fork) known_process_id.store(id, std::memory_order_relaxed);
    }
    return id;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a write to `path` lands on: links at its last step followed. 0 with `exists` telling
// whether something is there (`info` its status), or the errno value of the failure.
int follow_links(const std::string& path, std::string& resolved, struct stat& info, bool& exists) {
    resolved = path;
    for (int hop = 0;; ++hop) {
        if (::lstat(resolved.c_str(), &info) != 0) {
            if (errno != ENOENT) return errno;
            exists = false;
            return 0;
        }
        if (!S_ISLNK(info.st_mode)) {
            exists = true;
            return 0;
        }
        if (hop == kLinkHops) return ELOOP;
        // The size of a link's text as its status gives it (0 for some of the system's own links);
        // a text that fills the buffer may have been cut, and is read again into a larger one.
        std::vector<char> text(static_cast<size_t>(info.st_size) + 256);
        ssize_t length = 0;
        while ((length = ::readlink(resolved.c_str(), text.data(), text.size())) >= 0 &&
               static_cast<size_t>(length) == text.size())
            text.resize(text.size() * 2);
        if (length < 0) return errno;
        const std::string link(text.data(), static_cast<size_t>(length));
        resolved = !link.empty() && link.front() == '/' ? link : folder_of(resolved) + link;
    }
}

// Makes the new file beside `final_path`; its descriptor, or -1 with errno set.
int make_new_file(const std::string& final_path, mode_t mode, std::string& name) {
    const size_t slash = final_path.rfind('/');
    const size_t stem_start = slash == std::string::npos ? 0 : slash + 1;
    const std::string stem =
        final_path.substr(0, stem_start + std::min(kNameStemBytes, final_path.size() - stem_start)) + ".tmp." +
        std::to_string(process_id()) + ".";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        name = stem + std::to_string(name_counter.fetch_add(1, std::memory_order_relaxed));
        const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (descriptor >= 0) return descriptor;
        if (errno != EEXIST) break;
    }
    name.clear();
    return -1;
}

}  // namespace

bool ReplacingFile::open(const std::string& target, Kind kind, ErrorHandler& error) {
    discard();
    target_ = target;
    final_ = target;
    committed_ = false;
    keep_owner_ = false;
    struct stat info = {};
    bool exists = false;
    if (kind == Kind::UserFile) {
        if (const int failure = follow_links(target, final_, info, exists)) {
            error.set_file_error(failure, target);
            return false;
        }
        if (exists && S_ISDIR(info.st_mode)) {
            error.set_file_error(EISDIR, target);
            return false;
        }
        if (exists && !S_ISREG(info.st_mode)) {
            opened_ = true;  // written in place, opened when the stream is asked for
            return true;
        }
    }
    descriptor_ = make_new_file(final_, kind == Kind::UserFile ? 0666 : 0600, temporary_);
    if (descriptor_ < 0) {
        error.set_file_error(errno, target);
        return false;
    }
    if (exists) {
        owner_ = info.st_uid;
        group_ = info.st_gid;
        mode_ = info.st_mode & 07777;
        struct stat made;
        const bool made_known = ::fstat(descriptor_, &made) == 0;
        // Replacing a file we may not write would undo its protection. The new file is the
        // process's own: when the target has its owner too, and that owner may write it, the
        // target's bits already say yes; otherwise the system is asked.
        const bool owner_writes = made_known && made.st_uid == owner_ && (mode_ & S_IWUSR);
        if (!owner_writes && ::faccessat(AT_FDCWD, final_.c_str(), W_OK, AT_EACCESS) != 0) {
            const int failure = errno;
            discard();
            error.set_file_error(failure, target);
            return false;
        }
        // The new file mostly has the replaced one's owner, group and bits already (a file this
        // process wrote before): then the commit has nothing to give it.
        keep_owner_ = !made_known || made.st_uid != owner_ || made.st_gid != group_ || (made.st_mode & 07777) != mode_;
    }
    opened_ = true;
    return true;
}

std::FILE* ReplacingFile::release_stream(ErrorHandler& error) {
    const int descriptor = release_descriptor(error);
    if (descriptor < 0) return nullptr;
    std::FILE* stream = ::fdopen(descriptor, "wb");
    if (!stream) {
        error.set_file_error(errno, target_);
        ::close(descriptor);
    }
    return stream;
}

int ReplacingFile::release_descriptor(ErrorHandler& error) {
    if (!opened_) return -1;
    errno = 0;
    int descriptor = -1;
    // (A target written in place is opened as a plain write opens it.)
    if (temporary_.empty()) descriptor = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    else descriptor = std::exchange(descriptor_, -1);
    if (descriptor < 0) error.set_file_error(errno, target_);
    return descriptor;
}

const std::string& ReplacingFile::reopen_path() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    return temporary_.empty() ? target_ : temporary_;
}

bool ReplacingFile::commit(ErrorHandler& error) {
    if (!opened_ || committed_) return committed_;
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    if (!temporary_.empty() && keep_owner_) take_owner_and_mode();
    if (!temporary_.empty() && std::rename(temporary_.c_str(), final_.c_str()) != 0) {
        error.set_file_error(errno, target_);
        discard();
        return false;
    }
    committed_ = true;
    temporary_.clear();
    return true;
}

void ReplacingFile::take_owner_and_mode() {
    // Through a descriptor of its own: the file may have been reopened by name and closed.
    const int descriptor = ::open(temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return;
    struct stat info;
    if (::fstat(descriptor, &info) == 0) {
        // The owner first: a change of owner clears the set-user and set-group bits. Both are the
        // replaced file's as far as the system lets the process give them.
        if ((info.st_uid != owner_ || info.st_gid != group_) && ::fchown(descriptor, owner_, group_) != 0)
            (void)::fchown(descriptor, static_cast<uid_t>(-1), group_);
        if ((info.st_mode & 07777) != mode_) (void)::fchmod(descriptor, mode_);
    }
    ::close(descriptor);
}

void ReplacingFile::discard() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    opened_ = false;
}

bool ReplacingStreamFile::open(std::fstream& file, const std::string& target, ErrorHandler& error) {
    file_ = nullptr;
    if (!replacing_.open(target, ReplacingFile::Kind::UserFile, error)) return false;
    errno = 0;
    file.open(replacing_.reopen_path(), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file.is_open()) {
        error.set_file_error(errno, target);
        replacing_.discard();
        return false;
    }
    file_ = &file;
    return true;
}

bool ReplacingStreamFile::finish(ErrorHandler& error) {
    std::fstream* file = std::exchange(file_, nullptr);
    if (!file) return false;
    if (!file->fail()) file->close();  // a failing close fails the stream
    if (!error.has_error() && file->fail()) error.set_error("File I/O error.");
    return !error.has_error() && replacing_.commit(error);
}

bool open_stream_file(std::fstream& file, const std::string& name, bool write,
                      std::unique_ptr<ReplacingStreamFile>& replacing, ErrorHandler& error) {
    if (write) {
        replacing = std::make_unique<ReplacingStreamFile>();
        return replacing->open(file, name, error);
    }
    errno = 0;
    file.open(name, std::ios::in | std::ios::binary);
    if (file.is_open()) return true;
    error.set_file_error(errno, name);
    return false;
}

}  // namespace rindle
