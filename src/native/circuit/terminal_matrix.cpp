/*
 * Holds the behaviour shared by the Z, Y and MNA matrices: copying, printing, symmetrizing,
 * validating and comparing, with the tag supplying only the names and the kind. Elements,
 * terminals and frequencies are public and can be changed independently, so check_elements is
 * where their agreement is tested. The template bodies live here and are instantiated at the end
 * for the three tags.
 */
#include "circuit/terminal_matrix.h"

#include <algorithm>
#include <sstream>
#include <unordered_set>

#include "circuit/shared_maps_equal.h"
#include "paths/interpolator.h"
#include "ports/terminal.h"

namespace rindle {

// The new matrix points to the same Terminal objects, so a change made to a terminal through
// either matrix shows in both. Properties are copied by a separate call.
template <class Tag>
std::shared_ptr<TerminalMatrix<Tag>> TerminalMatrix<Tag>::copy() const {
    auto result = std::make_shared<TerminalMatrix>(*this);
    result->copy_properties(*this);
    return result;
}

template <class Tag>
std::vector<std::string> TerminalMatrix<Tag>::terminal_names() const {
    std::vector<std::string> names;
    names.reserve(terminals.size());
    for (const auto& entry : terminals) names.push_back(entry.first);
    return names;  // map order is already the byte order
}

// The short form gives only the noun and the number of terminals; the repr form writes out all
// frequencies, elements and terminals, with None for a null terminal.
template <class Tag>
std::string TerminalMatrix<Tag>::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << Tag::noun << " with " << terminals.size() << " terminals";
        return out.str();
    }
    out << Tag::type_name << "(frequencies=";
    write_double_vector(out, frequencies);
    out << ", elements={";
    write_named_complex_vectors(out, elements);
    out << "}, terminals={";
    bool first = true;
    for (const auto& [name, terminal] : terminals) {
        if (!first) out << ", ";
        first = false;
        out << '\'' << name << "': " << (terminal ? terminal->to_string(true) : std::string("None"));
    }
    out << "})";
    return out.str();
}

// Diagonal elements stay as they are. A lone (a, b) is copied to (b, a); when both exist, each
// receives their mean, so 2 and 4+2i both become 3+1i.
template <class Tag>
void TerminalMatrix<Tag>::force_symmetric() {
    // Both sets are collected before anything changes, so a mirrored pair is never averaged.
    std::unordered_set<TerminalPair, StringPairHash> missing;
    // Only the key whose first name is the smaller goes in, so each transposed pair is handled
    // once.
    std::unordered_set<TerminalPair, StringPairHash> to_average;
    for (const auto& entry : elements) {
        const TerminalPair& key = entry.first;
        if (key.first == key.second) continue;
        if (elements.count(TerminalPair(key.second, key.first)) == 0) missing.insert(key);
        else if (key.first < key.second) to_average.insert(key);
    }
    // Inserting into a std::map leaves its existing elements in place, so the source found by at()
    // stays valid while the mirrored entry is created.
    for (const TerminalPair& key : missing) elements[TerminalPair(key.second, key.first)] = elements.at(key);
    for (const TerminalPair& key : to_average) {
        auto& forward = elements.at(key);
        auto& backward = elements.at(TerminalPair(key.second, key.first));
        const size_t count = frequencies.size();
        // The mean starts as zeros, one per frequency. Where either vector is shorter than that,
        // the remaining samples stay zero, and both elements end up with the length of the
        // frequency list.
        std::vector<std::complex<double>> mean(count);
        for (size_t k = 0; k < count && k < forward.size() && k < backward.size(); ++k)
            mean[k] = {(backward[k].real() + forward[k].real()) * 0.5, (backward[k].imag() + forward[k].imag()) * 0.5};
        forward = mean;
        backward = std::move(mean);
    }
}

// The length is tested before the names, so an element wrong in both ways is reported for its
// length. A name counts as known even when its terminal is null.
template <class Tag>
bool TerminalMatrix<Tag>::check_elements(ErrorHandler& error) const {
    for (const auto& [key, values] : elements) {
        const std::string label = std::string(Tag::type_name) + " elements['" + key.first + "', '" + key.second + "']";
        if (values.size() != frequencies.size()) {
            error.set_error(label + " has length " + std::to_string(values.size()) + ", but 'frequencies' has length " +
                            std::to_string(frequencies.size()) + ": same size expected.");
            return false;
        }
        if (terminals.count(key.first) == 0 || terminals.count(key.second) == 0) {
            error.set_error(label + " names a terminal that is not in 'terminals'.");
            return false;
        }
    }
    return true;
}

// A matrix compared with itself is equal at once, even if it holds NaN; two separate matrices with
// NaN at the same place are not.
template <class Tag>
bool terminal_matrices_equal(const TerminalMatrix<Tag>& a, const TerminalMatrix<Tag>& b) {
    if (&a == &b) return true;
    // Samples compare exactly, part by part (a NaN never equals itself).
    if (a.frequencies != b.frequencies || a.elements != b.elements) return false;
    return terminal_maps_equal(a.terminals, b.terminals);
}

bool terminal_maps_equal(const OrderedTerminalMap& a, const OrderedTerminalMap& b) {
    return shared_maps_equal(a, b, terminals_equal);
}

// The header declares these instantiations extern, so a new tag needs its own line here, and
// another one for terminal_matrices_equal if it is to be compared.
template class TerminalMatrix<ZMatrixTag>;
template class TerminalMatrix<YMatrixTag>;
template class TerminalMatrix<MNAMatrixTag>;
template bool terminal_matrices_equal(const ZMatrix&, const ZMatrix&);
template bool terminal_matrices_equal(const YMatrix&, const YMatrix&);
template bool terminal_matrices_equal(const MNAMatrix&, const MNAMatrix&);

}  // namespace rindle
