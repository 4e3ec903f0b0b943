/*
 * Puts virtual arrays of packed records in order and searches sorted int32 arrays. An entry point
 * pairs an item size with a comparison and hands both to the merge sort template, either fixed at
 * compile time through sort_records or with a function pointer and a size read at run time. A
 * comparison answers whether a sorts strictly before b, reading its fields by byte offset, and one
 * that also offers key() lets the template sort numbers first. elimlong builds on the int sort to
 * drop repeats, and gettrip1 is a binary search. The latter's cache and the record buffer of the
 * function-pointer form outlive a call until reset_sorts clears them.
 */
#include "verify/runtime/sorts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "verify/runtime/holdtext.h"
#include "verify/runtime/newheap.h"
#include "verify/runtime/textutil.h"

namespace runtime {

namespace {

// ---- The form with a caller's comparison (sort0x) ------------------------------------------------

struct CompareOps {
  // The size is known only at run time and there is no key(), so sort_in_memory sorts these
  // records where they lie in the page and then merges entries by calling compare on the records.
  size_t bytes;
  RecordCompare compare;
  unsigned char* scratch;
  size_t size() const { return bytes; }
  // Any non-zero answer counts as before, so a three-way comparison in the manner of strcmp does
  // not fit here: its -1 and its 1 would both read as true.
  bool before(const unsigned char* a, const unsigned char* b) const { return compare(a, b) != 0; }
  unsigned char* temp() const { return scratch; }
  void copy(unsigned char* to, const unsigned char* from) const { std::memcpy(to, from, bytes); }
};

// The one-record buffer behind CompareOps::temp. It is held here and not in the call, so that a
// buffer left by a sort that did not reach its end is freed by the next call or by reset_sorts.
// There is one buffer for all calls, so a comparison must not start another such sort itself.
struct Sort0xState {
  unsigned char* record = nullptr;
};
Sort0xState g0x;

// ---- gettrip1's cache ----------------------------------------------------------------------------

struct TripCache {
  // These four fields identify the array and its state; gettrip1 drops the whole cache when one of
  // them no longer matches.
  int32_t array = 0;
  int32_t serial = 0;
  int64_t changes = -1;
  int32_t count = 0;
  // The last value asked for and its answer, kept for misses as well as hits.
  int32_t asked = -2147483647;
  int asked_result = 0;
  // The last hit, used to narrow the next search. An index of -1 means there has been no hit since
  // the reset.
  int32_t found_value = -2147483647;
  int32_t found_index = -1;
};
TripCache g_trip;

// ---- Comparisons ---------------------------------------------------------------------------------

#define KEY_LESS(a, b) \
  if ((a) != (b)) return (a) < (b)

// The int32 at offset as an unsigned number in the same order.
uint32_t ordered_u32(const unsigned char* r, int offset) { return uint32_t(record_i32(r, offset)) ^ 0x80000000u; }

struct IntLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    return record_i32(a, 0) < record_i32(b, 0);
  }
  // Flipping the sign bit makes unsigned order agree with signed order: -1 becomes 0x7FFFFFFF and
  // 0 becomes 0x80000000. The key must agree with operator(), because keys that differ decide
  // without a look at the records.
  uint64_t key(const unsigned char* r) const { return ordered_u32(r, 0); }
};

struct PairLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    KEY_LESS(record_i32(a, 0), record_i32(b, 0));
    return record_i32(a, 4) < record_i32(b, 4);
  }
  // The first int fills the high half, so it outweighs the second: (5, -3) gives
  // 0x800000057FFFFFFD. The key covers the first 8 bytes only; longer records with equal keys can
  // still differ in the bytes behind them.
  uint64_t key(const unsigned char* r) const { return (uint64_t(ordered_u32(r, 0)) << 32) | ordered_u32(r, 4); }
};

}  // namespace

// Records of one int32, or of two compared in turn, are their keys: two that
// sort alike are alike, so every sort leaves the same bytes, and a page of
// them is sorted as numbers.
template <size_t Size, class Before>
void sort_keyed_records(unsigned char* base, int32_t count, const FixedRecordOps<Size, Before>& ops) {
  // Kept between calls so that sorting page after page reuses one allocation.
  static thread_local std::vector<uint64_t> keys;
  keys.resize(size_t(count));
  for (int32_t k = 0; k < count; ++k) keys[size_t(k)] = ops.key(base + size_t(k) * Size);
  // An unstable sort will do, since equal keys stand for identical records.
  std::sort(keys.begin(), keys.end());
  for (int32_t k = 0; k < count; ++k) {
    const uint64_t v = keys[size_t(k)];
    // The records are rebuilt from the keys by flipping the sign bits back: 0x800000057FFFFFFD
    // gives 5 and -3 again. With Size 4 the key is one 32-bit number, and the second field is
    // filled but not copied.
    const uint32_t fields[2] = {Size == 4 ? uint32_t(v) ^ 0x80000000u : uint32_t(v >> 32) ^ 0x80000000u,
                                uint32_t(v) ^ 0x80000000u};
    std::memcpy(base + size_t(k) * Size, fields, Size);
  }
}
// An explicit specialization cannot stand in the unnamed namespace, which is therefore closed and
// reopened around these two. They must also come before the first use of the sorts that would
// instantiate the general template. Only the sizes 4 and 8 qualify: rebuilding a longer record
// from its key would lose its remaining bytes.
template <>
void sort_in_page(unsigned char* base, int32_t count, const FixedRecordOps<4, IntLess>& ops) {
  sort_keyed_records(base, count, ops);
}
template <>
void sort_in_page(unsigned char* base, int32_t count, const FixedRecordOps<8, PairLess>& ops) {
  sort_keyed_records(base, count, ops);
}

namespace {

// Has no key(), so the order comes from comparisons of the records. Both ints take part, so 8-byte
// records that compare equal are identical.
struct PairBySecondLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    KEY_LESS(record_i32(a, 4), record_i32(b, 4));
    return record_i32(a, 0) < record_i32(b, 0);
  }
};

// The int32 lies at offset 6, off its natural alignment, which record_i32 allows for by copying
// the bytes.
struct PolygonConnectLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    KEY_LESS(record_i16(a, 0), record_i16(b, 0));
    return record_i32(a, 6) < record_i32(b, 6);
  }
};

struct SuperVertexLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    KEY_LESS(record_i32(a, 50), record_i32(b, 50));
    int32_t va = record_i32(a, 12), vb = record_i32(b, 12);
    // The two fields must be unique together: different records alike in both abort the run as
    // soon as they are compared. The address test lets a record be compared with itself.
    if (va == vb && a != b) abort_run("Internal error sortsupv--1");
    return va < vb;
  }
};

// Orders by one signed int32 and breaks no ties. Merging keeps equal records of different pages in
// the order they came in, while within a page the in-page sort decides. An array with ties is
// sorted even when already in order, as strictly_ascending gives false at the first tie.
template <int Offset>
struct I32At {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    return record_i32(a, Offset) < record_i32(b, Offset);
  }
};

struct LookupLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    KEY_LESS(record_i16(a, 0), record_i16(b, 0));
    return record_i16(a, 2) < record_i16(b, 2);
  }
};

// The three fields cover all 10 bytes of the record, so equal records are identical and their
// order cannot matter.
struct DeviceLocationLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    KEY_LESS(record_i16(a, 8), record_i16(b, 8));
    KEY_LESS(record_i32(a, 4), record_i32(b, 4));
    return record_i32(a, 0) < record_i32(b, 0);
  }
};

// Bytes 4 to 15 take no part, so finds alike in both fields count as equal whatever those bytes
// hold.
struct FindsLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    KEY_LESS(record_i32(a, 0), record_i32(b, 0));
    return record_i16(a, 16) < record_i16(b, 16);
  }
};

// The fields are taken in the order 12, 4, 8, 0 and together cover all 16 bytes, so equal records
// are identical.
struct SubcircuitNodeLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    KEY_LESS(record_i32(a, 12), record_i32(b, 12));
    KEY_LESS(record_i32(a, 4), record_i32(b, 4));
    KEY_LESS(record_i32(a, 8), record_i32(b, 8));
    return record_i32(a, 0) < record_i32(b, 0);
  }
};

// Folds the ASCII letters only, whatever the locale; bytes from 128 up stay as they are.
unsigned char fold_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// The number at 90 outweighs the name in the first 82 bytes. Bytes compare unsigned and a name
// that is the start of another sorts first, since its 0 meets a letter. With Fold, VDD and vdd are
// equal and stay a tie.
template <bool Fold>
struct NetNameLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    KEY_LESS(record_i32(a, 90), record_i32(b, 90));
    for (int k = 0; k < 82; ++k) {
      unsigned char x = Fold ? fold_lower(a[k]) : a[k];
      unsigned char y = Fold ? fold_lower(b[k]) : b[k];
      if (x != y) return x < y;
      // Both names end here. Whatever lies behind the terminator must not influence the order.
      if (x == 0) return false;
    }
    // Names that fill all 82 bytes without a terminator and agree throughout are equal.
    return false;
  }
};

// Node names: node, the holder's text ignoring case, flag, layer, holder.
int compare_holder_texts(int32_t ha, int32_t hb) {
  char ta[512], tb[512];
  // Both buffers start as empty texts and get a 0 in their last byte after the copy, so the loop
  // below finds an end whatever the copy wrote. At most 511 bytes of a text count.
  ta[0] = tb[0] = 0;
  copy_text_holder(sizeof ta - 1, ta, ha);
  copy_text_holder(sizeof tb - 1, tb, hb);
  ta[sizeof ta - 1] = tb[sizeof tb - 1] = 0;
  for (int k = 0;; ++k) {
    unsigned char x = fold_lower((unsigned char)ta[k]), y = fold_lower((unsigned char)tb[k]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

struct NodeNameLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    KEY_LESS(record_i32(a, 0), record_i32(b, 0));
    int32_t ha = record_i32(a, 8), hb = record_i32(b, 8);
    // The same holder means the same text, which saves two copies. Different holders can carry
    // texts that differ only in case; these go on to the fields at 14 and 12, and the holder
    // number decides last.
    if (ha != hb) {
      int c = compare_holder_texts(ha, hb);
      if (c != 0) return c < 0;
    }
    KEY_LESS(record_i16(a, 14), record_i16(b, 14));
    KEY_LESS(record_i16(a, 12), record_i16(b, 12));
    return ha < hb;
  }
};

struct SubcellZoneLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    KEY_LESS(record_i32(a, 46), record_i32(b, 46));
    return record_i32(a, 42) < record_i32(b, 42);
  }
};

// ---- The extractor's records ---------------------------------------------------------------------
//
// CONNECTION_ASSOCIATION (20): connection @0, node @4, stamp @8, first text @12, texts @16.
// CONNECTION_NAME (18): connection @0, text holder @4, layer @8, x @10, y @14.
// FIGURE_INSTANCE (22): figure @0, connection @4, text holder @8, cell @12, placement @16,
//   kind (int16) @20.
// ANY_INSTANCE (154): kind (int16) @0; the figure record from @70: figure number @72,
//   connection @76, node @80.
// XDEVICE_HOLDER (352): device type (int16) @42; the identification polygon's figure
//   number @69 and connection @73.
// SUBCELL_INSTANCE (50): placed cell @0, number base @30.

struct AssociationLess {
  // The same order as PairLess but without key(), so the in-memory sort of these 20-byte records
  // goes page by page and not through sort_keyed_at_once.
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    KEY_LESS(record_i32(a, 0), record_i32(b, 0));
    return record_i32(a, 4) < record_i32(b, 4);
  }
};

// Two label texts ignoring case (compare_nocase: 0 equal, 1 a first, 2 b first).
int compare_label_texts(int32_t ha, int32_t hb) {
  char ta[512], tb[512];
  // Empty starts and forced ends serve here as in compare_holder_texts.
  ta[0] = tb[0] = 0;
  copy_text_holder(sizeof ta - 1, ta, ha);
  copy_text_holder(sizeof tb - 1, tb, hb);
  ta[sizeof ta - 1] = tb[sizeof tb - 1] = 0;
  return compare_nocase(ta, tb);
}

struct FigureConnectionTypeLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    KEY_LESS(record_i32(a, 4), record_i32(b, 4));
    int16_t ka = record_i16(a, 20), kb = record_i16(b, 20);
    if (ka != kb) return ka > kb;  // kind descending: boxes, polygons, then labels
    int32_t ta = record_i32(a, 8), tb = record_i32(b, 8);
    if (ta != 0 && tb != 0 && ta != tb) {
      int c = compare_label_texts(ta, tb);
      // Texts that differ only in case give 0 and fall through to the figure number.
      if (c == 1) return true;
      if (c == 2) return false;
    }
    return record_i32(a, 0) < record_i32(b, 0);
  }
};

// An ANY_INSTANCE is a label (kind bits 0x7F), a polygon (0x80) or a box (0x100);
// anything else means the figure collection went wrong.
inline void check_any_kind(const unsigned char* r, const char* message) {
  // The mask joins the label, polygon and box bits. A kind of 0 or 0x200 has none of them and
  // aborts, while higher bits beside a valid one are let through.
  if ((record_i16(r, 0) & 0x1FF) == 0) abort_run(message);
}

struct AnyByIdLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    check_any_kind(a, "Internal error sortaid--");
    check_any_kind(b, "Internal error sortaid--");
    return record_i32(a, 72) < record_i32(b, 72);
  }
};

// Node comes before connection, and the kind ascends: a label value up to 0x7F precedes 0x80 and
// 0x100, the reverse of the kind order in FigureConnectionTypeLess.
struct AnyConnectionTypeLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    check_any_kind(a, "Internal error sortacon--");
    check_any_kind(b, "Internal error sortacon--");
    KEY_LESS(record_i32(a, 80), record_i32(b, 80));
    KEY_LESS(record_i32(a, 76), record_i32(b, 76));
    return record_i16(a, 0) < record_i16(b, 0);
  }
};

// Connection first, then device type, then the figure number as the tie break among devices of one
// type on one connection.
struct DeviceNumbersLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    KEY_LESS(record_i32(a, 73), record_i32(b, 73));
    KEY_LESS(record_i16(a, 42), record_i16(b, 42));
    return record_i32(a, 69) < record_i32(b, 69);
  }
};

struct SubcellPinCheckLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    KEY_LESS(record_i32(a, 0), record_i32(b, 0));
    return record_i32(a, 30) < record_i32(b, 30);
  }
};

// Bytes 4 to 7 and those from 12 on take no part in the order.
struct NodeMakerLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    KEY_LESS(record_i32(a, 8), record_i32(b, 8));
    return record_i32(a, 0) < record_i32(b, 0);
  }
};

// Reads bytes 45 to 48, so the items must be at least 49 bytes long. It answers 1 or 0, as
// RecordCompare asks.
int zone_number_compare(const void* pa, const void* pb) {
  return record_i32(static_cast<const unsigned char*>(pa), 45) < record_i32(static_cast<const unsigned char*>(pb), 45);
}

int zone_grid_compare(const void* pa, const void* pb) {
  const unsigned char* a = static_cast<const unsigned char*>(pa);
  const unsigned char* b = static_cast<const unsigned char*>(pb);
  // The byte at 44 compares unsigned and outweighs the int32 just before it.
  if (a[44] != b[44]) return a[44] < b[44];
  return record_i32(a, 40) < record_i32(b, 40);
}

}  // namespace

// ---- The caller's comparison form ------------------------------------------------------------------

void sort_array_with_compare(int32_t array, int32_t first, RecordCompare compare, const char* name) {
  set_routine_name(name);
  int size = item_size(array, name);
  int32_t n = number_of_items(array, "sort0x--11");
  // With at most one item from first on there is nothing to order. This return comes before the
  // timers start, so only the routine name has to be cleared.
  if (first >= n - 1) {
    clear_routine_name();
    return;
  }
  int t = get_current_sort_timer();
  int s = get_current_sort_stack_timer();
  if (t > 0) start_timer(t);
  if (s > 0) push_timer(s);
  std::free(g0x.record);
  // The buffer holds one record of the array's own item size. It must exist before ops is built,
  // since ops keeps the bare pointer, and must last until sort_virtual_array returns.
  g0x.record = static_cast<unsigned char*>(must_sys_malloc(name, size, 1));
  CompareOps ops{size_t(size), compare, g0x.record};
  sort_virtual_array(array, first, n, ops, kCompareTags);
  std::free(g0x.record);
  g0x.record = nullptr;
  clear_routine_name();
  if (t > 0) stop_timer(t);
  if (s > 0) pop_timer(s);
}

// ---- Instances --------------------------------------------------------------------------------------

void sort_int_array(int32_t a) { sort_records<4, IntLess>(a, "sort_int_array"); }

void sort_pairs(int32_t a, int32_t first) {
  // Fewer than two pairs from first on return before sort_records, so neither its timers nor its
  // type check come into play. With 5 pairs and first 4, one pair is left and nothing happens.
  if (number_of_items(a, "SORT_ARRAY--6") - first < 2) return;
  sort_records<8, PairLess>(a, "sort_pairs", first);
}

void sort_pair_links_by_2nd(int32_t a) { sort_records<8, PairBySecondLess>(a, "sort_pair_links_by_2nd"); }
// The number in such an instance is the item size, which sort_records holds against the array's
// own before sorting. The comparison's offsets must stay within it: this one reads up to byte 9 of
// 101.
void sort_polygons_by_connect(int32_t a) {
  sort_records<101, PolygonConnectLess>(a, "sort_polygons_by_connect");
}
// PairLess orders by the first 8 bytes; the other 3 travel with the record, and records alike in
// both ints count as equal.
void sort_transform_sets(int32_t a) { sort_records<11, PairLess>(a, "sort_transform_sets"); }
void sort_super_vertices(int32_t a) { sort_records<86, SuperVertexLess>(a, "sort_super_vertices"); }
void sort_fracture_lines_by_connect(int32_t a) {
  sort_records<104, I32At<18>>(a, "sort_fracture_lines_by_connect");
}
void sort_lookups(int32_t a) { sort_records<14, LookupLess>(a, "sort_lookups"); }
void sort_cell_table(int32_t a) { sort_records<844, I32At<0>>(a, "sort_cell_table"); }
void sort_flagged_ids(int32_t a) { sort_records<5, I32At<0>>(a, "sort_flagged_ids"); }
void sort_device_locations(int32_t a) { sort_records<10, DeviceLocationLess>(a, "sort_device_locations"); }
void sort_text_placements(int32_t a) { sort_records<16, I32At<0>>(a, "sort_text_placements"); }
void sort_finds_by_index(int32_t a) { sort_records<18, FindsLess>(a, "sort_finds_by_index"); }
void sort_subcircuit_nodes(int32_t a) { sort_records<16, SubcircuitNodeLess>(a, "sort_subcircuit_nodes"); }
void sort_ckt_table_entries_by_index(int32_t a) {
  sort_records<68, I32At<36>>(a, "sort_ckt_table_entries_by_index");
}
// Case counts here, so VDD comes before vdd; in sort_net_nameu the two are equal.
void sort_net_name(int32_t a) { sort_records<94, NetNameLess<false>>(a, "sort_net_name"); }
void sort_net_nameu(int32_t a) { sort_records<94, NetNameLess<true>>(a, "sort_net_nameu"); }
void sort_node_names(int32_t a) { sort_records<24, NodeNameLess>(a, "sort_node_names"); }
// The same 24-byte records as sort_node_names in another order. An array holds one order at a
// time, so the sort that ran last decides.
void sort_node_names_by_connect(int32_t a) {
  sort_records<24, I32At<4>>(a, "sort_node_names_by_connect");
}
void sort_subcell_by_zones(int32_t a) { sort_records<50, SubcellZoneLess>(a, "sort_subcell_by_zones"); }
void sort_terminals_by_or(int32_t a) { sort_records<108, I32At<12>>(a, "sort_terminals_by_or"); }
void sort_terminals_by_xor(int32_t a) { sort_records<108, I32At<16>>(a, "sort_terminals_by_xor"); }
// The two zone sorts use the function-pointer form, which takes the item size from the array and
// makes no check of the item type.
void sort_cell_zones_by_grid(int32_t a) { sort_array_with_compare(a, 0, zone_grid_compare, "sortz--"); }
void sort_zones(int32_t a) { sort_array_with_compare(a, 0, zone_number_compare, "sortzsel--"); }
void sort_zone_zones_zones_by_upward_zone(int32_t a) {
  sort_records<36, I32At<32>>(a, "sort_zone_zones_zones_by_upward_zone");
}
void sort_flagged_connections(int32_t a) { sort_records<10, PairLess>(a, "sort_flagged_connections"); }
void sort_node_maker_by_transform(int32_t a) {
  sort_records<14, NodeMakerLess>(a, "sort_node_maker_by_transform");
}

void sort_association_by_conn(int32_t a) {
  sort_records<20, AssociationLess>(a, "sort_association_by_conn");
}
void sort_connection_names_by_connect(int32_t a) {
  sort_records<18, I32At<0>>(a, "sort_connection_names_by_connect");
}
void sort_figures_by_id(int32_t a) { sort_records<22, I32At<0>>(a, "sort_figures_by_id"); }
void sort_figures_by_connection_and_type(int32_t a) {
  sort_records<22, FigureConnectionTypeLess>(a, "sort_figures_by_connection_and_type");
}
void sort_any_by_id(int32_t a) { sort_records<154, AnyByIdLess>(a, "sort_any_by_id"); }
void sort_any_by_connection_and_type(int32_t a) {
  sort_records<154, AnyConnectionTypeLess>(a, "sort_any_by_connection_and_type");
}
void sort_devices_by_numbers(int32_t a) {
  sort_records<352, DeviceNumbersLess>(a, "sort_devices_by_numbers");
}
void sort_subcells_for_pin_checks(int32_t a) {
  sort_records<50, SubcellPinCheckLess>(a, "sort_subcells_for_pin_checks");
}

// ---- elimlong and gettrip1 ---------------------------------------------------------------------------

void elimlong(int32_t array) {
  // Sorting brings equal values together, so one pass that compares each value with the one before
  // it finds the repeats: 7, 3, 7, 9 becomes 3, 7, 7, 9 and leaves 3, 7, 9.
  sort_int_array(array);
  // The distinct values are gathered in a second array, so that the array being read is not
  // changed during the pass.
  int32_t raw = create_virtual_array("RAW LONGs", 4);
  reset_next_item(array, 0, "elimlong--");
  int32_t v = 0, last = 0;
  // Needed because last starts as 0: without it, an array whose smallest value is 0 would lose
  // that value.
  bool first = true;
  while (next_item(array, &v, "elimlong--")) {
    if (first || v != last) add_item(raw, &v, "elimlong--");
    last = v;
    first = false;
  }
  move_virtual_array(array, raw, "elimlong--");
}

int gettrip1(int32_t array, int32_t value, const char* where) {
  // Gives 1 when value is in the array and 0 when not. The array must hold int32 items in
  // ascending order; repeats do no harm.
  int32_t n = number_of_items(array, where);
  // An empty array answers before the cache is looked at, which leaves the cache as it was.
  if (n == 0) return 0;
  // The cache belongs to one array as it stood: any change of the array (a
  // new serial number, another count, any page written) resets it.
  if (g_trip.array != array || g_trip.serial != get_virtual_array_serial(array) ||
      g_trip.count != n || g_trip.changes != virtual_array_change_count(array)) {
    // The last hit goes as well, since its index could lie outside the changed array or hold
    // another value.
    g_trip = TripCache{};
    g_trip.array = array;
    g_trip.serial = get_virtual_array_serial(array);
    g_trip.count = n;
    g_trip.changes = virtual_array_change_count(array);
  } else if (value == g_trip.asked) {
    return g_trip.asked_result;
  }
  // The last hit is a bound for any other value. In 2, 5, 9, 14, after finding 5 at index 1,
  // asking for 9 starts with lo 1 and hi 4 and hits index 2 at the first read. A value equal to
  // the hit, asked again after another value, gets the whole range.
  int32_t hi = value < g_trip.found_value ? g_trip.found_index : n;
  int32_t lo = value > g_trip.found_value ? g_trip.found_index : -1;
  // Without a hit the bounds above mean nothing: asking for -2147483648 would set hi to -1 and
  // leave nothing to search.
  if (g_trip.found_index < 0) {
    hi = n;
    lo = -1;
  }
  g_trip.asked = value;
  int result = 0;
  // Both bounds are exclusive: items up to lo are smaller than value, items from hi on are larger.
  // In 2, 5, 9, 14, asking for 6 moves lo to 1, then hi to 2, and ends with no item between them.
  while (hi - lo > 1) {
    int32_t mid = (lo + hi) / 2;
    int32_t v;
    get_item(array, mid, &v, "gettrip1--1");
    if (v == value) {
      // Only a hit moves this bound; a miss leaves the earlier hit in use.
      g_trip.found_index = mid;
      g_trip.found_value = v;
      result = 1;
      break;
    }
    if (v < value) lo = mid;
    else hi = mid;
  }
  g_trip.asked_result = result;
  return result;
}

// Must not run during a sort with a caller's comparison, whose record buffer it frees. Between
// sorts the pointer is normally null, which free accepts.
void reset_sorts() {
  std::free(g0x.record);
  g0x = Sort0xState{};
  g_trip = TripCache{};
}

}  // namespace runtime
