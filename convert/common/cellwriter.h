// The converters' cell-file writer: how GDSIN and CIFLOAD turn the
// components they produce (boxes, polygons, wires and lines, texts, cell and
// array placements) into the editor's component records, with their extents,
// vertex entries and wire outlines, and write them through the cell-file
// codec.  Points are given in converter coordinates (y up); the records store
// every y negated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/cellfile.h"

namespace convert {

struct Point {
  int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// The drawing limit of the editor: every extent must lie within it.
constexpr int32_t kDrawingLimit = 250000000;

// Direction code of the step from a to b, in converter coordinates: 0 +x,
// 1 +x+y, 2 +y, 3 -x+y, 4 -x, 5 -x-y, 6 -y, 7 +x-y; 8 any other angle; -1
// for a zero step.
int direction_code(Point a, Point b);
// Collinear steps: same or opposite direction (exactly, also at any angle).
bool collinear(Point a, Point b, Point c, Point d);
// b lies on the straight run from a to c, strictly between them: the step
// from b to c goes on in the direction of the step from a to b.  A centre
// line that turns back at b keeps b.
bool runs_on(Point a, Point b, Point c);

// Turns a vector by an orientation code: (x, y), (-y, x), (-x, -y), (y, -x)
// for quarter turns 0-3, then y negated for codes 4-7.
Point orient_vector(Point v, int orientation);

enum class WriterKind { kGdsin, kCifload };

class ConverterCellWriter {
 public:
  explicit ConverterCellWriter(WriterKind kind) : kind_(kind) {}

  // Creates the cell's file (through a temporary name, installed by close).
  bool open(const std::string& path, const std::string& cell_name, uint16_t div);
  bool is_open() const { return out_.is_open(); }
  const std::string& path() const { return path_; }

  void write_box(int layer, Point a, Point b);
  // A closed outline: points[0] == points[n - 1]; n - 1 sides.  An
  // axis-parallel rectangle is written as a box.
  void write_polygon(int layer, const Point* points, int n);
  // A wire (half width > 0) or line of n points; flush selects flush ends.
  // Returns false, writing nothing, when its extent passes the drawing limit.
  bool write_wire(int layer, int32_t half_width, const Point* points, int n, bool flush);
  void write_cell_placement(int subcell, int orientation, Point at);
  void write_array_placement(int subcell, int orientation, Point origin, int32_t columns, int32_t column_span,
                             int32_t rows, int32_t row_span);
  // box: x0, y0, x1, y1 of the text's extent in converter coordinates.
  void write_text(int layer, int32_t height, int orientation, int justification, const int32_t box[4],
                  std::string_view text);
  void add_subcell(std::string_view name) { out_.add_subcell(name); }
  size_t subcell_count() const { return out_.subcell_count(); }

  bool failed() const { return out_.failed(); }
  // Finishes and installs the file, the previous one moved to backup when a
  // backup name is given.  false on a write error.
  bool close(std::string_view backup = {});
  // Drops the file being written.
  void discard() { out_.discard(); }

  // Raw records written, for statistics and tests.
  uint64_t record_count() const { return out_.record_count(); }

 private:
  void append_step(int32_t dx, int32_t sdy, uint8_t mark, int forced_class);
  void begin(uint8_t type, int layer);
  void finish_record();

  WriterKind kind_;
  formats::cellfile::CellFileWriter out_;
  std::string path_;
  uint8_t rec_[formats::cellfile::kPageSize];
  size_t used_ = 0;       // bytes of the record being built
  int entries_ = 0;       // vertex entries of the record being built
  uint16_t codes_ = 0;    // OR of the centre-line codes
};

}  // namespace convert
