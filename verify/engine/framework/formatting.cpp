/*
 * Turns coordinates, layers and cells into short texts for messages. The texts live in static
 * rings, so a caller gets a pointer it does not own, and each call overwrites the oldest slot of
 * its ring. Integer coordinates go through format_user_unit, which multiplies by
 * input_pass.output_scale, and the integer point formatters join two such numbers. Layer names
 * come from loaded_rules and cell names from the records in input_pass.CELLS, so both must be
 * loaded before real names appear. The ids of the two renumbering timers are kept in the same
 * state and are reset together with the rings.
 */
#include "verify/engine/framework/formatting.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/rules/prlist.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace {

constexpr int kCellNameOffset = 30;
constexpr int kCellRecordBytes = 844;

struct Rings {
  char names[10][64];
  int name_slot = -1;
  char numbers[40][21];
  int number_slot = -1;
  char points[15][45];
  int point_slot = -1;
  TimerIdStack renumber;
  TimerIdStack renumber_stack;
};
Rings rings;

char* next_name() {
  rings.name_slot = (rings.name_slot + 1) % 10;
  return rings.names[rings.name_slot];
}
char* next_number() {
  rings.number_slot = (rings.number_slot + 1) % 40;
  return rings.numbers[rings.number_slot];
}
char* next_point() {
  rings.point_slot = (rings.point_slot + 1) % 15;
  return rings.points[rings.point_slot];
}
// Copies the text into a ring slot and cuts it at 63 characters, so the result does not depend on
// the lifetime of the string passed in.
const char* name_text(const std::string& text) {
  char* out = next_name();
  std::snprintf(out, 64, "%s", text.c_str());
  return out;
}
// Index 0 is refused here, while get_layer_name accepts it.
bool valid_layer(int layer) { return layer > 0 && layer < layer_count(); }

}  // namespace

// A value in user units with four decimals as "%8.4lf" gives it, when the
// four decimals are plain: the value in ten-thousandths lies clearly away
// from a half (so that rounding it once more cannot change a digit) and is
// not a negative value that rounds to zero (which printf writes "-0.0000").
// False when printf must decide.
static bool plain_four_decimals(double value, char* out, size_t room) {
  const double scaled = value * 10000.0;
  // Written as a negated comparison so that NaN is refused too. The limit also keeps the
  // conversion to int64_t in range and the digits within the 32-byte buffer.
  if (!(std::fabs(scaled) < 1e12)) return false;
  const double whole = std::round(scaled);
  // For example 12.34565 scales to about 123456.5, a distance of about 0.5 from a whole number, so
  // printf decides the last digit.
  if (std::fabs(scaled - whole) > 0.499) return false;
  if (whole == 0 && std::signbit(value)) return false;
  const int64_t m = int64_t(whole);
  uint64_t a = uint64_t(m < 0 ? -m : m);
  // Written from the right: four decimals, the point, then the whole
  // units (at least one digit) and the sign; no leading blanks, which the
  // caller removes from printf's text anyway.
  char digits[32];
  char* p = digits + sizeof digits;
  *--p = 0;
  // With value -1.25, m is -12500: this loop writes 0, 0, 5, 2 from the right, the next one writes
  // 1, and the sign completes "-1.2500".
  for (int k = 0; k < 4; ++k) {
    *--p = char('0' + a % 10);
    a /= 10;
  }
  *--p = '.';
  do {
    *--p = char('0' + a % 10);
    a /= 10;
  } while (a != 0);
  if (m < 0) *--p = '-';
  // The length counts the closing zero byte, so the copy below is a complete string.
  const size_t n = size_t(digits + sizeof digits - p);
  if (n > room) return false;
  std::memcpy(out, p, n);
  return true;
}

// Trailing zeros go but the point stays, so 1.2500 becomes "1.25" and 3.0000 becomes "3."; the
// point also stops the loop before it reaches zeros of the whole part, as in "10.".
const char* format_user_unit(int32_t value) {
  char work[64];
  const double user = double(value) * input_pass.output_scale;
  if (!plain_four_decimals(user, work, sizeof work)) std::snprintf(work, sizeof work, "%8.4lf", user);
  size_t n = std::strlen(work);
  while (n > 1 && work[n - 1] == '0') work[--n] = 0;
  const char* p = work;
  while (*p == ' ') ++p;
  char* out = next_number();
  size_t len = std::strlen(p);
  // A number slot has 21 bytes, so at most 20 characters and the closing zero fit.
  if (len > 20) len = 20;
  std::memcpy(out, p, len);
  out[len] = 0;
  return out;
}

const char* format_user_unit_trimmed(int32_t value) { return format_user_unit(value); }

// The longest result is two texts of 20 characters plus four of punctuation, 44 in all, which with
// the closing zero exactly fills a 45-byte point slot. Each call also uses up two slots of the
// number ring.
const char* format_point(int32_t x, int32_t y) {
  const char* a = format_user_unit(x);
  const char* b = format_user_unit(y);
  // "(%.20s, %.20s)" by hand: both texts are at most 20 characters.
  char* out = next_point();
  char* p = out;
  *p++ = '(';
  for (int k = 0; k < 20 && a[k]; ++k) *p++ = a[k];
  *p++ = ',';
  *p++ = ' ';
  for (int k = 0; k < 20 && b[k]; ++k) *p++ = b[k];
  *p++ = ')';
  *p = 0;
  return out;
}

const char* format_point_with_rotation(int32_t x, int32_t y, int16_t orientation) {
  const char* a = format_user_unit(x);
  const char* b = format_user_unit(y);
  std::string text = std::string("(") + a + ", " + b + ") rot=" + std::to_string(orientation);
  char* out = next_point();
  // The text is cut at 44 characters, and the rotation stands last, so it is the first part to be
  // lost.
  std::snprintf(out, 45, "%s", text.c_str());
  return out;
}

// %lg keeps six significant digits and may switch to exponent form, so 1234.5678 prints as
// 1234.57, unlike the fixed decimals of format_point.
const char* format_point_real(double x, double y) {
  char* out = next_point();
  std::snprintf(out, 45, "(%lg, %lg)", x * input_pass.output_scale, y * input_pass.output_scale);
  return out;
}

const char* format_point_raw(double x, double y) {
  char* out = next_point();
  std::snprintf(out, 45, "(%lg, %lg)", x, y);
  return out;
}

const char* format_segment(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const double s = input_pass.output_scale;
  return runtime::format_text("(%lg,%lg)<->(%lg,%lg)\n", x1 * s, y1 * s, x2 * s, y2 * s);
}

const char* get_layer_name(int layer) {
  if (layer < 0 || layer >= layer_count()) return name_text(runtime::format_text("***INVALID LAYER INDEX %d***", layer));
  return name_text(formats::rulefile::layer_name(loaded_rules.layers[size_t(layer)]));
}

const char* format_layer_name(int layer) {
  if (!valid_layer(layer)) return name_text(runtime::format_text("***INVALID LAYER INDEX %d***", layer));
  return name_text(format_layer_name_of(loaded_rules.layers[size_t(layer)]));
}

int layer_has_input_layer(int layer, int editor_layer) {
  const formats::rulefile::LayerId& l = layer_record(layer, "layer_has_input_layer");
  // A layer without editor layers matches only the editor layer number 0.
  if (l.editor_layer_count == 0) return editor_layer == 0 ? 1 : 0;
  const int n = l.editor_layer_count > 5 ? 5 : l.editor_layer_count;
  for (int k = 0; k < n; ++k)
    if (l.editor_layers[k] == editor_layer) return 1;
  return 0;
}

const char* get_cell_name(int32_t cell) {
  // Without a CELLS array the count is 0, so every cell is shown by its number.
  const int32_t count = input_pass.CELLS ? runtime::number_of_items(input_pass.CELLS, "getnames--1") : 0;
  if (cell < 0 || cell >= count) return name_text(std::to_string(cell));
  unsigned char record[kCellRecordBytes];
  runtime::get_item(input_pass.CELLS, cell, record, "getnames--2");
  char name[35];
  // The name field takes bytes 30 to 63 of the record and may fill all 34 of them, so the closing
  // zero is added here.
  std::memcpy(name, record + kCellNameOffset, 34);
  name[34] = 0;
  return name_text(name);
}

const char* get_cell_name_cut(int32_t cell, int length) {
  // Writing through the pointer is allowed because it points into the name ring, not at a
  // constant. With length 5, "ABCDEFG" becomes "ABCD" followed by the byte 175; a length outside 1
  // to 63 leaves the name whole.
  char* name = const_cast<char*>(get_cell_name(cell));
  if (length > 0 && length < 64 && int(std::strlen(name)) > length) {
    name[length - 1] = char(175);
    name[length] = 0;
  }
  return name;
}

int32_t create_layer_array(int layer, const char* prefix, int item_size, uint8_t mark, const char* where) {
  (void)where;
  std::string name = std::string(prefix ? prefix : "") + get_layer_name(layer);
  // The limit applies to the prefix and the layer name together, and the end of the layer name is
  // dropped first.
  if (name.size() > 80) name.resize(80);
  return runtime::create_virtual_array_with_mark(name.c_str(), item_size, mark);
}

int32_t get_actions_array() { return loaded_rules.ACTIONS; }

// Setting writes the current id directly, past push and pop, and the getter reads that same field.
void set_renumber_timer(int timer) { rings.renumber.current = timer; }
void push_renumber_timer(int timer) { rings.renumber.push(timer); }
void pop_renumber_timer() { rings.renumber.pop(); }
int get_renumber_timer() { return rings.renumber.current; }
void set_renumber_stack_timer(int timer) { rings.renumber_stack.current = timer; }
void push_renumber_stack_timer(int timer) { rings.renumber_stack.push(timer); }
void pop_renumber_stack_timer() { rings.renumber_stack.pop(); }
int get_renumber_stack_timer() { return rings.renumber_stack.current; }

// Texts handed out earlier are lost with the rings, so no caller may still hold one.
void reset_formatting() { rings = Rings{}; }

}  // namespace engine
