/*
 * Draws the edited cell and the cells placed in it into the raster, and turns polygons and wires
 * into outlines, marks and fill. A full drawing goes from redraw_everything through draw_all to
 * draw_top_records, then draw_component, which descends through draw_cell or draw_array and comes
 * back for each record found below. A DrawTransform goes down with the calls, and its box is the
 * view in the coordinates of the cell being drawn, so records are culled before they are
 * transformed. Depth, stop flags and counters are shared in ds, and mark masks and layer tables in
 * kt, so code that changes one for a pass must put it back. For editing in place the parent levels
 * come first, because that pass finds the placements into which the edited cell is drawn last.
 */
#include "editor/ui/draw.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <cstring>

#include "editor/command/cmdfile.h"
#include "editor/command/console.h"
#include "platform/ui/console.h"
#include "platform/ui/ui.h"
#include "editor/command/journal.h"
#include "editor/command/session.h"
#include "editor/command/util.h"
#include "editor/database/celltab.h"
#include "editor/database/kernels.h"
#include "editor/database/layers.h"
#include "editor/database/settings.h"
#include "editor/database/store.h"
#include "editor/ui/palette.h"
#include "editor/ui/text.h"
#include "editor/ui/view.h"

namespace editor::ui {

DrawState ds;

namespace cf = formats::cellfile;
using db::Pt;
using db::rec_i32;

// Only ds is replaced here; the kernel tables in kt and the list of placements keep their
// contents.
void reset_draw() { ds = DrawState{}; }

int32_t db_resolution() { return db::settings.resolution; }
// An unset divisor counts as 1, so component_area can divide by the result.
int32_t session_div() { return util.div > 0 ? util.div : 1; }
bool reading_from_console() { return !reading_command_file(); }

// The lower corner of the view box becomes the origin, while the box itself is kept in database
// coordinates for culling. A box of 20, 10, 220, 110 gives offsets of -20 and -10.
void set_top_transform(const int32_t b[4]) {
  ds.top.dx = -b[0];
  ds.top.dy = -b[1];
  std::memcpy(ds.top.box, b, sizeof ds.top.box);
  ds.top.orientation = 0;
}

int display_cell_depth() { return ds.display_cell_depth; }

void set_frame_settings(bool frames) {
  if (frames) {
    // 50 is 0x32, the two selection bits 0x30 and bit 2, which is set in view classes 2 and 3.
    // Cells of those classes at the top level are thus framed whether selected or not; with 48
    // only selected ones are.
    ds.frame_state_mask = 50;
    ds.frame_bits = 0x02020202;
    kt.select_bits = 0x01010101;
  } else {
    ds.frame_state_mask = 48;
    ds.frame_bits = 0;
    kt.select_bits = 0x00010001;
  }
}

namespace {

// Boxes that only touch are not outside each other, so a record lying on the edge of the view is
// still drawn.
bool outside(const int32_t b[4], const int32_t v[4]) { return b[2] < v[0] || b[0] > v[2] || b[3] < v[1] || b[1] > v[3]; }
bool inside(const int32_t b[4], const int32_t v[4]) { return b[0] >= v[0] && b[2] <= v[2] && b[1] >= v[1] && b[3] <= v[3]; }
bool encloses(const int32_t b[4], const int32_t v[4]) { return b[0] < v[0] && b[2] > v[2] && b[1] < v[1] && b[3] > v[3]; }

void record_box(const uint8_t* r, int32_t b[4]) { std::memcpy(b, r + 8, 16); }

// The zoomed-out filter: small records and hidden layers are skipped.
bool filtered_out(const uint8_t* r) {
  if (!view.small_filter) return false;
  int type = r[0] & 0x7f;
  if (view.min_size > 0) {
    int32_t b[4];
    record_box(r, b);
    // Both sides must be below the limit, so a long thin record stays visible. The differences are
    // taken in 64 bits because two far apart int32 coordinates can overflow.
    if (int64_t(b[2]) - b[0] < view.min_size && int64_t(b[3]) - b[1] < view.min_size) return true;
  }
  // In cells and arrays bytes 6 and 7 hold the cell number, so byte 6 must not be looked up as a
  // layer.
  if (view.all_layers_shown || type == cf::kCell || type == cf::kArray) return false;
  return !view.layer_shown[r[6]];
}

// Marks of a wire drawn as its box, by direction, segment and end selection.
int wire_box_marks(const db::Component& c) {
  if ((c.state & 0x30) == 0x30) return 15;
  if (!(c.state & 0x30)) return 0;
  // The row is the direction and the column is built from the segment (4), the last end (2) and
  // the first end (1), giving one bit for each side to mark. In direction 0 the segment alone
  // gives 5 and the first end alone 8; both together are column 5, which holds 13.
  static const uint8_t table[4][8] = {{0, 8, 2, 10, 5, 13, 7, 15},
                                      {0, 4, 1, 5, 10, 14, 11, 15},
                                      {0, 2, 8, 10, 5, 7, 13, 15},
                                      {0, 1, 4, 5, 10, 11, 14, 15}};
  int dir = c.vertices.empty() ? 0 : c.vertices[0].code & 7;
  int seg = !c.vertices.empty() && (c.vertices[0].flags & 1);
  int idx = 4 * seg + 2 * (c.last_flags & 1) + (c.first_flags & 1);
  return table[(dir / 2) & 3][idx];
}

bool single_straight_segment(const db::Component& c) {
  if (c.vertices.size() != size_t(1) + size_t(c.outline_entries()) && c.outline_entries() == 0) return false;
  if (c.vertices.empty() || c.vertices.size() - size_t(c.outline_entries()) != 1) return false;
  int code = c.vertices[0].code;
  // Odd codes and codes from 8 up do not fill their box, so such wires have to go through
  // draw_wire.
  return code < 8 && (code & 1) == 0;
}

void draw_array(const uint8_t* rec, const DrawTransform& parent, bool clip);
void child_transform(const DrawTransform& parent, int orientation, Pt origin, DrawTransform& child);

// Editing in place: the levels below the edited cell (its parent, and the
// parent's parent while that one is edited in place too) are drawn around
// it.  Placements of the edited cell met meanwhile are recorded, and the
// cell as it is being edited is drawn into each of them.
struct EditInPlaceDrawing {
  bool active = false;
  std::vector<int> skipped;  // cells being edited: their stored contents are not drawn
  std::vector<std::pair<DrawTransform, int>> placements;  // transform, drawing depth
};
EditInPlaceDrawing eip;

bool eip_skipped(int cell_no) {
  return eip.active && std::find(eip.skipped.begin(), eip.skipped.end(), cell_no) != eip.skipped.end();
}

void record_eip_placement(const DrawTransform& t) {
  // The depth is one more than where the placement was met, since the contents of a cell are one
  // level below its own record. From 250 entries on, further placements are dropped.
  if (eip.placements.size() < 250) eip.placements.emplace_back(t, ds.draw_depth + 1);
}

}  // namespace

// With top_level the low two bits of byte 1 must already hold the view class set by
// draw_top_records. Below the top they are ignored and ds.draw_depth decides on frames and
// contents instead.
void draw_component(const uint8_t* r, const DrawTransform& t, bool clip, bool top_level) {
  int type = r[0] & 0x7f;
  switch (type) {
    case cf::kBox:
      asmDrawBox(r, false, t, clip, 0);
      break;
    case cf::kPolygon:
      draw_polygon(db::decode_record(r), t, clip);
      break;
    case cf::kWire: {
      db::Component c = db::decode_record(r);
      if (single_straight_segment(c)) {
        asmDrawBox(r, false, t, clip, top_level ? uint32_t(wire_box_marks(c)) : 0);
      } else {
        draw_wire(c, t, clip);
      }
      break;
    }
    case cf::kLine:
      draw_wire(db::decode_record(r), t, clip);
      break;
    case cf::kCell: case cf::kArray: {
      int sub = db::rec_u16(r, 6);
      bool frame, contents;
      if (top_level) {
        uint8_t cls = uint8_t(r[1] & 3);
        frame = (r[1] & ds.frame_state_mask) && (cls == 2 || cls == 3);
        contents = view.cell_depth >= 1;
      } else {
        frame = ds.draw_depth < pal.outline_depth || ds.draw_depth == view.cell_depth;
        contents = ds.draw_depth < view.cell_depth;
      }
      if (frame) asmDrawBox(r, false, t, clip, top_level ? ds.frame_bits : 0x02020202);
      bool label_depth = top_level ? view.cell_depth == 0 : ds.draw_depth == view.cell_depth;
      if (label_depth && sub < db::ct.count && (db::cell(sub).flags & ds.label_mask)) draw_cell_label(r, t, clip);
      // This has to come before the test that leaves the case for the edited cell. Its stored
      // contents are not drawn, and the recorded placement is what later brings in the cell as it
      // is now.
      if (contents && type == cf::kCell && sub == db::ct.cur.cell && eip.active) {
        DrawTransform placed;
        child_transform(t, r[24] & 7, db::instance_origin(db::cell(sub), r), placed);
        record_eip_placement(placed);
      }
      if (!contents || sub >= db::ct.count || sub == db::ct.cur.cell || eip_skipped(sub)) break;
      // Selection bits stored in the records of a placed cell must not show as marks, so the masks
      // are zero while its contents are drawn. They are restored afterwards for the next record at
      // this level.
      uint8_t sm = kt.select_mask, mm = kt.mark_mask;
      kt.select_mask = 0;
      kt.mark_mask = 0;
      if (type == cf::kCell) draw_cell(sub, t, r, clip);
      else draw_array(r, t, clip);
      kt.select_mask = sm;
      kt.mark_mask = mm;
      break;
    }
    case cf::kText: {
      // A selected text gets its box even when the text itself is too small to be drawn.
      if (r[1] & kt.select_mask) asmDrawBox(r, false, t, clip, 0);
      db::Component c = db::decode_record(r);
      if (c.text_size > view.min_text) draw_text(c, t, clip, false);
      break;
    }
    default:
      // An unknown type is a program error unless bit 0x80 is set, the bit by which the record
      // walks pass over a record.
      if (!(r[0] & 0x80)) crash(top_level ? "Unimplemented component trap in draw_page" : "Unimplemented component trap in draw_cell()");
  }
  ++ds.draw_count;
}

namespace {

// The origin is given in the parent's coordinates. With an unturned parent at offset -20, -10 and
// an origin of 100, 50 the child's offset is 80, 40.
void child_transform(const DrawTransform& parent, int orientation, Pt origin, DrawTransform& child) {
  child.orientation = db::compose_orientation(orientation, parent.orientation);
  Pt o = db::orient_point(origin, parent.orientation);
  child.dx = int32_t(int64_t(o.x) + parent.dx);
  child.dy = int32_t(int64_t(o.y) + parent.dy);
  // The view box goes the opposite way, moved back by the origin and then turned by the inverse
  // orientation, which puts it in the child's own coordinates. For the origin 100, 50 a parent box
  // of 20, 10, 220, 110 is moved to -80, -40, 120, 60.
  int32_t moved[4] = {int32_t(int64_t(parent.box[0]) - origin.x), int32_t(int64_t(parent.box[1]) - origin.y),
                      int32_t(int64_t(parent.box[2]) - origin.x), int32_t(int64_t(parent.box[3]) - origin.y)};
  db::orient_box(moved, child.box, db::inverse_orientation(orientation));
}

// Every 20,000 components the keys that came meanwhile are looked at, so
// that Esc stops a long drawing; true when the drawing is to stop.
bool drawing_interrupted() {
  if (!ds.draw_stop && ds.draw_count >= 20000) {
    ds.draw_count = 0;
    if (ds.pump_allowed) platform::ui::sync_keyboard();
  }
  // draw_stop stays set, so each later call returns true as well and the nested walks run out
  // without drawing.
  if (!ds.draw_stop) return false;
  ds.draw_interrupted = true;
  ds.redraw_owed = 2;
  ds.pump_allowed = false;
  return true;
}

void draw_contents(int cell_no, const DrawTransform& t, bool clip) {
  if (drawing_interrupted()) return;
  ++ds.draw_depth;
  db::for_each_block_record(cell_no, [&](uint8_t* r) {
    if (r[0] & 0x80) return;
    // Returning leaves only this record's callback, not the walk, so the test is repeated for each
    // record.
    if (drawing_interrupted()) return;
    if (r[1] & kBlankedMark) return;
    if (filtered_out(r)) return;
    // Once a cell lies wholly inside the view its contents are no longer tested against the box.
    // Otherwise each record is tested, and only those that cross the border are drawn with
    // clipping.
    bool c = false;
    if (clip) {
      int32_t b[4];
      record_box(r, b);
      if (outside(b, t.box)) return;
      c = !inside(b, t.box);
    }
    draw_component(r, t, c, false);
  });
  --ds.draw_depth;
}

void draw_element(int cell_no, const DrawTransform& t, bool clip) {
  if (drawing_interrupted()) return;
  if (ds.draw_depth < pal.outline_depth) {
    // The frame of an array element has no record of its own, so one is made up with just a type
    // and the box of the cell.
    uint8_t pseudo[32] = {};
    pseudo[0] = cf::kArray;
    std::memcpy(pseudo + 8, db::cell(cell_no).box, 16);
    asmDrawBox(pseudo, false, t, clip, 0x02020202);
  }
  if (ds.draw_depth >= view.cell_depth) return;
  if (cell_no == db::ct.cur.cell && eip.active) record_eip_placement(t);
  if (cell_no == db::ct.cur.cell || eip_skipped(cell_no)) return;
  draw_contents(cell_no, t, clip);
}

void draw_array(const uint8_t* r, const DrawTransform& parent, bool clip) {
  if (ds.array_draw_mode == 1) return;
  if (ds.draw_depth >= view.cell_depth) return;
  // At this depth draw_element would draw neither a frame nor contents, so the whole array can be
  // left out.
  if (ds.draw_depth + 1 == view.cell_depth && ds.draw_depth >= pal.outline_depth) return;
  db::Component a = db::decode_record(r);
  int sub = a.cell;
  if (sub >= db::ct.count) return;
  const db::CellEntry& e = db::cell(sub);
  // Counts below 1 are taken as 1, since both are used as divisors below.
  int32_t nx = std::max(a.columns, 1), ny = std::max(a.rows, 1);
  int o = a.kind & 7;
  Pt origin{a.x, a.y};
  ++ds.draw_depth;
  // The view in the array's own frame, to find the elements that reach it.
  DrawTransform frame;
  child_transform(parent, o, origin, frame);
  auto range = [&](int32_t span, int32_t n, int32_t lo_box, int32_t hi_box, int32_t v0, int32_t v1, int32_t& first,
                   int32_t& last) {
    if (!clip || span == 0) {
      first = 0;
      last = n - 1;
      return;
    }
    // Solves for the indices whose boxes reach the view. With a span of 1000 for 10 elements, a
    // cell box from 0 to 80 and a view from 250 to 420, a0 is 1.7 and a1 is 4.2, so the range is 0
    // to 6 after one extra element on each side. A negative span reverses the two, hence the swap.
    // An array off the view can give first greater than last, which the caller tests.
    double a0 = (double(v0) - hi_box) * n / span, a1 = (double(v1) - lo_box) * n / span;
    if (a0 > a1) std::swap(a0, a1);
    first = int32_t(std::max(0.0, std::floor(a0) - 1));
    last = int32_t(std::min(double(n - 1), std::ceil(a1) + 1));
  };
  int32_t c0, c1, r0, r1;
  range(a.span_x, nx, e.box[0], e.box[2], frame.box[0], frame.box[2], c0, c1);
  range(a.span_y, ny, e.box[1], e.box[3], frame.box[1], frame.box[3], r0, r1);
  int64_t drawn = 0;
  bool stop = false;
  auto element = [&](int32_t i, int32_t j) {
    if (stop) return;
    // Multiplying before dividing keeps rounding errors from adding up along the array: a span of
    // 100 over 3 columns gives steps of 0, 33 and 66.
    Pt step{int32_t(int64_t(a.span_x) * i / nx), int32_t(int64_t(a.span_y) * j / ny)};
    Pt off = db::orient_point(step, o);
    Pt at{int32_t(int64_t(origin.x) + off.x), int32_t(int64_t(origin.y) + off.y)};
    DrawTransform t;
    child_transform(parent, o, at, t);
    bool c = false;
    if (clip) {
      // The index range is generous by an element on each side, so the exact test is made here;
      // elements culled by it do not count towards the limit.
      if (outside(e.box, t.box)) return;
      c = !inside(e.box, t.box);
    }
    if (ds.draw_stop) {
      stop = true;
      return;
    }
    draw_element(sub, t, c);
    ++drawn;
  };
  if (c0 <= c1 && r0 <= r1) {
    int64_t visible = int64_t(c1 - c0 + 1) * (r1 - r0 + 1);
    if (nx == 1 && ny == 1) {
      element(0, 0);
    } else if (nx == 1 || ny == 1) {
      // A single row or column is drawn from its visible start until the limit of drawn elements
      // is reached.
      for (int32_t j = r0; j <= r1 && !stop; ++j)
        for (int32_t i = c0; i <= c1 && !stop; ++i) {
          if (drawn >= ds.array_cell_limit) stop = true;
          else element(i, j);
        }
    } else if (ds.draw_depth != view.cell_depth && ds.array_draw_mode == 3 && visible <= ds.array_cell_limit) {
      for (int32_t j = r0; j <= r1; ++j)
        for (int32_t i = c0; i <= c1; ++i) element(i, j);
    } else {
      // An array not drawn in full shows only its rim: the first and last columns, then the first
      // and last rows without their corners. Of 5 columns by 4 rows that is 8 and then 6 elements
      // out of 20. When the view lies well inside the array no rim element is in range and nothing
      // is drawn.
      auto counted = [&](int32_t i, int32_t j) {
        if (drawn > ds.array_cell_limit) stop = true;
        element(i, j);
      };
      for (int32_t j = r0; j <= r1 && !stop; ++j) {
        if (c0 == 0) counted(0, j);
        if (c1 == nx - 1) counted(nx - 1, j);
      }
      for (int32_t i = std::max(c0, 1); i <= std::min(c1, nx - 2) && !stop; ++i) {
        if (r0 == 0) counted(i, 0);
        if (r1 == ny - 1) counted(i, ny - 1);
      }
    }
  }
  --ds.draw_depth;
}

}  // namespace

void draw_cell(int cell_no, const DrawTransform& parent, const uint8_t* instance, bool clip) {
  const db::CellEntry& e = db::cell(cell_no);
  DrawTransform t;
  child_transform(parent, instance[24] & 7, db::instance_origin(e, instance), t);
  draw_contents(cell_no, t, clip);
}

namespace {

// Draws records of the current view's coordinates with a transform, culled
// against its local view box.
void draw_records_with(const std::function<void(const std::function<void(uint8_t*)>&)>& walk,
                       const DrawTransform& t, int depth) {
  walk([&](uint8_t* r) {
    // Records that are passed over count too, so a long walk that draws little still gets to look
    // at the keys.
    ++ds.draw_count;
    if (drawing_interrupted()) return;
    if (r[0] & 0x80) return;
    if (r[1] & kBlankedMark) return;
    if (filtered_out(r)) return;
    int32_t b[4];
    record_box(r, b);
    if (outside(b, t.box)) return;
    // Set for each record because draw_component decides on frames and contents by this depth when
    // it is not at the top level.
    ds.draw_depth = depth;
    draw_component(r, t, !inside(b, t.box), false);
  });
  ds.draw_depth = 0;
}

// The levels below an edited-in-place cell, drawn before the cell itself.
void draw_parent_levels() {
  eip.skipped = {db::ct.cur.cell};
  eip.placements.clear();
  std::vector<std::pair<int32_t, int32_t>> ranges;  // pages of each level, innermost first
  int32_t upper = db::store.level_first;
  bool in_place = db::ct.cur.in_place;
  for (int k = int(db::ct.stack.size()) - 1; k >= 0 && in_place; --k) {
    const db::EditFrame& f = db::ct.stack[size_t(k)];
    // Each range runs from just after the frame's own first page up to where the next inner level
    // starts. With the current level at 40 and frames at 25 and 10, the ranges are 26 to 40 and 11
    // to 25. The loop ends at the first level that is not edited in place.
    ranges.emplace_back(f.level_first + 1, upper);
    upper = f.level_first;
    in_place = f.in_place;
    if (in_place) eip.skipped.push_back(f.cell);
  }
  eip.active = true;
  uint8_t sm = kt.select_mask, mm = kt.mark_mask;
  kt.select_mask = 0;
  kt.mark_mask = 0;
  // The ranges were gathered from the innermost level outwards, so they are walked backwards to
  // draw the outermost level first.
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    int32_t first = it->first, last = it->second;
    draw_records_with([&](const std::function<void(uint8_t*)>& f) { db::for_each_range_record(first, last, f); },
                      ds.top, 0);
  }
  kt.select_mask = sm;
  kt.mark_mask = mm;
}

// With FILL MIXED ON the edited cell's placements are drawn without fill:
// the fill is ALL OFF while the pass runs.
struct EipFill {
  // Remembered at construction, because the constructor changes the mode that the destructor has
  // to restore. Both rebuild the layer pixels and patterns, which depend on the fill mode.
  bool mixed = pal.fill_mode == kFillMixedOn;
  EipFill() {
    if (!mixed) return;
    pal.fill_mode = kFillAllOff;
    set_layer_pixels();
    set_layer_patterns();
  }
  ~EipFill() {
    if (!mixed) return;
    pal.fill_mode = kFillMixedOn;
    set_layer_pixels();
    set_layer_patterns();
  }
};

// The edited cell as it is now, in each of its other placements; with
// selected_only, only its selected records.
void draw_eip_placements(bool selected_only = false) {
  EipFill fill;
  // The records being edited carry the offset and orientation of the placement they are edited in,
  // so these are undone before another placement is applied. With offset 300 and no turn, back is
  // -300; a placement at 1000 gives 700, and a record at x 310 lands at 1010, which is point 10 of
  // the cell.
  int inv = db::inverse_orientation(db::ct.cur.orientation);
  Pt o = db::orient_point(db::ct.cur.offset, inv);
  Pt back{int32_t(-int64_t(o.x)), int32_t(-int64_t(o.y))};
  uint8_t sm = kt.select_mask, mm = kt.mark_mask;
  kt.select_mask = 0;
  kt.mark_mask = 0;
  for (const auto& [placed, depth] : eip.placements) {
    DrawTransform u;
    child_transform(placed, inv, back, u);
    if (u.orientation == 0 && u.dx == ds.top.dx && u.dy == ds.top.dy) continue;  // the placement being edited
    draw_records_with(
        [selected_only](const std::function<void(uint8_t*)>& f) {
          db::for_each_level_record([&](uint8_t* r) {
            if (!selected_only || (r[1] & 0x30)) f(r);
          });
        },
        u, depth);
  }
  kt.select_mask = sm;
  kt.mark_mask = mm;
}

// The records of the edited cell at the top: classed against the view and
// drawn (only the selected ones when marks_only).
void draw_top_records(bool marks_only, bool screen) {
  db::for_each_level_record([&](uint8_t* r) {
    ++ds.draw_count;  // every record walked counts towards the next look at the keys
    if ((screen || ds.draw_stop) && drawing_interrupted()) return;
    // The class of the last drawing is cleared before anything returns on its account, so blanked
    // records and records outside the view are left with class 0.
    r[1] &= uint8_t(~3);
    if (r[1] & kBlankedMark) return;
    int32_t b[4];
    record_box(r, b);
    if (outside(b, view.box)) return;
    // Class 1 surrounds the view on all sides, class 2 lies inside it and needs no clipping, and
    // class 3 is the rest.
    uint8_t cls = encloses(b, view.box) ? 1 : inside(b, view.box) ? 2 : 3;
    r[1] |= cls;
    bool selected = (r[1] & kt.select_mask) != 0;
    // Selected records are drawn even when they are too small or on a hidden layer, so that their
    // marks stay visible.
    if (!selected && filtered_out(r)) return;
    int type = r[0] & 0x7f;
    if (type == cf::kBox && cls == 1 && kt.layer_pixel_bits[r[6]] == 0) return;
    if (marks_only && !selected) return;
    draw_component(r, ds.top, cls != 2, true);
  });
}

}  // namespace

bool draw_state_eip_active() { return db::store_ready() && db::ct.cur.in_place; }

bool draw_state_eip_placements() { return draw_state_eip_active() && !eip.placements.empty(); }

void run_pending_eip_draw() {
  int level = bip.redraw_level;
  // Cleared before the drawing, so a level is used up even when eip_draw returns early.
  bip.redraw_level = 0;
  if (level > 0) eip_draw(level);
}

// Higher levels draw more: 2 only the selected records in the other placements, 3 all records
// there, 4 also the edited cell itself, and 5 to 7 first the parent levels. Below 5 the placements
// found by an earlier pass are used again.
void eip_draw(int level) {
  if (level < 2 || level > 7) crash("Program trap in eip_draw(%d)", level);
  if (!draw_state_eip_active() || console.view_off || bip.width == 0) return;
  bool screen = platform::ui::backend().has_screen();
  // Ends the pass on each way out, so later drawings do not record placements by mistake.
  struct EipEnd {
    ~EipEnd() { eip.active = false; }
  } eip_end;
  if (level >= 5) {
    // The levels below drawn again, their placements of the edited cell
    // found afresh.
    draw_parent_levels();
  }
  eip.active = true;
  if (level >= 4) {
    uint8_t sm = kt.select_mask, mm = kt.mark_mask;
    kt.select_mask = 0;
    kt.mark_mask = 0;
    draw_top_records(false, screen);
    kt.select_mask = sm;
    kt.mark_mask = mm;
  }
  if (eip.placements.empty() || eip.placements.size() > 250 || ds.draw_stop) return;
  draw_eip_placements(level == 2);
}

void draw_all(bool marks_only) {
  // Set before the early return, so a drawing asked for while the view is off is still noted for
  // later.
  bip.redraw_flags |= marks_only ? 0x10 : 1;
  if (console.view_off || bip.width == 0 || !db::store_ready()) return;
  int cursor = set_busy_cursor(1);
  ds.draw_stop = false;
  ds.draw_interrupted = false;
  // On a screen Esc may stop the drawing: the part drawn so far is shown,
  // and REDRAW draws the whole view again.
  bool screen = platform::ui::backend().has_screen();
  // The old values come back on leaving the function, even through an exception.
  struct Interruptible {
    bool was_enabled = console.interrupt_enabled, was_allowed = ds.pump_allowed;
    ~Interruptible() {
      console.interrupt_enabled = was_enabled;
      ds.pump_allowed = was_allowed;
    }
  } interruptible;
  if (screen) {
    // The window procedure takes Esc as a stop only while this is set.
    console.interrupt_enabled = true;
    ds.pump_allowed = true;
    ds.draw_count = 0;
  }
  struct EipEnd {
    ~EipEnd() { eip.active = false; }
  } eip_end;
  bool around = db::ct.cur.in_place && !marks_only;
  if (around) draw_parent_levels();
  draw_top_records(marks_only, screen);
  // Comes after the parent levels and the edited cell, because the placements are gathered while
  // those are drawn.
  if (around && !ds.draw_stop) draw_eip_placements();
  // The whole edit in place is drawn: no level is left pending.
  if (around) bip.redraw_level = 0;
  if (!bip.refresh_suspended) translate_image(true);
  set_busy_cursor(cursor);
}

// With the view off the raster is not even cleared; only the flag is set.
void redraw_everything() {
  if (console.view_off) {
    bip.redraw_flags |= 1;
    return;
  }
  clear_bip(0);
  draw_all();
}

void redraw_after_view_change(const int32_t*) { redraw_everything(); }

// ---- rasterising ------------------------------------------------------------------------------

std::vector<EdgeEntry> edge_list(const std::vector<db::SegEntry>& segs) {
  std::vector<EdgeEntry> out;
  out.reserve(segs.size() + 1);
  for (const db::SegEntry& s : segs) {
    EdgeEntry e;
    e.code = s.code;
    e.flags = s.selected & 1;
    e.x1 = s.x;
    e.y1 = s.y;
    // Each edge starts where the one before it ended, since a segment entry holds only its end
    // point.
    if (!out.empty()) {
      e.x0 = out.back().x1;
      e.y0 = out.back().y1;
    }
    out.push_back(e);
  }
  // The walks over an edge list stop at code 0x80 and not at the vector's size, so an end entry is
  // added when none came with the input. It also means that out[0] exists for an empty input.
  if (out.empty() || !(out.back().code & 0x80)) {
    EdgeEntry end;
    end.code = 0x80;
    out.push_back(end);
  }
  db::asmScaleEdgeChain(out.data());
  // The first entry's start is its own end point (a start entry).
  out[0].x0 = out[0].x1;
  out[0].y0 = out[0].y1;
  return out;
}

// Hides edges whose bounding box is off the raster by more than the border, and returns true when
// no real edge is left to draw. Codes from 16 up start a figure and do not count as edges.
bool clip_segments(std::vector<EdgeEntry>& list) {
  bool all_hidden = true;
  for (EdgeEntry& e : list) {
    if (e.code & 0x80) break;
    int32_t l = std::min(e.x0, e.x1), r = std::max(e.x0, e.x1);
    int32_t t = std::min(e.y0, e.y1), b = std::max(e.y0, e.y1);
    e.hidden = r < -1 || l > bip.width || b < -1 || t > bip.height;
    if (!e.hidden && e.code < 16) all_hidden = false;
  }
  return all_hidden;
}

namespace {

// Rounds down for negative values too, where C++ division rounds towards zero: -7 by 2 gives -4,
// not -3. Edges leaning left and right are thus rounded the same way.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Fills the inside of a closed edge list (screen coordinates) by rows with
// the non-zero winding rule; the edges themselves are left to the outline.
void fill_edges(const std::vector<EdgeEntry>& list, int layer, bool clip) {
  struct Edge {
    int64_t x0, y0, x1, y1;
    int dir;
  };
  std::vector<Edge> edges;
  int64_t top = INT64_MAX, bottom = INT64_MIN;
  for (const EdgeEntry& e : list) {
    if (e.code & 0x80) break;
    // Horizontal edges cross no row and would divide by zero in the slope below.
    if (e.code >= 16 || e.y0 == e.y1) continue;
    Edge g{e.x0, e.y0, e.x1, e.y1, e.y1 > e.y0 ? 1 : -1};
    if (g.y0 > g.y1) {
      std::swap(g.x0, g.x1);
      std::swap(g.y0, g.y1);
    }
    edges.push_back(g);
    top = std::min(top, g.y0);
    bottom = std::max(bottom, g.y1);
  }
  if (edges.empty()) return;
  // Rows far off the raster are not visited, so a huge figure costs only the visible rows; one
  // wholly above or below it leaves first greater than last.
  int64_t first = std::max<int64_t>(top, -1), last = std::min<int64_t>(bottom, bip.height);
  std::vector<std::pair<int64_t, int>> xs;
  for (int64_t y = first; y <= last; ++y) {
    xs.clear();
    for (const Edge& g : edges) {
      // Rows y0 .. y1 - 1 of each edge, so shared vertices count once.
      if (y < g.y0 || y >= g.y1) continue;
      // For an edge from 10, 0 to 13, 4 row 2 gives 10 plus 6 / 4 rounded down, so x is 11.
      int64_t x = g.x0 + floor_div((y - g.y0) * (g.x1 - g.x0), g.y1 - g.y0);
      xs.push_back({x, g.dir});
    }
    std::sort(xs.begin(), xs.end());
    int sum = 0;
    int64_t open = 0;
    for (auto& [x, d] : xs) {
      int before = sum;
      sum += d;
      // A span opens when the winding sum leaves zero and closes when it returns. Crossings at 5
      // and 9 going down and at 14 and 20 going up give sums of 1, 2, 1, 0 and so one span from 5
      // to 20, with the overlap filled once.
      if (before == 0 && sum != 0) open = x;
      else if (before != 0 && sum == 0) {
        int64_t l = std::max<int64_t>(open, -2), r = std::min<int64_t>(x, bip.width + 1);
        // Fill value 1 keeps one dot away from both crossings, so a span from 5 to 20 is passed on
        // as 6 to 19; other values pass it as it is.
        if (kt.layer_fill[layer] == 1) {
          if (r - l > 1) fill_span(int(y), int32_t(l + 1), int32_t(r - 1), layer, clip);
        } else if (r - l > 1) {
          fill_span(int(y), int32_t(l), int32_t(r), layer, clip);
        }
      }
    }
  }
}

// The points must already end on the first one again, as only an end entry is added here and no
// closing edge.
std::vector<db::SegEntry> closed_segments(const std::vector<Pt>& pts, const DrawTransform& t) {
  std::vector<db::SegEntry> segs;
  for (size_t i = 0; i < pts.size(); ++i) {
    Pt p = db::orient_point(pts[i], t.orientation);
    db::SegEntry s;
    s.x = int32_t(int64_t(p.x) + t.dx);
    s.y = int32_t(int64_t(p.y) + t.dy);
    if (i == 0) s.code = 16;
    else {
      int c = db::segment_direction({segs.back().x, segs.back().y}, {s.x, s.y});
      // A negative direction stored in a byte would have bit 0x80 set and end the list early, so
      // it becomes 0 and stays an ordinary edge.
      s.code = uint8_t(c < 0 ? 0 : c);
    }
    segs.push_back(s);
  }
  segs.push_back({128, 0, 0, 0, 0});
  return segs;
}

void outline_and_marks(std::vector<EdgeEntry>& list, int layer, bool clip, bool selected, bool draw_outline,
                       uint32_t bits) {
  if (clip && clip_segments(list)) return;
  // Starts at the second entry because the first is only the start point and has no length.
  if (draw_outline) asmDrawEdges(list.data() + 1, bits, kt.layer_plane_offset[layer]);
  if (selected) asmMarkSelectedSides(list.data());
}

}  // namespace

void fill_outline(const std::vector<Pt>& pts, const DrawTransform& t, int layer) {
  std::vector<EdgeEntry> list = edge_list(closed_segments(pts, t));
  fill_edges(list, layer, true);
}

void draw_polygon(const db::Component& c, const DrawTransform& t, bool clip) {
  std::vector<EdgeEntry> list = edge_list(db::expand_vertices(c, {t.dx, t.dy}, t.orientation));
  int layer = c.layer;
  if (kt.layer_fill[layer] != 0) {
    int32_t w = c.box[2] - c.box[0], h = c.box[3] - c.box[1];
    int n = int(c.vertices.size());
    bool skip = false;
    // The budget counts the vertices filled since it was zeroed before the command. Above 15000
    // polygons within fill_skip in both directions lose their fill, and above 100000 the limit
    // grows with the vertices: a fill_skip of 10 and 8 vertices leave out fills up to 80 by 80.
    // The outline is still drawn.
    if (view.fill_budget > 15000) {
      int64_t limit = view.fill_skip;
      if (view.fill_budget > 100000) limit *= n;
      skip = w <= limit && h <= limit;
    }
    if (!skip) {
      view.fill_budget += n;
      fill_edges(list, layer, true);
    }
  }
  outline_and_marks(list, layer, clip, (c.state & kt.select_mask) != 0, true, kt.layer_pixel_bits[layer]);
}

void draw_wire(const db::Component& c, const DrawTransform& t, bool clip) {
  int layer = c.layer;
  int32_t h = c.half_width;
  bool selected = (c.state & kt.select_mask) != 0;
  uint32_t bits = kt.layer_pixel_bits[layer];
  // A wire this thin is drawn as its centre line alone, with its bits repeated one byte higher, so
  // 0x04 becomes 0x0404.
  if (h <= view.thin_wire) {
    std::vector<EdgeEntry> list = edge_list(db::expand_vertices(c, {t.dx, t.dy}, t.orientation));
    outline_and_marks(list, layer, clip, selected, true, bits | (bits << 8));
    return;
  }
  std::vector<Pt> outline = db::wire_outline(c);
  std::vector<EdgeEntry> list = edge_list(closed_segments(outline, t));
  int f = kt.layer_fill[layer];
  // Fill value 1 needs a wire wider than solid_wire as well, while values from 2 up only need
  // fill_wire. A wire that fails here but is above fill_wire gets its outline and a centre line in
  // place of the fill.
  if (f != 0 && h > view.fill_wire && (f >= 2 || h > view.solid_wire)) {
    fill_edges(list, layer, true);
    outline_and_marks(list, layer, clip, selected, true, bits);
    return;
  }
  // The outline is drawn without marks here, because the selected sides are marked on the centre
  // line below.
  outline_and_marks(list, layer, clip, false, true, bits);
  if (f != 0 && h > view.fill_wire) {
    std::vector<EdgeEntry> centre = edge_list(db::expand_vertices(c, {t.dx, t.dy}, t.orientation));
    outline_and_marks(centre, layer, clip, selected, true, bits | (bits << 8));
  } else if (selected) {
    std::vector<EdgeEntry> centre = edge_list(db::expand_vertices(c, {t.dx, t.dy}, t.orientation));
    if (!clip || !clip_segments(centre)) asmMarkSelectedSides(centre.data());
  }
}

double component_area(const std::vector<Pt>& pts) {
  // The shoelace sum over the closed outline, in square database units.
  long double s = 0;
  for (size_t i = 0; i + 1 < pts.size(); ++i)
    s += (long double)pts[i].x * pts[i + 1].y - (long double)pts[i + 1].x * pts[i].y;
  // The divisor applies to lengths, so an area is divided by its square. A 4 by 3 rectangle sums
  // to 24, which is an area of 12, or 0.12 with a divisor of 10; the direction of the outline does
  // not matter.
  double div = session_div();
  return double(std::fabs(s) / 2) / (div * div);
}

}  // namespace editor::ui
