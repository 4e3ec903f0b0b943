// The four schematic netlist readers (CDL, PSPICE, HSPICE, SPICE): one family
// sharing the reading frame, the dot and star commands and the value routines,
// differing in dot commands, parameter syntax and value fields.
#include <cctype>
#include <cstring>
#include <functional>
#include <vector>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/lexer.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/readers.h"

namespace zov {

namespace {
int g_format = 1;
enum { CDL = 1, PSPICE = 2, HSPICE = 3, SPICE = 4 };

// '=' (and the double quote) read as blanks while it lives.  The readers
// change no other class meanwhile but that of ':', so only those three are
// kept and put back, not the whole table (a few times a line).
struct EqBlank {
  uint16_t saved[3];
  static constexpr unsigned char kKept[3] = {'=', '"', ':'};
  explicit EqBlank(bool quotes_too = false) {
    uint16_t* cls = lex().cls;
    for (int i = 0; i < 3; ++i) saved[i] = cls[kKept[i]];
    cls[static_cast<unsigned char>('=')] |= CC_BLANK;
    if (quotes_too) cls[static_cast<unsigned char>('"')] |= CC_BLANK;
  }
  ~EqBlank() {
    uint16_t* cls = lex().cls;
    for (int i = 0; i < 3; ++i) cls[kKept[i]] = saved[i];
  }
  EqBlank(const EqBlank&) = delete;
  EqBlank& operator=(const EqBlank&) = delete;
};

bool starts_value(const std::string& f) {
  if (f.empty()) return false;
  unsigned char c = static_cast<unsigned char>(f[0]);
  return std::isdigit(c) || c == '.' || (lex().cls[c] & CC_OPEN);
}

bool has_fields() { return !at_line_end(); }

// Answers "is there no device of this name in the circuit being read yet"
// without walking the table's chains, which are long in a large circuit:
// a bit array over a second hash of every name entered.  A set bit only
// sends the question on to the table.
struct DeviceNameFilter {
  const NameTable* table = nullptr;
  EntryHeader** buckets = nullptr;
  int32_t bucket_count = 0;
  int32_t count = -1;
  std::vector<uint64_t, HugePageAllocator<uint64_t>> bits;
  // The second hash of every name in the filter: the filter grows with the
  // table from these, without walking the table's chains again.
  std::vector<uint64_t, HugePageAllocator<uint64_t>> hashes;

  static uint64_t mix(const char* p) {
    uint64_t h = 1469598103934665603ull;
    for (; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    return h ^ (h >> 29);
  }
  // Both bits of a name lie in one word, so that a question loads one line.
  static uint64_t pattern(uint64_t h) {
    return uint64_t(1) << (h >> 40 & 63) | uint64_t(1) << (h >> 46 & 63);
  }
  void set_hash(uint64_t h) { bits[h & (bits.size() - 1)] |= pattern(h); }
  void set(const char* name) {
    uint64_t h = mix(name);
    hashes.push_back(h);
    set_hash(h);
  }
  bool maybe(const char* name) const {
    uint64_t h = mix(name), p = pattern(h);
    return (bits[h & (bits.size() - 1)] & p) == p;
  }
  // 16 bits a name at least (a word for every four names), and a power of
  // two: small enough to stay in the cache in a large circuit, whose names
  // come in no order, and still seldom sending a new name to the table.
  static size_t words_for(int32_t names) {
    size_t words = 64;
    while (words * 4 < size_t(names) + 1) words *= 2;
    return words;
  }
  void remember(const NameTable& t) {
    table = &t;
    buckets = t.buckets;
    bucket_count = t.bucket_count;
    count = t.entry_count;
  }
  // Made again from the table whenever it was changed behind the filter.
  void sync(const NameTable& t) {
    if (&t == table && t.buckets == buckets && t.entry_count == count) return;
    bits.assign(words_for(t.entry_count), 0);
    hashes.clear();
    for_each_entry<EntryHeader>(t, [this](EntryHeader* e) { set(e->name); });
    remember(t);
  }
  // The name in capitals, from its text as written.  Inlined always: a call
  // that only reads and starts a load is dropped by the compiler.
  [[gnu::always_inline]] void prefetch(const NameTable& t, const char* p, size_t n) const {
    if (&t != table || t.buckets != buckets || bits.empty()) return;
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i)
      h = (h ^ static_cast<unsigned char>(upper_ascii(p[i]))) * 1099511628211ull;
    h ^= h >> 29;
    __builtin_prefetch(&bits[h & (bits.size() - 1)]);
  }
  bool may_hold(const NameTable& t, const std::string& name) {
    sync(t);
    return maybe(name.c_str()) && lookup_name(t, name) != nullptr;
  }
  // The name just entered in the table, which may have grown its buckets
  // for it (the same names, in more chains).
  void entered(const NameTable& t, const char* name) {
    bool grown = t.bucket_count == 4 * bucket_count && t.entry_count > 4 * bucket_count;
    if (&t != table || (t.buckets != buckets && !grown) || t.entry_count != count + 1) {
      table = nullptr;  // made again on the next question
      return;
    }
    remember(t);
    set(name);
    if (bits.size() * 4 < size_t(count) + 1) {  // as words_for(count) would size it
      bits.assign(words_for(count), 0);
      for (uint64_t h : hashes) set_hash(h);
    }
  }
};
DeviceNameFilter g_device_names;

std::string token() {
  std::string b;
  next_token(b);
  return b;
}

// Common checks of every element handler.
void element_checks(const std::string& name, int n, int needed, const char* what,
                    const char* nets_msg) {
  DbState& D = db();
  if (!D.current_subckt) fatal_error("%s was not declared within SUBCKT", what);
  if (name.size() <= 1) fatal_error("No instance name");
  if (n < needed) fatal_error("%s", nets_msg);
  if (g_device_names.may_hold(D.current_subckt->devices, name))
    abort_line_with_message("Multiple instances.");
}

// The model found last, asked for again line after line: kept with the
// model tables as they stood, and asked of them again once either changed.
// Only while a schematic netlist is read (on) and forgotten after it.
struct LastModel {
  bool on = false;
  std::string name;
  ModelRecord* model = nullptr;
  const SubcktRecord* subckt = nullptr;
  EntryHeader** local_buckets = nullptr;
  EntryHeader** global_buckets = nullptr;
  int32_t local_count = 0, global_count = 0;
  bool holds(const std::string& n) const {
    const DbState& D = db();
    const SubcktRecord* c = D.current_subckt;
    return on && model && c == subckt && c && c->models.buckets == local_buckets &&
           c->models.entry_count == local_count && D.block.models.buckets == global_buckets &&
           D.block.models.entry_count == global_count && n == name;
  }
  void remember(const std::string& n, ModelRecord* m) {
    const DbState& D = db();
    const SubcktRecord* c = D.current_subckt;
    if (!on || !c) return;
    name = n;
    model = m;
    subckt = c;
    local_buckets = c->models.buckets;
    local_count = c->models.entry_count;
    global_buckets = D.block.models.buckets;
    global_count = D.block.models.entry_count;
  }
};
LastModel g_last_model;

ModelRecord* lookup_model_or_error(const std::string& name, bool diode) {
  if (g_last_model.holds(name)) return g_last_model.model;
  ModelRecord* m = find_model(name);
  if (m) g_last_model.remember(name, m);
  if (!m) abort_line_model_not_defined(diode ? "Model referenced but not defined." : "Model referenced but not defined", name);
  return m;
}

DeviceRecord* make_device(const std::string& name, const std::string& base, int type, int pins) {
  DeviceRecord* d = new_device(db().current_subckt->devices, name.c_str(), pins);
  g_device_names.entered(db().current_subckt->devices, d->name);
  d->templ = get_device_template(base.c_str(), type, pins);
  return d;
}

// B, J, Q and D lines: terminal look-ahead, pins and model.
struct Terminals {
  int pins = 0;
  ModelRecord* model = nullptr;
  ModelRecord* bulk_model = nullptr;
};

Terminals read_terminals(DeviceRecord** out, const std::string& name, int k, int setting,
                         bool diode, const std::function<std::pair<std::string, int>(ModelRecord*, int)>& choose) {
  LexState& L = lex();
  ModelRecord* bulk_model = nullptr;
  int c;
  {
    ClassSave save;
    if (g_format == PSPICE) {
      L.cls[static_cast<unsigned char>('[')] |= CC_NAME;
      L.cls[static_cast<unsigned char>(']')] |= CC_NAME;
    }
    c = count_device_terminals(&bulk_model, k);
  }
  std::string buf;
  next_token(buf);  // element name again
  int connect = k;
  bool skip_extra = false, use_bulk = false;
  if (setting == 0) {
    if (c == k + 1) connect = k + 1;
    else use_bulk = bulk_model != nullptr;
  } else if (setting == k) {
    skip_extra = c == k + 1;
  } else {
    if (c == k + 1) connect = k + 1;
    else {
      if (!bulk_model) abort_line_with_message(diode ? "Too few nets. Must be 3." : "Too few nets. Must be 4.");
      use_bulk = true;
    }
  }
  // Read the node names first, then the model, then make the device.
  std::vector<std::string> nodes;
  for (int i = 0; i < connect; ++i) nodes.push_back(token());
  if (skip_extra) token();
  if (!has_fields()) abort_line_with_message("Missing model name.Specify model name for comparison.");
  ModelRecord* m = lookup_model_or_error(token(), diode);
  int pins = connect + (use_bulk ? 1 : 0);
  auto [base, type] = choose(m, pins);
  DeviceRecord* d = make_device(name, base, type, pins);
  d->model = m;
  for (int i = 0; i < connect; ++i) connect_device_pin(d, nodes[size_t(i)], i);
  if (use_bulk) connect_device_pin(d, bulk_model->bulk, connect);
  *out = d;
  Terminals t;
  t.pins = pins;
  t.model = m;
  return t;
}

// HSPICE-style value fields for B, D, Q (and J): area, AREA, M; J also L, W.
void hspice_area_fields(DeviceRecord* d, bool jfet) {
  EqBlank eq;
  bool first = true;
  while (has_fields()) {
    std::string f = token();
    if (first && starts_value(f)) set_device_field(d, f, 0);
    else if (f == "AREA" && has_fields()) set_device_field(d, token(), 0);
    else if (f == "M" && has_fields()) set_device_field(d, token(), 2);
    else if (jfet && f == "L" && has_fields()) { set_device_field(d, token(), 0); d->flags |= DEV_DRAWN; }
    else if (jfet && f == "W" && has_fields()) { set_device_field(d, token(), 1); d->flags |= DEV_DRAWN; }
    first = false;
  }
}

void one_area_field(DeviceRecord* d) {
  EqBlank eq;
  if (has_fields()) set_device_field(d, token(), 0);
}

void read_b_line(const std::string& name, int n) {
  element_checks(name, n, 3, "GaAsFET", "Insufficient number of nets.");
  DeviceRecord* d;
  read_terminals(&d, name, 3, ctl().pins_gaasfet, false, [](ModelRecord* m, int pins) {
    bool swap = m->flags & MF_SWAP;
    return std::make_pair(std::string(pins == 4 ? "gfet4_" : "gfet_") + (swap ? "s" : "a"),
                          pins == 4 ? 1 : 0);
  });
  d->length = d->model->AREA;
  if (g_format == HSPICE) hspice_area_fields(d, false);
  else one_area_field(d);
}

void read_d_line(const std::string& name, int n) {
  element_checks(name, n, 2, "Diode", "Insufficient number of nets");
  DeviceRecord* d;
  read_terminals(&d, name, 2, ctl().pins_diode, true, [](ModelRecord*, int pins) {
    return std::make_pair(std::string(pins == 3 ? "diode3_a" : "diode_a"), pins == 3 ? 17 : 16);
  });
  d->length = 1.0f;
  if (g_format == HSPICE) hspice_area_fields(d, false);
  else one_area_field(d);
}

void read_j_line(const std::string& name, int n) {
  element_checks(name, n, 3, "JFET", "Insufficient number of nets");
  DeviceRecord* d;
  read_terminals(&d, name, 3, ctl().pins_jfet, false, [](ModelRecord* m, int pins) {
    bool nch = m->type_keyword && m->type_keyword[0] == 'N';
    bool swap = m->flags & MF_SWAP;
    std::string base = std::string(nch ? "nfet" : "pfet") + (pins == 4 ? "4_" : "_") + (swap ? "s" : "a");
    return std::make_pair(base, pins == 4 ? (nch ? 4 : 5) : (nch ? 2 : 3));
  });
  d->length = d->model->L;
  d->width = d->model->W;
  if (g_format == CDL) {
    EqBlank eq;
    int k = 0;
    while (has_fields()) {
      std::string f = token();
      if ((f == "L" || f == "W") && has_fields()) {
        set_device_field(d, token(), f == "L" ? 0 : 1);
        d->flags |= DEV_DRAWN;
      } else if (starts_value(f)) {
        if (k == 0) set_device_field(d, f, 1);
        else if (k == 1) set_device_field(d, f, 0);
      } else if (has_fields()) {
        token();
      }
      ++k;
    }
  } else if (g_format == HSPICE) {
    hspice_area_fields(d, true);
  } else {
    one_area_field(d);
  }
}

void read_q_line(const std::string& name, int n) {
  element_checks(name, n, 3, "BIPLOLAR", "Insufficient number of nets");
  DeviceRecord* d;
  read_terminals(&d, name, 3, ctl().pins_bipolar, false, [](ModelRecord* m, int pins) {
    const char* t = m->type_keyword ? m->type_keyword : "";
    int kind;
    const char* base;
    if (t[0] == 'N') { kind = 0; base = "npn"; }
    else if (t[0] == 'P') { kind = 1; base = "pnp"; }
    else if (t[0] && t[1] == 'N') { kind = 2; base = "lnpn"; }
    else { kind = 3; base = "lpnp"; }
    bool swap = m->flags & MF_SWAP;
    std::string b = std::string(base) + (pins == 4 ? "4_" : "_") + (swap ? "s" : "a");
    return std::make_pair(b, (pins == 4 ? 12 : 8) + kind);
  });
  d->length = 0;
  if (g_format == CDL) {
    EqBlank eq;
    while (has_fields()) {
      std::string f = token();
      if (f == "$EA" && has_fields()) set_device_field(d, token(), 0);
    }
  } else if (g_format == HSPICE) {
    hspice_area_fields(d, false);
  } else {
    one_area_field(d);
  }
}

// The four bases of the transistor templates, by channel and by whether
// source and drain may be swapped: made once, not for every line.
const std::string kMosBases[2][2] = {{"pmos_a", "pmos_s"}, {"nmos_a", "nmos_s"}};

void read_m_line(const std::string& name, int n) {
  element_checks(name, n, 4, "MOSFET", "Insufficient number of nets");
  std::string nodes[4];
  for (std::string& node : nodes) next_token(node);
  if (n < 5 || !has_fields())
    abort_line_with_message("Missing model name.Specify model name for comparison.");
  std::string f;
  next_token(f);
  ModelRecord* m = lookup_model_or_error(f, false);
  bool nch = m->type_keyword && m->type_keyword[0] == 'N';
  bool swap = m->flags & MF_SWAP;
  DeviceRecord* d = make_device(name, kMosBases[nch][swap], nch ? 6 : 7, 4);
  d->model = m;
  prefetch_net_records(nodes, 4);
  for (int i = 0; i < 4; ++i) connect_device_pin(d, nodes[i], i);
  d->length = m->L;
  d->width = m->W;
  d->flags |= DEV_DRAWN;
  LexState& L = lex();
  size_t positional_end = L.fields_end;
  EqBlank eq;
  int k = 0;
  std::string value;
  while (has_fields()) {
    next_token(f);
    bool positional = L.tok_start < positional_end;
    if ((f == "L" || f == "W" || f == "M") && has_fields()) {
      const int which = f == "L" ? 0 : f == "W" ? 1 : 2;
      next_token(value);
      set_device_field(d, value, which);
    } else if (positional && starts_value(f)) {
      if (g_format == CDL) {
        if (k == 0) set_device_field(d, f, 1);
        else if (k == 1) set_device_field(d, f, 0);
      } else if (g_format != PSPICE) {
        if (k == 0) set_device_field(d, f, 0);
        else if (k == 1) set_device_field(d, f, 1);
      }
    } else if (!positional && has_fields()) {
      next_token(value);  // another keyword's value
    }
    ++k;
  }
}

void read_t_line(const std::string& name, int n) {
  element_checks(name, n, 4, "TRANSMISSION LINE", "Insufficient number of nets");
  std::vector<std::string> nodes;
  for (int i = 0; i < 4; ++i) nodes.push_back(token());
  DeviceRecord* d = make_device(name, "txln_a", 24, 4);
  d->model = get_builtin_model("TXLINE", "TxLn", false);
  for (int i = 0; i < 4; ++i) connect_device_pin(d, nodes[size_t(i)], i);
  EqBlank eq;
  while (has_fields()) {
    std::string f = token();
    if (f == "Z0" && has_fields()) set_device_field(d, token(), 0);
  }
}

// Whether reading the line's fields from the cursor on could meet "$SUB"
// or stop the line (a bad character, a long token): only when the rest holds
// a '$', a character that is neither in names nor a blank, or more
// characters than a token may have.  Else such a look-ahead finds nothing.
bool fields_may_matter(const LexState& L) {
  const size_t n = L.line.size();
  if (L.cur < n && n - L.cur > kMaxToken) return true;
  for (size_t i = L.cur; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(L.line[i]);
    if (c == '$' || !(L.cls[c] & (CC_NAME | CC_BLANK))) return true;
  }
  return false;
}

// C, R and L lines.
void read_passive_line(char letter, const std::string& name, int n) {
  const char* what = letter == 'C' ? "Capacitor" : letter == 'R' ? "Resistor" : "Inductor";
  element_checks(name, n, 2, what, "Insufficient number of nets");
  ControlSettings& C = ctl();
  int setting = letter == 'C' ? C.pins_capacitor : letter == 'R' ? C.pins_resistor : C.pins_inductor;
  LexState& L = lex();
  std::string sub;
  bool have_sub = false;
  if (g_format == CDL) {
    // find_substrate_field: look ahead for "$SUB" and keep the field after it.
    size_t saved = L.cur;
    EqBlank eq;
    const bool look = fields_may_matter(L);
    while (look && has_fields()) {
      std::string f = token();
      if (f == "$SUB" && has_fields()) {
        sub = token();
        have_sub = true;
        break;
      }
    }
    L.cur = saved;
  }
  std::string a = token(), b = token();
  prefetch_net_records(a, b);
  bool drawn = false;
  std::string len_field, w_field, m_field, value_field, model_name;
  {
    EqBlank eq;
    int k = 0;
    while (has_fields()) {
      std::string f = token();
      if (g_format == CDL) {
        if (k == 0 && starts_value(f)) value_field = f;
        else if (f.rfind("$L", 0) == 0 && f.size() == 2 && has_fields()) { len_field = token(); drawn = true; }
        else if (f.rfind("$W", 0) == 0 && f.size() == 2 && has_fields()) { w_field = token(); drawn = true; }
        else if (f.rfind("$[", 0) == 0) {
          std::string m = f.substr(2);
          if (!m.empty() && m.back() == ']') m.pop_back();
          model_name = m;
        } else if (f == "$." && has_fields()) model_name = token();
      } else if (g_format == PSPICE) {
        if (k == 0 && std::isalpha(static_cast<unsigned char>(f[0]))) model_name = f;
        else if (k <= 1 && starts_value(f)) value_field = f;
      } else if (g_format == HSPICE) {
        if (k <= 1 && starts_value(f)) value_field = f;
        else if (f.size() == 1 && f[0] == letter && has_fields()) value_field = token();
        else if (f == "L" && has_fields()) { len_field = token(); drawn = true; }
        else if (f == "W" && has_fields()) { w_field = token(); drawn = true; }
        else if (f == "M" && has_fields()) m_field = token();
        else if (k == 0) model_name = f;
      } else {
        if (k == 0 && starts_value(f)) value_field = f;
        else if (f == "L" && has_fields()) { len_field = token(); drawn = true; }
        else if (f == "W" && has_fields()) { w_field = token(); drawn = true; }
        else if (k <= 1) model_name = f;
      }
      ++k;
    }
  }
  ModelRecord* m;
  if (!model_name.empty()) {
    m = find_model(model_name);
    if (!m) abort_line_model_not_defined("Model referenced but not defined", model_name);
  } else if (letter == 'C') {
    m = get_builtin_model("CAPACITOR", "CAP", false);
  } else if (letter == 'R') {
    m = get_builtin_model("RESISTOR", "RES", false);
  } else {
    m = get_builtin_model("INDUCTOR", "IND", false);
  }
  int pins = 2;
  std::string third;
  if (g_format == CDL && have_sub && (setting == 0 || setting == 3)) {
    pins = 3;
    third = sub;
  }
  if (pins == 2 && (setting == 0 || setting == 3) && m->bulk) {
    pins = 3;
    third = m->bulk;
  }
  if (setting == 3 && pins == 2) abort_line_with_message("Too few nets. Must be 3. Define bulk terminal.");
  bool swap = m->flags & MF_SWAP;
  std::string base;
  int type;
  if (letter == 'C') { base = std::string(pins == 3 ? "cap3_" : "cap_") + (swap ? "s" : "a"); type = pins == 3 ? 19 : 18; }
  else if (letter == 'R') { base = pins == 3 ? "res3_s" : "res_s"; type = pins == 3 ? 21 : 20; }
  else { base = pins == 3 ? "ind3_s" : "ind_s"; type = pins == 3 ? 23 : 22; }
  DeviceRecord* d = make_device(name, base, type, pins);
  d->model = m;
  connect_device_pin(d, a, 0);
  connect_device_pin(d, b, 1);
  if (pins == 3) connect_device_pin(d, third, 2);
  // Value fields; errors point at the line as a whole.
  L.tok_start = 0;
  L.tok_end = L.line.size();
  if (!value_field.empty()) set_device_field(d, value_field, 0);
  if (!len_field.empty()) set_device_field(d, len_field, 0);
  if (!w_field.empty()) set_device_field(d, w_field, 1);
  if (!m_field.empty()) set_device_field(d, m_field, 2);
  if (drawn) d->flags |= DEV_DRAWN;
}

// Passed parameter pairs of an X line or default pairs of a .SUBCKT line.
void read_parameter_pairs(NameTable& table, SubcktRecord* subckt, bool evaluate,
                          bool pspice_params) {
  LexState& L = lex();
  bool in_params = !pspice_params;
  while (has_fields()) {
    std::string f = token();
    if (pspice_params) {
      size_t colon = f.find(':');
      if (colon != std::string::npos && colon + 1 < f.size()) {
        // PARAMS:W=1 reads as PARAMS:, W and 1.
        L.cur = L.tok_start + colon + 1;
        f = f.substr(0, colon + 1);
      }
      if (!in_params) {
        if (f == "PARAMS:") in_params = true;
        continue;
      }
      if (f == "OPTIONAL:" || f == "TEXT:") break;
    }
    std::string name = f;
    if (lookup_name(table, name))
      abort_line_with_message("Duplicate parameter declaration. Variable already declared.");
    if (!has_fields()) abort_line_with_message("Error evaluating numeric token.");
    std::string v = token();
    ParamRecord tmp;
    double value = read_parameter_value(v, subckt, evaluate, &tmp);
    ParamRecord* p = new_parameter(table, name.c_str());
    if (evaluate) {
      p->value = p->default_value = value;
    } else {
      p->kind = tmp.kind;
      p->value = tmp.value;
      p->ref = tmp.ref;
      p->expression = tmp.expression;
    }
  }
}

void read_subckt_line(std::string& buf, int n) {
  if (g_format == PSPICE) {
    // Pins end at the first field followed by ':' ("PARAMS:", "OPTIONAL:").
    parse_subckt_command(buf, n);
    EqBlank eq(true);
    lex().cls[static_cast<unsigned char>(':')] |= CC_NAME;
    read_parameter_pairs(db().current_subckt->parameters, db().current_subckt, true, true);
    return;
  }
  parse_subckt_command(buf, n);
  EqBlank eq;
  read_parameter_pairs(db().current_subckt->parameters, db().current_subckt, true, false);
}

void read_x_line(const std::string& name, int n) {
  DbState& D = db();
  if (!D.current_subckt) fatal_error("Xcard was not declared within SUBCKT");
  if (name.size() <= 1) fatal_error("No instance name");
  if (n <= 0) fatal_error("Missing name of subckt called");
  if (g_device_names.may_hold(D.current_subckt->devices, name))
    abort_line_with_message("Multiple instances.");
  int pins = n - 1;
  std::vector<std::string> nodes;
  for (int i = 0; i < pins; ++i) nodes.push_back(token());
  std::string called = token();
  DeviceRecord* d = new_device(D.current_subckt->devices, name.c_str(), pins);
  g_device_names.entered(D.current_subckt->devices, d->name);
  for (int i = 0; i < pins; ++i) d->pins[i].net = find_or_make_net(nodes[size_t(i)], false);
  SubcktRecord* s = static_cast<SubcktRecord*>(lookup_name(D.block.subckts, called));
  if (!s) s = new_subckt(D.block.subckts, called.c_str(), pins);
  if (!s->defined) s->referenced_at = lex().line_number;
  d->call = new_subckt_call(s, pins);
  {
    EqBlank eq(g_format == PSPICE);
    if (g_format == PSPICE) lex().cls[static_cast<unsigned char>(':')] |= CC_NAME;
    read_parameter_pairs(d->call->parameters, D.current_subckt, false, g_format == PSPICE);
  }
  resize_name_table(d->call->parameters, 1);
}

// While a line is read, starts loading what the next line will need if it
// is a transistor, a capacitor, a resistor or an inductor: its name's place
// in the name filter and in the table of devices, and its nodes' places in
// the index of nets.  Only hints: nothing is looked up or changed, and a
// guess that misses costs nothing but time.
void prefetch_next_line() {
  const LexState& L = lex();
  SubcktRecord* c = db().current_subckt;
  if (!c || !c->devices.buckets) return;
  const int r = L.look_result;
  const int nodes = r == 'M' ? 4 : r == 'C' || r == 'R' || r == 'L' ? 2 : 0;
  if (nodes == 0) return;
  // The words are hashed where they lie, in capitals, as the reader will
  // hash them.
  const char* s = L.look.data();
  const size_t size = L.look.size();
  size_t i = 0, from = 0;
  auto word = [&]() {
    while (i < size && (s[i] == ' ' || s[i] == '\t')) ++i;
    from = i;
    while (i < size && s[i] != ' ' && s[i] != '\t' && s[i] != '=') ++i;
    return i > from;
  };
  if (!word()) return;
  g_device_names.prefetch(c->devices, s + from, i - from);
  uint32_t h = 0;
  for (size_t k = from; k < i; ++k) h = h * 9u + static_cast<unsigned char>(upper_ascii(s[k]));
  __builtin_prefetch(&c->devices.buckets[h & uint32_t(c->devices.bucket_count - 1)]);
  for (int k = 0; k < nodes && word(); ++k) prefetch_net_slot(s + from, i - from);
}

void read_element_line(std::string& buf, int n) {
  std::string name = buf;
  prefetch_next_line();
  switch (name[0]) {
    case 'B': read_b_line(name, n); break;
    case 'C': case 'R': case 'L': read_passive_line(name[0], name, n); break;
    case 'D': read_d_line(name, n); break;
    case 'J': read_j_line(name, n); break;
    case 'Z':
      if (g_format == SPICE) read_j_line(name, n);
      break;
    case 'M': read_m_line(name, n); break;
    case 'Q': read_q_line(name, n); break;
    case 'T': read_t_line(name, n); break;
    case 'X': read_x_line(name, n); break;
    default: break;  // sources and other elements are not compared
  }
}

bool read_dot_line(std::string& buf, int n) {
  const std::string cmd = buf;
  if (cmd == ".SUBCKT" || cmd == ".MACRO") read_subckt_line(buf, n);
  else if (cmd == ".ENDS" || cmd == ".EOM") parse_ends_command();
  else if (cmd == ".PARAM") parse_param_command(buf, n);
  else if (cmd == ".GLOBAL") parse_global_command(buf, n);
  else if (cmd == ".INC" || cmd == ".INCLUDE") parse_include_command(buf);
  else if (cmd == ".END") {
    end_input_file();
    return true;
  } else if (cmd == ".EXTERNAL" && g_format != CDL)
    parse_external_command(buf, n);
  return false;
}
}  // namespace

void read_schematic_netlist(const std::string& file, int format) {
  g_format = format;
  LexState& L = lex();
  L.format = format;
  uint16_t base_classes[256];
  std::memcpy(base_classes, L.cls, sizeof base_classes);
  FILE* f = open_input_file(file);
  L.fp = f;
  L.file_name = file;
  L.phys = 0;
  L.stack.clear();
  if (ctl().first_line_comment) {
    int ch, count = 0;
    while ((ch = std::getc(f)) != EOF && ch != '\n') ++count;
    if (ch == EOF && count == 0)
      fatal_error("^<<%s>> is empty. Cannot pars schematic file.", file.c_str());
    L.phys = 1;
  }
  L.fresh = true;
  g_last_model = LastModel{};
  g_last_model.on = true;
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
      int n = count_line_fields() - 1;
      next_token(buf);
      if (buf.empty()) continue;
      if (buf[0] == '*') dispatch_star_command(buf, n);
      else if (buf[0] == '.') {
        bool was_main = include_depth() == 0;
        if (read_dot_line(buf, n) && was_main) {
          main_closed = true;
          break;
        }
      } else read_element_line(buf, n);
    } catch (const LineAbort&) {
      std::memcpy(L.cls, base_classes, sizeof base_classes);
    }
  }
  // The end-of-netlist checks run whether or not the file had an .END line.
  if (!main_closed) end_input_file();
  // The filter's room goes back; it is made again from the table if asked.
  g_device_names = DeviceNameFilter{};
  g_last_model = LastModel{};
}

bool read_dialect_dot_line(std::string& buf, int n, int format) {
  g_format = format;
  lex().format = format;
  return read_dot_line(buf, n);
}

void read_dialect_element_line(std::string& buf, int n, int format) {
  g_format = format;
  lex().format = format;
  read_element_line(buf, n);
}

void parse_schematic_netlist(const std::string& file) {
  int format = ctl().format[db().current];
  db().format[db().current] = format;
  set_char_classes_for_format(format);
  read_schematic_netlist(file, format);
  check_undefined_subckts(db().block.subckts);
}

// ---------------------------------------------------------------- binding

void check_xcard_arguments(SubcktRecord* calling, DeviceRecord* xcard) {
  SubcktRecord* t = xcard->call->called;
  if (xcard->call->pin_count != t->pin_count)
    fatal_error(
        "^FATAL ERROR :Inconsistent number of arguments\nNumber of arguments in xcard "
        "<<%s>>[= %d] defined in subckt <<%s>>\nand the number of arguments in subckt "
        "<<%s>>[= %d] are different.\nCannot run ZOV.",
        xcard->name, int(xcard->call->pin_count), calling->name, t->name, int(t->pin_count));
}

void bind_xcard_parameters(SubcktRecord* s, SubcktRecord* calling, DeviceRecord* xcard,
                           double multiplier) {
  bool hspice = db().format[db().current] == HSPICE;
  SubcktCall* call = xcard->call;
  for_each_entry<ParamRecord>(s->parameters, [](ParamRecord* p) { p->value = p->default_value; });
  int declared = 0, passed = 0;
  bool only_m = true;
  for_each_entry<ParamRecord>(s->parameters, [&](ParamRecord*) { ++declared; });
  for_each_entry<ParamRecord>(call->parameters, [&](ParamRecord* p) {
    ++passed;
    if (std::strcmp(p->name, "M") != 0) only_m = false;
  });
  if (declared == 0 && passed > 0 && !(hspice && passed == 1 && only_m))
    fatal_error("^Xcard <<%s>> has passed arguments.\nBut the subckt <<%s>> has no arguments",
                xcard->name, s->name);
  call->multiplier = 0;
  for_each_entry<ParamRecord>(call->parameters, [&](ParamRecord* p) {
    double v;
    if (p->kind == 1) v = p->ref ? p->ref->value : 0;
    else if (p->kind == 2) v = evaluate_expression(p->expression, calling, db().saved[db().current].params);
    else v = p->value;
    ParamRecord* target = static_cast<ParamRecord*>(lookup_name(s->parameters, p->name));
    if (target) {
      target->value = v;
      if (!std::strcmp(p->name, "M")) call->multiplier = v * multiplier;
      return;
    }
    if (!(hspice && !std::strcmp(p->name, "M")))
      fatal_error(
          "^Parameter <<%s>> in the argument list of Xcard <<%s>> is not\ndeclared in the "
          "argument list of subckt <<%s>>.",
          p->name, xcard->name, s->name);
    // The resolved M goes beside the passed value, so that a second
    // instance of the calling subckt does not multiply it again.
    call->multiplier = v * multiplier;
  });
}

}  // namespace zov
