#include "verify/engine/framework/cmd_out.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "platform/cmdquote.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

namespace {

const char* const kKindNames[] = {"", "BOX", "POLY", "WIRE", "LINE", "CELL", "TEXT"};
constexpr int kMaxLine = 78;

struct Writer {
  int current = 0;
  int saved = 0;
  bool have_saved = false;
  int32_t current_cell = -1;
  int32_t wanted_cell = -1;
  int32_t saved_current_cell = -1;
  int32_t saved_wanted_cell = -1;
  bool cell_open = false;
  int32_t open_tag = -1;
  int32_t open_layer = -1;
  std::string start_text;
  std::string end_text;
  std::string suffix;
  int add_file = 0;
  int echo = 0;
  int trace = 0;
  char point_ring[15][64] = {};
  int point_slot = -1;
};
Writer w;

// A panel's command lines are held back until the panel is done, so that a
// panel that fails and is run again in pieces writes each figure once: the
// held lines are dropped and the writer's state put back.  The held text is
// one buffer, cut into runs by the stream each run is meant for; it keeps its
// room from one panel to the next.
struct Held {
  int stream;
  size_t end;  // the run is text[previous run's end, end)
};
// The held text: lines are put together in place at its end, in room
// asked for first (`room`) and taken when they are done (`take`).  Before
// `base` lies text of panels already committed to one stream and not yet
// written (Committed below); the held text of the panel under way follows.
struct HeldText {
  std::vector<char> buffer;
  size_t base = 0;
  size_t used = 0;
  size_t size() const { return used - base; }
  const char* data() const { return buffer.data() + base; }
  // Room for n more characters at the end; it stays where it is until
  // the next call.
  [[gnu::always_inline]] char* room(size_t n) {
    if (buffer.size() - used < n) buffer.resize(std::max(used + n, 2 * buffer.size()));
    return buffer.data() + used;
  }
  // The text up to `end`, inside the room last asked for, is held.
  void take(const char* end) { used = size_t(end - buffer.data()); }
  void clear() { used = base; }
};
struct Transaction {
  bool open = false;
  HeldText text;
  std::vector<Held> runs;
  Writer state;
};
Transaction tx;

// The panels committed to one plain stream stay where they were held until
// a few of them are there; then they go out in one block, past the stream's
// buffer.  Anything else done to that stream writes them first.
struct Committed {
  int stream = 0;
};
Committed committed;
constexpr size_t kCommittedBlock = size_t(1) << 20;

void write_committed() {
  const int stream = committed.stream;
  if (!stream) return;
  committed.stream = 0;
  hold_text_stream(0, nullptr);
  HeldText& t = tx.text;
  if (t.base > 0 && is_text_write_open(stream)) write_text_stream_block(stream, t.buffer.data(), t.base);
  // The text held since moves to the front.
  if (t.used > t.base) std::memmove(t.buffer.data(), t.buffer.data() + t.base, t.used - t.base);
  t.used -= t.base;
  t.base = 0;
}

CmdRecorder* recorder = nullptr;

// The held text that the next text for `stream` is appended to.
[[gnu::always_inline]] inline HeldText& held_for(int stream) {
  if (tx.runs.empty() || tx.runs.back().stream != stream) tx.runs.push_back({stream, tx.text.size()});
  return tx.text;
}
void close_held_run() { tx.runs.back().end = tx.text.size(); }

void emit_v(int stream, const char* format, va_list args) {
  if (!tx.open) {
    write_text_stream_v(stream, format, args);
    return;
  }
  // Formatted once in place into line-sized room; only a longer text is
  // formatted again at its length.
  constexpr size_t kLine = 512;
  HeldText& held = held_for(stream);
  char* at = held.room(kLine);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(at, kLine, format, copy);
  va_end(copy);
  if (n > 0 && size_t(n) >= kLine) {
    at = held.room(size_t(n) + 1);
    std::vsnprintf(at, size_t(n) + 1, format, args);
  }
  if (n > 0) held.take(at + n);
  close_held_run();
}

void emit(int stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void emit(int stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit_v(stream, format, args);
  va_end(args);
}

const char* kind_name(int kind) { return kind >= 1 && kind <= 6 ? kKindNames[kind] : ""; }

const char* prefix() { return run_options.macro_prefix; }
bool have_prefix() { return run_options.macro_prefix[0] != 0; }

void out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit_v(w.current, format, args);
  va_end(args);
}

[[noreturn]] void not_open(const char* where) {
  abort_run("Internal error %s\n.CMD output not open\n", where ? where : "");
}

// One coordinate with the fraction digits of the editor's grid, trailing
// zeros after the point cut, and the point itself when no digit follows.
std::string coordinate(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  std::string s = text;
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

// Two decimal digits of every number below 100.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The decimal digits of v at `out`; returns the end.
char* put_unsigned(char* out, uint64_t v) {
  int count = v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : v < 10000 ? 4 : 5;
  for (uint64_t t = v / 100000; t; t /= 10) ++count;
  char* const end = out + count;
  char* p = end;
  while (v >= 100) {
    const uint64_t r = v % 100;
    v /= 100;
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * r, 2);
  }
  if (v >= 10) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * v, 2);
  } else {
    *--p = char('0' + v);
  }
  return end;
}

// The same for a number below 2^32, short ones without a loop.
inline char* put_small(char* out, uint32_t v) {
  if (v < 10) {
    *out = char('0' + v);
    return out + 1;
  }
  if (v < 100) {
    std::memcpy(out, kDigitPairs + 2 * v, 2);
    return out + 2;
  }
  if (v < 1000) {
    *out = char('0' + v / 100);
    std::memcpy(out + 1, kDigitPairs + 2 * (v % 100), 2);
    return out + 3;
  }
  if (v < 10000) {
    std::memcpy(out, kDigitPairs + 2 * (v / 100), 2);
    std::memcpy(out + 2, kDigitPairs + 2 * (v % 100), 2);
    return out + 4;
  }
  return put_unsigned(out, v);
}

// A whole number as "%d" writes it.
char* put_integer(char* out, int64_t v) {
  if (v < 0) *out++ = '-';
  return put_unsigned(out, v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v));
}

// How points are printed: fraction digits, the output scale and the internal
// units per printed unit when the output scale is exactly one over a whole
// number (else 0: every coordinate takes the rounding path).  For each
// fraction below 10^digits, its text (the point and the digits, trailing
// zeros cut; nothing for 0).
struct PointFormat {
  int digits = 0;
  double scale = 0;
  int64_t units = 0;
  int64_t ten = 1;
  // 1: the printed integer is the coordinate itself, 2: the coordinate
  // times `multiple`, 3: the coordinate shifted right by `shift` when its
  // low bits are 0 (a power of two internal units per printed digit), 0: the
  // coordinate must be tested against the grid.
  int direct = 0;
  int64_t multiple = 1;
  int shift = 0;
  struct Fraction {
    char text[7];
    uint8_t length;  // the entry is copied whole, this byte too
  };
  std::vector<Fraction> fractions;
  // What it was made from.
  int32_t ticks_per_unit = 0;
  bool made = false;
};

// The same text as coordinate() for the printed integer n (value n / Ten,
// Ten = 10^digits).
template <uint32_t Ten>
inline char* put_scaled(char* out, int64_t n, const PointFormat::Fraction* fractions) {
  const uint64_t magnitude = n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n);
  if (n < 0) *out++ = '-';
  uint64_t fraction;
  if (magnitude <= UINT32_MAX) {
    const uint32_t m = uint32_t(magnitude);
    out = put_small(out, m / Ten);
    fraction = m % Ten;
  } else {
    out = put_unsigned(out, magnitude / Ten);
    fraction = magnitude % Ten;
  }
  // The whole entry: its text and the length byte after it (room enough).
  std::memcpy(out, &fractions[fraction], sizeof fractions[fraction]);
  return out + fractions[fraction].length;
}

template <uint32_t Ten>
char* put_scaled(char* out, int64_t n, const PointFormat& f) {
  return put_scaled<Ten>(out, n, f.fractions.data());
}

char* put_scaled(char* out, int64_t n, const PointFormat& f) {
  switch (f.digits) {
    case 0: return put_scaled<1>(out, n, f);
    case 1: return put_scaled<10>(out, n, f);
    case 2: return put_scaled<100>(out, n, f);
    case 3: return put_scaled<1000>(out, n, f);
    default: return put_scaled<10000>(out, n, f);
  }
}

// The same text for an internal coordinate, written at `out` (room for 32
// characters); returns the end.  A coordinate that falls on the printed grid
// (nearly all: figures are drawn on the layout's grid) is written from its
// integer, which is what the rounding of the printed value gives; any other
// goes through the rounding of the number itself.
char* put_coordinate(char* out, int32_t x, const PointFormat& f) {
  if (f.direct == 1) return put_scaled(out, x, f);
  if (f.direct == 2) return put_scaled(out, int64_t(x) * f.multiple, f);
  if (f.direct == 3 && (x & ((int32_t(1) << f.shift) - 1)) == 0) return put_scaled(out, x >> f.shift, f);
  const int64_t scaled = int64_t(x) * f.ten;
  if (f.units <= 0 || scaled % f.units != 0) {
    const std::string s = coordinate(x * f.scale, f.digits);
    std::memcpy(out, s.data(), s.size());
    return out + s.size();
  }
  return put_scaled(out, scaled / f.units, f);
}

int fraction_digits() {
  const int32_t u = input_pass.ticks_per_unit;
  if (u == 1) return 0;
  if (u > 0 && 10 % u == 0) return 1;
  if (u > 0 && 100 % u == 0) return 2;
  if (u > 0 && 1000 % u == 0) return 3;
  return 4;
}

PointFormat point_format_now;

// The point format of the run's units, made again when they change.
const PointFormat& point_format() {
  PointFormat& f = point_format_now;
  const double s = input_pass.output_scale;
  if (f.made && f.scale == s && f.ticks_per_unit == input_pass.ticks_per_unit) return f;
  f.made = true;
  f.scale = s;
  f.ticks_per_unit = input_pass.ticks_per_unit;
  f.digits = fraction_digits();
  static const int64_t kTen[] = {1, 10, 100, 1000, 10000};
  f.ten = kTen[f.digits];
  int64_t units = s > 0 ? int64_t(std::llround(1.0 / s)) : 0;
  if (units <= 0 || 1.0 / double(units) != s) units = 0;
  f.units = units;
  // One internal unit per printed digit: the integer itself; a whole number
  // of printed digits per internal unit: on the printed grid whatever x is.
  f.direct = units == f.ten ? 1 : units > 0 && units < f.ten && f.ten % units == 0 ? 2 : 0;
  f.multiple = f.direct == 2 ? f.ten / units : 1;
  f.shift = 0;
  if (f.direct == 0 && units > f.ten && units % f.ten == 0) {
    const int64_t per_digit = units / f.ten;
    int shift = 0;
    while (shift < 30 && (int64_t(1) << shift) < per_digit) ++shift;
    if ((int64_t(1) << shift) == per_digit) f.direct = 3, f.shift = shift;
  }
  f.fractions.assign(size_t(f.ten), PointFormat::Fraction{});
  for (int64_t k = 1; k < f.ten; ++k) {
    PointFormat::Fraction& t = f.fractions[size_t(k)];
    int places = f.digits;
    int64_t v = k;
    while (v % 10 == 0) v /= 10, --places;
    t.text[0] = '.';
    for (int p = places; p >= 1; --p, v /= 10) t.text[p] = char('0' + v % 10);
    t.length = uint8_t(places + 1);
  }
  return f;
}

// "(x,y)" at `at` (room for 80 characters); returns the end.
char* put_point(char* at, int32_t x, int32_t y, const PointFormat& f) {
  *at++ = '(';
  at = put_coordinate(at, x, f);
  *at++ = ',';
  at = put_coordinate(at, y, f);
  *at++ = ')';
  return at;
}

// The points of a figure whose first line (from line_start) holds its head,
// at `at`: the first point on the head's line, the others on it and on
// lines cut before column 80 with " &", the last one ended.  Returns the
// end.  put(out, x) writes one coordinate.
template <class Put>
char* put_points(char* at, const char* line_start, int32_t n, const int32_t* points, Put put) {
  *at++ = '(';
  at = put(at, points[0]);
  *at++ = ',';
  at = put(at, points[1]);
  *at++ = ')';
  for (int32_t k = 1; k < n; ++k) {
    char* const p = at;
    char* end = p;
    *end++ = '(';
    end = put(end, points[2 * k]);
    *end++ = ',';
    end = put(end, points[2 * k + 1]);
    *end++ = ')';
    const size_t length = size_t(end - p);
    if (size_t(p - line_start) + length > size_t(kMaxLine)) {
      // The point goes to a line of its own after " &".
      std::memmove(p + 3, p, length);
      std::memcpy(p, " &\n", 3);
      line_start = p + 3;
      at = end + 3;
    } else {
      at = end;
    }
  }
  *at++ = '\n';
  return at;
}

// The same with the coordinate writer chosen once for the whole list: the
// integer itself on the usual grids.
char* put_point_list(char* at, const char* line_start, int32_t n, const int32_t* points, const PointFormat& f) {
  const PointFormat::Fraction* fractions = f.fractions.data();
  if (f.direct == 1) {
    switch (f.digits) {
      case 0: return put_points(at, line_start, n, points, [&](char* o, int32_t x) { return put_scaled<1>(o, x, fractions); });
      case 1: return put_points(at, line_start, n, points, [&](char* o, int32_t x) { return put_scaled<10>(o, x, fractions); });
      case 2: return put_points(at, line_start, n, points, [&](char* o, int32_t x) { return put_scaled<100>(o, x, fractions); });
      case 3: return put_points(at, line_start, n, points, [&](char* o, int32_t x) { return put_scaled<1000>(o, x, fractions); });
      default: return put_points(at, line_start, n, points, [&](char* o, int32_t x) { return put_scaled<10000>(o, x, fractions); });
    }
  }
  if (f.direct == 3 && f.digits == 3) {
    const int shift = f.shift;
    const int32_t low = (int32_t(1) << shift) - 1;
    return put_points(at, line_start, n, points, [&](char* o, int32_t x) {
      return (x & low) == 0 ? put_scaled<1000>(o, x >> shift, fractions) : put_coordinate(o, x, f);
    });
  }
  return put_points(at, line_start, n, points, [&](char* o, int32_t x) { return put_coordinate(o, x, f); });
}

// A figure's lines are put together in one piece, with room for its
// points: in place at the end of the held text while a panel's lines are
// held, else in a buffer of their own, written when done.
std::vector<char> figure_buffer;
constexpr size_t kMostPointText = 64;  // "(x,y)" and a line break

char* figure_room(int32_t points) {
  const size_t need = (size_t(std::max(points, 0)) + 4) * kMostPointText + 256;
  if (tx.open) return held_for(w.current).room(need);
  if (figure_buffer.size() < need) figure_buffer.resize(need);
  return figure_buffer.data();
}

// `end`: the end of the figure's text in the room figure_room gave.
void figure_done(const char* end) {
  if (tx.open) {
    tx.text.take(end);
    close_held_run();
  } else {
    write_text_stream_text(w.current, figure_buffer.data(), size_t(end - figure_buffer.data()));
  }
}

// "ADD WIRE LAYER=l [TAG=t ][WIDTH=w ]AT ": the head of every error
// figure, so put together without the formatter but for the rare width.
// Room for 200 characters at `at`; returns the end.
char* put_wire_header(char* at, const figure_key& key) {
  std::memcpy(at, "ADD WIRE LAYER=", 15);
  at = put_integer(at + 15, key.editor_layer);
  *at++ = ' ';
  if (key.tag > 0) {
    std::memcpy(at, "TAG=", 4);
    at = put_integer(at + 4, key.tag);
    *at++ = ' ';
  }
  if (loaded_rules.wire_width > 0) {
    const std::string width = format_text("WIDTH=%lg ", loaded_rules.wire_width);
    const size_t length = std::min(width.size(), size_t(64));
    std::memcpy(at, width.data(), length);
    at += length;
  }
  std::memcpy(at, "AT ", 3);
  return at + 3;
}

// "ADD kind LAYER=l[ TAG=t] AT ", the head of a figure
// that is no wire, made again only when it changes: the figures of a layer
// come one after the other.
struct FigureHead {
  int kind = -1;
  bool tagged = false;
  int32_t layer = 0, tag = 0;
  uint8_t length = 0;
  char text[63] = {};
};
FigureHead figure_head_now;

const FigureHead& figure_head(int kind, int32_t layer, bool tagged, int32_t tag) {
  FigureHead& h = figure_head_now;
  if (!tagged) tag = 0;
  if (h.kind == kind && h.layer == layer && h.tagged == tagged && h.tag == tag) return h;
  char text[128];
  char* at = text;
  std::memcpy(at, "ADD ", 4);
  at += 4;
  const char* name = kind_name(kind);
  const size_t name_length = std::strlen(name);
  std::memcpy(at, name, name_length);
  at += name_length;
  std::memcpy(at, " LAYER=", 7);
  at = put_integer(at + 7, layer);
  if (tagged) {
    std::memcpy(at, " TAG=", 5);
    at = put_integer(at + 5, tag);
  }
  std::memcpy(at, " AT ", 4);
  at += 4;
  h.kind = kind, h.tagged = tagged, h.layer = layer, h.tag = tag;
  h.length = uint8_t(at - text);
  std::memcpy(h.text, text, h.length);
  return h;
}

void edit_cmd_cell(int32_t cell) {
  if (cell == w.current_cell) return;
  if (w.cell_open) out("EXIT\n");
  std::string name = get_cell_name(cell);
  if (name.size() > 80) name.resize(80);
  const std::string result_name = quote_cmd_text(name + w.suffix);
  out("EDIT CELL %s\n", result_name.c_str());
  w.cell_open = true;
  if (w.add_file) {
    emit(w.add_file, "EDIT CELL %s\n", quote_cmd_text(name).c_str());
    emit(w.add_file, "ADD CELL=%s AT (0.0, 0.0)\n", result_name.c_str());
    emit(w.add_file, "EXIT\n");
  }
  w.current_cell = cell;
}

void ensure_cmd_cell() {
  if (w.wanted_cell >= 0 && w.wanted_cell != w.current_cell) edit_cmd_cell(w.wanted_cell);
}

void bracket(const figure_key& key) {
  if (driver.program_kind != 0 && driver.program_kind != 1) return;
  if (key.editor_layer == w.open_layer && key.tag == w.open_tag) return;
  if (w.open_tag != -1 || w.open_layer != -1) out("!End tag %d, layer %d output.\n", int(w.open_tag), int(w.open_layer));
  out("!TAG=%d, LAYER=%d\n", int(key.tag), int(key.editor_layer));
  w.open_tag = key.tag;
  w.open_layer = key.editor_layer;
}

bool brackets_on() { return driver.program_kind == 0 || driver.program_kind == 1; }
bool bracket_open() { return w.open_tag != -1 || w.open_layer != -1; }

bool is_error_layer(int rule_layer) {
  return rule_layer > 0 && rule_layer < layer_count() && loaded_rules.layers[size_t(rule_layer)].is_error_layer;
}

void write_header(const char* file_name) {
  if (!w.start_text.empty()) out("%s\n", w.start_text.c_str());
  if (!run_options.obsolete_cmd)
    out("LOCAL #OLD.SNAP.ANGLE = %%SNAP.ANGLE\nLOCAL #OLD.SNAP.STEP = %%SNAP.STEP\nSNAP ANGLE 0\nSNAP 0\n");
  if (have_prefix()) {
    const char* p = prefix();
    out("GLOBAL #DRC.VERSION=%0.2f\n", loaded_rules.drc_version);
    out("GLOBAL #%s.LOG.FILE=%s\n", p, quote_cmd_text(run_options.log_file).c_str());
    out("GLOBAL #%s.UNDO.ID0 = %%ID.MAX\n", p);
    out("GLOBAL #%s.FAILED = 1\n", p);
    out("LOCAL #ERROR.CMD = \"GLOBAL #%s.UNDO.ID1=%%ID.MAX; RETURN\"\n", p);
    out("GLOBAL #%s.UNDO.MODE=0\n", p);
    out("IF(MACRO_EXISTS(EXEC.FILE)){\n   GLOBAL #%s.FILE=%%EXEC.FILE\n   GLOBAL #%s.FILE.TIME={FILE_TIME(%%%s.FILE)}\n}\n"
        "ELSE{\n   GLOBAL #%s.FILE=%s\n   REMOVE #%s.FILE.TIME\n}\n",
        p, p, p, p, quote_cmd_text(file_name).c_str(), p);
  }
  if (!run_options.obsolete_cmd) out("VIEW OFF\nLOG SCREEN=OFF\n");
}

void set_text_limited(std::string& field, const char* text, const char* what) {
  std::string t = text ? text : "";
  if (t.size() > 80) {
    print_log_and_console("Attempt to set command file %s to\n%s\n", what, t.c_str());
    abort_run("Which is more tan 80 characters.");
  }
  field = t;
}

}  // namespace

namespace {

// The point lists of one figure: put(at, line_start, n, first) writes n
// points from point `first` on.
struct FormattedPoints {
  const int32_t* points;
  const PointFormat& f;
  char* operator()(char* at, const char* line_start, int32_t n, int32_t first) const {
    return put_point_list(at, line_start, n, points + 2 * first, f);
  }
};
// The same from coordinate texts made before: slots[k] is the text of
// coordinate k.
// The lengths are known before a point is written, so a point that goes to
// a line of its own is written there at once.  note(o, slot) is told where
// the text of each slot goes.
template <class Note>
char* put_copied_points(char* at, const char* line_start, int32_t n, const uint32_t* s,
                        const CmdCoordinateText* t, const Note& note) {
  for (int32_t k = 0; k < n; ++k) {
    const CmdCoordinateText& x = t[s[2 * k]];
    const CmdCoordinateText& y = t[s[2 * k + 1]];
    const size_t length = size_t(x.length) + y.length + 3;
    if (k > 0 && size_t(at - line_start) + length > size_t(kMaxLine)) {
      std::memcpy(at, " &\n", 3);
      at += 3;
      line_start = at;
    }
    *at = '(';
    note(at + 1, s[2 * k]);
    std::memcpy(at + 1, x.text, sizeof x.text);
    at += 1 + x.length;
    *at = ',';
    note(at + 1, s[2 * k + 1]);
    std::memcpy(at + 1, y.text, sizeof y.text);
    at += 1 + y.length;
    *at++ = ')';
  }
  *at++ = '\n';
  return at;
}

struct CopiedPoints {
  const uint32_t* slots;
  const CmdCoordinateText* texts;
  char* operator()(char* at, const char* line_start, int32_t n, int32_t first) const {
    return put_copied_points(at, line_start, n, slots + 2 * first, texts, [](const char*, uint32_t) {});
  }
};

// What a capture keeps while it runs.
struct Capture {
  CmdCapturedText* c = nullptr;
  bool bad = false;
  uint32_t done = 0;  // the end of the last slot's text noted
};
Capture capture;

// The same as CopiedPoints, noting where the text of each slot below the
// capture's limit goes, from the start of the held text.
struct CapturingPoints {
  const uint32_t* slots;
  const CmdCoordinateText* texts;
  char* operator()(char* at, const char* line_start, int32_t n, int32_t first) const {
    CmdCapturedText& c = *capture.c;
    const char* const base = tx.text.data();
    auto note = [&](const char* o, uint32_t slot) {
      if (slot >= c.limit) return;
      const uint32_t place = uint32_t(o - base);
      c.places.push_back({place - capture.done, slot});
      capture.done = place + c.lengths[slot];
    };
    return put_copied_points(at, line_start, n, slots + 2 * first, texts, note);
  }
};

// The writer's state a captured text depends on and leaves.
void writer_state(int32_t* s) {
  s[0] = w.current, s[1] = w.current_cell, s[2] = w.wanted_cell, s[3] = w.cell_open;
  s[4] = w.open_tag, s[5] = w.open_layer, s[6] = w.add_file, s[7] = 0;
}

// One wire of n points from point `first`, written as a figure of its own.
template <class Points>
void write_wire_piece(const figure_key& key, int32_t n, int32_t first, const Points& put) {
  char* const line = figure_room(n);
  char* const at = put_wire_header(line, key);
  figure_done(put(at, line, n, first));
}

template <class Points>
void write_figure(int kind, figure_key key, int32_t legs, const int32_t* points, const char* where, const Points& put);

}  // namespace

std::string quote_cmd_text(const std::string& text) {
  // The editor refuses bytes above 126 inside a string: they are dropped
  // like the control characters, so that the line is still read.
  std::string ascii;
  ascii.reserve(text.size());
  for (char c : text)
    if (static_cast<unsigned char>(c) < 127) ascii += c;
  return platform::quote_command_text(ascii);
}
std::string quote_cmd_text(const char* text) { return quote_cmd_text(std::string(text ? text : "")); }

const char* format_cmd_point(int32_t x, int32_t y) {
  const PointFormat& f = point_format();
  w.point_slot = (w.point_slot + 1) % 15;
  char* slot = w.point_ring[w.point_slot];
  char text[80];
  size_t length = size_t(put_point(text, x, y, f) - text);
  if (length > sizeof w.point_ring[0] - 1) length = sizeof w.point_ring[0] - 1;
  std::memcpy(slot, text, length);
  slot[length] = 0;
  return slot;
}

void set_cmd_start_text(const char* text) { set_text_limited(w.start_text, text, "startup"); }
void set_cmd_end_text(const char* text) { set_text_limited(w.end_text, text, "end"); }

void open_cmd_output(const char* file_name, int append, int switch_output) {
  if (w.current) {
    const char* name = get_text_write_name(w.current);
    if (name && std::strcmp(name, complete_file_name(file_name, "", "")) == 0) return;
    if (!switch_output) close_cmd_output(1);
  }
  int existed = 0;
  int stream = append ? open_text_append(file_name, 0, &existed) : open_text_write(file_name);
  if (w.trace) {
    if (append) print_log("open cmd output to %s[%d], %s\n", file_name, stream, existed ? "append" : "no append");
    else print_log("open cmd output to %s[%d]\n", file_name, stream);
  }
  if (switch_output) suspend_cmd_output(stream, "cmd_out--");
  else w.current = stream;
  if (w.echo) set_text_echo(w.current, 1);
  if (!(append && existed)) write_header(file_name);
}

void write_cmd_root() {
  if (!w.current || !have_prefix()) return;
  std::string root = get_cell_name(driver.top_cell);
  out("GLOBAL #%s.ROOT = %s\n", prefix(), quote_cmd_text(root).c_str());
  out("DEFAULT LOCAL #MACROS.ONLY=0\n");
  out("IF(%%MACROS.ONLY!=0) SKIP_TO FINAL_MACROS;\n");
}

void write_cmd_trailer() {
  commit_cmd_transaction();
  if (!w.current) return;
  if (brackets_on() && bracket_open()) out("!End tag %d, layer %d output.\n", int(w.open_tag), int(w.open_layer));
  w.open_tag = w.open_layer = -1;
  if (!run_options.obsolete_cmd) out("SNAP ANGLE=%%OLD.SNAP.ANGLE\nSNAP STEP=%%OLD.SNAP.STEP\n");
  if (have_prefix()) {
    const char* p = prefix();
    out("FINAL_MACROS:\n");
    out("GLOBAL #%s.UNDO.ID1 = %%ID.MAX\n", p);
    out("GLOBAL #%s.FAILED = 0\n", p);
    out("GLOBAL #TAVO.EXIT.ROOT=@_EXIT_TAVO.CMD\n");
    out("GLOBAL #TAVO.EXIT.SUBCELL=@_EXIT_TAVO.CMD\n");
  }
}

void close_cmd_output(int close) {
  commit_cmd_transaction();
  if (!w.current) return;
  if (brackets_on() && bracket_open()) out("!End tag %d, layer %d output.\n", int(w.open_tag), int(w.open_layer));
  if (!w.end_text.empty()) out("%s\n", w.end_text.c_str());
  const std::string name = get_cmd_output_name();
  if (w.trace) print_log("end cmd output to %s[%d]\n", name.c_str(), w.current);
  if (close) {
    if (w.trace) print_log("close file %s\n", name.c_str());
    close_text_write(w.current);
    w.current = 0;
  }
}

void set_cmd_cell(int32_t cell) {
  if (recorder && cell != w.wanted_cell) recorder->other();
  w.wanted_cell = cell;
}

void set_cmd_recorder(CmdRecorder* r) { recorder = r; }

void end_cmd_cell() {
  if (!w.cell_open) return;
  if (w.current) out("EXIT\n");
  w.cell_open = false;
}

void write_cmd_figure(int kind, figure_key key, int32_t legs, const int32_t* points, const char* where) {
  capture.bad = true;
  write_figure(kind, key, legs, points, where, FormattedPoints{points, point_format()});
}

bool make_cmd_coordinate_text(int32_t value, CmdCoordinateText* text) {
  char buffer[512];
  const PointFormat& f = point_format();
  size_t length;
  if (f.direct == 1 || f.direct == 2 || (f.direct == 3 && (value & ((int32_t(1) << f.shift) - 1)) == 0)) {
    length = size_t(put_coordinate(buffer, value, f) - buffer);
  } else {
    // Off the printed grid the text comes from the rounding of the number,
    // which may be longer than a slot.
    const int64_t scaled = int64_t(value) * f.ten;
    if (f.units <= 0 || scaled % f.units != 0) {
      const std::string t = coordinate(value * f.scale, f.digits);
      if (t.size() >= sizeof text->text) return false;
      std::memcpy(buffer, t.data(), t.size());
      length = t.size();
    } else {
      length = size_t(put_coordinate(buffer, value, f) - buffer);
    }
  }
  if (length >= sizeof text->text) return false;
  std::memcpy(text->text, buffer, length);
  std::memset(text->text + length, 0, sizeof text->text - length);
  text->length = uint8_t(length);
  return true;
}

void write_cmd_figure_texts(int kind, figure_key key, int32_t legs, const int32_t* points, const uint32_t* slots,
                            const CmdCoordinateText* texts, const char* where) {
  if (capture.c) write_figure(kind, key, legs, points, where, CapturingPoints{slots, texts});
  else write_figure(kind, key, legs, points, where, CopiedPoints{slots, texts});
}

void begin_cmd_capture(CmdCapturedText* c, uint32_t limit, const uint8_t* lengths) {
  capture.c = c;
  capture.bad = !tx.open || tx.text.size() != 0 || recorder || w.echo;
  capture.done = 0;
  c->limit = limit;
  c->text.clear();
  c->places.clear();
  c->usable = false;
  c->lengths.assign(lengths, lengths + limit);
  writer_state(c->before);
}

bool end_cmd_capture() {
  CmdCapturedText* c = capture.c;
  if (!c) return false;
  capture.c = nullptr;
  const bool one_run = tx.runs.size() == 1 && tx.runs[0].stream == w.current && tx.runs[0].end == tx.text.size();
  c->usable = !capture.bad && tx.open && (tx.runs.empty() || one_run) && w.current == c->before[0] &&
              tx.text.size() < UINT32_MAX;
  if (c->usable) {
    c->text.reserve(tx.text.size() + kCapturePad);
    c->text.assign(tx.text.data(), tx.text.data() + tx.text.size());
    c->text.resize(tx.text.size() + kCapturePad);
    writer_state(c->after);
  } else {
    c->text.clear();
    c->places.clear();
  }
  c->text.shrink_to_fit();
  c->places.shrink_to_fit();
  return c->usable;
}

bool write_cmd_captured(const CmdCapturedText& c, const CmdCoordinateText* texts, const uint8_t* lengths) {
  if (!c.usable || !tx.open || recorder || w.echo || capture.c) return false;
  int32_t state[8];
  writer_state(state);
  if (!std::equal(state, state + 8, c.before)) return false;
  if (c.limit && std::memcmp(lengths, c.lengths.data(), c.limit) != 0) return false;
  const size_t size = c.text.size() - kCapturePad;
  // Each piece of text before a slot and each slot's text are copied a
  // fixed length at a time where they are short, the next piece writing over
  // what went beyond; the room holds that much more.
  constexpr size_t kPiece = 32;
  static_assert(kPiece <= kCapturePad);
  char* at = held_for(w.current).room(size + kPiece + sizeof texts[0].text);
  const char* from = c.text.data();
  for (const CmdCapturedText::Place& p : c.places) {
    const size_t piece = p.piece;
    if (piece <= kPiece) std::memcpy(at, from, kPiece);
    else std::memcpy(at, from, piece);
    at += piece;
    const CmdCoordinateText& t = texts[p.slot];
    std::memcpy(at, t.text, sizeof t.text);
    at += t.length;
    from += piece + t.length;
  }
  const size_t rest = size_t(c.text.data() + size - from);
  std::memcpy(at, from, rest);
  tx.text.take(at + rest);
  close_held_run();
  w.current_cell = c.after[1], w.wanted_cell = c.after[2], w.cell_open = c.after[3] != 0;
  w.open_tag = c.after[4], w.open_layer = c.after[5];
  return true;
}

namespace {

template <class Points>
void write_figure(int kind, figure_key key, int32_t legs, const int32_t* points, const char* where, const Points& put) {
  if (recorder) recorder->figure(kind, key, legs, points);
  if (w.echo) {
    print_log("%s:\n", format_text("Output from %s", where ? where : ""));
    print_log("TAG %d, layer %s (%d)\n", int(key.tag), format_layer_name(key.rule_layer), int(key.rule_layer));
    if (kind >= 1 && kind <= 6) print_log("%s", kind_name(kind));
    else print_log("Type %d", kind);
    print_log(", TAVO layer %d\n", int(key.editor_layer));
    print_log("%d legs\n", int(legs));
  }
  if (legs == 0) return;
  if (!w.current) not_open(where);
  if (kind == kCmdPoly && legs < 3) abort_run("Internal error cmd_out--1, tag=%d, n_legs=%d\n", int(key.tag), int(legs));
  if (legs < 0) abort_run("Internal error cmd_out--2, tag=%d, n_legs=%d\n", int(key.tag), int(legs));
  ensure_cmd_cell();
  bracket(key);
  const int32_t n = kind == kCmdPoly ? legs : legs + 1;
  if (kind != kCmdWire) {
    char* const line = figure_room(n);
    const FigureHead& head = figure_head(kind, key.editor_layer, is_error_layer(key.rule_layer), key.tag);
    std::memcpy(line, head.text, sizeof head.text);
    figure_done(put(line + head.length, line, n, 0));
    return;
  }
  // A wire that turns back on itself is cut there: the editor would fold it.
  int32_t s = 0;
  for (int32_t i = s + 1; i < n - 1; ++i) {
    const int64_t dx1 = int64_t(points[2 * i]) - points[2 * (i - 1)];
    const int64_t dy1 = int64_t(points[2 * i + 1]) - points[2 * (i - 1) + 1];
    const int64_t dx2 = int64_t(points[2 * (i + 1)]) - points[2 * i];
    const int64_t dy2 = int64_t(points[2 * (i + 1) + 1]) - points[2 * i + 1];
    if (dx1 * dx2 + dy1 * dy2 < 0) {
      write_wire_piece(key, i - s + 1, s, put);
      out("!Continuation wire\n");
      s = i;
    }
  }
  write_wire_piece(key, n - s, s, put);
}

}  // namespace

void write_cmd_box(int kind, figure_key key, int32_t left, int32_t right, int32_t top, int32_t bottom,
                   const char* where) {
  capture.bad = true;
  if (recorder) recorder->box(kind, key, left, right, top, bottom);
  if (w.echo) print_log("Output box from %s\n", where ? where : "");
  if (!w.current) not_open(where);
  if (kind != 2 && kind != 3) abort_run("Internal error cmd_out--3 from %s", where ? where : "");
  ensure_cmd_cell();
  bracket(key);
  if (kind == 2) {
    std::string a = format_cmd_point(left, bottom);
    out("ADD BOX LAYER=%d AT %s %s\n", int(key.editor_layer), a.c_str(), format_cmd_point(right, top));
    return;
  }
  char text[256];
  char* const at = put_wire_header(text, key);
  const std::string head(text, size_t(put_point(at, left, top, point_format()) - text));
  std::string a = format_cmd_point(right, top);
  out("%s %s &\n", head.c_str(), a.c_str());
  std::string b = format_cmd_point(right, bottom);
  std::string c = format_cmd_point(left, bottom);
  out("%s %s %s\n", b.c_str(), c.c_str(), format_cmd_point(left, top));
}

void write_cmd_text_item(int32_t layer, int32_t tag, double size, const char* text, int32_t x, int32_t y,
                         const char* where) {
  capture.bad = true;
  if (recorder) recorder->text_item(layer, tag, size, text, x, y);
  if (!w.current) not_open(where);
  ensure_cmd_cell();
  std::string line = format_text("ADD TEXT %s LAYER=%d", quote_cmd_text(text).c_str(), int(layer));
  if (tag > 0) line += format_text("  TAG = %d", int(tag));
  if (size > 0) line += format_text("  SIZE = %0.3f", size);
  line += format_text(" AT %s\n", format_cmd_point(x, y));
  out("%s", line.c_str());
}

void write_cmd_text(int32_t layer, const char* text, int32_t x, int32_t y, const char* where) {
  write_cmd_text_item(layer, 0, 0.0, text, x, y, where);
}

void write_cmd_comment(const char* format, ...) {
  capture.bad = true;
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (recorder) recorder->other();
  if (!w.current) return;
  const char* mark = (format[0] == '$' || format[0] == '!') ? "" : "!";
  // A name inside a comment must not end the comment line and start a
  // command: control characters are dropped and the line end is our own.
  std::string line;
  for (const char* c = text; *c; ++c)
    if (static_cast<unsigned char>(*c) >= 32 && *c != 127) line += *c;
  out("%s%s\n", mark, line.c_str());
}

void write_cmd_line(const char* where, const char* format, ...) {
  capture.bad = true;
  if (recorder) recorder->other();
  if (!w.current) not_open(where);
  va_list args;
  va_start(args, format);
  emit_v(w.current, format, args);
  va_end(args);
}

void begin_cmd_transaction() {
  commit_cmd_transaction();
  tx.open = true;
  tx.state = w;
}

void commit_cmd_transaction() {
  if (!tx.open) return;
  tx.open = false;
  if (tx.runs.empty()) {
    tx.text.clear();
    return;
  }
  const int stream = tx.runs[0].stream;
  bool one_stream = stream > 0 && (committed.stream == 0 || committed.stream == stream) && !w.echo;
  for (const Held& h : tx.runs) one_stream = one_stream && h.stream == stream;
  if (one_stream && text_stream_plain(stream)) {
    tx.runs.clear();
    tx.text.base = tx.text.used;
    if (!committed.stream) {
      committed.stream = stream;
      hold_text_stream(stream, write_committed);
    }
    if (tx.text.base >= kCommittedBlock) write_committed();
    return;
  }
  write_committed();
  size_t start = 0;
  for (const Held& h : tx.runs) {
    if (h.stream > 0 && is_text_write_open(h.stream))
      write_text_stream_text(h.stream, tx.text.data() + start, h.end - start);
    start = h.end;
  }
  tx.runs.clear();
  tx.text.clear();
}

void discard_cmd_transaction() {
  if (!tx.open) return;
  tx.open = false;
  tx.runs.clear();
  tx.text.clear();
  // The point ring is only scratch; everything else is as before the panel.
  w = tx.state;
}

void suspend_cmd_output(int stream, const char* where) {
  if (stream <= 0) {
    print_log("At %s, attempt suspend cmd output to %s,\nswitch to file %d\n", where, get_cmd_output_name(), stream);
    abort_run("Internal error %s", where);
  }
  if (w.trace) {
    std::string from = get_cmd_output_name();
    print_log("At %s, suspend cmd output to %s, switch to %s\n", where, from.c_str(), get_text_write_name(stream));
  }
  // One level is kept: a second suspend before the pop switches again but
  // keeps the output put aside first, so that the pop returns to the main
  // command file and not to an error file.  Nothing put aside (a first
  // output opened by switching to it) is no output to keep.
  if (!w.have_saved || w.saved == 0) {
    w.saved = w.current;
    w.saved_current_cell = w.current_cell;
    w.saved_wanted_cell = w.wanted_cell;
    w.have_saved = true;
  }
  w.current_cell = w.wanted_cell = -1;
  w.current = stream;
  if (w.echo) set_text_echo(w.current, 1);
}

void pop_cmd_output() {
  if (!w.have_saved) {
    if (w.trace) print_log("Pop cmd output ejected--output continues from %s\n", get_cmd_output_name());
    return;
  }
  w.current = w.saved;
  w.current_cell = w.saved_current_cell;
  w.wanted_cell = w.saved_wanted_cell;
  w.have_saved = false;
  w.saved = 0;
  if (w.trace) print_log("Pop cmd output back to %s\n", get_cmd_output_name());
  if (w.echo && w.current) set_text_echo(w.current, 1);
}

int get_cmd_output() { return w.current; }

const char* get_cmd_output_name() {
  if (!w.current) return "";
  const char* name = get_text_write_name(w.current);
  return name ? name : "";
}

int get_cmd_echo() { return w.echo; }

void set_cmd_echo(int level) {
  w.echo = level;
  if (w.current) set_text_echo(w.current, level);
}

void set_cmd_trace(int flag) { w.trace = flag; }

void set_cmd_cell_suffix(const char* suffix, const char* add_file_name) {
  w.suffix = suffix ? suffix : "";
  if (w.suffix.size() > 10) w.suffix.resize(10);
  if (add_file_name && *add_file_name) {
    w.add_file = open_text_write(add_file_name);
    if (w.echo) set_text_echo(w.add_file, 1);
  }
}

void reset_cmd_out() {
  write_committed();
  recorder = nullptr;
  w = Writer{};
  tx = Transaction{};
  figure_buffer = std::vector<char>();
  figure_head_now = FigureHead{};
  capture = Capture{};
}

}  // namespace engine
