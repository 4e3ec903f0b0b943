// The layout netlist text: a short file in one of the SPICE dialects that
// names the extracted netlist (.EXT) and supplies what the binary file lacks:
// a model card for every device type (*.LAYMODEL), net and device labels
// (*.NETLABEL, *.DEVLABEL), the dialect (.FORMAT), subckts that device types
// stand for, and the star commands that every netlist shares.
#include <cctype>
#include <cstring>
#include <string>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/layout.h"
#include "netcompare/frontend/lexer.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/readers.h"

namespace zov {

namespace {
// Held through a pointer so that reset_layout can swap in a fresh state; a reference taken from
// layout() before a reset must not be used after it.
LayoutState* g_layout = new LayoutState;

int current() { return db().current; }

// Edits the live class table, so the caller must hold a ClassSave to get the old class of '='
// back. In CDL '=' is a separator but no blank, and next_token would abort on "W=2"; once it is a
// blank, the same text reads as the two tokens W and 2.
void eq_blank(bool on) {
  uint16_t& c = lex().cls[static_cast<unsigned char>('=')];
  if (on) c |= CC_BLANK;
  else c &= uint16_t(~CC_BLANK);
}

// The dialect whose handlers read the lines that are not the layout text's
// own; a netlist without a format is read as CDL.
int dialect() {
  int f = db().format[current()];
  return f >= 1 && f <= 4 ? f : 1;
}

void refuse_in_subckt(const char* message) {
  if (db().current_subckt) fatal_error("%s", message);
}

// ---------------------------------------------------------------- model cards

struct TypeWord {
  const char* word;
  // Stored as the model's device_type; codes 0 to 28 are also indexes into ctl().types, as
  // card_control_word uses them.
  int code;
};
// Words stand in capitals because they are compared with a capitalised copy of the keyword. Codes
// 30 to 33 are absent: they come from numbered_bipolar.
const TypeWord kTypeWords[] = {
    {"GASFET", 0},  {"NJF", 2},       {"PJF", 3},       {"NMOS", 6},       {"PMOS", 7},
    {"NPN", 8},     {"PNP", 9},       {"LNPN", 10},     {"LPNP", 11},      {"D", 16},
    {"CAP", 18},    {"RES", 20},      {"IND", 22},      {"TXLN", 24},      {"PCAP", 25},
    {"PRES", 27},   {"PAD", 29},      {"SUBCKT", 34},   {"AD_NPN", 35},    {"AD_PNP", 36},
    {"AD_LNPN", 37}, {"AD_LPNP", 38}, {"AD_SD", 39},    {"AD_RBP", 40},    {"AD_REP", 41},
};

// A numbered bipolar word: prefix, count, then C or E.  Sets the code, the
// count and whether the count is of emitters.
bool numbered_bipolar(const std::string& w, int* code, int* count, bool* emitter) {
  // No prefix here begins another, so their order is free. "NPN3E" matches the third entry and
  // gives code 30, count 3 and emitter true.
  static const struct {
    const char* prefix;
    int code;
  } kPrefixes[] = {{"LNPN", 33}, {"LPNP", 32}, {"NPN", 30}, {"PNP", 31}};
  if (w.size() < 4) return false;
  for (const auto& p : kPrefixes) {
    size_t n = std::strlen(p.prefix);
    if (w.compare(0, n, p.prefix) != 0) continue;
    size_t i = n;
    long k = 0;
    while (i < w.size() && std::isdigit(static_cast<unsigned char>(w[i]))) {
      // Stops growing once k reaches 100000, so a long run of digits cannot overflow, yet the
      // result is still far above 32767 and is refused below.
      if (k < 100000) k = k * 10 + (w[i] - '0');
      ++i;
    }
    // At least one digit must follow the prefix, and exactly one letter must follow the digits and
    // end the word.
    if (i == n || i + 1 != w.size() || (w[i] != 'C' && w[i] != 'E')) return false;
    // The upper limit is what the int16_t compound_count can hold. The outputs are written only
    // after this last check, so a false return leaves the caller's values as they were.
    if (k < 1 || k > 32767) return false;
    *code = p.code;
    *count = int(k);
    *emitter = w[i] == 'E';
    return true;
  }
  return false;
}

// YES sets every bit of the mask and NO clears every bit, so a group word such as ALLMERGE acts on
// several flags at once.
struct Switch {
  const char* word;
  uint32_t bits;
};
const Switch kSwitches[] = {
    {"SWAP", MF_SWAP},           {"SMERGE", MF_SMERGE},      {"PMERGE", MF_PMERGE},
    {"DSIZE", MF_DSIZE},         {"CHAIN", MF_CHAIN},        {"DCHAIN", MF_DCHAIN},
    {"SERIES", MF_SERIES},       {"PARALLEL", MF_PARALLEL},  {"DCOLLAPSE", MF_DCOLLAPSE},
    {"MODEL", MF_MODEL},         {"PARAM", MF_PARAM},        {"OPEN", MF_OPEN},
    {"ONE_CNCT", MF_ONE_CNCT},   {"TWO_CNCT", MF_TWO_CNCT},  {"SHRT", MF_SHRT},
    {"GATE_NET", MF_GATE_NET},   {"BASE_NET", MF_GATE_NET},  {"SD_NET", MF_SD_NET},
    {"BOX_GM", MF_BOX_GM},       {"MANHATTAN_GM", MF_MANHATTAN_GM},
    {"REST_GM", MF_REST_GM},     {"ALL", 0x4781ffe},         {"ALLMERGE", 0x18100e},
    {"ALLCOLLAPSE", 0x4000030},  {"ALLMATCH", 0xc0},         {"ALLFILTER", 0x600f00},
};

// The control word a layout model card starts from, by its type code.
uint32_t card_control_word(int code) {
  // Codes above 28 borrow the entry of a plain type: 30, for several NPN transistors, reads entry
  // 8, the one NPN itself uses.
  const TypeControl* t = ctl().types;
  if (code >= 0 && code <= 28) return t[code].flags;
  switch (code) {
    case 30: case 35: case 37: return t[8].flags;
    case 31: case 36: case 38: return t[9].flags;
    case 32: return t[11].flags;
    case 33: return t[10].flags;
    case 39: return t[16].flags;
    case 40: case 41: return t[2].flags;
    default: return 0;  // PAD, SUBCKT
  }
}

// Reads the rest of the card as pairs of name and value, relying on the caller having made '=' a
// blank. "SUBCKT CELL W=2 L=1" stores the name CELL and declares W and L; a name without a value,
// or one given twice, aborts the line.
void parse_subckt_card(ModelRecord* m, std::string& buf) {
  if (at_line_end()) abort_line_with_message("No subckt name given.");
  next_token(buf);
  m->subckt_name = store_name(buf.c_str());
  while (!at_line_end()) {
    next_token(buf);
    std::string name = buf;
    if (lookup_name(m->parameters, name))
      abort_line_with_message("Duplicate parameter declaration. Variable already declared.");
    if (at_line_end()) abort_line_with_message("Error evaluating numeric token.");
    next_token(buf);
    double v = read_parameter_value(buf, nullptr, true, nullptr);
    ParamRecord* p = new_parameter(m->parameters, name.c_str());
    p->value = p->default_value = v;
  }
}

// n counts the fields after the command up to the first assignment: "*.LAYMODEL N1 NMOS L=1"
// arrives with n = 2. The flags are built in three layers: the control word of the type, then the
// card's own keys from left to right, then the rules of the type, which have the last word.
void parse_laymodel_card(std::string& buf, int n) {
  if (n < 2) abort_line_with_message("Syntax error.Specify <model name> and <device type>");
  // Must be made before eq_blank changes the table. Its destructor puts the classes back on each
  // way out, including an abort halfway through the card.
  ClassSave save;
  eq_blank(true);
  next_token(buf);
  DbState& D = db();
  if (lookup_name(D.block.models, buf)) abort_line_with_message("Multiple definition.");
  ModelRecord* m = new_model(D.block.models, buf.c_str());
  // Read without capitals so that type_keyword keeps the spelling of the file; the comparison
  // below works on a capitalised copy.
  next_token_as_is(buf);
  m->type_keyword = store_name(buf.c_str());
  std::string word = buf;
  for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
  int code = -1, count = 0;
  bool emitter = false;
  for (const TypeWord& t : kTypeWords)
    if (word == t.word) code = t.code;
  if (code < 0 && numbered_bipolar(word, &code, &count, &emitter)) {
    m->compound_count = int16_t(count);
    if (emitter) m->flags |= MF_EMITTER;
    // One transistor is a plain bipolar.
    if (count == 1) code = code == 30 ? 8 : code == 31 ? 9 : code == 32 ? 11 : 10;
  }
  if (code < 0) abort_line_with_message("Not a valid device type.");
  m->device_type = int16_t(code);
  // Or-ed in, so that MF_EMITTER set above survives. The three _GM flags start on for each type,
  // and a card that reads the keys below can switch them off with NO.
  m->flags |= card_control_word(code) | MF_BOX_GM | MF_MANHATTAN_GM | MF_REST_GM;
  if (code == 34) {
    parse_subckt_card(m, buf);
    return;
  }
  bool cap = code == 18 || code == 25, res = code == 20 || code == 27;
  while (!at_line_end()) {
    next_token(buf);
    // A copy is needed because value() and the YES or NO answer are read into the same buf.
    std::string key = buf;
    auto value = [&]() {
      next_token(buf);
      return float(evaluate_parameter_token(buf));
    };
    // Capacitors and resistors share two fields of the record, c_perimeter_or_r_contact and
    // c_area_or_ohms. This check keeps a key of one kind from filling the field with a number that
    // would be taken for the other.
    auto only = [&](bool fits) {
      if (!fits) abort_line_with_message("Not valid for this device type.");
    };
    if (key == "LTLR" || key == "AREATLR") {
      float v = value();
      // A given 0 is stored as 0.0005. LTLR and AREATLR share this field and MF_AREATLR tells them
      // apart, so with both on a card the later number stays and the flag is set.
      m->tolerance1 = v == 0 ? 0.0005f : v;
      if (key == "AREATLR") m->flags |= MF_AREATLR;
    } else if (key == "WTLR" || key == "VALUETLR") {
      float v = value();
      m->tolerance2 = v == 0 ? 0.0005f : v;
      if (key == "VALUETLR") m->flags |= MF_VALUETLR;
    } else if (key == "C_PERIMETER") {
      only(cap);
      m->c_perimeter_or_r_contact = value();
      // The flag records that the key was given, so a coefficient of 0 still counts as present in
      // the pairing checks after the loop.
      m->flags |= MF_C_PERIMETER;
    } else if (key == "C_AREA") {
      only(cap);
      m->c_area_or_ohms = value();
      m->flags |= MF_C_AREA;
    } else if (key == "R_CONTACT") {
      only(res);
      m->c_perimeter_or_r_contact = value();
      m->flags |= MF_R_CONTACT;
    } else if (key == "OHMS_PER_SQUARE") {
      only(res);
      m->c_area_or_ohms = value();
      m->flags |= MF_OHMS_PER_SQUARE;
    } else if (key == "R2_CONTACT") {
      only(res);
      m->R2_CONTACT = value();
      m->flags |= MF_R2_CONTACT;
    } else if (key == "R2_WIDTH") {
      only(res);
      m->R2_WIDTH = value();
      m->flags |= MF_R2_WIDTH;
    } else if (key == "L") {
      m->L = value();
    } else if (key == "W") {
      m->W = value();
    } else if (key == "M") {
      m->M = value();
    } else if (key == "AREA") {
      m->AREA = value();
    } else if (key == "VALUE") {
      m->VALUE = value();
    } else if (key == "PERIMETER") {
      m->PERIMETER = value();
    } else if (key == "BENDS_CR") {
      m->BENDS_CR = value();
    } else if (key == "LOFFSET") {
      m->LOFFSET = value();
    } else if (key == "WOFFSET") {
      m->WOFFSET = value();
    } else if (key == "TYPE") {
      next_word(buf);
      m->pad_types = parse_pad_types(buf);
    } else {
      const Switch* sw = nullptr;
      for (const Switch& s : kSwitches)
        if (key == s.word) sw = &s;
      if (!sw) abort_line_with_message("Invalid string. Not part of *.LAYMODEL declaration.");
      next_token(buf);
      // Switches apply from left to right and a later one wins on shared bits: GATE_NET=YES
      // BASE_NET=NO leaves MF_GATE_NET clear, since both words stand for that bit.
      if (buf == "YES") m->flags |= sw->bits;
      else if (buf == "NO") m->flags &= ~sw->bits;
      else abort_line_with_message("Expected reply is either <<YES>> or <<NO>>");
    }
  }
  // Comes after the loop on purpose: NMOS, PMOS and IND end up with MF_SWAP even if the card said
  // SWAP=NO.
  if (code == 6 || code == 7 || code == 22) m->flags |= MF_SWAP;
  if (res) {
    m->flags |= MF_SWAP;
    if ((m->flags & MF_R_CONTACT) && !(m->flags & MF_OHMS_PER_SQUARE))
      abort_line_with_message("OHMS_PER_SQUARE value should be given.");
    if ((m->flags & MF_OHMS_PER_SQUARE) && !(m->flags & (MF_R_CONTACT | MF_R2_CONTACT)))
      abort_line_with_message("R_CONTACT value should be given.");
  }
  if (cap) {
    // The two coefficients are accepted together or not at all; either one alone aborts the line.
    bool a = m->flags & MF_C_AREA, p = m->flags & MF_C_PERIMETER;
    if (p && !a) abort_line_with_message("C_AREA value should be given.");
    if (a && !p) abort_line_with_message("C_PERIMETER value should be given.");
  }
  // Overrides SWAP=YES for these types. The codes 10, 11, 32 and 33 are not listed and keep what
  // the control word and the card gave them.
  if (code == 8 || code == 9 || code == 16 || code == 24 || code == 30 || code == 31)
    m->flags &= ~uint32_t(MF_SWAP);
  if (code == 29 && !m->pad_types)
    abort_line_with_message("No PAD type given. Valid PAD types are <<PSGCIOB>>.");
  // Clears the bit whether it came from the control word or from a group switch.
  if (code == 0 || code == 2 || code == 3 || (code >= 6 && code <= 11) || code == 16 ||
      (code >= 30 && code <= 33))
    m->flags &= ~uint32_t(MF_DMODEL);
}

// ---------------------------------------------------------------- labels

void parse_label_command(std::string& buf, bool net) {
  refuse_in_subckt(net ? "*.NETLABEL command not allowed within a subckt"
                       : "*.DEVLABEL command not allowed within a subckt");
  int words = count_line_words();
  // The three words are the command, the object and its label; a line without a label is passed
  // over with no message.
  if (words < 3) return;
  if (words > 3) abort_line_with_message("More than one label not allowed.");
  LexState& L = lex();
  L.cur = 0;
  next_word(buf);  // the command
  next_word(buf);
  std::string object = buf;
  NameTable& t = db().layout_labels[current()];
  // Tells labels read before the .EXT line from those read after it, where parse_ext_command has
  // set the value to 16. A repeat is refused when the record carries just the current phase.
  uint32_t phase = layout().label_phase;
  if (auto* l = static_cast<LabelRecord*>(lookup_name(t, object))) {
    if (l->flags == phase)
      abort_line_with_message(net ? "Duplicate label for the net <<%s>>."
                                  : "Duplicate label for the device <<%s>>.",
                              object.c_str());
    // The name was labelled in another phase: its first text stays, only the phase bit is added,
    // and the label on this line is not read.
    l->flags |= phase;
    return;
  }
  // The object name is capitalised in either case; only the label text depends on the setting.
  if (ctl().labels_upper) next_word(buf);
  else next_word_as_is(buf);
  LabelRecord* l = add_label_text(t, object.c_str(), buf.c_str(), net ? 4 : 5);
  l->flags = phase;
}

// ---------------------------------------------------------------- .EXT, .FORMAT

void parse_ext_command(std::string& buf) {
  next_file_name(buf);
  if (buf.empty()) abort_line_with_message("File name not given.");
  std::string name = buf;
  if (name.find('.') == std::string::npos) name += ".ext";
  // A file name from the run options replaces the one on the line, but the line must still give a
  // name, since the empty check comes first. Either name gets the suffix only if it has no dot:
  // "top" becomes "top.ext".
  if (const auto& opt = run().opt.extracted_file[current()]) {
    name = *opt;
    if (name.find('.') == std::string::npos) name += ".ext";
  }
  open_extracted_netlist(name);
  layout().label_phase = 16;
}

void parse_format_command(std::string& buf, int n) {
  refuse_in_subckt(".FORMAT command not allowed within a subckt");
  if (n < 1 || at_line_end()) abort_line_with_message("^No netlist format defined");
  next_token(buf);
  static const char* kNames[] = {"CDL", "PSPICE", "HSPICE", "SPICE"};
  int format = 0;
  // The position fixes the format number, so the order of kNames must not change: parse_number
  // tests for 3 as HSPICE, and set_char_classes_for_format and dialect() use the same numbering.
  for (int i = 0; i < 4; ++i)
    if (buf == kNames[i]) format = i + 1;
  if (!format) abort_line_with_message("Wrong format type");
  ctl().format[current()] = format;
  db().format[current()] = format;
  lex().format = format;
  // Rebuilds the whole class table, so it must not run under a ClassSave, whose destructor would
  // undo it.
  set_char_classes_for_format(format);
}

// ---------------------------------------------------------------- lines

void parse_layout_star_line(std::string& buf, int n) {
  // The command came through next_token and is in capitals, so commands match in either case.
  const std::string word = buf;
  if (word == "*.EXTMODEL" || word == "*.LAYMODEL") parse_laymodel_card(buf, n);
  else if (word == "*.NETLABEL") parse_label_command(buf, true);
  else if (word == "*.DEVLABEL") parse_label_command(buf, false);
  else if (word == "*.FORMAT") parse_format_command(buf, n);
  else if (word == "*.EXT" || word == "*.LAYOUT") parse_ext_command(buf);
  else if (word == "*.GLOBAL") abort_line_with_message("*.GLOBAL not allowed in layout netlist.");
  else dispatch_star_command(buf, n);
}

// True at the .END of the file.
bool parse_layout_dot_line(std::string& buf, int n) {
  const std::string word = buf;
  if (word == ".EXT" || word == ".LAYOUT") {
    parse_ext_command(buf);
    return false;
  }
  if (word == ".FORMAT") {
    parse_format_command(buf, n);
    return false;
  }
  if (word == ".GLOBAL") abort_line_with_message(".GLOBAL not allowed in layout netlist.");
  return read_dialect_dot_line(buf, n, dialect());
}

// Has to wait for the end of the file, because a card may stand before the subckt it names. A
// record that exists but is not marked defined counts as undefined too.
void check_laymodel_subckts(const NameTable& models, const NameTable& subckts) {
  for_each_entry<ModelRecord>(models, [&](ModelRecord* m) {
    if (m->device_type != 34) return;
    auto* s = static_cast<SubcktRecord*>(lookup_name(subckts, m->subckt_name ? m->subckt_name : ""));
    if (!s || !s->defined)
      fatal_error(
          "^FATAL ERROR :Undefined subckt.\nSubckt <<%s>> was refered in line \"*.LAYMODEL %s "
          "SUBCKT %s ...\"\nbut never defined. Aborting ZOV run.",
          m->subckt_name, m->name, m->subckt_name);
  });
}
}  // namespace

LayoutState& layout() { return *g_layout; }

// The readers are closed first, while the state that holds them still exists.
void reset_layout() {
  for (ExtractedNetlist& e : g_layout->ext) e.reader.close();
  delete g_layout;
  g_layout = new LayoutState;
}

void parse_layout_netlist(const std::string& file) {
  DbState& D = db();
  int idx = current();
  LexState& L = lex();
  D.block.file_name = file;
  // Zero means that no format was set: the class table is then left as it is, and dialect() sends
  // the lines to the CDL handlers. The value is kept because a format command overwrites
  // ctl().format, which gets it back at the end.
  int setting = ctl().format[idx];
  D.format[idx] = setting;
  FILE* f = open_input_file(file);
  if (setting) set_char_classes_for_format(setting);
  L.format = setting;
  begin_input_file(f, file);
  uint16_t base[256];
  // Classes to return to when a line is abandoned; the copy is renewed after each line that is
  // handled to its end.
  std::memcpy(base, L.cls, sizeof base);
  bool main_closed = false;
  std::string buf;
  for (;;) {
    try {
      const std::string* line = read_joined_line();
      if (!line) {
        if (include_depth() > 0) {
          end_input_file();
          continue;
        }
        break;
      }
      // Takes off the command itself. The count also rewinds the line, so the next_token below
      // reads the command.
      int n = count_line_fields() - 1;
      next_token(buf);
      if (buf.empty()) continue;
      if (buf[0] == '*') {
        parse_layout_star_line(buf, n);
      } else if (buf[0] == '.') {
        // Taken before the call, since the handler may change the include depth. An .END met
        // inside an included file does not stop the loop.
        bool was_main = include_depth() == 0;
        if (parse_layout_dot_line(buf, n) && was_main) {
          main_closed = true;
          break;
        }
      } else {
        read_dialect_element_line(buf, n, dialect());
      }
      // A .FORMAT line changes the classes for the rest of the file.
      std::memcpy(base, L.cls, sizeof base);
    } catch (const LineAbort&) {
      // Only this line is lost; reading goes on with the next one.
      std::memcpy(L.cls, base, sizeof base);
    }
  }
  if (!main_closed) end_input_file();
  check_undefined_subckts(D.block.subckts);
  check_laymodel_subckts(D.block.models, D.block.subckts);
  ctl().format[idx] = setting;
}

}  // namespace zov
