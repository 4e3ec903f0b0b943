// The in-page sort of the external merge sort: records that lie contiguously
// in memory are sorted in place by a step-back exchange sort below 25 records
// (which keeps equal records in order) and by heap sort from 25 on (records
// of a keyed comparison that are all different may take a quicker sort: their
// order is the same).
//
// Ops supplies size() (bytes per record), before(a, b) (1 when record a sorts
// strictly before record b) and a scratch record of size() bytes (temp()).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace runtime {

// Records of a size known when compiling: the comparison and the copies inline.
template <size_t Size, class Before>
struct FixedRecordOps {
  Before before_fn;
  alignas(8) mutable unsigned char scratch[Size];
  static constexpr size_t size() { return Size; }
  bool before(const unsigned char* a, const unsigned char* b) const { return before_fn(a, b); }
  unsigned char* temp() const { return scratch; }
  static void copy(unsigned char* to, const unsigned char* from) { std::memcpy(to, from, Size); }
  // A comparison that offers key(record), a number whose order agrees with
  // before() wherever two keys differ, lets the heap sort compare keys in a
  // small array of its own and read the records only on equal keys.  Such a
  // comparison must be a strict weak order (as a comparison of fields in
  // turn is): the in-page sort then tries a quicker sort first.
  uint64_t key(const unsigned char* r) const
    requires requires(const Before& b, const unsigned char* p) { b.key(p); }
  {
    return before_fn.key(r);
  }
};

// The order in which sort_in_page leaves large records (16 bytes and more):
// order[k] is the number of the record it puts in place k.  The records do
// not move.
template <class Ops>
void page_order(const unsigned char* base, int32_t count, const Ops& ops, std::vector<int32_t>& order) {
  const size_t size = ops.size();
  auto rec = [&](int32_t k) { return base + size_t(k) * size; };  // 0-based
  order.resize(size_t(count > 0 ? count : 0));
  for (int32_t k = 0; k < count; ++k) order[size_t(k)] = k;
  if (count < 2) return;
  if (count < 25) {
    // The step-back exchange sort, on the records' numbers.
    int32_t i = 1;
    while (i < count) {
      if (ops.before(rec(order[size_t(i)]), rec(order[size_t(i - 1)]))) {
        std::swap(order[size_t(i)], order[size_t(i - 1)]);
        if (i > 1) i -= 1;
      } else {
        i += 1;
      }
    }
    return;
  }
  static thread_local std::vector<int32_t> heap;
  static thread_local std::vector<uint64_t> keys;
  constexpr bool keyed = requires(const Ops& o, const unsigned char* p) { o.key(p); };
  if constexpr (keyed) {
    keys.resize(size_t(count));
    for (int32_t k = 0; k < count; ++k) keys[size_t(k)] = ops.key(rec(k));
    // Records that are all different in the order have one sorted order,
    // whatever sort makes it: a quicker sort of their keys is tried first,
    // and kept when no two neighbours in its result are equal.  Only on
    // equal records does the heap sort below decide their order.
    struct Keyed {
      uint64_t key;
      int32_t index;
    };
    static thread_local std::vector<Keyed> quick;
    quick.resize(size_t(count));
    for (int32_t k = 0; k < count; ++k) quick[size_t(k)] = Keyed{keys[size_t(k)], k};
    auto first = [&](const Keyed& a, const Keyed& b) {
      if (a.key != b.key) return a.key < b.key;
      return ops.before(rec(a.index), rec(b.index));
    };
    std::sort(quick.begin(), quick.end(), first);
    bool distinct = true;
    for (int32_t k = 1; k < count && distinct; ++k) distinct = first(quick[size_t(k - 1)], quick[size_t(k)]);
    if (distinct) {
      for (int32_t k = 0; k < count; ++k) order[size_t(k)] = quick[size_t(k)].index;
      return;
    }
  }
  // Whether record a sorts before record b: the same answer as before().
  auto less = [&](int32_t a, int32_t b) {
    if constexpr (keyed) {
      const uint64_t ka = keys[size_t(a)], kb = keys[size_t(b)];
      if (ka != kb) return ka < kb;
    }
    return ops.before(rec(a), rec(b));
  };
  // The heap sort on 1-based places, moving record numbers.
  heap.resize(size_t(count) + 1);
  for (int32_t k = 1; k <= count; ++k) heap[size_t(k)] = k - 1;
  int32_t* at = heap.data();
  int32_t l = count / 2 + 1;
  int32_t ir = count;
  for (;;) {
    int32_t held;
    if (l > 1) {
      l -= 1;
      held = at[l];
    } else {
      held = at[ir];
      at[ir] = at[1];
      ir -= 1;
      if (ir == 1) {
        at[1] = held;
        break;
      }
    }
    int32_t i = l;
    int32_t j = l + l;
    while (j <= ir) {
      if (j < ir && less(at[j], at[j + 1])) j += 1;
      if (less(held, at[j])) {
        at[i] = at[j];
        i = j;
        j += j;
      } else {
        break;
      }
    }
    at[i] = held;
  }
  for (int32_t k = 0; k < count; ++k) order[size_t(k)] = at[k + 1];
}

template <class Ops>
void sort_in_page(unsigned char* base, int32_t count, const Ops& ops) {
  const size_t size = ops.size();
  if (count < 2) return;
  auto rec = [&](int32_t k) { return base + size_t(k) * size; };  // 0-based
  unsigned char* t = ops.temp();
  if (count < 25) {
    int32_t i = 1;
    while (i < count) {
      if (ops.before(rec(i), rec(i - 1))) {
        ops.copy(t, rec(i));
        ops.copy(rec(i), rec(i - 1));
        ops.copy(rec(i - 1), t);
        if (i > 1) i -= 1;
      } else {
        i += 1;
      }
    }
    return;
  }
  if (size >= 16) {
    // Large records: the same heap sort moves record numbers instead of the
    // records (the comparisons, and so the order of equal records, are the
    // same), and the records are moved once at the end.
    static thread_local std::vector<int32_t> order;
    static thread_local std::vector<unsigned char> moved;
    page_order(base, count, ops, order);
    moved.resize(size_t(count) * size);
    for (int32_t k = 0; k < count; ++k) std::memcpy(moved.data() + size_t(k) * size, rec(order[size_t(k)]), size);
    std::memcpy(base, moved.data(), size_t(count) * size);
    return;
  }
  // Heap sort on 1-based positions.
  auto at = [&](int32_t k) { return base + size_t(k - 1) * size; };
  int32_t l = count / 2 + 1;
  int32_t ir = count;
  for (;;) {
    if (l > 1) {
      l -= 1;
      ops.copy(t, at(l));
    } else {
      ops.copy(t, at(ir));
      ops.copy(at(ir), at(1));
      ir -= 1;
      if (ir == 1) {
        ops.copy(at(1), t);
        return;
      }
    }
    int32_t i = l;
    int32_t j = l + l;
    while (j <= ir) {
      if (j < ir && ops.before(at(j), at(j + 1))) j += 1;
      if (ops.before(t, at(j))) {
        ops.copy(at(i), at(j));
        i = j;
        j += j;
      } else {
        break;
      }
    }
    ops.copy(at(i), t);
  }
}

}  // namespace runtime
