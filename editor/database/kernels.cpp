/*
 * Forms integer products in 64 bits and turns database units into screen dots. All scaling goes
 * through scale_coord, which reads the scale from the shared kview, so kview must describe the
 * current view before any of it is used. Only asmScreenX and asmScreenY subtract the view origin;
 * the other functions scale their values as given.
 */
#include "editor/database/kernels.h"

namespace editor::db {

ViewKernelState kview;

int32_t asmMulDiv(int32_t a, int32_t b, int32_t c) {
  return static_cast<int32_t>(static_cast<int64_t>(a) * b / c);
}

int32_t asmMulMod(int32_t a, int32_t b, int32_t c) {
  return static_cast<int32_t>(static_cast<int64_t>(a) * b % c);
}

int64_t asmCross(int32_t a, int32_t b, int32_t c, int32_t d) {
  return static_cast<int64_t>(a) * b - static_cast<int64_t>(c) * d;
}

int asmCrossSign(int32_t a, int32_t b, int32_t c, int32_t d) {
  int64_t v = asmCross(a, b, c, d);
  return v > 0 ? 1 : v < 0 ? -1 : 0;
}

int32_t scale_coord(int32_t c) {
  // An arithmetic shift of the signed product: the result rounds toward
  // minus infinity, so half a dot left of the origin is dot -1.
  int64_t p = static_cast<int64_t>(c) * kview.view_scale;
  return static_cast<int32_t>(p >> 28);
}

// The origin is subtracted in 32 bits before scaling, so the difference itself must fit.
int32_t asmScreenX(int32_t x) { return scale_coord(x - kview.view_box[0]); }
int32_t asmScreenY(int32_t y) { return scale_coord(y - kview.view_box[1]); }
int32_t asmScaleLength(int32_t length) { return scale_coord(length); }

void asmScalePoints(int32_t* xy, int count) {
  for (int i = 0; i < 2 * count; ++i) xy[i] = scale_coord(xy[i]);
}

void asmScalePointsTo(int32_t* dst, const int32_t* src, int count) {
  for (int i = 0; i < 2 * count; ++i) dst[i] = scale_coord(src[i]);
}

// Each pass writes into the following entry, so the list must end with an entry that has bit 7
// set; that entry receives a start point, but its own end point stays unscaled.
void asmScaleEdgeChain(EdgeEntry* list) {
  for (EdgeEntry* e = list; !(e->code & 0x80); ++e) {
    e->x1 = scale_coord(e->x1);
    e->y1 = scale_coord(e->y1);
    EdgeEntry* n = e + 1;
    n->x0 = e->x1;
    n->y0 = e->y1;
  }
}

}  // namespace editor::db
