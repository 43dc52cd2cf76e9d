#include "circuit/touchstone_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "circuit/s_matrix.h"
#include "core/replacing_file.h"

namespace rindle {

void s_matrix_to_touchstone(const SMatrix& matrix, const std::string& path, ErrorHandler& error) {
    // One element written for two keys would lose the other's values.
    ElementKey first, second;
    if (matrix.keys_naming_one_element(first, second)) {
        error.set_error(same_element_message(first, second));
        return;
    }
    // The file holds n * n values per frequency for n port keys, a number that follows the highest
    // mode an element key names: one the reader could not take back, or that no memory holds, is
    // refused before the keys are made.
    const uint64_t key_count = matrix.port_key_count();
    const uint64_t count = matrix.frequencies.size();
    const unsigned __int128 value_count = (unsigned __int128)key_count * key_count * std::max<uint64_t>(count, 1);
    if (key_count > kLargestPortMode + 1 || value_count > (UINT64_MAX >> 4)) {
        error.set_error("S matrix of " + std::to_string(key_count) + " port modes is too large for a Touchstone file.");
        return;
    }
    const std::vector<std::string> keys = matrix.port_keys();
    const size_t n = keys.size();
    std::vector<std::complex<double>> values(count * n * n);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            auto found = matrix.elements.find(ElementKey(keys[j], keys[i]));
            if (found == matrix.elements.end()) continue;
            if (found->second.size() != count) {
                error.set_error("Number of frequencies does not match the number of elements in ('" + keys[j] + "', '" +
                                keys[i] + "').");
                return;
            }
            for (size_t k = 0; k < count; ++k) values[(k * n + i) * n + j] = found->second[k];
        }
    }
    write_touchstone_file(path, values, matrix.frequencies, n, error, &keys);
}

namespace {

// A key survives as the rest of a comment line when it holds no control byte and no blank at
// either end (readers strip those).
bool fits_comment_line(const std::string& key) {
    if (key.empty() || key.front() == ' ' || key.back() == ' ') return false;
    for (unsigned char c : key)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

void write_touchstone_file(const std::string& path, const std::vector<std::complex<double>>& values,
                           const std::vector<double>& frequencies, uint64_t port_count, ErrorHandler& error,
                           const std::vector<std::string>* port_keys) {
    const size_t n = port_count;
    const size_t count = frequencies.size();
    if (values.size() != n * n * count) {
        error.set_error("S matrix size (" + std::to_string(values.size()) + ") does not match expected size (" +
                        std::to_string(count) + " * " + std::to_string(n) + " * " + std::to_string(n) + ").");
        return;
    }
    std::vector<std::pair<uint64_t, double>> order(count);
    for (size_t k = 0; k < count; ++k) order[k] = {k, frequencies[k]};
    sort_frequency_indices(order.begin(), order.end());

    // Written beside the file at the path, which it replaces once complete.
    ReplacingFile replacing;
    if (!replacing.open(path, ReplacingFile::Kind::UserFile, error)) return;
    std::FILE* file = replacing.release_stream(error);
    if (!file) return;
    bool written = std::fputs("[Version] 2.0\n", file) >= 0;
    // The keys name the ports in comments, so that readers that know the form keep them; a
    // key that a comment line cannot carry leaves every port unnamed.
    if (port_keys && port_keys->size() == n && std::all_of(port_keys->begin(), port_keys->end(), fits_comment_line)) {
        for (size_t i = 0; written && i < n; ++i)
            written = std::fprintf(file, "! Port[%zu] = %s\n", i + 1, (*port_keys)[i].c_str()) >= 0;
    }
    written = written && std::fprintf(file, "# Hz S RI\n[Number of Ports] %zu", n) >= 0;
    if (n == 2) written = written && std::fputs("\n[Two-Port Data Order] 12_21", file) >= 0;
    written = written && std::fprintf(file, "\n[Number of Frequencies] %zu\n[Network Data]", count) >= 0;
    for (size_t p = 0; written && p < count; ++p) {
        const size_t k = order[p].first;
        written = std::fprintf(file, "\n%.16g", order[p].second) >= 0;
        const std::complex<double>* row = values.data() + k * n * n;
        for (size_t i = 0; written && i < n * n; ++i)
            written = std::fprintf(file, " %.16g %.16g", row[i].real(), row[i].imag()) >= 0;
    }
    written = written && std::fputs("\n[End]\n", file) >= 0;
    // A full disk may only show when the buffer is flushed.
    written = written && std::fflush(file) == 0 && !std::ferror(file);
    bool closed = std::fclose(file) == 0;
    if (!written) error.set_error("Error writing '" + path + "'.");
    else if (!closed) error.set_error("Error closing '" + path + "'.");
    else replacing.commit(error);
}

}  // namespace rindle
