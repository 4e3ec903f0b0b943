// The colour sort of the refinement passes (see colour_sort.h).
#include "netcompare/matcher/colour_sort.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "netcompare/frontend/sorting.h"

namespace zov {

namespace {
// A queue up to this long is held aside while a run moves past it.
constexpr long kShortQueue = 32;

// Whether the four keys from a on all go right (above the pivot) or all go
// left (below it): the runs are found four keys to a test.
inline bool all_above(const ColourKey* a, uint64_t pivot) {
  return (a[0].key > pivot) & (a[1].key > pivot) & (a[2].key > pivot) & (a[3].key > pivot);
}
inline bool all_below(const ColourKey* a, uint64_t pivot) {
  return (a[0].key < pivot) & (a[1].key < pivot) & (a[2].key < pivot) & (a[3].key < pivot);
}

// The partition of a[first+1..last] around the key of a[first]: every entry
// that goes left (a smaller key, or an equal one when the alternation says
// so) trades places with the first of the entries that went right before it
// (with itself when there are none).  The left entries so come out in their
// order and the right ones behave as a queue whose front moves to its back
// whenever an entry goes left past it.  The lists a pass sorts are mostly in
// order already (the last pass sorted them, and most classes keep their
// place), so the entries come in long runs to one side: a run is found by
// its keys alone and moved as a block, which leaves every entry where the
// swaps one by one would have.  Returns the place of the last left entry.
long partition_keys(ColourKey* a, long first, long last, uint32_t& alt) {
  const uint64_t pivot = a[first].key;
  long b = first;  // the left entries end here; the queue is a[b+1..i-1]
  long i = first + 1;
  uint32_t t = alt;  // kept here while the partition runs, not in memory
  while (i <= last) {
    const uint64_t x = a[i].key;
    if (x > pivot) {
      ++i;
      while (i + 3 <= last && all_above(a + i, pivot)) i += 4;
      while (i <= last && a[i].key > pivot) ++i;
      continue;
    }
    if (x == pivot) {
      // A run of keys equal to the pivot's, to either side in turn, with
      // the alternation and both ends held in registers; two at a time, as
      // of every two the same one goes left (the alternation is back where
      // it was after each two), and an odd one at the run's end goes as the
      // alternation says.
      uint32_t u = t;
      long l = b, k = i;
      const long off = (u & 1) != 0 ? 0 : 1;
      while (k + 1 <= last && a[k + 1].key == pivot) {
        std::swap(a[++l], a[k + off]);
        k += 2;
        u += 2;
        if (k > last || a[k].key != pivot) goto run_done;
      }
      if ((u++ & 1) != 0) std::swap(a[++l], a[k]);
      ++k;
    run_done:
      t = u, b = l, i = k;
      continue;
    }
    long j = i + 1;
    while (j + 3 <= last && all_below(a + j, pivot)) j += 4;
    while (j <= last && a[j].key < pivot) ++j;
    const long run = j - i, queued = i - b - 1;
    if (queued == 0) {
      // Nothing to trade with: the run stays.
    } else if (run <= queued) {
      std::swap_ranges(a + b + 1, a + b + 1 + run, a + i);
    } else if (queued <= kShortQueue) {
      // The queue's front moves to its back once per entry of the run: the
      // run moves down past the queue, which comes after it turned by the
      // run's length.
      ColourKey held[kShortQueue];
      std::copy(a + b + 1, a + i, held);
      std::memmove(static_cast<void*>(a + b + 1), a + i, size_t(run) * sizeof(ColourKey));
      const long turn = run % queued;
      ColourKey* q = a + b + 1 + run;
      std::copy(held + turn, held + queued, q);
      std::copy(held, held + turn, q + (queued - turn));
    } else {
      std::rotate(a + b + 1, a + i, a + j);
      ColourKey* q = a + b + 1 + run;
      std::rotate(q, q + run % queued, q + queued);
    }
    b += run;
    i = j;
  }
  alt = t;
  return b;
}

void sort_keys(ColourKey* a, long first, long last, uint32_t& alt);

// A range of equal keys comes out of the sort in an order that depends only
// on its length and on whether the alternation is odd when it starts, and
// the alternation moves on by a number that depends on the same two: the
// order is found once, by sorting the places 0..n-1 under one key, and then
// laid over every such range.  Long ranges are sorted as they are, and the
// orders kept are bounded in all.
struct EqualOrder {
  std::vector<uint32_t> from;  // the place each entry comes from
  uint32_t steps = 0;          // how far the alternation moves
  bool known = false;
};
std::vector<EqualOrder> g_equal_orders[2];
size_t g_equal_kept = 0;
constexpr size_t kEqualLongest = 1u << 14, kEqualKept = 1u << 22;

const EqualOrder* equal_order(size_t n, uint32_t alt) {
  std::vector<EqualOrder>& orders = g_equal_orders[alt & 1];
  if (n < orders.size() && orders[n].known) return &orders[n];
  if (n > kEqualLongest || g_equal_kept + n > kEqualKept) return nullptr;
  std::vector<ColourKey> places(n);
  for (size_t i = 0; i < n; ++i) places[i] = {0, {nullptr}}, places[i].at = i;
  uint32_t t = alt & 1;
  sort_keys(places.data(), 0, long(n) - 1, t);
  if (orders.size() <= n) orders.resize(n + 1);
  EqualOrder& o = orders[n];
  o.from.resize(n);
  for (size_t i = 0; i < n; ++i) o.from[i] = uint32_t(places[i].at);
  o.steps = t - (alt & 1);
  o.known = true;
  g_equal_kept += n;
  return &o;
}

// Sorts a[first..last], all of one key, by the order kept for its length;
// false (and nothing done) when there is none.
bool sort_equal_keys(ColourKey* a, long first, long last, uint32_t& alt) {
  static std::vector<ColourKey> copy;
  const size_t n = size_t(last - first + 1);
  const EqualOrder* o = equal_order(n, alt);
  if (!o) return false;
  copy.assign(a + first, a + last + 1);
  for (size_t i = 0; i < n; ++i) a[size_t(first) + i] = copy[o->from[i]];
  alt += o->steps;
  return true;
}

// The partition takes equal keys to either side in turn (the alternation
// runs on through the whole sort), which keeps large classes of one colour
// balanced.
void sort_keys(ColourKey* a, long first, long last, uint32_t& alt) {
  while (first < last) {
    if (last == first + 1) {
      // Two keys: the partition's one step, without its setting up.
      const uint64_t pivot = a[first].key, x = a[last].key;
      if (x != pivot ? x < pivot : (alt++ & 1) != 0) std::swap(a[first], a[last]);
      return;
    }
    median_of_three_to_front(a, first, last, [](const ColourKey& x, const ColourKey& y) { return x.key < y.key; });
    const uint32_t alt_before = alt;
    const long b = partition_keys(a, first, last, alt);
    std::swap(a[first], a[b]);
    // Every key was the pivot's: both sides are ranges of one key, sorted
    // in the same turn as below.
    if (long(alt - alt_before) == last - first && last - first >= 8) {
      const bool left_first = b - first < last - b;
      for (int side = 0; side < 2; ++side) {
        const bool left = (side == 0) == left_first;
        const long f = left ? first : b + 1, l = left ? b - 1 : last;
        if (f < l && !sort_equal_keys(a, f, l, alt)) sort_keys(a, f, l, alt);
      }
      return;
    }
    if (b - first < last - b) {
      sort_keys(a, first, b - 1, alt);
      first = b + 1;
    } else {
      sort_keys(a, b + 1, last, alt);
      last = b - 1;
    }
  }
}

}  // namespace

void sort_colour_keys(ColourKey* a, size_t n, uint32_t& alt) {
  if (n > 1) sort_keys(a, 0, long(n) - 1, alt);
}

}  // namespace zov
