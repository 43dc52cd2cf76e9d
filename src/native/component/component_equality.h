#pragma once
// Value equality of components: the same name, contents, models and parametric data, and equal
// sub-components placed the same way (compared deeply, without a memo). Virtual connections and
// nets compare as multisets, their ends by the position of the reference they name in each
// component's list (so a copy equals its source); identifiers, KRO identifiers and properties do
// not take part.
#include "component/component.h"

namespace rindle {

bool components_equal(const Component& a, const Component& b);

}  // namespace rindle
