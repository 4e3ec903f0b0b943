// The name-equivalence file: pairs of nets or devices, one of each netlist,
// that the matcher takes as initial matches (forced) or as hints for
// breaking symmetric classes.
#include <cstring>
#include <string>
#include <vector>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/lexer.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/readers.h"
#include "netcompare/frontend/reduce.h"

namespace zov {

namespace {
const char* kSvsSyntax =
    "Syntax error.\nFormat: [+/-] <first schematic net> = <second schematic net>.\n               "
    "      (or)                    \nFormat: [+/-] <first schematic device> = <second schematic "
    "device>.";

struct Side {
  void* object = nullptr;
  bool device = false;
};

// Resolves one schematic name in netlist idx; kind -1 lets the name decide.
Side resolve_schematic(int idx, const std::string& name, int kind) {
  // With kind -1 a net is tried first and a device after it, so a name that is both resolves to
  // the net. Kind 0 looks among nets alone and kind 1 among devices alone. A name that already has
  // an equivalence in this netlist is refused before that, so one name takes part in one pair at
  // most.
  DbState& D = db();
  SubcktRecord* c = D.flat[idx];
  if (auto* e = static_cast<EquivEntry*>(lookup_name(D.equivalences[idx], name)))
    abort_line_with_error("<<%s>> is duplicate equivalence. Prior equivalence is  %s = %s.",
                          name.c_str(), idx == 0 ? e->name : e->other_name,
                          idx == 0 ? e->other_name : e->name);
  Side s;
  NetRecord* n = kind != 1 ? static_cast<NetRecord*>(lookup_name(c->nets, name)) : nullptr;
  DeviceRecord* d = (kind == 1 || (kind == -1 && !n))
                        ? static_cast<DeviceRecord*>(lookup_name(c->devices, name))
                        : nullptr;
  if (n) {
    s.object = n;
  } else if (d) {
    s.object = d;
    s.device = true;
  } else if (kind == -1) {
    abort_line_with_error(
        "<<%s>> doesn't exist in the schematic netlist.\nIf <<%s>> is a net, it doesn't exist "
        "because of\nSERIES merge or collapse operations.\nRepair : Dissable series merge (or) "
        "collapse operations.\nIf <<%s>> is a device, it doesn't exist because "
        "of\nSERIES/PARALLEL merge (or) collapse opeartions.\nRepair : Dissable series/parallel "
        "merge (or) collapse operations.",
        name.c_str(), name.c_str(), name.c_str());
  } else if (kind == 0) {
    abort_line_with_error(
        "<<%s>> doesn't exist in the schematic netlist.\nProbably, because of SERIES merge or "
        "collapse operations.\nRepair : Dissable series merge (or) collapse operations.",
        name.c_str());
  } else {
    abort_line_with_error(
        "<<%s>> doesn't exist in the schematic netlist.\nProbably, because of SERIES/PARALLEL "
        "merge or collapse operations.\nRepair : Dissable series/parallel merge (or) collapse "
        "operations.",
        name.c_str());
  }
  return s;
}

void record_pair(const std::string& left, const std::string& right, bool forced) {
  // Both lookups and the device type comparison come before the first add_entry, so a pair that
  // aborts leaves no half-made entry in either table.
  DbState& D = db();
  D.current = 0;
  Side a = resolve_schematic(0, left, -1);
  D.current = 1;
  // The left side decides what the right side must be: once the left is a net, a right-hand device
  // of that name is not considered.
  Side b = resolve_schematic(1, right, a.device ? 1 : 0);
  if (a.device) {
    auto* da = static_cast<DeviceRecord*>(a.object);
    auto* dbv = static_cast<DeviceRecord*>(b.object);
    if (device_type_of(da) != device_type_of(dbv))
      abort_line_with_error(
          "The device types of <<%s>> and <<%s>> are different.\nCannot make equivalence match.",
          left.c_str(), right.c_str());
  }
  // Bit 0 marks a forced match and bit 1 a pair of devices, so a forced device pair stores 3 and a
  // net pair given as a hint stores 0.
  uint16_t flags = uint16_t((forced ? 1 : 0) | (a.device ? 2 : 0));
  EquivEntry* e0 = add_entry<EquivEntry>(D.equivalences[0], left.c_str());
  EquivEntry* e1 = add_entry<EquivEntry>(D.equivalences[1], right.c_str());
  // Both entries hold the objects in the same order, netlist 0 first, whichever table they are in.
  // The other_name fields, in contrast, are mirrored.
  for (EquivEntry* e : {e0, e1}) {
    e->flags = flags;
    e->first_object = a.object;
    e->second_object = b.object;
  }
  e0->other_name = store_name(right.c_str());
  e1->other_name = store_name(left.c_str());
  int kind = a.device ? 5 : 4;
  LabelRecord* l0 = add_label_text(D.flat[0]->object_texts, left.c_str(), left.c_str(), kind);
  LabelRecord* l1 = add_label_text(D.flat[1]->object_texts, right.c_str(), right.c_str(), kind);
  // Each label points at its partner in the opposite netlist, not at the object it is attached to.
  l0->other = b.object;
  l1->other = a.object;
  if (a.device) {
    static_cast<DeviceRecord*>(a.object)->flags |= DEV_EQUIV;
    static_cast<DeviceRecord*>(b.object)->flags |= DEV_EQUIV;
  } else {
    static_cast<NetRecord*>(a.object)->flags |= NET_EQUIV;
    static_cast<NetRecord*>(b.object)->flags |= NET_EQUIV;
  }
  if (run().debug_level == 7)
    print_to_log("Got equivalence match : %s = %s\n", left.c_str(), right.c_str());
}

void parse_svs_equivalence(std::string& buf) {
  LexState& L = lex();
  // The position of the first '=' is kept because the words alone do not tell on which side of it
  // they stood.
  size_t eq = L.line.find('=');
  std::vector<std::string> words;
  while (!at_line_end()) {
    next_word(buf);
    words.push_back(buf);
  }
  if (eq == std::string::npos || words.size() < 2) abort_line_with_error("%s", kSvsSyntax);
  // Words on each side of the '=' (a leading sign is not a left word).
  set_current_line(L.line);
  // The second walk over the line counts words by side. For "+ A = B" the sign is skipped, A
  // counts as left and B as right.
  int left = 0, right = 0;
  bool sign = false;
  std::string first_word;
  for (size_t i = 0; i < words.size(); ++i) {
    next_word(buf);
    bool before = L.tok_start < eq;
    if (i == 0 && (buf == "+" || buf == "-")) {
      sign = true;
      continue;
    }
    if (before) ++left;
    else ++right;
  }
  if (left != 1 || right != 1) abort_line_with_error("%s", kSvsSyntax);
  bool forced;
  std::string a, b;
  // With one word proven on each side, a signed line has exactly three words and an unsigned one
  // two, which is what the fixed indexes below rely on.
  if (sign) {
    forced = words[0] == "+";
    a = words[1];
    b = words[2];
  } else {
    forced = ctl().equivalences_initial;
    a = words[0];
    b = words[1];
  }
  L.tok_start = 0;
  L.tok_end = L.line.size();
  record_pair(a, b, forced);
}

[[noreturn]] void layout_equivalence_stop() {
  fatal_error("^Equivalences with layout netlists are not available in this build of lvs.");
}
}  // namespace

void read_equivalence_file(const std::string& name) {
  LexState& L = lex();
  FILE* f = open_input_file(name);
  set_equivalence_char_classes();
  begin_input_file(f, name);
  std::string buf;
  int saved_errors = msg().errors;
  for (;;) {
    try {
      const std::string* line = read_joined_line();
      if (!line) break;
      // Tested per line read, so a file without lines passes in a layout comparison too.
      if (ctl().comparison != CMP_SVS) layout_equivalence_stop();
      parse_svs_equivalence(buf);
    } catch (const LineAbort&) {
    }
  }
  db().current = 1;
  if (run().equiv_errors_stop) {
    end_input_file();
  } else {
    // When equivalence errors are not to stop the run, the file is closed by hand and the error
    // count goes back to its value from before the file.
    std::fclose(L.fp);
    L.fp = nullptr;
    msg().errors = saved_errors;
  }
}

void make_label_equivalences() {
  if (ctl().comparison != CMP_SVS) layout_equivalence_stop();
  DbState& D = db();
  bool forced = ctl().equivalences_initial;
  // Names are gathered first and paired afterwards, so nothing is recorded while the net table is
  // being walked.
  std::vector<std::string> names;
  for_each_entry<NetRecord>(D.flat[1]->nets, [&](NetRecord* n) {
    uint32_t k = n->flags & NET_KIND;
    if ((k == NET_GLOBAL || k == NET_PIN) && lookup_name(D.flat[0]->nets, n->name))
      names.push_back(n->name);
  });
  set_current_line("");
  for (const std::string& n : names) {
    try {
      // A name that already has an equivalence on either side aborts here and is passed over, so
      // the earlier pair stands.
      record_pair(n, n, forced);
    } catch (const LineAbort&) {
    }
  }
  D.current = 1;
}

}  // namespace zov
