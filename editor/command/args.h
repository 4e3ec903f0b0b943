// Typed command arguments.  Handlers never look at characters: they call these
// readers, which take the next token from the scanner and turn it into a value
// of the wanted kind, checking ranges and converting user units to database
// units.  A token that a reader does not want is pushed back for the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace editor {

struct Point {
  int32_t x = 0, y = 0;
};

struct ArgState {
  int32_t limit = 250000000;  // drawing limit in database units
  char property_names[256][9];
};
extern ArgState args;
void reset_args();

int32_t get_int_arg(int32_t min, int32_t max, const char* prompt);
int32_t get_int_arg_or_default(int32_t min, int32_t max, int32_t def, const char* prompt);
double get_real_arg(double min, double max, const char* prompt);
double get_real_arg_or_default(double min, double max, double def, const char* prompt);
int32_t get_distance_arg(int32_t min, int32_t max, const char* prompt);

int32_t scanned_coordinate(int axis);
bool get_point_arg(Point& p);
Point get_displacement_arg(int mode);
// Coordinate-list kinds.
enum CoordKind : int { kPosition = 0, kBox = 1, kPolygon = 2, kWire = 3, kLine = 4 };
int get_coordinates_arg(int kind, std::vector<Point>& points, bool zero_area_check);
void order_box(Point& a, Point& b);

// Name flags.
enum : int { kNameOptional = 1, kEmptyQuotedOk = 2 };
int get_typed_name_arg(int flags, int type, const char* prompt, const char* message);
int get_name_arg(int flags, int type, const char* prompt);
std::string get_match_arg(int flags, const char* what);
int get_layer_arg(int flags, const char* prompt);
int get_data_type_arg(int flags, const char* prompt);
int get_color_arg(const char* prompt);
int get_property_arg(int flags, const char* prompt);
int get_justification_arg();
int get_wire_type_arg();
bool get_yes_no_arg(const char* prompt);
void expect_end_of_command();

// The maximum length of each name type, and its name in messages.
int name_type_max(int type);
const char* name_type_text(int type);

}  // namespace editor
