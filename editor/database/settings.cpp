/*
 * Packs the live session settings into the byte blocks of a cell file and unpacks such blocks into
 * the running session. settings_blocks gathers the full set for writing, while each decoder takes
 * its own block. The state is spread over globals: settings, lt for the current layer and the CIF
 * switch, and macros for the key definitions. Property and colour names are also copied into the
 * scanner's tables, which must be kept in step.
 */
#include "editor/database/settings.h"

#include <cstring>

#include "editor/command/args.h"
#include "editor/command/keywords.h"
#include "editor/command/session.h"
#include "editor/command/macro.h"
#include "editor/database/layers.h"
#include "formats/bytes.h"

namespace editor::db {

Settings settings;

void reset_settings() { settings = Settings{}; }

namespace {

// A text in a NUL-padded field, cut to leave its NUL.
void put_text(uint8_t* p, size_t n, const std::string& s) {
  // With n = 34 at most 33 characters are stored, so the last byte stays NUL.
  formats::encode_fixed_name(std::string_view(s).substr(0, n - 1), p, n, '\0');
}

std::string get_text(const uint8_t* p, size_t n) { return formats::decode_fixed_name(p, n); }

// The type of v decides how many bytes are written, so callers cast to the width in the layout, as
// in int32_t(lt.current).
template <class T>
void put(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}
template <class T>
T get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Layout of the image (the rest is zero):
//   0 f64 view centre x, 8 f64 view centre y, 16 f64 view scale
//   24 i32 TAG property number, 28 i32 resolution, 32 i32 current layer
//   36 u8 CIF output disabled, 37 i8 KEEP_LIBRARY_CELLS
//   40 char[34] menu, 74 char[34] submenu, 108 char[34] stipple file
constexpr size_t kView = 0, kTag = 24, kResolution = 28, kLayer = 32, kCif = 36, kKeep = 37, kMenu = 40,
                 kSubmenu = 74, kStipple = 108;

const char* const kColourNames[16] = {"BLACK", "WHITE",  "YELLOW", "GREEN",   "RED",      "CYAN",
                                      "BLUE",  "MAGENTA", "GRAY",  "BROWN",   "ORANGE",   "PURPLE",
                                      "DIM_RED", "DIM_BLUE", "DIM_GREEN", "HI"};
const uint8_t kColourValues[16][3] = {{0, 0, 0},   {63, 63, 63}, {63, 63, 0},  {0, 63, 0},   {63, 0, 0},  {0, 63, 63},
                                      {0, 0, 63},  {63, 0, 63},  {32, 32, 32}, {40, 20, 0},  {63, 40, 0}, {40, 0, 40},
                                      {32, 0, 0},  {0, 0, 32},   {0, 32, 0},   {63, 63, 48}};

}  // namespace

std::vector<uint8_t> encode_settings_image() {
  std::vector<uint8_t> b(kSettingsImageSize, 0);
  put(b.data() + kView, settings.view_x);
  put(b.data() + kView + 8, settings.view_y);
  put(b.data() + kView + 16, settings.view_scale);
  put(b.data() + kTag, settings.tag_property);
  put(b.data() + kResolution, settings.resolution);
  put(b.data() + kLayer, int32_t(lt.current));
  b[kCif] = lt.cif_disabled ? 1 : 0;
  // The int8_t step keeps the sign: -1 (ask) is stored as 0xff.
  b[kKeep] = uint8_t(int8_t(session.keep_library_cells));
  put_text(b.data() + kMenu, 34, settings.menu);
  put_text(b.data() + kSubmenu, 34, settings.submenu);
  put_text(b.data() + kStipple, 34, settings.stipple_file);
  return b;
}

void decode_settings_image(const std::vector<uint8_t>& b) {
  if (b.size() < kSettingsImageSize) return;
  settings.view_x = get<double>(b.data() + kView);
  settings.view_y = get<double>(b.data() + kView + 8);
  settings.view_scale = get<double>(b.data() + kView + 16);
  settings.tag_property = get<int32_t>(b.data() + kTag);
  // 254 is the highest property number that encode_property_names writes; a number outside 0 to
  // 254 becomes 0.
  if (settings.tag_property < 0 || settings.tag_property > 254) settings.tag_property = 0;
  settings.resolution = get<int32_t>(b.data() + kResolution);
  int32_t layer = get<int32_t>(b.data() + kLayer);
  lt.current = layer >= 0 && layer < 256 ? layer : 0;
  lt.cif_disabled = b[kCif] != 0;
  settings.menu = get_text(b.data() + kMenu, 34);
  settings.submenu = get_text(b.data() + kSubmenu, 34);
  settings.stipple_file = get_text(b.data() + kStipple, 34);
  settings.from_file = true;
}

// Each property with a name or a stream number becomes an 11-byte record: number, nine name bytes
// ending in NUL, stream number. Property 5 called NET without a stream number gives 5, 'N', 'E',
// 'T', six zero bytes and 0xff.
std::vector<uint8_t> encode_property_names() {
  std::vector<uint8_t> out;
  for (int i = 0; i < 255; ++i) {
    const Settings::PropertyName& p = settings.properties[i];
    if (!p.name[0] && p.stream < 0) continue;
    uint8_t r[11] = {};
    r[0] = uint8_t(i);
    std::memcpy(r + 1, p.name, 9);
    r[9] = 0;
    r[10] = p.stream < 0 ? 0xff : uint8_t(p.stream);
    out.insert(out.end(), r, r + 11);
  }
  return out;
}

// Records overwrite only the properties they number, so the others keep their values, and for a
// repeated number the last record wins. A tail shorter than 11 bytes is ignored.
void decode_property_names(const std::vector<uint8_t>& b) {
  for (size_t at = 0; at + 11 <= b.size(); at += 11) {
    const uint8_t* r = b.data() + at;
    if (r[0] == 255) continue;
    Settings::PropertyName& p = settings.properties[r[0]];
    std::memset(p.name, 0, sizeof p.name);
    // Only eight characters are taken, so the ninth byte stays NUL whatever the file holds there.
    std::memcpy(p.name, r + 1, 8);
    p.stream = r[10] == 0xff ? int16_t(-1) : int16_t(r[10]);
  }
  for (int i = 0; i < 256; ++i) {
    std::memcpy(names.property[i], settings.properties[i].name, 9);
    std::memcpy(args.property_names[i], settings.properties[i].name, 9);
  }
}

// The first 64 bytes hold four per colour, the fourth left zero; 16 names of 16 bytes follow.
// Colour 3 thus has its value at byte 12 and its name at byte 112.
std::vector<uint8_t> default_palette() {
  std::vector<uint8_t> p(64 + 256, 0);
  for (int i = 0; i < 16; ++i) {
    std::memcpy(p.data() + 4 * i, kColourValues[i], 3);
    put_text(p.data() + 64 + 16 * i, 16, kColourNames[i]);
  }
  return p;
}

void apply_palette_names() {
  if (settings.palette.size() < 64 + 256) settings.palette = default_palette();
  for (int i = 0; i < 16; ++i) {
    std::string n = get_text(settings.palette.data() + 64 + 16 * i, 16);
    std::memset(names.color[i], 0, sizeof names.color[i]);
    std::memcpy(names.color[i], n.data(), std::min<size_t>(n.size(), 15));
  }
}

// The output is a run of chunks, each a 4-byte length followed by whole records of at most 16384
// bytes together. A macro too long for one chunk is left out and not counted.
std::vector<uint8_t> encode_key_macros(uint16_t& count) {
  std::vector<uint8_t> out, chunk;
  count = 0;
  auto flush = [&] {
    if (chunk.empty()) return;
    uint8_t len[4];
    put(len, int32_t(chunk.size()));
    out.insert(out.end(), len, len + 4);
    out.insert(out.end(), chunk.begin(), chunk.end());
    chunk.clear();
  };
  // Oldest first, so that reading them back defines them in the same order.
  for (auto it = macros.list.rbegin(); it != macros.list.rend(); ++it) {
    const MacroEntry& m = *it;
    if (m.level != 0 || !m.value || m.name.compare(0, 4, "KEY.") != 0) continue;
    size_t nl = m.name.size(), vl = m.value->size();
    // A record is 8 bytes of lengths, the name, a NUL, the value and a NUL, rounded up to a
    // multiple of 4. A 6-character name with a 5-character value needs 21 bytes and takes 24.
    size_t rl = (nl + vl + 10 + 3) / 4 * 4;
    if (rl > 16384) continue;
    if (chunk.size() + rl > 16384) flush();
    std::vector<uint8_t> r(rl, 0);
    put(r.data(), int32_t(rl));
    put(r.data() + 4, int16_t(nl));
    put(r.data() + 6, int16_t(vl));
    std::memcpy(r.data() + 8, m.name.data(), nl);
    std::memcpy(r.data() + 9 + nl, m.value->data(), vl);
    chunk.insert(chunk.end(), r.begin(), r.end());
    ++count;
  }
  flush();
  return out;
}

void decode_key_macros(const std::vector<uint8_t>& b, uint16_t count) {
  size_t at = 0;
  uint16_t seen = 0;
  while (at + 4 <= b.size() && seen < count) {
    int32_t len = get<int32_t>(b.data() + at);
    size_t end = at + 4 + size_t(std::max(len, 0));
    if (len <= 0 || end > b.size()) break;
    size_t r = at + 4;
    while (r + 8 <= end && seen < count) {
      int32_t rl = get<int32_t>(b.data() + r);
      int16_t nl = get<int16_t>(b.data() + r + 4), vl = get<int16_t>(b.data() + r + 6);
      // The lengths come from the file, so the record must lie inside its chunk, and both strings
      // inside the record, before either is read.
      if (rl < 8 || nl <= 0 || vl < 0 || r + size_t(rl) > end || size_t(nl) + size_t(vl) + 10 > size_t(rl)) break;
      std::string name(reinterpret_cast<const char*>(b.data() + r + 8), size_t(nl));
      std::string value(reinterpret_cast<const char*>(b.data() + r + 9 + nl), size_t(vl));
      // Only key macros come from the file; anything else in the block is
      // ignored rather than defined.
      if (name.compare(0, 4, "KEY.") == 0 && name.find('\0') == std::string::npos) {
        MacroRef ref = find_macro(name, false);
        // A level 0 user macro gets the new value in place; otherwise one is created, unless the
        // name was found as a system macro.
        if (ref.user && ref.user->level == 0) ref.user->value = value;
        else if (!ref.system) new_macro(name, 0)->value = value;
      }
      r += size_t(rl);
      ++seen;
    }
    // Going to the chunk's declared end means a bad record loses only the rest of its own chunk.
    at = end;
  }
}

formats::cellfile::SettingsBlocks settings_blocks() {
  formats::cellfile::SettingsBlocks b;
  b.settings_image = encode_settings_image();
  b.layer_table = encode_layer_table();
  b.property_names = encode_property_names();
  b.palette = settings.palette.size() == 64 + 256 ? settings.palette : default_palette();
  b.colour_registers = settings.colour_registers.size() == 112 ? settings.colour_registers
                                                                : std::vector<uint8_t>(112, 0);
  b.key_macros = encode_key_macros(b.key_macro_count);
  return b;
}

}  // namespace editor::db
