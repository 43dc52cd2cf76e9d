/*
 * Takes sideways jogs out of the leads between a net's ports and the end points of its route. The
 * polygons of successful nets are cached first; then the nets are visited in order and several
 * edits are tried on each. An attempt works on Candidates copied from the results, is measured
 * with route_end_offset and route_is_straight, and goes through the collision check. Only accept
 * writes it back, and it updates the polygon cache as well, so later attempts are compared with
 * the edits already made.
 */
#include "routing/route_refinement.h"

#include <unordered_map>

#include "component/reference.h"
#include "routing/route_assembly.h"
#include "routing/route_collisions.h"

namespace rindle {

namespace {

// The displacement that takes out a lateral jog `a` seen from a port facing direction d.
Vector2i jog_vector(int direction, int64_t a) {
    // For a = 3, direction 0 gives (0,-3) and direction 180 gives (0,3). Diagonal directions give
    // a zero vector, so shift_turn leaves their jog in place and then rejects the attempt.
    switch (direction) {
        case 0: return Vector2i{0, -a};
        case 90: return Vector2i{a, 0};
        case 180: return Vector2i{0, a};
        case 270: return Vector2i{-a, 0};
        default: return Vector2i{0, 0};
    }
}

// A lead that runs forwards, or has no jog when it has no length.
bool lead_is_usable(const std::optional<PortPairOffset>& offset) {
    // A lead with along 0 and across 4 is refused: it has a jog but no length in which to bend.
    return offset && offset->along >= 0 && !(offset->along == 0 && offset->across != 0);
}

// A lead with a jog to take out.
bool lead_has_jog(const std::optional<PortPairOffset>& offset) {
    // Unlike lead_is_usable, this accepts along 0 with a jog, since such a lead is one that needs
    // an edit.
    return offset && offset->across != 0 && offset->along >= 0;
}

// A new reference placing the same component the same way, sharing its update dictionaries.
std::shared_ptr<Reference> fresh_copy(const Reference& source) {
    auto copy = std::make_shared<Reference>(source.component, source.origin, source.rotation, source.scaling,
                                            source.x_reflection, source.repetition);
    copy->update_kwargs = source.update_kwargs;
    return copy;
}

// An edit of one net tried on copies: the nets holding any section reference of that net, with
// those references replaced by fresh copies (shared alike). Only these nets can change, so the
// other entries stay empty; the collision checks read the candidates of changed nets only.
struct Candidates {
    std::vector<OpticalRouterResult> list;
    // Indices into `list`, which has one slot per net. Slots not named here are empty and must not
    // be copied back.
    std::vector<size_t> affected;
};

// The walk's first current port: at the first grid point, facing back.
std::optional<Port> first_current_port(const OpticalRouterResult& result) {
    if (result.sections.empty() || !result.sections[0].reference || !result.start_port) return std::nullopt;
    Port port = route_end_point_port(result.sections[0], *result.start_port);
    port.input_direction += 180.0;
    return port;
}

// Keeps references to the caller's results, names, builder and error handler, so it must not
// outlive them. results_ and cache_ have to describe the same layout at all times between
// attempts, which is why both change together in accept.
class EndRefinement {
public:
    EndRefinement(const RouteBuilder& builder, std::vector<OpticalRouterResult>& results, const SectionPortNames& names,
                  ErrorHandler& error)
        : builder_(builder), results_(results), names_(names), error_(error) {}

    void run() {
        cache_.clear();
        cache_.resize(results_.size());
        // The cache is filled for all successful nets before the first edit, because a net must
        // also be checked against nets that come later in the list.
        for (size_t i = 0; i < results_.size(); ++i) {
            if (!results_[i].success) continue;
            cache_[i] = route_result_polygons(builder_, results_[i], names_, error_);
            if (error_.has_error()) return;
        }
        for (size_t i = 0; i < results_.size(); ++i) {
            if (!results_[i].success) continue;
            for (int end = 0; end < 2; ++end) {
                refine_end(i, end);
                if (error_.has_error()) return;
            }
            // The section count is read after both ends were refined: merging the S-bend of a
            // three-section route leaves two sections, and that route then qualifies here.
            // refine_end itself returns at once for two sections.
            if (results_[i].sections.size() == 2) {
                shift_straight_run(i);
                if (error_.has_error()) return;
            }
        }
    }

private:
    // The section next to the end point of one end.
    static size_t next_to_end(const OpticalRouterResult& result, int end) {
        // Needs at least three sections, which refine_end checks, so that the result is not an end
        // point. With exactly three, both ends share section 1.
        return end == 0 ? 1 : result.sections.size() - 2;
    }

    bool collides(const Candidates& candidates, const std::vector<uint64_t>& changed,
                  const std::vector<std::shared_ptr<Reference>>& removed,
                  const std::vector<std::shared_ptr<Reference>>& added, std::vector<RoutePolygonEntry>& entries) {
        return routes_collide(builder_, results_, candidates.list, changed, removed, added, names_, cache_, error_,
                              &entries);
    }

    // Copying only the nets that an edit of net i can reach keeps each attempt independent of
    // the number of nets; the edit is the same as on a copy of the whole list.
    Candidates candidates_for(size_t i) const {
        Candidates c;
        c.list.resize(results_.size());
        std::unordered_map<const Reference*, std::shared_ptr<Reference>> copies;
        // The keys are the references of net i; the null values are filled with copies on first
        // use. A null reference is not inserted, so sections without one are neither matched nor
        // replaced below.
        for (const RouteSection& section : results_[i].sections)
            if (section.reference) copies.emplace(section.reference.get(), nullptr);
        for (size_t j = 0; j < results_.size(); ++j) {
            bool holds = j == i;
            for (size_t q = 0; !holds && q < results_[j].sections.size(); ++q)
                holds = copies.count(results_[j].sections[q].reference.get()) != 0;
            if (!holds) continue;
            c.affected.push_back(j);
            c.list[j] = results_[j];
            for (RouteSection& section : c.list[j].sections) {
                auto found = copies.find(section.reference.get());
                if (found == copies.end()) continue;
                // One copy per source reference, so a crossing held by two nets is still a single
                // object among the candidates, and moving it moves it for both.
                if (!found->second) found->second = fresh_copy(*section.reference);
                section.reference = found->second;
            }
        }
        return c;
    }

    void accept(Candidates&& candidates, const std::vector<uint64_t>& changed,
                std::vector<RoutePolygonEntry>& entries) {
        // Only affected slots are moved back, since the others are empty and would wipe their
        // nets. This comes before the cache update, which receives results_ and must see the new
        // sections.
        for (size_t j : candidates.affected) results_[j] = std::move(candidates.list[j]);
        update_route_polygon_cache(builder_, changed, entries, results_, names_, cache_, error_);
    }

    void refine_end(size_t i, int end) {
        if (results_[i].sections.size() < 3) return;
        std::optional<PortPairOffset> offset = route_end_offset(results_[i], end);
        if (!lead_has_jog(offset)) return;
        // The merge is tried first because it removes a section. Once accepted, it has moved the
        // end point and shortened the list, so the section count and the offset are read again
        // before a shift is considered. A refused merge leaves the old offset valid.
        if (results_[i].sections[next_to_end(results_[i], end)].kind == PathEventKind::SBend) {
            bool accepted = false;
            merge_s_bend(i, end, accepted);
            if (error_.has_error()) return;
            if (accepted) {
                if (results_[i].sections.size() < 3) return;
                offset = route_end_offset(results_[i], end);
                if (!lead_has_jog(offset)) return;
            }
        }
        shift_turn(i, end, *offset);
    }

    // The S-bend next to the end point is dropped and the end point moved to its far port, so
    // that the lead's S-bend takes the whole jog.
    void merge_s_bend(size_t i, int end, bool& accepted) {
        Candidates candidates = candidates_for(i);
        OpticalRouterResult& net = candidates.list[i];
        const size_t k = next_to_end(net, end);
        std::optional<Port> current = first_current_port(net);
        if (!current) return;
        // At the start, the far side of the S-bend is its exit, reached directly from the first
        // current port. At the other end the far side is its entry, and finding it takes a walk
        // from the start, because the ports of a section are looked up from the port before it.
        if (end == 0) {
            const std::optional<Port> exit = route_section_exit_port(net.sections[k], names_, *current);
            if (!exit) return;
            Reference& point = *net.sections.front().reference;
            point.origin = exit->center;
            // An exit port faces back along the route, so half a turn gives the direction of
            // travel that the end point needs. The entry port used for the other end already
            // points along the travel.
            point.rotation = exit->input_direction - 180.0;
        } else {
            std::optional<Port> entry;
            for (size_t q = 1; q <= k; ++q) {
                entry = route_section_entry_port(net.sections[q], net, names_, *current);
                if (!entry) return;
                if (q == k) break;
                current = route_section_exit_port(net.sections[q], names_, *current);
                if (!current) return;
            }
            // The last section's reference was found to be set when refine_end measured this lead,
            // as route_end_offset returns nothing without it.
            Reference& point = *net.sections.back().reference;
            point.origin = entry->center;
            point.rotation = entry->input_direction;
        }
        net.sections.erase(net.sections.begin() + static_cast<std::ptrdiff_t>(k));
        // The longer lead may now run backwards, or the next section may no longer line up.
        // Returning here discards the candidates and leaves results_ as it was.
        if (!lead_is_usable(route_end_offset(net, end)) || !route_is_straight(net, names_)) return;
        std::vector<RoutePolygonEntry> entries;
        const std::vector<uint64_t> changed{i};
        if (collides(candidates, changed, {}, {}, entries)) return;
        accept(std::move(candidates), changed, entries);
        accepted = true;
    }

    // The end point and its neighbouring section move sideways together by the jog.
    void shift_turn(size_t i, int end, const PortPairOffset& offset) {
        Candidates candidates = candidates_for(i);
        OpticalRouterResult& net = candidates.list[i];
        const size_t k = next_to_end(net, end);
        Vector2i v = jog_vector(offset.direction, offset.across);
        // At the start the end point is the second port of the measured pair, at the end it is the
        // first. The same jog therefore calls for opposite movements.
        if (end == 0) v = Vector2i{-v[0], -v[1]};
        Reference& point = end == 0 ? *net.sections.front().reference : *net.sections.back().reference;
        const std::shared_ptr<Reference> turn = net.sections[k].reference;
        point.origin += v;
        turn->origin += v;

        std::vector<uint64_t> changed;
        // A shifted crossing can belong to several nets, so the successful nets holding it are all
        // collected as changed, not just net i.
        for (size_t n : candidates.affected) {
            if (!candidates.list[n].success) continue;
            for (const RouteSection& section : candidates.list[n].sections) {
                if (section.reference == turn) {
                    changed.push_back(n);
                    break;
                }
            }
        }
        // The shift is sideways to the lead, so after a 90-degree turn it only lengthens or
        // shortens the next run. It fails where that run would become negative, or where the
        // section leaves in a direction that the shift puts out of line.
        for (uint64_t n : changed)
            if (!route_is_straight(candidates.list[n], names_)) return;
        // Measured again after the move instead of assumed: the jog must be exactly 0 and the lead
        // must not run backwards.
        const std::optional<PortPairOffset> moved = route_end_offset(net, end);
        if (!moved || moved->along < 0 || moved->across != 0) return;

        std::vector<std::shared_ptr<Reference>> removed, added;
        // For a crossing, the collision check is also told which reference disappears and which
        // replaces it. Index k fits both lists because this edit erases no section.
        if (net.sections[k].kind == PathEventKind::Crossing) {
            removed.push_back(results_[i].sections[k].reference);
            added.push_back(turn);
        }
        std::vector<RoutePolygonEntry> entries;
        if (collides(candidates, changed, removed, added, entries)) return;
        accept(std::move(candidates), changed, entries);
    }

    // A single straight run between the two end points moves as a whole, so that one end's jog
    // disappears and the other end takes both.
    void shift_straight_run(size_t i) {
        for (int end = 0; end < 2; ++end) {
            const std::optional<PortPairOffset> a = route_end_offset(results_[i], 0);
            const std::optional<PortPairOffset> b = route_end_offset(results_[i], 1);
            // Both leads need a jog and some length. With a jog at one end only, moving the run
            // would merely hand it to the other end.
            if (!a || !b || a->across == 0 || b->across == 0 || a->along < 1 || b->along < 1) return;
            Candidates candidates = candidates_for(i);
            OpticalRouterResult& net = candidates.list[i];
            // `end` is the lead that will take both jogs, so the movement is derived from the
            // opposite lead: end 0 uses b, end 1 uses a with the sign reversed, as in shift_turn.
            Vector2i w = end == 0 ? jog_vector(b->direction, b->across) : jog_vector(a->direction, a->across);
            if (end == 1) w = Vector2i{-w[0], -w[1]};
            // Both end points move by the same vector, so the length and direction of the run
            // between them do not change. Only the lead that takes the extra jog is checked for
            // room.
            net.sections.front().reference->origin += w;
            net.sections.back().reference->origin += w;
            if (lead_is_usable(route_end_offset(net, end)) && route_is_straight(net, names_)) {
                std::vector<RoutePolygonEntry> entries;
                const std::vector<uint64_t> changed{i};
                if (!collides(candidates, changed, {}, {}, entries)) {
                    accept(std::move(candidates), changed, entries);
                    return;
                }
            }
            // Without an error, a refused first attempt falls through to the second, which lets
            // the other end take the jogs.
            if (error_.has_error()) return;
        }
    }

    const RouteBuilder& builder_;
    std::vector<OpticalRouterResult>& results_;
    const SectionPortNames& names_;
    ErrorHandler& error_;
    // Indexed like results_. Slots of unsuccessful nets are not filled by run.
    RoutePolygonCache cache_;
};

}  // namespace

std::optional<PortPairOffset> route_end_offset(const OpticalRouterResult& result, int which_end) {
    if (result.sections.empty()) return std::nullopt;
    if (which_end == 0) {
        const RouteSection& first = result.sections.front();
        if (!result.start_port || !first.reference) return std::nullopt;
        return port_pair_offset(*result.start_port, route_end_point_port(first, *result.start_port));
    }
    const RouteSection& last = result.sections.back();
    if (!result.end_port || !last.reference) return std::nullopt;
    Port point = route_end_point_port(last, *result.end_port);
    // The first port of a pair faces back along the route. The end point comes first here and is
    // turned; at the start it comes second and is used as it is.
    point.input_direction += 180.0;
    return port_pair_offset(point, *result.end_port);
}

// Walks the sections from the first end point, measuring the gap from each exit to the next entry.
// Sections that touch pass with along 0, while a gap of -1 or a sideways offset fails. A port that
// cannot be found also counts as not straight.
bool route_is_straight(const OpticalRouterResult& result, const SectionPortNames& names) {
    const std::vector<RouteSection>& sections = result.sections;
    if (sections.size() < 2) return true;
    std::optional<Port> current = first_current_port(result);
    if (!current) return false;
    for (size_t q = 1; q < sections.size(); ++q) {
        const std::optional<Port> entry = route_section_entry_port(sections[q], result, names, *current);
        if (!entry) return false;
        const std::optional<PortPairOffset> gap = port_pair_offset(*current, *entry);
        if (!gap || gap->along < 0 || gap->across != 0) return false;
        // The last section needs only an entry, so the walk stops before asking for its exit.
        if (q + 1 == sections.size()) break;
        current = route_section_exit_port(sections[q], names, *current);
        if (!current) return false;
    }
    return true;
}

std::vector<OpticalRouterResult> copy_route_results(const std::vector<OpticalRouterResult>& results) {
    std::vector<OpticalRouterResult> copies = results;
    std::unordered_map<const Reference*, std::shared_ptr<Reference>> replaced;
    for (OpticalRouterResult& result : copies) {
        for (RouteSection& section : result.sections) {
            if (!section.reference) continue;
            // The keys are addresses of the source's references. `results` keeps those alive
            // during the loop, so an address cannot be reused for a new copy and mistaken for an
            // earlier key.
            std::shared_ptr<Reference>& copy = replaced[section.reference.get()];
            if (!copy) copy = fresh_copy(*section.reference);
            section.reference = copy;
        }
    }
    return copies;
}

void refine_route_ends(const RouteBuilder& builder, std::vector<OpticalRouterResult>& results,
                       const SectionPortNames& names, ErrorHandler& error) {
    EndRefinement(builder, results, names, error).run();
}

}  // namespace rindle
