#pragma once
// Where the code of a layout load and of the first read of its structures sits in the module.
//
// A page of the module's code joins the process's resident memory the first time it runs, and the
// kernel maps the other pages of its 64 KiB window with it. The functions a load runs (reading the
// file, building its cells, packing their structures, handing the components to Python) and those
// of the first read take a few tens of kilobytes, but spread over the module by the sources they
// belong to they touched a dozen windows nothing before the load had used: 0.7 MB, more than the
// shapes of a file of a thousand. Marked with this they are linked side by side in one section.
//
// The mark moves a function, not its code: it is compiled as before, except that its rarely run
// blocks stay at its end instead of moving to the module's section of cold code. A template's
// instances ignore the mark (the linker keeps one copy among those the sources made); a load path
// through a template goes through a marked function that inlines it.

// Before a function's declaration specifiers, as in `RINDLE_LOAD_PATH bool read(...)`.
#define RINDLE_LOAD_PATH [[gnu::section(".text.hot.rindle_load")]]
// The same for an inline function, whose copy the linker picks among those the sources made: each
// needs a section of its own name (one source cannot put two such copies, or one and plain
// functions, in one section), as in `RINDLE_LOAD_PATH_INLINE(known_size) bool known_size(...)`.
#define RINDLE_LOAD_PATH_INLINE(name) [[gnu::section(".text.hot.rindle_load." #name)]]
