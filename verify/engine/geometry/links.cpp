// Connection numbers across panels, cells and the chip.  Pairs of touching
// numbers become groups; every group gets its smallest number, every other
// member a TRANSFORM_SET (old -> new), and the transforms are written into
// the connection, node or stamp numbers of the figures.  Panels renumber the
// groups whose figures lie wholly inside them; what reaches a panel's border
// or a subcell is settled once per cell, and what is left (numbers of
// subcell figures) becomes the cell's number maps for the cells above.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "verify/engine/framework/cells.h"
#include "verify/runtime/sortarray.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/zones.h"
#include "verify/engine/geometry/connect.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/runtime/runtime.h"

namespace engine {

void reset_touch_state();

// Packs each pair into one 64-bit key and sorts the keys. Flipping the top bit of each half makes
// unsigned order agree with signed order: -1 becomes 0x7fffffff and 0 becomes 0x80000000, so -1
// still comes first.
void sort_connected_pairs(std::vector<CONNECTED_PAIR>& pairs) {
  const size_t n = pairs.size();
  if (n < 2) return;
  // The first number above the second, each as an unsigned number in the
  // same order.
  std::vector<uint64_t> keys(n);
  for (size_t k = 0; k < n; ++k)
    keys[k] = (uint64_t(uint32_t(pairs[k].first) ^ 0x80000000u) << 32) | (uint32_t(pairs[k].second) ^ 0x80000000u);
  constexpr size_t kRadixFrom = 2048;
  // Short lists go to the ordinary sort and longer ones to the radix sort, which needs a second
  // buffer of the same size. Both give the same result, since equal keys are equal pairs.
  if (n < kRadixFrom) {
    std::sort(keys.begin(), keys.end());
  } else {
    std::vector<uint64_t> other(n);
    runtime::radix_sort_by_key(keys.data(), other.data(), n, [](uint64_t key) { return key; });
  }
  // The pairs are rebuilt from the keys alone; flipping the same bit again restores the signed
  // numbers.
  for (size_t k = 0; k < n; ++k)
    pairs[k] = CONNECTED_PAIR{int32_t(uint32_t(keys[k] >> 32) ^ 0x80000000u), int32_t(uint32_t(keys[k]) ^ 0x80000000u)};
}

namespace {

#pragma pack(push, 1)
// A number with its inside flag. It is stored in a virtual array by its size, so the packing to
// five bytes is part of the format, as the assertion below checks.
struct FLAGGED_ID {
  int32_t number;
  uint8_t flag;
};
#pragma pack(pop)
static_assert(sizeof(FLAGGED_ID) == 5);

// Reads everything from index first to the end, in runs. A zero handle, or a first index at or
// past the end, gives an empty vector, so callers need no test of their own.
template <class T>
std::vector<T> read_array(int32_t array, int32_t first, const char* where) {
  std::vector<T> out;
  if (!array) return out;
  const int32_t n = runtime::number_of_items(array, where) - first;
  if (n <= 0) return out;
  out.resize(size_t(n));
  constexpr int32_t kRun = 8192;
  for (int32_t at = 0; at < n; at += kRun) {
    const int32_t count = std::min(kRun, n - at);
    runtime::get_items(array, first + at, count, out.data() + at, count, where);
  }
  return out;
}

// Replaces the tail of the array: items before first stay as they are, and an empty vector simply
// cuts the array back.
template <class T>
void write_array(int32_t array, int32_t first, const std::vector<T>& items, const char* where) {
  runtime::cut_back_virtual_array(array, first, where);
  if (!items.empty()) runtime::add_items(array, int32_t(items.size()), items.data(), where);
}

int32_t count_of(int32_t array) { return array ? runtime::number_of_items(array, "links--count") : 0; }

bool pair_equal(const CONNECTED_PAIR& a, const CONNECTED_PAIR& b) {
  return a.first == b.first && a.second == b.second;
}
// Orders by old number and then by new number, so the first entry of a repeated old number is the
// one with the smallest new number.
bool transform_less(const TRANSFORM_SET& a, const TRANSFORM_SET& b) {
  return a.old_number != b.old_number ? a.old_number < b.old_number : a.new_number < b.new_number;
}

// Brings the transforms into old-number order, which renumber_connections checks for before it
// uses its lookup table.
void sort_transforms(int32_t transforms) {
  std::vector<TRANSFORM_SET> t = read_array<TRANSFORM_SET>(transforms, 0, "sortrans--1");
  std::stable_sort(t.begin(), t.end(), transform_less);
  write_array(transforms, 0, t, "sortrans--2");
}

// Builds one maker per number, each a ring of its own: next points at itself and the group is -1.
// The numbers must come in rising order without repeats, because linksubs searches them by halving
// and merge_node_rings takes the smallest index for the smallest number.
int32_t new_makers(const std::vector<int32_t>& numbers) {
  const int32_t makers = runtime::create_virtual_array("RING_TEMP", sizeof(SHORT_NODE_MAKER));
  std::vector<SHORT_NODE_MAKER> m(numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) m[i] = SHORT_NODE_MAKER{numbers[i], int32_t(i), -1, 0};
  write_array(makers, 0, m, "linklocl--9");
  return makers;
}

struct ConnectState {
  ConnectPassArrays arrays;
  int64_t renumber_calls = 0;
};
ConnectState cs;

// The cell's own figure arrays of set 1 and the transforms' fields by kind.
struct KindFields {
  // Byte offsets in a figure record: the number is looked up at source and the replacement is
  // written at target.
  int32_t source, target;
};
// Kinds 1 and 0, used for connection and node numbers, replace the number they look up. Kind 2,
// used for stamps, finds the figure by the number at byte 6 and writes to byte 14, leaving the
// number at byte 6 unchanged.
KindFields fields_of_kind(int kind) {
  switch (kind) {
    case 1: return {6, 6};
    case 0: return {10, 10};
    case 2: return {6, 14};
    default: runtime::abort_run("Internal error chanumb--37");
  }
}

}  // namespace

ConnectPassArrays& connect_pass_arrays() { return cs.arrays; }

// ---- Preparing pairs ------------------------------------------------------------------------------

int32_t linklocl(int32_t* flagged, int32_t* ids, int32_t* cleaned) {
  runtime::check_virtual_array_type(*flagged, 10, "FLAGGED_CONNECTIONs", "linklocl--1");
  std::vector<FLAGGED_CONNECTION> pairs = read_array<FLAGGED_CONNECTION>(*flagged, 0, "linklocl--2");
  runtime::release_virtual_array(*flagged, "linklocl--3");
  *flagged = 0;
  std::sort(pairs.begin(), pairs.end(), [](const FLAGGED_CONNECTION& a, const FLAGGED_CONNECTION& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  std::vector<CONNECTED_PAIR> out;
  std::vector<FLAGGED_ID> id_temp;
  for (size_t i = 0; i < pairs.size();) {
    FLAGGED_CONNECTION p = pairs[i];
    // A number paired with itself is an internal error here, while linkpair quietly drops such
    // pairs.
    if (p.first == p.second) {
      runtime::print_log("Pair %ld <=> %ld\n", long(p.first), long(p.second));
      runtime::abort_run("Internal error linklocl--6");
    }
    size_t j = i + 1;
    // Repeats of a pair are folded into one, and a flag survives only if every repeat has it.
    for (; j < pairs.size() && pairs[j].first == p.first && pairs[j].second == p.second; ++j) {
      p.first_inside &= pairs[j].first_inside;
      p.second_inside &= pairs[j].second_inside;
    }
    out.push_back(CONNECTED_PAIR{p.first, p.second});
    id_temp.push_back(FLAGGED_ID{p.first, p.first_inside});
    id_temp.push_back(FLAGGED_ID{p.second, p.second_inside});
    i = j;
  }
  std::sort(id_temp.begin(), id_temp.end(),
            [](const FLAGGED_ID& a, const FLAGGED_ID& b) { return a.number < b.number; });
  std::vector<FLAGGED_ID> id_list;
  for (const FLAGGED_ID& id : id_temp) {
    // The same rule across different pairs: a number flagged 1 in one pair and 0 in another ends
    // with 0, as a single figure reaching outside is enough to hold the number back.
    if (!id_list.empty() && id_list.back().number == id.number) id_list.back().flag &= id.flag;
    else id_list.push_back(id);
  }
  *cleaned = runtime::create_virtual_array("CLEANED_PAIRS", 8);
  write_array(*cleaned, 0, out, "linklocl--7");
  *ids = runtime::create_virtual_array("ID_LIST", sizeof(FLAGGED_ID));
  write_array(*ids, 0, id_list, "linklocl--8");
  std::vector<int32_t> numbers(id_list.size());
  for (size_t i = 0; i < id_list.size(); ++i) numbers[i] = id_list[i].number;
  return new_makers(numbers);
}

// Prepares pairs without flags: self-pairs and repeats are removed and the array is rewritten in
// place, so linksubs, called next on the same array, sees the cleaned pairs. The makers returned
// belong to the caller.
int32_t linkpair(int32_t pairs) {
  runtime::check_virtual_array_type(pairs, 8, "CONNECTED_PAIRs", "linkpair--1");
  std::vector<CONNECTED_PAIR> p = read_array<CONNECTED_PAIR>(pairs, 0, "linkpair--2");
  p.erase(std::remove_if(p.begin(), p.end(), [](const CONNECTED_PAIR& x) { return x.first == x.second; }),
          p.end());
  sort_connected_pairs(p);
  p.erase(std::unique(p.begin(), p.end(), pair_equal), p.end());
  write_array(pairs, 0, p, "linkpair--3");
  std::vector<int32_t> numbers;
  numbers.reserve(p.size() * 2);
  for (const CONNECTED_PAIR& x : p) {
    numbers.push_back(x.first);
    numbers.push_back(x.second);
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return new_makers(numbers);
}

// Rewrites pairs of numbers as pairs of maker indexes, the form merge_node_rings works on. With
// makers for 12, 30 and 45, the pair 12 and 45 becomes 0 and 2.
int32_t linksubs(int32_t pairs, int32_t makers) {
  const std::vector<CONNECTED_PAIR> p = read_array<CONNECTED_PAIR>(pairs, 0, "linksubs--1");
  const std::vector<SHORT_NODE_MAKER> m = read_array<SHORT_NODE_MAKER>(makers, 0, "linksubs--2");
  auto index_of = [&](int32_t number, const CONNECTED_PAIR& pair, const char* code) -> int32_t {
    auto it = std::lower_bound(m.begin(), m.end(), number,
                               [](const SHORT_NODE_MAKER& x, int32_t n) { return x.number < n; });
    // Makers are built from the very pairs being indexed, so a number that is not found means the
    // two arrays do not belong together; both are listed before the run stops.
    if (it == m.end() || it->number != number) {
      runtime::print_log("link =%ld <=> %ld\n", long(pair.first), long(pair.second));
      print_pairs(pairs, "Total connection pairs");
      print_node_makers(makers, 1, "Node makers");
      runtime::abort_run("Internal error %s", code);
    }
    return int32_t(it - m.begin());
  };
  std::vector<CONNECTED_PAIR> out;
  out.reserve(p.size());
  for (const CONNECTED_PAIR& x : p) {
    if (x.first == x.second) continue;
    out.push_back(CONNECTED_PAIR{index_of(x.first, x, "linksubs--14"), index_of(x.second, x, "linksubs--7")});
  }
  sort_connected_pairs(out);
  const int32_t indexed = runtime::create_virtual_array("INDEXED_CONNECTIONS", 8);
  write_array(indexed, 0, out, "linksubs--9");
  return indexed;
}

// Follows the next links once around the ring from start and writes the group into each maker.
void relabel_ring(int32_t makers, int32_t start, int32_t group) {
  int32_t at = start;
  // The guard ends the walk if damaged links never lead back to start; a sound ring cannot have
  // more members than there are makers.
  int32_t guard = count_of(makers) + 1;
  do {
    SHORT_NODE_MAKER m;
    runtime::get_item(makers, at, &m, "relabel--1");
    m.group = group;
    runtime::set_item(makers, at, &m, "relabel--2");
    at = m.next;
    if (--guard < 0) runtime::abort_run("Internal error relabel--3");
  } while (at != start);
}

// Joins paired makers into groups and appends a transform for each member that is not its group's
// smallest. For makers 12, 30 and 45 with index pairs (0,2) and (1,2), all three end under root 0,
// giving 30 to 12 and 45 to 12.
void merge_node_rings(int32_t indexed, int32_t makers, int16_t layer, int32_t transforms) {
  const std::vector<CONNECTED_PAIR> p = read_array<CONNECTED_PAIR>(indexed, 0, "mergering--1");
  std::vector<SHORT_NODE_MAKER> m = read_array<SHORT_NODE_MAKER>(makers, 0, "mergering--2");
  const int32_t n = int32_t(m.size());
  // Union by smallest index: the root of a group is its smallest index, and
  // the makers are in number order, so the root holds the smallest number.
  std::vector<int32_t> parent(static_cast<size_t>(n));
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](int32_t i) {
    while (parent[size_t(i)] != i) {
      // Each step also shortens the path by pointing the entry at its grandparent, which keeps
      // later searches short.
      parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
      i = parent[size_t(i)];
    }
    return i;
  };
  for (const CONNECTED_PAIR& x : p) {
    // Pairs with equal or out-of-range indexes are passed over, so they cannot reach outside the
    // vectors.
    if (x.first == x.second || x.first < 0 || x.second < 0 || x.first >= n || x.second >= n)
      continue;
    const int32_t a = find(x.first), b = find(x.second);
    // Makers already in one group must not be joined again: swapping links inside a single ring
    // would split it in two.
    if (a == b) continue;
    // Join the two rings: swap the next links of the two makers.
    const int32_t first_next = m[size_t(x.first)].next;
    m[size_t(x.first)].next = m[size_t(x.second)].next;
    m[size_t(x.second)].next = first_next;
    // The smaller root stays the root, which is what keeps the smallest number in charge of the
    // group.
    if (a < b) parent[size_t(b)] = a;
    else parent[size_t(a)] = b;
  }
  std::vector<TRANSFORM_SET> out;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t root = find(i);
    // A maker without partners keeps group -1 and gives no transform. The root of a real group
    // gets its group set but no transform either, since its number stays.
    if (root == i && m[size_t(i)].next == i) continue;  // alone
    m[size_t(i)].group = root;
    if (root != i) out.push_back(TRANSFORM_SET{m[size_t(i)].number, m[size_t(root)].number, 0, layer});
  }
  write_array(makers, 0, m, "mergering--3");
  // The new transforms are ordered by new number and then appended, so an array filled layer by
  // layer is not in old-number order as a whole; callers sort it before applying it.
  std::stable_sort(out.begin(), out.end(), [](const TRANSFORM_SET& a, const TRANSFORM_SET& b) {
    return a.new_number != b.new_number ? a.new_number < b.new_number : a.old_number < b.old_number;
  });
  if (!out.empty()) runtime::add_items(transforms, int32_t(out.size()), out.data(), "mergering--4");
}

// Groups one panel's pairs and divides the outcome: transforms that can be applied at once go to
// transforms, the others go to pairs_output as plain pairs for the cell's later settlement. The
// flagged array is used up in every case and its handle is zero afterwards.
void link_panel_connections(int32_t transforms, int32_t* flagged, int16_t layer, int32_t pairs_output) {
  if (!*flagged) return;
  if (runtime::number_of_items(*flagged, "linkpanel--1") == 0) {
    runtime::release_virtual_array(*flagged, "linkpanel--2");
    *flagged = 0;
    return;
  }
  int32_t ids = 0, cleaned = 0;
  const int32_t makers = linklocl(flagged, &ids, &cleaned);
  const int32_t indexed = linksubs(cleaned, makers);
  const int32_t temp = runtime::create_virtual_array("TEMP_TRANSFORMS", sizeof(TRANSFORM_SET));
  merge_node_rings(indexed, makers, layer, temp);
  std::vector<TRANSFORM_SET> t = read_array<TRANSFORM_SET>(temp, 0, "linkpanel--3");
  // Sorted by old number so that the transforms and the number list, which is in number order too,
  // can be matched in one walk.
  std::sort(t.begin(), t.end(), transform_less);
  const std::vector<FLAGGED_ID> id_list = read_array<FLAGGED_ID>(ids, 0, "linkpanel--4");
  std::vector<TRANSFORM_SET> inside;
  std::vector<CONNECTED_PAIR> outside;
  size_t k = 0;
  for (const TRANSFORM_SET& x : t) {
    while (k < id_list.size() && id_list[k].number < x.old_number) ++k;
    // Every old number came from some pair and so must be in the list; anything else is an
    // internal error.
    if (k >= id_list.size() || id_list[k].number != x.old_number)
      runtime::abort_run("Internal error linklocl--%d", k >= id_list.size() ? 66 : 67);
    // Only the flag of the old number decides, as that is the number about to disappear. If 30
    // becomes 12 and 30 is flagged 0, the pair 30 and 12 is passed on instead, because figures
    // elsewhere may still carry 30.
    if (id_list[k].flag == 1) inside.push_back(x);
    else outside.push_back(CONNECTED_PAIR{x.old_number, x.new_number});
  }
  if (!inside.empty()) runtime::add_items(transforms, int32_t(inside.size()), inside.data(), "linkpanel--5");
  if (!outside.empty()) {
    // A connection that reaches outside must not be lost, so an output array is required as soon
    // as there is one.
    if (!pairs_output) runtime::abort_run("Internal error linklocl--68");
    runtime::add_items(pairs_output, int32_t(outside.size()), outside.data(), "linkpanel--6");
  }
  for (int32_t a : {temp, indexed, makers, cleaned, ids}) runtime::release_virtual_array(a, "linkpanel--7");
}

// The variant for pairs without flags: every resulting transform is appended, none is held back.
// The pair array is left sorted and cleaned, and stays with the caller.
void link_pair_array(int32_t transforms, int32_t pairs, int16_t layer) {
  if (!pairs || runtime::number_of_items(pairs, "linkpair--4") == 0) return;
  const int32_t makers = linkpair(pairs);
  const int32_t indexed = linksubs(pairs, makers);
  merge_node_rings(indexed, makers, layer, transforms);
  runtime::release_virtual_array(indexed, "linkpair--5");
  runtime::release_virtual_array(makers, "linkpair--6");
}

// ---- Renumbering ----------------------------------------------------------------------------------

// The first transform of each old number, of transforms in the order of
// their old numbers: an open table of (number, index).
class FirstOfNumber {
 public:
  // Needs transforms in old-number order, since repeats are recognised only by comparing with the
  // entry before.
  explicit FirstOfNumber(const std::vector<TRANSFORM_SET>& t) {
    // The slot count is a power of two, so the mask can replace a division, and at least twice the
    // number of transforms: 20 transforms give 64 slots. There are therefore free slots left,
    // which is what ends a search for an absent number.
    size_t slots = 16;
    while (slots < t.size() * 2) slots *= 2;
    mask_ = slots - 1;
    numbers_.resize(slots);
    index_.assign(slots, -1);
    for (size_t i = 0; i < t.size(); ++i) {
      if (i > 0 && t[i].old_number == t[i - 1].old_number) continue;
      size_t s = slot(t[i].old_number);
      while (index_[s] >= 0) s = (s + 1) & mask_;
      numbers_[s] = t[i].old_number;
      index_[s] = int32_t(i);
    }
  }
  // The index of the number's first transform, or -1.
  int32_t find(int32_t number) const {
    // Walks on from the number's slot in the same way as the insertion did; the first free slot
    // proves that the number is absent.
    for (size_t s = slot(number);; s = (s + 1) & mask_) {
      if (index_[s] < 0) return -1;
      if (numbers_[s] == number) return index_[s];
    }
  }

 private:
  size_t slot(int32_t number) const {
    // The multiplication spreads neighbouring numbers over the table; bits from the middle of the
    // product are used, as the lowest ones mix least.
    return size_t((uint64_t(uint32_t(number)) * 0x9e3779b97f4a7c15ULL) >> 32) & mask_;
  }
  size_t mask_ = 0;
  std::vector<int32_t> numbers_, index_;
};

// Replaces numbers in one figure array. It collects the index ranges to visit, matches the
// figures' numbers against the transforms, then rewrites the matching figures and marks the
// transforms used. Without a figure array or transforms it does nothing.
void renumber_connections(RenumberRequest r) {
  if (!r.figures || !r.transforms) return;
  const int size = runtime::item_size(r.figures, "chanumb--2");
  // The figure index ranges to look at.
  std::vector<std::pair<int32_t, int32_t>> ranges;
  if (r.zone_count > 0) {
    // The offset says where in the zone record the first index and count for this kind of figure
    // stand, so it must be given when zones are.
    if (r.zone_offset <= 0) runtime::abort_run("Internal error chanumb--1");
    const int32_t* w = panel.read_window;  // left, right, top, bottom
    // A window without width or height switches the test off, and then every zone is visited.
    const bool have_window = w[0] < w[1] && w[3] < w[2];
    std::vector<uint8_t> raw(static_cast<size_t>(runtime::item_size(driver.ZONES, "chanumb--3")));
    if (raw.size() < sizeof(ZONE_RECORD)) runtime::abort_run("Internal error chanumb--3");
    for (int32_t z = 0; z < r.zone_count; ++z) {
      runtime::get_item(driver.ZONES, r.first + z, raw.data(), "chanumb--3");
      ZONE_RECORD zone;
      // Items of the zone array may be longer than the fixed record, so each is read into a buffer
      // of the full item size and only the leading part is copied.
      std::memcpy(&zone, raw.data(), sizeof zone);
      // Only zones wholly beyond one side of the window are skipped; a zone that just touches its
      // edge is still visited.
      if (have_window && (zone.right < w[0] || zone.left > w[1] || zone.bottom > w[2] || zone.top < w[3]))
        continue;
      int32_t range[2];
      std::memcpy(range, reinterpret_cast<const uint8_t*>(&zone) + r.zone_offset, 8);
      if (range[1] > 0) ranges.push_back({range[0], range[1]});
    }
  } else if (r.count > 0) {
    ranges.push_back({r.first, r.count});
  }
  std::vector<TRANSFORM_SET> t = read_array<TRANSFORM_SET>(r.transforms, 0, "chanumb--5");
  // The figures to change, as (figure index, transform index): each figure
  // whose number is the old number of a transform, with the first transform
  // of that number.
  std::vector<std::pair<int32_t, int32_t>> notes;
  bool used_changed = false;
  auto note = [&](int32_t index, size_t i) {
    notes.push_back({index, int32_t(i)});
    // The mark tells apply_transform_sets that some figure took this transform. It is set in
    // memory here and written back once at the end.
    if (!t[i].used) t[i].used = 1, used_changed = true;
  };
  // Calls each(number, figure index) for every figure of the ranges.
  auto each_figure = [&](auto&& each) {
    std::vector<uint8_t> buffer;
    constexpr int32_t kRun = 4096;
    for (const auto& [first, count] : ranges)
      for (int32_t at = 0; at < count; at += kRun) {
        const int32_t n = std::min(kRun, count - at);
        buffer.resize(size_t(n) * size_t(size));
        runtime::get_items(r.figures, first + at, n, buffer.data(), n, "chanumb--4");
        for (int32_t i = 0; i < n; ++i) {
          int32_t number;
          // The number is copied out byte by byte because the offset in the packed record need not
          // be aligned.
          std::memcpy(&number, buffer.data() + size_t(i) * size_t(size) + size_t(r.source_offset), 4);
          each(number, first + at + i);
        }
      }
  };
  // Repeated old numbers still count as ordered; only a falling step leads to the other branch.
  const bool in_order = std::is_sorted(t.begin(), t.end(), [](const TRANSFORM_SET& a, const TRANSFORM_SET& b) {
    return a.old_number < b.old_number;
  });
  if (in_order) {
    // The transforms stand in the order of their old numbers: each figure's
    // number is looked up among them, its first transform found in a table.
    const FirstOfNumber first_of(t);
    each_figure([&](int32_t number, int32_t index) {
      const int32_t i = first_of.find(number);
      if (i >= 0) note(index, size_t(i));
    });
  } else {
    // (number, figure index) of every figure, sorted, run along the
    // transforms.
    std::vector<std::pair<int32_t, int32_t>> change_index;
    each_figure([&](int32_t number, int32_t index) { change_index.push_back({number, index}); });
    std::sort(change_index.begin(), change_index.end());
    size_t k = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      if (i > 0 && t[i].old_number == t[i - 1].old_number) continue;
      while (k < change_index.size() && change_index[k].first < t[i].old_number) ++k;
      for (size_t j = k; j < change_index.size() && change_index[j].first == t[i].old_number; ++j)
        note(change_index[j].second, i);
    }
  }
  // By figure index, so the figures are read and written back in array order.
  std::sort(notes.begin(), notes.end());
  const int32_t* w = panel.panel_window;
  std::vector<uint8_t> figure(static_cast<size_t>(size));
  for (const auto& [index, ti] : notes) {
    runtime::get_item(r.figures, index, figure.data(), "chanumb--6");
    if (r.pair_output && r.box_offset >= 0) {
      int32_t box[4];
      std::memcpy(box, figure.data() + r.box_offset, 16);
      // The box is left, right, top, bottom, like the window. The comparison is strict, so a
      // figure touching the panel's border does not count as inside.
      const bool inside = box[0] > w[0] && box[1] < w[1] && box[2] < w[2] && box[3] > w[3];
      if (!inside) {
        CONNECTED_PAIR p;
        // The number being replaced has to be read before the new one is written over it below.
        // The pair records that both stand for the same thing, for figures beyond the panel that
        // keep the old one.
        std::memcpy(&p.first, figure.data() + r.target_offset, 4);
        p.second = t[size_t(ti)].new_number;
        if (p.first != p.second) runtime::add_item(r.pair_output, &p, "chanumb--7");
      }
    }
    std::memcpy(figure.data() + r.target_offset, &t[size_t(ti)].new_number, 4);
    runtime::set_item(r.figures, index, figure.data(), "chanumb--8");
  }
  // The used marks go back to the array, so that the next kind of figure adds to them; nothing is
  // written when no mark changed.
  if (used_changed) write_array(r.transforms, 0, t, "chanumb--9");
}

// Applies one set of transforms to a cell's polygons, boxes and texts, then hands on what none of
// them took. Set 1 visits the cell's own figure ranges, other values go through its zones.
// Leftovers go to pair_output if given, else to the output array of the transform's layer.
void apply_transform_sets(const CELL_RECORDS& cell, int set, int32_t transforms, int kind, int32_t pair_output,
                          const int32_t* layer_outputs, int keep_pairs) {
  if (!transforms || runtime::number_of_items(transforms, "chanumb--30") == 0) return;
  runtime::check_virtual_array_type(transforms, sizeof(TRANSFORM_SET), "TRANSFORM_SETs", "chanumb--31");
  // One of the two outputs must exist, even if no transform is left over in the end.
  if (pair_output) runtime::check_virtual_array_type(pair_output, 8, "CONNECTED_PAIRs", "chanumb--33");
  else if (!layer_outputs) runtime::abort_run("Internal error chanumb--32");
  const KindFields f = fields_of_kind(kind);
  const int32_t pairs = keep_pairs == 1 ? pair_output : 0;
  cs.renumber_calls += 1;
  const int timer = get_renumber_timer(), stack_timer = get_renumber_stack_timer();
  if (timer > 0) runtime::start_timer(timer);
  if (stack_timer > 0) runtime::push_timer(stack_timer);
  struct Kind {
    int32_t array;
    int32_t first, count;
    int zone_offset;
    int box_offset;
    bool pairs;
  };
  // The last three values are the place of the kind's range in the zone record, the place of the
  // box in the figure, and whether pairs may be written. Texts have no box, so their offset is -1.
  const Kind kinds[3] = {
      {driver.POLY1, cell.polygon_items.first[1], cell.polygon_items.count[1], 16, 54, true},
      {driver.BOX1, cell.box_items.first[1], cell.box_items.count[1], 24, 38, true},
      {driver.TEXT1, cell.text_items.first[1], cell.text_items.count[1], 32, -1, false},
  };
  // All three kinds use the same transform array, so a transform counts as used if any one of them
  // took it.
  for (const Kind& k : kinds) {
    RenumberRequest r;
    r.figures = k.array;
    if (set == 1) {
      r.first = k.first, r.count = k.count;
    } else {
      r.first = cell.zones.first, r.zone_count = cell.zones.count, r.zone_offset = k.zone_offset;
    }
    r.source_offset = f.source, r.target_offset = f.target;
    r.transforms = transforms;
    r.pair_output = k.pairs ? pairs : 0;
    r.box_offset = k.box_offset;
    renumber_connections(r);
  }
  // What no figure of the cell took: numbers of subcell figures, or of
  // figures out of reach of the panel.
  for (const TRANSFORM_SET& x : read_array<TRANSFORM_SET>(transforms, 0, "chanumb--34")) {
    // If 30 becomes 12 but no visited figure carries 30, the pair 30 and 12 is passed on, so that
    // the link is not lost.
    if (x.used) continue;
    const CONNECTED_PAIR p{x.old_number, x.new_number};
    if (pair_output) {
      runtime::add_item(pair_output, &p, "chanumb--35");
    } else {
      // The bound is one more than the number of panel layers, the size connect_local gives its
      // output table.
      const int32_t out = x.layer >= 0 && x.layer < int32_t(cs.arrays.panel_layer.size() + 1)
                              ? layer_outputs[x.layer] : 0;
      if (!out) runtime::abort_run("Internal error chanumb--36, layer %d", int(x.layer));
      runtime::add_item(out, &p, "chanumb--36");
    }
  }
  if (stack_timer > 0) runtime::pop_timer(stack_timer);
  if (timer > 0) runtime::stop_timer(timer);
}

// ---- Touch and stamp records ----------------------------------------------------------------------

int32_t stamp_transforms(int32_t pairs, int32_t pass, int32_t action_identifier, int flag) {
  // The upper 16 bits of the identifier are the action's opcode; only opcode 27 in the current
  // pass is handled.
  if (!pairs || pass != driver.current_pass || flag != 0 || (action_identifier >> 16) != 27) return 0;
  std::vector<CONNECTED_PAIR> p = read_array<CONNECTED_PAIR>(pairs, 0, "stamptr--1");
  if (p.empty()) return 0;
  sort_connected_pairs(p);
  p.erase(std::unique(p.begin(), p.end(), pair_equal), p.end());
  std::vector<TRANSFORM_SET> out;
  for (size_t i = 0; i < p.size();) {
    size_t j = i;
    while (j < p.size() && p[j].first == p[i].first) ++j;
    // One net: the stamp; several: -1 (reported by the program).
    out.push_back(TRANSFORM_SET{p[i].first, j - i == 1 ? p[i].second : -1, 0, 0});
    i = j;
  }
  const int32_t t = runtime::create_virtual_array("TEMP_STAMP", sizeof(TRANSFORM_SET));
  write_array(t, 0, out, "stamptr--2");
  return t;
}

// Replaces the pairs by counts: each first number stays once, with the number of different
// partners beside it. The pairs (4,7), (4,7) and (4,9) become (4,2). Running it again on its own
// result would turn that into (4,1), so it may run only once per group.
void chantouc(int32_t pairs) {
  if (!pairs) return;
  std::vector<CONNECTED_PAIR> p = read_array<CONNECTED_PAIR>(pairs, 0, "chantouc--1");
  sort_connected_pairs(p);
  std::vector<CONNECTED_PAIR> out;
  for (size_t i = 0; i < p.size();) {
    size_t j = i;
    int32_t distinct = 0;
    for (; j < p.size() && p[j].first == p[i].first; ++j)
      if (j == i || p[j].second != p[j - 1].second) ++distinct;
    out.push_back(CONNECTED_PAIR{p[i].first, distinct});
    i = j;
  }
  write_array(pairs, 0, out, "chantouc--2");
}

// Only sorts and removes repeats: unlike chantouc, the partners themselves are kept.
void chandev(int32_t pairs) {
  if (!pairs) return;
  std::vector<CONNECTED_PAIR> p = read_array<CONNECTED_PAIR>(pairs, 0, "chandev--1");
  sort_connected_pairs(p);
  p.erase(std::unique(p.begin(), p.end(), pair_equal), p.end());
  write_array(pairs, 0, p, "chandev--2");
}

// Cleans the array from first_index on and leaves what stands before it untouched, so index ranges
// recorded for earlier entries stay valid.
void clnpairs(int32_t pairs, int32_t first_index) {
  if (!pairs) return;
  std::vector<CONNECTED_PAIR> p = read_array<CONNECTED_PAIR>(pairs, first_index, "clnpairs--1");
  sort_connected_pairs(p);
  p.erase(std::unique(p.begin(), p.end(), pair_equal), p.end());
  write_array(pairs, first_index, p, "clnpairs--2");
}

// Keeps the pairs whose first number lies in the node range of some placed subcell. The others
// concern no number from below, so the cell's node map does not need them.
void keep_cross_nodes(int32_t pairs) {
  const CELL_RECORDS cell = get_cell_record(driver.current_cell, "keepcross--1");
  if (cell.subcells.count <= 0 || !input_pass.SUB0) return;
  std::vector<std::pair<int32_t, int32_t>> ranges;
  for (int32_t k = 0; k < cell.subcells.count; ++k) {
    SUBCELL_INSTANCE s;
    runtime::get_item(input_pass.SUB0, cell.subcells.first + k, &s, "keepcross--2");
    const CELL_RECORDS sub = get_cell_record(s.cell, "keepcross--3");
    // A range whose start is above its end is empty: the subcell has no nodes to offer.
    if (sub.node_range[0] > sub.node_range[1]) continue;
    // A subcell's numbers are shifted by the base of its placement: nodes 1 to 20 placed with base
    // 100 cover 101 to 120. The same cell placed twice gives two ranges.
    ranges.push_back({sub.node_range[0] + s.number_base, sub.node_range[1] + s.number_base});
  }
  std::sort(ranges.begin(), ranges.end());
  std::vector<CONNECTED_PAIR> p = read_array<CONNECTED_PAIR>(pairs, 0, "keepcross--4");
  sort_connected_pairs(p);
  std::vector<CONNECTED_PAIR> kept;
  size_t r = 0;
  int32_t reach = INT32_MIN;  // the largest end of the ranges begun so far
  for (const CONNECTED_PAIR& x : p) {
    while (r < ranges.size() && ranges[r].first <= x.first) reach = std::max(reach, ranges[r++].second);
    if (r == 0) continue;
    if (x.first <= reach) kept.push_back(x);
    else if (r == ranges.size()) break;
  }
  write_array(pairs, 0, kept, "keepcross--5");
}

// ---- The connect pass -----------------------------------------------------------------------------

bool is_connect_layer(int32_t layer) {
  if (layer <= 0 || layer >= layer_count()) return false;
  return loaded_rules.layers[size_t(layer)].needs[2] == 2;
}

// Makes the pair arrays that gather a cell's connections over all its panels: one for each connect
// layer and one for nodes. Layers that do not connect keep handle 0, which later loops take as a
// sign to skip them.
void create_connect_pass_arrays() {
  ConnectPassArrays& a = cs.arrays;
  const int32_t layers = layer_count();
  a.cell_layer.assign(size_t(std::max(layers, 1)), 0);
  a.panel_layer.assign(size_t(std::max(layers, 1)), 0);
  for (int32_t l = 1; l < layers; ++l) {
    if (!is_connect_layer(l)) continue;
    a.cell_layer[size_t(l)] = create_layer_array(l, "CONNECT_", 8, 0, "dopass2--2");
    runtime::set_write_as_added(a.cell_layer[size_t(l)], "dopass2--2");
    // They outlive the panels: a failed panel's clean-up must not take them.
    runtime::protect_virtual_array(a.cell_layer[size_t(l)], "dopass2--2");
  }
  a.cross_layer = runtime::create_virtual_array("CROSS_LAYER", 8);
  runtime::set_write_as_added(a.cross_layer, "dopass2--3");
  runtime::protect_virtual_array(a.cross_layer, "dopass2--3");
}

namespace {

void release_pass_array(int32_t* array, const char* where) {
  if (!*array) return;
  // These arrays were protected when they were made, so the protection is lifted before the
  // release.
  runtime::unprotect_virtual_array(*array, where);
  runtime::release_virtual_array_and_clear(array, where);
}

}  // namespace

// Gives back the arrays of the cell and also any still held for a panel.
void release_connect_pass_arrays() {
  ConnectPassArrays& a = cs.arrays;
  for (int32_t& h : a.cell_layer) release_pass_array(&h, "dopass2--14");
  release_pass_array(&a.cross_layer, "dopass2--15");
  release_panel_connection_arrays();
}

void release_panel_connection_arrays() {
  ConnectPassArrays& a = cs.arrays;
  for (int32_t& h : a.panel_layer)
    if (h) runtime::release_virtual_array_and_clear(&h, "dopanl2--5");
  if (a.panel_nodes) runtime::release_virtual_array_and_clear(&a.panel_nodes, "dopanl2--6");
}

// Sets up the arrays one panel writes its flagged pairs to; connect_local uses them up at the
// panel's end.
void create_panel_connection_arrays() {
  ConnectPassArrays& a = cs.arrays;
  clear_connected_pairs();
  // connect_whole_chip releases the cell arrays when it finishes, so the first panel after it
  // finds no cross_layer and makes a new set. A changed layer count has the same effect.
  if (a.cell_layer.size() != size_t(std::max(layer_count(), 1)) || !a.cross_layer) create_connect_pass_arrays();
  for (int32_t l = 1; l < int32_t(a.panel_layer.size()); ++l) {
    // An array still held here means the panel before was not closed, and its pairs would be lost
    // if the handle were overwritten.
    if (a.panel_layer[size_t(l)]) runtime::abort_run("Internal error dopanl2--1, %d, %d", int(l), int(a.panel_layer[size_t(l)]));
    if (!is_connect_layer(l)) continue;
    a.panel_layer[size_t(l)] = create_layer_array(l, "CONNECT_PANEL_", sizeof(FLAGGED_CONNECTION), 0, "dopanl2--2");
  }
  if (a.panel_nodes) runtime::abort_run("Internal error dopanl2--3, %d", int(a.panel_nodes));
  a.panel_nodes = runtime::create_virtual_array("PANEL_NODE_CONNECTIONS", sizeof(FLAGGED_CONNECTION));
}

namespace {

// The extractor keeps its device records in step with every renumbering.
void tell_program_of_renumbering(int32_t transforms, int kind) {
  if (auto hook = program_hooks().change_part_numbers) hook(transforms, kind);
}

// Sorts the new pairs, drops repeats and appends them to the cell's array.
void merge_new_pairs(int32_t* fresh, int32_t into) {
  std::vector<CONNECTED_PAIR> p = read_array<CONNECTED_PAIR>(*fresh, 0, "dopanl2--20");
  runtime::release_virtual_array_and_clear(fresh, "dopanl2--21");
  if (p.empty()) return;
  if (!into) runtime::abort_run("Internal error dopanl2--22");
  sort_connected_pairs(p);
  p.erase(std::unique(p.begin(), p.end(), pair_equal), p.end());
  runtime::add_items(into, int32_t(p.size()), p.data(), "dopanl2--23");
}

}  // namespace

// Closes a panel: groups its pairs, renumbers the figures in reach and stores whatever must wait
// in the cell's arrays. Connection numbers are done first, layer by layer into one transform
// array, then node numbers in the same way.
void connect_local() {
  ConnectPassArrays& a = cs.arrays;
  const CELL_RECORDS cell = get_cell_record(driver.current_cell, "dopanl2--10");
  int32_t new_nodes = runtime::create_virtual_array("NEW N CONN", 8);
  // Leftover transforms are sorted out by layer number, so the table is indexed by layer and has
  // one place to spare.
  std::vector<int32_t> new_layer(a.panel_layer.size() + 1, 0);
  for (size_t l = 1; l < a.panel_layer.size(); ++l)
    if (a.panel_layer[l]) new_layer[l] = runtime::create_virtual_array("NEW P CONN", 8);
  // Connection numbers, layer by layer.
  int32_t transforms = runtime::create_virtual_array("CONN_TRANSFORMS", sizeof(TRANSFORM_SET));
  for (size_t l = 1; l < a.panel_layer.size(); ++l) {
    if (!a.panel_layer[l]) continue;
    // Transforms for numbers wholly inside the panel are collected over all layers; pairs that
    // reach outside go straight to the layer's cell array.
    link_panel_connections(transforms, &a.panel_layer[l], int16_t(l), a.cell_layer.size() > l ? a.cell_layer[l] : 0);
    if (a.panel_layer[l]) runtime::release_virtual_array_and_clear(&a.panel_layer[l], "dopanl2--11");
  }
  if (runtime::number_of_items(transforms, "dopanl2--12") > 0) {
    // Each layer appended its own stretch, so the whole has to be put in old-number order before
    // it is applied.
    sort_transforms(transforms);
    // Set 0 goes through the cell's zones. A transform that no figure took goes to the array of
    // its own layer, which is why each carries its layer number.
    apply_transform_sets(cell, 0, transforms, 1, 0, new_layer.data(), 0);
    tell_program_of_renumbering(transforms, 1);
  }
  runtime::release_virtual_array(transforms, "dopanl2--13");
  // Node numbers.
  int32_t node_transforms = runtime::create_virtual_array("NODE_TRANSFORMS", sizeof(TRANSFORM_SET));
  if (a.panel_nodes) link_panel_connections(node_transforms, &a.panel_nodes, 0, a.cross_layer);
  if (a.panel_nodes) runtime::release_virtual_array_and_clear(&a.panel_nodes, "dopanl2--14");
  if (runtime::number_of_items(node_transforms, "dopanl2--15") > 0) {
    sort_transforms(node_transforms);
    // Nodes belong to no single layer, so their leftovers share one array.
    apply_transform_sets(cell, 0, node_transforms, 0, new_nodes, nullptr, 0);
    tell_program_of_renumbering(node_transforms, 0);
  }
  runtime::release_virtual_array(node_transforms, "dopanl2--16");
  // What no figure took is added to the cell's pairs, so connect_whole_chip can join it with the
  // links of the other panels.
  merge_new_pairs(&new_nodes, a.cross_layer);
  for (size_t l = 1; l < a.panel_layer.size(); ++l)
    if (new_layer[l]) merge_new_pairs(&new_layer[l], a.cell_layer.size() > l ? a.cell_layer[l] : 0);
  clear_connected_pairs();
}

// Settles the cell once all its panels are closed. The gathered pairs are grouped again, now
// without flags, and applied to the cell's own figures; what is left over becomes its number maps.
// Stamp and touch records of the pass follow at the end.
void connect_whole_chip() {
  ConnectPassArrays& a = cs.arrays;
  const CELL_RECORDS cell = get_cell_record(driver.current_cell, "conchip--1");
  // Connection numbers.
  int32_t transforms = runtime::create_virtual_array("CONN_TRANSFORMS", sizeof(TRANSFORM_SET));
  for (size_t l = 1; l < a.cell_layer.size(); ++l) {
    if (!a.cell_layer[l]) continue;
    link_pair_array(transforms, a.cell_layer[l], int16_t(l));
    release_pass_array(&a.cell_layer[l], "conchip--2");
  }
  if (runtime::number_of_items(transforms, "conchip--3") > 0) {
    sort_transforms(transforms);
    // Set 1 visits the cell's whole figure ranges, not only what one panel reads. Unused
    // transforms are appended to POLY_CONN as the cell's map.
    apply_transform_sets(cell, 1, transforms, 1, driver.POLY_CONN, nullptr, 0);
    tell_program_of_renumbering(transforms, 1);
  }
  runtime::release_virtual_array(transforms, "conchip--4");
  // The cell's own part of the map starts at the recorded index; only that part is sorted and
  // freed of repeats.
  if (driver.POLY_CONN) clnpairs(driver.POLY_CONN, cell.conn_maps[0]);
  // Node numbers.
  int32_t node_transforms = runtime::create_virtual_array("NODE_TRANSFORMS", sizeof(TRANSFORM_SET));
  if (a.cross_layer) {
    link_pair_array(node_transforms, a.cross_layer, 0);
    release_pass_array(&a.cross_layer, "conchip--5");
  }
  if (runtime::number_of_items(node_transforms, "conchip--6") > 0) {
    // Node leftovers go to a temporary array first, because they must pass keep_cross_nodes before
    // they may join the map.
    int32_t cross = runtime::create_virtual_array("NEW_CROSS_NODES", 8);
    sort_transforms(node_transforms);
    apply_transform_sets(cell, 1, node_transforms, 0, cross, nullptr, 0);
    keep_cross_nodes(cross);
    if (driver.NODE_CONN) {
      std::vector<CONNECTED_PAIR> p = read_array<CONNECTED_PAIR>(cross, 0, "conchip--7");
      if (!p.empty()) runtime::add_items(driver.NODE_CONN, int32_t(p.size()), p.data(), "conchip--8");
      // The cleaning starts at the cell's own first entry, so the new pairs are merged with those
      // it already had there.
      clnpairs(driver.NODE_CONN, cell.conn_maps[2]);
    }
    runtime::release_virtual_array(cross, "conchip--9");
    tell_program_of_renumbering(node_transforms, 0);
  }
  runtime::release_virtual_array(node_transforms, "conchip--10");
  // The stamp and touch records of the pass.
  for (size_t k = 0; k < rule_load.touch_counts.size(); ++k) {
    TouchCount& g = rule_load.touch_counts[k];
    // Groups of other passes are left alone, as are entries that have no array.
    if (g.pass != driver.current_pass || !g.group) continue;
    if (g.opcode == 27) {
      // The identifier is put together with opcode 27 in its upper half, the form stamp_transforms
      // tests for.
      const int32_t st = stamp_transforms(g.group, g.pass, (27 << 16) | int32_t(k), 0);
      if (st) {
        // Kind 2 finds figures by the number at byte 6, which the connection step above has
        // already brought up to date. Stamps that no figure took go to STAMP_CONN.
        apply_transform_sets(cell, 1, st, 2, driver.STAMP_CONN, nullptr, 0);
        tell_program_of_renumbering(st, 2);
        runtime::release_virtual_array(st, "conchip--11");
      }
      // The pairs are used up whether or not they gave transforms, so the group starts empty the
      // next time.
      runtime::cut_back_virtual_array(g.group, 0, "conchip--12");
    } else if (g.opcode == 29) {
      chandev(g.group);
    } else if (g.opcode != 43) {
      chantouc(g.group);
      g.sorted = 1;
    }
  }
  if (driver.STAMP_CONN) clnpairs(driver.STAMP_CONN, cell.conn_maps[4]);
}

void alloc_polygon_ranges() {
  alloc_polygon_ranges(std::max(layer_count(), 1));
  ensure_polygon_numbering();
}

void reset_panel_connection_counter() { clear_connected_pairs(); }

// ---- Listings -------------------------------------------------------------------------------------

void print_pairs(int32_t pairs, const char* title) {
  runtime::print_log("%s, %s:\n", runtime::describe_virtual_array(pairs, 0), title);
  const std::vector<CONNECTED_PAIR> p = read_array<CONNECTED_PAIR>(pairs, 0, "prpairs--1");
  for (size_t i = 0; i < p.size(); ++i)
    runtime::print_log("%d: %ld <=> %ld\n", int(i), long(p[i].first), long(p[i].second));
}

// Lists only the pairs with one of the given values on either side. The index printed is the place
// in the whole array, so an entry can be found again in the full listing.
void print_pairs_containing(int32_t pairs, int count, const int32_t* values, const char* title) {
  const std::vector<CONNECTED_PAIR> p = read_array<CONNECTED_PAIR>(pairs, 0, "prpairs--2");
  runtime::print_log("%s, %d total pairs, %s:\n", runtime::describe_virtual_array(pairs, 0), int(p.size()), title);
  runtime::print_log("Print items containing:\n");
  for (int i = 0; i < count; ++i) runtime::print_log("     %d\n", int(values[i]));
  int found = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    bool hit = false;
    for (int v = 0; v < count; ++v) hit = hit || p[i].first == values[v] || p[i].second == values[v];
    if (!hit) continue;
    ++found;
    runtime::print_log("%d: %ld <=> %ld\n", int(i), long(p[i].first), long(p[i].second));
  }
  runtime::print_log("%d pairs contained requested values\n", found);
}

void print_node_makers(int32_t makers, int all, const char* title) {
  const std::vector<SHORT_NODE_MAKER> m = read_array<SHORT_NODE_MAKER>(makers, 0, "prmakers--1");
  runtime::print_log("%s\n", title);
  runtime::print_log("Array %s has %ld node makers\n", runtime::describe_virtual_array(makers, 0), long(m.size()));
  for (size_t i = 0; i < m.size(); ++i) {
    // Without the all flag, makers that are alone in their ring and not marked as touched are left
    // out.
    if (!all && m[i].touched != 1 && m[i].next == int32_t(i)) continue;
    runtime::print_log("%ld: ", long(i));
    runtime::print_log("P:%ld, node=%ld, next=%ld, touched=%d\n", long(i), long(m[i].number), long(m[i].next),
                       int(m[i].touched));
  }
}

void print_transform_sets(int32_t transforms, const char* title) {
  runtime::print_log("%s\n", title);
  const std::vector<TRANSFORM_SET> t = read_array<TRANSFORM_SET>(transforms, 0, "prtrans--1");
  for (size_t i = 0; i < t.size(); ++i)
    runtime::print_log("%d: %ld <=> %ld  (%d)\n", int(i), long(t[i].old_number), long(t[i].new_number),
                       int(t[i].used));
}

void reset_connect() {
  // The handles are forgotten, not released; giving the arrays back is the work of
  // release_connect_pass_arrays, which has to come first.
  cs = ConnectState{};
  reset_touch_state();
}

}  // namespace engine
