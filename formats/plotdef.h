// The plotter definition file (.PDF): DEVDEF writes it, the editor's PLOT
// command reads it to learn the output device and its plot sizes, and the
// renderer works by the plotter type it carries.  1,426 bytes, integers
// little-endian:
//
//   0     12   "*** PDF ***" and its NUL
//   12    9    kept as read (zero in a new file)
//   21    9    plotter name, upper case, at most 8 characters, NUL-terminated
//   30    i16  plotter type 1-12
//   32    i16  horizontal dots per inch
//   34    i16  vertical dots per inch
//   36    i16  1 for fanfold paper, else 0
//   38    i16  0
//   40    i16  number of plot sizes 1-10
//   42    2    kept as read
//   44    78   size list: per size its number (1 upward), the length of its
//              name and the name's characters; two zero bytes end it
//   122   80   size prompt text, NUL-terminated
//   202   1220 ten size records of 122 bytes
//   1422  2    kept as read
//   1424  i16  special flags 0-32767
//
// Size record: +0 i32 plot width in mils; +4 i32 plot height in mils,
// negative for a strip; +8 i32 page length in mils; +12 kept as read; +16 i32
// Y offset of the origin in mils; +20 the size name (at most 5 characters)
// and its NUL in 102 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace formats::plotdef {

constexpr size_t kFileSize = 1426;
constexpr size_t kSizeRecord = 122;
constexpr int kMaxSizes = 10;
constexpr const char* kTag = "*** PDF ***";
constexpr size_t kPromptRoom = 79;  // characters of the size prompt text

// The printer groups; 3, 6, 8 and 9 are retired.
constexpr int kMaxType = 12;
bool is_retired_type(int type);
bool is_bitmap_type(int type);     // 11, 12
bool is_dot_matrix_type(int type);  // 1, 2: separate resolutions, fanfold paper
// The group's text as DEVDEF lists it ("" outside 1-12).
const char* type_text(int type);

struct PlotSize {
  int32_t width = 0;        // mils
  int32_t height = 0;       // mils, negative for a strip
  int32_t page_length = 0;  // mils
  int32_t kept12 = 0;       // not written by DEVDEF
  int32_t y_offset = 0;     // mils
  std::string name;         // at most 5 characters
};

struct PlotterDef {
  // Every byte as read; encode writes the fields below over it, so that the
  // bytes DEVDEF does not write survive an edit.
  std::array<uint8_t, kFileSize> raw{};
  std::string name;  // at most 8 characters
  int16_t type = 0;
  int16_t x_dpi = 0;
  int16_t y_dpi = 0;
  int16_t fanfold = 0;
  int16_t n_sizes = 0;
  std::string prompt;  // the size prompt text
  PlotSize sizes[kMaxSizes];
  int16_t special = 0;
};

// Decodes n bytes of a file (fields beyond n read as zero).
PlotterDef decode(const uint8_t* p, size_t n);
// Writes the header text, the fields, the size list (from the first n_sizes
// names) and the prompt text over raw.
std::array<uint8_t, kFileSize> encode(const PlotterDef& d);

// The size list bytes for the names (at most 78 bytes with their end).
std::vector<uint8_t> size_list(const std::vector<std::string>& names);
// "plot size (A)", "plot size (A, B or C)"; when the names do not fit into
// 79 characters so, they are listed without the blanks after the commas.
std::string size_prompt(const std::vector<std::string>& names);

// Whether the first bytes carry the tag of a plotter definition file
// ("*** PDF ***", or the older "*** PDF *1*").
bool has_tag(const uint8_t* p, size_t n);

}  // namespace formats::plotdef
