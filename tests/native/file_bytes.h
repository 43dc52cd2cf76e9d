#pragma once
// Files with given bytes for the tests of streams and readers: written afresh, or grown at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace rindle::testing {

// Writes `size` bytes to `path` (replacing what was there, or growing it with `append`).
inline void write_file_bytes(const std::filesystem::path& path, const void* data, size_t size, bool append = false) {
    std::FILE* file = std::fopen(path.string().c_str(), append ? "ab" : "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite(data, 1, size, file), size);
    EXPECT_EQ(std::fclose(file), 0);
}

}  // namespace rindle::testing
