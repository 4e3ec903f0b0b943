// Runs of records of a virtual array read into main memory, as the checks
// hold a polygon's or a layer's vertices while they measure them.
#pragma once

#include <cstdint>
#include <vector>

#include "verify/runtime/virtual.h"

namespace checker {

template <class T>
std::vector<T> read_range(int32_t array, int32_t first, int32_t count, const char* where) {
  std::vector<T> out(static_cast<size_t>(count > 0 ? count : 0));
  if (out.empty()) return out;
  // Records of T's size come over a page at a time; any other case (a range
  // past the end, which get_item reports) item by item.
  if (runtime::item_size(array, where) == int(sizeof(T)) && first >= 0 &&
      int64_t(first) + count <= runtime::number_of_items(array, where)) {
    runtime::get_items(array, first, count, out.data(), count, where);
    return out;
  }
  for (size_t i = 0; i < out.size(); ++i) runtime::get_item(array, first + int32_t(i), &out[i], where);
  return out;
}

template <class T>
std::vector<T> read_all(int32_t array, const char* where) {
  return read_range<T>(array, 0, runtime::number_of_items(array, where), where);
}

}  // namespace checker
