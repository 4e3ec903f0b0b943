// Repeated panels: a panel whose read window holds nothing of the cell's own
// and the same placements at the same places relative to the panel as a
// panel done before it has, shifted, the results of that panel.  The panel
// loop keeps what such a panel wrote and counted (figures, boxes and texts
// of the command file, output and error counts, its empty zone record) and
// writes it again shifted instead of reading and checking the panel anew.
// A panel whose work left anything else behind (saved figures, connections,
// figures cut by the panel edges, log items of the program) is not kept.
//
// Arrays and other regular placements thus cost one panel's work per kind of
// panel (inside, edges, corners) plus the writing of their results.
#pragma once

#include <cstdint>
#include <vector>

#include "verify/engine/framework/cells.h"

namespace engine {

// At the start of a panel grid of the cell (a pass or a repass): the cache of
// the last grid is dropped; the placements and own figures of the cell are
// indexed when the grid may reuse panels.
void panel_cache_start_grid(const CELL_RECORDS& cell, int32_t pass, int kind, int32_t list,
                            const uint8_t* layer_flags);
// At the start of the work of the current panel (panel.panel_window and
// read_window set): true when its results were written from an earlier
// panel, so that nothing is left to do; else, when the panel may be kept,
// what it writes from now on is recorded.
bool panel_cache_take(const CELL_RECORDS& cell, int32_t pass, int kind);
// After the panel's work: finished tells whether it ran to its end (a failed
// panel is never kept).
void panel_cache_finish(bool finished);

struct PanelCacheStatistics {
  int64_t reused = 0;     // panels written from the cache
  int64_t kept = 0;       // panels recorded and kept
  int64_t refused = 0;    // recorded panels that left more than the cache can repeat
  int64_t distinct = 0;   // panels whose contents matched no panel before them
};
const PanelCacheStatistics& panel_cache_statistics();
// Off for tests that compare against the panel-by-panel work.
void set_panel_cache_enabled(bool enabled);

// The regular lattice of the cell's placements, when they form one: every
// placement of one cell in one orientation at x0 + i * dx, y0 + j * dy for
// all i < nx, j < ny (nx * ny placements).
struct PlacementLattice {
  int32_t cell = -1;
  int32_t x0 = 0, y0 = 0, dx = 0, dy = 0, nx = 0, ny = 0;
};
bool placement_lattice(const CELL_RECORDS& cell, PlacementLattice* lattice);

void reset_panel_cache();

}  // namespace engine
