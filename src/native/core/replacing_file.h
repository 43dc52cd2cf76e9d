#pragma once
// A file written beside the file it is to replace, and put in its place only once complete. The
// bytes go to a new file in the target's folder, made exclusively under a name of its own
// ("<target>.tmp.<process>.<count>"), which a rename puts in the target's place on commit; until
// then, and for good after a failed or abandoned write, whatever was at the target is untouched,
// and the new file is removed unless committed. Readers of the target see the old file or the new
// one, never a part of either. The new file is not synchronised to the disk before the rename: a
// write is as durable as a plain write was.
#include <sys/types.h>

#include <cstdio>
#include <iosfwd>
#include <memory>
#include <string>

#include "core/error_handler.h"

namespace rindle {

class ReplacingFile {
public:
    enum class Kind {
        // A file the user names. A symbolic link at the path is followed (as a plain write would)
        // and the file it names is replaced, the link kept. A new file gets the permissions a plain
        // create gives (0666 less the process's umask); a replaced file keeps its permission bits,
        // and its owner and group where the system lets the process give them. A target that may not
        // be written is refused as a plain write refuses it. A target that is not a regular file (a
        // device, a pipe) holds nothing to keep and is written in place.
        UserFile,
        // A file of the module's own (a cache): made for the owner alone (0600), and whatever is at
        // the path, a link included, is replaced by it.
        PrivateFile,
    };

    ReplacingFile() = default;
    ~ReplacingFile() { discard(); }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Makes the new file for `target`; false, with the system's reason recorded against `target`,
    // when no file can be written there.
    bool open(const std::string& target, Kind kind, ErrorHandler& error);

    // The file as a stdio stream, which the caller owns from then on and closes (checking that the
    // close succeeded) before `commit`; null, with the reason recorded, when it cannot be had.
    std::FILE* release_stream(ErrorHandler& error);
    // The file as a descriptor opened for writing, which the caller owns from then on and closes
    // (checking that the close succeeded) before `commit`; -1, with the reason recorded, when it
    // cannot be had.
    int release_descriptor(ErrorHandler& error);
    // The path of the file for streams that open it by name (the new file, or the target when it is
    // written in place); the descriptor held since `open` is closed.
    const std::string& reopen_path();

    // After the caller has flushed and closed the file: puts it in the target's place. False, with
    // the reason recorded against the target and the new file removed, when the rename fails.
    bool commit(ErrorHandler& error);
    // Removes the new file, unless committed (what destruction does).
    void discard();

    bool is_open() const { return opened_; }
    const std::string& target() const { return target_; }

private:
    // The replaced file's owner, group and permission bits, given to the new file before the rename.
    void take_owner_and_mode();

    std::string target_;     // as the caller named it
    std::string final_;      // what the rename replaces: the target with its links followed
    std::string temporary_;  // the new file; empty when written in place
    int descriptor_ = -1;
    bool opened_ = false;
    bool committed_ = false;
    bool keep_owner_ = false;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    mode_t mode_ = 0;
};

// The file of a writing stream that opens its file by name (an object file, a store): a
// ReplacingFile, put in its target's place when the stream has written it all.
class ReplacingStreamFile {
public:
    // Opens `file` for writing (binary) on the new file for `target`; false, with the reason
    // recorded against `target`, when no file can be written there.
    bool open(std::fstream& file, const std::string& target, ErrorHandler& error);
    // After the stream's last write: closes the file and puts it in the target's place, unless the
    // stream failed on the way ("File I/O error.") or an error is recorded. False when not put.
    bool finish(ErrorHandler& error);

private:
    ReplacingFile replacing_;
    std::fstream* file_ = nullptr;
};

// Opens a stream's own file by name: for reading as it is, for writing as the new file that will
// replace it (`replacing` is made for it). False, with the reason recorded against the name, when
// it cannot be opened.
bool open_stream_file(std::fstream& file, const std::string& name, bool write,
                      std::unique_ptr<ReplacingStreamFile>& replacing, ErrorHandler& error);

}  // namespace rindle
