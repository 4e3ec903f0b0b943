/*
 * Measures layout components in user units and writes report text to the screen or to a file.
 * measure turns a decoded record into points, width, length, area and perimeter for the commands
 * that report them. Text goes through report_text, which tracks the column in ReportOut and breaks
 * long lines. A file report runs from open_report_file to close_report_file, whose commit puts the
 * result in place; end_cancelled_report drops it instead. Long reports call report_service along
 * the way, so that messages are served and a cancel is noticed.
 */
#include "editor/command/reports/report.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "editor/command/cmderr.h"
#include "editor/command/cmdfile.h"
#include "editor/command/console.h"
#include "editor/command/filetab.h"
#include "editor/command/mcad.h"
#include "editor/command/util.h"
#include "editor/database/celltab.h"
#include "editor/database/store.h"
#include "platform/paths.h"

namespace editor::reports {

using namespace editor::db;

SelectHooks select_hooks;
// Number of report_service calls that pass without servicing messages: 0 services on every call, 9
// on every tenth.
int service_interval = 0;

namespace {

// util.div is the number of stored units in one user unit.
double user(int64_t v) { return double(v) / util.div; }

// The differences are taken in 64 bits because two 32-bit coordinates can lie further apart than
// 32 bits hold. Segments parallel to an axis skip the square root and its rounding.
double segment_length(Pt a, Pt b) {
  int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
  if (dx == 0) return user(dy < 0 ? -dy : dy);
  if (dy == 0) return user(dx < 0 ? -dx : dx);
  return std::sqrt(double(dx) * double(dx) + double(dy) * double(dy)) / util.div;
}

// Twice the signed area of a closed outline, exactly.
double polygon_area(const std::vector<Pt>& p) {
  // Sums the cross products of neighbouring corners, wrapping from the last to the first. A 4 by 3
  // rectangle sums to 24, which gives 12 at div 1. Products of 32-bit coordinates summed over many
  // corners could overflow 64 bits.
  __int128 twice = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Pt& a = p[i];
    const Pt& b = p[(i + 1) % p.size()];
    twice += __int128(a.x) * b.y - __int128(b.x) * a.y;
  }
  // The sign only tells which way the outline runs, so it is dropped.
  if (twice < 0) twice = -twice;
  return double(twice) / 2.0 / (double(util.div) * util.div);
}

}  // namespace

double path_length(const std::vector<Pt>& points, bool closed) {
  double sum = 0;
  for (size_t i = 1; i < points.size(); ++i) sum += segment_length(points[i - 1], points[i]);
  if (closed && points.size() > 1) sum += segment_length(points.back(), points.front());
  return sum;
}

Pt text_reference_point(const Component& c) {
  // The justification point in the text's own frame, on a box of 2 x 2
  // (user sense: bit 0 bottom, bit 1 top, bit 2 right, bit 3 left).
  int just = c.count;
  // Left wins over right and bottom over top; with neither bit set the point is centred on that
  // axis.
  int ux = (just & 8) ? 0 : (just & 4) ? 2 : 1;
  int uy = (just & 1) ? 0 : (just & 2) ? 2 : 1;
  int o = c.kind & 7;
  // The frame spans y from -2 to 0 because stored y grows downwards. Turning the frame and the
  // point alike shows where the point lies in the final box, in halves: for an unturned text,
  // bottom left gives fx 0 and fy 2, which is box[0], box[3].
  int32_t frame[4] = {0, -2, 2, 0};  // stored units
  int32_t turned[4];
  orient_box(frame, turned, o);
  Pt j = orient_point({ux, -uy}, o);
  int64_t fx = int64_t(j.x) - turned[0], fy = int64_t(j.y) - turned[1];  // 0, 1 or 2 halves
  int64_t w = int64_t(c.box[2]) - c.box[0], h = int64_t(c.box[3]) - c.box[1];
  return {int32_t(c.box[0] + w * fx / 2), int32_t(c.box[1] + h * fy / 2)};
}

// The type in the result can differ from the component's own, so callers should go by m.type.
// Components with counts cleared stay out of totals.
Measured measure(const Component& c, const uint8_t* rec, bool box_as_polygon) {
  Measured m;
  m.type = c.type & 0x7f;
  const int32_t* b = c.box;
  double w = user(int64_t(b[2]) - b[0]), h = user(int64_t(b[3]) - b[1]);
  switch (m.type) {
    case formats::cellfile::kBox:
      if (box_as_polygon) {
        m.type = formats::cellfile::kPolygon;
        m.points = {{b[0], b[3]}, {b[2], b[3]}, {b[2], b[1]}, {b[0], b[1]}};
      } else {
        // Lower left and upper right corner in the user's sense, as the larger stored y is the
        // lower one.
        m.points = {{b[0], b[3]}, {b[2], b[1]}};
      }
      m.area = w * h;
      m.perimeter = 2 * (w + h);
      break;
    case formats::cellfile::kPolygon: {
      record_to_points(c, m.points, nullptr, nullptr);
      // A repeated closing point is dropped so that each corner counts once; path_length adds the
      // closing side itself.
      if (m.points.size() > 1 && m.points.back() == m.points.front()) m.points.pop_back();
      m.perimeter = path_length(m.points, true);
      m.area = polygon_area(m.points);
      break;
    }
    case formats::cellfile::kWire:
    case formats::cellfile::kLine: {
      record_to_points(c, m.points, nullptr, nullptr);
      if (m.type == formats::cellfile::kLine) {
        // A line has a length but no area, and adds nothing to the totals.
        m.length = path_length(m.points, false);
        m.counts = false;
        break;
      }
      // Doubling in 64 bits and capping keeps a huge half width from overflowing the 32-bit field.
      m.width = int32_t(std::min<int64_t>(int64_t(2) * c.half_width, INT32_MAX));
      m.wire_type = (c.kind & 1) ? 0 : 2;
      // Type 2 adds one full width to the length. A path of 10 with width 2 gives length 12, area
      // 24 and perimeter 28; type 0 gives 10, 20 and 24.
      m.length = path_length(m.points, false) + (m.wire_type == 2 ? user(m.width) : 0);
      m.area = m.length * user(m.width);
      m.perimeter = 2 * (m.length + user(m.width));
      break;
    }
    case formats::cellfile::kText:
      m.points = {text_reference_point(c)};
      m.counts = false;
      break;
    case formats::cellfile::kCell:
    case formats::cellfile::kArray:
      // The origin needs the raw record to find the placed cell; without it the component's own x
      // and y serve. Area and perimeter are those of the bounding box.
      m.points = {rec ? instance_origin(cell(rec_u16(rec, 6)), rec) : Pt{c.x, c.y}};
      m.area = w * h;
      m.perimeter = 2 * (w + h);
      break;
    default:
      m.points = {Pt{0, 0}};
      break;
  }
  return m;
}

// Builds the format from the number of decimals: 3 gives "%.3f". Only a single digit fits, so
// decimals must stay within 0 to 9.
std::string units_format() { return replace_hash_chars("%.#f", char('0' + util.decimals)); }

std::string user_real(int64_t v) {
  std::string f = units_format();
  return strprintf(f.c_str(), user(v));
}

int selected_count() {
  if (!store_ready()) return 0;
  int n = 0;
  for_each_level_record([&n](uint8_t* r) {
    if (r[1] & 0x30) ++n;
  });
  return n;
}

bool embedded_select_allowed() { return files.cur <= files.base || cur_level().xselect; }

void embedded_select() {
  if (select_hooks.select_near) {
    select_hooks.select_near();
    return;
  }
  // No graphics window to pick from: as a digitising argument.
  check_interactive();
  error("Expected coordinate or end of command");
}

// ---- the text channel ------------------------------------------------------------

bool report_service(ReportOut& out) {
  // Sync dispatches queued window messages, so their handlers can run in the middle of a report.
  // Once set, cancelled stays set, and later calls keep returning true.
  if (++out.since_service > service_interval) {
    out.since_service = 0;
    Sync();
    bool esc = select_hooks.escape_pressed ? select_hooks.escape_pressed() : take_interrupt_request();
    if (esc) out.cancelled = true;
  }
  return out.cancelled;
}

void end_cancelled_report(ReportOut& out) {
  if (out.screen) {
    tputs(kNormalColor, "SHOW INCOMPLETE -- Cancelled by user\n");
    return;
  }
  out.file = platform::AtomicFile();  // the temporary goes; an earlier file stays
  cancel_command();
}

namespace {

void emit(ReportOut& out, const std::string& s) {
  if (s.empty()) return;
  if (out.screen) {
    tputs(kNormalColor, s);
    return;
  }
  if (std::fwrite(s.data(), 1, s.size(), out.file.stream()) != s.size()) {
    // A short write may leave errno at 0; EIO then gives the error box a reason to show.
    errno = errno ? errno : EIO;
    file_error_box(kBoxAndError, strprintf("Error writing to file: \t\x06%s", out.path.c_str()));
  }
}

}  // namespace

void report_text(ReportOut& out, const std::string& text) {
  std::string t = text;
  // A text that starts a line is never broken, however long. With line_length 80 the limit is 77:
  // at column 70 a 10-character text moves to a continuation line and ends at column 13. The
  // second test counts only up to the first newline, since what follows starts afresh.
  if (out.column > 0 && out.column + int(t.size()) > out.line_length - 3) {
    size_t nl = t.find('\n');
    size_t visible = nl == std::string::npos ? t.size() : nl;
    if (out.column + int(visible) > out.line_length - 3) {
      emit(out, " &\n   ");
      out.column = 3;
      size_t skip = t.find_first_not_of(' ');
      t.erase(0, skip == std::string::npos ? t.size() : skip);
    }
  }
  emit(out, t);
  size_t nl = t.rfind('\n');
  if (nl == std::string::npos) out.column += int(t.size());
  else out.column = int(t.size() - nl - 1);
}

void report_printf(ReportOut& out, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char small[512];
  va_list copy;
  va_copy(copy, ap);
  // The first pass uses a copy because vsnprintf consumes its argument list, and a text too long
  // for the buffer is formatted again from the original.
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  std::string s;
  if (n >= 0 && size_t(n) < sizeof small) {
    s.assign(small, size_t(n));
  } else if (n > 0) {
    s.resize(size_t(n) + 1);
    std::vsnprintf(s.data(), s.size(), fmt, ap);
    s.resize(size_t(n));
  }
  va_end(ap);
  report_text(out, s);
}

std::string output_path(const std::string& path) {
  // The scanner gives file names in capitals; the directories they name are
  // found without regard to case, as an input would be, and the file keeps
  // the name typed.
  return platform::resolve_output_path(path);
}

void open_report_file(ReportOut& out, const std::string& typed, bool append) {
  std::string path = output_path(typed);
  out.path = path;
  out.screen = false;
  std::string old;
  // The commit replaces the whole file, so appending means writing the old contents first. A file
  // that cannot be read counts as empty.
  if (append) {
    auto contents = platform::read_file(path);
    if (contents) old = *contents;
  }
  errno = 0;
  if (!out.file.open(path, true))
    file_error_box(kBoxAndError, strprintf("Could not open file: \t\x06%s", path.c_str()));
  if (!old.empty() && std::fwrite(old.data(), 1, old.size(), out.file.stream()) != old.size())
    file_error_box(kBoxAndError, strprintf("Error writing to file: \t\x06%s", path.c_str()));
  out.column = 0;
}

void close_report_file(ReportOut& out) {
  // Does nothing for a screen report or a file already dropped by a cancel.
  if (out.screen || !out.file.is_open()) return;
  errno = 0;
  if (!out.file.commit())
    file_error_box(kBoxAndError, strprintf("Error writing to file: \t\x06%s", out.path.c_str()));
}

}  // namespace editor::reports
