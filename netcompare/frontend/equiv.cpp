// The name-equivalence file: pairs of nets or devices, one of each netlist,
// that the matcher takes as initial matches (forced) or as hints for
// breaking symmetric classes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/layout.h"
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

const char* kZovSyntax =
    "Syntax error.\nFormat: [+/-] <schematic net> = <layout net>.\n                     (or)    "
    "                \nFormat: [+/-] <schematic device> = <layout device>.";
const char* kLvlSyntax =
    "Syntax error.\nFormat: [+/-] <first layout net> = <second layout net>.\n                     "
    "(or)                    \nFormat: [+/-] <first layout device> = <second layout device>.";

struct Side {
  void* object = nullptr;
  bool device = false;
};

// Resolves one schematic name in netlist idx; kind -1 lets the name decide.
Side resolve_schematic(int idx, const std::string& name, int kind) {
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

// The text record of a schematic object: its own name as its text, holding
// the equivalent object of the other netlist.
LabelRecord* schematic_text(int idx, const std::string& name, bool device) {
  return add_label_text(db().flat[idx]->object_texts, name.c_str(), name.c_str(), device ? 5 : 4);
}

// One side of an equivalence as resolved.
struct Resolved {
  void* object = nullptr;
  bool device = false;
  std::string name;                 // as written (schematic name or label)
  LabelRecord* text = nullptr;      // the object's text record
  LabelRecord* label = nullptr;     // layout: the label's record
};

char shown(char c) { return c ? c : ' '; }

[[noreturn]] void no_such_layout_object(const std::string& label, bool lvl_left) {
  const ControlSettings& C = ctl();
  if (lvl_left)
    abort_line_with_error(
        "<<%s>> doesn't exist in the layout netlist.\nIf <<%s>> is a net, it doesn't exist because "
        "of\n[1]. SERIES merge or collapse operations. (or)\n[2]. device filters.\nRepair :\n[1]. "
        "Dissable SERIES merge or collapse operations. (or)\n[2]. Use '%c' sign in front of layout "
        "label. '%c' sign makes net not to disappear.\nIf <<%s>> is a device, it doesn't exist "
        "because of\n[1]. SERIES/PARALLEL merge or collapse operations. (or)\n[2]. device "
        "filters.\nRepair :\n[1]. Dissable SERIES/PARALLEL merge or collapse operations. (or)\n[2]. "
        "Use '%c' sign in front of layout label. '%c' sign makes device not to disappear.",
        label.c_str(), label.c_str(), shown(C.no_collapse_net_char), shown(C.no_collapse_net_char),
        label.c_str(), shown(C.no_collapse_device_char), shown(C.no_collapse_device_char));
  abort_line_with_error("There is no net in the layout labeled as <<%s>>.", label.c_str());
}

void check_duplicate(int idx, const std::string& name) {
  if (auto* e = static_cast<EquivEntry*>(lookup_name(db().equivalences[idx], name)))
    abort_line_with_error("<<%s>> is duplicate equivalence. Prior equivalence is  %s = %s.",
                          name.c_str(), idx == 0 ? e->name : e->other_name,
                          idx == 0 ? e->other_name : e->name);
}

// A layout label of netlist idx; kind -1 lets the label decide (the first
// name of a layout-versus-layout line), 0 a net, 1 a device.
Resolved resolve_layout_label(int idx, const std::string& label, int kind) {
  DbState& D = db();
  SubcktRecord* c = D.flat[idx];
  check_duplicate(idx, label);
  auto* l = static_cast<LabelRecord*>(lookup_name(c->labels, label));
  if (kind == -1) {
    if (!l || (l->kind != 4 && l->kind != 5)) no_such_layout_object(label, true);
    kind = l->kind == 5 ? 1 : 0;
  }
  bool device = kind == 1;
  if (!l || l->kind != (device ? 5 : 4) || !l->texts)
    abort_line_with_error(device ? "There is no device in the layout labeled as <<%s>>."
                                 : "There is no net in the layout labeled as <<%s>>.",
                          label.c_str());
  const char* object = l->texts->text;
  auto* text = static_cast<LabelRecord*>(
      lookup_name(device ? device_text_table(c) : c->object_texts, object));
  if (!text) abort_line_with_error("Internal error. <<%s>> doesn't exist in labels[0].", object);
  if (l->text_count > 1)
    abort_line_with_error(device ? "There are %d devices labeled as <<%s>>.\nAmbiguous equivalence match"
                                 : "There are %d nets labeled as <<%s>>.\nAmbiguous equivalence match",
                          int(l->text_count), label.c_str());
  Resolved r;
  r.device = device;
  r.name = label;
  r.text = text;
  r.label = l;
  const ControlSettings& C = ctl();
  if (device) {
    r.object = lookup_name(c->devices, object);
    if (!r.object)
      abort_line_with_error(
          "Device labeled <<%s>> doesn't exist in the layout netlist.\nDevice would have "
          "disappeared because of :\n[1]. SERIES merge or collapse operations. (or)\n[2]. device "
          "filters.\nRepair :\n[1]. Dissable SERIES merge or collapse operations. (or)\n[2]. Use "
          "'%c' sign in front of layout label. '%c' sign makes device not to disappear.",
          label.c_str(), shown(C.no_collapse_device_char), shown(C.no_collapse_device_char));
  } else {
    r.object = lookup_name(c->nets, object);
    if (!r.object)
      abort_line_with_error(
          "Net labeled <<%s>> doesn't exist in the layout netlist.\nNet would have disappeared "
          "because of :\n[1]. SERIES merge or collapse operations. (or)\n[2]. device "
          "filters.\nRepair :\n[1]. Dissable SERIES merge or collapse operations. (or)\n[2]. Use "
          "'%c' sign in front of layout label. '%c' sign makes net not to disappear.",
          label.c_str(), shown(C.no_collapse_net_char), shown(C.no_collapse_net_char));
  }
  return r;
}

Resolved resolved_schematic(int idx, const std::string& name, int kind) {
  Side s = resolve_schematic(idx, name, kind);
  Resolved r;
  r.object = s.object;
  r.device = s.device;
  r.name = name;
  return r;
}

void record_equivalence(Resolved& a, Resolved& b, bool forced) {
  DbState& D = db();
  if (a.device) {
    auto* da = static_cast<DeviceRecord*>(a.object);
    auto* dbv = static_cast<DeviceRecord*>(b.object);
    if (device_type_of(da) != device_type_of(dbv))
      abort_line_with_error(
          "The device types of <<%s>> and <<%s>> are different.\nCannot make equivalence match.",
          a.name.c_str(), b.name.c_str());
  }
  uint16_t flags = uint16_t((forced ? 1 : 0) | (a.device ? 2 : 0));
  EquivEntry* e0 = add_entry<EquivEntry>(D.equivalences[0], a.name.c_str());
  EquivEntry* e1 = add_entry<EquivEntry>(D.equivalences[1], b.name.c_str());
  for (EquivEntry* e : {e0, e1}) {
    e->flags = flags;
    e->first_object = a.object;
    e->second_object = b.object;
  }
  e0->other_name = store_name(b.name.c_str());
  e1->other_name = store_name(a.name.c_str());
  if (!a.text) a.text = schematic_text(0, a.name, a.device);
  if (!b.text) b.text = schematic_text(1, b.name, b.device);
  a.text->other = b.object;
  b.text->other = a.object;
  if (a.label) a.label->other = b.object;
  if (b.label) b.label->other = a.object;
  if (a.device) {
    static_cast<DeviceRecord*>(a.object)->flags |= DEV_EQUIV;
    static_cast<DeviceRecord*>(b.object)->flags |= DEV_EQUIV;
  } else {
    static_cast<NetRecord*>(a.object)->flags |= NET_EQUIV;
    static_cast<NetRecord*>(b.object)->flags |= NET_EQUIV;
  }
  if (run().debug_level != 7) return;
  auto object_name = [](const Resolved& r) {
    return r.device ? static_cast<DeviceRecord*>(r.object)->name : static_cast<NetRecord*>(r.object)->name;
  };
  switch (ctl().comparison) {
    case CMP_ZOV:
      print_to_log("Got equivalence match : %s = %s[%s]\n", a.name.c_str(), object_name(b), b.name.c_str());
      break;
    case CMP_LVL:
      print_to_log("Got equivalence match : %s[%s] = %s[%s]\n", object_name(a), a.name.c_str(),
                   object_name(b), b.name.c_str());
      break;
    default:
      print_to_log("Got equivalence match : %s = %s\n", a.name.c_str(), b.name.c_str());
  }
}

void record_pair(const std::string& left, const std::string& right, bool forced) {
  DbState& D = db();
  D.current = 0;
  Resolved a = resolved_schematic(0, left, -1);
  D.current = 1;
  Resolved b = resolved_schematic(1, right, a.device ? 1 : 0);
  record_equivalence(a, b, forced);
}

// The words of an equivalence line, split at its '='.
struct EquivLine {
  bool has_equal = false;
  std::string sign;  // "+", "-" or empty
  std::vector<std::string> left, right;
};

EquivLine split_equivalence_line(std::string& buf, bool labels) {
  LexState& L = lex();
  EquivLine e;
  size_t eq = L.line.find('=');
  e.has_equal = eq != std::string::npos;
  bool first = true;
  while (!at_line_end()) {
    if (labels && !ctl().labels_upper) next_word_as_is(buf);
    else next_word(buf);
    bool before = L.tok_start < eq;
    if (first && (buf == "+" || buf == "-")) {
      e.sign = buf;
    } else if (before) {
      e.left.push_back(buf);
    } else {
      e.right.push_back(buf);
    }
    first = false;
  }
  return e;
}

void parse_svs_equivalence(std::string& buf) {
  EquivLine e = split_equivalence_line(buf, false);
  size_t words = e.left.size() + e.right.size() + (e.sign.empty() ? 0 : 1);
  if (!e.has_equal || words < 2 || e.left.size() != 1 || e.right.size() != 1)
    abort_line_with_error("%s", kSvsSyntax);
  bool forced = e.sign.empty() ? ctl().equivalences_initial : e.sign == "+";
  LexState& L = lex();
  L.tok_start = 0;
  L.tok_end = L.line.size();
  record_pair(e.left[0], e.right[0], forced);
}

// A label ending with '*' names the label without it when only that exists.
std::string star_label(int idx, const std::string& label) {
  if (label.size() > 1 && label.back() == '*' && !lookup_name(db().flat[idx]->labels, label))
    return label.substr(0, label.size() - 1);
  return label;
}

// In layout versus layout a leading no-collapse character of a label is not
// part of the label.
std::string without_no_collapse_mark(std::string label) {
  const ControlSettings& C = ctl();
  if (!label.empty() && ((C.no_collapse_device_char && label[0] == C.no_collapse_device_char) ||
                         (C.no_collapse_net_char && label[0] == C.no_collapse_net_char)))
    label.erase(0, 1);
  return label;
}

void parse_layout_equivalence(std::string& buf) {
  bool lvl = ctl().comparison == CMP_LVL;
  const char* syntax = lvl ? kLvlSyntax : kZovSyntax;
  EquivLine e = split_equivalence_line(buf, true);
  if (!e.has_equal || e.left.empty() || e.right.empty()) abort_line_with_error("%s", syntax);
  // Layout versus schematic: one schematic name and any number of labels,
  // the labels after the first being virtual connections (read while the
  // layout was flattened); layout versus layout: the first label of each side.
  if (!lvl && e.left.size() != 1) abort_line_with_error("%s", syntax);
  bool one_each = e.left.size() == 1 && e.right.size() == 1;
  std::string left = e.left[0], right = e.right[0];
  if (one_each) {
    right = star_label(1, lvl ? without_no_collapse_mark(right) : right);
    if (lvl) left = star_label(0, without_no_collapse_mark(left));
  } else if (lvl) {
    left = without_no_collapse_mark(left);
    right = without_no_collapse_mark(right);
  }
  bool forced = e.sign.empty() ? ctl().equivalences_initial : e.sign == "+";
  LexState& L = lex();
  L.tok_start = 0;
  L.tok_end = L.line.size();
  DbState& D = db();
  D.current = 0;
  Resolved a = lvl ? resolve_layout_label(0, left, -1) : resolved_schematic(0, left, -1);
  D.current = 1;
  Resolved b = resolve_layout_label(1, right, a.device ? 1 : 0);
  record_equivalence(a, b, forced);
}

void parse_equivalence_line(std::string& buf) {
  if (ctl().comparison == CMP_SVS) parse_svs_equivalence(buf);
  else parse_layout_equivalence(buf);
}

// Feeds every line of an equivalence file to `parse`; a line in error is
// dropped and the reading goes on. Returns the error count from before the
// file, for close_equivalence_file.
template <class Parse>
int read_equivalence_lines(const std::string& name, Parse parse) {
  FILE* f = open_input_file(name);
  set_equivalence_char_classes();
  begin_input_file(f, name);
  std::string buf;
  int saved_errors = msg().errors;
  for (;;) {
    try {
      const std::string* line = read_joined_line();
      if (!line) break;
      parse(buf);
    } catch (const LineAbort&) {
    }
  }
  return saved_errors;
}

// Closes an equivalence file: its errors stop the run at its end when the
// run is told so, else they are forgotten.
void close_equivalence_file(int saved_errors) {
  LexState& L = lex();
  if (run().equiv_errors_stop) {
    end_input_file();
  } else {
    std::fclose(L.fp);
    L.fp = nullptr;
    msg().errors = saved_errors;
  }
}
}  // namespace

void read_equivalence_file(const std::string& name) {
  int saved_errors = read_equivalence_lines(name, [](std::string& buf) { parse_equivalence_line(buf); });
  db().current = 1;
  close_equivalence_file(saved_errors);
}

void make_label_equivalences() {
  DbState& D = db();
  const ControlSettings& C = ctl();
  if (C.comparison == CMP_SVS) {
    bool forced = C.equivalences_initial;
    std::vector<std::string> names;
    for_each_entry<NetRecord>(D.flat[1]->nets, [&](NetRecord* n) {
      uint32_t k = n->flags & NET_KIND;
      if ((k == NET_GLOBAL || k == NET_PIN) && lookup_name(D.flat[0]->nets, n->name))
        names.push_back(n->name);
    });
    set_current_line("");
    for (const std::string& n : names) {
      try {
        record_pair(n, n, forced);
      } catch (const LineAbort&) {
      }
    }
    D.current = 1;
    return;
  }
  // Equivalence lines made from the labels, read as if from a file.
  std::string sign = C.equivalences_initial ? "+" : "-";
  std::vector<std::string> lines;
  SubcktRecord* lay = D.flat[1];
  SubcktRecord* first = D.flat[0];
  auto label_of = [](const NameTable& t, const char* name) -> const char* {
    const char* text = first_object_text(t, name);
    if (!text) fatal_error("^Internal error. <<%s>> not found in labels[0].", name);
    return text;
  };
  auto has_label = [&](const char* text, int kind) {
    auto* l = static_cast<LabelRecord*>(lookup_name(first->labels, text));
    return l && l->kind == kind;
  };
  for_each_entry<NetRecord>(lay->nets, [&](NetRecord* n) {
    if (!(n->flags & NET_LABELLED)) return;
    std::string t = label_of(lay->object_texts, n->name);
    if (C.comparison == CMP_LVL) {
      if (has_label(t.c_str(), 4)) lines.push_back(sign + " " + t + " = " + t);
    } else if (lookup_name(first->nets, t)) {
      lines.push_back(sign + " " + t + " = " + t);
    } else if (C.virtual_char && t.size() > 1 && t.back() == C.virtual_char &&
               lookup_name(first->nets, t.substr(0, t.size() - 1))) {
      lines.push_back(sign + " " + t.substr(0, t.size() - 1) + " = " + t);
    }
  });
  for_each_entry<DeviceRecord>(lay->devices, [&](DeviceRecord* d) {
    if (!(d->flags & DEV_LABELLED)) return;
    std::string t = label_of(device_text_table(lay), d->name);
    bool found = C.comparison == CMP_LVL ? has_label(t.c_str(), 5) : lookup_name(first->devices, t) != nullptr;
    if (found) lines.push_back(sign + " " + t + " = " + t);
  });
  ClassSave save;
  set_equivalence_char_classes();
  LexState& L = lex();
  L.file_name = "";
  L.line_number = 0;
  std::string buf;
  for (const std::string& line : lines) {
    try {
      set_current_line(line);
      parse_layout_equivalence(buf);
    } catch (const LineAbort&) {
    }
  }
  D.current = 1;
}

// ---------------------------------------------------------------- virtual pass

namespace {
void join_star_label(SubcktRecord* c, const std::string& label) {
  std::string bare = label.substr(0, label.size() - 1);
  auto* l = static_cast<LabelRecord*>(lookup_name(c->labels, bare));
  if (l && l->kind == 4 && l->text_count > 1) join_virtual_nets(c, l);
}

void apply_virtual_equivalence_line(SubcktRecord* c, std::string& buf) {
  EquivLine e = split_equivalence_line(buf, true);
  if (!e.has_equal) return;
  bool lvl = ctl().comparison == CMP_LVL;
  const std::vector<std::string>& side = lvl && db().current == 0 ? e.left : e.right;
  if (side.size() == 1 && side[0].size() > 1 && side[0].back() == '*') {
    join_star_label(c, side[0]);
    return;
  }
  if (side.size() < 2) return;
  std::vector<LabelRecord*> labels;
  for (const std::string& name : side) {
    auto* l = static_cast<LabelRecord*>(lookup_name(c->labels, name));
    if (!l) abort_line_with_error("There is no net in the layout labeled as <<%s>>.", name.c_str());
    if (l->kind != 4 || !l->texts) abort_line_with_error("<<%s>> not attached to net.", name.c_str());
    if (!lookup_name(c->object_texts, l->texts->text))
      abort_line_with_error("Internal error. <<%s>> doesn't exist in labels[0].", name.c_str());
    if (std::find(labels.begin(), labels.end(), l) != labels.end())
      abort_line_with_error("Duplicate label.");
    labels.push_back(l);
  }
  join_labelled_nets(c, labels);
}
}  // namespace

void read_virtual_equivalences(SubcktRecord* c, const std::string& file) {
  print_message("Checking virtual connections in equivalence file....\n");
  ClassSave save;
  int saved_errors =
      read_equivalence_lines(file, [c](std::string& buf) { apply_virtual_equivalence_line(c, buf); });
  // The file's end is checked as the end of any input; the flat circuit
  // being built is no subckt left open.
  SubcktRecord* building = db().current_subckt;
  db().current_subckt = nullptr;
  close_equivalence_file(saved_errors);
  db().current_subckt = building;
}

}  // namespace zov
