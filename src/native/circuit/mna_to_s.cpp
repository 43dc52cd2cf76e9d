// Port-augmented MNA solve: every port is driven in turn by a Norton source of one unit of
// incident wave while the others are terminated in their reference impedances; the terminal
// voltages give the reflected waves.
#include "circuit/mna_to_s.h"

#include <cmath>
#include <set>
#include <unordered_map>

#include "circuit/frequency_blocks.h"
#include "circuit/full_pivot_lu.h"
#include "circuit/port_key.h"

namespace rindle {

namespace {

using Samples = std::vector<std::complex<double>>;

// Marks a port referenced to ground, which has no row in the matrix; code that uses a reference
// index must test for it first.
constexpr size_t kNone = static_cast<size_t>(-1);

std::string pair_text(const TerminalPair& key) { return "('" + key.first + "', '" + key.second + "')"; }

// Checks 1 to 7 in their order; true when the conversion may go on.
bool check_inputs(const std::shared_ptr<MNAMatrix>& mna, const LumpedPortMap& port_map,
                  const std::vector<std::string>& names, ErrorHandler& error) {
    const std::string prefix = MNAMatrixTag::noun;
    for (const auto& [key, samples] : mna->elements) {
        // The solve looks elements up by pairs of registered terminals, so a stamp on another name
        // would otherwise be left out without notice.
        if (mna->terminals.count(key.first) == 0 || mna->terminals.count(key.second) == 0) {
            error.set_error(prefix + " has a stamp on an unregistered terminal " + pair_text(key) + ".");
            return false;
        }
        if (samples.size() != mna->frequencies.size()) {
            error.set_error(prefix + " MNA element " + pair_text(key) + " has " + std::to_string(samples.size()) +
                            " values for " + std::to_string(mna->frequencies.size()) + " frequencies.");
            return false;
        }
    }
    if (!check_port_map_terminals(port_map, names, error)) return false;
    for (const auto& [name, entry] : port_map) {
        // The square root of the real part later divides the port voltage, so 0 would divide by
        // zero and a negative value has no real root.
        if (entry.impedance.real() <= 0.0) {
            error.set_error("Reference impedance for port '" + name + "' must have a positive real part.");
            return false;
        }
    }
    return true;
}

}  // namespace

std::string format_terminal_list(const std::vector<std::string>& names) {
    if (names.empty()) return "(none)";
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ", ";
        text += '\'' + name + '\'';
    }
    return text;
}

bool check_port_map_terminals(const LumpedPortMap& port_map, const std::vector<std::string>& names,
                              ErrorHandler& error) {
    const std::set<std::string> known(names.begin(), names.end());
    for (const auto& [name, entry] : port_map) {
        const char* side = nullptr;
        const std::string* terminal = nullptr;
        // The ground marker is accepted only as a reference; as a signal terminal it counts as
        // unknown unless the matrix has a terminal of that name. The signal side is tested first,
        // so it is the one reported when both are wrong.
        if (known.count(entry.signal_terminal) == 0) {
            side = "signal";
            terminal = &entry.signal_terminal;
        } else if (entry.reference_terminal != kGroundTerminal && known.count(entry.reference_terminal) == 0) {
            side = "reference";
            terminal = &entry.reference_terminal;
        }
        if (side) {
            error.set_error(
                "Port '" + name + "' references " + side + " terminal '" + *terminal +
                "' which does not exist in the MNA matrix. Available terminals: " + format_terminal_list(names));
            return false;
        }
    }
    return true;
}

std::shared_ptr<SMatrix> mna_to_s_matrix(const std::shared_ptr<MNAMatrix>& mna, const LumpedPortMap& port_map,
                                         ErrorHandler& error) {
    if (!mna) {
        error.set_error("MNA matrix is null.");
        return nullptr;
    }
    if (port_map.empty()) {
        error.set_error("Port map is empty. Must specify terminal-to-port mapping.");
        return nullptr;
    }
    const std::vector<std::string> names = mna->terminal_names();
    if (names.empty()) {
        error.set_error("MNA matrix has no terminals.");
        return nullptr;
    }
    if (!check_inputs(mna, port_map, names, error)) return nullptr;

    const size_t size = names.size();
    const size_t ports = port_map.size();
    const size_t count = mna->frequencies.size();
    // The position in `names` is the row and column of a terminal in the dense matrix and its row
    // in the excitation and voltage tables.
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < size; ++i) index.emplace(names[i], i);

    std::vector<std::string> port_names;
    std::vector<size_t> signal(ports), reference(ports);
    std::vector<std::complex<double>> impedance(ports);
    std::vector<double> root_resistance(ports);
    for (const auto& [name, entry] : port_map) {
        // Ports are numbered in the map's name order; the index is read before the name is
        // appended, so it matches the position in port_names.
        const size_t p = port_names.size();
        port_names.push_back(name);
        signal[p] = index.at(entry.signal_terminal);
        reference[p] = entry.reference_terminal == kGroundTerminal ? kNone : index.at(entry.reference_terminal);
        impedance[p] = entry.impedance;
        root_resistance[p] = std::sqrt(entry.impedance.real());
    }

    auto result = std::make_shared<SMatrix>();
    result->frequencies = mna->frequencies;
    for (const std::string& name : port_names) result->ports.emplace(name, nullptr);
    // outputs[p * ports + q]: samples of the element (input p, output q).
    std::vector<Samples*> outputs(ports * ports);
    for (size_t p = 0; p < ports; ++p)
        for (size_t q = 0; q < ports; ++q)
            outputs[p * ports + q] =
                &result->elements[ElementKey(make_port_key(port_names[p], 0), make_port_key(port_names[q], 0))];
    // Gives every output vector its full length before the frequency loop scatters blocks into it;
    // on an empty grid they stay empty.
    for (Samples* samples : outputs) samples->assign(count, std::complex<double>());
    // Null where the matrix has no element for the pair, which then reads as 0.
    std::vector<const Samples*> inputs(size * size, nullptr);
    for (size_t r = 0; r < size; ++r)
        for (size_t c = 0; c < size; ++c) {
            auto found = mna->elements.find(TerminalPair(names[r], names[c]));
            if (found != mna->elements.end()) inputs[r * size + c] = &found->second;
        }

    // Excitation: the Norton current of one unit of incident wave into each port (size by ports,
    // row-major, real and imaginary parts apart).
    std::vector<double> excitation_real(size * ports), excitation_imag(size * ports);
    for (size_t p = 0; p < ports; ++p) {
        // For 50 ohms this is 2 * 7.071 / 50 = 0.2828. It does not depend on frequency, so the
        // table is built once and reused for every solve.
        const std::complex<double> current = std::complex<double>(2.0 * root_resistance[p], 0.0) / impedance[p];
        excitation_real[signal[p] * ports + p] = current.real();
        excitation_imag[signal[p] * ports + p] = current.imag();
        // A port between two terminals draws the same current out of its reference terminal; with
        // a ground reference there is no row to enter it in.
        if (reference[p] != kNone) {
            excitation_real[reference[p] * ports + p] = -current.real();
            excitation_imag[reference[p] * ports + p] = -current.imag();
        }
    }
    // An empty grid still passes through all the checks above and returns the ports with empty
    // elements.
    if (count == 0) return result;

    FullPivotLu lu(size);
    // The matrix is built directly in the solver's own storage through these pointers, and
    // refilled there for each frequency.
    double* augmented_real = lu.real();
    double* augmented_imag = lu.imag();
    std::vector<double> voltages_real(size * ports), voltages_imag(size * ports);
    auto singular = [&](size_t f) {
        error.set_error("Singular augmented MNA matrix at frequency index " + std::to_string(f) +
                        ". Check stamp consistency and port reference definitions.");
        return nullptr;
    };
    FrequencyBlocks blocks(size * size, ports * ports);
    // Frequencies are handled in blocks: gather the inputs, solve each frequency by itself,
    // scatter the outputs.
    for (size_t start = 0; start < count; start += FrequencyBlocks::kSize) {
        const size_t width = blocks.gather(inputs, start, count);
        for (size_t k = 0; k < width; ++k) {
            // Position in the whole grid, used for the error text; the block buffers are addressed
            // by k.
            const size_t f = start + k;
            // The rank decision of the solver drops non-finite pivots as if they were zero, which
            // would turn a NaN or infinite stamp into a plausible S matrix; such stamps fail here.
            if (!blocks.split_input(k, augmented_real, augmented_imag)) return singular(f);
            // Adds to what is there, so ports that share a terminal accumulate their terminations
            // on top of the circuit's stamps.
            auto add = [&](size_t r, size_t c, std::complex<double> value) {
                augmented_real[r * size + c] += value.real();
                augmented_imag[r * size + c] += value.imag();
            };
            for (size_t p = 0; p < ports; ++p) {
                // Each port is loaded with 1/Z at every frequency, the driven one included, as the
                // source's internal admittance. Between two terminals it takes the usual pattern
                // of +Y on both diagonals and -Y off them; against ground only the signal diagonal
                // remains.
                const std::complex<double> admittance = std::complex<double>(1.0, 0.0) / impedance[p];
                add(signal[p], signal[p], admittance);
                if (reference[p] != kNone) {
                    add(reference[p], reference[p], admittance);
                    add(signal[p], reference[p], -admittance);
                    add(reference[p], signal[p], -admittance);
                }
            }
            // Complete pivoting: unknowns beyond the numerical rank come out 0, so a floating
            // subcircuit (a differential port over an element without ground path) still solves.
            lu.compute();
            // One factorisation serves all ports: column p of the voltages is the response to
            // driving port p alone.
            lu.solve(excitation_real.data(), excitation_imag.data(), ports, voltages_real.data(), voltages_imag.data());
            // Overflow or a failed elimination shows up here as a non-finite voltage and is
            // reported as singular instead of reaching the S matrix.
            for (size_t i = 0; i < size * ports; ++i)
                if (!std::isfinite(voltages_real[i]) || !std::isfinite(voltages_imag[i])) return singular(f);
            auto voltage = [&](size_t terminal, size_t p) {
                return std::complex<double>(voltages_real[terminal * ports + p], voltages_imag[terminal * ports + p]);
            };
            for (size_t q = 0; q < ports; ++q) {
                for (size_t p = 0; p < ports; ++p) {
                    std::complex<double> v = voltage(signal[q], p);
                    // The port voltage is the difference between its terminals; ground is the
                    // datum at 0, so nothing is subtracted for it.
                    if (reference[q] != kNone) v -= voltage(reference[q], p);
                    std::complex<double> s(v.real() / root_resistance[q], v.imag() / root_resistance[q]);
                    // At the driven port the voltage contains the incident wave of one unit, which
                    // must come off to leave the reflection. A matched port gives 1 - 1 = 0.
                    if (p == q) s -= 1.0;
                    // Driven port p is the input and q the output, the same layout as `outputs`;
                    // swapping them would transpose the S matrix.
                    blocks.output(p * ports + q, k) = s;
                }
            }
        }
        // Runs once per block, after all its frequencies are solved. A singular frequency returns
        // earlier and discards the whole result, blocks already written included.
        blocks.scatter(outputs, start, width);
    }
    return result;
}

}  // namespace rindle
