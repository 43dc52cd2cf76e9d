#pragma once
// S matrix of a lumped circuit from its modified-nodal-analysis matrix and a port map that says
// which terminals form each port and at which reference impedance.
#include <complex>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "circuit/s_matrix.h"
#include "circuit/terminal_matrix.h"
#include "core/error_handler.h"

namespace rindle {

// Reference terminal of a port referenced to ground, the datum of the MNA matrix. Every other
// string, the empty one included, names a terminal.
inline const std::string kGroundTerminal("\xFF", 1);

struct PortMapEntry {
    std::string signal_terminal;
    std::string reference_terminal;  // or kGroundTerminal
    std::complex<double> impedance;  // ohms
};

// Port name to its terminals and reference impedance, in byte order of the names.
using LumpedPortMap = std::map<std::string, PortMapEntry>;

// One single-mode port per port-map entry ("name@0"), elements for every ordered pair of ports,
// the MNA matrix's frequencies and null ports. Null with the error recorded on failure.
std::shared_ptr<SMatrix> mna_to_s_matrix(const std::shared_ptr<MNAMatrix>& mna, const LumpedPortMap& port_map,
                                         ErrorHandler& error);

// True when every port's terminals are among `names`; otherwise the first offending port is
// reported and false returned.
bool check_port_map_terminals(const LumpedPortMap& port_map, const std::vector<std::string>& names,
                              ErrorHandler& error);

// "(none)", or every name in single quotes, in the order given, joined by ", ".
std::string format_terminal_list(const std::vector<std::string>& names);

}  // namespace rindle
