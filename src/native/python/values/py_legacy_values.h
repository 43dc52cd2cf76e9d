#pragma once
// Readers of the Python values and models that object files of versions 1 to 6 hold.

namespace rindle::py {

// Plugs the legacy object file reader, with these readers, into the core; run at start-up.
void install_legacy_python_readers();

}  // namespace rindle::py
