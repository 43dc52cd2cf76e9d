#pragma once
// Value equality of components: the same name, contents, models and parametric data, and equal
// sub-components placed the same way (compared deeply, without a memo). Virtual connections
// compare by the identity of the references they name; identifiers, KRO identifiers and
// properties do not take part.
#include "component/component.h"

namespace rindle {

bool components_equal(const Component& a, const Component& b);

}  // namespace rindle
