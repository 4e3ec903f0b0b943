/*
 * Turns rendered bands into the command streams of several printer families and passes bitmap
 * types on to their own band writers. write_band chooses the writer by plotter type, and
 * end_plot_page then feeds or ejects the page; printer output leaves through write_device, to an
 * open device or to the output file. The shared writer state carries row counts, started flags,
 * colour phase and scratch buffers from one band to the next, so bands have to come in page order.
 * alloc_row_buffers must run before the first band, because the band writers fill those buffers
 * without growing them.
 */
#include "plot/rastout/writers.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/program.h"
#include "plot/rastout/colors.h"
#include "plot/rastout/files.h"
#include "plot/rastout/header.h"
#include "plot/rastout/prims.h"
#include "plot/rastout/run.h"

namespace rastout {

// reset_writers replaces the state as a whole, which also drops the buffers, so alloc_row_buffers
// has to run again before the next band.
WriterState writer;
void reset_writers() { writer = WriterState{}; }

namespace {

constexpr int ESC = 27, FF = 12, CR = 13, LF = 10;

// Device palettes by plot palette index.
const uint8_t kPalettePcl[16] = {0, 7, 3, 2, 1, 6, 4, 5, 0};
// The identity, because send_rtl_palette defines the printer's own sixteen colours under these
// same indexes.
const uint8_t kPaletteDithered[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Each bit of a code is one ink plane of write_escp2_band. Index 3 is green and gives 6, planes 1
// and 2, which print as cyan and yellow; black has plane 3, code 8, to itself.
const uint8_t kPaletteEscp2[16] = {8, 0, 4, 6, 5, 2, 3, 1, 8};
const uint8_t kPaletteBmp[16] = {7, 0, 1, 2, 3, 4, 5, 6, 7};
// Only index 1, white, becomes 0 among the nine plot colours; the other eight become 1.
const uint8_t kPaletteMonoBmp[16] = {1, 0, 1, 1, 1, 1, 1, 1, 1};

const uint8_t* device_palette(int type) {
  switch (type) {
    case 7: return plot.dithered ? kPaletteDithered : kPalettePcl;
    case 10: return kPaletteEscp2;
    case 11: return kPaletteBmp;
    case 12: return kPaletteMonoBmp;
    default: return kPalettePcl;
  }
}

// Type 12 is not enlarged whatever the plot asks for, the same exception that alloc_row_buffers
// makes.
int device_multiplier() { return plot.plotter_type == 12 ? 1 : plot.pixel_mult; }

// ---- monochrome printers ---------------------------------------------------------------

void write_proprinter_band(int rows, int columns) {
  // A stripe holds eight rows as one byte per column. Blank columns at its right end are not sent,
  // and a wholly blank stripe sends only the feed.
  for (int s = 0; s * 8 < rows; ++s) {
    const uint8_t* bytes = band.mono_stripe(s);
    int n = columns;
    while (n > 0 && bytes[n - 1] == 0) --n;
    if (n > 0) {
      send_bytes({ESC, 'U', 1});
      // The column count goes out low byte first: 300 columns are sent as 44 and 1.
      send_bytes({ESC, 'L', n & 0xFF, (n >> 8) & 0xFF});
      write_device(bytes, n);
    }
    // Sent for blank stripes too, or what follows would move up. 24 units are eight rows at three
    // units each, the ratio feed_proprinter_page uses.
    send_bytes({ESC, 'J', 24, CR});
  }
}

void feed_proprinter_page() {
  // Page length in rows. At 72 dpi and 11000 mils it is 792, so after 790 rows two are left and
  // the last feed is 6 units.
  int64_t L = int64_t(plot.y_dpi) * plot.ly_page_mils / 1000;
  if (L <= 0) return;
  int64_t r = ((writer.page_rows % L) + L) % L;
  int64_t left = L - r;
  for (int64_t i = 0; i < left / 8; ++i) send_bytes({ESC, 'J', 24});
  if (left % 8) send_bytes({ESC, 'J', int(3 * (left % 8))});
  send_bytes({ESC, '2'});
}

void write_epson_lq_band(int rows, int columns) {
  std::vector<uint8_t>& out = writer.row;
  for (int s = 0; s * 8 < rows; s += 3) {
    // The number of stripes really left for this pass of the 24-pin head. With 40 rows the second
    // pass holds two; the third byte of each column is then zero and the feed is 16 rows instead
    // of 24.
    int held = std::min(3, (rows - s * 8 + 7) / 8);
    int n = 0;
    for (int x = 0; x < columns; ++x)
      for (int k = 0; k < 3; ++k) {
        uint8_t b = k < held ? band.mono_stripe(s + k)[x] : 0;
        out[size_t(3 * x + k)] = b;
        // Ends up one past the last column with ink, so the blank right end is not sent.
        if (b) n = x + 1;
      }
    if (n > 0) {
      send_bytes({ESC, '<'});
      send_bytes({ESC, '*', 39, n & 0xFF, (n >> 8) & 0xFF});
      write_device(out.data(), 3 * n);
    }
    send_bytes({ESC, 'J', 8 * held, CR});
  }
}

void feed_epson_lq_page() {
  int64_t L = plot.ly1_page_dots;
  if (L <= 0) return;
  int64_t r = writer.page_rows % L;
  // A page that is exactly full counts as L rows used, not 0, so that no further page is fed. With
  // L 1980, 1980 rows feed nothing and 1950 rows feed 24 and then 6.
  if (r <= 0) r += L;
  int64_t left = L - r;
  for (int64_t i = 0; i < left / 24; ++i) send_bytes({ESC, 'J', 24, CR});
  if (left % 24) send_bytes({ESC, 'J', int(left % 24), CR});
}

void write_laserjet_band(int rows, int columns) {
  // end_plot_page leaves this flag set, so the reset and the resolution are sent once, ahead of
  // the first band, and not for each page.
  if (!writer.laser_started) {
    writer.laser_started = true;
    send_bytes({ESC, 'E'});
    send_text("\033&l0L");
    send_text("\033&l0O");
    send_text("\033*t%dR", plot.x_dpi);
  }
  send_text("\033*r0A");
  int bytes = columns / 8;
  std::vector<uint8_t>& out = writer.row;
  for (int s = 0; s * 8 < rows; ++s) {
    // Turns the stripe's column bytes into eight rows stored one after the other, each bytes long,
    // which the loop below sends singly.
    transpose_8x8(band.mono_stripe(s), out.data(), bytes);
    for (int j = 0; j < 8; ++j) {
      send_text("\033*b%dW", bytes);
      write_device(out.data() + size_t(j) * size_t(bytes), bytes);
    }
  }
  send_text("\033*rB");
}

// ---- colour printers -------------------------------------------------------------------

void send_rtl_palette() {
  static const uint8_t kLevel[5] = {0, 64, 128, 192, 255};
  // Which of red, green and blue each plot palette index holds.
  static const uint8_t kPrimaries[9][3] = {{0, 0, 0}, {1, 1, 1}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0},
                                           {0, 1, 1}, {0, 0, 1}, {1, 0, 1}, {0, 0, 0}};
  // Mixes each pen's four cells into one colour by counting how many hold red, green and blue.
  // Cells 2, 2, 1 and 0 (yellow twice, white, black) count 3, 3, 1 and give the levels 192, 192,
  // 64.
  for (int k = 0; k < 16; ++k) {
    int rgb[3] = {0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      int index = plot.pens[k][3 + i];
      // Indexes past the nine rows of kPrimaries add nothing, just as black does.
      if (index > 8) continue;
      for (int c = 0; c < 3; ++c) rgb[c] += kPrimaries[index][c];
    }
    send_text("\033*v%da%db%dc%dI", kLevel[rgb[0]], kLevel[rgb[1]], kLevel[rgb[2]], k);
  }
}

// Splits a device row into bit planes, packs and sends them.
void send_pcl_planes(const uint8_t* row, int pixels) {
  int bytes = (pixels + 7) / 8;
  split_bit_planes(row, writer.planes, pixels);
  // The last plane's number: four planes for a dithered type 7, otherwise three. It has to agree
  // with the plane count plotter_specific_init announces.
  int last = plot.dithered && plot.plotter_type == 7 ? 3 : 2;
  for (int k = 0; k <= last; ++k) {
    int n = pack_row(writer.planes[k].data(), writer.packed.data(), bytes);
    // V sends a plane and stays on the row; W sends the last plane and completes the row.
    send_text(k == last ? "\033*b%dW" : "\033*b%dV", n);
    write_device(writer.packed.data(), n);
  }
}

// Halos and the colour mapping of a band over its sent columns.
void resolve_band(int rows, int columns) {
  if (plot.halos)
    for (int r = 0; r < rows; ++r) clear_text_halo(r, columns);
  // The phase returned by one band is passed to the next, so the colour mapping carries on across
  // the seam; it is set anew with start_phase.
  writer.phase = map_band_colors(rows, columns, writer.phase);
}

// Calls send(row, pixels) for every device row of the band.
template <class Send>
void for_device_rows(int rows, int columns, Send send) {
  // With a multiplier of 2, a plot row of 800 columns becomes two device rows of 1600 pixels.
  // Without enlargement the band's own row is sent directly.
  int m = writer.multiplier;
  for (int r = 0; r < rows; ++r) {
    if (m > 1) {
      expand_pixel_cells(r, columns, writer.expanded);
      for (int d = 0; d < m; ++d) send(writer.expanded[d].data(), columns * m);
    } else {
      send(band.plane(0, r), columns);
    }
  }
}

void write_pcl_color_band(int rows, int columns) {
  int w8 = columns / 8 * 8;
  // end_plot_page clears this flag for types 5 and 7, so the setup is repeated on each page.
  if (!writer.page_started) {
    writer.page_started = true;
    plotter_specific_init(plot.plotter_type, columns);
    writer.phase = start_phase();
  }
  resolve_band(rows, w8);
  for_device_rows(rows, w8, [](const uint8_t* row, int pixels) { send_pcl_planes(row, pixels); });
}

void write_escp2_band(int rows, int columns) {
  int w8 = columns / 8 * 8;
  int m = writer.multiplier;
  // Size of a device dot in 1/3600 inch: 360 dpi gives 10. The inner max avoids a division by
  // zero, the outer one a result of 0 above 3600 dpi.
  int u = std::max(1, 3600 / std::max(1, plot.y_dpi * m));
  if (!writer.page_started) {
    writer.page_started = true;
    send_bytes({ESC, '@'});
    send_bytes({ESC, '(', 'G', 1, 0, 1});
    send_bytes({ESC, '(', 'i', 1, 0, (plot.option_word & 0x08) ? 0 : 1});
    send_bytes({ESC, '(', 'U', 1, 0, u & 0xFF});
    // Page length plus half an inch, capped at 22 inches, in units of u/3600 inch. 11000 mils with
    // u 10 give 11.5 * 360 = 4140, sent as 44 and 16.
    int length = int(std::trunc(std::min((plot.ly_page_mils + 500) * 0.001, 22.0) * 3600 / u + 0.5));
    send_bytes({ESC, '(', 'C', 2, 0, length & 0xFF, (length >> 8) & 0xFF});
    send_bytes({ESC, 'U', (plot.option_word & 0x10) ? 0 : 1});
    writer.phase = start_phase();
  }
  resolve_band(rows, w8);
  send_bytes({ESC, '$', 0, 0});
  send_bytes({ESC, '+', 1});
  // Pairs of the ink code sent with ESC r and the bit plane that holds its dots, matching the
  // codes in kPaletteEscp2.
  static const int kInks[4][2] = {{4, 2}, {1, 0}, {2, 1}, {0, 3}};
  for_device_rows(rows, w8, [&](const uint8_t* row, int pixels) {
    int bytes = (pixels + 7) / 8;
    split_bit_planes(row, writer.planes, pixels);
    for (const auto& ink : kInks) {
      send_bytes({ESC, 'r', ink[0]});
      send_bytes({ESC, '.', 1, u, u, 1, pixels & 0xFF, (pixels >> 8) & 0xFF});
      int n = pack_row(writer.planes[ink[1]].data(), writer.packed.data(), bytes);
      write_device(writer.packed.data(), n);
      // Returns to the left edge without moving the paper, so the next ink prints over the same
      // row; the advance comes after all four.
      send_bytes({CR});
    }
    send_bytes({ESC, '(', 'v', 2, 0, 1, 0});
  });
}

}  // namespace

void alloc_row_buffers(int W, int head) {
  int m = std::max(1, plot.pixel_mult);
  writer.multiplier = plot.plotter_type == 12 ? 1 : m;
  // The colour code keeps its own copy, which has to agree with the writer's.
  colours.multiplier = writer.multiplier;
  size_t wide = size_t(W + 8) * size_t(m);
  if (!plot.colour) {
    size_t row = (size_t(W) * size_t(head) + 7) / 8 + 4;
    // Room for whichever is larger, the packed band or the three bytes per column that
    // write_epson_lq_band gathers.
    must_alloc(writer.row, std::max(row, size_t(W + 8) * 3));
    must_alloc(writer.packed, row + row / 8 + 8);
    return;
  }
  if (m > 1)
    for (int d = 0; d < std::min(m, 4); ++d) must_alloc(writer.expanded[d], wide);
  must_alloc(writer.row, wide + 10);
  size_t plane = (wide + 7) / 8 + 5;
  for (auto& p : writer.planes) must_alloc(p, plane);
  // pack_row can make a row longer, by one count byte for each literal stretch of up to 121 bytes;
  // the extra eighth makes room for that.
  must_alloc(writer.packed, std::max(plane, wide) + std::max(plane, wide) / 8 + 16);
}

void write_device(const void* bytes, int64_t count) {
  if (count <= 0) return;
  if (!run.device) {
    xfwrite(bytes, count, run.out_slot, fatal_file_error);
    return;
  }
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  int64_t left = count;
  // write may accept only part of the data, so the loop goes on with the rest. An interrupted call
  // is repeated, and a return of 0, which sets no errno, is reported as EIO.
  while (left > 0) {
    ssize_t n = ::write(run.device_fd, p, size_t(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::printf("Error writing to plotter\nSystem reports: %s\n", std::strerror(n < 0 ? errno : EIO));
      std::fflush(stdout);
      throw platform::ProgramExit(10);
    }
    p += n;
    left -= n;
  }
}

void send_bytes(std::initializer_list<int> bytes) {
  // Limits a call to 32 values; the longest list here has eight. Only the low byte of each value
  // is sent.
  uint8_t b[32];
  size_t n = 0;
  for (int v : bytes) b[n++] = uint8_t(v);
  write_device(b, int64_t(n));
}

void send_text(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf returns the full length even when it had to cut the text, so the count is limited to
  // the 255 characters buf can hold.
  write_device(buf, std::min<int64_t>(n, int64_t(sizeof buf) - 1));
}

void plotter_specific_init(int type, int columns) {
  int m = writer.multiplier;
  // Resolution and width are those of the enlarged pixels. 805 columns with a multiplier of 2 give
  // 1600, the row length write_pcl_color_band sends.
  int device_dpi = plot.x_dpi * m;
  int device_width = columns / 8 * 8 * m;
  if (type == 5) {
    send_bytes({ESC, 'E'});
    static const int kPaperCodes[5] = {2, 6, 26, 27, 46};
    if (plot.option_word & 0x04) {
      // Paper sizes beyond the table's five are left to the printer's default.
      if (plot.option_byte < 5) send_text("\033&l%dA", kPaperCodes[plot.option_byte]);
    }
    if (plot.option_word & 0x08) {
      static const struct {
        const char* name;
        int code;
      } kNamed[] = {{"A", 2}, {"B", 6}, {"A5", 25}, {"A4", 26}, {"A3", 27}, {"JB5", 45}, {"JB4", 46}};
      int code = 0;
      for (const auto& n : kNamed)
        if (plot.page_name == n.name) code = n.code;
      // The option bit only counts when the page name matched no table entry.
      if (!code && (plot.option_word & 0x02)) code = 101;
      if (code) send_text("\033&l%dA", code);
    } else if (plot.option_word & 0x02) {
      send_text("\033&l%dA", 101);
    }
    send_text("\033&l0L");
    send_text("\033&l0O");
    send_text("\033&a1N");
    send_text("\033*r3U");
    send_text("\033*t%dR", device_dpi);
    if (device_dpi > 200) send_text("\033*o1D");
    send_text("\033*r%dS", device_width);
    send_text("\033*r%dT", int(m * (int64_t(plot.y_dpi) * plot.ly_page_mils / 1000)));
    if (plot.option_word & 0x04) {
      send_text("\033*p-1000Y");
      send_text("\033*p+%dY", int(int64_t(plot.top_offset_mils) * plot.x_dpi / 1000));
    }
    send_text("\033*r0A");
    // Method 2 is the byte-run packing that pack_row produces, so it has to be selected before the
    // first row arrives.
    send_text("\033*b2M");
    return;
  }
  if (type == 7) {
    // end_plot_page tests the same bit, so the job's opening and closing lines are sent or left
    // out together.
    if (!(plot.option_word & 0x01)) {
      send_text("\033%%-12345X@PJL JOB NAME = \"TAVO\"\n");
      send_text("@PJL SET COLORSPACE=DEVICE\n");
      send_text("@PJL SET RENDERINTENT=SATURATION\n");
      send_text("@PJL SET PALETTESOURCE=SOFTWARE\n");
      send_text("@PJL ENTER LANGUAGE = HPGL2\n");
    }
    send_text("\033E");
    send_text("\033%%0B");
    send_text("BP5,1;");
    // Converts mils to plotter units of 1/1016 inch, rounded up so the page does not come out
    // short: 101 mils give 103.
    send_text("PS%d,%d;", int(std::ceil(plot.ly_page_mils * 1.016)), int(std::ceil(plot.lx_page_mils * 1.016)));
    if (!(plot.option_word & 0x02) && (plot.dithered || device_dpi > 300)) send_text("QL100;");
    send_text("\033%%0A");
    // Announces the six bytes that follow. The third is the number of bits per colour index, which
    // is how many planes send_pcl_planes sends for each row.
    send_text("\033*v6W");
    send_bytes({0, 0, plot.dithered ? 4 : 3, 8, 8, 8});
    if (plot.dithered) {
      send_text("\033*t11J");
      send_rtl_palette();
    }
    send_text("\033*r%dS", device_width);
    send_text("\033*b2M");
    send_text("\033*t%dR", device_dpi);
    send_text("\033&a1N");
    send_text("\033*r0A");
    return;
  }
  fatal("Program trap in plotter_specific_init()\n");
}

void write_band(int rows, int columns) {
  int type = plot.plotter_type;
  bool colour_type = type == 5 || type == 7 || type == 10 || type == 11 || type == 12;
  // The colour table is built once, at the first band of a colour type, and serves until
  // reset_writers clears the flag.
  if (colour_type && !writer.colours_ready) {
    writer.colours_ready = true;
    build_color_table();
    set_device_palette(device_palette(type));
    if (device_multiplier() == 1) remap_color_table();
  }
  switch (type) {
    case 1: write_proprinter_band(rows, columns); break;
    case 2: write_epson_lq_band(rows, columns); break;
    case 4: write_laserjet_band(rows, columns); break;
    case 5:
    case 7: write_pcl_color_band(rows, columns); break;
    case 10: write_escp2_band(rows, columns); break;
    case 11: write_color_bmp_band(rows, columns); break;
    case 12: write_mono_bmp_band(rows, columns); break;
    default: fatal("Program trap in plotter_specific_init()\n");
  }
  // Counts the page's rows for the feeds in end_plot_page, which sets it back to 0.
  writer.page_rows += rows;
}

void end_plot_page(int last) {
  switch (plot.plotter_type) {
    case 1: feed_proprinter_page(); break;
    case 2: feed_epson_lq_page(); break;
    case 4:
      if (last)
        send_bytes({ESC, 'E'});
      else
        send_bytes({FF});
      break;
    case 5:
      send_text("\033*rC");
      if (last) send_bytes({ESC, 'E'});
      writer.page_started = false;
      break;
    case 7:
      send_text("\033*rC");
      send_text("\033%%0B");
      send_text("PG;");
      if (!(plot.option_word & 0x01)) send_text("\033%%-12345X@PJL EOJ NAME = \"TAVO\"\n");
      writer.page_started = false;
      break;
    case 10:
      send_bytes({FF});
      if (last) send_bytes({ESC, 'E'});
      break;
    default: break;
  }
  writer.page_rows = 0;
}

// ---- row routines -----------------------------------------------------------------------

int pack_row(const uint8_t* row, uint8_t* out, int length) {
  // A run becomes -(n - 1) and the byte, a literal stretch its length less one and the bytes.
  // AAAABC packs to FD A 01 B C.
  int i = 0, o = 0;
  auto triple_at = [&](int j) { return j + 2 < length && row[j] == row[j + 1] && row[j] == row[j + 2]; };
  while (i < length) {
    uint8_t b = row[i];
    int n = 1;
    // A pair in the last two bytes of the row is not counted as one and stays in a literal.
    if (i + 1 < length && i + 1 != length - 1 && row[i + 1] == b) {
      while (i + n < length && row[i + n] == b) ++n;
    }
    bool run = n >= 3;
    if (n == 2) {
      // A pair is worth a run of its own only on the way to a run of three.
      int q = i + 2;
      // Steps over further pairs to see whether three equal bytes follow. AABBCCC becomes three
      // runs, six bytes instead of seven; AABBCD meets no such three and stays one literal.
      for (;;) {
        if (triple_at(q)) {
          run = true;
          break;
        }
        if (q + 1 < length && row[q] == row[q + 1]) {
          q += 2;
          continue;
        }
        break;
      }
    }
    if (run) {
      // A longer run is split by the next passes: 300 equal bytes go out as 121, 121 and 58.
      n = std::min(n, 121);
      out[o++] = uint8_t(-(n - 1));
      out[o++] = b;
      i += n;
      continue;
    }
    // The first byte is taken without a test, so each pass moves on; the stretch then ends at 121
    // bytes or where three equal bytes begin.
    int start = i, count = 1;
    ++i;
    while (i < length && count < 121 && !triple_at(i)) ++i, ++count;
    out[o++] = uint8_t(count - 1);
    std::memcpy(out + o, row + start, size_t(count));
    o += count;
  }
  return o;
}

void split_bit_planes(const uint8_t* row, std::vector<uint8_t>* planes, int pixels) {
  int bytes = (pixels + 7) / 8;
  // The loop below only sets bits, so what the last row left has to be cleared first.
  for (int k = 0; k < 4; ++k) std::fill(planes[k].begin(), planes[k].begin() + bytes, 0);
  for (int x = 0; x < pixels; ++x) {
    uint8_t code = row[x];
    // The leftmost pixel is the high bit: pixel 10 is bit 0x20 of byte 1. Code 5 sets that bit in
    // planes 0 and 2.
    uint8_t bit = uint8_t(0x80 >> (x & 7));
    for (int k = 0; k < 4; ++k)
      if (code & (1 << k)) planes[k][size_t(x >> 3)] |= bit;
  }
}

void transpose_8x8(const uint8_t* columns, uint8_t* rows, int row_length) {
  for (int g = 0; g < row_length; ++g) {
    const uint8_t* c = columns + 8 * g;
    // A blank group skips the bit work, but its eight zeros are still written, because the buffer
    // holds the stripe before.
    bool blank = true;
    for (int i = 0; i < 8; ++i) blank = blank && c[i] == 0;
    for (int j = 0; j < 8; ++j) {
      uint8_t b = 0;
      if (!blank)
        for (int i = 0; i < 8; ++i)
          if (c[i] & (0x80 >> j)) b |= uint8_t(0x80 >> i);
      // The high bit of a column byte is the top row. If only the third column of group 0 holds
      // 0x80, row 0 starts with 0x20 and the other rows with 0.
      rows[size_t(j) * size_t(row_length) + size_t(g)] = b;
    }
  }
}

}  // namespace rastout
