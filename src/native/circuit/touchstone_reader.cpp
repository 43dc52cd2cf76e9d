/*
 * Parses Touchstone text into frequencies in hertz and row-major complex matrices, then turns
 * these into an S matrix whose elements are keyed by port and mode. The tokeniser lowers case,
 * drops comments and reports line breaks; TouchstoneReader keeps one current token and dispatches
 * on it to option lines, bracketed keywords or data. Without keywords the port count is inferred
 * from the first frequency; with keywords it must be declared before the data. Both routes end in
 * finish_block, which converts the number format and the two-port order. When the caller names no
 * ports, the file is opened a second time to look for port names in its leading comments, which
 * the tokeniser discards.
 */
#include "circuit/touchstone_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

#include "circuit/s_matrix.h"
#include "core/text_encoding.h"

namespace rindle {

namespace {

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Both markers count at the start of a line alone. '#' must stand as a token of its own, while '['
// may be joined to the text after it, as in "[version]".
bool starts_keyword_or_option_line(const std::string& token, bool line_break) {
    return line_break && !token.empty() && (token[0] == '[' || token == "#");
}

std::string decimal(uint64_t value) { return std::to_string(value); }

// The stream's default of six significant digits applies, so 1500000000 is shown as 1.5e+09.
std::string format_frequency(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Port counts up to this need no data in the file to be believed.
constexpr uint64_t kPortsWithoutData = 1023;

enum class ValueFormat { MA, DB, RI };
enum class MatrixFormat { Full, Upper, Lower };

// Keywords that warn when repeated, by their normalised text.
struct KeywordInfo {
    const char* keyword;
    const char* words;  // as the repeated-keyword warning names it
};
// The texts are lower case and without blanks because the tokeniser lowers letters and keyword()
// joins tokens up to the closing bracket: "[Number of Ports]" arrives as "[number", "of", "ports]"
// and becomes "[numberofports]". Entry 0 must stay the network data keyword, since
// seen_network_data() and mark_network_data() address it by position.
const KeywordInfo kKeywords[] = {
    {"[networkdata]", nullptr},  // repeated: an error, not a warning
    {"[version]", "version"},
    {"[numberofports]", "number of ports"},
    {"[two-portdataorder]", "two-port data order"},
    {"[numberoffrequencies]", "number of frequencies"},
    {"[numberofnoisefrequencies]", "number of noise frequencies"},
    {"[reference]", "reference"},
    {"[matrixformat]", "matrix format"},
    {"[mixed-modeorder]", "mixed-mode order"},
    {"[noisedata]", "noise data"},
    {"[begininformation]", "begin information"},
    {"[endinformation]", "end information"},
};
constexpr size_t kKeywordCount = sizeof(kKeywords) / sizeof(kKeywords[0]);

// Holds the parse state of one file. The path, the output vectors, the port count and the error
// handler are references to the caller's objects, and the FILE is not closed here, so they must
// all outlive the reader.
class TouchstoneReader {
public:
    TouchstoneReader(const std::string& path, std::FILE* file, std::vector<std::complex<double>>& values,
                     std::vector<double>& frequencies, uint64_t& port_count, ErrorHandler& error)
        : path_(path), file_(file), values_(values), frequencies_(frequencies), ports_(port_count), error_(error) {
        struct stat info;
        // The size limits what the file's own counts may claim. If it is unknown it is 0, which
        // refuses port counts above kPortsWithoutData and makes network_data_v2 reserve nothing.
        file_size_ = (fstat(fileno(file), &info) == 0 && info.st_size > 0) ? uint64_t(info.st_size) : 0;
    }

    void run();

private:
    // Stop ends the parse, after an error as well as after a regular [end]. Continue promises that
    // the current token is the first one not yet handled, so run() can dispatch on it without
    // reading ahead.
    enum class Step { Continue, Stop };

    // At the end of the file token_ is empty and both flags are false, so loops have to test
    // has_token_ before they look at the text.
    bool next() {
        has_token_ = read_touchstone_token(file_, token_, line_break_, &line_);
        return has_token_;
    }
    bool at_section_start() const { return has_token_ && starts_keyword_or_option_line(token_, line_break_); }
    void skip_to_section_start() {
        while (has_token_ && !starts_keyword_or_option_line(token_, line_break_)) next();
    }
    void fail(const std::string& message) { error_.set_error(message); }
    void warn(const std::string& message) { error_.report(1, message); }
    std::string quoted_path() const { return "'" + path_ + "'"; }

    // ", line <n>" of the current token, for the errors of data lines.
    std::string at_line() const { return ", line " + decimal(line_); }

    // The parser's own message goes to a local handler and is dropped, so that the error recorded
    // is the one that names the file and line.
    bool read_double(double& value) {
        ErrorHandler refused;
        if (parse_touchstone_double(token_, value, refused)) return true;
        fail("Invalid floating point value in file " + quoted_path() + at_line() + ": " + token_);
        return false;
    }

    Step option_line();
    Step keyword();
    Step references();
    Step network_data_v2();
    Step network_data_v1();
    Step frequency_loop();
    Step read_frequency_values();
    void finish_block();
    Step end_of_file();
    uint64_t values_per_frequency() const;
    bool seen_network_data() const { return seen_keyword_[0]; }
    // Data without a keyword marks the same flag as [networkdata], so a file can hold one block of
    // either kind but not both.
    void mark_network_data() { seen_keyword_[0] = true; }

    const std::string& path_;
    std::FILE* file_;
    std::vector<std::complex<double>>& values_;
    std::vector<double>& frequencies_;
    uint64_t& ports_;
    ErrorHandler& error_;
    uint64_t file_size_ = 0;

    std::string token_;
    uint64_t line_ = 1;  // of token_
    bool line_break_ = false;
    bool has_token_ = false;

    // These defaults hold when the option line is absent or leaves a field out: GHz, magnitude
    // with angle, full matrix.
    double unit_ = 1e9;
    ValueFormat value_format_ = ValueFormat::MA;
    MatrixFormat matrix_format_ = MatrixFormat::Full;
    bool exchange_two_port_ = true;
    // Zero means that no count was declared, and finish_block then compares nothing.
    uint64_t expected_frequencies_ = 0;
    std::vector<double> references_;
    bool version2_ = false;
    bool seen_option_line_ = false;
    bool seen_keyword_[kKeywordCount] = {};
    bool seen_end_ = false;
};

// A triangle includes the diagonal: for 3 ports it holds 3 * 4 / 2 = 6 values, against 9 for the
// full matrix.
uint64_t TouchstoneReader::values_per_frequency() const {
    if (matrix_format_ == MatrixFormat::Full) return ports_ * ports_;
    return ports_ * (ports_ + 1) / 2;
}

// Each handler leaves the current token on whatever follows its own section, which is why the loop
// does not call next() itself. A handler that returned Continue without advancing would be entered
// again with the same token.
void TouchstoneReader::run() {
    next();
    line_break_ = true;  // the first token begins a line whatever precedes it
    for (;;) {
        if (!has_token_) {
            end_of_file();
            return;
        }
        if (line_break_ && token_ == "#") {
            if (option_line() == Step::Stop) return;
            continue;
        }
        if (line_break_ && token_[0] == '[') {
            if (keyword() == Step::Stop) return;
            continue;
        }
        // Once a keyword has been seen, numbers are accepted only inside the sections that read
        // them; a stray value, such as a second one after [version], ends the parse.
        if (version2_) {
            long position = std::ftell(file_);
            fail("Unexpected value in " + quoted_path() + ": " + token_ + " at position " + std::to_string(position) +
                 " bytes.");
            return;
        }
        if (network_data_v1() == Step::Stop) return;
    }
}

// The tokeniser reports a read error in the same way as the end of the file, so the stream is
// asked here. A file with keywords must finish with [end], which stops the parse before this
// point; one without keywords simply runs out.
TouchstoneReader::Step TouchstoneReader::end_of_file() {
    if (std::ferror(file_)) fail("Error reading " + quoted_path() + ".");
    else if (version2_) fail("Unexpected end of file " + quoted_path() + " reached while reading.");
    return Step::Stop;
}

TouchstoneReader::Step TouchstoneReader::option_line() {
    if (seen_option_line_) {
        // Later option lines are skipped whole.
        do next();
        while (has_token_ && !line_break_);
        return Step::Continue;
    }
    seen_option_line_ = true;
    // The loop ends on the first token of the next line, which stays current for run(). Fields may
    // come in any order, and an unknown one is warned about and passed over.
    while (next() && !line_break_) {
        const std::string& t = token_;
        if (t == "hz") unit_ = 1.0;
        else if (t == "khz") unit_ = 1e3;
        else if (t == "mhz") unit_ = 1e6;
        else if (t == "ghz") unit_ = 1e9;
        else if (t == "thz") unit_ = 1e12;
        else if (t == "phz") unit_ = 1e15;
        else if (t == "s") continue;
        else if (t == "y" || t == "z" || t == "h" || t == "g") {
            fail("Currently, only S parameters are supported in snp files.");
            return Step::Stop;
        } else if (t == "db") value_format_ = ValueFormat::DB;
        else if (t == "ma") value_format_ = ValueFormat::MA;
        else if (t == "ri") value_format_ = ValueFormat::RI;
        else if (t == "r") {
            // The reference resistance is skipped unread.
            if (!next() || line_break_) {
                warn("Malformed option line in " + quoted_path() + ": missing reference resistance.");
                return Step::Continue;
            }
        } else {
            warn("Malformed option line in " + quoted_path() + ": '" + t + "' is not a recognized value.");
        }
    }
    return Step::Continue;
}

// Joins the keyword, steps to the token after it and acts on that token. Handlers of single values
// fall through to the final next(); those that read or skip a whole section return directly,
// because their current token already belongs to the next section.
TouchstoneReader::Step TouchstoneReader::keyword() {
    std::string keyword = token_;
    while (keyword.back() != ']') {
        if (!next()) {
            fail("Keyword missing closing bracket in " + quoted_path() + ": " + keyword);
            return Step::Stop;
        }
        keyword += token_;
    }
    next();
    // Set by unknown keywords too, and from here on data outside [networkdata] is refused and
    // [end] is required.
    version2_ = true;
    if (keyword == "[end]") {
        seen_end_ = true;
        if (has_token_) warn("Contents after [end] keyword ignored in " + quoted_path() + ".");
        return Step::Stop;
    }
    if (!has_token_) {
        fail("Expected value after keyword " + keyword + " in file " + quoted_path() + ".");
        return Step::Stop;
    }
    size_t index = kKeywordCount;
    for (size_t i = 0; i < kKeywordCount; ++i)
        if (keyword == kKeywords[i].keyword) index = i;
    if (index == kKeywordCount) {
        warn("Unrecognized keyword " + keyword + " in file " + quoted_path() + ": skipping to next keyword.");
        skip_to_section_start();
        return Step::Continue;
    }
    if (seen_keyword_[index]) {
        if (!kKeywords[index].words) {
            fail("File " + quoted_path() + " has multiple network data keywords.");
            return Step::Stop;
        }
        // The repeated keyword is still processed after the warning.
        warn("File " + quoted_path() + " has multiple " + kKeywords[index].words + " keywords.");
    }
    seen_keyword_[index] = true;

    if (keyword == "[version]") {
        if (token_ != "2.0")
            warn("File " + quoted_path() + " has unexpected version " + token_ + ". Assuming version 2.0.");
    } else if (keyword == "[numberofports]") {
        if (seen_network_data()) {
            // The values read so far were laid out for the earlier count.
            fail("Number of ports given after the network data in file " + quoted_path() + ".");
            return Step::Stop;
        }
        uint64_t count = 0;
        if (!parse_touchstone_unsigned(token_, count, error_)) return Step::Stop;
        // strtoul wraps negative numbers. A large count must leave room in the file for one
        // triangle of values; small counts pass without data (a file may hold no frequency).
        bool fits =
            count <= kPortsWithoutData || (count <= (uint64_t(1) << 31) && count * (count + 1) / 2 <= file_size_ / 4);
        // The limit of 2^31 keeps count * (count + 1) within 64 bits. A complex value takes at
        // least four bytes, two digits and two separators, so 2000 ports need 2000 * 2001 / 2 =
        // 2001000 values and a file of at least 8004000 bytes.
        bool plausible = token_[0] != '-' && fits;
        if (!plausible) {
            fail("Invalid number of ports in file " + quoted_path() + ": " + token_);
            return Step::Stop;
        }
        ports_ = count;
    } else if (keyword == "[two-portdataorder]") {
        // The port count must already be known here, so this keyword has to come after the number
        // of ports.
        if (ports_ != 2)
            warn("Invalid two-port order setting for " + decimal(ports_) + " ports in file '" + path_ + ".'");
        else if (token_ == "12_21") exchange_two_port_ = false;
        else if (token_ != "21_12") warn("Invalid two-port order setting in file " + quoted_path() + ": " + token_);
    } else if (keyword == "[numberoffrequencies]") {
        if (!parse_touchstone_unsigned(token_, expected_frequencies_, error_)) return Step::Stop;
    } else if (keyword == "[numberofnoisefrequencies]") {
        warn("Number of noise frequencies from file " + quoted_path() + " not currently supported.");
        skip_to_section_start();
        return Step::Continue;
    } else if (keyword == "[reference]") {
        return references();
    } else if (keyword == "[matrixformat]") {
        if (token_ == "lower") matrix_format_ = MatrixFormat::Lower;
        else if (token_ == "upper") matrix_format_ = MatrixFormat::Upper;
        else if (token_ != "full")
            warn("Invalid matrix format in file " + quoted_path() + ": " + token_ +
                 " (expected full, upper, or lower).");
    } else if (keyword == "[networkdata]") {
        return network_data_v2();
    } else if (keyword == "[mixed-modeorder]") {
        warn("Mixed-mode order from file " + quoted_path() + " not currently supported.");
        skip_to_section_start();
        return Step::Continue;
    } else if (keyword == "[noisedata]") {
        warn("Noise data from file " + quoted_path() + " not currently supported.");
        skip_to_section_start();
        return Step::Continue;
    } else {  // [begininformation], [endinformation]
        skip_to_section_start();
        return Step::Continue;
    }
    next();  // the value is consumed
    return Step::Continue;
}

// Reads numbers over as many lines as needed, up to the next keyword or option line. The number of
// values is compared only if the port count was given earlier.
TouchstoneReader::Step TouchstoneReader::references() {
    references_.clear();
    do {
        double value = 0.0;
        if (!read_double(value)) return Step::Stop;
        // Written as a negation so that NaN, which strtod accepts, is refused along with zero and
        // negative values.
        if (!(value > 0.0)) {
            fail("Invalid reference value in file " + quoted_path() + ": " + token_);
            return Step::Stop;
        }
        references_.push_back(value);
        next();
    } while (has_token_ && !at_section_start());
    if (ports_ != 0 && references_.size() != ports_) {
        fail("Invalid number of reference values in file " + quoted_path() + ": expected " + decimal(ports_) +
             ", but found " + decimal(references_.size()) + ".");
        return Step::Stop;
    }
    return Step::Continue;
}

TouchstoneReader::Step TouchstoneReader::network_data_v2() {
    if (ports_ == 0) {
        fail("Missing number of ports in file " + quoted_path() + ".");
        return Step::Stop;
    }
    // The declared count is only a hint; the reservation never exceeds what the file can hold.
    uint64_t frequency_room = std::min<uint64_t>(expected_frequencies_, file_size_ / 2);
    // A frequency takes at least two bytes and a complex value four, which gives the divisors. For
    // 2 ports and a 1600-byte file the room is at most 1600 / 4 / 4 = 100 matrices, whatever count
    // was declared.
    uint64_t value_room =
        ports_ * ports_ == 0 ? 0 : std::min<uint64_t>(frequency_room, file_size_ / 4 / (ports_ * ports_));
    frequencies_.reserve(frequency_room);
    values_.reserve(value_room * ports_ * ports_);
    return frequency_loop();
}

// Expects the current token to be a frequency at the start of a line, and ports_ to be set. It is
// used for the whole block of a file with keywords and for the third frequency onwards of one
// without, and it calls finish_block itself on success.
TouchstoneReader::Step TouchstoneReader::frequency_loop() {
    while (has_token_ && !at_section_start()) {
        // read_frequency_values takes a fixed number of values and ignores line breaks, so a
        // surplus number on a matrix's last line shows up here as a token that does not begin a
        // line.
        if (!line_break_) {
            warn("Invalid network data format in file " + quoted_path() + " detected. Loaded data might be incorrect.");
            fail("Invalid network data format in file " + quoted_path() + at_line() + ".");
            return Step::Stop;
        }
        double frequency = 0.0;
        if (!read_double(frequency)) return Step::Stop;
        frequency *= unit_;
        // Frequencies must strictly increase; the negated test also catches NaN. Without keywords,
        // a frequency that does not rise is taken as the start of noise data. The matrices read so
        // far are kept in both cases.
        if (!frequencies_.empty() && !(frequency > frequencies_.back())) {
            if (version2_) {
                long position = std::ftell(file_);
                warn("Invalid network data format in file " + quoted_path() +
                     " detected. Parsing stopped at frequency << " + format_frequency(frequency) +
                     " Hz (file position " + std::to_string(position) + " bytes).");
            } else {
                warn("Noise data from file " + quoted_path() + " not currently supported.");
            }
            skip_to_section_start();
            break;
        }
        frequencies_.push_back(frequency);
        if (read_frequency_values() == Step::Stop) return Step::Stop;
        next();
    }
    finish_block();
    return Step::Continue;
}

// Called with the frequency as current token, and leaves the last number of the matrix current, so
// the caller has to advance.
TouchstoneReader::Step TouchstoneReader::read_frequency_values() {
    const uint64_t count = values_per_frequency();
    const size_t start = values_.size();
    for (uint64_t i = 0; i < count; ++i) {
        double pair[2];
        for (double& number : pair) {
            if (!next()) {
                fail("Unexpected end of file " + quoted_path() + ".");
                return Step::Stop;
            }
            if (!read_double(number)) return Step::Stop;
        }
        values_.emplace_back(pair[0], pair[1]);
    }
    if (matrix_format_ == MatrixFormat::Full) return Step::Continue;
    // Expand the triangle to the full row-major matrix; each missing value is its transpose.
    const size_t n = ports_;
    // The copy is needed because the full matrix is written over the same storage: with 3 ports,
    // packed value 1 goes to slot 3, where packed value 3 was read in.
    std::vector<std::complex<double>> packed(values_.begin() + start, values_.end());
    values_.resize(start + n * n);
    // Taken after the resize, which may move the storage.
    std::complex<double>* matrix = values_.data() + start;
    size_t index = 0;
    for (size_t i = 0; i < n; ++i) {
        size_t first = matrix_format_ == MatrixFormat::Upper ? i : 0;
        size_t last = matrix_format_ == MatrixFormat::Upper ? n - 1 : i;
        for (size_t j = first; j <= last; ++j) {
            // In a lower triangle of 3 ports, packed value 3 is row 2, column 0, and lands in
            // slots 6 and 2. On the diagonal both writes hit the same slot.
            matrix[i * n + j] = packed[index];
            matrix[j * n + i] = packed[index];
            ++index;
        }
    }
    return Step::Continue;
}

// Reached only while no keyword has been processed, so the matrix is always full here. The first
// two frequencies are read by this method, since the second one's first line is what shows where
// the first one ends; the rest go to frequency_loop.
TouchstoneReader::Step TouchstoneReader::network_data_v1() {
    if (seen_network_data()) {
        // A second block of rows could hold another port count than the first.
        fail("File " + quoted_path() + " has multiple network data keywords.");
        return Step::Stop;
    }
    mark_network_data();
    const uint64_t first_line = line_;
    double first = 0.0;
    if (!read_double(first)) return Step::Stop;
    frequencies_.push_back(first * unit_);

    // The port count follows from the numbers of the first frequency: its own line, then
    // every following line with an even count. The first odd line starts the second frequency.
    std::vector<double> numbers;
    // Collects what follows the frequency on its own line. For a two-port on one line that is 8
    // numbers, which gives 4 values and 2 ports.
    while (next() && !line_break_) {
        double value = 0.0;
        if (!read_double(value)) return Step::Stop;
        numbers.push_back(value);
    }
    if (numbers.size() % 2 != 0) {
        fail("Invalid network data format in file " + quoted_path() + ", line " + decimal(first_line) + ".");
        return Step::Stop;
    }
    std::vector<double> second;
    uint64_t second_line = 0;
    while (has_token_) {
        std::vector<double> line;
        const uint64_t line_number = line_;
        do {
            double value = 0.0;
            if (!read_double(value)) return Step::Stop;
            line.push_back(value);
        } while (next() && !line_break_);
        // Continuation lines hold whole pairs, while a line that begins with a frequency has one
        // number more. Three ports on three lines give 6 + 6 + 6 numbers, and the next line, with
        // 7, opens the second frequency.
        if (line.size() % 2 != 0) {
            second = std::move(line);
            second_line = line_number;
            break;
        }
        numbers.insert(numbers.end(), line.begin(), line.end());
    }
    const uint64_t v = numbers.size() / 2;
    // The 0.1 keeps a root that comes out just below an integer from being cut to the one beneath;
    // the product then decides. 9 gives 3 and passes, 10 also gives 3 but fails as 9 != 10.
    const uint64_t n = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)) + 0.1);
    if (n * n != v) {
        fail("Invalid matrix size in file " + quoted_path() + ": " + decimal(v) + " is not a perfect square.");
        return Step::Stop;
    }
    // Must be set before frequency_loop runs, which takes the matrix size from it.
    ports_ = n;
    for (uint64_t i = 0; i < v; ++i) values_.emplace_back(numbers[2 * i], numbers[2 * i + 1]);

    if (!second.empty()) {
        double frequency = second[0] * unit_;
        if (!(frequency > frequencies_.back())) {
            warn("Noise data from file " + quoted_path() + " not currently supported.");
            skip_to_section_start();
            finish_block();
            return Step::Continue;
        }
        frequencies_.push_back(frequency);
        std::vector<double> rest(second.begin() + 1, second.end());
        if (rest.size() > 2 * v) rest.resize(2 * v);
        // The second frequency may continue over further lines. At this point the current token is
        // the first one after its opening line.
        while (rest.size() < 2 * v) {
            if (!has_token_) {
                fail("Invalid network data format in file " + quoted_path() + ", line " + decimal(second_line) + ".");
                return Step::Stop;
            }
            double value = 0.0;
            if (!read_double(value)) return Step::Stop;
            rest.push_back(value);
            next();
        }
        for (uint64_t i = 0; i < v; ++i) values_.emplace_back(rest[2 * i], rest[2 * i + 1]);
    }
    // frequency_loop finishes the block itself, so finish_block is called here only when the file
    // has ended.
    if (has_token_) return frequency_loop();
    finish_block();
    return Step::Continue;
}

// Converts values_ in place and so must run once per file: a second pass would take real and
// imaginary parts for magnitude and angle. The refusal of a second network data block ensures
// this. Number format and two-port order take effect here, for all frequencies together.
void TouchstoneReader::finish_block() {
    if (expected_frequencies_ != 0 && expected_frequencies_ != frequencies_.size())
        warn("Expected " + decimal(expected_frequencies_) + " frequencies in file " + quoted_path() + ", but " +
             decimal(frequencies_.size()) + " found.");
    constexpr double kPi = 3.141592653589793;
    if (value_format_ != ValueFormat::RI) {
        for (auto& value : values_) {
            double magnitude = value.real();
            // The real part holds decibels and the imaginary part degrees: -20 with 90 gives
            // magnitude 0.1 and a value of about 0 + 0.1i.
            if (value_format_ == ValueFormat::DB) magnitude = std::pow(10.0, magnitude / 20.0);
            double angle = (value.imag() * kPi) / 180.0;
            value = std::complex<double>(magnitude * std::cos(angle), magnitude * std::sin(angle));
        }
    }
    // The file lists a two-port as S11, S21, S12, S22 unless told otherwise.
    if (ports_ == 2 && exchange_two_port_ && !frequencies_.empty()) {
        // Swapping the two middle values of each group of four gives the row-major order S11, S12,
        // S21, S22. For an expanded triangle the two are equal and nothing changes.
        for (size_t k = 0; 4 * k + 3 < values_.size(); ++k) std::swap(values_[4 * k + 1], values_[4 * k + 2]);
    }
}

}  // namespace

// Returns false at the end of the file or on a read error. line_break tells whether a line ended
// between the previous token and this one, which callers use to recognise the start of a line. The
// line counter is only ever advanced, so the caller sets its starting value, and it may be null.
bool read_touchstone_token(std::FILE* file, std::string& token, bool& line_break, uint64_t* line) {
    token.clear();
    line_break = false;
    bool in_comment = false;
    for (;;) {
        bool broke = false;
        int previous = 0;
        int c = std::fgetc(file);
        while (c != EOF && is_space(c)) {
            if (c == '\r' || c == '\n') {
                broke = true;
                // A "\r\n" pair counts as one line; a lone '\r' or '\n' counts as one each.
                if (line && !(c == '\n' && previous == '\r')) ++*line;
            }
            previous = c;
            c = std::fgetc(file);
        }
        if (c == EOF) return false;
        if (c == '!') {
            // A comment runs to the first token of a later line.
            in_comment = true;
            continue;
        }
        while (c != EOF && !is_space(c)) {
            token.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c));
            c = std::fgetc(file);
        }
        // The blank after the token goes back to the stream, because if it is a line end the next
        // call must see it to set line_break.
        if (c != EOF) std::ungetc(c, file);
        // No line ended before this token, so it is still comment text. Comments are thus consumed
        // word by word until a line end comes first.
        if (in_comment && !broke) {
            token.clear();
            continue;
        }
        line_break = broke;
        return true;
    }
}

// The whole token must be digits that strtoull consumes, so "12x" is refused and value keeps its
// old content. A minus sign wraps and too large a number saturates without an error, so range
// limits are up to the caller.
bool parse_touchstone_unsigned(const std::string& token, uint64_t& value, ErrorHandler& error) {
    const char* begin = token.c_str();
    char* end = nullptr;
    unsigned long long parsed = std::strtoull(begin, &end, 10);
    if (token.empty() || end != begin + token.size()) {
        error.set_error("Invalid unsigned integer value in file: " + token);
        return false;
    }
    value = parsed;
    return true;
}

// strtod also accepts "inf", "nan" and hexadecimal, so success does not mean a finite number.
bool parse_touchstone_double(const std::string& token, double& value, ErrorHandler& error) {
    const char* begin = token.c_str();
    char* end = nullptr;
    double parsed = std::strtod(begin, &end);
    if (token.empty() || end != begin + token.size()) {
        error.set_error("Invalid floating point value in file: " + token);
        return false;
    }
    value = parsed;
    return true;
}

// The outputs are emptied first, but after an error they may hold a partial, unconverted block.
// Callers have to check the error handler before using them.
void read_touchstone_file(const std::string& path, std::vector<std::complex<double>>& values,
                          std::vector<double>& frequencies, uint64_t& port_count, ErrorHandler& error) {
    values.clear();
    frequencies.clear();
    port_count = 0;
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
    if (!file) {
        error.set_file_error(errno, path);
        return;
    }
    // A directory opens, but its first read would fail.
    struct stat info;
    if (fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)) {
        error.set_file_error(EISDIR, path);
        return;
    }
    TouchstoneReader(path, file.get(), values, frequencies, port_count, error).run();
    // Establishes the size that fill_elements indexes by: one full matrix for each frequency.
    if (!error.has_error() && values.size() != frequencies.size() * port_count * port_count)
        error.set_error("Invalid network data format in file '" + path + "'.");
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The key of a comment line "! Port[i] = key", with i from 1 to n; false for any other line.
bool parse_port_comment(const std::string& line, uint64_t n, uint64_t& index, std::string& key) {
    size_t at = 0;
    auto skip_blanks = [&] {
        while (at < line.size() && is_blank(line[at])) ++at;
    };
    auto literal = [&](const char* text) {
        for (; *text; ++text, ++at)
            if (at >= line.size() || line[at] != *text) return false;
        return true;
    };
    skip_blanks();
    if (!literal("!")) return false;
    skip_blanks();
    if (!literal("Port[")) return false;
    const size_t digits = at;
    index = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        // Checking against n after each digit keeps the index small, so a long run of digits
        // cannot overflow it.
        index = index * 10 + uint64_t(line[at] - '0');
        if (index > n) return false;
        ++at;
    }
    if (at == digits || index == 0 || !literal("]")) return false;
    skip_blanks();
    if (!literal("=")) return false;
    skip_blanks();
    size_t end = line.size();
    while (end > at && is_blank(line[end - 1])) --end;
    // Blanks inside the key are kept. With n = 2 the line "! Port[2] = in@0 " gives index 2 and
    // key "in@0".
    key = line.substr(at, end - at);
    return true;
}

// Row r and column col of every frequency's matrix become the element (keys[col], keys[r]).
void fill_elements(SMatrix& matrix, const std::vector<std::complex<double>>& values,
                   const std::vector<std::string>& keys, uint64_t n) {
    const size_t frequency_count = matrix.frequencies.size();
    for (size_t r = 0; r < n; ++r) {
        for (size_t col = 0; col < n; ++col) {
            ComplexVector samples(frequency_count);
            // Matrix k starts at k * n * n: with n = 2, frequency 1, row 0 and column 1 the value
            // is at (1 * 2 + 0) * 2 + 1 = 5.
            for (size_t k = 0; k < frequency_count; ++k) samples[k] = values[(k * n + r) * n + col];
            matrix.elements[ElementKey(keys[col], keys[r])] = std::move(samples);
        }
    }
}

}  // namespace

// All or nothing: keys is filled only if every port from 1 to port_count is named exactly once and
// the names form a consistent set. On false it is empty and the caller falls back to default
// names. Lines are read raw here, as the tokeniser would drop the comments and change the case.
bool read_touchstone_port_keys(const std::string& path, uint64_t port_count, std::vector<std::string>& keys) {
    keys.clear();
    if (port_count == 0) return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
    if (!file) return false;
    std::vector<std::string> named(port_count);
    std::vector<bool> seen(port_count, false);
    uint64_t count = 0;
    // Only the lines before the first data line: comments, option lines and keywords.
    std::string line;
    for (int c = 0; c != EOF;) {
        line.clear();
        for (c = std::fgetc(file.get()); c != EOF && c != '\n' && c != '\r'; c = std::fgetc(file.get()))
            line.push_back(char(c));
        size_t first = 0;
        while (first < line.size() && is_blank(line[first])) ++first;
        // Also passes over the empty line seen between the '\r' and '\n' of a line end.
        if (first == line.size()) continue;
        if (line[first] == '#' || line[first] == '[') continue;
        if (line[first] != '!') break;
        uint64_t index = 0;
        std::string key;
        if (!parse_port_comment(line, port_count, index, key)) continue;
        if (seen[index - 1]) return false;
        seen[index - 1] = true;
        named[index - 1] = std::move(key);
        ++count;
    }
    if (count != port_count) return false;
    // Distinct keys "name@mode", the modes of each name running from 0 without a gap. Keys are
    // handed to Python decoded with replacements, so they must stay distinct read that way.
    std::unordered_map<std::string, std::pair<uint64_t, uint64_t>> modes;  // name: (count, highest mode)
    std::unordered_set<std::string> distinct;
    for (const std::string& key : named) {
        int64_t mode = 0;
        std::string name = split_port_key(key, mode);
        // The key must be rebuilt exactly from its name and mode, so that two different spellings
        // cannot stand for the same mode. Together with the distinct check this makes the modes
        // counted under one name all different.
        if (mode < 0 || make_port_key(name, uint64_t(mode)) != key ||
            !distinct.insert(utf8_with_replacements(key)).second)
            return false;
        auto& [total, highest] = modes[name];
        ++total;
        highest = std::max(highest, uint64_t(mode));
    }
    for (const auto& entry : modes)
        if (entry.second.second + 1 != entry.second.first) return false;
    keys = std::move(named);
    return true;
}

// Keys come from the caller's list if there is one, else from the file's comments, else from the
// defaults P0, P1 and so on with one mode each. The result is never null, even after an error, so
// success has to be read from the error handler. Ports are entered with a null object.
std::shared_ptr<SMatrix> s_matrix_from_touchstone(const std::string& path, const TouchstonePortList& ports,
                                                  ErrorHandler& error) {
    auto matrix = std::make_shared<SMatrix>();
    std::vector<std::complex<double>> values;
    uint64_t n = 0;
    read_touchstone_file(path, values, matrix->frequencies, n, error);
    if (error.has_error()) return matrix;
    TouchstonePortList defaults;
    const TouchstonePortList* list = &ports;
    std::vector<std::string> keys;
    if (ports.empty()) {
        // No network data, or frequencies without any values, leave nothing to name; the matrix
        // keeps the frequencies it has.
        if (n == 0) return matrix;
        if (read_touchstone_port_keys(path, n, keys)) {
            for (const std::string& key : keys) {
                int64_t mode;
                matrix->ports.emplace(split_port_key(key, mode), nullptr);
            }
            fill_elements(*matrix, values, keys, n);
            return matrix;
        }
        for (uint64_t i = 0; i < n; ++i) {
            std::string name = "P";
            name += decimal(i);
            defaults.emplace_back(std::move(name), 1);
        }
        list = &defaults;
    }
    uint64_t total = 0;
    bool overflow = false;
    for (const auto& port : *list) {
        // Without this test the sum could wrap round to n: counts of 2^64 - 1 and 3 add up to 2,
        // which would match a two-port and send the key loop below through 2^64 - 1 modes.
        overflow = overflow || port.second > UINT64_MAX - total;
        total += port.second;
    }
    if (overflow || total != n) {
        error.set_error("Number of port modes does not match the number in file '" + path + "': expected " +
                        decimal(n) + " port modes.");
        return matrix;
    }
    keys.reserve(n);
    for (const auto& [name, modes] : *list)
        for (uint64_t mode = 0; mode < modes; ++mode) keys.push_back(make_port_key(name, mode));
    for (const auto& port : *list) matrix->ports.emplace(port.first, nullptr);
    fill_elements(*matrix, values, keys, n);
    return matrix;
}

}  // namespace rindle
