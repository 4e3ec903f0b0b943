// One virtual array as it stood when it was read, for caches over arrays.
#pragma once

#include <cstdint>

#include "verify/runtime/virtual.h"

namespace runtime {

// The array's number, the store's serial number of that array, its count
// and its count of writes.  Any change of the array (released and made
// anew, added to, written) gives another key.
struct ArrayKey {
  int32_t array = 0, serial = 0, count = -1;
  int64_t tick = -1, changes = -1;
  bool operator==(const ArrayKey&) const = default;
};

inline ArrayKey array_key(int32_t array, const char* where) {
  return ArrayKey{array, get_virtual_array_serial(array), number_of_items(array, where),
                  get_virtual_array_tick(array), virtual_array_change_count(array)};
}

// Whether the array of the key is still the one it was (it may have changed).
inline bool array_still_there(const ArrayKey& key) {
  return is_virtual_array_defined(key.array) && get_virtual_array_serial(key.array) == key.serial &&
         get_virtual_array_tick(key.array) == key.tick;
}

}  // namespace runtime
