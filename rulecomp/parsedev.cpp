// Device statements: TRANSISTOR and CAPACITOR with their fixed terminals, the
// general DEVICE with up to ten component layers, touch counts, and its PINS
// and NAME lines.  Each statement makes a DEVICE.1 action and a DEVICE.2 copy
// and adds to the device names, the device specifications and the pin lists.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "rulecomp/rulecomp.h"
#include "verify/runtime/runtime.h"

namespace rulecomp {

using namespace runtime;

namespace {

// The longest name, 34 characters, leaves room for an ending zero in the 36 bytes of
// DevSpec::name.
constexpr int kMaxDeviceName = 34;
// Every combination of the variable components' counts is a device of its
// own; beyond this many the statement is refused.
constexpr int32_t kMaxCombinations = 1000;

#pragma pack(push, 1)
// An item of st.dev_spec, written and read as a block, so its size is pinned: 2 bytes for the
// layer and 36 for the name make 38. check_device_id_layer goes through these items to find
// earlier devices on the same ID layer.
struct DevSpec {
  int16_t id_layer;
  char name[36];
};
#pragma pack(pop)
static_assert(sizeof(DevSpec) == 38);

// Hands out the current counter value and then steps it. The test comes before the cast, so 32767
// is the last serial given and the result fits in 16 bits.
int16_t next_serial(const token_record& at) {
  if (st.terminal_serial_counter > 32767)
    report_token_error(&at, "More than %d stamp groups and device layers.", 32767);
  return int16_t(st.terminal_serial_counter++);
}

// Callers store the item count of st.device_names as the index of a device's first name and then
// call this, so no other name may be added between those two steps.
void add_device_name(const char* name) {
  char item[rf::kDeviceNameSize] = {};
  rf::set_fixed_text(item, sizeof item, name);
  add_item(st.device_names, item, "parsedev--3");
}

// Sharing an ID layer with an earlier device only gives a warning, but an ID layer already used in
// a connection rule is an error. The warning heading is printed once, before the first matching
// device, and one line follows for each match.
void check_device_id_layer(const token_record& t, int id_layer, const char* name) {
  const int32_t n = number_of_items(st.dev_spec, "parsedev--4");
  bool warned = false;
  for (int32_t k = 0; k < n; ++k) {
    DevSpec d;
    get_item(st.dev_spec, k, &d, "parsedev--5");
    if (d.id_layer != id_layer) continue;
    if (!warned) report_token_warning(&t, "%s", "");
    warned = true;
    print_wrapped_text(1, run.log_stream, "%s devices have the same ID layer as %s devices.", name,
                       rf::fixed_text(d.name, sizeof d.name).c_str());
  }
  if (layer(id_layer).s.is_connected)
    report_token_error(&t, "Layer %s has been used in a connection rule,\nand therefore cannot be used as a "
                           "device ID layer.",
                       layer_name_with_editor_layers(id_layer));
}

// The device name of TRANSISTOR and CAPACITOR, which also numbers the device.
std::string read_device_name(Action* a) {
  token_record t;
  must_get(&t, "Device name expected.");
  if (std::strlen(t.text) > size_t(kMaxDeviceName))
    report_token_error(&t, "Device name more then %d characters.", kMaxDeviceName);
  if (name_listed(st.device_names, t.text, rf::kDeviceNameSize)) report_token_error(&t, "Device name \"%s\" has already been used.", t.text);
  // The index is taken before the name is added, so it points at the name about to be stored. This
  // device has one name and takes one device number.
  a->set_i32(act::kDeviceNameFirst, number_of_items(st.device_names, "parsedev--6"));
  a->set_i32(act::kDeviceNameCount, 1);
  add_device_name(t.text);
  st.device_number_counter = int16_t(st.device_number_counter + 1);
  a->set_i16(act::kDeviceNumber, st.device_number_counter);
  optional_delimiters(",;");
  return t.text;
}

// Fills in component k, counted from 1, and uses up one serial. Terminal 0 is the ID polygon; its
// fields are set directly when the statement is finished and take no serial.
void set_terminal(Action* a, int k, int layer_number, const token_record& at) {
  const int t = act::terminal(k);
  a->set_i16(t + act::kTermLayer, int16_t(layer_number));
  a->set_u8(t + act::kTermGiven, 1);
  a->set_i16(t + act::kTermSerial, next_serial(at));
}

// Equal limits mean a fixed touch count. A low limit below the high one makes the component
// variable, which parse_device_pins expands into combinations; -1 for both means that no count has
// been read yet.
void set_touch(Action* a, int k, int low, int high) {
  a->set_i32(act::terminal(k) + act::kTermTouchMin, low);
  a->set_i32(act::terminal(k) + act::kTermTouchMax, high);
}

// The index is 0 for width, 1 for length and 2 for their ratio. parse_device passes k - 4, so
// WIDTH, LENGTH and LBYW must stay together in this order in its keyword table. The two limits are
// stored as neighbouring doubles, 8 bytes apart.
void read_limits(Action* a, int keyword_index, const char* word) {
  delim_token('=');
  double low, high;
  const int offset = keyword_index == 0 ? act::kWidthLimits : keyword_index == 1 ? act::kLengthLimits
                                                                                 : act::kLbywLimits;
  min_max_values(keyword_index == 2, &low, &high,
                 keyword_index == 0 ? "width" : keyword_index == 1 ? "length" : "length/width");
  (void)word;
  a->set_f64(offset, low);
  a->set_f64(offset + 8, high);
  a->set_u8(act::kSizeLimitsGiven, 1);
}

// The two actions of a device statement and its specification record.
void finish_device(Action* a, const std::string& name, const char* first_where, const char* second_where) {
  // Terminal 0 is filled in before the copy is made, so both actions carry the ID layer. The copy
  // loses the output layer, which leaves the error layer with the first action alone.
  a->set_i16(act::terminal(0) + act::kTermLayer, a->in_layer_1);
  a->set_u8(act::terminal(0) + act::kTermGiven, 1);
  Action second = *a;
  second.opcode = rf::kDEVICE2;
  second.out_layer = 0;
  a->opcode = rf::kDEVICE1;
  add_action(*a, first_where);
  add_action(second, second_where);
  DevSpec d{};
  d.id_layer = a->in_layer_1;
  rf::set_fixed_text(d.name, sizeof d.name, name);
  add_item(st.dev_spec, &d, "parsedev--7");
  st.device_statement_count += 1;
  expect_end_of_line(";");
}

// TRANSISTOR and CAPACITOR: a name and keyword components.
void fixed_device(bool transistor) {
  Action a{};
  a.opcode = rf::kDEVICE1;
  a.sense_1 = a.sense_2 = 1;
  a.set_i16(act::kPlasmaComponent, -1);
  // The name is read first because later messages quote it. This call also enters the name in
  // st.device_names and takes the device number.
  const std::string name = read_device_name(&a);
  static const char* const transistor_words[] = {"", "ID", "ERR", "GATE", "S$D", "BULK", "WIDTH", "LENGTH", "LBYW"};
  static const char* const capacitor_words[] = {"", "ID", "ERR", "PLUS", "MINUS", "WIDTH", "LENGTH", "LBYW"};
  const char* const* words = transistor ? transistor_words : capacitor_words;
  const int count = transistor ? 8 : 7;
  // Indexed by keyword position, with slot 0 unused: the longer table has 8 words, hence 9
  // entries.
  bool given[9] = {};
  token_record t;
  bool braces = false;
  // The components may stand on the statement's own line or inside braces over several lines. Any
  // token other than '{' is put back, since it is already the first component keyword.
  if (get_token(&t)) {
    if (is_delimiter(t, '{')) braces = true;
    else back_up_token();
  }
  for (;;) {
    int got = braces ? get_token_across_lines(&t) : get_token(&t);
    if (!got) {
      if (braces) abort_run("Unexpected end of file while reading device specification %s.", name.c_str());
      break;
    }
    if (braces && is_delimiter(t, '}')) break;
    // The ';' is put back because expect_end_of_line at the end of the function has to see it.
    if (!braces && is_delimiter(t, ';')) {
      back_up_token();
      break;
    }
    int w = t.type == DELIMITER ? 0 : match_keyword(0, 0, t.text, count, words);
    if (w < 0) report_token_error(&t, transistor ? "Ambiguous keyword." : "Ambigous keyword.");
    if (w == 0)
      report_token_error(&t, transistor ? "Transitor component name (ID, GATE, S$D, or BULK) expected."
                                        : "Capicator component name (ID, PLUS  or MINUS) expected.");
    if (given[w]) report_token_error(&t, "%s already specified.", words[w]);
    given[w] = true;
    const std::string word = words[w];
    token_record l;
    if (word == "ID") {
      delim_token('=');
      a.in_layer_1 = int16_t(layer_operand(&l, 0, "ID layer name expected."));
      check_device_id_layer(l, a.in_layer_1, name.c_str());
    } else if (word == "ERR") {
      delim_token('=');
      a.out_layer = int16_t(target_layer_operand(&l, &a, 0, 0, 1, "Error layer name expected."));
    } else if (word == "WIDTH" || word == "LENGTH" || word == "LBYW") {
      read_limits(&a, word == "WIDTH" ? 0 : word == "LENGTH" ? 1 : 2, word.c_str());
    } else {
      delim_token('=');
      // GATE or PLUS is terminal 1, S$D or MINUS is terminal 2 and BULK is terminal 3. The touch
      // counts, width components and pin lists further down use these same numbers.
      int k = word == "GATE" || word == "PLUS" ? 1 : word == "S$D" || word == "MINUS" ? 2 : 3;
      int n = layer_operand(&l, 0, format_text("%s layer name expected.", word.c_str()));
      set_terminal(&a, k, n, l);
      // S$D has to say what is counted as touching: mode 1 counts polygons and mode 2 counts
      // nodes. The other components take no such suffix.
      if (word == "S$D") {
        token_record s;
        if (!get_token(&s) || !is_delimiter(s, '/')) {
          if (s.type == NO_SYMBOL) must_get(&s, "/POLYGON or /NODE expected.");
          report_token_error(&s, "/POLYGON or /NODE expected.");
        }
        token_record m;
        must_get(&m, "POLYGON or NODE expected.");
        // NODE can also arrive as a reserved keyword, so it is tested by its keyword value as well
        // as by its text.
        if (std::strcmp(m.text, "POLYGON") == 0) a.set_u8(act::terminal(2) + act::kTermCountMode, 1);
        else if (std::strcmp(m.text, "NODE") == 0 || (m.type == KEY_WORD && m.value == kwNODE))
          a.set_u8(act::terminal(2) + act::kTermCountMode, 2);
        else report_token_error(&m, "/POLYGON or /NODE expected.");
      }
    }
    optional_delimiters(",;");
  }
  // These are positions in the word tables. Position 2, ERR, and the size limits are left out
  // because they are optional.
  static const int required_t[] = {1, 3, 4, 5};
  static const int required_c[] = {1, 3, 4};
  const int* required = transistor ? required_t : required_c;
  const int required_count = transistor ? 4 : 3;
  for (int k = 0; k < required_count; ++k)
    if (!given[required[k]]) report_token_error(&t, "%s layer not specified.", words[required[k]]);
  // The fixed values of the two kinds and their pin lists.
  std::vector<rf::PinRecord> pins;
  if (transistor) {
    a.set_i16(act::kDeviceClass, rf::kClassTransistor);
    a.set_i16(act::kTerminalCount, 3);
    // A transistor touches one gate polygon, exactly two S$D and one bulk. Both width components
    // name terminal 2, because that one layer supplies both sides of the width.
    set_touch(&a, 1, 1, 1);
    set_touch(&a, 2, 2, 2);
    set_touch(&a, 3, 1, 1);
    a.set_i16(act::kWidthComponent1, 2);
    a.set_i16(act::kWidthComponent2, 2);
    a.set_i16(act::kAreaComponent, -1);
    // The pins run S$D, GATE, S$D, BULK: four pins from three terminals, as terminal 2 is touched
    // twice.
    for (int16_t k : {2, 1, 2, 3}) pins.push_back(rf::PinRecord{k, 0});
  } else {
    a.set_i16(act::kDeviceClass, rf::kClassCapacitor);
    a.set_i16(act::kTerminalCount, 2);
    set_touch(&a, 1, 1, 1);
    set_touch(&a, 2, 1, 1);
    // Component 0 is the ID polygon, so the capacitor's area comes from its ID layer and not from
    // one of the plates.
    a.set_i16(act::kAreaComponent, 0);
    for (int16_t k : {1, 2}) pins.push_back(rf::PinRecord{k, 0});
  }
  // A group is a start index and a length in st.pin_list, so the start is read before the pins are
  // added. With 10 pins already listed, a transistor gets the group {10, 4}.
  rf::PinGroupRecord group{number_of_items(st.pin_list, "parstran--1"), int32_t(pins.size())};
  for (const rf::PinRecord& p : pins) add_item(st.pin_list, &p, "parstran--2");
  const int32_t group_index = number_of_items(st.pin_groups, "parstran--3");
  add_item(st.pin_groups, &group, "parstran--4");
  // The pin group goes with the second step only.
  Action first = a;
  // The copy named first was made before these two fields were set, so it keeps a pin group count
  // of 0.
  a.set_i32(act::kPinGroupFirst, group_index);
  a.set_i32(act::kPinGroupCount, 1);
  first.set_i16(act::terminal(0) + act::kTermLayer, first.in_layer_1);
  first.set_u8(act::terminal(0) + act::kTermGiven, 1);
  Action second = a;
  // The second action is made from the finished statement, pin group included, but without the
  // error layer.
  second.opcode = rf::kDEVICE2;
  second.out_layer = 0;
  second.set_i16(act::terminal(0) + act::kTermLayer, second.in_layer_1);
  second.set_u8(act::terminal(0) + act::kTermGiven, 1);
  add_action(first, transistor ? "parstran--4" : "parsecap--");
  add_action(second, transistor ? "parstran--5" : "parsecap--");
  DevSpec d{};
  d.id_layer = a.in_layer_1;
  rf::set_fixed_text(d.name, sizeof d.name, name);
  add_item(st.dev_spec, &d, "parsedev--8");
  st.device_statement_count += 1;
  expect_end_of_line(";");
}

// ---- DEVICE ---------------------------------------------------------------------------------

struct DeviceState {
  Action* a = nullptr;
  // Number of components read so far, which is also the terminal index of the latest one, as
  // terminals count from 1.
  int components = 0;
  token_record last;
};

int touch_min(const Action& a, int k) { return a.i32(act::terminal(k) + act::kTermTouchMin); }
int touch_max(const Action& a, int k) { return a.i32(act::terminal(k) + act::kTermTouchMax); }
// 0 means not specified, 1 counts touching polygons and 2 counts touching nodes.
int count_mode(const Action& a, int k) { return a.u8(act::terminal(k) + act::kTermCountMode); }

// The width is measured on two sides: one component touched twice fills both roles, while two
// components touched once fill one each. With no touch count given, the first /WIDTH takes count 2
// and both roles; after a component with count 1, it takes count 1 and the second role.
void set_width_component(Action* a, int k, const token_record& at) {
  const int w1 = a->i16(act::kWidthComponent1), w2 = a->i16(act::kWidthComponent2);
  // A width component with touch count 2 already fills both roles, so no other component can be
  // added to it.
  if (w1 && touch_min(*a, w1) == 2) report_token_error(&at, "WIDTH component already specified.");
  if (w1 && w2) report_token_error(&at, "WIDTH components already specified.");
  // An area component of 0 is the ID polygon and passes this test; only a component layer used for
  // area conflicts with width.
  if (a->i16(act::kAreaComponent) > 0) report_token_error(&at, "/WIDTH cannot be used with /AREA.");
  if (count_mode(*a, k) == 2) report_token_error(&at, "/WIDTH cannot be used with /NODE");
  const int low = touch_min(*a, k), high = touch_max(*a, k);
  if (low == -1) {
    if (w1) {
      set_touch(a, k, 1, 1);
      a->set_i16(act::kWidthComponent2, int16_t(k));
    } else {
      set_touch(a, k, 2, 2);
      a->set_i16(act::kWidthComponent1, int16_t(k));
      a->set_i16(act::kWidthComponent2, int16_t(k));
    }
  } else if (low == 1 && high == 1) {
    // Two lines with "1 /WIDTH" fill the roles in the order they are read. If the second never
    // comes, parse_device refuses the device, because only one role is set.
    if (w1) a->set_i16(act::kWidthComponent2, int16_t(k));
    else a->set_i16(act::kWidthComponent1, int16_t(k));
  } else if (low == 2 && high == 2) {
    if (w1) report_token_error(&at, "Try to use WIDTH touching 2 with one WIDTH component already specified.");
    a->set_i16(act::kWidthComponent1, int16_t(k));
    a->set_i16(act::kWidthComponent2, int16_t(k));
  } else {
    report_token_error(&at, "/WIDTH may only be used with touch count 1 or 2");
  }
  // Width is measured on polygons, so the count mode is set here and the line needs no /POLYGONS
  // of its own.
  a->set_u8(act::terminal(k) + act::kTermCountMode, 1);
}

// After /WIDTH comes either the end of the line or a separator and EPS with the tolerance. Another
// option cannot follow /WIDTH directly, because the word after the separator has to be EPS.
void read_width_tolerance(Action* a) {
  token_record t;
  if (!get_token(&t)) return;
  if (is_delimiter(t, ';')) {
    back_up_token();
    return;
  }
  // One separator is taken as it stands, then an optional ',' or '/'.
  optional_delimiters(",/");
  token_record e;
  if (!get_token(&e) || std::strcmp(e.text, "EPS") != 0) {
    if (e.type == NO_SYMBOL) must_get(&e, "\"EPS=\" expected.");
    report_token_error(&e, "\"EPS=\" expected.");
  }
  optional_delimiter('=');
  token_record v;
  a->set_f64(act::kWidthTolerance, number_operand(&v, "Tolerance value expected."));
}

// The area component field is -1 for none, 0 for the ID polygon and above 0 for a component layer.
// A line without a touch count gets count 1 from here, and polygon counting is set in the same
// step.
void set_area_component(Action* a, int k, const token_record& at) {
  if (a->i16(act::kAreaComponent) > 0) report_token_error(&at, "AREA component already specified.");
  const int k16 = k;
  if (a->i16(act::kWidthComponent1) || a->i16(act::kWidthComponent2))
    report_token_error(&at, "/AREA cannot be used with /WIDTH.");
  const int low = touch_min(*a, k16), high = touch_max(*a, k16);
  if (!(low == -1 || (low == 1 && high == 1))) report_token_error(&at, "/AREA may only be used with touch count 1");
  if (count_mode(*a, k16) == 2) report_token_error(&at, "/AREA cannot be used with /NODE");
  a->set_i16(act::kAreaComponent, int16_t(k16));
  set_touch(a, k16, 1, 1);
  a->set_u8(act::terminal(k16) + act::kTermCountMode, 1);
}

// Node counting excludes width and area. Those two in turn refuse a component already in mode 2,
// so the conflict is found in whichever order the options are written.
void set_node_count(Action* a, int k, const token_record& at) {
  if (a->i16(act::kAreaComponent) == k) report_token_error(&at, "/NODE may not be used with /AREA.");
  if (a->i16(act::kWidthComponent1) == k || a->i16(act::kWidthComponent2) == k)
    report_token_error(&at, "/NODE may not be used with /WIDTH.");
  a->set_u8(act::terminal(k) + act::kTermCountMode, 2);
}

// One component line: a layer, a touch count and options.
void component_line(DeviceState& d, const token_record& first) {
  Action* a = d.a;
  if (d.components >= act::kMaxTerminals)
    report_token_error(&first, "More than %d device layers.", act::kMaxTerminals);
  // Works on a copy, so that the messages can still point at the token as it was read.
  token_record l = first;
  int n = find_readable_layer(&l);
  if (n == 0) report_token_error(&first, "Layer name expected.");
  // pin_line finds a terminal by its layer number alone, so a layer may belong to just one
  // component.
  for (int k = 1; k <= d.components; ++k)
    if (a->i16(act::terminal(k) + act::kTermLayer) == n)
      report_token_error(&first, "Layer name used in more than one component.");
  const int k = ++d.components;
  set_terminal(a, k, n, first);
  // -1 marks a missing count. /WIDTH and /AREA look for it and supply a count of their own; if it
  // is still there at the end of the line, the line is refused.
  set_touch(a, k, -1, -1);
  bool touch_given = false;
  token_record t;
  // A single number sets both limits, so "2" gives 2 and 2, while "2:4" gives 2 and 4 and makes
  // the component variable. A count of 0 is allowed.
  if (optional_integer(&t)) {
    if (t.value < 0) report_token_error(&t, "Number of components must be >= 0");
    int high = t.value;
    if (optional_delimiter(':')) {
      token_record u;
      high = int_token(&u, "Upper limit expected.");
      if (high < t.value) report_token_error(&u, "Upper limit is less than lower limit.");
    }
    set_touch(a, k, t.value, high);
    touch_given = true;
  }
  static const char* const words[] = {"", "POLYGONS", "NODES", "WIDTH", "AREA", "GROUP"};
  while (optional_delimiter('/')) {
    token_record w;
    must_get(&w, "\"WIDTH\" or \"AREA\" expected.");
    int o = w.type == DELIMITER ? 0 : match_keyword(0, 0, w.text, 5, words);
    if (o <= 0) {
      if (!touch_given && touch_min(*a, k) == -1)
        report_token_error(&w, "Integer touch count /AREA, or /WIDTH expected.");
      report_token_error(&w, "Invalid key word.");
    }
    // /POLYGONS and /NODES only say how to count, so they need a number before them; /WIDTH and
    // /AREA bring their own.
    if (!touch_given && touch_min(*a, k) == -1 && (o == 1 || o == 2))
      report_token_error(&w, "Touch count, /WIDTH, or /AREA expected.");
    switch (o) {
      case 1: a->set_u8(act::terminal(k) + act::kTermCountMode, 1); break;
      case 2: set_node_count(a, k, w); break;
      case 3:
        set_width_component(a, k, w);
        read_width_tolerance(a);
        break;
      case 4: set_area_component(a, k, w); break;
      default: report_token_error(&w, "Invalid key word.");
    }
  }
  if (touch_min(*a, k) == -1) report_token_error(&first, "Touch count not specified.");
  // The mode comes from /POLYGONS or /NODES, or as a side effect of /WIDTH or /AREA.
  if (count_mode(*a, k) == 0) report_token_error(&first, "/POLYGON or /NODE not specified.");
  expect_end_of_line(";");
}

// ---- PINS and NAME lines ----------------------------------------------------------------------

struct PinPart {
  const Action* a;
  std::vector<int> variables;      // terminal indexes of the variable components
  // Touch limits in step with variables: entry v belongs to terminal variables[v].
  std::vector<int> mins, maxes;
  // Product of the ranges of the variable components, and 1 when there are none. The vectors below
  // have one entry for each combination.
  int32_t combinations = 1;
  std::vector<uint8_t> pins_done, names_done;
  std::vector<rf::PinGroupRecord> groups;
  std::vector<std::string> names;
  int fixed_pins = 1;              // the ID polygon and the fixed terminals
};

// Numbers the combinations like digits with a different base at each place, the last component
// changing fastest. With ranges 1:3 and 0:1, the counts (2, 1) give 2 - 1 = 1 and then 1 * 2 + 1 =
// 3.
int32_t combination_of(const PinPart& p, const std::vector<int>& counts) {
  int32_t index = 0;
  for (size_t v = 0; v < p.variables.size(); ++v)
    index = index * (p.maxes[v] - p.mins[v] + 1) + (counts[v] - p.mins[v]);
  return index;
}

// The inverse of combination_of, taking digits from the last component back. For ranges 1:3 and
// 0:1, index 3 gives 0 + 3 % 2 = 1 with 1 left over, then 1 + 1 % 3 = 2, so the counts are (2, 1).
std::vector<int> counts_of(const PinPart& p, int32_t index) {
  std::vector<int> counts(p.variables.size());
  for (size_t v = p.variables.size(); v-- > 0;) {
    int span = p.maxes[v] - p.mins[v] + 1;
    counts[v] = p.mins[v] + index % span;
    index /= span;
  }
  return counts;
}

// "(c1, c2, ...)" of a PINS or NAME line: one count per variable component.
int32_t read_combination(const PinPart& p) {
  std::vector<int> counts;
  delim_token('(');
  for (size_t v = 0; v < p.variables.size(); ++v) {
    token_record t;
    int c = int_token(&t, "Number touching expected.");
    // A count outside its range would make combination_of yield an index of another combination or
    // one beyond the vectors, so it is refused before the index is formed.
    if (c < p.mins[v] || c > p.maxes[v])
      report_token_error(&t, "Number touching must be between %d and %d", p.mins[v], p.maxes[v]);
    counts.push_back(c);
    delim_token(v + 1 < p.variables.size() ? ',' : ')');
  }
  return combination_of(p, counts);
}

// Returns 1 when the pin list ended the device with '}'.
int pin_line(PinPart& p, const token_record& word, int across) {
  const Action& a = *p.a;
  int32_t c = 0;
  if (!p.variables.empty()) {
    // Without variable components there is a single combination, number 0, and the line has no
    // parenthesis.
    c = read_combination(p);
    if (p.pins_done[size_t(c)]) report_token_error(&word, "This number touching has already been specified.");
  } else if (p.pins_done[0]) {
    report_token_error(&word, "Pins have already been specified.");
  }
  delim_token('=');
  std::vector<int> chosen = counts_of(p, c);
  const int terminals = a.i16(act::kTerminalCount);
  // How many pins each terminal gives in this combination (index 0: the ID).
  std::vector<int> allowed(size_t(terminals) + 1, 0);
  // The ID polygon gives one pin. A fixed terminal gives its touch count and a variable one the
  // count chosen for this combination. With a fixed 1 and a range 2:4 at (3), the list has 1 + 1 +
  // 3 = 5 pins.
  allowed[0] = 1;
  int count = 1;
  for (int k = 1; k <= terminals; ++k) {
    int low = touch_min(a, k), high = touch_max(a, k);
    if (low == high) allowed[size_t(k)] = low;
    for (size_t v = 0; v < p.variables.size(); ++v)
      if (p.variables[v] == k) allowed[size_t(k)] = chosen[v];
    count += allowed[size_t(k)];
  }
  std::vector<int> used(allowed.size(), 0);
  // Whether a terminal's pins carry labels: -1 before its first pin, then 0 or 1 as that pin
  // decides. Later pins on the same terminal have to agree.
  std::vector<int> labeled(allowed.size(), -1);
  std::vector<std::vector<std::pair<int, std::string>>> labels(allowed.size());
  std::vector<rf::PinRecord> pins;
  int ended = 0;
  // Labels set flags in the action itself, which PinPart otherwise holds as const.
  Action* writable = const_cast<Action*>(p.a);
  while (int(pins.size()) < count) {
    token_record t;
    int got = across ? get_token_across_lines(&t) : get_token(&t);
    if (!got) {
      print_log_and_console("Unexpected end of %s reading pin list.", across ? "file" : "line");
      if (!pins.empty()) print_log_and_console(" (Pin list should end with \";\")\n");
      else print_log_and_console("\n");
      abort_run("Run aborted.");
    }
    if (is_delimiter(t, ',')) continue;
    if (is_delimiter(t, ';')) break;
    // A '}' here closes the whole device, not just the list. It is consumed, so the caller is told
    // through the result and must not expect another one.
    if (is_delimiter(t, '}')) {
      if (pins.empty()) report_token_error(&t, "Unexpected end of device specification.\nMissing pin list.");
      ended = 1;
      break;
    }
    int n = find_readable_layer(&t);
    if (n == 0) report_token_error(&t, "Layer name expected.");
    int terminal = -1;
    // The ID layer is tried first, so a match there gives terminal 0 before the components are
    // searched.
    if (n == a.in_layer_1) terminal = 0;
    for (int k = 1; k <= terminals && terminal < 0; ++k)
      if (a.i16(act::terminal(k) + act::kTermLayer) == n) terminal = k;
    if (terminal < 0) report_token_error(&t, "Layer is not part of device.");
    // A layer may be listed as often as it is touched in this combination. With an allowance of 2,
    // the third mention is an error; an allowance of 0 refuses the first.
    if (used[size_t(terminal)] >= allowed[size_t(terminal)]) {
      if (allowed[size_t(terminal)] <= 1) report_token_error(&t, "Layer %s has already been specified.", t.text);
      report_token_error(&t, "Layer %s has already been specified %d times", t.text, allowed[size_t(terminal)]);
    }
    used[size_t(terminal)] += 1;
    const int pin_number = int(pins.size()) + 1;
    rf::PinRecord pin{int16_t(terminal), 0};
    token_record label;
    bool has_label = false;
    // Only a quoted string is a label; any other token belongs to the rest of the list and is put
    // back.
    if (get_token(&label)) {
      if (label.type == ASTRING) has_label = true;
      else back_up_token();
    }
    if (labeled[size_t(terminal)] == -1) {
      labeled[size_t(terminal)] = has_label ? 1 : 0;
    } else if (labeled[size_t(terminal)] == 1 && !has_label) {
      report_token_error(&t, "This should be followed by a label, because previous pin(s) on layer %s are labeled.",
                         t.text);
    } else if (labeled[size_t(terminal)] == 0 && has_label) {
      report_token_error(&label, "Label not expected, because previous pin(s) on layer %s are not labeled.", t.text);
    }
    if (has_label) {
      // A label names one polygon, which has no meaning where several polygons on one node count
      // once. The ID polygon, terminal 0, is exempt from this test.
      if (terminal > 0 && count_mode(a, terminal) == 2)
        report_token_error(&label, "Labeled pins cannot be used on a layer where touching nodes (rather than "
                                   "touching polygons) are counted.");
      for (const auto& earlier : labels[size_t(terminal)])
        if (earlier.second == label.text)
          report_token_error(&label, "Pins %d and %d have the same label.\nPins on the same layer cannot have "
                                     "the same label.",
                             earlier.first, pin_number);
      labels[size_t(terminal)].push_back({pin_number, label.text});
      // One labeled pin is enough to mark both its terminal and the device, whichever combination
      // the list belongs to.
      writable->set_u8(act::terminal(terminal) + act::kTermLabeled, 1);
      writable->set_u8(act::kHasLabeledPins, 1);
      pin.label = add_text_holder(label.text, nullptr);
    }
    pins.push_back(pin);
  }
  // After the last pin the device may be closed on the same line, so a '}' is looked for before
  // the end of the line is required.
  if (!ended) {
    token_record t;
    if (get_token(&t)) {
      if (is_delimiter(t, '}')) ended = 1;
      else if (!is_delimiter(t, ';')) report_token_error(&t, "End of line expected.");
    }
    if (!ended) expect_end_of_line(";");
  }
  rf::PinGroupRecord group{number_of_items(st.pin_list, "parspins--1"), int32_t(pins.size())};
  for (const rf::PinRecord& pin : pins) add_item(st.pin_list, &pin, "parspins--2");
  // The pins are stored at once, but the group waits in p.groups. PINS lines may come in any
  // order, and parse_device_pins later writes the groups in combination order.
  p.groups[size_t(c)] = group;
  p.pins_done[size_t(c)] = 1;
  return ended;
}

void name_line(PinPart& p, const token_record& word) {
  int32_t c = 0;
  if (!p.variables.empty()) c = read_combination(p);
  if (p.names_done[size_t(c)]) report_token_error(&word, "This number touching has already been specified.");
  delim_token('=');
  token_record t;
  if (!get_token(&t) || is_delimiter(t, ';')) {
    print_log_and_console("Name missing.\n");
    report_token_file_error(0, 0, "Run aborted on device specification.");
  }
  if (std::strlen(t.text) > size_t(kMaxDeviceName))
    report_token_error(&t, "Device name longer than %d characters.", kMaxDeviceName);
  // Kept by combination number until the whole section is read, so that the names go into
  // st.device_names in the same order as the pin groups.
  p.names[size_t(c)] = t.text;
  p.names_done[size_t(c)] = 1;
  expect_end_of_line(";");
}

int parse_device_pins(Action* a, const std::string& name, int across, const token_record& at) {
  PinPart p;
  p.a = a;
  const int terminals = a->i16(act::kTerminalCount);
  // Only a component whose limits differ adds a dimension. Ranges 1:3 and 0:1 give 3 * 2 = 6
  // combinations, and 6 PINS and 6 NAME lines are then needed.
  for (int k = 1; k <= terminals; ++k) {
    int low = touch_min(*a, k), high = touch_max(*a, k);
    if (low < high) {
      p.variables.push_back(k);
      p.mins.push_back(low);
      p.maxes.push_back(high);
      int64_t next = int64_t(p.combinations) * int64_t(high - low + 1);
      if (next > kMaxCombinations)
        report_token_error(&at, "Device %s has more than %d combinations of touch counts.", name.c_str(),
                           kMaxCombinations);
      p.combinations = int32_t(next);
    }
  }
  p.pins_done.assign(size_t(p.combinations), 0);
  p.names_done.assign(size_t(p.combinations), 0);
  p.groups.assign(size_t(p.combinations), rf::PinGroupRecord{0, 0});
  p.names.assign(size_t(p.combinations), std::string());
  int ended = 0;
  for (;;) {
    token_record t;
    int got = across ? get_token_across_lines(&t) : get_token(&t);
    if (!got) break;
    // The type test keeps a quoted "PINS" from being taken as the keyword.
    if (std::strcmp(t.text, "PINS") == 0 && t.type != ASTRING) {
      // A result of 1 means that the list has already consumed the '}' of the device.
      if (pin_line(p, t, across)) {
        ended = 1;
        break;
      }
      continue;
    }
    if (std::strcmp(t.text, "NAME") == 0 && t.type != ASTRING) {
      name_line(p, t);
      continue;
    }
    // The first token that starts neither kind of line is left for parse_device, which then
    // requires the '}'.
    back_up_token();
    break;
  }
  // Without variable components, the name in the statement serves unless a NAME line was given.
  // "-" stands for a statement without a name, which therefore needs a NAME line. With variable
  // components the statement's name is not used here.
  if (p.variables.empty() && !p.names_done[0] && name != "-") {
    p.names[0] = name;
    p.names_done[0] = 1;
  }
  bool missing = false, heading = false;
  // The missing lines are listed for the whole set of combinations before the run is stopped, so
  // they can be added in one go.
  for (int32_t c = 0; c < p.combinations; ++c) {
    std::vector<int> counts = counts_of(p, c);
    auto combination = [&](const char* what) {
      if (!heading) print_log_and_console("For device spec:\n");
      heading = true;
      if (p.variables.empty()) {
        print_log_and_console("%s specification missing.\n", what);
        return;
      }
      print_log_and_console("%s(", what);
      for (size_t v = 0; v < counts.size(); ++v)
        print_log_and_console(v + 1 < counts.size() ? "%d, " : "%d) Specification missing.\n", counts[v]);
    };
    if (!p.pins_done[size_t(c)]) {
      combination("PINS");
      missing = true;
    }
    if (!p.names_done[size_t(c)]) {
      combination("NAME");
      missing = true;
    }
  }
  if (missing) report_token_file_error(0, 0, "Run aborted on device specification.");
  a->set_i16(act::kVariableCount, int16_t(p.variables.size()));
  // Terminal numbers of the variable components, 2 bytes apart, in the order that combination
  // numbers are built from.
  for (size_t v = 0; v < p.variables.size(); ++v) a->set_i16(act::kVariableComponents + 2 * int(v), int16_t(p.variables[v]));
  a->set_i32(act::kPinGroupFirst, number_of_items(st.pin_groups, "parspins--3"));
  a->set_i32(act::kPinGroupCount, p.combinations);
  // Groups and names are both written in combination order, so combination c is found at the first
  // index plus c in either list.
  for (const rf::PinGroupRecord& g : p.groups) add_item(st.pin_groups, &g, "parspins--4");
  a->set_i32(act::kDeviceNameFirst, number_of_items(st.device_names, "parspins--5"));
  a->set_i32(act::kDeviceNameCount, p.combinations);
  for (const std::string& n : p.names) add_device_name(n.c_str());
  return ended;
}

}  // namespace

// Gives one layer per pin record, repeats included: a transistor yields S$D, GATE, S$D, BULK. Any
// action other than DEVICE.2 gives an empty result. The loops also stop at the current ends of the
// two tables.
std::vector<int> device_pin_layers(const Action& a) {
  std::vector<int> layers;
  if (a.opcode != rf::kDEVICE2) return layers;
  const int32_t first = a.i32(act::kPinGroupFirst), count = a.i32(act::kPinGroupCount);
  const int32_t group_items = number_of_items(st.pin_groups, "devpins--1");
  const int32_t pin_items = number_of_items(st.pin_list, "devpins--2");
  for (int32_t g = first; g < first + count && g < group_items; ++g) {
    rf::PinGroupRecord group;
    get_item(st.pin_groups, g, &group, "devpins--3");
    for (int32_t p = group.first; p < group.first + group.count && p < pin_items; ++p) {
      rf::PinRecord pin;
      get_item(st.pin_list, p, &pin, "devpins--4");
      // Terminal 0 is the ID polygon, whose layer is in in_layer_1; the other numbers index the
      // component terminals.
      layers.push_back(pin.terminal == 0 ? a.in_layer_1 : a.i16(act::terminal(pin.terminal) + act::kTermLayer));
    }
  }
  return layers;
}

void parse_transistor() { fixed_device(true); }
void parse_capacitor() { fixed_device(false); }

void parse_device() {
  Action a{};
  a.opcode = rf::kDEVICE1;
  a.sense_1 = a.sense_2 = 1;
  a.set_i16(act::kDeviceClass, rf::kClassDevice);
  a.set_i16(act::kAreaComponent, -1);
  a.set_i16(act::kPlasmaComponent, -1);
  token_record t;
  must_get(&t, "Device name expected.");
  std::string name;
  // A statement that starts with the keyword ID has no name. The token is put back for the keyword
  // loop, and "-" marks the name as missing. A quoted "ID" does not count as the keyword.
  if (std::strcmp(t.text, "ID") == 0 && t.type != ASTRING) {
    back_up_token();
    name = "-";
  } else {
    if (t.type != IDENTIFIER) report_token_error(&t, "Device name expected.");
    if (std::strlen(t.text) > size_t(kMaxDeviceName))
      report_token_error(&t, "Device name more then %d characters.", kMaxDeviceName);
    if (name_listed(st.device_names, t.text, rf::kDeviceNameSize)) report_token_error(&t, "Device name \"%s\" has already been used.", t.text);
    name = t.text;
    optional_delimiter(',');
  }
  // The positions are used as case numbers and, less 4, as the index for read_limits, so the order
  // matters.
  static const char* const words[] = {"", "ID", "ERR", "GROUP", "WIDTH", "LENGTH", "LBYW"};
  bool given[7] = {};
  for (;;) {
    token_record w;
    if (!get_token(&w)) break;
    if (is_delimiter(w, '{')) break;
    int k = w.type == DELIMITER ? 0 : match_keyword(0, 0, w.text, 6, words);
    if (k < 0) report_token_error(&w, "Ambiguous keyword.");
    if (k == 0) {
      std::string expected;
      // Builds the message from the words still unused, leaving out GROUP because it is refused
      // below. With ID and WIDTH already given, it reads "ERR or LENGTH or LBYW expected."
      for (int j = 1; j <= 6; ++j) {
        if (given[j] || j == 3) continue;
        if (!expected.empty()) expected += " or ";
        expected += words[j];
      }
      if (expected.empty()) report_token_error(&w, "\"{\" expected.");
      expected += " expected.";
      if (expected.size() > 80) expected.resize(80);
      report_token_error(&w, "%s", expected.c_str());
    }
    if (given[k]) report_token_error(&w, "%s already specified.", words[k]);
    given[k] = true;
    token_record l;
    switch (k) {
      case 1:
        delim_token('=');
        a.in_layer_1 = int16_t(layer_operand(&l, 0, "ID layer name expected."));
        check_device_id_layer(l, a.in_layer_1, name.c_str());
        if (optional_delimiter('/')) {
          token_record area;
          if (!get_token(&area) || std::strcmp(area.text, "AREA") != 0) {
            if (area.type == NO_SYMBOL) must_get(&area, "\"AREA\" expected.");
            report_token_error(&area, "\"AREA\" expected.");
          }
          // "/AREA" after the ID layer makes component 0, the ID polygon itself, the area
          // component.
          a.set_i16(act::kAreaComponent, 0);
        }
        break;
      case 2:
        delim_token('=');
        a.out_layer = int16_t(target_layer_operand(&l, &a, 0, 0, 1, "Error layer name expected."));
        break;
      case 3:
        // There is no break here, so this depends on report_token_error not returning; read_limits
        // would otherwise be called with index -1.
        report_token_error(&w, "Invalid key word.");
      default:
        read_limits(&a, k - 4, words[k]);
        break;
    }
    optional_delimiter(',');
  }
  if (!given[1]) report_token_file_error(0, 0, "ID layer not specified.");
  DeviceState d;
  d.a = &a;
  bool closed = false;
  token_record t2;
  for (;;) {
    if (!get_token_across_lines(&t2))
      abort_run("Unexpected end of file while reading device specification %s.", name.c_str());
    if (is_delimiter(t2, '}')) {
      // Extraction rules need the pins, so a device closed without PINS is refused there. For
      // other rule kinds it is accepted and keeps a device name count of 0.
      if (rule_kind() == rf::kExtractionRules) report_token_error(&t2, "PINS specification missing.");
      closed = true;
      break;
    }
    if ((std::strcmp(t2.text, "PINS") == 0 || std::strcmp(t2.text, "NAME") == 0) && t2.type != ASTRING) {
      back_up_token();
      // Set before the call because parse_device_pins and pin_line take the number of terminals
      // from the action. Component lines cannot follow, since PINS and NAME come last in the
      // braces.
      a.set_i16(act::kTerminalCount, int16_t(d.components));
      if (parse_device_pins(&a, name, 1, t2)) closed = true;
      break;
    }
    component_line(d, t2);
  }
  a.set_i16(act::kTerminalCount, int16_t(d.components));
  // closed is set when the '}' has already been consumed, either by the loop above or at the end
  // of a pin list.
  if (!closed) delim_token_across_lines('}');
  const int w1 = a.i16(act::kWidthComponent1), w2 = a.i16(act::kWidthComponent2);
  // A single component with touch count 1 fills only the first width role, and the width then
  // lacks its other side.
  if ((w1 != 0) != (w2 != 0)) report_token_error(&t2, "Only one of two WIDTH components are specified.");
  bool limits = false;
  // Steps through the width, length and ratio limits as doubles 8 bytes apart, which depends on
  // those fields lying next to each other in the action. A nonzero value means that a limit was
  // given.
  for (int off = act::kWidthLimits; off < act::kLbywLimits + 16; off += 8)
    if (a.f64(off) != 0) limits = true;
  if (limits && !w1)
    report_token_error(&t2, "You must specify a WIDTH component if you specify length, width, or L/W of the ID "
                            "polygon.");
  // Each name takes a device number of its own, and a device without stored names still takes one.
  // With the counter at 7 and 6 names, this device starts at 8 and the counter moves to 13, so the
  // next one starts at 14.
  const int32_t names = std::max<int32_t>(1, a.i32(act::kDeviceNameCount));
  if (int32_t(st.device_number_counter) + names > 32767)
    report_token_error(&t2, "More than %d device types.", 32767);
  a.set_i16(act::kDeviceNumber, int16_t(st.device_number_counter + 1));
  st.device_number_counter = int16_t(st.device_number_counter + names);
  // Comes last, because both actions are copied from the state that a has at this point.
  finish_device(&a, name, "parsedev--4", "parsedev--5");
}

}  // namespace rulecomp
