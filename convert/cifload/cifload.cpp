// CIFLOAD: converts a CIF file into the editor's cell files, one for the top
// level and one for each CIF symbol, in two runs.  Pass 1 reads the CIF file
// and writes an alias file that proposes a cell name for every symbol and
// lists every CIF layer; the user completes it; pass 2 reads it, asks for the
// scale and converts the geometry.
#include "convert/cifload/cifload.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "convert/common/cellwriter.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "tools/common/console.h"
#include "tools/common/fileutil.h"

namespace cifload {

using convert::Point;

namespace {

// The k limits bound what one run holds. Exceeding kMaxSymbols, kMaxLayers or kMaxCommand ends the
// program through fatal, while too many points lose one element and too many subcells lose one
// cell file.
constexpr int kMaxSymbols = 70000;
constexpr int kMaxLayers = 200;
constexpr int kMaxCommand = 10000;
constexpr int kMaxSubcells = 64000;
// Checked for symbol numbers in the alias file. Numbers in the CIF text pass through digits, which
// stops at nine digits, so they reach at most 999999999.
constexpr long kMaxSymbolNumber = 1000000000;
// The closing point of a polygon counts here, so 199 different corners and the repeated first one
// just fit.
constexpr int kMaxPoints = 200;
constexpr int kShownErrors = 15;
constexpr int kMaxAliasErrors = 20;

// Entry 0 of Run::symbols is the top level and the rest are CIF symbols in order of first mention.
// Other tables refer to a symbol by its index, which stays valid because entries are never
// removed. A Symbol reference does not survive find_symbol adding an entry, since the vector may
// move.
struct Symbol {
  long number = -1;       // -1 for the top level
  std::string cell;       // from the alias file
  std::string name9;      // from a user extension 9 command
  // Both are line numbers that start at 1, so 0 means that no name has been given yet.
  // name9_command and the alias reader use them to refuse a second name.
  long line9 = 0, alias_line = 0;
  // The two bits are independent, because a symbol may be called before its DS is read.
  // final_summary warns about a symbol that has bit 2 without bit 1.
  int flags = 0;          // 1 defined by DS, 2 called
  std::vector<int> calls;  // the symbols its definition places, by index
};

struct Layer {
  std::string name;
  int tavo = -1;  // unassigned
};

// State of one cell being converted. The default member values are the state at the start of a
// definition: no layer chosen, no subcells and no file open. That is why ds_command and end_symbol
// simply assign a fresh Level.
struct Level {
  int layer = -1;  // editor layer, -1 undefined
  std::string layer_name = "UNINITIALIZED";
  int32_t text_height = 0;
  std::unique_ptr<convert::ConverterCellWriter> writer;
  std::unordered_map<int, int> subcell_of;  // symbol index -> subcell number
  // In order of first call. The position counted from 1 is the number that placements use, so this
  // order must match the order in which close_cell adds the names.
  std::vector<int> subcells;
  int symbol = 0;
};

// All state of one program run, passed to nearly every function. Only one pass happens per run, so
// flags, counters and symbol tables start empty and need no clearing between passes.
struct Run {
  std::string cif_name, base, alias_name, err_name, layer_name;
  int pass = 1;
  std::vector<Symbol> symbols;
  std::unordered_map<long, int> by_number;
  std::vector<Layer> layers;
  long errors = 0, lost = 0, warnings = 0;
  FILE* err = nullptr;
  bool display_suspended = false;
  std::string prefix = "SYMBOL";

  // the CIF text
  std::string data;
  size_t at = 0;
  long line = 1;
  size_t line_start = 0;
  uint64_t next_progress = 0;
  int percent = 0;

  // the current command
  std::string cmd;
  long cmd_line = 0;
  // Column of the command's first character in its source line. Messages indent by it so that the
  // command appears where it stands in the file.
  size_t cmd_col = 0;
  size_t p = 0;       // reading position in cmd
  size_t err_at = 0;  // where the current item started

  // scale: CIF value v becomes v * B / A divisions
  long A0 = 1, B0 = 1, A = 1, B = 1;
  int div = 1000;
  int32_t default_text_height = 2000;

  int level = 0;
  // Index 0 is the top level and index 1 the open symbol definition. Two are enough because a DS
  // inside a definition ends the earlier one first.
  Level levels[2];
  long ds_line = 0;
  bool skipping = false;  // inside a symbol defined twice
  bool ended = false;
  bool nonblank_after_end = false;

  // Closes the log when an exit exception passes through. final_summary closes it on the normal
  // path and nulls the pointer, so it is not closed twice.
  ~Run() {
    if (err) std::fclose(err);
  }
};

std::string vfmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string vfmt(const char* f, ...) {
  va_list ap;
  va_start(ap, f);
  std::string s = tools::vformat(f, ap);
  va_end(ap);
  return s;
}

// ---- messages ----

[[noreturn]] void fatal(Run& r, const std::string& message, bool system = false) {
  // Saved before printing, since printf may change errno. Callers that pass system = true set
  // errno to 0 before the operation, so a code left by an earlier call is not reported.
  int e = errno;
  std::printf("\a*** FATAL ERROR -- %s ***\n", message.c_str());
  if (system && e) std::printf("System reports: %s\n", std::strerror(e));
  // Drops the cell files still being written, both for the top level and for an open symbol.
  // Symbol files that close_cell has already finished stay.
  for (Level& l : r.levels)
    if (l.writer) l.writer->discard();
  throw platform::ProgramExit(10);
}

// The log file receives every message, the screen only the first ones. Callers raise their counter
// before calling, so with kShownErrors at 15 the 16th message is replaced on screen by the notice,
// and nothing more is shown after it. Passing count_display as false prints without testing the
// limit, but does not lift a suspension.
void to_log(Run& r, const std::string& s, bool count_display = true) {
  if (r.err) std::fputs(s.c_str(), r.err);
  long shown = r.errors + r.lost + r.warnings;
  if (!r.display_suspended) {
    if (count_display && shown > kShownErrors) {
      std::printf("*** %s ***\n\n", "More than 15 errors -- screen display of error log suspended.");
      r.display_suspended = true;
    } else {
      std::fputs(s.c_str(), stdout);
    }
  }
}

// The command as shown in messages: "<<" before the error position and ">>"
// behind the reading position.
std::string marked_command(const Run& r) {
  std::string c = r.cmd;
  // Both positions are clamped because r.p can stand behind the end of the command. For "B 10 -5 0
  // 0;" with the error found at the minus sign, both are 5 and the result is "B 10 <<>>-5 0 0;".
  size_t from = std::min(r.err_at, c.size()), to = std::min(std::max(r.p, from), c.size());
  return std::string(r.cmd_col, ' ') + c.substr(0, from) + "<<" + c.substr(from, to - from) + ">>" + c.substr(to);
}

// Used for commands that break the syntax or appear in the wrong place. It only reports. Callers
// that must also give up the command use syntax, which throws Stop.
void cif_error(Run& r, const std::string& msg) {
  ++r.errors;
  std::string head = vfmt("*** CIF ERROR on line %ld: %s ***", r.cmd_line, msg.c_str());
  if (head.size() > 78) head = vfmt("*** CIF ERROR on line %ld --\n      -- %s ***", r.cmd_line, msg.c_str());
  to_log(r, head + "\n" + marked_command(r) + "\n\n");
}

// Shared body of lost and warning. The command is well formed here, so it is shown without
// position marks but with the symbol and the current layer, if one is set.
void element_report(Run& r, const char* kind, const std::string& reason) {
  const Level& lv = r.levels[r.level];
  std::string s = vfmt("*** %s on line %ld ", kind, r.cmd_line);
  if (r.level == 1) {
    s += vfmt("in symbol #%ld.", r.symbols[size_t(lv.symbol)].number);
  } else {
    s += "in root cell.";
  }
  s += lv.layer < 0 ? " ***\n" : vfmt("  Current layer is %s. ***\n", lv.layer_name.c_str());
  s += std::string(r.cmd_col, ' ') + r.cmd + vfmt("\n%s\n\n", reason.c_str());
  to_log(r, s);
}

// For elements that parse correctly but cannot be represented in the cell. The caller returns
// afterwards and conversion goes on with the next command.
void lost(Run& r, const std::string& reason) {
  ++r.lost;
  element_report(r, "ELEMENT LOST", reason);
}

void warning(Run& r, const std::string& reason) {
  ++r.warnings;
  element_report(r, "WARNING", reason);
}

// ---- reading commands ----

bool is_cif_blank(unsigned char c) {
  return !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '-' || c == '(' || c == ')' || c == '[' ||
           c == ']' || c == ';' || c == 0 || c == 255);
}

void progress(Run& r) {
  uint64_t size = r.data.size();
  if (size == 0) return;
  // Takes one step per hundredth of the file, so a file of 250000 bytes prints every 2500 bytes. A
  // long command can cross several steps at once, hence the loop. The second condition ends it
  // once the mark has passed the end of the file.
  while (r.at >= r.next_progress && r.next_progress <= size) {
    r.next_progress += std::max<uint64_t>(1, size / 100);
    if (r.percent < 100) {
      if (r.percent < 100) std::printf("\r%2d%% complete\r", r.percent);
      ++r.percent;
    } else {
      std::printf("\r%2d complete\r", 99);
    }
  }
}

// Each step through the text goes through here, otherwise the line number and column in messages
// would drift. The caller must make sure that r.at is inside the data.
void advance(Run& r) {
  if (r.data[r.at] == '\n') {
    ++r.line;
    r.line_start = r.at + 1;
  }
  ++r.at;
}

// The next command into r.cmd; false at the end of the file.
bool read_cif_command(Run& r) {
  for (;;) {
    while (r.at < r.data.size() && is_cif_blank(uint8_t(r.data[r.at]))) advance(r);
    progress(r);
    if (r.at >= r.data.size()) return false;
    r.cmd.clear();
    // Taken after the leading blanks are skipped, so messages name the line where the command
    // starts and not the one where the previous command ended.
    r.cmd_line = r.line;
    r.cmd_col = r.at - r.line_start;
    char c = r.data[r.at];
    if (c == ';') {  // an empty command
      advance(r);
      continue;
    }
    if (c == '(' || c == '[') {
      // Comments nest, and round and square brackets share one depth count. "(a (b) c);" therefore
      // ends at the second closing bracket and not at the first.
      int depth = 0;
      for (;;) {
        if (r.at >= r.data.size())
          fatal(r, vfmt("Line %ld: Fatal error: %s", r.line,
                        "End of file found before closing parenthesis of comment line."));
        char d = r.data[r.at];
        if (d == '(' || d == '[') ++depth;
        if (d == ')' || d == ']') --depth;
        advance(r);
        if (depth == 0) break;
      }
      while (r.at < r.data.size() && r.data[r.at] != ';') advance(r);
      if (r.at < r.data.size()) advance(r);
      // The text of a comment is not kept. The lone "(" tells run_command that there is nothing to
      // do. Anything between the closing bracket and the next ';' is dropped too.
      r.cmd = "(";
      return true;
    }
    while (r.at < r.data.size() && r.data[r.at] != ';') {
      // A forgotten ';' would otherwise swallow the commands that follow it, so the length limit
      // stops the program instead.
      if (r.cmd.size() >= size_t(kMaxCommand))
        fatal(r, vfmt("Line %ld Fatal error: command more than %d characters long", r.cmd_line, kMaxCommand));
      r.cmd += r.data[r.at];
      advance(r);
    }
    if (r.at < r.data.size()) {
      r.cmd += ';';
      advance(r);
    }
    // Has an effect only when the file ended without a ';'. The command is then returned without
    // one, which expect_semicolon accepts at the end of the text.
    while (!r.cmd.empty() && (r.cmd.back() == ' ' || r.cmd.back() == '\t' || r.cmd.back() == '\n' ||
                              r.cmd.back() == '\r'))
      r.cmd.pop_back();
    return true;
  }
}

// ---- command parsing ----

struct Stop {};  // a CIF error has been reported: the command ends

[[noreturn]] void syntax(Run& r, const std::string& msg) {
  cif_error(r, msg);
  throw Stop{};
}

// Returns '\0' behind the end of the command, so parsers can test characters without checking the
// length first.
char peek(const Run& r) { return r.p < r.cmd.size() ? r.cmd[r.p] : '\0'; }

void skip_blanks(Run& r) {
  while (r.p < r.cmd.size() && is_cif_blank(uint8_t(r.cmd[r.p]))) ++r.p;
}

// Before a number CIF also allows capital letters as separators. Where a letter can be a keyword,
// as in a call's transformations, skip_blanks must be used or the keyword would be skipped.
void skip_separators(Run& r) {
  while (r.p < r.cmd.size() && (is_cif_blank(uint8_t(r.cmd[r.p])) || (r.cmd[r.p] >= 'A' && r.cmd[r.p] <= 'Z')))
    ++r.p;
}

// The digits at the reading position, at most nine.
long digits(Run& r) {
  long v = 0;
  int n = 0;
  while (peek(r) >= '0' && peek(r) <= '9') {
    // Nine digits give at most 999999999, which keeps the sums and the doubling of coordinates in
    // the geometry commands well inside a long.
    if (++n > 9) syntax(r, "Numeric string too long");
    v = v * 10 + (peek(r) - '0');
    ++r.p;
  }
  return v;
}

// An unsigned integer; absent (position unchanged): false.
bool unsigned_int(Run& r, long& v, bool required, const char* expected) {
  // An absent number must leave the position as it was, because the caller may go on to read
  // something else there, such as the closing ';'.
  size_t save = r.p;
  skip_separators(r);
  r.err_at = r.p;
  char c = peek(r);
  // A minus sign is an error even where the number is optional, since a negative value is a
  // mistake and not an absent item.
  if (c == '-') syntax(r, "Expected unsigned integer");
  if (c < '0' || c > '9') {
    r.p = save;
    if (required) {
      r.err_at = r.p;
      syntax(r, expected);
    }
    return false;
  }
  v = digits(r);
  return true;
}

bool signed_int(Run& r, long& v, bool required, const char* expected) {
  size_t save = r.p;
  skip_separators(r);
  r.err_at = r.p;
  bool neg = false;
  if (peek(r) == '-') {
    neg = true;
    ++r.p;
    // A minus sign commits to a number, so "- 5" with a blank after the sign is refused instead of
    // being treated as absent.
    if (peek(r) < '0' || peek(r) > '9') syntax(r, "Expected digit");
  }
  if (peek(r) < '0' || peek(r) > '9') {
    r.p = save;
    if (required) syntax(r, expected);
    return false;
  }
  v = neg ? -digits(r) : digits(r);
  return true;
}

// A point: two signed integers with a separator between.
bool point(Run& r, long& x, long& y, bool required, const char* expected) {
  if (!signed_int(r, x, required, expected)) return false;
  size_t before = r.p;
  skip_separators(r);
  // A minus sign can itself separate the two numbers: "10-5" reads as x = 10 and y = -5. In "10;"
  // nothing follows x, so the error is reported here.
  if (r.p == before && peek(r) != '-') {
    r.err_at = r.p;
    syntax(r, "Expected separator");
  }
  // signed_int skips the separators again itself. Once x has been read y is required, so an odd
  // count of coordinates is an error even when the point was optional.
  r.p = before;
  signed_int(r, y, true, "Expected y-coordinate");
  return true;
}

void expect_semicolon(Run& r) {
  skip_blanks(r);
  r.err_at = r.p;
  // Reaching the end of the text without a ';' passes, which happens for the last command of a
  // file that does not close it.
  if (peek(r) != ';' && r.p < r.cmd.size()) syntax(r, "Expected semicolon.");
}

std::string layer_name(Run& r, const char* too_long) {
  skip_blanks(r);
  r.err_at = r.p;
  std::string name;
  while ((peek(r) >= 'A' && peek(r) <= 'Z') || (peek(r) >= '0' && peek(r) <= '9')) {
    name += peek(r);
    ++r.p;
    // Tested after each character, so the marks in the message enclose the first five characters
    // of a name that is too long.
    if (name.size() > 4) syntax(r, too_long);
  }
  if (name.empty()) syntax(r, "Expected layer name (in upper case).");
  return name;
}

int find_layer(const Run& r, const std::string& name) {
  for (size_t i = 0; i < r.layers.size(); ++i)
    if (r.layers[i].name == name) return int(i);
  return -1;
}

// Returns the existing index for a known name, so presets from a layer file and repeated L
// commands share one entry.
int add_layer(Run& r, const std::string& name) {
  int i = find_layer(r, name);
  if (i >= 0) return i;
  if (int(r.layers.size()) >= kMaxLayers) fatal(r, "More than 200 CIF layer names in use.");
  r.layers.push_back({name, -1});
  return int(r.layers.size()) - 1;
}

// Returns the index for a CIF symbol number, or -1 when it is unknown and add is false. Adding may
// move r.symbols, so callers must take references to symbols after this call and not before. The
// top level has no entry in by_number and cannot be found here.
int find_symbol(Run& r, long number, bool add) {
  auto it = r.by_number.find(number);
  if (it != r.by_number.end()) return it->second;
  if (!add) return -1;
  if (int(r.symbols.size()) >= kMaxSymbols)
    fatal(r, vfmt("Too many (more than %d) CIF cells defined.", kMaxSymbols));
  Symbol s;
  s.number = number;
  r.symbols.push_back(s);
  r.by_number.emplace(number, int(r.symbols.size()) - 1);
  return int(r.symbols.size()) - 1;
}

// ---- coordinate conversion ----

struct Conv {
  int64_t v = 0;
  bool outside = false, not_integral = false;
};

// Halves go away from zero on both sides, 2.5 to 3 and -2.5 to -3, so shapes that mirror each
// other about the origin stay mirrored after rounding.
int64_t round_away(double v) { return int64_t(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

// Turns a CIF value into divisions by v * B / A. With A = 7 and B = 100, the value 14 is divisible
// by 7 and gives exactly 200. The value 10 gives 142.857, is rounded to 143 and marked not
// integral.
Conv convert_value(const Run& r, long v) {
  Conv c;
  long av = v < 0 ? -v : v;
  // The boundary magnitude saturates: a large symbol scale must not wrap it.
  long per = convert::kDrawingLimit / r.B;
  long boundary = per != 0 && r.A > LONG_MAX / per ? LONG_MAX : per * r.A;
  // The exact path: v is a multiple of A, and the bound on av keeps v / A * B within 2147483647.
  // Dividing first loses nothing because there is no remainder.
  if (av <= 2147483647L / r.B && v % r.A == 0) {
    c.v = v / r.A * r.B;
  } else if (av <= boundary) {
    double x = double(v) * double(r.B) / double(r.A);
    c.v = round_away(x);
    if (double(c.v) != x) c.not_integral = true;
  } else {
    c.outside = true;
  }
  return c;
}

// A value given in half CIF units (a box corner), in floating point.
Conv convert_half(const Run& r, long twice) {
  if (twice % 2 == 0) return convert_value(r, twice / 2);
  Conv c;
  double x = double(twice) / 2.0 * double(r.B) / double(r.A);
  c.v = round_away(x);
  if (double(c.v) != x) c.not_integral = true;
  if (c.v > convert::kDrawingLimit || c.v < -convert::kDrawingLimit) c.outside = true;
  return c;
}

// Reports at most one reason per point, with the boundary first, and returns true when the element
// is lost. Callers must then return without writing anything.
bool point_flags_lost(Run& r, const Conv& a, const Conv& b) {
  if (a.outside || b.outside) {
    lost(r, "Coordinate outside TAVO cell boundary.");
    return true;
  }
  if (a.not_integral || b.not_integral) {
    lost(r, "Coordinate not an integral number of TAVO divisions.");
    return true;
  }
  return false;
}

Level& cur(Run& r) { return r.levels[r.level]; }

bool require_layer(Run& r) {
  if (cur(r).layer < 0) {
    // These two positions make the marks enclose the whole command, because the fault lies in a
    // missing earlier L command and not in one item of this one.
    r.err_at = 0;
    r.p = r.cmd.size();
    cif_error(r, "Layer undefined.");
    return false;
  }
  return true;
}

// Points up to the ';' (at most limit + 1 read, to detect too many).
std::vector<std::pair<long, long>> read_points(Run& r) {
  std::vector<std::pair<long, long>> pts;
  long x, y;
  while (point(r, x, y, false, "")) pts.emplace_back(x, y);
  expect_semicolon(r);
  return pts;
}

// Repeated points and points on a straight run go, until nothing changes.
void clean(std::vector<Point>& q, bool closed) {
  bool changed = true;
  while (changed) {
    changed = false;
    std::vector<Point> out;
    for (const Point& pt : q) {
      // Rounding can make neighbouring points equal, so this runs on converted points and not on
      // the CIF values.
      if (!out.empty() && out.back() == pt) {
        changed = true;
        continue;
      }
      // The middle point is replaced by the new end: (0,0), (5,0), (10,0) becomes (0,0), (10,0).
      // Removing points can put others in line, hence the outer loop.
      if (out.size() >= 2 && convert::runs_on(out[out.size() - 2], out.back(), pt)) {
        out.back() = pt;
        changed = true;
        continue;
      }
      out.push_back(pt);
    }
    // The start point of a closed ring may itself lie in the middle of a side, which the loop
    // above cannot see. For (5,0), (10,0), (10,10), (0,10), (0,0), (5,0) the first point goes and
    // the last becomes (10,0), so the ring stays closed.
    if (closed && out.size() >= 4 && out.front() == out.back() && convert::runs_on(out[out.size() - 2], out[0], out[1])) {
      out.erase(out.begin());
      out.back() = out.front();
      changed = true;
    }
    q = out;
  }
}

// ---- geometry commands (pass 2) ----

void box_command(Run& r) {
  if (!require_layer(r)) return;
  long len, wid, cx, cy, dx = 1, dy = 0;
  unsigned_int(r, len, true, "Expected integer (box length).");
  unsigned_int(r, wid, true, "Expected integer (box width).");
  point(r, cx, cy, true, "Expected coordinates of box center.");
  long ddx, ddy;
  if (point(r, ddx, ddy, false, "")) {
    // A direction of zero length would lead to a division by zero in the computation of the unit
    // vector below.
    if (ddx == 0 && ddy == 0) syntax(r, "direction parameter (0,0) not allowed.");
    dx = ddx, dy = ddy;
  }
  expect_semicolon(r);
  if (len == 0 || wid == 0) return lost(r, "Box has zero area.");
  // Only a direction with both parts nonzero needs a polygon. Along an axis the sign does not
  // matter, since a box looks the same turned by half a turn.
  if (dx != 0 && dy != 0) {
    // A box at an angle is stored as the polygon of its four corners.
    double l = std::sqrt(double(dx) * dx + double(dy) * dy);
    // The unit vector along the length. Each corner is the centre plus or minus half the length
    // along it and half the width across it, and the list repeats the first corner to close the
    // ring.
    double ux = dx / l, uy = dy / l;
    std::vector<Point> q;
    for (auto [a, b] : std::initializer_list<std::pair<int, int>>{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}}) {
      double x = cx + a * len / 2.0 * ux - b * wid / 2.0 * uy;
      double y = cy + a * len / 2.0 * uy + b * wid / 2.0 * ux;
      double vx = x * double(r.B) / r.A, vy = y * double(r.B) / r.A;
      // Corners of a turned box seldom fall on the grid, so they are snapped and never marked not
      // integral. Only leaving the drawing area loses such a box.
      Conv X{round_away(vx), false, false}, Y{round_away(vy), false, false};
      if (std::fabs(vx) > convert::kDrawingLimit) X.outside = true;
      if (std::fabs(vy) > convert::kDrawingLimit) Y.outside = true;
      if (point_flags_lost(r, X, Y)) return;
      q.push_back({int32_t(X.v), int32_t(Y.v)});
    }
    clean(q, true);
    // A closed ring needs four points for a triangle, the smallest shape with an area. Snapping a
    // narrow box can leave fewer.
    if (q.size() < 4) return lost(r, "After snapping to TAVO grid, box has zero area.");
    cur(r).writer->write_polygon(cur(r).layer, q.data(), int(q.size()));
    return;
  }
  // With the length along y the two extents change places: length 10 and width 4 in direction
  // (0,1) gives ex = 4 and ey = 10.
  long ex = dx != 0 ? len : wid, ey = dx != 0 ? wid : len;
  Conv x0 = convert_half(r, 2 * cx - ex), x1 = convert_half(r, 2 * cx + ex);
  Conv y0 = convert_half(r, 2 * cy - ey), y1 = convert_half(r, 2 * cy + ey);
  if (point_flags_lost(r, x0, y0) || point_flags_lost(r, x1, y1)) return;
  if (x0.v == x1.v || y0.v == y1.v) return lost(r, "After snapping to TAVO grid, box has zero area.");
  cur(r).writer->write_box(cur(r).layer, {int32_t(x0.v), int32_t(y0.v)}, {int32_t(x1.v), int32_t(y1.v)});
}

// Stops at the first point that cannot be converted, after one message. q is then incomplete and
// must not be written.
bool convert_points(Run& r, const std::vector<std::pair<long, long>>& pts, std::vector<Point>& q) {
  for (auto [x, y] : pts) {
    Conv a = convert_value(r, x), b = convert_value(r, y);
    if (point_flags_lost(r, a, b)) return false;
    q.push_back({int32_t(a.v), int32_t(b.v)});
  }
  return true;
}

void polygon_command(Run& r) {
  if (!require_layer(r)) return;
  auto pts = read_points(r);
  // CIF leaves closing the polygon to the reader. A polygon that repeats its first point already
  // is not closed twice, and both forms are then counted alike.
  if (!pts.empty() && pts.front() != pts.back()) pts.push_back(pts.front());
  if (pts.size() > size_t(kMaxPoints)) return lost(r, vfmt("Polygon has more than %d points", kMaxPoints));
  if (pts.size() < 4) return lost(r, "Polygon has fewer than 3 sides.");
  std::vector<Point> q;
  if (!convert_points(r, pts, q)) return;
  clean(q, true);
  if (q.size() < 4) return lost(r, "Converted polygon has 0 area");
  if (q.size() - 1 > 199) return lost(r, vfmt("Polygon has more than %d sides", 199));
  cur(r).writer->write_polygon(cur(r).layer, q.data(), int(q.size()));
}

void wire_command(Run& r) {
  if (!require_layer(r)) return;
  long width;
  unsigned_int(r, width, true, "Expected integer (wire width).");
  auto pts = read_points(r);
  if (pts.size() < 2) return lost(r, "Wire has no segments..");
  if (pts.size() > size_t(kMaxPoints)) return lost(r, vfmt("Polygon has more than %d points", kMaxPoints));
  std::vector<Point> q;
  if (!convert_points(r, pts, q)) return;
  // Wires are open, so the end points stay even if they lie in line with others. A wire whose
  // points all snap to one place shrinks to a single point and is lost.
  clean(q, false);
  if (q.size() < 2) return lost(r, "Converted wire has 0 length");
  if (q.size() - 1 > 199) return lost(r, vfmt("Wire has more than %d segments", 199));
  int64_t h = 0;
  // Width 0 is allowed and keeps a halfwidth of 0. A positive width must not turn into 0 by
  // rounding, so that case is lost instead.
  if (width) {
    // Passing the full width as a doubled value yields the halfwidth. At a ratio of 1, width 4
    // gives 2, while width 3 gives 1.5 and the wire is lost.
    Conv c = convert_half(r, width);
    if (c.v == 0) return lost(r, "Converted wire has 0 width");
    if (c.not_integral || c.outside) return lost(r, "Wire halfwidth is not an integral number of TAVO divisions.");
    h = c.v;
  }
  if (!cur(r).writer->write_wire(cur(r).layer, int32_t(h), q.data(), int(q.size()), false))
    lost(r, "Coordinate outside TAVO cell boundary.");
}

// The operands are still parsed so that a malformed command is reported as a CIF error and only a
// proper one as a lost element.
void round_flash_command(Run& r) {
  long d, x, y;
  unsigned_int(r, d, true, "Expected integer (diameter).");
  point(r, x, y, true, "Expected coordinates for center of round flash.");
  expect_semicolon(r);
  lost(r, "Round flashes are not converted.");
}

// Numbers a called symbol within the current cell, from 1 in order of first call. If a cell calls
// symbols 8, 3 and 8 again, the placements use 1, 2 and 1, and close_cell lists the two names in
// that order.
int subcell_number(Run& r, int sym) {
  Level& lv = cur(r);
  auto it = lv.subcell_of.find(sym);
  if (it != lv.subcell_of.end()) return it->second;
  lv.subcells.push_back(sym);
  int n = int(lv.subcells.size());
  lv.subcell_of.emplace(sym, n);
  return n;
}

// The symbol a DS or C command names: entered in pass 1; in pass 2 it must
// have a cell name from the alias file.
int symbol_operand(Run& r, long& n) {
  unsigned_int(r, n, true, "Expected integer (cell number).");
  // Only pass 1 may add symbols. In pass 2 the alias file has entered them, so an unknown number
  // or an empty cell name stops the run before a file without a name could be created.
  int sym = find_symbol(r, n, r.pass == 1);
  if (r.pass == 2 && (sym < 0 || r.symbols[size_t(sym)].cell.empty()))
    fatal(r, vfmt("Symbol %ld has not been assigned an TAVO cell name", n));
  return sym;
}

void call_command(Run& r) {
  long n;
  int sym = symbol_operand(r, n);
  Symbol& s = r.symbols[size_t(sym)];
  s.flags |= 2;
  // Checked before subcell_number, so a symbol never appears in its own call list and
  // check_call_loops has longer loops only to look for.
  if (r.level == 1 && sym == cur(r).symbol) syntax(r, vfmt("Recursive call of cell %ld", n));
  // Needed in pass 1 too, where nothing is written: end_symbol copies the list into Symbol::calls
  // for check_call_loops.
  int sub = subcell_number(r, sym);
  if (r.pass == 1) return;
  // Orientations 0 to 3 are quarter turns, and 4 to 7 are the same turns followed by a flip of y.
  // Each table gives the new code after one more operation. Turning a flipped cell by 90 degrees
  // runs the other way through its group, from 4 to 7, because the flip reverses the sense of
  // rotation.
  static const int kMx[8] = {6, 7, 4, 5, 2, 3, 0, 1}, kMy[8] = {4, 5, 6, 7, 0, 1, 2, 3};
  static const int kR90[8] = {1, 2, 3, 0, 7, 4, 5, 6}, kR180[8] = {2, 3, 0, 1, 6, 7, 4, 5},
                   kR270[8] = {3, 0, 1, 2, 5, 6, 7, 4};
  // Transformations apply in the order written, and each also acts on the displacement gathered so
  // far. "T 10 0 R 0 1" ends at (0,10) with orientation 1, while "R 0 1 T 10 0" ends at (10,0)
  // with the same orientation.
  int o = 0;
  long tx = 0, ty = 0;
  bool lost_rotation = false;
  for (;;) {
    skip_blanks(r);
    r.err_at = r.p;
    char c = peek(r);
    if (c == ';' || c == '\0') break;
    ++r.p;
    if (c == 'T') {
      long x, y;
      point(r, x, y, true, "Expected integer pair (xy-displacement).");
      tx += x, ty += y;
    } else if (c == 'M') {
      skip_blanks(r);
      r.err_at = r.p;
      char a = peek(r);
      if (a == 'X') {
        o = kMx[o], tx = -tx;
      } else if (a == 'Y') {
        o = kMy[o], ty = -ty;
      } else {
        syntax(r, "Expected 'X' or 'Y'.");
      }
      ++r.p;
    } else if (c == 'R') {
      long x, y;
      point(r, x, y, true, "Expected integer pair (xy-rotation).");
      if (x == 0 && y == 0) syntax(r, "Rotation parameter (0,0) not allowed.");
      if (x != 0 && y != 0) {
        // Only noted here, so the rest of the command is still checked for syntax errors before
        // the call is given up.
        lost_rotation = true;
      } else if (y > 0) {
        o = kR90[o];
        long t = tx;
        tx = -ty, ty = t;
      } else if (x < 0) {
        o = kR180[o], tx = -tx, ty = -ty;
      } else if (y < 0) {
        o = kR270[o];
        long t = tx;
        tx = ty, ty = -t;
      }
    } else {
      syntax(r, "Expected 'T', 'M', 'R', or ';'.");
    }
  }
  if (lost_rotation) return lost(r, "Rotation not a multiple of 90 degrees.");
  // Converted once at the end, in CIF units until then, so displacements that are off the grid one
  // by one may still add up to a point on it.
  Conv X = convert_value(r, tx), Y = convert_value(r, ty);
  if (point_flags_lost(r, X, Y)) return;
  cur(r).writer->write_cell_placement(sub, o, {int32_t(X.v), int32_t(Y.v)});
}

// Runs in both passes, as pass 1 must list the text's layer in the alias file. The layer comes
// from the command itself and not from the last L command.
void text_command(Run& r) {
  // 94 text x y layer
  while (peek(r) == ' ' || peek(r) == '\t') ++r.p;
  std::string text;
  bool long_warned = false;
  while (r.p < r.cmd.size() && r.cmd[r.p] != ' ' && r.cmd[r.p] != '\t' && r.cmd[r.p] != ';') {
    unsigned char c = uint8_t(r.cmd[r.p++]);
    // Line ends and other control characters can occur here because a command may span lines. They
    // are left out of the text, and the warning is given in pass 2 only.
    if (c <= 32 || c >= 128) {
      if (r.pass == 2) warning(r, vfmt("Illegal character in text string '%c' (ASCII %d).", c, c));
      continue;
    }
    if (text.size() >= 80) {
      if (!long_warned && r.pass == 2) warning(r, vfmt("Text string more than %d characters long.", 80));
      long_warned = true;
      continue;
    }
    text += char(c);
  }
  r.err_at = r.p;
  if (peek(r) != ' ' && peek(r) != '\t') syntax(r, "Expected blank indicating end of text.");
  long x, y;
  point(r, x, y, true, "Expected text coordinates.");
  std::string name = layer_name(r, "Text layer name more than 4 characters long.");
  expect_semicolon(r);
  if (r.pass == 1) {
    add_layer(r, name);
    return;
  }
  int li = find_layer(r, name);
  // Covers a name that the alias file leaves out as well as one read without a layer number.
  if (li < 0 || r.layers[size_t(li)].tavo < 0) syntax(r, "Undefined layer name.");
  if (text.empty()) return;
  Conv X = convert_value(r, x), Y = convert_value(r, y);
  if (X.outside || Y.outside) return lost(r, "Text position outside TAVO cell boundary.");
  if (X.not_integral || Y.not_integral) warning(r, "Text position not an integral number of TAVO divisions.");
  int64_t h = cur(r).text_height;
  // Allows three quarters of the height per character: height 2000 and the text "VDD" give (2000 *
  // 3 * 3 + 3) / 4 = 4500. An odd width is raised by one so that w / 2 is exact and the box stays
  // centred on the position.
  int64_t w = (h * int64_t(text.size()) * 3 + 3) / 4;
  if (w & 1) ++w;
  int64_t bx0 = X.v - w / 2, by0 = Y.v - h / 2;
  // The box is computed in 64 bits and compared with the drawing limit before it is narrowed to
  // int32_t.
  int64_t b[4] = {bx0, by0, bx0 + w, by0 + h};
  for (int64_t v : b)
    if (v < -convert::kDrawingLimit || v > convert::kDrawingLimit) return lost(r, "Text overlaps TAVO cell boundary.");
  int32_t box[4] = {int32_t(b[0]), int32_t(b[1]), int32_t(b[2]), int32_t(b[3])};
  cur(r).writer->write_text(r.layers[size_t(li)].tavo, int32_t(h), 0, 0, box, text);
}

// Runs in pass 1 only and records the name for the proposal. Inside a definition it names that
// symbol, outside one it names the top level. Blanks are dropped and letters raised, so "9 my
// cell;" gives MYCELL.
void name9_command(Run& r) {
  Symbol& s = r.symbols[size_t(r.level == 1 ? cur(r).symbol : 0)];
  if (s.line9) syntax(r, vfmt("Symbol already assigned a USER-9 name at line %ld", s.line9));
  std::string name;
  while (r.p < r.cmd.size() && r.cmd[r.p] != ';') {
    unsigned char c = uint8_t(r.cmd[r.p++]);
    if (c >= 33 && c <= 127) name += char(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  r.err_at = r.p;
  if (peek(r) != ';') syntax(r, "Expected semicolon.");
  // The shortened form has 33 characters, so check_cell_name still refuses it and pass 1 writes a
  // row of '*' for the user to replace.
  if (name.size() > 32) name = name.substr(0, 30) + "...";
  s.name9 = name;
  s.line9 = r.cmd_line;
}

// ---- symbol definitions ----

void open_cell(Run& r, Level& lv, const Symbol& s) {
  lv.writer = std::make_unique<convert::ConverterCellWriter>(convert::WriterKind::kCifload);
  std::string path = tools::cell_file_name(s.cell);
  errno = 0;
  if (!lv.writer->open(path, s.cell, uint16_t(r.div))) fatal(r, vfmt("Could not create file %s", path.c_str()), true);
  lv.subcell_of.clear();
  lv.subcells.clear();
}

void close_cell(Run& r, Level& lv) {
  if (!lv.writer) return;
  // Names are added at the end, once the list is complete, in the order that subcell_number used
  // for its numbers.
  for (int sym : lv.subcells) lv.writer->add_subcell(r.symbols[size_t(sym)].cell);
  // Copied now, because the message below still needs the path after the writer has been
  // discarded.
  std::string path = lv.writer->path();
  if (lv.subcells.size() >= size_t(kMaxSubcells)) {
    lv.writer->discard();
    ++r.errors;
    to_log(r, vfmt("*** FILE %s DELETED: Contained more than %d unique subcells ***\n\n", path.c_str(), kMaxSubcells));
  } else if (!lv.writer->close(tools::replace_extension(path, ".CL1"))) {
    // The cell it replaces stays as the cell files' backup, as the editor
    // and GDSIN keep it.
    fatal(r, vfmt("Error writing to file %s -- Disk full?", path.c_str()), true);
  }
  lv.writer.reset();
}

// Ends the open definition, for a DF or for one that is missing. The call list must be saved
// before the Level is replaced. After a repeated definition nothing is saved, so the calls of the
// first one remain.
void end_symbol(Run& r) {
  if (!r.skipping) r.symbols[size_t(r.levels[1].symbol)].calls = r.levels[1].subcells;
  if (r.pass == 2 && !r.skipping) close_cell(r, r.levels[1]);
  r.levels[1] = Level{};
  r.level = 0;
  r.skipping = false;
  r.A = r.A0;
  r.B = r.B0;
}

void ds_command(Run& r) {
  // Definitions do not nest. A DS inside one is taken as a forgotten DF: the earlier symbol is
  // closed with what it has and the new one starts normally.
  if (r.level == 1) {
    cif_error(r, vfmt("No DF associated with DS #%ld on line %ld", r.symbols[size_t(cur(r).symbol)].number, r.ds_line));
    end_symbol(r);
  }
  long n;
  int sym = symbol_operand(r, n);
  Symbol& s = r.symbols[size_t(sym)];
  // Set before the test for a second definition, so that the DF of the repeated symbol finds an
  // open level and does not raise an error of its own.
  r.level = 1;
  r.levels[1] = Level{};
  r.levels[1].symbol = sym;
  r.ds_line = r.cmd_line;
  if (s.flags & 1) {
    r.skipping = true;
    syntax(r, vfmt("Cell number %ld already defined", n));
  }
  s.flags |= 1;
  if (r.pass == 1) return;
  // The symbol is entered whatever follows its number: an error in its
  // scale or after it is reported, and its contents still go to its cell
  // (with the default scale when the scale itself was wrong).
  bool stopped = false;
  long a = 1, b = 1;
  try {
    if (unsigned_int(r, a, false, "")) {
      if (a == 0) syntax(r, "Expected positive integer (numerator of scale factor).");
      if (!unsigned_int(r, b, false, "") || b == 0)
        syntax(r, "Expected positive integer (denominator of scale factor).");
    }
  } catch (const Stop&) {
    a = b = 1;
    stopped = true;
  }
  // The symbol scale a / b multiplies the file scale. With A0 = 1, B0 = 10 and "DS 5 2 4" this
  // gives na = 4 and nb = 20, reduced to A = 1 and B = 5, so the CIF value 3 becomes 15 divisions.
  // Reducing matters because convert_value tests divisibility by A.
  long na = r.A0 * b, nb = r.B0 * a;
  long g = std::gcd(na, nb);
  r.A = na / g;
  r.B = nb / g;
  int pc = std::min(r.percent, 99);
  if (s.cell.size() > 20) {
    std::printf("Begin symbol %3ld:%-34.34s  %2d%% complete\n", n, s.cell.c_str(), pc);
  } else {
    std::printf("Begin symbol %3ld:%-20.20s  %2d%% complete\n", n, s.cell.c_str(), pc);
  }
  if (!stopped) {
    try {
      expect_semicolon(r);
    } catch (const Stop&) {
      stopped = true;
    }
  }
  open_cell(r, r.levels[1], s);
  r.levels[1].text_height = r.default_text_height;
  // Thrown again only now that the cell is open, so the commands that follow still have a file to
  // go to.
  if (stopped) throw Stop{};
}

void layer_command(Run& r) {
  Level& lv = cur(r);
  // Cleared first, so after a bad L command the shapes that follow are reported as having no layer
  // and do not land on the previous one.
  lv.layer = -1;
  std::string name = layer_name(r, "Layer name more than 4 characters long.");
  if (r.pass == 1) {
    add_layer(r, name);
  } else {
    int li = find_layer(r, name);
    if (li < 0 || r.layers[size_t(li)].tavo < 0) syntax(r, "Undefined layer name.");
    lv.layer = r.layers[size_t(li)].tavo;
    lv.layer_name = name;
  }
  expect_semicolon(r);
}

// Carries out one command for either pass. Pass 1 follows only what the alias file needs, namely
// symbols, calls, layers and names, and leaves B, P, R and W unparsed, so errors in those appear
// in pass 2.
void run_command(Run& r) {
  r.p = 0;
  r.err_at = 0;
  char c = r.cmd[0];
  if (c == '(') return;
  // Inside a symbol defined twice its commands are passed over.
  if (r.skipping && c != 'D' && c != 'E') return;
  if (c >= '0' && c <= '9') {
    size_t q = 0;
    while (q < r.cmd.size() && q < 2 && r.cmd[q] >= '0' && r.cmd[q] <= '9') ++q;
    // At most two digits select a user extension. "9" and "94" are handled, and other numbers are
    // passed over without a message.
    std::string ext = r.cmd.substr(0, q);
    r.p = q;
    if (ext == "9" && r.pass == 1) return name9_command(r);
    if (ext == "94") return text_command(r);
    return;
  }
  r.p = 1;
  switch (c) {
    case 'B':
      if (r.pass == 2) box_command(r);
      return;
    case 'C':
      return call_command(r);
    case 'D': {
      skip_blanks(r);
      char d = peek(r);
      ++r.p;
      if (d == 'S') return ds_command(r);
      if (d == 'F') {
        if (r.level == 0) syntax(r, "DF command not associated with DS.");
        expect_semicolon(r);
        end_symbol(r);
        return;
      }
      syntax(r, "Unrecognizable command.");
    }
    case 'E':
      if (r.level == 1) {
        cif_error(r, vfmt("No DF associated with DS #%ld on line %ld", r.symbols[size_t(cur(r).symbol)].number,
                          r.ds_line));
        end_symbol(r);
      }
      r.ended = true;
      // E needs no ';': what follows it is part of its command.
      for (size_t i = 1; i < r.cmd.size(); ++i) {
        char d = r.cmd[i];
        if (d != ' ' && d != '\t' && d != '\n' && d != '\r' && d != ';') r.nonblank_after_end = true;
      }
      for (size_t i = r.at; i < r.data.size(); ++i) {
        char d = r.data[i];
        if (d != ' ' && d != '\t' && d != '\n' && d != '\r') {
          r.nonblank_after_end = true;
          break;
        }
      }
      return;
    case 'L':
      return layer_command(r);
    case 'P':
      if (r.pass == 2) polygon_command(r);
      return;
    case 'R':
      if (r.pass == 2) round_flash_command(r);
      return;
    case 'W':
      if (r.pass == 2) wire_command(r);
      return;
    default:
      // With err_at at 0 this marks the whole command in the message.
      r.p = r.cmd.size();
      syntax(r, "Unrecognizable command.");
  }
}

// Reads the CIF text from the start up to the E command or the end of the data. A Stop ends one
// command only, so a single error does not prevent the rest from being converted.
void run_cif_file(Run& r) {
  r.at = 0;
  r.line = 1;
  r.line_start = 0;
  r.next_progress = 0;
  r.percent = 0;
  r.level = 0;
  r.ended = false;
  while (!r.ended && read_cif_command(r)) {
    try {
      run_command(r);
    } catch (const Stop&) {
    }
  }
  // Reached only when the file ends inside a definition, as E closes an open one itself. The
  // command text is emptied so that the message does not show an unrelated command.
  if (r.level == 1) {
    r.cmd = "";
    r.cmd_col = 0;
    r.p = r.err_at = 0;
    cif_error(r, vfmt("No DF associated with DS #%ld on line %ld", r.symbols[size_t(cur(r).symbol)].number, r.ds_line));
    end_symbol(r);
  }
  if (!r.ended) {
    r.cmd = "";
    r.cmd_col = 0;
    r.p = r.err_at = 0;
    cif_error(r, "No End command at end of file");
  }
}

// A symbol that places itself through others would make cells that contain
// themselves, which the editor refuses to read.  (A symbol calling itself
// directly is refused at its call.)  Stops at the first such loop found.
void check_call_loops(Run& r) {
  // kNew is not visited, kOpen is on the current path and kDone is fully explored without a loop.
  // Meeting an open symbol again means a loop. Done symbols are not walked again, which keeps the
  // work in proportion to the number of calls.
  enum : uint8_t { kNew, kOpen, kDone };
  std::vector<uint8_t> state(r.symbols.size(), kNew);
  struct Frame {
    int sym;
    size_t next = 0;
  };
  // An explicit stack instead of recursion, so deeply nested symbols cannot exhaust the program's
  // own stack.
  std::vector<Frame> path;
  for (size_t root = 0; root < r.symbols.size(); ++root) {
    if (state[root] != kNew) continue;
    path.push_back({int(root)});
    state[root] = kOpen;
    while (!path.empty()) {
      Frame& f = path.back();
      const std::vector<int>& calls = r.symbols[size_t(f.sym)].calls;
      if (f.next == calls.size()) {
        state[size_t(f.sym)] = kDone;
        path.pop_back();
        continue;
      }
      // The counter is advanced before anything is pushed, because push_back may move the frames
      // and leave f invalid.
      int to = calls[f.next++];
      if (state[size_t(to)] == kDone) continue;
      if (state[size_t(to)] == kNew) {
        state[size_t(to)] = kOpen;
        path.push_back({to});
        continue;
      }
      // A loop: from `to` along the path back to it.
      size_t at = 0;
      while (path[at].sym != to) ++at;
      std::string through;
      // If 5 calls 7, 7 calls 9 and 9 calls 5, the path from 5 holds three frames, and the message
      // reads "Recursive call of cell 5 through cells 7 and 9". At most ten symbols are listed.
      size_t others = path.size() - at - 1;
      for (size_t i = at + 1; i < path.size(); ++i) {
        if (i - at > 10) {
          through += vfmt(" and %zu more", path.size() - i);
          break;
        }
        if (i > at + 1) through += i + 1 == path.size() ? " and " : ", ";
        through += vfmt("%ld", r.symbols[size_t(path[i].sym)].number);
      }
      fatal(r, vfmt("Recursive call of cell %ld through cell%s %s", r.symbols[size_t(to)].number,
                    others == 1 ? "" : "s", through.c_str()));
    }
  }
}

// ---- alias and layer files ----

bool is_cell_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '#' || c == '_';
}

// The cell name check: an empty text when the name is good.
std::string check_cell_name(const Run& r, const std::string& name, int self) {
  if (name.size() > 32) return "\n               ! -- Name more than 32 characters long.";
  std::string bad;
  for (char c : name)
    if (!is_cell_char(c)) bad += c;
  if (bad.size() == 1) return vfmt("Name contains the illegal character: %s", bad.c_str());
  if (bad.size() > 1) return vfmt("Name contains the illegal %d characters: %s", int(bad.size()), bad.c_str());
  for (size_t i = 0; i < r.symbols.size(); ++i)
    if (int(i) != self && r.symbols[i].cell == name) return vfmt("Name already assigned to symbol %d", int(i));
  return "";
}

// Reads the alias file, or a layer file when alias is false, in which case only L lines are
// accepted. It fills the tables in Run directly and counts its errors itself, so all mistakes are
// shown together before the caller stops the run.
struct AliasReader {
  Run& r;
  bool alias;
  long line_no = 0;
  int errors = 0;
  std::string line;
  bool top_given = false;

  AliasReader(Run& run, bool is_alias) : r(run), alias(is_alias) {}

  void error(size_t from, size_t to, const std::string& msg) {
    ++errors;
    std::string head = vfmt("*** Line %ld -- %s ***", line_no, msg.c_str());
    if (head.size() > 77) head = vfmt("*** Line %ld --\n -- %s ***\n", line_no, msg.c_str());
    to = std::min(to, line.size());
    from = std::min(from, to);
    std::string s = head + "\n" + line.substr(0, from) + "<<" + line.substr(from, to - from) + ">>" + line.substr(to) +
                    "\n\n";
    // Written to both places directly and not through to_log, so the limit of 15 displayed
    // messages does not apply to errors in these files.
    if (r.err) std::fputs(s.c_str(), r.err);
    std::fputs(s.c_str(), stdout);
    if (errors > kMaxAliasErrors) {
      std::printf("\nToo many errors -- Task aborted\n");
      throw platform::ProgramExit(10);
    }
  }

  static bool sep(char c) { return c == ' ' || c == '\t' || c == ','; }
  static bool end(char c) { return c == '\0' || c == '\n' || c == '!'; }

  size_t skip(size_t p) const {
    while (p < line.size() && sep(line[p])) ++p;
    return p;
  }

  // A cell name token: [start, end).
  bool cell_name(size_t& p, std::string& name, int self) {
    p = skip(p);
    size_t start = p;
    // The row of '*' that pass 1 writes for an invalid name fails this test, so an alias file that
    // was not completed is refused.
    if (p >= line.size() || end(line[p]) || !is_cell_char(char(std::toupper(uint8_t(line[p]))))) {
      error(p, p + 1, "Expected TAVO cell name starting with $, #, _ or a letter or digit");
      return false;
    }
    while (p < line.size() && !sep(line[p]) && !end(line[p])) ++p;
    // Names are raised to capitals before the check, so two symbols whose names differ only in
    // case count as duplicates.
    name = line.substr(start, p - start);
    tools::to_upper_case(name);
    std::string bad = check_cell_name(r, name, self);
    if (!bad.empty()) {
      error(start, p, bad);
      return false;
    }
    return true;
  }

  void layer_line(size_t p) {
    p = skip(p);
    size_t start = p;
    std::string name;
    while (p < line.size() && std::isalnum(uint8_t(line[p]))) name += char(std::toupper(uint8_t(line[p++])));
    if (name.empty()) return error(start, p + 1, "Expected CIF layer name consisting of 1 to 4 letters and digits");
    if (name.size() > 4) return error(start, p, "CIF layer name more than 4 charaters long");
    if (p < line.size() && !sep(line[p]) && !end(line[p])) return error(p, p + 1, "Illegal character in CIF layer name");
    p = skip(p);
    size_t ns = p;
    long v = 0;
    int digits = 0;
    while (p < line.size() && line[p] >= '0' && line[p] <= '9' && digits < 9) v = v * 10 + (line[p++] - '0'), ++digits;
    // A '?' left in the alias file ends up here, so pass 2 does not start before each listed layer
    // has a number.
    if (!digits) return error(ns, p + 1, "Expected TAVO layer number");
    if (v > 100) return error(ns, p, "TAVO layer number out of range [0:100]");
    p = skip(p);
    if (p < line.size() && !end(line[p])) return error(p, line.size(), "Expected '!' or end of line");
    int li = find_layer(r, name);
    if (li >= 0 && r.layers[size_t(li)].tavo >= 0) {
      // Not counted as an error: the later line wins and reading goes on.
      std::string w = vfmt("\n***** WARNING *****\nLine %ld: CIF layer %s was already assigned to TAVO layer %d.\n"
                           "The previous definition will be ignored.\n",
                           line_no, name.c_str(), r.layers[size_t(li)].tavo);
      std::fputs(w.c_str(), stdout);
      if (r.err) std::fputs(w.c_str(), r.err);
    }
    if (li < 0) {
      if (int(r.layers.size()) >= kMaxLayers) fatal(r, "More than 200 CIF layer names in use.");
      r.layers.push_back({name, -1});
      li = int(r.layers.size()) - 1;
    }
    r.layers[size_t(li)].tavo = int(v);
  }

  void symbol_line(size_t p) {
    p = skip(p);
    size_t ns = p;
    long v = 0;
    int digits = 0;
    while (p < line.size() && line[p] >= '0' && line[p] <= '9') {
      // Ten digits are accepted because the largest permitted number, 1000000000, has ten.
      if (++digits > 10) break;
      v = v * 10 + (line[p++] - '0');
    }
    if (!digits || v > kMaxSymbolNumber)
      return error(ns, p + 1, vfmt("Symbol number out of range [0:%ld]", kMaxSymbolNumber));
    int sym = find_symbol(r, v, true);
    // Taken after find_symbol, which may have moved the vector by adding this symbol.
    Symbol& s = r.symbols[size_t(sym)];
    if (s.alias_line) return error(ns, p, vfmt("Symbol %ld was already assigned a cell name on line %ld", v, s.alias_line));
    std::string name;
    if (!cell_name(p, name, sym)) return;
    r.symbols[size_t(sym)].cell = name;
    r.symbols[size_t(sym)].alias_line = line_no;
  }

  void top_line(size_t p) {
    Symbol& s = r.symbols[0];
    if (s.alias_line)
      return error(p, p, vfmt("The top level cell already assigned a cell name on line %ld", s.alias_line));
    std::string name;
    if (!cell_name(p, name, 0)) return;
    r.symbols[0].cell = name;
    r.symbols[0].alias_line = line_no;
    top_given = true;
  }

  void read(FILE* f) {
    std::string raw;
    while (tools::read_text_line(f, raw, 499)) {
      ++line_no;
      line = raw;
      size_t p = skip(0);
      if (p >= line.size() || line[p] == '!') continue;
      char kind = char(std::toupper(uint8_t(line[p])));
      // The letter and its colon must be adjacent, in either case, so "s:12 NAND2" is accepted and
      // "S :12 NAND2" is not.
      bool ok = p + 1 < line.size() && line[p + 1] == ':' && (kind == 'L' || (alias && (kind == 'S' || kind == 'T')));
      if (!ok) {
        error(p, p + 1, alias ? "Line does not start with 'L:', 'S:', 'T:' or '!'" : "Line does not start with 'L:' or '!'");
        continue;
      }
      p += 2;
      if (kind == 'L') layer_line(p);
      if (kind == 'S') symbol_line(p);
      if (kind == 'T') top_line(p);
    }
  }
};

const char* const kAliasHelp[] = {
    "! CIFLOAD alias file.",
    "!",
    "! This file is the first draft prepared by pass 1 of CIFLOAD.  Its existence",
    "! makes the next run of CIFLOAD on the same CIF file start pass 2, which",
    "! converts the CIF symbols into TAVO cell files.  Edit this file with a text",
    "! editor before running pass 2; delete it to start over.",
    "!",
    "! LINE KINDS",
    "!   !   A comment line.",
    "!   T:  The top line: the TAVO cell name of the top level of the CIF file",
    "!       (the geometry outside every symbol definition).",
    "!   S:  A symbol line: a CIF symbol number and the TAVO cell name the",
    "!       symbol becomes.",
    "!   L:  A layer line: a CIF layer name and the TAVO layer number (0-100)",
    "!       its geometry goes to.",
    "!",
    "! CELL NAMES",
    "!   A TAVO cell name has 1 to 32 letters, digits, '$', '#' and '_'.  Names",
    "!   given by user extension 9 commands are proposed as they stand; other",
    "!   symbols get the prefix chosen in pass 1, '#' and the symbol number.",
    "!   Where a proposed name is not a valid cell name the line holds a row of",
    "!   '*' followed by a comment that says why: replace the row of '*' by a",
    "!   valid cell name.  No two symbols may have the same cell name.",
    "!",
    "! Do not change or delete the symbol numbers or the top line: pass 2 needs",
    "! a cell name for every symbol of the CIF file.",
    "!",
    "! LAYERS",
    "!   Every CIF layer name used in the file is listed.  A '?' stands where",
    "!   no TAVO layer number is known yet: replace it by a layer number.",
    "!   Lines of the same form in a layer file (.LAY) preset these numbers.",
    "!",
    "! EXAMPLES",
    "!   T:    CHIP",
    "!   S:12  NAND2",
    "!   L:CMF   8",
    "!",
    "!",
    "!",
    "!",
};

void pass1(Run& r) {
  // The prefix of the default cell names.
  for (;;) {
    std::fputs("Enter prefix for default TAVO cell names [SYMBOL]: ", stdout);
    std::string a = tools::read_answer(99, "\n**** exit ****\n");
    tools::clean_answer(a, 0);
    if (a.empty()) break;
    std::string bad = check_cell_name(r, a, -1);
    if (bad.empty()) {
      r.prefix = a;
      break;
    }
    std::printf("   Input error -- %s\n", bad.c_str());
    std::printf("   -- try again or type ^C to exit\n   ");
  }
  std::string lay;
  FILE* f = tools::prompt_for_optional_file("Enter optional layer file name [NONE]: ", lay, ".LAY", false, "r",
                                            tools::NameCleaning::kCleanAnswer);
  if (f) {
    r.layer_name = lay;
    // Read before the CIF file, so the layer numbers are already in the table when add_layer meets
    // the same names. Presets for layers that the CIF file does not use are listed in the alias
    // file as well.
    AliasReader lr(r, false);
    lr.read(f);
    std::fclose(f);
    if (lr.errors) {
      std::printf(lr.errors == 1 ? "%d error in layer file %s -- task aborted\n"
                                 : "%d errors in layer file %s -- task aborted\n",
                  lr.errors, lay.c_str());
      throw platform::ProgramExit(10);
    }
  }
  run_cif_file(r);
  // Done before the alias file is created. A file with a loop thus leaves no alias file behind,
  // and the next run starts with pass 1 again.
  check_call_loops(r);
  platform::AtomicFile out;
  errno = 0;
  if (!out.open(r.alias_name, false)) fatal(r, vfmt("Could not create alias file %s", r.alias_name.c_str()), true);
  std::string s;
  for (const char* l : kAliasHelp) s += std::string(l) + "\n";
  int invalid = 0, unassigned = 0;
  // Symbols that carry a 9 name first, then the others.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < r.symbols.size(); ++i) {
      Symbol& sym = r.symbols[i];
      if ((pass == 0) != !sym.name9.empty()) continue;
      std::string head = i == 0 ? "T:    " : vfmt("S:%-3ld ", sym.number);
      std::string name;
      if (pass == 0) {
        name = sym.name9;
        std::string bad = check_cell_name(r, name, int(i));
        if (!bad.empty()) {
          ++invalid;
          // The refused name goes into the comment behind '!', and sym.cell stays empty, so it
          // does not block the same name for another symbol.
          s += head + vfmt("******** ! %s -- %s\n", name.c_str(), bad.c_str());
          continue;
        }
      } else {
        std::string num = i == 0 ? "" : vfmt("#%ld", sym.number);
        // The prefix is shortened, not the number, because the number is what keeps the names
        // apart. A prefix of 32 characters with symbol 12 keeps 29 of them before "#12". The top
        // level gets the prefix alone.
        name = r.prefix.substr(0, 32 - std::min<size_t>(32, num.size())) + num;
      }
      sym.cell = name;
      s += head + name + "\n";
    }
  }
  for (const Layer& l : r.layers) {
    if (l.tavo >= 0) {
      s += vfmt("L:%-4s   %d\n", l.name.c_str(), l.tavo);
    } else {
      s += vfmt("L:%-4s   ?\n", l.name.c_str());
      ++unassigned;
    }
  }
  out.write(s);
  // The existence of this file starts pass 2 next time, so a failure to finish it must end the run
  // as an error.
  if (!out.commit()) fatal(r, vfmt("Could not create alias file %s", r.alias_name.c_str()), true);
  std::printf("\n\n");
  if (invalid == 1) std::printf("There is 1 CIF cell name that is not a valid tavo cell name.\n");
  if (invalid > 1) std::printf("There are %d CIF cell names that are not valid tavo cell names.\n", invalid);
  if (unassigned == 1) std::printf("There is 1 CIF layer names that is not assigned an TAVO layer number.\n");
  if (unassigned > 1) std::printf("There are %d CIF layer names that are not assigned TAVO layer numbers.\n", unassigned);
  if (invalid && unassigned) {
    std::printf("You must correct these problems by editing the alias file %s.\n", r.alias_name.c_str());
  } else if (invalid || unassigned) {
    std::printf("You must correct this problem by editing the alias file %s.\n", r.alias_name.c_str());
  } else {
    std::printf("You may change the cell name or layer mappings by editing %s\n", r.alias_name.c_str());
  }
  std::printf("Instructions for editing the alias file are embedded in the file itself.\n\n");
}

// Asks until the answer is a whole number between lo and hi. An empty answer returns dflt, and
// trailing characters are refused, so "10x" does not count as 10.
long ask_long(const char* prompt, long dflt, long lo, long hi, bool range_message) {
  for (;;) {
    std::fputs(prompt, stdout);
    std::string a = tools::read_answer(99, "\n**** exit ****\n");
    tools::clean_answer(a, 0);
    if (a.empty()) return dflt;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(a.c_str(), &end, 10);
    if (errno || !end || *end) {
      std::printf("   Input error -- try again or enter ^C to exit\n   ");
      continue;
    }
    if (v < lo || v > hi) {
      if (range_message) {
        std::printf("   Input error -- value out of range [%ld:%ld]\n", lo, hi);
        std::printf("   -- try again or enter ^C to exit\n   ");
      } else {
        std::printf("   Input error -- try again or enter ^C to exit\n   ");
      }
      continue;
    }
    return v;
  }
}

void pass2(Run& r) {
  FILE* f = tools::open_file(r.alias_name, "r");
  if (!f) fatal(r, vfmt("Could not open file %s", r.alias_name.c_str()), true);
  AliasReader ar(r, true);
  ar.read(f);
  std::fclose(f);
  // Reported apart from the lines, since a missing T line shows only at the end of the file.
  // Without it the top level would have no file name.
  if (!ar.top_given) {
    ++ar.errors;
    std::string m = "***** End of file: Top level cell was not assigned an TAVO cell name *****\n";
    std::fputs(m.c_str(), stdout);
    if (r.err) std::fputs(m.c_str(), r.err);
  }
  if (ar.errors) {
    std::printf(ar.errors == 1 ? "%d error in alias file %s -- task aborted\n"
                               : "%d errors in alias file %s -- task aborted\n",
                ar.errors, r.alias_name.c_str());
    throw platform::ProgramExit(10);
  }
  // Both are measured against the same editor unit, so b / a gives divisions per centi-micron. The
  // defaults 100 and 1000 reduce to A = 1 and B = 10, and a CIF value of 250 becomes 2500
  // divisions.
  long a = ask_long("Enter scale factor in centi-microns per unit [100]: ", 100, 1, 1000000000, false);
  long b = ask_long(vfmt("Enter divisions per unit [%d]: ", 1000).c_str(), 1000, 100, 10000, true);
  // Must be set before the first open_cell, which stores it in the cell file. The upper limit of
  // 10000 fits the uint16_t used there.
  r.div = int(b);
  long g = std::gcd(a, b);
  r.A0 = r.A = a / g;
  r.B0 = r.B = b / g;
  double h = 2.0;
  for (;;) {
    std::printf("Enter default text height [%.1f]: ", 2.0);
    std::string ans = tools::read_answer(99, "\n**** exit ****\n");
    tools::clean_answer(ans, 0);
    if (ans.empty()) break;
    char* end = nullptr;
    double v = std::strtod(ans.c_str(), &end);
    // Written as !(v > 0) so that a NaN is refused together with zero and negative heights.
    if (!end || *end || !(v > 0) || !std::isfinite(v)) {
      std::printf("   Input error -- try again or enter ^C to exit\n   ");
      continue;
    }
    h = v;
    break;
  }
  // Converts the height from units to divisions, 2.0 at 1000 divisions per unit giving 2000. It is
  // made even so that text_command can halve it exactly when it centres the box.
  int64_t th = int64_t(std::floor(h * r.div + 0.5));
  if (th & 1) ++th;
  r.default_text_height = int32_t(std::min<int64_t>(th, convert::kDrawingLimit));
  std::printf("\n");
  // The top level's file stays open during the whole read, because its shapes may stand between
  // the symbol definitions. Symbol files open and close meanwhile.
  open_cell(r, r.levels[0], r.symbols[0]);
  r.levels[0].text_height = r.default_text_height;
  run_cif_file(r);
  close_cell(r, r.levels[0]);
  // Pass 1 stops at a loop; one here means the CIF file changed since.
  check_call_loops(r);
}

void final_summary(Run& r) {
  std::printf("                         \r");
  if (r.nonblank_after_end) {
    ++r.warnings;
    to_log(r, "WARNING: Non-blank character follows end command.\n", false);
  }
  // Starts at 1 because the top level is neither defined by a DS nor called.
  for (size_t i = 1; i < r.symbols.size(); ++i) {
    const Symbol& s = r.symbols[i];
    if ((s.flags & 2) && !(s.flags & 1)) {
      ++r.warnings;
      if (!s.name9.empty()) {
        to_log(r, vfmt("WARNING: Cell #%ld=%s was referenced but not defined.\n", s.number, s.name9.c_str()), false);
      } else {
        to_log(r, vfmt("WARNING: Cell #%ld was referenced but not defined.\n", s.number), false);
      }
    }
  }
  // Warnings and lost elements count as errors in the closing message, so the log is kept if there
  // was any message of the three kinds.
  long e = r.errors + r.warnings + r.lost;
  if (e == 1) {
    std::string m = vfmt("1 error converting %s\n", r.cif_name.c_str());
    std::fputs(m.c_str(), stdout);
    if (r.err) std::fputs(m.c_str(), r.err);
    std::printf("Error message is recorded in %s.\n", r.err_name.c_str());
  } else if (e > 1) {
    std::string m = vfmt("%ld errors converting %s\n", e, r.cif_name.c_str());
    std::fputs(m.c_str(), stdout);
    if (r.err) std::fputs(m.c_str(), r.err);
    std::printf("Error messages are recorded in %s.\n", r.err_name.c_str());
  }
  if (r.err) std::fclose(r.err);
  r.err = nullptr;
  // An empty log is removed. It has to be closed first, which the lines above do.
  if (e == 0) platform::remove_file(r.err_name);
}

}  // namespace

}  // namespace cifload

int cifload_main(int argc, char** argv) {
  using namespace cifload;
  tools::reset_console();
  std::printf("\n! %s\n\n", "CIFLOAD version 1.03");
  auto run = std::make_unique<Run>();
  Run& r = *run;
  tools::CommandWords words = tools::split_command_line(argc, argv, "");
  // A first word that was parsed as a flag is taken as the file name, ahead of the ordinary names.
  if (!words.flags.empty()) words.names.insert(words.names.begin(), words.flags[0].word);
  if (!words.names.empty()) {
    r.cif_name = tools::add_default_extension(words.names[0], ".CIF");
  } else {
    FILE* f = tools::prompt_for_file("Enter CIF file name: ", r.cif_name, ".CIF", false, "r",
                                     tools::NameCleaning::kCleanAnswer);
    std::fclose(f);
  }
  errno = 0;
  auto text = platform::read_file(platform::resolve_existing(r.cif_name).value_or(r.cif_name));
  if (!text) fatal(r, vfmt("Could not open file %s", r.cif_name.c_str()), true);
  r.data = std::move(*text);
  r.base = platform::stem_of(r.cif_name);
  tools::to_upper_case(r.base);
  r.alias_name = r.base + ".ALI";
  r.err_name = r.base + ".ERR";
  // Index 0 must exist before either pass starts, since name9_command, top_line and pass2 use it
  // without a check.
  r.symbols.resize(1);  // the top level
  try {
    // The presence of the alias file alone chooses the pass. Deleting it is how the user starts
    // over.
    bool second = platform::resolve_existing(r.alias_name).has_value();
    std::printf(second ? "File %s exists -- begin pass 2\n\n" : "File %s does not exist -- begin pass 1\n\n",
                r.alias_name.c_str());
    errno = 0;
    r.err = std::fopen(r.err_name.c_str(), "w");
    if (!r.err) fatal(r, vfmt("Could not open or create file %s", r.err_name.c_str()), true);
    if (second) {
      r.pass = 2;
      pass2(r);
    } else {
      pass1(r);
    }
    final_summary(r);
    std::printf(r.pass == 2 ? "Conversion complete\n" : "Pass 1 complete\n");
  } catch (const std::bad_alloc&) {
    fatal(r, "Insufficient memory");
  }
  return 0;
}
