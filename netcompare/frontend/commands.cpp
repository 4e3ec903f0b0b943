// Dot and star commands of the SPICE dialects, and the element-line routines
// that every dialect shares: pins, the terminal look-ahead and value fields.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/lexer.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/readers.h"

namespace zov {

namespace {
// Sets or clears the blank bit of '=' in the lexer's shared class table, so that "A = B" reads as
// the two tokens A and B. The change outlasts the call, so the callers here declare a ClassSave
// before making it.
void eq_blank(bool on) {
  uint16_t& c = lex().cls[static_cast<unsigned char>('=')];
  if (on) c |= CC_BLANK;
  else c &= uint16_t(~CC_BLANK);
}

int netlist_format() { return db().format[db().current]; }

bool opener(char c) { return lex().cls[static_cast<unsigned char>(c)] & CC_OPEN; }

void store_statement(const char* kind) {
  LexState& L = lex();
  append_statement(kind, L.line, L.line_number, L.file_name);
}

// Runs parallel to kStarTypeCodes: the word at an index has its code at the same index, so "CAP"
// at index 10 is type 18. An entry added to one array must be added at the same place in the
// other.
const char* kStarTypes[] = {"PMOS", "NMOS", "PJF", "NJF", "PNP", "NPN", "LPNP", "LNPN",
                            "GASFET", "D", "CAP", "IND", "RES", "PCAP", "PRES"};
const int kStarTypeCodes[] = {7, 6, 3, 2, 9, 8, 11, 10, 0, 16, 18, 22, 20, 25, 27};

// One YES/NO option of a model card. The bits may hold several flags: YES sets the whole mask and
// NO clears it.
struct Switch {
  const char* word;
  uint32_t bits;
};
// BASE_NET is a second spelling of GATE_NET with the same flag. The group words at the end carry
// literal masks, not sums of MF_ names, so a changed MF_ value does not reach them by itself.
const Switch kSwitches[] = {
    {"SWAP", MF_SWAP},         {"SMERGE", MF_SMERGE},      {"PMERGE", MF_PMERGE},
    {"DSIZE", MF_DSIZE},       {"SERIES", MF_SERIES},      {"PARALLEL", MF_PARALLEL},
    {"MODEL", MF_MODEL},       {"PARAM", MF_PARAM},        {"OPEN", MF_OPEN},
    {"ONE_CNCT", MF_ONE_CNCT}, {"SHRT", MF_SHRT},          {"TWO_CNCT", MF_TWO_CNCT},
    {"DMODEL", MF_DMODEL},     {"CHAIN", MF_CHAIN},        {"DCHAIN", MF_DCHAIN},
    {"GATE_NET", MF_GATE_NET}, {"BASE_NET", MF_GATE_NET},  {"SD_NET", MF_SD_NET},
    {"DCOLLAPSE", MF_DCOLLAPSE}, {"ALL", 0x4781ffe},       {"ALLMERGE", 0x18100e},
    {"ALLCOLLAPSE", 0x4000030}, {"ALLMATCH", 0xc0},        {"ALLFILTER", 0x600f00},
};

// Reads a model card with the cursor just past the command word. The flags are built in three
// layers whose order matters: the defaults of the device type, then the options as they come on
// the line, then the rules of the type, which override both.
void parse_model_card(std::string& buf, int n) {
  if (n < 2) abort_line_with_message("Syntax error.Specify <model name> and <device type>");
  ClassSave save;
  // With '=' blank, "L = 2" and "L 2" give the same tokens, and the loop below can read plain
  // keyword and value pairs.
  eq_blank(true);
  next_token(buf);
  std::string name = buf;
  DbState& D = db();
  // Inside a subckt the name is checked against that subckt's own models alone, so it may repeat a
  // model of the enclosing block; find_model then prefers the inner one.
  NameTable& table = D.current_subckt ? D.current_subckt->models : D.block.models;
  if (lookup_name(table, name))
    abort_line_with_message(D.current_subckt ? "Multiple defintion." : "Multiple definition.");
  next_token(buf);
  // Not found must be negative, since 0 is a valid code (GASFET).
  int type = -1;
  for (size_t i = 0; i < sizeof kStarTypeCodes / sizeof kStarTypeCodes[0]; ++i)
    if (buf == kStarTypes[i]) type = kStarTypeCodes[i];
  if (type < 0) abort_line_with_message("Not a valid device type.");
  ModelRecord* m = new_model(table, name.c_str());
  m->type_keyword = store_name(buf.c_str());
  m->device_type = int16_t(type);
  m->flags = ctl().types[type].flags;
  bool cap = type == 18 || type == 25, res = type == 20 || type == 27;
  while (!at_line_end()) {
    next_token(buf);
    // The key is copied because value() reads the next token into the same buffer.
    std::string key = buf;
    auto value = [&]() {
      next_token(buf);
      return float(evaluate_parameter_token(buf));
    };
    if (key == "L") m->L = value();
    else if (key == "W") m->W = value();
    else if (key == "M") m->M = value();
    else if (key == "AREA") m->AREA = value();
    else if (key == "VALUE") m->VALUE = value();
    else if (key == "LOFFSET") m->LOFFSET = value();
    else if (key == "WOFFSET") m->WOFFSET = value();
    else if (key == "LTLR" || key == "AREATLR") {
      // Each call of value() consumes a token, so the result is kept and not asked for twice.
      float v = value();
      // A tolerance of zero is replaced by 0.0005. LTLR and AREATLR write the same field, so the
      // later one on the card sets the value, and MF_AREATLR records that the area form was given.
      m->tolerance1 = v == 0 ? 0.0005f : v;
      if (key == "AREATLR") m->flags |= MF_AREATLR;
    } else if (key == "WTLR" || key == "VALUETLR") {
      float v = value();
      m->tolerance2 = v == 0 ? 0.0005f : v;
      if (key == "VALUETLR") m->flags |= MF_VALUETLR;
    } else if (key == "C_PERIMETER" || key == "C_AREA") {
      // Capacitors and resistors share the two fields written here and in the next branch. The
      // type checks keep a capacitor value from being stored in a resistor model, and the other
      // way round.
      if (!cap) abort_line_with_message("Not valid for this device type.");
      float v = value();
      if (key == "C_PERIMETER") { m->c_perimeter_or_r_contact = v; m->flags |= MF_C_PERIMETER; }
      else { m->c_area_or_ohms = v; m->flags |= MF_C_AREA; }
    } else if (key == "R_CONTACT" || key == "OHMS_PER_SQUARE") {
      if (!res) abort_line_with_message("Not valid for this device type.");
      float v = value();
      if (key == "R_CONTACT") { m->c_perimeter_or_r_contact = v; m->flags |= MF_R_CONTACT; }
      else { m->c_area_or_ohms = v; m->flags |= MF_OHMS_PER_SQUARE; }
    } else if (key == "BULK") {
      next_token(buf);
      m->bulk = store_name(buf.c_str());
    } else {
      const Switch* sw = nullptr;
      for (const Switch& s : kSwitches)
        if (key == s.word) sw = &s;
      if (!sw) abort_line_with_message("Invalid string. Not part of *.SCHMODEL declaration.");
      next_token(buf);
      // Options take effect in line order: ALL = NO followed by SWAP = YES clears the group first
      // and then sets the swap bit again, while the reverse order lets ALL have the last word on
      // the bits in its mask.
      if (buf == "YES") m->flags |= sw->bits;
      else if (buf == "NO") m->flags &= ~sw->bits;
      else abort_line_with_message("Expected reply is either <<YES>> or <<NO>>");
    }
  }
  // These rules run after the options and so win over them: a PMOS card (type 7) with SWAP = NO
  // still ends with the swap bit set, and a D card (type 16) with SWAP = YES ends with it clear.
  if (type == 6 || type == 7 || type == 22 || type == 20 || type == 27) m->flags |= MF_SWAP;
  if (type == 8 || type == 9 || type == 16 || type == 24) m->flags &= ~uint32_t(MF_SWAP);
  // The two capacitor values must come together or not at all. The flags are tested, not the
  // numbers, so a value given as 0 counts as given.
  if (cap) {
    bool a = m->flags & MF_C_AREA, p = m->flags & MF_C_PERIMETER;
    if (a && !p) abort_line_with_message("C_PERIMETER value should be given.");
    if (p && !a) abort_line_with_message("C_AREA value should be given.");
  }
  if (res) {
    bool o = m->flags & MF_OHMS_PER_SQUARE, r = m->flags & MF_R_CONTACT;
    if (o && !r) abort_line_with_message("R_CONTACT value should be given.");
    if (r && !o) abort_line_with_message("OHMS_PER_SQUARE value should be given.");
  }
  // For these types the DMODEL bit is dropped even if the card said DMODEL = YES or set it through
  // a group word.
  if (type == 0 || type == 2 || type == 3 || (type >= 6 && type <= 11) || type == 16)
    m->flags &= ~uint32_t(MF_DMODEL);
}

void refuse_in_subckt(const char* command) {
  if (db().current_subckt) fatal_error("%s command not allowed within a subckt", command);
}

// Checks a command line and stores it whole under the given kind; the words read here serve the
// checks and are not kept. The minimum includes the command word, so *.VIRTUAL with its two nets
// needs 3.
void statement_command(std::string& buf, const char* command, int minimum, const char* syntax,
                       const char* kind) {
  refuse_in_subckt(command);
  int words = count_line_words();
  if (words < minimum) abort_line_with_message("%s", syntax);
  next_word(buf);  // the command word
  if (!std::strcmp(kind, "PINS")) {
    while (!at_line_end()) {
      next_word(buf);
      std::string name = buf;
      // Works on a local copy, so the stored line keeps its names as written.
      strip_pad_suffix(name);
    }
  } else if (!std::strcmp(kind, "EXTERNAL2") && words >= 3) {
    // The first read passes the net name, the second brings the pin type. The type is optional:
    // "*.EXTERNAL A" has two words and never gets here.
    next_word(buf);
    next_word(buf);
    if (buf != "INPUT" && buf != "OUTPUT" && buf != "BIDIRECTIONAL" && buf != "POWER" &&
        buf != "GROUND" && buf != "CLOCK")
      abort_line_with_message(
          "Expected \"INPUT\",\"OUTPUT\",\"BIDIRECTIONAL\",\"POWER\",\"GROUND\" or \"CLOCK\".");
  }
  store_statement(kind);
}

// Checks that the first name is a known model and the second is free, then stores the line. No
// model record changes here.
void parse_rename_command(std::string& buf) {
  refuse_in_subckt("*.RENAME");
  ClassSave save;
  // Must come before the words are counted: "A = B" has to count as two words after the command
  // for the total to be 3.
  eq_blank(true);
  if (count_line_words() != 3)
    abort_line_with_message("Syntax error. *.RENAME <model name> = <model name>.");
  next_word(buf);
  next_token(buf);
  if (!lookup_name(db().block.models, buf))
    abort_line_with_message(
        "Model never defined.\nModel should be defined before using in *.RENAME command.");
  next_token(buf);
  if (lookup_name(db().block.models, buf))
    abort_line_with_message(
        "Model already defined.\nThis model name cannot be used in *.RENAME command.");
  store_statement("RENAME");
}

// Takes the names in the opposite order to *.RENAME: the first is the new name, the second the
// existing model. The new model is made at once as a copy, so later changes to the old record do
// not reach it.
void parse_alias_command(std::string& buf) {
  refuse_in_subckt("*.ALIAS");
  ClassSave save;
  eq_blank(true);
  if (count_line_words() != 3)
    abort_line_with_message("Syntax error. *.ALIAS <model name> = <model name>.");
  next_word(buf);
  next_token(buf);
  // Saved because the buffer is reused for the second name.
  std::string fresh = buf;
  NameTable& models = db().block.models;
  if (lookup_name(models, fresh)) abort_line_with_message("Multiple definition.");
  next_token(buf);
  ModelRecord* old = static_cast<ModelRecord*>(lookup_name(models, buf));
  if (!old)
    abort_line_with_message(
        "Model never defined.\nModel should be defined before using in *.ALIAS command.");
  ModelRecord* m = new_model(models, fresh.c_str());
  // From here the record is copied field by field; a field added to ModelRecord must be added here
  // as well or an alias will lack it. The two strings may be null and are stored again only when
  // present.
  m->type_keyword = old->type_keyword ? store_name(old->type_keyword) : nullptr;
  m->bulk = old->bulk ? store_name(old->bulk) : nullptr;
  m->device_type = old->device_type;
  m->instances_before = old->instances_before;
  m->instances_after = old->instances_after;
  m->flags = old->flags;
  m->spare = old->spare;
  m->L = old->L; m->W = old->W; m->M = old->M; m->AREA = old->AREA;
  m->PERIMETER = old->PERIMETER; m->VALUE = old->VALUE; m->BENDS_CR = old->BENDS_CR;
  m->c_perimeter_or_r_contact = old->c_perimeter_or_r_contact;
  m->c_area_or_ohms = old->c_area_or_ohms;
  m->tolerance1 = old->tolerance1; m->tolerance2 = old->tolerance2;
  m->LOFFSET = old->LOFFSET; m->WOFFSET = old->WOFFSET;
}

// Works out the file name, writes it back into the current line and lets parse_include_command
// read it from there, so that both commands open files the same way.
void parse_schematic_command(std::string& buf) {
  next_word(buf);  // *.SCHEMATIC
  // The position just past the command word: the name is written from here, and reading resumes
  // here.
  size_t start = lex().cur;
  next_file_name(buf);
  if (buf.empty()) abort_line_with_message("Missing schematic netlist file name.");
  std::string name = buf;
  // A name without a dot gets the extension: "top" becomes "top.cir". A name ending in a dot, such
  // as "top.", gets none and loses the dot below, which is how a file without extension can be
  // named.
  if (name.find('.') == std::string::npos) name += ".cir";
  // A file name set in the options for the current netlist replaces the one on the line, but the
  // line must still carry a name to get this far.
  const auto& opt = run().opt.schematic_file[db().current];
  if (opt) {
    name = *opt;
    if (name.find('.') == std::string::npos) name += ".cir";
  }
  if (!name.empty() && name.back() == '.') name.pop_back();
  LexState& L = lex();
  // Keeps the command word and puts a blank before the name, so that reading from start skips the
  // blank and finds the name as the next field.
  L.line = L.line.substr(0, start) + " " + name;
  L.cur = start;
  parse_include_command(buf);
}
}  // namespace

// Models of the current subckt hide those of the block with the same name. Returns null when
// neither table has it.
ModelRecord* find_model(const std::string& name) {
  DbState& D = db();
  if (D.current_subckt)
    if (auto* m = static_cast<ModelRecord*>(lookup_name(D.current_subckt->models, name))) return m;
  return static_cast<ModelRecord*>(lookup_name(D.block.models, name));
}

// Expects the command word in buf and goes back to the start of the line, so each handler passes
// over the command word itself before reading its arguments.
void dispatch_star_command(std::string& buf, int n) {
  std::string word = buf;
  LexState& L = lex();
  L.cur = 0;
  if (word == "*.TAVOMODEL" || word == "*.SCHMODEL") {
    next_token(buf);
    parse_model_card(buf, n);
  } else if (word == "*.NO_COLLAPSE") {
    statement_command(buf, "*.NO_COLLAPSE", 2, "Syntax error. *.NO_COLLAPSE <net name> <...>.", "NOC");
  } else if (word == "*.PINS") {
    statement_command(buf, "*.PINS", 2, "Syntax error. *.PINS <net name> <...>.", "PINS");
  } else if (word == "*.VIRTUAL") {
    statement_command(buf, "*.VIRTUAL", 3, "Syntax error. *.VIRTUAL <net name> <net name> <...>.",
                      "VIRTUAL");
  } else if (word == "*.POWER_NET") {
    statement_command(buf, "*.POWER_NET", 2, "Syntax error. *.POWER_NET <net name> <...>.", "POWER");
  } else if (word == "*.GROUND_NET") {
    statement_command(buf, "*.GROUND_NET", 2, "Syntax error. *.GROUND_NET <net name> <...>.",
                      "GROUND");
  } else if (word == "*.EXTERNAL") {
    statement_command(buf, "*.EXTERNAL", 2, "Syntax error. *.EXTERNAL <net name> [<pin type>].",
                      "EXTERNAL2");
  } else if (word == "*.SCHEMATIC") {
    parse_schematic_command(buf);
  } else if (word == "*.GLOBAL") {
    // Counting the words puts the cursor back on the command word, which
    // must be passed over before the net names.
    int n = count_line_words() - 1;
    next_token(buf);
    parse_global_command(buf, n);
  } else if (word == "*.ALIAS") {
    parse_alias_command(buf);
  } else if (word == "*.RENAME") {
    parse_rename_command(buf);
  }
  // *.SWAP, *.EQUIV and unknown star commands are accepted and ignored.
}

namespace {
// The nets of the circuit being read by a second, well-spread hash with
// open addressing: the table's own chains grow long in a large circuit, and
// every pin of every device looks its net up.  Made again from the table
// whenever the table was changed behind it.
struct NetIndex {
  // Table address and entry count together tell whether the index still matches. The count starts
  // at -1, which no table has.
  const NameTable* table = nullptr;
  int32_t count = -1;
  // The size is zero or a power of two, so that a hash can be masked to a slot. A null record
  // marks a free slot.
  std::vector<std::pair<uint64_t, NetRecord*>, HugePageAllocator<std::pair<uint64_t, NetRecord*>>> slots;
  size_t used = 0;

  // Xors in a byte, then multiplies, for each character. The last step folds high bits into the
  // low ones, because only the low bits choose the slot. prefetch_net_slot repeats this
  // calculation on raw text and must be changed along with it.
  static uint64_t mix(const char* p) {
    uint64_t h = 1469598103934665603ull;
    for (; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    return h ^ (h >> 31);
  }
  // Steps to the next slot until a free one turns up. It does not look for an equal name, so the
  // caller must know the net is new, and grow must have left room or the search would not end.
  void put(uint64_t h, NetRecord* n) {
    size_t m = slots.size() - 1;
    size_t i = size_t(h) & m;
    while (slots[i].second) i = (i + 1) & m;
    slots[i] = {h, n};
    ++used;
  }
  // Keeps the table at most half full: 512 nets fit in 1024 slots, 513 need 2048. Short probe runs
  // and the free slot that ends every search depend on this.
  void grow(size_t want) {
    size_t size = 1024;
    while (size < 2 * want) size *= 2;
    if (size <= slots.size()) return;
    decltype(slots) old;
    old.swap(slots);
    slots.assign(size, {0, nullptr});
    // Reset because put counts each entry again. The stored hashes are reused, so no name is read
    // while growing.
    used = 0;
    for (const auto& e : old)
      if (e.second) put(e.first, e.second);
  }
  // Rebuilds the index when the table or its entry count differs from the last time. A change that
  // keeps both goes unnoticed, so code that alters a table in such a way must call release.
  void sync(const NameTable& t) {
    if (&t == table && t.entry_count == count) return;
    // Emptying first makes grow allocate fresh slots and keeps old entries from being carried
    // over.
    slots.clear();
    used = 0;
    grow(size_t(t.entry_count) + 1);
    for_each_entry<NetRecord>(t, [this](NetRecord* n) { put(mix(n->name), n); });
    table = &t;
    count = t.entry_count;
  }
  // Names are compared only when the full hashes agree. A free slot ends the search, which is
  // valid because entries are never removed one by one.
  NetRecord* find(const NameTable& t, const char* name, uint64_t h) {
    sync(t);
    size_t m = slots.size() - 1;
    for (size_t i = size_t(h) & m; slots[i].second; i = (i + 1) & m)
      if (slots[i].first == h && std::strcmp(slots[i].second->name, name) == 0) return slots[i].second;
    return nullptr;
  }
  // Call after the net has been added to its table: the count must be exactly one above the one
  // remembered, 6 after 5. Anything else means other changes took place, and the index is marked
  // stale for the next find to rebuild.
  void entered(const NameTable& t, NetRecord* n, uint64_t h) {
    if (&t != table || t.entry_count != count + 1) {
      table = nullptr;
      return;
    }
    count = t.entry_count;
    grow(used + 1);
    put(h, n);
  }
  // Starts loading what a search for each name will read: its slot, and
  // when the slot already holds a net, that net's record and first
  // connection, so that the misses of a line's pins overlap.  Looks only;
  // an index out of step with its table is left alone.
  bool in_step(const NameTable& t) const { return &t == table && t.entry_count == count; }
  // An index of a few nets stays in the cache: loading ahead would only
  // cost its work.
  bool worth_loading_ahead(const NameTable& t) const {
    // The step check comes first and also guarantees that the slots exist, which the prefetch
    // routines rely on when they compute size() - 1.
    return in_step(t) && slots.size() >= kLoadAheadSlots;
  }
  // 65536 slots of 16 bytes with 8-byte pointers, or 1 MiB. By the doubling rule in grow, this
  // size is reached when room for 16385 nets is asked for.
  static constexpr size_t kLoadAheadSlots = size_t(1) << 16;
  // These two are inlined always: a call that only reads and starts loads
  // may be dropped by the compiler.
  [[gnu::always_inline]] void prefetch_slots(const uint64_t* h, int n) const {
    size_t m = slots.size() - 1;
    for (int i = 0; i < n; ++i) __builtin_prefetch(&slots[size_t(h[i]) & m]);
  }
  // Two passes on purpose: the first starts loading the records, the second reads them to find
  // their connections. In one pass, each read would wait for its own record before the next load
  // could start. Names past the eighth are left out.
  [[gnu::always_inline]] void prefetch_records(const uint64_t* h, int n) const {
    size_t m = slots.size() - 1;
    NetRecord* found[8] = {};
    for (int i = 0; i < n && i < 8; ++i) {
      for (size_t k = size_t(h[i]) & m; slots[k].second; k = (k + 1) & m)
        if (slots[k].first == h[i]) {
          found[i] = slots[k].second;
          __builtin_prefetch(found[i]);
          break;
        }
    }
    for (int i = 0; i < n && i < 8; ++i)
      if (found[i] && found[i]->connections) __builtin_prefetch(found[i]->connections);
  }
  void release() {
    table = nullptr;
    count = -1;
    slots = {};
    used = 0;
  }
};
NetIndex g_net_index;

// The global nets' names by one bit (of 64) of the index's hash each: a
// name whose bit is clear is no global net's and is not looked for among
// them.  Made again whenever the table of global nets was changed behind
// it, and let go with the index.
struct GlobalNames {
  // The bucket array is compared as well as address and count, so a table that was given new
  // buckets also causes the bits to be made again.
  const NameTable* table = nullptr;
  EntryHeader** buckets = nullptr;
  int32_t count = -1;
  uint64_t bits = 0;
  static uint64_t bit(uint64_t h) { return uint64_t(1) << (h & 63); }
  // False is certain; true means only that some global net shares the bit, so the caller must
  // still look the name up. Hashes ending in the same six bits, such as 3 and 67, share bit 3.
  bool may_hold(const NameTable& t, uint64_t h) {
    if (&t != table || t.buckets != buckets || t.entry_count != count) {
      bits = 0;
      for_each_entry<EntryHeader>(t, [this](EntryHeader* e) { bits |= bit(NetIndex::mix(e->name)); });
      table = &t;
      buckets = t.buckets;
      count = t.entry_count;
    }
    return bits & bit(h);
  }
  void release() { *this = GlobalNames{}; }
};
GlobalNames g_global_names;
}  // namespace

// n counts the words after the command: the subckt name and its pins, so "INV A Y" gives 3 and two
// pins. Both lookup caches are dropped because the nets now go to another table.
void parse_subckt_command(std::string& buf, int n) {
  g_net_index.release();
  g_global_names.release();
  DbState& D = db();
  int cur = D.current;
  if (D.first_subckt[cur]) {
    D.first_subckt[cur] = false;
    // Done before the pins are read, so that GND is already global and is refused as a pin name.
    // The implicit mark lets one later .GLOBAL line declare it openly.
    if (!lookup_name(D.block.nets, "GND")) new_net(D.block.nets, "GND", NET_GLOBAL | NET_IMPLICIT_GLOBAL);
  }
  if (D.current_subckt) fatal_error("Nested .SUBCKT commands.NO .ENDS for first subckt.");
  if (n <= 0) fatal_error("Missing name for .SUBCKT");
  next_token(buf);
  SubcktRecord* s = static_cast<SubcktRecord*>(lookup_name(D.block.subckts, buf));
  int pins = n - 1;
  if (!s) {
    s = new_subckt(D.block.subckts, buf.c_str(), pins);
  } else {
    // The field holds the line number of the definition, so nonzero means defined. A record may
    // exist without being defined, and is then completed here.
    if (s->defined) fatal_error("This SUBCKT was already defined.Duplicate definition.");
    if (s->pin_count != pins) {
      // A new array is needed only for more pins than before. Nothing is copied over, since the
      // loop below fills every entry.
      if (pins > s->pin_count)
        s->pins = static_cast<NetRecord**>(arena_alloc(sizeof(NetRecord*) * size_t(pins)));
      s->pin_count = pins;
    }
  }
  s->defined = lex().line_number;
  D.current_subckt = s;
  bool pspice = netlist_format() == 2;
  for (int i = 0; i < pins; ++i) {
    next_token(buf);
    std::string name = normalize_node_name(buf);
    // In format 2 a name starting with "$G_" is global without any declaration, so it is refused
    // even when the block has no such net yet.
    if ((pspice && name.rfind("$G_", 0) == 0) || lookup_name(D.block.nets, name))
      abort_line_with_message("Global node not allowed as subcircuit argument.");
    // Compared after normalizing, so two spellings of one node count as duplicates too.
    if (lookup_name(s->nets, name)) abort_line_with_message("Duplicate node names not allowed.");
    s->pins[i] = new_net(s->nets, name.c_str(), NET_PIN);
    s->pins[i]->pin_index = i;
  }
}

// Closes the current subckt: its tables are resized now that reading it is over, the caches over
// its nets are dropped, and clearing current_subckt allows block-level commands again.
void parse_ends_command() {
  DbState& D = db();
  SubcktRecord* s = D.current_subckt;
  if (!s) fatal_error("No .SUBCKT command for the .ENDS.");
  resize_name_table(s->parameters, 1);
  resize_name_table(s->models, 1);
  resize_name_table(s->object_texts, 1);
  resize_name_table(s->labels, 1);
  resize_name_table(s->devices, 1);
  resize_name_table(s->nets, 1);
  g_net_index.release();
  g_global_names.release();
  D.current_subckt = nullptr;
}

void parse_external_command(std::string& buf, int n) {
  DbState& D = db();
  if (!D.current_subckt) abort_line_with_message(".EXTERNAL command not allowed outside a subckt.");
  if (n < 2) abort_line_with_message("Syntax error. .EXTERNAL <pin type> <net name>.");
  next_token(buf);
  if (buf != "INPUT" && buf != "OUTPUT" && buf != "BIDIRECTIONAL")
    abort_line_with_message("Expected \"INPUT\",\"OUTPUT\" or \"BIDIRECTIONAL\".");
  // The list lives in the subckt current at the netlist's first .EXTERNAL.
  SubcktRecord* holder = D.current_subckt;
  // After the first .EXTERNAL has chosen a subckt, later lines go to that same one, even when they
  // stand in another subckt. With no earlier line the current subckt is kept.
  for_each_entry<SubcktRecord>(D.block.subckts, [&](SubcktRecord* s) {
    if (lookup_name(s->statements, "EXTERNAL")) holder = s;
  });
  LexState& L = lex();
  // The whole line is stored; the net name on it is not looked up here.
  append_statement("EXTERNAL", L.line, L.line_number, L.file_name, &holder->statements);
}

// Call right after reading the field, since tok_start is taken as its position. With evaluate set,
// the result is a number and into may be null. Without it, into is required and its kind says what
// was stored: 0 a value, 1 a reference to a subckt parameter, 2 a parsed expression.
double read_parameter_value(const std::string& field, SubcktRecord* subckt, bool evaluate,
                            ParamRecord* into) {
  LexState& L = lex();
  size_t offset = L.tok_start;
  std::string t = field;
  if (field.empty()) abort_line_with_message("Error evaluating numeric token.");
  unsigned char c0 = static_cast<unsigned char>(field[0]);
  if (opener(field[0])) {
    // Drops the enclosing pair and moves the offset along: "(A+B)" at position 10 becomes "A+B" at
    // 11, so the offset still matches the text in the line.
    t = field.size() >= 2 ? field.substr(1, field.size() - 2) : "";
    ++offset;
  } else if (!std::isalpha(c0)) {
    double v = parse_number(field, false);
    if (into) into->kind = 0, into->value = v;
    return v;
  }
  DbState& D = db();
  bool pspice = netlist_format() == 2;
  auto global = [&]() { return static_cast<ParamRecord*>(lookup_name(D.block.params, t)); };
  auto local = [&]() {
    return subckt ? static_cast<ParamRecord*>(lookup_name(subckt->parameters, t)) : nullptr;
  };
  if (evaluate) {
    // A field that is just the name of a global parameter is answered directly, without parsing an
    // expression.
    if (ParamRecord* g = global()) {
      if (into) into->kind = 0, into->value = g->value;
      return g->value;
    }
    ParsedExpression* e = parse_param_expression(t, offset);
    double v = evaluate_expression(e, subckt, D.block.params);
    if (into) into->kind = 0, into->value = v;
    return v;
  }
  // Passed parameters of an X line: kept unevaluated.
  ParamRecord* first = pspice ? local() : global();
  // The search order depends on the dialect. If W exists in both tables, format 2 finds the
  // subckt's parameter and keeps a reference to it, while the other formats find the global one
  // and copy its value.
  ParamRecord* second = pspice ? global() : local();
  auto take = [&](ParamRecord* p, bool is_local) {
    if (is_local) {
      into->kind = 1;
      into->ref = p;
    } else {
      into->kind = 0;
      into->value = p->value;
    }
  };
  // The second argument tells take which table the record came from: first is local exactly in
  // format 2, and second is local in the others.
  if (first) take(first, pspice);
  else if (second) take(second, !pspice);
  else {
    into->kind = 2;
    into->expression = parse_param_expression(t, offset);
  }
  // Only a placeholder: in this mode the result is in into.
  return 0;
}

// Reads name and value pairs and evaluates each at once. A parameter is entered before the next
// pair is read, so in "A=2 B=(A*3)" the second finds A and becomes 6.
void parse_param_command(std::string& buf, int) {
  DbState& D = db();
  if (D.current_subckt) fatal_error(".PARAM command not allowed within a subckt");
  ClassSave save;
  eq_blank(true);
  while (!at_line_end()) {
    next_token(buf);
    std::string name = buf;
    if (lookup_name(D.block.params, name))
      abort_line_with_message("Duplicate parameter declaration. Variable already declared.");
    // Without this check a last name with no value would send an empty read on to the evaluation.
    if (at_line_end()) abort_line_with_message("Error evaluating numeric token.");
    next_token(buf);
    double v = read_parameter_value(buf, nullptr, true, nullptr);
    ParamRecord* p = new_parameter(D.block.params, name.c_str());
    p->value = p->default_value = v;
  }
}

// Also serves *.GLOBAL. In both cases the cursor must stand past the command word, and n counts
// the net names.
void parse_global_command(std::string& buf, int n) {
  DbState& D = db();
  if (D.current_subckt) fatal_error(".GLOBAL command not allowed within a subckt");
  if (n <= 0) abort_line_with_message("^No global nets declared");
  while (!at_line_end()) {
    next_token(buf);
    std::string name = buf;
    // The pad suffix comes off before normalizing, so the net is entered under its plain name and
    // the suffix survives as flag bits.
    uint32_t pad = strip_pad_suffix(name);
    name = normalize_node_name(name);
    NetRecord* net = static_cast<NetRecord*>(lookup_name(D.block.nets, name));
    if (net) {
      // A net that became global by itself may be declared once: the implicit mark is cleared
      // here, so a second declaration is reported as a duplicate.
      if (!(net->flags & NET_IMPLICIT_GLOBAL)) abort_line_with_message("Duplicate global nodes.");
      net->flags &= ~uint32_t(NET_IMPLICIT_GLOBAL);
      net->flags |= pad;
      continue;
    }
    net = new_net(D.block.nets, name.c_str(), NET_GLOBAL);
    net->flags |= pad;
  }
}

void parse_include_command(std::string& buf) {
  next_file_name_required(buf);
  push_input_file(buf);
}


// Looks among the global nets first, then in the current subckt, and makes a local net if neither
// has the name. A subckt must be open unless the name is global, since its net table is used
// without a check.
NetRecord* find_or_make_net(const std::string& raw, bool) {
  DbState& D = db();
  // Most names are kept as written: only those are copied that change.
  std::string normalized;
  const bool changes = !raw.empty() && (std::isdigit(static_cast<unsigned char>(raw[0])) || raw[0] == '!');
  if (changes) normalized = normalize_node_name(raw);
  const std::string& name = changes ? normalized : raw;
  // In format 2 such a net is made global on first sight. The table's count changes with it, so
  // may_hold renews its bits and the lookup below finds the new net.
  if (netlist_format() == 2 && name.rfind("$G_", 0) == 0 && !lookup_name(D.block.nets, name))
    new_net(D.block.nets, name.c_str(), NET_GLOBAL);
  const uint64_t h = NetIndex::mix(name.c_str());
  if (g_global_names.may_hold(D.block.nets, h))
    if (auto* g = static_cast<NetRecord*>(lookup_name(D.block.nets, name))) return g;
  SubcktRecord* s = D.current_subckt;
  if (NetRecord* n = g_net_index.find(s->nets, name.c_str(), h)) return n;
  NetRecord* n = new_net(s->nets, name.c_str(), NET_LOCAL);
  // Must follow new_net, because entered expects the table's count to have grown already.
  g_net_index.entered(s->nets, n, h);
  return n;
}

namespace {
// The hashes of a line's nodes as the index keys them; false when the nets
// are not looked up through the index (no circuit, or a global name).
uint64_t index_hash(const std::string& raw) {
  // Only names that begin with a digit (and !GND in one dialect) change
  // when normalized.
  if (!raw.empty() && !std::isdigit(static_cast<unsigned char>(raw[0])) && raw[0] != '!')
    return NetIndex::mix(raw.c_str());
  return NetIndex::mix(normalize_node_name(raw).c_str());
}

// The caller's h must have room for n hashes; it is left unfilled when the result is false.
bool index_hashes(const std::string* nodes, uint64_t* h, int n) {
  DbState& D = db();
  SubcktRecord* s = D.current_subckt;
  if (!s || !g_net_index.worth_loading_ahead(s->nets)) return false;
  for (int i = 0; i < n; ++i) h[i] = index_hash(nodes[i]);
  return true;
}
}  // namespace

void prefetch_net_slot(const std::string& node) {
  SubcktRecord* s = db().current_subckt;
  if (!s || !g_net_index.worth_loading_ahead(s->nets)) return;
  uint64_t h = index_hash(node);
  g_net_index.prefetch_slots(&h, 1);
}

// Takes the node as raw text in the line and hashes it in upper case without building a string.
// The result must equal NetIndex::mix of the upper-case name, or the wrong slot would be loaded;
// that would cost time but not change any result.
void prefetch_net_slot(const char* p, size_t n) {
  SubcktRecord* s = db().current_subckt;
  if (n == 0 || !s || !g_net_index.worth_loading_ahead(s->nets)) return;
  // Names that change when normalized take the long way.
  if (std::isdigit(static_cast<unsigned char>(p[0])) || p[0] == '!') {
    std::string node(p, n);
    for (char& ch : node) ch = upper_ascii(ch);
    return prefetch_net_slot(node);
  }
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i)
    h = (h ^ static_cast<unsigned char>(upper_ascii(p[i]))) * 1099511628211ull;
  h ^= h >> 31;
  g_net_index.prefetch_slots(&h, 1);
}

void prefetch_net_records(const std::string* nodes, int count) {
  uint64_t h[8];
  // The hash array holds 8 names. Nodes beyond that are simply not loaded ahead and are still
  // found in the normal way.
  int n = std::min(count, 8);
  if (index_hashes(nodes, h, n)) g_net_index.prefetch_records(h, n);
}

void prefetch_net_records(const std::string& a, const std::string& b) {
  SubcktRecord* s = db().current_subckt;
  if (!s || !g_net_index.worth_loading_ahead(s->nets)) return;
  uint64_t h[2] = {index_hash(a), index_hash(b)};
  g_net_index.prefetch_records(h, 2);
}

void connect_device_pin(DeviceRecord* d, const std::string& node, int pin) {
  NetRecord* net = find_or_make_net(node, true);
  ++net->connection_count;
  add_connection(net, d, pin);
}

// Pins are numbered from 0 in the order of the nodes on the line.
void connect_device_pins(DeviceRecord* d, std::string& buf, int count) {
  for (int i = 0; i < count; ++i) {
    next_token(buf);
    connect_device_pin(d, buf, i);
  }
}

// Looks ahead to see whether an optional extra node stands before the model name, then resets the
// token positions so that the line can be read again from the start. With nodes = 3, "Q1 C B E
// [SUB] MOD" returns 4. The model is handed back only if it names a bulk; otherwise the slot is
// set to null.
int count_device_terminals(ModelRecord** model_slot, int nodes) {
  LexState& L = lex();
  std::string buf;
  reset_token_positions();
  next_token(buf);  // element name
  for (int i = 0; i < nodes; ++i) next_token(buf);
  // Blanks are skipped by hand so that field_start is the exact position of a '['.
  while (L.cur < L.line.size() && (L.cls[static_cast<unsigned char>(L.line[L.cur])] & CC_BLANK))
    ++L.cur;
  size_t field_start = L.cur;
  next_token_as_is(buf);
  int result = nodes;
  // Only a leading digit or '[' marks the extra node. A node name starting with a letter is taken
  // for the model name here.
  if (!buf.empty() && (std::isdigit(static_cast<unsigned char>(buf[0])) || buf[0] == '[')) {
    if (buf[0] == '[') {
      // The brackets are overwritten with blanks in the line itself, so the second reading sees
      // SUB as an ordinary node. The line keeps its length, and positions of later tokens stay
      // valid.
      L.line[field_start] = ' ';
      if (L.tok_end > field_start + 1 && L.line[L.tok_end - 1] == ']') L.line[L.tok_end - 1] = ' ';
    }
    result = nodes + 1;
    next_token(buf);
  }
  // The field may have been read as written, so it is put in upper case before the model is looked
  // up.
  for (char& c : buf) c = char(std::toupper(static_cast<unsigned char>(c)));
  ModelRecord* m = buf.empty() ? nullptr : find_model(buf);
  // An absent model name is no error here; a name that matches no model is.
  if (!buf.empty() && !m) abort_line_model_not_defined("Model referenced but not defined", buf);
  *model_slot = (m && m->bulk) ? m : nullptr;
  reset_token_positions();
  return result;
}

// Stores a length (0), width (1) or value (2) as a number, a reference to a subckt parameter or a
// parsed expression. The index also selects from the flag arrays, so other numbers are not
// allowed. An empty field or a format outside 1 to 4 leaves the device as it is.
void set_device_field(DeviceRecord* d, const std::string& field, int which) {
  int fmt = netlist_format();
  if (fmt < 1 || fmt > 4 || field.empty()) return;
  LexState& L = lex();
  float* target = which == 0 ? &d->length : which == 1 ? &d->width : &d->value;
  void** ref = which == 0 ? &d->length_ref : which == 1 ? &d->width_ref : &d->value_ref;
  static const uint32_t ref_bits[] = {DEV_LENGTH_REF, DEV_WIDTH_REF, DEV_VALUE_REF};
  static const uint32_t expr_bits[] = {DEV_LENGTH_EXPR, DEV_WIDTH_EXPR, DEV_VALUE_EXPR};
  // Clears the marks of an earlier setting, so a field set twice is not read through a stale
  // reference or expression.
  d->flags &= ~(ref_bits[which] | expr_bits[which]);
  size_t offset = L.tok_start;
  unsigned char c0 = static_cast<unsigned char>(field[0]);
  if (!opener(field[0]) && !std::isalpha(c0)) {
    *target = float(parse_number(field, false));
    return;
  }
  std::string t = field;
  if (opener(field[0])) {
    t = field.size() >= 2 ? field.substr(1, field.size() - 2) : "";
    ++offset;
  }
  DbState& D = db();
  SubcktRecord* s = D.current_subckt;
  auto local = [&]() {
    return s ? static_cast<ParamRecord*>(lookup_name(s->parameters, t)) : nullptr;
  };
  auto global = [&]() { return static_cast<ParamRecord*>(lookup_name(D.block.params, t)); };
  // Format 2 prefers the subckt's parameter, the others the global one. A global value is copied
  // now, while a subckt parameter stays a reference. The pointer field is untyped, so the flag set
  // beside it is what tells a parameter from an expression.
  if (fmt == 2) {
    if (ParamRecord* p = local()) {
      *ref = p;
      d->flags |= ref_bits[which];
      return;
    }
    if (ParamRecord* p = global()) {
      *target = float(p->value);
      return;
    }
  } else {
    if (ParamRecord* p = global()) {
      *target = float(p->value);
      return;
    }
    if (ParamRecord* p = local()) {
      *ref = p;
      d->flags |= ref_bits[which];
      return;
    }
  }
  *ref = parse_param_expression(t, offset);
  // Reached when the text names no known parameter: it is kept parsed and is not evaluated here.
  d->flags |= expr_bits[which];
}

}  // namespace zov
