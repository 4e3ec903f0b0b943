#include "verify/engine/framework/panel_cache.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "verify/engine/framework/cell_driver.h"
#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/layer_release.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/framework/transl.h"
#include "verify/engine/geometry/connect.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/outcounts.h"
#include "verify/engine/rules/prepout.h"
#include "verify/engine/rules/shapes.h"
#include "verify/runtime/array_key.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

namespace {

constexpr size_t kMostOwnBoxes = 4096;      // more own figures: the grid reuses nothing
constexpr size_t kMostEntries = 4096;       // panels kept per grid
constexpr size_t kMostEntryPoints = 1 << 20;  // coordinates one kept panel may hold
constexpr size_t kMostPoints = 1 << 24;       // coordinates all kept panels of a grid may hold

struct Placement {
  int32_t cell;
  int16_t orientation;
  int32_t x, y;
  int32_t box[4];
  int32_t base, after;
};

// What a kept panel wrote, in order.
struct Event {
  // 0 figure, 1 box, 2 text, 3 output count, 4 error count, 5 continued figure, 6 error piece, 9 uncounted
  // error piece, 10 error line piece
  uint8_t type;
  int8_t kind;
  figure_key key;
  int32_t a, b, c;  // figure: legs; counts: their arguments
  double size;
  uint32_t first, count;  // coordinates in Entry::points; text in Entry::texts
};

// The texts of a kept panel's distinct x's or y's moved by one shift.
struct ShiftedTexts {
  int32_t shift = 0;
  bool made = false;  // false when a text did not fit its slot
  std::vector<CmdCoordinateText> texts;
};

struct Entry {
  std::vector<int32_t> signature;
  int32_t left = 0, top = 0;
  std::vector<int32_t> bases;  // the number bases of its placements, in signature order
  std::vector<Event> events;
  std::vector<int32_t> points;
  std::vector<std::string> texts;
  int64_t figures = 0, errors = 0;
  int32_t lines = 0;
  int32_t counter = 0;
  std::vector<uint8_t> zone;  // its zone record, empty when it made none
  // The distinct x and y coordinates of its figures, and for each coordinate
  // of a figure in `points` its slot: an x's place in xs, a y's place in ys
  // after all of xs.  A replay writes each distinct coordinate's text once.
  std::vector<int32_t> xs, ys;
  std::vector<uint32_t> slots;
  // The texts of xs and of ys for each shift it was replayed by: the panels
  // of a column (a row) of a lattice replay it by the same shift along x (y).
  std::vector<ShiftedTexts> x_texts, y_texts;
  // Its command text for a shift along y, with the places of its x's: the
  // panels of a row replay it by one such shift, and where the texts of their
  // x's have the same lengths they write the same text but for those.
  struct Captured {
    int32_t dy = 0;
    CmdCapturedText text;
  };
  std::vector<Captured> captured;
  size_t next_capture = 0;
  int8_t plain = -1;  // 1: it writes figures only (and counts), -1 not known yet
  // Its events but the figures, a run of counts of figures of one operation
  // and layer in one (count: how many), for a replay whose figures are
  // written from a captured text.
  std::vector<Event> counts;
  bool counts_made = false;
  // What it left to the repass of the pass, in order: kind, operation,
  // layer, connection (as for set_repass_recorder).
  std::vector<std::array<int32_t, 4>> repass;
  bool defers_connections = false;  // some of them a connection's figures
};

// The slots of an entry's figure coordinates.
void index_coordinates(Entry& e) {
  for (const Event& ev : e.events) {
    if (ev.type != 0) continue;
    for (uint32_t k = 0; k + 1 < ev.count; k += 2) {
      e.xs.push_back(e.points[ev.first + k]);
      e.ys.push_back(e.points[ev.first + k + 1]);
    }
  }
  for (auto* v : {&e.xs, &e.ys}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  e.slots.assign(e.points.size(), 0);
  const uint32_t ys_first = uint32_t(e.xs.size());
  for (const Event& ev : e.events) {
    if (ev.type != 0) continue;
    for (uint32_t k = 0; k + 1 < ev.count; k += 2) {
      const size_t at = ev.first + k;
      e.slots[at] = uint32_t(std::lower_bound(e.xs.begin(), e.xs.end(), e.points[at]) - e.xs.begin());
      e.slots[at + 1] =
          ys_first + uint32_t(std::lower_bound(e.ys.begin(), e.ys.end(), e.points[at + 1]) - e.ys.begin());
    }
  }
}

struct Recording : CmdRecorder {
  Entry entry;
  bool bad = false;
  int64_t units = 0;  // internal units per printed unit
  int64_t ten = 1;

  bool on_grid(int32_t v) const { return units > 0 && (int64_t(v) * ten) % units == 0; }
  void take_points(Event& e, const int32_t* p, int32_t n) {
    e.first = uint32_t(entry.points.size());
    e.count = uint32_t(n);
    if (entry.points.size() + size_t(n) > kMostEntryPoints) {
      bad = true;
      return;
    }
    for (int32_t k = 0; k < n; ++k) {
      if (!on_grid(p[k])) bad = true;
      entry.points.push_back(p[k]);
    }
  }
  void figure(int kind, figure_key key, int32_t legs, const int32_t* points) override {
    Event e{};
    e.type = 0, e.kind = int8_t(kind), e.key = key, e.a = legs;
    const int32_t n = legs <= 0 ? 0 : (kind == kCmdPoly ? legs : legs + 1);
    take_points(e, points, 2 * n);
    entry.events.push_back(e);
  }
  void box(int kind, figure_key key, int32_t left, int32_t right, int32_t top, int32_t bottom) override {
    Event e{};
    e.type = 1, e.kind = int8_t(kind), e.key = key;
    const int32_t p[4] = {left, right, top, bottom};
    take_points(e, p, 4);
    entry.events.push_back(e);
  }
  void text_item(int32_t layer, int32_t tag, double size, const char* text, int32_t x, int32_t y) override {
    Event e{};
    e.type = 2, e.a = layer, e.b = tag, e.size = size;
    const int32_t p[2] = {x, y};
    take_points(e, p, 2);
    e.c = int32_t(entry.texts.size());
    entry.texts.emplace_back(text ? text : "");
    entry.events.push_back(e);
  }
  void other() override { bad = true; }
  // The figures left to the repass that went to the list of figures cut by
  // panel edges: all that list may gain while the panel is recorded.
  int32_t listed = 0;
};

// The counters a kept panel must leave as they were.
struct Marks {
  std::vector<int32_t> arrays;
  int64_t program = 0;
  int32_t figure_number = 0;
  int32_t acute = 0;
};

struct Module {
  bool enabled = true;
  PanelCacheStatistics stats;
  // The grid under work.
  bool grid_on = false;
  int32_t cell = -1;
  int32_t grid = 1;
  std::vector<Placement> placements;
  // A bucket index over the placements.
  int32_t bx0 = 0, by0 = 0;
  int64_t bw = 1, bh = 1;
  int32_t nbx = 1, nby = 1;
  std::vector<int32_t> bucket_start, bucket_items;
  // What the placements and their index were made from (SUB0 and the
  // cell's range in it): the grids of a cell's passes and repasses share
  // them while its placements stay as they were.
  runtime::ArrayKey placements_from;
  int32_t placements_first = 0, placements_count = -1;
  std::vector<uint32_t> seen;
  uint32_t query = 0;
  std::vector<std::array<int32_t, 4>> own_boxes;
  std::vector<std::unique_ptr<Entry>> entries;
  std::unordered_multimap<uint64_t, size_t> by_hash;
  size_t points_kept = 0;
  // The panel under work.
  std::vector<int32_t> signature;
  std::vector<int32_t> bases;
  uint64_t hash = 0;
  std::unique_ptr<Recording> recording;
  Marks marks;
  int64_t figures_before = 0, errors_before = 0;
  int32_t lines_before = 0, zones_before = 0;
  // A replay's coordinate texts: those of the x's of texts_entry shifted by
  // texts_dx, then those of its y's shifted by texts_dy (kept for the next
  // replay of the entry: the next panel of a row shares its y's).
  std::vector<CmdCoordinateText> texts;
  std::vector<uint8_t> x_lengths;  // the lengths of the texts of the x's
  const Entry* texts_entry = nullptr;
  size_t texts_kept = 0;  // coordinate texts the entries keep for their shifts
  size_t captured_kept = 0;  // characters of captured command text the entries keep
  ShiftedTexts scratch;   // texts made for a shift not kept
  int32_t texts_dx = 0, texts_dy = 0;
  bool xs_made = false, ys_made = false, xs_copied = false, ys_copied = false;
};

Module m;

int32_t items(int32_t array) { return array ? number_of_items(array, "panel_cache--1") : 0; }

int32_t line_number_now() {
  const int32_t n = next_line_number();
  set_line_number(n);
  return n;
}

// 0 disjoint (touching is not), else 1: as the panel reader tests.
bool meets(const int32_t* a, const int32_t* b) {
  return !(b[1] < a[0] || a[1] < b[0] || a[2] < b[3] || b[2] < a[3]);
}

int64_t gcd64(int64_t a, int64_t b) {
  while (b) {
    const int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// The shift every kept panel may be moved by is a multiple of all the grids
// that tie results to their place.
int32_t shift_grid() {
  int64_t g = 1;
  auto take = [&](int64_t v) {
    if (v > 1) g = g / gcd64(g, v) * v;
  };
  take(driver.cut_grid);
  take(input_pass.smooth_tolerance);
  take(input_pass.drc_units_per_tick);
  const ProgramHooks& h = program_hooks();
  take(h.reuse_grid ? h.reuse_grid() : 0);
  return g > 2147483647 ? 0 : int32_t(g);
}

// The place of the list of figures cut by panel edges among the marked
// arrays: a kept panel may add to it what it leaves to the repass.
constexpr size_t kCutListMark = 0;

std::vector<int32_t> marked_arrays() {
  const RunDriverState& d = driver;
  std::vector<int32_t> v = {items(cell_driver.inter_panel_devices),
                            items(d.POLY1),        items(d.BOX1),      items(d.TEXT1),     items(d.CHAIN1),
                            items(d.POS1),         items(d.NAMED_NODES), items(d.TEXT_CONNECTIONS),
                            items(d.POLY_CONN),    items(d.NODE_CONN), items(d.STAMP_CONN), items(d.PIN_NODES),
                            items(input_pass.PAIRS), items(input_pass.CONN_PAIRS)};
  for (const TouchCount& t : rule_load.touch_counts) v.push_back(items(t.group));
  // The connect pass's pair arrays.
  const ConnectPassArrays& c = connect_pass_arrays();
  for (int32_t a : c.cell_layer) v.push_back(items(a));
  v.push_back(items(c.cross_layer));
  return v;
}

Marks take_marks() {
  Marks k;
  k.arrays = marked_arrays();
  const ProgramHooks& h = program_hooks();
  k.program = h.reuse_state_mark ? h.reuse_state_mark() : 0;
  k.figure_number = get_output_figure_number();
  k.acute = acute_angle_count();
  return k;
}

bool same_marks(const Marks& a, const Marks& b) {
  return a.arrays == b.arrays && a.program == b.program && a.figure_number == b.figure_number && a.acute == b.acute;
}

void count_event(int kind, int16_t a, int32_t b, int32_t c, const int32_t* points, int32_t d) {
  if (!m.recording) return;
  Event e{};
  e.type = uint8_t(3 + kind);
  e.a = a, e.b = b, e.c = c;
  if (kind == 3 || kind == 6 || kind == 7) {
    e.size = d;
    m.recording->take_points(e, points, 2 * c);
  }
  m.recording->entry.events.push_back(e);
}

// Whether the connection numbers of what is read are its placements'
// numbers moved by their bases: no map of polygon connections holds a pair.
bool connections_only_shifted() { return items(driver.POLY_CONN) == 0 && items(number_maps.POLY_CONN) == 0; }

// A connection number left to the repass is kept only while connection
// numbers are only shifted, so that a replay can move it as it moves the
// polygon counter.
void repass_event(int kind, int32_t operation, int32_t layer, int32_t connection) {
  if (!m.recording) return;
  Recording& r = *m.recording;
  if (kind == 0) {
    if (!connections_only_shifted()) r.bad = true;
    if (cell_driver.inter_panel_devices) ++r.listed;
  }
  r.entry.repass.push_back({kind, operation, layer, connection});
  if (kind == 0) r.entry.defers_connections = true;
}

void stop_recording() {
  set_cmd_recorder(nullptr);
  set_count_recorder(nullptr);
  set_repass_recorder(nullptr);
}

uint64_t hash_of(const std::vector<int32_t>& v) {
  uint64_t h = 1469598103934665603ull;
  for (int32_t x : v) {
    h ^= uint32_t(x);
    h *= 1099511628211ull;
  }
  return h;
}

// A number of the kept panel's numbering in the numbering of the panel now:
// moved with the placement whose block holds it.
int32_t map_number(const Entry& e, int32_t v) {
  int32_t from = 0, to = 0;
  for (size_t k = 0; k < e.bases.size(); ++k)
    if (e.bases[k] < v && e.bases[k] >= from) from = e.bases[k], to = m.bases[k];
  return v - from + to;
}

constexpr size_t kMostShifts = 64;         // shifts whose texts one kept panel keeps
constexpr size_t kMostCaptures = 8;          // captured texts one kept panel keeps
constexpr size_t kMostCapturedText = size_t(1) << 26;  // characters all kept panels of a grid keep so
constexpr size_t kMostKeptTexts = 1 << 18;  // coordinate texts all kept panels of a grid keep

// The texts of the values moved by the shift: those kept for the shift,
// else made (and kept while there is room).
const ShiftedTexts& shifted_texts(std::vector<ShiftedTexts>& kept, const std::vector<int32_t>& values, int32_t shift) {
  for (const ShiftedTexts& t : kept)
    if (t.shift == shift) return t;
  const bool keep = kept.size() < kMostShifts && m.texts_kept + values.size() <= kMostKeptTexts;
  ShiftedTexts& t = keep ? kept.emplace_back() : m.scratch;
  t.shift = shift;
  t.texts.resize(values.size());
  t.made = true;
  for (size_t k = 0; t.made && k < values.size(); ++k) t.made = make_cmd_coordinate_text(values[k] + shift, &t.texts[k]);
  if (keep) m.texts_kept += values.size();
  return t;
}

void replay(Entry& e, int32_t dx, int32_t dy) {
  // The panel's lines go out in one piece, as a worked panel's do; with echo
  // on, each line goes out as it is made, beside its description in the log.
  const bool held = get_cmd_echo() == 0;
  if (held) begin_cmd_transaction();
  // The text of every distinct coordinate, shifted, made once; the texts of
  // the same entry's last replay are kept for an axis it moved along by as much.
  std::vector<CmdCoordinateText>& texts = m.texts;
  if (m.texts_entry != &e) {
    m.texts_entry = &e;
    m.xs_made = m.ys_made = false;
    texts.resize(e.xs.size() + e.ys.size());
  }
  if (!m.xs_made || m.texts_dx != dx) {
    const ShiftedTexts& t = shifted_texts(e.x_texts, e.xs, dx);
    std::copy(t.texts.begin(), t.texts.end(), texts.begin());
    m.x_lengths.resize(t.texts.size());
    for (size_t k = 0; k < t.texts.size(); ++k) m.x_lengths[k] = t.texts[k].length;
    m.xs_made = true, m.xs_copied = t.made, m.texts_dx = dx;
  }
  if (!m.ys_made || m.texts_dy != dy) {
    const ShiftedTexts& t = shifted_texts(e.y_texts, e.ys, dy);
    std::copy(t.texts.begin(), t.texts.end(), texts.begin() + std::ptrdiff_t(e.xs.size()));
    m.ys_made = true, m.ys_copied = t.made, m.texts_dy = dy;
  }
  const bool copied = m.xs_copied && m.ys_copied;
  std::vector<int32_t> p;
  // From the coordinate texts a figure's points are asked only for the
  // turns of a wire, which the shift does not change, unless a recording
  // listens.
  const bool unshifted = copied && !m.recording;
  if (e.plain < 0) {
    e.plain = 1;
    for (const Event& ev : e.events)
      if (ev.type == 1 || ev.type == 2) e.plain = 0;
  }
  // Written from a text captured before, the figures are done; else the
  // text written now is captured while there is room.
  bool written = false;
  CmdCapturedText* capturing = nullptr;
  if (held && unshifted && e.plain == 1) {
    for (const Entry::Captured& c : e.captured)
      if (c.dy == dy && write_cmd_captured(c.text, texts.data(), m.x_lengths.data())) {
        written = true;
        break;
      }
    if (!written) {
      Entry::Captured* slot = nullptr;
      if (e.captured.size() < kMostCaptures && m.captured_kept < kMostCapturedText) {
        slot = &e.captured.emplace_back();
      } else if (!e.captured.empty()) {
        slot = &e.captured[e.next_capture++ % e.captured.size()];
        m.captured_kept -= std::min(m.captured_kept, slot->text.text.size());
      }
      if (slot) {
        slot->dy = dy;
        capturing = &slot->text;
        begin_cmd_capture(capturing, uint32_t(e.xs.size()), m.x_lengths.data());
      }
    }
  }
  if (written && !e.counts_made) {
    e.counts_made = true;
    for (const Event& ev : e.events) {
      if (ev.type == 0) continue;
      if (ev.type == 3 && !e.counts.empty() && e.counts.back().type == 3 && e.counts.back().a == ev.a &&
          e.counts.back().b == ev.b) {
        ++e.counts.back().count;
        continue;
      }
      e.counts.push_back(ev);
      if (ev.type == 3) e.counts.back().count = 1;
    }
  }
  for (const Event& ev : written ? e.counts : e.events) {
    const int32_t* src = e.points.data() + ev.first;
    switch (ev.type) {
      case 0: {
        if (unshifted) {
          write_cmd_figure_texts(ev.kind, ev.key, ev.a, src, e.slots.data() + ev.first, texts.data(),
                                 "panel_cache--2");
          break;
        }
        p.assign(src, src + ev.count);
        for (size_t k = 0; k + 1 < p.size(); k += 2) p[k] += dx, p[k + 1] += dy;
        if (copied)
          write_cmd_figure_texts(ev.kind, ev.key, ev.a, p.data(), e.slots.data() + ev.first, texts.data(),
                                 "panel_cache--2");
        else
          write_cmd_figure(ev.kind, ev.key, ev.a, p.data(), "panel_cache--2");
        break;
      }
      case 1:
        write_cmd_box(ev.kind, ev.key, src[0] + dx, src[1] + dx, src[2] + dy, src[3] + dy, "panel_cache--3");
        break;
      case 2:
        write_cmd_text_item(ev.a, ev.b, ev.size, e.texts[size_t(ev.c)].c_str(), src[0] + dx, src[1] + dy,
                            "panel_cache--4");
        break;
      case 3: count_output_items(int16_t(ev.a), int16_t(ev.b), std::max<int32_t>(1, int32_t(ev.count))); break;
      case 4: incrememt_error_count(int16_t(ev.a), ev.b, ev.c, "panel_cache--5"); break;
      case 5: continue_error_figure(); break;
      default: {
        p.assign(src, src + ev.count);
        for (size_t k = 0; k + 1 < p.size(); k += 2) p[k] += dx, p[k + 1] += dy;
        if (ev.type == 3 + 6)
          note_uncounted_error_piece(int16_t(ev.a), int16_t(ev.b), ev.c, p.data(), int32_t(ev.size));
        else if (ev.type == 3 + 7)
          note_error_line_piece(int16_t(ev.a), int16_t(ev.b), ev.c, p.data(), int32_t(ev.size));
        else
          note_error_piece(int16_t(ev.a), int16_t(ev.b), ev.c, p.data(), int32_t(ev.size));
        break;
      }
    }
  }
  if (capturing) {
    end_cmd_capture();
    m.captured_kept += capturing->text.size();
  }
  if (held) commit_cmd_transaction();
  if (e.figures) add_output_figure_count(e.figures);
  const ProgramHooks& h = program_hooks();
  if (e.errors && h.reuse_add_errors) h.reuse_add_errors(e.errors);
  if (!e.zone.empty() && driver.ZONES) {
    std::vector<uint8_t> zone = e.zone;
    int32_t box[4];
    std::memcpy(box, zone.data(), sizeof box);
    box[0] += dx, box[1] += dx, box[2] += dy, box[3] += dy;
    std::memcpy(zone.data(), box, sizeof box);
    const int32_t counts[6] = {items(driver.POLY1), 0, items(driver.BOX1), 0, items(driver.TEXT1), 0};
    std::memcpy(zone.data() + 16, counts, sizeof counts);
    add_item(driver.ZONES, zone.data(), "panel_cache--6");
  }
  for (const auto& q : e.repass) {
    if (q[0] == 0) defer_to_repass(q[1], q[2], map_number(e, q[3]));
    else mark_repass_layer(q[2]);
  }
  set_line_number(line_number_now() + e.lines);
  set_cell_polygon_counter(map_number(e, e.counter));
}

}  // namespace

namespace {

bool find_lattice(const std::vector<SUBCELL_INSTANCE>& subs, PlacementLattice* lattice);

// The last answer, for the passes that ask again about the same placements
// (the passes write other fields of the records meanwhile: the cell,
// orientation and place of each are compared).
struct LatticeMemo {
  bool valid = false;
  int32_t cell = -1, first = 0;
  std::vector<std::array<int32_t, 4>> placed;  // cell, orientation, x, y
  bool found = false;
  PlacementLattice lattice;
  int16_t orientation = 0;
  runtime::ArrayKey key;  // the placements' array when they last gave this answer
};
LatticeMemo lattice_memo;

// The placements of a lattice found before, in another order (the zones
// sort them): each the lattice's cell turned the same way on a point of the
// lattice, no two on one point, as many as it has points.
bool fill_lattice(const std::vector<SUBCELL_INSTANCE>& subs, const PlacementLattice& l, int16_t orientation) {
  if (int64_t(subs.size()) != int64_t(l.nx) * int64_t(l.ny)) return false;
  auto place = [](int64_t offset, int32_t step, int32_t count, int64_t* at) {
    if (count == 1 || step <= 0) {
      *at = 0;
      return offset == 0 && count == 1;
    }
    if (offset < 0 || offset % step != 0) return false;
    *at = offset / step;
    return *at < count;
  };
  std::vector<uint8_t> taken(subs.size(), 0);
  for (const SUBCELL_INSTANCE& s : subs) {
    int64_t i, j;
    if (s.cell != l.cell || s.orientation != orientation || !place(int64_t(s.x) - l.x0, l.dx, l.nx, &i) ||
        !place(int64_t(s.y) - l.y0, l.dy, l.ny, &j))
      return false;
    uint8_t& t = taken[size_t(j) * size_t(l.nx) + size_t(i)];
    if (t) return false;
    t = 1;
  }
  return true;
}

}  // namespace

bool placement_lattice(const CELL_RECORDS& cell, PlacementLattice* lattice) {
  const int32_t n = cell.subcells.count;
  if (n < 4 || !input_pass.SUB0) return false;
  LatticeMemo& memo = lattice_memo;
  const runtime::ArrayKey key = runtime::array_key(input_pass.SUB0, "panel_cache--18");
  if (memo.valid && memo.key == key && memo.cell == cell.cell_number && memo.first == cell.subcells.first &&
      memo.placed.size() == size_t(n)) {
    if (memo.found && lattice) *lattice = memo.lattice;
    return memo.found;
  }
  std::vector<SUBCELL_INSTANCE> subs(static_cast<size_t>(n));
  get_items(input_pass.SUB0, cell.subcells.first, n, subs.data(), n, "panel_cache--10");
  const bool same_records = memo.valid && memo.cell == cell.cell_number && memo.first == cell.subcells.first &&
                            memo.placed.size() == subs.size();
  bool same = same_records;
  for (size_t k = 0; same && k < subs.size(); ++k) {
    const SUBCELL_INSTANCE& s = subs[k];
    const std::array<int32_t, 4> p = {s.cell, s.orientation, s.x, s.y};
    same = p == memo.placed[k];
  }
  if (!same && same_records && memo.found) same = fill_lattice(subs, memo.lattice, memo.orientation);
  if (!same) {
    memo.valid = true;
    memo.cell = cell.cell_number, memo.first = cell.subcells.first;
    memo.placed.clear();
    memo.placed.reserve(subs.size());
    for (const SUBCELL_INSTANCE& s : subs) memo.placed.push_back({s.cell, s.orientation, s.x, s.y});
    memo.lattice = PlacementLattice{};
    memo.found = find_lattice(subs, &memo.lattice);
    memo.orientation = subs[0].orientation;
  }
  memo.key = key;
  if (memo.found && lattice) *lattice = memo.lattice;
  return memo.found;
}

namespace {

bool find_lattice(const std::vector<SUBCELL_INSTANCE>& subs, PlacementLattice* lattice) {
  const int64_t n = int64_t(subs.size());
  std::vector<int32_t> xs, ys;
  xs.reserve(subs.size()), ys.reserve(subs.size());
  for (const SUBCELL_INSTANCE& s : subs) {
    if (s.cell != subs[0].cell || s.orientation != subs[0].orientation) return false;
    const int32_t x = s.x, y = s.y;  // the record is packed
    xs.push_back(x), ys.push_back(y);
  }
  auto uniform = [](std::vector<int32_t>& v, int32_t* step) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    *step = 0;
    if (v.size() < 2) return true;
    const int64_t d = int64_t(v[1]) - v[0];
    if (d <= 0 || d > 2147483647) return false;
    for (size_t k = 2; k < v.size(); ++k)
      if (int64_t(v[k]) - v[k - 1] != d) return false;
    *step = int32_t(d);
    return true;
  };
  int32_t dx = 0, dy = 0;
  if (!uniform(xs, &dx) || !uniform(ys, &dy)) return false;
  if (int64_t(xs.size()) * int64_t(ys.size()) != n) return false;
  // Every point of the lattice once: n distinct placements fill it.
  std::vector<std::pair<int32_t, int32_t>> at;
  at.reserve(subs.size());
  for (const SUBCELL_INSTANCE& s : subs) {
    const int32_t x = s.x, y = s.y;
    at.emplace_back(x, y);
  }
  std::sort(at.begin(), at.end());
  if (std::adjacent_find(at.begin(), at.end()) != at.end()) return false;
  if (lattice) {
    lattice->cell = subs[0].cell;
    lattice->x0 = xs[0], lattice->y0 = ys[0];
    lattice->dx = dx, lattice->dy = dy;
    lattice->nx = int32_t(xs.size()), lattice->ny = int32_t(ys.size());
  }
  return true;
}

}  // namespace

void panel_cache_start_grid(const CELL_RECORDS& cell, int32_t pass, int kind, int32_t list,
                            const uint8_t* layer_flags) {
  (void)pass;
  const bool was_recording = m.recording != nullptr;
  if (was_recording) stop_recording();
  m.recording.reset();
  m.entries.clear();
  m.texts_entry = nullptr;
  m.texts_kept = 0;
  m.captured_kept = 0;
  m.by_hash.clear();
  m.points_kept = 0;
  m.own_boxes.clear();
  m.grid_on = false;
  m.cell = cell.cell_number;
  const ProgramHooks& h = program_hooks();
  if (!m.enabled || (kind != 1 && kind != 2) || list != 0 || layer_flags || cell.subcells.count < 2 || !h.reuse_grid ||
      !h.reuse_state_mark || !h.reuse_error_total || !h.reuse_add_errors || run_options.panel_grid_layer ||
      run_options.hierarchical_output || loaded_rules.fill_action_present || !input_pass.SUB0)
    return;
  if (panel_grid.columns * int64_t(panel_grid.rows) < 4) return;
  m.grid = shift_grid();
  if (m.grid <= 0) return;
  // The cell's own figures: a panel whose read window meets one is worked
  // out in full.
  auto own = [&](int32_t l, int32_t r, int32_t t, int32_t b) { m.own_boxes.push_back({l, r, t, b}); };
  const int32_t own_count = cell.polygon_items.count[0] + cell.box_items.count[0] + cell.text_items.count[0];
  if (size_t(std::max(own_count, 0)) > kMostOwnBoxes) return;
  if (cell.polygon_items.count[0] > 0 && input_pass.POLY0) {
    std::vector<POLYGON_INSTANCE> v(static_cast<size_t>(cell.polygon_items.count[0]));
    get_items(input_pass.POLY0, cell.polygon_items.first[0], int32_t(v.size()), v.data(), int32_t(v.size()),
              "panel_cache--11");
    for (const POLYGON_INSTANCE& p : v) own(p.left, p.right, p.top, p.bottom);
  }
  if (cell.box_items.count[0] > 0 && input_boxes(cell.box_items.count[0], "panel_cache--12")) {
    std::vector<BOX_INSTANCE> v(static_cast<size_t>(cell.box_items.count[0]));
    get_items(input_pass.BOX0, cell.box_items.first[0], int32_t(v.size()), v.data(), int32_t(v.size()),
              "panel_cache--12");
    for (const BOX_INSTANCE& b : v) own(b.left, b.right, b.top, b.bottom);
  }
  if (cell.text_items.count[0] > 0 && input_pass.TEXT0) {
    std::vector<TEXT_INSTANCE> v(static_cast<size_t>(cell.text_items.count[0]));
    get_items(input_pass.TEXT0, cell.text_items.first[0], int32_t(v.size()), v.data(), int32_t(v.size()),
              "panel_cache--13");
    for (const TEXT_INSTANCE& t : v) own(t.x, t.x, t.y, t.y);
  }
  // The cell's own figures of earlier passes, through its zone records.
  if (driver.ZONES && cell.zones.count > 0) {
    const int size = item_size(driver.ZONES, "panel_cache--14");
    std::vector<uint8_t> raw(size_t(size) * size_t(cell.zones.count));
    get_items(driver.ZONES, cell.zones.first, cell.zones.count, raw.data(), cell.zones.count, "panel_cache--15");
    for (int32_t k = 0; k < cell.zones.count; ++k) {
      int32_t z[10];
      std::memcpy(z, raw.data() + size_t(k) * size_t(size), sizeof z);
      if (z[5] == 0 && z[7] == 0 && z[9] == 0) continue;
      own(z[0], z[1], z[2], z[3]);
      if (m.own_boxes.size() > kMostOwnBoxes) return;
    }
  }
  // The placements, in a bucket index.
  const runtime::ArrayKey from = runtime::array_key(input_pass.SUB0, "panel_cache--17");
  if (from == m.placements_from && cell.subcells.first == m.placements_first &&
      cell.subcells.count == m.placements_count) {
    if (m.placements.empty()) return;
    m.seen.assign(m.placements.size(), 0);
    m.query = 0;
    m.grid_on = true;
    return;
  }
  m.placements_from = from;
  m.placements_first = cell.subcells.first, m.placements_count = cell.subcells.count;
  m.placements.clear();
  const int32_t n = cell.subcells.count;
  std::vector<SUBCELL_INSTANCE> subs(static_cast<size_t>(n));
  get_items(input_pass.SUB0, cell.subcells.first, n, subs.data(), n, "panel_cache--16");
  m.placements.reserve(subs.size());
  int64_t l = INT64_MAX, r = INT64_MIN, t = INT64_MIN, b = INT64_MAX;
  for (const SUBCELL_INSTANCE& s : subs) {
    Placement p{s.cell, s.orientation, s.x, s.y, {s.box[0], s.box[1], s.box[2], s.box[3]}, s.number_base,
                s.number_after};
    if (p.box[1] < p.box[0] || p.box[2] < p.box[3]) continue;
    m.placements.push_back(p);
    l = std::min<int64_t>(l, p.box[0]), r = std::max<int64_t>(r, p.box[1]);
    t = std::max<int64_t>(t, p.box[2]), b = std::min<int64_t>(b, p.box[3]);
  }
  if (m.placements.empty()) return;
  const double side = std::sqrt(double(m.placements.size()));
  m.nbx = std::max(1, int32_t(side)), m.nby = std::max(1, int32_t(side));
  m.bx0 = int32_t(l), m.by0 = int32_t(b);
  m.bw = std::max<int64_t>(1, (r - l) / m.nbx + 1), m.bh = std::max<int64_t>(1, (t - b) / m.nby + 1);
  std::vector<int32_t> counts(size_t(m.nbx) * size_t(m.nby) + 1, 0);
  auto column = [&](int64_t v) { return int32_t(std::clamp<int64_t>((v - m.bx0) / m.bw, 0, m.nbx - 1)); };
  auto row = [&](int64_t v) { return int32_t(std::clamp<int64_t>((v - m.by0) / m.bh, 0, m.nby - 1)); };
  for (int pass_no = 0; pass_no < 2; ++pass_no) {
    if (pass_no == 1) {
      m.bucket_start.assign(counts.size(), 0);
      for (size_t k = 1; k < counts.size(); ++k) m.bucket_start[k] = m.bucket_start[k - 1] + counts[k - 1];
      m.bucket_items.assign(size_t(m.bucket_start.back()), 0);
      std::fill(counts.begin(), counts.end(), 0);
    }
    for (size_t k = 0; k < m.placements.size(); ++k) {
      const Placement& p = m.placements[k];
      for (int32_t j = row(p.box[3]); j <= row(p.box[2]); ++j)
        for (int32_t i = column(p.box[0]); i <= column(p.box[1]); ++i) {
          const size_t bucket = size_t(j) * size_t(m.nbx) + size_t(i);
          if (pass_no == 1) m.bucket_items[size_t(m.bucket_start[bucket] + counts[bucket])] = int32_t(k);
          ++counts[bucket];
        }
    }
  }
  m.seen.assign(m.placements.size(), 0);
  m.query = 0;
  m.grid_on = true;
}

bool panel_cache_take(const CELL_RECORDS& cell, int32_t pass, int kind) {
  if (!m.grid_on || cell.cell_number != m.cell || (kind != 1 && kind != 2)) return false;
  const int32_t* rw = panel.read_window;
  for (const auto& o : m.own_boxes)
    if (meets(o.data(), rw)) return false;
  const int32_t* w = panel.panel_window;
  const int32_t* clip = panel.output_clip_window;
  // The placements that meet the read window, relative to the panel.
  if (++m.query == 0) {
    std::fill(m.seen.begin(), m.seen.end(), 0u);
    m.query = 1;
  }
  std::vector<const Placement*> found;
  auto column = [&](int64_t v) { return int32_t(std::clamp<int64_t>((v - m.bx0) / m.bw, 0, m.nbx - 1)); };
  auto row = [&](int64_t v) { return int32_t(std::clamp<int64_t>((v - m.by0) / m.bh, 0, m.nby - 1)); };
  for (int32_t j = row(rw[3]); j <= row(rw[2]); ++j)
    for (int32_t i = column(rw[0]); i <= column(rw[1]); ++i) {
      const size_t bucket = size_t(j) * size_t(m.nbx) + size_t(i);
      for (int32_t e = m.bucket_start[bucket]; e < m.bucket_start[bucket + 1]; ++e) {
        const int32_t k = m.bucket_items[size_t(e)];
        if (m.seen[size_t(k)] == m.query) continue;
        m.seen[size_t(k)] = m.query;
        const Placement& p = m.placements[size_t(k)];
        if (meets(p.box, rw)) found.push_back(&p);
      }
    }
  if (found.empty()) return false;
  std::sort(found.begin(), found.end(), [](const Placement* a, const Placement* b) {
    if (a->x != b->x) return a->x < b->x;
    if (a->y != b->y) return a->y < b->y;
    if (a->cell != b->cell) return a->cell < b->cell;
    return a->orientation < b->orientation;
  });
  std::vector<int32_t>& sig = m.signature;
  sig.clear();
  sig = {pass,
         kind,
         w[1] - w[0],
         w[2] - w[3],
         rw[0] - w[0],
         rw[1] - w[1],
         rw[2] - w[2],
         rw[3] - w[3],
         clip[0] - w[0],
         clip[1] - w[1],
         clip[2] - w[2],
         clip[3] - w[3],
         panel.on_cell_edge[0] | panel.on_cell_edge[1] << 1 | panel.on_cell_edge[2] << 2 | panel.on_cell_edge[3] << 3,
         int32_t(found.size())};
  m.bases.clear();
  for (const Placement* p : found) {
    sig.push_back(p->cell);
    sig.push_back(p->orientation);
    sig.push_back(int32_t(int64_t(p->x) - w[0]));
    sig.push_back(int32_t(int64_t(p->y) - w[2]));
    m.bases.push_back(p->base);
  }
  m.hash = hash_of(sig);
  auto range = m.by_hash.equal_range(m.hash);
  for (auto it = range.first; it != range.second; ++it) {
    Entry& e = *m.entries[it->second];
    if (e.signature != sig) continue;
    const int64_t dx = int64_t(w[0]) - e.left, dy = int64_t(w[2]) - e.top;
    if (dx % m.grid != 0 || dy % m.grid != 0) continue;
    if (e.defers_connections && !connections_only_shifted()) continue;
    replay(e, int32_t(dx), int32_t(dy));
    panel.done_fraction += panel.area_share;
    panel.done_since_failure += panel.area_share;
    ++m.stats.reused;
    return true;
  }
  ++m.stats.distinct;
  if (m.entries.size() >= kMostEntries || m.points_kept >= kMostPoints) return false;
  // Recorded from here on.
  m.recording = std::make_unique<Recording>();
  Recording& r = *m.recording;
  const double s = input_pass.output_scale;
  int64_t units = s > 0 ? int64_t(std::llround(1.0 / s)) : 0;
  if (units <= 0 || 1.0 / double(units) != s) units = 0;
  r.units = units;
  const int32_t u = input_pass.ticks_per_unit;
  r.ten = u == 1 ? 1 : (u > 0 && 10 % u == 0) ? 10 : (u > 0 && 100 % u == 0) ? 100 : (u > 0 && 1000 % u == 0) ? 1000 : 10000;
  r.entry.signature = sig;
  r.entry.left = w[0], r.entry.top = w[2];
  r.entry.bases = m.bases;
  m.marks = take_marks();
  m.figures_before = output_figure_count();
  const ProgramHooks& h = program_hooks();
  m.errors_before = h.reuse_error_total();
  m.lines_before = line_number_now();
  m.zones_before = items(driver.ZONES);
  set_cmd_recorder(&r);
  set_count_recorder(count_event);
  set_repass_recorder(repass_event);
  return false;
}

void panel_cache_finish(bool finished) {
  if (!m.recording) return;
  stop_recording();
  std::unique_ptr<Recording> r = std::move(m.recording);
  if (!finished) return;
  Marks now = take_marks();
  const int32_t zones = items(driver.ZONES);
  // The panel's zone record (one at most) is the only item it may add, with
  // the figures it left to the repass in the list of cut figures.
  bool ok = !r->bad && zones - m.zones_before <= 1 && now.arrays.size() > kCutListMark &&
            now.arrays[kCutListMark] - m.marks.arrays[kCutListMark] == r->listed;
  if (ok) now.arrays[kCutListMark] = m.marks.arrays[kCutListMark];
  ok = ok && same_marks(m.marks, now);
  if (!ok) {
    ++m.stats.refused;
    return;
  }
  Entry& e = r->entry;
  if (zones > m.zones_before) {
    e.zone.resize(size_t(item_size(driver.ZONES, "panel_cache--20")));
    get_item(driver.ZONES, zones - 1, e.zone.data(), "panel_cache--21");
    int32_t z[10];
    std::memcpy(z, e.zone.data(), sizeof z);
    if (z[5] != 0 || z[7] != 0 || z[9] != 0) {
      ++m.stats.refused;
      return;
    }
  }
  e.figures = output_figure_count() - m.figures_before;
  e.errors = program_hooks().reuse_error_total() - m.errors_before;
  e.lines = line_number_now() - m.lines_before;
  e.counter = get_cell_polygon_counter();
  index_coordinates(e);
  m.points_kept += e.points.size();
  m.by_hash.emplace(m.hash, m.entries.size());
  m.entries.push_back(std::make_unique<Entry>(std::move(e)));
  ++m.stats.kept;
}

const PanelCacheStatistics& panel_cache_statistics() { return m.stats; }

void set_panel_cache_enabled(bool enabled) { m.enabled = enabled; }

void reset_panel_cache() {
  lattice_memo = LatticeMemo{};
  if (m.recording) stop_recording();
  const bool enabled = m.enabled;
  m = Module{};
  m.enabled = enabled;
}

}  // namespace engine
