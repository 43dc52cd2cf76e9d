#pragma once
// Inverse of a dense complex matrix by Gauss-Jordan elimination with partial (row) pivoting: the
// LU factorisation with the largest magnitude of each column as pivot, formed into the inverse as
// it goes. The matrix is held as separate real and imaginary parts, so the row updates run on
// plain arrays of doubles that the compiler vectorises; no threshold or rank test is applied.
#include <cstddef>
#include <vector>

namespace rindle {

class SplitInverse {
public:
    explicit SplitInverse(size_t size) : size_(size), real_(size * size), imag_(size * size), swaps_(size) {}

    // Row-major storage of the matrix, and of its inverse after invert().
    double* real() { return real_.data(); }
    double* imag() { return imag_.data(); }
    // Inverts in place; false when a pivot is exactly zero (the matrix is then left partly
    // eliminated). Non-finite values propagate into the result.
    bool invert();

private:
    size_t size_;
    std::vector<double> real_, imag_;
    std::vector<size_t> swaps_;
};

}  // namespace rindle
