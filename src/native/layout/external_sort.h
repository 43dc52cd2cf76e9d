#pragma once
// External merge sort of fixed-size records in temporary files: runs of at most 16 MiB are sorted
// in memory and merged two at a time through a binary counter of 64 slots, so memory stays
// bounded whatever the record count. Every file of the sort is owned by a handle that closes (and,
// in a temporary directory, deletes) it on every exit.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "core/error_handler.h"
#include "layout/compact_records.h"
#include "layout/compact_temp_files.h"

namespace rindle::layout {

struct TempFileCloser {
    void operator()(std::FILE* file) const { close_compact_temp_file(file); }
};
using TempFile = std::unique_ptr<std::FILE, TempFileCloser>;

inline constexpr uint64_t kSortRunBytes = uint64_t(1) << 24;
inline constexpr size_t kMergeBufferRecords = 4096;

// Writes one origin at the file's position; else "<label>: unable to write temporary origin".
bool write_temporary_origin(std::FILE* file, int64_t x, int64_t y, ErrorHandler& errors, const char* label);

namespace detail {

template <class Record>
class SortedRunReader {
public:
    SortedRunReader(std::FILE* file, ErrorHandler& errors, const char* label)
        : file(file), errors(errors), label(label), buffer(kMergeBufferRecords) {}
    bool next(Record& out) {
        if (position == filled) {
            filled = std::fread(buffer.data(), sizeof(Record), buffer.size(), file);
            position = 0;
            if (filled == 0) {
                if (std::ferror(file)) errors.set_error(std::string(label) + ": unable to read sorted run");
                return false;
            }
        }
        out = buffer[position++];
        return true;
    }

private:
    std::FILE* file;
    ErrorHandler& errors;
    const char* label;
    std::vector<Record> buffer;
    size_t position = 0;
    size_t filled = 0;
};

inline bool rewind_file(std::FILE* file) { return std::fflush(file) == 0 && std::fseek(file, 0, SEEK_SET) == 0; }

// The first and last records of a file positioned at its start, which it is again afterwards; false
// for an empty file or on an error.
template <class Record>
bool edge_records(std::FILE* file, Record& first, Record& last) {
    const bool read = fseeko(file, -off_t(sizeof(Record)), SEEK_END) == 0 &&
                      std::fread(&last, sizeof last, 1, file) == 1 && fseeko(file, 0, SEEK_SET) == 0 &&
                      std::fread(&first, sizeof first, 1, file) == 1;
    return fseeko(file, 0, SEEK_SET) == 0 && read;
}

// Copies every record of `from`, positioned at its start, to `to` in blocks of 4,096 records.
template <class Record>
bool append_run(std::FILE* from, std::FILE* to, ErrorHandler& errors, const char* label) {
    std::vector<Record> block(kMergeBufferRecords);
    for (;;) {
        const size_t n = std::fread(block.data(), sizeof(Record), block.size(), from);
        if (n > 0 && std::fwrite(block.data(), sizeof(Record), n, to) != n) {
            errors.set_error(std::string(label) + ": unable to write merge output");
            return false;
        }
        if (n < block.size()) break;
    }
    if (!std::ferror(from)) return true;
    errors.set_error(std::string(label) + ": unable to read sorted run");
    return false;
}

// True when the file, already flushed, is at least `count` records of `size` bytes long; the
// position is at the start afterwards.
inline bool file_holds_records(std::FILE* file, uint64_t count, size_t size) {
    if (fseeko(file, 0, SEEK_END) != 0) return false;
    const off_t length = ftello(file);
    if (fseeko(file, 0, SEEK_SET) != 0 || length < 0) return false;
    return count <= uint64_t(length) / size;
}

}  // namespace detail

inline bool rewind_temporary_file(std::FILE* file) { return detail::rewind_file(file); }

// Writes records through a buffer of 4,096 records; a short write records `failure` and makes
// `add` and `flush` false. Records still buffered are written by `flush` only.
template <class Record>
class RecordFileWriter {
public:
    RecordFileWriter(std::FILE* file, ErrorHandler& errors, std::string failure)
        : file(file), errors(errors), failure(std::move(failure)) {
        buffer.reserve(kMergeBufferRecords);
    }
    bool add(const Record& record) {
        buffer.push_back(record);
        return buffer.size() < kMergeBufferRecords || flush();
    }
    bool flush() {
        if (buffer.empty()) return true;
        if (std::fwrite(buffer.data(), sizeof(Record), buffer.size(), file) != buffer.size()) {
            errors.set_error(failure);
            return false;
        }
        buffer.clear();
        return true;
    }

private:
    std::FILE* file;
    ErrorHandler& errors;
    std::string failure;
    std::vector<Record> buffer;
};

// The buffered form of `write_temporary_origin`: the same message on a failed write.
class OriginFileWriter : public RecordFileWriter<OriginRecord> {
public:
    OriginFileWriter(std::FILE* file, ErrorHandler& errors, const char* label)
        : RecordFileWriter(file, errors, std::string(label) + ": unable to write temporary origin") {}
    bool add(int64_t x, int64_t y) { return RecordFileWriter::add(OriginRecord{x, y}); }
};

// Reads exactly `count` records of a file through a buffer of 4,096 records. `next` is false at
// the end of the count and on a short read, after which `failed` is true: a file never yields
// more records than were written to it, nor fewer without an error.
template <class Record>
class RecordFileReader {
public:
    RecordFileReader(std::FILE* file, uint64_t count) : file(file), left(count) {}
    bool next(Record& out) {
        if (position == filled) {
            if (left == 0 || failure) return false;
            if (buffer.empty()) buffer.resize(static_cast<size_t>(std::min<uint64_t>(left, kMergeBufferRecords)));
            const size_t wanted = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
            filled = std::fread(buffer.data(), sizeof(Record), wanted, file);
            position = 0;
            if (filled != wanted) {
                failure = true;
                filled = 0;
                return false;
            }
            left -= wanted;
        }
        out = buffer[position++];
        return true;
    }
    bool failed() const { return failure; }

private:
    std::FILE* file;
    uint64_t left;
    std::vector<Record> buffer;
    size_t position = 0;
    size_t filled = 0;
    bool failure = false;
};

// Merges two sorted files positioned at their start into a new one positioned at its start; equal
// records come from the first input first. Null after recording the error.
template <class Record, class Less>
TempFile merge_sorted_runs(std::FILE* first, std::FILE* second, const Less& less, ErrorHandler& errors,
                           const char* label, const std::string& temp_dir) {
    TempFile output(open_compact_temp_file(temp_dir));
    if (!output) {
        errors.set_error(std::string(label) + ": unable to create merge output");
        return nullptr;
    }
    // Runs that do not overlap are joined in block copies: the merge would give the same order.
    Record first_head, first_tail, second_head, second_tail;
    if (detail::edge_records(first, first_head, first_tail) && detail::edge_records(second, second_head, second_tail)) {
        std::FILE* lower = !less(second_head, first_tail) ? first : less(second_tail, first_head) ? second : nullptr;
        if (lower) {
            if (!detail::append_run<Record>(lower, output.get(), errors, label) ||
                !detail::append_run<Record>(lower == first ? second : first, output.get(), errors, label))
                return nullptr;
            if (!detail::rewind_file(output.get())) {
                errors.set_error(std::string(label) + ": unable to rewind merge output");
                return nullptr;
            }
            return output;
        }
    }
    detail::SortedRunReader<Record> a(first, errors, label), b(second, errors, label);
    RecordFileWriter<Record> writer(output.get(), errors, std::string(label) + ": unable to write merge output");
    Record head_a{}, head_b{};
    bool has_a = a.next(head_a);
    bool has_b = !errors.has_error() && b.next(head_b);
    while (!errors.has_error()) {
        if (!has_a && !has_b) {
            if (!writer.flush()) return nullptr;
            if (!detail::rewind_file(output.get())) {
                errors.set_error(std::string(label) + ": unable to rewind merge output");
                return nullptr;
            }
            return output;
        }
        if (!has_a || (has_b && less(head_b, head_a))) {
            if (!writer.add(head_b)) return nullptr;
            has_b = b.next(head_b);
        } else {
            if (!writer.add(head_a)) return nullptr;
            has_a = a.next(head_a);
        }
    }
    return nullptr;
}

// Sorts the first `count` records of `input` into a new temporary file positioned at its start.
// `run_records` is the run length (16 MiB of records unless a test lowers it). Null after
// recording the error; no temporary file of the sort is left behind then.
template <class Record, class Less>
TempFile external_sort(std::FILE* input, uint64_t count, const Less& less, const char* label, ErrorHandler& errors,
                       const std::string& temp_dir, uint64_t run_records = kSortRunBytes / sizeof(Record)) {
    if (!detail::rewind_file(input)) {
        errors.set_error(std::string(label) + ": unable to rewind input");
        return nullptr;
    }
    // A count beyond what the file holds fails before any buffer is sized by it.
    if (!detail::file_holds_records(input, count, sizeof(Record))) {
        errors.set_error(std::string(label) + ": unable to read sort input");
        return nullptr;
    }
    std::array<TempFile, 64> slots;  // slot k: the merge of 2^k runs
    std::vector<Record> buffer;
    for (uint64_t remaining = count; remaining > 0;) {
        const uint64_t n = std::min(remaining, run_records);
        buffer.assign(n, Record{});
        if (std::fread(buffer.data(), sizeof(Record), n, input) != n) {
            errors.set_error(std::string(label) + ": unable to read sort input");
            return nullptr;
        }
        if (!std::is_sorted(buffer.begin(), buffer.end(), less)) std::sort(buffer.begin(), buffer.end(), less);
        TempFile run(open_compact_temp_file(temp_dir));
        if (!run || std::fwrite(buffer.data(), sizeof(Record), n, run.get()) != n || !detail::rewind_file(run.get())) {
            errors.set_error(std::string(label) + ": unable to create sorted run");
            return nullptr;
        }
        size_t k = 0;
        for (; k < slots.size() && slots[k]; ++k) {
            TempFile held = std::move(slots[k]);
            run = merge_sorted_runs<Record>(held.get(), run.get(), less, errors, label, temp_dir);
            if (!run) return nullptr;
        }
        if (k == slots.size()) {
            errors.set_error(std::string(label) + ": sort input exceeds supported record count");
            return nullptr;
        }
        slots[k] = std::move(run);
        std::vector<Record>().swap(buffer);
        remaining -= n;
    }
    TempFile result;
    for (TempFile& slot : slots) {
        if (!slot) continue;
        if (!result) {
            result = std::move(slot);
            continue;
        }
        TempFile held = std::move(slot);
        result = merge_sorted_runs<Record>(result.get(), held.get(), less, errors, label, temp_dir);
        if (!result) return nullptr;
    }
    if (!result) {
        result.reset(open_compact_temp_file(temp_dir));
        if (!result) errors.set_error(std::string(label) + ": unable to create empty sort output");
    }
    return result;
}

}  // namespace rindle::layout
