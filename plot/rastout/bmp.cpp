// Bitmap file output (plotter types 11 and 12): a Windows device-independent
// bitmap -- 14-byte file header, 40-byte information header, palette, rows
// bottom-up and padded to 4 bytes.  The bands arrive top first, so each is
// placed just before the previous one, from the end of the file toward its
// start: the first band of the plot ends the file.  A plot of several
// pages has them one below the other, in the order they are drawn, each as
// wide as the first (a narrower page is white beyond its edge).
#include <algorithm>
#include <cstring>

#include "formats/bytes.h"
#include "plot/rastout/colors.h"
#include "plot/rastout/files.h"
#include "plot/rastout/header.h"
#include "plot/rastout/passes.h"
#include "plot/rastout/prims.h"
#include "plot/rastout/run.h"
#include "plot/rastout/writers.h"

namespace rastout {

namespace {

const uint8_t kColourPalette[16][4] = {
    {255, 255, 255, 0}, {0, 255, 255, 0}, {0, 255, 0, 0},     {0, 0, 255, 0},   {255, 255, 0, 0}, {255, 0, 0, 0},
    {255, 0, 255, 0},   {0, 0, 0, 0},     {128, 128, 128, 0}, {0, 128, 128, 0}, {0, 128, 0, 0},   {0, 0, 128, 0},
    {128, 128, 0, 0},   {128, 0, 0, 0},   {128, 0, 128, 0},   {0, 0, 0, 0}};
const uint8_t kMonoPalette[2][4] = {{255, 255, 255, 0}, {0, 0, 0, 0}};

int32_t pixels_per_metre(int dpi) { return int32_t(std::trunc(dpi * 39.37007874015748 + 0.5)); }

// The 54 bytes of the two headers.
void put_headers(uint8_t* h, int64_t file_size, int64_t data_offset, int32_t width, int32_t height, int bits,
                 int64_t image_size, uint32_t colours_used) {
  std::memset(h, 0, 54);
  h[0] = 'B', h[1] = 'M';
  formats::store_u32le(h + 2, uint32_t(file_size));
  formats::store_u32le(h + 10, uint32_t(data_offset));
  formats::store_u32le(h + 14, 40);
  formats::store_u32le(h + 18, uint32_t(width));
  formats::store_u32le(h + 22, uint32_t(height));
  formats::store_u16le(h + 26, 1);
  formats::store_u16le(h + 28, uint16_t(bits));
  formats::store_u32le(h + 34, uint32_t(image_size));
  formats::store_u32le(h + 38, uint32_t(pixels_per_metre(plot.x_dpi)));
  formats::store_u32le(h + 42, uint32_t(pixels_per_metre(plot.y_dpi)));
  formats::store_u32le(h + 46, colours_used);
  formats::store_u32le(h + 50, colours_used);
}

// The rows of the file: those of every page.
int64_t file_rows() { return passes.page_rows > 0 ? passes.page_rows : plot.ly_plot_dots; }

// The band width of the file's rows, fixed by the first band.
int file_columns(int columns) {
  if (!writer.page_started) writer.columns = columns;
  return writer.columns;
}

[[noreturn]] void too_large() { fatal("Bitmap too large for a .BMP file: %s", run.output_name.c_str()); }

// Positions the file for a band of n bytes before those already placed.
void place_band(int64_t n, int64_t header) {
  writer.placed += n;
  int64_t at = writer.file_size - writer.placed;
  if (at < header) {
    files.sys_error = 0;
    fatal_file_error("Error positioning file %s", run.output_name.c_str());
  }
  xfseek(run.out_slot, at, SEEK_SET, fatal_file_error);
}

}  // namespace

void pack_nibbles(const uint8_t* pixels, uint8_t* out, int count) {
  count = count / 8 * 8;
  for (int i = 0; i < count; i += 2) out[i / 2] = uint8_t((pixels[i] & 15) << 4 | (pixels[i + 1] & 15));
}

void pack_bits(const uint8_t* pixels, uint8_t* out, int count) {
  for (int i = 0; i < count; i += 8) {
    int b = 0;
    for (int k = 0; k < 8; ++k) b = b * 2 + (pixels[i + k] & 1);
    out[i / 8] = uint8_t(b);
  }
}

void write_color_bmp_band(int rows, int columns) {
  columns = file_columns(columns);
  int m = writer.multiplier;
  int64_t w8 = columns / 8 * 8;
  int64_t P = m * w8, R = P / 2;
  if (!writer.page_started) {
    writer.page_started = true;
    int64_t Hf = int64_t(m) * file_rows();
    writer.file_size = Hf * R + 118;
    if (writer.file_size > 0xFFFFFFFFll || P > INT32_MAX || Hf > INT32_MAX) too_large();
    uint8_t h[118];
    put_headers(h, writer.file_size, 118, int32_t(P), int32_t(Hf), 4, Hf * R, 16);
    std::memcpy(h + 54, kColourPalette, sizeof kColourPalette);
    write_device(h, sizeof h);
    writer.placed = 0;
    writer.phase = start_phase();
  }
  if (plot.halos)
    for (int r = 0; r < rows; ++r) clear_text_halo(r, int(w8));
  writer.phase = map_band_colors(rows, int(w8), writer.phase);
  place_band(int64_t(rows) * m * R, 118);
  for (int r = rows - 1; r >= 0; --r) {
    if (m > 1) {
      expand_pixel_cells(r, int(w8), writer.expanded);
      for (int d = 0; d < m; ++d) {
        pack_nibbles(writer.expanded[d].data(), writer.row.data(), int(P));
        write_device(writer.row.data(), R);
      }
    } else {
      pack_nibbles(band.plane(0, r), writer.row.data(), int(P));
      write_device(writer.row.data(), R);
    }
  }
}

void write_mono_bmp_band(int rows, int columns) {
  columns = file_columns(columns);
  int64_t Wb = (columns + 7) / 8 * 8;
  int64_t B = Wb / 8, p = ((32 - Wb % 32) % 32) / 8;
  if (!writer.page_started) {
    writer.page_started = true;
    int64_t Hp = file_rows();
    writer.file_size = (B + p) * Hp + 62;
    if (writer.file_size > 0xFFFFFFFFll || Wb > INT32_MAX) too_large();
    uint8_t h[62];
    put_headers(h, writer.file_size, 62, int32_t(Wb), int32_t(Hp), 1, (B + p) * Hp, 0);
    std::memcpy(h + 54, kMonoPalette, sizeof kMonoPalette);
    write_device(h, sizeof h);
    writer.placed = 0;
    writer.phase = start_phase();
  }
  if (plot.halos)
    for (int r = 0; r < rows; ++r) clear_text_halo(r, int(Wb));
  writer.phase = map_band_colors(rows, int(Wb), writer.phase);
  place_band(int64_t(rows) * (B + p), 62);
  static const uint8_t kLastMask[8] = {0xFF, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
  for (int r = rows - 1; r >= 0; --r) {
    uint8_t* out = writer.row.data();
    pack_bits(band.plane(0, r), out, int(Wb));
    out[B - 1] &= kLastMask[columns % 8];
    std::memset(out + B, 0, size_t(p));
    write_device(out, B + p);
  }
}

}  // namespace rastout
