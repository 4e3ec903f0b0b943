// Sorting a list in memory whose leading key takes few values, such as
// numbers handed out one after another to polygons: the items are counted
// out by that key, and the few items of each key sorted by the full order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace runtime {

// The sort of items whose leads spread too wide to be counted out.
struct SortWhole {
  template <class T, class Before>
  void operator()(std::vector<T>& items, Before before) const {
    std::sort(items.begin(), items.end(), before);
  }
};

// Sorts items as std::sort(items, before) does, for an order `before` under
// which no two items are equal and which puts an item of a smaller lead(item)
// first.  Leads spread over far more values than there are items are
// sorted by wide(items, before), std::sort unless the caller has a faster
// sort of the same order.
template <class T, class Lead, class Before, class Wide = SortWhole>
void sort_by_lead(std::vector<T>& items, Lead lead, Before before, Wide wide = Wide{}) {
  const size_t n = items.size();
  if (n < 2) return;
  // Items often come in order, or in a few ascending runs (the lines of one
  // placement after another): no two items are equal, so merging the runs
  // gives the one order a sort gives.
  static thread_local std::vector<size_t> runs;
  runs.assign(1, 0);
  constexpr size_t kMostRuns = 64;
  for (size_t i = 1; i < n && runs.size() <= kMostRuns; ++i)
    if (before(items[i], items[i - 1])) runs.push_back(i);
  static thread_local std::vector<T> placed;
  if (runs.size() == 1) return;
  if (runs.size() <= kMostRuns) {
    runs.push_back(n);
    placed.resize(n);
    while (runs.size() > 2) {
      size_t kept = 0;
      for (size_t r = 0; r + 1 < runs.size(); r += 2) {
        const size_t from = runs[r], mid = runs[r + 1], to = r + 2 < runs.size() ? runs[r + 2] : mid;
        std::merge(items.begin() + std::ptrdiff_t(from), items.begin() + std::ptrdiff_t(mid),
                   items.begin() + std::ptrdiff_t(mid), items.begin() + std::ptrdiff_t(to),
                   placed.begin() + std::ptrdiff_t(from), before);
        runs[kept++] = from;
      }
      runs[kept++] = n;
      runs.resize(kept);
      items.swap(placed);
    }
    return;
  }
  int64_t low = int64_t(lead(items[0])), high = low;
  for (const T& t : items) {
    const int64_t k = int64_t(lead(t));
    low = std::min(low, k);
    high = std::max(high, k);
  }
  const int64_t span = high - low + 1;
  if (span > 4 * int64_t(n) + 1024) {
    wide(items, before);
    return;
  }
  static thread_local std::vector<size_t> starts;
  starts.assign(size_t(span) + 1, 0);
  for (const T& t : items) ++starts[size_t(int64_t(lead(t)) - low) + 1];
  for (size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
  placed.resize(n);
  for (const T& t : items) placed[starts[size_t(int64_t(lead(t)) - low)]++] = t;
  items.swap(placed);
  // starts[k] now ends the run of lead low + k.
  size_t from = 0;
  for (int64_t k = 0; k < span; ++k) {
    const size_t to = starts[size_t(k)];
    if (to - from > 16) {
      std::sort(items.begin() + std::ptrdiff_t(from), items.begin() + std::ptrdiff_t(to), before);
    } else {
      for (size_t i = from + 1; i < to; ++i)
        for (size_t j = i; j > from && before(items[j], items[j - 1]); --j) std::swap(items[j], items[j - 1]);
    }
    from = to;
  }
}

}  // namespace runtime
