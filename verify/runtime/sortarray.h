// The external merge sort of a virtual array in place (SORT_ARRAY): every page
// is sorted where it lies in its buffer, then runs are merged pairwise, pass
// after pass, through the store's merge streams until one run remains.
//
// The engine is one template; an instance is a record size and a comparison
// inlined into it.  A new record type gets its sort with a few lines:
//
//   struct FractureBefore {
//     bool operator()(const unsigned char* a, const unsigned char* b) const { ... }
//   };
//   void sort_fracture_line_array(int32_t array) {
//     runtime::sort_records<104, FractureBefore>(array, "sort_fracture_line_array");
//   }
//
// The comparison gives true when record a sorts strictly before record b;
// record_i32 and friends read the key fields.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "verify/runtime/inpage_sort.h"
#include "verify/runtime/messages.h"
#include "verify/runtime/timers.h"
#include "verify/runtime/virtual.h"

namespace runtime {

inline int32_t record_i32(const unsigned char* r, int offset) {
  int32_t v;
  std::memcpy(&v, r + offset, 4);
  return v;
}
inline int16_t record_i16(const unsigned char* r, int offset) {
  int16_t v;
  std::memcpy(&v, r + offset, 2);
  return v;
}
inline uint8_t record_u8(const unsigned char* r, int offset) { return r[offset]; }

// The where-texts of the two forms of the sort (the generated drivers and the
// form with a caller's comparison).
struct SortTags {
  const char* reset_pages;
  const char* next_pages;
  const char* reset_merge;
  const char* page_size;
  const char* start_merge;
  const char* merge_from;
  const char* first1;
  const char* first2;
  const char* add1;
  const char* refill2;
  const char* refill1;
  const char* unlock1;
  const char* add2;
  const char* refill;
  const char* unlock2;
};
inline constexpr SortTags kDriverTags{
    "SORT_ARRAY--2",     "SORT_ARRAY--3",     "SORT_ARRAY--5",      "SORT_ARRAY--7",
    "SORT_ARRAY--8",     "SORT_ARRAY--9",     "merge_2_blocks--1",  "merge_2_blocks--2",
    "merge_2_blocks--3", "merge_2_blocks--4", "merge_2_blocks--5",  "merge_2_blocks--5A",
    "merge_2_blocks--6", "merge_2_blocks--7", "merge_2_blocks--7A"};
inline constexpr SortTags kCompareTags{"sort0x--12", "sort0x--13", "sort0x--14", "sort0x--15",
                                       "sort0x--16", "sort0x--17", "sort0x--2",  "sort0x--3",
                                       "sort0x--4",  "sort0x--5",  "sort0x--6",  "sort0x--7",
                                       "sort0x--8",  "sort0x--9",  "sort0x--10"};

// A record's number beside its comparison's key (0 when it offers none).
struct SortEntry {
  uint64_t key;
  int32_t index;
};

// The comparison of the records behind two entries, by key first where
// Keyed.  It depends on the comparison and not on the record size, so that
// the record types of one comparison share one sort of their entries.
template <class Before, bool Keyed>
struct EntryBefore {
  Before before;
  const unsigned char* records;
  size_t size;
  bool operator()(const SortEntry& a, const SortEntry& b) const {
    if constexpr (Keyed)
      if (a.key != b.key) return a.key < b.key;
    return before(records + size_t(a.index) * size, records + size_t(b.index) * size);
  }
};

// The comparison of an Ops as a function object: a record type's own
// comparison for the fixed records, Ops::before for the others.
template <size_t Size, class Before>
const Before& comparison_of(const FixedRecordOps<Size, Before>& ops) {
  return ops.before_fn;
}
template <class Ops>
struct OpsBefore {
  const Ops& ops;
  bool operator()(const unsigned char* a, const unsigned char* b) const { return ops.before(a, b); }
};
template <class Ops>
OpsBefore<Ops> comparison_of(const Ops& ops) {
  return OpsBefore<Ops>{ops};
}

// Sorts the items by the 64-bit numbers key_of gives them, keeping items of
// equal numbers in the order they came in; other has room for count items.
template <class T, class KeyOf>
void radix_sort_by_key(T* order, T* other, size_t count, const KeyOf& key_of) {
  if (count == 0) return;
  // Six digits of 11 bits, counted in one reading of the keys; a digit that
  // all keys share is passed over.
  constexpr int kBits = 11, kDigits = 6;
  constexpr size_t kBuckets = size_t(1) << kBits;
  std::vector<size_t> starts(kBuckets * kDigits, 0);
  for (size_t k = 0; k < count; ++k)
    for (int d = 0; d < kDigits; ++d)
      ++starts[size_t(d) * kBuckets + (size_t(key_of(order[k]) >> (d * kBits)) & (kBuckets - 1))];
  T* from = order;
  T* to = other;
  for (int d = 0; d < kDigits; ++d) {
    size_t* digit = starts.data() + size_t(d) * kBuckets;
    const int shift = d * kBits;
    if (digit[size_t(key_of(from[0]) >> shift) & (kBuckets - 1)] == count) continue;  // one digit for all
    size_t at = 0;
    for (size_t b = 0; b < kBuckets; ++b) {
      const size_t n = digit[b];
      digit[b] = at;
      at += n;
    }
    for (size_t k = 0; k < count; ++k) to[digit[size_t(key_of(from[k]) >> shift) & (kBuckets - 1)]++] = from[k];
    std::swap(from, to);
  }
  if (from != order) std::memcpy(order, from, count * sizeof(T));
}

// Sorts the entries by their keys, keeping entries of equal keys in the order
// they came in; other has room for count entries.
inline void radix_sort_entries(SortEntry* order, SortEntry* other, size_t count) {
  radix_sort_by_key(order, other, count, [](const SortEntry& e) { return e.key; });
}

// Merges the sorted runs a[0, n1) and b[0, n2) into out; on equal entries a's
// come first.
template <class Less>
void merge_entries(const SortEntry* a, size_t n1, const SortEntry* b, size_t n2, SortEntry* out, const Less& less) {
  size_t i = 0, j = 0;
  while (i < n1 && j < n2) *out++ = less(b[j], a[i]) ? b[j++] : a[i++];
  while (i < n1) *out++ = a[i++];
  while (j < n2) *out++ = b[j++];
}

// A stable sort of count entries through room for (count + 1) / 2 more: runs
// of a few sorted by insertion, then merged pairwise, pass after pass,
// between each half and the room, and the two halves merged last.
template <class Less>
void stable_sort_entries(SortEntry* items, size_t count, SortEntry* room, const Less& less) {
  constexpr size_t kRun = 7;
  auto insertion_sort = [&](SortEntry* part, size_t n) {
    for (size_t s = 0; s < n; s += kRun) {
      const size_t e = s + kRun < n ? s + kRun : n;
      for (size_t i = s + 1; i < e; ++i) {
        const SortEntry t = part[i];
        size_t j = i;
        for (; j > s && less(t, part[j - 1]); --j) part[j] = part[j - 1];
        part[j] = t;
      }
    }
  };
  if (count <= kRun) {
    insertion_sort(items, count);
    return;
  }
  const size_t h = (count + 1) / 2;
  for (SortEntry* part : {items, items + h}) {
    const size_t n = part == items ? h : count - h;
    insertion_sort(part, n);
    SortEntry* from = part;
    SortEntry* to = room;
    for (size_t width = kRun; width < n; width *= 2) {
      for (size_t lo = 0; lo < n; lo += 2 * width) {
        const size_t mid = lo + width < n ? lo + width : n;
        const size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
        merge_entries(from + lo, mid - lo, from + mid, hi - mid, to + lo, less);
      }
      std::swap(from, to);
    }
    if (from != part) std::memcpy(part, from, n * sizeof(SortEntry));
  }
  // The first half goes to the room and is merged with the second into place:
  // the output never overtakes the second half's next entry.
  std::memcpy(room, items, h * sizeof(SortEntry));
  merge_entries(room, h, items + h, count - h, items, less);
}

// Merges the two runs set up by merge_from into target; on equal records run
// 1's comes first.
template <class Ops>
void merge_2_blocks(int32_t target, int32_t length1, int32_t length2, const Ops& ops,
                    const SortTags& tags) {
  const size_t size = ops.size();
  int32_t remaining = length1 + length2;
  int32_t n1 = 0, n2 = 0, room = 0;
  const unsigned char* in1 = static_cast<const unsigned char*>(continue_merge_from(1, &n1, tags.first1));
  const unsigned char* in2 = static_cast<const unsigned char*>(continue_merge_from(2, &n2, tags.first2));
  unsigned char* out = nullptr;
  while (in1 && in2) {
    if (room == 0) {
      out = static_cast<unsigned char*>(to_add_items(target, remaining, &room, tags.add1));
      if (!out || room == 0) abort_run("Internal error sort--1");
    }
    // Take as long a stretch from one input as sorts before the other's head.
    if (ops.before(in2, in1)) {
      ops.copy(out, in2);
      in2 += size;
      if (--n2 == 0) in2 = static_cast<const unsigned char*>(continue_merge_from(2, &n2, tags.refill2));
    } else {
      ops.copy(out, in1);
      in1 += size;
      if (--n1 == 0) in1 = static_cast<const unsigned char*>(continue_merge_from(1, &n1, tags.refill1));
    }
    out += size;
    --room;
    --remaining;
  }
  // The output room taken last is filled on by the rest of the other run (the
  // target already counts it), so its page stays locked until the end.
  (void)tags.unlock1;
  for (int stream = 1; stream <= 2; ++stream) {
    const unsigned char*& in = stream == 1 ? in1 : in2;
    int32_t& n = stream == 1 ? n1 : n2;
    while (in) {
      if (room == 0) {
        out = static_cast<unsigned char*>(to_add_items(target, remaining, &room, tags.add2));
        if (!out || room == 0) abort_run("Internal error sort--1");
      }
      int32_t k = n < room ? n : room;
      std::memcpy(out, in, size_t(k) * size);
      out += size_t(k) * size;
      in += size_t(k) * size;
      room -= k;
      n -= k;
      remaining -= k;
      if (n == 0) in = static_cast<const unsigned char*>(continue_merge_from(stream, &n, tags.refill));
    }
  }
  unlock(target, 1, tags.unlock2);
}

// Whether Ops has records of a size known when compiling, of 16 bytes or more.
template <class Ops>
constexpr bool large_fixed_records() {
  if constexpr (requires { typename std::integral_constant<size_t, Ops::size()>; }) return Ops::size() >= 16;
  else return false;
}

// The largest part of an array sorted in memory (its copy stays below the
// size the C library maps afresh for each allocation), and its share of the
// page buffers (at most one eighth), so that a run under a memory bound keeps
// to the external sort for all but small arrays.
inline constexpr int64_t kMostSortedInMemory = int64_t(24) << 20;

// Entries in the order of one stable sort by key and record: a radix sort
// of the keys, which keeps entries of equal keys in the order they came in,
// then a stable sort of each run of equal keys by the records; few entries
// take the stable sort alone.  other has room for count entries.
template <class Less>
void sort_keyed_entries(SortEntry* order, SortEntry* other, size_t count, const Less& less) {
  constexpr size_t kRadixFrom = 4096;
  if (count < kRadixFrom) {
    stable_sort_entries(order, count, other, less);
    return;
  }
  radix_sort_entries(order, other, count);
  for (size_t i = 0; i < count;) {
    size_t j = i + 1;
    while (j < count && order[j].key == order[i].key) ++j;
    if (j - i > 1) stable_sort_entries(order + i, j - i, other, less);
    i = j;
  }
}

// Writes the records back over the array from index first on, in the order
// of the entries, each record moved once.
inline void write_records_in_order(int32_t array, int32_t first, const unsigned char* records, size_t size,
                                   const SortEntry* order, size_t count, const SortTags& tags) {
  reset_next_item(array, first, tags.reset_pages);
  size_t done = 0;
  for (;;) {
    int32_t got = 0;
    unsigned char* p = static_cast<unsigned char*>(to_next_items(array, 1, &got, tags.next_pages));
    if (!p || got <= 0) break;
    if (done + size_t(got) > count) abort_run("Internal error sort--4");
    // The records come from all over the copy: the one wanted a few steps
    // on is fetched while these are moved.
    constexpr size_t kAhead = 8;
    for (int32_t k = 0; k < got; ++k) {
      const size_t at = done + size_t(k);
      if (at + kAhead < count) {
        const unsigned char* ahead = records + size_t(order[at + kAhead].index) * size;
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + size - 1);
      }
      std::memcpy(p + size_t(k) * size, records + size_t(order[at].index) * size, size);
    }
    done += size_t(got);
  }
  unlock(array, 1, tags.next_pages);
  if (done != count) abort_run("Internal error sort--5");
}

// Sorts the large records of a keyed comparison (a strict weak order) from
// index first on, all count of them, through records (room for count), to
// the order sort_in_memory's page sorts and merges give.  Records that are
// not equal in the comparison have one order, whatever sort makes it, so the
// records are sorted in one go, as they lie in the pages: one key for each,
// one sort of the keys, the equal keys' records by the comparison, and each
// record moved once, into its place.  Equal records keep the order they came
// in, which is the merges' order for equal records of different pages; those
// of one page stand as its in-page sort leaves them, so only pages holding
// equal records that differ in some byte are sorted by themselves, to put
// those records in that order.
template <class Ops>
void sort_keyed_at_once(int32_t array, int32_t first, unsigned char* records, size_t count, const Ops& ops,
                        const SortTags& tags) {
  const size_t size = ops.size();
  auto rec = [&](int32_t k) { return records + size_t(k) * size; };
  std::vector<int32_t> starts;  // the number of each page's first record
  std::unique_ptr<SortEntry[]> order(new SortEntry[count]);
  size_t read = 0;
  reset_next_item(array, first, tags.reset_pages);
  for (;;) {
    int32_t got = 0;
    unsigned char* p = static_cast<unsigned char*>(to_next_items(array, 1, &got, tags.next_pages));
    if (!p || got <= 0) break;
    if (read + size_t(got) > count) abort_run("Internal error sort--2");
    std::memcpy(records + read * size, p, size_t(got) * size);
    // The keys are taken while the page is at hand, not in a second pass
    // over all the records.
    for (int32_t k = 0; k < got; ++k)
      order[read + size_t(k)] = SortEntry{ops.key(p + size_t(k) * size), int32_t(read + size_t(k))};
    starts.push_back(int32_t(read));
    read += size_t(got);
  }
  unlock(array, 1, tags.next_pages);
  if (read != count) abort_run("Internal error sort--3");
  std::unique_ptr<SortEntry[]> other(new SortEntry[count]);
  const EntryBefore<std::remove_cvref_t<decltype(comparison_of(ops))>, true> less{comparison_of(ops), records, size};
  sort_keyed_entries(order.get(), other.get(), count, less);
  // Runs of equal records of one page, in the order of that page's sort.
  auto page_of = [&](int32_t index) {
    return size_t(std::upper_bound(starts.begin(), starts.end(), index) - starts.begin()) - 1;
  };
  auto equal = [&](const SortEntry& a, const SortEntry& b) {
    return a.key == b.key && !ops.before(rec(a.index), rec(b.index));
  };
  std::vector<int32_t> rank;  // a record's place in its page's sort
  std::vector<char> ranked;
  std::vector<int32_t> page;
  for (size_t i = 0; i + 1 < count;) {
    if (!equal(order[i], order[i + 1])) {
      ++i;
      continue;
    }
    const size_t at = page_of(order[i].index);
    const int32_t end = at + 1 < starts.size() ? starts[at + 1] : int32_t(count);
    size_t j = i + 1;
    bool alike = true;
    while (j < count && order[j].index < end && (j == i + 1 || equal(order[j - 1], order[j]))) {
      if (std::memcmp(rec(order[j - 1].index), rec(order[j].index), size) != 0) alike = false;
      ++j;
    }
    if (!alike) {
      if (rank.empty()) {
        rank.resize(count);
        ranked.assign(starts.size(), 0);
      }
      if (!ranked[at]) {
        page_order(rec(starts[at]), end - starts[at], ops, page);
        for (size_t k = 0; k < page.size(); ++k) rank[size_t(starts[at] + page[k])] = int32_t(k);
        ranked[at] = 1;
      }
      std::sort(order.get() + i, order.get() + j,
                [&](const SortEntry& a, const SortEntry& b) { return rank[size_t(a.index)] < rank[size_t(b.index)]; });
    }
    i = j;
  }
  write_records_in_order(array, first, records, size, order.get(), count, tags);
}

// Sorts the items of array from index first on in memory, when they are few
// enough beside the page buffers; false when they are not.  The order is the
// external sort's, to the order of equal records: each page's records are
// sorted where they lie by the same in-page sort, and merging neighbouring
// runs stably, in whatever order the merges come, leaves the records as one
// stable sort of the runs laid end to end does.  The records are copied out
// once and written back once, instead of once per merge pass through the
// store.
template <class Ops>
bool sort_in_memory(int32_t array, int32_t first, int32_t n, const Ops& ops, const SortTags& tags) {
  const size_t size = ops.size();
  const int64_t bytes = int64_t(n - first) * int64_t(size);
  const int64_t pool = int64_t(get_virtual_array_buffer_count()) * get_virtual_page_bytes();
  if (bytes <= 0 || bytes > kMostSortedInMemory || bytes * 8 > pool) return false;
  // Left uninitialised: every byte is copied in before it is read.
  std::unique_ptr<unsigned char[]> records(new unsigned char[size_t(bytes)]);
  if constexpr (large_fixed_records<Ops>() && requires(const Ops& o, const unsigned char* r) { o.key(r); }) {
    sort_keyed_at_once(array, first, records.get(), size_t(bytes) / size, ops, tags);
    return true;
  }
  size_t count = 0;
  int runs = 0;
  // Large records are copied out in their page's sorted order, without
  // moving them in the page first.
  constexpr bool by_number = large_fixed_records<Ops>();
  static thread_local std::vector<int32_t> page;
  reset_next_item(array, first, tags.reset_pages);
  for (;;) {
    int32_t got = 0;
    unsigned char* p = static_cast<unsigned char*>(to_next_items(array, 1, &got, tags.next_pages));
    if (!p || got <= 0) break;
    if (int64_t(count + size_t(got)) * int64_t(size) > bytes) abort_run("Internal error sort--2");
    if constexpr (by_number) {
      page_order(p, got, ops, page);
      unsigned char* out = records.get() + count * size;
      for (int32_t k = 0; k < got; ++k) std::memcpy(out + size_t(k) * size, p + size_t(page[size_t(k)]) * size, size);
    } else {
      sort_in_page(p, got, ops);
      std::memcpy(records.get() + count * size, p, size_t(got) * size);
    }
    count += size_t(got);
    ++runs;
  }
  unlock(array, 1, tags.next_pages);
  if (int64_t(count) * int64_t(size) != bytes) abort_run("Internal error sort--3");
  if (runs <= 1) {
    if constexpr (by_number) {
      // One page: its records in their sorted order go back in place.
      reset_next_item(array, first, tags.reset_pages);
      int32_t got = 0;
      unsigned char* p = static_cast<unsigned char*>(to_next_items(array, 1, &got, tags.next_pages));
      if (!p || size_t(got) != count) abort_run("Internal error sort--6");
      std::memcpy(p, records.get(), count * size);
      unlock(array, 1, tags.next_pages);
    }
    return true;
  }
  auto rec = [&](int32_t k) { return records.get() + size_t(k) * size; };
  // Record numbers with the comparison's key where it offers one: keys that
  // differ decide as before() would, equal keys go to the records.
  std::unique_ptr<SortEntry[]> order(new SortEntry[count]);
  constexpr bool keyed = requires(const Ops& o, const unsigned char* r) { o.key(r); };
  for (size_t k = 0; k < count; ++k) {
    uint64_t key = 0;
    if constexpr (keyed) key = ops.key(rec(int32_t(k)));
    order[k] = SortEntry{key, int32_t(k)};
  }
  const EntryBefore<std::remove_cvref_t<decltype(comparison_of(ops))>, keyed> less{comparison_of(ops), records.get(), size};
  bool sorted = false;
  if constexpr (keyed) {
    std::unique_ptr<SortEntry[]> other(new SortEntry[count]);
    sort_keyed_entries(order.get(), other.get(), count, less);
    sorted = true;
  }
  if (!sorted) {
    std::unique_ptr<SortEntry[]> half(new SortEntry[(count + 1) / 2]);
    stable_sort_entries(order.get(), count, half.get(), less);
  }
  write_records_in_order(array, first, records.get(), size, order.get(), count, tags);
  return true;
}

// Sorts the items of array from index first on (the items before it keep
// their places).
template <class Ops>
void sort_virtual_array(int32_t array, int32_t first, int32_t n, const Ops& ops,
                        const SortTags& tags) {
  if (sort_in_memory(array, first, n, ops, tags)) return;
  reset_next_item(array, first, tags.reset_pages);
  int32_t run1 = 0;
  int runs = 0;
  for (;;) {
    int32_t got = 0;
    unsigned char* p = static_cast<unsigned char*>(to_next_items(array, 1, &got, tags.next_pages));
    if (!p) break;
    if (runs == 0) run1 = got;
    ++runs;
    sort_in_page(p, got, ops);
  }
  unlock(array, 1, tags.next_pages);
  if (runs <= 1) return;
  reset_next_item(array, first, tags.reset_merge);
  int32_t length = page_size(array, tags.page_size);
  start_merge(array, first, tags.start_merge);
  const int32_t total = n - first;
  while (run1 < total) {
    int32_t p = 0;
    while (p < total) {
      int32_t len1 = p == 0 ? run1 : length;
      if (len1 > total - p) len1 = total - p;
      if (len1 < 0) len1 = 0;
      int32_t len2 = length;
      if (len2 > total - p - len1) len2 = total - p - len1;
      if (len2 < 0) len2 = 0;
      if (p == 0) run1 += len2;
      int32_t target = merge_from(first + p, len1, first + p + len1, len2, tags.merge_from);
      merge_2_blocks(target, len1, len2, ops, tags);
      p += len1 + len2;
    }
    finish_merge_pass();
    length *= 2;
  }
  end_merge();
}

// True when the items of array from index first on already stand in strictly
// ascending order: no two of them are equal, so the sort could give no other
// order and has nothing to do.  Stops at the first pair out of order.
template <class Ops>
bool strictly_ascending(int32_t array, int32_t first, const Ops& ops, const SortTags& tags) {
  const size_t size = ops.size();
  std::vector<unsigned char> last(size);
  bool have_last = false, ascending = true;
  reset_next_item(array, first, tags.reset_pages);
  for (;;) {
    int32_t got = 0;
    const unsigned char* p = static_cast<const unsigned char*>(to_next_items(array, 0, &got, tags.next_pages));
    if (!p || got <= 0) break;
    if (have_last && !ops.before(last.data(), p)) ascending = false;
    for (int32_t k = 1; ascending && k < got; ++k)
      if (!ops.before(p + size_t(k - 1) * size, p + size_t(k) * size)) ascending = false;
    if (!ascending) break;
    std::memcpy(last.data(), p + size_t(got - 1) * size, size);
    have_last = true;
  }
  unlock(array, 0, tags.next_pages);
  return ascending;
}

// The driver of a generated instance: timers, routine name, type check, sort.
template <size_t Size, class Before>
void sort_records(int32_t array, const char* routine, int32_t first = 0) {
  int t = get_current_sort_timer();
  int s = get_current_sort_stack_timer();
  set_routine_name(routine);
  int32_t n = number_of_items(array, routine);
  if (t > 0) start_timer(t);
  if (s > 0) push_timer(s);
  // The text of a failed check is made only when the check fails.
  if (array <= 0 || !is_virtual_array_defined(array) || item_size(array, routine) != int(Size))
    check_virtual_array_type(array, int(Size), "proper items",
                             format_text("sorting %.80s", describe_virtual_array(array, 2)));
  FixedRecordOps<Size, Before> ops{};
  if (n - first <= 1 || !strictly_ascending(array, first, ops, kDriverTags))
    sort_virtual_array(array, first, n, ops, kDriverTags);
  clear_routine_name();
  if (t > 0) stop_timer(t);
  if (s > 0) pop_timer(s);
}

// A comparison routine of the caller's: 1 when a sorts strictly before b.
using RecordCompare = int (*)(const void* a, const void* b);

// Sorts the items from index first on with the caller's comparison; any item
// size.  name is the routine name and the name of the record buffer.
void sort_array_with_compare(int32_t array, int32_t first, RecordCompare compare, const char* name);

}  // namespace runtime
