#pragma once
// Whether a component's active electrical model describes its ports by itself (a port map), which
// makes extraction treat the component as a black box. Components hold no models until models
// are built, so for now none does.
#include "component/component.h"

namespace rindle {

inline bool active_electrical_model_has_port_map(const Component& component) {
    (void)component;
    return false;
}

}  // namespace rindle
