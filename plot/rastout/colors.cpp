/*
 * Turns the two planes of a band, the low and high bytes of each pixel's colour set, into one
 * output code per pixel, written over plane 0. Halos must be cleared before that mapping, and
 * expand_pixel_cells reads its result. build_color_table drops the finished entries and device
 * maps, so remap_color_table has to follow it, after set_device_palette has filled the solid
 * codes.
 */
#include "plot/rastout/colors.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "plot/rastout/files.h"
#include "plot/rastout/header.h"
#include "plot/rastout/prims.h"

namespace rastout {

ColourState colours;
// The table's storage outlives a run: every run starts it afresh before use.
void reset_colors() {
  // The vectors come back with their old contents, so build_color_table must clear ready before a
  // new plot's first lookup.
  std::vector<uint8_t> table = std::move(colours.table);
  std::vector<uint8_t> ready = std::move(colours.ready);
  colours = ColourState{};
  colours.table = std::move(table);
  colours.ready = std::move(ready);
}

void alloc_color_table() {
  must_alloc(colours.table, size_t(kPhases) * 65536);
  must_alloc(colours.ready, 65536);
}

void build_color_table() {
  if (colours.table.size() < size_t(kPhases) * 65536 || colours.ready.size() < 65536) alloc_color_table();
  // Output colour 16 stands for bit 1, the outline of a colour-code-2 layer,
  // and competes with colour 2's weight.
  for (int c = 2; c <= 15; ++c) colours.weight[c] = colour_weight(c);
  colours.weight[16] = colours.weight[2];
  colours.remaps.clear();
  std::fill(colours.ready.begin(), colours.ready.end(), 0);
}

void remap_color_table() {
  std::array<uint8_t, 256> map;
  // Codes above 16 take solid[0]. The map is also stored, so entries made later pass through the
  // same maps in the same order.
  for (int e = 0; e < 256; ++e) map[size_t(e)] = colours.solid[e < 17 ? e : 0];
  colours.remaps.push_back(map);
  // Entries made before are mapped as they stand, as the whole table was.
  for (int v = 0; v < 65536; ++v)
    if (colours.ready[size_t(v)])
      for (int k = 0; k < kPhases; ++k) {
        uint8_t& e = colours.table[size_t(k) * 65536 + size_t(v)];
        e = map[e];
      }
}

void make_colour_entry(int v) {
  const int* weight = colours.weight;
  uint8_t out[kPhases];
  if (v == 0) {
    std::fill(out, out + kPhases, 0);
  } else if (v == 1) {
    for (int k = 0; k < kPhases; ++k) out[k] = uint8_t(k % 2);
  } else if ((v & 0xFF) == 0xFF || (v >> 8) == 0xFF) {
    // A full byte in either plane gives output 1 in every phase, without comparing weights.
    std::fill(out, out + kPhases, 1);
  } else {
    int bits = v & ~1;
    // Outputs 16 and 2 weigh the same, so without this a pixel with bits 1 and 2 would be dithered
    // between them.
    if (bits & 2) bits &= ~4;
    int candidates[17];
    int count = 0, best = -1;
    for (int c = 2; c <= 16; ++c) {
      int bit = c == 16 ? 1 : c;
      if (!(bits & (1 << bit))) continue;
      if (weight[c] > best) best = weight[c], count = 0;
      if (weight[c] == best) candidates[count++] = c;
    }
    // Twelve divides evenly by one to four candidates, so each gets an equal share of the cycle.
    // With equal weights, v = 0x28 (colours 3 and 5) gives 3, 5, 3, 5 and so on; five or more tied
    // colours give 1.
    for (int k = 0; k < kPhases; ++k) out[k] = count == 0 ? 0 : count <= 4 ? uint8_t(candidates[k % count]) : 1;
  }
  for (const auto& map : colours.remaps)
    for (uint8_t& e : out) e = map[e];
  for (int k = 0; k < kPhases; ++k) colours.table[size_t(k) * 65536 + size_t(v)] = out[k];
  colours.ready[size_t(v)] = 1;
}

void set_device_palette(const uint8_t palette[16]) {
  auto pal = [&](int index) { return palette[index & 15]; };
  std::memset(colours.solid, 0, sizeof colours.solid);
  std::memset(colours.cell, 0, sizeof colours.cell);
  for (int k = 0; k < 16; ++k) {
    // A dithered plot keeps codes 0-15 unchanged here; output 16 takes palette entry 0 either way.
    colours.solid[k] = plot.dithered ? uint8_t(k) : pal(plot.pens[k][1]);
    if (plot.pens[k][2])
      for (int i = 0; i < 4; ++i) colours.cell[k][i] = pal(plot.pens[k][3 + i]);
  }
  colours.solid[16] = pal(0);
  uint8_t checker[4] = {pal(0), pal(2), pal(2), pal(0)};
  std::memcpy(colours.cell[16], checker, 4);
}

// Blanks the 5 x 5 square around each text pixel, marked by 0xFF in plane 1. Other text pixels are
// spared, so clearing never changes which pixels later calls find as text.
void clear_text_halo(int row, int columns) {
  uint8_t* text = band.plane(1, row);
  for (int x = 0; x < columns; ++x) {
    if (text[x] != 0xFF) continue;
    for (int r = std::max(row - 2, 0); r <= std::min(row + 2, frame.H); ++r) {
      uint8_t* p0 = band.plane(0, r);
      uint8_t* p1 = band.plane(1, r);
      for (int c = std::max(x - 2, 0); c <= std::min(x + 2, columns - 1); ++c)
        if (p1[c] != 0xFF) p0[c] = 0, p1[c] = 0;
    }
  }
}

void map_row_colors(int row, int phase, int columns) {
  uint8_t* p0 = band.plane(0, row);
  const uint8_t* p1 = band.plane(1, row);
  // Column x takes phase (phase + x) mod kPhases: one pass per phase, over
  // every kPhases-th column.
  for (int j = 0; j < kPhases && j < columns; ++j) {
    // With phase 10, column 5 uses phase 15 mod 12 = 3.
    const uint8_t* t = colours.table.data() + size_t((phase + j) % kPhases) * 65536;
    for (int x = j; x < columns; x += kPhases) {
      int v = p0[x] | p1[x] << 8;
      if (!colours.ready[size_t(v)]) make_colour_entry(v);
      p0[x] = t[v];
    }
  }
}

// The phase moves on by one per row, so two tied colours form a checkerboard. The caller passes
// the returned phase to the next band to continue the pattern.
int map_band_colors(int rows, int columns, int phase) {
  for (int i = 0; i < rows; ++i) {
    map_row_colors(i, phase, columns);
    phase = (phase + 1) % kPhases;
  }
  return phase;
}

// The 2 x 2 cell repeats by the parity of device row and column, so a multiplier of 4 shows it
// twice each way. Each of the m vectors needs room for columns * m bytes.
void expand_pixel_cells(int row, int columns, std::vector<uint8_t>* rows) {
  int m = colours.multiplier;
  const uint8_t* p0 = band.plane(0, row);
  for (int dr = 0; dr < m; ++dr) {
    uint8_t* out = rows[dr].data();
    for (int x = 0; x < columns; ++x) {
      const uint8_t* cell = colours.cell[p0[x] < 17 ? p0[x] : 0];
      for (int dc = 0; dc < m; ++dc) out[x * m + dc] = cell[(dr % 2) * 2 + (dc % 2)];
    }
  }
}

// A page column after the first starts left of the plot's origin when the
// page is narrower than the overlap: the phase stays within the cycle.
int start_phase() { return int(((int64_t(frame.x0) + frame.band_start) % kPhases + kPhases) % kPhases); }

}  // namespace rastout
