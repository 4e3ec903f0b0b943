// The layer and pattern tables: the plot file's 24 x 24 fill patterns,
// turned with the plot and digested once into column bytes (for the
// monochrome printers) and step maps (for the colour fills, which jump from
// one set pattern row to the next), and the per-layer lookups that the
// primitives use on every run: plane masks, the layer's pattern, the high
// plane flag.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "formats/plotfile.h"

namespace rastout {

using PatternBits = std::array<uint8_t, 72>;   // 3 stripes of 24 column bytes
using StepMap = std::array<uint8_t, 576>;      // [column][row]

struct Tables {
  int stripe_offset[96] = {};  // byte offset of the stripe of row i mod 24
  std::vector<PatternBits> bitmaps;
  std::vector<StepMap> steps;
  std::vector<uint8_t> numbers;  // the pattern number of each entry
  std::vector<int> index;        // pattern number -> entry
  bool no_patterns = true;
  int max_pattern = 0;

  bool has_layer[256] = {};
  formats::plotfile::LayerEntry layer[256];
  uint8_t fill_mask[256] = {};
  uint8_t outline_mask[256] = {};
  uint8_t text_mask[256] = {};
  uint8_t high_plane[256] = {};
  int pattern_entry[256] = {};  // -1: no pattern to fill with
  int highest_layer = 0;

  // The layer's fill, when its pattern number is above 0 and names a pattern.
  bool filled(int layer) const {
    return has_layer[layer] && this->layer[layer].pattern > 0 && pattern_entry[layer] >= 0;
  }
  const uint8_t* bitmap(int layer) const { return bitmaps[size_t(pattern_entry[layer])].data(); }
  const uint8_t* step_map(int layer) const { return steps[size_t(pattern_entry[layer])].data(); }
};
extern Tables tables;
void reset_tables();

void read_pattern_table();
void read_layer_table();
// Fills the per-layer tables of one layer entry.
void set_layer(const formats::plotfile::LayerEntry& e);
// Builds one pattern's step map and rewrites its bitmap in column bytes,
// turned by the plot orientation code (plot.rot_code).
void make_step_map(StepMap& steps, PatternBits& bits, const formats::plotfile::PatternEntry& e);

// Debug dumps.
void dump_layer_patterns();
void dump_pattern(int number, const StepMap& steps, const PatternBits& bits);

}  // namespace rastout
