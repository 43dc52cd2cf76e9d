#pragma once
// Value equality of components: the same name, contents, models and parametric data, and equal
// sub-components placed the same way (compared deeply, without a memo). Virtual connections and
// nets compare as multisets; identifiers, KRO identifiers and properties do not take part.
#include "component/component.h"

namespace rindle {

// How the ends of virtual connections are matched: by the very reference object they name (the
// equality operator: a component with connections differs from a copy of itself, whose
// connections name the copy's references), or by that reference's position in each component's
// list (a rebuilt component then matches what it was made from). Net members always compare by
// position.
enum class ConnectionEnds { ByIdentity, ByPosition };

bool components_equal(const Component& a, const Component& b, ConnectionEnds ends = ConnectionEnds::ByIdentity);

}  // namespace rindle
