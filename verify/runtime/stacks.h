// Two small pieces that several stream modules keep: a stack of ten echo
// flags, and a ring of ten name buffers for the routines that return a
// stream's name.
#pragma once

#include <cstdint>

#include "verify/runtime/messages.h"

namespace runtime {

struct EchoStack {
  int32_t flags[10] = {};
  int32_t level = 0;
  void set(int flag) { flags[level] = flag; }
  void push(int flag) {
    if (level >= 9) abort_run("Previous echo stack more than %d deep.", 10);
    level += 1;
    flags[level] = flag;
  }
  void pop() {
    if (level > 0) level -= 1;
  }
  int get() const { return flags[level]; }
  void reset() { *this = EchoStack{}; }
};

template <int Length>
struct NameRing {
  char names[10][Length] = {};
  int index = -1;
  char* next() {
    index = (index + 1) % 10;
    return names[index];
  }
};

}  // namespace runtime
