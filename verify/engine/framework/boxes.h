// How one rectangle lies against another.  Boxes are left, right, top,
// bottom (internal units).
#pragma once

#include <cstdint>

namespace engine {

// 0 disjoint (touching is not disjoint), 2 A strictly inside B (result = A),
// 1 otherwise (result = the intersection).  result may be null; when given it
// is first set to the empty box.
int relate_boxes(const int32_t* a, const int32_t* b, int32_t* result);
void set_box_relation_trace(int flag);

}  // namespace engine
