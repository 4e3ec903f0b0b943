/*
 * Loads the plot's fill patterns and layer entries into the shared tables object. The header must
 * be read first, since the positions, the counts and the plot's rotation come from plot. Patterns
 * must be read before layers, because set_layer resolves each layer's pattern number through the
 * index that read_pattern_table builds. The dump functions print the finished tables.
 */
#include "plot/rastout/tables.h"

#include <cstdio>

#include "plot/rastout/files.h"
#include "plot/rastout/header.h"
#include "plot/rastout/run.h"

namespace rastout {

namespace fp = formats::plotfile;

Tables tables;
void reset_tables() { tables = Tables{}; }

namespace {

void read_block(int64_t pos, std::vector<uint8_t>& bytes, size_t n) {
  int64_t size = slot_size(run.plot_slot);
  // The range is checked before the buffer is sized, so a bad count in the header is reported
  // before it drives an allocation. A negative size skips the upper check.
  if (pos < 0 || (size >= 0 && pos + int64_t(n) > size)) {
    files.sys_error = 0;
    fatal_file_error("Error reading file %s", run.plot_name.c_str());
  }
  must_alloc(bytes, n);
  if (n == 0) return;
  xfseek(run.plot_slot, pos, SEEK_SET, fatal_file_error);
  xfread(bytes.data(), int64_t(n), run.plot_slot, fatal_file_error);
}

}  // namespace

// Pixel (r, c) of a turned pattern comes from (c, 23 - r) of the original, so stripes in columns
// 0, 4, 8 become rows 23, 19, 15.
void make_step_map(StepMap& steps, PatternBits& bits, const fp::PatternEntry& e) {
  bool grid[24][24];
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 24; ++c) grid[r][c] = e.pixel(r, c);
  if (plot.rot_code & 1) {
    // A quarter turn of the plot turns its patterns with it.
    bool t[24][24];
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 24; ++c) t[r][c] = grid[c][r];
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 24; ++c) grid[r][c] = t[23 - r][c];
  }
  for (int c = 0; c < 24; ++c) {
    bool any = false;
    for (int r = 0; r < 24; ++r) any = any || grid[r][c];
    for (int r = 0; r < 24; ++r) {
      uint8_t step = 0;
      if (any) {
        // The search wraps past row 23 and ends at k = 24 at the latest, back on the row itself.
        // With only row 5 set, row 0 gets 5 and row 5 gets 24; a step of 0 is left to mean an
        // empty column.
        int k = 1;
        while (!grid[(r + k) % 24][c]) ++k;
        step = uint8_t(k);
      }
      steps[size_t(c * 24 + r)] = step;
    }
  }
  for (int g = 0; g < 3; ++g)
    for (int c = 0; c < 24; ++c) {
      uint8_t b = 0;
      // The top bit is the stripe's first row, so row 5 is 0x04 in stripe 0.
      for (int i = 0; i < 8; ++i)
        if (grid[8 * g + i][c]) b |= uint8_t(0x80 >> i);
      bits[size_t(g * 24 + c)] = b;
    }
}

void read_pattern_table() {
  for (int i = 0; i < 96; ++i) tables.stripe_offset[i] = 24 * ((i % 24) / 8);
  size_t n = plot.hdr.n_patterns;
  std::vector<uint8_t> raw;
  read_block(plot.hdr.pattern_pos, raw, n * fp::kPatternSize);
  must_alloc(tables.bitmaps, n);
  must_alloc(tables.steps, n);
  tables.numbers.assign(n, 0);
  int m = 0;
  // An entry's first byte is its number; the highest one sizes the index before any entry is
  // decoded.
  for (size_t i = 0; i < n; ++i) m = std::max<int>(m, raw[i * fp::kPatternSize]);
  tables.max_pattern = m;
  tables.no_patterns = m == 0;
  tables.index.assign(size_t(m) + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    fp::PatternEntry e = fp::decode_pattern(raw.data() + i * fp::kPatternSize);
    tables.numbers[i] = e.number;
    // If a number occurs twice, the later entry wins.
    tables.index[e.number] = int(i);
    make_step_map(tables.steps[i], tables.bitmaps[i], e);
  }
}

void set_layer(const fp::LayerEntry& e) {
  int L = e.layer;
  tables.has_layer[L] = true;
  tables.layer[L] = e;
  int code = e.colour;
  tables.fill_mask[L] = code == 1 ? 0xFF : uint8_t(1u << (code % 8));
  // Code 2 fills with 0x04 but outlines with 0x02, which keeps the two apart. Code 1 sets all
  // eight bits, and code 9, also 0x02, is flagged for the high plane.
  tables.outline_mask[L] = code == 2 ? 0x02 : tables.fill_mask[L];
  tables.text_mask[L] = 0xFF;
  tables.high_plane[L] = code > 7 ? 1 : 0;
  // A pattern number that names no pattern of the table leaves the layer
  // unfilled; the editor never writes one.
  int number = tables.no_patterns ? 0 : e.pattern;
  tables.pattern_entry[L] = -1;
  if (!tables.bitmaps.empty() && number >= 0 && number <= tables.max_pattern)
    tables.pattern_entry[L] = tables.index[size_t(number)];
}

void read_layer_table() {
  size_t n = plot.hdr.n_layers;
  std::vector<uint8_t> raw;
  read_block(plot.hdr.layer_pos, raw, n * fp::kLayerSize);
  for (int L = 0; L < 256; ++L) {
    tables.has_layer[L] = false;
    tables.pattern_entry[L] = -1;
    tables.fill_mask[L] = tables.outline_mask[L] = tables.high_plane[L] = 0;
    tables.text_mask[L] = 0xFF;
  }
  // Takes the last entry's layer, so it relies on entries in ascending layer order.
  tables.highest_layer = n ? raw[(n - 1) * fp::kLayerSize] : 0;
  for (size_t i = 0; i < n; ++i) set_layer(fp::decode_layer(raw.data() + i * fp::kLayerSize));
  if (!tables.has_layer[0]) plot.outline_depth = -1;
}

void dump_pattern(int number, const StepMap& steps, const PatternBits& bits) {
  // The offsets come from pointer differences, so both arguments must be elements of the tables'
  // own vectors.
  std::printf("Pattern #%d  &step_map=%d  &bit_map=%d\n", number, int(&steps - tables.steps.data()) * 576,
              int(&bits - tables.bitmaps.data()) * 72);
  std::printf("Step map:\n");
  bool grid[24][24] = {};
  for (int c = 0; c < 24; ++c) {
    int r = steps[size_t(c * 24)];
    if (r == 0) continue;
    while (r < 24) {
      grid[r][c] = true;
      r += steps[size_t(c * 24 + r)];
    }
    // Landing exactly on 24 means the last step wrapped to row 0. A lone dot in row 5 goes from 5
    // to 29 instead, leaving row 0 clear.
    if (r == 24) grid[0][c] = true;
  }
  for (int r = 0; r < 24; ++r) {
    for (int c = 0; c < 24; ++c) std::printf("  %c", grid[r][c] ? 'X' : '.');
    std::printf("\n");
  }
  std::printf("\nBit map:\n");
  for (int i = 0; i < 72; ++i) {
    std::printf(" %02x", bits[size_t(i)]);
    if (i % 24 == 23) std::printf("\n");
  }
  std::printf("\n");
}

void dump_layer_patterns() {
  for (int L = 0; L < 256; ++L) {
    if (!tables.has_layer[L]) continue;
    int entry = tables.pattern_entry[L];
    int used = entry >= 0 ? tables.numbers[size_t(entry)] : -1;
    std::printf("layer %3d  pat=%d=%d\n", L, int(tables.layer[L].pattern), used);
    std::printf("bit_map[layer]-4=%d\n", entry >= 0 ? entry * int(fp::kPatternSize) : -1);
    if (tables.layer[L].pattern > 1 && run.debug_level > 100 && entry >= 0)
      dump_pattern(used, tables.steps[size_t(entry)], tables.bitmaps[size_t(entry)]);
  }
}

}  // namespace rastout
