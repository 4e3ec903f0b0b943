// STREAM: the edited cell and its hierarchy as a GDSII Stream file (version
// 3) for other layout systems.  The record layout is the published one;
// what is ours is the scale, the layer numbering, which records each kind of
// component becomes, the names, the wire ends and the text attributes.
#include "editor/database/streamout.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
#include "editor/database/geometry.h"
#include "editor/database/layers.h"
#include "editor/database/outcmd.h"
#include "editor/database/pack.h"
#include "editor/database/settings.h"
#include "formats/streamfile.h"
#include "platform/paths.h"

namespace editor::db {

namespace gs = formats::stream;
namespace cf = formats::cellfile;

namespace {

// Codes start at 1, so a zero in StreamRequest::layering can mean that neither ARCHIVE nor
// MAP_LAYERS has been given.
enum StreamKeyword {
  kArchiveKw = 1, kMapLayersKw, kScaleKw, kForceFlushKw, kWireTypeKw, kFontKw, kHeightKw, kCircleKw,
  kSampleKw, kCvKw, kJustificationKw, kRootOnlyKw, kFullKw, kNoLibsKw, kCaseKw, kMaxLayerKw
};
// Two spellings may share one code: FLUSH and FORCE_FLUSH both reach the same case in
// read_stream_keywords.
const KeywordTable kStreamKeywords{
    {kArchiveKw, "ARCHIVE"},   {kMapLayersKw, "MAP_LAYERS"},   {kScaleKw, "SCALE"},
    {kForceFlushKw, "FORCE_FLUSH"}, {kForceFlushKw, "FLUSH"},  {kWireTypeKw, "WIRE_TYPE"},
    {kFontKw, "FONT"},         {kHeightKw, "HEIGHT"},          {kCircleKw, "CIRCLE"},
    {kSampleKw, "SAMPLE"},     {kCvKw, "CV"},                  {kJustificationKw, "JUSTIFICATION"},
    {kRootOnlyKw, "ROOT_ONLY"}, {kFullKw, "FULL"},             {kNoLibsKw, "NOLIBS"},
    {kCaseKw, "CASE"},         {kMaxLayerKw, "MAX_LAYER"}};
const KeywordTable kWireTypes{{1, "PRESERVE"}, {2, "FORCE_FLUSH"}, {2, "FLUSH"}};
const KeywordTable kCases{{1, "UPPER"}, {2, "LOWER"}};

constexpr const char* kDefaultFont = "GDSII:CALMAFONT.TX";

// One STREAM command's settings. read_stream_keywords fills in the choices, check_layers may raise
// max_layer, and compute_units then settles the font, units, ratio, whole and font_size. Writing
// may start only after that, since Scaler and the text sizes depend on the settled values.
struct StreamRequest {
  int layering = 0;  // kArchiveKw or kMapLayersKw
  double scale = 1.0;
  bool flush = false, cv = false, root_only = false, no_libs = false, lower = false;
  std::string font;
  bool font_given = false;
  double height = 1.0;
  std::string sample;
  // Negative leaves each text its own stored justification; any other value replaces it for every
  // text.
  int justification = -1;
  int max_layer = 255;
  // The pair that goes out in the UNITS record: user units per data base unit, and metres per data
  // base unit. The defaults are a micron user unit and a nanometre data base unit.
  double user_unit = 0.001, metres = 1e-9;
  // Stream database units per editor database unit.
  double ratio = 1;
  // Zero means the ratio is not usable as a whole number and Scaler must multiply by the ratio and
  // round.
  int32_t whole = 0;  // the ratio when coordinates are multiplied by a whole number
  int32_t font_size = 1;
  // Coordinates and sizes that the Stream unit could not hold exactly.
  mutable long rounded = 0;
};

// Coordinates and sizes in Stream database units.
struct Scaler {
  // Held by reference, so rounded counts up in the request that exec_stream_cmd reports from at
  // the end. The request must outlive the scaler.
  const StreamRequest& rq;
  int32_t operator()(int64_t v) const {
    // With a ratio of 2.5 a value of 3 gives 7.5, goes out as 8 and counts as rounded; halves go
    // away from zero, so -3 gives -8. With a whole ratio nothing is rounded or counted.
    double exact = rq.whole ? double(v) * rq.whole : double(v) * rq.ratio;
    double r = rq.whole ? exact : std::round(exact);
    if (std::fabs(r - exact) > 1e-6 * std::max(1.0, std::fabs(exact))) ++rq.rounded;
    // Written as a negated range test so that a NaN fails it too. The check must precede the cast,
    // which is undefined for values outside 32 bits.
    if (!(r >= INT32_MIN && r <= INT32_MAX))
      error("Coordinate %s is beyond the 32-bit range of Stream data base units", format_units(v).c_str());
    return int32_t(r);
  }
  // A stored point as the Stream file holds it (y not negated any more).
  Pt point(Pt p) const { return {(*this)(p.x), (*this)(-int64_t(p.y))}; }
};

// Used for STRNAME, SNAME and the library name alike, so a reference still matches its structure
// after the change. Any change to the mapping must stay in this one place. Only ASCII capitals are
// lowered, whatever the locale.
std::string structure_name(const std::string& name, bool lower) {
  std::string s = name;
  for (char& c : s) {
    if (c == '#') c = '?';
    else if (lower && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

// Writes the structures of the file. write_structure feeds each record to component, which decodes
// it and hands it to the writer for its kind. Each of those writes the opening record, the layer
// or name, the geometry, the properties and ENDEL, in the order Stream grammar demands; readers
// may reject elements whose records are shuffled.
struct StreamOut {
  StreamRequest& rq;
  gs::StreamWriter out;
  Scaler scale{rq};
  std::vector<int16_t> today_now;  // y, m, d, h, mi, s

  // Every record's result passes through here, so an oversized one stops the command instead of
  // leaving a gap in the element.
  void put(bool ok) {
    if (!ok) error("Component too large for a Stream record");
  }
  // All points go into one XY record as alternating x and y. A figure with more points than a
  // record can hold is refused through put, not split.
  void xy(const std::vector<Pt>& pts) {
    std::vector<int32_t> v;
    v.reserve(pts.size() * 2);
    for (const Pt& p : pts) {
      v.push_back(p.x);
      v.push_back(p.y);
    }
    put(out.int4(gs::XY, v));
  }
  // The type argument is DATATYPE for shapes and TEXTTYPE for text; either must follow LAYER
  // directly.
  void layer_and_type(uint8_t type, int layer, int data_type) {
    put(out.int2(gs::LAYER, {int16_t(layer)}));
    put(out.int2(type, {int16_t(data_type)}));
  }
  // ARCHIVE keeps the editor's layer number and uses 0 for both types; MAP_LAYERS takes all three
  // from the layer table. A negative result means the layer is not exported, which component
  // tests.
  int stream_layer(int l) const { return rq.layering == kArchiveKw ? l : lt.layers[l].stream; }
  int data_type(int l) const { return rq.layering == kArchiveKw ? 0 : lt.layers[l].data_type; }
  int text_type(int l) const { return rq.layering == kArchiveKw ? 0 : lt.layers[l].text_type; }

  // The ANGLE of an orientation: mirrored orientations write the angle of
  // their turned partner.
  void angle(int o, bool always) {
    // Indexed by orientation; 4 to 7 are the mirrored ones, whose callers also set the reflection
    // bit 0x8000 in STRANS. Stream reflects before it rotates, so orientation 5 goes out as
    // reflection plus 270 degrees. An angle of 0 is left out unless always is set, as CV text
    // does.
    static const double kAngles[8] = {0, 90, 180, 270, 0, 270, 180, 90};
    if (always || kAngles[o] != 0) put(out.real8(gs::ANGLE, {kAngles[o]}));
  }

  // Must be called just before ENDEL, as properties close an element. Numbers outside 0 to 255 are
  // skipped because they index the settings table, and a negative Stream attribute there keeps
  // that property out of the file.
  void properties(const Component& c) {
    if (c.property_slots.empty()) return;
    for (const PropertyEntry& p : read_property_block(c.property_slots)) {
      if (p.number < 0 || p.number > 255) continue;
      int16_t attr = settings.properties[p.number].stream;
      if (attr < 0) continue;
      put(out.int2(gs::PROPATTR, {attr}));
      put(out.ascii(gs::PROPVALUE, p.text));
    }
  }

  void box(const uint8_t* r, const Component& c) {
    Pt a = scale.point({rec_i32(r, 8), rec_i32(r, 12)});
    Pt b = scale.point({rec_i32(r, 16), rec_i32(r, 20)});
    // Tested after scaling, because a thin box can collapse: at a ratio of 0.1, x from 0 to 4
    // becomes 0 to 0. Such a box is dropped silently.
    if (a.x == b.x || a.y == b.y) return;
    // Stream boundaries repeat the first point at the end, hence five points for four corners.
    boundary(r, c, {{a.x, b.y}, {b.x, b.y}, {b.x, a.y}, {a.x, a.y}, {a.x, b.y}});
  }

  void polygon(const uint8_t* r, const Component& c) {
    // Cleaned after scaling: points that scaling brings together go.
    std::vector<Pt> pts;
    if (!closed_polygon_points(c, pts, [&](Pt p) { return scale.point(p); })) return;
    boundary(r, c, pts);
  }

  void boundary(const uint8_t* r, const Component& c, const std::vector<Pt>& closed) {
    put(out.empty(gs::BOUNDARY));
    layer_and_type(gs::DATATYPE, stream_layer(r[6]), data_type(r[6]));
    xy(closed);
    properties(c);
    put(out.empty(gs::ENDEL));
  }

  void path(const uint8_t* r, const Component& c) {
    std::vector<Pt> pts;
    record_to_points(c, pts, nullptr, nullptr);
    for (Pt& p : pts) p = scale.point(p);
    bool wire = rec_type(r) == cf::kWire;
    clean_polygon(wire ? 3 : 4, pts);
    // Scaling and cleaning can leave a single point. The end extension below reads pts[1] and
    // pts[n - 2], so it needs at least two.
    if (pts.size() < 2) return;
    // The full width is scaled once, to round only once: at a ratio of 2.5 a half width of 1 gives
    // 5, while doubling a rounded half would give 6. Doubling in 64 bits avoids overflow.
    int32_t width = scale(int64_t(2) * c.half_width);
    bool extended = c.kind == 0;
    if (extended && rq.flush) {
      // A flush path covering what the extended ends covered.
      int32_t half = int32_t(std::lround(width / 2.0));
      Pt d;
      size_t n = pts.size();
      // The direction runs from the neighbouring point to the end point, that is, outwards. With
      // just two points, the pts[n - 2] used for the other end is pts[0] as already moved here.
      offset_along(d, half, pts[0].x - pts[1].x, pts[0].y - pts[1].y, -1);
      pts[0] = {pts[0].x + d.x, pts[0].y + d.y};
      offset_along(d, half, pts[n - 1].x - pts[n - 2].x, pts[n - 1].y - pts[n - 2].y, -1);
      pts[n - 1] = {pts[n - 1].x + d.x, pts[n - 1].y + d.y};
    }
    put(out.empty(gs::PATH));
    layer_and_type(gs::DATATYPE, stream_layer(r[6]), data_type(r[6]));
    // Path type 2 makes the reader extend the ends by half the width; 0 ends them flush. With
    // FLUSH the points were already moved outwards, so writing 2 as well would extend the path
    // twice.
    put(out.int2(gs::PATHTYPE, {int16_t(extended && !rq.flush ? 2 : 0)}));
    put(out.int4(gs::WIDTH, {width}));
    xy(pts);
    properties(c);
    put(out.empty(gs::ENDEL));
  }

  void text(const uint8_t* r, const Component& c) {
    // The reference point below is computed from the justification chosen here, not from the
    // stored one, so an override moves the anchor as well.
    int just = rq.justification >= 0 ? rq.justification : r[25];
    // CV keeps the horizontal bits (8 left, 4 right) and forces bottom.
    if (rq.cv) just = (just & 12) | 1;
    // Translates the editor's bits to Stream's codes: vertical 0 top, 1 middle, 2 bottom;
    // horizontal 0 left, 1 centre, 2 right. Left bottom, 9, gives vert 2 and horiz 0, so
    // PRESENTATION is 2 * 4 + 0 = 8.
    int vert = (just & 1) ? 2 : (just & 2) ? 0 : 1;
    int horiz = (just & 8) ? 0 : (just & 4) ? 2 : 1;
    int o = r[24] & 7;
    Pt at = scale.point(text_reference(r, just));
    put(out.empty(gs::TEXT));
    layer_and_type(gs::TEXTTYPE, stream_layer(r[6]), text_type(r[6]));
    // Magnification relative to the nominal font height: a text size of 2000 at ratio 1 with
    // font_size 1000 gives 2.0. The CV branch writes this number as a WIDTH of at least 1 instead
    // of as MAG.
    double size = double(c.text_size) * rq.ratio / rq.font_size;
    if (rq.cv) {
      put(out.bits(gs::PRESENTATION, uint16_t(horiz)));
      put(out.int4(gs::WIDTH, {std::max<int32_t>(1, int32_t(std::lround(size)))}));
      put(out.bits(gs::STRANS, (o & 4) ? 0x8000 : 0));
      angle(o, true);
    } else {
      put(out.bits(gs::PRESENTATION, uint16_t(vert * 4 + horiz)));
      put(out.bits(gs::STRANS, (o & 4) ? 0x8000 : 0));
      // A magnification of exactly 1 is the Stream default and is left out. The comparison is made
      // in integers, so no floating-point noise can decide it. MAG has to stand between STRANS and
      // ANGLE.
      if (!(rq.whole && int64_t(c.text_size) * rq.whole == rq.font_size)) put(out.real8(gs::MAG, {size}));
      angle(o, false);
    }
    xy({at});
    // An odd-length string gets its NUL from the padding to even length that Stream requires. An
    // even one, such as AB, needs two more bytes to end in a NUL and stay even.
    std::string s = c.text;
    // CV readers want every string ended by a NUL.
    if (rq.cv && s.size() % 2 == 0) s += std::string("\0\0", 2);
    put(out.ascii(gs::STRING, s));
    properties(c);
    put(out.empty(gs::ENDEL));
  }

  void place(const uint8_t* r, const Component& c) {
    int p = rec_u16(r, 6);
    int o = r[24] & 7;
    bool array = rec_type(r) == cf::kArray;
    put(out.empty(array ? gs::AREF : gs::SREF));
    put(out.ascii(gs::SNAME, structure_name(cell(p).name, rq.lower)));
    put(out.bits(gs::STRANS, (o & 4) ? 0x8000 : 0));
    angle(o, false);
    if (!array) {
      xy({scale.point(instance_origin(cell(p), r))});
    } else {
      int32_t nx = rec_i32(r, 32), ny = rec_i32(r, 36), sx = rec_i32(r, 48), sy = rec_i32(r, 52);
      Pt origin{rec_i32(r, 40), rec_i32(r, 44)};
      // COLROW holds signed 16-bit counts, so larger ones would change value in the casts below.
      if (nx < 1 || ny < 1 || nx > 32767 || ny > 32767)
        error("Array of %d x %d cells cannot be written to Stream", int(nx), int(ny));
      put(out.int2(gs::COLROW, {int16_t(nx), int16_t(ny)}));
      // The column and row vectors are turned in editor coordinates. Each end point is then scaled
      // as an absolute position, which negates y and keeps rounding from adding up across origin
      // and vector.
      Pt col = orient_point({sx, 0}, o), row = orient_point({0, sy}, o);
      Pt a = scale.point(origin);
      Pt b = scale.point({int32_t(int64_t(origin.x) + col.x), int32_t(int64_t(origin.y) + col.y)});
      Pt d = scale.point({int32_t(int64_t(origin.x) + row.x), int32_t(int64_t(origin.y) + row.y)});
      xy({a, b, d});
    }
    properties(c);
    put(out.empty(gs::ENDEL));
  }

  void component(const uint8_t* r) {
    int type = rec_type(r);
    // Cells and arrays are exempt because their bytes 6 and 7 hold a cell index, not a layer;
    // testing r[6] would drop instances at random.
    if (type != cf::kCell && type != cf::kArray && stream_layer(r[6]) < 0) return;
    Component c = decode_record(r);
    switch (type) {
      case cf::kBox: box(r, c); break;
      case cf::kPolygon: polygon(r, c); break;
      case cf::kWire: case cf::kLine: path(r, c); break;
      case cf::kText: text(r, c); break;
      case cf::kCell: case cf::kArray: place(r, c); break;
      default: break;
    }
  }

  void write_structure(int n) {
    // BGNSTR carries two dates of six numbers each; both are the time of this run.
    std::vector<int16_t> dates = today_now;
    dates.insert(dates.end(), today_now.begin(), today_now.end());
    put(out.int2(gs::BGNSTR, dates));
    put(out.ascii(gs::STRNAME, structure_name(cell(n).name, rq.lower)));
    // The cell being edited lives in the pages of the edit level, every other loaded cell in block
    // chains, so each needs its own walk.
    if (n == ct.cur.cell) for_each_level_record([&](uint8_t* r) { component(r); });
    else for_each_block_record(n, [&](uint8_t* r) { component(r); });
    put(out.empty(gs::ENDSTR));
  }
};

// Keywords may come in any order, and a repeated one overrides the earlier value, except that
// ARCHIVE and MAP_LAYERS exclude each other.
void read_stream_keywords(StreamRequest& rq) {
  for (;;) {
    int t = xget_keyword(kStreamKeywords, kKeyword, "");
    if (sc.token_class == kEnd) break;
    if (sc.token_class != kWord) error("Expected keyword");
    switch (t) {
      case kArchiveKw:
      case kMapLayersKw:
        if (rq.layering && rq.layering != t) error("Incompatible keywords -- ARCHIVE / MAP_LAYERS");
        rq.layering = t;
        break;
      case kScaleKw:
        rq.scale = get_real_arg(0, 1000000, "TAVO unit size in microns [1.0]");
        break;
      case kForceFlushKw: rq.flush = true; break;
      case kWireTypeKw: {
        static const char* const kText = "wiretype code (P=>preserve types or F=>force flush ends)";
        int w = xget_keyword(kWireTypes, kKeyword, kText);
        if (sc.token_class != kWord || w <= 0) error("Expected %s", kText);
        rq.flush = w == 2;
        break;
      }
      case kFontKw: {
        xget_token(kEmptyTable, kKeyword, "*GDS font file name");
        if (sc.token_class != kString) error("Expected GDS font file name in quotes");
        std::string f(sc.name_text, size_t(sc.name_len));
        // 44 bytes is the room one name has in the FONTS record.
        if (f.size() > 44) error("Font file name more than 44 characters long");
        rq.font = f;
        rq.font_given = true;
        break;
      }
      case kHeightKw:
        rq.height = get_real_arg(0, 10000, "font height in microns");
        break;
      // There is no break here: the code relies on error() not returning, as it does after the
      // other checks.
      case kCircleKw: error("CIRCLE keyword not implemented");
      case kSampleKw: {
        int n = get_name_arg(0, kFileName, "name of sample stream file");
        rq.sample = add_default_extension(std::string(sc.name_text, size_t(n)), ".SF");
        break;
      }
      case kCvKw: rq.cv = true; break;
      case kJustificationKw: rq.justification = get_justification_arg(); break;
      case kRootOnlyKw: rq.root_only = true; break;
      // Undoes an earlier ROOT_ONLY; the full hierarchy is also the default.
      case kFullKw: rq.root_only = false; break;
      case kNoLibsKw: rq.no_libs = true; break;
      case kCaseKw: {
        int k = xget_keyword(kCases, kKeyword, "Preferred case for structure names (UPPER or LOWER)");
        if (sc.token_class != kWord || k <= 0) error("Expected UPPER or LOWER keyword");
        rq.lower = k == 2;
        break;
      }
      case kMaxLayerKw: rq.max_layer = get_int_arg(63, 255, "maximum valid Stream layer number"); break;
      default: error("Unrecognizable keyword");
    }
  }
  if (!rq.layering) error("Either MAP_LAYERS or ARCHIVE keyword must be specified");
}

bool confirm_nonstandard_stream() {
  BoxRequest b{"VIOLATE STREAM STANDARD?",
               "Do you want to enable large (NON-STANDARD)\nstream layer, text-type, and data-type numbers?",
               {"&Yes", "&No"},
               0};
  // Buttons count from 0 in the order listed, so 0 is Yes.
  return GetBoxButton(b) == 0;
}

// Stops the command before any output if the layer numbers don't fit. May raise rq.max_layer, so
// it must run before journal_stream records that value.
void check_layers(StreamRequest& rq, const uint8_t used[256]) {
  if (rq.layering == kMapLayersKw) {
    bool any = false;
    for (int l = 1; l < 256; ++l) any = any || lt.layers[l].stream >= 0;
    if (!any) error("No layers assigned Stream Format layer numbers");
  }
  if (rq.max_layer >= 255) return;
  int bad = 0, first = -1;
  for (int l = 1; l < 256; ++l) {
    const Layer& y = lt.layers[l];
    int s = rq.layering == kArchiveKw ? l : y.stream;
    int d = rq.layering == kArchiveKw ? 0 : y.data_type;
    int t = rq.layering == kArchiveKw ? 0 : y.text_type;
    // With ARCHIVE every layer number is a Stream layer number: only the
    // layers that hold something are written.
    if (s < 0 || (rq.layering == kArchiveKw && !(used[l] & 4))) continue;
    if (s <= rq.max_layer && d <= rq.max_layer && t <= rq.max_layer) continue;
    // Asked at most once, at the first offending layer, and only for the limit of 63. Yes lifts
    // the limit to 255 and ends the check; No goes on counting so that the error can give the
    // total.
    if (bad == 0 && rq.max_layer == 63 && confirm_nonstandard_stream()) {
      rq.max_layer = 255;
      return;
    }
    if (first < 0) first = l;
    ++bad;
  }
  if (bad == 1) error("Layer %d assigned a Stream layer number, data type, or text type > %d", first, rq.max_layer);
  if (bad > 1) error("%d layers assigned Stream layer numbers, data types, or text types > %d", bad, rq.max_layer);
}

// Settles units in dependent steps: sample file or defaults, ratio, whole-number test, possible
// change of units, and last the font size, which needs the final metres.
void compute_units(StreamRequest& rq) {
  if (!rq.sample.empty()) {
    gs::SampleUnits u;
    std::string path = platform::normalize_separators(rq.sample);
    if (!gs::read_sample_units(path, u)) error("Error reading file %s", rq.sample.c_str());
    rq.user_unit = u.user;
    rq.metres = u.metres;
    // A FONT keyword wins over the sample's font, and the built-in default serves when neither
    // gives one.
    if (!rq.font_given && !u.font.empty()) rq.font = u.font;
  }
  if (rq.font.empty()) rq.font = kDefaultFont;
  // Example: scale 1, 1000 divisions per unit and a nanometre data base unit give 1e-6 / (1000 *
  // 1e-9) = 1.
  rq.ratio = rq.scale * 1e-6 / (double(util.div) * rq.metres);
  // Kept to 12 digits: 2.5 microns a user unit must scale by 2.5, not by the
  // 2.4999... the decimal units give in binary, or halves round down.
  if (rq.ratio > 0 && std::isfinite(rq.ratio)) rq.ratio = std::strtod(strprintf("%.12g", rq.ratio).c_str(), nullptr);
  if (rq.ratio > 10000) error("1 TAVO div = %.1f Stream dbase units -- Ratio must be <= %d", rq.ratio, 10000);
  // Also catches a scale of 0, which passes the keyword's range and would flatten the whole design
  // to one point.
  if (rq.ratio < 0.001) error("1 TAVO div = %f Stream dbase units -- Ratio must be >= 0.001", rq.ratio);
  double whole = std::round(rq.ratio);
  // A ratio of 10 gives 10; 2.5 rounds to 3, misses by 0.5 and gives 0, as does any ratio of 32 or
  // more.
  rq.whole = rq.ratio < 32 && whole >= 1 && std::fabs(rq.ratio - whole) <= 5e-6 ? int32_t(whole) : 0;
  // With 10000 divisions per unit the ratio is 0.1, so metres becomes 1e-10, user_unit 1e-4 and
  // the ratio 1. A sample file's units are kept as they are, so only with SAMPLE can coordinates
  // still be rounded.
  if (rq.sample.empty() && !rq.whole) {
    // The nanometre does not hold the design's divisions (0.1 nm designs
    // read from other tools, or a scale that is no whole number of them):
    // one Stream data base unit for each of the design's own, so that every
    // coordinate goes out exactly.  The user unit stays the micron.
    rq.metres = std::strtod(strprintf("%.12g", rq.scale * 1e-6 / double(util.div)).c_str(), nullptr);
    rq.user_unit = std::strtod(strprintf("%.12g", rq.metres * 1e6).c_str(), nullptr);
    rq.ratio = 1;
    rq.whole = 1;
  }
  double f = std::round(rq.height * 1e-6 / rq.metres);
  if (f > 1000000) error("font size = %.1f > 1000000 Stream data base units", f);
  // Keeps font_size at 1 or more, since text divides by it.
  if (f < 1) error("font size less than 1 Stream data base unit");
  rq.font_size = int32_t(f);
}

const char* justification_text(int j) {
  static const char* const kH[] = {"C", "R", "L"};
  static const char* const kV[] = {"C", "B", "T"};
  // Static, so each call overwrites the text returned by the one before. Horizontal comes first: 9
  // gives LB.
  static char buf[3];
  buf[0] = kH[(j & 8) ? 2 : (j & 4) ? 1 : 0][0];
  buf[1] = kV[(j & 1) ? 1 : (j & 2) ? 2 : 0][0];
  buf[2] = 0;
  return buf;
}

// Logs the settled request, so it must follow check_layers and compute_units. The last line is
// left open for exec_stream_cmd to add the output path.
void journal_stream(const StreamRequest& rq) {
  journal_append(rq.layering == kArchiveKw ? "STREAM ARCHIVE  " : "STREAM MAP_LAYERS  ");
  if (rq.scale != 1.0) journal_append("SCALE=%.7f  ", rq.scale);
  if (rq.flush) journal_append("WIRETYPE=FLUSH  ");
  if (rq.cv) journal_append("CV  ");
  if (rq.root_only) journal_append("ROOT_ONLY  ");
  else if (rq.no_libs) journal_append("NO_LIBS  ");
  if (rq.max_layer != 63) journal_append("MAX_LAYER=%d  ", rq.max_layer);
  if (rq.lower) journal_append("CASE=LOWER  ");
  journal_append("FONT=");
  journal_quoted(choose_quote(rq.font) ? choose_quote(rq.font) : '"', rq.font);
  journal_append("  HEIGHT=%.3g  ", rq.height);
  if (rq.justification >= 0) journal_append("JUST=%s  ", justification_text(rq.cv ? (rq.justification & 12) | 1 : rq.justification));
  if (!rq.sample.empty()) {
    journal_append("SAMPLE=");
    journal_quoted(choose_quote(rq.sample) ? choose_quote(rq.sample) : '"', rq.sample);
    journal_append("  ");
  }
  journal_append("\n! Units=(%.4e,%.4e)  ", rq.user_unit, rq.metres);
}

}  // namespace

// Parsing, layer checks and units all come before the file is opened, so a request refused there
// produces no output. The file is then written in Stream's order: library header, units,
// structures, ENDLIB, padding, commit.
void exec_stream_cmd() {
  refuse_during_edits("STREAM", true);
  StreamRequest rq;
  read_stream_keywords(rq);
  uint8_t used[256];
  std::memset(used, 1, sizeof used);
  mark_used_subcells(used);
  check_layers(rq, used);
  compute_units(rq);
  journal_stream(rq);

  const CellEntry& top = cell(ct.cur.cell);
  std::string path = make_cell_file_path(top.library, ct.cur.name, ".SF");
  StreamOut w{rq, {}, Scaler{rq}, {}};
  if (!w.out.open(path)) error("Could not open file: %s", path.c_str());
  set_busy_cursor(1);
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  // tm_year counts from 1900 and is written that way, so 2000 goes out as 100; tm_mon counts from
  // 0, hence the 1 added.
  std::vector<int16_t> midnight{int16_t(t.tm_year), int16_t(t.tm_mon + 1), int16_t(t.tm_mday), 0, 0, 0};
  w.today_now = {int16_t(t.tm_year), int16_t(t.tm_mon + 1), int16_t(t.tm_mday), int16_t(t.tm_hour),
                 int16_t(t.tm_min), 0};
  std::vector<int16_t> lib_dates = midnight;
  lib_dates.insert(lib_dates.end(), w.today_now.begin(), w.today_now.end());
  w.put(w.out.int2(gs::HEADER, {3}));
  w.put(w.out.int2(gs::BGNLIB, lib_dates));
  w.put(w.out.ascii(gs::LIBNAME, structure_name(ct.cur.name, rq.lower) + (rq.lower ? ".db" : ".DB")));
  if (!rq.cv) {
    // Four font names of 44 bytes, padded with NULs; only the first is filled. The copy is capped
    // because a name from the sample file has not passed the keyword's length check.
    std::string fonts(176, '\0');
    std::memcpy(fonts.data(), rq.font.data(), std::min<size_t>(rq.font.size(), 44));
    w.put(w.out.record(gs::FONTS, gs::kAscii, fonts.data(), fonts.size()));
    w.put(w.out.int2(gs::GENERATIONS, {3}));
  }
  w.put(w.out.real8(gs::UNITS, {rq.user_unit, rq.metres}));
  int root_library = top.library;
  // The edited cell goes first, and the loop below skips it so that it isn't defined twice.
  w.write_structure(ct.cur.cell);
  if (!rq.root_only) {
    for (int c = 0; c < ct.count; ++c) {
      if (c == ct.cur.cell) continue;
      const CellEntry& e = cell(c);
      if (!(e.flags & kCellUsed) || !e.in_memory()) continue;
      if (rq.no_libs && e.library != root_library) continue;
      w.write_structure(c);
    }
  }
  w.put(w.out.empty(gs::ENDLIB));
  // Fills the file up to whole 2048-byte blocks, the traditional Stream tape block.
  w.out.pad_to_multiple(2048);
  set_busy_cursor(0);
  // The output path is journaled only once the commit has succeeded.
  if (!w.out.commit()) error("Error writing to file: %s", path.c_str());
  journal_append("Output => %s", path.c_str());
  if (rq.rounded == 1) journal_append("\n! 1 coordinate rounded to the Stream data base unit");
  if (rq.rounded > 1) journal_append("\n! %ld coordinates rounded to the Stream data base unit", rq.rounded);
  clear_undo();
}

}  // namespace editor::db
