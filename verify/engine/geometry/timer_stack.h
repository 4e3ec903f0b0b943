// A timer id with a 10-deep save stack: push saves the current id and makes
// the given one current (an eleventh push loses the oldest); pop restores.
#pragma once

namespace engine {

struct TimerIdStack {
  int current = 0;
  int saved[10] = {};
  int depth = 0;
  void push(int timer) {
    if (depth == 10) {
      for (int i = 1; i < 10; ++i) saved[i - 1] = saved[i];
      depth = 9;
    }
    saved[depth++] = current;
    current = timer;
  }
  void pop() {
    if (depth > 0) current = saved[--depth];
  }
};

}  // namespace engine
