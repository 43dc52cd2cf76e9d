#pragma once
// Arguments shared by the viewport requests of _ViewportScene (query, raster, pick): the
// visibility filters `hidden_layers`, `hidden_cells` and `hidden_references`, and the bytes
// object a packet is returned in. The parsers run with the interpreter lock held, before any
// native work; each returns false with a Python exception set.
#include <cstdint>
#include <limits>
#include <vector>

#include "core/layer.h"
#include "python/support/python.h"
#include "viewport/visibility_filter.h"

namespace rindle::py {

inline constexpr uint64_t kNoItemLimit = std::numeric_limits<uint64_t>::max();

// An integer (anything with __index__) as uint64; false with the interpreter's TypeError or
// OverflowError for anything else.
bool unsigned_index(PyObject* item, uint64_t& out);

// Converter for "O&" of an int argument that fits 64 bits: a negative value from -2^63 on is
// taken in two's complement (-1 is 2^64 - 1); anything from 2^64 on, or below -2^63, raises the
// interpreter's OverflowError instead of being taken modulo 2^64. `out` points to a uint64_t.
int wrapping_uint64(PyObject* object, void* out);

// A count argument by its name, for `non_negative_uint64`.
struct NamedCount {
    const char* name;
    uint64_t value;
};

// Converter for "O&" of an int argument from 0 to 2^64 - 1: a negative value raises ValueError
// "Argument '<name>' must not be negative.", one from 2^64 on the interpreter's OverflowError.
// `out` points to a NamedCount.
int non_negative_uint64(PyObject* object, void* out);

// Pairs (layer, datatype) of uint32 values; null or None gives none. The raster passes the item
// limit 1024; query and pick take any number.
bool parse_hidden_layers(PyObject* object, std::vector<Layer>& out, uint64_t item_limit);

// At most 1024 unsigned integers; `label` ("Hidden cells", "Hidden reference paths") starts the
// messages. A str, bytes or bytearray is refused.
bool parse_id_sequence(PyObject* object, std::vector<uint64_t>& out, const char* label);

// `hidden_cells` and `hidden_references` (at most 1024 paths of placement IDs, 65536 IDs in all);
// None gives none.
bool parse_visibility_input(PyObject* hidden_cells, PyObject* hidden_references, ViewportVisibilityInput& out);

// A new bytes object holding [begin, end); MemoryError when end lies before begin.
PyObject* bytes_from_range(const uint8_t* begin, const uint8_t* end);

}  // namespace rindle::py
