#pragma once
// A sampled, possibly complex-valued function of one or more real parameters. The core object
// only stores, compares, copies, prints and records the table; the Python type evaluates it.
#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/base_type.h"
#include "core/deep_copy_map.h"
#include "core/error_handler.h"
#include "paths/interpolator_options.h"

namespace rindle {

// One dependent variable: a value per sample.
struct InterpolatorValues {
    std::vector<std::complex<double>> values;
    bool is_real = false;  // given as reals: interpolated and returned as reals
};

class Interpolator : public BaseType {
public:
    Interpolator() : BaseType(ObjectKind::Interpolator) {}
    Interpolator(const Interpolator& other) = default;
    ~Interpolator() override = default;

    std::string to_string(bool repr) const override;
    bool operator==(const Interpolator& other) const;
    bool operator!=(const Interpolator& other) const { return !(*this == other); }

    // Coordinate d of sample s.
    double coordinate(int64_t sample, int64_t dim) const { return x[static_cast<size_t>(sample * dims + dim)]; }
    // Resizes x to dims by samples (contents unspecified afterwards).
    void resize_samples(int64_t new_dims, int64_t new_samples) {
        dims = new_dims;
        samples = new_samples;
        x.assign(static_cast<size_t>(new_dims * new_samples), 0.0);
    }

    // dims rows by samples columns, stored column by column: sample s occupies
    // x[s * dims] to x[s * dims + dims - 1].
    int64_t dims = 0;
    int64_t samples = 0;
    std::vector<double> x;
    std::vector<InterpolatorValues> y;
    std::vector<std::string> parameter_names;  // empty or dims names
    int32_t method = kInterpolatorLinear;
    int32_t coords = kInterpolatorRealImag;
    int32_t extrapolation = kInterpolatorExtrapolate;
    bool scalar_value = false;  // values given as one sequence: scalar-shaped results
};

// The copy made earlier in the same copy operation, or a new one recorded in the memo.
std::shared_ptr<Interpolator> deep_copy_interpolator(const Interpolator& source, DeepCopyMap& copy_map);

class TsrStream;
class Store;

// The records of an interpolator, for the stores and for the records of objects that hold one.
// The object-file reader returns null with the reason recorded (malformed data throws); the
// JSON reader returns null with the reason recorded, or throws the JSON library's errors.
bool interpolator_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Interpolator>& interpolator,
                         ErrorHandler& error);
std::shared_ptr<Interpolator> interpolator_from_tsr(TsrStream& stream, ErrorHandler& error);
nlohmann::json interpolator_to_json(Store& store, const std::shared_ptr<Interpolator>& interpolator,
                                    ErrorHandler& error);
std::shared_ptr<Interpolator> interpolator_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);

// "[a, b, c]" with doubles as a default output stream writes them.
std::ostream& write_double_vector(std::ostream& out, const std::vector<double>& values);
// "[0j, 1-2j, -2j, 3+0j]".
std::ostream& write_complex_vector(std::ostream& out, const std::vector<std::complex<double>>& values);
// "('a', 'b'): [..], ('c', 'd'): [..]" for a map of name pairs to complex vectors.
std::ostream& write_named_complex_vectors(
    std::ostream& out, const std::map<std::pair<std::string, std::string>, std::vector<std::complex<double>>>& map);

}  // namespace rindle
