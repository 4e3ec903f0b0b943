/*
 * Guards and small geometry helpers for commands that write output. refuse_during_edits and
 * require_selection stop a command that cannot go on, and the latter reaches the display through
 * out_hooks, falling back to the defaults when no selection hook is set. The other two turn stored
 * records into points.
 */
#include "editor/database/outcmd.h"

#include <utility>

#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/database/celltab.h"
#include "editor/database/store.h"

namespace editor::db {

OutputHooks out_hooks;

void reset_output_hooks() {
  out_hooks.select_in = [] {
    check_interactive("Digitize in the graphics window");
    error("Expected coordinate or end of command");
  };
  out_hooks.redraw = [] {};
}

void refuse_during_edits(const char* command, bool t_edit_too) {
  if (ct.p_edit) error("Cannot execute %s command while P_EDIT is in progress", command);
  if (!t_edit_too) return;
  bool t_edit = ct.cur.t_edit;
  // A T_EDIT begun in an outer edit frame blocks the command too.
  for (const EditFrame& f : ct.stack) t_edit = t_edit || f.t_edit;
  if (t_edit) error("Cannot execute %s command while T_EDIT is in progress", command);
}

void require_selection() {
  if (store.level_selected > 0) return;
  if (!out_hooks.select_in) reset_output_hooks();
  out_hooks.select_in();
  if (store.level_selected == 0) error("No components selected");
}

Pt text_reference(const uint8_t* r, int justification) {
  int o = r[24] & 7;
  bool bottom = justification & 1, top = justification & 2, right = justification & 4,
       left = justification & 8;
  // Each quarter turn moves bottom to right, right to top, top to left and left to bottom:
  // justification 1 with orientation 1 gives x1 and the middle y. The mirror must come after the
  // turns.
  for (int k = 0; k < (o & 3); ++k) {
    bool nb = left, nr = bottom, nt = right, nl = top;
    bottom = nb;
    right = nr;
    top = nt;
    left = nl;
  }
  if (o & 4) std::swap(top, bottom);
  int32_t x0 = rec_i32(r, 8), y0 = rec_i32(r, 12), x1 = rec_i32(r, 16), y1 = rec_i32(r, 20);
  Pt p;
  p.x = left ? x0 : right ? x1 : int32_t((int64_t(x0) + x1) / 2);
  // Stored y is negated: the user's top is the stored y0.
  p.y = top ? y0 : bottom ? y1 : int32_t((int64_t(y0) + y1) / 2);
  return p;
}

bool closed_polygon_points(const Component& c, std::vector<Pt>& pts, const std::function<Pt(Pt)>& f) {
  record_to_points(c, pts, nullptr, nullptr);
  for (Pt& p : pts) p = f(p);
  if (!pts.empty() && !(pts.front() == pts.back())) pts.push_back(pts.front());
  // Closing repeats the first point, so a triangle has four.
  return clean_polygon(2, pts) >= 3 && pts.size() >= 4;
}

}  // namespace editor::db
