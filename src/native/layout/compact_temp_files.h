#pragma once
// Temporary files of compacting loads. In a given directory a file is created exclusively under a
// fresh name and deleted when it is closed through `close_compact_temp_file` by the thread that
// opened it; without a directory the system's anonymous temporary file is used.
#include <cstdio>
#include <string>

namespace rindle::layout {

// A new, empty file open for reading and writing, or null (errno from the last attempt).
std::FILE* open_compact_temp_file(const std::string& temp_dir);
void close_compact_temp_file(std::FILE* file);

}  // namespace rindle::layout
