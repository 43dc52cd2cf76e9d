/*
 * Changes the residues, and in the feedthrough forms also the constant matrix, of a pole-residue
 * model step by step until its singular values no longer reach 1. Each pass of
 * passivity_correction finds the violating bands from the Hamiltonian eigenvalues, turns each
 * offending singular value into a linear inequality, and solves a quadratic program for the
 * smallest response change that satisfies them. The inequalities are first-order only, so the
 * model is tested again after each step. The helpers share one variable layout: variables are
 * grouped in blocks, and variable b * E + m belongs to block b of element m, with E elements in
 * all. Block order is fixed by block_entries, and the Gram matrix, the constraint matrix and the
 * final update all depend on it.
 */
#include "fitting/passivity_enforcement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Dense>

#include "fitting/eigen_decompositions.h"
#include "fitting/pole_residue_matrix.h"

namespace rindle {

namespace {

using Complex = std::complex<double>;

// Serves both as the result for a correction that did not succeed and, negated, as the open lower
// bound of the constraints.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// What one variable block adds to the real-part row and the imaginary-part row of an element at
// one sample point; the constant-term blocks store only one of the two.
struct BlockEntry {
    // The two values are the real and imaginary parts of the response change caused by a unit
    // change of the block's variable.
    double real_row = 0.0;
    double imag_row = 0.0;
    // A cleared flag keeps the entry out of the sparse sensitivity matrix altogether; block_gram
    // reads it as zero.
    bool real_stored = true;
    bool imag_stored = true;
};

// Emits the blocks in pole order, then the constant term. The complex forms use two blocks per
// pole (real and imaginary part of the residue); the real forms use one per real pole and two per
// conjugate pair, placed where the pole with positive imaginary part stands. For poles -1, -2+3i,
// -2-3i with feedthrough this gives 1 + 2 + 1 = 4 blocks in the real form and 6 + 2 = 8 in the
// complex one. Code that walks the variables must follow the same order.
template <bool real, bool feedthrough>
void block_entries(Complex s, const ComplexVector& poles, std::vector<BlockEntry>& out) {
    out.clear();
    for (const Complex& pole : poles) {
        // Ordinary complex division, which scales its operands so that none overflows.
        const Complex z = Complex(1.0) / (s - pole);
        if constexpr (real) {
            // The pair's blocks already contain this pole's term through w, so emitting it here
            // would count it twice.
            if (pole.imag() < 0.0) continue;
            if (pole.imag() == 0.0) {
                out.push_back({z.real(), z.imag()});
                continue;
            }
            // (x + iy) z + (x - iy) w: the residue of the pole and the conjugate one of its partner.
            const Complex w = Complex(1.0) / (s - std::conj(pole));
            out.push_back({z.real() + w.real(), z.imag() + w.imag()});
            // The factor of y is i(z - w), whose real part is w.imag - z.imag and whose imaginary
            // part is z.real - w.real.
            out.push_back({w.imag() - z.imag(), z.real() - w.real()});
        } else {
            out.push_back({z.real(), z.imag()});
            // A change of the residue's imaginary part contributes i * z, which has real part
            // -z.imag and imaginary part z.real.
            out.push_back({-z.imag(), z.real()});
        }
    }
    // The constant term adds to the response directly, so its real part touches only the real row
    // and its imaginary part only the imaginary row, with weight 1 at any frequency.
    if constexpr (feedthrough) {
        out.push_back({1.0, 0.0, true, false});
        if constexpr (!real) out.push_back({0.0, 1.0, false, true});
    }
}

// The number of blocks depends on the poles and the template flags but not on s, so any sample
// point will do; the computed values are thrown away.
template <bool real, bool feedthrough>
size_t block_count(const ComplexVector& poles) {
    std::vector<BlockEntry> entries;
    block_entries<real, feedthrough>(Complex(0.0, 1.0), poles, entries);
    return entries.size();
}

// The point lies on the negative imaginary axis for a positive frequency: frequency 2 with scaling
// 3 gives -6i. Sensitivities, Gram matrix and response must all use this one mapping, or the
// constraints would describe a different point from the one evaluated.
Complex sample_point(double frequency, double frequency_scaling) {
    return Complex(0.0, (-frequency) * frequency_scaling);
}

// Both sides are column-major, so the values can be read in place; the return type makes the
// result an independent copy that stays valid when the source matrix changes.
Eigen::MatrixXcd to_eigen(const DenseComplexMatrix& matrix) {
    return Eigen::Map<const Eigen::MatrixXcd>(matrix.values.data(), (Eigen::Index)matrix.rows,
                                              (Eigen::Index)matrix.columns);
}

// Blocks of the variable vector in the order of the real form: the partner of each pole with
// positive imaginary part (none for the others).
std::vector<size_t> conjugate_partners(const ComplexVector& poles) {
    // The value poles.size() means no partner. Used as an index into the residue matrices it would
    // select the constant matrix, so the real forms need poles that passed
    // poles_closed_under_conjugation.
    std::vector<size_t> partners(poles.size(), poles.size());
    for (size_t k = 0; k < poles.size(); ++k) {
        if (!(poles[k].imag() > 0.0)) continue;
        for (size_t other = 0; other < poles.size(); ++other) {
            // The match is exact, with no tolerance. Flipping the sign of the real parts
            // beforehand keeps it intact, because both poles of a pair get the same real part.
            if (poles[other].real() == poles[k].real() && poles[other].imag() == -poles[k].imag()) {
                partners[k] = other;
                break;
            }
        }
    }
    return partners;
}

// The program's quadratic term P = Phi' Phi at the given frequencies. Phi repeats one pattern
// for every element (element m's rows meet only element m's columns, with the same values), so
// P is G (x) I_E with G the Gram matrix of one element's blocks; only its upper triangle is kept.
template <bool real, bool feedthrough>
Eigen::MatrixXd block_gram(const std::vector<double>& frequencies, const ComplexVector& poles,
                           double frequency_scaling) {
    const size_t blocks = block_count<real, feedthrough>(poles);
    Eigen::MatrixXd gram = Eigen::MatrixXd::Zero((Eigen::Index)blocks, (Eigen::Index)blocks);
    Eigen::VectorXd real_row((Eigen::Index)blocks), imag_row((Eigen::Index)blocks);
    std::vector<BlockEntry> entries;
    for (double frequency : frequencies) {
        block_entries<real, feedthrough>(sample_point(frequency, frequency_scaling), poles, entries);
        for (size_t b = 0; b < blocks; ++b) {
            real_row[(Eigen::Index)b] = entries[b].real_stored ? entries[b].real_row : 0.0;
            imag_row[(Eigen::Index)b] = entries[b].imag_stored ? entries[b].imag_row : 0.0;
        }
        // Each update adds the outer product of one row with itself. The lower triangle stays
        // zero, so readers must go through the upper self-adjoint view or use only entries with
        // row <= column.
        gram.selfadjointView<Eigen::Upper>().rankUpdate(real_row);
        gram.selfadjointView<Eigen::Upper>().rankUpdate(imag_row);
    }
    return gram;
}

// Spreads each Gram entry over the elements, linking only variables of the same element. With 2
// elements and 3 blocks, the column of block 2, element 1 is 2 * 2 + 1 = 5, and its entries sit in
// rows 1, 3 and 5.
QpSparse kronecker_upper(const Eigen::MatrixXd& gram, uint64_t elements) {
    const Eigen::Index blocks = gram.rows();
    const Eigen::Index e_count = (Eigen::Index)elements;
    QpSparse p(blocks * e_count, blocks * e_count);
    Eigen::VectorXi per_column(blocks * e_count);
    // A column of block b holds the rows of blocks 0 to b, hence b + 1 entries. Reserving them
    // exactly lets the inserts below run without moving stored entries.
    for (Eigen::Index b = 0; b < blocks; ++b) per_column.segment(b * e_count, e_count).setConstant((int)(b + 1));
    p.reserve(per_column);
    for (Eigen::Index b2 = 0; b2 < blocks; ++b2)
        for (Eigen::Index m = 0; m < e_count; ++m)
            for (Eigen::Index b1 = 0; b1 <= b2; ++b1) p.insert(b1 * e_count + m, b2 * e_count + m) = gram(b1, b2);
    p.makeCompressed();
    return p;
}

// x' P x for P = G (x) I_E, element by element.
double quadratic_form(const Eigen::MatrixXd& gram, const Eigen::VectorXd& x, uint64_t elements) {
    const Eigen::Index blocks = gram.rows();
    // Block b of x is a run of E consecutive values, so a column-major view with E rows has one
    // column per block and one row per element.
    const Eigen::Map<const Eigen::MatrixXd> by_element(x.data(), (Eigen::Index)elements, blocks);
    const Eigen::MatrixXd weighted = by_element * gram.selfadjointView<Eigen::Upper>();
    // Summing the products of X G and X entry by entry gives x' P x without forming P. With G =
    // [2] and x = (1, 3) the result is 2 * 1 + 2 * 9 = 20.
    return weighted.cwiseProduct(by_element).sum();
}

// H(s) = D + sum_k R_k / (s - p_k), each quotient as the passivity test forms it.
Eigen::MatrixXcd response_at(Complex s, const ComplexVector& poles, const std::vector<Eigen::MatrixXcd>& residues,
                             const Eigen::MatrixXcd& constant) {
    // Starting from the constant matrix means a model without poles simply returns D.
    Eigen::MatrixXcd h = constant;
    for (size_t k = 0; k < poles.size(); ++k) h += residues[k] * pole_term(s, poles[k]);
    return h;
}

// Rows of the linearised singular values sigma_w >= 1 of a matrix: g = conj(U[i, w]) V[j, w]
// placed by `place` (real part, then minus the imaginary part), the bound 1 - sigma_w - margin.
template <class Place>
void singular_value_rows(const Eigen::MatrixXcd& matrix, double margin, std::vector<double>& bounds, Place place) {
    Eigen::VectorXd sigma;
    Eigen::MatrixXcd u, v;
    jacobi_thin_svd(matrix, sigma, u, v);
    for (Eigen::Index w = 0; w < sigma.size(); ++w) {
        // Written as a negated comparison so that a NaN singular value yields no row.
        if (!(sigma[w] >= 1.0)) continue;
        // The row number is the current length of `bounds`, so a second call with the same vector
        // continues the numbering after the first.
        const Eigen::Index row = (Eigen::Index)bounds.size();
        // The row bounds the first-order change of sigma from above. With sigma = 1.2 and margin
        // 0.01 the bound is -0.21, which aims at 0.99.
        bounds.push_back(1.0 - sigma[w] - margin);
        for (Eigen::Index i = 0; i < matrix.rows(); ++i)
            for (Eigen::Index j = 0; j < matrix.cols(); ++j) {
                // To first order the change of sigma is the sum of Re(g * dH[i, j]), that is
                // g.real * Re(dH) - g.imag * Im(dH). This is why callers negate the imaginary part
                // for the column of the imaginary change.
                const Complex g = std::conj(u(i, w)) * v(j, w);
                place(row, i * matrix.cols() + j, g);
            }
    }
}

bool finite(const Eigen::VectorXd& x) { return x.allFinite(); }

}  // namespace

// Builds the matrix that maps the variables to response changes at the given frequencies.
// Frequency i owns two groups of E rows, real parts then imaginary parts. With E = 4, element 2 at
// frequency 1 has its real row at 2 * 1 * 4 + 2 = 10 and its imaginary row at 3 * 4 + 2 = 14. Only
// the product of `rows` and `columns` matters here.
template <bool real, bool feedthrough>
void residue_sensitivity_matrix(const std::vector<double>& frequencies, const ComplexVector& poles, uint64_t rows,
                                uint64_t columns, QpSparse& matrix, double frequency_scaling) {
    const Eigen::Index e_count = (Eigen::Index)(rows * columns);
    const Eigen::Index f_count = (Eigen::Index)frequencies.size();
    const size_t blocks = block_count<real, feedthrough>(poles);
    matrix.resize(2 * f_count * e_count, (Eigen::Index)blocks * e_count);  // drops every entry
    // The resize has already set the column count, so with no frequencies the result is a matrix
    // of zero rows that still fits into the caller's product.
    if (f_count == 0 || e_count == 0) return;
    std::vector<Complex> samples;
    samples.reserve(frequencies.size());
    for (double frequency : frequencies) samples.push_back(sample_point(frequency, frequency_scaling));
    std::vector<BlockEntry> entries;
    // Only the stored flags are read from this first evaluation; they are the same at each
    // frequency.
    block_entries<real, feedthrough>(samples[0], poles, entries);
    Eigen::VectorXi per_column((Eigen::Index)blocks * e_count);
    // A pole block fills two rows per frequency in each of its columns, a constant-term block only
    // one.
    for (size_t b = 0; b < blocks; ++b)
        per_column.segment((Eigen::Index)b * e_count, e_count)
            .setConstant((int)((entries[b].real_stored + entries[b].imag_stored) * f_count));
    matrix.reserve(per_column);
    for (Eigen::Index i = 0; i < f_count; ++i) {
        block_entries<real, feedthrough>(samples[(size_t)i], poles, entries);
        for (size_t b = 0; b < blocks; ++b) {
            const Eigen::Index column = (Eigen::Index)b * e_count;
            // Going up in frequency, with the real row before the imaginary one, keeps the row
            // numbers of each column increasing, so each insert lands at the end of the reserved
            // space.
            if (entries[b].real_stored)
                for (Eigen::Index m = 0; m < e_count; ++m)
                    matrix.insert(2 * i * e_count + m, column + m) = entries[b].real_row;
            if (entries[b].imag_stored)
                for (Eigen::Index m = 0; m < e_count; ++m)
                    matrix.insert((2 * i + 1) * e_count + m, column + m) = entries[b].imag_row;
        }
    }
}

// The template body lives in this source file, so other translation units can link only against
// the combinations instantiated here.
template void residue_sensitivity_matrix<false, false>(const std::vector<double>&, const ComplexVector&, uint64_t,
                                                       uint64_t, QpSparse&, double);
template void residue_sensitivity_matrix<false, true>(const std::vector<double>&, const ComplexVector&, uint64_t,
                                                      uint64_t, QpSparse&, double);
template void residue_sensitivity_matrix<true, false>(const std::vector<double>&, const ComplexVector&, uint64_t,
                                                      uint64_t, QpSparse&, double);
template void residue_sensitivity_matrix<true, true>(const std::vector<double>&, const ComplexVector&, uint64_t,
                                                     uint64_t, QpSparse&, double);

void thin_svd(const DenseComplexMatrix& matrix, std::vector<double>& values, DenseComplexMatrix& u,
              DenseComplexMatrix& v) {
    Eigen::VectorXd sigma;
    Eigen::MatrixXcd left, right;
    jacobi_thin_svd(to_eigen(matrix), sigma, left, right);
    values.assign(sigma.data(), sigma.data() + sigma.size());
    // Eigen's default storage is column-major like DenseComplexMatrix, so the factors can be
    // copied as flat arrays.
    u = DenseComplexMatrix{(uint64_t)left.rows(), (uint64_t)left.cols(),
                           ComplexVector(left.data(), left.data() + left.size())};
    v = DenseComplexMatrix{(uint64_t)right.rows(), (uint64_t)right.cols(),
                           ComplexVector(right.data(), right.data() + right.size())};
}

// Takes over the finished matrices; `cells` must already hold n_in * n_out entries. Each cell ends
// up with one value per matrix, the constant term last, so a cell that was shorter grows to full
// length.
void residue_matrices_to_grid(const ResidueMatrices& matrices, uint64_t n_in, uint64_t n_out,
                              std::vector<ComplexVector>& cells) {
    for (uint64_t i = 0; i < n_out; ++i)
        for (uint64_t j = 0; j < n_in; ++j) {
            ComplexVector& cell = cells[j + i * n_in];
            cell.resize(matrices.size());
            for (size_t k = 0; k < matrices.size(); ++k) cell[k] = matrices[k].at(i, j);
        }
}

// Writes back the full grid, so an input and output pair that had no entry in `residues` gets one.
// The name order must be the one the grid was built with, since cells are found by position alone.
void grid_to_residues(const std::vector<ComplexVector>& cells, const std::vector<std::string>& inputs,
                      const std::vector<std::string>& outputs, ElementMap& residues) {
    if (inputs.empty() || outputs.empty()) return;
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t j = 0; j < inputs.size(); ++j)
            residues[ElementKey(inputs[j], outputs[i])] = cells[j + i * inputs.size()];
}

// Precondition check for the real forms. Real poles are their own conjugates and are skipped; the
// others need a partner that matches exactly.
bool poles_closed_under_conjugation(const ComplexVector& poles) {
    size_t positive = 0, negative = 0;
    for (const Complex& pole : poles) {
        if (pole.imag() == 0.0) continue;
        if (pole.imag() > 0.0) ++positive;
        else if (pole.imag() < 0.0) ++negative;
        else return false;  // a NaN imaginary part has no conjugate
        const bool paired = std::any_of(poles.begin(), poles.end(), [&](const Complex& other) {
            return other.real() == pole.real() && other.imag() == -pole.imag();
        });
        if (!paired) return false;
    }
    // The pairing search may hit the same partner more than once, so p, p, conj(p) passes it; the
    // counts 2 and 1 reject that list.
    return positive == negative;
}

// Returns 0 when no step was needed, the sum of the RMS response changes of the steps after
// success, and infinity otherwise. `frequencies` only weigh the size of a change; the points where
// constraints apply come from the crossings. Poles are changed in place before anything else is
// decided, whereas cells are written only at the end.
template <bool real, bool feedthrough>
double passivity_correction(ComplexVector& poles, std::vector<ComplexVector>& cells, uint64_t n_in, uint64_t n_out,
                            const std::vector<double>& frequencies, uint64_t max_iterations, double frequency_scaling,
                            double constant_margin, double sample_margin) {
    if (n_in == 0 || n_out == 0) return 0.0;
    // Mirrors poles from the right half-plane to the left, for example 3+4i to -3+4i. This has to
    // come before the matrices, Gram matrix and partners, which are all built from the poles.
    for (Complex& pole : poles) pole = Complex(-std::abs(pole.real()), pole.imag());
    ResidueMatrices matrices;
    build_residue_matrices(poles, cells, n_in, n_out, matrices);
    const size_t n = poles.size();
    const uint64_t elements = n_in * n_out;
    std::vector<double> sigma;
    if constexpr (!feedthrough) {
        // D stays as it is, so it must pass on its own (strictly below 1 when there are poles:
        // a value of 1 makes the Hamiltonian singular). A NaN fails.
        singular_values(matrices.back(), sigma);
        const bool passes =
            std::all_of(sigma.begin(), sigma.end(), [&](double s) { return n > 0 ? s < 1.0 : s <= 1.0; });
        if (!passes) return kInfinity;
        // Without poles the model is just D, which has passed, so there is nothing to correct.
        if (n == 0) return 0.0;
    }

    // Poles and frequencies stay fixed from here on, so the quadratic term is computed once for
    // all iterations. The linear term is zero: without constraints the best change is none.
    const Eigen::MatrixXd gram = block_gram<real, feedthrough>(frequencies, poles, frequency_scaling);
    const QpSparse p = kronecker_upper(gram, elements);
    const Eigen::Index variables = p.cols();
    const Eigen::VectorXd q = Eigen::VectorXd::Zero(variables);
    // Each frequency gives each element two real numbers, the real and the imaginary part.
    const double response_count = 2.0 * (double)frequencies.size() * (double)elements;
    const std::vector<size_t> partners = conjugate_partners(poles);
    const Eigen::Index e_count = (Eigen::Index)elements;

    double accumulated = 0.0;
    uint64_t iteration = 0;
    // A reference into `matrices`, so changes to d reach the Hamiltonian test directly. It stays
    // valid because the vector is not resized afterwards.
    DenseComplexMatrix& d = matrices.back();
    DenseComplexMatrix u, v;
    while (true) {
        if constexpr (feedthrough) {
            thin_svd(d, sigma, u, v);
            Eigen::VectorXd values = Eigen::Map<Eigen::VectorXd>(sigma.data(), (Eigen::Index)sigma.size());
            // Only values of exactly 1 are moved, since they would make the Hamiltonian singular;
            // larger ones are left to the constraints. This shift is not part of the returned sum.
            for (double& value : values)
                if (value == 1.0) value = 1.0 - constant_margin;
            const Eigen::MatrixXcd product = to_eigen(u) * values.asDiagonal() * to_eigen(v).adjoint();
            d.values.assign(product.data(), product.data() + product.size());
        }
        ComplexVector eigenvalues;
        hamiltonian_eigenvalues(poles, matrices, eigenvalues);
        std::vector<double> crossings;
        std::vector<uint64_t> bands;
        if (passivity_violation_bands(poles, matrices, eigenvalues, crossings, bands, frequency_scaling) == 0) break;
        // The test comes before the step, so a limit of 0 only checks the model. Leaving by break
        // rather than return means that the steps made so far still reach the cells.
        if (iteration == max_iterations) {
            accumulated = kInfinity;
            break;
        }

        // Midpoints of the inner bands that hold singular values of at least 1; the outer bands
        // carry D's count and are handled by D's own rows.
        std::vector<double> samples;
        // Band t + 1 lies between crossings t and t + 1. Crossings 1, 3 and 7 with counts 0, 1, 0,
        // 0 give one sample at 2.
        for (size_t t = 0; t + 1 < crossings.size(); ++t)
            if (bands[t + 1] != 0) samples.push_back((crossings[t] + crossings[t + 1]) * 0.5);

        std::vector<Eigen::MatrixXcd> residues;
        residues.reserve(n);
        for (size_t k = 0; k < n; ++k) residues.push_back(to_eigen(matrices[k]));
        const Eigen::MatrixXcd constant = to_eigen(d);
        std::vector<double> bounds;
        std::vector<Eigen::Triplet<double>> sample_entries;
        for (size_t a = 0; a < samples.size(); ++a) {
            const Eigen::MatrixXcd h =
                response_at(sample_point(samples[a], frequency_scaling), poles, residues, constant);
            // These offsets must match the row groups of residue_sensitivity_matrix, because
            // `selection` is multiplied by that matrix below.
            const Eigen::Index real_block = (Eigen::Index)(2 * a) * e_count;
            const Eigen::Index imag_block = (Eigen::Index)(2 * a + 1) * e_count;
            singular_value_rows(h, sample_margin, bounds, [&](Eigen::Index row, Eigen::Index e, Complex g) {
                sample_entries.emplace_back(row, real_block + e, g.real());
                sample_entries.emplace_back(row, imag_block + e, -g.imag());
            });
        }
        const Eigen::Index sample_rows = (Eigen::Index)bounds.size();
        QpSparse selection(sample_rows, (Eigen::Index)(2 * samples.size()) * e_count);
        selection.setFromTriplets(sample_entries.begin(), sample_entries.end());
        QpSparse basis;
        residue_sensitivity_matrix<real, feedthrough>(samples, poles, n_out, n_in, basis, frequency_scaling);
        // Chains two linear maps: `basis` takes variables to response changes at the samples,
        // `selection` takes those to singular value changes. With no samples the product has zero
        // rows.
        const QpSparse sample_constraints = selection * basis;

        // The product is unpacked into triplets so that rows for the constant matrix can be
        // appended before the final matrix is assembled.
        std::vector<Eigen::Triplet<double>> entries;
        entries.reserve((size_t)sample_constraints.nonZeros());
        for (Eigen::Index j = 0; j < sample_constraints.outerSize(); ++j)
            for (QpSparse::InnerIterator it(sample_constraints, j); it; ++it)
                entries.emplace_back(it.row(), j, it.value());
        if constexpr (feedthrough) {
            // In the real form a real pole takes one block and a conjugate pair two, so the pole
            // blocks number exactly n. Poles -1, -2+3i, -2-3i use blocks 0 to 2 and D starts at
            // block 3.
            const Eigen::Index constant_block = (Eigen::Index)(real ? n : 2 * n) * e_count;
            singular_value_rows(constant, constant_margin, bounds, [&](Eigen::Index row, Eigen::Index e, Complex g) {
                entries.emplace_back(row, constant_block + e, g.real());
                if constexpr (!real) entries.emplace_back(row, constant_block + e_count + e, -g.imag());
            });
        }
        const Eigen::Index constraint_rows = (Eigen::Index)bounds.size();
        QpSparse a(constraint_rows, variables);
        a.setFromTriplets(entries.begin(), entries.end());
        const Eigen::VectorXd upper = Eigen::Map<const Eigen::VectorXd>(bounds.data(), constraint_rows);
        // The constraints are one-sided: a singular value may fall further than required.
        const Eigen::VectorXd lower = Eigen::VectorXd::Constant(constraint_rows, -kInfinity);
        Eigen::VectorXd x;
        const int status = solve_qp(p, q, a, lower, upper, x);
        // Only a converged solution is applied; anything else ends the correction with the cells
        // as they were (the stabilised poles stay).
        if (!qp_solution_usable(status) || !finite(x)) return kInfinity;

        for (uint64_t i = 0; i < n_out; ++i) {
            for (uint64_t j = 0; j < n_in; ++j) {
                // The same numbering as in singular_value_rows and in the grid cells: output times
                // n_in plus input.
                const Eigen::Index e = (Eigen::Index)(i * n_in + j);
                if constexpr (real) {
                    // Counts blocks in the order block_entries emits them, advancing by one for a
                    // real pole and by two for a pair.
                    Eigen::Index b = 0;
                    for (size_t k = 0; k < n; ++k) {
                        if (poles[k].imag() < 0.0) continue;
                        const double change = x[b * e_count + e];
                        if (poles[k].imag() == 0.0) {
                            matrices[k].at(i, j) += change;
                            b += 1;
                            continue;
                        }
                        const double imag_change = x[(b + 1) * e_count + e];
                        matrices[k].at(i, j) += Complex(change, imag_change);
                        // The partner gets the conjugate change, so residues that were conjugates
                        // of each other remain so. This is also the response that the pair's two
                        // blocks assumed.
                        matrices[partners[k]].at(i, j) += Complex(change, -imag_change);
                        b += 2;
                    }
                    // After the loop b has passed all pole blocks and points at the constant term.
                    if constexpr (feedthrough) d.at(i, j) += x[b * e_count + e];
                } else {
                    for (size_t k = 0; k < n; ++k)
                        matrices[k].at(i, j) +=
                            Complex(x[(Eigen::Index)(2 * k) * e_count + e], x[(Eigen::Index)(2 * k + 1) * e_count + e]);
                    if constexpr (feedthrough)
                        d.at(i, j) +=
                            Complex(x[(Eigen::Index)(2 * n) * e_count + e], x[(Eigen::Index)(2 * n + 1) * e_count + e]);
                }
            }
        }
        // x' P x is the sum of squared response changes at `frequencies`, so this adds the RMS
        // change of the step. A sum of 0.16 over 4 values gives sqrt(0.04) = 0.2.
        accumulated += std::sqrt(quadratic_form(gram, x, elements) / response_count);
        ++iteration;
    }
    // Reached both when the model tests as passive and when the iteration limit ends the loop; the
    // earlier returns leave the cells as they were.
    residue_matrices_to_grid(matrices, n_in, n_out, cells);
    return accumulated;
}

namespace {

// Runs the correction on a grid copy of the residues and stores it back. The poles are passed by
// reference, so their new real parts land in the model whatever the result. The write-back also
// runs after an infinite result, with whatever the cells then hold.
template <bool real, bool feedthrough>
double enforce_passivity_variant(PoleResidueMatrix& matrix, const std::vector<double>& frequencies,
                                 uint64_t max_iterations, double constant_margin, double sample_margin) {
    std::vector<ComplexVector> cells;
    std::vector<std::string> inputs, outputs;
    residues_to_grid(matrix.residues, cells, inputs, outputs);
    const double result = passivity_correction<real, feedthrough>(matrix.poles, cells, inputs.size(), outputs.size(),
                                                                  frequencies, max_iterations, matrix.frequency_scaling,
                                                                  constant_margin, sample_margin);
    grid_to_residues(cells, inputs, outputs, matrix.residues);
    return result;
}

}  // namespace

double PoleResidueMatrix::enforce_passivity(bool real, bool feedthrough, const std::vector<double>& frequencies,
                                            uint64_t max_iterations, double constant_margin, double sample_margin) {
    // The real forms give each conjugate pair one set of variables; a pole without its exact
    // conjugate has none, so such a model is left as it is.
    if (real && !poles_closed_under_conjugation(poles)) return kInfinity;
    // The flags are template parameters further down, so the choice made at run time is mapped
    // here to one of four instantiations.
    if (real) {
        return feedthrough ? enforce_passivity_variant<true, true>(*this, frequencies, max_iterations, constant_margin,
                                                                   sample_margin)
                           : enforce_passivity_variant<true, false>(*this, frequencies, max_iterations, constant_margin,
                                                                    sample_margin);
    }
    // The complex forms give each pole its own variables, so they need no conjugate partners;
    // conjugate symmetry of the residues is not imposed on the result.
    return feedthrough ? enforce_passivity_variant<false, true>(*this, frequencies, max_iterations, constant_margin,
                                                                sample_margin)
                       : enforce_passivity_variant<false, false>(*this, frequencies, max_iterations, constant_margin,
                                                                 sample_margin);
}

// Instantiates the four combinations for callers outside this source file; the template's
// definition is visible only here.
template double passivity_correction<false, false>(ComplexVector&, std::vector<ComplexVector>&, uint64_t, uint64_t,
                                                   const std::vector<double>&, uint64_t, double, double, double);
template double passivity_correction<false, true>(ComplexVector&, std::vector<ComplexVector>&, uint64_t, uint64_t,
                                                  const std::vector<double>&, uint64_t, double, double, double);
template double passivity_correction<true, false>(ComplexVector&, std::vector<ComplexVector>&, uint64_t, uint64_t,
                                                  const std::vector<double>&, uint64_t, double, double, double);
template double passivity_correction<true, true>(ComplexVector&, std::vector<ComplexVector>&, uint64_t, uint64_t,
                                                 const std::vector<double>&, uint64_t, double, double, double);

}  // namespace rindle
