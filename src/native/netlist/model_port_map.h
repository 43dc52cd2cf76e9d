#pragma once
// Whether a component's active electrical model describes its ports by itself (a port map), which
// makes extraction treat the component as a black box.
#include <memory>

#include "component/component.h"
#include "models/model.h"

namespace rindle {

inline bool active_electrical_model_has_port_map(const Component& component) {
    std::shared_ptr<Model> model = component.active_model(true);
    return model && model->has_port_map();
}

}  // namespace rindle
