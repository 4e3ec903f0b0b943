// What ITEM, SHOW and the binary SHOW report share: the measures of one
// component as the reports give them (its points as the user enters them,
// bounding box, area, perimeter and wire length), the way the embedded
// selection of a report is asked for, and the text channel of the SHOW and
// TEMPLATE reports (a file written through a temporary name, or the text
// window) with its line breaking.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "editor/database/geometry.h"
#include "platform/files.h"

namespace editor::reports {

using db::Component;
using db::Pt;

// One component, measured.  Points are stored units (y negated) in the
// order the user enters them: a box's lower-left and upper-right corners (or
// its four corners when written as a polygon), a polygon's vertices without
// the closing one, a wire's or line's centre line, the reference point of a
// text, the placement point of a cell, the origin of an array.
struct Measured {
  int type = 0;        // as written: a box written as a polygon is 2
  std::vector<Pt> points;
  double area = 0, perimeter = 0;  // user units
  double length = 0;               // path length of a wire (with its width for extended ends) or line
  int32_t width = 0;               // full width of a wire, database units
  int wire_type = 0;               // user wire type: 2 extended ends, 0 flush ends
  bool counts = true;              // adds to the layer totals (a line does not)
};
// rec: the record in the store (for a cell's placement point).
Measured measure(const Component& c, const uint8_t* rec, bool box_as_polygon);
// Sum of the segment lengths in user units (axis-parallel segments add their
// coordinate difference); closed adds the segment back to the first point.
double path_length(const std::vector<Pt>& points, bool closed);
// The reference point of a text from its box, justification and orientation.
Pt text_reference_point(const Component& c);
// "%.#f" with the decimals of the database unit.
std::string units_format();
std::string user_real(int64_t database_units);

// The selected components of the cell being edited (not deleted).
int selected_count();
// The embedded selection of a report run at the keyboard (or in a command
// file that allows embedded selection): the user picks one component near
// the cursor.  Filled by the graphics input; while it is empty the report
// asks for input the way a digitising argument does in a run without a
// graphics window.
struct SelectHooks {
  std::function<void()> select_near;
  // Undoes a pick of SHOW once the report is written (the journal records
  // it as UNSELECT ALL); filled with the selection commands.
  std::function<void()> unselect_all;
  // Whether <Esc> was pressed since the last call (the graphics input's key
  // state); none: never.
  std::function<bool()> escape_pressed;
};
extern SelectHooks select_hooks;
// Whether this report should ask for a pick when nothing is selected.
bool embedded_select_allowed();
void embedded_select();

// The text channel.
struct ReportOut {
  bool screen = false;
  platform::AtomicFile file;
  std::string path;
  int line_length = 80;
  int column = 0;
  bool quote_percent = false;  // a file: '%' before a name is written "%-"
  int since_service = 0;       // components written since the queue was served
  bool cancelled = false;
};
// The components written between two services of the message queue: 0 at
// start; TEMPLATE sets 50 for the screen and 10000 for a file.
extern int service_interval;
// Counts one component; serves the message queue when the interval has
// passed and notes an <Esc>.  Returns whether the report was cancelled.
bool report_service(ReportOut& out);
// Ends a cancelled report: the screen shows "SHOW INCOMPLETE -- Cancelled by
// user"; a file is not written (its temporary goes) and the command ends
// with "Command Cancelled".
void end_cancelled_report(ReportOut& out);
// report_text: writes the text, breaking the line with " &" before it when
// it would pass the line length minus 3.
void report_text(ReportOut& out, const std::string& text);
void report_printf(ReportOut& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The name of an output file: its directories found without regard to case.
std::string output_path(const std::string& typed);
// Opens the output file (appending keeps the old contents in front).
void open_report_file(ReportOut& out, const std::string& path, bool append);
// Installs the file; an error box and a command error when it fails.
void close_report_file(ReportOut& out);

}  // namespace editor::reports
