/*
 * Carries out the ADD command: reads a component type and its keywords from the scanner, takes the
 * points, builds one Component and stores it, writing the command to the journal as it goes.
 * Circles, arcs, rings and sectors are first turned into vertices round the origin by
 * polygonise_circle, then moved to the given point and stored as polygons, or for an arc as a
 * wire. exec_add_cmd works in a fixed order: keywords, defaults, points, record, cell table,
 * store. The width default waits for the end of the keywords, since it depends on the layer.
 * Stored y is the negated user y.
 */
#include "editor/database/add.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/display_hooks.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "editor/database/cellio.h"
#include "editor/database/celltab.h"
#include "editor/database/editops.h"
#include "editor/database/layers.h"
#include "editor/database/pack.h"
#include "editor/database/settings.h"
#include "editor/database/store.h"

namespace editor::db {

namespace cf = formats::cellfile;

namespace {

// Codes 2 to 5 and 7 go into the record unchanged as its type; 8 to 11 exist only in this command
// and are stored as polygons or wires. ROUND and CIRCLE share a code.
const KeywordTable kTypes = {{1, "BOX"},     {2, "POLYGON"}, {3, "WIRE"}, {4, "LINE"},
                             {5, "CELL"},    {6, "TEXT"},    {7, "ARRAY"}, {8, "ROUND"},
                             {8, "CIRCLE"},  {9, "ARC"},     {10, "RING"}, {11, "SECTOR"}};
const char* const kTypeNames[] = {"",     "BOX",   "POLYGON", "WIRE", "LINE", "CELL",
                                  "TEXT", "ARRAY", "CIRCLE",  "ARC",  "RING", "SECTOR"};

// Keywords; a component type word met among them is out of order.
const KeywordTable kAddKeywords = {
    {1, "LAYER"},   {2, "AT"},          {3, "DATA_TYPE"},     {4, "WIDTH"},   {5, "SIZE"},
    {6, "R"},       {7, "MX"},          {8, "MY"},            {9, "VERTICAL"}, {10, "HORIZONTAL"},
    {11, "N"},      {12, "STEP"},       {13, "RADIUS"},       {13, "RADII"},  {14, "N_SIDES"},
    {15, "JUSTIFICATION"}, {16, "TYPE"}, {17, "ANGLES"},      {18, "TAG"},    {19, "QSTEP"},
    {20, "A_SIDES"}, {21, "ID"},        {22, "PROPERTY"},     {23, "SELECT"}, {24, "OFFSET"},
    {101, "BOX"},   {102, "POLYGON"},   {103, "WIRE"},        {104, "LINE"},  {105, "CELL"},
    {106, "TEXT"},  {107, "ARRAY"},     {108, "ROUND"},       {108, "CIRCLE"}, {109, "ARC"},
    {110, "RING"},  {111, "SECTOR"}};

// Indexed by type code. The values keep a figure within the 200 vertices tested before the record
// is built: a circle of n sides needs n + 1 points, an arc n + 2, a sector n + 4. A ring takes
// both its counts plus 3, and these may add up to 195 at most.
constexpr int kLargestSides[] = {0, 0, 0, 0, 0, 0, 0, 0, 199, 197, 96, 195};

bool layered(int t) { return t != 5 && t != 7; }

// Which types a keyword applies to (bit per type 1-11).
unsigned applies(int k) {
  auto b = [](std::initializer_list<int> ts) {
    unsigned m = 0;
    for (int t : ts) m |= 1u << t;
    return m;
  };
  switch (k) {
    case 1: case 3: return b({1, 2, 3, 4, 6, 8, 9, 10, 11});
    case 4: case 16: return b({3, 9});
    case 5: case 9: case 10: case 15: return b({6});
    case 6: case 7: case 8: return b({5, 6, 7});
    case 11: case 12: case 19: return b({7});
    case 13: case 14: case 20: return b({8, 9, 10, 11});
    case 17: return b({9, 11});
    default: return ~0u;
  }
}

// Halves go away from zero on both sides, 2.5 to 3 and -2.5 to -3, so that a figure round the
// origin stays symmetric.
int32_t round_away(double v) { return int32_t(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

std::string data_type_text(int n) {
  if (n >= 0 && n < 256 && names.data_type[n][0]) return names.data_type[n];
  return int_text(n);
}

}  // namespace

// ---- circles --------------------------------------------------------------------------

const char* normalise_angles(double& a, double& b, double& span) {
  // Both angles are brought into one turn, then b is raised by full turns until it is not below a:
  // 350 and 10 become 350 and 370 with a span of 20. Angles a full turn apart, such as 0 and 360,
  // end with span 0 and get the first message.
  a = std::fmod(a, 360.0);
  if (a < 0) a += 360.0;
  b = std::fmod(b, 360.0);
  if (b < 0) b += 360.0;
  while (b < a) b += 360.0;
  while (b >= a + 360.0) b -= 360.0;
  span = b - a;
  if (span < 0.001) return "ARC or SECTOR must subtend at least 0.001 degrees";
  if (span > 359.999) return "ARC or SECTOR cannot be a full circle";
  return nullptr;
}

const char* check_side_lengths(const std::vector<Pt>& p) {
  for (size_t i = 0; i + 2 < p.size(); ++i) {
    // Cross product of two successive sides. It is zero when a side has shrunk to a point or two
    // sides run in line, as happens when the grid is coarse for the radius.
    int64_t c = int64_t(p[i + 1].x - p[i].x) * (p[i + 2].y - p[i + 1].y) -
                int64_t(p[i + 1].y - p[i].y) * (p[i + 2].x - p[i + 1].x);
    if (c == 0) return "Radius too small -- change N_SIDES ?";
  }
  return nullptr;
}

namespace {

Pt on_circle(double R, double angle, int32_t g) {
  return {int32_t(int64_t(round_away(R * std::sin(angle))) * g), int32_t(int64_t(round_away(R * std::cos(angle))) * g)};
}

// Vertices of a full circle; with on_axis the first vertex lies on the
// axis (for the keyhole of a ring).
std::vector<Pt> full_circle(int32_t r, int n, int32_t g, bool on_axis) {
  double e = M_PI / n;
  // e is half the angle of a side. Dividing by cos(e) puts the middles of the sides, not the
  // corners, on the circle: radius 100 with 4 sides and grid 1 gives corners at (100,100),
  // (100,-100) and so on. R is in grid steps, which on_circle rounds before scaling back.
  double R = r / (std::cos(e) * g);
  std::vector<Pt> v;
  for (int i = 1; i <= n; ++i) v.push_back(on_circle(R, on_axis ? 2 * (i - 1) * e : (2 * i - 1) * e, g));
  return v;
}

}  // namespace

// The grid that circles, arcs, rings and sectors are built on: the snap
// step while the resolution is HARD, else the database unit.
static int32_t circle_grid() { return settings.resolution_hard ? std::max<int32_t>(1, settings.snap_step) : 1; }

const char* polygonise_circle(const CircleSpec& s, std::vector<Pt>& out) {
  out.clear();
  int32_t g = std::max<int32_t>(1, s.grid);
  if (s.kind == kCircle) {
    out = full_circle(s.radius, s.sides, g, false);
    out.push_back(out[0]);
  } else if (s.kind == kRing) {
    std::vector<Pt> o = full_circle(s.radius, s.sides, g, true);
    std::vector<Pt> i = full_circle(s.inner, s.inner_sides, g, true);
    out = o;
    // The ring becomes one closed outline: round the outer circle, across to the inner, round that
    // the other way and back over the same cut. Both first vertices have x = 0, so the cut runs
    // straight along the axis.
    out.push_back(o[0]);
    out.push_back(i[0]);
    for (size_t k = i.size(); k-- > 1;) out.push_back(i[k]);
    out.push_back(i[0]);
    out.push_back(o[0]);
  } else {
    int n = s.arc_sides;
    double span = s.span * M_PI / 180.0;
    double e = span / (2.0 * n);
    double R = s.radius / (std::cos(e) * g);
    double a = s.initial * M_PI / 180.0;
    // Stored y is negated, so angle 0 points up for the user and angles grow towards positive x.
    auto at = [&](double r, double ang) {
      return Pt{int32_t(int64_t(round_away(r * std::sin(ang))) * g),
                int32_t(-int64_t(round_away(r * std::cos(ang))) * g)};
    };
    // With n = 2 and a span of 90 degrees e is 22.5, and the angles run a - 22.5, a + 22.5, a +
    // 67.5, a + 112.5. The first and last are then replaced, which leaves n - 1 whole sides with a
    // half side at each end.
    for (int k = 1; k <= n + 2; ++k) out.push_back(at(R, a - 3 * e + 2 * k * e));
    // The ends lie on the circle at the given angles.
    out.front() = at(R * std::cos(e), a);
    out.back() = at(R * std::cos(e), a + span);
    if (s.kind == kSector) {
      out.push_back({0, 0});
      out.push_back(out[0]);
    }
  }
  const std::vector<Pt> open(out.begin(), out.end() - (s.kind == kArc ? 0 : 1));
  if (s.kind != kArc) {
    // The closed list is checked round its closing point too.
    std::vector<Pt> round = open;
    round.push_back(open[0]);
    round.push_back(open[1]);
    return check_side_lengths(round);
  }
  return check_side_lengths(open);
}

Pt box_justify_point(int j, const int32_t b[4]) {
  // Bits 8 and 4 choose left and right, 1 and 2 bottom and top, and an axis with no bit set takes
  // the middle. For the box 0,0,60,20 code 9 gives (0,20) and 0 gives (30,10).
  Pt p{int32_t((int64_t(b[0]) + b[2]) / 2), int32_t((int64_t(b[1]) + b[3]) / 2)};
  if (j & 8) p.x = b[0];
  else if (j & 4) p.x = b[2];
  // Stored y is negated: the user's bottom is the larger stored y.
  if (j & 1) p.y = b[3];
  else if (j & 2) p.y = b[1];
  return p;
}

// ---- ADD --------------------------------------------------------------------------------

void exec_add_cmd() {
  int type = xget_keyword(kTypes, kKeyword, "component type");
  if (sc.token_class != kWord || type <= 0) error("Expected component type keyword");
  const char* tname = kTypeNames[type];
  Component c;
  int cell_no = -1;
  if (type == 5 || type == 7) {
    int n = get_name_arg(0, kCellName, "cell name");
    std::string name(sc.name_text, size_t(n));
    cell_no = find_cell(name);
    // Placing a cell inside itself, directly or through another cell, would make the nesting
    // endless.
    if (cell_no >= 0 && (cell(cell_no).flags & level_bit(ct.level)))
      error("Nesting error -- Cell %s is (or contains a cell) being edited.", name.c_str());
    if (cell_no < 0) {
      cell_no = load_placed_cell(name);
    } else if (!cell(cell_no).in_memory() && (cell(cell_no).flags & kCellNotLoaded) && find_cell_file(name) >= 0) {
      reload_placed_cell(cell_no);
    }
    journal_append("ADD  %s=", tname);
    journal_quoted('"', name);
    journal_append("  ID=%d", store.level_ids + 1);
  } else if (type == 6) {
    journal_append("ADD TEXT ");
    if (!read_quoted_strings(c.text, "\"text\"", 512, "Text string more than %d characters long", !use.lower_case,
                             " "))
      error("Expected \"text\"");
    if (c.text.find_first_not_of(" \r") == std::string::npos) error("Blank string");
  } else {
    journal_append("ADD %s", tname);
  }

  // Keywords.
  int layer = lt.current, data_type = 0;
  // -1 means not given. A later keyword may still change the layer, so the default is taken only
  // after the loop.
  int32_t width = -1, size = -1;
  int orientation = 0, just = use.justification;
  int wire_type = type == 9 ? use.arc_type : use.wire_type;
  bool have_n = false, have_step = false, have_radius = false, have_angles = false, have_offset = false;
  int32_t nx = 1, ny = 1;
  Pt step, offset;
  int32_t radius = 0, inner = 0;
  int sides = 0, inner_sides = 0, a_sides = 0;
  double a0 = 0, a1 = 0;
  int32_t tag = 0;
  std::vector<uint8_t> props;
  for (;;) {
    int k = xget_keyword(kAddKeywords, kKeyword, "");
    int cl = sc.token_class;
    if (cl == kEnd || cl == kInteger || cl == kReal) {
      // A number is the first coordinate given without AT, and the end means that none were typed.
      // The token is put back for the coordinate reader further on.
      sc.push_back = true;
      break;
    }
    if (cl != kWord) error("Expected keyword");
    if (k <= 0) error("Unrecognizable keyword");
    if (k > 100) {
      if (k - 100 == type) error("Component type keyword out of order");
      error("Keyword does not apply to component type %s", tname);
    }
    if (!(applies(k) & (1u << type))) error("Keyword %s does not apply to component type %s", sc.keyword_text, tname);
    if (k == 2) break;
    switch (k) {
      case 1:
        layer = get_layer_arg(0, "layer name or number");
        if (layer == 0) error("Cannot add to layer 0");
        break;
      case 3: data_type = get_data_type_arg(0, "data_type name or number"); break;
      case 4:
        width = get_distance_arg(2, 10000000, "wire width");
        // The record holds half the width, so an odd width such as 7 would come back as 6.
        if (width % 2) error("Wire width must be an even number of data base units");
        break;
      case 5: size = get_distance_arg(1, 10000000, "text size"); break;
      case 6: {
        int r = get_int_arg(-3, 3, "rotation code");
        // A negative code counts the other way round: -1 becomes 3. The turn is composed with what
        // earlier keywords gave, not put in its place, and the journal gets the code as 0 to 3.
        int q = r < 0 ? r + 4 : r;
        orientation = compose_orientation(orientation, q);
        journal_append("  R%d", q);
        break;
      }
      case 7: case 8:
        orientation = compose_orientation(orientation, k == 7 ? 6 : 4);
        journal_append("  %s", k == 7 ? "MX" : "MY");
        break;
      case 9:
        orientation = compose_orientation(orientation, 1);
        journal_append("  VERTICAL");
        break;
      case 10: journal_append("  HORIZONTAL"); break;
      case 11:
        nx = get_int_arg(0, 32767, "NX = number of columns");
        ny = get_int_arg(0, 32767, "NY = number of rows");
        if (nx == 0) nx = 1;
        if (ny == 0) ny = 1;
        have_n = true;
        journal_append("   N=(%d,%d)", nx, ny);
        break;
      case 12: {
        if (!have_n) error("Keyword out of order -- N=(nx,ny) must precede STEP keyword");
        // Dividing the drawing range by the count keeps nx times the step inside it; N has already
        // been raised to at least 1, so the division is defined. Several columns need a step of at
        // least 1, while a lone column accepts a negative one too, which is then stored as 0.
        int32_t bx = int32_t(2LL * kDrawingLimit / nx), by = int32_t(2LL * kDrawingLimit / ny);
        int32_t sx = get_distance_arg(nx > 1 ? 1 : -bx, bx, "X-step");
        int32_t sy = get_distance_arg(ny > 1 ? 1 : -by, by, "Y-step");
        step = {nx > 1 ? sx : 0, ny > 1 ? -sy : 0};
        have_step = true;
        journal_label_coord("  STEP=", step.x, step.y);
        break;
      }
      case 13: {
        const int32_t g = circle_grid();
        // An arc's radius must exceed half its width, so that the inner edge does not fold over
        // the centre: on grid 1 a width of 10 asks for 6 or more. The test uses the width or layer
        // read so far.
        int32_t lo = std::max<int32_t>(type == 9 ? (width >= 0 ? width / 2 : lt.layers[layer].half_width) + 1 : 1, g);
        if (type == 10) {
          inner = get_distance_arg(lo, 225000000, "inner radius");
          radius = get_distance_arg(inner + g, 225000000, "outer radius");
        } else {
          radius = get_distance_arg(lo, 225000000, "radius");
        }
        have_radius = true;
        break;
      }
      case 14:
        sides = get_int_arg(3, kLargestSides[type], "the number of sides used to approximate a full circle");
        if (type == 10) {
          // The first count is for the inner circle, and the outer may use what is left of 195:
          // after 96 inner sides, up to 99.
          inner_sides = sides;
          if (195 - inner_sides < 3) error("Value out of range [%d:%d]", 3, 195 - inner_sides);
          sides = get_int_arg(3, 195 - inner_sides, "the number of sides used to approximate a full circle");
        }
        break;
      case 15: just = get_justification_arg(); break;
      case 16: wire_type = get_wire_type_arg(); break;
      case 17:
        a0 = get_real_arg(-720, 720, "initial angle");
        a1 = get_real_arg(-720, 720, "final angle");
        have_angles = true;
        break;
      case 18: {
        tag = get_int_arg(0, 100000, "tag");
        journal_append("  TAG=%d", tag);
        break;
      }
      case 19: error("QSTEP keyword not implemented");
      case 20:
        if (type == 10) error("Keyword %s does not apply to component type %s", sc.keyword_text, tname);
        a_sides = get_int_arg(2, kLargestSides[type], "the number of full sides used to approximate the arc");
        break;
      case 21:
        xget_token(kEmptyTable, kKeyword, "ID number");
        if (sc.token_class != kInteger) error("Expected ID number");
        break;
      case 22: {
        PropertyEntry p;
        journal_append("  ");
        if (read_property_value(p)) add_property(props, p, type > 7 ? (type == 9 ? 3 : 2) : type);
        break;
      }
      case 23:
        xget_token(kEmptyTable, kKeyword, "select code (which will be ignored)");
        if (sc.token_class != kString) error("Expected \"select code\" (in quotes)");
        break;
      case 24: {
        editor::Point p;
        if (!get_point_arg(p)) error("Expected coordinate pair.  Cannot use mouse to enter offset coordinates.");
        offset = {p.x, p.y};
        have_offset = true;
        break;
      }
      default: error("Unrecognizable keyword");
    }
  }

  // Defaults and their journal.
  if (layered(type)) {
    if (layer == 0) error("Cannot add to layer 0");
    journal_append("  LAYER=%s", layer_text(layer).c_str());
    if (data_type != 0) journal_append("  DATA_TYPE=%s", data_type_text(data_type).c_str());
    journal_append("  ID=%d", store.level_ids + 1);
  }
  if (width < 0) width = 2 * lt.layers[layer].half_width;
  if (type == 3 || type == 9) {
    journal_append("  TYPE=%d", wire_type == 0 ? 2 : 0);
    journal_number("  WIDTH=", width);
  }
  CircleSpec cs;
  if (type >= 8) {
    cs.kind = type;
    cs.grid = circle_grid();
    if (!have_radius) error("radius not defined");
    int largest = kLargestSides[type];
    if (type == 10) {
      if (!inner_sides) {
        if (use.n_sides > 96) error("Default value of N_SIDES=%d out of range [3:%d] for %s", use.n_sides, 96, tname);
        inner_sides = use.n_sides;
        sides = std::min(use.n_sides, 195 - inner_sides);
      }
      journal_append("  N_SIDES=%d,%d", inner_sides, sides);
      journal_number("  RADII=", inner);
      journal_number(",", radius);
    } else {
      // Noted before the defaults are filled in, so that an arc or sector given by A_SIDES is
      // journaled that way too.
      bool only_a = a_sides && !sides;
      if (!sides && !a_sides) {
        if (use.n_sides > largest)
          error("Default value of N_SIDES=%d out of range [3:%d] for %s", use.n_sides, largest, tname);
        sides = use.n_sides;
      }
      if (type == 9 || type == 11) {
        if (!have_angles) error("Initial and final angles not defined");
        if (const char* m = normalise_angles(a0, a1, cs.span)) error("%s", m);
        if (!a_sides) {
          // The arc gets its share of the full circle: 32 sides over 90 degrees make 8, with 2 as
          // the least.
          a_sides = std::max(2, int(std::lround(cs.span * sides / 360.0)));
          if (a_sides > largest) error("%s has more than %d sides", tname, largest);
        }
        // At 120 degrees a side the corners already lie at 1 / cos(60) = 2 times the radius, and
        // beyond that they shoot outwards. An arc of 300 degrees with 2 sides, 150 each, is
        // refused.
        if (cs.span / a_sides >= 120.0001) error("1 side of %s subtends more than 120 degrees", tname);
      }
      if (only_a) journal_append("  A_SIDES=%d", a_sides);
      else journal_append("  N_SIDES=%d", sides);
      journal_number("  RADIUS=", radius);
      if (type == 9 || type == 11) {
        journal_real("  ANGLES=%.8f", a0);
        journal_real(",%.8f", a1);
      }
    }
    cs.sides = sides;
    cs.inner_sides = inner_sides;
    cs.arc_sides = a_sides;
    cs.radius = radius;
    cs.inner = inner;
    cs.initial = a0;
  }
  int32_t text_w = 0, text_h = 0;
  if (type == 6) {
    journal_append("  JUST=%s", justification_name(just));
    if (size < 0) size = width;
    if (size < 2) size = 2;
    size += size & 1;
    journal_number("  SIZE =", size);
    size_t longest = 0, lines = 1, run = 0;
    for (char ch : c.text) {
      if (ch == '\r') {
        ++lines;
        run = 0;
      } else {
        longest = std::max(longest, ++run);
      }
    }
    if (int64_t(size) >= 250000000 / int64_t(longest + 1)) error("Text area too large");
    // A character is three quarters of the size wide, and the total goes up to an even number: 5
    // characters of size 10 give 37.5, so 38. The gap between lines is about a quarter of the
    // size, here 4, so two lines are 10 + 4 + 10 = 24 high. Even sums let a centred text be halved
    // exactly.
    text_w = int32_t(((int64_t(longest) * size + 1) * 3 / 4 + 1) & ~int64_t(1));
    int32_t gap = (size + 3) / 4;
    gap += gap & 1;
    text_h = int32_t((int64_t(size) + gap) * int64_t(lines) - gap);
  }
  if (type == 7) {
    if (!have_n) error("Array size (N=(nx,ny)) not defined");
    const CellEntry& e = cell(cell_no);
    if (!have_step) {
      // Without STEP the copies touch: the step is the width and height of the cell's box, with y
      // negative because stored y is negated.
      step = {nx > 1 ? e.box[2] - e.box[0] : 0, ny > 1 ? -(e.box[3] - e.box[1]) : 0};
      journal_label_coord("  STEP=", step.x, step.y);
    }
  }

  // The points.
  reset_change_chains();
  std::vector<editor::Point> pts;
  int kind = type == 1 ? kBox : type == 2 ? kPolygon : type == 3 ? kWire : type == 4 ? kLine : kPosition;
  if (have_offset && kind != kPosition) pts.push_back({offset.x, offset.y});
  // A polygon, wire, circle, arc, ring or sector digitised with the mouse
  // is sketched in its layer's colour, a wire or an arc at its width.
  display_hooks.figure_layer = kind == kWire || kind == kPolygon || type >= 8 ? layer : 0;
  display_hooks.figure_half_width = kind == kWire || type == 9 ? width / 2 : 0;
  // A circle, text, cell or array placed at a digitised point is dragged
  // along with the pointer: the figure, or its box, as placed at the point.
  std::vector<Pt> circle;
  // Looks one token ahead and puts it back. An end here means that no coordinates were typed and
  // they are to be digitised.
  xget_token(kEmptyTable, kKeyword, "");
  bool digitised = sc.token_class == kEnd;
  sc.push_back = true;
  // Built before the pointer is used, so that a radius too small for its sides is reported before
  // a point is asked for. With typed coordinates it is built later, for the record.
  if (type >= 8 && digitised)
    if (const char* m = polygonise_circle(cs, circle)) error("%s", m);
  struct DraggedOutline {
    // The destructor clears the outline however the function is left, by return or by an
    // exception, so no later command drags it.
    ~DraggedOutline() { display_hooks.moved_outline.clear(); }
  } dragged;
  if (type >= 5 && !have_offset && digitised) {
    std::vector<editor::Point> outline;
    if (type >= 8) {
      for (const Pt& q : circle) outline.push_back({q.x, q.y});
    } else {
      int32_t b[4] = {0, 0, 0, 0};
      if (type == 6) {
        int32_t tb[4] = {0, 0, text_w, text_h};
        Pt j = box_justify_point(just, tb);
        int32_t m[4] = {-j.x, -j.y, text_w - j.x, text_h - j.y};
        orient_box_at(m, b, {0, 0}, orientation);
      } else if (type == 5) {
        instance_box(cell(cell_no), orientation, {0, 0}, b);
      } else {
        array_box(cell(cell_no), orientation, {0, 0}, nx, ny, int32_t(int64_t(step.x) * nx), int32_t(int64_t(step.y) * ny), b);
      }
      outline = {{b[0], b[1]}, {b[2], b[1]}, {b[2], b[3]}, {b[0], b[3]}, {b[0], b[1]}};
    }
    display_hooks.moved_outline = {outline};
  }
  get_coordinates_arg(have_offset && kind != kPosition ? -kind : type >= 5 ? type : kind, pts, type == 1);
  if (have_offset && kind == kPosition) {
    pts[0].x = int32_t(int64_t(pts[0].x) + offset.x);
    pts[0].y = int32_t(int64_t(pts[0].y) + offset.y);
  }
  expect_end_of_command();
  std::vector<Pt> p;
  for (const editor::Point& q : pts) p.push_back({q.x, q.y});

  // The record.
  c.layer = uint8_t(layered(type) ? layer : 0);
  c.datatype = uint8_t(data_type);
  bool became_box = false;
  switch (type) {
    case 1:
      c.type = cf::kBox;
      c.box[0] = p[0].x;
      c.box[1] = p[0].y;
      c.box[2] = p[1].x;
      c.box[3] = p[1].y;
      if (!box_within_limits(c.box)) error("Component extends beyond drawing limits");
      break;
    case 2: case 3: case 4: case 8: case 9: case 10: case 11: {
      std::vector<Pt> v = p;
      Pt at = p[0];
      if (type >= 8) {
        if (circle.empty())
          if (const char* m = polygonise_circle(cs, circle)) error("%s", m);
        v = circle;
        for (Pt& q : v) q = {int32_t(int64_t(q.x) + at.x), int32_t(int64_t(q.y) + at.y)};
      }
      c.type = uint8_t(type == 9 ? cf::kWire : type >= 8 ? cf::kPolygon : type);
      if (c.type == cf::kWire) {
        c.half_width = width / 2;
        c.kind = uint8_t(wire_type);
      }
      if (v.size() > 200) error("Too many coordinates");
      if (const char* m = build_vertex_record(c, v, {}, {})) error("%s", m);
      // build_vertex_record can turn a polygon into a box. The opening already in the journal then
      // no longer fits, so a BOX one is written below, and the points are journaled as two
      // corners.
      if (type == 2 && c.type == cf::kBox) became_box = true;
      break;
    }
    case 6: {
      c.type = cf::kText;
      c.kind = uint8_t(orientation);
      c.count = uint8_t(just);
      c.text_size = size;
      int32_t b[4] = {0, 0, text_w, text_h};
      Pt j = box_justify_point(just, b);
      int32_t m[4] = {-j.x, -j.y, text_w - j.x, text_h - j.y};
      orient_box_at(m, c.box, p[0], orientation);
      if (!box_within_limits(c.box)) error("Component extends beyond drawing limits");
      break;
    }
    case 5: case 7: {
      CellEntry& e = cell(cell_no);
      c.type = uint8_t(type);
      c.cell = uint16_t(cell_no);
      c.kind = uint8_t(orientation);
      if (type == 5) {
        instance_box(e, orientation, p[0], c.box);
      } else {
        c.columns = nx;
        c.rows = ny;
        c.x = p[0].x;
        c.y = p[0].y;
        // The span is the step times the count, one step more than from the first copy to the
        // last: 4 columns at 10 give 40, not 30.
        c.span_x = int32_t(int64_t(step.x) * nx);
        c.span_y = int32_t(int64_t(step.y) * ny);
        array_box(e, orientation, p[0], nx, ny, c.span_x, c.span_y, c.box);
      }
      if (!box_within_limits(c.box)) error("Component extends beyond drawing limits");
      break;
    }
    default: break;
  }
  // A tag is kept as a property that holds its digits as text; 0 means no tag.
  if (tag) {
    PropertyEntry t;
    t.number = settings.tag_property;
    t.text = int_text(tag);
    add_property(props, t, c.type);
  }
  if (!props.empty()) {
    props.resize((props.size() + kSlotBytes - 1) / kSlotBytes * kSlotBytes, 0);
    c.property_slots = props;
  }
  if (became_box) {
    journal_append("~~ADD  BOX  LAYER=%s", layer_text(layer).c_str());
    if (data_type != 0) journal_append("  DATA_TYPE=%s", data_type_text(data_type).c_str());
    journal_append("  ID=%d", store.level_ids + 1);
  }
  if (type == 5 || type == 7) {
    CellEntry& here = cell(ct.cur.cell);
    // The error tests of this function are behind, so the cell table may change now. The open cell
    // must rank at least one level above what it holds, and placed_by gets one bit per editing
    // level: level 2 sets 0x1000.
    here.level = uint8_t(std::max<int>(here.level, cell(cell_no).level + 1));
    cell(cell_no).placed_by |= uint16_t(0x4000 >> ct.level);
    cell(cell_no).flags |= kCellUsed;
  }

  // Stored, journaled.
  add_record(c, false, 0);
  ct.cur.changed = true;
  if (have_offset) journal_label_coord("  OFFSET=", offset.x, offset.y);
  journal_append(" AT");
  Pt o = have_offset ? offset : Pt{};
  // Points are journaled relative to OFFSET, which is written beside them: an offset of 100 and a
  // stored x of 150 give 50.
  auto jp = [&](int32_t x, int32_t y) { journal_coord(int32_t(int64_t(x) - o.x), int32_t(int64_t(y) - o.y)); };
  if (type == 1 || became_box) {
    int32_t b0 = type == 1 ? p[0].x : c.box[0], b1 = type == 1 ? p[0].y : c.box[1];
    int32_t b2 = type == 1 ? p[1].x : c.box[2], b3 = type == 1 ? p[1].y : c.box[3];
    // The larger stored y is the user's bottom, so this writes the lower left corner first, then
    // the upper right.
    jp(b0, b3);
    jp(b2, b1);
  } else if (type == 2) {
    for (size_t i = 0; i + 1 < p.size(); ++i) jp(p[i].x, p[i].y);
  } else {
    for (const Pt& q : p) jp(q.x, q.y);
  }
  set_undoable(1, false);
}

}  // namespace editor::db
