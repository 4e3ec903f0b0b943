// The plot header and settings: the fixed blocks of the plot vector file
// (header, cell table, plotter configuration, plot parameters) and every
// plot-wide value derived from them -- resolutions, page sizes, scales, the
// plot orientation and box, depth limits, label and text options -- plus the
// table of supported plotter types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/plotfile.h"

namespace rastout {

// Plotter classes of the support table.
enum PlotterClass { kUnsupported = 0, kMonoPrinter = 1, kColour = 2, kMonoBitmap = 3 };

struct PlotterSupport {
  const char* name;
  int plotter_class;
};
constexpr int kMaxPlotterType = 12;
extern const PlotterSupport kPlotterSupport[kMaxPlotterType + 1];

struct PlotState {
  formats::plotfile::Header hdr;
  bool vec = false;  // "VEC^32" (else "PAK^32")
  std::vector<formats::plotfile::CellEntry> cells;
  double ticks = 1;  // ticks_per_unit as a double

  // Plotter configuration.
  int32_t dev_x_dpi = 0, dev_y_dpi = 0;  // device resolutions
  int x_dpi = 0, y_dpi = 0;              // image resolutions (lx_, ly_dots_per_inch)
  bool square = false;
  int lx_page_mils = 0, lx_page_dots = 0;
  int ly_page_mils = 0, ly_page_dots = 0;
  int ly1_page_mils = 0, ly1_page_dots = 0;
  int top_offset_mils = 0;
  int lx_overlap = 0, ly_overlap = 0;
  bool roll = false;
  int plotter_type = 0;
  int plotter_class = 0;
  uint16_t option_word = 0;
  uint8_t units_flag = 0;
  uint8_t option_byte = 0;
  std::string page_name;

  // Plot parameters.
  uint8_t params[formats::plotfile::kParamSize] = {};  // the block as read, zero beyond it
  double fscale = 0;
  int32_t filter = 0;
  int nx = 1, ny = 1;
  int rotation = 0;  // q
  int rot_code = 0;  // the plot orientation code
  int plot_depth = 0, outline_depth = 0;
  int array_mode = 0;
  bool halos = false;
  int text_orientations = 0;
  bool cell_labels = false;
  int pixel_mult = 1;
  bool dithered = false;
  int32_t display_unit = 1;
  std::string plotter_name;
  bool window_flag = false;
  int32_t window[4] = {0, 0, 0, 0};
  uint8_t pens[16][7] = {};

  // Derived.
  double x_scale = 0, y_scale = 0;  // dots per database unit
  int32_t box[4] = {0, 0, 0, 0};    // plot box in plot coordinates
  int lx_plot_dots = 0, ly_plot_dots = 0;
  bool colour = false;  // class 2 or 3
  bool too_large = false;    // the plot's size does not fit the counters
  double size_text[2] = {0, 0};
};
extern PlotState plot;
void reset_plot();

// Reads and derives everything above from the plot file (run.plot_slot).
void read_vec_header();

// Stops the run for a plot that cannot be laid out: no scale or
// resolution, pages without dots, or a plot too large to count in dots.
void check_plot_geometry();

// Output colour c's weight (2-15) from the plot parameters.
inline int colour_weight(int c) { return plot.params[41 + 4 * (c - 2)]; }

}  // namespace rastout
