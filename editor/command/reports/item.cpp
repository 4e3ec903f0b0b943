// ITEM: one selected component as a family of item macros.
#include "editor/command/reports/reports.h"

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/cmdfile.h"
#include "editor/command/itemtext.h"
#include "editor/command/journal.h"
#include "editor/command/macro.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "editor/command/reports/report.h"
#include "editor/database/celltab.h"
#include "editor/database/pack.h"
#include "editor/database/settings.h"
#include "editor/database/store.h"

namespace editor::reports {

using namespace editor::db;
namespace cf = formats::cellfile;

namespace {

// The codes must match the enum in exec_item_cmd, which compares the keyword result with its own
// constants.
const KeywordTable kScopeTable{{1, "DEFAULT"}, {2, "GLOBAL"}, {3, "LOCAL"}};
const KeywordTable kBoxKeyword{{1, "BOX"}};

// "%g", never "-0".
std::string g(double v) { return strprintf("%g", v + 0.0); }

}  // namespace

const KeywordTable& box_output_table() {
  static const KeywordTable t{{1, "BOX"}, {2, "POLYGON"}};
  return t;
}

// Gives the text of the first property whose number is settings.tag_property, or "0" when the
// component has no properties or none with that number.
std::string tag_text(const Component& c) {
  if (c.property_slots.empty()) return "0";
  for (const PropertyEntry& p : read_property_block(c.property_slots))
    if (p.number == settings.tag_property) return p.text;
  return "0";
}

// Succeeds only for exactly one selected component. The first match is copied out, so with several
// selected the record is filled although the result is false. Byte 2 counts the slots after the
// first: a value of 3 copies 4 slots.
bool find_single_selected(std::vector<uint8_t>& record) {
  int n = 0;
  if (!store_ready()) return false;
  for_each_level_record([&](uint8_t* r) {
    if (!(r[1] & 0x30)) return;
    if (++n == 1) record.assign(r, r + size_t(1 + r[2]) * kSlotBytes);
  });
  return n == 1;
}

// .TYPE is set to ERROR first and to the real type last, so a script can test it to learn whether
// the other macros were filled in. Without exactly one selected component, ERROR is all that is
// set.
void item_macros(const std::string& item, int level, bool box_as_polygon) {
  auto set = [&](const char* suffix, const std::string& v) { set_item_macro(level, item, suffix, v); };
  set(".TYPE", "ERROR");
  std::vector<uint8_t> rec;
  if (!find_single_selected(rec)) return;
  Component c = decode_record(rec.data());
  int type = rec_type(rec.data());
  Measured m = measure(c, rec.data(), box_as_polygon);
  set(".ID", int_text(c.id));
  set(".TAG", tag_text(c));
  std::string f = units_format();
  if (type == cf::kCell || type == cf::kArray) {
    // The orientation runs from 0 to 7: the low two bits are the rotation and values above 3 are
    // mirrored, so 6 gives .MY 1 and .ROT 2.
    int o = c.kind & 7;
    // The cell index in the record counts from 0, while .CELL.NO counts from 1.
    int placed = rec_u16(rec.data(), 6);
    set(".MY", o > 3 ? "1" : "0");
    set(".ROT", int_text(o & 3));
    set(".TRANS", orientation_name(o));
    set(".CELL.NAME", cell(placed).name);
    set(".CELL.NO", int_text(placed + 1));
    set(".LAYER", "0");
    // A step is the whole span divided by the count: a span_x of 8000 with div 1000 and 4 columns
    // gives 2. A count of 0 divides by 1 instead. The row step changes sign because stored y runs
    // opposite to user y.
    if (type == cf::kArray) {
      set(".N.COLS", int_text(c.columns));
      set(".COL.STEP", g(double(c.span_x) / util.div / (c.columns ? c.columns : 1)));
      set(".N.ROWS", int_text(c.rows));
      set(".ROW.STEP", g(-double(c.span_y) / util.div / (c.rows ? c.rows : 1)));
    }
  } else {
    if (type == cf::kWire || type == cf::kLine) {
      set(".WIDTH", strprintf(f.c_str(), double(m.width) / util.div));
      set(".LEN", g(m.length));
      set(".WIRE.TYPE", int_text(type == cf::kWire ? m.wire_type : 0));
    } else if (type == cf::kText) {
      int o = c.kind & 7;
      set(".MY", o > 3 ? "1" : "0");
      set(".ROT", int_text(o & 3));
      set(".TRANS", orientation_name(o));
      set(".JUST", justification_name(c.count));
      set(".SIZE", strprintf(f.c_str(), double(c.text_size) / util.div));
      text_lines_macros(level, item, c.text);
    }
    set(".LAYER", int_text(c.layer));
  }
  int n = int(m.points.size());
  set(".N.POINTS", int_text(n));
  set(".OFFSET", "(0, 0)");
  for (int i = 0; i < n; ++i) set(strprintf(".POS.%d", i + 1).c_str(), format_coord(m.points[size_t(i)].x, m.points[size_t(i)].y));
  // Polygons get a neighbour beyond each end, so a script can walk the sides without wrapping:
  // with 4 corners, .POS.0 equals .POS.4 and .POS.5 equals .POS.1. The test uses m.type, so a box
  // measured as a polygon gets them too.
  if (m.type == cf::kPolygon && n > 0) {
    set(".POS.0", format_coord(m.points.back().x, m.points.back().y));
    set(strprintf(".POS.%d", n + 1).c_str(), format_coord(m.points.front().x, m.points.front().y));
  }
  set(".BB.X0", g(double(c.box[0]) / util.div));
  set(".BB.X1", g(double(c.box[2]) / util.div));
  set(".BB.Y0", g(-double(c.box[3]) / util.div));
  set(".BB.Y1", g(-double(c.box[1]) / util.div));
  set(".PERIM", g(m.perimeter));
  set(".AREA", g(m.area));
  set(".TYPE", component_type_name(m.type));
}

// Settles the macro level from the scope word and any existing item before it parses the BOX
// option, and sets macros only once the whole command has been accepted. The journal entry comes
// last, so a command that fails leaves none from here.
void exec_item_cmd() {
  bool in_file = files.cur > files.base;
  enum { kHash = 0, kDefault = 1, kGlobal = 2, kLocal = 3 };
  // Only peeks at a #, which is consumed later, just before the name. After DEFAULT a second
  // DEFAULT is refused.
  auto scope_word = [&](bool after_default) {
    if (peek_char() == '#') return int(kHash);
    int t = xget_keyword(kScopeTable, kKeyword, "");
    if (sc.token_class == kWord && t >= 1 && !(after_default && t == kDefault)) return t;
    if (after_default)
      error(in_file ? "Expected # or LOCAL or GLOBAL keyword" : "Expected # or GLOBAL keyword");
    error(in_file ? "Expected # or DEFAULT, LOCAL or GLOBAL keyword" : "Expected # or DEFAULT or GLOBAL keyword");
  };
  int scope = scope_word(false);
  bool is_default = scope == kDefault;
  if (is_default) scope = scope_word(true);
  if (scope == kLocal && !in_file) error("LOCAL keyword can only be used in command files");
  if (selected_count() > 1) error("More than 1 component selected");
  // While just_opened is set, a bare # counts as LOCAL, which also keeps it clear of the
  // undeclared-macro error below.
  if (scope == kHash && files.just_opened) scope = kLocal;
  if (peek_char() == '#') ++sc.i_scan;
  int len = get_name_arg(0, kItemName, "item name");
  std::string item(sc.name_text, size_t(len));
  // The .TYPE macro stands for the whole family, since item_macros sets it in every case.
  std::string type_name = item + ".TYPE";
  MacroRef found = find_macro(type_name, files.just_opened);
  int level = 0;
  if (found.user) {
    MacroEntry* e = found.user;
    // DEFAULT keeps an existing item: the rest of the command is skipped, no macro changes and the
    // journal gets only a notice.
    if (is_default) {
      std::string v = e->value.value_or("");
      char q = choose_quote(v);
      if (!q) q = '"';
      journal_append("! ITEM DEFAULT %s #%s %s - ", scope == kGlobal || (scope == kHash && e->level == 0) ? "GLOBAL" : "LOCAL",
                     item.c_str(), "");
      journal_append("%s=", type_name.c_str());
      journal_data(q + v + q + " exists. Using existing item");
      sc.token_class = 0;
      skip_rest_of_command();
      return;
    }
    if (scope == kGlobal && e->level != 0)
      error("Local macro \"%s\" already defined in %s", type_name.c_str(), files.levels[e->level].path.c_str());
    // A bare # reuses the level of the item found, while LOCAL takes the current level even if the
    // item found is global, which it then hides.
    level = scope == kGlobal ? 0 : scope == kLocal ? files.cur : e->level;
  } else if (found.system) {
    error("\"%s\" is a system macro that cannot be reset", type_name.c_str());
  } else {
    // Inside a command file # must refer to an existing item; outside one it creates a global.
    if (scope == kHash && in_file) error("Reference to undeclared macro \"%s\"", type_name.c_str());
    level = scope == kLocal ? files.cur : 0;
  }
  bool box_as_polygon = false;
  int t = xget_keyword(kBoxKeyword, kKeyword, "");
  if (sc.token_class == kWord && t == 1) {
    int k = xget_keyword(box_output_table(), kKeyword, "box output type (BOX or POLYGON)");
    if (sc.token_class != kWord || k < 1) error("Expected BOX or POLYGON keyword");
    box_as_polygon = k == 2;
    expect_end_of_command();
  } else if (sc.token_class != kEnd) {
    error("Expected BOX keyword or end of command");
  }
  // If nothing is selected and picking is not allowed here, the command still goes on and leaves
  // .TYPE as ERROR.
  if (selected_count() == 0 && embedded_select_allowed()) {
    embedded_select();
    if (selected_count() > 1) error("More than 1 component selected");
  }
  item_macros(item, level, box_as_polygon);
  if (level != 0) journal_append("! ");
  journal_append("ITEM %s #%s", level != 0 ? "LOCAL" : "GLOBAL", item.c_str());
  if (box_as_polygon) journal_append("  BOX=POLYGON");
}

}  // namespace editor::reports
