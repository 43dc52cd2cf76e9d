#pragma once
// Frequency-dependent network matrices whose rows and columns are electrical terminals (circuit
// nodes) instead of ports: nodal impedance (Z), nodal admittance (Y) and modified-nodal-analysis
// (MNA) matrices. One class template serves the three, chosen by an empty tag type.
#include <complex>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base_type.h"
#include "core/error_handler.h"

namespace rindle {

class Terminal;

struct ZMatrixTag {
    static constexpr ObjectKind kind = ObjectKind::ZMatrix;
    static constexpr const char* type_name = "ZMatrix";
    static constexpr const char* noun = "Z matrix";
};
struct YMatrixTag {
    static constexpr ObjectKind kind = ObjectKind::YMatrix;
    static constexpr const char* type_name = "YMatrix";
    static constexpr const char* noun = "Y matrix";
};
// Terminals are circuit nodes or auxiliary branch-current variables, so entries may be
// admittances, impedances or the dimensionless +1 and -1.
struct MNAMatrixTag {
    static constexpr ObjectKind kind = ObjectKind::MNAMatrix;
    static constexpr const char* type_name = "MNAMatrix";
    static constexpr const char* noun = "MNA matrix";
};

// (first terminal name, second terminal name): row and column of an element.
using TerminalPair = std::pair<std::string, std::string>;
// One value per frequency for every stored element; an absent pair stands for zero.
using TerminalElementMap = std::map<TerminalPair, std::vector<std::complex<double>>>;
// Every terminal name of the matrix; a null terminal marks a node without a physical terminal.
using OrderedTerminalMap = std::map<std::string, std::shared_ptr<Terminal>>;

template <class Tag>
class TerminalMatrix : public BaseType {
public:
    TerminalMatrix() : BaseType(Tag::kind) {}
    // Member-wise: the elements and frequencies copied, the terminals shared.
    TerminalMatrix(const TerminalMatrix& other) = default;
    ~TerminalMatrix() override = default;

    std::string to_string(bool repr) const override;

    // A new matrix sharing the terminals, with a deep copy of the properties.
    std::shared_ptr<TerminalMatrix> copy() const;
    // Row and column order of every dense form: the names of `terminals`, byte-wise ascending.
    std::vector<std::string> terminal_names() const;
    // Reciprocity: mirrors lone off-diagonal elements and averages transposed pairs.
    void force_symmetric();

    // Keeps the invariant that every pair has one value per frequency and names two entries of
    // `terminals`; true when it holds, else the first offending element (in key order) is
    // reported as "<Type> elements['a', 'b'] ..." and false returned.
    bool check_elements(ErrorHandler& error) const;

    TerminalElementMap elements;
    OrderedTerminalMap terminals;
    std::vector<double> frequencies;
};

using ZMatrix = TerminalMatrix<ZMatrixTag>;
using YMatrix = TerminalMatrix<YMatrixTag>;
using MNAMatrix = TerminalMatrix<MNAMatrixTag>;

extern template class TerminalMatrix<ZMatrixTag>;
extern template class TerminalMatrix<YMatrixTag>;
extern template class TerminalMatrix<MNAMatrixTag>;

// Exact equality of frequencies, elements (NaN never equal) and terminals; properties,
// identifiers and wrappers are not compared.
template <class Tag>
bool terminal_matrices_equal(const TerminalMatrix<Tag>& a, const TerminalMatrix<Tag>& b);

// Same names in the same order; per name both null, the same terminal or terminals with equal
// routing layers and structures.
bool terminal_maps_equal(const OrderedTerminalMap& a, const OrderedTerminalMap& b);

// Y to Z and Z to Y: the dense inverse at every frequency, with all n^2 pairs in the result.
// Null with the error recorded when the source has no terminals or is singular somewhere.
template <class From, class To>
std::shared_ptr<TerminalMatrix<To>> invert_terminal_matrix(const TerminalMatrix<From>& source, ErrorHandler& error);

}  // namespace rindle
