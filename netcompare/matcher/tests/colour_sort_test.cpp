// The colour sort against the plain quicksort it stands for: the same order,
// ties included, and the same alternation afterwards, on the kinds of input
// the passes give it (few keys in long runs, sorted runs, one key that most
// entries share, all of one key) and on scattered ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "netcompare/frontend/sorting.h"
#include "netcompare/matcher/colour_sort.h"

namespace zov {
namespace {

// The quicksort one entry at a time: the first entry of a range, after the
// median of three, is the pivot; an entry goes left when its key is smaller,
// or equal and the alternation is odd (the alternation moving on at every
// equal key); the smaller side is sorted first.
void plain_sort(std::vector<ColourKey>& v, long first, long last, uint32_t& alt) {
  while (first < last) {
    median_of_three_to_front(v, first, last, [](const ColourKey& x, const ColourKey& y) { return x.key < y.key; });
    const uint64_t pivot = v[size_t(first)].key;
    long b = first;
    for (long i = first + 1; i <= last; ++i) {
      const uint64_t x = v[size_t(i)].key;
      if (x < pivot || (x == pivot && (alt++ & 1) != 0)) std::swap(v[size_t(++b)], v[size_t(i)]);
    }
    std::swap(v[size_t(first)], v[size_t(b)]);
    if (b - first < last - b) {
      plain_sort(v, first, b - 1, alt);
      first = b + 1;
    } else {
      plain_sort(v, b + 1, last, alt);
      last = b - 1;
    }
  }
}

// Entries with the given keys, each carrying its place.
std::vector<ColourKey> entries(const std::vector<uint64_t>& keys) {
  std::vector<ColourKey> v(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) v[i].key = keys[i], v[i].at = i;
  return v;
}

void expect_same_as_plain(const std::vector<uint64_t>& keys, uint32_t alt, const std::string& what) {
  std::vector<ColourKey> fast = entries(keys), plain = entries(keys);
  uint32_t alt_fast = alt, alt_plain = alt;
  sort_colour_keys(fast.data(), fast.size(), alt_fast);
  if (!plain.empty()) plain_sort(plain, 0, long(plain.size()) - 1, alt_plain);
  ASSERT_EQ(alt_fast, alt_plain) << what;
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(fast[i].at, plain[i].at) << what << ", place " << i;
    ASSERT_EQ(fast[i].key, plain[i].key) << what << ", place " << i;
  }
}

// Keys in runs: run lengths up to `longest`, each run's key one of `distinct`,
// a share `common` (in percent) of the runs taking key 0.
std::vector<uint64_t> runs_of_keys(std::mt19937_64& rng, size_t n, uint64_t distinct, size_t longest,
                                   unsigned common) {
  std::vector<uint64_t> keys;
  while (keys.size() < n) {
    const uint64_t k = rng() % 100 < common ? 0 : rng() % distinct;
    const size_t run = 1 + size_t(rng() % longest);
    for (size_t j = 0; j < run && keys.size() < n; ++j) keys.push_back(k * 0x9E3779B97F4A7C15ull);
  }
  return keys;
}

TEST(ColourSort, SameOrderAndAlternationAsThePlainQuicksort) {
  struct Shape {
    const char* name;
    size_t n;
    uint64_t distinct;
    size_t longest;
    unsigned common;
  };
  const Shape shapes[] = {
      {"tiny", 7, 3, 2, 0},
      {"scattered", 3000, 1000000, 1, 0},
      {"two keys in short runs", 5000, 2, 4, 0},
      {"few keys in long runs", 20000, 40, 200, 0},
      {"one key most take", 20000, 300, 60, 80},
      {"one key nearly all take", 40000, 5, 30, 97},
      {"many keys in runs", 30000, 3000, 20, 10},
  };
  std::mt19937_64 rng(59);
  for (const Shape& s : shapes)
    for (int round = 0; round < 4; ++round) {
      const std::vector<uint64_t> keys = runs_of_keys(rng, s.n, s.distinct, s.longest, s.common);
      expect_same_as_plain(keys, uint32_t(rng()), std::string(s.name) + " round " + std::to_string(round));
    }
}

TEST(ColourSort, SortedInputAndOneKeyAsThePlainQuicksort) {
  std::mt19937_64 rng(7);
  for (const size_t n : {2u, 3u, 9u, 100u, 4099u, 20000u, 40000u}) {
    for (const uint32_t alt : {0u, 1u}) {
      // All of one key: longer than the longest order the sort keeps, too.
      expect_same_as_plain(std::vector<uint64_t>(n, 42), alt, "one key, " + std::to_string(n));
      // Sorted classes of one size and of mixed sizes, ascending and descending.
      std::vector<uint64_t> even, mixed;
      for (size_t i = 0; i < n; ++i) even.push_back(i / 250);
      while (mixed.size() < n) mixed.insert(mixed.end(), std::min(n - mixed.size(), 1 + size_t(rng() % 900)), mixed.size());
      expect_same_as_plain(even, alt, "sorted classes, " + std::to_string(n));
      expect_same_as_plain(mixed, alt, "sorted mixed classes, " + std::to_string(n));
      std::reverse(mixed.begin(), mixed.end());
      expect_same_as_plain(mixed, alt, "descending mixed classes, " + std::to_string(n));
    }
  }
}

}  // namespace
}  // namespace zov
