// The comparer's quicksorts take the first entry of a range as pivot; the
// median of the first, middle and last entries is moved there first, so that
// ranges that are sorted already stay linear-logarithmic.
#pragma once

#include <utility>

namespace zov {

template <class V, class Less>
void median_of_three_to_front(V& v, long first, long last, Less less) {
  if (last - first < 2) return;
  long mid = first + (last - first) / 2;
  const auto& a = v[size_t(first)];
  const auto& b = v[size_t(mid)];
  const auto& c = v[size_t(last)];
  long m;
  if (less(a, b)) m = less(b, c) ? mid : (less(a, c) ? last : first);
  else m = less(a, c) ? first : (less(b, c) ? last : mid);
  std::swap(v[size_t(first)], v[size_t(m)]);
}

}  // namespace zov
