#include "core/freed_memory.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/load_path.h"

namespace rindle {

namespace {

#if defined(__GLIBC__)
RINDLE_LOAD_PATH bool allocator_configured_by_process() {
    for (const char* name : {"MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_", "MALLOC_TOP_PAD_", "MALLOC_MMAP_MAX_"})
        if (std::getenv(name)) return true;
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables && std::strstr(tunables, "glibc.malloc.");
}
#endif

// Once per process. (A plain function, where std::call_once would run a template's instance that
// the linker keeps apart from the load's code.)
RINDLE_LOAD_PATH bool configure_freed_memory() {
#if defined(__GLIBC__)
    if (allocator_configured_by_process()) return false;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
    return true;
}

}  // namespace

RINDLE_LOAD_PATH void keep_freed_memory() { [[maybe_unused]] static const bool configured = configure_freed_memory(); }

}  // namespace rindle
