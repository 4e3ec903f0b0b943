#include "verify/engine/framework/transl.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

subcell_stack run_stack;
NumberMaps number_maps;

namespace {

const int8_t kCompose[8][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 0, 7, 4, 5, 6}, {2, 3, 0, 1, 6, 7, 4, 5}, {3, 0, 1, 2, 5, 6, 7, 4},
    {4, 5, 6, 7, 0, 1, 2, 3}, {5, 6, 7, 4, 3, 0, 1, 2}, {6, 7, 4, 5, 2, 3, 0, 1}, {7, 4, 5, 6, 1, 2, 3, 0},
};
const int8_t kInverse[8] = {0, 3, 2, 1, 4, 5, 6, 7};

void turn(int32_t x, int32_t y, int k, int32_t* out) {
  switch (k) {
    case 0: out[0] = x, out[1] = y; break;
    case 1: out[0] = -y, out[1] = x; break;
    case 2: out[0] = -x, out[1] = -y; break;
    case 3: out[0] = y, out[1] = -x; break;
    case 4: out[0] = x, out[1] = -y; break;
    case 5: out[0] = -y, out[1] = -x; break;
    case 6: out[0] = -x, out[1] = y; break;
    default: out[0] = y, out[1] = x; break;
  }
}

bool check_placement(const int32_t* point, const translation* t, const char* stop, const char* where) {
  if (point && t && t->orientation >= 0 && t->orientation <= 7) return true;
  print_log("Invalid translation:\n");
  if (point) print_log("r=%s\n", format_point(point[0], point[1]));
  else print_log("NULL r ");
  if (t) print_log("trans=%s, %d\n", format_point(t->x, t->y), int(t->orientation));
  else print_log("NULL trans ");
  abort_run(stop, where ? where : "");
}

bool has_definition(int32_t cell) {
  if (!input_pass.CELLS || cell < 0 || cell >= number_of_items_or_zero(input_pass.CELLS)) return false;
  return get_cell_record(cell, "transl--5").definition_number != 0;
}

// The number maps of the run are the driver's, made when the cells are
// processed; before that (and in tools that build their own) the ones given
// here.  Reading the driver's directly keeps every pass after a connection
// pass seeing the joins it made across placements.
int32_t map_array(int kind) {
  switch (kind) {
    case 1: return driver.NODE_CONN ? driver.NODE_CONN : number_maps.NODE_CONN;
    case 2: return driver.POLY_CONN ? driver.POLY_CONN : number_maps.POLY_CONN;
    case 3: return driver.STAMP_CONN ? driver.STAMP_CONN : number_maps.STAMP_CONN;
    default: abort_run("Internal error transl--4");
  }
}

int32_t map_of_kind(int kind) { return map_array(kind); }
// Entry n's range of a map: kind 2 POLY_CONN (maps 0, 1), 1 NODE_CONN (2, 3), 3 STAMP_CONN (4, 5).
void range_of(const IN_STACK& e, int kind, int32_t* first, int32_t* count) {
  const int k = kind == 2 ? 0 : kind == 1 ? 2 : 4;
  *first = e.conn_maps[k];
  *count = e.conn_maps[k + 1];
}

void readpsub(const CELL_RECORDS& cell, int32_t isub, const translation& placement, int32_t base, int32_t result,
              int all) {
  push_cell(run_stack, cell, base, isub, "readpsub--1");
  for (int32_t k = 0; k < cell.subcells.count; ++k) {
    SUBCELL_INSTANCE s;
    get_item(input_pass.SUB0, cell.subcells.first + k, &s, "readpsub--2");
    translation inner{s.x, s.y, s.orientation};
    translation placed;
    compose_transforms(&placed, placement, inner);
    s.x = placed.x;
    s.y = placed.y;
    s.orientation = placed.orientation;
    s.number_base += base;
    add_item(result, &s, "readpsub--3");
    const CELL_RECORDS child = get_cell_record(s.cell, "readpsub--4");
    if (all || child.device_cell_number == 0) readpsub(child, k + 1, placed, s.number_base, result, all);
  }
  pop_cell(run_stack, cell, "readpsub--5");
}

}  // namespace

CELL_RECORDS get_cell_record(int32_t cell, const char* where) {
  CELL_RECORDS r;
  get_item(input_pass.CELLS, cell, &r, where);
  return r;
}

void set_cell_record(const CELL_RECORDS& record, const char* where) {
  set_item(input_pass.CELLS, record.cell_number, &record, where);
}

int compose_orientation(int outer, int inner) { return kCompose[outer & 7][inner & 7]; }
int inverse_orientation(int orientation) { return kInverse[orientation & 7]; }

void transform_point(int32_t* out, const int32_t* point, const translation* t, const char* where) {
  check_placement(point, t, "Internal error %s", where);
  int32_t r[2];
  turn(point[0], point[1], t->orientation, r);
  out[0] = r[0] + t->x;
  out[1] = r[1] + t->y;
}

void untransform_point(int32_t* out, const int32_t* point, const translation* t, const char* where) {
  check_placement(point, t, "Interanl error %s", where);
  turn(point[0] - t->x, point[1] - t->y, kInverse[t->orientation], out);
}

void orient_box(int32_t left, int32_t right, int32_t top, int32_t bottom, int32_t* box, int orientation) {
  int32_t l = left, r = right, t = top, b = bottom;
  for (int q = 0; q < (orientation & 3); ++q) {
    const int32_t nl = -t, nr = -b, nt = r, nb = l;
    l = nl, r = nr, t = nt, b = nb;
  }
  if (orientation >= 4) {
    const int32_t nt = -b, nb = -t;
    t = nt, b = nb;
  }
  box[0] = l, box[1] = r, box[2] = t, box[3] = b;
}

void transform_box(int32_t* box, int32_t left, int32_t right, int32_t top, int32_t bottom, const translation& t) {
  orient_box(left, right, top, bottom, box, t.orientation);
  box[0] += t.x, box[1] += t.x, box[2] += t.y, box[3] += t.y;
}

void untransform_box(int32_t* box, int32_t left, int32_t right, int32_t top, int32_t bottom, const translation& t) {
  orient_box(left - t.x, right - t.x, top - t.y, bottom - t.y, box, kInverse[t.orientation & 7]);
}

void compose_transforms(translation* result, const translation& outer, const translation& inner) {
  if (outer.orientation < 0 || outer.orientation > 7) {
    print_log("t1= (%lg, %lg), rot=%d\n", outer.x * input_pass.output_scale, outer.y * input_pass.output_scale,
              int(outer.orientation));
    abort_run("Internal error transl--1");
  }
  const int32_t p[2] = {inner.x, inner.y};
  int32_t q[2];
  transform_point(q, p, &outer, "transl--2");
  result->x = q[0];
  result->y = q[1];
  result->orientation = int16_t(kCompose[outer.orientation][inner.orientation & 7]);
}

void push_cell(subcell_stack& stack, const CELL_RECORDS& cell, int32_t base, int32_t isub, const char* where) {
  (void)where;
  if (stack.depth >= kStackEntries - 1) {
    print_log_and_console("Attempt to read subcells more than %d deep.\n", kStackEntries - 1);
    print_log("Cell stack:\n");
    for (int k = 0; k < stack.depth; ++k) print_log("%d:    %s\n", k, get_cell_name(stack.entries[k].cell));
    abort_run("Run aborted.");
  }
  stack.depth = int16_t(stack.depth + 1);
  IN_STACK& e = stack.entries[stack.depth];
  std::memcpy(e.conn_maps, cell.conn_maps, sizeof e.conn_maps);
  e.base = base;
  e.cell = cell.cell_number;
  e.isub = isub;
  e.placement = stack.depth == 0 ? 0 : stack.entries[stack.depth - 1].base + isub;
  if (stack.depth > 0 && cell.definition_number != 0) stack.device_subcell_in_stack = 1;
}

void pop_cell(subcell_stack& stack, const CELL_RECORDS& cell, const char* where) {
  if (stack.depth < 0) abort_run("Internal error %s", where ? where : "pop_cell");
  stack.depth = int16_t(stack.depth - 1);
  if (cell.definition_number != 0) {
    stack.device_subcell_in_stack = 0;
    for (int k = 1; k <= stack.depth; ++k)
      if (has_definition(stack.entries[k].cell)) stack.device_subcell_in_stack = 1;
  }
}

namespace {

// The number maps are searched for every item read from a placement, at
// every level of the placement stack.  A map range searched often enough to
// repay reading it is copied once into memory and searched there; a copy
// holds while its array (serial and change count) and range are the same.
struct MapRangeCopy {
  int32_t map = 0, serial = -1, first = 0, count = 0;
  int64_t changes = -1;
  int32_t searches = 0;
  bool loaded = false;
  std::vector<int32_t> pairs;  // key, value, key, value...
  // When the keys lie close together: the answer of the halving for every
  // key from low on, so that a search is one look.
  struct Answer {
    int32_t value;
    int32_t found;
  };
  int64_t low = 0;
  std::vector<Answer> answers;
  // When they lie too far apart for that: the same answers by key in an
  // open-addressed table of at least twice as many slots as keys.
  struct Keyed {
    int32_t key;
    int32_t value;
    int32_t state;  // 0 empty slot, 1 found by the halving, 2 not found by it
  };
  std::vector<Keyed> keyed;
  int keyed_shift = 0;
  // Beside a keyed table, when the keys span at most kMostPresentBits: one
  // bit per key from present_low on, set for the keys of the range.  Most
  // keys looked up are not in the range, and the bit answers those from a
  // table a fraction of the keyed table's size.
  int64_t present_low = 0;
  std::vector<uint64_t> present;
};

// The slot where a key's search in a keyed table starts.
inline size_t keyed_slot(int32_t key, int shift) { return size_t((uint32_t(key) * 2654435769u) >> shift); }

constexpr int64_t kMostAnswers = int64_t(1) << 18;
constexpr int64_t kMostPresentBits = int64_t(1) << 23;

// The halving of the array over a copied range: the entry's value, or
// fallback when the halving meets no entry of the key.
int32_t halve(const int32_t* p, int32_t count, int32_t key, int32_t fallback, bool* found) {
  int32_t lo = 0, hi = count - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t k = p[size_t(mid) * 2];
    if (k == key) {
      *found = true;
      return p[size_t(mid) * 2 + 1];
    }
    if (k < key) lo = mid + 1;
    else hi = mid - 1;
  }
  *found = false;
  return fallback;
}

// The halving's answer for every key of the copy in a keyed table, for
// keys spread too far apart for a table by key from the lowest; none when
// the table would have more slots than that one may have entries.
void make_keyed_answers(MapRangeCopy& c) {
  size_t size = 16;
  int shift = 28;
  while (size < 2 * size_t(c.count)) size *= 2, --shift;
  if (int64_t(size) > kMostAnswers) return;
  c.keyed.assign(size, MapRangeCopy::Keyed{0, 0, 0});
  c.keyed_shift = shift;
  int64_t lo = c.pairs[0], hi = c.pairs[0];
  for (int32_t i = 1; i < c.count; ++i) {
    const int64_t k = c.pairs[size_t(i) * 2];
    lo = std::min(lo, k), hi = std::max(hi, k);
  }
  c.present.clear();
  if (hi - lo < kMostPresentBits) {
    c.present_low = lo;
    c.present.assign(size_t((hi - lo) / 64 + 1), 0);
    for (int32_t i = 0; i < c.count; ++i) {
      const uint64_t at = uint64_t(int64_t(c.pairs[size_t(i) * 2]) - lo);
      c.present[at >> 6] |= uint64_t(1) << (at & 63);
    }
  }
  const size_t mask = size - 1;
  for (int32_t i = 0; i < c.count; ++i) {
    const int32_t key = c.pairs[size_t(i) * 2];
    size_t k = keyed_slot(key, shift);
    while (c.keyed[k].state != 0 && c.keyed[k].key != key) k = (k + 1) & mask;
    MapRangeCopy::Keyed& slot = c.keyed[k];
    if (slot.state != 0) continue;  // a key met again answers as before
    bool found = false;
    slot.key = key;
    slot.value = halve(c.pairs.data(), c.count, key, 0, &found);
    slot.state = found ? 1 : 2;
  }
}

// Fills the copy's answers when its keys span at most spread times its
// entries (a cell's numbers are close together, with gaps) and the table
// stays within 2 MB.  Each key's answer is the halving's own, so a range whose keys
// repeat or stray out of order answers as it does when halved.
void make_answers(MapRangeCopy& c, int64_t spread = 8) {
  c.answers.clear();
  c.keyed.clear();
  c.present.clear();
  if (c.count <= 0) return;
  int64_t lo = c.pairs[0], hi = c.pairs[0];
  for (int32_t i = 1; i < c.count; ++i) {
    const int64_t k = c.pairs[size_t(i) * 2];
    lo = std::min(lo, k), hi = std::max(hi, k);
  }
  const int64_t span = hi - lo + 1;
  if (span > int64_t(c.count) * spread + 64 || span > kMostAnswers) {
    make_keyed_answers(c);
    return;
  }
  c.low = lo;
  c.answers.assign(size_t(span), MapRangeCopy::Answer{0, 0});
  for (int32_t i = 0; i < c.count; ++i) {
    const int32_t key = c.pairs[size_t(i) * 2];
    MapRangeCopy::Answer& a = c.answers[size_t(key - lo)];
    bool found = false;
    a.value = halve(c.pairs.data(), c.count, key, 0, &found);
    a.found = found ? 1 : 0;
  }
}
constexpr size_t kMapRangeCopies = 64;
MapRangeCopy map_range_copies[kMapRangeCopies];

// The copy of the range, or nullptr while it is searched in the array.
const MapRangeCopy* map_range_copy(int32_t map, int32_t first, int32_t count) {
  const int32_t serial = get_virtual_array_serial(map);
  const int64_t changes = virtual_array_change_count(map);
  const uint32_t h = (uint32_t(map) * 0x9e3779b1u) ^ (uint32_t(first) * 0x85ebca6bu) ^ uint32_t(count);
  MapRangeCopy& c = map_range_copies[(h >> 7) % kMapRangeCopies];
  if (c.map != map || c.serial != serial || c.changes != changes || c.first != first || c.count != count) {
    c.map = map, c.serial = serial, c.changes = changes, c.first = first, c.count = count;
    c.searches = 0;
    c.loaded = false;
  }
  if (c.loaded) return &c;
  // A copy costs about as much as 32 searches of one item each.
  if (int64_t(++c.searches) * 32 < count) return nullptr;
  if (int64_t(first) + count > number_of_items(map, "map_number")) return nullptr;
  c.pairs.resize(size_t(count) * 2);
  get_items(map, first, count, c.pairs.data(), count, "map_number");
  make_answers(c);
  c.loaded = true;
  return &c;
}

// The answer of a range copied into memory: from its table of answers where
// it has one, else by the same halving as in the array, so that the same
// entry is found.
template <class Copy>
int32_t answer_from_copy(const Copy& c, int32_t count, int32_t key, int32_t fallback) {
  if (!c.answers.empty()) {
    const uint64_t at = uint64_t(int64_t(key) - c.low);
    if (at >= c.answers.size()) return fallback;
    const MapRangeCopy::Answer& a = c.answers[size_t(at)];
    return a.found ? a.value : fallback;
  }
  if (!c.keyed.empty()) {
    // A key that is not in the range is never found by the halving.
    if (!c.present.empty()) {
      const uint64_t at = uint64_t(int64_t(key) - c.present_low);
      if ((at >> 6) >= c.present.size() || !(c.present[at >> 6] >> (at & 63) & 1)) return fallback;
    }
    const size_t mask = c.keyed.size() - 1;
    for (size_t k = keyed_slot(key, c.keyed_shift);; k = (k + 1) & mask) {
      const MapRangeCopy::Keyed& slot = c.keyed[k];
      if (slot.state == 0) return fallback;
      if (slot.key == key) return slot.state == 1 ? slot.value : fallback;
    }
  }
  bool found = false;
  return halve(c.pairs.data(), count, key, fallback, &found);
}

}  // namespace

int32_t map_number(int32_t key, int32_t fallback, int32_t map, int32_t first, int32_t count) {
  if (count <= 0 || map == 0) return fallback;
  if (const MapRangeCopy* c = map_range_copy(map, first, count)) {
    return answer_from_copy(*c, count, key, fallback);
  }
  int32_t lo = first, hi = first + count - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    int32_t pair[2];
    get_item(map, mid, pair, "map_number");
    if (pair[0] == key) return pair[1];
    if (pair[0] < key) lo = mid + 1;
    else hi = mid - 1;
  }
  return fallback;
}

int32_t translate_number(int32_t number, int kind, const subcell_stack& stack) {
  const int32_t map = map_of_kind(kind);
  if (number == 0 || stack.depth <= 0) return number;
  number += stack.entries[stack.depth].base;
  if (map == 0) return number;
  for (int n = stack.depth; n >= 0; --n) {
    const IN_STACK& e = stack.entries[n];
    int32_t first, count;
    range_of(e, kind, &first, &count);
    // A level without a range answers every number with itself.
    if (count <= 0) continue;
    number = map_number(number - e.base, number - e.base, map, first, count) + e.base;
  }
  return number;
}

bool numbers_only_shifted(int kind, const subcell_stack& stack) {
  if (map_of_kind(kind) == 0 || stack.depth <= 0) return true;
  for (int n = stack.depth; n >= 0; --n) {
    int32_t first, count;
    range_of(stack.entries[n], kind, &first, &count);
    if (count > 0) return false;
  }
  return true;
}

namespace {
void finish_item_numbers(POLYGON_HEADER* item, const subcell_stack& stack, int16_t* text_kind, int32_t* highest);

// An item's numbers translated up through the levels of its stack.
// `level_of(n, e)` gives the search of level n: called with a kind (0 poly,
// 1 node, 2 stamp), a key and a fallback it answers the key's number or the
// fallback, and it is false when it would answer every key with its
// fallback, which is the number itself, so that the level can be passed by.
template <class LevelOf>
void translate_through_levels(POLYGON_HEADER* item, const subcell_stack& stack, int16_t* text_kind,
                              int32_t* highest, LevelOf&& level_of) {
  const int depth = stack.depth < 0 ? 0 : stack.depth;
  const int32_t b_top = stack.depth < 0 ? 0 : stack.entries[depth].base;
  item->polygon_number += b_top;
  int32_t c = item->connection_number + b_top;
  int32_t d = item->node_number + b_top;
  bool stamped = item->stamp_number != 0;
  int32_t s = stamped ? item->stamp_number + b_top : 0;
  for (int n = depth; n >= 0 && stack.depth >= 0; --n) {
    const IN_STACK& e = stack.entries[n];
    const auto search = level_of(n, e);
    if (!search) continue;
    const int32_t c_level = search(0, c - e.base, c - e.base);
    c = c_level + e.base;
    d = search(1, d - e.base, d - e.base) + e.base;
    if (stamped) {
      s = search(2, c_level, s - e.base) + e.base;
    } else {
      const int32_t found = search(2, c_level, 0);
      if (found != 0) {
        s = found + e.base;
        stamped = true;
      }
    }
  }
  item->connection_number = c;
  item->node_number = d;
  item->stamp_number = s;
  finish_item_numbers(item, stack, text_kind, highest);
}

// A level searched in the map arrays, each range found again.
struct ArraySearch {
  const IN_STACK& e;
  const int32_t* maps;
  explicit operator bool() const { return true; }
  int32_t operator()(int k, int32_t key, int32_t fallback) const {
    static constexpr int kKinds[3] = {2, 1, 3};
    int32_t first, count;
    range_of(e, kKinds[k], &first, &count);
    return map_number(key, fallback, maps[k], first, count);
  }
};
}  // namespace

void translate_item_numbers(POLYGON_HEADER* item, const subcell_stack& stack, int16_t* text_kind, int32_t* highest) {
  // Maps in kind order poly (2), node (1), stamp (3).
  const int32_t maps[3] = {map_array(2), map_array(1), map_array(3)};
  translate_through_levels(item, stack, text_kind, highest,
                           [&](int, const IN_STACK& e) { return ArraySearch{e, maps}; });
}

namespace {

// What the translation of an item's numbers sets besides the numbers.
void finish_item_numbers(POLYGON_HEADER* item, const subcell_stack& stack, int16_t* text_kind, int32_t* highest) {
  const int depth = stack.depth < 0 ? 0 : stack.depth;
  item->carried_34 = int16_t(stack.depth < 0 ? 0 : stack.depth);
  if (stack.depth >= 0) {
    if (driver.program_kind == 1) {
      item->carried_26 = stack.entries[0].cell;
      item->place = 0;
    } else {
      item->carried_26 = stack.entries[depth].cell;
      item->place = stack.entries[depth].placement;
    }
  }
  if (highest && *highest < item->polygon_number) *highest = item->polygon_number;
  if (text_kind) {
    int16_t& k = *text_kind;
    const bool label_layer = item->layer > 0 && item->layer < layer_count() &&
                             loaded_rules.layers[size_t(item->layer)].net_label_kind != 0;
    if (!label_layer) {
      if (k == CHIP_LOCAL_NODE || k == CHIP_GLOBAL_NODE || k == CHIP_PIN) k = CHIP_ID;
      else if (k == NET_LIST_NODE || k == NET_LIST_PIN) k = NET_LIST_ID;
    }
    if (stack.depth > 0 && k == CHIP_LOCAL_NODE) k = CHIP_ID;
  }
}

}  // namespace

int32_t list_all_subcells(const CELL_RECORDS& cell, int32_t isub, const translation& placement, int32_t base,
                          int all) {
  const int32_t result = create_virtual_array("SUBCELLS", int(sizeof(SUBCELL_INSTANCE)));
  run_stack = subcell_stack{};
  readpsub(cell, isub, placement, base, result, all);
  return result;
}

namespace {

// The ranges of the stack's levels, resolved once for the many items read
// under the same levels.  A range is copied while the maps stay as they
// were (array, serial and change count of each); any change empties the
// copies and every level is resolved again.
struct HeldRange {
  int32_t count = 0;
  std::vector<int32_t> pairs;
  int64_t low = 0;
  std::vector<MapRangeCopy::Answer> answers;
  std::vector<MapRangeCopy::Keyed> keyed;
  int keyed_shift = 0;
  int64_t present_low = 0;
  std::vector<uint64_t> present;
};

struct HeldLevel {
  bool ready = false;
  bool none = false;  // no range of any kind: the level changes no number
  int32_t conn_maps[6] = {};
  // Per kind (poly, node, stamp): the copy, or null to search as
  // map_number does (no range, or a range past the array's end).
  const HeldRange* ranges[3] = {};
};

struct HeldMaps {
  int32_t map[3] = {-1, -1, -1};
  int32_t serial[3] = {};
  int64_t changes[3] = {};
  std::map<std::array<int32_t, 3>, std::unique_ptr<HeldRange>> ranges;
  int64_t bytes = 0;  // of the ranges held
  HeldLevel levels[kStackEntries];
  int walks = 0;              // the read walks under way, which change no map
  int32_t walk_maps[3] = {};  // the maps as the outermost of them found them
};

HeldMaps held;

// The copies held at most: past this they are dropped and made again.
constexpr int64_t kMostHeldBytes = int64_t(32) << 20;

void drop_held_ranges() {
  held.ranges.clear();
  held.bytes = 0;
  for (HeldLevel& l : held.levels) l.ready = false;
}

// The maps as this item sees them; a change drops what was held.
void check_held_maps(const int32_t* maps) {
  bool same = true;
  int32_t serial[3];
  int64_t changes[3];
  for (int k = 0; k < 3; ++k) {
    serial[k] = maps[k] ? get_virtual_array_serial(maps[k]) : 0;
    changes[k] = maps[k] ? virtual_array_change_count(maps[k]) : 0;
    if (maps[k] != held.map[k] || serial[k] != held.serial[k] || changes[k] != held.changes[k]) same = false;
  }
  if (same) return;
  drop_held_ranges();
  for (int k = 0; k < 3; ++k) held.map[k] = maps[k], held.serial[k] = serial[k], held.changes[k] = changes[k];
}

const HeldRange* held_range(int32_t map, int32_t first, int32_t count) {
  if (map == 0 || count <= 0) return nullptr;
  if (int64_t(first) + count > number_of_items(map, "map_number")) return nullptr;
  std::unique_ptr<HeldRange>& slot = held.ranges[{map, first, count}];
  if (!slot) {
    MapRangeCopy c;
    c.count = count;
    c.pairs.resize(size_t(count) * 2);
    get_items(map, first, count, c.pairs.data(), count, "map_number");
    // The held copies are bounded together, so each may spread wider.
    make_answers(c, 32);
    slot = std::make_unique<HeldRange>();
    slot->count = count;
    slot->pairs = std::move(c.pairs);
    slot->low = c.low;
    slot->answers = std::move(c.answers);
    slot->keyed = std::move(c.keyed);
    slot->keyed_shift = c.keyed_shift;
    slot->present_low = c.present_low;
    slot->present = std::move(c.present);
    held.bytes += int64_t(slot->pairs.size()) * 4 + int64_t(slot->answers.size()) * 8 +
                  int64_t(slot->keyed.size()) * int64_t(sizeof(MapRangeCopy::Keyed)) + int64_t(slot->present.size()) * 8;
  }
  return slot.get();
}

const HeldLevel& held_level(int n, const IN_STACK& e, const int32_t* maps) {
  HeldLevel& l = held.levels[n];
  if (l.ready && std::memcmp(l.conn_maps, e.conn_maps, sizeof l.conn_maps) == 0) return l;
  // Dropped before any range of this level is taken, so that none it takes
  // goes with them.
  if (held.bytes > kMostHeldBytes) drop_held_ranges();
  std::memcpy(l.conn_maps, e.conn_maps, sizeof l.conn_maps);
  l.none = true;
  for (int k = 0; k < 3; ++k) {
    l.ranges[k] = held_range(maps[k], e.conn_maps[2 * k], e.conn_maps[2 * k + 1]);
    if (e.conn_maps[2 * k + 1] > 0 && maps[k] != 0) l.none = false;
  }
  l.ready = true;
  return l;
}

// map_number over a level's range of kind k (0 poly, 1 node, 2 stamp).
inline int32_t held_number(const HeldLevel& l, int k, int32_t key, int32_t fallback, const int32_t* maps) {
  const int32_t count = l.conn_maps[2 * k + 1];
  if (count <= 0 || maps[k] == 0) return fallback;
  const HeldRange* r = l.ranges[k];
  if (!r) return map_number(key, fallback, maps[k], l.conn_maps[2 * k], count);
  return answer_from_copy(*r, count, key, fallback);
}

}  // namespace

// A level searched in the copies of its ranges held in memory.
namespace {
struct HeldSearch {
  const HeldLevel& l;
  const int32_t* maps;
  explicit operator bool() const { return !l.none; }
  int32_t operator()(int k, int32_t key, int32_t fallback) const { return held_number(l, k, key, fallback, maps); }
};
}  // namespace

void translate_read_item_numbers(POLYGON_HEADER* item, const subcell_stack& stack, int16_t* text_kind,
                                 int32_t* highest) {
  if (stack.depth < 0 || stack.depth >= kStackEntries) {
    translate_item_numbers(item, stack, text_kind, highest);
    return;
  }
  if (held.walks > 0) {
    const int32_t* maps = held.walk_maps;
    translate_through_levels(item, stack, text_kind, highest,
                             [&](int n, const IN_STACK& e) { return HeldSearch{held_level(n, e, maps), maps}; });
    return;
  }
  // Maps in kind order poly (2), node (1), stamp (3), as the levels hold them.
  const int32_t maps[3] = {map_array(2), map_array(1), map_array(3)};
  check_held_maps(maps);
  translate_through_levels(item, stack, text_kind, highest,
                           [&](int n, const IN_STACK& e) { return HeldSearch{held_level(n, e, maps), maps}; });
}

ReadWalkMaps::ReadWalkMaps() {
  if (held.walks++ > 0) return;
  const int32_t maps[3] = {map_array(2), map_array(1), map_array(3)};
  check_held_maps(maps);
  std::copy(maps, maps + 3, held.walk_maps);
}

ReadWalkMaps::~ReadWalkMaps() { --held.walks; }

void reset_transl() {
  run_stack = subcell_stack{};
  number_maps = NumberMaps{};
  for (MapRangeCopy& c : map_range_copies) c = MapRangeCopy{};
  drop_held_ranges();
  for (HeldLevel& l : held.levels) l = HeldLevel{};
  for (int k = 0; k < 3; ++k) held.map[k] = -1, held.serial[k] = 0, held.changes[k] = 0;
}

}  // namespace engine
