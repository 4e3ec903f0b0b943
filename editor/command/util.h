// Small routines that the whole editor shares: file-name and path handling,
// texts of numbers and coordinates, quote choice.  Allocation failures stop
// the editor through crash() (console.h); the containers used here report
// them as std::bad_alloc, which the program entry turns into that crash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace editor {

struct UtilState {
  int32_t div = 1000;      // database units per user unit
  int decimals = 3;        // decimals shown for user units
  int file_name_case = 0;  // 0 keep, 1 lower, 2 upper
  uint64_t bytes_requested = 0;
};
extern UtilState util;
void reset_util();
// Sets DIV and derives the decimals: 0 for 1, else 1, 2 or 3 when 10, 100 or
// 1000 is a multiple of DIV, else 4.
void set_units(int32_t div);

bool is_regular_file(std::string_view path);
bool path_exists(std::string_view path);
unsigned path_mode(std::string_view path);
std::string strip_trailing_slashes(std::string_view path);
std::string append_slash(std::string_view path);
bool is_device_name(std::string_view name);
// The name with its extension replaced; a name that starts with '.' is
// replaced whole.
std::string replace_extension(std::string_view name, std::string_view ext);
// Appends ext unless the last of '.', ':', '/' in the name is a '.'; *added
// tells whether it did.
std::string add_default_extension(std::string_view name, std::string_view ext,
                                  bool* added = nullptr);
int convert_case(std::string& text);
// Leading white space dropped, a-z upper-cased, tabs and line ends turned
// into blanks, trailing blanks dropped; returns the length.
int normalize_name(std::string& text);
int normalize_name(char* text);
std::string make_full_path(std::string_view path, std::string_view directory);
std::string shorten_for_display(std::string_view text);

int format_units(int64_t a, int64_t b, char* out);
std::string format_units(int64_t v);
// "(x,y)" in user units, y shown in the user's sense (stored y is negated).
std::string format_coord(int32_t x, int32_t y);
std::string format_box(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
std::string int_text(int64_t v);
// The first of '"', '\'', '~', '`' that does not occur in the text; 0 when
// all four do.
char choose_quote(std::string_view text);
std::string replace_hash_chars(std::string_view format, char c);
int64_t greatest_common_divisor(int64_t a, int64_t b);
// The lines of a text read from a file (LF or CR LF ends), without the ends.
std::vector<std::string> text_lines(std::string_view text);

// printf into a std::string (the formats are the program's own, never text
// from outside).
std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace editor
