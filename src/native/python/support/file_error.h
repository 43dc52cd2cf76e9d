#pragma once
// The Python error of a file the system refused: an OSError that the bindings' callers also
// catch as RuntimeError, the class every other failed operation raises.
#include <string>

namespace rindle::py {

// Sets the exception for `path` refused with errno `number`: its class derives from the
// OSError subclass Python gives that number (FileNotFoundError, PermissionError,
// IsADirectoryError, ..., or OSError itself) and from RuntimeError; errno, strerror and
// filename are set, so it reads "[Errno 2] No such file or directory: 'x.gds'". The classes are
// made as the module starts and kept in tessarindle.extension._file_errors by name, where
// pickle finds them. Returns false.
bool raise_file_error(int number, const std::string& path);

}  // namespace rindle::py
