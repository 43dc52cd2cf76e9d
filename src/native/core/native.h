#pragma once
// An arbitrary parameter value (kind 5); the Python-backed form is PyNative.
#include <memory>

#include "core/base_type.h"

namespace rindle {

class Native : public BaseType {
public:
    Native() : BaseType(ObjectKind::Native) {}
    ~Native() override = default;
};

}  // namespace rindle
