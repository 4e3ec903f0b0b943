// The plot vector file (.VEC, identification "VEC^32"): the editor's PLOT
// command writes it for the plot renderer RASTOUT.  It is the packed design
// file (formats/packfile.h) written in plot mode -- the same header, record
// blocks and cell table -- followed by four blocks that only plots have:
//
//   cell_table_pos + 124 x n_cells   plotter configuration, 51 bytes
//   + 51                             plot parameters, 808 bytes
//   + 808                            layer table, 20 bytes a layer
//   + 20 x n_layers                  pattern table, 76 bytes a pattern
//
// The header gives every block's position, so a reader seeks by it.  In plot
// mode the records differ from the packed design file's in three kinds:
// LINE (kind 4) is written, laid out like POLY; TEXT carries its own box and
// attributes (+32 size, +48 length, +49 orientation, +50 the characters);
// an array is one two-slot ARRAY record instead of its expanded elements.
//
// Older plot files carry shorter parameter blocks (551 or 485 bytes, by the
// header flags), and RASTOUT also takes a packed design file, whose 366-byte
// parameter block has no pens.  decode_params takes any of these lengths.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/packfile.h"

namespace formats::plotfile {

using packfile::CellEntry;
using packfile::Header;
using packfile::Point;
using packfile::RecordHead;

constexpr size_t kConfigSize = 51;
constexpr size_t kParamSize = 808;        // header flag 8
constexpr size_t kParamSize551 = 551;     // header flag 4
constexpr size_t kParamSize485 = 485;     // neither flag
constexpr size_t kPackedParamSize = 366;  // a packed design file's block
constexpr size_t kLayerSize = 20;
constexpr size_t kPatternSize = 76;
constexpr uint32_t kFlagParams808 = 8;
constexpr uint32_t kFlagParams551 = 4;
constexpr uint32_t kVecFlags = 0x0C;

// The length of the plot parameter block that a header announces.
size_t param_size(const Header& h);

// ---- orientation codes ---------------------------------------------------------
//
// Codes 0-3 turn by 0, 90, 180 and 270 degrees counter-clockwise; 4-7 do the
// same and then mirror in y.  Placements, texts and arrays carry them, and the
// renderer composes them down the hierarchy.

// The image of a point under code c.
Point orient_point(int c, Point p);
// compose(a, b): apply b first, then a.
int compose(int a, int b);
int inverse(int c);
// A box (x1, y1, x2, y2 with x1 <= x2, y1 <= y2) turned by code c; the result
// is again ordered.
void orient_box(int32_t out[4], const int32_t box[4], int c);

// ---- the blocks after the cell table -------------------------------------------------

struct PlotterConfig {
  int32_t x_dpi = 0;        // device dots per inch along x
  int32_t y_dpi = 0;
  int32_t page_width = 0;   // in mils when units != 0, else in image dots
  int32_t page_length = 0;
  int32_t roll_length = 0;  // every page after the first on roll paper
  int32_t x_offset = 0;
  int32_t top_offset = 0;
  uint16_t options = 0;     // the plotter definition's special flags
  uint8_t units = 1;        // non-zero: the five sizes are in mils
  uint8_t roll = 0;
  uint8_t plotter_type = 0;
  uint8_t paper_index = 0;  // the paper size number
  std::string paper_name;   // at most 8 characters
};
void encode_config(const PlotterConfig& c, uint8_t out[kConfigSize]);
PlotterConfig decode_config(const uint8_t* p);

// One colour's inkdrops: byte 1 the solid colour, bytes 3-6 a 2 x 2 cell.
struct Pen {
  uint8_t one_defined = 0;
  uint8_t solid = 0;
  uint8_t four_defined = 0;
  uint8_t cell[4] = {0, 0, 0, 0};
};

struct PlotParams {
  double fscale = 0;          // mils of paper per database unit
  int32_t filter = 0;         // database units, 0: none
  uint8_t whole = 15;         // 15 a whole-cell plot, 2 a plot window
  uint8_t nx = 1, ny = 1;     // pages across and down
  uint8_t rotation = 0;
  uint8_t plot_depth = 100;
  uint8_t outline_depth = 100;
  uint8_t array_mode = 3;     // 1 BLANK, 2 SIDES, 3 FULL
  uint8_t text_options = 2;   // orientations 2, 4 or 8, plus 16 for text highlights
  std::string pattern_file;   // at most 8 characters
  uint8_t strip = 0;          // RASTOUT reads it as the window flag
  uint8_t colours[16][4] = {};  // red, green, blue, level (the weight)
  std::string colour_names[16];  // at most 15 characters each
  int32_t window[4] = {0, 0, 0, 0};
  Pen pens[16];
  uint8_t dots = 1;           // 1, or 2 for four dots a pixel (the pixel multiplier)
  uint8_t highest_colour = 0;
  uint8_t cell_labels = 0;
  int32_t div = 0;            // database units per user unit
  std::string pattern_file2;  // at most 8 characters
  std::string plotter_name;   // at most 32 characters
  uint8_t dither = 0;
};
void encode_params(const PlotParams& p, uint8_t out[kParamSize]);
// Decodes a block of size bytes (808, 551, 485 or 366); what lies beyond the
// block reads as zero or empty.
PlotParams decode_params(const uint8_t* p, size_t size);

struct LayerEntry {
  uint8_t layer = 0;
  std::string name;    // at most 8 characters
  uint8_t colour = 0;  // colour code 0-15
  int8_t pen = 0;      // +12: layer 0 negative switches cell outlines off
  int8_t pattern = 0;  // +13: the fill pattern, 0 none; -1 (255) no pen
};
void encode_layer(const LayerEntry& l, uint8_t out[kLayerSize]);
LayerEntry decode_layer(const uint8_t* p);

// A 24 x 24 pattern: each row a 24-bit mask, bit n the pixel of column n
// counted from the left, stored as three bytes low byte first.
struct PatternEntry {
  uint8_t number = 0;
  uint32_t rows[24] = {};
  bool pixel(int row, int column) const { return (rows[row] >> column) & 1u; }
};
void encode_pattern(const PatternEntry& p, uint8_t out[kPatternSize]);
PatternEntry decode_pattern(const uint8_t* p);

// ---- records as the plot mode writes them ------------------------------------------
//
// Byte offsets inside a record, for readers that walk the raw blocks.

inline int32_t rec_i32(const uint8_t* r, int at) { return int32_t(load_u32le(r + at)); }
inline void rec_box(const uint8_t* r, int32_t box[4]) {
  for (int i = 0; i < 4; ++i) box[i] = rec_i32(r, 16 + 4 * i);
}
inline uint16_t rec_layer(const uint8_t* r) { return load_u16le(r + 2); }

struct TextRecord {
  int32_t size = 0;
  uint8_t length = 0;
  uint8_t orientation = 0;
  std::string text;  // the characters, CR between lines
};
// slots: the record's 1 + continuation count.
TextRecord decode_text(const uint8_t* r, int slots);

struct ArrayRecord {
  uint8_t orientation = 0;
  int32_t cell = 0;
  int32_t nx = 0, ny = 0;
  int32_t x = 0, y = 0;          // where element (0, 0) puts the cell's origin
  int32_t span_x = 0, span_y = 0;
};
ArrayRecord decode_array(const uint8_t* r);

// A CHAIN record: the points it holds and the total of its figure.
struct ChainHead {
  uint16_t points = 0;
  int32_t total = 0;
};
inline ChainHead decode_chain_head(const uint8_t* r) { return {load_u16le(r + 2), rec_i32(r, 4)}; }
inline Point chain_point(const uint8_t* r, size_t k) {
  return {rec_i32(r, int(8 + 8 * k)), rec_i32(r, int(12 + 8 * k))};
}

// ---- writing --------------------------------------------------------------------------

// Writes a plot vector file: the records through the packed design writer
// (boxes, polygons, placements and ends as there), the plot forms of texts,
// lines and arrays here, and at the end the cell table, the four plot blocks
// and the header.  The file replaces its target only when finish succeeds.
class PlotWriter {
 public:
  PlotWriter() = default;
  ~PlotWriter();
  PlotWriter(const PlotWriter&) = delete;
  PlotWriter& operator=(const PlotWriter&) = delete;

  bool open(const std::string& path);
  packfile::PackWriter& records() { return pack_; }
  int64_t next_record() const { return pack_.next_record(); }

  void add_text(const RecordHead& h, int32_t size, uint8_t orientation, const std::string& text);
  void add_line(const RecordHead& h, const std::vector<Point>& points);
  void add_array(const RecordHead& h, const ArrayRecord& a);

  // Fills in the header's counts and positions (file flag "VEC^32", kind 2,
  // flags 0x0C), writes everything and renames the file over its target.
  bool finish(Header h, const std::vector<CellEntry>& cells, const PlotterConfig& config,
              const PlotParams& params, const std::vector<LayerEntry>& layers,
              const std::vector<PatternEntry>& patterns);
  void discard();

 private:
  packfile::PackWriter pack_;
  std::string target_;
  std::string temp_;
};

// ---- reading --------------------------------------------------------------------------

struct PlotItem {
  uint8_t kind = 0;
  uint16_t layer = 0;       // geometric records
  uint8_t orientation = 0;  // placements, arrays, texts
  int32_t cell = -1;        // placements and arrays
  int32_t box[4] = {0, 0, 0, 0};
  int32_t width = 0;        // POLY, WIRE, LINE: +44
  std::vector<Point> points;
  TextRecord text;
  ArrayRecord array;
};

struct PlotFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The whole file in memory, checked and decoded: for tools and tests that
// look at a plot as a whole (the renderer walks the blocks itself).
class PlotFile {
 public:
  explicit PlotFile(const std::string& path);
  const Header& header() const { return header_; }
  const std::vector<CellEntry>& cells() const { return cells_; }
  const PlotterConfig& config() const { return config_; }
  const PlotParams& params() const { return params_; }
  const std::vector<LayerEntry>& layers() const { return layers_; }
  const std::vector<PatternEntry>& patterns() const { return patterns_; }
  // A cell's list in file order, pads skipped and chains joined to their figure.
  std::vector<PlotItem> items(int cell) const;

 private:
  const uint8_t* block_bytes(uint64_t at, uint64_t n, const char* what) const;
  const uint8_t* record(int64_t n) const;
  std::string path_;
  std::string data_;
  Header header_;
  std::vector<CellEntry> cells_;
  PlotterConfig config_;
  PlotParams params_;
  std::vector<LayerEntry> layers_;
  std::vector<PatternEntry> patterns_;
};

}  // namespace formats::plotfile
