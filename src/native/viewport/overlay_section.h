#pragma once
// Section 4 of the assets packet: which labels, ports and connections each cell owns, one entry
// per label, port and connection, and a string table holding every cell name, label text, port
// name and connection endpoint name once, indexed in order of first use.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error_handler.h"
#include "core/seeded_hash.h"
#include "viewport/viewport_scene.h"

namespace rindle {

inline constexpr uint32_t kOverlaySectionId = 4;

class OverlayStringTable {
public:
    OverlayStringTable();
    // Adds the string unless it is present already; false after recording an error (a string
    // that is not valid UTF-8, or a table past 2^32 - 1 strings or bytes).
    bool intern(const std::string& text, ErrorHandler& error);
    // Index of a string that was interned.
    uint32_t index(const std::string& text) const { return indices_.at(text); }
    uint64_t size() const { return order_.size(); }
    uint64_t byte_count() const { return byte_count_; }
    // Distinct strings in index order.
    const std::vector<const std::string*>& strings() const { return order_; }

private:
    std::unordered_map<std::string, uint32_t, SeededStringHash, std::equal_to<>> indices_;
    std::vector<const std::string*> order_;  // keys of indices_, whose addresses stay put
    uint64_t byte_count_ = 0;
};

// Section 4 of the scene; empty with the error recorded on failure.
std::vector<uint8_t> write_overlay_section(const ViewportScene& scene, ErrorHandler& error);

}  // namespace rindle
