// PLOT: the edited cell (a window of it, or its selected components) as a
// plot vector file for the plot renderer, with the plotter configuration
// taken from a plotter definition file.  The editor only writes the file;
// RASTOUT renders it for the printer, plotter or bitmap file.
#include "editor/database/plotcmd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/dispatch.h"
#include "editor/command/environ.h"
#include "editor/command/journal.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "editor/database/celltab.h"
#include "editor/database/layers.h"
#include "editor/database/outcmd.h"
#include "editor/database/pokfile.h"
#include "editor/database/settings.h"
#include "formats/plotdef.h"
#include "formats/plotfile.h"
#include "formats/stipfile.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace editor::db {

namespace pd = formats::plotdef;
namespace pl = formats::plotfile;
namespace sf = formats::stipfile;

namespace {

// The values index PlotRequest::seen, whose size is kKeywords. They start at 1 because a keyword
// result of 0 or less is treated as no match.
enum PlotKeyword {
  kPlotterKw = 1, kPatternKw, kLayersKw, kScaleKw, kPrescaleKw, kAllKw, kAtKw, kInKw, kSelectKw, kSizeKw,
  kNxKw, kNyKw, kRKw, kEnglishKw, kMetricKw, kFilterKw, kFileKw, kDepthKw, kOutlineDepthKw, kArrayModeKw,
  kTextOrientationsKw, kTextHighlightsKw, kCellLabelsKw, kStripKw, kDotsKw, kDitherKw, kKeywords
};
// LABELS and CELL_LABELS share one value, so giving both is refused as a repeat.
const KeywordTable kPlotKeywords{
    {kPlotterKw, "PLOTTER"},       {kPatternKw, "PATTERN"},   {kLayersKw, "LAYERS"},
    {kScaleKw, "SCALE"},           {kPrescaleKw, "PRESCALE"}, {kAllKw, "ALL"},
    {kAtKw, "AT"},                 {kInKw, "IN"},             {kSelectKw, "SELECT"},
    {kSizeKw, "SIZE"},             {kNxKw, "NX"},             {kNyKw, "NY"},
    {kRKw, "R"},                   {kEnglishKw, "ENGLISH"},   {kMetricKw, "METRIC"},
    {kFilterKw, "FILTER"},         {kFileKw, "FILE"},         {kDepthKw, "DEPTH"},
    {kOutlineDepthKw, "OUTLINE_DEPTH"}, {kArrayModeKw, "ARRAY_MODE"},
    {kTextOrientationsKw, "TEXT_ORIENTATIONS"}, {kTextHighlightsKw, "TEXT_HIGHLIGHTS"},
    {kCellLabelsKw, "CELL_LABELS"}, {kCellLabelsKw, "LABELS"}, {kStripKw, "STRIP"},
    {kDotsKw, "DOTS"},             {kDitherKw, "DITHER"}};
// These values go unchanged into the plot parameters and index the names in journal_plot, so the
// three places must agree.
const KeywordTable kArrayModes{{3, "FULL"}, {2, "SIDES"}, {1, "BLANK"}};

// Decides whether the layers' inks must be defined and whether DOTS=4 is allowed.
bool colour_plotter(int type) { return type == 5 || type == 7 || type == 10 || type == 11; }

// Everything the command line says, with its defaults. read_keywords fills it, and exec_plot_cmd
// then settles what was left open: strip, how, rotation, scale and window. The window is kept as
// low x, low y, high x, high y.
struct PlotRequest {
  std::string plotter;  // as typed
  pd::PlotterDef def;
  std::string pattern;  // stipple file name ("" the loaded one)
  uint8_t layers[256] = {};
  bool layers_given = false;
  // Zero means no scale yet. The keyword checks and the prompts both test for it.
  double scale = 0;  // mils or microns per user unit, by metric
  bool metric = false;
  int size = 0;      // index of the paper size
  int nx = 1, ny = 1, rotation = 0;
  bool r_given = false;
  int32_t filter = 0;
  bool filter_given = false;
  std::string file;
  int depth = 100, outline_depth = 100, array_mode = 3, text_orientations = 2;
  bool text_highlights = false, cell_labels = false;
  int strip = -1;  // -1 not given
  int dots = 1;
  bool dither = false, select = false;
  int how = 0;  // kAllKw, kAtKw or kInKw
  bool prescale = false;
  Point at;
  int32_t window[4] = {0, 0, 0, 0};  // stored
  bool seen[kKeywords] = {};
};

std::string find_aux_file(const std::string& name, const char* ext) {
  // The directories are tried in their listed order and the first regular file wins, so an earlier
  // directory overrides a later one.
  std::string file = add_default_extension(name, ext);
  for (const std::string& d : envs.auxil_dirs) {
    auto r = platform::resolve_existing(platform::join_path(d, file));
    if (r && platform::is_regular_file(*r)) return *r;
  }
  error("Could not find auxilary file: %s%s", name.c_str(), ext);
}

void read_plotter(PlotRequest& rq) {
  std::string path = find_aux_file(rq.plotter, ".PDF");
  std::optional<std::string> text = platform::read_file(path);
  if (!text) error("Error reading plotter definition file %s", path.c_str());
  std::vector<uint8_t> bytes(text->begin(), text->end());
  // The tag is tested before the length, so a file of another kind is reported as invalid and a
  // cut-off definition as a read error. The length passed is the smaller of 21 and the file's
  // size, so a very short file is not read past its end.
  if (!pd::has_tag(bytes.data(), std::min<size_t>(bytes.size(), 21)))
    error("%s is not a valid plotter definition file", path.c_str());
  if (bytes.size() < pd::kFileSize) error("Error reading plotter definition file %s", path.c_str());
  rq.def = pd::decode(bytes.data(), bytes.size());
  int t = rq.def.type;
  // Types 1, 2, 4, 5, 7, 10, 11 and 12 get through. The test for 100 and above comes first, or pen
  // plotters would be reported as an invalid type.
  if (t >= 100) error("Pen plotters are no longer supported");
  if (t > 12 || t < 0) error("Invalid plotter type: %d", t);
  if (t == 0 || t == 3 || t == 6 || t == 8 || t == 9) error("Unsupported plotter type: %d", t);
}

int size_index(const PlotRequest& rq, const std::string& name) {
  // The number of sizes comes from the definition file, so it is held to the length of the array.
  // Names must match exactly.
  for (int k = 0; k < std::min<int>(rq.def.n_sizes, pd::kMaxSizes); ++k)
    if (rq.def.sizes[k].name == name) return k;
  return -1;
}

std::string size_names(const PlotRequest& rq) {
  std::string s;
  for (int k = 0; k < std::min<int>(rq.def.n_sizes, pd::kMaxSizes); ++k) s += (k ? ", " : "") + rq.def.sizes[k].name;
  return s;
}

// Mils of paper per user unit.
double mils_per_unit(const PlotRequest& rq) { return rq.metric ? rq.scale / 25.4 : rq.scale; }

// The plot area of the pages in mils: across the paper width and along its
// length (adjacent pages overlap by 250 mils).
void page_area(const PlotRequest& rq, double& across, double& along) {
  // Width and height may be negative, as a negative height makes strip the default, so their
  // absolute values are used. For a width of 8500 and NX=2 the area is 2 * 8250 + 250 = 16750
  // mils: two pages less one overlap.
  const pd::PlotSize& s = rq.def.sizes[rq.size];
  across = rq.nx * (std::abs(double(s.width)) - 250) + 250;
  along = rq.ny * (std::abs(double(s.height)) - 250) + 250;
}

// The window's size in user units on the paper's two directions.
void window_extent(const PlotRequest& rq, const int32_t w[4], double& across, double& along) {
  // Dividing by util.div turns stored units into user units. With rotation the window's y runs
  // across the paper and its x along it.
  double wx = double(w[2] - w[0]) / util.div, wy = double(w[3] - w[1]) / util.div;
  across = rq.rotation ? wy : wx;
  along = rq.rotation ? wx : wy;
}

void choose_rotation(PlotRequest& rq, const int32_t w[4]) {
  // A rotation given with R stands, and bitmap types keep rotation 0.
  if (rq.r_given || pd::is_bitmap_type(rq.def.type)) return;
  double a, l;
  page_area(rq, a, l);
  bool window_wide = (w[2] - w[0]) > (w[3] - w[1]);
  // The window is turned when its longer side and that of the page area differ in direction. A
  // window of 200 by 100 on an area 8000 across and 10500 along gets rotation 1. A square window
  // counts as tall and a square area as wide.
  rq.rotation = window_wide == (a >= l) ? 0 : 1;
}

// The largest scale that fits the window onto the pages, in the user's
// unit, capped at 4000 mils (100000 microns) a user unit.
double fitting_scale(const PlotRequest& rq, const int32_t w[4]) {
  double a, l, wa, wl;
  page_area(rq, a, l);
  window_extent(rq, w, wa, wl);
  // The tighter direction decides: an area of 8000 by 10000 mils and a window of 100 by 50 units
  // allow 80 and 200, so 80 is taken, or 2032 microns. A direction of zero extent is left out to
  // avoid dividing by zero. The metric cap still matters, since 4000 mils would be 101600 microns.
  double mils = 4000;
  if (wa > 0) mils = std::min(mils, a / wa);
  if (wl > 0) mils = std::min(mils, l / wl);
  return rq.metric ? std::min(mils * 25.4, 100000.0) : mils;
}

void ask_scale(PlotRequest& rq, double def) {
  char buf[80];
  int n = request_data(buf, sizeof buf, rq.metric ? "*plot scale in microns per user unit [%.3f]: "
                                                 : "*plot scale in mils per user unit [%.3f]: ",
                       def);
  // An empty answer takes the offered scale.
  if (n == 0) {
    rq.scale = def;
    return;
  }
  char* end = nullptr;
  double v = std::strtod(buf, &end);
  while (end && *end == ' ') ++end;
  // Trailing blanks are allowed, other text after the number is not. Writing the test as !(v > 0)
  // also refuses a NaN, which strtod accepts as input.
  if (!end || *end || !(v > 0) || v > (rq.metric ? 100000 : 20000)) error("Expected plot scale");
  rq.scale = v;
}

void digitise_box(int32_t out[4]) {
  std::vector<Point> pts;
  get_coordinates_arg(kBox, pts, false);
  // The user may give the corners in either order; the later width and height sums need the low
  // corner first.
  order_box(pts[0], pts[1]);
  out[0] = pts[0].x;
  out[1] = pts[0].y;
  out[2] = pts[1].x;
  out[3] = pts[1].y;
}

// Reads keywords until the end of the command, each at most once. PLOTTER must come first because
// SIZE, DOTS and DITHER are checked against its definition. Conflicts between two keywords are
// tested in the case of the one that comes later, so a pair that may come in either order needs a
// test in both cases.
void read_keywords(PlotRequest& rq) {
  bool first = true;
  for (;;) {
    int t = xget_keyword(kPlotKeywords, kKeyword, "");
    if (sc.token_class == kEnd) {
      if (first) error("PLOT command incomplete");
      break;
    }
    if (sc.token_class != kWord || t <= 0) error("Unrecognizable keyword");
    // rq.how was set in an earlier turn of the loop, so reaching this point means that another
    // keyword follows ALL, AT or IN.
    if (rq.how == kAllKw) error("If the ALL keyword is used, it must be the final keyword");
    if (rq.how == kAtKw) error("If AT the keyword is used, it must be the final keyword");
    if (rq.how == kInKw) error("If IN the keyword is used, it must be the final keyword");
    if (first && t != kPlotterKw) error("Plotter keyword out of order (must come first)");
    first = false;
    if (rq.seen[t]) error("%s already defined", keyword_text(kPlotKeywords, t));
    rq.seen[t] = true;
    // The paper's size, page counts, rotation and strip must be settled before PRESCALE asks for
    // the plot area.
    auto before_prescale = [&](const char* w) {
      if (rq.prescale) error("%s keyword out of order -- must precede PRESCALE", w);
    };
    switch (t) {
      case kPlotterKw: {
        int n = get_name_arg(0, kPlotterName, "plotter name");
        rq.plotter.assign(sc.name_text, size_t(n));
        read_plotter(rq);
        rq.strip = -1;
        break;
      }
      case kPatternKw: {
        int n = get_name_arg(0, kPatternFileName, "pattern file name");
        rq.pattern.assign(sc.name_text, size_t(n));
        break;
      }
      case kLayersKw:
        get_layer_list_arg(rq.layers, false);
        rq.layers_given = true;
        break;
      case kScaleKw:
        if (rq.prescale) error("Incompatible keywords -- SCALE/PRESCALE");
        // The unit chosen so far decides both the limit and the meaning of the number, which is
        // why ENGLISH and METRIC are refused once a scale is set.
        rq.scale = rq.metric ? get_real_arg(0, 100000, "plot scale in microns per user unit")
                             : get_real_arg(0, 20000, "plot scale in mils per user unit");
        break;
      case kPrescaleKw:
        if (rq.scale > 0) error("Incompatible keywords -- SCALE/PRESCALE");
        rq.prescale = true;
        out_hooks.select_in();  // "Select plot area": digitised
        break;
      case kAllKw:
        if (rq.scale > 0) error("Incompatible keywords -- SCALE/ALL");
        if (rq.prescale) error("Incompatible keywords -- PRESCALE/ALL");
        rq.how = kAllKw;
        // The journal's form ALL=scale: the scale without the question.
        xget_token(kEmptyTable, kKeyword, "");
        if (sc.token_class == kInteger || sc.token_class == kReal) {
          double v = sc.token_class == kInteger ? double(sc.int_value) : sc.real_value;
          if (!(v > 0) || v > (rq.metric ? 100000 : 20000)) error("Expected plot scale");
          rq.scale = v;
        } else {
          // Any other token goes back and is read by the next turn of the loop, where only the end
          // of the command is accepted.
          sc.push_back = true;
        }
        break;
      case kAtKw:
        if (!get_point_arg(rq.at)) out_hooks.select_in();
        rq.how = kAtKw;
        break;
      case kInKw:
        digitise_box(rq.window);
        rq.how = kInKw;
        break;
      case kSelectKw: rq.select = true; break;
      case kSizeKw: {
        xget_token(kEmptyTable, kSizeName, "size keyword");
        std::string name(sc.name_text, size_t(sc.name_len));
        // Any other kind of token gives -1 and so ends in the error that lists the plotter's
        // sizes.
        int k = (sc.token_class == kWord || sc.token_class == kName) ? size_index(rq, name) : -1;
        if (k < 0) error("Expected size keyword %s", size_names(rq).c_str());
        before_prescale("SIZE");
        rq.size = k;
        break;
      }
      case kNxKw:
      case kNyKw: {
        before_prescale(t == kNxKw ? "NX" : "NY");
        int v = get_int_arg(1, 20, t == kNxKw ? "plot width in pages" : "plot length in pages");
        if (t == kNxKw) rq.nx = v;
        else rq.ny = v;
        // Catches NY after STRIP; the STRIP case catches the other order, and exec_plot_cmd tests
        // again because strip may also come from the paper size.
        if (t == kNyKw && rq.strip == 1 && v != 1)
          error("Incompatible values -- STRIP=ON and NY=%d (must be 1)", v);
        break;
      }
      case kRKw:
        before_prescale("R");
        rq.rotation = get_int_arg(0, 1, "rotation code (0 or 1)");
        rq.r_given = true;
        break;
      case kEnglishKw:
      case kMetricKw:
        if (rq.scale > 0) error("%s keyword out of order -- must precede SCALE", t == kEnglishKw ? "ENGLISH" : "METRIC");
        rq.metric = t == kMetricKw;
        break;
      case kFilterKw:
        rq.filter = get_distance_arg(0, 100 * util.div, "filter size");
        rq.filter_given = true;
        break;
      case kFileKw: {
        xget_token(kEmptyTable, kFileName, strprintf("plot file name or <Enter> for %s", ct.cur.name.c_str()).c_str());
        // A star leaves rq.file empty, which later selects the path built from the cell's name and
        // library.
        if (sc.token_class == kStar) break;
        if (sc.token_class != kName && sc.token_class != kWord && sc.token_class != kString)
          error("Expected plot file name");
        rq.file = replace_extension(std::string(sc.name_text, size_t(sc.name_len)), ".VEC");
        break;
      }
      case kDepthKw: rq.depth = get_int_arg(0, 100, "maximum depth"); break;
      case kOutlineDepthKw: rq.outline_depth = get_int_arg(0, 100, "maximum outline depth"); break;
      case kArrayModeKw: {
        int m = xget_keyword(kArrayModes, kKeyword, "");
        if (sc.token_class != kWord || m <= 0) error("Expected FULL, SIDES or BLANK keyword");
        rq.array_mode = m;
        break;
      }
      case kTextOrientationsKw: {
        xget_token(kEmptyTable, kKeyword, "");
        if (sc.token_class != kInteger || (sc.int_value != 2 && sc.int_value != 4 && sc.int_value != 8))
          error("expected 2, 4, or 8");
        rq.text_orientations = sc.int_value;
        break;
      }
      case kTextHighlightsKw:
      case kCellLabelsKw: {
        int v = xget_keyword(kOnOffTable, kKeyword, "");
        if (sc.token_class != kWord || (v != 1 && v != 2)) error("Expected ON or OFF keyword");
        (t == kTextHighlightsKw ? rq.text_highlights : rq.cell_labels) = v == 1;
        break;
      }
      case kStripKw: {
        before_prescale("STRIP");
        int v = xget_keyword(kYesNoTable, kKeyword, "^Limit paper length to window length (Y or N)? ");
        if (sc.token_class != kWord || (v != 1 && v != 2)) error("Expected YES or NO keyword");
        // The answer is stored as 1 or 0, so it stays distinct from -1, which lets the paper size
        // decide.
        rq.strip = v == 1;
        if (rq.strip == 1 && rq.ny != 1) error("Incompatible values -- STRIP=ON and NY=%d not equal to 1", rq.ny);
        break;
      }
      case kDotsKw: {
        if (rq.dither) error("Incompatible keywords -- DOTS/DITHER");
        xget_token(kEmptyTable, kKeyword, "super pixel size (1 or 4)");
        if (sc.token_class != kInteger || (sc.int_value != 1 && sc.int_value != 4))
          error("The only valid super pixel sizes are 1 and 4");
        if (sc.int_value == 4 && !colour_plotter(rq.def.type))
          error("Plotter %s uses monochrome output which requires N_DOTS=1", rq.plotter.c_str());
        rq.dots = sc.int_value;
        break;
      }
      case kDitherKw:
        // The test uses seen and not rq.dots, because DOTS=1 leaves rq.dots at its default.
        if (rq.seen[kDotsKw]) error("Incompatible keywords -- DOTS/DITHER");
        if (rq.def.type != 7) error("DITHER keyword only applies to HP Large format plotters");
        rq.dither = true;
        break;
      default: error("Unrecognizable keyword");
    }
  }
}

// The 16 colours as the plot parameters carry them: the value and its
// priority level (the renderer's weight, the fourth byte of each value) and
// the inkdrops (pen entry: byte 1 the ONE_DOT colour, bytes 3-6 FOUR_DOTS).
// The display keeps levels and inkdrops in the settings' colour-register
// block, seven bytes a colour: level, ONE_DOT defined, ONE_DOT colour,
// FOUR_DOTS defined, the four FOUR_DOTS colours in two bytes (low nibble
// first) and a spare byte; a block of zeros stands for the default colours.
struct PlotColour {
  uint8_t value[4] = {0, 0, 0, 0};  // red, green, blue, level
  pl::Pen pen;
};

PlotColour plot_colour(int c) {
  PlotColour out;
  // The palette is 16 colours of four bytes followed by 16 names of 16 bytes. Any other size falls
  // back to the default palette, so the indexing below stays inside it.
  std::vector<uint8_t> palette = settings.palette.size() == 64 + 256 ? settings.palette : default_palette();
  // Only red, green and blue are copied; the fourth byte of the value is the priority level, set
  // below.
  std::memcpy(out.value, palette.data() + 4 * c, 3);
  const std::vector<uint8_t>& r = settings.colour_registers;
  // 112 bytes are 16 colours of seven. A block of another size is treated like one of zeros.
  bool have = r.size() == 112 && std::any_of(r.begin(), r.end(), [](uint8_t b) { return b != 0; });
  if (have) {
    const uint8_t* e = r.data() + 7 * c;
    out.value[3] = e[0];
    out.pen.one_defined = e[1] ? 1 : 0;
    out.pen.solid = uint8_t(e[2] & 7);
    out.pen.four_defined = e[3] ? 1 : 0;
    // Two inks share a byte, the low nibble first: 0x21 gives cell[0] = 1 and cell[1] = 2. The
    // mask keeps each ink within 0 to 7.
    out.pen.cell[0] = uint8_t(e[4] & 7);
    out.pen.cell[1] = uint8_t((e[4] >> 4) & 7);
    out.pen.cell[2] = uint8_t(e[5] & 7);
    out.pen.cell[3] = uint8_t((e[5] >> 4) & 7);
  } else {
    // The defaults: black below everything, white above, HI at 15, the rest
    // at 8; colours 0-7 print with their own ink.
    out.value[3] = c == 0 ? 0 : c == 1 ? 16 : c == 15 ? 15 : 8;
    if (c < 8) {
      out.pen.one_defined = 1;
      out.pen.solid = uint8_t(c);
    }
  }
  return out;
}

pl::Pen colour_pen(int c) { return plot_colour(c).pen; }

// On paper the screen's black is the paper and its white the ink: the
// background (colour 0) and what the display draws white (colour 1) take
// each other's solid ink, as the renderer does for a packed design file.
pl::Pen paper_pen(int c) {
  pl::Pen p = colour_pen(c);
  // Only a colour that still prints with its own number is exchanged. If the user has given colour
  // 0 ink 4, it keeps ink 4.
  if (c == 0 && p.one_defined && p.solid == 0) p.solid = 1;
  else if (c == 1 && p.one_defined && p.solid == 1) p.solid = 0;
  return p;
}

void check_colours(const PlotRequest& rq) {
  // Dithering needs the FOUR_DOTS inks just as DOTS=4 does.
  bool four = rq.dots == 4 || rq.dither;
  int bad = 0, first = -1;
  bool any = false;
  for (int l = 1; l < 256; ++l) {
    // Layer 0 is not examined, and a layer with pen -1 does not count as plotted. At least one
    // chosen layer must remain, whatever the plotter.
    if (!(rq.layers[l] & 1) || lt.layers[l].pen == -1) continue;
    any = true;
    // Inks matter to colour plotters only; on the others having a pen is enough.
    if (!colour_plotter(rq.def.type)) continue;
    pl::Pen p = colour_pen(lt.layers[l].colour & 15);
    if (four ? p.four_defined : p.one_defined) continue;
    if (first < 0) first = l;
    ++bad;
  }
  if (!any) error("No layers assigned pen numbers");
  const char* what = four ? "FOUR_DOTS" : "ONE_DOT";
  // A single faulty layer is named together with its colour; several are only counted.
  if (bad == 1)
    error("Layer %s assigned color %s for which %s is undefined", layer_text(first).c_str(),
          colour_text(lt.layers[first].colour).c_str(), what);
  if (bad > 1) error("%d layers assigned colors for which %s is undefined", bad, what);
}

// The patterns of the plot's stipple file: pattern numbers defined, and
// their tiles.
struct Patterns {
  std::array<bool, sf::kEntries> defined{};
  std::array<uint32_t, 24> rows[sf::kEntries] = {};
  // Set when the stipple file defines a pattern numbered 2 or higher. Without one, exec_plot_cmd
  // turns every pen above 0 into pen 0, pen 1 included.
  bool above_one = false;
};

Patterns load_patterns(const std::string& name) {
  Patterns p;
  // Patterns 0 and 1 need no file: 0 has empty rows and 1 has all 24 bits of each row set. They
  // are the whole result when no file name is given.
  p.defined[0] = p.defined[1] = true;
  for (uint32_t& r : p.rows[1]) r = 0xffffff;
  if (name.empty()) return p;
  std::string path = find_aux_file(name, ".STI");
  std::optional<std::string> text = platform::read_file(path);
  if (!text) error("Error reading file %s", path.c_str());
  std::vector<uint8_t> bytes(text->begin(), text->end());
  try {
    sf::StippleImage img = sf::decode_stipple_file(bytes);
    if (img.header.tag != "--STIP--" || img.header.version != sf::kVersion)
      error("%s is not a valid stipple file", path.c_str());
    // File entries 0 and 1 are passed over, so they cannot replace the built-in patterns. The
    // double bound keeps k inside both the file's table and the arrays here.
    for (size_t k = 2; k < img.presence.size() && k < size_t(sf::kEntries); ++k) {
      if (!img.presence[k]) continue;
      sf::Tile t = sf::decode_pattern(img.patterns[k].data(), sf::kTile);
      for (int r = 0; r < 24; ++r) p.rows[k][size_t(r)] = t.rows[size_t(r)] & 0xffffff;
      p.defined[k] = true;
      p.above_one = true;
    }
  } catch (const formats::FormatError&) {
    error("%s is not a valid stipple file", path.c_str());
  }
  return p;
}

// Cuts a name to the width its caller allows; shorter names are not padded.
std::string fixed(const std::string& s, size_t n) { return s.substr(0, std::min(s.size(), n)); }

void journal_plot(const PlotRequest& rq, double scale) {
  static const char* const kModes[] = {"", "BLANK", "SIDES", "FULL"};
  // The order follows what read_keywords demands: PLOTTER first, the unit before SCALE, and IN, AT
  // or ALL last. Values that were defaulted or worked out, such as NX, the rotation and the scale,
  // are written out as well.
  journal_append("PLOT PLOTTER=\"%s\"", rq.plotter.c_str());
  if (!rq.pattern.empty()) journal_append(" PATTERN=\"%s\" ", rq.pattern.c_str());
  if (rq.seen[kSizeKw]) journal_append(" SIZE=%s", rq.def.sizes[rq.size].name.c_str());
  if (!rq.file.empty()) {
    journal_append(" FILE=");
    journal_quoted(choose_quote(rq.file) ? choose_quote(rq.file) : '"', rq.file);
  }
  if (rq.select) journal_append(" SELECT");
  if (rq.filter_given) journal_append(" FILTER=%s", format_units(rq.filter).c_str());
  journal_append(" DEPTH=%d OUTLINE_DEPTH=%d ARRAY_MODE=%s", rq.depth, rq.outline_depth, kModes[rq.array_mode]);
  if (rq.dither) journal_append(" DITHER");
  if (rq.dots != 1) journal_append(" DOTS=%d", rq.dots);
  journal_append(" TEXT_ORIENTATIONS=%d TEXT_HIGHLIGHTS=%s CELL_LABELS=%s", rq.text_orientations,
                 rq.text_highlights ? "ON" : "OFF", rq.cell_labels ? "ON" : "OFF");
  if (rq.strip >= 0) journal_append(" STRIP=%s", rq.strip ? "YES" : "NO");
  journal_append(" NX=%d NY=%d", rq.nx, rq.ny);
  journal_append(" R%d %s", rq.rotation, rq.metric ? "METRIC" : "ENGLISH");
  if (rq.how == kInKw) {
    journal_append(" SCALE=%.6f IN", scale);
    journal_coord(rq.window[0], rq.window[3]);
    journal_coord(rq.window[2], rq.window[1]);
  } else if (rq.how == kAtKw) {
    journal_append(" SCALE=%.6f AT", scale);
    journal_coord(rq.at.x, rq.at.y);
  } else {
    // This is the form that carries the scale, so reading it back asks no question.
    journal_append(" ALL=%.6f", scale);
  }
  journal_append("\n! Plot window =");
  journal_coord(rq.window[0], rq.window[3]);
  journal_coord(rq.window[2], rq.window[1]);
}

}  // namespace

// Reads the request, settles the window and scale, and lets create_pok_file produce the output
// through a PlotWriter. The callback in pr.plot_finish adds the plot's own tables: configuration,
// parameters, layers and patterns.
void exec_plot_cmd() {
  if (ct.p_edit) error("Cannot execute PLOT command while P_EDIT is in progress");
  PlotRequest rq;
  read_keywords(rq);
  if (!rq.layers_given) std::fill(rq.layers, rq.layers + 256, uint8_t(1));
  // Only the selecting bit is kept, because bit 4 is tested later to find the layers that go into
  // the layer table.
  for (uint8_t& f : rq.layers) f &= 1;
  if (pd::is_bitmap_type(rq.def.type) && (rq.nx != 1 || rq.ny != 1))
    error("%s uses bitmap output which requires NX=1 and NY=1", rq.plotter.c_str());
  const pd::PlotSize& size = rq.def.sizes[rq.size];
  // When STRIP was not given, a negative height in the paper size turns it on. This can clash with
  // NY, hence the second test below.
  if (rq.strip < 0) rq.strip = size.height < 0 ? 1 : 0;
  if (rq.strip == 1 && rq.ny != 1) error("Incompatible values -- STRIP=ON and NY=%d not equal to 1", rq.ny);
  // With a scale or PRESCALE but no area keyword, the plot is placed at a point, which is read
  // next. With neither it covers the whole cell.
  if (!rq.how) rq.how = rq.scale > 0 || rq.prescale ? kAtKw : kAllKw;
  if (rq.how == kAtKw && !rq.seen[kAtKw]) {
    if (!get_point_arg(rq.at)) out_hooks.select_in();
  }
  check_colours(rq);

  // The window and the scale.
  int32_t box[4];
  level_box(box);
  if (rq.how == kAllKw) {
    // The margin is half a percent on each side: a box from 0 to 2000 becomes -10 to 2010. The
    // subtraction is done in 64 bits since the difference of two coordinates may not fit in 32.
    int64_t gx = (int64_t(box[2]) - box[0]) / 200, gy = (int64_t(box[3]) - box[1]) / 200;
    rq.window[0] = int32_t(box[0] - gx);
    rq.window[1] = int32_t(box[1] - gy);
    rq.window[2] = int32_t(box[2] + gx);
    rq.window[3] = int32_t(box[3] + gy);
    // The rotation must be settled before fitting_scale, which uses it to match the window's sides
    // to the paper.
    choose_rotation(rq, rq.window);
    if (!(rq.scale > 0)) ask_scale(rq, fitting_scale(rq, rq.window));
  } else if (rq.how == kInKw) {
    choose_rotation(rq, rq.window);
    if (!(rq.scale > 0)) ask_scale(rq, fitting_scale(rq, rq.window));
  } else {
    double a, l;
    page_area(rq, a, l);
    double mils = mils_per_unit(rq);
    if (!(mils > 0)) error("Expected plot scale");
    // Here the scale decides the window: 8000 mils across at 80 mils a unit show 100 user units,
    // centred on the point. The rotation stays as given by R, or 0, because choose_rotation needs
    // a window and none exists yet.
    double wx = (rq.rotation ? l : a) / mils * util.div, wy = (rq.rotation ? a : l) / mils * util.div;
    rq.window[0] = int32_t(std::llround(rq.at.x - wx / 2));
    rq.window[2] = int32_t(std::llround(rq.at.x + wx / 2));
    rq.window[1] = int32_t(std::llround(rq.at.y - wy / 2));
    rq.window[3] = int32_t(std::llround(rq.at.y + wy / 2));
  }
  if (rq.scale <= 0) error("Expected plot scale");
  // Mils per stored unit: 80 mils a user unit with util.div at 1000 gives 0.08.
  double fscale = mils_per_unit(rq) / util.div;

  // The output file: tried first so that a bad name fails before anything.
  // A typed name comes in capitals: its directory is found as it is on disk.
  std::string path = rq.file.empty() ? make_cell_file_path(cell(ct.cur.cell).library, ct.cur.name, ".VEC")
                                     : platform::resolve_output_path(rq.file);
  {
    platform::AtomicFile probe;
    if (!probe.open(path)) error("Could not create plot file %s", path.c_str());
    probe.discard();
  }
  // The patterns are loaded before the command is journaled, so a bad stipple file stops it first.
  Patterns pats = load_patterns(rq.pattern.empty() ? settings.stipple_file : rq.pattern);
  journal_plot(rq, rq.how == kAllKw ? rq.scale : rq.scale);

  pl::PlotWriter writer;
  if (!writer.open(path)) error("Could not create plot file %s", path.c_str());
  PokRequest pr;
  // The mask is copied, and plot_finish reads the copy in pr, not the one in rq.
  std::copy(rq.layers, rq.layers + 256, pr.layers);
  pr.layers_given = true;
  pr.array_mode = rq.array_mode;
  // SELECT takes precedence over the way the area was chosen.
  pr.region_mode = rq.select ? 4 : rq.how == kAllKw ? 15 : 3;
  std::copy(rq.window, rq.window + 4, pr.in_box);
  pr.plot = &writer;
  // The callback captures this function's locals by reference, among them rq, size, pats and
  // writer, so it must not be kept or called after the function returns.
  pr.plot_finish = [&](formats::packfile::Header h, const std::vector<formats::packfile::CellEntry>& cells) {
    h.limit_box[0] = rq.window[0];
    // Negating y also swaps the ends: a window from 10 to 30 becomes -30 to -10, so the low value
    // still comes first. p.window below follows the same rule.
    h.limit_box[1] = -rq.window[3];
    h.limit_box[2] = rq.window[2];
    h.limit_box[3] = -rq.window[1];
    h.border = 0;
    pl::PlotterConfig c;
    c.x_dpi = rq.def.x_dpi;
    c.y_dpi = rq.def.y_dpi;
    c.page_width = std::abs(size.width);
    c.page_length = std::abs(size.height);
    if (rq.strip == 1) {
      // A strip is cut to the window's length along the paper, which is its x extent when rotated.
      // At 80 mils a unit a window 50 units long needs 4000 mils instead of a page of 10500.
      // Rounding up keeps the last fraction of a mil, and the page length remains the upper limit.
      double wl = (rq.rotation ? double(rq.window[2] - rq.window[0]) : double(rq.window[3] - rq.window[1])) * fscale;
      c.page_length = std::min<int32_t>(c.page_length, int32_t(std::ceil(wl)));
    }
    c.roll_length = std::abs(size.page_length);
    c.x_offset = size.kept12;
    c.top_offset = size.y_offset;
    c.options = uint16_t(rq.def.special);
    c.units = 1;
    c.roll = rq.def.fanfold ? 1 : 0;
    c.plotter_type = uint8_t(rq.def.type);
    // Paper sizes are numbered from 1 here, while rq.size counts from 0.
    c.paper_index = uint8_t(rq.size + 1);
    c.paper_name = fixed(size.name, 8);
    pl::PlotParams p;
    p.fscale = fscale;
    p.filter = rq.filter;
    p.whole = rq.how == kAllKw ? 15 : 2;
    p.nx = uint8_t(rq.nx);
    p.ny = uint8_t(rq.ny);
    p.rotation = uint8_t(rq.rotation);
    p.plot_depth = uint8_t(rq.depth);
    p.outline_depth = uint8_t(rq.outline_depth);
    p.array_mode = uint8_t(rq.array_mode);
    // The number of orientations and the highlight flag share a byte: 4 orientations with
    // highlights give 20. The orientations are 2, 4 or 8, so they never reach the 16.
    p.text_options = uint8_t(rq.text_orientations + (rq.text_highlights ? 16 : 0));
    std::string pattern_name = platform::stem_of(rq.pattern.empty() ? settings.stipple_file : rq.pattern);
    p.pattern_file = p.pattern_file2 = fixed(pattern_name, 8);
    p.strip = uint8_t(rq.strip == 1);
    std::vector<uint8_t> palette = settings.palette.size() == 64 + 256 ? settings.palette : default_palette();
    for (int k = 0; k < 16; ++k) {
      PlotColour pc = plot_colour(k);
      std::memcpy(p.colours[k], pc.value, 4);
      const char* n = reinterpret_cast<const char*>(palette.data() + 64 + 16 * k);
      // At most 15 characters are read, so a name that fills its 16 bytes without a NUL does not
      // run into the next one.
      p.colour_names[k] = std::string(n, strnlen(n, 15));
      // The colour values stay as on the screen; only the pens have the inks of colours 0 and 1
      // exchanged for paper.
      p.pens[k] = paper_pen(k);
    }
    p.window[0] = rq.window[0];
    p.window[1] = -rq.window[3];
    p.window[2] = rq.window[2];
    p.window[3] = -rq.window[1];
    p.dots = uint8_t(rq.dots == 4 ? 2 : 1);
    p.cell_labels = uint8_t(rq.cell_labels);
    p.div = util.div;
    p.plotter_name = fixed(rq.plotter, 32);
    p.dither = uint8_t(rq.dither);
    std::vector<pl::LayerEntry> layers;
    bool used_pen[sf::kEntries] = {};
    uint8_t highest = 0;
    for (int l = 0; l < 256; ++l) {
      // Layer 0 is always entered; another layer only when bit 4 shows that it was used.
      if (l != 0 && !(pr.layers[l] & 4)) continue;
      const Layer& y = lt.layers[l];
      pl::LayerEntry e;
      e.layer = uint8_t(l);
      e.name = fixed(y.name, 8);
      e.colour = uint8_t(y.colour & 15);
      // Pen -2 takes the pen number from the layer's own pattern.
      int pen = y.pen == -2 ? y.pattern : y.pen;
      // A pen whose pattern is not defined falls back to 0, so the layer table names no pattern
      // that the pattern table cannot supply. Negative pens are all written as -1.
      if (pen > 0 && (pen >= sf::kEntries || !pats.defined[size_t(pen)] || !pats.above_one)) pen = 0;
      e.pen = e.pattern = int8_t(pen < 0 ? -1 : pen);
      if (pen >= 0) used_pen[pen] = true;
      // Layer 0 is left out, so its colour alone does not raise the highest colour.
      if (l != 0 && pen >= 0) highest = std::max(highest, e.colour);
      layers.push_back(e);
    }
    p.highest_colour = highest;
    std::vector<pl::PatternEntry> patterns;
    for (int k = 0; k < sf::kEntries; ++k) {
      // Only patterns that some layer entry uses are written, in rising order of number.
      if (!used_pen[k]) continue;
      pl::PatternEntry e;
      e.number = uint8_t(k);
      std::copy(pats.rows[k].begin(), pats.rows[k].end(), e.rows);
      patterns.push_back(e);
    }
    return writer.finish(h, cells, c, p, layers, patterns);
  };
  set_busy_cursor(1);
  create_pok_file(path, pr);
  set_busy_cursor(0);
  journal_append("~! Output written to file %s", path.c_str());
  clear_undo();
}

}  // namespace editor::db
