/*
 * Opens a cell as a new level of the edit stack and closes it again. exec_edit_cmd finds the cell
 * and its frame; push_edit_level saves the current level in an EditFrame and puts the cell's
 * records into pages above all earlier ones. end_cell_edit turns those pages into the cell's
 * blocks on EXIT or drops them on QUIT, then restores the saved frame. Records edited in place
 * stand in the frame of the level they were entered from, so convert_record runs forward on entry
 * and inverse on EXIT. Rebox carries a changed box up to the placing cells.
 */
#include "editor/database/edit.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/cmdfile.h"
#include "editor/command/console.h"
#include "editor/command/dispatch.h"
#include "editor/command/display_hooks.h"
#include "editor/command/environ.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/macro.h"
#include "editor/command/pump.h"
#include "editor/command/scan.h"
#include "editor/command/session.h"
#include "editor/command/util.h"
#include "editor/database/cellio.h"
#include "editor/database/celltab.h"
#include "editor/database/editops.h"
#include "editor/database/pack.h"
#include "editor/database/settings.h"
#include "editor/database/store.h"

namespace editor::db {

namespace cf = formats::cellfile;

// ---- instance frames -------------------------------------------------------------

namespace {

// Box side bits as the user sees them: 8 left, 4 top, 2 right, 1 bottom;
// in stored units the top is the y0 side.
uint8_t orient_sides(uint8_t bits, int o) {
  // The outward direction of each side, with y growing downwards: bit 0 is (0,1), the bottom, and
  // bit 1 is (1,0), the right. A set side's direction is turned and matched against the four
  // again; if the turn takes (0,1) to (1,0), bottom (1) comes out as right (2).
  static const int nx[4] = {0, 1, 0, -1}, ny[4] = {1, 0, -1, 0};  // bits 0..3
  uint8_t out = 0;
  for (int b = 0; b < 4; ++b) {
    if (!(bits & (1 << b))) continue;
    Pt n = orient_point({nx[b], ny[b]}, o);
    for (int k = 0; k < 4; ++k)
      if (nx[k] == n.x && ny[k] == n.y) out |= uint8_t(1 << k);
  }
  return out;
}

// Forward turns and then shifts; inverse has to take the shift off first and then turn back. The
// box is copied to t because b is both source and result.
void move_box(int32_t b[4], Pt off, int o, bool inverse) {
  if (inverse) {
    int32_t t[4] = {b[0] - off.x, b[1] - off.y, b[2] - off.x, b[3] - off.y};
    orient_box(t, b, inverse_orientation(o));
  } else {
    int32_t t[4] = {b[0], b[1], b[2], b[3]};
    orient_box_at(t, b, off, o);
  }
}

// With a turn taking (10,0) to (0,10) and an offset of (100,0), forward gives (100,10). The
// inverse subtracts to (0,10) and turns back to (10,0).
Pt move_point(Pt p, Pt off, int o, bool inverse) {
  if (inverse) return orient_point({p.x - off.x, p.y - off.y}, inverse_orientation(o));
  Pt q = orient_point(p, o);
  return {q.x + off.x, q.y + off.y};
}

}  // namespace

// Moves a record between a cell's own frame and the frame it is placed in, rewriting it where it
// lies. It is decoded, changed by type and encoded again; just the slots it already had are
// written back, so it cannot grow over its neighbour.
void convert_record(uint8_t* rec, Pt off, int o, bool inverse) {
  // With no turn and no shift the bytes stay exactly as they are.
  if (o == 0 && off.x == 0 && off.y == 0) return;
  Component c = decode_record(rec);
  uint8_t t = c.type & 0x7f;
  int eff = inverse ? inverse_orientation(o) : o;
  switch (t) {
    case cf::kBox:
      move_box(c.box, off, o, inverse);
      // The kind of a box holds two sets of four side bits, one per half byte, and count holds a
      // third. Each set is turned by itself.
      c.kind = uint8_t(orient_sides(c.kind & 15, eff) | (orient_sides(c.kind >> 4, eff) << 4));
      c.count = orient_sides(c.count & 15, eff);
      break;
    case cf::kPolygon:
    case cf::kWire:
    case cf::kLine: {
      // The order of shift and turn is reversed between the two branches, as in move_box. Odd
      // indices of the box are y values.
      if (inverse) {
        c.x -= off.x;
        c.y -= off.y;
        for (int i = 0; i < 4; ++i) c.box[i] -= (i % 2 ? off.y : off.x);
        orient_vertices(c, eff);
      } else {
        orient_vertices(c, o);
        c.x += off.x;
        c.y += off.y;
        for (int i = 0; i < 4; ++i) c.box[i] += (i % 2 ? off.y : off.x);
      }
      break;
    }
    case cf::kText:
    case cf::kCell:
      move_box(c.box, off, o, inverse);
      c.kind = uint8_t(compose_orientation(c.kind & 7, eff));
      break;
    // The array's origin moves along with its box. The spans stay as they are, because they are
    // turned by the array's orientation whenever they are used.
    case cf::kArray: {
      move_box(c.box, off, o, inverse);
      Pt p = move_point({c.x, c.y}, off, o, inverse);
      c.x = p.x;
      c.y = p.y;
      c.kind = uint8_t(compose_orientation(c.kind & 7, eff));
      break;
    }
    default: return;
  }
  // Bytes 3 to 5 tie the record into its page: 3 links to the next record, 4 to the next selected
  // one. They belong to the place and not to the component, so they are put back over what the
  // encoding wrote.
  uint8_t keep[6];
  std::memcpy(keep, rec, 6);
  uint8_t buf[kPageBytes];
  encode_record(c, buf);
  std::memcpy(rec, buf, size_t(1 + rec[2]) * kSlotBytes);
  rec[3] = keep[3];
  rec[4] = keep[4];
  rec[5] = keep[5];
}

// ---- finding an instance ---------------------------------------------------------------

namespace {

// Edges that just touch count as meeting.
bool boxes_meet(const int32_t a[4], const int32_t b[4]) {
  return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3];
}

bool inside(const int32_t a[4], const int32_t b[4]) {  // a wholly inside b
  return a[0] >= b[0] && a[2] <= b[2] && a[1] >= b[1] && a[3] <= b[3];
}

// Tells whether the search box touches what is drawn of a record. A box is hit on its outline and
// not in its interior: for a box from 0 to 100 both ways, a search box from 40 to 44 misses and
// one from 98 to 102 hits. Text is hit anywhere in its box; polygons, wires and lines are tested
// segment by segment.
bool record_hit(const uint8_t* r, const int32_t sb[4]) {
  int32_t box[4] = {rec_i32(r, 8), rec_i32(r, 12), rec_i32(r, 16), rec_i32(r, 20)};
  if (!boxes_meet(box, sb)) return false;
  uint8_t t = rec_type(r);
  if (t == cf::kBox || t == cf::kText) return !inside(sb, box) || t == cf::kText;
  if (t == cf::kPolygon || t == cf::kWire || t == cf::kLine) {
    std::vector<Pt> pts;
    record_to_points(decode_record(r), pts, nullptr, nullptr);
    for (size_t i = 1; i < pts.size(); ++i)
      if (segment_meets_box(pts[i - 1], pts[i], sb)) return true;
    // A lone point has no segment, so it is tested as one of zero length.
    return pts.size() == 1 && segment_meets_box(pts[0], pts[0], sb);
  }
  return false;
}

struct Candidate {
  InstanceHit hit;
  int depth = 0;
  int64_t area = 0;
};

// Shallower wins, then the smaller cell. The remaining comparisons break ties by name, offset and
// orientation, so that the choice does not hang on the order in which records are stored.
bool better(const Candidate& a, const Candidate& b) {
  if (a.depth != b.depth) return a.depth < b.depth;
  if (a.area != b.area) return a.area < b.area;
  const std::string& na = cell(a.hit.cell).name;
  const std::string& nb = cell(b.hit.cell).name;
  if (na != nb) return na > nb;
  if (a.hit.offset.x != b.hit.offset.x) return a.hit.offset.x > b.hit.offset.x;
  if (a.hit.offset.y != b.hit.offset.y) return a.hit.offset.y > b.hit.offset.y;
  return a.hit.orientation > b.hit.orientation;
}

int64_t cell_area(int c) {
  const CellEntry& e = cell(c);
  // Computed in 64 bits: a cell of 100000 by 100000 units has an area of 10000000000, past the
  // 32-bit range.
  return (int64_t(e.box[2]) - e.box[0]) * (int64_t(e.box[3]) - e.box[1]);
}

// Searches the records of cell c (in its own frame) for a hit; instances
// recurse.  Returns the depth of the shallowest hit below (0: a direct hit).
int search_cell(int c, const int32_t sb[4], int depth, std::vector<int>& path, Candidate* best,
                const InstanceHit& frame);

// Tests one placement against sb, which is given in the frame of the cell that holds the record.
// outer is that cell's own frame as seen from the edited level, so the results can be stated in
// the level's coordinates. Placements deeper down enter their own candidates through search_cell.
void consider_instance(const uint8_t* r, const int32_t sb[4], int depth, std::vector<int>& path, Candidate* best,
                       const InstanceHit& outer) {
  if (r[1] & 0x0c) return;  // protected or blanked
  int32_t box[4] = {rec_i32(r, 8), rec_i32(r, 12), rec_i32(r, 16), rec_i32(r, 20)};
  if (!boxes_meet(box, sb)) return;
  int c = rec_u16(r, 6);
  const CellEntry& e = cell(c);
  int o = r[24] & 7;
  // Handles one placed copy of the cell, whether a plain placement or an array element.
  auto try_element = [&](Pt origin, bool array_level) {
    int32_t placed[4];
    instance_box(e, o, origin, placed);
    if (!boxes_meet(placed, sb)) return;
    int32_t inner[4] = {sb[0], sb[1], sb[2], sb[3]};
    // The search box is brought into the cell's frame once, which spares converting every record
    // of the cell.
    move_box(inner, origin, o, true);
    InstanceHit h;
    h.cell = c;
    h.orientation = compose_orientation(o, outer.orientation);
    // The origin passes through the outer frame, so the offset reads in the edited level's
    // coordinates however deep the cell lies.
    Pt acc = move_point(origin, outer.offset, outer.orientation, false);
    h.offset = acc;
    h.path = path;
    // A -1 in the path says that the cell after it was reached through an array.
    if (array_level) h.path.push_back(-1);
    h.path.push_back(c);
    std::vector<int> p2 = h.path;
    int below = search_cell(c, inner, depth + 1, p2, best, h);
    // Zero means that a record of this very cell was hit. A hit in a cell further down does not
    // make this one a candidate.
    if (below >= 0) {
      Candidate cand{h, depth, cell_area(c)};
      // An empty path together with a negative cell means that nothing has been found yet.
      if (!best->hit.path.empty() || best->hit.cell >= 0) {
        if (better(cand, *best)) *best = cand;
      } else {
        *best = cand;
      }
    }
  };
  if (rec_type(r) == cf::kCell) {
    try_element(instance_origin(e, r), false);
    return;
  }
  int32_t nx = rec_i32(r, 32), ny = rec_i32(r, 36), sx = rec_i32(r, 48), sy = rec_i32(r, 52);
  Pt origin{rec_i32(r, 40), rec_i32(r, 44)};
  // Tries just the outer ring of an array: the first and last columns in full, the others in their
  // first and last rows. With 4 columns and 5 rows that is 14 of the 20 elements.
  for (int32_t i = 0; i < nx; ++i) {
    bool edge_col = i == 0 || i == nx - 1;
    // With a single row ny - 1 is zero; the lower bound of 1 keeps the row loop moving.
    int32_t step = edge_col ? 1 : std::max(ny - 1, 1);
    for (int32_t j = 0; j < ny; j += step) {
      Pt d = orient_point({int32_t(int64_t(i) * sx / nx), int32_t(int64_t(j) * sy / ny)}, o);
      try_element({origin.x + d.x, origin.y + d.y}, true);
    }
  }
}

int search_cell(int c, const int32_t sb[4], int depth, std::vector<int>& path, Candidate* best,
                const InstanceHit& frame) {
  // The walk goes on after a hit, because placements later in the cell may still supply candidates
  // of their own.
  bool hit = false;
  for_each_block_record(c, [&](uint8_t* r) {
    if (rec_places_cell(r)) {
      // Bounds the recursion. Depth grows by two per nesting level, once here and once in
      // try_element; better just compares it, so the step does not matter.
      if (depth < 255) consider_instance(r, sb, depth + 1, path, best, frame);
    } else if (!(r[1] & 0x08) && record_hit(r, sb)) {
      hit = true;
    }
  });
  return hit ? 0 : -1;
}

}  // namespace

// Starts from the placements in the edited level; loose records of that level are not looked at. A
// negative cell in the result means that nothing was hit, otherwise offset and orientation lead
// from the cell's frame to the level's.
InstanceHit find_instance_at(const int32_t sb[4]) {
  Candidate best;
  best.hit.cell = -1;
  InstanceHit top;
  std::vector<int> path;
  for_each_level_record([&](uint8_t* r) {
    if (rec_places_cell(r)) consider_instance(r, sb, 0, path, &best, top);
  });
  return best.hit;
}

// ---- pushing a level -----------------------------------------------------------------

namespace {

// The numbers are the case labels in exec_edit_cmd.
const KeywordTable kEditKeywords{{1, "CELL"},      {2, "NEAR"},      {3, "SELECT"},   {4, "LOCAL_COPY"},
                                 {5, "VIEW_ONLY"}, {6, "CHECK_OUT"}, {7, "IN"},       {8, "NOW"}};

// Collected by exec_edit_cmd and handed to push_edit_level. offset and orientation take the cell's
// own frame into the current level's, and box holds the search box or, for SELECT, the box of the
// chosen record.
struct EditRequest {
  int token = 15;
  int cell = -1;
  int by = 0;  // 1 CELL, 3 SELECT, 2 NEAR or IN
  bool in_keyword = false;
  int32_t box[4] = {0, 0, 0, 0};
  Pt offset;
  int orientation = 0;
  std::vector<int> path;
  int local_copy = -1, view_only = -1, check_out = -1;  // -1 not given
  bool now = false;
  // Set when the name had neither an entry nor a file, so there is nothing to load.
  bool new_entry = false;
};

// Cells placing (directly or deeper) a cell with the bit get it too: the
// loaded cells and the cells of the edit stack below.
void spread_level_bit(uint32_t bit) {
  // Passes repeat until one adds nothing, since a cell can be visited before the cell it places
  // has the bit. If A places B, B places C and only C has it, visiting A before B leaves A for the
  // second pass. The nesting test in exec_edit_cmd relies on the finished result.
  bool changed = true;
  while (changed) {
    changed = false;
    int32_t last = store.level_first;
    // A stacked level owns the pages after its level_first, up to the level_first of the level
    // above it. Going from the top down, last carries that upper end along.
    for (size_t k = ct.stack.size(); k-- > 0;) {
      const EditFrame& f = ct.stack[k];
      CellEntry& e = cell(f.cell);
      if (!(e.flags & bit)) {
        bool places = false;
        for_each_range_record(f.level_first + 1, last, [&](uint8_t* r) {
          if (rec_places_cell(r) && (cell(rec_u16(r, 6)).flags & bit)) places = true;
        });
        if (places) {
          e.flags |= bit;
          changed = true;
        }
      }
      last = f.level_first;
    }
    for (int c = 0; c < ct.count; ++c) {
      CellEntry& e = cell(c);
      if ((e.flags & bit) || !e.in_memory()) continue;
      bool places = false;
      for_each_block_record(c, [&](uint8_t* r) {
        if (rec_places_cell(r) && (cell(rec_u16(r, 6)).flags & bit)) places = true;
      });
      if (places) {
        e.flags |= bit;
        changed = true;
      }
    }
  }
}

// Starts the new level in a fixed order: save the current one, open a page range above it, fill
// that range, push the frame, and then switch ct.cur over. The frame is pushed late so that a
// failed load has no stack entry to take back.
void push_edit_level(const EditRequest& rq, bool in_place, bool view_only) {
  EditFrame f;
  f.level_first = store.level_first;
  f.max_page = store.max_page;
  f.selected = store.level_selected;
  f.ids = store.level_ids;
  std::copy(ct.cur.view, ct.cur.view + 3, f.view);
  std::copy(ct.cur.prev_view, ct.cur.prev_view + 3, f.prev_view);
  f.offset = ct.cur.offset;
  f.orientation = ct.cur.orientation;
  f.cell = ct.cur.cell;
  f.name = ct.cur.name;
  f.changed = ct.cur.changed;
  f.library = ct.cur.library;
  f.view_only = ct.cur.view_only;
  f.t_edit = ct.cur.t_edit;
  f.in_place = ct.cur.in_place;
  f.path = ct.cur.path;
  f.modify_count = ct.cur.modify_count;
  // A copy of the entered cell's entry as it was before this edit; QUIT restores from it.
  f.entry = cell(rq.cell);
  cell(ct.cur.cell).highest_id = std::max(cell(ct.cur.cell).highest_id, store.level_ids);
  if (rq.token == 58) ct.p_edit = true;
  int level = ct.level + 1;
  uint32_t bit = level_bit(level);
  // An earlier edit at the same depth may have left marks for this level number, so they are
  // cleared in all cells first.
  for (int c = 0; c < ct.count; ++c) {
    cell(c).flags &= ~bit;
    cell(c).placed_by &= uint16_t(~(0x4000 >> level));
  }
  find_page_with_room(0, 0);
  next_flagged_page(0, 0, false);
  // From here on, pages numbered above level_first belong to the new level, and those up to it to
  // the levels below.
  store.level_first = store.max_page;
  store.level_selected = 0;
  int cn = rq.cell;
  CellEntry& e = cell(cn);
  bool was_new = false;
  if (e.in_memory()) {
    // The blocks are copied and left in place, so QUIT can return to them. Every block gets a page
    // of its own.
    for (const BlockRef& b : cell_blocks(cn)) {
      int32_t vp = store.max_page + 1;
      int32_t pool = page_address(vp);
      lock_page(pool);
      init_page(vp, pool);
      // The first page stays locked while the second is fetched, and both until the copying is
      // done, because raw pointers into them are in use.
      int32_t bpool = page_address(b.page);
      lock_page(bpool);
      uint8_t* src = pool_page(bpool);
      uint8_t* page = pool_page(pool);
      int used = 1, last_sel = 0;
      // The block's first slot gives the start of the record chain and 0 ends it. In the new page
      // the records lie end to end from slot 1, after the header slot.
      for (int s = src[b.slot * kSlotBytes + 3]; s;) {
        uint8_t* r = src + s * kSlotBytes;
        int n = 1 + r[2];
        int next = r[3];
        uint8_t* d = page + used * kSlotBytes;
        std::memcpy(d, r, size_t(n) * kSlotBytes);
        // The copied links refer to slots of the source page and would be wrong here.
        d[3] = d[4] = d[5] = 0;
        if (in_place) convert_record(d, rq.offset, rq.orientation, false);
        // Builds the page's chain of selected records anew. With selected records at slots 1 and
        // 6, byte 4 of the header becomes 1 and byte 4 of the first record becomes 6.
        if (d[1] & 0x30) {
          if (last_sel) page[last_sel * kSlotBytes + 4] = uint8_t(used);
          else page[4] = uint8_t(used);
          last_sel = used;
          flags_of(vp) |= uint16_t(d[1] & 0x30);
          ++store.level_selected;
        }
        if (rec_places_cell(d)) cell(rec_u16(d, 6)).placed_by |= uint16_t(0x4000 >> level);
        used += n;
        s = next;
      }
      // A page has 256 slots, and used includes the header: ten slots of records make used 11 and
      // leave 245 free.
      free_of(vp) = int16_t(256 - used);
      unlock_page(bpool);
      unlock_page(pool);
    }
    cell(cn).flags |= bit;
  } else if (rq.new_entry || find_cell_file(e.name) < 0) {
    was_new = true;
    cell(cn).flags |= bit | kCellNotLoaded;
    // The saved entry gets the mark as well, because end_cell_edit uses it to recognise a cell
    // that had no blocks when the edit began.
    f.entry.flags |= kCellNotLoaded;
  } else {
    int saved_level = ct.level;
    // The level number is raised just for the load, then put back until the frame is on the stack.
    ct.level = level;
    try {
      store.level_selected = load_cell_pages(cn);
    } catch (...) {
      // The load was undone; the level it was meant for never began.
      ct.level = saved_level;
      store.level_first = f.level_first;
      for (int c = 0; c < ct.count; ++c) cell(c).flags &= ~bit;
      if (rq.token == 58) ct.p_edit = false;
      throw;
    }
    ct.level = saved_level;
    cell(cn).flags |= bit;
    f.entry.flags |= kCellNotLoaded;
  }
  (void)was_new;
  ct.stack.push_back(std::move(f));
  // Follows the push, so that the pages of the level just left are searched as well.
  spread_level_bit(bit);
  CellEntry& e2 = cell(cn);
  ct.cur.cell = cn;
  ct.cur.name = e2.name;
  ct.cur.library = e2.library;
  ct.cur.direct = e2.library < envs.libraries.size() && (envs.libraries[e2.library].flags & kLibDirect);
  ct.cur.changed = false;
  ct.cur.view_only = view_only;
  ct.cur.in_place = in_place;
  ct.cur.t_edit = rq.token == 59;
  ct.cur.offset = rq.offset;
  ct.cur.orientation = rq.orientation;
  ct.cur.path = rq.path;
  // The count at the start of the level; end_cell_edit takes any difference from it as a change.
  ct.cur.modify_count = dispatch.modify_count;
  std::copy(ct.cur.view, ct.cur.view + 3, ct.cur.prev_view);
  // An edit in place keeps the view, since its records stay where they were on the screen.
  // Otherwise the cell's own stored view applies.
  if (!in_place) std::copy(e2.view, e2.view + 3, ct.cur.view);
  store.level_ids = e2.highest_id;
  ct.level = level;
  session.edit_level = level;
  session.level_view_only = view_only;
}

// ---- the parents of a changed cell ------------------------------------------------------
//
// When an edited cell's box or level changes, every cell placing it gets its
// instance boxes rebuilt and its own box recomputed, level by level upwards.
// The boxes are settled first without changing anything, so that an
// instance past the drawing limits is a command error before any change;
// then every record placing a changed cell is rebuilt around its origin.
//
// A cell's records can stand in two places at once: in its blocks (what it
// was when its last edit ended) and, while it is being edited further down
// the edit stack, in the positive pages of that level.  The entry's box
// follows the blocks (a QUIT of that edit returns to them); the records of
// both copies are rebuilt, so that the placements keep their origins
// whichever copy survives.

struct Rebox {
  // Boxes and levels here take precedence over the cell entries, so a new state can be tried
  // without touching the entries.
  std::map<int, std::array<int32_t, 4>> boxes;  // new boxes of changed cells
  std::map<int, int> levels;
  // Needed once an entry already has its new corners while the records placing it still have boxes
  // made from the old ones.
  std::map<int, std::array<int32_t, 16>> old_corners;  // corners the records were built with
  bool apply = false;
  std::string failure;

  const int32_t* box_of(int c) {
    auto it = boxes.find(c);
    return it == boxes.end() ? cell(c).box : it->second.data();
  }
  int level_of(int c) {
    auto it = levels.find(c);
    return it == levels.end() ? cell(c).level : it->second;
  }
  // New instance box of a record placing a changed cell; false past the limits.
  bool rebuild(uint8_t* r, int32_t out[4]) {
    int c = rec_u16(r, 6);
    // Works on a copy of the entry: the old corners yield the origin, then the new box is set
    // around that origin. Unturned at x origin 100, a cell spanning 0 to 10 stands at 100 to 110;
    // grown to -5 to 10 it stands at 95 to 110.
    CellEntry tmp = cell(c);
    if (auto it = old_corners.find(c); it != old_corners.end())
      std::memcpy(tmp.corner, it->second.data(), sizeof tmp.corner);
    Pt origin = instance_origin(tmp, r);
    const int32_t* nb = box_of(c);
    std::copy(nb, nb + 4, tmp.box);
    int o = r[24] & 7;
    if (rec_type(r) == cf::kCell)
      instance_box(tmp, o, origin, out);
    else
      array_box(tmp, o, origin, rec_i32(r, 32), rec_i32(r, 36), rec_i32(r, 48), rec_i32(r, 52), out);
    return box_within_limits(out);
  }
  // The records of one cell (given by walk): the box and level they make
  // with the changed cells' new boxes; with check, the first instance past
  // the limits is noted; with apply, the instances are rebuilt.  Returns
  // whether a record places a changed cell.
  template <class Walk>
  bool scan(int parent, Walk walk, bool check, int32_t out[4], int& level) {
    // Starts inverted, so that the first record sets all four sides. A cell without records gets a
    // box of zeros.
    int64_t b[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    bool any = false, touched = false;
    level = 0;
    walk([&](uint8_t* r) {
      int32_t box[4] = {rec_i32(r, 8), rec_i32(r, 12), rec_i32(r, 16), rec_i32(r, 20)};
      if (rec_places_cell(r)) {
        int c = rec_u16(r, 6);
        // A cell's level is one more than the highest level it places, and 0 when it places none.
        level = std::max(level, 1 + level_of(c));
        if (boxes.count(c)) {
          touched = true;
          // The rebuilt box goes into the local copy and so counts towards the parent's box even
          // when nothing is written. Just the first failure is kept for the message.
          if (!rebuild(r, box) && check && failure.empty())
            failure = strprintf("%s %s at %s in cell %s extends beyond drawing limits",
                                rec_type(r) == cf::kCell ? "Cell" : "Array of cell", cell(c).name.c_str(),
                                format_coord(box[0], box[3]).c_str(), cell(parent).name.c_str());
          if (apply)
            for (int i = 0; i < 4; ++i) rec_set_i32(r, 8 + 4 * i, box[i]);
        }
      }
      any = true;
      b[0] = std::min<int64_t>(b[0], box[0]);
      b[1] = std::min<int64_t>(b[1], box[1]);
      b[2] = std::max<int64_t>(b[2], box[2]);
      b[3] = std::max<int64_t>(b[3], box[3]);
    });
    for (int i = 0; i < 4; ++i) out[i] = any ? int32_t(b[i]) : 0;
    return touched;
  }
};

// The record sets that may place the changed cell: the blocks of every
// loaded cell other than the one being edited, and the positive pages of
// every level of the edit stack below the current one.  `owner`: the set
// that makes the cell's box (its blocks, or its pages when it has none).
struct RecordSet {
  int cell;
  bool pages;
  int32_t first, last;
  bool owner;
};

std::vector<RecordSet> record_sets() {
  std::vector<RecordSet> out;
  // The edited cell's own blocks are left out, because EXIT replaces them with the level's pages.
  for (int c = 0; c < ct.count; ++c)
    if (c != ct.cur.cell && cell(c).in_memory()) out.push_back({c, false, 0, 0, true});
  int32_t last = store.level_first;
  for (size_t k = ct.stack.size(); k-- > 0;) {
    const EditFrame& f = ct.stack[k];
    // A stacked cell without blocks has nothing but its pages to make its box from, so they become
    // the owner.
    out.push_back({f.cell, true, f.level_first + 1, last, !cell(f.cell).in_memory()});
    last = f.level_first;
  }
  return out;
}

template <class F>
void walk_set(const RecordSet& s, F f) {
  if (s.pages) for_each_range_record(s.first, s.last, f);
  else for_each_block_record(s.cell, f);
}

void run_rebox(Rebox& rb) {
  std::vector<RecordSet> sets = record_sets();
  // Level by level upwards: the boxes of the placing cells until nothing
  // changes any more (each round settles at least one more level).
  bool apply = rb.apply;
  // Nothing may be written while boxes are still settling: origins come from the record boxes and
  // the old corners, so a record rewritten in one round would give a wrong origin in the next.
  rb.apply = false;
  for (bool progress = true; progress;) {
    progress = false;
    for (const RecordSet& s : sets) {
      if (!s.owner) continue;
      int32_t nb[4];
      int level = 0;
      if (!rb.scan(s.cell, [&](auto f) { walk_set(s, f); }, false, nb, level)) continue;
      const CellEntry& e = cell(s.cell);
      // Compared with the entry and not with the last round, so the map holds just the cells that
      // really end up different.
      bool differs = !std::equal(nb, nb + 4, e.box) || level != e.level;
      auto it = rb.boxes.find(s.cell);
      if (differs) {
        std::array<int32_t, 4> a{nb[0], nb[1], nb[2], nb[3]};
        if (it == rb.boxes.end() || it->second != a || rb.levels[s.cell] != level) {
          rb.boxes[s.cell] = a;
          rb.levels[s.cell] = level;
          progress = true;
        }
      } else if (it != rb.boxes.end()) {
        // A cell whose box and level come back to the entry's values is no longer changed. That
        // also counts as progress, because its parents may have been computed with the dropped
        // box.
        rb.boxes.erase(it);
        rb.levels.erase(s.cell);
        progress = true;
      }
    }
  }
  // Then every placement of a changed cell, in both copies of a cell.
  rb.apply = apply;
  // A single pass over settled boxes, so a record is rewritten at most once. Limits are noted here
  // and not earlier, when boxes were provisional.
  for (const RecordSet& s : sets) {
    int32_t nb[4];
    int level = 0;
    rb.scan(s.cell, [&](auto f) { walk_set(s, f); }, true, nb, level);
  }
}

}  // namespace

// ---- the EDIT commands ------------------------------------------------------------------

void exec_edit_cmd(int token) {
  const char* word = keyword_text(main_command_table(), token);
  // No further level can be opened above a P_EDIT, which lets end_cell_edit clear the flag without
  // asking which level set it.
  if (ct.p_edit) {
    if (token == 58) error("Cannot execute P_EDIT command while another P_EDIT is in progress");
    error("Cannot execute %s command while P_EDIT is in progress", word);
  }
  if (ct.level >= 13) error("Cannot edit more than %d cells at once", kMaxEditLevels);
  EditRequest rq;
  rq.token = token;
  // An entry this command makes for a cell name goes again when the command
  // fails.
  struct Restore {
    int count = ct.count;
    bool done = false;
    ~Restore() {
      if (done) return;
      for (int c = count; c < ct.count; ++c) cell(c) = CellEntry{};
      if (ct.count > count) ct.count = count;
    }
  } restore;
  const char* by_word = "";
  auto take_by = [&](int by, const char* w) {
    // The cell can be named in one way per command, so a second CELL, SELECT, NEAR or IN is
    // refused.
    if (rq.by) error("Incompatible keywords -- %s / %s", by_word, w);
    rq.by = by;
    by_word = rq.by == 1 ? "CELL" : rq.by == 3 ? "SELECT" : (std::strcmp(w, "IN") == 0 ? "IN" : "NEAR");
  };
  auto yes_no = [&]() {
    int t = xget_keyword(kOnOffTable, kKeyword, "");
    if (sc.token_class == kWord && (t == 1 || t == 2)) return t == 1 ? 1 : 0;
    // At the end of the command the keyword alone counts as YES, and the end token is put back for
    // the main loop. A word outside the table is an error.
    if (sc.token_class == kEnd || sc.token_class == kWord) {
      sc.push_back = true;
      if (sc.token_class == kWord && t <= 0) error("Expected YES or NO keyword");
      return 1;
    }
    error("Expected YES or NO keyword");
  };
  for (;;) {
    int t = xget_keyword(kEditKeywords, kKeyword, "");
    if (sc.token_class == kEnd) break;
    if (sc.token_class != kWord) {
      if (rq.by) error("Expected keyword or end of command");
      error("Unrecognizable keyword");
    }
    switch (t) {
      case 1: {
        if (token != 15) error("Incompatible keywords -- %s / CELL", word);
        take_by(1, "CELL");
        int n = get_name_arg(0, kCellName, "cell name");
        std::string name(sc.name_text, size_t(n));
        rq.cell = find_cell(name);
        // An unknown name gets an entry straight away. new_entry stays false if a file exists, in
        // which case push_edit_level loads it.
        if (rq.cell < 0) {
          rq.cell = new_cell_entry(name);
          rq.new_entry = find_cell_file(name) < 0;
          cell(rq.cell).flags |= kCellNotLoaded;
        }
        break;
      }
      case 3: {
        take_by(3, "SELECT");
        if (store.level_selected == 0) error("No cells selected");
        bool found = false;
        int64_t best_area = 0;
        // Of several selected placements the one with the smallest box is taken; equal areas are
        // decided by name, position and orientation, much as in better. A selected record that
        // places no cell ends the command.
        for_each_level_record([&](uint8_t* r) {
          if (!(r[1] & 0x30)) return;
          if (!rec_places_cell(r)) error("Non-cell component selected");
          int c = rec_u16(r, 6);
          int64_t area = (int64_t(rec_i32(r, 16)) - rec_i32(r, 8)) * (int64_t(rec_i32(r, 20)) - rec_i32(r, 12));
          bool take = !found || area < best_area;
          if (found && area == best_area) {
            const std::string& a = cell(c).name;
            const std::string& b = cell(rq.cell).name;
            if (a != b) take = a > b;
            else if (rec_i32(r, 8) != rq.box[0]) take = rec_i32(r, 8) > rq.box[0];
            else if (rec_i32(r, 12) != rq.box[1]) take = rec_i32(r, 12) > rq.box[1];
            else take = (r[24] & 7) > rq.orientation;
          }
          if (!take) return;
          found = true;
          best_area = area;
          rq.cell = c;
          for (int i = 0; i < 4; ++i) rq.box[i] = rec_i32(r, 8 + 4 * i);
          rq.orientation = r[24] & 7;
          rq.offset = instance_origin(cell(c), r);
          rq.path = {c};
        });
        if (!found) error("No cells selected");
        break;
      }
      case 2:
      case 7: {
        take_by(2, t == 7 ? "IN" : "NEAR");
        rq.in_keyword = true;
        // The point (the box of IN) is typed, or else digitised; a digitised
        // one that meets no cell is asked for again.
        xget_token(kEmptyTable, kKeyword, "");
        bool typed = sc.token_class == kInteger || sc.token_class == kReal;
        // The token was read just to see whether a number follows; it goes back so that the point
        // is parsed from its start.
        sc.push_back = true;
        InstanceHit hit;
        for (;;) {
          Point a, b;
          if (typed) {
            if (!get_point_arg(a)) error("Expected coordinate");
            if (t == 7 && !get_point_arg(b)) error("Expected coordinate");
          } else {
            std::vector<Point> pts;
            if (!display_hooks.digitise || display_hooks.digitise(t == 7 ? kBox : kPosition, pts, 0, 0) <= 0 ||
                pts.empty()) {
              check_interactive("Digitize in the graphics window");
              error("Expected coordinate");
            }
            a = pts[0];
            b = pts.back();
          }
          if (t == 7) {
            order_box(a, b);
            rq.box[0] = a.x;
            rq.box[1] = a.y;
            rq.box[2] = b.x;
            rq.box[3] = b.y;
          } else {
            // NEAR becomes a small square around the point, so from here on both keywords search
            // with a box.
            int32_t h = near_half_width();
            rq.box[0] = a.x - h;
            rq.box[1] = a.y - h;
            rq.box[2] = a.x + h;
            rq.box[3] = a.y + h;
          }
          hit = find_instance_at(rq.box);
          if (hit.cell >= 0) break;
          // A typed point cannot be asked for again, so the command ends; a digitised one goes
          // round the loop.
          if (typed) error("No cell found at the point given");
          clear_message_area();
          print(kNormalColor, "No cell found at the point given");
          error_beep();
        }
        rq.cell = hit.cell;
        rq.offset = hit.offset;
        rq.orientation = hit.orientation;
        rq.path = hit.path;
        break;
      }
      case 4: rq.local_copy = yes_no(); break;
      case 5: rq.view_only = yes_no(); break;
      case 6: rq.check_out = yes_no(); break;
      case 8: rq.now = true; break;
      default: error("Unrecognizable keyword");
    }
  }
  if (!rq.by) error(token == 15 ? "Missing CELL, SELECT or NEAR keyword" : "Missing SELECT or NEAR keyword");
  CellEntry& e = cell(rq.cell);
  // The level bits mark cells being edited and, through spread_level_bit, those that contain one.
  // Opening one of these would give two levels a claim on the same cell.
  if (rq.cell == ct.cur.cell || (e.flags & kLevelBits))
    error("Nesting error -- Cell %s is (or contains a cell) being edited.", e.name.c_str());
  bool loaded = e.in_memory();
  // Editing in place needs blocks to convert; a cell not yet loaded is edited in its own frame,
  // whatever the command.
  bool in_place = token != 15 && loaded;
  bool view_only = rq.view_only == 1;
  bool copy = false;
  int lib = e.library;
  // A cell not loaded yet comes from the first library that holds its file;
  // the same rules apply to it as to a loaded one.
  if (!loaded && !rq.new_entry) lib = std::max(find_cell_file(e.name), 0);
  // Directory rules for a cell from a library.
  if (lib != 0 && !view_only && lib < int(envs.libraries.size())) {
    uint8_t lf = envs.libraries[size_t(lib)].flags;
    bool lock = lf & kLibLock, direct = lf & kLibDirect, copyable = lf & kLibCopy;
    // A locking library is governed by CHECK_OUT, any other by LOCAL_COPY. Just an explicit YES
    // settles the matter; with NO or nothing given, a directory without direct editing still leads
    // to the question.
    int wish = lock ? rq.check_out : rq.local_copy;
    if (wish == 1) {
      copy = true;
    } else if (direct) {
      copy = false;
    } else {
      std::string dir = library_path(lib);
      const char* choice = lock ? "L=>check cell out of LIBRARY; " : "L=>edit LOCAL copy; ";
      std::string prompt;
      if (!copyable && !lock) {
        prompt = strprintf("%s already exists in the read-only directory %s\n%s", e.name.c_str(), dir.c_str(),
                           "Enter option (V=>VIEW only; C=>CANCEL): ");
      } else {
        prompt = strprintf("%s already exists in %s\n%s", e.name.c_str(), dir.c_str(),
                           ("Enter option (V=>VIEW only; " + std::string(choice) + "C=>CANCEL): ").c_str());
      }
      error_beep();
      // L is offered where the directory allows copies or locks; C and Q both cancel.
      char a = request_char(!copyable && !lock ? "VCQ" : "VLCQ", "%s", prompt.c_str());
      if (a == 'V') view_only = true;
      else if (a == 'L') copy = true;
      else cancel_command();
    }
    if (copy && !copyable)
      error("Cannot copy-edit a cell in a %s directory.", direct ? "direct-edit" : "read-only");
  }
  // Taken before the level is pushed, so that a refused lock leaves no level behind.
  if (copy && lib < int(envs.libraries.size()) && (envs.libraries[size_t(lib)].flags & kLibLock) && !view_only)
    take_cell_lock(rq.cell, lib);
  push_edit_level(rq, in_place, view_only);
  restore.done = true;
  session.edit_used = true;
  // The journal gets the decisions and not the dialogue: an answer of L or V is written as its
  // keyword, so a replay has the choice already made.
  std::string j = strprintf("%s NOW", word);
  if (rq.by == 1) j += " CELL \"" + e.name + "\"";
  else if (rq.by == 3) j += " SELECT";
  if (view_only) j += "  VIEW_ONLY=YES";
  else if (copy && (envs.libraries[size_t(lib)].flags & kLibLock)) j += "  CHECK_OUT=YES";
  else if (copy) j += "  LOCAL_COPY=YES";
  journal_append("%s", j.c_str());
  // NEAR is journaled as IN with the box actually searched, which makes a replay independent of
  // the half width in force then.
  if (rq.by == 2) journal_append("  IN %s", format_box(rq.box[0], rq.box[3], rq.box[2], rq.box[1]).c_str());
  if (rq.by != 1) journal_append(" ! Cell %s", cell(rq.cell).name.c_str());
  // With NOW the entry macros are not queued. As the journal line always says NOW, replaying it
  // does not queue them from here.
  if (rq.now) return;
  const char* names[2] = {"ENTER.SUBCELL", "TAVO.ENTER.SUBCELL"};
  std::string vals[2];
  for (int k = 0; k < 2; ++k) {
    MacroRef r = find_macro(names[k], false);
    if (r.user && r.user->value) vals[k] = *r.user->value;
  }
  if (vals[0].empty() && vals[1].empty()) return;
  int p = sc.i_scan + 1;
  while (sc.cmd_line[p] == ';' || sc.cmd_line[p] == ' ' || sc.cmd_line[p] == '\t') ++p;
  std::string rest(sc.cmd_line + p, size_t(sc.i_eol > p ? sc.i_eol - p : 0));
  // The rest of the typed line is moved to the queue together with the macros, unless it is empty
  // or a comment. Setting i_scan to the end of the line below keeps it from being executed twice.
  if (!rest.empty() && rest[0] != '!') queue_command(rest);
  for (int k = 0; k < 2; ++k) {
    if (vals[k].empty()) continue;
    if (reading_command_file()) {
      char q = choose_quote(vals[k]);
      journal_append("~! Queuing pre-edit macro #%s=%c", names[k], q ? q : '"');
      journal_text(vals[k].c_str());
      journal_append("%c", q ? q : '"');
      journal_append("~");
    }
    queue_command(vals[k]);
  }
  sc.i_scan = sc.i_eol;
}

// ---- popping a level --------------------------------------------------------------

void end_cell_edit(int how) {
  // 7 is EXIT; any other value is handled as QUIT.
  bool exit = how == 7;
  if (exit && ct.cur.view_only) error("Cannot save VIEW_ONLY changes.");
  int cn = ct.cur.cell;
  EditFrame& f = ct.stack.back();
  // True when the cell had no blocks at the start of the edit and has no file either, so a QUIT
  // leaves nothing worth an entry.
  bool was_new = (f.entry.flags & kCellNotLoaded) && !f.entry.in_memory() && find_cell_file(cell(cn).name) < 0;
  bool changed = ct.cur.changed || dispatch.modify_count != ct.cur.modify_count;
  if (exit) {
    // The new box and the parents' instances are checked before anything
    // changes: past the drawing limits the EXIT is refused.
    find_page_with_room(0, 0);
    next_flagged_page(0, 0, false);
    int32_t nb[4];
    level_box(nb);
    // The level's box is in the entering level's frame here. Every record is converted back in a
    // scratch copy and measured there, which leaves the pages untouched while EXIT can still be
    // refused.
    if (ct.cur.in_place) {
      std::vector<uint8_t> tmp;
      int64_t b[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
      bool any = false;
      for_each_level_record([&](uint8_t* r) {
        uint8_t buf[kPageBytes];
        std::memcpy(buf, r, size_t(1 + r[2]) * kSlotBytes);
        convert_record(buf, ct.cur.offset, ct.cur.orientation, true);
        any = true;
        for (int i = 0; i < 2; ++i) b[i] = std::min<int64_t>(b[i], rec_i32(buf, 8 + 4 * i));
        for (int i = 2; i < 4; ++i) b[i] = std::max<int64_t>(b[i], rec_i32(buf, 8 + 4 * i));
      });
      for (int i = 0; i < 4; ++i) nb[i] = any ? int32_t(b[i]) : 0;
    }
    if (!box_within_limits(nb)) error("Edited cell %s extends beyond drawing limits", cell(cn).name.c_str());
    int level = 0;
    for_each_level_record([&](uint8_t* r) {
      if (rec_places_cell(r)) level = std::max(level, 1 + cell(rec_u16(r, 6)).level);
    });
    // The placements were built with the entry as it stands now (an edit
    // further up may have changed it since this level began).
    Rebox rb;
    const CellEntry& old = cell(cn);
    // A trial run that writes nothing: it settles the parents' boxes and reports the first
    // placement past the limits. It is skipped when neither box nor level differs from the entry.
    if (!was_new && (!std::equal(nb, nb + 4, old.box) || level != old.level)) {
      rb.boxes[cn] = {nb[0], nb[1], nb[2], nb[3]};
      rb.levels[cn] = level;
      run_rebox(rb);
      if (!rb.failure.empty()) error("%s", rb.failure.c_str());
    }
    journal_append("EXIT NOW ! CELL %s", cell(cn).name.c_str());
    // The copying below takes the slots as they lie, from slot 1 to the end of the used part, so
    // the records must stand end to end by then.
    pack_database();
    if (cell(cn).in_memory()) release_cell_blocks(cn);
    // The positive pages become the cell's new blocks.
    std::vector<uint8_t> buf(size_t(kPageSlots) * kSlotBytes);
    for (int32_t vp = store.level_first + 1; vp <= store.max_page; ++vp) {
      // 255 free slots mean that the page holds nothing but its header.
      if (!(flags_of(vp) & kPageAllocated) || free_of(vp) >= 255) continue;
      int32_t pool = page_address(vp);
      uint8_t* page = pool_page(pool);
      // The reverse of the sum in push_edit_level: 245 free slots leave 10 slots of records
      // without the header.
      int used = 256 - free_of(vp) - 1;
      std::memcpy(buf.data(), page + kSlotBytes, size_t(used) * kSlotBytes);
      if (ct.cur.in_place)
        for (int s = 0; s < used;) {
          uint8_t* r = buf.data() + s * kSlotBytes;
          convert_record(r, ct.cur.offset, ct.cur.orientation, true);
          s += 1 + r[2];
        }
      append_block(cn, buf.data(), used);
    }
    CellEntry& e = cell(cn);
    // Kept before compute_corners replaces them: the parents' records were built with these
    // corners, and their origins can be found with no others.
    std::array<int32_t, 16> corners_before;
    std::memcpy(corners_before.data(), e.corner, sizeof e.corner);
    e.flags &= ~(level_bit(ct.level) | kCellNotLoaded);
    e.flags |= kCellExited | (changed ? uint32_t(kCellChanged) : 0u);
    e.highest_id = std::max(e.highest_id, store.level_ids);
    // The box in the cell's own frame, as measured above: the level's pages
    // of an edit in place stand in the parent's frame.
    std::copy(nb, nb + 4, e.box);
    e.level = uint8_t(std::min(level, 255));
    compute_corners(e);
    if (!rb.boxes.empty()) {
      rb.boxes.erase(cn);
      rb.levels.erase(cn);
      // The second run starts from the edited cell alone and this time rewrites the records. The
      // trial has shown that they fit.
      Rebox apply;
      apply.apply = true;
      apply.boxes[cn] = {e.box[0], e.box[1], e.box[2], e.box[3]};
      apply.levels[cn] = e.level;
      apply.old_corners[cn] = corners_before;
      run_rebox(apply);
      // The parents' entries follow after the run, because it still reads their old corners to
      // find origins. The edited cell's entry is already new, which is why its old corners were
      // passed in.
      for (auto& [c, b] : apply.boxes) {
        if (c == cn) continue;
        std::copy(b.begin(), b.end(), cell(c).box);
        cell(c).level = uint8_t(apply.levels[c]);
        compute_corners(cell(c));
      }
    }
    // The view of an edit in place is in the other frame and would be wrong for the cell itself.
    if (!ct.cur.in_place) std::copy(ct.cur.view, ct.cur.view + 3, e.view);
    int lib = e.library;
    bool direct = lib < int(envs.libraries.size()) && (envs.libraries[size_t(lib)].flags & kLibDirect);
    // A saved cell moves to library 0 unless its directory is edited directly.
    if (!direct) e.library = 0;
  } else {
    journal_append(changed ? "QUIT yes ! CELL %s" : "QUIT ! CELL %s", cell(cn).name.c_str());
    remove_cell_lock(cn);
    if (was_new) {
      // Just the last entry can be removed. Records refer to cells by number, so taking one out of
      // the middle would shift the numbers of those after it; such an entry is marked as not
      // loaded instead.
      if (cn == ct.count - 1) {
        cell(cn) = CellEntry{};
        --ct.count;
      } else {
        cell(cn).flags = kCellNotLoaded;
      }
    } else {
      CellEntry& e = cell(cn);
      // The saved entry comes back except for what describes the blocks as they are now.
      CellEntry keep = e;
      e = f.entry;
      e.last_block_page = keep.last_block_page;
      e.last_block_slot = keep.last_block_slot;
      e.has_blocks = keep.has_blocks;
      // The box stays as the blocks make it: an edit further up that ended
      // with EXIT may have rebuilt them, and the placements of this cell
      // follow it.
      std::copy(keep.box, keep.box + 4, e.box);
      std::memcpy(e.corner, keep.corner, sizeof e.corner);
      e.level = keep.level;
    }
  }
  uint32_t bit = level_bit(ct.level);
  // False when the entry was dropped just above, since the count is then equal to cn.
  if (cn < ct.count) {
    CellEntry& e = cell(cn);
    e.flags &= ~kCellCheckedOut;
    if (console.typed_line) e.flags |= kCellTyped;
  }
  for (int c = 0; c < ct.count; ++c) cell(c).flags &= ~bit;
  find_page_with_room(0, 0);
  next_flagged_page(0, 0, false);
  // On EXIT the contents are in the blocks by now; on QUIT they are discarded. The loop needs this
  // level's own limits, so it runs before they are restored.
  for (int32_t vp = store.level_first + 1; vp <= store.max_page; ++vp) release_page(vp);
  // The frame of the level below.
  store.max_page = f.max_page;
  store.level_first = f.level_first;
  store.level_selected = f.selected;
  store.level_ids = f.ids;
  ct.cur.cell = f.cell;
  ct.cur.name = f.name;
  ct.cur.library = f.library;
  // The level below counts as changed if it was so before or if a changed cell was saved; a QUIT
  // adds nothing.
  ct.cur.changed = f.changed || (exit && changed);
  ct.cur.view_only = f.view_only;
  ct.cur.t_edit = f.t_edit;
  ct.cur.in_place = f.in_place;
  ct.cur.offset = f.offset;
  ct.cur.orientation = f.orientation;
  ct.cur.path = f.path;
  ct.cur.modify_count = f.modify_count;
  std::copy(f.view, f.view + 3, ct.cur.view);
  std::copy(f.prev_view, f.prev_view + 3, ct.cur.prev_view);
  // f refers to this stack element, so it is removed after the last value has been read from it.
  ct.stack.pop_back();
  ct.p_edit = false;
  --ct.level;
  session.edit_level = ct.level;
  session.level_view_only = ct.cur.view_only;
}

}  // namespace editor::db
