/*
 * Reads the leading tables of an open plot file and turns them into the settings in plot that
 * scaling, paging and drawing work from. read_vec_header checks the signature, loads the cell
 * table, plotter configuration and parameters, settles the resolution, and only then derives page
 * sizes, scales and the plot box, since each of these depends on the resolution. It also reports
 * the settings on the console and installs the primitive set. Damaged sizes are saturated or
 * flagged rather than refused at once; check_plot_geometry, to be called afterwards, turns them
 * into fatal stops.
 */
#include "plot/rastout/header.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "plot/rastout/files.h"
#include "plot/rastout/passes.h"
#include "plot/rastout/prims.h"
#include "plot/rastout/run.h"

namespace rastout {

namespace fp = formats::plotfile;

// Indexed by the plotter type stored in the file, so the order of the entries is fixed. A type
// marked kUnsupported still has its name printed, but no primitives are installed for it.
const PlotterSupport kPlotterSupport[kMaxPlotterType + 1] = {
    {"", kUnsupported},
    {"IBM PRO-PRINTER", kMonoPrinter},
    {"EPSON LQ SERIES PRINTER", kMonoPrinter},
    {"NO LONGER USED", kUnsupported},
    {"HP LASER JET", kMonoPrinter},
    {"HP PAINT OR COLOR DESK JET PRINTER", kColour},
    {"VERSATEC COLOR PLOTTER", kUnsupported},
    {"HP 650C USING RTL", kColour},
    {"NO LONGER USED", kUnsupported},
    {"HP 650 OR 650C USING MONOCHROME RTL", kUnsupported},
    {"EPSON ESCP2 PRINTER", kColour},
    {"COLOR BITMAP (.BMP)", kColour},
    {"MONOCHROME BITMAP (.BMP)", kMonoBitmap},
};

PlotState plot;
void reset_plot() { plot = PlotState{}; }

namespace {

// The largest plot side in dots that the band loop and the writers can count.
constexpr double kMaxPlotDots = 1e9;

const char* plot_file() { return run.plot_name.c_str(); }

[[noreturn]] void not_a_vector_file() { fatal("%s is not a valid binary vector file\n", plot_file()); }

// Reads on from wherever the file stands; a failure goes to the fatal error routine, so callers do
// not test a result.
void read_exact(void* to, int64_t n) { xfread(to, n, run.plot_slot, fatal_file_error); }

void seek_to(int64_t pos) {
  if (pos < 0) fatal_file_error("Error positioning file %s", plot_file());
  xfseek(run.plot_slot, pos, SEEK_SET, fatal_file_error);
}

// Whether n bytes at pos lie inside the plot file; a block that does not
// is read short, with the reading error, before anything is sized by it.
void check_extent(int64_t pos, int64_t n) {
  int64_t size = slot_size(run.plot_slot);
  if (pos < 0 || n < 0 || (size >= 0 && pos + n > size)) {
    // No system call failed here, so an old errno must not be printed as the reason.
    files.sys_error = 0;
    fatal_file_error("Error reading file %s", plot_file());
  }
}

// A damaged file can give a size no int holds: it saturates, and the page
// plan then refuses it as it refuses any page too large.
int round_half_up(double v) {
  v += 0.5;
  // Written as a negated comparison so that a NaN, which fails every ordering test, ends here
  // instead of reaching the cast to int.
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return int(v);
}

// The resolution prompt: lines until one holds a non-zero number.
void ask_resolution() {
  std::printf("Enter resolution in dots per inch: ");
  for (;;) {
    std::string line;
    if (!read_console_line(line, 99)) exit_at_end_of_input();
    size_t i = 0, n = line.size();
    while (i < n && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t first = i;
    // At most nine digits are taken, so the value fits an int; a tenth digit leaves i short of n
    // and the line is refused as not an integer.
    int64_t v = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(line[i])) && i - first < 9) v = v * 10 + (line[i++] - '0');
    size_t digits = i - first;
    while (i < n && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (digits == 0 || i != n) {
      std::printf("   Error expected integer -- try again: ");
      continue;
    }
    // The number typed counts plotter pixels, while x_dpi counts image pixels: 600 with a
    // multiplier of 2 gives 300. A result of 0, as from 1 with a multiplier of 2, silently waits
    // for another line.
    int r = int(v) / plot.pixel_mult;
    if (r != 0) {
      plot.x_dpi = plot.y_dpi = r;
      return;
    }
  }
}

void derive_page_sizes(const fp::PlotterConfig& c) {
  // Mils are thousandths of an inch: 8500 mils at 300 DPI make 2550 dots, and mils_of turns 2550
  // dots back into 8500. A resolution of 0 gives 0 mils instead of a division by zero.
  auto dots_of = [](int32_t mils, int dpi) { return round_half_up(double(mils) * dpi * 0.001); };
  auto mils_of = [](int32_t dots, int dpi) { return dpi ? int(int64_t(dots) * 1000 / dpi) : 0; };
  // On a roll the ly1 sizes come from the roll length while the ly sizes keep the page length;
  // without a roll both are the same.
  int32_t length1 = plot.roll ? c.roll_length : c.page_length;
  // The flag tells whether the file holds its page sizes in mils or in dots; the other unit is
  // computed from the final resolution, so this must run after any prompt for it.
  if (plot.units_flag) {
    plot.lx_page_mils = c.page_width;
    plot.ly_page_mils = c.page_length;
    plot.ly1_page_mils = length1;
    plot.lx_page_dots = dots_of(c.page_width, plot.x_dpi);
    plot.ly_page_dots = dots_of(c.page_length, plot.y_dpi);
    plot.ly1_page_dots = dots_of(length1, plot.y_dpi);
    plot.top_offset_mils = c.top_offset;
  } else {
    plot.lx_page_dots = c.page_width;
    plot.ly_page_dots = c.page_length;
    plot.ly1_page_dots = length1;
    plot.lx_page_mils = mils_of(c.page_width, plot.x_dpi);
    plot.ly_page_mils = mils_of(c.page_length, plot.y_dpi);
    plot.ly1_page_mils = mils_of(length1, plot.y_dpi);
    plot.top_offset_mils = mils_of(c.top_offset, plot.y_dpi);
  }
}

}  // namespace

void read_vec_header() {
  uint8_t hdr[formats::packfile::kHeaderSize];
  // Only the signature is read first, so a short file of another kind is reported as not a vector
  // file rather than as a read error.
  read_exact(hdr, 8);
  // Seven bytes are compared, so the NUL after the six characters must match too.
  bool vec = std::memcmp(hdr, "VEC^32", 7) == 0;
  if (!vec && std::memcmp(hdr, "PAK^32", 7) != 0) not_a_vector_file();
  read_exact(hdr + 8, formats::packfile::kHeaderSize - 8);
  plot.hdr = formats::packfile::decode_header(hdr);
  plot.vec = vec;
  const fp::Header& h = plot.hdr;
  if (vec && h.dbase_version != 1)
    fatal("%s was written by an incompatible TAVO version:\n    %s\n", plot_file(), h.version.c_str());
  // plot.cells is later indexed by top_cell, so the index has to lie inside a table of at least
  // one cell.
  if (h.n_cells < 1 || h.top_cell < 0 || h.top_cell >= h.n_cells) not_a_vector_file();

  plot.ticks = h.ticks_per_unit;
  // A false cell count is caught here, before it sizes the allocation below.
  check_extent(h.cell_table_pos, int64_t(h.n_cells) * int64_t(formats::packfile::kCellEntrySize));
  std::vector<uint8_t> table;
  must_alloc(table, size_t(h.n_cells) * formats::packfile::kCellEntrySize);
  seek_to(h.cell_table_pos);
  read_exact(table.data(), int64_t(table.size()));
  plot.cells.clear();
  plot.cells.reserve(size_t(h.n_cells));
  for (int32_t i = 0; i < h.n_cells; ++i)
    plot.cells.push_back(formats::packfile::decode_cell_entry(table.data() + size_t(i) * formats::packfile::kCellEntrySize));

  uint8_t cfg[fp::kConfigSize];
  if (int64_t(h.cell_table_pos) + int64_t(h.n_cells) * 124 != h.plotter_config_pos) seek_to(h.plotter_config_pos);
  read_exact(cfg, fp::kConfigSize);
  // The read above leaves the file at the end of the configuration block, so a seek is needed only
  // when the parameters do not follow directly.
  if (int64_t(h.plotter_config_pos) + int64_t(fp::kConfigSize) != h.plot_param_pos) seek_to(h.plot_param_pos);
  size_t psize = fp::param_size(h);
  // Clearing first means that fields past the end of a shorter parameter block read as 0 below.
  std::memset(plot.params, 0, sizeof plot.params);
  read_exact(plot.params, int64_t(psize));
  const uint8_t* p = plot.params;
  if (vec) {
    plot.dithered = p[551] != 0;
    plot.pixel_mult = p[478];
    // The pens as the plot file codec lays them out, the writer's own
    // layout: byte 1 the solid ink, bytes 3-6 the 2 x 2 cell.
    fp::PlotParams q = fp::decode_params(p, psize);
    for (int k = 0; k < 16; ++k) {
      plot.pens[k][0] = q.pens[k].one_defined;
      plot.pens[k][1] = q.pens[k].solid;
      plot.pens[k][2] = q.pens[k].four_defined;
      std::memcpy(&plot.pens[k][3], q.pens[k].cell, 4);
    }
  } else {
    // The other file kind gets fixed pens: the first eight are solid with their own number as ink,
    // except that pens 0 and 1 trade inks.
    std::memset(plot.pens, 0, sizeof plot.pens);
    for (int k = 0; k < 8; ++k) plot.pens[k][0] = 1, plot.pens[k][1] = uint8_t(k);
    plot.pens[0][1] = 1;
    plot.pens[1][1] = 0;
    // p points at this same array, so clearing the byte here turns off the window flag that is
    // read from p[29] further down.
    plot.params[29] = 0;
    plot.dithered = false;
    plot.pixel_mult = 1;
  }
  // The multiplier divides the resolutions below and the number typed in ask_resolution, so it
  // must not be 0.
  if (plot.pixel_mult == 0) plot.pixel_mult = 1;

  fp::PlotterConfig c = fp::decode_config(cfg);
  plot.option_word = c.options;
  plot.units_flag = c.units;
  plot.roll = c.roll != 0;
  plot.plotter_type = c.plotter_type;
  plot.option_byte = c.paper_index;
  plot.page_name = c.paper_name;
  plot.dev_x_dpi = c.x_dpi;
  plot.dev_y_dpi = c.y_dpi;
  plot.x_dpi = c.x_dpi / plot.pixel_mult;
  plot.y_dpi = c.y_dpi / plot.pixel_mult;
  plot.plotter_class = plot.plotter_type <= kMaxPlotterType ? kPlotterSupport[plot.plotter_type].plotter_class : 0;
  if (plot.plotter_type <= kMaxPlotterType)
    std::printf("Plotter class %d => \"%s\"\n", plot.plotter_type, kPlotterSupport[plot.plotter_type].name);
  run.bitmap = plot.plotter_type == 11 || plot.plotter_type == 12;

  // Compared on the file's own values, before a resolution from the run or the prompt replaces
  // both. A single number can stand for the two axes only when they agree, so other plots keep
  // what the file gives.
  plot.square = c.x_dpi == c.y_dpi;
  if (plot.square) {
    if (run.resolution >= 0) plot.x_dpi = plot.y_dpi = run.resolution;
    // The value can be 0 in the file, or become 0 when the integer division by pixel_mult drops
    // it.
    if (plot.x_dpi == 0) ask_resolution();
  }

  // The monochrome bitmap shares the primitive set of the colour plotters; only the remaining
  // supported class gets the other one.
  plot.colour = plot.plotter_class == kColour || plot.plotter_class == kMonoBitmap;
  if (plot.plotter_class != kUnsupported) install_primitives(plot.colour);

  // A quarter of an inch in whole dots: 300 DPI gives 75.
  plot.lx_overlap = int(std::floor(plot.x_dpi * 0.25));
  plot.ly_overlap = int(std::floor(plot.y_dpi * 0.25));
  derive_page_sizes(c);

  if (plot.square) {
    std::printf("Plotter resolution set to %d DPI.\n", plot.x_dpi * plot.pixel_mult);
    if (plot.pixel_mult > 1)
      std::printf("Each image pixel is %d x %d = %d plotter pixels.\n", plot.pixel_mult, plot.pixel_mult,
                  plot.pixel_mult * plot.pixel_mult);
    if (plot.dithered) std::printf("Using 16 color (dithered) plotter palette.\n");
  } else {
    std::printf("%d DPI Horizontal  %d DPI Vertical\n", plot.x_dpi, plot.y_dpi);
  }
  double w = plot.lx_page_mils * 0.001, l = plot.ly_page_mils * 0.001;
  char line[400];
  int n = std::snprintf(line, sizeof line, "Page size %s: %.3f x %.3f inches = %.1f x %.1f mm\n",
                        plot.page_name.c_str(), w, l, plot.lx_page_mils * 0.0254, plot.ly_page_mils * 0.0254);
  // snprintf returns the full length even when the buffer cut the text, so an overlong page name
  // takes the two-line form, which does not use the buffer. The count includes the line break,
  // which leaves at most 77 visible characters on one line.
  if (n < 79)
    std::fputs(line, stdout);
  else
    std::printf("Page size %s:\n   %.3f x %.3f inches = %.1f x %.1f mm\n", plot.page_name.c_str(), w, l,
                plot.lx_page_mils * 0.0254, plot.ly_page_mils * 0.0254);
  std::printf("\n");

  plot.fscale = formats::bits_to_double(formats::load_u64le(p));
  plot.filter = int32_t(formats::load_u32le(p + 8));
  plot.nx = std::max<int>(p[13], 1);
  plot.ny = std::max<int>(p[14], 1);
  plot.rotation = p[15];
  plot.plot_depth = p[16];
  plot.outline_depth = p[17];
  plot.array_mode = p[18];
  // One byte holds two settings: 0x18 means halos on in the high half and 8 text orientations in
  // the low half, the value convert_text switches on.
  plot.halos = (p[19] >> 4) != 0;
  plot.text_orientations = p[19] & 15;
  plot.window_flag = p[29] != 0;
  for (int i = 0; i < 4; ++i) plot.window[i] = int32_t(formats::load_u32le(p + 350 + 4 * i));
  plot.cell_labels = p[480] != 0;
  plot.display_unit = vec ? int32_t(formats::load_u32le(p + 481)) : h.ticks_per_unit;
  // The filter line below divides by this, so it falls back to the ticks per unit and finally to
  // 1.
  if (plot.display_unit <= 0) plot.display_unit = h.ticks_per_unit > 0 ? h.ticks_per_unit : 1;
  plot.plotter_name = vec ? std::string(reinterpret_cast<const char*>(p + 518), strnlen(reinterpret_cast<const char*>(p + 518), 33)) : "";

  size_cell_labels();

  std::printf("Text halos %s.  Use %d text orientations.  ", plot.halos ? "on" : "off", plot.text_orientations);
  std::printf("Cell labels %s.\n", plot.cell_labels ? "enabled" : "disabled");
  if (plot.plot_depth > 50)
    std::printf("Cell depth limit: None.  ");
  else
    std::printf("Cell depth limit=%d.  ", plot.plot_depth);
  if (plot.outline_depth > 50)
    std::printf("Outline depth limit: None.  ");
  else
    std::printf("Outline depth limit=%d.  ", plot.outline_depth);
  if (plot.filter == 0)
    std::printf("No filter.\n");
  else
    std::printf("Filter size=%g.\n", double(plot.filter) / plot.display_unit);

  // Dots per database unit: 300 DPI at 0.1 mils per unit gives 0.03. A damaged fscale may make
  // this zero, negative or NaN, which the tests below allow for.
  plot.x_scale = plot.x_dpi * plot.fscale * 0.001;
  plot.y_scale = plot.y_dpi * plot.fscale * 0.001;
  const int32_t* src = plot.window_flag ? plot.window : h.limit_box;
  // The two corners may be stored in either order; sorting them puts the lower values first before
  // the box is turned.
  int32_t ordered[4] = {std::min(src[0], src[2]), std::min(src[1], src[3]), std::max(src[0], src[2]),
                        std::max(src[1], src[3])};
  plot.rot_code = fp::inverse(fp::compose(4, plot.rotation & 7));
  fp::orient_box(plot.box, ordered, plot.rot_code);
  int64_t x2 = plot.box[2], y2 = plot.box[3];
  if (plot.window_flag) {
    // Widens a window by about one dot: at 0.03 dots per unit, ceil(33.3) = 34 units. The cap at
    // 4e9 keeps the conversion to int64_t defined when the scale is tiny.
    x2 += plot.x_scale > 0 ? int64_t(std::ceil(std::min(1.0 / plot.x_scale, 4e9))) : 0;
    y2 += plot.y_scale > 0 ? int64_t(std::ceil(std::min(1.0 / plot.y_scale, 4e9))) : 0;
    // A page length that a damaged file saturated stays as it is.
    if (plot.ly_page_dots < INT32_MAX) plot.ly_page_dots += 1;
    if (!plot.roll && plot.ly1_page_dots < INT32_MAX) plot.ly1_page_dots += 1;
  }
  double wd = plot.x_scale > 0 ? std::floor(double(x2 - plot.box[0]) * plot.x_scale + 0.5) : 0;
  double hd = plot.y_scale > 0 ? std::floor(double(y2 - plot.box[1]) * plot.y_scale + 0.5) : 0;
  // The sums are kept in 64 bits and the dots in doubles until this test, since narrowing them
  // first could overflow. The negated comparisons also catch NaN.
  plot.too_large = x2 > INT32_MAX || y2 > INT32_MAX || !(wd <= kMaxPlotDots) || !(hd <= kMaxPlotDots);
  if (!plot.too_large) {
    plot.box[2] = int32_t(x2);
    plot.box[3] = int32_t(y2);
    plot.lx_plot_dots = int(wd);
    plot.ly_plot_dots = int(hd);
  }
  // Kept as doubles because the "Plot too large" message needs the size just when it may not fit
  // an int.
  plot.size_text[0] = wd;
  plot.size_text[1] = hd;

  // No cell tree is deeper than the top cell's level, so larger limits are cut to it. This comes
  // after the limits are printed, so a value above 50 is still reported as None.
  int level = plot.cells[size_t(h.top_cell)].level;
  if (plot.outline_depth > level) plot.outline_depth = level;
  if (plot.plot_depth > level) plot.plot_depth = level;
}

// Needs the results of read_vec_header. The scale is tested first because a bad one leaves the
// plot size at 0, and too_large comes before the dot counts because those are not set for a plot
// that is too large; in another order the message would name the wrong cause.
void check_plot_geometry() {
  // A plot without a resolution or a scale, pages of no dots, or a plot larger
  // than the band loop can count would divide by zero or overflow further on.
  if (!(plot.x_scale > 0) || !(plot.y_scale > 0) || !std::isfinite(plot.x_scale) || !std::isfinite(plot.y_scale))
    fatal("Plot cannot be scaled: %d x %d DPI at %g mils per database unit", plot.x_dpi, plot.y_dpi, plot.fscale);
  if (plot.lx_page_dots < 1 || plot.ly_page_dots < 1 || plot.ly1_page_dots < 1)
    fatal("Page size of %d x %d dots cannot be plotted", plot.lx_page_dots, plot.ly_page_dots);
  if (plot.too_large) fatal("Plot too large: %.0f x %.0f dots", plot.size_text[0], plot.size_text[1]);
  // A scale so small that the plot rounds to no dots leaves nothing to draw;
  // the pages of such a plot would all lie outside it.
  if (plot.lx_plot_dots <= 0 || plot.ly_plot_dots <= 0)
    fatal("Nothing to plot: the plot is %d x %d dots", plot.lx_plot_dots, plot.ly_plot_dots);
}

}  // namespace rastout
