// The grid search of one net: A* over route states (a cell and a direction of travel) whose moves
// are the router's sections, each with a footprint that must be free in the grid store, a cost
// and a tie-break order. The search only reads the grid; it fills the result with the route's
// sections and grid path, the nets in its way, and its counters and timings.
#include <algorithm>
#include <bit>
#include <chrono>
#include <memory>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_map>

#include "component/reference.h"
#include "core/rounding.h"
#include "ports/port.h"
#include "routing/optical_router.h"
#include "routing/search_budget.h"
#include "core/units.h"

namespace rindle {

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr int64_t kPackLimit = int64_t(1) << 29;  // packable cells lie in [-2^29, 2^29 - 1]

int64_t microseconds_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

bool packable(int64_t v) { return v >= -kPackLimit && v < kPackLimit; }

uint64_t pack_state(int x, int y, int direction) {
    return (uint64_t(int64_t(x) + kPackLimit) << 34) | (uint64_t(int64_t(y) + kPackLimit) << 4) |
           uint64_t(direction / 45);
}

GridStep unpack_state(uint64_t key) {
    return GridStep{int(int64_t(key >> 34) - kPackLimit), int(int64_t((key >> 4) & 0x3FFFFFFF) - kPackLimit),
                    int(key & 15) * 45};
}

uint64_t cell_key(int x, int y) { return (uint64_t(uint32_t(x)) << 32) | uint32_t(y); }

struct CellBox {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool empty() const { return x0 > x1 || y0 > y1; }
    bool overlaps(const CellBox& o) const {
        return !empty() && !o.empty() && x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1;
    }
    void add(const CellBox& o) {
        if (o.empty()) return;
        if (empty()) {
            *this = o;
            return;
        }
        x0 = std::min(x0, o.x0), y0 = std::min(y0, o.y0), x1 = std::max(x1, o.x1), y1 = std::max(y1, o.y1);
    }
};

// A sorted list of distinct cell keys with its box.
struct CellSet {
    CellBox box;
    std::vector<uint64_t> keys;

    void assign(const std::vector<GridCell>& cells) {
        keys.clear();
        box = CellBox{};
        for (const GridCell& c : cells) {
            keys.push_back(cell_key(c[0], c[1]));
            box.add(CellBox{c[0], c[1], c[0], c[1]});
        }
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    }
    bool contains(int x, int y) const { return std::binary_search(keys.begin(), keys.end(), cell_key(x, y)); }
};

CellBox shifted(const CellBox& box, const GridCell& by) {
    if (box.empty()) return box;
    return CellBox{box.x0 + by[0], box.y0 + by[1], box.x1 + by[0], box.y1 + by[1]};
}

struct SearchNode {
    uint64_t parent_key = 0;
    SearchNode* parent = nullptr;
    // The body cells of the move that reached this state: its record's cells (shared by every
    // node of that move) placed at `placement`, and their box.
    const CellSet* move = nullptr;
    GridCell placement{0, 0};
    CellBox move_box;
    int32_t move_kind = 0;
    double cost = 0.0;
    int32_t bends_90 = 0;
    int32_t bends_45 = 0;
    int32_t crossings = 0;
    int32_t straight_run = 0;
    int32_t move_crossings = 0;
    int64_t crossing_tag = -1;
    std::vector<uint64_t> owners;
    // The box of this move and every earlier one down to (not including) the start; it goes
    // stale when a node above is replaced, which clears `chain_valid` below that node.
    CellBox chain_box;
    bool chain_valid = false;
    bool expanded = false;
    // The nodes whose parent this is, linked through their siblings.
    SearchNode* first_child = nullptr;
    SearchNode* next_sibling = nullptr;
    SearchNode* previous_sibling = nullptr;

    void unlink_from_parent() {
        if (previous_sibling) previous_sibling->next_sibling = next_sibling;
        else if (parent && parent->first_child == this) parent->first_child = next_sibling;
        if (next_sibling) next_sibling->previous_sibling = previous_sibling;
        next_sibling = previous_sibling = nullptr;
    }
    void link_to(SearchNode* new_parent) {
        parent = new_parent;
        next_sibling = new_parent->first_child;
        previous_sibling = nullptr;
        if (next_sibling) next_sibling->previous_sibling = this;
        new_parent->first_child = this;
    }
};

// The visited map. States inside the search bounds are found through a directory of 64 x 64
// cell tiles, each holding the node numbers of its cells' eight directions and made when a state
// of the tile is first reached, so that a look-up is two array reads. Any other state (none, as
// every move stays inside the bounds) goes to a hash map. Nodes live in fixed chunks, so their
// addresses stay fixed as the table grows.
class NodeTable {
public:
    static constexpr int kTileShift = 6;
    static constexpr int kTileSide = 1 << kTileShift;
    static constexpr uint64_t kTileBytes = uint64_t(kTileSide) * kTileSide * 8 * sizeof(uint32_t);

    // Must be called before the first `get`.
    void set_bounds(int x0, int y0, int x1, int y1) {
        tile_x0_ = floor_tile(x0);
        tile_y0_ = floor_tile(y0);
        tiles_x_ = int64_t(floor_tile(x1)) - tile_x0_ + 1;
        tiles_y_ = int64_t(floor_tile(y1)) - tile_y0_ + 1;
        // Bounds spanning far-apart obstacles would need a huge directory: the hash map serves.
        if (tiles_x_ <= 0 || tiles_y_ <= 0 || tiles_x_ * tiles_y_ > kMaxDirectory) tiles_x_ = tiles_y_ = 0;
        directory_.assign(size_t(tiles_x_ * tiles_y_), nullptr);
    }
    size_t size() const { return count_; }
    SearchNode* find(uint64_t key) const {
        const uint32_t* slot = slot_of(key, false);
        if (slot) return *slot ? &node_at(*slot - 1) : nullptr;
        auto found = outside_.find(key);
        return found == outside_.end() ? nullptr : &node_at(found->second);
    }
    // The node of the key, made (all default) when missing.
    SearchNode& get(uint64_t key) {
        if (uint32_t* slot = slot_of(key, true)) {
            if (!*slot) *slot = add() + 1;
            return node_at(*slot - 1);
        }
        auto [at, inserted] = outside_.try_emplace(key, 0);
        if (inserted) at->second = add();
        return node_at(at->second);
    }
    ~NodeTable() {
        for (uint32_t* tile : directory_) delete[] tile;
    }
    // The memory of the nodes (whole chunks), the directory and its tiles and the other states.
    uint64_t bytes() const {
        return uint64_t(chunks_.size()) * (uint64_t(1) << kChunkShift) * sizeof(SearchNode) +
               uint64_t(directory_.size()) * sizeof(uint32_t*) + tiles_made_ * kTileBytes +
               uint64_t(outside_.size()) * kOutsideEntryBytes;
    }

private:
    static constexpr int kChunkShift = 12;
    static constexpr int64_t kMaxDirectory = int64_t(1) << 22;
    static constexpr uint64_t kOutsideEntryBytes = 48;        // a hash map entry with its bucket
    static int floor_tile(int v) { return v >> kTileShift; }  // arithmetic shift: floor division

    // The directory slot of a state inside the bounds (its tile made when `create`), or null.
    uint32_t* slot_of(uint64_t key, bool create) const {
        const int x = int(int64_t(key >> 34) - kPackLimit), y = int(int64_t((key >> 4) & 0x3FFFFFFF) - kPackLimit);
        const int64_t tx = int64_t(floor_tile(x)) - tile_x0_, ty = int64_t(floor_tile(y)) - tile_y0_;
        if (tx < 0 || ty < 0 || tx >= tiles_x_ || ty >= tiles_y_ || (key & 15) > 7) return nullptr;
        uint32_t*& tile = directory_[size_t(ty * tiles_x_ + tx)];
        if (!tile) {
            if (!create) return &empty_slot_;
            tile = new uint32_t[kTileSide * kTileSide * 8]();
            ++tiles_made_;
        }
        const int pos = ((y & (kTileSide - 1)) << kTileShift) | (x & (kTileSide - 1));
        return &tile[pos * 8 + (key & 7)];
    }
    uint32_t add() {
        if ((count_ >> kChunkShift) >= chunks_.size())
            chunks_.push_back(std::make_unique<SearchNode[]>(size_t(1) << kChunkShift));
        return uint32_t(count_++);
    }
    SearchNode& node_at(uint32_t index) const {
        return chunks_[index >> kChunkShift][index & ((1u << kChunkShift) - 1)];
    }

    int tile_x0_ = 0, tile_y0_ = 0;
    int64_t tiles_x_ = 0, tiles_y_ = 0;
    mutable std::vector<uint32_t*> directory_;
    mutable uint32_t empty_slot_ = 0;  // answers look-ups in tiles not made yet
    mutable uint64_t tiles_made_ = 0;
    std::unordered_map<uint64_t, uint32_t> outside_;
    std::vector<std::unique_ptr<SearchNode[]>> chunks_;
    size_t count_ = 0;
};

struct QueueEntry {
    uint64_t key;
    double priority;
    double cost;
    int32_t crossings;  // on the way from the start
    bool turned;        // a bend lies on the way from the start
};
// Lowest priority first. Of routes of equal cost the one with fewer crossings goes on first;
// and of the many that differ only where they turn, the search keeps running straight before it
// turns, then follows the route that turned the furthest along to its end.
struct QueueOrder {
    bool operator()(const QueueEntry& a, const QueueEntry& b) const {
        if (a.priority != b.priority) return a.priority > b.priority;
        if (a.crossings != b.crossings) return a.crossings > b.crossings;
        if (a.turned != b.turned) return a.turned;
        return a.cost < b.cost;
    }
};

struct MoveCandidate {
    GridCell cell{0, 0};
    int direction = 0;
    const StepRecord* body = nullptr;
    GridCell placement{0, 0};
    double cost = 0.0;
    RouteMoveKind kind = RouteMoveKind::Straight;
    int crossings = 0;
    int64_t crossing_tag = -1;
    std::vector<uint64_t> owners;
    uint64_t key = 0;
};

AxisClass class_of_direction(int direction) { return AxisClass((direction % 180) / 45); }

// "(x, y)" in micrometres.
std::string point_text(const Vector2i& p) {
    std::ostringstream out;
    out << "(" << static_cast<double>(p[0]) * kMicronsPerUnit << ", " << static_cast<double>(p[1]) * kMicronsPerUnit
        << ")";
    return out.str();
}

// The direction a port angle gives, or -1 when it is not within 1e-16 of a multiple of 45.
int accepted_direction(double angle) {
    bool exact = false;
    const int direction = snap_direction(angle, exact);
    return exact ? direction : -1;
}

// Along and lateral components of a cell offset seen from an axis direction of travel.
std::pair<int64_t, int64_t> in_frame(int direction, int64_t dx, int64_t dy) {
    switch (direction) {
        case 0: return {dx, dy};
        case 90: return {dy, -dx};
        case 180: return {-dx, -dy};
        case 270: return {-dy, dx};
        default: return {0, 0};
    }
}

class RouteSearch {
public:
    RouteSearch(OpticalRouter& router, OpticalRouterResult& result, bool strict, int64_t crossing_limit)
        : router_(router),
          result_(result),
          stats_(result.statistics),
          strict_(strict),
          crossing_limit_(router.crossing_stamp.size[0] == 0 && router.crossing_stamp.size[1] == 0 ? 0
                                                                                                   : crossing_limit),
          h_(router.grid_size / 2),
          work_(router.search_work_spent) {}

    // The work done by the net's searches so far, this one's included.
    uint64_t work() const { return work_; }
    void run(const Port& source_point, const Port& target_point, const Port& source_port, const Port& target_port,
             const SBendFactory& connector_factory, const RouteProgress& progress, Clock::time_point started);

private:
    bool prepare(const Port& source_point, const Port& target_point, const Port& source_port, const Port& target_port,
                 const SBendFactory& connector_factory);
    void fail(const char* message) { result_.failure_message = message; }

    // ---- grid reads ----
    void read_cell(int x, int y, uint8_t& mask, uint16_t& blocked);
    void owners_of_mask(int x, int y, uint8_t mask, std::vector<uint64_t>& out) const;
    bool check_cell(int x, int y, uint8_t expected, MoveCandidate& candidate);
    double cost_terms(const GridCell& cell, int direction) const;
    // The estimate of the rest of a route from a state, in cost units (below).
    double estimate(const GridCell& cell, int direction);
    double remaining_steps(const GridCell& cell);
    double s_bend_steps(int64_t a, int64_t e);
    void prepare_s_bend_detours();
    bool learn_s_bend(int64_t k);
    void update_s_bend_nearest();
    double remaining_turns(const GridCell& cell, int direction) const;

    // ---- endpoints ----
    bool endpoint_check(const CellSet& cells);
    int64_t owner_use(const GridCell& cell, uint64_t owner, int axis_class) const;
    bool obstructed(const GridCell& cell, int direction, std::initializer_list<int> back_steps) const;

    // ---- expansion ----
    const CellBox& chain_box(SearchNode& node);
    bool hits_own_route(const StepRecord& clearance, const GridCell& c, uint64_t reached_key);
    bool check_move(const StepRecord& clearance, const GridCell& c, MoveCandidate& candidate,
                    const std::vector<uint8_t>* masks);
    bool prepare_candidate(const StepRecord& clearance, const GridCell& c, int direction, MoveCandidate& candidate);
    void add_candidate(MoveCandidate& candidate) {
        if (candidate_count_ < candidates_.size()) candidates_[candidate_count_++] = std::move(candidate);
    }
    void generate(const GridStep& state, const SearchNode& node);
    void generate_crossing(const GridStep& state);
    void generate_s_bend(const GridStep& state);
    void handle(MoveCandidate& candidate, SearchNode& node);

    void not_found(int32_t iterations);
    void reconstruct(Clock::time_point reconstruct_start);

    OpticalRouter& router_;
    OpticalRouterResult& result_;
    RouteStatistics& stats_;
    bool strict_;
    int64_t crossing_limit_;
    int64_t h_;
    bool s_bend_heuristic_ = false;
    int64_t s_bend_reach_ = 0, s_bend_lateral_ = 0;
    double turn_eighth_ = 0.0;
    // Per S-bend offset in cells (index 0 unused), once the S-bend has been made for a move of
    // this or an earlier search of the request: the least cells along it spans, its price less
    // those steps, and whether the generator can place it within reach of the goal. Offsets not
    // made yet are bounded by the straight line from the band (`s_bend_steps`); the factory is
    // never asked for an S-bend just to know its price.
    struct SBendDetour {
        int64_t cells = 0;
        double steps = 0.0;
        bool usable = false;
        bool known = false;
    };
    std::vector<SBendDetour> s_bend_detours_;
    // Per |e| up to the lateral reach: the least over offsets k of ||e| - k| plus the detour of k
    // (the straight line's from the band's far end while k is not known).
    std::vector<double> s_bend_nearest_;
    int64_t s_bend_longest_ = 0;  // over the known usable offsets
    int64_t s_bend_unknown_ = 0;  // offsets not known yet

    GridCell start_{0, 0}, goal_{0, 0};
    int start_direction_ = 0, goal_direction_ = 0;
    uint64_t start_key_ = 0, goal_key_ = 0;
    CellBox bounds_;
    std::optional<CellSet> start_cells_, goal_cells_;
    Vector2i source_center_{0, 0}, target_center_{0, 0};
    std::set<uint64_t> blocking_, touched_;

    NodeTable visited_;
    // The cells of each move record the search has stored a node of, as sorted keys.
    std::unordered_map<const StepRecord*, CellSet> record_cells_;
    const CellSet& record_cells(const StepRecord& record);
    std::vector<QueueEntry> queue_;
    uint64_t current_key_ = 0;
    SearchNode* current_ = nullptr;
    std::array<MoveCandidate, 10> candidates_;
    size_t candidate_count_ = 0;

    const GridTile* cached_tile_ = nullptr;
    GridCell cached_tile_key_{0, 0};
    bool cached_tile_valid_ = false;

    // The search's budget (search_budget.h): its cell tests, the bytes of the cell and owner
    // lists its nodes hold, and which budget stopped it.
    uint64_t work_ = 0;
    uint64_t held_bytes_ = 0;
    enum class Budget { None, Work, Memory } exhausted_ = Budget::None;
    // A push or pop of the queue: a compare and move on each level of its heap.
    uint64_t heap_work() const { return kSearchHeapLevelWork * uint64_t(std::bit_width(queue_.size())); }
    uint64_t memory() const { return visited_.bytes() + held_bytes_ + queue_.capacity() * sizeof(QueueEntry); }
};

// ---- grid reads ---------------------------------------------------------------------------------

void RouteSearch::read_cell(int x, int y, uint8_t& mask, uint16_t& blocked) {
    const GridCell tile = RoutingGrid::tile_of({x, y});
    if (!cached_tile_valid_ || tile != cached_tile_key_) {
        cached_tile_ = router_.find_tile({x, y});
        cached_tile_key_ = tile;
        cached_tile_valid_ = true;
    }
    mask = 0;
    blocked = 0;
    if (!cached_tile_) return;
    const int pos = RoutingGrid::position_in_tile({x, y});
    mask = cached_tile_->mask(pos);
    blocked = cached_tile_->blocked(pos);
}

void RouteSearch::owners_of_mask(int x, int y, uint8_t mask, std::vector<uint64_t>& out) const {
    std::set<uint64_t> found(out.begin(), out.end());
    for (int k = 0; k < GridTile::kClasses; ++k)
        if (mask & (1u << k)) router_.collect_owners({x, y}, AxisClass(k), found);
    out.assign(found.begin(), found.end());
}

// A cell of a move's footprint: obstacles always fail; a use other than the expected one is
// another net's, which blocks in strict mode and is overlapped in relaxed mode.
bool RouteSearch::check_cell(int x, int y, uint8_t expected, MoveCandidate& candidate) {
    uint8_t mask = 0;
    uint16_t blocked = 0;
    read_cell(x, y, mask, blocked);
    if (blocked != 0) {
        if (mask) {
            std::vector<uint64_t> owners;
            owners_of_mask(x, y, mask, owners);
            blocking_.insert(owners.begin(), owners.end());
        }
        return false;
    }
    if (mask == expected) return true;
    owners_of_mask(x, y, mask, candidate.owners);
    if (!strict_) return true;
    blocking_.insert(candidate.owners.begin(), candidate.owners.end());
    return false;
}

double RouteSearch::cost_terms(const GridCell& cell, int direction) const {
    double extra = 0.0;
    if (router_.clearance_weight != 0.0 && router_.clearance_cells > 0 && router_.clearance_radius > 0)
        extra += router_.clearance_weight * router_.clearance_at(cell, class_of_direction(direction));
    if (router_.side_weight != 0.0 && router_.side_radius > 0 && is_axis_direction(direction))
        extra += router_.side_weight * router_.side_at(cell, class_of_direction(direction));
    if (router_.history_weight != 0.0) extra += router_.history_weight * router_.history_at(cell, direction / 45);
    return extra;
}

// The estimate never exceeds what any route from the state costs, and falls by no more than a
// move costs, so the first route taken from the queue is a cheapest one. It is the steps to the
// goal at `length_weight` each and the price of the turns the route must still make.
double RouteSearch::estimate(const GridCell& cell, int direction) {
    return router_.length_weight * remaining_steps(cell) + remaining_turns(cell, direction);
}

// Every move but an S-bend costs at least the Manhattan steps it spans (octile ones with
// diagonal travel). An S-bend, costing at least the straight line between its ends, can only
// start in the band behind the goal where the search offers one: a route either reaches the goal
// without an S-bend or reaches that band first. The straight line to the goal bounds both; with
// Manhattan steps the S-bends' own prices give the tighter bound of `s_bend_steps`.
double RouteSearch::remaining_steps(const GridCell& cell) {
    const bool octile = router_.allow_diagonal;
    const double direct = route_heuristic(cell, goal_, false, octile);
    if (!s_bend_heuristic_ || !is_axis_direction(goal_direction_) || s_bend_reach_ < 1 || s_bend_lateral_ < 1)
        return direct;
    const auto [a, e] = in_frame(goal_direction_, int64_t(goal_[0]) - cell[0], int64_t(goal_[1]) - cell[1]);
    if (!s_bend_detours_.empty()) return std::min(direct, s_bend_steps(a, e));
    const double line = route_heuristic(cell, goal_, true, false);
    // The nearest cell of the band, in the goal's frame: `along` cells behind it, `across` beside.
    const int64_t along = std::clamp<int64_t>(a, 1, s_bend_reach_);
    const int64_t across = std::clamp<int64_t>(e, -s_bend_lateral_, s_bend_lateral_);
    const double to_band = route_heuristic(GridCell{0, 0}, GridCell{int(a - along), int(e - across)}, false, octile);
    // From the band on, the straight line: exact for the nearest cell when the steps are
    // Manhattan ones (no other cell of the band does better), its least value with octile ones.
    const double onward = octile ? 1.0 : std::hypot(double(along), double(across));
    return std::max(line, std::min(direct, to_band + onward));
}

// The least steps of a route through an S-bend from the cell `a` behind the goal and `e` beside
// its line. It is the distance to the goal in a graph of unit steps between cells and one edge
// per cell (a', e') where the generator offers an S-bend, with that S-bend's price, to its exit
// on the goal's line a' - p cells behind the goal (p its cells along). Every move of the search
// is a path of that graph that costs no more (a bend or crossing at least its Manhattan steps),
// so the distance never exceeds a route's cost and falls by no more than a move costs. With
// detour X = price - p (in steps) of the S-bend of offset k, the way through (a', ±k) costs
// ||e| - k| + |a - a'| + a' + X, least over a' in [p, reach] at a' = a when a >= p and at a' = p
// (giving 2p - a) otherwise. A route making more than one S-bend is never shorter: each exit lies
// on the goal's line, from where another S-bend costs at least k + X >= 0 more than running
// straight (checked as the detours are learnt). Taking a lower bound for p only adds edges of the
// same kind, which keeps all of this. An offset whose S-bend is not made yet costs at least the
// straight line from its start, ||e| - k| + |a - a'| + hypot(a', k), least at a' = a within
// [1, reach]: its S-bend spans at most a' and costs at least the line between its ends.
double RouteSearch::s_bend_steps(int64_t a, int64_t e) {
    const int64_t side = e < 0 ? -e : e;
    const int64_t beyond = side > s_bend_lateral_ ? side - s_bend_lateral_ : 0;
    const int64_t m = side - beyond;
    if (a >= s_bend_longest_ && (s_bend_unknown_ == 0 || a >= s_bend_reach_))
        return double(beyond) + double(a) + s_bend_nearest_[size_t(m)];
    work_ += uint64_t(s_bend_lateral_);
    const int64_t start = std::clamp<int64_t>(a, 1, s_bend_reach_);
    double best = std::numeric_limits<double>::infinity();
    for (int64_t k = 1; k <= s_bend_lateral_; ++k) {
        const SBendDetour& detour = s_bend_detours_[size_t(k)];
        double way = 0.0;
        if (!detour.known) way = double(std::abs(a - start)) + std::hypot(double(start), double(k));
        else if (detour.usable) way = double(a >= detour.cells ? a : 2 * detour.cells - a) + detour.steps;
        else continue;
        best = std::min(best, double(std::abs(m - k)) + way);
    }
    return double(beyond) + best;
}

// The estimate takes the S-bends' prices with Manhattan steps and a length weight, for at most
// kSBendOffsetsPriced offsets, and while S-bends could save more than a bend's price over the
// straight-line bound (below); otherwise the straight-line bound serves. The prices known are
// those of the S-bends made so far for the request; the rest are learnt as the search makes them.
void RouteSearch::prepare_s_bend_detours() {
    s_bend_detours_.clear();
    if (!s_bend_heuristic_ || router_.allow_diagonal || !(router_.length_weight > 0.0) ||
        !is_axis_direction(goal_direction_) || s_bend_reach_ < 1 || s_bend_lateral_ < 1 ||
        s_bend_lateral_ > kSBendOffsetsPriced)
        return;
    // The straight-line bound falls short of the S-bends' prices by the most in the band behind the
    // goal, where it is the line itself, and by at most the Manhattan way less that line, largest
    // at the band's far corner. While that stays within the price of a bend, the straight-line
    // bound is kept: the search stays narrow with it and takes routes of equal cost in the order
    // it always has. Beyond that (on fine grids) it spreads over the band, and the S-bends' prices
    // keep it narrow.
    const double reach = double(s_bend_reach_), lateral = double(s_bend_lateral_);
    if ((reach + lateral - std::hypot(reach, lateral)) * router_.length_weight <= router_.bend_price) return;
    s_bend_detours_.assign(size_t(s_bend_lateral_) + 1, SBendDetour{});
    s_bend_unknown_ = s_bend_lateral_;
    s_bend_longest_ = 0;
    for (int64_t k = 1; k <= s_bend_lateral_; ++k)
        if (!learn_s_bend(k)) return;
    update_s_bend_nearest();
}

// Takes the price of offset k's S-bend once it is made (or known to fail), without asking the
// factory. False, the S-bends' prices then left out, when it is priced below the steps of its
// offset.
bool RouteSearch::learn_s_bend(int64_t k) {
    SBendDetour& detour = s_bend_detours_[size_t(k)];
    if (detour.known) return true;
    bool asked = false;
    const SBendShape* shape = router_.made_s_bend_shape(clamp_int64((__int128)k * router_.grid_size), asked);
    if (!asked) return true;
    detour.known = true;
    --s_bend_unknown_;
    if (!shape) return true;
    const double g = double(router_.grid_size);
    // Its port cells lie on or beyond its ports (the stamp's alignment moves them outward).
    detour.cells = std::max<int64_t>(1, (shape->span + router_.grid_size - 1) / router_.grid_size);
    detour.steps = shape->cost / router_.length_weight - double(shape->span) / g;
    if (detour.steps < -double(k)) {
        s_bend_detours_.clear();
        return false;
    }
    detour.usable = detour.cells <= s_bend_reach_;
    if (detour.usable) s_bend_longest_ = std::max(s_bend_longest_, detour.cells);
    return true;
}

// Beyond the longest S-bend known and the band, the way through offset k is a + ||e| - k| plus
// its detour (the line's from the band's far end, hypot(reach, k) - reach, while k is not known):
// the least over k for each |e| in reach, in two sweeps.
void RouteSearch::update_s_bend_nearest() {
    const double none = std::numeric_limits<double>::infinity();
    const size_t n = size_t(s_bend_lateral_) + 1;
    s_bend_nearest_.assign(n, none);
    const double reach = double(s_bend_reach_);
    for (size_t k = 1; k < n; ++k) {
        const SBendDetour& detour = s_bend_detours_[k];
        if (!detour.known) s_bend_nearest_[k] = std::hypot(reach, double(k)) - reach;
        else if (detour.usable) s_bend_nearest_[k] = detour.steps;
    }
    for (size_t m = 1; m < n; ++m) s_bend_nearest_[m] = std::min(s_bend_nearest_[m], s_bend_nearest_[m - 1] + 1.0);
    for (size_t m = n - 1; m-- > 0;) s_bend_nearest_[m] = std::min(s_bend_nearest_[m], s_bend_nearest_[m + 1] + 1.0);
    work_ += 3 * uint64_t(n);
}

// Turns change the direction of travel by 45 degrees at `bend45_cost` or by 90 at `bend_cost`;
// straights, crossings and S-bends keep it. A route facing the goal's way still turns away and
// back (by 45 degrees each way with diagonal travel, else by 90) unless the goal lies straight
// ahead or an S-bend can still reach it.
double RouteSearch::remaining_turns(const GridCell& cell, int direction) const {
    if (cell == goal_ && direction == goal_direction_) return 0.0;
    int eighths = ((goal_direction_ - direction) / 45 % 8 + 8) % 8;
    if (eighths > 4) eighths = 8 - eighths;
    if (eighths == 0) {
        const int64_t dx = int64_t(goal_[0]) - cell[0], dy = int64_t(goal_[1]) - cell[1];
        bool reachable = is_straight_move(direction, int(dx), int(dy));
        if (!reachable && s_bend_heuristic_ && is_axis_direction(direction)) {
            const auto [a, e] = in_frame(direction, dx, dy);
            reachable = a > 0 && e != 0 && std::abs(e) <= s_bend_lateral_;
        }
        if (!reachable) eighths = router_.allow_diagonal ? 2 : 4;
    }
    return eighths * turn_eighth_;
}

// ---- endpoints ----------------------------------------------------------------------------------

int64_t RouteSearch::owner_use(const GridCell& cell, uint64_t owner, int axis_class) const {
    const GridTile* tile = router_.find_tile(cell);
    if (!tile) return 0;
    const int pos = RoutingGrid::position_in_tile(cell);
    if (tile->owner_count(pos, axis_class) == 0) return 0;
    if (!tile->shared(pos, axis_class))
        return tile->owner(pos, axis_class) == owner ? tile->owner_count(pos, axis_class) : 0;
    auto found = tile->extra_owners.find(uint64_t(pos) * GridTile::kClasses + axis_class);
    if (found == tile->extra_owners.end()) return 0;
    for (const auto& [who, count] : found->second)
        if (who == owner) return count;
    return 0;
}

// Uses of an end's connection cells up to what their owners registered there as connectors are
// tolerated; any other use touches (and in strict mode blocks) the net.
bool RouteSearch::endpoint_check(const CellSet& cells) {
    for (uint64_t key : cells.keys) {
        const GridCell cell{int(int32_t(uint32_t(key >> 32))), int(int32_t(uint32_t(key)))};
        std::set<uint64_t> owners;
        router_.collect_all_owners(cell, owners);
        auto registered = router_.cell_owners.find(cell);
        for (uint64_t owner : owners) {
            for (int k = 0; k < GridTile::kClasses; ++k) {
                const int64_t use = owner_use(cell, owner, k);
                if (use == 0) continue;
                int64_t allowed = 0;
                if (registered != router_.cell_owners.end()) {
                    auto entry = registered->second.find({owner, uint8_t(k)});
                    if (entry != registered->second.end()) allowed = entry->second;
                }
                if (use <= allowed) continue;
                touched_.insert(owner);
                if (strict_) blocking_.insert(owner);
                break;
            }
        }
    }
    return !(strict_ && !blocking_.empty());
}

// Whether an obstacle lies in the straight-step clearance of the direction placed at the cell
// moved back by each of the given numbers of unit steps.
bool RouteSearch::obstructed(const GridCell& cell, int direction, std::initializer_list<int> back_steps) const {
    const GridCell u = direction_step(direction / 45);
    const StepRecord& record = router_.step_clearances[direction / 45];
    for (int back : back_steps)
        for (const GridCell& c : record.cells)
            if (router_.blocked_at({cell[0] - back * u[0] + c[0], cell[1] - back * u[1] + c[1]}) != 0) return true;
    return false;
}

bool RouteSearch::prepare(const Port& source_point, const Port& target_point, const Port& source_port,
                          const Port& target_port, const SBendFactory& connector_factory) {
    source_center_ = source_point.center;
    target_center_ = target_point.center;
    start_ = router_.point_cell(source_point.center[0], source_point.center[1]);
    start_direction_ = accepted_direction(source_point.input_direction + 180.0);
    if (start_direction_ < 0) {
        fail("Source port input direction does not match any accepted routing orientation.");
        return false;
    }
    if (!is_axis_direction(start_direction_) && !router_.allow_diagonal) {
        fail("Source port input direction is diagonal, but diagonal routing is disabled.");
        return false;
    }
    goal_ = router_.point_cell(target_point.center[0], target_point.center[1]);
    goal_direction_ = accepted_direction(target_point.input_direction);
    if (goal_direction_ < 0) {
        fail("Target port input direction does not match any accepted routing orientation.");
        return false;
    }
    if (!is_axis_direction(goal_direction_) && !router_.allow_diagonal) {
        fail("Target port input direction is diagonal, but diagonal routing is disabled.");
        return false;
    }

    // Bounds: the occupied tiles and both ends, widened by the margin.
    int64_t x0 = std::min(start_[0], goal_[0]), y0 = std::min(start_[1], goal_[1]);
    int64_t x1 = std::max(start_[0], goal_[0]), y1 = std::max(start_[1], goal_[1]);
    for (const auto& [key, tile] : router_.tiles) {
        if (tile.occupied_cells == 0) continue;
        x0 = std::min<int64_t>(x0, int64_t(key[0]) * GridTile::kSide);
        y0 = std::min<int64_t>(y0, int64_t(key[1]) * GridTile::kSide);
        x1 = std::max<int64_t>(x1, int64_t(key[0]) * GridTile::kSide + GridTile::kSide - 1);
        y1 = std::max<int64_t>(y1, int64_t(key[1]) * GridTile::kSide + GridTile::kSide - 1);
    }
    int64_t margin = 0;
    if (router_.search_margin < 0) {
        const int64_t span = std::max(std::abs(int64_t(start_[0]) - goal_[0]), std::abs(int64_t(start_[1]) - goal_[1]));
        margin = 4 * int64_t(std::max(router_.bend_stamp.size[0], router_.bend_stamp.size[1])) + (span >> 1);
    } else {
        margin = int64_t(std::floor((double(router_.search_margin) + h_) / double(router_.grid_size)));
    }
    x0 -= margin, y0 -= margin, x1 += margin, y1 += margin;
    if (!packable(x0) || !packable(y0) || !packable(x1) || !packable(y1)) {
        fail("Routing search bounds exceed packed routing-state key range.");
        return false;
    }
    bounds_ = CellBox{int(x0), int(y0), int(x1), int(y1)};
    visited_.set_bounds(bounds_.x0, bounds_.y0, bounds_.x1, bounds_.y1);
    start_key_ = pack_state(start_[0], start_[1], start_direction_);
    goal_key_ = pack_state(goal_[0], goal_[1], goal_direction_);

    std::vector<GridCell> cells;
    Port start_port(Vector2i{0, 0}, start_direction_, 0, source_port.spec, true, !source_port.inverted);
    start_port.center = Vector2i{router_.cell_coordinate(start_[0]), router_.cell_coordinate(start_[1])};
    router_.connection_cells(source_port, start_port, connector_factory, cells);
    if (!cells.empty()) start_cells_.emplace().assign(cells);
    if (start_cells_ && !endpoint_check(*start_cells_)) {
        fail("No path found after 0 iterations.");
        result_.blocking_nets.assign(blocking_.begin(), blocking_.end());
        return false;
    }
    Port goal_port(Vector2i{0, 0}, goal_direction_ + 180.0, 0, target_port.spec, true, !target_port.inverted);
    goal_port.center = Vector2i{router_.cell_coordinate(goal_[0]), router_.cell_coordinate(goal_[1])};
    router_.connection_cells(goal_port, target_port, connector_factory, cells);
    if (!cells.empty()) goal_cells_.emplace().assign(cells);
    if (goal_cells_ && !endpoint_check(*goal_cells_)) {
        fail("No path found after 0 iterations.");
        result_.blocking_nets.assign(blocking_.begin(), blocking_.end());
        return false;
    }
    s_bend_heuristic_ = router_.allow_s_bends && router_.s_bend_factory;
    // Where the S-bend generator may start: at most this many cells behind the goal, and fewer
    // than 2 bend extents beside its line.
    s_bend_reach_ = int64_t(std::floor((4.0 * double(router_.bend_extent) + double(h_)) / double(router_.grid_size)));
    s_bend_lateral_ = (2 * router_.bend_extent - 1) / router_.grid_size;
    // The least price of a 45-degree change of direction.
    turn_eighth_ = router_.bend_price / 2.0;
    if (router_.allow_diagonal) turn_eighth_ = std::min(turn_eighth_, router_.bend45_price);
    prepare_s_bend_detours();
    return true;
}

// ---- expansion ----------------------------------------------------------------------------------

// The box of the node's move and all earlier ones (the start excluded), recomputed where a
// replaced node above made it stale.
const CellBox& RouteSearch::chain_box(SearchNode& node) {
    std::vector<SearchNode*> pending;
    SearchNode* n = &node;
    while (n && n->parent && !n->chain_valid && pending.size() <= visited_.size()) {
        pending.push_back(n);
        n = n->parent;
    }
    work_ += pending.size() * kSearchTreeStepWork;
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        SearchNode* p = *it;
        p->chain_box = p->move_box;
        if (p->parent && p->parent->parent) p->chain_box.add(p->parent->chain_box);
        p->chain_valid = true;
    }
    return node.chain_box;
}

bool RouteSearch::hits_own_route(const StepRecord& clearance, const GridCell& c, uint64_t reached_key) {
    if (clearance.cells.empty()) return false;
    const CellBox box{clearance.min[0] + c[0], clearance.min[1] + c[1], clearance.max[0] + c[0],
                      clearance.max[1] + c[1]};
    // Cells of `set` placed at `at`, within their box `placed`: each cell of the smaller side
    // looked up in the other.
    const CellSet* own = nullptr;
    auto hits = [&](const CellSet& set, const GridCell& at, const CellBox& placed) {
        if (!box.overlaps(placed)) return false;
        if (set.keys.size() < clearance.cells.size()) {
            if (!own) own = &record_cells(clearance);
            for (uint64_t key : set.keys) {
                ++work_;
                const int x = int(int32_t(uint32_t(key >> 32))), y = int(int32_t(uint32_t(key)));
                if (own->contains(x + at[0] - c[0], y + at[1] - c[1])) return true;
            }
            return false;
        }
        for (const GridCell& cell : clearance.cells) {
            ++work_;
            if (set.contains(cell[0] + c[0] - at[0], cell[1] + c[1] - at[1])) return true;
        }
        return false;
    };
    const GridCell origin{0, 0};
    if (current_key_ != start_key_ && start_cells_ && hits(*start_cells_, origin, start_cells_->box)) return true;
    if (reached_key != goal_key_ && goal_cells_ && hits(*goal_cells_, origin, goal_cells_->box)) return true;
    size_t walked = 0;
    for (SearchNode* a = current_->parent; a && a->parent && walked <= visited_.size(); a = a->parent, ++walked) {
        work_ += kSearchTreeStepWork;
        // Every earlier move lies within this ancestor's chain box.
        if (!box.overlaps(chain_box(*a))) return false;
        if (a->move && hits(*a->move, a->placement, a->move_box)) return true;
    }
    return false;
}

// The cell checks of a move's clearance record placed at c, each cell against its expected
// mask (0 unless given).
bool RouteSearch::check_move(const StepRecord& clearance, const GridCell& c, MoveCandidate& candidate,
                             const std::vector<uint8_t>* masks) {
    // A cell of a tile the grid has not made is free and unused, so a footprint whose box lies in
    // such tiles alone passes: one test per tile instead of one per cell.
    if (!masks && clearance.cells.size() > size_t(GridTile::kSide)) {
        const GridCell low = RoutingGrid::tile_of({clearance.min[0] + c[0], clearance.min[1] + c[1]});
        const GridCell high = RoutingGrid::tile_of({clearance.max[0] + c[0], clearance.max[1] + c[1]});
        bool free = true;
        for (int ty = low[1]; free && ty <= high[1]; ++ty)
            for (int tx = low[0]; free && tx <= high[0]; ++tx) {
                ++work_;
                free = router_.find_tile({tx * GridTile::kSide, ty * GridTile::kSide}) == nullptr;
            }
        if (free) return true;
    }
    for (size_t i = 0; i < clearance.cells.size(); ++i) {
        const GridCell& cell = clearance.cells[i];
        ++work_;
        if (!check_cell(cell[0] + c[0], cell[1] + c[1], masks ? (*masks)[i] : 0, candidate)) return false;
    }
    return true;
}

const CellSet& RouteSearch::record_cells(const StepRecord& record) {
    auto [at, made] = record_cells_.try_emplace(&record);
    if (made) {
        at->second.assign(record.cells);
        work_ += kSearchNodeWork + record.cells.size();
        held_bytes_ += at->second.keys.capacity() * sizeof(uint64_t) + sizeof(*at);
    }
    return at->second;
}

// The cells a stamp holds: its body and grown cells and those of its move records.
uint64_t stamp_cells(const ComponentStamp<2>& stamp) {
    uint64_t cells = stamp.body_cells.size() + stamp.grown_cells.size();
    for (const StepRecord& record : stamp.body_moves) cells += record.cells.size();
    for (const StepRecord& record : stamp.clearance_moves) cells += record.cells.size();
    return cells;
}

// Bounds, key and self-overlap rules shared by the generators; fills the reached cell and key.
bool RouteSearch::prepare_candidate(const StepRecord& clearance, const GridCell& c, int direction,
                                    MoveCandidate& candidate) {
    if (!clearance.cells.empty()) {
        const int64_t bx0 = int64_t(clearance.min[0]) + c[0], by0 = int64_t(clearance.min[1]) + c[1];
        const int64_t bx1 = int64_t(clearance.max[0]) + c[0], by1 = int64_t(clearance.max[1]) + c[1];
        if (bx0 < bounds_.x0 || by0 < bounds_.y0 || bx1 > bounds_.x1 || by1 > bounds_.y1) return false;
    }
    const int64_t x = int64_t(c[0]) + clearance.exit_offset[0], y = int64_t(c[1]) + clearance.exit_offset[1];
    if (!packable(x) || !packable(y) || direction < 0 || direction / 45 > 7) return false;
    candidate.cell = GridCell{int(x), int(y)};
    candidate.direction = direction;
    candidate.placement = c;
    candidate.key = pack_state(int(x), int(y), direction);
    return !hits_own_route(clearance, c, candidate.key);
}

void RouteSearch::generate(const GridStep& state, const SearchNode& node) {
    const GridCell c{state.x, state.y};
    const int d = state.direction;
    candidate_count_ = 0;
    {
        MoveCandidate candidate;
        const StepRecord& clearance = router_.step_clearances[d / 45];
        candidate.kind = RouteMoveKind::Straight;
        candidate.body = &router_.step_bodies[d / 45];
        if (prepare_candidate(clearance, c, d, candidate) && check_move(clearance, c, candidate, nullptr)) {
            candidate.cost =
                router_.length_weight * (is_axis_direction(d) ? 1.0 : kSqrt2) + cost_terms(candidate.cell, d);
            add_candidate(candidate);
        }
    }
    const int arm = router_.crossing_stamp.port_cells[1][0];
    if (crossing_limit_ != 0 && node.straight_run >= arm - 1 && is_axis_direction(d)) generate_crossing(state);
    auto bend = [&](const ComponentStamp<2>& stamp, int turn, RouteMoveKind kind) {
        MoveCandidate candidate;
        const int index = move_index(d, turn > 0);
        const StepRecord& clearance = stamp.clearance_moves[index];
        const int direction = ((d + turn) % 360 + 360) % 360;
        candidate.kind = kind;
        candidate.body = &stamp.body_moves[index];
        if (prepare_candidate(clearance, c, direction, candidate) && check_move(clearance, c, candidate, nullptr)) {
            candidate.cost = stamp.cost + cost_terms(candidate.cell, direction);
            add_candidate(candidate);
        }
    };
    if (is_axis_direction(d)) {
        bend(router_.bend_stamp, 90, RouteMoveKind::Bend90);
        bend(router_.bend_stamp, -90, RouteMoveKind::Bend90);
    }
    if (router_.allow_diagonal) {
        bend(router_.bend45_stamp, 45, RouteMoveKind::Bend45);
        bend(router_.bend45_stamp, -45, RouteMoveKind::Bend45);
    }
    if (router_.allow_s_bends) generate_s_bend(state);
}

// One pass straight through a crossing over exactly one other net's run.
void RouteSearch::generate_crossing(const GridStep& state) {
    const GridCell c{state.x, state.y};
    const CrossingMove& move = router_.crossing_moves[state.direction / 90];
    MoveCandidate candidate;
    candidate.kind = RouteMoveKind::Crossing;
    candidate.body = &move.body;
    if (!prepare_candidate(move.clearance, c, state.direction, candidate)) return;
    const GridCell centre{c[0] + move.centre_offset[0], c[1] + move.centre_offset[1]};
    if (!check_cell(centre[0], centre[1], move.crossed_mask, candidate)) return;
    std::set<uint64_t> crossed;
    router_.collect_owners(centre, AxisClass(move.crossed_class), crossed);
    if (crossed.size() != 1) return;
    const uint64_t net = *crossed.begin();
    if (!check_move(move.clearance, c, candidate, &move.cell_masks)) return;
    for (size_t i = 0; i < move.clearance.cells.size(); ++i) {
        if (!move.on_centre_line[i]) continue;
        const GridCell cell{move.clearance.cells[i][0] + c[0], move.clearance.cells[i][1] + c[1]};
        for (int k = 0; k < GridTile::kClasses; ++k)
            if (move.cell_masks[i] & (1u << k)) router_.collect_owners(cell, AxisClass(k), crossed);
    }
    if (crossed.size() != 1) return;
    candidate.cost = move.cost + cost_terms(candidate.cell, state.direction);
    candidate.crossings = 1;
    candidate.crossing_tag = int64_t(net);
    add_candidate(candidate);
}

// An S-bend straight towards the goal's lateral offset, when the goal lies ahead within reach.
void RouteSearch::generate_s_bend(const GridStep& state) {
    const int d = state.direction;
    if (!router_.s_bend_factory || !is_axis_direction(d) || goal_direction_ != d) return;
    const auto [a, e] = in_frame(d, int64_t(goal_[0]) - state.x, int64_t(goal_[1]) - state.y);
    const double reach = std::floor((4.0 * double(router_.bend_extent) + double(h_)) / double(router_.grid_size));
    if (e == 0 || a <= 0 || double(a) > reach) return;
    const __int128 lateral = (__int128)e * router_.grid_size;
    if ((lateral < 0 ? -lateral : lateral) >= (__int128)2 * router_.bend_extent) return;
    const SBendShape* shape = router_.s_bend_shape(int64_t(lateral));
    const int64_t k = e < 0 ? -e : e;
    if (!s_bend_detours_.empty() && k <= s_bend_lateral_ && !s_bend_detours_[size_t(k)].known && learn_s_bend(k))
        update_s_bend_nearest();
    // Its exit port cell lies on or beyond its far port: an S-bend longer than the way left to the
    // goal is not stamped (a stamp of a long S-bend on a fine grid takes millions of cells).
    if (!shape || shape->span > (__int128)a * router_.grid_size) return;
    const size_t stamps_made = router_.s_bend_stamps.size();
    const ComponentStamp<2>* stamp = router_.s_bend_stamp(int64_t(lateral));
    if (router_.s_bend_stamps.size() != stamps_made && stamp) {
        // Made for this search: its cells count as work done and memory held.
        const uint64_t cells = stamp_cells(*stamp);
        work_ += cells;
        held_bytes_ += cells * sizeof(GridCell);
    }
    if (!stamp) return;
    const int index = move_index(d, lateral > 0);
    const StepRecord& clearance = stamp->clearance_moves[index];
    const auto [p, q] = in_frame(d, clearance.exit_offset[0], clearance.exit_offset[1]);
    if (!(p > 0 && p <= a && std::abs(e - q) < std::abs(e))) return;
    const GridCell c{state.x, state.y};
    MoveCandidate candidate;
    candidate.kind = RouteMoveKind::SBend;
    candidate.body = &stamp->body_moves[index];
    if (!prepare_candidate(clearance, c, d, candidate) || !check_move(clearance, c, candidate, nullptr)) return;
    candidate.cost = stamp->cost + cost_terms(candidate.cell, d);
    add_candidate(candidate);
}

void RouteSearch::handle(MoveCandidate& candidate, SearchNode& node) {
    const size_t kind = size_t(candidate.kind);
    ++stats_.candidate_counts[kind];
    const int32_t bends_90 = node.bends_90 + (candidate.kind == RouteMoveKind::Bend90 ? 1 : 0);
    const int32_t bends_45 = node.bends_45 + (candidate.kind == RouteMoveKind::Bend45 ? 1 : 0);
    const int32_t crossings = node.crossings + candidate.crossings;
    const int32_t straight_run =
        candidate.kind == RouteMoveKind::Straight && candidate.crossings == 0 ? node.straight_run + 1 : 0;
    if (crossing_limit_ >= 0 && crossings > crossing_limit_) {
        ++stats_.crossing_limit_candidates;
        return;
    }
    double g = node.cost + candidate.cost;
    std::vector<uint64_t> owners;
    if (!strict_) {
        owners = node.owners;
        const double crossing_cost = router_.crossing_stamp.cost;
        for (uint64_t net : candidate.owners) {
            auto at = std::lower_bound(owners.begin(), owners.end(), net);
            if (at != owners.end() && *at == net) {
                g += 0.1 * crossing_cost;
            } else {
                owners.insert(at, net);
                g += 10.0 * crossing_cost;
            }
        }
    }
    SearchNode* stored = visited_.find(candidate.key);
    if (stored) {
        const SearchNode& old = *stored;
        auto better = [&] {
            if (g != old.cost) return g < old.cost;
            if (crossings != old.crossings) return crossings < old.crossings;
            if (bends_90 + bends_45 != old.bends_90 + old.bends_45)
                return bends_90 + bends_45 < old.bends_90 + old.bends_45;
            if (bends_90 != old.bends_90) return bends_90 < old.bends_90;
            return bends_45 < old.bends_45;
        };
        if (!better()) {
            ++stats_.dominated_candidates;
            return;
        }
    }
    SearchNode& target = stored ? *stored : visited_.get(candidate.key);
    // A replaced node keeps its place and its successors, which now descend from its new parent:
    // their chain boxes are stale.
    target.unlink_from_parent();
    if (target.expanded) {
        std::vector<SearchNode*> stack;
        for (SearchNode* c = target.first_child; c; c = c->next_sibling) stack.push_back(c);
        size_t visited_count = 0;
        while (!stack.empty() && visited_count++ <= visited_.size()) {
            SearchNode* d = stack.back();
            stack.pop_back();
            if (!d->chain_valid) continue;
            d->chain_valid = false;
            for (SearchNode* c = d->first_child; c; c = c->next_sibling) stack.push_back(c);
        }
        work_ += visited_count * kSearchTreeStepWork;
    }
    // Replaced as a whole, but keeping its successors.
    SearchNode* const children = target.first_child;
    const bool was_expanded = target.expanded;
    const size_t owners_before = target.owners.capacity();
    target = SearchNode{};
    target.expanded = was_expanded;
    target.first_child = children;
    target.parent_key = current_key_;
    target.link_to(&node);
    target.move = &record_cells(*candidate.body);
    target.placement = candidate.placement;
    target.move_box = shifted(target.move->box, candidate.placement);
    work_ += kSearchNodeWork;
    target.move_kind = int32_t(candidate.kind);
    target.cost = g;
    target.bends_90 = bends_90;
    target.bends_45 = bends_45;
    target.crossings = crossings;
    target.straight_run = straight_run;
    target.move_crossings = candidate.crossings;
    target.crossing_tag = candidate.crossing_tag;
    target.owners = std::move(owners);
    held_bytes_ += target.owners.capacity() * sizeof(uint64_t);
    held_bytes_ -= std::min<uint64_t>(held_bytes_, owners_before * sizeof(uint64_t));
    ++stats_.accepted_counts[kind];
    queue_.push_back(QueueEntry{candidate.key, g + estimate(candidate.cell, candidate.direction), g, crossings,
                                bends_90 + bends_45 > 0});
    std::push_heap(queue_.begin(), queue_.end(), QueueOrder{});
    work_ += heap_work();
    ++stats_.queue_pushes;
    stats_.max_queue_size = std::max<int64_t>(stats_.max_queue_size, int64_t(queue_.size()));
}

// ---- results ------------------------------------------------------------------------------------

void RouteSearch::not_found(int32_t iterations) {
    std::string message = "No path found after " + std::to_string(iterations) + " iterations.";
    if (exhausted_ == Budget::Work)
        message += " The search reached its limit of " + std::to_string(router_.search_work_budget) +
                   " cell tests; a larger 'grid_size' or a smaller 'collision_offset' makes each step cheaper.";
    else if (exhausted_ == Budget::Memory)
        message += " The search reached its limit of " + std::to_string(router_.search_memory_budget) +
                   " bytes of memory; a larger 'grid_size' makes each step smaller.";
    const bool source = obstructed(start_, start_direction_, {1, 0});
    const bool target = obstructed(goal_, goal_direction_, {1, 2});
    if (source && target)
        message += " The source and target ports near " + point_text(source_center_) + " and " +
                   point_text(target_center_) + " appear to be inside or too close to an obstacle.";
    else if (source || target)
        message += std::string(" The ") + (source ? "source" : "target") + " port near " +
                   point_text(source ? source_center_ : target_center_) +
                   " appears to be inside or too close to an obstacle.";
    if (source || target)
        message +=
            " Check endpoint placement, set 'collision_layers' to only the layers intended to block routing, or set "
            "'include_port_references_as_obstacles' to false.";
    result_.failure_message = message;
    result_.blocking_nets.assign(blocking_.begin(), blocking_.end());
    result_.violating_nets.assign(touched_.begin(), touched_.end());
}

void RouteSearch::reconstruct(Clock::time_point reconstruct_start) {
    std::vector<uint64_t> keys;
    uint64_t key = goal_key_;
    while (true) {
        const SearchNode* found = visited_.find(key);
        if (!found || keys.size() > visited_.size()) {
            result_.failure_message = "Parent map reconstruction failed.";
            return;
        }
        keys.push_back(key);
        if (key == start_key_) break;
        key = found->parent_key;
    }
    std::reverse(keys.begin(), keys.end());
    for (uint64_t k : keys) result_.grid_path.push_back(unpack_state(k));

    const int64_t g = router_.grid_size;
    auto position = [&](const GridStep& s) {
        return Vector2i{router_.cell_coordinate(s.x), router_.cell_coordinate(s.y)};
    };
    auto end_point = [&](const GridStep& s) {
        RouteSection section;
        section.reference = std::make_shared<Reference>(nullptr, position(s), double(s.direction), 1.0, false);
        section.kind = PathEventKind::EndPoint;
        section.crossing_tag = 0;
        result_.sections.push_back(std::move(section));
    };
    end_point(result_.grid_path.front());
    for (size_t i = 1; i < keys.size(); ++i) {
        const SearchNode* found = visited_.find(keys[i]);
        if (!found) {
            result_.failure_message = "Parent map reconstruction failed.";
            return;
        }
        const SearchNode& node = *found;
        const GridStep& prev = result_.grid_path[i - 1];
        const GridStep& cur = result_.grid_path[i];
        const Vector2i p0 = position(prev), p1 = position(cur);
        RouteSection section;
        section.crossing_tag = -1;
        if (node.move_crossings >= 1) {
            section.reference = router_.make_crossing_reference(p0[0], p0[1], p1[0], p1[1]);
            section.kind = PathEventKind::Crossing;
            section.crossing_tag = node.crossing_tag;
        } else if (node.move_kind == int32_t(RouteMoveKind::Straight)) {
            if (!is_straight_move(prev.direction, cur.x - prev.x, cur.y - prev.y)) {
                result_.failure_message = "Route reconstruction found an invalid straight move.";
                return;
            }
            continue;
        } else if (node.move_kind == int32_t(RouteMoveKind::Bend90)) {
            section.reference = router_.make_bend_reference(prev.direction, cur.direction, p0[0], p0[1], p1[0], p1[1]);
            section.kind = PathEventKind::Bend90;
        } else if (node.move_kind == int32_t(RouteMoveKind::Bend45)) {
            section.reference =
                router_.make_bend45_reference(prev.direction, cur.direction, p0[0], p0[1], p1[0], p1[1]);
            section.kind = PathEventKind::Bend45;
        } else if (node.move_kind == int32_t(RouteMoveKind::Crossing)) {
            result_.failure_message = "Route reconstruction found an invalid crossing move.";
            return;
        } else if (node.move_kind == int32_t(RouteMoveKind::SBend)) {
            const int64_t lateral =
                is_axis_direction(prev.direction)
                    ? in_frame(prev.direction, int64_t(cur.x) - prev.x, int64_t(cur.y) - prev.y).second
                    : 0;
            section.reference = router_.make_section_reference(prev.direction, clamp_int64((__int128)lateral * g),
                                                               p0[0], p0[1], p1[0], p1[1]);
            if (!section.reference) {
                std::ostringstream message;
                message << "Unable to create S bend between " << point_text(p0) << " and " << point_text(p1)
                        << " oriented at " << prev.direction << "°.";
                result_.failure_message = message.str();
                return;
            }
            section.kind = PathEventKind::SBend;
        } else {
            continue;
        }
        result_.sections.push_back(std::move(section));
    }
    end_point(result_.grid_path.back());

    const SearchNode& goal = *visited_.find(goal_key_);
    stats_.total_cost = goal.cost;
    stats_.num_crossings = goal.crossings;
    stats_.num_bends_90 = goal.bends_90;
    stats_.num_bends_45 = goal.bends_45;
    result_.success = true;
    result_.failure_message.clear();
    stats_.reconstruct_time_us = microseconds_since(reconstruct_start);
    result_.blocking_nets.clear();
    std::set<uint64_t> violating(goal.owners.begin(), goal.owners.end());
    violating.insert(touched_.begin(), touched_.end());
    result_.violating_nets.assign(violating.begin(), violating.end());
    if (router_.s_bend_port_names[0].empty() && router_.s_bend_port_names[1].empty()) {
        // The route assembly needs the S-bend's port names even when this route has none.
        ComponentStamp<2> discarded;
        router_.copy_s_bend_stamp(2 * g, discarded);
    }
}

void RouteSearch::run(const Port& source_point, const Port& target_point, const Port& source_port,
                      const Port& target_port, const SBendFactory& connector_factory, const RouteProgress& progress,
                      Clock::time_point started) {
    if (!prepare(source_point, target_point, source_port, target_port, connector_factory)) return;

    SearchNode& start = visited_.get(start_key_);
    start.parent_key = start_key_;
    queue_.push_back(QueueEntry{start_key_, estimate(start_, start_direction_), 0.0, 0, false});
    stats_.queue_pushes = 1;
    stats_.max_queue_size = 1;
    stats_.setup_time_us = microseconds_since(started);
    const Clock::time_point search_start = Clock::now();

    int32_t iterations = 0;
    bool found = false;
    while (true) {
        if (int64_t(iterations) >= router_.max_iterations) break;
        if (work_ > router_.search_work_budget) exhausted_ = Budget::Work;
        else if (memory() > router_.search_memory_budget) exhausted_ = Budget::Memory;
        if (exhausted_ != Budget::None) break;
        ++iterations;
        if (progress && iterations % 256 == 0) progress(iterations);
        work_ += heap_work();
        std::pop_heap(queue_.begin(), queue_.end(), QueueOrder{});
        const QueueEntry entry = queue_.back();
        queue_.pop_back();
        SearchNode* at = visited_.find(entry.key);
        if (!at || entry.cost > at->cost) {
            ++stats_.stale_queue_pops;
        } else if (entry.key == goal_key_) {
            found = true;
            break;
        } else {
            current_key_ = entry.key;
            current_ = at;
            current_->expanded = true;
            const GridStep state = unpack_state(entry.key);
            work_ += kSearchExpansionWork;
            generate(state, *current_);
            for (size_t i = 0; i < candidate_count_; ++i) handle(candidates_[i], *current_);
        }
        if (queue_.empty()) break;
    }
    stats_.search_time_us = microseconds_since(search_start);
    stats_.graph_nodes = int64_t(visited_.size());
    stats_.iterations = iterations;
    if (!found) {
        not_found(iterations);
        return;
    }
    reconstruct(Clock::now());
}

}  // namespace

SearchEstimate estimate_route_search(const OpticalRouter& router, const Port& source, const Port& target) {
    SearchEstimate estimate;
    if (router.grid_size < 1) return estimate;
    auto span = [&](int k) {
        const __int128 d = (__int128)source.center[k] - target.center[k];
        return (d < 0 ? -d : d) / router.grid_size;
    };
    const __int128 cells = std::max(span(0), span(1));
    // One step along an axis: the straight step and both turns of each bend, each kept as a node
    // and a queue entry, and a directory tile every tile side of the way. A node keeps no cells of
    // its own: the cells of each move record are kept once per search.
    uint64_t step_work = router.step_clearances[0].cells.size();
    uint64_t step_nodes = 1;
    uint64_t record_cells = router.step_bodies[0].cells.size();
    auto turns = [&](const ComponentStamp<2>& stamp) {
        for (int left = 0; left < 2; ++left) {
            step_work += stamp.clearance_moves[move_index(0, left)].cells.size();
            ++step_nodes;
        }
        for (const StepRecord& record : stamp.body_moves) record_cells += record.cells.size();
    };
    turns(router.bend_stamp);
    if (router.allow_diagonal) turns(router.bend45_stamp);
    const uint64_t step_bytes =
        step_nodes * (sizeof(SearchNode) + sizeof(QueueEntry)) + NodeTable::kTileBytes / NodeTable::kTileSide;
    // Saturated: a span of 2^64 cells is refused as surely as one of 2^63.
    auto times = [&](uint64_t per_step) {
        const __int128 total = cells * per_step;
        return total > (__int128)UINT64_MAX ? UINT64_MAX : uint64_t(total);
    };
    estimate.cells = times(1);
    estimate.work = times(kSearchRoom * (step_work + kSearchExpansionWork + step_nodes * kSearchNodeWork));
    estimate.memory = times(kSearchRoom * step_bytes);
    const uint64_t records = record_cells * sizeof(uint64_t);
    estimate.memory = estimate.memory > UINT64_MAX - records ? UINT64_MAX : estimate.memory + records;
    return estimate;
}

double route_heuristic(const GridCell& a, const GridCell& b, bool euclidean, bool octile) {
    const double dx = std::fabs(double(a[0]) - b[0]), dy = std::fabs(double(a[1]) - b[1]);
    if (euclidean) return std::hypot(dx, dy);
    if (octile) return std::min(dx, dy) * 0.41421356237309515 + std::max(dx, dy);
    return dx + dy;
}

void OpticalRouter::find_route(OpticalRouterResult& result, const Port& source_point, const Port& target_point,
                               const Port& source_port, const Port& target_port, const SBendFactory& connector_factory,
                               int64_t crossing_limit, bool strict, const RouteProgress& progress) {
    result = OpticalRouterResult{};
    const Clock::time_point started = Clock::now();
    // The call's time is recorded however it ends, an escaping exception included.
    struct Timer {
        OpticalRouterResult& result;
        Clock::time_point started;
        ~Timer() { result.statistics.route_time_us = microseconds_since(started); }
    } timer{result, started};
    RouteSearch search(*this, result, strict, crossing_limit);
    search.run(source_point, target_point, source_port, target_port, connector_factory, progress, started);
    result.statistics.work = search.work();
}

}  // namespace rindle
