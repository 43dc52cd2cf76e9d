#include "fitting/qp_solver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include <Eigen/SparseCholesky>

namespace rindle {

namespace {

using Vector = Eigen::VectorXd;

constexpr double kInfinity = 1e30;  // bounds beyond this are absent
constexpr double kSigma = 1e-6;     // proximal term on x: keeps the system regular for a singular P
constexpr double kAlpha = 1.6;      // over-relaxation
constexpr double kRhoStart = 0.1;
constexpr double kRhoMin = 1e-6;
constexpr double kRhoMax = 1e6;
constexpr double kEqualityRhoScale = 1e3;
constexpr double kAbsoluteTolerance = 1e-7;
constexpr double kRelativeTolerance = 1e-7;
constexpr double kInaccurateFactor = 100.0;  // looser tolerance accepted at the iteration limit
constexpr double kInfeasibleTolerance = 1e-7;
constexpr int kMaxIterations = 10000;
constexpr int kCheckInterval = 5;
constexpr int kAdaptInterval = 25;
constexpr double kAdaptRatio = 5.0;
constexpr int kScalingPasses = 10;
constexpr double kPolishDelta = 1e-10;
constexpr int kPolishRefinements = 100;
constexpr int kPolishInterval = 25;
// Stationarity of a polished solution is limited by the conditioning of P (a Gram matrix of
// nearly collinear responses reaches 1e12 and more); feasibility is not.
constexpr double kPolishDualFactor = 100.0;

double infinity_norm(const Vector& v) { return v.size() == 0 ? 0.0 : v.lpNorm<Eigen::Infinity>(); }

// Ruiz scaling factor of a column or row: empty ones are left alone. The range is wide, since
// the data may be far from 1 on every side (sensitivities of 1e-10 to changes of 1e8).
double scaling_of(double norm) {
    if (!(norm > 0.0)) return 1.0;
    return 1.0 / std::sqrt(std::clamp(norm, 1e-40, 1e40));
}

struct Residuals {
    double primal = 0.0, dual = 0.0;
    double primal_tolerance = 0.0, dual_tolerance = 0.0;
    bool within(double factor) const { return primal <= factor * primal_tolerance && dual <= factor * dual_tolerance; }
};

class AdmmSolver {
public:
    AdmmSolver(const QpSparse& p, const Vector& q, const QpSparse& a, const Vector& l, const Vector& u)
        : n_(a.cols()), m_(a.rows()), q_(q), l_(l), u_(u) {
        // The upper triangle of P, as the upper half of a symmetric matrix.
        p_ = p.triangularView<Eigen::Upper>();
        a_ = a;
        for (Eigen::Index i = 0; i < m_; ++i) {
            l_[i] = std::max(l_[i], -kInfinity);
            u_[i] = std::min(u_[i], kInfinity);
        }
    }

    int run(Vector& result) {
        scale();
        rho_ = kRhoStart;
        if (!build_kkt()) return kQpNotConverged;
        Vector x = Vector::Zero(n_), z = Vector::Zero(m_), y = Vector::Zero(m_);
        Vector rhs(n_ + m_), x_tilde(n_), z_tilde(m_), z_relaxed(m_), z_next(m_), y_next(m_), delta_y(m_);
        int status = kQpNotConverged;
        Residuals residuals;
        for (int iteration = 1; iteration <= kMaxIterations; ++iteration) {
            rhs.head(n_) = kSigma * x - q_;
            rhs.tail(m_) = z - rho_inverse_.cwiseProduct(y);
            const Vector solution = ldlt_.solve(rhs);
            x_tilde = solution.head(n_);
            z_tilde = z + rho_inverse_.cwiseProduct(solution.tail(m_) - y);
            x = kAlpha * x_tilde + (1.0 - kAlpha) * x;
            z_relaxed = kAlpha * z_tilde + (1.0 - kAlpha) * z;
            z_next = (z_relaxed + rho_inverse_.cwiseProduct(y)).cwiseMax(l_).cwiseMin(u_);
            y_next = y + rho_vector_.cwiseProduct(z_relaxed - z_next);
            delta_y = y_next - y;
            z = z_next;
            y = y_next;
            if (!x.allFinite() || !y.allFinite()) return kQpNotConverged;
            if (iteration % kCheckInterval != 0 && iteration != kMaxIterations) continue;
            residuals = measure(x, z, y);
            if (residuals.within(1.0)) {
                status = kQpSolved;
                break;
            }
            // Ill-conditioned P slows the iterations down long before the active rows are clear;
            // the program of the active rows then gives the exact optimum.
            if (iteration % kPolishInterval == 0 && guess_changed(z, y) && polish(x, z, y, nullptr) == kOptimal) {
                result = d_.cwiseProduct(x);
                return result.allFinite() ? kQpSolved : kQpNotConverged;
            }
            if (primal_infeasible(delta_y)) return kQpPrimalInfeasible;
            if (iteration % kAdaptInterval == 0 && !adapt_rho(x, z, y)) return kQpNotConverged;
        }
        if (status != kQpSolved) {
            if (!residuals.within(kInaccurateFactor)) return kQpNotConverged;
            status = kQpSolvedInaccurate;
        }
        polish(x, z, y, &residuals);
        result = d_.cwiseProduct(x);
        return result.allFinite() ? status : kQpNotConverged;
    }

private:
    // Ruiz equilibration of the KKT matrix [[P, A'], [A, 0]], then a cost scaling c.
    void scale() {
        d_ = Vector::Ones(n_);
        e_ = Vector::Ones(m_);
        Vector column(n_), row(m_);
        for (int pass = 0; pass < kScalingPasses; ++pass) {
            column.setZero();
            row.setZero();
            for (Eigen::Index j = 0; j < p_.outerSize(); ++j)
                for (QpSparse::InnerIterator it(p_, j); it; ++it) {
                    const double v = std::abs(it.value());
                    column[j] = std::max(column[j], v);
                    column[it.row()] = std::max(column[it.row()], v);
                }
            for (Eigen::Index j = 0; j < a_.outerSize(); ++j)
                for (QpSparse::InnerIterator it(a_, j); it; ++it) {
                    const double v = std::abs(it.value());
                    column[j] = std::max(column[j], v);
                    row[it.row()] = std::max(row[it.row()], v);
                }
            const Vector dx = column.unaryExpr(&scaling_of);
            const Vector ez = row.unaryExpr(&scaling_of);
            p_ = dx.asDiagonal() * p_ * dx.asDiagonal();
            a_ = ez.asDiagonal() * a_ * dx.asDiagonal();
            q_ = dx.cwiseProduct(q_);
            d_ = d_.cwiseProduct(dx);
            e_ = e_.cwiseProduct(ez);
        }
        // Cost scaling: the larger of the mean column norm of P and the norm of q becomes 1.
        Vector p_column = Vector::Zero(n_);
        for (Eigen::Index j = 0; j < p_.outerSize(); ++j)
            for (QpSparse::InnerIterator it(p_, j); it; ++it) {
                p_column[j] = std::max(p_column[j], std::abs(it.value()));
                p_column[it.row()] = std::max(p_column[it.row()], std::abs(it.value()));
            }
        const double mean = n_ > 0 ? p_column.mean() : 0.0;
        const double norm = std::max(mean, infinity_norm(q_));
        c_ = norm > 0.0 ? 1.0 / std::clamp(norm, 1e-40, 1e40) : 1.0;
        p_ *= c_;
        q_ *= c_;
        for (Eigen::Index i = 0; i < m_; ++i) {
            if (l_[i] > -kInfinity) l_[i] *= e_[i];
            if (u_[i] < kInfinity) u_[i] *= e_[i];
        }
        a_transpose_ = a_.transpose();
    }

    // Per-row step sizes: equality rows stiffer, free rows (both bounds absent) loosest.
    void set_rho_vector() {
        rho_vector_.resize(m_);
        for (Eigen::Index i = 0; i < m_; ++i) {
            if (l_[i] <= -kInfinity && u_[i] >= kInfinity) rho_vector_[i] = kRhoMin;
            else if (u_[i] - l_[i] < 1e-4) rho_vector_[i] = std::min(kEqualityRhoScale * rho_, kRhoMax);
            else rho_vector_[i] = rho_;
        }
        rho_inverse_ = rho_vector_.cwiseInverse();
    }

    // The upper triangle of [[P + sigma I, A'], [A, -diag(1 / rho)]], factorised as L D L'.
    bool build_kkt() {
        set_rho_vector();
        std::vector<Eigen::Triplet<double>> entries;
        entries.reserve((size_t)(p_.nonZeros() + a_.nonZeros() + n_ + m_));
        for (Eigen::Index j = 0; j < p_.outerSize(); ++j)
            for (QpSparse::InnerIterator it(p_, j); it; ++it) entries.emplace_back(it.row(), j, it.value());
        for (Eigen::Index j = 0; j < n_; ++j) entries.emplace_back(j, j, kSigma);
        for (Eigen::Index j = 0; j < a_.outerSize(); ++j)
            for (QpSparse::InnerIterator it(a_, j); it; ++it) entries.emplace_back(j, n_ + it.row(), it.value());
        for (Eigen::Index i = 0; i < m_; ++i) entries.emplace_back(n_ + i, n_ + i, -rho_inverse_[i]);
        kkt_.resize(n_ + m_, n_ + m_);
        kkt_.setFromTriplets(entries.begin(), entries.end());
        kkt_.makeCompressed();
        // Rows ascend within a column, so each constraint's diagonal is its column's last entry.
        diagonal_positions_.resize((size_t)m_);
        for (Eigen::Index i = 0; i < m_; ++i) diagonal_positions_[(size_t)i] = kkt_.outerIndexPtr()[n_ + i + 1] - 1;
        ldlt_.analyzePattern(kkt_);
        ldlt_.factorize(kkt_);
        return ldlt_.info() == Eigen::Success;
    }

    bool refactorise() {
        set_rho_vector();
        for (Eigen::Index i = 0; i < m_; ++i) kkt_.valuePtr()[diagonal_positions_[(size_t)i]] = -rho_inverse_[i];
        ldlt_.factorize(kkt_);
        return ldlt_.info() == Eigen::Success;
    }

    // Residuals and tolerances of the scaled problem, whose data are of order 1 whatever the
    // units of the original (absolute tolerances on those would mean nothing).
    Residuals measure(const Vector& x, const Vector& z, const Vector& y) const {
        const Vector ax = a_ * x;
        const Vector px = p_.selfadjointView<Eigen::Upper>() * x;
        const Vector aty = a_transpose_ * y;
        Residuals r;
        r.primal = infinity_norm(ax - z);
        r.primal_tolerance = kAbsoluteTolerance + kRelativeTolerance * std::max(infinity_norm(ax), infinity_norm(z));
        r.dual = infinity_norm(px + q_ + aty);
        r.dual_tolerance = kAbsoluteTolerance +
                           kRelativeTolerance * std::max({infinity_norm(px), infinity_norm(aty), infinity_norm(q_)});
        return r;
    }

    // A certificate of primal infeasibility in the change of y: A' dy = 0 while
    // u' max(dy, 0) + l' min(dy, 0) < 0, after removing the directions of absent bounds.
    bool primal_infeasible(Vector delta_y) const {
        for (Eigen::Index i = 0; i < m_; ++i) {
            const bool no_upper = u_[i] >= kInfinity, no_lower = l_[i] <= -kInfinity;
            if (no_upper && no_lower) delta_y[i] = 0.0;
            else if (no_upper) delta_y[i] = std::min(delta_y[i], 0.0);
            else if (no_lower) delta_y[i] = std::max(delta_y[i], 0.0);
        }
        const double norm = infinity_norm(delta_y);
        if (!(norm > 1e-30)) return false;
        const Vector aty = a_transpose_ * delta_y;
        if (infinity_norm(aty) > kInfeasibleTolerance * norm) return false;
        double support = 0.0;
        for (Eigen::Index i = 0; i < m_; ++i) {
            if (delta_y[i] > 0.0) support += u_[i] * delta_y[i];
            else if (delta_y[i] < 0.0) support += l_[i] * delta_y[i];
        }
        return support < -kInfeasibleTolerance * norm;
    }

    // rho follows the ratio of the scaled primal and dual residuals.
    bool adapt_rho(const Vector& x, const Vector& z, const Vector& y) {
        if (m_ == 0) return true;
        const Vector ax = a_ * x;
        const Vector px = p_.selfadjointView<Eigen::Upper>() * x;
        const Vector aty = a_transpose_ * y;
        const double primal = infinity_norm(ax - z) / std::max({infinity_norm(ax), infinity_norm(z), 1e-30});
        const double dual =
            infinity_norm(px + q_ + aty) / std::max({infinity_norm(px), infinity_norm(aty), infinity_norm(q_), 1e-30});
        const double proposed = std::clamp(rho_ * std::sqrt(primal / std::max(dual, 1e-30)), kRhoMin, kRhoMax);
        if (!(proposed > kAdaptRatio * rho_ || proposed < rho_ / kAdaptRatio)) return true;
        rho_ = proposed;
        return refactorise();
    }

    // The equality-constrained problem of the rows that the multipliers mark active, solved with
    // a regularised KKT system and iterative refinement; kept only when it is no worse.
    enum PolishResult { kRejected, kKept, kOptimal };

    // Whether the rows that the iterates mark active differ from those of the last polish.
    bool guess_changed(const Vector& z, const Vector& y) {
        std::vector<int> guess((size_t)m_);
        for (Eigen::Index i = 0; i < m_; ++i)
            guess[(size_t)i] = u_[i] - z[i] < y[i] ? 1 : (z[i] - l_[i] < -y[i] ? -1 : 0);
        if (guess == last_guess_) return false;
        last_guess_ = std::move(guess);
        return true;
    }

    // Active rows: their index and which bound holds them (-1 lower, +1 upper, 0 equality).
    struct ActiveRow {
        Eigen::Index row;
        int side;
    };

    double bound_of(const ActiveRow& active) const { return active.side < 0 ? l_[active.row] : u_[active.row]; }

    // x and the multipliers of the active rows from [[P, A_w'], [A_w, 0]] [x; y_w] = [-q; b_w],
    // solved through a regularised factorisation with iterative refinement.
    bool solve_active(const std::vector<ActiveRow>& active, Vector& x, Vector& multipliers) const {
        const Eigen::Index k = (Eigen::Index)active.size();
        std::vector<Eigen::Index> position((size_t)m_, -1);
        for (Eigen::Index r = 0; r < k; ++r) position[(size_t)active[(size_t)r].row] = r;
        std::vector<Eigen::Triplet<double>> entries, reduced_entries;
        for (Eigen::Index j = 0; j < p_.outerSize(); ++j)
            for (QpSparse::InnerIterator it(p_, j); it; ++it) entries.emplace_back(it.row(), j, it.value());
        for (Eigen::Index j = 0; j < n_; ++j) entries.emplace_back(j, j, kPolishDelta);
        for (Eigen::Index j = 0; j < a_.outerSize(); ++j)
            for (QpSparse::InnerIterator it(a_, j); it; ++it) {
                const Eigen::Index r = position[(size_t)it.row()];
                if (r < 0) continue;
                entries.emplace_back(j, n_ + r, it.value());
                reduced_entries.emplace_back(r, j, it.value());
            }
        for (Eigen::Index r = 0; r < k; ++r) entries.emplace_back(n_ + r, n_ + r, -kPolishDelta);
        QpSparse reduced(k, n_);
        reduced.setFromTriplets(reduced_entries.begin(), reduced_entries.end());
        QpSparse kkt(n_ + k, n_ + k);
        kkt.setFromTriplets(entries.begin(), entries.end());
        Eigen::SimplicialLDLT<QpSparse, Eigen::Upper> factor(kkt);
        if (factor.info() != Eigen::Success) return false;
        Vector rhs(n_ + k);
        rhs.head(n_) = -q_;
        for (Eigen::Index r = 0; r < k; ++r) rhs[n_ + r] = bound_of(active[(size_t)r]);
        Vector solution = factor.solve(rhs);
        Vector product(n_ + k);
        double previous = std::numeric_limits<double>::infinity();
        for (int step = 0; step < kPolishRefinements; ++step) {
            product.head(n_) =
                p_.selfadjointView<Eigen::Upper>() * solution.head(n_) + reduced.transpose() * solution.tail(k);
            product.tail(k) = reduced * solution.head(n_);
            const Vector residual = rhs - product;
            const double norm = infinity_norm(residual);
            // Done once the residual is at rounding level or stops shrinking.
            if (!(norm > 1e-15 * std::max(infinity_norm(rhs), 1.0)) || norm > 0.9 * previous) break;
            previous = norm;
            solution += factor.solve(residual);
        }
        if (!solution.allFinite()) return false;
        x = solution.head(n_);
        multipliers = solution.tail(k);
        return true;
    }

    // The rows that the iterates mark active, corrected by a primal-dual active-set search: a
    // multiplier of the wrong sign drops its row, the most violated bound joins. The KKT
    // conditions then hold (feasible, stationary, multipliers of the right signs, active rows on
    // their bounds), so the result is optimal however the rows were guessed. With `admm` null
    // only a verified optimum is kept; otherwise also a result no worse than the iterates.
    PolishResult polish(Vector& x, Vector& z, Vector& y, const Residuals* admm) {
        std::vector<ActiveRow> active;
        for (Eigen::Index i = 0; i < m_; ++i) {
            // An equality row is always active, with either sign.
            if (u_[i] - l_[i] < 1e-4) active.push_back({i, 0});
            else if (u_[i] - z[i] < y[i]) active.push_back({i, 1});
            else if (z[i] - l_[i] < -y[i]) active.push_back({i, -1});
        }
        Vector candidate_x, multipliers;
        // The rows that candidate_x and the multipliers were solved for: when the search runs out
        // of steps right after changing `active`, the checks below must see the solved rows.
        std::vector<ActiveRow> solved;
        const int steps = 2 * (int)m_ + 5;
        for (int step = 0; step < steps; ++step) {
            if (!solve_active(active, candidate_x, multipliers)) return kRejected;
            solved = active;
            const Vector product = a_ * candidate_x;
            const double tolerance = kAbsoluteTolerance + kRelativeTolerance * std::max(infinity_norm(product), 1.0);
            // The most negative multiplier (against its side) leaves first.
            Eigen::Index drop = -1;
            double worst = 0.0;
            for (Eigen::Index r = 0; r < (Eigen::Index)active.size(); ++r) {
                const double signed_value = multipliers[r] * active[(size_t)r].side;
                if (signed_value < worst - 1e-12 * std::max(1.0, infinity_norm(multipliers))) {
                    worst = signed_value;
                    drop = r;
                }
            }
            if (drop >= 0) {
                active.erase(active.begin() + drop);
                continue;
            }
            Eigen::Index add = -1;
            int add_side = 0;
            double violation = tolerance;
            for (Eigen::Index i = 0; i < m_; ++i) {
                if (product[i] - u_[i] > violation) {
                    violation = product[i] - u_[i];
                    add = i;
                    add_side = 1;
                } else if (l_[i] - product[i] > violation) {
                    violation = l_[i] - product[i];
                    add = i;
                    add_side = -1;
                }
            }
            if (add < 0) break;
            active.erase(std::remove_if(active.begin(), active.end(), [&](const ActiveRow& a) { return a.row == add; }),
                         active.end());
            active.push_back({add, add_side});
        }
        if (candidate_x.size() != n_) return kRejected;
        active = std::move(solved);
        Vector polished_y = Vector::Zero(m_);
        for (size_t r = 0; r < active.size(); ++r) {
            if (multipliers[(Eigen::Index)r] * active[r].side < -1e-9 * std::max(1.0, infinity_norm(multipliers)))
                return kRejected;
            polished_y[active[r].row] = multipliers[(Eigen::Index)r];
        }
        const Vector product = a_ * candidate_x;
        const Vector polished_z = product.cwiseMax(l_).cwiseMin(u_);
        const Residuals polished = measure(candidate_x, polished_z, polished_y);
        bool optimal = polished.primal <= polished.primal_tolerance &&
                       polished.dual <= kPolishDualFactor * polished.dual_tolerance;
        for (size_t r = 0; r < active.size() && optimal; ++r)
            optimal = std::abs(product[active[r].row] - bound_of(active[r])) <= polished.primal_tolerance;
        const bool kept = optimal || (admm && polished.primal <= std::max(admm->primal, polished.primal_tolerance) &&
                                      polished.dual <= std::max(admm->dual, polished.dual_tolerance));
        if (!kept) return kRejected;
        x = candidate_x;
        z = polished_z;
        y = polished_y;
        return optimal ? kOptimal : kKept;
    }

    Eigen::Index n_, m_;
    QpSparse p_, a_, a_transpose_, kkt_;
    Vector q_, l_, u_;
    Vector d_, e_;
    double c_ = 1.0;
    double rho_ = kRhoStart;
    Vector rho_vector_, rho_inverse_;
    std::vector<Eigen::Index> diagonal_positions_;
    std::vector<int> last_guess_;
    Eigen::SimplicialLDLT<QpSparse, Eigen::Upper> ldlt_;
};

bool valid_problem(const QpSparse& p, const Eigen::VectorXd& q, const QpSparse& a, const Eigen::VectorXd& l,
                   const Eigen::VectorXd& u) {
    const Eigen::Index n = a.cols(), m = a.rows();
    if (p.rows() != n || p.cols() != n || q.size() != n || l.size() != m || u.size() != m) return false;
    if (!q.allFinite()) return false;
    for (Eigen::Index i = 0; i < m; ++i)
        if (std::isnan(l[i]) || std::isnan(u[i]) || l[i] > u[i]) return false;
    for (Eigen::Index j = 0; j < p.outerSize(); ++j)
        for (QpSparse::InnerIterator it(p, j); it; ++it)
            if (!std::isfinite(it.value())) return false;
    for (Eigen::Index j = 0; j < a.outerSize(); ++j)
        for (QpSparse::InnerIterator it(a, j); it; ++it)
            if (!std::isfinite(it.value())) return false;
    return true;
}

}  // namespace

int solve_qp(const QpSparse& p, const Eigen::VectorXd& q, const QpSparse& a, const Eigen::VectorXd& l,
             const Eigen::VectorXd& u, Eigen::VectorXd& x) {
    try {
        x = Eigen::VectorXd::Zero(a.cols());
        if (!valid_problem(p, q, a, l, u)) return kQpInvalidProblem;
        AdmmSolver solver(p, q, a, l, u);
        return solver.run(x);
    } catch (const std::bad_alloc&) { return kQpAllocationFailed; }
}

}  // namespace rindle
