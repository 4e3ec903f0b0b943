/*
 * Keeps the sixteen colours, the fill mode, the outline depth and the stipple patterns in `pal`,
 * and derives from them what drawing reads: a table from raster dots to palette indices, and a dot
 * value and fill pattern for each layer. The COLOR, FILL, OUTLINE and PATTERN commands read their
 * arguments from the scanner `sc`, change the state and write a journal line. COLOR, FILL and
 * OUTLINE each keep one earlier state, and undoing swaps it with the present one, so a second undo
 * brings the change back. Colours are also mirrored in the settings block and in the name table.
 * The dot table is built on demand once `trans_valid` is cleared, while a change of fill mode
 * rebuilds it at once.
 */
#include "editor/ui/palette.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/dispatch.h"
#include "editor/command/filetab.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "editor/database/layers.h"
#include "editor/database/settings.h"
#include "editor/ui/bitimage.h"
#include "editor/ui/draw.h"
#include "editor/ui/view.h"
#include "formats/stipfile.h"

namespace editor::ui {

PaletteState pal;

namespace {

// Red, green and blue run from 0 to 63. The level is a priority: where colours overlap in one dot,
// the highest level is shown.
struct DefaultColour {
  const char* name;
  uint8_t r, g, b, level;
};
const DefaultColour kDefaults[16] = {
    {"BLACK", 0, 0, 0, 0},       {"WHITE", 63, 63, 63, 16},  {"YELLOW", 63, 63, 0, 8},  {"GREEN", 21, 63, 0, 8},
    {"RED", 63, 0, 21, 8},       {"CYAN", 0, 42, 42, 8},     {"BLUE", 0, 0, 63, 8},     {"MAGENTA", 63, 0, 63, 8},
    {"GRAY", 42, 42, 42, 8},     {"BROWN", 32, 16, 0, 8},    {"ORANGE", 63, 31, 0, 8},  {"PURPLE", 22, 0, 22, 8},
    {"DIM_RED", 22, 0, 0, 8},    {"DIM_BLUE", 0, 0, 22, 8},  {"DIM_GREEN", 0, 22, 0, 8}, {"HI", 63, 63, 63, 15}};

Colour default_colour(int i) {
  Colour c;
  c.r = kDefaults[i].r;
  c.g = kDefaults[i].g;
  c.b = kDefaults[i].b;
  c.level = kDefaults[i].level;
  std::strncpy(c.name, kDefaults[i].name, 15);
  // Colours 0-7 draw with their own pen on the plotter.
  if (i < 8) {
    c.one_defined = true;
    c.one = uint8_t(i);
  }
  return c;
}

// Copies the names into the table `names`, which has to be repeated after each change of a name.
// Clearing an entry first leaves no tail of a longer old name.
void sync_colour_names() {
  for (int i = 0; i < 16; ++i) {
    std::memset(names.color[i], 0, sizeof names.color[i]);
    std::memcpy(names.color[i], pal.colours[i].name, 15);
  }
}

}  // namespace

// Starts from the built-in colours with an identity index map. Patterns 0 and 1 count as loaded
// even without a stipple file.
void reset_palette() {
  pal = PaletteState{};
  for (int i = 0; i < 16; ++i) {
    pal.colours[i] = default_colour(i);
    pal.colour_index[i] = uint8_t(i);
  }
  set_color_registers();
  pal.pattern_loaded[0] = pal.pattern_loaded[1] = true;
}

// Colour-register block (112 bytes): seven bytes a colour: level, ONE_DOT
// defined, ONE_DOT colour, FOUR_DOTS defined, the four FOUR_DOTS colours in
// two bytes (low nibble first), and a spare byte.  All zero: the defaults.
void load_colours_from_settings() {
  // The palette block is 64 bytes of values, four a colour, and then 256 bytes of names, sixteen a
  // colour. A block of the wrong size is ignored, and the registers are used only together with a
  // valid palette block.
  const auto& p = db::settings.palette;
  const auto& r = db::settings.colour_registers;
  bool have_values = db::settings.from_file && p.size() == 64 + 256;
  bool have_registers = have_values && r.size() == 112 && std::any_of(r.begin(), r.end(), [](uint8_t b) { return b; });
  for (int i = 0; i < 16; ++i) {
    Colour c = default_colour(i);
    if (have_values) {
      // Stored values above 63 are cut to the top of the palette range.
      c.r = std::min<uint8_t>(p[size_t(4 * i)], 63);
      c.g = std::min<uint8_t>(p[size_t(4 * i + 1)], 63);
      c.b = std::min<uint8_t>(p[size_t(4 * i + 2)], 63);
      char n[16] = {};
      std::memcpy(n, p.data() + 64 + 16 * i, 15);
      // An empty stored name leaves the default name in place.
      if (n[0]) std::memcpy(c.name, n, 16);
    }
    if (have_registers) {
      const uint8_t* e = r.data() + 7 * i;
      c.level = e[0];
      c.one_defined = e[1] != 0;
      c.one = e[2] & 7;
      c.four_defined = e[3] != 0;
      // The low nibble comes first: bytes 0x52 and 0x71 give the four dots 2, 5, 1 and 7. Masking
      // with 7 keeps each inkdrop colour within 0 to 7.
      c.four[0] = e[4] & 7;
      c.four[1] = (e[4] >> 4) & 7;
      c.four[2] = e[5] & 7;
      c.four[3] = (e[5] >> 4) & 7;
    }
    pal.colours[i] = c;
  }
  sync_colour_names();
  // Writing back at once gives both settings blocks their full size and the cleaned values, even
  // when nothing usable was stored.
  store_colours_in_settings();
  set_color_registers();
  pal.trans_valid = false;
}

// The inverse of load_colours_from_settings, with the same layout. The fourth byte of each colour
// value and the last byte of each name and register entry stay zero.
void store_colours_in_settings() {
  auto& p = db::settings.palette;
  p.assign(64 + 256, 0);
  auto& r = db::settings.colour_registers;
  r.assign(112, 0);
  for (int i = 0; i < 16; ++i) {
    const Colour& c = pal.colours[i];
    p[size_t(4 * i)] = c.r;
    p[size_t(4 * i + 1)] = c.g;
    p[size_t(4 * i + 2)] = c.b;
    std::memcpy(p.data() + 64 + 16 * i, c.name, 15);
    uint8_t* e = r.data() + 7 * i;
    e[0] = c.level;
    e[1] = c.one_defined;
    e[2] = c.one;
    e[3] = c.four_defined;
    e[4] = uint8_t(c.four[0] | c.four[1] << 4);
    e[5] = uint8_t(c.four[2] | c.four[3] << 4);
  }
}

// The dot bits of a colour within its own plane. Colours 2 to 7 have bits 2 to 7, and colours 8 to
// 15 start again at bit 0, so 10 gives 0x04 just as 2 does; the plane offset set in
// set_layer_pixels tells them apart. Colour 1 is all of bits 2 to 7 together, and colour 0 draws
// nothing.
uint8_t colour_dot_bits(int colour) {
  if (colour <= 0 || colour > 15) return 0;
  if (colour == 1) return 0xfc;
  if (colour < 8) return uint8_t(1u << colour);
  return uint8_t(1u << (colour - 8));
}

// Builds twelve blocks of 65536 entries, one block for each dot position in a repeating run of
// twelve. The index within a block is the 16-bit dot value, where bit c stands for colour c from 2
// to 15. Levels are first forced into their ranges in `pal.colours` itself, so that colour 1 at 16
// outranks colours 2 to 14, and only colour 15 can equal or pass it.
void make_image_trans_table() {
  Colour* k = pal.colours;
  k[0].level = 0;
  k[1].level = 16;
  for (int i = 2; i < 15; ++i) k[i].level = std::min<uint8_t>(k[i].level, 15);
  if (k[15].level > 16) k[15].level = 17;
  pal.trans.assign(size_t(12) * 65536, 0);
  bool on = pal.fill_mode == kFillAllOn || pal.fill_mode == kFillMixedOn;
  for (int p = 0; p < 12; ++p) {
    uint8_t* t = pal.trans.data() + size_t(p) * 65536;
    t[0] = 0;
    t[1] = 1;
    // Dot values 2 and 3 hold nothing but the low bits and alternate between colours 0 and 1 along
    // the run. From 4 on, an odd value is colour 1 at every position.
    t[2] = t[3] = uint8_t(p % 2);
  }
  for (int j = 4; j < 65536; ++j) {
    uint8_t out[12];
    if (j & 1) {
      std::fill(out, out + 12, 1);
    } else {
      int win[16], n = 0, best = -1;
      // Keeps the colours that share the highest level seen so far; a higher level empties the
      // list and starts again.
      auto consider = [&](int c) {
        if (k[c].level > best) {
          best = k[c].level;
          n = 0;
        }
        if (k[c].level == best) win[n++] = c;
      };
      // All six bits from 2 to 7 are how colour 1 is drawn, so it competes too. Its level of 16
      // then beats the single colours 2 to 7, whose bits are also set.
      if ((j & 0xfc) == 0xfc) consider(1);
      for (int c = 2; c < 16; ++c)
        if (j & (1 << c)) consider(c);
      if (n == 0) {
        std::fill(out, out + 12, 0);
      } else if (n > 4) {
        std::fill(out, out + 12, 1);
      } else {
        // Equal winners share the twelve positions. For j = 0x0c with colours 2 and 3 at the same
        // level, the fill-on modes give 2,3,2,3 and so on, while the others give 2,2,2,3,3,3
        // twice. Three winners get runs of four and four get runs of three; more than four are
        // shown as colour 1.
        for (int p = 0; p < 12; ++p) {
          int w;
          if (on) w = p % n;
          else if (n == 1) w = 0;
          else if (n == 2) w = (p / 3) % 2;
          else if (n == 3) w = p / 4;
          else w = p / 3;
          out[p] = uint8_t(win[w]);
        }
      }
    }
    for (int p = 0; p < 12; ++p) pal.trans[size_t(p) * 65536 + size_t(j)] = out[p];
  }
  // Up to here the entries are colour numbers; this last pass turns them into palette indices.
  for (auto& v : pal.trans) v = pal.colour_index[v & 15];
  pal.trans_valid = true;
}

// Rebuilds the table only when it is stale or empty. The pointer leads into `pal.trans`, so it
// must not be kept across reset_palette, which replaces `pal`.
const uint8_t* palette_trans_table() {
  if (!pal.trans_valid || pal.trans.empty()) make_image_trans_table();
  return pal.trans.data();
}

// Reverses `colour_index`. The first match wins, and an index that no colour has gives 0.
int colour_of_index(uint8_t index) {
  for (int i = 0; i < 16; ++i)
    if (pal.colour_index[i] == index) return i;
  return 0;
}

// Works out the dot value that each layer draws, repeated over four bytes, and the plane it goes
// to. It depends on the layer colours, the layer patterns and the fill mode, so it has to run
// again when one of them changes. Layer 0 has a fixed value in the first plane.
void set_layer_pixels() {
  bool off = pal.fill_mode == kFillAllOff || pal.fill_mode == kFillMixedOff || pal.fill_mode == 0;
  kt.layer_pixel_bits[0] = 0x02020202;
  kt.layer_plane_offset[0] = 0;
  for (int l = 1; l < 256; ++l) {
    int c = db::lt.layers[l].colour & 15;
    uint32_t bits = colour_dot_bits(c) * 0x01010101u;
    // With fill off, layers with pattern 0 or 1 keep only every other byte: colour 3 gives
    // 0x08080808, which becomes 0x00080008.
    if (off && db::lt.layers[l].pattern < 2) bits &= 0x00ff00ffu;
    kt.layer_pixel_bits[l] = bits;
    kt.layer_plane_offset[l] = colour_in_plane1(c) ? bip.plane1_offset : 0;
  }
}

// Gives each layer its pattern number as fill, or 0 when fill is off or the pattern is not loaded.
// Returns whether some layer's fill changed.
bool set_layer_patterns() {
  bool on = pal.fill_mode == kFillAllOn || pal.fill_mode == kFillMixedOn;
  bool changed = false;
  for (int l = 1; l < 256; ++l) {
    int p = db::lt.layers[l].pattern;
    // The test against 100 must come before the lookup, as it guards the index into
    // `pattern_loaded`.
    uint8_t f = on && p <= 100 && pal.pattern_loaded[p] ? uint8_t(p) : 0;
    if (kt.layer_fill[l] != f) changed = true;
    kt.layer_fill[l] = f;
  }
  return changed;
}

void set_color_register(int colour, uint8_t r, uint8_t g, uint8_t b) {
  // Without a palette device the window is repainted from the raster.
  pal.registers[colour][0] = r;
  pal.registers[colour][1] = g;
  pal.registers[colour][2] = b;
}

void set_color_registers() {
  for (int i = 0; i < 16; ++i) set_color_register(i, pal.colours[i].r, pal.colours[i].g, pal.colours[i].b);
}

// ---- COLOR -------------------------------------------------------------------------------

namespace {

const KeywordTable kColorKeywords{{1, "NAME"}, {2, "NO_NAME"}, {3, "PALETTE"}, {4, "LEVEL"},
                                  {5, "ONE_DOT"}, {6, "FOUR_DOTS"}};
const KeywordTable kUndefinedTable{{1, "UNDEFINED"}};

// An inkdrop colour: a colour number or name, or UNDEFINED (-1).
int get_inkdrop(const char* prompt, bool allow_undefined) {
  // Numbers and names up to colour 15 are accepted here; the callers refuse those above 7, and can
  // then name the colour in their message.
  int t = xget_keyword(kUndefinedTable, kLayerNameType, prompt);
  if (allow_undefined && sc.token_class == kWord && t == 1) return -1;
  // Read as a colour name, the keyword still means UNDEFINED (no colour can
  // be given that name that TEMPLATE would not write back as the keyword).
  if (allow_undefined && (sc.token_class == kName || sc.token_class == kString) &&
      match_name(sc.name_text, kColorName) < 0 && strcasecmp(sc.name_text, "UNDEFINED") == 0)
    return -1;
  int c;
  if (sc.token_class == kInteger) {
    if (sc.int_value < 0 || sc.int_value > 15) error("Color number out of range [0:%d]", 15);
    c = sc.int_value;
  } else if (sc.token_class == kName || sc.token_class == kString || sc.token_class == kWord) {
    c = match_name(sc.name_text, kColorName);
    if (c < 0) error("Color name '%s' not in use", sc.name_text);
  } else {
    error("Expected %s", prompt);
  }
  return c;
}

// Falls back to the number for an unnamed colour, so the journal has something to write for it.
std::string colour_name(int c) { return pal.colours[c].name[0] ? pal.colours[c].name : std::to_string(c); }

// Puts a complete new entry in place for both COLOR and its undo. The old entry is saved first,
// then the name table and settings follow, and the journal gets every attribute rather than just
// the changed ones, so the line does not depend on what the colour was before.
void apply_colour(int n, const Colour& v) {
  Colour old = pal.colours[n];
  pal.undo_colour = n;
  pal.undo_entry = old;
  pal.colours[n] = v;
  bool level_changed = old.level != v.level;
  bool value_changed = old.r != v.r || old.g != v.g || old.b != v.b;
  // The dot table depends on levels, not on the red, green and blue values; those only need the
  // colour register. A new name or inkdrop needs neither, and causes no repaint.
  if (level_changed) pal.trans_valid = false;
  if (value_changed) set_color_register(n, v.r, v.g, v.b);
  sync_colour_names();
  store_colours_in_settings();
  journal_append("COLOR %d ", n);
  if (v.name[0]) journal_append("NAME=%s ", v.name);
  else journal_append("NO_NAME ");
  journal_append("PALETTE=(%d,%d,%d) ", v.r, v.g, v.b);
  journal_append("LEVEL=%d  ", v.level);
  if (v.one_defined) journal_append("ONE=%s  ", colour_name(v.one).c_str());
  else journal_append("ONE_DOT=UNDEFINED  ");
  if (v.four_defined)
    journal_append("FOUR=(%s, %s, %s, %s)  ", colour_name(v.four[0]).c_str(), colour_name(v.four[1]).c_str(),
                   colour_name(v.four[2]).c_str(), colour_name(v.four[3]).c_str());
  else journal_append("FOUR_DOTS=UNDEFINED  ");
  // While the view is off the repaint is only noted in the redraw flags.
  if (level_changed || value_changed) {
    if (console.view_off) bip.redraw_flags |= 0x20;
    else translate_image(true);
  }
}

}  // namespace

// Collects the keywords in `v`, a copy of the colour, and applies it only at the end of the
// command. An error in a later keyword therefore leaves the colour untouched.
void exec_color_cmd() {
  int n = get_color_arg("color name or number");
  Colour v = pal.colours[n];
  for (;;) {
    int t = xget_keyword(kColorKeywords, kKeyword, "");
    int c = sc.token_class;
    if (c == kEnd) break;
    if (c != kWord) error("Expected keyword");
    switch (t) {
      case 1: {
        // The fixed colours keep their names; naming one by its own name (as
        // a template does) changes nothing and is no renaming.
        int before = sc.i_scan, before0 = sc.i0_scan;
        if (n < 8) {
          xget_token(kEmptyTable, kColorNameType, "color name");
          if (sc.token_class == kName || sc.token_class == kString || sc.token_class == kWord) {
            normalize_name(sc.name_text);
            // This break leaves the switch, not the loop, so further keywords are still read.
            if (std::strcmp(sc.name_text, v.name) == 0) break;
          }
          // Takes the scanner back to where it stood before the name, so that the error is raised
          // at that place.
          sc.i_scan = before;
          sc.i0_scan = before0;
          sc.push_back = false;
          error("Cannot rename colors [0:7]");
        }
        xget_token(kEmptyTable, kColorNameType, "color name");
        if (sc.token_class != kName && sc.token_class != kString && sc.token_class != kWord)
          error("Expected color name");
        normalize_name(sc.name_text);
        // Fifteen characters leave room for the closing zero, which the clearing below provides.
        if (std::strlen(sc.name_text) > 15) error("Color name more than %d characters long", 15);
        unique_name(sc.name_text, n, kColorName);
        std::memset(v.name, 0, sizeof v.name);
        std::strncpy(v.name, sc.name_text, 15);
        break;
      }
      case 2:
        if (n < 8) error("Cannot rename colors [0:7]");
        std::memset(v.name, 0, sizeof v.name);
        break;
      case 3:
        v.r = uint8_t(get_int_arg(0, 63, "red-green-blue palette values (i.e. 63,63,0 for bright yellow)"));
        v.g = uint8_t(get_int_arg(0, 63, "green palette value"));
        v.b = uint8_t(get_int_arg(0, 63, "blue palette value"));
        break;
      case 4: {
        int32_t l = get_int_arg(0, 17, "priority level");
        // The limits match those forced in make_image_trans_table: colour 0 has only 0, colour 1
        // only 16, colours 2 to 14 have 1 to 15, and colour 15 has 1 to 17.
        if (n == 0 && l != 0) error("Priority level for %s must be 0", pal.colours[0].name);
        if (n == 1 && l != 16) error("Priority level for %s must be %d", pal.colours[1].name, 16);
        if (n == 15 && (l < 1 || l > 17)) error("Priority level out of range [%d:%d]", 1, 17);
        if (n >= 2 && n < 15 && (l < 1 || l > 15)) error("Priority level out of range [%d:%d]", 1, 15);
        v.level = uint8_t(l);
        break;
      }
      case 5: {
        int k = get_inkdrop("inkdrop color name or number", true);
        if (k < 0) {
          if (n < 8) error("Cannot undefine ONE_DOT color for colors [0:7]");
          v.one_defined = false;
          break;
        }
        if (k > 7) error("Color %d=%s -- Only colors in the range [0:7] allowed", k, colour_name(k).c_str());
        // Colours below 8 may still name the ONE_DOT colour they already have. That must be
        // accepted because apply_colour journals it for them as well.
        if (n < 8 && k != pal.colours[n].one) error("Cannot change ONE_DOT color for colors [0:7]");
        v.one_defined = true;
        v.one = uint8_t(k);
        break;
      }
      case 6: {
        char prompt[64];
        std::snprintf(prompt, sizeof prompt, "inkdrop color_id (%d of %d)", 1, 4);
        // UNDEFINED is allowed only in place of the first of the four; once a colour has been
        // given, three more must follow.
        int k = get_inkdrop(prompt, true);
        if (k < 0) {
          v.four_defined = false;
          break;
        }
        for (int i = 0; i < 4; ++i) {
          if (i > 0) {
            std::snprintf(prompt, sizeof prompt, "inkdrop color_id (%d of %d)", i + 1, 4);
            k = get_inkdrop(prompt, false);
          }
          if (k > 7) error("Color %d=%s -- Only colors in range [0:7] allowed", k, colour_name(k).c_str());
          v.four[i] = uint8_t(k);
        }
        v.four_defined = true;
        break;
      }
      default: error("Unrecognizable keyword");
    }
  }
  apply_colour(n, v);
}

void undo_color_cmd() {
  if (pal.undo_colour < 0) return;
  journal_append(" ! ");
  // A copy: apply_colour keeps the present entry for the next UNDO.
  Colour previous = pal.undo_entry;
  apply_colour(pal.undo_colour, previous);
}

// ---- FILL --------------------------------------------------------------------------------

namespace {

// Words with the same number are synonyms.
const KeywordTable kFillKeywords{{1, "ON"},  {1, "YES"}, {1, "ENABLED"}, {2, "OFF"},
                                 {2, "NO"},  {2, "DISABLED"}, {3, "MIXED"}, {4, "ALL"}};
// Indexed by fill mode; modes 0 and 2 are both ALL OFF.
const char* const kFillNames[5] = {"ALL OFF", "ALL ON", "ALL OFF", "MIXED ON", "MIXED OFF"};

}  // namespace

// Each keyword moves the mode one step, with the row chosen by the keyword and the column by the
// present mode. From ALL ON (1), MIXED gives 3 and a following OFF gives 4, MIXED OFF; the words
// in the other order go by way of 2 and also end at 4. Without keywords, on and off are swapped
// while ALL or MIXED stays. The journal names the resulting mode in full, so the line does not
// depend on the mode before it.
void exec_fill_cmd() {
  static const uint8_t table[4][5] = {{1, 1, 1, 3, 3}, {2, 2, 2, 4, 4}, {4, 3, 4, 3, 4}, {2, 1, 2, 1, 2}};
  uint8_t mode = pal.fill_mode > 4 ? 0 : pal.fill_mode;
  bool any = false;
  for (;;) {
    int t = xget_keyword(kFillKeywords, kKeyword, "");
    if (sc.token_class == kEnd) break;
    if (sc.token_class != kWord) error("Expected ON, OFF, MIXED, or ALL keyword or end of command");
    if (t <= 0) error("Unrecognizable keyword");
    mode = table[t - 1][mode];
    any = true;
  }
  if (!any) {
    static const uint8_t toggle[5] = {1, 2, 1, 4, 3};
    mode = toggle[mode];
  }
  journal_append("FILL %s", kFillNames[mode]);
  set_fill_mode(mode);
}

// The old mode is remembered even when nothing changes, so an undo after such a command also
// changes nothing. The dot table, layer dot values and layer fills all depend on the mode and must
// be renewed before the redraw.
void set_fill_mode(uint8_t mode) {
  pal.undo_fill = pal.fill_mode;
  if (mode == pal.fill_mode) return;
  pal.fill_mode = mode;
  make_image_trans_table();
  set_layer_pixels();
  set_layer_patterns();
  redraw_everything();
}

// Setting the remembered mode stores the present one in its place, ready for the next undo.
void undo_fill_cmd() {
  journal_append(" ! ");
  uint8_t m = pal.undo_fill;
  journal_append("FILL %s", kFillNames[m > 4 ? 0 : m]);
  set_fill_mode(m);
}

// ---- OUTLINE -----------------------------------------------------------------------------

void exec_outline_cmd() {
  static const KeywordTable kDepth{{1, "DEPTH"}};
  int t = xget_keyword(kDepth, kKeyword, "");
  // Without an argument the present depth is journaled, and the undo value is left alone.
  if (sc.token_class == kEnd) {
    journal_append("OUTLINE DEPTH=%d", pal.outline_depth);
    return;
  }
  // The word DEPTH is optional: another token is handed back to be read as the number, so OUTLINE
  // 5 works like OUTLINE DEPTH=5.
  if (!(sc.token_class == kWord && t == 1)) sc.push_back = true;
  int32_t d = get_int_arg(0, 100, "outline depth");
  expect_end_of_command();
  journal_append("OUTLINE DEPTH=%d", d);
  set_outline_depth(d);
}

// Callers pass 0 to 100, which fits the byte it is kept in. The view filter is brought up to date
// before the redraw.
void set_outline_depth(int depth) {
  pal.undo_outline = pal.outline_depth;
  pal.outline_depth = uint8_t(depth);
  update_view_filter();
  redraw_everything();
}

void undo_outline_cmd() {
  journal_append(" ! ");
  journal_append("OUTLINE DEPTH=%d", pal.undo_outline);
  set_outline_depth(pal.undo_outline);
}

// ---- PATTERN and stipple files -------------------------------------------------------------

void exec_pattern_cmd() {
  int n = get_name_arg(0, kStippleFileName, "stipple name");
  // The name is copied out of the scanner before scanning goes on.
  std::string name(sc.name_text, size_t(n));
  expect_end_of_command();
  // Loading comes first, so a file that is refused is neither journaled nor recorded in the
  // settings.
  load_stipple_file(name);
  journal_append("PATTERN \"%s\"", name.c_str());
  db::settings.stipple_file = name;
  redraw_everything();
}

// Reads the whole file and closes it before checking the contents, so an error in the checks
// leaves no file open. The loaded patterns are changed only after every check has passed; a
// refused file leaves the earlier ones in use. Redrawing is left to the caller.
void load_stipple_file(const std::string& name) {
  namespace sf = formats::stipfile;
  std::string path = add_default_extension(name, ".STI");
  int slot = fopen_checked(path, "rb", 2);
  if (slot < 0) error("Could not open file: %s", path.c_str());
  std::vector<uint8_t> bytes;
  {
    FILE* f = slot_stream(slot);
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
  }
  fclose_checked(slot);
  // The size is tested first because the tag comparison and the header decoding read these bytes.
  if (bytes.size() < sf::kHeaderSize || std::memcmp(bytes.data(), sf::kTag, 8) != 0)
    error("File %s is not a stipple file", path.c_str());
  sf::Header h = sf::decode_header(bytes.data());
  if (h.version != sf::kVersion) error("%s was created by an incompatible version of PATCOMP", path.c_str());
  if (h.count > 101) error("Stipple file contains too many (%d) patterns.", int(h.count));
  sf::StippleImage img;
  try {
    img = sf::decode_stipple_file(bytes);
  } catch (const formats::FormatError&) {
    error("File %s is not a stipple file", path.c_str());
  }
  // Patterns of the previous file that the new one lacks must no longer count as loaded.
  std::fill(std::begin(pal.pattern_loaded), std::end(pal.pattern_loaded), false);
  for (size_t i = 0; i < img.presence.size() && i < 101; ++i) {
    pal.pattern_loaded[i] = img.presence[i] != 0;
    if (img.patterns[i].size() == sf::kPatternSize) std::memcpy(kt.stipple_table[i], img.patterns[i].data(), sf::kPatternSize);
  }
  // Patterns 0 and 1 count as loaded whatever the file says, so the highest pattern is at least 1.
  // A file with patterns 5 and 40 gives 40.
  pal.pattern_loaded[0] = pal.pattern_loaded[1] = true;
  pal.highest_pattern = 1;
  for (int i = 100; i >= 0; --i)
    if (pal.pattern_loaded[i]) {
      pal.highest_pattern = i;
      break;
    }
  pal.stipple_name = name;
  // Layers whose pattern has appeared or gone with this file get their fill number worked out
  // again.
  set_layer_patterns();
}

}  // namespace editor::ui
