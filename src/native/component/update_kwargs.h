#pragma once
// The update dictionaries of a reference: keyword arguments that a circuit evaluation applies to
// the placed component's technology, the component itself and its model, and passes to the
// S-matrix computation and the time-stepper setup. Their values live in Python; the core copies,
// compares, splits per repetition instance and records them only through this interface.
#include <cstdint>
#include <iosfwd>
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "core/error_handler.h"

namespace rindle {

class TsrStream;
class Store;
struct DeepCopyMap;

class UpdateKwargs {
public:
    virtual ~UpdateKwargs() = default;

    // Not deep: shares the dictionaries. Deep: copies them through the copy operation's memo.
    // Null on failure (with a Python exception pending).
    virtual std::shared_ptr<UpdateKwargs> copy(bool deep, DeepCopyMap& map) const = 0;
    virtual bool equals(const std::shared_ptr<UpdateKwargs>& other) const = 0;
    // The entries that apply to one repetition instance: plain keys, and (key, index) keys of
    // that index under their plain key.
    virtual std::shared_ptr<UpdateKwargs> for_instance(uint64_t index) const = 0;
    // The record inside a reference's object-file record; false when a value cannot be written.
    virtual bool write_tsr(std::ostream& out, TsrStream& stream, ErrorHandler& error) const = 0;
    // Called on the start-up prototype: new dictionaries read at the stream's input, or null.
    virtual std::shared_ptr<UpdateKwargs> read_tsr(TsrStream& stream, ErrorHandler& error) const = 0;
    // Fills `out` with {"technology", "component", "model", "s_matrix", "time_stepper"}; false (out
    // unchanged) when a value cannot be converted.
    virtual bool to_json(nlohmann::json& out, Store& store, ErrorHandler& error) const = 0;
    // Called on the start-up prototype: new dictionaries from a JSON record, or null.
    virtual std::shared_ptr<UpdateKwargs> from_json(const nlohmann::json& record, Store& store,
                                                    ErrorHandler& error) const = 0;
};

// Same pointer (both null included) is equal; a null left side against a present right side
// is unequal; otherwise the left side's `equals`.
inline bool update_kwargs_equal(const std::shared_ptr<UpdateKwargs>& a, const std::shared_ptr<UpdateKwargs>& b) {
    if (a == b) return true;
    return a ? a->equals(b) : false;
}

}  // namespace rindle
