// Passes, bands and cell traversal: the plot is cut into pages (Nx across,
// Ny down, overlapping) and every page into bands of raster rows; for every
// band the display list is walked again from the top cell, down through cell
// and array instances to the depth limits, and every figure inside the band's
// window is handed to the scan conversion; the finished band goes to the
// plotter's writer.  Also the sizing and placing of cell and array labels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/plotfile.h"

namespace rastout {

struct LabelRecord {
  std::string name;
  int length = 0;
  bool fits = false;
  bool enabled = false;
  int32_t size = 0;
  int32_t width = 0;
};

struct PassState {
  std::vector<LabelRecord> labels;
  int32_t smallest_label = 0;
  int band_total = 0;
  int band_counter = 0;
  int64_t page_rows = 0;  // the rows of every page, counted by the counting pass
  bool visible[256] = {};
  std::vector<formats::plotfile::Point> points;
};
extern PassState passes;
void reset_passes();

// mode 2 counts the bands (and prints the layout with the debug flag), mode
// 1 draws and writes them; returns the number of bands.
int plot_passes(int mode);
// A plot larger than its pages across or down is cut into more pages, so
// that every part of it is drawn.
void cover_plot_with_pages();
void draw_band();
void draw_plot_cell();
void size_cell_labels();
// The text length of n characters of size s.
int32_t text_length(int32_t s, int n);
void draw_array_label(const uint8_t* record, const int32_t box[4], int mode);

}  // namespace rastout
