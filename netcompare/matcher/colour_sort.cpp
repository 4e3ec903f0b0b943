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
// swaps one by one would have.  Returns the place of the last left entry;
// `seen` tells whether any key was above the pivot's (kSeenAbove) and any
// below it (kSeenBelow).
//
// The entries before the first whose key is not below the pivot's go left
// with no queue to trade with, so they stay where they are: `lead_end`
// receives the place of that first entry.  The caller may know such a lead
// already (every key of a[first+1..start-1] below the pivot's) and have the
// partition start after it.
constexpr unsigned kSeenAbove = 1, kSeenBelow = 2;
long partition_keys(ColourKey* a, long first, long last, uint32_t& alt, unsigned& seen, long& lead_end,
                    long start) {
  const uint64_t pivot = a[first].key;
  long i = start;
  while (i + 3 <= last && all_below(a + i, pivot)) i += 4;
  while (i <= last && a[i].key < pivot) ++i;
  lead_end = i;
  long b = i - 1;  // the left entries end here; the queue is a[b+1..i-1]
  uint32_t t = alt;  // kept here while the partition runs, not in memory
  unsigned sides = b > first ? kSeenBelow : 0;
  while (i <= last) {
    const uint64_t x = a[i].key;
    if (x > pivot) {
      sides |= kSeenAbove;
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
    sides |= kSeenBelow;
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
  seen = sides;
  return b;
}

void sort_keys(ColourKey* a, long first, long last, uint32_t& alt, long below_to = 0, uint64_t below_key = 0);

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

const EqualOrder* equal_order(size_t n, uint32_t alt, bool known_only) {
  std::vector<EqualOrder>& orders = g_equal_orders[alt & 1];
  if (n < orders.size() && orders[n].known) return &orders[n];
  if (known_only || n > kEqualLongest || g_equal_kept + n > kEqualKept) return nullptr;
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
// false (and nothing done) when there is none (or none yet, with known_only).
bool sort_equal_keys(ColourKey* a, long first, long last, uint32_t& alt, bool known_only = false) {
  static std::vector<ColourKey> copy;
  const size_t n = size_t(last - first + 1);
  const EqualOrder* o = equal_order(n, alt, known_only);
  if (!o) return false;
  copy.assign(a + first, a + last + 1);
  for (size_t i = 0; i < n; ++i) a[size_t(first) + i] = copy[o->from[i]];
  alt += o->steps;
  return true;
}

// A side of a partition that holds only keys equal to the pivot's (no key
// went to that side but the pivot's) is sorted by the order kept for its
// length, if there is one already, without a partition to find that it is
// all of one key.  Short sides are sorted as they are.
constexpr long kOneKeySide = 16;
bool sort_one_key_side(ColourKey* a, long first, long last, uint32_t& alt, bool one_key) {
  return one_key && last - first + 1 >= kOneKeySide && sort_equal_keys(a, first, last, alt, true);
}

// The median of the first, middle and last keys of a[first..last] moved to
// the front.
void median_to_front(ColourKey* a, long first, long last) {
  median_of_three_to_front(a, first, last, [](const ColourKey& x, const ColourKey& y) { return x.key < y.key; });
}

// A short range is sorted one entry at a time: the same steps as below
// without looking for runs, which do not pay there.
constexpr long kShortRange = 32;
void sort_short(ColourKey* a, long first, long last, uint32_t& alt) {
  while (first < last) {
    if (last == first + 1) {
      const uint64_t pivot = a[first].key, x = a[last].key;
      if (x != pivot ? x < pivot : (alt++ & 1) != 0) std::swap(a[first], a[last]);
      return;
    }
    median_to_front(a, first, last);
    const uint64_t pivot = a[first].key;
    long b = first;
    for (long i = first + 1; i <= last; ++i) {
      const uint64_t x = a[i].key;
      if (x < pivot || (x == pivot && (alt++ & 1) != 0)) std::swap(a[++b], a[i]);
    }
    std::swap(a[first], a[b]);
    if (b - first < last - b) {
      sort_short(a, first, b - 1, alt);
      first = b + 1;
    } else {
      sort_short(a, b + 1, last, alt);
      last = b - 1;
    }
  }
}

// The partition takes equal keys to either side in turn (the alternation
// runs on through the whole sort), which keeps large classes of one colour
// balanced.
//
// The left side of a partition keeps the lead of keys below the pivot's
// where it was (see partition_keys()): when the next pivot of that side is
// not below the last one, that lead is below it too and is not read again.
// It ends at below_to, and its keys are below below_key.  This matters for a
// large class: its pivot sends half of it to the left side, whose largest
// key it then is, and it is the pivot there again and again, each time over
// the same smaller keys.
void sort_keys(ColourKey* a, long first, long last, uint32_t& alt, long below_to, uint64_t below_key) {
  while (first < last) {
    if (last - first < kShortRange) {
      sort_short(a, first, last, alt);
      return;
    }
    median_to_front(a, first, last);
    // A median taken from the lead is below below_key: the lead is read
    // again.  Else the lead is as the last partition left it.
    long start = first + 1;
    if (below_to > start && a[first].key >= below_key) start = below_to;
    const uint32_t alt_before = alt;
    unsigned seen;
    long lead_end;
    const long b = partition_keys(a, first, last, alt, seen, lead_end, start);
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
    const bool left_one = (seen & kSeenBelow) == 0, right_one = (seen & kSeenAbove) == 0;
    // The lead stays in place through the swap of the pivot to a[b].
    const long left_lead = std::min(lead_end, b);
    const uint64_t pivot = a[b].key;
    if (b - first < last - b) {
      if (!sort_one_key_side(a, first, b - 1, alt, left_one)) sort_keys(a, first, b - 1, alt, left_lead, pivot);
      first = b + 1;
      below_to = 0;
      if (sort_one_key_side(a, first, last, alt, right_one)) return;
    } else {
      if (!sort_one_key_side(a, b + 1, last, alt, right_one)) sort_keys(a, b + 1, last, alt);
      last = b - 1;
      below_to = left_lead;
      below_key = pivot;
      if (sort_one_key_side(a, first, last, alt, left_one)) return;
    }
  }
}

}  // namespace

void sort_colour_keys(ColourKey* a, size_t n, uint32_t& alt) {
  if (n > 1) sort_keys(a, 0, long(n) - 1, alt);
}

}  // namespace zov
