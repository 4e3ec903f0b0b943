/*
 * Writes the layers of a rule file as GLOBAL and REMOVE command lines: the error layers behind
 * each operation number, then five lists of editor layers. One pass over the actions classifies
 * each output as wire, error or neither and notes up to two error layers per operation number.
 * Printing starts only after that pass, because a later action can take a layer away from an
 * earlier number.
 */
#include "verify/engine/rules/tagfile.h"

#include <string>
#include <vector>

#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/rules/prlist.h"
#include "verify/runtime/filename.h"
#include "verify/runtime/messages.h"
#include "verify/runtime/textwrit.h"
#include "verify/runtime/virtual.h"

namespace engine {

namespace rf = formats::rulefile;

// Class 2 makes the outputs of an action error wires in write_rule_tags; 0 and 1 leave that to the
// layer's own description. An opcode without a case falls into class 1 as long as it is below
// kOpcodeCount; anything outside gives -1.
int contents_of_opcode(int32_t opcode) {
  switch (opcode) {
    case rf::kREM: case rf::kDEBUG: case rf::kDELETE: case rf::kTOUCHING1: case rf::kOVERLAPPING1:
    case rf::kCONNECT: case rf::kATTACH_TEXT: case rf::kSTAMP1: case rf::kDEVICE1:
    case rf::kBRIDGE1: case rf::kMAX_SPACING1: case rf::kMIN_FILL:
      return 0;
    case rf::kMIN_WIDTH: case rf::kMIN_NOTCH: case rf::kMIN_SIDE: case rf::kMIN_ANGLE:
    case rf::kMAX_ANGLE: case rf::kMIN_SPACING:
      return 2;
    default:
      return opcode >= 0 && opcode < rf::kOpcodeCount ? 1 : -1;
  }
}

// An unknown opcode ends the run, but the action is printed to the log first so that it can be
// identified.
int contents(const rf::Action& action) {
  int c = contents_of_opcode(action.opcode);
  if (c < 0) {
    print_action(action, runtime::run.log_stream, 0);
    runtime::abort_run("Internal error contents--1");
  }
  return c;
}

namespace {

// Limit for the text between the quotes of one list, plus signs included.
constexpr size_t kMaxListText = 10000;

void line(int stream, const std::string& text) {
  runtime::write_text_stream(stream, "%s\n", text.c_str());
}

// Drops control characters, line breaks among them. The cast keeps bytes from 128 up, which as
// signed chars would be negative and be dropped too.
std::string printable(const std::string& text) {
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 32 && c != 127) out += c;
  return out;
}

}  // namespace

void write_rule_tags(const TagSource& s, int stream, const char* prefix) {
  const std::string P = prefix ? prefix : "";
  // The source's name is the user's: it stays inside its comment line and
  // its quoted value, whatever characters it holds.
  line(stream, printable(runtime::format_text("!Rule file %s, created %s", s.source_name.c_str(),
                                              s.source_date_text.c_str())));
  runtime::path_parts parts = runtime::split_file_path(s.source_name.c_str(), 0);
  line(stream, runtime::format_text("GLOBAL #%s.RULES=%s\n", P.c_str(),
                                    quote_cmd_text(parts.drive + parts.directory + parts.name).c_str()));

  const int32_t n = s.actions ? runtime::number_of_items(s.actions, "tagfile--1") : 0;
  const int layers = s.layer_count;
  // Two places per operation number r, at 2r and 2r+1. With three actions there are 8 entries,
  // number 3 uses 6 and 7, and the pair of number 0 stays unused.
  std::vector<int16_t> slots(size_t(2 * (n + 1)), 0);
  std::vector<uint8_t> wire(size_t(layers > 0 ? layers : 1), 0), error(wire.size(), 0);
  auto has_editor_layer = [&](int layer) {
    return layer > 0 && layer < layers && s.get_layer(layer).editor_layer_count > 0;
  };
  if (n > 0) runtime::reset_next_item(s.actions, 0, "tagfile--2");
  for (int32_t i = 0; i < n; ++i) {
    rf::Action a;
    runtime::next_item(s.actions, &a, "tagfile--2");
    int r = a.operation_number;
    // A larger number would index past the slots. Numbers of 0 or less pass here and still set the
    // flags, but get no slot.
    if (r > n) runtime::abort_run("Internal error tagfile--4");
    int cls = contents(a);
    for (int out : {int(a.out_layer), int(a.out_layer_2)}) {
      if (!has_editor_layer(out)) continue;
      rf::LayerId id = s.get_layer(out);
      // Assigned, not accumulated: the last action that writes a layer decides its flags.
      wire[size_t(out)] = (cls == 2 || id.layer_kind == 2) ? 1 : 0;
      error[size_t(out)] = (cls == 2 || id.is_error_layer) ? 1 : 0;
      if (!error[size_t(out)] || r <= 0) continue;
      int16_t* entry = &slots[size_t(2 * r)];
      // An operation number has room for two error layers, counted over all actions that share it;
      // a third ends the run.
      if (entry[0] == 0) entry[0] = int16_t(out);
      else if (entry[1] == 0) entry[1] = int16_t(out);
      else runtime::abort_run("Internal error tagfile--");
      // Lower numbers lose the layer: if operation 2 and later operation 5 write layer 7, only 5
      // is tagged with it.
      for (int q = r - 1; q >= 1; --q)
        for (int k = 0; k < 2; ++k)
          if (slots[size_t(2 * q + k)] == out) slots[size_t(2 * q + k)] = 0;
    }
  }
  if (n > 0) runtime::unlock(s.actions, 0, "tagfile--3");

  bool any_tag = false;
  for (int r = 1; r <= n; ++r) {
    int16_t a = slots[size_t(2 * r)], b = slots[size_t(2 * r + 1)];
    if (a && b) {
      // Held as a string of its own, so the second call of layer_name cannot change it.
      std::string first = s.layer_name(a);
      line(stream, runtime::format_text("GLOBAL #%s.TAG.%d = %s/%s", P.c_str(), r, first.c_str(),
                                        s.layer_name(b)));
    } else if (a || b) {
      // Either place can be the one left, since clearing may have emptied the first alone.
      line(stream, runtime::format_text("GLOBAL #%s.TAG.%d = %s", P.c_str(), r,
                                        s.layer_name(a ? a : b)));
    } else {
      continue;
    }
    any_tag = true;
  }
  if (!any_tag) line(stream, "!There were no error layer outputs in this rule file.");
  // Parameters may be missing; the acute tag, its layer and the highest tag then count as 0.
  const rf::RuleParameters* p = s.parameters;
  int32_t acute_tag = p ? p->acute_tag : 0;
  int acute_layer = p ? p->acute_warning_layer : 0;
  if (acute_tag != 0)
    line(stream, runtime::format_text("GLOBAL #%s.TAG.%d = %s", P.c_str(), int(acute_tag),
                                      "ACUTE_ANGLE_WARNINGS"));

  // These values index the table below, so the order of both must stay the same.
  enum { kWires, kPolygons, kErrors, kOutputs, kAll };
  struct ListText {
    const char* opening;
    const char* empty_comment;
    const char* empty_line;
  };
  static const ListText lists[] = {
      {"GLOBAL #%s.ERROR.WIRES = \"", "!There were no error wire output layers in this rule file.",
       "REMOVE #%s.ERROR.WIRES"},
      {"GLOBAL #%s.ERROR.POLYGONS = \"",
       "!There were no error polygon output layers in this rule file.", "REMOVE #%s.ERROR.POLYGONS"},
      {"GLOBAL #%s.ERROR.LAYERS = \"", "!There were no error output layers in this rule file.",
       "REMOVE #%s.ERROR.LAYERS"},
      {"GLOBAL #%s.OUTPUT.LAYERS = \"", "!There were no non-error output layers in this rule file.",
       "REMOVE #%s.OUTPUT.LAYERS"},
      {"GLOBAL #%s.LAYERS = \"", "!There were no output layers in this rule file.",
       "GLOBAL #%s.LAYERS=0-0"},
  };
  for (int list = kWires; list <= kAll; ++list) {
    std::vector<uint8_t> seen(2048, 0);
    std::string members;
    auto add = [&](int editor_layer) {
      // Repeats are left out, so 12, 40, 12 gives 12+40. Numbers outside 0 to 2047 have no mark
      // and are added each time they occur.
      if (editor_layer >= 0 && editor_layer < int(seen.size())) {
        if (seen[size_t(editor_layer)]) return;
        seen[size_t(editor_layer)] = 1;
      }
      std::string item = (members.empty() ? "" : "+") + std::to_string(editor_layer);
      if (members.size() + item.size() > kMaxListText)
        runtime::abort_run("Length would be %d characters; maximum=%d",
                           int(members.size() + item.size()), int(kMaxListText));
      members += item;
    };
    for (int layer = 1; layer < layers; ++layer) {
      rf::LayerId id = s.get_layer(layer);
      if (id.editor_layer_count <= 0) continue;
      bool w = wire[size_t(layer)], e = error[size_t(layer)], o = id.is_output;
      // The error list does not ask whether a layer is an output, while the last list asks only
      // that, so an error layer can be in one and not the other.
      bool member = list == kWires ? (w && e) : list == kPolygons ? (e && !w)
                  : list == kErrors ? e : list == kOutputs ? (!e && o) : o;
      // Only the first editor layer of a layer is listed, however many it has.
      if (member) add(id.editor_layers[0]);
    }
    // The acute angle layer comes from the parameters and not from an action, so the flags do not
    // cover it.
    if ((list == kErrors || list == kAll) && acute_layer > 0) add(acute_layer);
    // An empty list still writes a command, so the variable does not keep an older value.
    if (members.empty()) {
      line(stream, lists[list].empty_comment);
      line(stream, runtime::format_text(lists[list].empty_line, P.c_str()));
    } else {
      line(stream, std::string(runtime::format_text(lists[list].opening, P.c_str())) + members + "\"");
    }
  }
  line(stream, runtime::format_text("GLOBAL #%s.MAX.TAG=%d", P.c_str(), p ? int(p->max_tag) : 0));
}

}  // namespace engine
