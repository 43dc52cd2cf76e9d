#pragma once
// The Python type Port. get_port_object and is_port_object are declared with the other port
// links (python/types/port_object_links.h).
#include <memory>

#include "ports/port.h"
#include "python/support/python.h"
#include "python/types/port_object_links.h"

namespace rindle::py {

extern PyTypeObject port_type;

}  // namespace rindle::py
