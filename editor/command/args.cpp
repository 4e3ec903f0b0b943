/*
 * Turns scanner tokens into the checked values that command handlers ask for. The readers have the
 * scanner fill the shared sc, then test its token class and take the value from it. A mismatch
 * goes to error(), which throws, so the code after a failed check does not run. Readers that probe
 * for an optional item set sc.push_back, and the next reader then sees the same token. Typed
 * coordinates are scaled by util.div and y changes sign on the way to database units, while
 * digitised points are used as the display hook delivers them.
 */
#include "editor/command/args.h"

#include <cmath>
#include <cstring>

#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/display_hooks.h"
#include "editor/command/hooks.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"

namespace editor {

ArgState args;
// Zeroing the table makes every property name an empty string, which the name lookup treats as an
// unused slot.
void reset_args() {
  args.limit = 250000000;
  std::memset(args.property_names, 0, sizeof args.property_names);
}

namespace {

// One row per name type, indexed by the type number: the word used in messages and the longest
// name accepted. Row 0 is a placeholder that the accessors below never return.
struct NameTypeInfo {
  const char* text;
  int max;
};
const NameTypeInfo kNameTypes[] = {
    {"", 0},          {"File", 516},        {"CIF layer", 4}, {"Layer", 8},        {"Cell", 32},
    {"Plotter", 32},  {"Menu", 32},         {"Pattern file", 32}, {"Size", 8},     {"Stipple file", 32},
    {"Keyword", 32},  {"Data_type", 8},     {"Plot file", 516}, {"Rules file", 516}, {"Property", 8},
    {"Macro", 48},    {"Macro", 48},        {"Color", 15},    {"Label", 32},       {"List", 16},
    {"Item", 16},     {"Shell", 16},        {"Name", 513},    {"Name", 513},       {"Name", 513}};

bool is_number(int c) { return c == kInteger || c == kReal; }

// Database units per user unit, as a double so that scaling does not truncate.
double user_to_db() { return static_cast<double>(util.div); }

// Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3. Mirrored coordinates therefore
// stay mirrored after rounding, which a plain floor(v + 0.5) would not ensure.
int32_t round_half_away(double v) {
  return static_cast<int32_t>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

}  // namespace

// Types outside 1 to 24 fall back to 513 characters and the word "Name", so an unknown type cannot
// index past the table.
int name_type_max(int type) { return type >= 1 && type <= 24 ? kNameTypes[type].max : 513; }
const char* name_type_text(int type) { return type >= 1 && type <= 24 ? kNameTypes[type].text : "Name"; }

int32_t get_int_arg(int32_t min, int32_t max, const char* prompt) {
  xget_token(kEmptyTable, kKeyword, prompt);
  if (sc.token_class != kInteger) error("Expected integer");
  if (sc.int_value < min || sc.int_value > max) error("Value out of range [%d:%d]", min, max);
  return sc.int_value;
}

// A star selects the default, which is returned without a range check. Other tokens that are not
// integers are errors, unlike in the real-number version below.
int32_t get_int_arg_or_default(int32_t min, int32_t max, int32_t def, const char* prompt) {
  xget_token(kEmptyTable, kKeyword, prompt);
  if (sc.token_class == kStar) return def;
  if (sc.token_class != kInteger) error("Expected integer");
  if (sc.int_value < min || sc.int_value > max) error("Value out of range [%d:%d]", min, max);
  return sc.int_value;
}

namespace {
void check_real_range(double v, double min, double max) {
  // The small tolerance accepts a value typed exactly at a bound when the bound itself is inexact,
  // as happens when get_distance_arg divides database limits by util.div.
  if (v < min - 1e-9 || v > max + 1e-9)
    error("Value out of range [%.*f : %.*f]", util.decimals, min, util.decimals, max);
}
}  // namespace

double get_real_arg(double min, double max, const char* prompt) {
  xget_token(kEmptyTable, kKeyword, prompt);
  if (!is_number(sc.token_class)) error("Expected %s", prompt);
  check_real_range(sc.real_value, min, max);
  return sc.real_value;
}

// A star is consumed and gives the default. A token of another non-numeric class also gives the
// default but is pushed back, so the argument may simply be left out before a keyword or the end
// of the command.
double get_real_arg_or_default(double min, double max, double def, const char* prompt) {
  xget_token(kEmptyTable, kKeyword, prompt);
  if (sc.token_class == kStar) return def;
  if (!is_number(sc.token_class)) {
    sc.push_back = true;
    return def;
  }
  check_real_range(sc.real_value, min, max);
  return sc.real_value;
}

// The bounds and the result are in database units, but the user types user units. With util.div at
// 1000 and bounds 0 and 5000, the accepted input is 0 to 5, and 2.5 returns 2500.
int32_t get_distance_arg(int32_t min, int32_t max, const char* prompt) {
  double s = 1.0 / user_to_db();
  double v = get_real_arg(min * s, max * s, prompt);
  return round_half_away(v * user_to_db());
}

// Converts the number now in sc.real_value, so it must run before the next token is read. Axis 0
// is x, axis 1 is y with its sign reversed, and axis 2 is a difference whose sign is kept.
int32_t scanned_coordinate(int axis) {
  double v = sc.real_value * user_to_db();
  // A difference may span the whole drawing from one limit to the other, hence the doubled range.
  // The extra half unit admits values that still round to the limit itself.
  double lim = (axis == 2 ? 2.0 * args.limit : static_cast<double>(args.limit)) + 0.5;
  // Written as a negated "inside" test so that a NaN, which fails both comparisons, is rejected
  // too.
  if (!(v > -lim && v < lim)) error("Coordinate out of range");
  int32_t r = round_half_away(v);
  return axis == 1 ? -r : r;
}

// Returns false, with p untouched and the token pushed back, when no number comes next. Once an x
// has been read a y must follow, so half a pair is an error rather than a false result.
bool get_point_arg(Point& p) {
  xget_token(kEmptyTable, kKeyword, "");
  if (!is_number(sc.token_class)) {
    sc.push_back = true;
    return false;
  }
  p.x = scanned_coordinate(0);
  xget_token(kEmptyTable, kKeyword, "");
  if (!is_number(sc.token_class)) error("Unpaired coordinate");
  p.y = scanned_coordinate(1);
  return true;
}

// Reads a displacement as numbers or from the display. Mode 1 keeps only x, mode 2 only y, and
// modes 0 and 3 keep both. Four numbers are two points whose difference is taken: "1 2 4 6" in
// mode 0 gives dx 3 and dy 4, which at util.div 1000 returns (3000, -4000).
Point get_displacement_arg(int mode) {
  double v[4];
  int n = 0;
  for (; n < 4; ++n) {
    xget_token(kEmptyTable, kKeyword, "");
    if (!is_number(sc.token_class)) {
      sc.push_back = true;
      break;
    }
    v[n] = sc.real_value;
  }
  if (n == 0) {
    // Nothing was typed, so look at the pushed-back token again. Modes other than 3 accept only
    // the end of the command here, since anything else is a mistyped displacement rather than a
    // request to digitise.
    xget_token(kEmptyTable, kKeyword, "");
    if (sc.token_class != kEnd && mode != 3) error("Expected displacement or end of command");
    sc.push_back = true;
    if (display_hooks.digitise) {
      std::vector<Point> two;
      // Exactly two digitised points make a displacement. Their difference is returned directly,
      // without the scaling and sign change that typed values need.
      if (display_hooks.digitise(13, two, 0, mode == 1 || mode == 2 ? mode : 0) == 2)
        return Point{two[1].x - two[0].x, two[1].y - two[0].y};
    }
    check_interactive("Digitize in the graphics window");
    error("Expected displacement or end of command");
  }
  double dx = 0, dy = 0;
  if (n == 4) {
    dx = v[2] - v[0];
    dy = v[3] - v[1];
  } else if (mode == 1 && (n == 1 || n == 2)) {
    // With two numbers mode 1 uses the first and, further down, mode 2 uses the second, so a full
    // x y pair is accepted although one part is ignored. Three numbers fit no mode.
    dx = v[0];
  } else if (mode == 2 && n == 1) {
    dy = v[0];
  } else if (mode == 2 && n == 2) {
    dy = v[1];
  } else if ((mode == 0 || mode == 3) && n == 2) {
    dx = v[0];
    dy = v[1];
  } else {
    error("Incorrect coordinate count");
  }
  // Needed for the four-number form, which sets both differences whatever the mode.
  if (mode == 1) dy = 0;
  if (mode == 2) dx = 0;
  Point p;
  // scanned_coordinate takes its input from sc.real_value, so each difference is placed there in
  // turn. Axis 2 does not reverse the sign, hence the explicit minus for y.
  sc.real_value = dx;
  p.x = scanned_coordinate(2);
  sc.real_value = dy;
  p.y = -scanned_coordinate(2);
  return p;
}

// Swaps x and y separately, so a becomes the corner with the smaller values and b the one with the
// larger, whichever diagonal was given.
void order_box(Point& a, Point& b) {
  if (a.x > b.x) std::swap(a.x, b.x);
  if (a.y > b.y) std::swap(a.y, b.y);
}

namespace {

// The new segment lies on the line of the previous one.
bool collinear(const Point& a, const Point& b, const Point& c) {
  // The cross product of the two segments is zero when they are parallel, also when the second one
  // doubles back. The products are formed in 64 bits because two long segments would overflow 32.
  int64_t cross = static_cast<int64_t>(b.x - a.x) * (c.y - b.y) -
                  static_cast<int64_t>(b.y - a.y) * (c.x - b.x);
  return cross == 0;
}

}  // namespace

// Fills pts with the coordinates of one figure and returns their count, in database units. A
// negative kind means typed points are offsets from the first point that pts holds on entry, or
// from (0,0) if it is empty. Numbers take the typed path; the end of the command starts digitising
// instead.
int get_coordinates_arg(int kind, std::vector<Point>& pts, bool zero_area_check) {
  bool offset = kind < 0;
  // Must be saved before pts is cleared below.
  Point origin = pts.empty() ? Point{} : pts[0];
  if (offset) kind = -kind;
  int min = 1, max = 1;
  switch (kind) {
    case kBox: min = max = 2; break;
    case kPolygon: min = 3; max = 200; break;
    case kWire: case kLine: min = 2; max = 200; break;
    default: break;
  }
  pts.clear();
  // The layer and half width serve a single request. Both hook fields are zeroed here even if the
  // points turn out to be typed, so they cannot leak into a later figure.
  int layer = kind == kWire || kind == kPolygon || (kind >= 8 && kind <= 11) ? display_hooks.figure_layer : 0;
  int32_t half_width = kind == kWire || kind == 9 ? display_hooks.figure_half_width : 0;
  display_hooks.figure_layer = 0;
  display_hooks.figure_half_width = 0;
  xget_token(kEmptyTable, kKeyword, "");
  if (!is_number(sc.token_class)) {
    if (offset) error("Expected coordinate pair.  Cannot use mouse to enter offset coordinates.");
    if (sc.token_class != kEnd) error("Expected coordinate or end of command");
    sc.push_back = true;
    if (display_hooks.digitise) {
      int n = display_hooks.digitise(kind, pts, layer, half_width);
      if (n > 0) return n;
    }
    check_interactive("Digitize in the graphics window");
    error("Expected coordinate or end of command");
  }
  // The first number was only a probe; get_point_arg has to read it again as an x.
  sc.push_back = true;
  int typed = 0;
  Point p;
  // The size test comes first, so once the list is full no further token is taken. typed also
  // counts points that are merged away, which later tells too little input from a degenerate
  // figure.
  while (static_cast<int>(pts.size()) < max && get_point_arg(p)) {
    ++typed;
    if (offset) {
      p.x += origin.x;
      p.y += origin.y;
    }
    if ((kind == kPolygon || kind == kWire || kind == kLine) && !pts.empty() &&
        pts.back().x == p.x && pts.back().y == p.y)
      continue;
    // Extends the previous segment instead of adding a point on the same line: (0,0), (5,0),
    // (10,0) is stored as (0,0), (10,0). Lines are left out of this step and keep their
    // intermediate points.
    if ((kind == kPolygon || kind == kWire) && pts.size() >= 2 &&
        collinear(pts[pts.size() - 2], pts.back(), p)) {
      pts.back() = p;
      continue;
    }
    pts.push_back(p);
  }
  if (static_cast<int>(pts.size()) < min) {
    // Too few points typed is an ordinary error. Enough typed but too few left means they
    // coincided or lay on one line, which is reported as a soft error through the leading "^".
    if (typed < min) error("Expected coordinate");
    error("^Component has (near) zero area");
  }
  xget_token(kEmptyTable, kKeyword, "");
  if (is_number(sc.token_class)) error("Too many coordinates");
  sc.push_back = true;
  if (kind == kBox) {
    order_box(pts[0], pts[1]);
    if (zero_area_check && (pts[0].x == pts[1].x || pts[0].y == pts[1].y)) error("^Box has zero area");
  } else if (kind == kPolygon) {
    // A full list has no room for the closing point unless the last point
    // typed already closes the polygon.
    if (static_cast<int>(pts.size()) == max && (pts.back().x != pts[0].x || pts.back().y != pts[0].y))
      error("Too many coordinates");
    // The loop could not check the corner where the outline closes, so both neighbours of the seam
    // are tested here. A last point equal to the first also counts as collinear and is dropped, so
    // a polygon typed closed and one typed open end up the same.
    if (pts.size() >= 3 && collinear(pts[pts.size() - 2], pts.back(), pts[0])) pts.pop_back();
    if (pts.size() >= 3 && collinear(pts.back(), pts[0], pts[1])) pts.erase(pts.begin());
    if (pts.size() < 3) error("^Polygon has zero area");
    // Closing comes after the trimming, because the first point may have been erased. A
    // four-cornered polygon therefore returns 5 points.
    pts.push_back(pts[0]);
  } else if (kind == kWire && pts.size() < 2) {
    error("^Bad coordinates in wire or line");
  }
  return static_cast<int>(pts.size());
}

// Returns the length of the name left in sc.name_text, or 0 when none was given. The end of the
// command gives 0 whatever the flags, so callers that need a name must test for it. A star or an
// empty name gives 0 only where the flags allow it.
int get_typed_name_arg(int flags, int type, const char* prompt, const char* message) {
  xget_token(kEmptyTable, type, prompt);
  int c = sc.token_class;
  if (c == kEnd) return 0;
  if (c == kStar) {
    if (flags & kNameOptional) return 0;
    error("Expected %s ", message);
  }
  if (c != kName && c != kString) error("Expected %s", message);
  int n = normalize_name(sc.name_text);
  sc.name_len = n;
  if (n == 0) {
    if ((flags & kNameOptional) || (c == kString && (flags & kEmptyQuotedOk))) return 0;
    error("Expected %s ", message);
  }
  if (n > name_type_max(type)) error("%s name more than %d characters long", name_type_text(type), name_type_max(type));
  // Besides the limit on the whole path, the bare file name may have at most 32 characters. For
  // "C:\work\chip.gds" only "chip" counts; the test is skipped when the full text is already short
  // enough.
  if (type == kFileName && n > 32) {
    std::string_view s(sc.name_text, static_cast<size_t>(n));
    size_t b = s.find_last_of(":\\/");
    std::string_view last = b == std::string_view::npos ? s : s.substr(b + 1);
    size_t d = last.rfind('.');
    if (d != std::string_view::npos) last = last.substr(0, d);
    if (last.size() > 32) error("File name (without path or extension) is more than 32 characters long");
  }
  return n;
}

int get_name_arg(int flags, int type, const char* prompt) {
  // The prompt's marks ("~" optional, "*" empty answer allowed) are not part
  // of the name of what was expected.
  const char* message = prompt;
  while (*message == '~' || *message == '*') ++message;
  return get_typed_name_arg(flags, type, prompt, message);
}

// Reads a name pattern; with no answer it is "*". At most one star is accepted, so "A*B" passes
// and "*A*" is an error.
std::string get_match_arg(int flags, const char* what) {
  std::string prompt = strprintf("~%s name", what);
  // The message skips the "~" that the prompt carries as its optional mark.
  int n = get_typed_name_arg(flags | kNameOptional, kMacroPattern, prompt.c_str(), prompt.c_str() + 1);
  std::string pat = n ? std::string(sc.name_text, static_cast<size_t>(n)) : "*";
  size_t stars = 0;
  for (char c : pat) stars += c == '*';
  if (stars > 1) error("Match string can only contain one wild '*'");
  return pat;
}

namespace {

// Shared reader for things known by number or by name. Returns 0 to max, or -1 when the command
// ends and kNameOptional is set. Kind 0 searches the property names in args; other kinds go to
// match_name.
int numbered_or_named(int flags, const char* prompt, int max, int kind, const char* range_msg,
                      const char* unused_msg) {
  xget_token(kEmptyTable, kLayerNameType, prompt);
  if (sc.token_class == kEnd && (flags & kNameOptional)) return -1;
  if (sc.token_class == kInteger) {
    if (sc.int_value < 0 || sc.int_value > max) error(range_msg, max);
    return sc.int_value;
  }
  if (sc.token_class != kName && sc.token_class != kString) error("Expected %s", prompt);
  if (kind == 0) {  // property names
    normalize_name(sc.name_text);
    // The lowest matching number wins. An empty name is excluded because it would equal every
    // unused slot.
    for (int i = 0; i < 256; ++i)
      if (std::strcmp(args.property_names[i], sc.name_text) == 0 && sc.name_text[0]) return i;
    error("%s", unused_msg);
  }
  int n = match_name(sc.name_text, kind);
  if (n < 0) {
    // Only the color message has a place for the name; the others are passed as plain text.
    if (kind == kColorName) error(unused_msg, sc.name_text);
    error("%s", unused_msg);
  }
  return n;
}

}  // namespace

int get_layer_arg(int flags, const char* prompt) {
  return numbered_or_named(flags, prompt, 255, kLayerName, "Layer number out of range [0:%d]",
                           "Layer name not in use");
}

int get_data_type_arg(int flags, const char* prompt) {
  return numbered_or_named(flags, prompt, 255, kDataTypeName, "Data_type number out of range [0:%d]",
                           "Data_type name not in use");
}

int get_color_arg(const char* prompt) {
  return numbered_or_named(0, prompt, 15, kColorName, "Color number out of range [0:%d]",
                           "Color name '%s' not in use");
}

int get_property_arg(int flags, const char* prompt) {
  return numbered_or_named(flags, prompt, 255, 0, "Property number out of range [0:%d]",
                           "Property name not in use");
}

// Returns a sum of flags: 8 for L, 4 for R, 1 for B, 2 for T, and nothing for C. "BL" gives 9,
// "TR" gives 6 and "CC" gives 0.
int get_justification_arg() {
  static const char* const kText = "text justification code (BL BC BR CL CC CR TL TC or TR)";
  xget_token(kEmptyTable, kKeywordName, kText);
  if (sc.token_class != kWord && sc.token_class != kName) error("Expected %s", kText);
  if (sc.name_len != 2) error("Expected %s", kText);
  char a = sc.name_text[0], b = sc.name_text[1];
  auto horiz = [](char c) { return c == 'L' ? 8 : c == 'R' ? 4 : c == 'C' ? 0 : -1; };
  auto vert = [](char c) { return c == 'B' ? 1 : c == 'T' ? 2 : c == 'C' ? 0 : -1; };
  int h = horiz(a), v = vert(b);
  // C is valid on both axes, so the letters are tried as a pair and then swapped as a pair. "CL"
  // fails at first because L is not vertical; swapped, it gives 8.
  if (h < 0 || v < 0) {  // written the other way round
    h = horiz(b);
    v = vert(a);
  }
  if (h < 0 || v < 0) error("Expected %s", kText);
  return h + v;
}

// The returned code differs from the typed one: 0 becomes 1 and 2 becomes 0. A typed 1 lies inside
// the range check and has to be refused separately.
int get_wire_type_arg() {
  int v = get_int_arg(0, 2, "wire type (0 for flush ends or 2 for extended ends)");
  if (v == 1) error("Expected wire type (0 for flush ends or 2 for extended ends)");
  return v == 0 ? 1 : 0;
}

bool get_yes_no_arg(const char* prompt) {
  int t = xget_keyword(kOnOffTable, kKeyword, prompt);
  if (sc.token_class == kWord && t == 1) return true;
  if (sc.token_class == kWord && t == 2) return false;
  // No return follows because error() always throws.
  error("Expected YES/ON/ENABLED or NO/OFF/DISABLED keyword");
}

void expect_end_of_command() {
  xget_token(kEmptyTable, kKeyword, "");
  if (sc.token_class != kEnd) error("Expected end of command");
}

}  // namespace editor
