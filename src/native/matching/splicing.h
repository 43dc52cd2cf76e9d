#pragma once
// Splices that put a new component in place of a route's insert cell (or of its whole contents),
// the operations that undo them, and the joining of a run's notes.
#include <memory>
#include <string>
#include <vector>

#include "matching/splice_records.h"

namespace rindle {

// Keeps the route's virtual connections and nets in the entry (once per splice).
void save_route_links(SpliceEntry& entry);
// Gives them back and forgets them; nothing when none were kept.
void restore_route_links(SpliceEntry& entry);

// Asks `build_route` for a component joining the two ends of the entry's insert cell (port A at
// the entry facing back along the cell, port B at the exit facing on, bend radius of the entry)
// and puts a reference to it in place of the cell's reference. False, with the route unchanged,
// when no cell is held or no component comes back (or one that would make the route hold
// itself).
bool splice_stub(SpliceEntry& entry, const BuildRouteCallback& build_route);
// Takes the spliced component out and the removed reference back (at the end of the list), with
// the virtual connections and nets the route had; nothing for an entry that is not spliced.
void unsplice_entry(SpliceEntry& entry);
// unsplice_entry at each listed position; the list is emptied.
void revert_census_inserts(std::vector<size_t>& positions, std::vector<SpliceEntry>& entries);
// Parametric entries are restored through the caller; spliced ones get their saved references
// (per entry position) and links back.
void revert_bus_arms(std::vector<SpliceEntry>& entries, const SpliceContext& context,
                     const std::vector<std::vector<std::shared_ptr<Reference>>>& saved);

// The notes separated by "; ".
std::string join_notes(const std::vector<std::string>& notes);

}  // namespace rindle
