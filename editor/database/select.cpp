/*
 * Carries out the selection commands on the records of the edit level. The parser turns the
 * command line into a query and journals it as it goes; the query is then tried on each record, or
 * on the records the last change touched, and the selection totals are rebuilt. Before a record
 * changes, a snapshot is kept and the record is put on its page's change chain, which serves both
 * undo and the NEW qualifier. Stepping through a list and the push and pop operations bypass the
 * snapshots, so undo treats them separately. Other commands come in through require_selection,
 * which can run a nested selection when nothing is selected.
 */
#include "editor/database/select.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/cmdfile.h"
#include "editor/command/dispatch.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "editor/database/celltab.h"
#include "editor/database/editops.h"
#include "editor/database/layers.h"
#include "editor/database/listcmd.h"
#include "editor/database/pack.h"
#include "editor/database/store.h"

namespace editor::db {

namespace cf = formats::cellfile;

namespace {

// The codes are stored in the query as they are and compared by range, and 11 to 17 are the record
// types plus 10, so renumbering them breaks the tests below.
const KeywordTable kSelKeywords = {
    {1, "END"},    {2, "SIDE"},     {10, "COMPONENTS"}, {11, "BOXES"},   {12, "POLYGONS"}, {13, "WIRES"},
    {14, "LINES"}, {15, "CELLS"},   {16, "TEXT"},       {17, "ARRAYS"},  {20, "FAIL"},     {21, "PUSH"},
    {22, "POP"},   {23, "EXCHANGE"}, {30, "LAYERS"},    {40, "NEW"},     {41, "ALL"},      {42, "PARTS"},
    {43, "AT"},    {44, "IN"},      {45, "NEAR"},       {46, "FULL"},    {60, "IDS"},      {61, "TAGS"},
    {62, "LIST"}};
// The code less one is the step passed to step_list, so 0, the default, is NEXT.
const KeywordTable kStepKeywords = {{1, "NEXT"}, {2, "PREVIOUS"}, {3, "FIRST"}, {4, "LAST"}};
const KeywordTable kIdKeywords = {{1, "BEFORE"}, {2, "UP_TO"}, {3, "AFTER"}};

// What undo_selection needs from the last command. At most one of the three ways applies:
// snapshots, a refused stack operation, or a list step with its earlier position.
struct SelState {
  std::vector<RecordSnapshot> changes;  // of the last selection command
  bool stack_op = false;
  int list_slot = 0;  // SELECT LIST: the list and its position before
  int32_t list_position = -1;
  int list_eol = 0;
};
SelState sel;

// One parsed command. The defaults match any component anywhere; numbers, when not empty, takes
// the place of the lo to hi range.
struct Query {
  int mode = 3;   // 3 SELECT, 4 UNSELECT, 34 XSELECT
  int kind = 10;  // 1 END, 2 SIDE, 10-17, 20-23
  bool layers = false;
  uint8_t mask[256] = {};
  int ids = 0;  // 0 none, 60 IDS, 61 TAGS
  int64_t lo = 0, hi = INT64_MAX;
  bool any_tag = false;
  std::unordered_set<int32_t> numbers;
  int cell = -2;  // -2 any, else the cell number (-1 a cell not in use)
  int qualifier = 0;  // 40 NEW, 42 PARTS, 46 FULL
  int region = 41;    // 41 ALL, 43 AT, 44 IN (NEAR becomes IN)
  int32_t box[4] = {0, 0, 0, 0};
  Pt at;
};

// Gives the record type for a kind, such as 4 for LINES (14), or 0 when the kind does not name one
// type.
int kind_type(int kind) { return kind >= 11 && kind <= 17 ? kind - 10 : 0; }

// Boxes that share just an edge do not overlap here. A box shrunk to a point still passes when the
// point lies inside: (50, 20) against (0, 0, 100, 50).
bool overlaps_strictly(const int32_t a[4], const int32_t b[4]) {
  return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}
bool strictly_inside(const int32_t in[4], const int32_t out[4]) {
  return in[0] > out[0] && in[2] < out[2] && in[1] > out[1] && in[3] < out[3];
}

// Byte 26 is the slot where the tag data starts, 0 for no tag, and the data runs to the record's
// last slot. An untagged record gives 0.
int32_t record_tag(const uint8_t* r) {
  if (!r[26]) return 0;
  size_t at = size_t(r[26]) * kSlotBytes, end = size_t(1 + r[2]) * kSlotBytes;
  return tag_value(std::vector<uint8_t>(r + at, r + end));
}

bool some_side_meets(const uint8_t* r, const int32_t box[4]) {
  Component c = decode_record(r);
  std::vector<Pt> pts;
  // A wire with width is tested by its outline, since a region can touch its edge without reaching
  // the centre line.
  if (rec_type(r) == cf::kWire && c.half_width > 0) {
    pts = wire_outline(c);
  } else {
    record_to_points(c, pts, nullptr, nullptr);
    if (rec_type(r) == cf::kPolygon && !pts.empty()) pts.push_back(pts[0]);
  }
  for (size_t i = 0; i + 1 < pts.size(); ++i)
    if (segment_meets_box(pts[i], pts[i + 1], box)) return true;
  return false;
}

// Must run before the record is altered, because the snapshot has to hold the old state. Clearing
// list_slot sends a later undo to the snapshots instead of the list step.
void remember(const RecRef& r) {
  sel.list_slot = 0;
  sel.changes.push_back(snapshot_record(r));
  chain_record(r);
  int32_t b[4];
  std::memcpy(b, r.rec + 8, 16);
  redraw_box(b);
}

// The selection of one record by the query; true when it changed.
void select_record(const Query& q, const RecRef& ref, bool select) {
  uint8_t* r = ref.rec;
  if (r[1] & 0x0c) return;  // protected or blanked
  int t = rec_type(r);
  // Both bits of 0x30 mean fully selected and 0x10 alone means partly. A full record has nothing
  // to gain from SELECT, and an unselected one nothing to lose from UNSELECT, so neither is
  // recorded as a change.
  if (select && (r[1] & 0x30) == 0x30 && q.kind != 2) return;
  if (!select && !(r[1] & 0x30)) return;
  int want = kind_type(q.kind);
  if (want && t != want) return;
  if (q.kind == 1 && t != cf::kWire && t != cf::kLine) return;
  if (q.layers) {
    // Placements have no layer of their own and go by entry 0 of the mask.
    if (rec_places_cell(r) ? !q.mask[0] : !q.mask[r[6]]) return;
  }
  // A cell number of -1, set for a name not in use, equals no record's 16-bit number, so nothing
  // matches.
  if ((q.kind == 15 || q.kind == 17) && q.cell != -2 && rec_u16(r, 6) != q.cell) return;
  if (q.qualifier == 46 && (r[1] & 0x30) != 0x30) return;
  if (q.qualifier == 42 && (r[1] & 0x30) != 0x10) return;
  int32_t box[4];
  std::memcpy(box, r + 8, 16);
  // A quick test on the record's box; the finer tests for each type follow.
  if (q.region != 41 && !overlaps_strictly(box, q.box)) return;
  if (q.ids) {
    int64_t v = q.ids == 60 ? rec_i32(r, 28) : record_tag(r);
    if (q.any_tag) {
      if (v == 0) return;
    } else if (!q.numbers.empty()) {
      if (!q.numbers.count(int32_t(v))) return;
    } else if (v < q.lo || v > q.hi) {
      return;
    }
  }
  if (t == cf::kBox) {
    uint8_t sides = 0x0f;
    if (q.kind == 2) {
      // Stored y is negated: y0 is the user's top edge, y1 the bottom.
      sides = 0;
      // A side is taken when the region reaches it or goes past it. For box (0, 0, 100, 50) and
      // region (-10, -10, 60, 60) these are 8, 4 and 1, together 13; the right side at 100 is out
      // of reach.
      if (q.box[0] <= box[0]) sides |= 8;
      if (box[2] <= q.box[2]) sides |= 2;
      if (q.box[1] <= box[1]) sides |= 4;
      if (box[3] <= q.box[3]) sides |= 1;
      if (!sides) return;
    } else if (q.region == 44 && strictly_inside(q.box, box)) {
      return;
    } else if (q.region == 43) {
      return;
    }
    // Selecting adds sides and unselecting removes them. With side 2 already selected, adding 13
    // gives 15, all four, so the state becomes 0x30; any smaller nonzero set gives 0x10. The
    // earlier sides are kept in byte 25.
    uint8_t old = r[24] & 0x0f;
    uint8_t now = select ? uint8_t(old | sides) : uint8_t(old & ~sides);
    if (now == old) return;
    remember(ref);
    r[25] = old;
    r[24] = uint8_t((r[24] & 0xf0) | now);
    r[1] = uint8_t((r[1] & ~0x30) | (now == 0x0f ? 0x30 : now ? 0x10 : 0));
    return;
  }
  if (t == cf::kCell || t == cf::kArray || t == cf::kText) {
    if (q.region == 43 && !(q.at.x > box[0] && q.at.x < box[2] && q.at.y > box[1] && q.at.y < box[3])) return;
    // A region lying wholly within the component's box, clear of its edges, does not pick it; the
    // region has to reach an edge.
    if (q.region == 44 && strictly_inside(q.box, box)) return;
    remember(ref);
    set_record_selection(r, select);
    return;
  }
  // Polygons, wires and lines: a region that only partly covers the
  // component must meet one of its sides.
  if (q.region == 43) return;
  bool covered = q.box[0] <= box[0] && box[2] <= q.box[2] && q.box[1] <= box[1] && box[3] <= q.box[3];
  if ((q.kind == 1 || q.kind == 2) && q.region == 44 && !covered) {
    // The sides (or the ends) that the region meets; a wire is met within
    // its half width.
    Component c = decode_record(r);
    std::vector<Pt> pts;
    record_to_points(c, pts, nullptr, nullptr);
    int64_t w = t == cf::kWire ? c.half_width : 0;
    auto clampc = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    // Grows the region by the half width instead of widening the wire, so the centre line can be
    // tested. The sums are made in 64 bits and clamped so that they cannot wrap near the ends of
    // the range.
    int32_t grown[4] = {clampc(q.box[0] - w), clampc(q.box[1] - w), clampc(q.box[2] + w), clampc(q.box[3] + w)};
    std::vector<bool> hit(pts.size(), false);
    bool any = false;
    if (q.kind == 2) {
      for (size_t i = 1; i < pts.size(); ++i)
        if (segment_meets_box(pts[i - 1], pts[i], grown)) hit[i - 1] = hit[i] = any = true;
    } else if (t != cf::kPolygon && !pts.empty()) {
      // For END only the first and last points are tried, and a region that meets neither leaves
      // the record unchanged.
      auto inside = [&](Pt p) { return p.x >= grown[0] && p.x <= grown[2] && p.y >= grown[1] && p.y <= grown[3]; };
      if (inside(pts.front())) hit.front() = any = true;
      if (inside(pts.back())) hit.back() = any = true;
    }
    if (!any) return;
    if (t == cf::kPolygon && hit.size() > 1 && (hit.front() || hit.back())) hit.front() = hit.back() = true;
    remember(ref);
    // The pointers lead into the record itself, so the snapshot has to come first. Points that
    // were not hit go through keep_point_flag, and the record's state is recounted once the flags
    // are settled.
    std::vector<std::vector<uint8_t*>> bytes = point_flag_bytes(r);
    for (size_t i = 0; i < bytes.size() && i < hit.size(); ++i) {
      if (t == cf::kPolygon && i == 0) continue;  // the closing point stands for it
      if (hit[i]) set_point_flag(bytes[i], select);
      else keep_point_flag(bytes[i]);
    }
    recount_point_state(r);
    return;
  }
  // Keeps a region in the empty middle of a large polygon from selecting it.
  if (q.region == 44 && !covered && !some_side_meets(r, q.box))
    return;
  remember(ref);
  set_record_selection(r, select);
}

// Works on two bits per record: selected (s) and pushed (p, 0x40). PUSH copies s to p and, for
// UNSELECT, clears s; POP adds p to s, or replaces s by p for UNSELECT; EXCHANGE swaps them; FAIL
// pushes and then selects the records on the fail list. A partly selected record counts as
// selected. No snapshots are taken, which is why undo refuses these operations.
void stack_op(int op, bool select) {
  for_each_level_slot([&](const RecRef& ref) {
    uint8_t* r = ref.rec;
    if (r[1] & 0x0c) return;
    bool s = (r[1] & 0x30) != 0, p = (r[1] & 0x40) != 0;
    bool ns = s, np = p;
    switch (op) {
      case 21: np = s; ns = select ? s : false; break;
      case 22: ns = select ? (s || p) : p; break;
      case 23: ns = p; np = s; break;
      case 20: {
        np = s;
        int32_t id = rec_i32(r, 28);
        // Page and id must both match, as the id is not trusted to identify the record by itself.
        ns = std::any_of(fail_list.begin(), fail_list.end(),
                         [&](const FailedRecord& f) { return f.vp == ref.vp && f.id == id; });
        break;
      }
      default: break;
    }
    if (ns == s && np == p) return;
    set_record_selection(r, ns);
    r[1] = uint8_t((r[1] & ~0x40) | (np ? 0x40 : 0));
    int32_t b[4];
    std::memcpy(b, r + 8, 16);
    redraw_box(b);
  });
}

void run_query(const Query& q) {
  bool select = q.mode != 4;
  sel.changes.clear();
  sel.stack_op = false;
  if (q.kind >= 20 && q.kind <= 23) {
    stack_op(q.kind, select);
    sel.stack_op = true;
    rebuild_selection();
    return;
  }
  // NEW: the records the last recording command added or changed.
  std::vector<std::pair<int32_t, int>> fresh;
  // The chains must be copied out before reset_change_chains, because remember() builds new ones
  // while the query runs.
  if (q.qualifier == 40) {
    for (int32_t vp = store.level_first + 1; vp <= store.max_page; ++vp) {
      if (!(flags_of(vp) & kPageChain)) continue;
      uint8_t* page = pool_page(page_address(vp));
      int guard = 0;
      // Byte 3 of the page is the first slot of its chain and byte 3 of each record is the next,
      // with 0 as the end. The guard stops a chain that loops after 256 steps.
      for (int s = page[3]; s && guard < 256; s = page[s * kSlotBytes + 3], ++guard) fresh.push_back({vp, s});
    }
  }
  reset_change_chains();
  if (q.qualifier == 40) {
    for (auto [vp, s] : fresh) {
      uint8_t* page = pool_page(page_address(vp));
      uint8_t* r = page + s * kSlotBytes;
      // A record the last command deleted can still be on the chain.
      if (!rec_deleted(r)) select_record(q, RecRef{vp, page, s, r}, select);
    }
  } else {
    for_each_level_slot([&](const RecRef& ref) { select_record(q, ref, select); });
  }
  rebuild_selection();
}

// Parses and runs one selection command (the command line is at its
// arguments).  Returns the number of records it changed.
size_t parse_and_select(int token, bool for_require) {
  Query q;
  q.mode = token;
  const char* word = token == 3 ? "SELECT" : token == 4 ? "UNSELECT" : "XSELECT";
  if (token == 34) {
    // XSELECT ON or OFF sets a switch of the command level and selects nothing. Any other word is
    // pushed back and parsed as a normal query.
    int t = xget_keyword(kOnOffTable, kKeyword, "");
    if (sc.token_class == kWord && (t == 1 || t == 2)) {
      cur_level().xselect = t == 1;
      journal_append("XSELECT %s", t == 1 ? "ON" : "OFF");
      expect_end_of_command();
      return 0;
    }
    sc.push_back = true;
    // A plain XSELECT gives way to a selection that already exists.
    if (store.level_selected > 0 && !for_require) {
      journal_append("! XSELECT %ld components already selected", long(store.level_selected));
      skip_rest_of_command();
      return 0;
    }
  }
  journal_append("%s", word);
  bool have_ids = false, have_kind = false, have_qual = false, have_region = false;
  for (;;) {
    int k = xget_keyword(kSelKeywords, kKeyword, "");
    if (sc.token_class == kEnd) break;
    if (sc.token_class != kWord) error("Expected keyword or end of command");
    if (k <= 0) error("Unrecognizable keyword");
    if (k == 62) {
      if (token == 34) error("Incompatible keywords -- XSELECT/LIST");
      if (token == 4) error("Incompatible keywords -- UNSELECT/LIST");
      if (have_ids) error("Incompatible keywords LIST/%s", q.ids == 60 ? "ID" : "TAG");
      if (peek_char() == '#') ++sc.i_scan;
      int n = get_name_arg(0, kListName, "list name");
      std::string name(sc.name_text, size_t(n));
      int slot = find_list(name);
      if (!slot) error("List %s is not defined", name.c_str());
      int how = 0;
      int w = xget_keyword(kStepKeywords, kKeyword, "");
      if (sc.token_class == kWord && w > 0) how = w - 1;
      else if (sc.token_class != kEnd) error("Expected end of command or PREVIOUS, NEXT or CURRENT keyword");
      expect_end_of_command();
      journal_append("  LIST=%s %s", name.c_str(), keyword_text(kStepKeywords, how + 1));
      sel.changes.clear();
      sel.stack_op = false;
      sel.list_slot = slot;
      // Position and end mark must be saved before step_list moves them, since undo_selection
      // swaps them back.
      sel.list_position = list_slot(slot).position;
      sel.list_eol = list_slot(slot).eol;
      reset_change_chains();
      step_list(slot, how);
      rebuild_selection();
      journal_append(" ! Select count=%ld", long(store.level_selected));
      set_undoable(3, false);
      return 1;
    }
    if (k == 60 || k == 61) {
      if (have_ids) {
        if (q.ids != k) error("Incompatible keywords TAG/ID");
        error("%s keyword already specified", k == 60 ? "IDS" : "TAGS");
      }
      if (have_kind || q.layers) error("Keyword out of order");
      have_ids = true;
      q.ids = k;
      const char* what = k == 60 ? "ID" : "TAG";
      int32_t max = k == 60 ? 2000000000 : 30000;
      int w = xget_keyword(kIdKeywords, kKeyword, "");
      if (sc.token_class == kWord && w == 1) {
        // The limit is one above the largest ID, so that BEFORE can still include 2000000000.
        // BEFORE 100 sets hi to 99.
        int32_t n = get_int_arg(1, 2000000001, "ID number");
        q.hi = int64_t(n) - 1;
        journal_append("  %s BEFORE %d", what, n);
      } else if (sc.token_class == kWord && w == 2) {
        int32_t n = get_int_arg(1, 2000000000, "ID number");
        q.hi = n;
        // UP_TO is journaled as the equal BEFORE: UP_TO 99 is written as BEFORE 100.
        journal_append("  %s BEFORE %d", what, n + 1);
      } else if (sc.token_class == kWord && w == 3) {
        int32_t n = get_int_arg(0, 2000000000, "ID number");
        q.lo = int64_t(n) + 1;
        journal_append("  %sS AFTER %d", what, n);
      } else if (sc.token_class == kStar && k == 61) {
        q.any_tag = true;
        journal_append("  TAG=*");
      } else if (sc.token_class == kInteger) {
        // The first number is pushed back so that the loop reads and checks it like the others;
        // the token that ends the list is pushed back for the next keyword.
        sc.push_back = true;
        int count = 0;
        for (;;) {
          xget_token(kEmptyTable, kKeyword, "");
          if (sc.token_class != kInteger) {
            sc.push_back = true;
            break;
          }
          // Tag 0 is allowed and also matches records without a tag, because record_tag gives 0
          // for them.
          if (sc.int_value < (k == 60 ? 1 : 0) || sc.int_value > max)
            error("%s number out of range [%d:%d]", what, k == 60 ? 1 : 0, max);
          if (++count > 1000) error("More than %d %s numbers", 1000, what);
          q.numbers.insert(sc.int_value);
          if (count == 1) journal_append("  %s=%d", what, sc.int_value);
          else journal_append(",%d", sc.int_value);
        }
      } else {
        error("Expected %s number or %s list", what, what);
      }
      continue;
    }
    if (k == 30) {
      if (have_kind) error("Keyword out of order");
      q.layers = true;
      journal_append("  LAYER");
      get_layer_list_arg(q.mask, true);
      continue;
    }
    if (k == 1 || k == 2 || (k >= 10 && k <= 17) || (k >= 20 && k <= 23)) {
      if (have_kind || have_qual || have_region) error("Keyword out of order");
      have_kind = true;
      q.kind = k;
      if (q.layers && (k == 15 || k == 17 || k >= 20)) error("Incompatible keywords -- LAYER/%s", sc.keyword_text);
      if (have_ids && k >= 20) error("Incompatible keywords -- %s/%s", q.ids == 60 ? "IDS" : "TAGS", sc.keyword_text);
      journal_append("  %s", sc.keyword_text);
      if (k == 1 || k == 2) q.region = 44;
      if (k == 15 || k == 17) {
        xget_token(kEmptyTable, kCellName, "cell name or *");
        if (sc.token_class == kStar) {
          journal_append(" *");
        } else if (sc.token_class == kName || sc.token_class == kString) {
          sc.name_len = normalize_name(sc.name_text);
          std::string name(sc.name_text, size_t(sc.name_len));
          q.cell = find_cell(name);
          if (q.cell < 0) {
            // An unknown cell stops a typed command, but in a command file the query goes on and
            // matches nothing.
            if (!reading_command_file()) error("Cell \"%s\" not in use", name.c_str());
            q.cell = -1;
          }
          journal_append(" ");
          journal_quoted('"', name);
        } else if (sc.token_class == kEnd) {
          // Leaves the end for the main loop to see, so a missing name means any cell.
          sc.push_back = true;
        } else {
          error("Expected cell name or *");
        }
      }
      continue;
    }
    if (k == 40 || k == 42 || k == 46) {
      if (have_qual || have_region) error("Keyword out of order");
      if (k == 40 && token == 4) error("Incompatible keywords -- UNSELECT/NEW");
      if (k == 42 && !(q.kind >= 10 && q.kind <= 13)) error("Incompatible keywords -- %s/PARTS", keyword_text(kSelKeywords, q.kind));
      if (k == 46 && (q.kind == 17 || q.kind >= 20 || q.kind <= 2))
        error("Incompatible keywords -- %s/FULL", keyword_text(kSelKeywords, q.kind));
      have_qual = true;
      q.qualifier = k;
      journal_append("  %s", sc.keyword_text);
      continue;
    }
    if (k == 41 || k == 43 || k == 44 || k == 45) {
      if (have_region) error("Keyword out of order");
      have_region = true;
      if (k == 41) {
        if (q.kind == 2) error("Incompatible keywords -- SIDE/ALL");
        q.region = 41;
        journal_append("  ALL");
      } else if (k == 43) {
        if (!(q.kind == 15 || q.kind == 16 || q.kind == 17))
          error("Incompatible keywords -- %s/AT", keyword_text(kSelKeywords, q.kind));
        std::vector<editor::Point> p;
        get_coordinates_arg(kPosition, p, false);
        q.region = 43;
        q.at = {p[0].x, p[0].y};
        // A box without area at the point lets the common overlap test reject distant records
        // before the exact test.
        q.box[0] = q.box[2] = p[0].x;
        q.box[1] = q.box[3] = p[0].y;
        journal_append("  AT");
        journal_coord(p[0].x, p[0].y);
      } else if (k == 44) {
        std::vector<editor::Point> p;
        get_coordinates_arg(kBox, p, false);
        q.region = 44;
        q.box[0] = p[0].x;
        q.box[1] = p[0].y;
        q.box[2] = p[1].x;
        q.box[3] = p[1].y;
        journal_append(" IN");
        // The corners are journaled as lower left and upper right in the user's sense, since the
        // larger stored y is the bottom.
        journal_coord(q.box[0], q.box[3]);
        journal_coord(q.box[2], q.box[1]);
      } else {
        std::vector<editor::Point> p;
        get_coordinates_arg(kPosition, p, false);
        int32_t h = near_half_width();
        auto clampc = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, -kDrawingLimit, kDrawingLimit)); };
        q.region = 44;
        // NEAR turns into an IN box around the point: (100, 40) with a half width of 5 gives (95,
        // 35, 105, 45). The box itself is journaled, so the entry does not depend on the near
        // width in force later.
        q.box[0] = clampc(int64_t(p[0].x) - h);
        q.box[1] = clampc(int64_t(p[0].y) - h);
        q.box[2] = clampc(int64_t(p[0].x) + h);
        q.box[3] = clampc(int64_t(p[0].y) + h);
        journal_append("  IN");
        journal_coord(q.box[0], q.box[3]);
        journal_coord(q.box[2], q.box[1]);
      }
      continue;
    }
    error("Keyword out of order");
  }
  if ((q.kind == 1 || q.kind == 2) && !have_region) {
    // The near box of a digitised point.
    std::vector<editor::Point> p;
    get_coordinates_arg(kPosition, p, false);
  }
  run_query(q);
  if (token != 34 || !sel.changes.empty() || sel.stack_op)
    journal_append(" ! Select count=%ld", long(store.level_selected));
  else
    journal_append("~~");
  // A nested selection leaves the undo setting to the command that asked for it.
  if (!for_require) set_undoable(token == 4 ? 4 : 3, false);
  return sel.changes.size();
}

}  // namespace

void reset_selection() { sel = SelState{}; }

void exec_sel_cmd(int token) { parse_and_select(token, false); }

// Protected and blanked records are passed over and keep their selection. With nothing selected it
// returns early and leaves the changes of the last command in place.
void unselect_all() {
  if (store.level_selected == 0) return;
  sel.changes.clear();
  sel.stack_op = false;
  reset_change_chains();
  for_each_level_slot([&](const RecRef& ref) {
    if (!(ref.rec[1] & 0x30) || (ref.rec[1] & 0x0c)) return;
    remember(ref);
    set_record_selection(ref.rec, false);
  });
  rebuild_selection();
}

// Returns true with a selection in place, or false when the rest of the command has been skipped
// and the caller must stop. embedded tells whether a nested XSELECT made the selection.
bool require_selection(const char* options, bool& embedded) {
  embedded = false;
  if (store.level_selected > 0) return true;
  // In a command file the nested selection runs only after XSELECT ON; otherwise the command is
  // journaled as having nothing to work on.
  if (reading_command_file() && !cur_level().xselect) {
    std::string cmd(sc.command_keyword);
    journal_append("~~! %s -- No components selected", cmd.c_str());
    journal_append("~");
    skip_rest_of_command();
    return false;
  }
  // XSELECT with the command's options, in a nested scan of its own.
  auto saved = std::make_unique<ScanState>(sc);
  std::string line = options;
  set_command_line(line.c_str(), int(line.size()));
  journal_append("~~");
  try {
    parse_and_select(34, true);
  } catch (...) {
    sc = *saved;
    throw;
  }
  sc = *saved;
  journal_append("~");
  embedded = true;
  if (store.level_selected == 0) error("No components selected");
  return true;
}

// In the list case everything is swapped or flipped, not reset, so a second call brings the step
// back.
void undo_selection() {
  if (sel.stack_op) error("Cannot undo select stack operations");
  if (sel.list_slot) {
    // The member the step selected goes back, and so does the position.
    NamedList& l = list_slot(sel.list_slot);
    std::swap(l.position, sel.list_position);
    std::swap(l.eol, sel.list_eol);
    for (int32_t vp = store.level_first + 1; vp <= store.max_page; ++vp) {
      if (!(flags_of(vp) & kPageChain)) continue;
      uint8_t* page = pool_page(page_address(vp));
      for (int s = page[3], guard = 0; s && guard < 256; s = page[s * kSlotBytes + 3], ++guard)
        set_record_selection(page + s * kSlotBytes, !(page[s * kSlotBytes + 1] & 0x30));
    }
    rebuild_selection();
    return;
  }
  swap_snapshots(sel.changes);
}

}  // namespace editor::db
