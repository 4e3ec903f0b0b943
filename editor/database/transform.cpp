#include "editor/database/transform.h"

#include <cstring>
#include <string>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/dispatch.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "editor/database/celltab.h"
#include "editor/database/editops.h"
#include "editor/database/select.h"
#include "editor/database/store.h"

namespace editor::db {

namespace cf = formats::cellfile;

namespace {

// The records the last transform changed, and for COPY the originals.
struct TransformState {
  std::vector<SlotRef> moved;
  std::vector<SlotRef> originals;
  Transform last;
  bool sides = false;
  Pt displacement;
};
TransformState ts;

const KeywordTable kMoveKeywords = {{1, "BY"}, {2, "SIDE"}, {3, "VERTEX"}, {4, "X"}, {5, "Y"}};
const KeywordTable kXYKeywords = {{1, "X"}, {2, "Y"}};
const KeywordTable kCopyKeywords = {{10, "MOVE"}, {11, "MIRROR"}, {12, "ROTATE"}};
const KeywordTable kAtKeyword = {{1, "AT"}};

uint8_t* rec_of(const SlotRef& s) { return pool_page(page_address(s.vp)) + s.slot * kSlotBytes; }


bool point_within(Pt p) {
  return p.x >= -kDrawingLimit && p.x <= kDrawingLimit && p.y >= -kDrawingLimit && p.y <= kDrawingLimit;
}

// Offsets would wrap past 32 bits for records far out: such a record fails.
bool box_transform(const int32_t in[4], int32_t out[4], const Transform& t) {
  int32_t b[4];
  orient_box(in, b, t.orientation);
  int64_t v[4] = {int64_t(b[0]) + t.offset.x, int64_t(b[1]) + t.offset.y, int64_t(b[2]) + t.offset.x,
                  int64_t(b[3]) + t.offset.y};
  for (int k = 0; k < 4; ++k) {
    if (v[k] < -kDrawingLimit || v[k] > kDrawingLimit) return false;
    out[k] = int32_t(v[k]);
  }
  return true;
}

}  // namespace

Transform inverse_transform(const Transform& t) {
  Transform r;
  r.orientation = inverse_orientation(t.orientation);
  Pt o = orient_point(t.offset, r.orientation);
  r.offset = {-o.x, -o.y};
  return r;
}

bool transform_record(uint8_t* r, const Transform& t) {
  Component c = decode_record(r);
  int type = rec_type(r);
  int32_t nb[4];
  switch (type) {
    case cf::kBox:
    case cf::kText:
      if (!box_transform(c.box, nb, t)) return false;
      std::memcpy(c.box, nb, 16);
      if (type == cf::kText) c.kind = uint8_t(compose_orientation(c.kind & 7, t.orientation));
      break;
    case cf::kPolygon:
    case cf::kWire:
    case cf::kLine: {
      if (!box_transform(c.box, nb, t)) return false;
      orient_vertices(c, t.orientation);
      c.x = int32_t(int64_t(c.x) + t.offset.x);
      c.y = int32_t(int64_t(c.y) + t.offset.y);
      std::memcpy(c.box, nb, 16);
      break;
    }
    case cf::kCell:
    case cf::kArray: {
      const CellEntry& e = cell(rec_u16(r, 6));
      Pt origin = instance_origin(e, r);
      int o = compose_orientation(c.kind & 7, t.orientation);
      Pt p = orient_point(origin, t.orientation);
      int64_t nx = int64_t(p.x) + t.offset.x, ny = int64_t(p.y) + t.offset.y;
      if (nx < -kDrawingLimit || nx > kDrawingLimit || ny < -kDrawingLimit || ny > kDrawingLimit) return false;
      Pt no{int32_t(nx), int32_t(ny)};
      if (type == cf::kCell) {
        instance_box(e, o, no, nb);
      } else {
        array_box(e, o, no, c.columns, c.rows, c.span_x, c.span_y, nb);
        c.x = no.x;
        c.y = no.y;
      }
      if (!box_within_limits(nb) || !point_within(no)) return false;
      c.kind = uint8_t(o);
      std::memcpy(c.box, nb, 16);
      break;
    }
    default: crash("Unimplemented type trap in exec_mov_cmd_1()");
  }
  std::vector<uint8_t> buf(static_cast<size_t>(kPageBytes));
  int n = encode_record(c, buf.data());
  if (n != 1 + r[2]) return false;
  uint8_t keep[6];
  std::memcpy(keep, r, 6);
  std::memcpy(r, buf.data(), size_t(n) * kSlotBytes);
  std::memcpy(r, keep, 6);
  return true;
}

bool move_box_sides(uint8_t* r, Pt d) {
  int32_t b[4];
  std::memcpy(b, r + 8, 16);
  uint8_t sides = r[24] & 0x0f;
  int64_t v[4] = {b[0], b[1], b[2], b[3]};
  if (sides & 8) v[0] += d.x;
  if (sides & 2) v[2] += d.x;
  if (sides & 4) v[1] += d.y;  // the user's top is stored y0
  if (sides & 1) v[3] += d.y;
  if (v[0] >= v[2] || v[1] >= v[3]) return false;
  for (int64_t x : v)
    if (x < -kDrawingLimit || x > kDrawingLimit) return false;
  for (int k = 0; k < 4; ++k) b[k] = int32_t(v[k]);
  std::memcpy(r + 8, b, 16);
  return true;
}

int transform_records(const std::vector<SlotRef>& recs, const Transform& t, bool /*sides*/, Pt d) {
  struct Before {
    SlotRef at;
    std::vector<uint8_t> bytes;
  };
  std::vector<Before> done;
  int failed = 0;
  for (const SlotRef& s : recs) {
    uint8_t* r = rec_of(s);
    if (rec_deleted(r)) continue;
    Before b{s, std::vector<uint8_t>(r, r + size_t(1 + r[2]) * kSlotBytes)};
    int32_t old[4];
    std::memcpy(old, r + 8, 16);
    bool ok;
    if ((r[1] & 0x30) == 0x30) {
      ok = transform_record(r, t);
    } else if (rec_type(r) == cf::kBox) {
      ok = move_box_sides(r, d);
    } else {
      continue;  // reshaping of partly selected figures is left to a later build
    }
    if (!ok) {
      ++failed;
      continue;
    }
    done.push_back(std::move(b));
    redraw_box(old);
    int32_t now[4];
    std::memcpy(now, r + 8, 16);
    redraw_box(now);
  }
  if (failed) {
    for (const Before& b : done) {
      uint8_t* r = rec_of(b.at);
      uint8_t keep[6];
      std::memcpy(keep, r, 6);
      std::memcpy(r, b.bytes.data(), b.bytes.size());
      std::memcpy(r, keep, 6);
    }
  }
  return failed;
}

namespace {

std::vector<SlotRef> selected_slots() {
  std::vector<SlotRef> out;
  for (const RecRef& r : selected_records()) out.push_back({r.vp, r.slot});
  return out;
}

// Reads the transformation of MOVE, MIRROR or ROTATE and journals it.
Transform read_transform(int token, bool& sides, Pt& d) {
  Transform t;
  sides = false;
  if (token == 10) {
    int mode = 0;
    bool by = false;
    for (;;) {
      int k = xget_keyword(kMoveKeywords, kKeyword, "");
      if (sc.token_class == kEnd) {
        sc.push_back = true;
        break;
      }
      if (sc.token_class != kWord) {
        sc.push_back = true;
        break;
      }
      if (k <= 0) {
        if (search_list(int(std::strlen(sc.name_text)), sc.name_text, main_command_table(), nullptr, kTakeFirst))
          error("Inappropriate keyword");
        error("Unrecognizable keyword");
      }
      if (k == 1) {
        by = true;
        break;
      }
      if (k == 2 || k == 3) sides = true;
      if (k == 4) mode = 1;
      if (k == 5) mode = 2;
    }
    (void)by;
    editor::Point p = get_displacement_arg(mode);
    d = {p.x, p.y};
    t.offset = d;
    journal_append("MOVE %sBY", sides ? "SIDE " : "");
    journal_coord(d.x, d.y);
  } else if (token == 11) {
    int k = xget_keyword(kXYKeywords, kKeyword, "");
    if (sc.token_class != kWord || k <= 0) error("Expected X or Y keywords");
    xget_token(kEmptyTable, kKeyword, k == 1 ? "x position" : "y position");
    if (sc.token_class != kInteger && sc.token_class != kReal) {
      sc.push_back = true;
      check_interactive();
      error("Expected coordinate or end of command");
    }
    int32_t c = scanned_coordinate(k == 1 ? 0 : 1);
    if (k == 1) {
      t.orientation = 6;
      t.offset = {int32_t(2 * int64_t(c)), 0};
    } else {
      t.orientation = 4;
      t.offset = {0, int32_t(2 * int64_t(c))};
    }
    journal_append("MIRROR %s ", k == 1 ? "X" : "Y");
    journal_text(format_units(k == 1 ? int64_t(c) : -int64_t(c)).c_str());
  } else {
    int r = get_int_arg(-3, 3, "rotation code");
    if (r == 0) error("Illegal rotation count");
    int q = r < 0 ? r + 4 : r;
    int k = xget_keyword(kAtKeyword, kKeyword, "");
    if (sc.token_class == kWord && k != 1) error("Unrecognizable keyword");
    if (sc.token_class != kWord) sc.push_back = true;
    std::vector<editor::Point> p;
    get_coordinates_arg(kPosition, p, false);
    int64_t cx = p[0].x, cy = p[0].y;
    t.orientation = q;
    int64_t ox = q == 1 ? cx - cy : q == 2 ? 2 * cx : cx + cy;
    int64_t oy = q == 1 ? cx + cy : q == 2 ? 2 * cy : cy - cx;
    if (ox < INT32_MIN || ox > INT32_MAX || oy < INT32_MIN || oy > INT32_MAX) error("Coordinate out of range");
    t.offset = {int32_t(ox), int32_t(oy)};
    journal_append("ROTATE %d  AT", r);
    journal_coord(p[0].x, p[0].y);
  }
  expect_end_of_command();
  return t;
}

void report_failure(const char* what, int failed) {
  journal_append("~!***** %s failed for %ld component(s) *****", what, long(failed));
  journal_append("~");
  error_beep();
}

}  // namespace

void exec_transform_cmd(int token) {
  int sub = token;
  if (token == 9) {
    int k = xget_keyword(kCopyKeywords, kKeyword, "");
    if (sc.token_class == kWord && k > 0) {
      sub = k;
    } else if (sc.token_class == kEnd || sc.token_class == kInteger || sc.token_class == kReal) {
      sc.push_back = true;
      sub = 10;
    } else {
      error("Expected MOVE, MIRROR or ROTATE keyword");
    }
  }
  bool embedded = false;
  if (!require_selection(sub == 10 && token != 9 ? "NEAR" : "NEAR", embedded)) return;
  if (embedded && token == 10 && store.level_selected > 100)
    error("Cannot use EMBEDDED SELECT to move more than 100 components");
  if (token == 9) journal_append("COPY ");
  bool sides = false;
  Pt d;
  Transform t = read_transform(sub, sides, d);
  std::vector<SlotRef> recs = selected_slots();
  reset_change_chains();
  ts.originals.clear();
  if (token == 9) {
    // The copies carry the selection; the components they came from lose it.
    std::vector<SlotRef> copies;
    for (const SlotRef& s : recs) {
      uint8_t* r = rec_of(s);
      if ((r[1] & 0x30) != 0x30) continue;
      Component c = decode_record(r);
      c.property_slots.clear();
      c.list_bits = 0;
      set_record_selection(r, false);
      ts.originals.push_back(s);
      RecRef n = add_record(c, false, 0);
      set_record_selection(n.rec, true);
      copies.push_back({n.vp, n.slot});
    }
    rebuild_selection();
    recs = copies;
    sides = false;
  }
  int failed = transform_records(recs, t, sides, d);
  if (failed) {
    if (token == 9) {
      flip_change_chains();  // the copies go, the originals come back selected
      for (const SlotRef& s : ts.originals) set_record_selection(rec_of(s), true);
      rebuild_selection();
    }
    report_failure("Move", failed);
    undo.command = 0;
    return;
  }
  ts.moved = recs;
  ts.last = t;
  ts.sides = sides;
  ts.displacement = d;
  ct.cur.changed = true;
  set_undoable(token, embedded);
  undo.orientation = t.orientation;
  undo.offset = t.offset;
}

void undo_transform() {
  if (undo.command == 9) {
    flip_change_chains();
    bool copies_gone = !ts.moved.empty() && rec_deleted(rec_of(ts.moved[0]));
    for (const SlotRef& s : ts.originals) set_record_selection(rec_of(s), copies_gone);
    rebuild_selection();
    return;
  }
  Transform inv = inverse_transform(ts.last);
  Pt back{-ts.displacement.x, -ts.displacement.y};
  transform_records(ts.moved, inv, ts.sides, back);
  ts.last = inv;
  ts.displacement = back;
}

}  // namespace editor::db
