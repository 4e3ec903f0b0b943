// The colour sort of the refinement passes: a quicksort that takes equal
// keys to either side in turn.  Its order within a class of equal keys, and
// how far its alternation moves, decide later choices of the comparison, so
// every way of running it here gives the same order and the same
// alternation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zov {

// An entry of the sort: both colours in one number and what they belong to.
struct ColourKey {
  uint64_t key;  // both colours, ordered as the pair is (see key_of)
  union {
    void* record;
    size_t at;  // a whole-list pass: the object's place in the list before the sort
  };
};

// Both colours in one number that orders as the pair does: the first colour
// first, each as a signed number.
inline uint64_t key_of(int32_t c0, int32_t c1) {
  return (uint64_t(uint32_t(c0) ^ 0x80000000u) << 32) | (uint32_t(c1) ^ 0x80000000u);
}

// Sorts a[0..n-1] by key; alt is the alternation, carried from sort to sort.
void sort_colour_keys(ColourKey* a, size_t n, uint32_t& alt);

}  // namespace zov
