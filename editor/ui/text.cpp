/*
 * Draws text and cell labels with a built-in stroke font and carries out the TEXT command and its
 * undo. Glyphs start as polylines, are packed once into stroke bytes, and are expanded character
 * by character into edge lists, turned and scaled, for asmDrawEdges. A cell label takes the same
 * path, as a temporary text component sized to fit its cell. The shared text_settings steer which
 * orientations are drawn and whether origins are marked; TEXT and its undo both change them
 * through set_text_options, which first saves the old values in text_undo.
 */
#include "editor/ui/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/database/celltab.h"
#include "editor/database/kernels.h"
#include "editor/ui/draw.h"
#include "editor/ui/palette.h"
#include "editor/ui/view.h"

namespace editor::ui {

TextSettings text_settings;
// The settings before the last change. There is one level only, so undoing twice brings back the
// settings that the first undo replaced.
TextSettings text_undo;

// Clears the undo copy too, so that an undo after a reset cannot bring back settings from before
// it.
void reset_text() {
  text_settings = TextSettings{};
  text_undo = TextSettings{};
}

namespace {

// The glyphs as polylines on a grid of glyph units: x to the right, y up
// from the baseline; capitals 14 high and 10 wide, lower case 10 high with
// descenders to -4.  Every segment is horizontal, vertical or diagonal.
// They are turned into stroke bytes once.
struct GlyphSource {
  // Indexes the font table built in glyph_strokes, so it must stay below that table's 139 entries.
  int ch;
  // Each polyline is drawn with the pen down, and the pen lifts between them. None may be empty,
  // because encode_glyph reads the first point unconditionally.
  std::vector<std::vector<std::pair<int, int>>> lines;
};

using L = std::vector<std::pair<int, int>>;
// Shapes shared by several glyphs, such as the ring in 0, O and Q. A change here alters each glyph
// that uses the shape.
const L kDot{{4, 0}, {6, 0}, {6, 2}, {4, 2}, {4, 0}};
const L kHighDot{{4, 8}, {6, 8}, {6, 10}, {4, 10}, {4, 8}};
const L kRing{{2, 0}, {0, 2}, {0, 12}, {2, 14}, {8, 14}, {10, 12}, {10, 2}, {8, 0}, {2, 0}};
const L kS{{0, 2}, {2, 0}, {8, 0}, {10, 2}, {10, 5}, {8, 7}, {2, 7}, {0, 9}, {0, 12}, {2, 14}, {8, 14}, {10, 12}};
const L kP{{0, 0}, {0, 14}, {8, 14}, {10, 12}, {10, 9}, {8, 7}, {0, 7}};

const std::vector<GlyphSource>& glyph_sources() {
  static const std::vector<GlyphSource> g{
      {'!', {{{5, 14}, {5, 5}}, kDot}},
      {'"', {{{3, 14}, {3, 10}}, {{7, 14}, {7, 10}}}},
      {'#', {{{3, 0}, {3, 14}}, {{7, 0}, {7, 14}}, {{0, 4}, {10, 4}}, {{0, 10}, {10, 10}}}},
      {'$', {kS, {{5, 16}, {5, -2}}}},
      {'%', {{{0, 2}, {10, 12}}, {{1, 12}, {3, 12}, {3, 14}, {1, 14}, {1, 12}}, {{7, 0}, {9, 0}, {9, 2}, {7, 2}, {7, 0}}}},
      {'&', {{{10, 0}, {2, 8}, {2, 12}, {4, 14}, {6, 14}, {8, 12}, {8, 10}, {0, 2}, {2, 0}, {6, 0}, {10, 4}}}},
      {'\'', {{{5, 14}, {5, 10}}}},
      {'(', {{{7, 14}, {4, 11}, {4, 3}, {7, 0}}}},
      {')', {{{3, 14}, {6, 11}, {6, 3}, {3, 0}}}},
      {'*', {{{5, 3}, {5, 11}}, {{1, 7}, {9, 7}}, {{2, 4}, {8, 10}}, {{2, 10}, {8, 4}}}},
      {'+', {{{5, 2}, {5, 12}}, {{0, 7}, {10, 7}}}},
      {',', {kDot, {{6, 0}, {4, -2}}}},
      {'-', {{{1, 7}, {9, 7}}}},
      {'.', {kDot}},
      {'/', {{{0, 0}, {0, 2}, {10, 12}, {10, 14}}}},
      {'0', {kRing, {{1, 3}, {9, 11}}}},
      {'1', {{{2, 11}, {5, 14}, {5, 0}}, {{2, 0}, {8, 0}}}},
      {'2', {{{0, 12}, {2, 14}, {8, 14}, {10, 12}, {10, 10}, {0, 0}, {10, 0}}}},
      {'3', {{{0, 12}, {2, 14}, {8, 14}, {10, 12}, {10, 9}, {8, 7}, {10, 5}, {10, 2}, {8, 0}, {2, 0}, {0, 2}}, {{4, 7}, {8, 7}}}},
      {'4', {{{8, 0}, {8, 14}, {0, 6}, {0, 4}, {10, 4}}}},
      {'5', {{{10, 14}, {0, 14}, {0, 8}, {8, 8}, {10, 6}, {10, 2}, {8, 0}, {2, 0}, {0, 2}}}},
      {'6', {{{10, 12}, {8, 14}, {2, 14}, {0, 12}, {0, 2}, {2, 0}, {8, 0}, {10, 2}, {10, 6}, {8, 8}, {2, 8}, {0, 6}}}},
      {'7', {{{0, 14}, {10, 14}, {10, 12}, {2, 4}, {2, 0}}}},
      {'8', {{{2, 7}, {0, 9}, {0, 12}, {2, 14}, {8, 14}, {10, 12}, {10, 9}, {8, 7}, {2, 7}, {0, 5}, {0, 2}, {2, 0}, {8, 0}, {10, 2}, {10, 5}, {8, 7}}}},
      {'9', {{{0, 2}, {2, 0}, {8, 0}, {10, 2}, {10, 12}, {8, 14}, {2, 14}, {0, 12}, {0, 8}, {2, 6}, {10, 6}}}},
      {':', {kDot, kHighDot}},
      {';', {kDot, {{6, 0}, {4, -2}}, kHighDot}},
      {'<', {{{10, 14}, {3, 7}, {10, 0}}}},
      {'=', {{{0, 4}, {10, 4}}, {{0, 10}, {10, 10}}}},
      {'>', {{{0, 14}, {7, 7}, {0, 0}}}},
      {'?', {{{0, 12}, {2, 14}, {8, 14}, {10, 12}, {10, 10}, {5, 5}, {5, 4}}, kDot}},
      {'@', {{{8, 4}, {8, 9}, {4, 9}, {4, 4}, {10, 4}, {10, 12}, {8, 14}, {2, 14}, {0, 12}, {0, 2}, {2, 0}, {10, 0}}}},
      {'A', {{{0, 0}, {0, 9}, {5, 14}, {10, 9}, {10, 0}}, {{10, 7}, {0, 7}}}},
      {'B', {{{0, 0}, {0, 14}, {8, 14}, {10, 12}, {10, 9}, {8, 7}, {0, 7}}, {{8, 7}, {10, 5}, {10, 2}, {8, 0}, {0, 0}}}},
      {'C', {{{10, 12}, {8, 14}, {2, 14}, {0, 12}, {0, 2}, {2, 0}, {8, 0}, {10, 2}}}},
      {'D', {{{0, 0}, {0, 14}, {6, 14}, {10, 10}, {10, 4}, {6, 0}, {0, 0}}}},
      {'E', {{{10, 0}, {0, 0}, {0, 14}, {10, 14}}, {{0, 7}, {7, 7}}}},
      {'F', {{{0, 0}, {0, 14}, {10, 14}}, {{0, 7}, {7, 7}}}},
      {'G', {{{10, 12}, {8, 14}, {2, 14}, {0, 12}, {0, 2}, {2, 0}, {8, 0}, {10, 2}, {10, 6}, {6, 6}}}},
      {'H', {{{0, 0}, {0, 14}}, {{10, 0}, {10, 14}}, {{0, 7}, {10, 7}}}},
      {'I', {{{2, 0}, {8, 0}}, {{5, 0}, {5, 14}}, {{2, 14}, {8, 14}}}},
      {'J', {{{0, 2}, {2, 0}, {6, 0}, {8, 2}, {8, 14}}, {{4, 14}, {10, 14}}}},
      {'K', {{{0, 0}, {0, 14}}, {{10, 14}, {3, 7}, {10, 0}}, {{0, 7}, {3, 7}}}},
      {'L', {{{10, 0}, {0, 0}, {0, 14}}}},
      {'M', {{{0, 0}, {0, 14}, {5, 9}, {10, 14}, {10, 0}}}},
      {'N', {{{0, 0}, {0, 14}, {10, 4}}, {{10, 0}, {10, 14}}}},
      {'O', {kRing}},
      {'P', {kP}},
      {'Q', {kRing, {{6, 4}, {10, 0}}}},
      {'R', {kP, {{4, 7}, {10, 1}, {10, 0}}}},
      {'S', {kS}},
      {'T', {{{0, 14}, {10, 14}}, {{5, 14}, {5, 0}}}},
      {'U', {{{0, 14}, {0, 2}, {2, 0}, {8, 0}, {10, 2}, {10, 14}}}},
      {'V', {{{0, 14}, {0, 5}, {5, 0}, {10, 5}, {10, 14}}}},
      {'W', {{{0, 14}, {0, 0}, {5, 5}, {10, 0}, {10, 14}}}},
      {'X', {{{0, 0}, {0, 2}, {10, 12}, {10, 14}}, {{0, 14}, {0, 12}, {10, 2}, {10, 0}}}},
      {'Y', {{{0, 14}, {0, 12}, {5, 7}, {10, 12}, {10, 14}}, {{5, 7}, {5, 0}}}},
      {'Z', {{{0, 14}, {10, 14}, {10, 12}, {0, 2}, {0, 0}, {10, 0}}}},
      {'[', {{{7, 14}, {3, 14}, {3, 0}, {7, 0}}}},
      {'\\', {{{0, 14}, {0, 12}, {10, 2}, {10, 0}}}},
      {']', {{{3, 14}, {7, 14}, {7, 0}, {3, 0}}}},
      {'^', {{{2, 10}, {5, 13}, {8, 10}}}},
      {'_', {{{0, -2}, {10, -2}}}},
      {'`', {{{4, 14}, {6, 12}}}},
      {'a', {{{1, 10}, {8, 10}, {10, 8}, {10, 0}}, {{10, 6}, {2, 6}, {0, 4}, {0, 2}, {2, 0}, {10, 0}}}},
      {'b', {{{0, 14}, {0, 0}, {8, 0}, {10, 2}, {10, 8}, {8, 10}, {0, 10}}}},
      {'c', {{{10, 10}, {2, 10}, {0, 8}, {0, 2}, {2, 0}, {10, 0}}}},
      {'d', {{{10, 14}, {10, 0}, {2, 0}, {0, 2}, {0, 8}, {2, 10}, {10, 10}}}},
      {'e', {{{0, 5}, {10, 5}, {10, 8}, {8, 10}, {2, 10}, {0, 8}, {0, 2}, {2, 0}, {10, 0}}}},
      {'f', {{{3, 0}, {3, 12}, {5, 14}, {9, 14}}, {{0, 8}, {7, 8}}}},
      {'g', {{{10, 10}, {2, 10}, {0, 8}, {0, 4}, {2, 2}, {10, 2}}, {{10, 10}, {10, -2}, {8, -4}, {0, -4}}}},
      {'h', {{{0, 0}, {0, 14}}, {{0, 10}, {8, 10}, {10, 8}, {10, 0}}}},
      {'i', {{{5, 0}, {5, 10}}, {{4, 12}, {6, 12}, {6, 14}, {4, 14}, {4, 12}}}},
      {'j', {{{7, 10}, {7, -2}, {5, -4}, {1, -4}}, {{6, 12}, {8, 12}, {8, 14}, {6, 14}, {6, 12}}}},
      {'k', {{{0, 0}, {0, 14}}, {{9, 10}, {3, 4}, {0, 4}}, {{3, 4}, {7, 0}}}},
      {'l', {{{3, 14}, {5, 14}, {5, 0}}, {{2, 0}, {8, 0}}}},
      {'m', {{{0, 0}, {0, 10}, {4, 10}, {5, 9}, {5, 0}}, {{5, 9}, {6, 10}, {9, 10}, {10, 9}, {10, 0}}}},
      {'n', {{{0, 0}, {0, 10}}, {{0, 8}, {2, 10}, {8, 10}, {10, 8}, {10, 0}}}},
      {'o', {{{2, 0}, {0, 2}, {0, 8}, {2, 10}, {8, 10}, {10, 8}, {10, 2}, {8, 0}, {2, 0}}}},
      {'p', {{{0, -4}, {0, 10}, {8, 10}, {10, 8}, {10, 4}, {8, 2}, {0, 2}}}},
      {'q', {{{10, -4}, {10, 10}, {2, 10}, {0, 8}, {0, 4}, {2, 2}, {10, 2}}}},
      {'r', {{{0, 0}, {0, 10}}, {{0, 6}, {4, 10}, {10, 10}}}},
      {'s', {{{0, 0}, {8, 0}, {10, 2}, {10, 3}, {8, 5}, {2, 5}, {0, 7}, {0, 8}, {2, 10}, {10, 10}}}},
      {'t', {{{4, 14}, {4, 2}, {6, 0}, {10, 0}}, {{0, 10}, {9, 10}}}},
      {'u', {{{0, 10}, {0, 2}, {2, 0}, {10, 0}, {10, 10}}}},
      {'v', {{{0, 10}, {0, 5}, {5, 0}, {10, 5}, {10, 10}}}},
      {'w', {{{0, 10}, {0, 0}, {5, 5}, {10, 0}, {10, 10}}}},
      {'x', {{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}}},
      {'y', {{{0, 10}, {0, 4}, {2, 2}, {10, 2}}, {{10, 10}, {10, -2}, {8, -4}, {0, -4}}}},
      {'z', {{{0, 10}, {10, 10}, {0, 0}, {10, 0}}}},
      {'{', {{{7, 14}, {5, 12}, {5, 9}, {3, 7}, {5, 5}, {5, 2}, {7, 0}}}},
      {'|', {{{5, -2}, {5, 14}}}},
      {'}', {{{3, 14}, {5, 12}, {5, 9}, {7, 7}, {5, 5}, {5, 2}, {3, 0}}}},
      {'~', {{{0, 10}, {3, 13}, {7, 9}, {10, 12}}}},
  };
  return g;
}

// Direction code of a step in glyph units (y up) as the stroke byte holds
// it (y down).
int stroke_direction(int dx, int dy) {
  // Only the signs of the step count, so a step that is neither straight nor at 45 degrees would
  // be taken for a diagonal. A zero step gives -1, which never reaches a stroke byte because emit
  // writes nothing for length 0.
  int sx = (dx > 0) - (dx < 0), sy = (dy > 0) - (dy < 0);
  static const int table[3][3] = {{3, 4, 5}, {2, -1, 6}, {1, 0, 7}};  // [sx+1][sy+1]
  return table[sx + 1][sy + 1];
}

// Packs a step as length in the high four bits, direction in bits 1 to 3 and the pen-up flag in
// bit 0. Longer steps are split into pieces of at most 16, and 16 itself is stored as 0. A drawn
// step of 16 to the right would therefore be the byte 0, which ends a glyph; the glyphs avoid it
// by being only 10 wide.
void emit(std::vector<uint8_t>& out, int dir, int length, bool move) {
  while (length > 0) {
    int l = std::min(length, 16);
    out.push_back(uint8_t(((l & 15) << 4) | (dir << 1) | (move ? 1 : 0)));
    length -= l;
  }
}

// Packs the polylines into one run of stroke bytes, starting with the pen at the left end of the
// baseline. In '3' the pen goes from (0,2) to (4,7) between its lines: a diagonal move of 4 up and
// right, 0x4F, then a move of 1 up, 0x1D.
std::vector<uint8_t> encode_glyph(const GlyphSource& g) {
  std::vector<uint8_t> out;
  int x = 0, y = 0;
  for (const auto& line : g.lines) {
    // Move to the line's start: the diagonal share first, then straight.
    int dx = line[0].first - x, dy = line[0].second - y;
    int diag = std::min(std::abs(dx), std::abs(dy));
    if (diag) emit(out, stroke_direction(dx, dy), diag, true);
    // What is left after the diagonal share. At least one of the two is 0, so a single straight
    // move covers the rest.
    int rx = dx - (dx > 0 ? diag : -diag) * (dx != 0), ry = dy - (dy > 0 ? diag : -diag) * (dy != 0);
    if (rx || ry) emit(out, stroke_direction(rx, ry), std::max(std::abs(rx), std::abs(ry)), true);
    x = line[0].first;
    y = line[0].second;
    for (size_t i = 1; i < line.size(); ++i) {
      int sx = line[i].first - x, sy = line[i].second - y;
      // The larger of the two distances is the length, which is exact only for straight or 45
      // degree segments. Any other slope would end at a different point from the one recorded as
      // the pen position, and shift the rest of the glyph.
      emit(out, stroke_direction(sx, sy), std::max(std::abs(sx), std::abs(sy)), false);
      x = line[i].first;
      y = line[i].second;
    }
  }
  // The end byte is written for every glyph, so an empty stroke list can only mean that a code has
  // no glyph.
  out.push_back(0);
  return out;
}

// Unit steps of the eight direction codes with y down: 0 is right, 2 down, 4 left, 6 up, and the
// odd codes are the diagonals between. They must agree with the table in stroke_direction, which
// takes y up.
const int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
const int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

}  // namespace

// Stroke bytes of a character, from a font encoded on the first call. Codes outside 32 to 138, and
// codes inside without a glyph such as the space, give an empty list, which draw_text takes as
// nothing to draw.
const std::vector<uint8_t>& glyph_strokes(int ch) {
  static const std::vector<std::vector<uint8_t>> font = [] {
    std::vector<std::vector<uint8_t>> f(size_t(139));
    for (const GlyphSource& g : glyph_sources()) f[size_t(g.ch)] = encode_glyph(g);
    return f;
  }();
  static const std::vector<uint8_t> none;
  if (ch < 32 || ch > 138) return none;
  return font[size_t(ch)];
}

// Expands a glyph into an edge list with its origin at (x, y): a start entry with code 16, one
// entry for each drawn stroke, and an end entry with code 0x80. The unit is the size of one glyph
// unit in sixteenths of a dot.
void glyph_edges(std::vector<EdgeEntry>& out, int ch, int32_t x, int32_t y, int o, double unit) {
  // Rounds toward zero on both sides, so that a glyph keeps its shape when turned or mirrored.
  // With unit 14, 5 units give 4 dots and -5 units give -4, where a plain floor would give -5.
  auto u = [&](int n) { return int32_t(n >= 0 ? std::floor(n * unit / 16) : -std::floor(-n * unit / 16)); };
  out.clear();
  EdgeEntry start;
  start.code = 16;
  start.x0 = start.x1 = x;
  start.y0 = start.y1 = y;
  out.push_back(start);
  int gx = 0, gy = 0;
  int32_t px = x, py = y;
  for (uint8_t b : glyph_strokes(ch)) {
    if (b == 0) break;
    // The direction is turned rather than the points, so one set of stroke bytes serves all eight
    // orientations.
    int dir = db::orient_direction((b >> 1) & 7, o) & 7;
    int len = b >> 4;
    if (len == 0) len = 16;
    // The position is summed in glyph units and scaled afresh at each stroke. Adding up scaled
    // lengths would let the rounding errors grow, and closed shapes would no longer close.
    gx += kDx[dir] * len;
    gy += kDy[dir] * len;
    int32_t nx = x + u(gx), ny = y + u(gy);
    if (!(b & 1)) {
      EdgeEntry e;
      e.code = uint8_t(dir);
      e.x0 = px;
      e.y0 = py;
      e.x1 = nx;
      e.y1 = ny;
      out.push_back(e);
    }
    // The pen advances for moves as well as drawn strokes; only the latter leave an entry in the
    // list.
    px = nx;
    py = ny;
  }
  EdgeEntry end;
  end.code = 0x80;
  out.push_back(end);
}

namespace {

// Origin side by orientation and justification: bit 0 bottom, bit 1 top,
// bit 2 right, bit 3 left.
const uint8_t kOriginSide[8][12] = {{0, 1, 2, 0, 4, 5, 6, 0, 8, 9, 10, 0}, {0, 4, 8, 0, 2, 6, 10, 0, 1, 5, 9, 0},
                                    {0, 2, 1, 0, 8, 10, 9, 0, 4, 6, 5, 0}, {0, 8, 4, 0, 1, 9, 5, 0, 2, 10, 6, 0},
                                    {0, 2, 1, 0, 4, 6, 5, 0, 8, 10, 9, 0}, {0, 4, 8, 0, 1, 5, 9, 0, 2, 6, 10, 0},
                                    {0, 1, 2, 0, 8, 9, 10, 0, 4, 5, 6, 0}, {0, 8, 4, 0, 2, 10, 6, 0, 1, 9, 5, 0}};

// Draws a cross reaching 6 dots each way from the point and, for a diamond, the four sides joining
// its tips. The first argument of add is the direction code of the segment and has to match its
// end points.
void draw_origin_mark(int32_t x, int32_t y, bool diamond, uint32_t bits, int32_t plane) {
  std::vector<EdgeEntry> l;
  auto add = [&](int code, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    EdgeEntry e;
    e.code = uint8_t(code);
    e.x0 = x + x0;
    e.y0 = y + y0;
    e.x1 = x + x1;
    e.y1 = y + y1;
    l.push_back(e);
  };
  add(0, -6, 0, 6, 0);
  add(2, 0, -6, 0, 6);
  if (diamond) {
    add(1, -6, 0, 0, 6);
    add(7, 0, 6, 6, 0);
    add(5, 6, 0, 0, -6);
    add(3, 0, -6, -6, 0);
  }
  EdgeEntry end;
  end.code = 0x80;
  l.push_back(end);
  // The arms reach 6 dots, so a centre at least 8 dots inside the bitmap cannot touch its edge,
  // and clipping is left out.
  bool near_edge = x < 8 || y < 8 || x > bip.width - 9 || y > bip.height - 9;
  if (near_edge) clip_segments(l);
  asmDrawEdges(l.data(), bits, plane);
}

}  // namespace

// Draws the characters of a text component inside its transformed box, then the origin marks. With
// label set, the text keeps to the two basic directions and gets no marks.
void draw_text(const db::Component& c, const DrawTransform& t, bool clip, bool label) {
  if (console.view_off || bip.width == 0) return;
  uint32_t bits;
  int32_t plane = 0;
  // Layer 0, which cell labels use, gets the same fixed bits as the two listed fill modes; other
  // layers use their own bits and plane.
  if (pal.fill_mode == kFillAllOn || pal.fill_mode == kFillMixedOn || c.layer == 0) {
    bits = 0xfcfcfcfc;
  } else {
    uint32_t lb = kt.layer_pixel_bits[c.layer];
    bits = lb | (lb << 8);
    plane = kt.layer_plane_offset[c.layer];
  }
  int32_t b[4];
  db::orient_box(c.box, b, t.orientation);
  int32_t x0 = db::scale_coord(int32_t(int64_t(b[0]) + t.dx)), y0 = db::scale_coord(int32_t(int64_t(b[1]) + t.dy));
  int32_t x1 = db::scale_coord(int32_t(int64_t(b[2]) + t.dx)), y1 = db::scale_coord(int32_t(int64_t(b[3]) + t.dy));
  int o = db::compose_orientation(c.kind & 7, t.orientation);
  // Folds the orientation down to those allowed: 6 becomes 2 when four are allowed and 0 when two
  // are. The starting corner below is picked by the folded value, so the text still begins inside
  // the same box.
  if (text_settings.orientations == 2 || label) o &= 1;
  else if (text_settings.orientations == 4) o &= 3;
  // Scaling twelve times the size and dividing afterwards keeps fractions of a dot in the height.
  // The product is made in 64 bits and capped, so a huge size cannot overflow.
  double h = double(db::asmScaleLength(int32_t(std::min<int64_t>(int64_t(12) * c.text_size, INT32_MAX)))) / 12.0;
  // At a height of 16 dots the unit is 14 sixteenths, so a capital of 14 units comes out 12 dots
  // high.
  double unit = 7.0 * h * 16.0 / 128.0;  // one glyph unit in sixteenths of a dot
  auto u = [&](int n) { return int32_t(std::floor(n * unit / 16)); };
  // Distance between characters in sixteenths of a dot, and between lines in dots. A height of 16
  // gives 192, that is 12 dots, and 20 dots.
  double pitch = 0.75 * h * 16, line = 1.25 * h;
  struct Setup {
    int32_t sx, sy;
    int cx, cy, lx, ly;
  };
  // For each orientation, the start of the first baseline, the direction in which characters
  // advance and the direction in which lines advance. The baseline lies 16 units in from the side
  // where the lines begin, which leaves 2 units above the 14 of a capital.
  Setup s[8] = {{x0 + u(2), y0 + u(16), 1, 0, 0, 1},  {x0 + u(16), y1 - u(2), 0, -1, 1, 0},
                {x1 - u(2), y1 - u(16), -1, 0, 0, -1}, {x1 - u(16), y0 + u(2), 0, 1, -1, 0},
                {x0 + u(2), y1 - u(16), 1, 0, 0, -1},  {x0 + u(16), y0 + u(2), 0, 1, 1, 0},
                {x1 - u(2), y0 + u(16), -1, 0, 0, 1},  {x1 - u(16), y1 - u(2), 0, -1, -1, 0}};
  const Setup& k = s[o];
  int32_t ox = k.sx, oy = k.sy;
  int64_t offset = 8;  // sixteenths of a dot
  std::vector<EdgeEntry> edges;
  int lines = 0;
  for (char ch : c.text) {
    // Either character starts a new line, so the two in a row move on by two lines. The line's
    // origin is worked out from the line count, which keeps rounding from building up over many
    // lines.
    if (ch == '\n' || ch == '\r') {
      ++lines;
      offset = 0;
      ox = k.sx + int32_t(std::floor(k.lx * line * lines));
      oy = k.sy + int32_t(std::floor(k.ly * line * lines));
      continue;
    }
    // The cast keeps bytes above 127 from becoming negative codes.
    int code = uint8_t(ch);
    int32_t cx = ox + int32_t(k.cx * offset / 16), cy = oy + int32_t(k.cy * offset / 16);
    // The advance comes before the test for a missing glyph, so a space or an unknown code still
    // takes up its place.
    offset += int64_t(pitch);
    if (glyph_strokes(code).empty()) continue;
    glyph_edges(edges, code, cx, cy, o, unit);
    // This range takes in the letters with tails. A tail ends 20 units from the top of the line,
    // while the text height is about 18.3 units, so it can stick out even when the caller asks for
    // no clipping.
    bool below = code >= 'g' && code <= 'y';
    if ((clip || below) && clip_segments(edges)) continue;
    // Skips the start entry, which is no stroke.
    asmDrawEdges(edges.data() + 1, bits, plane);
  }
  bool selected = (c.state & kt.select_mask) != 0;
  if (!label && (selected || text_settings.display_origins)) {
    // The low four bits of the count hold the justification, and values past the table's last
    // column use that column. For kind 0, justification 5 gives side 5, right and bottom, so the
    // mark sits at (x1, y1); with neither bit of an axis set it sits midway.
    int side = kOriginSide[c.kind & 7][std::min<int>(c.count & 15, 11)];
    int32_t mx = side & 4 ? x1 : side & 8 ? x0 : int32_t((int64_t(x0) + x1) / 2);
    int32_t my = side & 1 ? y1 : side & 2 ? y0 : int32_t((int64_t(y0) + y1) / 2);
    if (text_settings.display_origins) draw_origin_mark(mx, my, false, bits, plane);
    if (selected) draw_origin_mark(mx, my, true, 0x01010101, 0);
  }
}

// Gives the text height at which the cell's name fits along the longer side of its box, or 0 when
// there should be no label: flag 0x40 set, an empty name or a box without extent.
int32_t fit_cell_label(int cell_no) {
  const db::CellEntry& e = db::cell(cell_no);
  if (e.flags & 0x40) return 0;
  int64_t len = int64_t(e.name.size());
  if (len == 0) return 0;
  int64_t w = int64_t(e.box[2]) - e.box[0], hgt = int64_t(e.box[3]) - e.box[1];
  int64_t lng = std::max(w, hgt), shrt = std::min(w, hgt);
  // The cap keeps name length times height below 250000000, however large the cell is.
  int64_t height = std::min<int64_t>(shrt, 250000000 / (len + 1));
  // Length of the name at a given height: three quarters of the height per character, rounded up
  // and then up to an even number, so that it can be halved exactly around a centre.
  // draw_cell_label repeats the formula, and the two must stay the same.
  auto length = [&](int64_t hh) { return ((len * hh * 3 + 3) / 4 + 1) & ~int64_t(1); };
  if (length(height) > lng) {
    // The height is solved from the length, but rounding up to even can still overshoot. For 4
    // characters and a long side of 99 this gives 33, whose length is 100, so the height drops to
    // 32 with length 96.
    height = 4 * lng / (3 * len);
    if (length(height) > lng) --height;
  }
  return int32_t(std::max<int64_t>(height, 0));
}

// Reads the cell number at offset 6 of the record and the box at offset 8. The height comes from
// the cell's own box, while place and direction come from the box in the record.
void draw_cell_label(const uint8_t* r, const DrawTransform& t, bool clip) {
  int sub = db::rec_u16(r, 6);
  if (sub >= db::ct.count) return;
  const db::CellEntry& e = db::cell(sub);
  int32_t height = fit_cell_label(sub);
  // Below 7 dots on the display the label is left out.
  if (height <= 0 || db::asmScaleLength(height) < 7) return;
  db::Component c;
  c.type = formats::cellfile::kText;
  c.state = r[1];
  c.layer = 0;
  c.text = e.name;
  c.text_size = height;
  int32_t b[4];
  // Copied bytewise, because the record need not be aligned for 32-bit reads.
  std::memcpy(b, r + 8, 16);
  bool tall = int64_t(b[3]) - b[1] > int64_t(b[2]) - b[0];
  c.kind = tall ? 1 : 0;
  int64_t len = ((int64_t(e.name.size()) * height * 3 + 3) / 4 + 1) & ~int64_t(1);
  int64_t cx = (int64_t(b[0]) + b[2]) / 2, cy = (int64_t(b[1]) + b[3]) / 2;
  // Centres the label box on the record's box, with the length along the longer side. A length of
  // 96 and height of 32 around (200, 100) give x from 152 to 248 and y from 84 to 116, or the two
  // extents swapped when the box is tall.
  int64_t along = len / 2, across = height / 2;
  c.box[0] = int32_t(cx - (tall ? across : along));
  c.box[2] = int32_t(cx + (tall ? across : along));
  c.box[1] = int32_t(cy - (tall ? along : across));
  c.box[3] = int32_t(cy + (tall ? along : across));
  c.state &= uint8_t(~0x30);
  draw_text(c, t, clip, true);
}

// ---- TEXT --------------------------------------------------------------------------------------

namespace {

// Several spellings share one number, and the numbers are the cases of the switch in
// exec_text_cmd.
const KeywordTable kTextKeywords{{1, "JUSTIFICATION"}, {1, "TEXT_JUSTIFICATION"}, {1, "DEFAULT_JUSTIFICATION"},
                                 {2, "LOWER_CASE"},    {3, "ORIENTATIONS"},       {4, "MULTI_LINE_TEXT"},
                                 {5, "ORIGINS"},       {5, "DISPLAY_ORIGINS"}};


// Turns a justification code into two letters: bits 2 and 3 pick the horizontal one, bits 0 and 1
// the vertical one, and a value of 3 in either falls back to C. Code 9 gives "LB". The result lies
// in a static buffer that the next call overwrites.
const char* just_name(int j) {
  static const char* const v[3] = {"C", "B", "T"};
  static const char* const h[3] = {"C", "R", "L"};
  static char out[3];
  int hi = (j >> 2) & 3, lo = j & 3;
  out[0] = h[hi < 3 ? hi : 0][0];
  out[1] = v[lo < 3 ? lo : 0][0];
  out[2] = 0;
  return out;
}

// Makes the new settings current and writes all five to the journal as a TEXT command, changed or
// not.
void set_text_options(const TextSettings& v) {
  text_undo = text_settings;
  // Compared before the assignment below, after which no difference would be left to see. Only
  // these two settings affect text already on the display; the others need no redraw.
  bool redraw = v.orientations != text_settings.orientations || v.display_origins != text_settings.display_origins;
  text_settings = v;
  journal_append("TEXT  ");
  journal_append("DEFAULT_JUST=%s  ", just_name(v.default_just));
  journal_append("LOWER_CASE=%s  ", v.lower_case ? "ENABLED" : "DISABLED");
  journal_append("MULTI_LINE=%s  ", v.multi_line ? "ENABLED" : "DISABLED");
  journal_append("ORIENTATIONS=%d  ", v.orientations);
  journal_append("DISPLAY_ORIGINS=%s  ", v.display_origins ? "ON" : "OFF");
  if (redraw) redraw_everything();
}

}  // namespace

// Collects the options in a copy and applies them together at the end of the command, so a later
// option overrides an earlier one of the same kind. TEXT without options still passes through
// set_text_options, which makes the undo copy equal to the present settings.
void exec_text_cmd() {
  TextSettings v = text_settings;
  for (;;) {
    int t = xget_keyword(kTextKeywords, kKeyword, "");
    if (sc.token_class == kEnd) break;
    if (sc.token_class != kWord) error("Expected keyword or end of command");
    switch (t) {
      case 1: v.default_just = get_justification_arg(); break;
      case 2: v.lower_case = get_on_off_keyword("^Enable lower case in TEXT (Y or N)? ", "Expected YES/ENABLED or NO/DISABLED keyword"); break;
      case 3: {
        const char* p = "number of displayable text orientations (2, 4 or 8)";
        int n = get_int_arg(2, 8, p);
        // The range check lets 3, 5, 6 and 7 through, so they are refused here.
        if (n != 2 && n != 4 && n != 8) error("Expected %s", p);
        v.orientations = n;
        break;
      }
      case 4: v.multi_line = get_on_off_keyword("^Enable multi-line TEXT (Y or N)? ", "Expected ON/ENABLED/YES or OFF/DISABLED/NO keyword"); break;
      case 5: v.display_origins = get_on_off_keyword("^Always display text origins [Y or N]? ", "Expected ON/ENABLED/YES or OFF/DISABLED/NO keyword"); break;
      default: error("Unrecognizable keyword");
    }
  }
  set_text_options(v);
}

void undo_text_cmd() {
  journal_append(" ! ");
  // The copy is essential: set_text_options takes a reference and overwrites text_undo first, so
  // passing text_undo itself would just set the present values again.
  TextSettings previous = text_undo;  // set_text_options keeps the present ones
  set_text_options(previous);
}

}  // namespace editor::ui
