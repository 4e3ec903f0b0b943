// Layer operands and the layer-state checks of the rule language: a layer
// must be made before it is read, error lines are no operand, a connected,
// stamped or device layer cannot change any more, an input layer cannot be
// reset, and a scratch layer must not be overwritten before it was used.
// Also the option lists of the check statements and their operand reader.
#include <cstring>
#include <string>
#include <vector>

#include "rulecomp/rulecomp.h"
#include "verify/runtime/runtime.h"

namespace rulecomp {

using namespace runtime;

// Every layer reader here that takes its own token goes through this one. The layer number is
// returned and also left in t->value, where check_unused_overwrite picks it up later. With
// zero_allowed, the bare text 0 gives -1, which cannot be mixed up with the 0 that find_layer
// gives for an unknown name.
int get_layer_operand(token_record* t, int zero_allowed, int across, const char* message) {
  must_get_by_mode(t, across, "%s", message);
  // A token of type ASTRING holding 0 does not count as zero; it falls through and fails below,
  // because only an IDENTIFIER can name a layer.
  if (zero_allowed && std::strcmp(t->text, "0") == 0 && t->type != ASTRING) {
    t->value = -1;
    return -1;
  }
  int l = t->type == IDENTIFIER ? find_layer(*t) : 0;
  if (l == 0) report_token_error(t, "%s", message);
  t->value = l;
  return l;
}

void check_layer_readable(const token_record& t, int l) {
  const LayerRecord& r = layer(l);
  // Input layers skip both tests, so they can be read although no rule has produced them. The
  // error-line test below still applies to them.
  if (!r.id.is_input) {
    if (!r.s.ever_generated) report_token_error(&t, "Layer was never generated.");
    if (!r.s.currently_set) report_token_error(&t, "Layer was not re-set since being deleted.");
  }
  if (r.s.produced_kind == 2)
    report_token_error(&t, "A layer of error lines is not allowed to the right of an =");
}

int layer_operand(token_record* t, int across, const char* message) {
  int l = get_layer_operand(t, 0, across, message);
  check_layer_readable(*t, l);
  return l;
}

// Turns the -1 for the text 0 into 0, so the caller gets either a layer that passed the read
// checks or 0 for no layer.
int layer_operand_or_none(token_record* t, int across, const char* message) {
  int l = get_layer_operand(t, 1, across, message);
  if (l < 0) return 0;
  check_layer_readable(*t, l);
  return l;
}

// Works on a token that was already read. A token that names no layer gives 0 without an error and
// leaves t->value alone, so the caller can try another meaning; a layer that is found but not
// readable is still an error.
int find_readable_layer(token_record* t) {
  int l = t->type == IDENTIFIER ? find_layer(*t) : 0;
  if (l) {
    t->value = l;
    check_layer_readable(*t, l);
  }
  return l;
}

// The layer must be readable and still open to change. A use of 2, as passed by parse_connect,
// adds the stamp_pass and used_in_spacing tests; parse_stamp passes 0, so a layer with stamp_pass
// set can be stamped again but not connected.
int connectable_layer_operand(token_record* t, int across, int use, const char* message) {
  int l = layer_operand(t, across, message);
  const LayerRecord& r = layer(l);
  const char* name = t->text;
  if (r.s.stamp_done_pass)
    report_token_error(t, "Layer %s has been stamped and cannot be altered.\n(Put connections, stamps "
                          "and operations that alter the layer before the stamp.)",
                       name);
  if (r.s.used_to_stamp)
    report_token_error(t, "Layer %s has been used to stamp and cannot be altered.\n(Put connections, "
                          "stamps and operations that alter the layer before the stamp.)",
                       name);
  if (use == 2 && r.s.stamp_pass)
    report_token_error(t, "Layer %s has been stamped and cannot be altered.\n(Put connections and "
                          "operations that alter the layer before the stamp.)",
                       name);
  if (r.s.used_in_device)
    report_token_error(t, "Layer %s has been used in a device and cannot be connected or stamped.\n(Put "
                          "connections and operations that alter a layer before any\ndevice statement "
                          "using the layer.)",
                       name);
  if (use == 2 && r.s.used_in_spacing)
    report_token_error(t, "Layer %s has been used in a spacing check and cannot be connected.\n(Put "
                          "connections that alter a layer before any spacing rule using the layer.)",
                       name);
  return l;
}

// Reads a layer that a statement is about to write. A permitted 0 comes back as -1 before any
// check, so a caller that sets zero_allowed must handle the negative result before storing it.
// Only a use of 2 refuses layers of layer_kind 1.
int target_layer_operand(token_record* t, const Action* a, int zero_allowed, int across, int use,
                         const char* message) {
  int l = get_layer_operand(t, zero_allowed, across, message);
  if (l < 0) return l;
  const LayerRecord& r = layer(l);
  const char* name = t->text;
  if (use == 2 && r.id.layer_kind == 1)
    report_token_error(t, "A mask layer connot be set to this operation.");
  if (r.s.connect_pass) report_token_error(t, "Layer %s has been connected and cannot be altered.", name);
  if (r.s.stamp_pass || r.s.stamp_done_pass)
    report_token_error(t, "Layer %s has been stamped and cannot be altered.", name);
  if (r.s.used_in_device)
    report_token_error(t, "Layer %s has been used in a device and cannot be altered.\n(Put operations "
                          "that alter a layer before any\ndevice statement using the layer.)",
                       name);
  if (r.s.used_to_stamp)
    report_token_error(t, "Layer %s has been used to stamp and cannot be altered.\n(Put connections, "
                          "stamps and operations that alter the layer before the stamp.)",
                       name);
  if (r.id.is_input) report_token_error(t, "An input layer cannot be reset.");
  // Depends on get_layer_operand having put the layer number into t->value.
  check_unused_overwrite(a, *t);
  return l;
}

void check_unused_overwrite_layer(const Action* a, int l, const token_record& t) {
  // Without an action there is no statement to judge, and numbers outside 1 to layer_count, such
  // as the -1 for no layer, are passed over quietly.
  if (!a || l <= 0 || l > tables.layer_count) return;
  // These three operations may name a layer whose contents have not been used yet. The opcode must
  // therefore be in the action before its target layer is read.
  if (a->opcode == rf::kREM || a->opcode == rf::kDEBUG || a->opcode == rf::kATTACH_TEXT) return;
  const LayerRecord& r = layer(l);
  if (r.id.is_input || r.id.is_output) return;
  // Both conditions are needed: a layer that is not set at present has nothing to lose, and one
  // read since it was set has served its purpose.
  if (r.s.currently_set && !r.s.read_since_set)
    report_token_error(&t, "    Layer \"%s\" was set,\nthen overwritten before previous contents were used.",
                       rf::layer_name(r.id).c_str());
}

void check_unused_overwrite(const Action* a, const token_record& t) {
  check_unused_overwrite_layer(a, t.value, t);
}

// ---- Option lists -----------------------------------------------------------------------------

namespace {

// One option of a check statement. low and high mean something only when their flags are set,
// since either bound may be left out.
struct OptionEntry {
  std::string name;
  char kind = 0;  // 0 none, 'I' integer, 'X' real
  bool has_low = false, has_high = false;
  double low = 0, high = 0;
};

// Splits a table into entries of the form /NAME or /NAME=kind low,high, written without blanks.
// For example "/A=I1,5/B=X,2.5/C" gives A as an integer from 1 to 5, B as a real with only the
// upper bound 2.5, and C without a value. A malformed table ends the run as an internal error
// instead of being reported against a rules line.
std::vector<OptionEntry> parse_option_table(const char* table) {
  std::vector<OptionEntry> entries;
  const char* p = table;
  if (!p || !*p) abort_run("Internal error parseopt--10");
  while (*p) {
    // Also catches a third number: in "/A=I1,2,3" the entry ends at the second comma, which is not
    // a slash.
    if (*p != '/') {
      print_log("options=\"%s\", i=%d, c=%d, %c\n", table, int(p - table), int(*p), *p);
      abort_run("Internal error parseopt--8");
    }
    ++p;
    OptionEntry e;
    while (*p && *p != '/' && *p != '=') e.name += *p++;
    if (e.name.size() > 13) abort_run("Internal error parseopt--9");
    if (*p == '=') {
      ++p;
      if (*p != 'I' && *p != 'X') abort_run("Internal error parseopt--7");
      e.kind = *p++;
      // Reads from p up to the next comma, slash or end of table and leaves p there, so the code
      // after each call can test what stopped it.
      auto number = [&](double* out) {
        const char* start = p;
        while (*p && *p != ',' && *p != '/') ++p;
        std::string text(start, p);
        if (e.kind == 'I') {
          int32_t v;
          if (!parse_int(text.c_str(), &v)) abort_run("Internal error parseopt--4");
          *out = v;
        } else if (!parse_real(text.c_str(), out)) {
          abort_run("Internal error parseopt--5");
        }
      };
      // A comma straight after the kind letter means there is no lower bound, and a slash or the
      // end means no bounds at all.
      if (*p && *p != '/' && *p != ',') {
        number(&e.low);
        e.has_low = true;
      }
      if (*p == ',') {
        ++p;
        number(&e.high);
        e.has_high = true;
      }
    }
    entries.push_back(e);
    // Tested after the entry is added, so 22 entries pass and the 23rd aborts.
    if (entries.size() > 22) abort_run("Internal error parseopt--6");
  }
  if (entries.empty()) abort_run("Internal error parseopt--10");
  return entries;
}

}  // namespace

// Reads options of the form /NAME or /NAME=value until some other token comes, which is pushed
// back for the caller. The arrays in result need room for maximum entries; numbers holds positions
// in the table, counted from 1.
int parse_options(const char* table, int maximum, OptionResult* result) {
  std::vector<OptionEntry> entries = parse_option_table(table);
  // Slot 0 stays blank because match_keyword numbers its words from 1. The pointers lead into the
  // strings of entries, so entries must not change while names is in use.
  std::vector<const char*> names(entries.size() + 1, "");
  for (size_t k = 0; k < entries.size(); ++k) names[k + 1] = entries[k].name.c_str();
  result->count = 0;
  token_record t;
  for (;;) {
    if (!get_token(&t)) return result->count;
    if (!(t.type == DELIMITER && t.text[0] == '/')) {
      back_up_token();
      return result->count;
    }
    // Must come before the writes below, which use count as the index.
    if (result->count >= maximum) report_token_error(&t, "Too many options");
    token_record word;
    must_get(&word, "Option expected.");
    if (word.type != IDENTIFIER && word.type != KEY_WORD && word.type != UNDETERMINED) {
      std::vector<std::string> shown;
      for (const OptionEntry& e : entries)
        if (!e.name.empty()) shown.push_back(e.name);
      std::string message;
      for (size_t k = 0; k < shown.size(); ++k) {
        // With options A, B and C the text becomes "/A, /B, or /C expected."
        if (k > 0) message += k + 1 == shown.size() ? ", or " : ", ";
        message += "/" + shown[k];
        print_log("i=%d, message=%s\n", int(k), message.c_str());
      }
      message += " expected.";
      report_token_error(&word, "%s", message.c_str());
    }
    int number = match_keyword(0, 1, word.text, int(entries.size()), names.data());
    // Relies on the error call not returning, since number - 1 is used as an index next.
    if (number <= 0) report_token_error(&word, "Invalid option keyword.");
    const OptionEntry& e = entries[size_t(number - 1)];
    result->numbers[result->count] = number;
    // An option that takes no value leaves a cleared token here, not one from an earlier parse.
    clear_token(&result->values[result->count]);
    if (e.kind) {
      delim_token1('=', "= expected");
      token_record v;
      must_get(&v, "Value expected");
      if (v.type != INTEGER && v.type != NUMBER) report_token_error(&v, "Value expected");
      // An integer is accepted where a real is wanted, but not the other way round.
      if (e.kind == 'I' && v.type != INTEGER) report_token_error(&v, "Integer expected");
      double x = token_number(&v);
      // Both bounds are inclusive: with limits 1 and 5, the values 1 and 5 pass.
      if (e.has_low && x < e.low) report_token_error(&v, "%s must be >=%lg", e.name.c_str(), e.low);
      if (e.has_high && x > e.high) report_token_error(&v, "%s must be <=%lg", e.name.c_str(), e.high);
      result->values[result->count] = v;
    }
    ++result->count;
  }
}

// Reads one layer, its options and the comma that must follow. Without an option table the count
// is set to 0, and a slash after the layer then fails at the comma.
int read_check_layer(const char* table, int count, OptionResult* result) {
  token_record t;
  int l = layer_operand(&t, 0, "Layer name expected.");
  if (count > 0 && table && *table) parse_options(table, count, result);
  else result->count = 0;
  delim_token(',');
  return l;
}

// Reads "(layer, value)" or "(layer, layer, value)", each part with its own options. The caller
// fills in the option tables and two_layers first; layer_2 and options_2 are left as they were for
// a one-layer check.
void read_check_operands(CheckOperands* ops, Action* a) {
  delim_token('(');
  ops->layer_1 = read_check_layer(ops->layer_options, ops->layer_option_count, &ops->options_1);
  if (ops->two_layers)
    ops->layer_2 = read_check_layer(ops->layer_options, ops->layer_option_count, &ops->options_2);
  ops->value = real_token(&ops->value_token, "Real value expected.");
  if (ops->value_options && ops->value_option_count > 0)
    parse_options(ops->value_options, ops->value_option_count, &ops->value_options_result);
  else
    ops->value_options_result.count = 0;
  delim_token(')');
  // Without an action there is nowhere to store a NOT layer, so the tokens after the parenthesis
  // are left for the caller.
  if (!a) return;
  token_record t;
  if (!get_token(&t)) return;
  if (t.type == KEY_WORD && t.value == kwNOT) {
    delim_token('=');
    token_record r;
    // The NOT layer is written by the check, so it must pass the target checks, and it goes into
    // the second output slot.
    a->out_layer_2 = int16_t(target_layer_operand(&r, a, 0, 0, 1, "Layer name expected."));
    return;
  }
  back_up_token();
}

}  // namespace rulecomp
