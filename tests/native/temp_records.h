#pragma once
// Helpers of the tests of compaction files: a scratch directory that must end up empty, and
// records written to and read from temporary files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "layout/external_sort.h"

namespace rindle::layout::testing {

struct ScratchDir {
    // One per process: test runs of several checkouts may share the temporary directory.
    explicit ScratchDir(const char* name = "tessarindle_sort_test")
        : path(std::filesystem::temp_directory_path() / (std::string(name) + "_" + std::to_string(getpid()))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directory(path);
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
    bool empty() const { return std::filesystem::is_empty(path); }
    std::string str() const { return path.string(); }
    std::filesystem::path path;
};

template <class Record>
TempFile write_records(const std::vector<Record>& records, const std::string& dir) {
    TempFile file(open_compact_temp_file(dir));
    EXPECT_TRUE(file);
    if (!records.empty())
        EXPECT_EQ(std::fwrite(records.data(), sizeof(Record), records.size(), file.get()), records.size());
    return file;
}

template <class Record>
std::vector<Record> read_all(std::FILE* file) {
    std::vector<Record> out;
    Record r;
    while (std::fread(&r, sizeof r, 1, file) == 1) out.push_back(r);
    return out;
}

}  // namespace rindle::layout::testing
