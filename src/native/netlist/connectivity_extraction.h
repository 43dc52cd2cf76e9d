#pragma once
// Electrical connectivity extraction of a component: which of its own terminals and of the
// terminals of the components placed directly in it are wired together by conductor geometry.
// Results are cached per component state and options; their warnings are issued on every use.
#include <memory>
#include <vector>

#include "component/component.h"
#include "core/error_handler.h"
#include "netlist/extraction_records.h"

namespace rindle {

// The cached (or freshly computed) result; null only on error, which is then in the record.
// `key_failed`, when given, is set when no cache key could be made (the result is then not
// stored). With `report_warnings` the result's warnings go to the record.
std::shared_ptr<const ExtractionResult> extract_connectivity_cached(const Component& component,
                                                                    const ExtractionOptions& options,
                                                                    ErrorHandler& error, bool report_warnings,
                                                                    bool* key_failed);

// The entry operation, with the declaration, non-conductive terminal and dangling terminal
// warnings: one net per entry, each member naming the root's reference (empty for the root's own
// terminals). Empty on error.
std::vector<VirtualNet> extract_connectivity(const std::shared_ptr<Component>& component,
                                             const ExtractionOptions& options, ErrorHandler& error, bool* key_failed);

inline constexpr const char* kInvalidRootOrdinal = "Cached connectivity contains an invalid root reference ordinal.";

}  // namespace rindle
