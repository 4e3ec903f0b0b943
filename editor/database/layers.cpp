/*
 * Keeps the table of layers and the defaults entry in lt, and carries out the commands that change
 * it. LAYERS edits a copy of one entry and stores it when the whole command has been read, saving
 * the replaced values for UNDO; INITIALIZE puts layers back to the defaults. Names exist twice, in
 * lt and in the scanner's names table, so code that changes them calls sync_layer_names
 * afterwards. A table read by decode_layer_table needs setup_layers after it, which fills the
 * layers the file did not define and brings the names up to date.
 */
#include "editor/database/layers.h"

#include <cstring>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/dispatch.h"
#include "editor/command/hooks.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "editor/database/editops.h"
#include "editor/database/settings.h"

namespace editor::db {

LayerState lt;

void reset_layers() { lt = LayerState{}; }

// Copies all nine bytes, the terminator included. Until this has run, match_name still finds
// layers under their old names.
void sync_layer_names() {
  for (int i = 0; i < 256; ++i) std::memcpy(names.layer[i], lt.layers[i].name, 9);
}

namespace {

// A layer takes the defaults' display attributes.
void take_defaults(Layer& l, const Layer& d) {
  // The name and the CIF and Stream identities belong to the single layer and are left alone.
  l.pen = d.pen;
  l.colour = d.colour;
  l.pattern = d.pattern;
  l.half_width = d.half_width;
  l.spacing = d.spacing;
}

}  // namespace

void setup_layers(int32_t div) {
  // The file form carries no Stream number, so each entry starts without one, even if it came from
  // a file.
  for (Layer& l : lt.layers) l.stream = -1;
  Layer& z = lt.layers[0];
  std::strcpy(z.name, "0");
  z.colour = 1;
  z.pattern = 0;
  Layer& d = lt.layers[kDefaultsLayer];
  // Defaults read from a cell file take precedence over the built-in ones.
  if (!lt.defaults_from_file) {
    d.pen = -1;
    d.colour = 2;
    d.pattern = 1;
    // Half the width is stored, so the default wire width is 4 * div.
    d.half_width = 2 * div;
    d.spacing = 0;
  }
  for (int i = 1; i < 256; ++i) {
    Layer& l = lt.layers[i];
    // Layers marked by decode_layer_table keep the values from the file.
    if (!l.defined) take_defaults(l, d);
  }
  sync_layer_names();
}

// Gives a text that list_layer can read back: the name if there is one, otherwise the number.
std::string layer_text(int n) {
  if (n >= 0 && n < 256 && lt.layers[n].name[0]) return lt.layers[n].name;
  return int_text(n);
}

// Falls back to the number for a colour without a name or outside the sixteen named ones.
std::string colour_text(int c) {
  if (c >= 0 && c < 16 && names.color[c][0]) return names.color[c];
  return int_text(c);
}

// ---- layer lists ------------------------------------------------------------------

namespace {

void consume_char() { ++sc.i_scan; }

// One layer of a list: its number, and its text as typed.
int list_layer(std::string& text) {
  xget_token(kEmptyTable, kLayerNameType, "layer list");
  if (sc.token_class == kInteger) {
    if (sc.int_value < 0 || sc.int_value > 255) error("Layer number out of range [0:%d]", 255);
    text = int_text(sc.int_value);
    return sc.int_value;
  }
  if (sc.token_class != kName && sc.token_class != kString) error("Expected layer list");
  // A quoted string is looked up just like a plain name, so either form must match a layer in the
  // names table.
  int n = match_name(sc.name_text, kLayerName);
  if (n < 0) error("Layer name not in use");
  text = sc.name_text;
  return n;
}

}  // namespace

// Works from left to right with value telling whether the next item adds or removes layers, so
// later items override earlier ones: 1:5-3 leaves 1, 2, 4 and 5. The journal text is collected
// alongside and written only once the list has been read without error.
void get_layer_list_arg(uint8_t mask[256], bool journal) {
  std::memset(mask, 0, 256);
  std::string jt;
  uint8_t value = 1;
  if (peek_nonblank() == '-') {
    consume_char();
    // A leading minus starts from all layers, so -3 means every layer but 3.
    std::memset(mask, 1, 256);
    value = 0;
    jt += "-";
  }
  for (;;) {
    if (peek_nonblank() == '*') {
      consume_char();
      // A star sets or clears the whole mask, which also discards the effect of the items before
      // it.
      std::memset(mask, value, 256);
      jt += "*";
    } else {
      std::string ta, tb;
      int a = list_layer(ta), b = a;
      jt += ta;
      if (peek_nonblank() == ':') {
        consume_char();
        if (peek_nonblank() == '*') {
          consume_char();
          // An open range runs to the last layer: 5:* covers 5 to 255.
          b = 255;
          tb.assign(1, '*');
        } else {
          b = list_layer(tb);
        }
        // A range has two ends at most, so 1:3:5 is refused here.
        if (peek_nonblank() == ':') error("Syntax error in layer list");
        if (b < a)
          error("Layers %d:%d=\"%s\":\"%s\" out of order", a, b, layer_text(a).c_str(), layer_text(b).c_str());
        jt += ':';
        jt += tb;
      }
      // A single layer has b equal to a and takes the same path as a range.
      for (int i = a; i <= b; ++i) mask[i] = value;
    }
    int c = peek_nonblank();
    if (c == '+') {
      value = 1;
    } else if (c == '-') {
      value = 0;
    } else {
      break;
    }
    consume_char();
    jt += char(c);
  }
  // The text goes in as an argument, not as the format, so a percent sign in it does no harm.
  if (journal) journal_append(" %s", jt.c_str());
}

// Picks the layers whose mask byte has at least one of the given bits, so one mask can hold
// several lists. Without such a layer nothing is written, not even the label.
void journal_layer_list(const char* label, const uint8_t mask[256], uint8_t bits) {
  std::vector<int> hit;
  for (int i = 0; i < 256; ++i)
    if (mask[i] & bits) hit.push_back(i);
  if (hit.empty()) return;
  journal_append("%s", label);
  std::string t;
  // Up to ten layers are listed one by one, by name where they have one.
  if (hit.size() <= 10) {
    for (size_t k = 0; k < hit.size(); ++k) {
      if (k) t += '+';
      t += layer_text(hit[k]);
    }
  } else {
    // Longer lists are shortened to runs, e extending as long as the numbers follow each other.
    // Unnamed layers 1 to 10, 12 and 14 become 1:10+12+14.
    for (size_t k = 0; k < hit.size();) {
      size_t e = k;
      while (e + 1 < hit.size() && hit[e + 1] == hit[e] + 1) ++e;
      if (!t.empty()) t += "+";
      t += e == k ? layer_text(hit[k]) : strprintf("%d:%d", hit[k], hit[e]);
      k = e + 1;
    }
  }
  journal_append("%s", t.c_str());
}

// ---- journal lines --------------------------------------------------------------

namespace {

std::string attributes(const Layer& l) {
  // The table holds half the width, so it is doubled here, in 64 bits, to show the width the user
  // would type.
  return strprintf("WIDTH=%s  SPACE=%s  COLOR=%s  PAT=%d", format_units(int64_t(2) * l.half_width).c_str(),
                   format_units(l.spacing).c_str(), colour_text(l.colour).c_str(), l.pattern);
}

std::string pen_text(const Layer& l, bool layer0) {
  if (l.pen == -1) return "  NO_PEN";
  if (l.pen == -2) return "  PEN=*";
  return strprintf(layer0 ? " PEN=%d" : "  PEN=%d", l.pen);
}

}  // namespace

// The plain form writes out the empty settings too, as NO_NAME, NO_CIF and NO_STREAM, so that
// reading the line back clears them. With use_form the attributes stand behind an exclamation
// mark, as a note to the USE command. Layer 0 shows only its pen, the one setting it can change.
void journal_layer(int n, bool use_form) {
  if (n == kDefaultsLayer) {
    const Layer& l = lt.layers[kDefaultsLayer];
    journal_append("LAYER *  %s%s", attributes(l).c_str(), pen_text(l, false).c_str());
    return;
  }
  const Layer& l = lt.layers[n];
  if (n == 0) {
    journal_append("LAYER 0%s", pen_text(l, true).c_str());
    return;
  }
  std::string t;
  if (use_form)
    t = l.name[0] ? strprintf("LAYER %d ! NAME=%s  ", n, l.name) : strprintf("LAYER %d ! ", n);
  else
    t = l.name[0] ? strprintf("LAYER %d  NAME=%s  ", n, l.name) : strprintf("LAYER %d NO_NAME  ", n);
  t += attributes(l) + pen_text(l, false);
  if (!lt.cif_disabled) t += l.cif[0] ? strprintf("  CIF='%s'", l.cif) : std::string("  NO_CIF");
  // Uses the shortest form that loses nothing: a zero text type is left out, and the data type too
  // if both are zero.
  if (l.stream < 0 || l.stream > 255) t += "  NO_STREAM";
  else if (l.data_type == 0 && l.text_type == 0) t += strprintf("  STREAM=%d", l.stream);
  else if (l.text_type == 0) t += strprintf("  STR=%d,%d", l.stream, l.data_type);
  else t += strprintf("  STR=%d,%d,%d", l.stream, l.data_type, l.text_type);
  journal_append("%s", t.c_str());
}

// ---- LAYERS ----------------------------------------------------------------------------

namespace {

// The numbers are the cases of the switch in exec_layers_cmd and must change together with it; 11
// to 20 set something, 30 to 33 clear it.
const KeywordTable kLayerKeywords{{11, "WIDTH"},   {12, "SOLID"},   {13, "DOTTED"},   {14, "PEN"},
                                  {15, "NAME"},    {16, "CIF"},     {17, "STREAM"},   {18, "PATTERN"},
                                  {19, "COLOR"},   {20, "SPACE"},   {30, "NO_NAME"},  {31, "NO_PEN"},
                                  {32, "NO_CIF"},  {33, "NO_STREAM"}};

// Compares what LAYERS can set; the defined mark is not part of it.
bool same(const Layer& a, const Layer& b) {
  return std::strcmp(a.name, b.name) == 0 && a.colour == b.colour && a.pen == b.pen && a.pattern == b.pattern &&
         a.half_width == b.half_width && a.spacing == b.spacing && std::strcmp(a.cif, b.cif) == 0 &&
         a.stream == b.stream && a.data_type == b.data_type && a.text_type == b.text_type;
}

// Numbers and names both pass through here, so colour 0 is refused however it was given.
int colour_value(int c) {
  if (c == 0) error("Cannot set COLOR=0");
  return c;
}

}  // namespace

// All options are applied to the copy v, so an error in the middle of the command leaves the table
// as it was.
void exec_layers_cmd() {
  xget_token(kEmptyTable, kLayerNameType, "layer name, number, or * (* sets options for all unnamed layers)");
  int n;
  if (sc.token_class == kStar) {
    n = kDefaultsLayer;
  } else if (sc.token_class == kInteger) {
    if (sc.int_value < 0 || sc.int_value > 255) error("Layer number out of range [0:%d]", 255);
    n = sc.int_value;
  } else if (sc.token_class == kName || sc.token_class == kString) {
    n = match_name(sc.name_text, kLayerName);
    if (n < 0) error("Layer name not in use");
  } else {
    error("Expected layer name, number, or * (* sets options for all unnamed layers)");
  }
  xget_token(kLayerKeywords, kKeyword, "");
  // Layer 0 and * do not take this path; with nothing after them they go through the option loop,
  // which ends at once.
  if (sc.token_class == kEnd && n != 0 && n != kDefaultsLayer) {
    // A layer alone: USE it.
    journal_append("USE ");
    journal_layer(n, true);
    lt.current = n;
    clear_undo();
    return;
  }
  // The token was read only to see whether the command ends here, so the loop has to get it again.
  sc.push_back = true;
  Layer v = lt.layers[n];
  bool colour_or_pattern = false;
  for (;;) {
    int t = xget_keyword(kLayerKeywords, kKeyword, "");
    int c = sc.token_class;
    if (c == kEnd) break;
    // A bare number is a colour, just as after COLOR.
    if (c == kInteger) {
      if (n == 0) error("Cannot change color of layer 0");
      if (sc.int_value < 0 || sc.int_value > 15) error("Color number out of range [0:%d]", 15);
      v.colour = uint8_t(colour_value(sc.int_value));
      continue;
    }
    // A word that is no keyword may still be a colour name, and only fails if that lookup fails as
    // well.
    if ((c == kWord && t <= 0) || c == kName || c == kString) {
      int k = match_name(sc.name_text, kColorName);
      if (k < 0) error(c == kWord ? "Unrecognizable keyword or color name" : "Unrecognizable color name");
      if (n == 0) error("Cannot change color of layer 0");
      v.colour = uint8_t(colour_value(k));
      continue;
    }
    if (c != kWord) error("Expected keyword, color name or end of command");
    // Layer 0 accepts only PEN and NO_PEN. The switch merely picks the message; error does not
    // return, so no case runs into the next.
    if (n == 0 && t != 14 && t != 31) {
      switch (t) {
        case 19: error("Cannot change color of layer 0");
        case 11: error("WIDTH-keyword does not apply to layer 0");
        case 12: case 13: case 18: error("%s-keyword does not apply to layer 0", sc.keyword_text);
        case 20: error("SPACE keyword does not apply to layer 0");
        case 15: case 16: case 30: case 32: error("Cannot name layer 0");
        default: error("STREAM-keyword inappropriate with LAYER 0");
      }
    }
    switch (t) {
      case 11: {
        int32_t w = get_distance_arg(2, 10000000, "default wire width");
        // Half the width is stored, so an odd width could not be kept exactly: 6 becomes 3, while
        // 5 is refused.
        if (w % 2) error("Width must be an even number of data base units");
        v.half_width = w / 2;
        break;
      }
      case 12: v.pattern = 1; break;
      case 13: v.pattern = 0; break;
      case 14: {
        xget_token(kEmptyTable, kKeyword, "* or pen number (or -1 for none)");
        if (sc.token_class == kStar) {
          // -2 is the stored form of PEN=*, which pen_text turns back into a star.
          v.pen = -2;
        } else {
          sc.push_back = true;
          v.pen = int8_t(get_int_arg(-2, 100, "* or pen number (or -1 for none)"));
        }
        break;
      }
      case 15: {
        if (n == kDefaultsLayer) error("Cannot name layer *");
        int len = get_name_arg(0, kLayerNameType, "layer name");
        unique_name(sc.name_text, n, kLayerName);
        // Clearing all nine bytes first keeps the name terminated, as at most eight characters are
        // copied.
        std::memset(v.name, 0, sizeof v.name);
        std::memcpy(v.name, sc.name_text, size_t(std::min(len, 8)));
        break;
      }
      case 16: {
        if (n == kDefaultsLayer) error("CIF layer name inappropriate with LAYER *");
        int len = get_name_arg(0, kCifLayerName, "CIF layer name");
        std::memset(v.cif, 0, sizeof v.cif);
        // At most four characters are copied into the five cleared bytes, so the terminator stays.
        std::memcpy(v.cif, sc.name_text, size_t(std::min(len, 4)));
        break;
      }
      case 17: {
        int s = get_int_arg(-1, 255, "Stream layer number");
        // The defaults entry has no Stream identity of its own; -1, meaning none, is the one value
        // it accepts.
        if (n == kDefaultsLayer && s != -1) error("STREAM layer number inappropriate with LAYER *");
        v.stream = s;
        // A new Stream number drops the old types. Up to two more integers may follow, the data
        // type and then the text type; if only the first is given, the text type stays 0.
        v.data_type = v.text_type = 0;
        xget_token(kEmptyTable, kKeyword, "");
        if (sc.token_class == kInteger) {
          if (sc.int_value < 0 || sc.int_value > 255) error("Value out of range [0:255]");
          v.data_type = uint8_t(sc.int_value);
          xget_token(kEmptyTable, kKeyword, "");
          if (sc.token_class == kInteger) {
            if (sc.int_value < 0 || sc.int_value > 255) error("Value out of range [0:255]");
            v.text_type = uint8_t(sc.int_value);
          } else {
            sc.push_back = true;
          }
        } else {
          // Whatever follows the number is the next option and goes back to the main loop.
          sc.push_back = true;
        }
        break;
      }
      case 18: v.pattern = uint8_t(get_int_arg(0, 100, "stipple pattern number")); break;
      case 19: v.colour = uint8_t(colour_value(get_color_arg("color name or number"))); break;
      case 20: v.spacing = get_distance_arg(0, 10000000, "default spacing cursor size"); break;
      case 30:
        if (n == kDefaultsLayer) error("Cannot name layer *");
        std::memset(v.name, 0, sizeof v.name);
        break;
      case 31: v.pen = -1; break;
      case 32: std::memset(v.cif, 0, sizeof v.cif); break;
      case 33:
        v.stream = -1;
        v.data_type = v.text_type = 0;
        break;
      default: error("Unrecognizable keyword");
    }
  }
  // set_layer: the old values are kept for UNDO.
  const Layer& old = lt.layers[n];
  bool changed = !same(old, v);
  // Compared before anything is stored, because old refers to the table entry itself.
  colour_or_pattern = old.colour != v.colour || old.pattern != v.pattern;
  lt.undo.clear();
  // LAYER * changes the defaults entry and each unnamed layer from 1 to 255; named layers and
  // layer 0 keep their values.
  if (n == kDefaultsLayer) {
    for (int i = 1; i <= kDefaultsLayer; ++i) {
      Layer& l = lt.layers[i];
      if (i < 256 && l.name[0]) continue;
      lt.undo.emplace_back(i, l);
      char keep_name[9], keep_cif[5];
      std::memcpy(keep_name, l.name, 9);
      std::memcpy(keep_cif, l.cif, 5);
      int32_t keep_stream = l.stream;
      take_defaults(l, v);
      std::memcpy(l.name, keep_name, 9);
      std::memcpy(l.cif, keep_cif, 5);
      l.stream = keep_stream;
    }
  } else {
    lt.undo.emplace_back(n, old);
    lt.layers[n] = v;
  }
  sync_layer_names();
  // Of the attributes, only a change of colour or pattern asks for a redraw.
  if (colour_or_pattern && hooks.deferred_redraw) hooks.deferred_redraw(1);
  journal_layer(n, false);
  // A changed layer is the command UNDO takes back.
  if (changed) set_undoable(kLayers, false);
  else clear_undo();
}

void undo_layers_cmd() {
  journal_append(" ! ");
  bool redraw = false;
  for (auto& [n, old] : lt.undo) {
    Layer now = lt.layers[n];
    redraw = redraw || now.colour != old.colour || now.pattern != old.pattern;
    lt.layers[n] = old;
    old = now;  // a second UNDO gives the change back
  }
  sync_layer_names();
  // A single saved entry tells which layer to journal. Several can only come from LAYER *, so the
  // defaults line stands for all of them.
  if (!lt.undo.empty()) journal_layer(lt.undo.size() == 1 ? lt.undo.front().first : kDefaultsLayer, false);
  if (redraw && hooks.deferred_redraw) hooks.deferred_redraw(1);
}

void exec_initialize_cmd() {
  static const KeywordTable kInit{{1, "LAYERS"}};
  int t = xget_keyword(kInit, kKeyword, "LAYERS keyword");
  if (sc.token_class != kWord || t != 1) error("Expected LAYERS keyword");
  journal_append("INITIALIZE %s", sc.keyword_text);
  uint8_t mask[256];
  // A list that begins with '-' must reach the list reader as it stands:
  // taken as a token first it would read as a negative layer number.
  bool given = peek_nonblank() == '-';
  if (!given) {
    xget_token(kEmptyTable, kLayerNameType, "");
    given = sc.token_class != kEnd;
    // The token only showed whether a list was given; the list reader, or the check for the end of
    // the command, has to see it again.
    sc.push_back = true;
  }
  if (given) {
    get_layer_list_arg(mask, true);
  } else {
    std::memset(mask, 1, 256);
    journal_append(" 0:%d", 255);
  }
  expect_end_of_command();
  const Layer& d = lt.layers[kDefaultsLayer];
  bool redraw = false;
  for (int i = 0; i < 256; ++i) {
    if (!mask[i]) continue;
    Layer& l = lt.layers[i];
    // Layer 0 takes only the pen, because its name, colour and other attributes are fixed.
    if (i == 0) {
      l.pen = d.pen;
      continue;
    }
    // Compared before take_defaults overwrites the old colour and pattern.
    redraw = redraw || l.colour != d.colour || l.pattern != d.pattern;
    std::memset(l.name, 0, sizeof l.name);
    std::memset(l.cif, 0, sizeof l.cif);
    l.stream = -1;
    l.data_type = 0;
    take_defaults(l, d);
  }
  sync_layer_names();
  if (redraw && hooks.deferred_redraw) hooks.deferred_redraw(1);
  clear_undo();
}

// ---- the file form ------------------------------------------------------------------

namespace {

// Layout: number at 0, name at 1 to 8 and a zero at 9, colour at 10, pen at 12, pattern at 13,
// full width at 16 and spacing at 20, both integers in the machine's byte order. The remaining
// bytes stay zero.
void put_record(std::vector<uint8_t>& out, int number, const Layer& l) {
  uint8_t r[24] = {};
  r[0] = uint8_t(number);
  std::memcpy(r + 1, l.name, 9);
  r[9] = 0;
  r[10] = l.colour;
  r[12] = uint8_t(l.pen);
  r[13] = l.pattern;
  int32_t w = 2 * l.half_width;
  std::memcpy(r + 16, &w, 4);
  std::memcpy(r + 20, &l.spacing, 4);
  size_t at = out.size();
  out.resize(at + sizeof r);
  std::memcpy(out.data() + at, r, sizeof r);
}

}  // namespace

// The defaults are written first under number 0, so the reader tells them from layer 0 by position
// alone. After them come only layers that have a name or differ from the defaults; setup_layers
// supplies the rest.
std::vector<uint8_t> encode_layer_table() {
  std::vector<uint8_t> out;
  Layer d = lt.layers[kDefaultsLayer];
  std::memset(d.name, 0, sizeof d.name);
  put_record(out, 0, d);
  for (int i = 0; i < 256; ++i) {
    const Layer& l = lt.layers[i];
    bool differs = l.colour != d.colour || l.pen != d.pen || l.pattern != d.pattern ||
                   l.half_width != d.half_width || l.spacing != d.spacing;
    if (l.name[0] || differs) put_record(out, i, l);
  }
  return out;
}

namespace {

// A layer name read from a file is kept only when LAYERS NAME could have
// given it: names go into journal lines and layer lists as they stand, so a
// name with blanks, quotes or separators would change what those lines do
// when they are read back.  A name that another layer already has is
// dropped as well (names are unique).
bool file_layer_name_ok(const char* name, int layer) {
  if (!name[0]) return true;
  if (!name_as_typed(name, kLayerNameType)) return false;
  for (int i = 0; i < 256; ++i)
    if (i != layer && std::strncmp(lt.layers[i].name, name, 8) == 0) return false;
  return true;
}

}  // namespace

// Reads whole 24-byte records and ignores a shorter remainder. An empty table changes nothing, so
// defaults_from_file stays as it was and setup_layers may use the built-in defaults.
void decode_layer_table(const std::vector<uint8_t>& b) {
  for (size_t at = 0; at + 24 <= b.size(); at += 24) {
    const uint8_t* r = b.data() + at;
    bool defaults = at == 0;
    Layer& l = defaults ? lt.layers[kDefaultsLayer] : lt.layers[r[0]];
    std::memset(l.name, 0, sizeof l.name);
    if (!defaults) {
      char name[9] = {};
      // Eight bytes go into nine zeroed ones, so the name is terminated even if the file's is not.
      std::memcpy(name, r + 1, 8);
      if (file_layer_name_ok(name, r[0])) std::memcpy(l.name, name, 9);
    }
    // Sixteen colour registers: anything above is no colour of the palette.
    l.colour = r[10] && r[10] < 16 ? r[10] : 2;
    l.pen = int8_t(r[12]);
    // 100 is also the highest pattern LAYERS accepts; anything above becomes pattern 1.
    l.pattern = r[13] <= 100 ? r[13] : 1;
    int32_t w, s;
    std::memcpy(&w, r + 16, 4);
    std::memcpy(&s, r + 20, 4);
    l.half_width = w / 2;
    l.spacing = s;
    // Keeps setup_layers from replacing these values with the defaults.
    l.defined = true;
    if (defaults) lt.defaults_from_file = true;
  }
}

}  // namespace editor::db
