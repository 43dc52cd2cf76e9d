/*
 * Gives a matching request its name lookups, consistency checks, printed form, equality and deep
 * copy. The name tables are indexed by the numeric values of objective and bends, so their order
 * is tied to those constants. Validation stops at the first problem and leaves its message in the
 * ErrorHandler, while printing and comparing do not require a valid request. The fields are listed
 * by hand in both the comparison and the copy, so a new one has to be added to each.
 */
#include "matching/path_length_matching.h"

#include <set>
#include <sstream>

namespace rindle {

namespace {

const char* const kObjectiveNames[] = {"length", "phase", "group_delay"};
const char* const kBendNames[] = {"free", "equal_added", "equal"};

void write_reals(std::ostream& out, const std::vector<double>& values) {
    out << '(';
    for (size_t i = 0; i < values.size(); ++i) out << (i ? ", " : "") << values[i];
    // The trailing comma makes a single value read as a Python tuple, (5,) rather than (5).
    if (values.size() == 1) out << ',';
    out << ')';
}

// Exact comparison with no tolerance. A NaN makes two lists differ even at the same place in both,
// while 0.0 and -0.0 count as equal.
bool same_reals(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

}  // namespace

// A value outside the table gives an empty string instead of a read past its end.
const char* match_objective_name(uint8_t objective) { return objective < 3 ? kObjectiveNames[objective] : ""; }
const char* bend_contract_name(uint8_t bends) { return bends < 3 ? kBendNames[bends] : ""; }

// Returns the table position, which serves as the objective's value, or -1 for an unknown name.
// The match is exact, so "Phase" is not found.
int match_objective_from_name(const std::string& name) {
    for (int i = 0; i < 3; ++i)
        if (name == kObjectiveNames[i]) return i;
    return -1;
}

int bend_contract_from_name(const std::string& name) {
    for (int i = 0; i < 3; ++i)
        if (name == kBendNames[i]) return i;
    return -1;
}

// A stored tolerance of zero stands for the default of the objective, so it does not ask for an
// exact match.
double PathLengthMatching::effective_tolerance() const {
    if (tolerance > 0) return tolerance;
    if (objective == kMatchGroupDelay) return 0.01;
    if (objective == kMatchPhase) return 0.005;
    return 0.001;
}

bool PathLengthMatching::validate(ErrorHandler& error) const {
    std::set<int64_t> seen;
    for (int64_t net : nets) {
        if (net < 0) {
            error.set_error("Net indices in 'nets' must be non-negative.");
            return false;
        }
        // insert tells whether the number was new, so one pass finds a repeat: 3, 5, 3 fails at
        // the third net.
        if (!seen.insert(net).second) {
            error.set_error("Net index " + std::to_string(net) + " repeated in 'nets'.");
            return false;
        }
    }
    if (frequency < 0) {
        error.set_error("'frequency' cannot be negative.");
        return false;
    }
    // The length objective refuses both an index and a frequency, whereas the two optical
    // objectives need at least one of them.
    if (objective == kMatchLength) {
        if (index) {
            error.set_error("'index' is only used by the optical objectives.");
            return false;
        }
        if (frequency != 0) {
            error.set_error("'frequency' is only used by the optical objectives.");
            return false;
        }
    } else if ((objective == kMatchPhase || objective == kMatchGroupDelay) && !(frequency > 0) && !index) {
        error.set_error(std::string("Objective '") + match_objective_name(objective) +
                        "' requires 'index' -- an interpolator over curvature holding " +
                        (objective == kMatchPhase ? "n_eff" : "n_group") +
                        " values -- or 'frequency', to mode-solve one from the route's own cross-section.");
        return false;
    }
    if (tolerance < 0) {
        error.set_error("'tolerance' cannot be negative.");
        return false;
    }
    if (min_gap < 0) {
        error.set_error("'min_gap' cannot be negative.");
        return false;
    }
    // With no nets there is nothing to count against, so any number of targets and offsets passes.
    if (nets.empty()) return true;
    const size_t n = nets.size();
    // With three nets, none, one or three targets pass and two do not.
    if (target.size() != 0 && target.size() != 1 && target.size() != n) {
        error.set_error("'target' must be a single value or one value per net (" + std::to_string(n) + "), not " +
                        std::to_string(target.size()) + ".");
        return false;
    }
    if (offsets.size() != 0 && offsets.size() != n) {
        error.set_error("'offsets' must have one value per net (" + std::to_string(n) + "), not " +
                        std::to_string(offsets.size()) + ".");
        return false;
    }
    return true;
}

// The short form gives only the net count and the objective. The long form reads like a Python
// constructor call and leaves out offsets, frequency, gap and strictness while they are empty,
// zero or false.
std::string PathLengthMatching::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << "PathLengthMatching " << nets.size() << " net(s), " << match_objective_name(objective);
        return out.str();
    }
    out << "PathLengthMatching(nets=(";
    for (size_t i = 0; i < nets.size(); ++i) out << (i ? ", " : "") << nets[i];
    if (nets.size() == 1) out << ',';
    out << "), target=";
    if (target.empty()) out << "None";
    else if (target.size() == 1) out << target[0];
    else write_reals(out, target);
    if (!offsets.empty()) {
        out << ", offsets=";
        write_reals(out, offsets);
    }
    out << ", objective=\"" << match_objective_name(objective) << '"';
    if (frequency > 0) out << ", frequency=" << frequency;
    // Prints the tolerance in effect rather than the stored one, so 0 with the length objective
    // shows as 0.001.
    out << ", tolerance=" << effective_tolerance() << ", bends=\"" << bend_contract_name(bends) << '"';
    if (min_gap > 0) out << ", min_gap=" << min_gap;
    if (strict) out << ", strict=True";
    out << ')';
    return out.str();
}

bool PathLengthMatching::operator==(const PathLengthMatching& other) const {
    // Besides saving work, this makes a request equal to itself even when it holds a NaN, which
    // the comparisons below would reject.
    if (this == &other) return true;
    if (nets != other.nets || !same_reals(target, other.target) || !same_reals(offsets, other.offsets)) return false;
    if (objective != other.objective || !(frequency == other.frequency) || !(tolerance == other.tolerance))
        return false;
    if (bends != other.bends || !(min_gap == other.min_gap) || strict != other.strict) return false;
    // The same index object, or none on either side, is equal without a look inside. Otherwise
    // both must exist before they are dereferenced and compared by value.
    if (index == other.index) return true;
    return index && other.index && *index == *other.index;
}

std::shared_ptr<PathLengthMatching> deep_copy_path_length_matching(const PathLengthMatching& source, DeepCopyMap& map) {
    auto copy = std::make_shared<PathLengthMatching>();
    copy->nets = source.nets;
    copy->target = source.target;
    copy->offsets = source.offsets;
    copy->objective = source.objective;
    // The copy gets its own interpolator, made with the caller's map, and a missing one stays
    // null. Sharing the pointer would let a change through one request show in the other.
    copy->index = source.index ? deep_copy_interpolator(*source.index, map) : nullptr;
    copy->frequency = source.frequency;
    copy->tolerance = source.tolerance;
    copy->bends = source.bends;
    copy->min_gap = source.min_gap;
    copy->strict = source.strict;
    copy->copy_properties(source);
    return copy;
}

}  // namespace rindle
