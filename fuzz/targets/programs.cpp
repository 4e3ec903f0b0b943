// Readers that live inside the programs: each target writes the input where
// the program looks for it and runs the program's entry in-process, as the
// program runs from a command line.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "convert/cifload/cifload.h"
#include "convert/gdsdump/gdsdump.h"
#include "convert/gdsin/gdsin.h"
#include "formats/packfile.h"
#include "formats/plotfile.h"
#include "fuzz/target.h"
#include "netcompare/matcher/match_state.h"
#include "netcompare/matcher/matcher.h"
#include "formats/bytes.h"
#include "plot/rastout/files.h"
#include "plot/rastout/header.h"
#include "plot/rastout/rastout.h"
#include "plot/rastout/run.h"
#include "rulecomp/rulecomp.h"
#include "tools/outlgen/outlgen.h"
#include "tools/patdump/patdump.h"
#include "tools/traygen/traygen.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const std::string& name, const std::string& text) {
  std::ofstream(fuzz::scratch_dir() + "/" + name, std::ios::binary) << text;
}

// GDSDUMP whole, then the structure list.
int gdsdump(const uint8_t* data, size_t size) {
  fuzz::write_input("FUZZ.SF", data, size);
  fuzz::run_program(gdsdump_main, {"gdsdump", "FUZZ.SF"});
  fuzz::run_program(gdsdump_main, {"gdsdump", "-s", "FUZZ.SF"});
  return 0;
}
TAVO_FUZZ_TARGET(gdsdump, gdsdump)

// GDSIN's two runs: the first writes the alias and layer files, the second
// converts.
int gdsin(const uint8_t* data, size_t size) {
  fuzz::write_input("FUZZ.SF", data, size);
  fuzz::run_program(gdsin_main, {"gdsin", "FUZZ.SF", "-D"});
  fuzz::run_program(gdsin_main, {"gdsin", "FUZZ.SF", "-D"});
  return 0;
}
TAVO_FUZZ_TARGET(gdsin, gdsin)

int cifload(const uint8_t* data, size_t size) {
  fuzz::write_input("fuzz.cif", data, size);
  fuzz::run_program(cifload_main, {"cifload", "fuzz.cif"});
  fuzz::run_program(cifload_main, {"cifload", "fuzz.cif"});
  return 0;
}
TAVO_FUZZ_TARGET(cifload, cifload)

// RASTOUT renders a plot vector file into the file its plotter type writes
// (a bitmap, or the printer's stream in a .DOT file): no device is named, so
// every printer's writer is reached.  A plotter of one resolution both ways
// plots at 50 dots per inch: the plot file is read and walked as at any
// resolution, and the bands to colour and pack are a sixteenth of 200 DPI's.
//
// A plot file states its own size: a damaged resolution or scale asks for a
// plot of billions of dots, which RASTOUT draws as asked, for minutes.  Such
// an input is slow by its own statement, not by a fault of the reader, and
// the target leaves it out when the plot's header promises more than
// kMaxFuzzDots device dots over all its pages.
constexpr double kMaxFuzzDots = 4e6;

double promised_dots(const uint8_t* data, size_t size) {
  namespace fp = formats::plotfile;
  if (size < formats::packfile::kHeaderSize) return 0;
  fp::Header h = formats::packfile::decode_header(data);
  auto inside = [&](int64_t pos, size_t n) { return pos >= 0 && uint64_t(pos) + n <= size; };
  size_t psize = fp::param_size(h);
  if (!inside(h.plotter_config_pos, fp::kConfigSize) || !inside(h.plot_param_pos, psize)) return 0;
  fp::PlotterConfig c = fp::decode_config(data + h.plotter_config_pos);
  const uint8_t* p = data + h.plot_param_pos;
  fp::PlotParams q = fp::decode_params(p, psize);
  double mult = psize > 478 ? std::max<int>(p[478], 1) : 1;
  bool square = c.x_dpi == c.y_dpi;
  double xd = square ? 50 * mult : std::abs(double(c.x_dpi)), yd = square ? 50 * mult : std::abs(double(c.y_dpi));
  double f = std::abs(q.fscale) * 0.001;
  double most = 0;
  for (const int32_t* b : {h.limit_box, q.window}) {
    double w = std::abs(double(b[2]) - b[0]) + 1, l = std::abs(double(b[3]) - b[1]) + 1;
    // either way round, as the plot's rotation turns it
    most = std::max({most, (w * xd * f + 2) * (l * yd * f + 2), (l * xd * f + 2) * (w * yd * f + 2)});
  }
  return most * std::max<int>(q.nx, 1) * std::max<int>(q.ny, 1);
}

// The records the walk of one band visits: each cell instance the walk
// enters reads the cell's records, and its placements (arrays by their
// distinct places) enter their cells down to the depth limit.  A hierarchy
// that places a cell in itself, or fans out at every level, states more work
// than any plot this small could want.
constexpr double kMaxFuzzVisits = 1e6;
constexpr double kMaxFuzzDrawing = 4e9;  // device dots times records visited
const uint8_t* plan_data = nullptr;
size_t plan_size = 0;

double visits(int cell, int depth, std::map<std::pair<int, int>, double>& memo) {
  namespace pk = formats::packfile;
  auto known = memo.find({cell, depth});
  if (known != memo.end()) return known->second;
  memo[{cell, depth}] = kMaxFuzzVisits;  // a cycle already on the way counts as too many
  const auto& p = rastout::plot;
  double total = 0;
  int64_t last = int64_t(std::max(p.hdr.n_pages, 0)) * 63;
  for (int64_t r = p.cells[size_t(cell)].first_record; r >= 0 && r < last && total <= kMaxFuzzVisits;) {
    size_t at = size_t(p.hdr.dbase_pos) + size_t(r) * 32;
    if (p.hdr.dbase_pos < 0 || at + 32 > plan_size) break;
    const uint8_t* rec = plan_data + at;
    int kind = rec[0];
    if (kind == pk::kEnd) break;
    bool more = kind == pk::kPoly || kind == pk::kWire || kind == pk::kLine || kind == pk::kText ||
                kind == pk::kArray || kind == pk::kChain || kind == pk::kPad;
    r += more ? 1 + rec[1] : 1;
    total += 1;
    if ((kind != pk::kCell && kind != pk::kArray) || depth >= p.plot_depth) continue;
    int32_t child = int32_t(formats::load_u32le(rec + 8));
    if (child < 0 || size_t(child) >= p.cells.size()) continue;
    double places = 1;
    if (kind == pk::kArray) {
      if (p.array_mode == 1 || at + 64 > plan_size) continue;
      auto i32 = [rec](int k) { return double(int32_t(formats::load_u32le(rec + k))); };
      double nx = i32(32), ny = i32(36);
      if (nx < 1 || ny < 1) continue;
      places = std::min(nx, std::abs(i32(48)) + 1) * std::min(ny, std::abs(i32(52)) + 1);
    }
    total += places * visits(child, depth + 1, memo);
  }
  memo[{cell, depth}] = total;
  return total;
}

// The plot as RASTOUT plans it from the header at 50 dots per inch: its
// device dots over all pages, and the records a band's walk visits (both 0
// when RASTOUT refuses the plot before it draws).
double planned_dots = 0, planned_visits = 0;
int plan_plot(int, char**) {
  using namespace rastout;
  planned_dots = planned_visits = 0;
  reset_rastout();
  run.resolution = 50;
  run.plot_name = "FUZZ.VEC";
  run.plot_slot = xfopen(run.plot_name, "s0rb", fatal_file_error);
  read_vec_header();
  // A plot that RASTOUT refuses before it draws is run: it stops as quickly.
  int type = plot.plotter_type;
  if (type < 0 || type > kMaxPlotterType || kPlotterSupport[type].plotter_class == kUnsupported) return 0;
  check_plot_geometry();
  if (plot.lx_plot_dots <= 0 || plot.ly_plot_dots <= 0) return 0;  // nothing to plot
  double w = std::max(plot.size_text[0], 1.0), h = std::max(plot.size_text[1], 1.0);
  // A page after the first starts back by the overlap, even before the
  // plot's first dot when the plot is shorter than the overlap.
  double page_w = std::min<double>(std::max(plot.lx_page_dots, 1), w) + std::max(plot.lx_overlap, 0);
  double page_h = std::min<double>(std::max({plot.ly_page_dots, plot.ly1_page_dots, 1}), h) + std::max(plot.ly_overlap, 0);
  double m = std::max(plot.pixel_mult, 1);
  planned_dots = std::max(w * h, std::max(plot.nx, 1) * double(std::max(plot.ny, 1)) * page_w * page_h) * m * m;
  std::map<std::pair<int, int>, double> memo;
  planned_visits = visits(plot.hdr.top_cell, 0, memo);
  return 0;
}

// The array elements at distinct places that the display list states, all
// arrays multiplied as if nested: elements closer than a database unit fall
// on one place, and the renderer draws each place once.
constexpr double kMaxFuzzElements = 2e4;
double stated_elements(const uint8_t* data, size_t size) {
  namespace pk = formats::packfile;
  if (size < pk::kHeaderSize) return 0;
  formats::plotfile::Header h = pk::decode_header(data);
  if (h.dbase_pos < 0 || size_t(h.dbase_pos) >= size) return 0;
  double product = 1;
  for (size_t at = size_t(h.dbase_pos); at + 64 <= size; at += 32) {
    const uint8_t* r = data + at;
    if (r[0] != pk::kArray) continue;
    auto i32 = [r](int k) { return double(int32_t(formats::load_u32le(r + k))); };
    double nx = i32(32), ny = i32(36), sx = std::abs(i32(48)), sy = std::abs(i32(52));
    if (nx < 1 || ny < 1) continue;
    product *= std::min(nx, sx + 1) * std::min(ny, sy + 1);
    if (product > kMaxFuzzElements) break;
  }
  return product;
}

int rastout(const uint8_t* data, size_t size) {
  if (promised_dots(data, size) > kMaxFuzzDots || stated_elements(data, size) > kMaxFuzzElements) return 0;
  fuzz::write_input("FUZZ.VEC", data, size);
  plan_data = data, plan_size = size;
  fuzz::run_program(plan_plot, {"rastout"});
  // Each record a band's walk visits can cover the whole plot: thousands of
  // polygons the size of the page are drawn as asked, for seconds under the
  // sanitizers, and are left out as well.
  if (planned_dots > kMaxFuzzDots || planned_visits > kMaxFuzzVisits ||
      planned_dots * planned_visits > kMaxFuzzDrawing)
    return 0;
  fuzz::run_program(rastout_main, {"rastout", "FUZZ", "/r:50"});
  // The renderer's state is let go here, not at the next start: a run that
  // ends holding more memory than it found is run again by the fuzzer, to
  // look for a leak.
  rastout::reset_rastout();
  return 0;
}
TAVO_FUZZ_TARGET(rastout, rastout)

// OUTLGEN reads the node-information file into the outline file.
int outlgen(const uint8_t* data, size_t size) {
  fuzz::write_input("FUZZ.P1K", data, size);
  fuzz::run_program(outlgen_main, {"outlgen", "FUZZ"});
  return 0;
}
TAVO_FUZZ_TARGET(outlgen, outlgen)

int patdump(const uint8_t* data, size_t size) {
  fuzz::write_input("FUZZ.STI", data, size);
  fuzz::run_program(patdump_main, {"patdump", "FUZZ.STI"});
  return 0;
}
TAVO_FUZZ_TARGET(patdump, patdump)

// A menu source compiled by TRAYGEN.
int traygen(const uint8_t* data, size_t size) {
  fuzz::write_input("FUZZ.DAT", data, size);
  fuzz::run_program(traygen_main, {"traygen", "FUZZ"});
  return 0;
}
TAVO_FUZZ_TARGET(traygen, traygen)

// A rule source through both compilers.  The compilers clear their whole
// heap at start; a heap of 1 MB (HOG=1) instead of the 10 MB default keeps a
// run cheap and still holds any rule source of a fuzzing input's size.
int rule_source(const uint8_t* data, size_t size) {
  fuzz::write_input("FUZZ.RUL", data, size);
  rulecomp::reset_rule_compiler();
  fuzz::run_program(rulecomp::gcrules_main, {"gcrules", "FUZZ", "HOG=1"});
  rulecomp::reset_rule_compiler();
  fuzz::run_program(rulecomp::ruleszarn_main, {"ruleszarn", "FUZZ", "HOG=1"});
  rulecomp::reset_rule_compiler();  // let go now: see rastout
  return 0;
}
TAVO_FUZZ_TARGET(rulesource, rule_source)

// The comparer's control file: the documented sample's settings, whose
// comparison the input replaces; the two sample netlists are compared.
const std::string& sample(const char* name) {
  static std::string dir = TAVO_SOURCE_DIR "/examples/lvs/";
  static std::string first = slurp(dir + "first.cdl"), second = slurp(dir + "second.sp"),
                     control = slurp(dir + "sample.zov");
  std::string n = name;
  return n == "first" ? first : n == "second" ? second : control;
}

// The comparer's state is let go after each run: see rastout.
void let_go_of_comparer() {
  zov::reset_run_state();
  zov::reset_match_state();
}

int lvs_control(const uint8_t* data, size_t size) {
  // The settings name the result files, and a user may put them anywhere: a
  // fuzzed name is kept to the scratch directory by leaving it no separator.
  std::string settings(reinterpret_cast<const char*>(data), size);
  for (char& c : settings)
    if (c == '/' || c == '\\') c = '_';
  fuzz::write_input("fuzz.zov", reinterpret_cast<const uint8_t*>(settings.data()), size);
  put("first.cdl", sample("first"));
  put("second.sp", sample("second"));
  // The output directory stays the scratch directory whatever the input names:
  // a fuzzed name such as "/" would have the comparer write its result files
  // all over the machine.
  fuzz::run_program(zov::zov_main, {"lvs", "fuzz", "first.cdl", "second.sp", "-o", "."});
  let_go_of_comparer();
  return 0;
}
TAVO_FUZZ_TARGET(lvscontrol, lvs_control)

// The sample settings with both schematic formats set to one dialect,
// without its comment lines and the blanks that align the values: the
// comparer reads the same settings from a third of the bytes.
const std::string& control_for(int dialect) {
  static const char* const kFormats[] = {"CDL", "SPICE", "HSPICE"};
  static std::string controls[3];
  std::string& control = controls[dialect];
  if (control.empty()) {
    std::istringstream in(sample("control"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string keyword, value;
      words >> keyword >> value;
      if (keyword.empty() || !std::isalnum(static_cast<unsigned char>(keyword[0]))) continue;
      if (keyword == "SCHEMATIC_FILE_FORMAT" || keyword == "SECOND_SCHEMATIC_FILE_FORMAT")
        value = kFormats[dialect];
      control += keyword + " " + value + "\n";
    }
  }
  return control;
}

// A schematic netlist in the dialect its first byte chooses (CDL, SPICE or
// HSPICE), compared with itself under the sample settings.
int lvs_netlist(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::write_input("fuzz.net", data + 1, size - 1);
  put("fuzz.zov", control_for(data[0] % 3));
  fuzz::run_program(zov::zov_main, {"lvs", "fuzz", "fuzz.net", "fuzz.net", "-o", "."});
  let_go_of_comparer();
  return 0;
}
TAVO_FUZZ_TARGET(lvsnetlist, lvs_netlist)

}  // namespace
