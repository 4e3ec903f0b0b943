// GDSIN's run state, shared by its modules: the run and its dialogue
// (gdsin.cpp), the alias and layer files (alias.cpp) and the Stream reading
// and element conversion (elements.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "convert/common/cellwriter.h"
#include "convert/common/names.h"
#include "convert/common/stream.h"
#include "formats/bytes.h"
#include "platform/files.h"

namespace gdsin {

constexpr int kMaxStructures = 64000;
constexpr int kMaxSubcells = 64001;
constexpr int kStreamLayers = 512;
constexpr int kTypes = 513;  // types 0..511 and the layer's default at 512
constexpr int kDefaultType = 512;
constexpr int kMaxCellName = 32;
constexpr int kConsoleReports = 15;
// What one component record of a cell file holds.
constexpr int kMaxSides = 199;
constexpr int kMaxSegments = 200;

struct Structure {
  std::string name;        // Stream name (upper case when case is not significant)
  std::string cell;        // editor cell name
  std::string alias_name;  // as written in the alias file, before case folding
  bool skip = false;       // declared on a "-:" line
  bool flagged = false;    // pass 1: the proposal is not usable
  bool blank = false;      // pass 1: the name held a blank
  uint8_t state = 0;       // 1 defined, 2 deleted, 8 referenced
  std::vector<int> places;  // pass 1: the structures it places, each once
  int placed_by = 0;        // pass 1: the last structure seen placing it
};
constexpr uint8_t kDefined = 1, kDeleted = 2, kReferenced = 8;

// One layer map: editor layer by Stream layer and type, with flags.
// Its tables are large and a run uses few of their rows, so the map knows the
// rows written since it was last clean: a reset restores only those, and a
// map gives its storage back clean for the next map in this process to take.
class LayerMap {
 public:
  LayerMap();
  ~LayerMap();
  LayerMap(const LayerMap&) = delete;
  LayerMap& operator=(const LayerMap&) = delete;
  static int at(int l, int t) { return l * kTypes + t; }
  uint8_t layer(size_t i) const { return layer_[i]; }
  uint8_t specified(size_t i) const { return specified_[i]; }
  uint8_t used(size_t i) const { return used_[i]; }
  // A line of the alias or layer file maps layer l, type t to tavo.
  void set(int l, int t, uint8_t tavo);
  void mark_used(int l, int t);
  // Whether any of types 0-511 of layer l is used, or specified.
  bool any_used(int l) const;
  bool any_specified(int l) const;
  void reset();
  // Every entry that no line specified takes the layer's default.
  void fill_defaults();

 private:
  void touch(int l) { written_[size_t(l)] = 1; }
  void clean_row(int l);
  std::vector<uint8_t> layer_, specified_, used_;  // kStreamLayers x kTypes each
  std::vector<uint8_t> written_;                   // by layer: written since clean
};

enum ElementKind { kBoundary, kPath, kText, kBox, kSref, kAref, kNode };

// The element being read: its records, ready for conversion.
struct Element {
  int kind = 0;
  int record = 0;  // element record type
  int layer = 0, type = 0;
  int flags = 0;
  std::vector<convert::Point> xy;  // Stream database units
  int path_type = 0;
  int64_t width = 0;  // the magnitude of a path width may be 2^31
  bool has_width = false;
  int32_t bgn_ext = 0, end_ext = 0;
  std::string sname;
  int strans = 0;
  double mag = 1.0, angle = 0.0;
  bool has_mag = false, has_angle = false;
  int cols = 0, rows = 0;
  int presentation = 0;
  std::string text;
  bool adjusted = false;  // path ends moved before conversion
  // AREF: the fourth corner and the column and row spans (64-bit), and
  // whether a problem concerns a span (the report then shows them)
  bool array_geometry = false;
  int64_t corner[2] = {0, 0};
  int64_t spans[2][2] = {{0, 0}, {0, 0}};
  bool span_involved = false;
  convert::Point unadjusted_first, unadjusted_last;
  // outcome
  bool warning = false, hazard = false, lost = false;
  std::vector<uint8_t> marked;  // per point: marked in the report
};

struct Run {
  // command line and files
  bool defaults_mode = false;
  bool case_significant = true;
  std::string suffix;
  std::string stream_name, base, alias_name, err_name, map_name, layer_name;
  int pass = 1;

  // structures
  std::vector<Structure> structs;  // numbered from 1: structs[0] unused
  std::unordered_map<std::string, int> lookup;
  LayerMap dmap, tmap;
  bool layer_file_given = false;

  // the Stream file
  formats::FileReader in;
  uint64_t file_size = 0;
  convert::RawRecord rec;
  std::vector<uint8_t> rec_data = std::vector<uint8_t>(65536);
  bool pushed = false;
  bool any_record = false;
  uint64_t cur_pos = 0, prev_pos = 0;
  uint64_t progress_step = 1, next_mark = 0;
  int percent = 0;
  long elements = 0;

  // library
  int stream_version = 0;
  std::string fonts[4];
  double db_um = 0.001, user_um = 1.0;

  // units (pass 2)
  double R = 1, k = 1;
  int32_t snap = 1;
  bool exact = true;
  double L = 250000000, W = 10000000, T = 0;
  double font_height[4] = {1, 1, 1, 1};
  int div = 1000;
  double division_um = 0.001;

  // answers
  bool calma_arrays = false, flush_to_extended = false, boxes_as_boundaries = false, ignore_elflags = false;

  // counts
  long warnings = 0, hazards = 0, lost = 0, reported = 0, improper_arrays = 0, cells_lost = 0;
  long dropped[4] = {0, 0, 0, 0};  // boundary, path, text, box
  // figures written in pieces, and the pieces
  long split_boundaries = 0, boundary_pieces = 0, split_paths = 0, path_pieces = 0;
  std::vector<size_t> empty_cells;  // structures placed but not defined that got an empty cell

  // error log
  FILE* err = nullptr;
  int err_col = 0;
  bool echo = true;
  bool logged = false;

  // outputs of the pass, removed by a fatal stop
  platform::AtomicFile alias_out;
  platform::AtomicFile map_out;

  // the cell being written
  convert::ConverterCellWriter cell{convert::WriterKind::kGdsin};
  int current = 0;  // structure number
  bool writing = false;
  std::vector<int32_t> subcell_of;  // per structure: subcell number in the current cell
  std::vector<int> subcells;        // structure numbers in subcell order
  bool too_many_subcells = false;

  Element el;

  ~Run();
};

// ---- gdsin.cpp ----
[[noreturn]] void fatal(Run& r, const std::string& message);
[[noreturn]] void format_error(Run& r, const std::string& message);
// The error-log writer: the log, and the console while echo is on.
void log(Run& r, const std::string& text);
void open_error_log(Run& r);
std::string microns(double v);
std::string hex_name(int type);

// ---- alias.cpp ----
int find_structure(Run& r, const std::string& name, bool add);
void read_alias_file(Run& r);
void read_layer_file(Run& r, FILE* f);
void write_alias_file(Run& r);
std::string proposed_cell_name(std::string_view name);
bool is_cell_char(char c);

// ---- elements.cpp ----
void read_record(Run& r);
void expect_record(Run& r, int type);
bool optional_record(Run& r, int type);
void read_library_header(Run& r);
void convert_structure(Run& r);

}  // namespace gdsin
