// The exact-arithmetic kernels and the coordinate scaling that the database,
// the geometry routines and the drawing code share.  Products are formed in
// 64 bits, so no product of two coordinates ever overflows; scaling to screen
// dots uses the view's 4.28 fixed-point scale and rounds toward minus
// infinity.  The raster kernels (box, edge and span filling) join the display
// module.
#pragma once

#include <cstdint>

namespace editor::db {

// (a * b) / c, truncated toward zero; c != 0 and the quotient fits 32 bits.
int32_t asmMulDiv(int32_t a, int32_t b, int32_t c);
// (a * b) mod c, with the sign of the product.
int32_t asmMulMod(int32_t a, int32_t b, int32_t c);
// a * b - c * d, exactly.
int64_t asmCross(int32_t a, int32_t b, int32_t c, int32_t d);
// -1, 0 or 1: the sign of a * b - c * d.
int asmCrossSign(int32_t a, int32_t b, int32_t c, int32_t d);

// The view as the kernels read it: dots per database unit times 2^28, and
// the view window in database units ((x0, y0) is the view origin).
struct ViewKernelState {
  int32_t view_scale = 1 << 28;
  int32_t view_box[4] = {0, 0, 0, 0};
};
extern ViewKernelState kview;

// One entry of an edge list (screen coordinates after scaling).
struct EdgeEntry {
  uint8_t code = 0;    // 0-7 direction, 8-15 any angle, 16 start, 17 end; bit 7 ends the list
  uint8_t hidden = 0;  // outside the raster
  uint8_t flags = 0;   // bit 0: the side is selected
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// c * view_scale >> 28 (arithmetic), the low 32 bits kept.
int32_t scale_coord(int32_t c);
int32_t asmScreenX(int32_t x);
int32_t asmScreenY(int32_t y);
int32_t asmScaleLength(int32_t length);
// Scales count (x, y) pairs in place, or into another array.
void asmScalePoints(int32_t* xy, int count);
void asmScalePointsTo(int32_t* dst, const int32_t* src, int count);
// Scales the end point of each entry up to the terminator and copies it into
// the next entry's start; the first entry's start is left as it was.
void asmScaleEdgeChain(EdgeEntry* list);

}  // namespace editor::db
