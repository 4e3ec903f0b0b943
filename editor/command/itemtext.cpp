/*
 * Describes a component as a family of user macros sharing an item name, and turns such a family
 * back into an ADD command. Values go in through set_item_macro and come back through item_text,
 * which item_integer and add_command_text build on. The rest are name tables for codes and the
 * cleaning, quoting and percent escaping of text meant for command files. Checks report through
 * error(), and the code after them relies on it not returning.
 */
#include "editor/command/itemtext.h"

#include <cstring>
#include <vector>

#include "editor/command/cmderr.h"
#include "editor/command/cmdfile.h"
#include "editor/command/macro.h"
#include "editor/command/util.h"

namespace editor {

namespace {

// Limit for the whole ADD text built by add_command_text; the next constant limits a single macro
// value read by item_text.
constexpr size_t kMaxItemCommand = 8000;
constexpr size_t kMaxItemText = 512;

// For messages only: a value that holds all four quotes is still shown, between double quotes.
// Text that must be scanned again cannot use this fallback.
char quote_for(const std::string& v) {
  char q = choose_quote(v);
  return q ? q : '"';
}

}  // namespace

// The code is the array index, so the order of the names is fixed; 0 and codes outside 1..11 give
// "".
const char* component_type_name(int code) {
  static const char* const names[] = {"",     "BOX",   "POLYGON", "WIRE", "LINE", "CELL",
                                      "TEXT", "ARRAY", "CIRCLE",  "ARC",  "RING", "SECTOR"};
  return code >= 1 && code <= 11 ? names[code] : "";
}

// ROUND and CIRCLE both read as 8, while component_type_name(8) writes CIRCLE.
const KeywordTable& component_type_table() {
  static const KeywordTable table{{1, "BOX"},   {2, "POLYGON"}, {3, "WIRE"},    {4, "LINE"},
                                  {5, "CELL"},  {6, "TEXT"},    {7, "ARRAY"},   {8, "CIRCLE"},
                                  {8, "ROUND"}, {9, "ARC"},     {10, "RING"},   {11, "SECTOR"}};
  return table;
}

const char* orientation_name(int code) {
  static const char* const names[] = {"R0", "R1", "R2", "R3", "MY", "R1 MY", "MX", "R3 MY"};
  // The mask keeps the index within the eight names; code 8 would read as R0.
  return names[code & 7];
}

// The code is a sum: 0, 4 or 8 for centre, right or left, plus 0, 1 or 2 for centre, bottom or
// top. So 9 = 8 + 1 gives LB.
const char* justification_name(int code) {
  switch (code) {
    case 0: return "CC";
    case 1: return "CB";
    case 2: return "CT";
    case 4: return "RC";
    case 5: return "RB";
    case 6: return "RT";
    case 8: return "LC";
    case 9: return "LB";
    case 10: return "LT";
    default: return "CC";
  }
}

void set_item_macro(int level, const std::string& item, const char* suffix, const std::string& value) {
  std::string name = item + suffix;
  MacroRef found = find_macro(name, false);
  if (found.system) error("\"%s\" is a system macro that cannot be reset", name.c_str());
  MacroEntry* target = nullptr;
  if (found.user) {
    MacroEntry* e = found.user;
    // A global write is refused when the lookup finds a local macro of that name; the message
    // names the command file of that macro's level.
    if (level == 0 && e->level != 0)
      error("Local macro \"%s\" already defined in %s", name.c_str(), files.levels[e->level].path.c_str());
    // A macro of a lower level stays as it is for its owner; this level
    // gets its own.
    if (e->level == level) target = e;
  }
  if (!target) target = new_macro(name, level);
  target->value = value;
}

// The test looks at the source text, so "5%A" becomes "5%-A" and "%%" becomes "%-%", while "5% A"
// and a final '%' stay. Escaping twice would turn "%-A" into "%--A", so apply it once.
std::string escape_percent(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] != ' ' && text[i + 1] != '\n' &&
        text[i + 1] != '\r')
      out += '-';
  }
  return out;
}

// Empty text still makes one empty line, and "A\nB" gives .LINE.1=A, .LINE.2=B and .N.LINES=2.
void text_lines_macros(int level, const std::string& item, const std::string& text) {
  int n = 0;
  size_t at = 0;
  for (;;) {
    size_t end = text.find_first_of("\r\n", at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    set_item_macro(level, item, strprintf(".LINE.%d", ++n).c_str(), escape_percent(line));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  set_item_macro(level, item, ".N.LINES", int_text(n));
}

// A macro that exists without a value counts as undefined, and a system macro is not accepted.
std::string item_text(const std::string& name) {
  MacroRef r = find_macro(name, false);
  if (!r.user || !r.user->value) error("Macro %s not defined", name.c_str());
  if (r.user->value->size() > kMaxItemText)
    error("Macro value for %s is more than %d characters long", name.c_str(), int(kMaxItemText));
  return *r.user->value;
}

// Accepts blanks, an optional '+', digits and trailing blanks. A minus sign stops the scan before
// any digit, so "-5" is reported as not an integer.
int32_t item_integer(const std::string& name, int32_t min, int32_t max) {
  std::string v = item_text(name);
  char q = quote_for(v);
  size_t i = 0;
  while (i < v.size() && v[i] == ' ') ++i;
  if (i < v.size() && v[i] == '+') ++i;
  int64_t n = 0;
  size_t digits = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i, ++digits) {
    n = n * 10 + (v[i] - '0');
    // With max 255, "999" goes 9, 99, then 999 is cut to 256, which the range test below refuses.
    if (n > int64_t(max) + 1) n = int64_t(max) + 1;  // out of range in any case; no overflow
  }
  if (digits == 0)
    error("Bad macro value -- expected integer: %s=%c%s%c\n", name.c_str(), q, v.c_str(), q);
  while (i < v.size() && v[i] == ' ') ++i;
  if (i < v.size())
    error("Bad character (%c) in macro value: %s=%c%s%c\n", v[i], name.c_str(), q, v.c_str(), q);
  if (n < min || n > max)
    error("Macro value out of range [%d:%d]: %s=%c%s%c\n", min, max, name.c_str(), q, v.c_str(), q);
  return int32_t(n);
}

// The first four characters of the reference are the "ADD." prefix. A BOX with layer 3, tag 0, no
// offset and corners (0,0) and (5,5) gives "ADD BOX LAYER=3 AT (0,0)(5,5)".
std::string add_command_text(const std::string& referenced) {
  std::string item = referenced.size() > 4 ? referenced.substr(4) : std::string();
  if (item.empty()) error("Missing item_name in %s macro", referenced.c_str());
  std::string type_macro = item + ".TYPE";
  MacroRef r = find_macro(type_macro, false);
  if (!r.user || !r.user->value) error("Undefined macro: %s", type_macro.c_str());
  std::string type_value = *r.user->value;
  std::string upper = type_value;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  int type = upper.empty() || upper.size() > 255
                 ? 0
                 : search_list(int(upper.size()), upper.c_str(), component_type_table(), nullptr, kTakeFirst);
  // Types 8 to 11 are known to the table but have no ADD form here; 0 stands for an empty,
  // overlong or unknown name.
  if (type < 1 || type > 7) {
    char q = quote_for(type_value);
    error("Invalid macro value: %s=%c%s%c", type_macro.c_str(), q, type_value.c_str(), q);
  }
  std::string out = "ADD ";
  auto append = [&out](const std::string& s) {
    // Tested before the text grows, so the result never passes the limit.
    if (out.size() + s.size() > kMaxItemCommand)
      error("Item command string more than %d characters long", int(kMaxItemCommand));
    out += s;
  };
  append(component_type_name(type));
  auto m = [&item](const char* suffix) { return item_text(item + suffix); };
  if (type == 6) {
    append("=");
    int lines = item_integer(item + ".N.LINES", 1, 255);
    for (int i = 1; i <= lines; ++i) {
      // Lines stored by text_lines_macros already hold "%-", so they are not escaped again here.
      std::string line = m(strprintf(".LINE.%d", i).c_str());
      char q = choose_quote(line);
      if (!q) error("Expanded macro string contains all 4 quotes (\"'`~)");
      append(strprintf("%s%c%s%c", i > 1 ? " " : "", q, line.c_str(), q));
    }
    // A text lies on a layer too: the rebuilt text keeps it.
    append(" LAYER=" + m(".LAYER"));
  } else if (type == 5 || type == 7) {
    append("=" + m(".CELL.NAME"));
  } else {
    append(" LAYER=" + m(".LAYER"));
  }
  int32_t tag = item_integer(item + ".TAG", 0, 100000);
  if (tag != 0) append(strprintf(" TAG=%d", tag));
  if (type == 3) append(" WIDTH=" + m(".WIDTH") + " TYPE=" + m(".WIRE.TYPE"));
  if (type == 6) append(" SIZE=" + m(".SIZE") + " JUST=" + m(".JUST"));
  if (type == 7)
    append(" N=(" + m(".N.COLS") + "," + m(".N.ROWS") + ") STEP=(" + m(".COL.STEP") + "," + m(".ROW.STEP") + ")");
  if (type == 5 || type == 6 || type == 7) append(" " + m(".TRANS"));
  // The comparison is on the exact text, blank included.
  std::string offset = m(".OFFSET");
  if (offset != "(0, 0)") append(" OFFSET=" + offset);
  // A box has two corners; text, cell and array have one position. The other types read their
  // count from .N.POINTS.
  int points = type == 1 ? 2 : 1;
  if (type == 2) points = item_integer(item + ".N.POINTS", 3, 200);
  if (type == 3 || type == 4) points = item_integer(item + ".N.POINTS", 2, 200);
  append(" AT " + m(".POS.1"));
  for (int i = 2; i <= points; ++i) append(m(strprintf(".POS.%d", i).c_str()));
  return out;
}

std::string command_file_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 32 || c >= 127) continue;
    out += ch;
  }
  // Dropping the backquotes leaves one quote free, so command_file_quote can always find one.
  if (!choose_quote(out)) {
    std::string kept;
    for (char ch : out)
      if (ch != '`') kept += ch;
    out.swap(kept);
  }
  return out;
}

std::string command_file_quote(const std::string& text, char quote) {
  // Cleaning comes before the choice of quote because it may remove backquotes; a requested '`'
  // can then become usable.
  std::string clean = command_file_text(text);
  char q = quote && clean.find(quote) == std::string::npos ? quote : choose_quote(clean);
  std::string out(1, q);
  out += escape_percent(clean);
  out += q;
  return out;
}

}  // namespace editor
