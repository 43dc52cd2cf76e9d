#pragma once
// One path-length matching group: which routed nets are matched, to what, in which quantity, with
// which index, tolerance, bend contract and spacing floor. The request only, never results.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.h"
#include "core/deep_copy_map.h"
#include "core/error_handler.h"
#include "paths/interpolator.h"

namespace rindle {

class Store;

enum MatchObjective : uint8_t { kMatchLength = 0, kMatchPhase = 1, kMatchGroupDelay = 2 };
enum BendContract : uint8_t { kBendsFree = 0, kBendsEqualAdded = 1, kBendsEqual = 2 };

// The names of the enumerations; empty for a value outside the table.
const char* match_objective_name(uint8_t objective);
const char* bend_contract_name(uint8_t bends);
// The value of a name; -1 when the name is not in the table.
int match_objective_from_name(const std::string& name);
int bend_contract_from_name(const std::string& name);

class PathLengthMatching : public BaseType {
public:
    PathLengthMatching() : BaseType(ObjectKind::PathLengthMatching) {}
    ~PathLengthMatching() override = default;

    std::string to_string(bool repr) const override;
    bool operator==(const PathLengthMatching& other) const;

    // The first inconsistency recorded in `error`; false then.
    bool validate(ErrorHandler& error) const;
    // The stored tolerance when above zero, else the objective's default.
    double effective_tolerance() const;

    std::vector<int64_t> nets;
    std::vector<double> target;
    std::vector<double> offsets;
    uint8_t objective = kMatchLength;
    std::shared_ptr<Interpolator> index;
    double frequency = 0.0;
    double tolerance = 0.0;
    uint8_t bends = kBendsFree;
    double min_gap = 0.0;
    bool strict = false;
};

// All fields copied, the index through the memo (shared interpolators stay shared); the new
// request is not recorded in the memo.
std::shared_ptr<PathLengthMatching> deep_copy_path_length_matching(const PathLengthMatching& source, DeepCopyMap& map);

}  // namespace rindle
