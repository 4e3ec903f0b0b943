/*
 * Converts a plotter definition between its fixed byte image and PlotterDef, and builds the two
 * texts that describe its plot sizes. decode keeps the whole image in raw and picks the fields out
 * of it; encode starts from raw and lays the fields back over it at the same offsets, so an offset
 * changed in one must change in the other. encode derives the size list from the size names but
 * writes prompt as given, so a caller that changes names must renew it with size_prompt.
 */
#include "formats/plotdef.h"

#include <algorithm>
#include <cstring>

#include "formats/bytes.h"

namespace formats::plotdef {

namespace {

// Indexed by the type number itself, so entry 0 is only a filler.
const char* const kTypeText[kMaxType + 1] = {
    "",
    "IBM Proprinter ( 9-pin draft mode)",
    "Epson LQ series printers  (24-pin)",
    "No longer used",
    "New HP LaserJet Format",
    "HP PaintJet-XL or Color DeskJet",
    "No longer used",
    "HP 650C in PCL mode",
    "No longer used",
    "No longer used",
    "Epson ESCP2",
    "Color Bitmap (.BMP)",
    "Monochrome Bitmap (.BMP)",
};

std::string get_text(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// A text and its NUL in a field of n bytes; the rest of the field is zeroed.
void put_text(uint8_t* p, size_t n, const std::string& s) {
  size_t len = std::min(s.size(), n - 1);
  std::memset(p, 0, n);
  std::memcpy(p, s.data(), len);
}

int16_t get_i16(const uint8_t* p) { return int16_t(load_u16le(p)); }
void put_i16(uint8_t* p, int16_t v) { store_u16le(p, uint16_t(v)); }
int32_t get_i32(const uint8_t* p) { return int32_t(load_u32le(p)); }
void put_i32(uint8_t* p, int32_t v) { store_u32le(p, uint32_t(v)); }

std::string join_names(const std::vector<std::string>& names, const char* comma) {
  std::string s = "plot size (";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) s += i + 1 == names.size() ? " or " : comma;
    s += names[i];
  }
  return s + ")";
}

}  // namespace

bool is_retired_type(int type) { return type == 3 || type == 6 || type == 8 || type == 9; }
bool is_bitmap_type(int type) { return type == 11 || type == 12; }
bool is_dot_matrix_type(int type) { return type == 1 || type == 2; }
const char* type_text(int type) { return type >= 1 && type <= kMaxType ? kTypeText[type] : ""; }

PlotterDef decode(const uint8_t* src, size_t n) {
  PlotterDef d;
  // raw starts zeroed and at most kFileSize bytes are copied, so the fixed offsets below stay in
  // bounds for a short file and excess bytes are dropped.
  std::memcpy(d.raw.data(), src, std::min(n, kFileSize));
  const uint8_t* p = d.raw.data();
  d.name = get_text(p + 21, 9);
  d.type = get_i16(p + 30);
  d.x_dpi = get_i16(p + 32);
  d.y_dpi = get_i16(p + 34);
  d.fanfold = get_i16(p + 36);
  d.n_sizes = get_i16(p + 40);
  d.prompt = get_text(p + 122, 80);
  for (int i = 0; i < kMaxSizes; ++i) {
    const uint8_t* r = p + 202 + size_t(i) * kSizeRecord;
    PlotSize& s = d.sizes[i];
    s.width = get_i32(r);
    s.height = get_i32(r + 4);
    s.page_length = get_i32(r + 8);
    s.kept12 = get_i32(r + 12);
    s.y_offset = get_i32(r + 16);
    s.name = get_text(r + 20, 102);
  }
  d.special = get_i16(p + 1424);
  return d;
}

std::array<uint8_t, kFileSize> encode(const PlotterDef& d) {
  std::array<uint8_t, kFileSize> out = d.raw;
  uint8_t* p = out.data();
  put_text(p, 12, kTag);
  put_text(p + 21, 9, d.name);
  put_i16(p + 30, d.type);
  put_i16(p + 32, d.x_dpi);
  put_i16(p + 34, d.y_dpi);
  put_i16(p + 36, d.fanfold);
  put_i16(p + 38, 0);
  put_i16(p + 40, d.n_sizes);
  // The clamp keeps the index within sizes when a file brought in a negative count or one above
  // ten.
  int used = std::clamp<int>(d.n_sizes, 0, kMaxSizes);
  std::vector<std::string> names;
  for (int i = 0; i < used; ++i) names.push_back(d.sizes[i].name);
  std::vector<uint8_t> list = size_list(names);
  // Clears what raw held first; otherwise the tail of a longer old list would remain behind a
  // shorter new one.
  std::memset(p + 44, 0, 78);
  std::memcpy(p + 44, list.data(), std::min<size_t>(list.size(), 78));
  put_text(p + 122, 80, d.prompt);
  for (int i = 0; i < kMaxSizes; ++i) {
    uint8_t* r = p + 202 + size_t(i) * kSizeRecord;
    const PlotSize& s = d.sizes[i];
    put_i32(r, s.width);
    put_i32(r + 4, s.height);
    put_i32(r + 8, s.page_length);
    put_i32(r + 12, s.kept12);
    put_i32(r + 16, s.y_offset);
    put_text(r + 20, 102, s.name);
  }
  put_i16(p + 1424, d.special);
  return out;
}

std::vector<uint8_t> size_list(const std::vector<std::string>& names) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < names.size() && i < size_t(kMaxSizes); ++i) {
    // Ten names of five characters give 10 * 7 + 2 = 72 bytes, which fits the 78-byte field.
    std::string n = names[i].substr(0, 5);
    out.push_back(uint8_t(i + 1));
    out.push_back(uint8_t(n.size()));
    out.insert(out.end(), n.begin(), n.end());
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::string size_prompt(const std::vector<std::string>& names) {
  std::string s = join_names(names, ", ");
  // Ten five-character names take 82 characters with blanks and 74 without. The shorter form is
  // not measured again.
  if (s.size() > kPromptRoom) s = join_names(names, ",");
  return s;
}

bool has_tag(const uint8_t* p, size_t n) {
  // The comparison is exact, so the tag must be followed by a NUL or by the end of the n bytes.
  std::string t = get_text(p, std::min<size_t>(n, 21));
  return t == kTag || t == "*** PDF *1*";
}

}  // namespace formats::plotdef
