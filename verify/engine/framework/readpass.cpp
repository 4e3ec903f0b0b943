#include "verify/engine/framework/readpass.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <vector>

#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/transl.h"
#include "verify/engine/framework/zones.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/runtime/array_key.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

namespace {

constexpr int32_t kLow = -2147483647, kHigh = 2147483646;
constexpr int64_t kNoNode = INT64_MIN;  // a free slot of the node list's table
constexpr int32_t kRun = 256;        // figures read per page run
constexpr size_t kFlushLines = 1024;  // lines buffered per layer before they are added

// Where a layer's figures go in this walk.
enum class Target : uint8_t { unknown, none, lines, polygons };

// A layer's polygon lists, chains and vertices stored by the walk and not
// yet added to its arrays, with the counts those arrays will have once the
// held ones are added: the numbers the stored records carry.  Nothing but
// the walk adds to these arrays while it runs.
struct HeldPolygons {
  int32_t polygons = 0, chains = 0, vertices = 0;  // the arrays' counts, held ones included
  int32_t added_polygons = 0, added_chains = 0, added_vertices = 0;  // the arrays' own counts
  std::vector<POLYGON_LIST> polygon_lists;
  std::vector<CHAIN_LIST> chain_lists;
  std::vector<VERTEX_TYPE> vertex_lists;
};

struct LayerPlan {
  Target target = Target::unknown;
  int32_t lines = 0;              // the array the lines go to
  std::vector<FRACTURE_LINE> buffer;
  int16_t layer = 0;
  HeldPolygons held;              // Target::polygons
};

// Offsets of a zone record's ranges in the working set.
struct ZoneRanges {
  int32_t left, right, top, bottom;
  int32_t polygons_first, polygons_count;
  int32_t boxes_first, boxes_count;
  int32_t texts_first, texts_count;
};

// A bucket index over a cell's input figures, so that a panel of a large
// flat cell tests only the figures near it.  Built on the first read of the
// cell; the input set does not change after the input pass.
constexpr int32_t kIndexThreshold = 2048;   // fewer figures are scanned whole
constexpr int32_t kPerBucket = 32;

// The boxes of the figures that reach beyond a panel's window lie about its
// edges: a search of many of them goes through small buckets.
constexpr size_t kReachingIndexed = 16;
constexpr int32_t kPerReachingBucket = 4;

// The edge figures of stored zones that the piece search keeps from walk to
// walk, at most: beyond, a walk makes its own.
constexpr size_t kKeptEdgeFigures = size_t(1) << 16;

// The keys of the figures a walk stored (layer, figure and connection
// numbers, placed box), in an open-addressed table that says whether it
// holds a key.
class StoredKeys {
 public:
  using Key = std::array<int32_t, 7>;
  void build(const std::vector<Key>& keys) {
    size_t room = 16;
    while (room < keys.size() * 2) room <<= 1;
    slots_.resize(room);
    used_.assign(room, 0);
    mask_ = room - 1;
    for (const Key& k : keys) {
      size_t at = slot_of(k);
      while (used_[at] && !same(slots_[at], k)) at = (at + 1) & mask_;
      used_[at] = 1;
      slots_[at] = k;
    }
  }
  bool contains(const Key& k) const {
    if (used_.empty()) return false;
    for (size_t at = slot_of(k); used_[at]; at = (at + 1) & mask_)
      if (same(slots_[at], k)) return true;
    return false;
  }

 private:
  // Keys of one panel's figures share their layer and mostly differ in the
  // polygon number: compared in place from it on, not by a call that
  // compares the bytes.
  static bool same(const Key& a, const Key& b) {
    return a[1] == b[1] && a[0] == b[0] && a[2] == b[2] && a[3] == b[3] && a[4] == b[4] && a[5] == b[5] &&
           a[6] == b[6];
  }
  size_t slot_of(const Key& k) const {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (const int32_t v : k) {
      h = (h ^ uint32_t(v)) * 0xff51afd7ed558ccdull;
      h ^= h >> 29;
    }
    return size_t(h) & mask_;
  }
  std::vector<Key> slots_;
  std::vector<uint8_t> used_;
  size_t mask_ = 0;
};

// Boxes filed in the buckets of a grid over their extent; a box goes into
// every bucket it reaches, touching included.
struct Buckets {
  struct Item {
    uint32_t entry;
    int32_t l, r, t, b;
  };
  int32_t left = 0, bottom = 0;
  int64_t bucket_w = 1, bucket_h = 1;
  int32_t nx = 1, ny = 1;
  std::vector<int32_t> start;     // nx * ny + 1
  std::vector<uint32_t> entries;  // the items' entries, bucket by bucket

  int32_t column(int64_t v) const { return int32_t(std::clamp<int64_t>((v - left) / bucket_w, 0, nx - 1)); }
  int32_t row(int64_t v) const { return int32_t(std::clamp<int64_t>((v - bottom) / bucket_h, 0, ny - 1)); }

  void build(const std::vector<Item>& items, int32_t per_bucket) {
    int64_t l = INT64_MAX, r = INT64_MIN, t = INT64_MIN, b = INT64_MAX;
    for (const Item& it : items)
      l = std::min<int64_t>(l, it.l), r = std::max<int64_t>(r, it.r), t = std::max<int64_t>(t, it.t),
      b = std::min<int64_t>(b, it.b);
    if (items.empty()) l = r = t = b = 0;
    const int64_t width = std::max<int64_t>(1, r - l + 1), height = std::max<int64_t>(1, t - b + 1);
    const double buckets = std::max(1.0, double(items.size()) / per_bucket);
    nx = int32_t(std::clamp(std::llround(std::sqrt(buckets * double(width) / double(height))), 1LL, 4096LL));
    ny = int32_t(std::clamp(std::llround(buckets / nx), 1LL, 4096LL));
    left = int32_t(l), bottom = int32_t(b);
    bucket_w = (width + nx - 1) / nx;
    bucket_h = (height + ny - 1) / ny;
    const size_t nb = size_t(nx) * size_t(ny);
    std::vector<int32_t> sizes(nb + 1, 0);
    for (const Item& it : items)
      for (int32_t j = row(it.b); j <= row(it.t); ++j)
        for (int32_t i = column(it.l); i <= column(it.r); ++i) ++sizes[size_t(j) * size_t(nx) + size_t(i)];
    start.assign(nb + 1, 0);
    for (size_t k = 0; k < nb; ++k) start[k + 1] = start[k] + sizes[k];
    entries.assign(size_t(start[nb]), 0);
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (const Item& it : items)
      for (int32_t j = row(it.b); j <= row(it.t); ++j)
        for (int32_t i = column(it.l); i <= column(it.r); ++i)
          entries[size_t(fill[size_t(j) * size_t(nx) + size_t(i)]++)] = it.entry;
  }

  // visit(entry) for every entry of the buckets the window reaches, once
  // per bucket that holds it.
  template <typename Visit>
  void each(const int32_t* window, Visit&& visit) const {
    const int32_t c0 = column(window[0]), c1 = column(window[1]), r0 = row(window[3]), r1 = row(window[2]);
    for (int32_t j = r0; j <= r1; ++j)
      for (int32_t i = c0; i <= c1; ++i) {
        const size_t k = size_t(j) * size_t(nx) + size_t(i);
        for (int32_t e = start[k]; e < start[k + 1]; ++e) visit(entries[size_t(e)]);
      }
  }
};

struct Walk {
  int32_t window[4] = {kLow, kHigh, kHigh, kLow};
  bool unbounded = true;
  // Figures strictly inside this window (the panel, when a panel reads;
  // else the window) have their lines marked as needing no clipping.
  int32_t inner[4] = {kLow, kHigh, kHigh, kLow};
  int single_layer = -1;
  int layer_override = -1;
  int32_t target = 0;
  bool lines_always = false;
  bool needs_check = false;
  bool count_mode = false;
  bool read_subcells = true;
  int hier_mode = 0;
  const uint8_t* selection = nullptr;
  bool node_filter = false;
  int32_t node_low = kLow, node_high = kHigh;
  std::vector<int32_t> nodes;  // sorted; empty: no list
  // The list's numbers in open slots, found by hash (kNoNode: free).
  std::vector<int64_t> node_slots;
  int node_shift = 28;
  // A bit for each value of the upper 16 bits of the hash that one of the
  // list's numbers has: small enough to stay in the cache while a walk
  // reads past it, so that most numbers not in the list are turned away
  // without a look into the table.
  std::vector<uint64_t> node_hash_bits;
  bool check_layer_set = false;  // read_window_layer: placed cells' layer set >= mode
  bool subcells_only = false;    // read_window_layer_subcells: the cell's own figures are passed over
  // read_panel: each layer's status notes where its figures came from.
  bool note_sources = false;
  // The walk is inside placements of processed cells only, each read by
  // its zones and holding the layers of its working set.
  bool in_processed = false;
  // The walk is inside a placed cell read by its stored results, or inside
  // cells flattened into such a cell.
  bool in_stored = false;
  // Counting: what a placement of the walked cell wholly inside the window
  // added, by placed cell (cell, points, figures).
  std::vector<std::array<int64_t, 3>> inside_counts;
  // Results.
  int64_t points = 0, figures = 0;
  int32_t highest = 0;
  int32_t line_counter = 1;
  // Layers wanted, as a bitmap of the layers-per-cell layout (bit 0 of byte
  // 0 unused here); empty: every layer.
  std::vector<uint8_t> wanted;
  subcell_stack stack;
  std::vector<LayerPlan> plans;
  const char* where = "readpass";
  // Where this walk's lines begin in each line array it adds to.
  std::map<int32_t, int32_t> first_line;
  // The edges of the zones of placed cells read, in the walk's coordinates:
  // the cuts of the panels that stored the pieces, by x (vertical edges) and
  // by y (horizontal edges), each with its range along the edge.
  std::map<int32_t, std::vector<std::pair<int32_t, int32_t>>> cuts_x, cuts_y;
  // The entries of the cuts last noted on each side of a zone (left, right,
  // top, bottom): the zones of placements in a row share their lines.
  std::array<std::map<int32_t, std::vector<std::pair<int32_t, int32_t>>>::iterator, 4> last_cut{};
  std::array<bool, 4> last_cut_set{};
  // read_panel: a figure read whole goes on beyond the window, and what lies
  // on its part out there was not read, so the merge would give it edges it
  // has not.  The first walk notes the placed boxes of such figures and what
  // it stored; a second walk reads what meets those boxes and was not read.
  enum class Reach : uint8_t { off, note, beyond } reach = Reach::off;
  std::vector<std::array<int32_t, 4>> reaching;
  // The second walk's buckets over the boxes of reaching, when they are many.
  Buckets reaching_buckets;
  bool reaching_indexed = false;
  // The keys of the figures the first walk stored, in the order met while
  // noting; in a table for the second walk.
  std::vector<std::array<int32_t, 7>>* stored = nullptr;
  const StoredKeys* stored_keys = nullptr;
  bool joining = false;  // storing the pieces that join a figure read
};

// The polygons and boxes of a stored zone that reach the zone's edge, by
// their place in the zone: only those can be pieces of a figure that a cut
// parted.
struct ZoneEdges {
  std::vector<std::pair<int32_t, POLYGON_INSTANCE>> polygons;
  std::vector<std::pair<int32_t, BOX_INSTANCE>> boxes;
  // For each side (left, right, top, bottom) of the polygons: the side's
  // coordinate and the polygon's place in its list, sorted.  Only a figure
  // with a side on the line of a piece's opposite side can abut it.
  std::vector<std::pair<int32_t, int32_t>> sides[4];
  // For each kind (polygons, boxes) and side: the side's coordinate, the
  // layer, the connection number and the place, sorted.  The pieces of one
  // figure are found without running down every figure whose side lies on
  // the same line (every piece that one cut made has its side there).
  std::vector<std::array<int32_t, 4>> figure_sides[2][4];
};

// Each figure's four sides (left, right, top, bottom) in a sorted table a
// side, as the entries `entry` makes of (side, figure, index).
template <class Figures, class Entry, class Make>
void index_by_side(const Figures& figures, std::vector<Entry> (&sides)[4], Make entry) {
  for (int k = 0; k < 4; ++k) {
    sides[k].clear();
    sides[k].reserve(figures.size());
  }
  for (size_t i = 0; i < figures.size(); ++i) {
    const auto& q = figures[i].second;
    const int32_t box[4] = {q.left, q.right, q.top, q.bottom};
    for (int k = 0; k < 4; ++k) sides[k].push_back(entry(box[k], q, int32_t(i)));
  }
  for (auto& side : sides) std::sort(side.begin(), side.end());
}

template <class Figures>
void index_sides(const Figures& figures, std::vector<std::pair<int32_t, int32_t>> (&sides)[4]) {
  index_by_side(figures, sides, [](int32_t side, const auto&, int32_t i) { return std::pair<int32_t, int32_t>(side, i); });
}

template <class Figures>
void index_figure_sides(const Figures& figures, std::vector<std::array<int32_t, 4>> (&sides)[4]) {
  index_by_side(figures, sides, [](int32_t side, const auto& q, int32_t i) {
    return std::array<int32_t, 4>{side, int32_t(q.header.layer), q.header.connection_number, i};
  });
}

// The places, in list order, of the figures that may abut the box: a right
// side on its left, a left side on its right, a bottom on its top or a top
// on its bottom.
void abutting_places(const std::vector<std::pair<int32_t, int32_t>> (&sides)[4], const int32_t* box,
                     std::vector<int32_t>& places) {
  places.clear();
  constexpr int kOpposite[4] = {1, 0, 3, 2};
  for (int k = 0; k < 4; ++k) {
    const auto& side = sides[kOpposite[k]];
    auto at = std::lower_bound(side.begin(), side.end(), std::pair<int32_t, int32_t>(box[k], INT32_MIN));
    for (; at != side.end() && at->first == box[k]; ++at) places.push_back(at->second);
  }
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
}

// The same for the figures of one layer and connection number alone.
void abutting_figure_places(const std::vector<std::array<int32_t, 4>> (&sides)[4], const int32_t* box, int32_t layer,
                            int32_t connection, std::vector<int32_t>& places) {
  places.clear();
  constexpr int kOpposite[4] = {1, 0, 3, 2};
  for (int k = 0; k < 4; ++k) {
    const auto& side = sides[kOpposite[k]];
    if (side.empty() || box[k] < side.front()[0] || box[k] > side.back()[0]) continue;
    const std::array<int32_t, 4> from = {box[k], layer, connection, INT32_MIN};
    for (auto at = std::lower_bound(side.begin(), side.end(), from);
         at != side.end() && (*at)[0] == box[k] && (*at)[1] == layer && (*at)[2] == connection; ++at)
      places.push_back((*at)[3]);
  }
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
}

// The bits of a set of stored pieces, by kind (polygons, boxes) and place,
// and the keys whose words the set raised (see KeySet).
struct PieceBits {
  std::vector<uint64_t> words[2];
  std::vector<int64_t> raised;
};

struct Module {
  int read_timer = 0;
  ReadStatistics stats;
  // The cell records of a walk, read once per cell rather than once per
  // placement.
  std::vector<uint32_t> cache_generation;
  std::vector<std::unique_ptr<CELL_RECORDS>> cache;
  uint32_t generation = 1;
  // Scratch buffers reused between walks.
  std::vector<uint8_t> zone_bytes;
  std::vector<CHAIN_LIST> chains;
  std::vector<uint32_t> near;  // a zone's figures near the window
  std::vector<L_POSITION> points;
  std::vector<L_POSITION> own_points;  // a chain's points in the cell's frame
  // The edge figures of the zones searched for pieces in this walk, by the
  // zone's box and item ranges: a cell placed many times is searched once.
  std::map<std::array<int32_t, 8>, ZoneEdges> zone_edges;
  PieceBits searched_keys, stored_keys;  // the bits of read_joining_pieces' key sets
  std::vector<int32_t> places;           // and the edge figures that may abut a piece
  uint32_t zone_edges_generation = 0;
  // The zone records of the cells searched for pieces, by the cell's range
  // of them, with a grid over their boxes: a piece meets only the few zones
  // about it, and a cell placed many times is read once.  They are kept
  // while the zone array stays as it was.
  struct JoinZone {
    ZoneRanges ranges;
    const uint8_t* bitmap = nullptr;
    const ZoneEdges* edges = nullptr;  // found when first searched
    uint32_t edges_kept = 0;           // the keeping of zone_edges that edges points into
    uint32_t cuts_noted = 0;           // the search that last noted the zone's cuts
  };
  struct JoinZones {
    bool read = false;
    std::vector<uint8_t> raw;
    std::vector<JoinZone> zones;
    Buckets grid;  // entries: the zones that hold figures
  };
  std::map<std::array<int32_t, 2>, JoinZones> join_zones;
  runtime::ArrayKey join_zones_key;  // the zone array they were read from
  // The figure arrays zone_edges was made from, and the count of its
  // figures; its making (a count of the times it was emptied).  A later
  // walk keeps the edges while neither array changed and they are few.
  runtime::ArrayKey edges_polygons_key, edges_boxes_key;
  size_t edges_figures = 0;
  uint32_t edges_kept = 1;
  std::vector<uint32_t> near_zones;  // the zones of the grid's buckets that a piece meets
  uint32_t join_search = 0;          // counts the searches of read_joining_pieces
  // By zone record, for a walk through a node list: the walk (generation)
  // that last met the record, how often it met it, and the span of the
  // connection numbers of the record's figures, taken the second time.
  struct ZoneNumbers {
    uint32_t generation = 0;
    uint32_t met = 0;
    int32_t low = 0, high = -1;  // the numbers other than 0; none when high < low
    bool zero = false;           // some figure has the number 0
  };
  std::vector<ZoneNumbers> zone_numbers;
  // The zone and zone-zone records of placed cells, read once per walk (by
  // array, first and count): a cell placed many times has the same records
  // in every placement, and nothing changes them while a walk reads.
  uint32_t placed_records_generation = 0;
  std::map<std::array<int32_t, 3>, std::vector<uint8_t>> placed_zones;
  std::map<std::array<int32_t, 3>, std::vector<ZONE_ZONE>> placed_zone_zones;
  // The walk's count of LAYERS_IN_CELLS and the bitmap of its entry last read.
  uint32_t layers_generation = 0;
  int32_t layers_count = 0, layers_entry = -1;
  std::vector<uint8_t> layers_bits;
};

Module m;

// The count records of the array from first, of size bytes each (a record
// of T when size is 0): those of a placed cell (placed) from the walk's
// copy, made when first asked for; else read into own.
template <class T>
const T* records_of(std::map<std::array<int32_t, 3>, std::vector<T>>& kept, bool placed, int32_t array,
                    int32_t first, int32_t count, size_t size, std::vector<T>& own, const char* where) {
  const size_t length = size_t(count) * (size ? size : 1);
  std::vector<T>* into = &own;
  if (placed) {
    if (m.placed_records_generation != m.generation) {
      m.placed_zones.clear();
      m.placed_zone_zones.clear();
      m.placed_records_generation = m.generation;
    }
    auto [at, fresh] = kept.try_emplace(std::array<int32_t, 3>{array, first, count});
    if (!fresh) return at->second.data();
    into = &at->second;
  }
  into->resize(length);
  get_items(array, first, count, into->data(), count, where);
  return into->data();
}

void start_cache() {
  ++m.generation;
  if (m.generation == 0) {
    std::fill(m.cache_generation.begin(), m.cache_generation.end(), 0u);
    m.generation = 1;
  }
}

const CELL_RECORDS& cell_of(int32_t number) {
  if (number < 0) abort_run("Internal error readpass--1");
  const size_t k = size_t(number);
  if (k >= m.cache.size()) {
    m.cache.resize(k + 1);
    m.cache_generation.resize(k + 1, 0);
  }
  if (m.cache_generation[k] != m.generation) {
    if (!m.cache[k]) m.cache[k] = std::make_unique<CELL_RECORDS>();
    *m.cache[k] = get_cell_record(number, "readpass--2");
    m.cache_generation[k] = m.generation;
  }
  return *m.cache[k];
}

// ---- Placement --------------------------------------------------------------------------------

inline void turn(int32_t x, int32_t y, int orientation, int32_t& ox, int32_t& oy) {
  switch (orientation & 3) {
    case 0: ox = x, oy = y; break;
    case 1: ox = -y, oy = x; break;
    case 2: ox = -x, oy = -y; break;
    default: ox = y, oy = -x; break;
  }
  if (orientation & 4) oy = -oy;
}

inline L_POSITION place(L_POSITION p, const translation& t) {
  int32_t x, y;
  turn(p.x, p.y, t.orientation, x, y);
  return L_POSITION{x + t.x, y + t.y};
}

inline void place_box(const int32_t* in, const translation& t, int32_t* out) {
  if (t.orientation == 0) {
    out[0] = in[0] + t.x, out[1] = in[1] + t.x, out[2] = in[2] + t.y, out[3] = in[3] + t.y;
    return;
  }
  transform_box(out, in[0], in[1], in[2], in[3], t);
}

int32_t clamp64(int64_t v) { return int32_t(std::min<int64_t>(kHigh, std::max<int64_t>(kLow, v))); }

// A window of the walk in a placed cell's own coordinates.
void box_in_cell(const int32_t* window, bool unbounded, const translation& t, int32_t* out) {
  if (unbounded) {
    out[0] = kLow, out[1] = kHigh, out[2] = kHigh, out[3] = kLow;
    return;
  }
  const int64_t l = int64_t(window[0]) - t.x, r = int64_t(window[1]) - t.x;
  const int64_t tp = int64_t(window[2]) - t.y, b = int64_t(window[3]) - t.y;
  orient_box(clamp64(l), clamp64(r), clamp64(tp), clamp64(b), out, inverse_orientation(t.orientation & 7));
}

void window_in_cell(const Walk& w, const translation& t, int32_t* out) { box_in_cell(w.window, w.unbounded, t, out); }

// 0 disjoint (touching is not), 2 a strictly inside b, else 1.
inline int relate(const int32_t* a, const int32_t* b) {
  if (b[1] < a[0] || a[1] < b[0] || a[2] < b[3] || b[2] < a[3]) return 0;
  if (b[0] < a[0] && a[1] < b[1] && b[3] < a[3] && a[2] < b[2]) return 2;
  return 1;
}

inline int relate_point(int32_t x, int32_t y, const int32_t* w) {
  if (x < w[0] || x > w[1] || y > w[2] || y < w[3]) return 0;
  if (x > w[0] && x < w[1] && y < w[2] && y > w[3]) return 2;
  return 1;
}

// ---- Layers -----------------------------------------------------------------------------------

bool bit_of(const uint8_t* bitmap, int32_t bytes, int layer) {
  return layer >= 0 && (layer >> 3) < bytes && (bitmap[layer >> 3] >> (layer & 7)) & 1;
}

// A bitmap (zone record or cell) worth entering: it holds something and,
// when the walk wants only some layers, one of them.
bool bitmap_wanted(const Walk& w, const uint8_t* bitmap, int32_t bytes) {
  if (bytes <= 0) return true;
  if (bitmap[0] == 0) return false;
  if (w.wanted.empty()) return true;
  const int32_t n = std::min<int32_t>(bytes, int32_t(w.wanted.size()));
  for (int32_t k = 0; k < n; ++k)
    if (bitmap[k] & w.wanted[size_t(k)]) return true;
  return false;
}

const formats::rulefile::LayerId* layer_id(int layer) {
  if (layer <= 0 || size_t(layer) >= loaded_rules.layers.size()) return nullptr;
  return &loaded_rules.layers[size_t(layer)];
}

// Whether the connection numbers of a layer's figures are its nets, the
// same on every piece of a figure that the panels of a placed cell cut, and
// another on another figure's.  Any other layer's pieces keep the numbers
// the cell's panels gave them one by one, which tell nothing of the figure.
bool numbers_are_nets(int layer) {
  const formats::rulefile::LayerId* id = layer_id(layer);
  return !id || id->used_as_input || id->net_label_kind;
}

// Whether the numbers of a layer's lines must agree for the straightening:
// on a layer of nets, or one that the pass makes polygons of.
bool numbers_tell_figures(int layer) {
  const formats::rulefile::LayerId* id = layer_id(layer);
  return !id || numbers_are_nets(layer) || id->needs[0] || id->needs[1];
}

// The layers the walk can store, or nothing when every layer may be.
void make_wanted(Walk& w) {
  w.wanted.clear();
  if (w.single_layer < 0 && !w.selection && !w.needs_check) return;
  const int32_t bytes = layer_bitmap_bytes();
  if (bytes <= 0) return;
  w.wanted.assign(size_t(bytes), 0);
  const int layers = std::max<int>(layer_count(), 1);
  for (int l = 1; l < layers && (l >> 3) < bytes; ++l) {
    if (w.single_layer >= 0 && l != w.single_layer) continue;
    if (w.selection && l < 5001 && !w.selection[l]) continue;
    if (w.needs_check) {
      const formats::rulefile::LayerId* id = layer_id(l);
      if (id && !(id->needs[0] || id->needs[1] || id->needs[2] || id->needs[3])) continue;
    }
    w.wanted[size_t(l >> 3)] |= uint8_t(1u << (l & 7));
  }
}

void mark_lines_created(LAYER_STATUS& s) {
  s.line_state = RAW;
  s.polygon_kind = POLYGONS;
}

LayerPlan& plan_of(Walk& w, int layer) {
  if (layer < 0) abort_run("Internal error readpass--3, layer %d", layer);
  if (size_t(layer) >= w.plans.size()) w.plans.resize(size_t(layer) + 1);
  LayerPlan& p = w.plans[size_t(layer)];
  if (p.target != Target::unknown) return p;
  p.target = Target::none;
  if (w.single_layer >= 0 && layer != w.single_layer) return p;
  if (w.target) {
    p.target = Target::lines;
    p.lines = w.target;
    w.first_line.try_emplace(p.lines, number_of_items(p.lines, "readpass--9"));
    return p;
  }
  const formats::rulefile::LayerId* id = layer_id(layer);
  const uint8_t all_poly = id ? id->needs[0] : 0, main_poly = id ? id->needs[1] : 0;
  const uint8_t all_fl = id ? id->needs[2] : 1, main_fl = id ? id->needs[3] : 0;
  if (w.needs_check && !all_poly && !main_poly && !all_fl && !main_fl) return p;
  const bool lines = w.lines_always || (w.needs_check && (all_fl == 1 || main_fl == 1) && !all_poly && !main_poly);
  LAYER_STATUS& s = layer_status(layer);
  if (lines) {
    p.target = Target::lines;
    if (main_fl && !all_fl) {
      if (!s.mainFL) {
        s.mainFL = create_layer_array(layer, "MAINFL_", kFractureLineBytes, 1, "readpass--4");
        mark_lines_created(s);
      }
      p.lines = s.mainFL;
    } else {
      if (!s.FL) {
        s.FL = create_layer_array(layer, "FL_", kFractureLineBytes, 1, "readpass--5");
        mark_lines_created(s);
      }
      p.lines = s.FL;
    }
    w.first_line.try_emplace(p.lines, number_of_items(p.lines, "readpass--9"));
    return p;
  }
  p.target = Target::polygons;
  if (!s.Poly) s.Poly = create_layer_array(layer, "POLY_", kPolygonListBytes, 1, "readpass--6");
  if (!s.Chai) s.Chai = create_layer_array(layer, "CHAIN_", 8, 1, "readpass--7");
  if (!s.Vert) {
    s.Vert = create_layer_array(layer, "VERT_", kVertexTypeBytes, 1, "readpass--8");
    s.line_state = NO_LINES;
    s.polygon_kind = POLYGONS;
    s.vertex_state = UNFILTERED_VERT;
    s.angles_set = 1;
  }
  p.layer = int16_t(layer);
  HeldPolygons& h = p.held;
  h.polygons = h.added_polygons = number_of_items(s.Poly, "readpass--25");
  h.chains = h.added_chains = number_of_items(s.Chai, "readpass--23");
  h.vertices = h.added_vertices = number_of_items(s.Vert, "readpass--24");
  return p;
}

// The held polygon lists, chains and vertices added to the layer's arrays.
void flush_polygons(LayerPlan& p, const char* where) {
  HeldPolygons& h = p.held;
  if (h.polygon_lists.empty() && h.chain_lists.empty() && h.vertex_lists.empty()) return;
  LAYER_STATUS& s = layer_status(p.layer);
  if (number_of_items(s.Poly, where) != h.added_polygons || number_of_items(s.Chai, where) != h.added_chains ||
      number_of_items(s.Vert, where) != h.added_vertices)
    abort_run("Internal error readpass--37");
  if (!h.chain_lists.empty()) add_items(s.Chai, int32_t(h.chain_lists.size()), h.chain_lists.data(), where);
  if (!h.vertex_lists.empty()) add_items(s.Vert, int32_t(h.vertex_lists.size()), h.vertex_lists.data(), where);
  if (!h.polygon_lists.empty()) add_items(s.Poly, int32_t(h.polygon_lists.size()), h.polygon_lists.data(), where);
  h.added_polygons = h.polygons, h.added_chains = h.chains, h.added_vertices = h.vertices;
  h.polygon_lists.clear();
  h.chain_lists.clear();
  h.vertex_lists.clear();
}

// Figures held per layer before they are added.
constexpr size_t kFlushPolygons = 1024;
constexpr size_t kFlushVertices = 8192;

// One polygon list held after its nchains chains and nvertices vertices,
// which were appended to the held ones already and follow the numbers the
// list carries.
void held_polygon_made(Walk& w, LayerPlan& p, const POLYGON_LIST& list, int32_t nchains, int32_t nvertices) {
  HeldPolygons& h = p.held;
  h.polygon_lists.push_back(list);
  h.chains += nchains;
  h.vertices += nvertices;
  ++h.polygons;
  if (h.polygon_lists.size() >= kFlushPolygons || h.vertex_lists.size() >= kFlushVertices) flush_polygons(p, w.where);
}

// One polygon list held with copies of its chains and vertices.
void hold_polygon(Walk& w, LayerPlan& p, const POLYGON_LIST& list, const CHAIN_LIST* chains, int32_t nchains,
                  const VERTEX_TYPE* vertices, int32_t nvertices) {
  HeldPolygons& h = p.held;
  h.chain_lists.insert(h.chain_lists.end(), chains, chains + nchains);
  h.vertex_lists.insert(h.vertex_lists.end(), vertices, vertices + nvertices);
  held_polygon_made(w, p, list, nchains, nvertices);
}

void flush(LayerPlan& p, const char* where) {
  if (p.target == Target::polygons) flush_polygons(p, where);
  if (p.buffer.empty()) return;
  add_items(p.lines, int32_t(p.buffer.size()), p.buffer.data(), where);
  p.buffer.clear();
}

void flush_all(Walk& w) {
  for (LayerPlan& p : w.plans) flush(p, w.where);
}

// Room for one more line in the layer's buffer.
FRACTURE_LINE& new_line(Walk& w, LayerPlan& p) {
  if (p.buffer.size() >= kFlushLines) flush(p, w.where);
  if (p.buffer.capacity() < kFlushLines) p.buffer.reserve(kFlushLines);
  p.buffer.emplace_back();
  return p.buffer.back();
}

void push_line(Walk& w, LayerPlan& p, const FRACTURE_LINE& l) { new_line(w, p) = l; }

FRACTURE_LINE line_template(const Walk& w, const POLYGON_HEADER& h, int16_t from_device, int in_panel) {
  FRACTURE_LINE l{};
  set_line_header(l, h);
  if (w.layer_override >= 0) l.layer = int16_t(w.layer_override);
  l.header_short = from_device;
  l.inside_panel = int16_t(in_panel == 2 ? 1 : 0);
  l.cell = driver.current_cell;
  return l;
}

// Where a stored figure of the layer came from (read_panel only); a text
// counts as read elsewhere wherever it stands.
void note_source(const Walk& w, int layer, bool text) {
  if (!w.note_sources) return;
  LAYER_STATUS& s = layer_status(layer);
  if (w.in_processed && !text) s.read_in_placements = 1;
  else s.read_elsewhere = 1;
}

// ---- Filters ----------------------------------------------------------------------------------

bool layer_passes(const Walk& w, int layer) {
  if (w.selection && (layer < 0 || layer >= 5001 || !w.selection[layer])) return false;
  if (w.single_layer >= 0 && layer != w.single_layer) return false;
  return true;
}

// Whether the number is in the walk's node list, through its hash table.
bool in_node_list(const Walk& w, int32_t c) {
  const uint32_t hash = uint32_t(c) * 0x9E3779B1u;
  if (((w.node_hash_bits[hash >> 22] >> ((hash >> 16) & 63)) & 1) == 0) return false;
  const size_t mask = w.node_slots.size() - 1;
  for (size_t h = size_t(hash >> w.node_shift);; h = (h + 1) & mask) {
    const int64_t slot = w.node_slots[h];
    if (slot == c) return true;
    if (slot == kNoNode) return false;
  }
}

bool node_passes(const Walk& w, int32_t connection) {
  if (!w.node_filter) return true;
  const int32_t c = translate_number(connection, 2, w.stack);
  if (c < w.node_low || c > w.node_high) return false;
  return w.nodes.empty() || in_node_list(w, c);
}

// The walk's node list from an int array, sorted and in a hash table of
// at least twice as many slots.
void take_node_list(Walk& w, int32_t node_list, const char* where_count, const char* where_items) {
  const int32_t n = number_of_items(node_list, where_count);
  w.nodes.resize(size_t(n));
  if (n > 0) get_items(node_list, 0, n, w.nodes.data(), n, where_items);
  std::sort(w.nodes.begin(), w.nodes.end());
  int bits = 4;
  while ((size_t(1) << bits) < 2 * w.nodes.size()) ++bits;
  w.node_shift = 32 - bits;
  w.node_slots.assign(size_t(1) << bits, kNoNode);
  const size_t mask = w.node_slots.size() - 1;
  for (int32_t c : w.nodes) {
    size_t h = size_t((uint32_t(c) * 0x9E3779B1u) >> w.node_shift);
    while (w.node_slots[h] != kNoNode && w.node_slots[h] != c) h = (h + 1) & mask;
    w.node_slots[h] = c;
  }
  w.node_hash_bits.assign(1024, 0);
  for (int32_t c : w.nodes) {
    const uint32_t hash = uint32_t(c) * 0x9E3779B1u;
    w.node_hash_bits[hash >> 22] |= uint64_t(1) << ((hash >> 16) & 63);
  }
}

// ---- Figure output ----------------------------------------------------------------------------

// Whether the box (in the walk's coordinates) meets the placed box of a
// figure that the first walk of read_panel read beyond the window.
bool meets_reaching(const Walk& w, const int32_t* box) {
  if (w.reaching_indexed) {
    bool meets = false;
    w.reaching_buckets.each(box, [&](uint32_t k) {
      if (!meets && relate(box, w.reaching[k].data()) != 0) meets = true;
    });
    return meets;
  }
  for (const auto& r : w.reaching)
    if (relate(box, r.data()) != 0) return true;
  return false;
}

// Whether a figure (numbers translated, box placed) is stored by this walk,
// noting what the reach of read_panel's two walks needs.
bool keep_figure(Walk& w, const POLYGON_HEADER& h, const int32_t* box) {
  if (w.reach == Walk::Reach::off) return true;
  const std::array<int32_t, 7> key = {h.layer, h.polygon_number, h.connection_number, box[0], box[1], box[2], box[3]};
  if (w.reach == Walk::Reach::note) {
    if (box[0] < w.window[0] || box[1] > w.window[1] || box[2] > w.window[2] || box[3] < w.window[3])
      w.reaching.push_back({box[0], box[1], box[2], box[3]});
    w.stored->push_back(key);
    return true;
  }
  // Most figures the second walk meets lie clear of every reaching box: that
  // test, on the buckets, goes before the look-up of the stored keys.
  if (!w.joining && !meets_reaching(w, box)) return false;
  return !w.stored_keys->contains(key);
}

// Whether the second walk of read_panel leaves out a figure by its placed box
// alone: it meets none of the boxes that reach beyond the window.  Told
// before the figure's numbers are translated, or its points read.
bool clear_of_reach(const Walk& w, const int32_t* box) {
  return w.reach == Walk::Reach::beyond && !w.joining && !meets_reaching(w, box);
}

int32_t cell_of_walk(const Walk& w) {
  return w.stack.depth >= 0 ? w.stack.entries[w.stack.depth].cell : driver.current_cell;
}

struct Placed {
  const translation* t;
  bool mirror;
  const int32_t* inner;  // the panel in the cell's coordinates: lines inside it are marked
};

// A side of a figure that an earlier scan made off a slanted edge, read as a
// line, takes that edge, placed as the figure is, so that the sweep rounds
// its crossings from the edge as a sweep that meets the edge itself does.
// a and b are the side's ends in the cell's frame.  A figure read through a
// cell placed in between keeps its rounded side: the cell in between cut the
// side where its own figures cross it, in its own frame, and its part of the
// layer ends at those rounded points; the side taken back to its edge here
// no longer met that part at them, where the flattened copy, cutting the
// side at the same crossings itself, has the part and the side meet.
void carry_side_edge(FRACTURE_LINE& l, int32_t cell, L_POSITION a, L_POSITION b, const translation& t) {
  const bool rises = b.y > a.y;
  const L_POSITION& top = rises ? b : a;
  const L_POSITION& bottom = rises ? a : b;
  int32_t e[4];
  if (!side_edge(cell, top.x, top.y, bottom.x, bottom.y, e)) return;
  const L_POSITION at = place(L_POSITION{e[0], e[1]}, t);
  int32_t d[2];
  turn(e[2], e[3], t.orientation, d[0], d[1]);
  if (d[1] > 0 || (d[1] == 0 && d[0] < 0)) d[0] = -d[0], d[1] = -d[1];
  if (d[0] == 0 || d[1] == 0) return;
  const int32_t e4[4] = {at.x, at.y, d[0], d[1]};
  std::memcpy(l.reserved_1, e4, 8);
  std::memcpy(l.reserved_2, e4 + 2, 8);
}

// One polygon: its chains and points read, placed, and stored.
// False when the reach of read_panel's walks leaves the polygon out.
bool store_polygon(Walk& w, const POLYGON_INSTANCE& source, int relation, int32_t chains_array,
                   int32_t points_array, const Placed& pl) {
  const int32_t nchains = source.chain_count;
  if (nchains <= 0) return true;
  if (w.reach == Walk::Reach::beyond && !w.count_mode) {
    if (plan_of(w, source.header.layer).target == Target::none) return true;
    int32_t placed[4] = {source.left, source.right, source.top, source.bottom};
    place_box(placed, *pl.t, placed);
    if (clear_of_reach(w, placed)) return false;
  }
  m.chains.resize(size_t(nchains));
  get_items(chains_array, source.first_chain, nchains, m.chains.data(), nchains, "readpass--20");
  if (w.count_mode) {
    for (const CHAIN_LIST& c : m.chains) {
      int64_t n = c.count;
      if (n > 1) {
        L_POSITION a, b;
        get_item(points_array, c.first, &a, "readpass--21");
        get_item(points_array, c.first + c.count - 1, &b, "readpass--21");
        if (a.x == b.x && a.y == b.y) --n;
      }
      w.points += std::max<int64_t>(n, 0);
      w.figures += 1;
    }
    return true;
  }
  POLYGON_INSTANCE p = source;
  const int16_t layer = p.header.layer;
  translate_read_item_numbers(&p.header, w.stack, nullptr, nullptr);
  LayerPlan& plan = plan_of(w, layer);
  if (plan.target == Target::none) return true;
  int32_t box[4] = {p.left, p.right, p.top, p.bottom};
  place_box(box, *pl.t, box);
  if (!keep_figure(w, p.header, box)) return false;
  note_source(w, layer, false);
  ++m.stats.figures_stored;
  if (plan.target == Target::lines) {
    FRACTURE_LINE tmpl = line_template(w, p.header, p.from_device, relation);
    int32_t leg = 0;
    const int32_t cell = w.stack.depth >= 0 ? w.stack.entries[w.stack.depth].cell : driver.current_cell;
    for (const CHAIN_LIST& c : m.chains) {
      if (c.count <= 0) continue;
      m.own_points.resize(size_t(c.count));
      get_items(points_array, c.first, c.count, m.own_points.data(), c.count, "readpass--22");
      m.points.resize(size_t(c.count));
      for (int32_t i = 0; i < c.count; ++i) m.points[size_t(i)] = place(m.own_points[size_t(i)], *pl.t);
      for (int32_t i = 0; i < c.count; ++i) {
        const int32_t j = i + 1 == c.count ? 0 : i + 1;
        const L_POSITION a = m.points[size_t(i)], b = m.points[size_t(j)];
        if (a.y == b.y) continue;
        FRACTURE_LINE l = tmpl;
        l.leg = ++leg;
        set_edge_line(l, a, b);
        // Only a figure of a cell placed here takes its edge (see
        // carry_side_edge): through a cell placed in between, that cell's
        // own figures meet the side at points its own scan rounded.
        if (points_array == driver.POS1 && l.dx != 0 && w.stack.depth == 1)
          carry_side_edge(l, cell, m.own_points[size_t(i)], m.own_points[size_t(j)], *pl.t);
        if (pl.mirror) l.side = -l.side;
        l.line_number = w.line_counter++;
        push_line(w, plan, l);
      }
    }
    return true;
  }
  // Polygon list: the chains from their topmost-leftmost point, backward
  // when the placement mirrors, so that every chain keeps its turn.
  if (p.header.polygon_number > w.highest) w.highest = p.header.polygon_number;
  POLYGON_LIST list{};
  std::memcpy(&list, &p, sizeof p);
  list.left = box[0], list.right = box[1], list.top = box[2], list.bottom = box[3];
  list.from_device = int16_t(w.stack.device_subcell_in_stack);
  list.first_chain = plan.held.chains;
  list.first_vertex = plan.held.vertices;
  list.field_84 = 0, list.field_88 = -1, list.field_92 = 0, list.field_96 = 1;
  const int32_t polygon_index = plan.held.polygons + 1;
  int32_t vertex_total = 0;
  // The chains and vertices are made where they are held.
  HeldPolygons& h = plan.held;
  const size_t chains_before = h.chain_lists.size(), vertices_before = h.vertex_lists.size();
  for (const CHAIN_LIST& c : m.chains) {
    const int32_t n = c.count;
    if (n <= 0) continue;
    m.own_points.resize(size_t(n));
    get_items(points_array, c.first, n, m.own_points.data(), n, "readpass--26");
    m.points.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) m.points[size_t(i)] = place(m.own_points[size_t(i)], *pl.t);
    // A side an earlier scan made off a slanted edge leaves that edge, placed,
    // with the side in this cell, for the lines the polygon is cut into here;
    // of a cell placed here only, as for the lines above.
    if (points_array == driver.POS1 && pl.t && w.stack.depth == 1)
      for (int32_t i = 0; i < n; ++i) {
        const int32_t j = i + 1 == n ? 0 : i + 1;
        const L_POSITION a = m.points[size_t(i)], b = m.points[size_t(j)];
        if (a.y == b.y || a.x == b.x) continue;
        FRACTURE_LINE l{};
        set_edge_line(l, a, b);
        carry_side_edge(l, cell_of_walk(w), m.own_points[size_t(i)], m.own_points[size_t(j)], *pl.t);
        note_side_edge(l);
      }
    int32_t start = 0;
    for (int32_t i = 1; i < n; ++i) {
      const L_POSITION& q = m.points[size_t(i)];
      const L_POSITION& b = m.points[size_t(start)];
      if (q.y > b.y || (q.y == b.y && q.x < b.x)) start = i;
    }
    const int32_t first = list.first_vertex + vertex_total;
    const size_t at = h.vertex_lists.size();
    h.vertex_lists.resize(at + size_t(n));
    VERTEX_TYPE* out = h.vertex_lists.data() + at;
    for (int32_t i = 0; i < n; ++i) {
      int32_t from = pl.mirror ? start - i : start + i;
      if (from < 0) from += n;
      else if (from >= n) from -= n;
      VERTEX_TYPE& v = out[i];
      v.x = m.points[size_t(from)].x;
      v.y = m.points[size_t(from)].y;
      v.vertex_number = first + i;
      v.last = first + (i == 0 ? n - 1 : i - 1);
      v.next = first + (i + 1 == n ? 0 : i + 1);
      v.tree[0] = v.tree[1] = -1;
      v.polygon_index = polygon_index;
      v.header = p.header;
      v.from_device = list.from_device;
    }
    h.chain_lists.push_back(CHAIN_LIST{first, n});
    vertex_total += n;
  }
  list.vertex_count = vertex_total;
  held_polygon_made(w, plan, list, int32_t(h.chain_lists.size() - chains_before),
                    int32_t(h.vertex_lists.size() - vertices_before));
  return true;
}

// False when the reach of read_panel's walks leaves the box out.
bool store_box(Walk& w, const BOX_INSTANCE& source, int relation, const Placed& pl) {
  if (w.count_mode) {
    w.points += 4;
    w.figures += 1;
    return true;
  }
  BOX_INSTANCE b = source;
  const int16_t layer = b.header.layer;
  LayerPlan& plan = plan_of(w, layer);
  if (plan.target == Target::none) return true;
  int32_t box[4] = {b.left, b.right, b.top, b.bottom};
  place_box(box, *pl.t, box);
  if (clear_of_reach(w, box)) return false;
  translate_read_item_numbers(&b.header, w.stack, nullptr, nullptr);
  if (!keep_figure(w, b.header, box)) return false;
  note_source(w, layer, false);
  ++m.stats.figures_stored;
  if (plan.target == Target::lines) {
    if (box[2] <= box[3] || box[1] < box[0]) {
      print_log("Corrupt box instance.\n");
      print_log("Layer %s\n", get_layer_name(layer));
      print_log("Bounds.\nLeft=%d, Right=%d, Top=%d, Bottom=%d\n", box[0], box[1], box[2], box[3]);
      abort_run("Internal error readpass--27");
    }
    FRACTURE_LINE line = line_template(w, b.header, b.from_device, relation);
    line.leg = 4;
    set_edge_line(line, L_POSITION{box[0], box[3]}, L_POSITION{box[0], box[2]});
    line.side = 1;
    line.line_number = w.line_counter++;
    push_line(w, plan, line);
    // The right edge: the same line moved over and facing the other way.
    line.leg = 2;
    line.x_top = line.x_bottom = box[1];
    line.side = -1;
    line.line_number = w.line_counter++;
    push_line(w, plan, line);
    return true;
  }
  if (b.header.polygon_number > w.highest) w.highest = b.header.polygon_number;
  POLYGON_LIST list{};
  list.header = b.header;
  list.from_device = int16_t(w.stack.device_subcell_in_stack);
  list.left = box[0], list.right = box[1], list.top = box[2], list.bottom = box[3];
  list.first_chain = plan.held.chains;
  list.first_vertex = plan.held.vertices;
  list.chain_count = 1;
  list.vertex_count = 4;
  list.rectangle = 1;
  list.field_84 = 0, list.field_88 = -1, list.field_92 = 0, list.field_96 = 1;
  const int32_t polygon_index = plan.held.polygons + 1;
  const L_POSITION corners[4] = {{box[0], box[2]}, {box[1], box[2]}, {box[1], box[3]}, {box[0], box[3]}};
  HeldPolygons& h = plan.held;
  const size_t at = h.vertex_lists.size();
  h.vertex_lists.resize(at + 4);
  VERTEX_TYPE* v = h.vertex_lists.data() + at;
  for (int i = 0; i < 4; ++i) {
    v[i].x = corners[i].x, v[i].y = corners[i].y;
    v[i].vertex_number = list.first_vertex + i;
    v[i].last = list.first_vertex + (i + 3) % 4;
    v[i].next = list.first_vertex + (i + 1) % 4;
    v[i].tree[0] = v[i].tree[1] = -1;
    v[i].polygon_index = polygon_index;
    v[i].header = b.header;
    v[i].from_device = list.from_device;
  }
  h.chain_lists.push_back(CHAIN_LIST{list.first_vertex, 4});
  held_polygon_made(w, plan, list, 1, 4);
  return true;
}

void store_text(Walk& w, const TEXT_INSTANCE& source, int relation, const Placed& pl) {
  if (w.count_mode) return;
  TEXT_INSTANCE t = source;
  const int16_t layer = t.header.layer;
  LayerPlan& plan = plan_of(w, layer);
  if (plan.target == Target::none) return;
  note_source(w, layer, true);
  int16_t kind = t.kind;
  translate_read_item_numbers(&t.header, w.stack, &kind, nullptr);
  ++m.stats.figures_stored;
  const L_POSITION at = place(L_POSITION{t.x, t.y}, *pl.t);
  if (plan.target == Target::lines) {
    FRACTURE_LINE l = line_template(w, t.header, t.from_device, relation);
    l.line_number = w.line_counter++;
    l.text_number = t.holder;
    l.x_top = l.x_bottom = at.x;
    l.y_top = l.y_bottom = at.y;
    l.leg = 1;
    l.slope_class = 2;
    push_line(w, plan, l);
    return;
  }
  if (t.header.polygon_number > w.highest) w.highest = t.header.polygon_number;
  POLYGON_LIST list{};
  list.header = t.header;
  list.from_device = int16_t(w.stack.device_subcell_in_stack);
  list.left = list.right = at.x;
  list.top = list.bottom = at.y;
  list.text_number = t.holder;
  list.first_chain = -1;
  list.first_vertex = -1;
  list.field_84 = 0, list.field_88 = -1, list.field_92 = 0, list.field_96 = 1;
  hold_polygon(w, plan, list, nullptr, 0, nullptr, 0);
}

// ---- Ranges -----------------------------------------------------------------------------------

// True when the polygon was stored.
bool visit_polygon(Walk& w, const POLYGON_INSTANCE& p, const int32_t* local, const Placed& pl, int32_t chains,
                   int32_t points) {
  ++m.stats.figures_tested;
  if (!layer_passes(w, p.header.layer)) return false;
  if (!node_passes(w, p.header.connection_number)) return false;
  const int32_t box[4] = {p.left, p.right, p.top, p.bottom};
  if (relate(box, local) == 0) return false;
  return store_polygon(w, p, relate(box, pl.inner) == 2 ? 2 : 1, chains, points, pl);
}

// True when the box was stored.
[[gnu::always_inline]] inline bool visit_box(Walk& w, const BOX_INSTANCE& b, const int32_t* local, const Placed& pl) {
  ++m.stats.figures_tested;
  if (!layer_passes(w, b.header.layer)) return false;
  if (!node_passes(w, b.header.connection_number)) return false;
  const int32_t box[4] = {b.left, b.right, b.top, b.bottom};
  if (relate(box, local) == 0) return false;
  return store_box(w, b, relate(box, pl.inner) == 2 ? 2 : 1, pl);
}

void visit_text(Walk& w, const TEXT_INSTANCE& t, const int32_t* local, const Placed& pl) {
  ++m.stats.figures_tested;
  if (!layer_passes(w, t.header.layer)) return;
  if (!node_passes(w, t.header.connection_number)) return;
  if (relate_point(t.x, t.y, local) != 0) store_text(w, t, relate_point(t.x, t.y, pl.inner) == 2 ? 2 : 1, pl);
}

// A stored polygon or box of the working set that went into a polygon list
// and reaches out of the window: a piece of a figure that the panels of the
// cell's earlier pass may have cut, whose other pieces lie beyond.
struct Piece {
  bool box_item;  // in BOX1, else in POLY1
  int32_t index;
  int16_t layer;
  int32_t connection;
  int32_t box[4];
  // For a piece of a layer without nets: the ends of its slanted sides on
  // its zone's edge, where the piece beyond a cut may go on.
  std::vector<L_POSITION> cut_ends;
};

// The edges of a zone of a placed cell (of box zone in the cell's
// coordinates), where the panels of the cell's passes cut its figures.
void note_cuts(Walk& w, const int32_t* zone, const Placed& pl) {
  int32_t b[4];
  place_box(zone, *pl.t, b);
  for (int k = 0; k < 4; ++k) {
    auto& cuts = k < 2 ? w.cuts_x : w.cuts_y;
    auto& at = w.last_cut[size_t(k)];
    // A side's line is looked up again only where it differs from the last
    // zone's lines of either of its two sides along that axis.
    const size_t other = size_t(k ^ 1);
    if (!w.last_cut_set[size_t(k)] || at->first != b[k]) {
      if (w.last_cut_set[other] && w.last_cut[other]->first == b[k]) at = w.last_cut[other];
      else at = cuts.try_emplace(b[k]).first;
      w.last_cut_set[size_t(k)] = true;
    }
  }
  w.last_cut[0]->second.emplace_back(b[3], b[2]);
  w.last_cut[1]->second.emplace_back(b[3], b[2]);
  w.last_cut[2]->second.emplace_back(b[0], b[1]);
  w.last_cut[3]->second.emplace_back(b[0], b[1]);
}

// Whether a stored polygon reaches the edge of the zone it was stored in,
// where its panel's edges may have cut it.
bool on_zone_edge(const int32_t* box, const int32_t* zone) {
  return box[0] <= zone[0] || box[1] >= zone[1] || box[2] >= zone[2] || box[3] <= zone[3];
}

// The key of a stored polygon or box of the working set.
int64_t piece_key(bool box_item, int32_t index) { return (int64_t(box_item) << 32) | uint32_t(index); }

// A set of piece keys (never negative): a bit for each box and each polygon
// of the working set, by its place.  The pieces of a panel are many and lie
// mostly in runs of neighbouring places, so that a bit apiece is set and
// tested far more cheaply than a table of the keys is filled.  The bits are
// kept from set to set; those that a set raised are cleared when it goes.
class KeySet {
 public:
  using Bits = PieceBits;
  explicit KeySet(Bits& bits) : bits_(bits) { clear(); }
  ~KeySet() { clear(); }
  KeySet(const KeySet&) = delete;
  KeySet& operator=(const KeySet&) = delete;
  // True when the key was not in the set yet.
  bool insert(int64_t key) {
    std::vector<uint64_t>& words = bits_.words[kind_of(key)];
    const size_t word = word_of(key);
    if (word >= words.size()) words.resize(std::max(word + 1, words.size() * 2), 0);
    const uint64_t bit = uint64_t(1) << (uint32_t(key) & 63);
    if (words[word] & bit) return false;
    if (words[word] == 0) bits_.raised.push_back(key);
    words[word] |= bit;
    return true;
  }

 private:
  void clear() {
    for (const int64_t key : bits_.raised) bits_.words[kind_of(key)][word_of(key)] = 0;
    bits_.raised.clear();
  }
  static size_t kind_of(int64_t key) { return size_t(key >> 32) & 1; }
  static size_t word_of(int64_t key) { return size_t(uint32_t(key) >> 6); }
  Bits& bits_;
};

// The stored figures that one placement's zones gave the walk: each noted
// when it went into a polygon list and reaches out of the window from its
// zone's edge; every one stored, so that the pieces joining the noted ones
// are not stored twice.  The stored ones are listed as they come and looked
// up only when some figure was noted: most placements lie inside the window
// and need no look-up.  The list's storage is kept from placement to
// placement.
struct ZonePieces {
  std::vector<Piece> open;
  std::vector<int64_t> stored;
  ZonePieces() { stored.swap(spare()); }
  ~ZonePieces() {
    // A long list is let go rather than kept for the next placement.
    if (stored.capacity() > kKeptPieces) return;
    stored.clear();
    stored.swap(spare());
  }
  static constexpr size_t kKeptPieces = size_t(1) << 16;
  ZonePieces(const ZonePieces&) = delete;
  ZonePieces& operator=(const ZonePieces&) = delete;
  static std::vector<int64_t>& spare() {
    static std::vector<int64_t> kept;
    return kept;
  }
};

// The ends of a stored polygon's sides at neither 90 nor 45 degrees that lie
// on the edge of its zone (of box zone), in the cell's coordinates.
std::vector<L_POSITION> slanted_ends_on_edge(const POLYGON_INSTANCE& p, const int32_t* zone) {
  std::vector<L_POSITION> ends;
  if (p.chain_count <= 0) return ends;
  std::vector<CHAIN_LIST> chains(size_t(p.chain_count));
  get_items(driver.CHAIN1, p.first_chain, p.chain_count, chains.data(), p.chain_count, "readpass--97");
  std::vector<L_POSITION> points;
  for (const CHAIN_LIST& c : chains) {
    if (c.count < 2) continue;
    points.resize(size_t(c.count));
    get_items(driver.POS1, c.first, c.count, points.data(), c.count, "readpass--98");
    for (int32_t i = 0; i < c.count; ++i) {
      const L_POSITION a = points[size_t(i)], b = points[size_t((i + 1) % c.count)];
      const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
      if (dx == 0 || dy == 0 || dx == dy || dx == -dy) continue;
      for (const L_POSITION& e : {a, b})
        if (e.x == zone[0] || e.x == zone[1] || e.y == zone[2] || e.y == zone[3]) ends.push_back(e);
    }
  }
  return ends;
}

// Notes a figure of the zone (of box zone) that the walk stored.
void note_piece(const Walk& w, ZonePieces& pieces, bool box_item, int32_t index, const POLYGON_HEADER& h,
                const int32_t* box, const int32_t* local, const int32_t* zone, const POLYGON_INSTANCE* polygon) {
  pieces.stored.push_back(piece_key(box_item, index));
  const int layer = h.layer;
  if (relate(box, local) == 2 || !on_zone_edge(box, zone) || layer < 0 || size_t(layer) >= w.plans.size()) return;
  const Target target = w.plans[size_t(layer)].target;
  if (target == Target::lines && polygon && (polygon->leg_classes & 8) && !numbers_are_nets(layer)) {
    // The walk straightens a slanted side that the cell's panels cut only
    // where it holds the pieces on both sides of the cut.
    std::vector<L_POSITION> ends = slanted_ends_on_edge(*polygon, zone);
    if (!ends.empty())
      pieces.open.push_back(
          Piece{box_item, index, h.layer, h.connection_number, {box[0], box[1], box[2], box[3]}, std::move(ends)});
    return;
  }
  if (target != Target::polygons) return;
  pieces.open.push_back(Piece{box_item, index, h.layer, h.connection_number, {box[0], box[1], box[2], box[3]}, {}});
}

// The figures of one zone's range of the working set by place, for the
// windows that meet the zone only in part (a panel's neighbours, each reading
// the strip of it that its border reaches): such a window visits only the
// figures of the buckets it meets instead of the whole range.  An index is
// made at the second such read of its range while the array stays as it
// was, and is forgotten once the array changes.
struct ZoneIndex {
  runtime::ArrayKey key;  // the array at the last read of the range
  int reads = 0;          // reads of the range in part under that key
  bool built = false;
  // The zone's inner box: the windows that meet it read the range whole,
  // and the figures strictly inside it are not indexed.
  bool has_inner = false;
  int32_t inner[4] = {};
  Buckets buckets;  // entries: offsets in the range
};

std::map<std::array<int32_t, 3>, ZoneIndex> zone_indexes;
int32_t zone_indexes_pass = 0;  // the pass the indexes were made in

// The index of the range of the zone (box zone), made from the figures that
// reach out of the inner box, a sixteenth of the zone's narrower side in
// from its edges: the windows of the neighbouring panels meet the zone in a
// strip along its edges.
template <class T>
const ZoneIndex* zone_index(int32_t array, int32_t first, int32_t count, const int32_t* zone) {
  // The indexes of an earlier pass are given up at once: its checks have
  // mostly changed the working set since.
  if (zone_indexes_pass != driver.current_pass) {
    zone_indexes.clear();
    zone_indexes_pass = driver.current_pass;
  }
  ZoneIndex& x = zone_indexes[{array, first, count}];
  const runtime::ArrayKey key = runtime::array_key(array, "readpass--96");
  if (!(x.key == key)) {
    x = ZoneIndex{};
    x.key = key;
  }
  if (x.built) return &x;
  if (++x.reads < 2) return nullptr;
  const int64_t d = std::min(int64_t(zone[1]) - zone[0], int64_t(zone[2]) - zone[3]) / 16;
  x.has_inner = d > 0;
  if (x.has_inner) {
    x.inner[0] = int32_t(zone[0] + d), x.inner[1] = int32_t(zone[1] - d);
    x.inner[2] = int32_t(zone[2] - d), x.inner[3] = int32_t(zone[3] + d);
  }
  std::vector<Buckets::Item> items;
  int32_t seen = 0;
  each_run<T>(array, first, count, 0, "readpass--97", [&](const T* run, int32_t n, int32_t at) {
    seen += n;
    for (int32_t i = 0; i < n; ++i) {
      const T& f = run[i];
      if (x.has_inner && f.left > x.inner[0] && f.right < x.inner[1] && f.bottom > x.inner[3] && f.top < x.inner[2])
        continue;
      items.push_back(Buckets::Item{uint32_t(at + i), f.left, f.right, f.top, f.bottom});
    }
  });
  if (seen != count) return nullptr;
  x.buckets.build(items, kPerBucket);
  x.built = true;
  return &x;
}

// The offsets in a zone's range of the figures that can meet the window, in
// the order of the range, through the zone's index; false when the range is
// read whole.  A figure left out misses the window, which is all a visit
// would find of it: it is counted as tested.
template <class T>
bool near_figures(int32_t array, int32_t first, int32_t count, const int32_t* local, const int32_t* zone,
                  std::vector<uint32_t>& near) {
  if (!zone || count < kIndexThreshold || relate(zone, local) == 2) return false;
  // A window over much of the zone reads it whole: most of it would be near.
  const double part = (double(std::min(zone[1], local[1])) - double(std::max(zone[0], local[0]))) *
                      (double(std::min(zone[2], local[2])) - double(std::max(zone[3], local[3])));
  if (part > 0.25 * (double(zone[1]) - double(zone[0])) * (double(zone[2]) - double(zone[3]))) return false;
  const ZoneIndex* x = zone_index<T>(array, first, count, zone);
  if (!x || (x->has_inner && relate(x->inner, local) != 0)) return false;
  near.clear();
  x->buckets.each(local, [&](uint32_t offset) { near.push_back(offset); });
  std::sort(near.begin(), near.end());
  near.erase(std::unique(near.begin(), near.end()), near.end());
  m.stats.figures_tested += count - int64_t(near.size());
  return true;
}

// With pieces given, the polygons noted as pieces there.
void read_polygons(Walk& w, int set, int32_t first, int32_t count, const int32_t* local, const Placed& pl,
                   ZonePieces* pieces = nullptr, const int32_t* zone = nullptr) {
  const int32_t array = set == 0 ? input_pass.POLY0 : driver.POLY1;
  const int32_t chains = set == 0 ? input_pass.CHAIN0 : driver.CHAIN1;
  const int32_t points = set == 0 ? input_pass.POS0 : driver.POS1;
  if (!array || count <= 0) return;
  if (set == 1 && near_figures<POLYGON_INSTANCE>(array, first, count, local, zone, m.near)) {
    for (const uint32_t offset : m.near) {
      POLYGON_INSTANCE p;
      get_item(array, first + int32_t(offset), &p, "readpass--99");
      if (!visit_polygon(w, p, local, pl, chains, points) || !pieces) continue;
      const int32_t box[4] = {p.left, p.right, p.top, p.bottom};
      note_piece(w, *pieces, false, first + int32_t(offset), p.header, box, local, zone, &p);
    }
    return;
  }
  each_run<POLYGON_INSTANCE>(array, first, count, 0, "readpass--40", [&](const POLYGON_INSTANCE* run, int32_t n, int32_t at) {
    for (int32_t i = 0; i < n; ++i) {
      const POLYGON_INSTANCE& p = run[i];
      if (!visit_polygon(w, p, local, pl, chains, points) || !pieces) continue;
      const int32_t box[4] = {p.left, p.right, p.top, p.bottom};
      note_piece(w, *pieces, false, first + at + i, p.header, box, local, zone, &p);
    }
  });
}

void read_boxes(Walk& w, int set, int32_t first, int32_t count, const int32_t* local, const Placed& pl,
                ZonePieces* pieces = nullptr, const int32_t* zone = nullptr) {
  const int32_t array = set == 0 ? input_boxes(count, "readpass--41") : driver.BOX1;
  if (!array || count <= 0) return;
  if (set == 1 && near_figures<BOX_INSTANCE>(array, first, count, local, zone, m.near)) {
    for (const uint32_t offset : m.near) {
      BOX_INSTANCE b;
      get_item(array, first + int32_t(offset), &b, "readpass--98");
      if (!visit_box(w, b, local, pl) || !pieces) continue;
      const int32_t box[4] = {b.left, b.right, b.top, b.bottom};
      note_piece(w, *pieces, true, first + int32_t(offset), b.header, box, local, zone, nullptr);
    }
    return;
  }
  each_run<BOX_INSTANCE>(array, first, count, 0, "readpass--41", [&](const BOX_INSTANCE* run, int32_t n, int32_t at) {
    for (int32_t i = 0; i < n; ++i) {
      const BOX_INSTANCE& b = run[i];
      if (!visit_box(w, b, local, pl) || !pieces) continue;
      const int32_t box[4] = {b.left, b.right, b.top, b.bottom};
      note_piece(w, *pieces, true, first + at + i, b.header, box, local, zone, nullptr);
    }
  });
}

void read_texts(Walk& w, int set, int32_t first, int32_t count, const int32_t* local, const Placed& pl) {
  const int32_t array = set == 0 ? input_pass.TEXT0 : driver.TEXT1;
  if (!array || count <= 0 || w.count_mode) return;
  each_run<TEXT_INSTANCE>(array, first, count, 0, "readpass--42", [&](const TEXT_INSTANCE* run, int32_t n, int32_t) {
    for (int32_t i = 0; i < n; ++i) visit_text(w, run[i], local, pl);
  });
}

struct OwnIndex {
  int32_t first[3] = {}, count[3] = {};
  Buckets buckets;                // entries: kind in the top 2 bits, offset in the range below
  std::vector<uint32_t> seen[3];  // the query that last visited each figure
  uint32_t query = 0;
};

std::vector<std::unique_ptr<OwnIndex>> own_indexes;

void index_ranges(const CELL_RECORDS& c, int32_t* first, int32_t* count) {
  first[0] = c.polygon_items.first[0], count[0] = c.polygon_items.count[0];
  first[1] = c.box_items.first[0], count[1] = c.box_items.count[0];
  first[2] = c.text_items.first[0], count[2] = c.text_items.count[0];
}

OwnIndex* own_index(const CELL_RECORDS& c) {
  int32_t first[3], count[3];
  index_ranges(c, first, count);
  const int64_t total = int64_t(count[0]) + count[1] + count[2];
  if (total < kIndexThreshold || c.cell_number < 0 || total >= (int64_t(1) << 30)) return nullptr;
  if (size_t(c.cell_number) >= own_indexes.size()) own_indexes.resize(size_t(c.cell_number) + 1);
  std::unique_ptr<OwnIndex>& slot = own_indexes[size_t(c.cell_number)];
  if (slot && std::equal(first, first + 3, slot->first) && std::equal(count, count + 3, slot->count)) return slot.get();
  slot = std::make_unique<OwnIndex>();
  OwnIndex& x = *slot;
  std::copy(first, first + 3, x.first);
  std::copy(count, count + 3, x.count);
  std::vector<Buckets::Item> items;
  items.reserve(size_t(total));
  auto note = [&](uint32_t kind, int32_t offset, int32_t il, int32_t ir, int32_t it, int32_t ib) {
    items.push_back(Buckets::Item{(kind << 30) | uint32_t(offset), il, ir, it, ib});
  };
  // Every figure's box, read where it lies in the store.
  if (input_pass.POLY0)
    each_run<POLYGON_INSTANCE>(input_pass.POLY0, first[0], count[0], 0, "readpass--80",
                               [&](const POLYGON_INSTANCE* run, int32_t n, int32_t at) {
                                 for (int32_t i = 0; i < n; ++i) {
                                   const POLYGON_INSTANCE& p = run[i];
                                   note(0, at + i, p.left, p.right, p.top, p.bottom);
                                 }
                               });
  if (const int32_t boxes = input_boxes(count[1], "readpass--81"))
    each_run<BOX_INSTANCE>(boxes, first[1], count[1], 0, "readpass--81",
                           [&](const BOX_INSTANCE* run, int32_t n, int32_t at) {
                             for (int32_t i = 0; i < n; ++i) {
                               const BOX_INSTANCE& q = run[i];
                               note(1, at + i, q.left, q.right, q.top, q.bottom);
                             }
                           });
  if (input_pass.TEXT0)
    each_run<TEXT_INSTANCE>(input_pass.TEXT0, first[2], count[2], 0, "readpass--82",
                            [&](const TEXT_INSTANCE* run, int32_t n, int32_t at) {
                              for (int32_t i = 0; i < n; ++i) {
                                const TEXT_INSTANCE& q = run[i];
                                note(2, at + i, q.x, q.x, q.y, q.y);
                              }
                            });
  x.buckets.build(items, kPerBucket);
  for (int k = 0; k < 3; ++k) x.seen[k].assign(size_t(count[k]), 0);
  return slot.get();
}

// The cell's input figures near the window, through its bucket index.
void read_indexed(Walk& w, OwnIndex& x, const int32_t* local, const Placed& pl) {
  if (++x.query == 0) {
    for (auto& s : x.seen) std::fill(s.begin(), s.end(), 0u);
    x.query = 1;
  }
  x.buckets.each(local, [&](uint32_t entry) {
    const uint32_t kind = entry >> 30, offset = entry & 0x3fffffffu;
    uint32_t& seen = x.seen[kind][offset];
    if (seen == x.query) return;
    seen = x.query;
    if (kind == 0) {
      POLYGON_INSTANCE p;
      get_item(input_pass.POLY0, x.first[0] + int32_t(offset), &p, "readpass--83");
      visit_polygon(w, p, local, pl, input_pass.CHAIN0, input_pass.POS0);
    } else if (kind == 1) {
      BOX_INSTANCE b;
      get_item(input_boxes(1, "readpass--84"), x.first[1] + int32_t(offset), &b, "readpass--84");
      visit_box(w, b, local, pl);
    } else {
      if (w.count_mode) return;
      TEXT_INSTANCE t;
      get_item(input_pass.TEXT0, x.first[2] + int32_t(offset), &t, "readpass--85");
      visit_text(w, t, local, pl);
    }
  });
}

// Whether two boxes meet along a stretch of one side, lying on either side
// of it, as the pieces on the two sides of a cut do.
bool abut(const int32_t* a, const int32_t* b) {
  const bool across_x = (a[1] == b[0] || b[1] == a[0]) && a[3] < b[2] && b[3] < a[2];
  const bool across_y = (a[2] == b[3] || b[2] == a[3]) && a[0] < b[1] && b[0] < a[1];
  return across_x || across_y;
}

// The pieces of the figures that the window met, beyond the window.  A
// figure of the working set is stored as the pieces that the panel edges of
// the pass that made it cut, each in the zone of its panel; a piece read
// alone would show its cut edge as an edge of the figure (a width error
// across a thin piece of a wedge).  Every piece of the same layer and
// connection on the other side of a cut of a piece read is read as well,
// however far beyond the window, so that the layer's merge joins the whole
// figure again; a piece the window gave the walk already is not stored again
// (twice over, the lines of a cut would meet more lines than their own at
// the cut, and a slanted edge cut there would stay in its pieces).
void read_joining_pieces(Walk& w, const CELL_RECORDS& cell, ZonePieces& pieces, const Placed& pl) {
  std::vector<Piece>& open = pieces.open;
  if (open.empty()) return;
  const int size = item_size(driver.ZONES, "readpass--54");
  const int32_t bytes = size - int32_t(sizeof(ZONE_RECORD));
  if (m.zone_edges_generation != m.generation) {
    // Nothing changes the figures while a walk reads; between walks the
    // arrays' keys tell whether they did.
    auto key_of = [](int32_t array, const char* where) {
      return runtime::is_virtual_array_defined(array) ? runtime::array_key(array, where) : runtime::ArrayKey{array};
    };
    const runtime::ArrayKey polygons_key = key_of(driver.POLY1, "readpass--56");
    const runtime::ArrayKey boxes_key = key_of(driver.BOX1, "readpass--57");
    if (!(polygons_key == m.edges_polygons_key) || !(boxes_key == m.edges_boxes_key) ||
        m.edges_figures > kKeptEdgeFigures) {
      m.zone_edges.clear();
      m.edges_figures = 0;
      ++m.edges_kept;
      m.edges_polygons_key = polygons_key;
      m.edges_boxes_key = boxes_key;
    }
    m.zone_edges_generation = m.generation;
  }
  const runtime::ArrayKey zones_key = runtime::array_key(driver.ZONES, "readpass--54");
  if (!(m.join_zones_key == zones_key)) {
    m.join_zones.clear();
    m.join_zones_key = zones_key;
  }
  Module::JoinZones& cz = m.join_zones[{cell.zones.first, cell.zones.count}];
  if (!cz.read) {
    cz.read = true;
    cz.raw.resize(size_t(cell.zones.count) * size_t(size));
    get_items(driver.ZONES, cell.zones.first, cell.zones.count, cz.raw.data(), cell.zones.count, "readpass--55");
    cz.zones.assign(size_t(cell.zones.count), Module::JoinZone{});
    std::vector<Buckets::Item> items;
    for (size_t k = 0; k < cz.zones.size(); ++k) {
      const uint8_t* rec = cz.raw.data() + k * size_t(size);
      Module::JoinZone& z = cz.zones[k];
      std::memcpy(&z.ranges, rec, sizeof(ZoneRanges));
      z.bitmap = rec + sizeof(ZONE_RECORD);
      const ZoneRanges& r = z.ranges;
      if (r.polygons_count > 0 || r.boxes_count > 0)
        items.push_back(Buckets::Item{uint32_t(k), r.left, r.right, r.top, r.bottom});
    }
    cz.grid.build(items, kPerReachingBucket);
  }
  const uint32_t search = ++m.join_search;
  // The pieces searched from (or waiting to be), and those stored.
  KeySet searched(m.searched_keys);
  for (const Piece& p : open) searched.insert(piece_key(p.box_item, p.index));
  KeySet stored(m.stored_keys);
  for (int64_t k : pieces.stored) stored.insert(k);
  std::vector<uint32_t>& near = m.near_zones;
  while (!open.empty()) {
    const Piece p = open.back();
    open.pop_back();
    // The zones that meet the piece, in the order of the records.
    near.clear();
    cz.grid.each(p.box, [&near](uint32_t k) { near.push_back(k); });
    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end()), near.end());
    for (const uint32_t k : near) {
      Module::JoinZone& z = cz.zones[k];
      const ZoneRanges& r = z.ranges;
      const int32_t zone_box[4] = {r.left, r.right, r.top, r.bottom};
      if (relate(zone_box, p.box) == 0) continue;
      if (bytes > 0 && !bit_of(z.bitmap, bytes, p.layer)) continue;
      // A zone's cuts are the same however many pieces meet it.
      if (z.cuts_noted != search) {
        note_cuts(w, zone_box, pl);
        z.cuts_noted = search;
      }
      if (z.edges_kept != m.edges_kept) {
        const std::array<int32_t, 8> id = {r.left,          r.right,          r.top,         r.bottom,
                                           r.polygons_first, r.polygons_count, r.boxes_first, r.boxes_count};
        auto [at, fresh] = m.zone_edges.try_emplace(id);
        if (fresh) {
          ZoneEdges& e = at->second;
          // The figures of a run on the zone's edge, into `list`.
          auto on_edge = [&zone_box](auto& list) {
            return [&zone_box, out = &list](const auto* run, int32_t n, int32_t at) {
              for (int32_t i = 0; i < n; ++i) {
                const auto& q = run[i];
                const int32_t box[4] = {q.left, q.right, q.top, q.bottom};
                if (on_zone_edge(box, zone_box)) out->emplace_back(at + i, q);
              }
            };
          };
          each_run<POLYGON_INSTANCE>(driver.POLY1, r.polygons_first, r.polygons_count, 0, "readpass--56",
                                     on_edge(e.polygons));
          each_run<BOX_INSTANCE>(driver.BOX1, r.boxes_first, r.boxes_count, 0, "readpass--57", on_edge(e.boxes));
          index_sides(e.polygons, e.sides);
          index_figure_sides(e.polygons, e.figure_sides[0]);
          index_figure_sides(e.boxes, e.figure_sides[1]);
          m.edges_figures += e.polygons.size() + e.boxes.size();
        }
        z.edges = &at->second;
        z.edges_kept = m.edges_kept;
      }
      // A piece of the figure: joins it across a cut; it is searched from
      // in turn, since it too reaches its zone's edge, and stored unless
      // the walk stored it already.
      auto joins = [&](bool box_item, int32_t index, const POLYGON_HEADER& h, const int32_t* box) {
        if (h.layer != p.layer || h.connection_number != p.connection || !abut(box, p.box)) return false;
        const int64_t k = piece_key(box_item, index);
        if (!searched.insert(k)) return false;
        open.push_back(Piece{box_item, index, h.layer, h.connection_number, {box[0], box[1], box[2], box[3]}, {}});
        return stored.insert(k);
      };
      w.joining = true;
      if (!p.cut_ends.empty()) {
        // A piece of a layer without nets: the polygon beyond a cut that
        // goes on from an end of one of its slanted sides there, for the
        // straightening alone, and not searched from in turn.
        abutting_places(z.edges->sides, p.box, m.places);
        for (int32_t place : m.places) {
          const auto& [i, q] = z.edges->polygons[size_t(place)];
          const int32_t box[4] = {q.left, q.right, q.top, q.bottom};
          if (q.header.layer != p.layer || !abut(box, p.box) || !layer_passes(w, q.header.layer) ||
              !node_passes(w, q.header.connection_number))
            continue;
          const std::vector<L_POSITION> ends = slanted_ends_on_edge(q, zone_box);
          if (std::none_of(ends.begin(), ends.end(), [&](const L_POSITION& e) {
                return std::any_of(p.cut_ends.begin(), p.cut_ends.end(),
                                   [&](const L_POSITION& c) { return c.x == e.x && c.y == e.y; });
              }))
            continue;
          if (stored.insert(piece_key(false, r.polygons_first + i)))
            store_polygon(w, q, relate(box, pl.inner) == 2 ? 2 : 1, driver.CHAIN1, driver.POS1, pl);
        }
        w.joining = false;
        continue;
      }
      abutting_figure_places(z.edges->figure_sides[0], p.box, p.layer, p.connection, m.places);
      for (int32_t place : m.places) {
        const auto& [i, q] = z.edges->polygons[size_t(place)];
        const int32_t box[4] = {q.left, q.right, q.top, q.bottom};
        if (joins(false, r.polygons_first + i, q.header, box))
          store_polygon(w, q, relate(box, pl.inner) == 2 ? 2 : 1, driver.CHAIN1, driver.POS1, pl);
      }
      abutting_figure_places(z.edges->figure_sides[1], p.box, p.layer, p.connection, m.places);
      for (int32_t place : m.places) {
        const auto& [i, q] = z.edges->boxes[size_t(place)];
        const int32_t box[4] = {q.left, q.right, q.top, q.bottom};
        if (joins(true, r.boxes_first + i, q.header, box)) store_box(w, q, relate(box, pl.inner) == 2 ? 2 : 1, pl);
      }
      w.joining = false;
    }
  }
}

// Whether a number from low to high passes the walk's node filter.
bool any_number_passes(const Walk& w, int64_t low, int64_t high) {
  low = std::max<int64_t>(low, w.node_low);
  high = std::min<int64_t>(high, w.node_high);
  if (low > high) return false;
  if (w.nodes.empty()) return true;
  const auto at = std::lower_bound(w.nodes.begin(), w.nodes.end(), int32_t(low));
  return at != w.nodes.end() && *at <= high;
}

void take_zone_numbers(Module::ZoneNumbers& s, const ZoneRanges& z) {
  s.low = std::numeric_limits<int32_t>::max();
  s.high = std::numeric_limits<int32_t>::min();
  s.zero = false;
  auto note = [&s](int32_t c) {
    if (c == 0) s.zero = true;
    else s.low = std::min(s.low, c), s.high = std::max(s.high, c);
  };
  if (driver.POLY1)
    each_run<POLYGON_INSTANCE>(driver.POLY1, z.polygons_first, z.polygons_count, 0, "readpass--94",
                               [&](const POLYGON_INSTANCE* run, int32_t n, int32_t) {
                                 for (int32_t i = 0; i < n; ++i) note(run[i].header.connection_number);
                               });
  if (driver.BOX1)
    each_run<BOX_INSTANCE>(driver.BOX1, z.boxes_first, z.boxes_count, 0, "readpass--95",
                           [&](const BOX_INSTANCE* run, int32_t n, int32_t) {
                             for (int32_t i = 0; i < n; ++i) note(run[i].header.connection_number);
                           });
  if (driver.TEXT1 && z.texts_count > 0) {
    std::vector<TEXT_INSTANCE> run(size_t(std::min(kRun, z.texts_count)));
    for (int32_t at = 0; at < z.texts_count; at += kRun) {
      const int32_t n = std::min(kRun, z.texts_count - at);
      get_items(driver.TEXT1, z.texts_first + at, n, run.data(), n, "readpass--96");
      for (int32_t i = 0; i < n; ++i) note(run[size_t(i)].header.connection_number);
    }
  }
}

// True when the walk's node filter turns away every figure of the zone
// record (number `record` of the zone array) under the walk's stack, which
// then counts them as tested.  A cell placed many times meets the same
// records again and again: from the second time on, the span of the
// record's connection numbers, moved by the placement's base, is looked up
// in the node list instead of each figure's number.  Where a level of the
// stack maps numbers, the figures are tested one by one.
bool zone_misses_nodes(Walk& w, int32_t record, const ZoneRanges& z) {
  if (record < 0 || !numbers_only_shifted(2, w.stack)) return false;
  if (size_t(record) >= m.zone_numbers.size()) m.zone_numbers.resize(size_t(record) + 1);
  Module::ZoneNumbers& s = m.zone_numbers[size_t(record)];
  if (s.generation != m.generation) s = Module::ZoneNumbers{m.generation};
  if (++s.met == 1) return false;
  if (s.met == 2) take_zone_numbers(s, z);
  const int64_t base = w.stack.depth > 0 ? w.stack.entries[w.stack.depth].base : 0;
  const int64_t low = s.low + base, high = s.high + base;
  if (s.zero && any_number_passes(w, 0, 0)) return false;
  if (s.low <= s.high) {
    // A sum beyond 32 bits is left to the figures' own tests.
    if (low < std::numeric_limits<int32_t>::min() || high > std::numeric_limits<int32_t>::max()) return false;
    if (any_number_passes(w, low, high)) return false;
  }
  if (driver.POLY1 && z.polygons_count > 0) m.stats.figures_tested += z.polygons_count;
  if (driver.BOX1 && z.boxes_count > 0) m.stats.figures_tested += z.boxes_count;
  if (driver.TEXT1 && z.texts_count > 0) m.stats.figures_tested += z.texts_count;
  return true;
}

// The cell's zone records that meet the window, through its ZZONES tree.
void read_zone_records(Walk& w, const CELL_RECORDS& cell, const int32_t* local, const Placed& pl) {
  if (!driver.ZONES || cell.zones.count <= 0) return;
  const int size = item_size(driver.ZONES, "readpass--50");
  const int32_t bytes = size - int32_t(sizeof(ZONE_RECORD));
  ZonePieces pieces;
  auto take = [&](int32_t first, int32_t count) {
    if (count <= 0) return;
    std::vector<uint8_t> own;
    const uint8_t* raw = records_of(m.placed_zones, w.stack.depth > 0, driver.ZONES, first, count, size_t(size), own,
                                    "readpass--51");
    for (int32_t k = 0; k < count; ++k) {
      const uint8_t* rec = raw + size_t(k) * size_t(size);
      const uint8_t* bitmap = rec + sizeof(ZONE_RECORD);
      if (w.single_layer >= 0 && !bit_of(bitmap, bytes, w.single_layer)) continue;
      if (!bitmap_wanted(w, bitmap, bytes)) continue;
      ZoneRanges z;
      std::memcpy(&z, rec, sizeof z);
      const int32_t box[4] = {z.left, z.right, z.top, z.bottom};
      if (relate(box, local) == 0) continue;
      ++m.stats.zone_records_read;
      if (!w.count_mode) note_cuts(w, box, pl);
      if (w.node_filter && !w.count_mode && zone_misses_nodes(w, first + k, z)) continue;
      read_polygons(w, 1, z.polygons_first, z.polygons_count, local, pl, w.count_mode ? nullptr : &pieces, box);
      read_boxes(w, 1, z.boxes_first, z.boxes_count, local, pl, w.count_mode ? nullptr : &pieces, box);
      read_texts(w, 1, z.texts_first, z.texts_count, local, pl);
    }
  };
  const int32_t top = cell.zz_levels;
  if (top <= 0) {
    take(cell.zones.first, cell.zones.count);
    read_joining_pieces(w, cell, pieces, pl);
    return;
  }
  if (top > 5) abort_run("Internal error readpass--52");
  // Zone-zone records from the top level down.
  auto walk_level = [&](auto&& self, int level, int32_t first, int32_t count) -> void {
    if (count <= 0 || level < 0 || !driver.ZZONES[level]) return;
    std::vector<ZONE_ZONE> own;
    const ZONE_ZONE* zz = records_of(m.placed_zone_zones, w.stack.depth > 0, driver.ZZONES[level], first, count, 0,
                                     own, "readpass--53");
    for (int32_t k = 0; k < count; ++k) {
      const ZONE_ZONE& z = zz[k];
      const int32_t box[4] = {z.left, z.right, z.top, z.bottom};
      if (relate(box, local) == 0) continue;
      take(z.first_content, z.content_count);
      self(self, level - 1, z.first_child, z.child_count);
    }
  };
  walk_level(walk_level, top, cell.zz_zones[top].first, cell.zz_zones[top].count);
  read_joining_pieces(w, cell, pieces, pl);
}

void walk_cell(Walk& w, int32_t number, const translation& t, int32_t isub, int32_t base);

// The entries of LAYERS_IN_CELLS, and the bitmap of one of them (of bytes
// bytes), the last one asked for kept for the rest of the walk: the
// placements of one cell ask for the same entry one after another.
int32_t layers_in_cells_count() {
  if (m.layers_generation != m.generation) {
    m.layers_generation = m.generation;
    m.layers_count = number_of_items(input_pass.LAYERS_IN_CELLS, "readpass--60");
    m.layers_entry = -1;
  }
  return m.layers_count;
}

const uint8_t* layers_of_entry(int32_t entry, int32_t bytes) {
  if (m.layers_entry != entry || m.layers_bits.size() < size_t(bytes)) {
    m.layers_bits.resize(size_t(std::max(bytes, item_size(input_pass.LAYERS_IN_CELLS, "readpass--61"))));
    get_item(input_pass.LAYERS_IN_CELLS, entry, m.layers_bits.data(), "readpass--61");
    m.layers_entry = entry;
  }
  return m.layers_bits.data();
}

// One placement: tested, then walked with its composed placement.
void follow(Walk& w, const SUBCELL_INSTANCE& s, const int32_t* local, const translation& t, int mode,
            int32_t base) {
  int32_t box[4];
  std::memcpy(box, s.box, sizeof box);
  ++m.stats.placements_tested;
  if (relate(box, local) == 0) {
    ++m.stats.placements_pruned;
    return;
  }
  // The second walk of read_panel keeps only what meets the figures read
  // beyond the window: a placement of the walked cell that meets none of
  // them holds nothing it keeps.
  if (w.reach == Walk::Reach::beyond && w.stack.depth == 0 && !meets_reaching(w, box)) {
    ++m.stats.placements_pruned;
    return;
  }
  // A count does not depend on where a placement lies once all of it lies
  // inside the window: each placement of the walked cell wholly inside adds
  // what the first such placement of its cell added (which the tests below
  // let through, as they let through every placement of its cell).
  const bool inside = w.count_mode && w.stack.depth == 0 && relate(box, local) == 2;
  if (inside)
    for (const auto& c : w.inside_counts)
      if (c[0] == s.cell) {
        ++m.stats.placements_followed;
        w.points += c[1];
        w.figures += c[2];
        return;
      }
  const CELL_RECORDS& placed = cell_of(s.cell);
  const int32_t bytes = layer_bitmap_bytes();
  const bool bitmap_known = input_pass.LAYERS_IN_CELLS && (w.hier_mode == 1 || placed.done) &&
                            placed.layers_entry >= 0 && placed.layers_entry < layers_in_cells_count();
  if (bitmap_known && bytes > 0) {
    const uint8_t* bits = layers_of_entry(placed.layers_entry, bytes);
    if ((w.single_layer >= 0 && !bit_of(bits, bytes, w.single_layer)) || !bitmap_wanted(w, bits, bytes)) {
      ++m.stats.placements_pruned;
      return;
    }
  }
  if (w.check_layer_set && placed.layer_set < mode) {
    ++m.stats.placements_pruned;
    return;
  }
  ++m.stats.placements_followed;
  translation inner{s.x, s.y, s.orientation};
  translation composed;
  compose_transforms(&composed, t, inner);
  const int64_t points = w.points, figures = w.figures;
  walk_cell(w, s.cell, composed, s.number_base, base + s.number_base);
  if (inside) w.inside_counts.push_back({s.cell, w.points - points, w.figures - figures});
}

// A bucket index over the placements of a cell that has no placement
// zones yet, so that each of many windows read in a row (the panels of a
// grid being sized) tests only the placements near it.  Kept only while
// such a run of reads lasts: nothing changes the placements meanwhile.
struct PlacementIndex {
  int32_t first = 0, count = 0;
  Buckets buckets;             // entries: offsets in the cell's range
  std::vector<uint32_t> seen;  // the query that last took each placement
  uint32_t query = 0;
  std::vector<int32_t> found;  // the offsets the last query took
};

struct PlacementIndexes {
  bool active = false;
  std::vector<std::unique_ptr<PlacementIndex>> cells;
};

PlacementIndexes placement_indexes;

PlacementIndex* placement_index(const Walk& w, const CELL_RECORDS& c) {
  PlacementIndexes& p = placement_indexes;
  if (!p.active || w.unbounded || c.cell_number < 0 || c.subcells.count < kIndexThreshold) return nullptr;
  if (size_t(c.cell_number) >= p.cells.size()) p.cells.resize(size_t(c.cell_number) + 1);
  std::unique_ptr<PlacementIndex>& slot = p.cells[size_t(c.cell_number)];
  if (slot && slot->first == c.subcells.first && slot->count == c.subcells.count) return slot.get();
  slot = std::make_unique<PlacementIndex>();
  PlacementIndex& x = *slot;
  x.first = c.subcells.first, x.count = c.subcells.count;
  std::vector<Buckets::Item> items;
  items.reserve(size_t(x.count));
  std::vector<SUBCELL_INSTANCE> run(static_cast<size_t>(kRun));
  for (int32_t at = 0; at < x.count; at += kRun) {
    const int32_t n = std::min(kRun, x.count - at);
    get_items(input_pass.SUB0, x.first + at, n, run.data(), kRun, "readpass--64");
    for (int32_t i = 0; i < n; ++i) {
      int32_t b[4];
      std::memcpy(b, run[size_t(i)].box, sizeof b);
      items.push_back(Buckets::Item{uint32_t(at + i), b[0], b[1], b[2], b[3]});
    }
  }
  x.buckets.build(items, kPerBucket);
  x.seen.assign(size_t(x.count), 0);
  return slot.get();
}

void read_subcells(Walk& w, const CELL_RECORDS& cell, const int32_t* local, const translation& t, int mode,
                   int32_t base) {
  if (cell.subcells.count <= 0) return;
  if (cell.s_levels < 0) abort_run("Internal error readpass--58");
  auto take = [&](int32_t first, int32_t count) {
    if (count <= 0) return;
    std::vector<SUBCELL_INSTANCE> run(size_t(std::min(count, kRun)));
    for (int32_t at = 0; at < count; at += kRun) {
      const int32_t n = std::min(kRun, count - at);
      get_items(input_pass.SUB0, first + at, n, run.data(), n, "readpass--62");
      for (int32_t i = 0; i < n; ++i) follow(w, run[size_t(i)], local, t, mode, base);
    }
  };
  const int32_t top = cell.s_levels;
  if (top > 5) abort_run("Internal error readpass--59");
  if (!driver.SZONES[0] || (top == 0 && cell.s_zones[0].count <= 0)) {
    PlacementIndex* x = placement_index(w, cell);
    if (!x) {
      take(cell.subcells.first, cell.subcells.count);
      return;
    }
    // The placements the window's buckets hold, in their order in the cell;
    // no other can meet the window.
    if (++x->query == 0) {
      std::fill(x->seen.begin(), x->seen.end(), 0u);
      x->query = 1;
    }
    x->found.clear();
    x->buckets.each(local, [&](uint32_t offset) {
      if (x->seen[offset] == x->query) return;
      x->seen[offset] = x->query;
      x->found.push_back(int32_t(offset));
    });
    std::sort(x->found.begin(), x->found.end());
    m.stats.placements_pruned += x->count - int64_t(x->found.size());
    // A placed cell's walk uses its own index, never this one.
    for (const int32_t offset : x->found) {
      SUBCELL_INSTANCE s;
      get_item(input_pass.SUB0, x->first + offset, &s, "readpass--62");
      follow(w, s, local, t, mode, base);
    }
    return;
  }
  auto walk_level = [&](auto&& self, int level, int32_t first, int32_t count) -> void {
    if (count <= 0 || level < 0 || !driver.SZONES[level]) return;
    std::vector<ZONE_ZONE> zz(static_cast<size_t>(count));
    get_items(driver.SZONES[level], first, count, zz.data(), count, "readpass--63");
    for (const ZONE_ZONE& z : zz) {
      const int32_t box[4] = {z.left, z.right, z.top, z.bottom};
      if (relate(box, local) == 0) continue;
      take(z.first_content, z.content_count);
      self(self, level - 1, z.first_child, z.child_count);
    }
  };
  walk_level(walk_level, top, cell.s_zones[top].first, cell.s_zones[top].count);
}

void walk_cell(Walk& w, int32_t number, const translation& t, int32_t isub, int32_t base) {
  const CELL_RECORDS& cell = cell_of(number);
  push_cell(w.stack, cell, base, isub, w.where);
  const int mode = (w.stack.depth > 0 && cell.done) ? 1 : w.hier_mode;
  // A placed cell that ran its passes and recorded the layers of its
  // working set, placed in the starting cell or in another such cell.
  const bool outer_processed = w.in_processed;
  w.in_processed = w.stack.depth > 0 && cell.done && cell.layer_set >= 1 && (w.stack.depth == 1 || outer_processed);
  // A cell flattened into its parents that lies inside a placed cell read
  // by its stored results: its passes took in this cell's figures and
  // texts, which lie there already.  Only its placements are followed.
  const bool outer_stored = w.in_stored;
  const bool taken_in = outer_stored && mode == 0 && cell.ungrouped;
  w.in_stored = (w.stack.depth > 0 && mode == 1) || (outer_stored && cell.ungrouped);
  int32_t local[4], inner[4];
  window_in_cell(w, t, local);
  box_in_cell(w.inner, w.unbounded, t, inner);
  const Placed pl{&t, (t.orientation & 4) != 0, inner};
  OwnIndex* index = mode == 0 && !w.unbounded ? own_index(cell) : nullptr;
  if (w.subcells_only && w.stack.depth == 0) {
    // The top cell's own figures are not wanted: only what lies below it.
  } else if (taken_in) {
  } else if (index) {
    read_indexed(w, *index, local, pl);
  } else if (mode == 0) {
    read_polygons(w, 0, cell.polygon_items.first[0], cell.polygon_items.count[0], local, pl);
    read_boxes(w, 0, cell.box_items.first[0], cell.box_items.count[0], local, pl);
    read_texts(w, 0, cell.text_items.first[0], cell.text_items.count[0], local, pl);
  } else {
    read_zone_records(w, cell, local, pl);
  }
  if (w.read_subcells) read_subcells(w, cell, local, t, mode, base);
  w.in_processed = outer_processed;
  w.in_stored = outer_stored;
  pop_cell(w.stack, cell, w.where);
}

void set_window(Walk& w, const int32_t* window) {
  if (!window || (window[0] <= kLow && window[1] >= kHigh && window[2] >= kHigh && window[3] <= kLow)) {
    w.unbounded = true;
    w.window[0] = kLow, w.window[1] = kHigh, w.window[2] = kHigh, w.window[3] = kLow;
  } else {
    w.unbounded = false;
    std::copy(window, window + 4, w.window);
  }
  std::copy(w.window, w.window + 4, w.inner);
}

// ---- Cut vertices -----------------------------------------------------------------------------

using Cuts = std::map<int32_t, std::vector<std::pair<int32_t, int32_t>>>;

// The positions of a map of cuts in an open-addressed table, each with its
// ranges: the ends of every line are looked up, nearly none lies on a cut,
// and a miss ends at the first empty slot.
class CutIndex {
 public:
  explicit CutIndex(const Cuts& cuts) {
    size_t size = 16;
    while (size < 2 * cuts.size()) size *= 2;
    shift_ = 32;
    for (size_t s = size; s > 1; s /= 2) --shift_;
    slots_.assign(size, Slot{0, nullptr});
    for (const auto& [at, ranges] : cuts) {
      size_t k = slot_of(at);
      while (slots_[k].ranges) k = (k + 1) & (size - 1);
      slots_[k] = Slot{at, &ranges};
    }
  }
  using Ranges = std::vector<std::pair<int32_t, int32_t>>;
  // The ranges of the cut at `at`, or null when there is none.
  const Ranges* find(int32_t at) const {
    const size_t mask = slots_.size() - 1;
    for (size_t k = slot_of(at);; k = (k + 1) & mask) {
      const Slot& s = slots_[k];
      if (!s.ranges || s.at == at) return s.ranges;
    }
  }
  // Whether ranges of a cut take in `along`.
  static bool within(const Ranges* ranges, int32_t along) {
    if (!ranges) return false;
    for (const auto& [lo, hi] : *ranges)
      if (lo <= along && along <= hi) return true;
    return false;
  }
  // Whether a cut at `at` takes in `along`: one of its ranges holds it.
  bool holds(int32_t at, int32_t along) const { return within(find(at), along); }

 private:
  struct Slot {
    int32_t at;
    const std::vector<std::pair<int32_t, int32_t>>* ranges;
  };
  size_t slot_of(int32_t at) const { return size_t((uint32_t(at) * 2654435769u) >> shift_); }
  std::vector<Slot> slots_;
  int shift_ = 28;
};

// The pieces that a placed cell's panels stored of a slanted edge end at
// the cut on a vertex rounded to the grid, off the edge.  Two lines of this
// walk that meet end to end at such a vertex, alone there but for the cut's
// own edges, of one layer, net and side and of other slopes, and whose
// vertices on cuts all lie within the rounding of the line from the first
// one's top to the last one's bottom, are that edge: they become one line
// again, so that the figures the parent makes of it (a gate, an overlap)
// have the corners they have when the cell is stored whole.  On a layer
// whose numbers are not nets and that the pass makes no polygons of, the
// lines' numbers are not compared, nor with any_numbers set.  The lines
// of the array from first on.  With `into` given, the array is left as it
// is and the lines, joined, go to a new array made there, and the pieces
// whose lines were joined take one polygon number, the least of theirs, so
// that they are one figure to whatever tells figures by that number.  True
// when any lines were joined.
bool straighten_lines(int32_t array, int32_t first, const Cuts& cuts_x, const Cuts& cuts_y,
                      bool any_numbers = false, int32_t* into = nullptr, const CutIndex* built_x = nullptr,
                      const CutIndex* built_y = nullptr) {
  const bool one_figure = into != nullptr;
  const int32_t n = number_of_items(array, "readpass--90") - first;
  if (n < 2) return false;
  // Upright and 45-degree sides are joined again only where they go straight
  // on across a cut: the other joins below are for sides of other slopes,
  // whose pieces the panels round apart.
  if (cuts_x.empty() && cuts_y.empty()) return false;
  auto key = [](int32_t layer, int32_t x, int32_t y) {
    return std::array<int32_t, 3>{layer, x, y};
  };
  // The ends of lines that lie on a cut: every line with an end at a
  // junction is there.  They are found in the store's own pages; the lines
  // are copied out only when some end lies on a cut, which is seldom.
  // The indexes of the cuts, unless the caller keeps them built.
  std::optional<CutIndex> own_x, own_y;
  const CutIndex& index_x = built_x ? *built_x : own_x.emplace(cuts_x);
  const CutIndex& index_y = built_y ? *built_y : own_y.emplace(cuts_y);
  std::map<std::array<int32_t, 3>, std::vector<int32_t>> ends;
  // The lines whose bottom lies on a cut, in order: the only ones that can
  // go on in a piece below.
  std::vector<int32_t> bottoms_on_cut;
  each_run<FRACTURE_LINE>(array, first, n, 0, "readpass--91", [&](const FRACTURE_LINE* run, int32_t count, int32_t at) {
    for (int32_t k = 0; k < count; ++k) {
      const FRACTURE_LINE& l = run[k];
      if (l.text_number != 0) continue;
      const int32_t i = at + k;
      // An upright line looks its cut along x up once for both ends.
      const CutIndex::Ranges* top_x = index_x.find(l.x_top);
      const CutIndex::Ranges* bottom_x = l.x_bottom == l.x_top ? top_x : index_x.find(l.x_bottom);
      if (CutIndex::within(top_x, l.y_top) || index_y.holds(l.y_top, l.x_top))
        ends[key(l.layer, l.x_top, l.y_top)].push_back(i);
      if (CutIndex::within(bottom_x, l.y_bottom) || index_y.holds(l.y_bottom, l.x_bottom)) {
        ends[key(l.layer, l.x_bottom, l.y_bottom)].push_back(i);
        bottoms_on_cut.push_back(i);
      }
    }
  });
  if (ends.empty()) return false;
  std::vector<FRACTURE_LINE> lines(static_cast<size_t>(n));
  get_items(array, first, n, lines.data(), n, "readpass--91");
  std::vector<int32_t> next(static_cast<size_t>(n), -1), prev(static_cast<size_t>(n), -1);
  // The vertices on a vertical cut where a slanted side goes straight on
  // across it, its two pieces of one direction.
  std::set<std::array<int32_t, 3>> straight_on;
  for (const int32_t i : bottoms_on_cut) {
    const FRACTURE_LINE& a = lines[size_t(i)];
    const int32_t vx = a.x_bottom, vy = a.y_bottom;
    const bool across_x = index_x.holds(vx, vy), across_y = index_y.holds(vy, vx);
    int32_t below = -1, others = 0;
    for (int32_t j : ends[key(a.layer, vx, vy)]) {
      if (j == i) continue;
      const FRACTURE_LINE& b = lines[size_t(j)];
      if (across_x && b.x_top == vx && b.x_bottom == vx) continue;  // the cut's own edge
      if (b.x_top == vx && b.y_top == vy && below < 0) below = j;
      else ++others;
    }
    // Across a cut along y the piece below may begin a unit to the side:
    // the panel above computed its crossing of the cut from a vertex rounded
    // onto another cut (along x) just above, the panel below from the whole
    // edge.  Alone there, it is the same edge going on.
    const auto beside = [&](int32_t bx, int32_t by) {
      const auto at = ends.find(key(a.layer, bx, by));
      if (at == ends.end()) return;
      for (int32_t j : at->second) {
        const FRACTURE_LINE& b = lines[size_t(j)];
        if (across_x && b.x_top == vx && b.x_bottom == vx) continue;  // the cut's own edge
        if (b.x_top == bx && b.y_top == by && below < 0) below = j;
        else ++others;
      }
    };
    if (below < 0 && others == 0 && across_y && !across_x)
      for (const int32_t bx : {vx - 1, vx + 1}) beside(bx, vy);
    // Across a cut along x, under a quarter turn of the cell, it may begin
    // a unit above or below in the same way.  The cut's own edges end there
    // too.
    if (below < 0 && others == 0 && across_x && !across_y)
      for (const int32_t by : {vy - 1, vy + 1}) beside(vx, by);
    if (below < 0 || others > 0) continue;
    const FRACTURE_LINE& b = lines[size_t(below)];
    if ((b.connect_number != a.connect_number && !any_numbers && numbers_tell_figures(a.layer)) ||
        b.side != a.side)
      continue;
    // A side going straight on across a cut along y, alone there, is one
    // line again, upright or slanted: its vertex on the cut, beside a
    // slanted side that comes within a tick of it there, closed the wedge
    // between the two as a sliver and joined two figures that meet at a
    // point only.
    // So is a 45-degree side going straight on across a cut along x, alone
    // there: the piece beyond may be a unit long, between the cut and
    // another figure's side a unit further, and the merge, with its
    // tolerance, dropped that piece and moved the crossing of the two sides
    // a unit, which bent the side and the angle of the corner it ends at.
    const bool straight_across_x =
        across_x && !across_y && a.x_top != vx && a.slope_class != 8 && b.slope_class != 8;
    if (b.dx == a.dx && b.dy == a.dy && ((across_y && !across_x) || straight_across_x)) {
      next[size_t(i)] = below;
      prev[size_t(below)] = i;
      continue;
    }
    if (a.slope_class != 8 && b.slope_class != 8) continue;
    if (b.dx == a.dx && b.dy == a.dy) {
      if (across_x && a.x_top != vx) straight_on.insert(key(a.layer, vx, vy));
      continue;
    }
    if (across_x && a.x_top == vx) continue;
    next[size_t(i)] = below;
    prev[size_t(below)] = i;
  }
  // Whether every junction from line `from` up to line `to` lies within
  // the rounding of the line from from's top to to's bottom.
  auto straight = [&](int32_t from, int32_t to) {
    const FRACTURE_LINE& f = lines[size_t(from)];
    const FRACTURE_LINE& t = lines[size_t(to)];
    const double px = f.x_top, py = f.y_top, qx = t.x_bottom, qy = t.y_bottom;
    for (int32_t k = from; k != to; k = next[size_t(k)]) {
      const double vx = lines[size_t(k)].x_bottom, vy = lines[size_t(k)].y_bottom;
      bool near = false;
      if (index_y.holds(int32_t(vy), int32_t(vx)))
        near = std::fabs(px + (vy - py) * (qx - px) / (qy - py) - vx) < 1;
      if (!near && index_x.holds(int32_t(vx), int32_t(vy)) && qx != px)
        near = std::fabs(py + (vx - px) * (qy - py) / (qx - px) - vy) < 1;
      if (!near) return false;
      // The piece below, where it begins a unit to the side.
      const FRACTURE_LINE& b = lines[size_t(next[size_t(k)])];
      if (b.x_top != int32_t(vx) && std::fabs(px + (vy - py) * (qx - px) / (qy - py) - b.x_top) >= 1) return false;
      if (b.y_top != int32_t(vy) && (qx == px || std::fabs(py + (vx - px) * (qy - py) / (qx - px) - b.y_top) >= 1))
        return false;
    }
    return true;
  };
  std::vector<bool> gone(static_cast<size_t>(n), false);
  std::set<std::array<int32_t, 3>> straightened;
  std::map<std::array<int32_t, 3>, int32_t> same_point;
  bool changed = false;
  // The pieces joined, by layer and polygon number: each one's least fellow.
  std::map<int64_t, int64_t> fellow;
  auto figure_of = [](int32_t layer, int32_t polygon) { return (int64_t(layer) << 32) | uint32_t(polygon); };
  auto root = [&](int64_t f) {
    for (auto it = fellow.find(f); it != fellow.end() && it->second != f; it = fellow.find(f)) f = it->second;
    return f;
  };
  auto unite = [&](const FRACTURE_LINE& a, const FRACTURE_LINE& b) {
    if (!one_figure) return;
    const int64_t ra = root(figure_of(a.layer, a.polygon_number)), rb = root(figure_of(b.layer, b.polygon_number));
    if (ra == rb) return;
    fellow[std::max(ra, rb)] = std::min(ra, rb);
    fellow.try_emplace(std::min(ra, rb), std::min(ra, rb));
  };
  for (int32_t h = 0; h < n; ++h) {
    if (prev[size_t(h)] >= 0 || next[size_t(h)] < 0) continue;
    int32_t head = h;
    while (head >= 0) {
      int32_t end = head;
      while (next[size_t(end)] >= 0 && straight(head, next[size_t(end)])) end = next[size_t(end)];
      if (end != head) {
        for (int32_t k = next[size_t(head)];; k = next[size_t(k)]) {
          gone[size_t(k)] = true;
          const FRACTURE_LINE& g = lines[size_t(k)];
          unite(lines[size_t(head)], g);
          straightened.insert(key(g.layer, g.x_top, g.y_top));
          // Where the piece began a unit above or below the one before
          // across a cut along x, the cut's edges end at both points: they
          // are one point.
          const FRACTURE_LINE& f = lines[size_t(prev[size_t(k)])];
          if (f.y_bottom != g.y_top) {
            straightened.insert(key(f.layer, f.x_bottom, f.y_bottom));
            same_point[key(g.layer, g.x_top, g.y_top)] = f.y_bottom;
          }
          if (k == end) break;
        }
        FRACTURE_LINE& l = lines[size_t(head)];
        l.x_bottom = lines[size_t(end)].x_bottom;
        l.y_bottom = lines[size_t(end)].y_bottom;
        remainder(l);
        changed = true;
      }
      head = next[size_t(end)];
    }
  }
  if (!changed) return false;
  // The two edges of a vertical cut that end at a vertex now gone, one of
  // each piece, bound nothing: left, an end of theirs would pull the
  // straightened edge back onto the vertex in the merge.  Nor do the two
  // that end where a slanted side goes straight on across the cut: left,
  // they would cross a straightened edge that runs past them, and the merge
  // would bend it onto the rounded crossing, each such bend moving the rest
  // of the edge a little off its course.
  //
  // Where a piece began a unit above or below the one before, the two
  // points are one now that the side runs between them: the cut's edges
  // that end at the later piece's point end at the earlier one's, paired
  // or not.  Left a unit apart, an edge of one piece would reach past the
  // side it closed once the other side of a thin figure stayed unjoined,
  // and the figure would turn inside out over that unit.
  for (int32_t i = 0; i < n && !same_point.empty(); ++i) {
    FRACTURE_LINE& l = lines[size_t(i)];
    if (gone[size_t(i)] || l.text_number != 0 || l.x_top != l.x_bottom) continue;
    for (int32_t* y : {&l.y_top, &l.y_bottom}) {
      const auto at = same_point.find(key(l.layer, l.x_top, *y));
      if (at != same_point.end()) *y = at->second;
    }
    if (l.y_top == l.y_bottom) gone[size_t(i)] = true;
  }
  std::map<std::array<int32_t, 5>, std::vector<int32_t>> cut_edges;
  auto ends_at_cut_vertex = [&](int32_t layer, int32_t x, int32_t y) {
    return straightened.count(key(layer, x, y)) || straight_on.count(key(layer, x, y));
  };
  for (int32_t i = 0; i < n; ++i) {
    const FRACTURE_LINE& l = lines[size_t(i)];
    if (gone[size_t(i)] || l.text_number != 0 || l.x_top != l.x_bottom) continue;
    if (!ends_at_cut_vertex(l.layer, l.x_top, l.y_top) && !ends_at_cut_vertex(l.layer, l.x_bottom, l.y_bottom))
      continue;
    const int32_t number = !any_numbers && numbers_tell_figures(l.layer) ? l.connect_number : 0;
    cut_edges[{l.layer, number, l.x_top, l.y_top, l.y_bottom}].push_back(i);
  }
  for (const auto& [edge, edges] : cut_edges) {
    std::vector<int32_t> plus, minus;
    for (int32_t i : edges) (lines[size_t(i)].side > 0 ? plus : minus).push_back(i);
    for (size_t k = 0; k < plus.size() && k < minus.size(); ++k) {
      gone[size_t(plus[k])] = gone[size_t(minus[k])] = true;
      unite(lines[size_t(plus[k])], lines[size_t(minus[k])]);
    }
  }
  std::vector<FRACTURE_LINE> kept;
  kept.reserve(lines.size());
  for (int32_t i = 0; i < n; ++i)
    if (!gone[size_t(i)]) {
      kept.push_back(lines[size_t(i)]);
      FRACTURE_LINE& l = kept.back();
      if (!fellow.empty()) l.polygon_number = int32_t(uint32_t(root(figure_of(l.layer, l.polygon_number))));
    }
  if (into) {
    *into = create_virtual_array("STRAIGHT_FL", kFractureLineBytes);
    add_items(*into, int32_t(kept.size()), kept.data(), "readpass--93");
    return true;
  }
  cut_back_virtual_array(array, first, "readpass--92");
  add_items(array, int32_t(kept.size()), kept.data(), "readpass--93");
  return true;
}

// The cuts of the placed cells' zones read in the current panel, for the
// lines the panel's polygon lists give when their pieces are joined.
struct PanelCuts {
  int32_t panel = -1, pass = -1, repass = -1, cell = -1;
  Cuts x, y;
  // The indexes of x and y, built when the panel's groups of pieces are
  // first straightened and kept until the cuts change: a panel of a row of
  // abutted cells holds thousands of cuts, and it straightens many small
  // groups.
  std::optional<CutIndex> index_x, index_y;
};
PanelCuts panel_cuts;

void note_panel_cuts(const Walk& w) {
  PanelCuts& c = panel_cuts;
  if (c.panel != panel.panel_number || c.pass != driver.current_pass || c.repass != driver.repass_number ||
      c.cell != driver.current_cell) {
    c.x.clear();
    c.y.clear();
    c.panel = panel.panel_number, c.pass = driver.current_pass, c.repass = driver.repass_number;
    c.cell = driver.current_cell;
  }
  c.index_x.reset();
  c.index_y.reset();
  for (const auto& [at, ranges] : w.cuts_x) c.x[at].insert(c.x[at].end(), ranges.begin(), ranges.end());
  for (const auto& [at, ranges] : w.cuts_y) c.y[at].insert(c.y[at].end(), ranges.begin(), ranges.end());
}

// The lines this walk added to each line array, whatever their slopes: the
// upright and 45-degree sides that go straight on across a cut are joined as
// well as those of other slopes.
void straighten_cut_edges(Walk& w) {
  note_panel_cuts(w);
  if (w.cuts_x.empty() && w.cuts_y.empty()) return;
  for (const auto& [array, first] : w.first_line) straighten_lines(array, first, w.cuts_x, w.cuts_y);
}

void run_walk(Walk& w, const CELL_RECORDS& cell) {
  m.stats = ReadStatistics{};
  start_cache();
  make_wanted(w);
  w.stack = subcell_stack{};
  w.line_counter = next_line_number();
  const translation identity{0, 0, 0};
  {
    const ReadWalkMaps maps;
    walk_cell(w, cell.cell_number, identity, 0, 0);
  }
  flush_all(w);
  if (!w.count_mode) straighten_cut_edges(w);
  set_line_number(w.line_counter);
}

}  // namespace

namespace {

bool panel_holds_cuts() {
  const PanelCuts& c = panel_cuts;
  return c.panel == panel.panel_number && c.pass == driver.current_pass && c.repass == driver.repass_number &&
         c.cell == driver.current_cell && !(c.x.empty() && c.y.empty());
}

}  // namespace

// The panel's cuts with their indexes built.
PanelCuts& indexed_panel_cuts() {
  PanelCuts& c = panel_cuts;
  if (!c.index_x) c.index_x.emplace(c.x);
  if (!c.index_y) c.index_y.emplace(c.y);
  return c;
}

bool straighten_panel_cut_edges(int32_t lines, bool any_numbers) {
  if (!panel_holds_cuts()) return false;
  const PanelCuts& c = indexed_panel_cuts();
  return straighten_lines(lines, 0, c.x, c.y, any_numbers, nullptr, &*c.index_x, &*c.index_y);
}

int32_t straightened_panel_copy(int32_t lines) {
  if (!lines || !panel_holds_cuts()) return 0;
  int32_t copy = 0;
  const PanelCuts& c = indexed_panel_cuts();
  if (!straighten_lines(lines, 0, c.x, c.y, false, &copy, &*c.index_x, &*c.index_y)) return 0;
  sort_fracture_line_array(copy);
  return copy;
}

void read_panel(int mode, const CELL_RECORDS& cell, const int32_t* window, int read_subcells, int32_t node_list,
                const uint8_t* layer_flags, const char* where) {
  Walk w;
  w.where = where ? where : "read_panel";
  w.hier_mode = mode;
  set_window(w, window);
  if (panel.in_panel && !w.unbounded) std::copy(panel.panel_window, panel.panel_window + 4, w.inner);
  w.read_subcells = read_subcells != 0;
  w.lines_always = mode == 0;
  w.needs_check = true;
  w.selection = layer_flags;
  w.note_sources = true;
  if (node_list) {
    take_node_list(w, node_list, "readpass--70", "readpass--71");
    w.node_filter = true;
  }
  if (m.read_timer > 0) start_timer(m.read_timer);
  // The checks of a pass judge an edge by the whole of its run along the
  // merged figure and by its neighbours at its ends, which may lie beyond the
  // window.
  std::vector<std::array<int32_t, 7>> stored;
  if (!w.unbounded && (driver.pass_type & 4)) {
    w.reach = Walk::Reach::note;
    w.stored = &stored;
  }
  run_walk(w, cell);
  if (!w.reaching.empty()) {
    // What meets the parts of the figures read beyond the window: read, so
    // that those figures merge as they lie in the cell.
    Walk beyond;
    beyond.where = w.where;
    beyond.hier_mode = w.hier_mode;
    int32_t reach[4] = {kHigh, kLow, kLow, kHigh};
    for (const auto& r : w.reaching)
      reach[0] = std::min(reach[0], r[0]), reach[1] = std::max(reach[1], r[1]),
      reach[2] = std::max(reach[2], r[2]), reach[3] = std::min(reach[3], r[3]);
    set_window(beyond, reach);
    std::copy(w.inner, w.inner + 4, beyond.inner);
    beyond.read_subcells = w.read_subcells;
    beyond.lines_always = w.lines_always;
    beyond.needs_check = true;
    beyond.selection = layer_flags;
    beyond.note_sources = true;
    beyond.nodes = w.nodes;
    beyond.node_slots = w.node_slots;
    beyond.node_shift = w.node_shift;
    beyond.node_hash_bits = w.node_hash_bits;
    beyond.node_filter = w.node_filter;
    beyond.reach = Walk::Reach::beyond;
    beyond.reaching = std::move(w.reaching);
    StoredKeys stored_keys;
    stored_keys.build(stored);
    if (beyond.reaching.size() >= kReachingIndexed) {
      std::vector<Buckets::Item> items;
      items.reserve(beyond.reaching.size());
      for (size_t k = 0; k < beyond.reaching.size(); ++k) {
        const auto& r = beyond.reaching[k];
        items.push_back(Buckets::Item{uint32_t(k), r[0], r[1], r[2], r[3]});
      }
      beyond.reaching_buckets.build(items, kPerReachingBucket);
      beyond.reaching_indexed = true;
    }
    beyond.stored = &stored;
    beyond.stored_keys = &stored_keys;
    const ReadStatistics first = m.stats;
    run_walk(beyond, cell);
    ReadStatistics& s = m.stats;
    s.placements_tested += first.placements_tested, s.placements_followed += first.placements_followed;
    s.placements_pruned += first.placements_pruned, s.zone_records_read += first.zone_records_read;
    s.figures_tested += first.figures_tested, s.figures_stored += first.figures_stored;
    w.highest = std::max(w.highest, beyond.highest);
  }
  if (m.read_timer > 0) stop_timer(m.read_timer);
  // The polygon counter of the cell continues after the highest figure
  // number that went into a polygon list.
  const int32_t saved = driver.current_cell;
  driver.current_cell = cell.cell_number;
  set_cell_polygon_counter(w.highest);
  driver.current_cell = saved;
}

void read_panel_nodes(const CELL_RECORDS& cell, int read_subcells, int32_t node_list, int32_t lowest, int32_t highest,
                      const char* where) {
  Walk w;
  w.where = where ? where : "read_panel_nodes";
  w.hier_mode = 1;
  set_window(w, nullptr);
  w.read_subcells = read_subcells != 0;
  w.needs_check = true;
  w.node_filter = true;
  w.node_low = lowest, w.node_high = highest;
  if (node_list) take_node_list(w, node_list, "readpass--72", "readpass--73");
  run_walk(w, cell);
}

void read_window_layer(int mode, const CELL_RECORDS& cell, const int32_t* window, int layer, int layer_override,
                       int32_t target, const char* where) {
  if (!target) abort_run("Internal error readpass--74");
  check_virtual_array_type(target, kFractureLineBytes, "FRACTURE_LINEs", where ? where : "read_window_layer");
  Walk w;
  w.where = where ? where : "read_window_layer";
  w.hier_mode = mode;
  set_window(w, window);
  w.single_layer = layer;
  w.layer_override = layer_override;
  w.target = target;
  w.lines_always = true;
  w.check_layer_set = true;
  run_walk(w, cell);
}

void read_window_layer_subcells(const CELL_RECORDS& cell, const int32_t* window, int layer, int32_t target,
                                const char* where) {
  if (!target) abort_run("Internal error readpass--74");
  check_virtual_array_type(target, kFractureLineBytes, "FRACTURE_LINEs", where ? where : "read_window_layer");
  Walk w;
  w.where = where ? where : "read_window_layer_subcells";
  w.hier_mode = 1;
  set_window(w, window);
  w.single_layer = layer;
  w.target = target;
  w.lines_always = true;
  w.check_layer_set = true;
  w.subcells_only = true;
  run_walk(w, cell);
}

int64_t count_window(int mode, const CELL_RECORDS& cell, const int32_t* window, int64_t* figures, const char* where) {
  Walk w;
  w.where = where ? where : "count_window";
  w.hier_mode = mode;
  set_window(w, window);
  w.count_mode = true;
  run_walk(w, cell);
  if (figures) *figures = w.figures;
  return w.points;
}

int64_t most_in_windows(int mode, const CELL_RECORDS& cell, const std::vector<std::array<int32_t, 4>>& windows,
                        const char* where) {
  placement_indexes.active = true;
  int64_t most = 0;
  for (const auto& window : windows) most = std::max(most, count_window(mode, cell, window.data(), nullptr, where));
  placement_indexes = PlacementIndexes{};
  return most;
}

namespace {

void gather_cell(Walk& w, int32_t number, int32_t base, int32_t isub, int32_t target, int mask, int mode,
                 const uint8_t* layer_flags) {
  const CELL_RECORDS& cell = cell_of(number);
  push_cell(w.stack, cell, base, isub, "gather_text");
  const int32_t count = cell.text_items.count[1];
  if (driver.TEXT1 && count > 0) {
    std::vector<TEXT_INSTANCE> texts(static_cast<size_t>(count));
    get_items(driver.TEXT1, cell.text_items.first[1], count, texts.data(), count, "gather_text--2");
    for (TEXT_INSTANCE t : texts) {
      if (layer_flags && (t.header.layer < 0 || !layer_flags[t.header.layer])) continue;
      int16_t kind = t.kind;
      const int32_t own = t.header.polygon_number;
      translate_read_item_numbers(&t.header, w.stack, &kind, nullptr);
      if (mask != 127 && !(kind & mask)) continue;
      const int32_t item[3] = {t.header.node_number, t.holder, own};
      add_item(target, item, "gather_text--3");
    }
  }
  const CELL_RECORDS copy = cell;  // the cache entry may move while subcells are read
  for (int32_t k = 0; k < copy.subcells.count; ++k) {
    SUBCELL_INSTANCE s;
    get_item(input_pass.SUB0, copy.subcells.first + k, &s, "gather_text--4");
    gather_cell(w, s.cell, base + s.number_base, s.number_base, target, mask, mode, layer_flags);
  }
  pop_cell(w.stack, copy, "gather_text");
}

int32_t copy_own(const CELL_RECORDS& cell, int layer, bool polygons) {
  const int32_t source = polygons ? driver.POLY1 : driver.BOX1;
  const int size = polygons ? int(sizeof(POLYGON_INSTANCE)) : int(sizeof(BOX_INSTANCE));
  const int32_t out = create_virtual_array(polygons ? "POLYS" : "BOXES", size);
  const ItemSets& items = polygons ? cell.polygon_items : cell.box_items;
  const int32_t first = items.first[1], count = items.count[1];
  if (!source || count <= 0) return out;
  std::vector<uint8_t> run(size_t(kRun) * size_t(size));
  for (int32_t at = 0; at < count; at += kRun) {
    const int32_t n = std::min(kRun, count - at);
    get_items(source, first + at, n, run.data(), kRun, "copy_cell--1");
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* item = run.data() + size_t(i) * size_t(size);
      int16_t l;
      std::memcpy(&l, item, 2);
      if (layer >= 0 && l != layer) continue;
      add_item(out, item, "copy_cell--2");
    }
  }
  return out;
}

}  // namespace

void gather_text(const CELL_RECORDS& cell, int32_t target, int mask, int mode, const uint8_t* layer_flags) {
  if (mode == 1) check_virtual_array_type(target, 8, "CONNECTED_PAIRs", "gather_text--1");
  else if (mode == 2) check_virtual_array_type(target, 12, "CONNECTED_TRIPLES", "gather_text--1");
  else abort_run("Call gather_text with mode=%d, must be 1 or 2", mode);
  Walk w;
  start_cache();
  w.stack = subcell_stack{};
  const ReadWalkMaps maps;
  gather_cell(w, cell.cell_number, 0, 0, target, mask, mode, layer_flags);
}

int32_t copy_cell_polygons(const CELL_RECORDS& cell, int layer) { return copy_own(cell, layer, true); }
int32_t copy_cell_boxes(const CELL_RECORDS& cell, int layer) { return copy_own(cell, layer, false); }

void set_read_timer(int timer) { m.read_timer = timer; }

const ReadStatistics& last_read_statistics() { return m.stats; }

void release_zone_indexes() {
  zone_indexes.clear();
  zone_indexes_pass = 0;
}

void release_own_index(int32_t cell) {
  if (cell >= 0 && size_t(cell) < own_indexes.size()) own_indexes[size_t(cell)].reset();
}

void reset_readpass() {
  m = Module{};
  panel_cuts = PanelCuts{};
  own_indexes.clear();
  zone_indexes.clear();
  zone_indexes_pass = 0;
  placement_indexes = PlacementIndexes{};
}

}  // namespace engine
