// What the output commands (PLOT, STREAM, CIF and DRC) share: the refusal
// during P_EDIT and T_EDIT, the hooks through which they reach the display,
// and the routines that turn stored records into what the output files
// want.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "editor/database/geometry.h"

namespace editor::db {

struct OutputHooks {
  // Has the user select components by a box (the display fills it in);
  // without a graphics window the digitising error of the typed arguments.
  std::function<void()> select_in;
  // Refreshes the graphics window (a no-op until the display lands).
  std::function<void()> redraw;
};
extern OutputHooks out_hooks;
void reset_output_hooks();

// "Cannot execute %s command while P_EDIT (T_EDIT) is in progress".
void refuse_during_edits(const char* command, bool t_edit_too);

// The selected components of the edit level; the user is asked to select
// when there are none.
void require_selection();

// The point of a text record's box that a justification (bits as the user
// sees them: 1 bottom, 2 top, 4 right, 8 left; 0 centre) selects once it is
// turned with the text's orientation, in stored units.
Pt text_reference(const uint8_t* r, int justification);

// A polygon's points, each mapped by f, closed (the first point repeated)
// and cleaned of repeated and collinear points; false when fewer than three
// remain.
bool closed_polygon_points(const Component& c, std::vector<Pt>& pts, const std::function<Pt(Pt)>& f);

}  // namespace editor::db
