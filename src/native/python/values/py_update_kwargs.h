#pragma once
// The update dictionaries of a reference held as Python objects. Each of the five members is
// normally a dict; null means absent, which differs from an empty dict.
#include <array>
#include <cstdint>
#include <memory>

#include "component/update_kwargs.h"
#include "python/support/python.h"

namespace rindle::py {

enum UpdateMember : int {
    kTechnologyUpdates,
    kComponentUpdates,
    kModelUpdates,
    kSMatrixKwargs,
    kTimeStepperKwargs,
    kUpdateMemberCount
};

// The attribute and constructor names of the members, in member order.
extern const char* const kUpdateMemberNames[kUpdateMemberCount];

class PyUpdateKwargs : public UpdateKwargs {
public:
    PyUpdateKwargs() = default;
    // Takes a new reference to each member that is not null.
    explicit PyUpdateKwargs(const std::array<PyObject*, kUpdateMemberCount>& values);
    PyUpdateKwargs(const PyUpdateKwargs&) = delete;
    PyUpdateKwargs& operator=(const PyUpdateKwargs&) = delete;
    ~PyUpdateKwargs() override;

    std::shared_ptr<UpdateKwargs> copy(bool deep, DeepCopyMap& map) const override;
    bool equals(const std::shared_ptr<UpdateKwargs>& other) const override;
    std::shared_ptr<UpdateKwargs> for_instance(uint64_t index) const override;
    bool write_tsr(std::ostream& out, TsrStream& stream, ErrorHandler& error) const override;
    std::shared_ptr<UpdateKwargs> read_tsr(TsrStream& stream, ErrorHandler& error) const override;
    bool to_json(nlohmann::json& out, Store& store, ErrorHandler& error) const override;
    std::shared_ptr<UpdateKwargs> from_json(const nlohmann::json& record, Store& store,
                                            ErrorHandler& error) const override;

    // Takes a new reference (null allowed) and releases the member's previous value.
    void set(int member, PyObject* value);

    std::array<PyObject*, kUpdateMemberCount> members{};
};

// A dict with at least one item gives a new reference to it; an empty dict gives null with no
// error; anything else sets TypeError "Value assigned to '<name>' must be a dictionary." and
// gives null.
PyObject* check_update_dictionary(PyObject* value, const char* name);

// The entries of one member that apply to repetition instance `index`: string keys as they are,
// (string, integer) keys of that index under their string; other keys are skipped with a
// UserWarning. Null for a null member; a new dict otherwise (null when it could not be made).
PyObject* instance_update_dictionary(PyObject* dictionary, uint64_t index);

}  // namespace rindle::py
