/*
 * Turns ID polygons into devices or bridges in two steps that must run in order. dodev1 fills a
 * touch group per component with pairs of touching connections; dodev2 walks the ID layer sorted
 * by connection, gathers the touching items into one shared list, tests counts and sizes, and
 * keeps what passes as candidates. A second loop measures these and hands devices to the output
 * hook or copies bridges to the device layer, while failures are counted, logged and copied to the
 * failure layer. Searches in sorted arrays remember their last answers in file-wide state, which
 * reset_devform clears.
 */
#include "verify/engine/rules/devform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "verify/engine/framework/boxes.h"
#include "verify/engine/framework/cell_driver.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/record_dumps.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/framework/show_filter.h"
#include "verify/engine/framework/ungroup.h"
#include "verify/engine/geometry/connect.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/geometry/layerfrac.h"
#include "verify/engine/geometry/refilter.h"
#include "verify/engine/rules/connassoc.h"
#include "verify/engine/rules/decide.h"
#include "verify/engine/rules/doact.h"
#include "verify/engine/rules/lenwidth.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/nodenames.h"
#include "verify/engine/rules/prlist.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace rf = formats::rulefile;

DeviceFormSettings device_form_settings;

namespace {

// The pair records of the touch groups: (ID connection, item connection).
struct TouchPair {
  // Pairs are read from and written to the group arrays as raw items, so the order and size of
  // these two fields must match the items stored there.
  int32_t id, item;
};

// Counts of the run so far: failed goes up with each reported failure, detailed only with those
// written out in the log, and warned keeps the notice about the log limit from being printed
// twice.
struct FormState {
  int32_t failed = 0;
  int32_t detailed = 0;
  bool warned = false;
  int16_t banner_counter = 0;
};
FormState state;

// Binary-search memory of getconna, gettbyco and getbycon: the array it was
// built on (serial and change count), the range asked, the last key found
// with its answer, and the last key missed.
struct SearchMemory {
  // The start values match no real search: with array 0 and serial -1 the first call of same
  // rebinds the memory before an answer is taken from it.
  int32_t array = 0, serial = -1;
  int64_t changes = -1;
  int32_t first = 0, last = 0;
  int32_t found_key = 0;
  IndexRange found{};
  bool has_found = false;
  int32_t missed_key = 0;
  bool has_missed = false;
  // The keys of items first to last, read once the array as it stands has
  // been searched often enough to repay reading it whole.
  int32_t searches = 0;
  // Empty until the eighth search; afterwards keys[0] belongs to item first, not to item 0 of the
  // array.
  std::vector<int32_t> keys;
  // The key of item i: from the keys read, or from the array.
  template <class Read>
  int32_t key(int32_t i, Read read) const {
    // Both sources give the same key; the one in memory saves a runtime call per probe. A read
    // callback therefore may not run at all, and callers must not count on its side effects.
    return keys.empty() ? read(i) : keys[size_t(i - first)];
  }
  // Counts one search; reads the keys (the int32 at offset in items of
  // size bytes) on the eighth.
  void count_search(int32_t size, int offset, const char* where) {
    constexpr int32_t kSearchesBeforeKeys = 8;
    // The test is for equality, so the keys are loaded once, on search 8, and not again on search
    // 9. The counter starts over when same rebinds the memory to another array, range or state.
    if (++searches != kSearchesBeforeKeys || last < first) return;
    constexpr int32_t kRun = 1024;
    std::vector<uint8_t> run(size_t(kRun) * size_t(size));
    keys.resize(size_t(last - first + 1));
    // Reads in runs of 1024 items to keep the buffer small: a range of 3000 items takes runs of
    // 1024, 1024 and 952.
    for (int32_t at = first; at <= last; at += kRun) {
      const int32_t n = std::min(kRun, last - at + 1);
      runtime::get_items(array, at, n, run.data(), n, where);
      for (int32_t k = 0; k < n; ++k) std::memcpy(&keys[size_t(at - first + k)], run.data() + size_t(k) * size_t(size) + offset, 4);
    }
  }
  // Tells whether the remembered answers still hold. On a difference it also clears everything and
  // binds the memory to the new array and range, so has_found, has_missed and keys may be used
  // after either result. The change count catches edits made in place, which leave array number
  // and serial alike.
  bool same(int32_t a, int32_t f, int32_t l) {
    const int32_t s = runtime::get_virtual_array_serial(a);
    const int64_t c = runtime::virtual_array_change_count(a);
    if (a == array && s == serial && c == changes && f == first && l == last) return true;
    *this = SearchMemory{};
    array = a, serial = s, changes = c, first = f, last = l;
    return false;
  }
};
// One memory per kind of search, so that looking up polygons between two lookups of names does not
// throw away the remembered answers of either.
SearchMemory conna_memory, tbyco_memory, bycon_memory;

// Layer 0 stands for an absent layer, and the number of entries is itself out of range.
bool valid_layer(int32_t layer) { return layer > 0 && layer < layer_status_entries(); }

// Clamped because the count bounds loops over arrays of kMaxComponents entries, such as the
// components of a candidate; a bad count in the rule data cannot run past them.
int component_count(const rf::Action& a) { return std::clamp<int>(a.i16(rf::act::kTerminalCount), 0, kMaxComponents); }
int component_offset(int k) { return rf::act::terminal(k); }
// Component 0 is the ID layer itself; components from 1 up come from the terminal records of the
// action. The measuring functions rely on this numbering.
int16_t component_layer(const rf::Action& a, int k) {
  return k == 0 ? a.in_layer_1 : a.i16(component_offset(k) + rf::act::kTermLayer);
}

bool tracing() { return device_form_settings.trace && runtime::get_debug_stream() != 0; }

double user_to_database(double user) { return user * input_pass.input_scale; }
// The inverse of user_to_database; with a scale of 0 the value is returned unscaled instead of
// being divided by zero.
double database_to_user(double value) { return input_pass.input_scale != 0 ? value / input_pass.input_scale : value; }

// Rounds half away from zero without the 32-bit limit's stop (limits of 0
// stay 0).
int64_t rounded(double value) { return int64_t(value < 0 ? std::ceil(value - 0.5) : std::floor(value + 0.5)); }

// The skip and danger marks of both steps; true when the step does nothing
// in this cell.
bool mark_device_outputs(const rf::Action& a) {
  const int32_t outputs[2] = {a.out_layer, a.out_layer_2};
  // For program kind 1, a cell below the top cell whose record has subcircuit number 0 forms no
  // devices: its outputs are marked skipped, their danger marks are left as they were, and the
  // caller returns at once.
  if (driver.program_kind == 1 && driver.current_cell != driver.top_cell && input_pass.CELLS) {
    const CELL_RECORDS cell = get_cell_record(driver.current_cell, "dodev--1");
    if (cell.subcircuit_number == 0) {
      for (int32_t o : outputs)
        if (valid_layer(o)) layer_status(o).skipped = 1;
      return true;
    }
  }
  const int32_t id = a.in_layer_1;
  bool danger = valid_layer(id) && layer_status(id).danger;
  bool skip = valid_layer(id) && layer_status(id).skipped;
  // Danger on one input is enough, so the loop ends at the first component layer that has it.
  for (int k = 1; k <= component_count(a) && !danger; ++k) {
    const int32_t l = component_layer(a, k);
    if (!valid_layer(l)) continue;
    danger = layer_status(l).danger != 0;
    skip = skip || layer_status(l).skipped;
  }
  // An output that is flattened in this cell cannot be used while an input is in danger, so both
  // outputs get the skipped mark.
  if (danger)
    for (int32_t o : outputs)
      if (o > 0 && is_flattened_for_layer(driver.current_cell, o)) skip = true;
  for (int32_t o : outputs) {
    if (!valid_layer(o)) continue;
    layer_status(o).danger = danger ? 1 : 0;
    layer_status(o).skipped = skip ? 1 : 0;
  }
  // False even when skip was set above: the marks then only describe the outputs, and the step
  // itself still runs.
  return false;
}

// Appends a polygon of the source layer to the target layer's polygon form,
// making that form when the layer has none; the line forms of the target no
// longer hold and go.
void append_polygon(const POLYGON_LIST& polygon, int32_t source_layer, int32_t target_layer, const char* where) {
  if (!valid_layer(target_layer)) return;
  LAYER_STATUS& t = layer_status(target_layer);
  // A target that so far has lines or vertices but no polygons is converted first, so that its
  // existing figures are kept beside the new polygon. New arrays are made only when that yields
  // none.
  if (!t.Poly && (t.FL || t.Vert)) prepare_vertices(target_layer, where);
  if (!t.Poly) {
    t.Poly = create_layer_array(target_layer, "POLY_", kPolygonListBytes, 1, where);
    t.Chai = create_layer_array(target_layer, "CHAIN_", sizeof(CHAIN_LIST), 1, where);
    t.Vert = create_layer_array(target_layer, "VERT_", kVertexTypeBytes, 1, where);
  }
  const LAYER_STATUS& s = layer_status(source_layer);
  PolygonCopy c;
  c.source = polygon;
  c.source_chains = s.Chai;
  c.source_vertices = s.Vert;
  c.polygons = t.Poly;
  c.chains = t.Chai;
  c.vertices = t.Vert;
  c.new_layer = int16_t(target_layer);
  copypoly(c);
  // The lines no longer match the polygons once one is added, so they are released and the status
  // is set to say that the polygon form is the valid one.
  if (t.FL) runtime::release_virtual_array_and_clear(&t.FL, where);
  t.line_state = NO_LINES;
  t.polygon_kind = POLYGONS;
  t.vertex_state = FINISHED;
  t.polygon_count = runtime::number_of_items(t.Poly, where);
  t.angles_set = 0;
  // The new polygon went to the end of the list, which may break the order by connection; clearing
  // this mark makes sort_layer_by_connection sort again.
  t.device_measure = 0;
}

// A cursor over one component's sorted touch pairs.
struct PairCursor {
  // The cursor only moves forward, so the connections must be asked for in ascending order. dodev2
  // meets this by walking the ID layer sorted by connection.
  int32_t array = 0;
  int32_t size = 0;
  int32_t at = 0;
  TouchPair pair(int32_t i) const {
    TouchPair p;
    runtime::get_item(array, i, &p, "dodev2--cursor");
    return p;
  }
  // Moves to the first pair whose ID connection is not below the number.
  void seek(int32_t number) {
    // Tries the current pair first, which is the usual hit, then searches the rest by halves. With
    // ID connections 3, 3, 5, 9 and at = 0, seek(5) probes items 2 and 1 and stops at 2.
    if (at >= size || pair(at).id >= number) return;
    int32_t lo = at + 1, hi = size;
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (pair(mid).id < number) lo = mid + 1;
      else hi = mid;
    }
    at = lo;
  }
  // The item connections of the pairs with this ID connection, in order.
  template <class Visit>
  void take(int32_t number, Visit visit) {
    // Leaves the cursor behind the run it visited, so a second take of the same number visits
    // nothing. A number without pairs also visits nothing and leaves the cursor at the next larger
    // one.
    seek(number);
    for (; at < size; ++at) {
      const TouchPair p = pair(at);
      if (p.id != number) break;
      visit(p.item);
    }
  }
};

// Sorts a touch group by (ID, item) and drops repeated pairs, once per cell.
void sort_touch_group(TouchCount& g) {
  // dodev1 clears the sorted mark when it adds pairs, so several actions that share a group pay
  // for one sort.
  if (g.sorted || !g.group) return;
  const int32_t n = runtime::number_of_items(g.group, "dodev2--sort");
  if (n > 1) {
    std::vector<TouchPair> p(static_cast<size_t>(n));
    runtime::get_items(g.group, 0, n, p.data(), n, "dodev2--sort");
    std::sort(p.begin(), p.end(), [](const TouchPair& x, const TouchPair& y) {
      return x.id != y.id ? x.id < y.id : x.item < y.item;
    });
    // Two connections may be recorded as touching more than once, but must count as one item in
    // the touch limits of dodev2. The pairs (7,4), (7,2), (7,4) become (7,2), (7,4).
    p.erase(std::unique(p.begin(), p.end(), [](const TouchPair& x, const TouchPair& y) {
              return x.id == y.id && x.item == y.item;
            }),
            p.end());
    // The array is emptied and refilled in place, so its number in the touch group stays valid.
    runtime::cut_back_virtual_array(g.group, 0, "dodev2--sort");
    runtime::add_items(g.group, int32_t(p.size()), p.data(), "dodev2--sort");
  }
  g.sorted = 1;
}

// Finds the touch group through the serial number in the terminal record and stops the run if it
// is out of range. The pointer goes into a vector, so it must not be kept across anything that
// resizes touch_counts.
TouchCount* touch_group_of(const rf::Action& a, int k, const char* where) {
  const int index = a.i16(component_offset(k) + rf::act::kTermSerial);
  if (index < 0 || size_t(index) >= rule_load.touch_counts.size())
    runtime::abort_run("Internal error %s, touch index %d", where, index);
  return &rule_load.touch_counts[size_t(index)];
}

int32_t comp_at(int32_t comp_list, int32_t index) {
  int32_t v;
  runtime::get_item(comp_list, index, &v, "dodev2--comp");
  return v;
}

// The connections of component k of the candidate (k = 0: the ID polygon).
void component_items(const DEV_CANDIDATE& c, int k, int32_t* first, int32_t* count) {
  // The ID polygon is a list of one item, which lets the measures treat it like any component; the
  // real components are stored one place lower, component 1 in components[0].
  if (k == 0) {
    *first = c.id_index;
    *count = 1;
    return;
  }
  *first = c.components[k - 1].first;
  *count = c.components[k - 1].count;
}

// Every polygon of the layer's polygon list with the connection.
template <class Visit>
void polygons_of_connection(int32_t layer, int32_t connection, const char* where, Visit visit) {
  const LAYER_STATUS& s = layer_status(layer);
  // The search needs a list sorted by connection, so sort_layer_by_connection must have run on
  // this layer. The range 0 to -1 means the whole list. Finding nothing is an internal error,
  // since the connection was recorded from figures of this same layer.
  const IndexRange r = getbycon(s.Poly, connection, 0, -1);
  if (r.count == 0) runtime::abort_run("Internal error %s, connection %ld not found.", where, long(connection));
  for (int32_t i = 0; i < r.count; ++i) {
    POLYGON_LIST p;
    runtime::get_item(s.Poly, r.first + i, &p, where);
    visit(p);
  }
}

// device_measure serves as the mark that the polygon list is in order of connection; while it is
// set, the sort is skipped.
void sort_layer_by_connection(int32_t layer) {
  LAYER_STATUS& s = layer_status(layer);
  if (s.device_measure || !s.Poly) return;
  runtime::sort_polygons_by_connect(s.Poly);
  s.device_measure = 1;
}

POLYGON_INSTANCE instance_of(const POLYGON_LIST& p) {
  POLYGON_INSTANCE i;
  // Relies on a polygon list item beginning with the same bytes as a polygon instance; a change to
  // the layout of either record must keep that.
  std::memcpy(&i, &p, sizeof i);
  return i;
}

// The reason of a candidate that fails one to three size tests, into out.
void constraint_reason(double length, double width, const char* const* failed, int count, char* out, size_t size) {
  // A width of 0 is shown as a ratio of 0 instead of being divided by. With two failed tests the
  // text ends, for example, in "does not meet width or length constraints."
  const double ratio = width != 0 ? length / width : 0.0;
  char prefix[200];
  std::snprintf(prefix, sizeof prefix, "ID polygon (L=%lg, W=%lg, L/W=%lg) does not meet", database_to_user(length),
                database_to_user(width), ratio);
  if (count == 1)
    std::snprintf(out, size, "%s %s constraint.", prefix, failed[0]);
  else if (count == 2)
    std::snprintf(out, size, "%s %s or %s constraints.", prefix, failed[0], failed[1]);
  else
    std::snprintf(out, size, "%s %s, %s or %s constraints.", prefix, failed[0], failed[1], failed[2]);
}

// Both limits are part of the range.
bool within(double value, double least, double greatest) { return value >= least && value <= greatest; }

// An ID polygon of the layer's own figures, that may form a device.
bool forms_devices(const POLYGON_LIST& p, bool any_place = false) {
  // any_place lifts the demand that the figure lies in the cell itself; the tests on from_device
  // and text_number hold in either case.
  return p.from_device != 1 && (any_place || p.header.place == 0) && p.text_number == 0;
}

// The ID polygons a candidate stands for: its own, or all the polygons of
// its connection when the engine holds its ID figure as several.
std::vector<POLYGON_LIST> id_polygons(int32_t id_layer, const DEV_CANDIDATE& c, bool any_place = false) {
  // A single polygon leaves the group count at the 0 it was cleared to, and the copy held by the
  // candidate is enough.
  if (c.group_count <= 1) return {c.polygon};
  std::vector<POLYGON_LIST> out;
  const int32_t list = layer_status(id_layer).Poly;
  for (int32_t k = 0; k < c.group_count; ++k) {
    POLYGON_LIST p;
    runtime::get_item(list, c.group_first + k, &p, "id_polygons--1");
    // The group covers the whole run of list items with the connection, including those that form
    // no device, so the test made when the candidate was built is made again here. The positions
    // hold only as long as the ID list is not sorted or changed.
    if (forms_devices(p, any_place)) out.push_back(p);
  }
  return out;
}

}  // namespace

// ---- Searches ---------------------------------------------------------------------------------------

int32_t getconna(int32_t associations, int32_t connection, CONNECTION_ASSOCIATION* out) {
  // Looks up a connection by halves, so the associations must be in ascending order of connection
  // with no duplicates. Returns the index of the record, or -1 with *out cleared when the array is
  // 0, empty or lacks the connection.
  SearchMemory& m = conna_memory;
  const int32_t n = associations ? runtime::number_of_items(associations, "getconna--1") : 0;
  auto miss = [&] {
    if (out) *out = CONNECTION_ASSOCIATION{};
    return int32_t(-1);
  };
  if (n == 0) return miss();
  if (m.same(associations, 0, n - 1)) {
    // Repeated questions for one connection are common; a hit costs one read, and none if the
    // caller wants only the index. The record is read afresh rather than kept.
    if (m.has_found && m.found_key == connection) {
      if (out) runtime::get_item(associations, m.found.first, out, "getconna--2");
      return m.found.first;
    }
    if (m.has_missed && m.missed_key == connection) return miss();
  }
  m.count_search(int32_t(sizeof(CONNECTION_ASSOCIATION)), 0, "getconna--5");
  int32_t lo = 0, hi = n;
  // The last hit splits the array: with key 40 found at item 6 of 10, a search for 70 looks at
  // items 7 to 9 only, and one for 20 at items 0 to 5.
  if (m.has_found) {
    if (connection > m.found_key) lo = m.found.first + 1;
    else hi = m.found.first;
  }
  CONNECTION_ASSOCIATION rec{};
  auto read = [&](int32_t i) {
    runtime::get_item(associations, i, &rec, "getconna--3");
    return rec.connection;
  };
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (m.key(mid, read) < connection) lo = mid + 1;
    else hi = mid;
  }
  // Reads the item once more, because the last probe need not have been item lo, and once the keys
  // are held in memory the probes do not fill rec at all.
  if (lo < n) runtime::get_item(associations, lo, &rec, "getconna--4");
  if (lo >= n || rec.connection != connection) {
    m.has_missed = true;
    m.missed_key = connection;
    return miss();
  }
  m.has_found = true;
  m.found_key = connection;
  m.found = IndexRange{lo, 1};
  if (out) *out = rec;
  return lo;
}

namespace {

// The run of items whose int32 at `offset` equals the key, in [first, last].
IndexRange search_run(SearchMemory& m, int32_t array, int offset, int32_t key, int32_t first, int32_t last,
                      const char* where) {
  const int32_t n = array ? runtime::number_of_items(array, where) : 0;
  if (n == 0) return IndexRange{};
  // A last of -1, or one beyond the end, means up to the end of the array, and a negative first
  // means from its start. This is done before the memory is compared, so different ways to ask for
  // the whole array share one memory.
  if (last < 0 || last >= n) last = n - 1;
  if (first < 0) first = 0;
  if (first > last) return IndexRange{};
  if (m.same(array, first, last)) {
    if (m.has_found && m.found_key == key) return m.found;
    if (m.has_missed && m.missed_key == key) return IndexRange{};
  }
  const int size = runtime::item_size(array, where);
  uint8_t buffer[128];
  // Items are read whole into a fixed buffer, so the run stops if they do not fit or if the key
  // would reach past the end of the item.
  if (size > int(sizeof buffer) || offset + 4 > size) runtime::abort_run("Internal error %s, item size %d", where, size);
  m.count_search(size, offset, where);
  auto read = [&](int32_t i) {
    runtime::get_item(array, i, buffer, where);
    int32_t v;
    std::memcpy(&v, buffer + offset, 4);
    return v;
  };
  auto key_at = [&](int32_t i) { return m.key(i, read); };
  int32_t lo = first, hi = last + 1;
  if (m.has_found) {
    // A larger key can only lie behind the whole remembered run: after a run of 3 found at item 4,
    // the search starts at item 7.
    if (key > m.found_key) lo = std::max(lo, m.found.first + m.found.count);
    else hi = std::min(hi, m.found.first);
  }
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (key_at(mid) < key) lo = mid + 1;
    else hi = mid;
  }
  // The bound is tested first, so that no key is read past the range when every key is smaller
  // than the one asked for.
  if (lo > last || key_at(lo) != key) {
    m.has_missed = true;
    m.missed_key = key;
    return IndexRange{};
  }
  // The search by halves ends on the first equal key; the run is then followed item by item to its
  // end, since equal keys lie together in a sorted array.
  int32_t end = lo + 1;
  while (end <= last && key_at(end) == key) ++end;
  m.has_found = true;
  m.found_key = key;
  m.found = IndexRange{lo, end - lo};
  return m.found;
}

}  // namespace

// The names must be in ascending order of connection, which is the int32 at the start of the item.
// A count of 0 in the result means none was found.
IndexRange gettbyco(int32_t connection_names, int32_t connection, int32_t first, int32_t last) {
  return search_run(tbyco_memory, connection_names, 0, connection, first, last, "gettbyco--1");
}

// The offset is taken in the polygon header, which works because the header opens the polygon
// record. The list must be sorted by connection.
IndexRange getbycon(int32_t polygons, int32_t connection, int32_t first, int32_t last) {
  return search_run(bycon_memory, polygons, offsetof(POLYGON_HEADER, connection_number), connection, first, last,
                    "getbycon--1");
}

// Sorts in place by node, then by connection, and tells whether anything moved. After a swap it
// steps back one place to let the smaller part sink: nodes 5, 2, 3 become 2, 5, 3 and then 2, 3,
// 5. Equal parts are not swapped, and fewer than two parts return false.
bool sort_parts_by_node(int32_t count, DEVICE_PART_ENTRY* parts) {
  bool moved = false;
  auto after = [](const DEVICE_PART_ENTRY& x, const DEVICE_PART_ENTRY& y) {
    if (x.association.node != y.association.node) return x.association.node > y.association.node;
    return x.association.connection > y.association.connection;
  };
  for (int32_t i = 0; i + 1 < count;) {
    if (after(parts[i], parts[i + 1])) {
      std::swap(parts[i], parts[i + 1]);
      moved = true;
      if (i > 0) {
        --i;
        continue;
      }
    }
    ++i;
  }
  return moved;
}

// ---- Failures and formed bridges ----------------------------------------------------------------------

void report_device_error(const POLYGON_LIST& polygon, int32_t id_layer, int32_t failure_layer, const char* reason,
                         const char* where) {
  const int32_t limit = run_options.log_bad_devices;
  const int32_t box[4] = {polygon.left, polygon.right, polygon.top, polygon.bottom};
  // A limit of 0 turns the details off, and polygons that the display filter rejects are not
  // detailed and do not use up the limit.
  bool detail = limit > 0 && passes_show_filter(dispatch.display_filter, 0, 0, box, nullptr);
  // With a limit of 2, the first two failures are detailed, the third prints the warning, and
  // later ones add nothing to the log here. Counting and copying to the failure layer go on
  // regardless.
  if (detail && state.detailed >= limit) {
    if (!state.warned) {
      runtime::print_warning_banner(&state.banner_counter);
      runtime::print_wrapped_text(1, runtime::run.log_stream,
                                  "More than %d ID polygons failed to form devices.  Only the first %d will be "
                                  "detailed in the log file.\n",
                                  int(limit), int(limit));
      state.warned = true;
    }
    detail = false;
  }
  if (tracing()) {
    runtime::print_log("Device error from %s\n", where);
    runtime::print_log("Polygon serial number %d, connection %d\n", int(polygon.header.polygon_number),
                       int(polygon.header.connection_number));
    const LAYER_STATUS& s = layer_status(id_layer);
    print_polygon(instance_of(polygon), s.Chai, s.Vert, 0, "");
  }
  if (detail) {
    // The sum is made in 64 bits because two large 32-bit coordinates could overflow before the
    // division.
    const int32_t cx = int32_t((int64_t(polygon.left) + polygon.right) / 2);
    const int32_t cy = int32_t((int64_t(polygon.top) + polygon.bottom) / 2);
    runtime::print_log("ID polygon on layer %s at %s\n   Node: %s Connection %s:\n  does not form a valid device.\n",
                       format_layer_name(id_layer), format_point(cx, cy),
                       runtime::format_long_commas(polygon.header.node_number),
                       runtime::format_long_commas(polygon.header.connection_number));
    if (reason && *reason)
      runtime::print_wrapped_text(0, runtime::run.log_stream, "%s", reason);
    else
      runtime::print_log("%s", where);
    runtime::print_log("\n");
    ++state.detailed;
  }
  // Counted whether or not it was detailed, so that get_device_error_count gives the full number.
  ++state.failed;
  if (failure_layer > 0) append_polygon(polygon, id_layer, failure_layer, where);
}

// The counterpart of report_device_error for figures that passed: they are copied to the device
// layer, and a layer of 0 means that no such output is wanted.
void copy_formed_id_polygon(const POLYGON_LIST& polygon, int32_t id_layer, int32_t device_layer, const char* where) {
  if (tracing()) {
    runtime::print_log("Valid device from %s\n", where);
    runtime::print_log("Polygon serial number %d, connection %d\n", int(polygon.header.polygon_number),
                       int(polygon.header.connection_number));
  }
  if (device_layer > 0) append_polygon(polygon, id_layer, device_layer, where);
}

namespace {

// A candidate that forms no device: reported once, each of its ID polygons
// copied to the failure layer.
void report_candidate_error(const DEV_CANDIDATE& c, int32_t id_layer, int32_t failure_layer, const char* reason,
                            const char* where, bool any_place = false) {
  if (c.group_count <= 1) {
    report_device_error(c.polygon, id_layer, failure_layer, reason, where);
    return;
  }
  // Layer 0 holds back the copy in this call: the polygon of a grouped candidate carries the box
  // around all its pieces but only the chains of the first one. The pieces are then copied one by
  // one, while the failure counts once.
  report_device_error(c.polygon, id_layer, 0, reason, where);
  if (failure_layer > 0)
    for (const POLYGON_LIST& piece : id_polygons(id_layer, c, any_place))
      append_polygon(piece, id_layer, failure_layer, where);
}

}  // namespace

int32_t get_device_error_count() { return state.failed; }

// ---- Measures ---------------------------------------------------------------------------------------

int measure_component(int32_t comp_list, int component, const rf::Action& action, const DEV_CANDIDATE& candidate,
                      int exactly_one, double* area, double* perimeter, COMPONENT_SUMMARY* summary, int32_t* first,
                      int32_t* count, int32_t polygons) {
  // Adds up area and perimeter over all the polygons of the component's connections. Returns 0,
  // leaving the outputs untouched, when the layer has no vertices, the component has no items, or
  // exactly_one is set and there are several.
  const int32_t layer = component_layer(action, component);
  if (!valid_layer(layer) || !prepare_vertices(layer, "measure_component")) {
    if (tracing()) runtime::print_log("No vertices for alay=%s\n", valid_layer(layer) ? get_layer_name(layer) : "");
    return 0;
  }
  int32_t items_first = 0, items = 0;
  component_items(candidate, component, &items_first, &items);
  if (items <= 0) {
    if (tracing())
      runtime::print_log("No components for comp %d, layer alay=%s\n", component, get_layer_name(layer));
    return 0;
  }
  // Items are connections, not polygons: one connection drawn as three polygons passes this test
  // and adds 3 to the count in the summary.
  if (exactly_one && items > 1) {
    if (tracing())
      runtime::print_log("%d components (exactly 1 required) for comp %d, layer alay=%s\n", int(items), component,
                         get_layer_name(layer));
    return 0;
  }
  // Refiltering and sorting come before the polygon loop, since the search by connection needs the
  // final, sorted list.
  refilter_layer(layer);
  sort_layer_by_connection(layer);
  // Starts from the empty box, so that the first polygon sets all four sides.
  COMPONENT_SUMMARY sums{0, 0, 0, kEmptyBox[0], kEmptyBox[1], kEmptyBox[2], kEmptyBox[3]};
  const int32_t polygon_first = polygons ? runtime::number_of_items(polygons, "measure_component--1") : 0;
  const LAYER_STATUS& s = layer_status(layer);
  for (int32_t i = 0; i < items; ++i) {
    const int32_t connection = comp_at(comp_list, items_first + i);
    polygons_of_connection(layer, connection, "dodev2--4", [&](const POLYGON_LIST& p) {
      const POLYGON_INSTANCE instance = instance_of(p);
      // The absolute value keeps a polygon with a negative area from reducing the sum.
      sums.area += std::fabs(polyarea(instance, s.Chai, s.Vert, 0, "measure_component--2"));
      sums.perimeter += polyperi(instance, 1, s.Chai, s.Vert, "measure_component--3");
      ++sums.count;
      const int32_t l = p.left, r = p.right, t = p.top, b = p.bottom;
      if (l < sums.left) sums.left = l;
      if (r > sums.right) sums.right = r;
      if (t > sums.top) sums.top = t;
      if (b < sums.bottom) sums.bottom = b;
      if (polygons) runtime::add_item(polygons, &p, "measure_component--4");
    });
  }
  if (area) *area = sums.area;
  if (perimeter) *perimeter = sums.perimeter;
  if (summary) *summary = sums;
  // The range refers to the caller's polygon array, which may already hold items of earlier calls;
  // with no array both values are 0.
  if (first) *first = polygons ? polygon_first : 0;
  if (count) *count = polygons ? runtime::number_of_items(polygons, "measure_component--5") - polygon_first : 0;
  return 1;
}

int measure_length_width(int32_t comp_list, int first, int second, const rf::Action& action, DEV_CANDIDATE& candidate,
                         int record) {
  // Both numbers must name real components from 1 up; the ID polygon, component 0, cannot serve as
  // a side of the measure.
  if (first < 1 || second < 1 || first > component_count(action) || second > component_count(action)) return 0;
  const int32_t layer_1 = component_layer(action, first), layer_2 = component_layer(action, second);
  if (!valid_layer(layer_1) || !valid_layer(layer_2)) return 0;
  if (!prepare_vertices(layer_1, "measure_length_width") || !prepare_vertices(layer_2, "measure_length_width"))
    return 0;
  int32_t f1 = 0, n1 = 0, f2 = 0, n2 = 0;
  component_items(candidate, first, &f1, &n1);
  component_items(candidate, second, &f2, &n2);
  int32_t c1 = 0, c2 = 0;
  // The measure needs exactly two connections. Two different components must supply one each; when
  // both numbers name the same component, that component must supply both. Other counts make the
  // length and width undefined, and the result is 0.
  if (first != second) {
    if (n1 != 1 || n2 != 1) return 0;
    c1 = comp_at(comp_list, f1);
    c2 = comp_at(comp_list, f2);
  } else {
    if (n1 != 2) return 0;
    c1 = comp_at(comp_list, f1);
    c2 = comp_at(comp_list, f1 + 1);
  }
  // Adding one half before cutting off rounds to the nearest database unit: at a scale of 1000, a
  // tolerance of 0.0026 becomes 2.6 and then 3.
  const int32_t tolerance = int32_t(user_to_database(action.f64(rf::act::kWidthTolerance)) + 0.5);
  const LENWIDTH_RESULT r = lenwidth_of_polygons(action.in_layer_1, id_polygons(action.in_layer_1, candidate),
                                                  layer_1, layer_2, c1, c2, tolerance);
  candidate.length = r.length;
  candidate.width = r.width;
  candidate.lenwidth_flag = r.flag;
  // The measured mark is set only for a real result; a return of 1 with length and width both 0
  // leaves it clear.
  if (record && (r.length != 0 || r.width != 0)) candidate.measured |= 1;
  return 1;
}

// ---- The two steps ----------------------------------------------------------------------------------

void dodev1(const rf::Action& a) {
  if (mark_device_outputs(a)) return;
  const int32_t id = a.in_layer_1;
  if (!valid_layer(id) || !prepare_layer(id, 3)) return;
  for (int k = 1; k <= component_count(a); ++k) {
    const int32_t layer = component_layer(a, k);
    if (!valid_layer(layer) || !prepare_layer(layer, 3)) continue;
    TouchCount* g = touch_group_of(a, k, "dodev1--1");
    // The groups must have been created before this step; here they are only filled.
    if (!g->group) runtime::abort_run("Internal error dodev1--2");
    const int across = a.u8(component_offset(k) + rf::act::kTermGiven) == 1 ? 1 : 0;
    // Only the ID polygons of the cell itself form devices here.
    const LAYER_STATUS& ids = layer_status(id);
    const int32_t id_lines = ids.mainFL ? ids.mainFL : ids.FL;
    const LAYER_STATUS& items = layer_status(layer);
    find_touching(id_lines, items.FL ? items.FL : items.mainFL, g->group, across, nullptr, "dodev1");
    // New pairs were appended behind the old ones, so the next reader has to sort the group again;
    // without this dodev2 would search it as if it were in order.
    g->sorted = 0;
  }
}

void dodev2(const rf::Action& a) {
  if (mark_device_outputs(a)) return;
  const int32_t id = a.in_layer_1, failure = a.out_layer, device = a.out_layer_2;
  const bool bridge = a.opcode == rf::kBRIDGE2;
  // The checker's bridges are every figure of the top cell's bridge layer,
  // wherever drawn; the extractor's devices the cell's own figures.
  const bool any_place = forms_whole_bridges(a);
  if (!valid_layer(id) || !prepare_vertices(id, "dodev2")) return;
  // The ID polygons are copied into the candidates; the layer is settled
  // (refiltered, sorted) before, so that their chains stay where they are.
  refilter_layer(id);
  // Asked again because refiltering has changed the layer; the step goes on only if it still has
  // vertices.
  if (!prepare_vertices(id, "dodev2")) return;
  int32_t bridge_tolerance = 0, bridge_parameter = 0;
  if (bridge) {
    set_vertex_types(id);
    bridge_tolerance = int32_t(user_to_database(a.f64(rf::act::kPointTolerance)));
    bridge_parameter = int32_t(rounded(user_to_database(a.f64(rf::act::kPostTolerance))));
  }
  // Puts polygons of one connection next to each other and the connections in ascending order. The
  // grouping loop and the forward-only cursors below both depend on it.
  sort_layer_by_connection(id);
  if (a.u8(rf::act::kHasLabeledPins) && input_pass.CELLS && driver.TEXT_CONNECTIONS) {
    CELL_RECORDS cell = get_cell_record(driver.current_cell, "dodev2--1");
    // A count of -1 means the connection names of this cell have not been gathered yet. The first
    // action that needs them stores their start and count in the cell record, and later actions
    // find them there.
    if (cell.devices[1] == -1) {
      cell.devices[0] = runtime::number_of_items(driver.TEXT_CONNECTIONS, "dodev2--2");
      get_connection_names(driver.current_cell, driver.TEXT_CONNECTIONS);
      cell.devices[1] = runtime::number_of_items(driver.TEXT_CONNECTIONS, "dodev2--3") - cell.devices[0];
      set_cell_record(cell, "dodev2--5");
    }
  }
  const int components = component_count(a);
  // Marks the layers 1 to 5000 that take part in the action, for the reading of nodes and texts by
  // readpas5; larger numbers are left out by flag.
  std::vector<uint8_t> layer_flags(5001, 0);
  auto flag = [&](int32_t l) {
    if (l > 0 && l < int32_t(layer_flags.size())) layer_flags[size_t(l)] = 1;
  };
  flag(id);
  PairCursor cursors[kMaxComponents + 1];
  for (int k = 1; k <= components; ++k) {
    flag(component_layer(a, k));
    TouchCount* g = touch_group_of(a, k, "dodev2--6");
    sort_touch_group(*g);
    cursors[k].array = g->group;
    cursors[k].size = g->group ? runtime::number_of_items(g->group, "dodev2--7") : 0;
  }
  // One list serves all candidates, which keep only positions in it. Connection 12 touching 30 and
  // 31 of component 1 and 8 of component 2 gives 12, 30, 31, 8: id_index is 0, components[0] is
  // first 1, count 2, and components[1] is first 3, count 1.
  const int32_t comp_list = runtime::create_virtual_array("DEV_COMP_LIST", 4);
  const int32_t candidates = runtime::create_virtual_array("DEV_LIST", sizeof(DEV_CANDIDATE));
  int32_t extent[4] = {kEmptyBox[0], kEmptyBox[1], kEmptyBox[2], kEmptyBox[3]};
  const bool several_panels = !panel_is_whole_cell();
  const int32_t operation = a.operation_number;
  bool repass_marked = false;
  const LAYER_STATUS& ids = layer_status(id);
  const int32_t n = runtime::number_of_items(ids.Poly, "dodev2--8");
  DEV_CANDIDATE c;
  for (int32_t i = 0, next = 0; i < n; i = next) {
    POLYGON_LIST p;
    runtime::get_item(ids.Poly, i, &p, "dodev2--9");
    const int32_t connection = p.header.connection_number;
    // The ID figure of a device is its connection: the engine may hold it
    // as several polygons (pieces that touch at a corner or along a side),
    // and the touching items are known by connection only.  They form one
    // device, whatever the order of the pieces in the list.
    next = i + 1;
    int32_t pieces = forms_devices(p, any_place) ? 1 : 0;
    int32_t box[4] = {p.left, p.right, p.top, p.bottom};
    POLYGON_LIST q;
    while (next < n) {
      runtime::get_item(ids.Poly, next, &q, "dodev2--9");
      if (q.header.connection_number != connection) break;
      ++next;
      if (!forms_devices(q, any_place)) continue;
      const int32_t left = q.left, right = q.right, top = q.top, bottom = q.bottom;
      // No earlier piece of this connection could form a device, so this one takes over as the
      // representative and its box replaces the one started from the rejected piece.
      if (pieces++ == 0) {
        p = q;
        box[0] = left, box[1] = right, box[2] = top, box[3] = bottom;
        continue;
      }
      box[0] = std::min(box[0], left);
      box[1] = std::max(box[1], right);
      box[2] = std::max(box[2], top);
      box[3] = std::min(box[3], bottom);
    }
    if (pieces == 0) continue;
    const int relation = relate_boxes(box, panel.panel_window, nullptr);
    if (relation == 0) continue;
    // On the first pass over several panels, a figure with a relation other than 2 is put off: its
    // connection and touching items are recorded, and the action and its layers are marked for a
    // repass. When repass_number is not 0 the same figure goes through to the tests below.
    if (several_panels && relation != 2 && driver.repass_number == 0) {
      CellDriverState& cd = cell_driver;
      if (cd.inter_panel_devices) runtime::add_item(cd.inter_panel_devices, &connection, "dodev2--10");
      for (int k = 1; k <= components; ++k)
        cursors[k].take(connection, [&](int32_t item) {
          if (cd.inter_panel_devices) runtime::add_item(cd.inter_panel_devices, &item, "dodev2--11");
        });
      // The marks are the same for every postponed figure of this action, so they are set once per
      // call.
      if (!repass_marked && operation > 0) {
        if (size_t(operation) >= cd.must_repass_action.size()) cd.must_repass_action.resize(size_t(operation) + 1, 0);
        cd.must_repass_action[size_t(operation)] = 1;
        for (int k = 0; k <= components; ++k) {
          const int32_t l = component_layer(a, k);
          if (l > 0 && size_t(l) < cd.repass_layers.size()) cd.repass_layers[size_t(l)] = 1;
        }
        repass_marked = true;
      }
      continue;
    }
    // The variable is reused for each figure; clearing it keeps measures, counts and a group from
    // the previous candidate out of this one.
    std::memset(&c, 0, sizeof c);
    c.one = 1;
    // Kept before the box is widened to all the pieces, because the box test needs a polygon whose
    // box and chains belong together.
    const POLYGON_LIST first_piece = p;
    if (pieces > 1) {
      c.group_first = i;
      c.group_count = next - i;
      p.left = box[0], p.right = box[1], p.top = box[2], p.bottom = box[3];
    }
    // A bridge is judged whole: a figure the engine holds in several pieces
    // (touching at a corner) is no box, however the pieces lie.
    if (bridge && (pieces > 1 || !nearbox(first_piece, id, bridge_tolerance))) {
      // The usual assignment comes further down, but the error report already needs the polygon.
      c.polygon = p;
      report_candidate_error(c, id, failure, "Bridge segment is not a box", "dodev2--12", any_place);
      continue;
    }
    // Remembered so that a figure that fails later can take its entries out of the list again.
    const int32_t start = runtime::number_of_items(comp_list, "dodev2--13");
    c.id_index = start;
    runtime::add_item(comp_list, &connection, "dodev2--14");
    extent[0] = std::min(extent[0], box[0]);
    extent[1] = std::max(extent[1], box[1]);
    extent[2] = std::max(extent[2], box[2]);
    extent[3] = std::min(extent[3], box[3]);
    c.polygon = p;
    c.centre_x = int32_t((int64_t(p.left) + p.right) / 2);
    c.centre_y = int32_t((int64_t(p.top) + p.bottom) / 2);
    const char* reason = nullptr;
    char reason_text[400];
    for (int k = 1; k <= components && !reason; ++k) {
      const int off = component_offset(k);
      const int mode = a.u8(off + rf::act::kTermCountMode);
      const int32_t least = a.i32(off + rf::act::kTermTouchMin), greatest = a.i32(off + rf::act::kTermTouchMax);
      const int32_t layer = component_layer(a, k);
      c.components[k - 1].first = runtime::number_of_items(comp_list, "dodev2--15");
      int32_t count = 0;
      cursors[k].take(connection, [&](int32_t item) {
        // Once the limit is broken no more items are stored, but take still runs through the pairs
        // of this connection, leaving the cursor behind them.
        if (reason) return;
        runtime::add_item(comp_list, &item, "dodev2--16");
        ++count;
        // The upper limit counts only in mode 1, and 0 means none. With a limit of 2, the third
        // item makes the figure fail.
        if (mode == 1 && greatest != 0 && count > greatest) {
          std::snprintf(reason_text, sizeof reason_text,
                        "ID polygon touches too many polygons of component %d (layer %s)", k,
                        valid_layer(layer) ? get_layer_name(layer) : "");
          reason = reason_text;
        }
      });
      c.components[k - 1].count = count;
      // The lower limit holds in any mode, so a least count of 1 or more also rejects a figure
      // that touches nothing of this component.
      if (!reason && count < least) {
        std::snprintf(reason_text, sizeof reason_text, "ID polygon touches %d items of component %d (layer %s) -- %d required",
                      int(count), k, valid_layer(layer) ? get_layer_name(layer) : "", int(least));
        reason = reason_text;
      }
    }
    if (!reason && a.u8(rf::act::kSizeLimitsGiven)) {
      // Class 3 is measured between components 1 and 2; other classes name their two components in
      // the action.
      const bool kind_3 = a.i16(rf::act::kDeviceClass) == 3;
      const int first = kind_3 ? 1 : a.i16(rf::act::kWidthComponent1);
      const int second = kind_3 ? 2 : a.i16(rf::act::kWidthComponent2);
      if (!measure_length_width(comp_list, first, second, a, c, 1)) runtime::abort_run("Internal error dodev2--42");
      const char* failed[3];
      int failures = 0;
      const double wl = a.f64(rf::act::kWidthLimits), wg = a.f64(rf::act::kWidthLimits + 8);
      const double ll = a.f64(rf::act::kLengthLimits), lg = a.f64(rf::act::kLengthLimits + 8);
      const double rl = a.f64(rf::act::kLbywLimits), rg = a.f64(rf::act::kLbywLimits + 8);
      // An upper limit of 0 switches its test off, the lower limit included. Width and length
      // limits are in user units and are scaled first, while the ratio has no unit and is compared
      // as it is.
      if (wg != 0 && !within(c.width, user_to_database(wl), user_to_database(wg))) failed[failures++] = "width";
      if (lg != 0 && !within(c.length, user_to_database(ll), user_to_database(lg))) failed[failures++] = "length";
      // A width of 0 fails the ratio test outright, which also keeps the division from being
      // reached.
      if (rg != 0 && (c.width == 0 || !within(c.length / c.width, rl, rg))) failed[failures++] = "length/width";
      if (failures > 0) {
        constraint_reason(c.length, c.width, failed, failures, reason_text, sizeof reason_text);
        reason = reason_text;
      }
    }
    if (reason) {
      // Removes the ID connection and items of the rejected figure, so that the node list built
      // from this list later holds connections of accepted candidates only.
      runtime::cut_back_virtual_array(comp_list, start, "dodev2--17");
      report_candidate_error(c, id, failure, reason, "dodev2--18", any_place);
      continue;
    }
    // A candidate of several pieces counts as manhattan only if each piece has just horizontal and
    // vertical edges.
    c.manhattan = 1;
    for (const POLYGON_LIST& piece : id_polygons(id, c))
      if (!manhattn(id, piece)) c.manhattan = 0;
    runtime::add_item(candidates, &c, "dodev2--19");
  }
  // The connections of the candidates with their nodes and texts.
  int32_t associations = runtime::create_virtual_array("DEV_NODES", sizeof(CONNECTION_ASSOCIATION));
  int32_t texts = runtime::create_virtual_array("DEV_TEXT", sizeof(ASSOCIATED_TEXT));
  const int32_t candidate_count = runtime::number_of_items(candidates, "dodev2--20");
  // Bridges are judged by shape alone, so the nodes and texts are not read for them.
  if (!bridge && candidate_count > 0) {
    const int32_t listed = runtime::number_of_items(comp_list, "dodev2--21");
    std::vector<int32_t> all(static_cast<size_t>(std::max(listed, 0)));
    if (listed > 0) runtime::get_items(comp_list, 0, listed, all.data(), listed, "dodev2--22");
    // Candidates may share connections; sorting and dropping repeats gives one record per
    // connection, in the ascending order that getconna needs.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    for (int32_t number : all) {
      const CONNECTION_ASSOCIATION rec{number, 0, 0, 0, 0};
      runtime::add_item(associations, &rec, "dodev2--23");
    }
    if (!all.empty() && input_pass.CELLS) {
      const CELL_RECORDS cell = get_cell_record(driver.current_cell, "dodev2--24");
      // Reading is limited to the box around the accepted candidates and to the layers of this
      // action.
      readpas5(cell, associations, texts, extent[0], extent[1], extent[2], extent[3], layer_flags.data());
    }
  }
  const bool trace = tracing();
  for (int32_t i = 0; i < candidate_count; ++i) {
    runtime::get_item(candidates, i, &c, "dodev2--25");
    bool ok = true;
    const char* reason = nullptr;
    if (bridge) {
      double length = 0, width = 0;
      // A bridge needs two posts of component 1; only the first two, the lowest connection
      // numbers, are used. With fewer, the length stays 0 and the bridge fails below.
      if (components >= 1 && c.components[0].count >= 2) {
        const int32_t posts = component_layer(a, 1);
        if (valid_layer(posts) && prepare_vertices(posts, "dodev2")) {
          const int32_t p1 = comp_at(comp_list, c.components[0].first);
          const int32_t p2 = comp_at(comp_list, c.components[0].first + 1);
          const LENWIDTH_RESULT r = lenwidth(id, c.polygon, posts, posts, p1, p2, bridge_parameter, 1, 1);
          length = r.length;
          width = r.width;
        }
      }
      ok = length != 0;
      const double wl = a.f64(rf::act::kWidthLimits), wg = a.f64(rf::act::kWidthLimits + 8);
      const double ll = a.f64(rf::act::kLengthLimits), lg = a.f64(rf::act::kLengthLimits + 8);
      const double rl = a.f64(rf::act::kLbywLimits), rg = a.f64(rf::act::kLbywLimits + 8);
      // Limits are rounded to whole database units, and an upper limit that rounds below 1 is not
      // tested: at a scale of 1000, 0.0004 becomes 0.4 and then 0. The width limit works the same
      // way.
      const int64_t length_most = rounded(user_to_database(lg));
      if (length_most >= 1) {
        ok = ok && within(length, double(rounded(user_to_database(ll))), double(length_most));
        if (!ok) reason = "Not a proper bridge shape.";
      }
      const int64_t width_most = rounded(user_to_database(wg));
      if (width_most >= 1) ok = ok && within(width, double(rounded(user_to_database(wl))), double(width_most));
      // The ratio is tested only after the other tests passed, and a width of 0 fails here before
      // it could be divided by.
      if (ok && rg > 0) ok = width != 0 && within(length / width, rl, rg);
      if (trace) runtime::print_log("ok after bridge check=%d\n", ok ? 1 : 0);
    }
    // A first width component of 0 means the action asks for no length and width.
    if (ok && a.i16(rf::act::kWidthComponent1) != 0) {
      if (!measure_length_width(comp_list, a.i16(rf::act::kWidthComponent1), a.i16(rf::act::kWidthComponent2), a, c,
                                1)) {
        ok = false;
        reason = "The width and length are ill defined.";
      }
      if (trace) runtime::print_log("ok after width/length check=%d\n", ok ? 1 : 0);
    }
    // Here -1 means no measure, because 0 is a valid choice: the ID polygon itself.
    if (ok && a.i16(rf::act::kAreaComponent) != -1) {
      double area = 0, perimeter = 0;
      if (!measure_component(comp_list, a.i16(rf::act::kAreaComponent), a, c, 1, &area, &perimeter, nullptr,
                             nullptr, nullptr, 0)) {
        ok = false;
        reason = "The area and perimeter are ill defined.";
      }
      c.area = area;
      c.perimeter = perimeter;
      if (trace) runtime::print_log("ok after area/perimeter check=%d\n", ok ? 1 : 0);
    }
    if (ok && a.i16(rf::act::kPlasmaComponent) != -1) {
      double area = 0, perimeter = 0;
      COMPONENT_SUMMARY summary{};
      int32_t first = 0, count = 0;
      // Unlike the area measure, this one accepts several connections and adds them up. No polygon
      // array is passed, so the first and count that come back are 0.
      if (!measure_component(comp_list, a.i16(rf::act::kPlasmaComponent), a, c, 0, &area, &perimeter, &summary,
                             &first, &count, 0)) {
        ok = false;
        reason = "The area and perimeter are ill defined.";
      }
      c.plasma_area = area;
      c.plasma_perimeter = perimeter;
      c.plasma = summary;
      c.plasma_first = first;
      c.plasma_count = count;
      if (trace) runtime::print_log("ok after plasma check=%d\n", ok ? 1 : 0);
    }
    if (!ok) {
      // The reason may still be null, for instance when only the width of a bridge failed; the log
      // then shows the place name instead.
      report_candidate_error(c, id, failure, reason, "dodev2--26", any_place);
    } else if (a.opcode == rf::kDEVICE2) {
      const auto output = program_hooks().output_device;
      if (!output) runtime::abort_run("Internal error dodev2--27, no device output");
      // The candidate and its associations point into arrays that are released at the end of this
      // step, so the hook has to take what it needs during the call.
      output(a, c, associations, texts, comp_list);
    } else if (bridge) {
      copy_formed_id_polygon(c.polygon, id, device, "dodev2--28");
    }
  }
  runtime::release_virtual_array(candidates, "dodev2--29");
  runtime::release_virtual_array(comp_list, "dodev2--30");
  runtime::release_virtual_array(associations, "dodev2--31");
  runtime::release_virtual_array(texts, "dodev2--32");
}

// ---- Device names -----------------------------------------------------------------------------------

const char* instname(const DEVICES& device, int32_t device_texts, int32_t name_index) {
  // The result lives in a static string: it is valid until the next call, and a caller that needs
  // two names at once must copy the first.
  static std::string name;
  name.clear();
  for (int32_t i = 0; device_texts && i < device.texts_count; ++i) {
    ASSOCIATED_TEXT t;
    runtime::get_item(device_texts, device.texts_first + i, &t, "instname--1");
    if (t.attribute != NET_LIST_ID && t.attribute != CHIP_ID) continue;
    // The first text with either attribute decides, even if it is empty; the name index is used
    // only when no such text exists.
    name = runtime::get_text_holder_or_default(t.holder, "");
    return name.c_str();
  }
  // A negative index means there is no name to fall back on, and the result is an empty string,
  // never null.
  if (name_index >= 0) name = devname(name_index);
  return name.c_str();
}

// Brings all file-wide state back to its start values. The search memories go too, since a new run
// could reuse array numbers and must not meet answers from the old one.
void reset_devform() {
  state = FormState{};
  conna_memory = SearchMemory{};
  tbyco_memory = SearchMemory{};
  bycon_memory = SearchMemory{};
  device_form_settings = DeviceFormSettings{};
}

}  // namespace engine
