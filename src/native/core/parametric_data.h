#pragma once
// What a parametric object (component, technology, model, time stepper) remembers to be made
// again: the registered function, its keyword arguments and the random variables attached to
// them. The values are Python objects; the core reaches them only through this interface.
#include <iosfwd>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/error_handler.h"

namespace rindle {

class TsrStream;
class Store;
struct DeepCopyMap;

class ParametricData {
public:
    virtual ~ParametricData() = default;

    // The function's text up to its first NUL; empty when there is none.
    virtual std::string function_name() const = 0;
    // Shallow: shares the three values. Deep: copies the keyword arguments and random variables
    // through Python's deepcopy with the map's memo. Null with a Python exception on failure.
    virtual std::shared_ptr<ParametricData> copy(bool deep, DeepCopyMap& map) const = 0;
    virtual bool equals(const std::shared_ptr<ParametricData>& other, ErrorHandler& error) const = 0;
    // The record after the host's flag byte; false when a part cannot be written.
    virtual bool write_tsr(std::ostream& out, TsrStream& stream, ErrorHandler& error) const = 0;
    // Called on the start-up prototype: new data read at the stream's input position, or null.
    virtual std::shared_ptr<ParametricData> read_tsr(TsrStream& stream, ErrorHandler& error) const = 0;
    // {"function", "kwargs", "random_variables"}; `out` is set only on success.
    virtual bool to_json(nlohmann::json& out, Store& store, ErrorHandler& error) const = 0;
    // Called on the start-up prototype: new data from a JSON record, or null.
    virtual std::shared_ptr<ParametricData> from_json(const nlohmann::json& record, Store& store,
                                                      ErrorHandler& error) const = 0;
};

// ---- Helpers for the records, copies and equality of the host classes ----

// Same pointer (both null included) is equal, one null is unequal, otherwise `equals` with a
// status record of its own (an error there counts as unequal).
bool parametric_data_equal(const std::shared_ptr<ParametricData>& a, const std::shared_ptr<ParametricData>& b);

// The host's part of its object-file record: the byte 1 and the data's record, or the byte 0.
// False (with the reason recorded or a Python exception pending) when the data cannot be written.
bool parametric_data_to_tsr(std::ostream& out, TsrStream& stream, const std::shared_ptr<ParametricData>& data,
                            ErrorHandler& error);
// Reads that part; false when the data cannot be read (out is then empty).
bool parametric_data_from_tsr(TsrStream& stream, std::shared_ptr<ParametricData>& out, ErrorHandler& error);

// The host's "parametric_data" member: the data's record or null. False when the data cannot be
// written; `failure_message` is then recorded unless an error is recorded already.
bool parametric_data_to_json(nlohmann::json& out, Store& store, const std::shared_ptr<ParametricData>& data,
                             const char* failure_message, ErrorHandler& error);
// Reads a "parametric_data" member (null gives no data); false after recording
// `failure_message` (unless an error is recorded already).
bool parametric_data_from_json(const nlohmann::json& value, Store& store, std::shared_ptr<ParametricData>& out,
                               const char* failure_message, ErrorHandler& error);

}  // namespace rindle
