// The engine's listings of the loaded rule file: what a run will execute,
// written into the run log at load time (LISTRULES).
#include <algorithm>
#include <string>
#include <vector>

#include "formats/rulefile.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/prlist.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace rf = formats::rulefile;
namespace act = formats::rulefile::act;
using namespace runtime;

namespace {

// Reads the whole action array into memory, in stored order, so that the callers can walk it as
// often as they need; conngrup goes over it several times. An array handle of 0 gives an empty
// list.
std::vector<rf::Action> all_actions() {
  std::vector<rf::Action> list;
  const int32_t a = loaded_rules.ACTIONS;
  const int32_t n = a ? number_of_items(a, "outacts--1") : 0;
  list.resize(size_t(n));
  for (int32_t k = 0; k < n; ++k) get_item(a, k, &list[size_t(k)], "outacts--2");
  return list;
}

// The cell-name pattern held by one entry of the input specs. The entry is a 0-based index, and
// the array stores only a text holder number. Without the array, with an entry out of range or
// with a holder of 0 or less the result is an empty string, so a listing line is still printed,
// just without a name.
const char* pattern(int32_t entry) {
  const int32_t specs = rule_load.INPUT_SPECS;
  if (!specs || entry < 0 || entry >= number_of_items(specs, "inlayer--1")) return "";
  int32_t holder = 0;
  get_item(specs, entry, &holder, "inlayer--2");
  return holder > 0 ? get_text_holder_or_default(holder, "") : "";
}

}  // namespace

bool output_actions() {
  const std::vector<rf::Action> list = all_actions();
  const int n = int(list.size());
  if (n == 0) {
    print_log("%d actions\n", n);
    return false;
  }
  // The pass count is that of the last action, which holds only as long as the actions are stored
  // in rising pass order.
  const int passes = list.back().pass;
  if (passes <= 1) {
    print_log("%d actions, requiring one pass.\n", n);
  } else {
    print_log("%d actions, requiring %d passes.\n", n, passes);
    print_log("Pass 1.  Process input and:\n");
  }
  bool connect = false;
  int pass = 1;
  for (const rf::Action& a : list) {
    // A heading appears only when the pass number rises, and pass 1 already has its own above.
    // Actions in passes 1, 1, 3 give the headings 1 and 3, with none for the empty pass 2.
    if (passes > 1 && a.pass > pass) {
      pass = a.pass;
      print_log("Pass %d:\n", pass);
    }
    if (a.opcode == rf::kCONNECT) connect = true;
    print_action(a, run.log_stream, 0);
  }
  return connect;
}

void print_input_layer(const rf::LayerId& layer, int index) {
  const char* name = format_layer_name(index);
  const int32_t count = layer.cell_spec_count;
  if (count == 0) {
    print_log("     %s\n", name);
    return;
  }
  const int32_t first = layer.cell_spec_first;
  // The selected number counts from 1, with 0 meaning none selected. With first = 4 and selected =
  // 2 the pattern is entry 5. With none selected the layer takes what lies in none of its count
  // patterns, entries first to first + count - 1.
  if (layer.cell_spec_selected) {
    print_log("     %s in %s\n", name, pattern(first + layer.cell_spec_selected - 1));
  } else if (count == 1) {
    print_log("     %s not in %s\n", name, pattern(first));
  } else {
    print_log("     %s not in:\n", name);
    for (int32_t k = 0; k < count; ++k) print_log("     %s\n", pattern(first + k));
  }
}

void list_actions_and_layers() {
  const bool connect = output_actions();
  const int n = layer_count();
  auto id = [](int l) -> const rf::LayerId& { return loaded_rules.layers[size_t(l)]; };
  print_log("\nInput layers checked for bad polygons only:\n");
  for (int l = 1; l < n; ++l)
    if (id(l).polygon_check_only) print_input_layer(id(l), l);
  print_log("\nInput layers used:\n");
  // Layers that are only checked were listed above, whether used or not, and are kept out here. A
  // layer that is both input and output shows up in both of those lists, but never among the
  // scratch layers.
  for (int l = 1; l < n; ++l)
    if (id(l).is_input && !id(l).polygon_check_only && id(l).used_index) print_input_layer(id(l), l);
  print_log("\nOutput layers used:\n");
  for (int l = 1; l < n; ++l)
    if (id(l).is_output && id(l).used_index) print_log("     %s\n", format_layer_name(l));
  print_log("\nScratch layers used:\n");
  for (int l = 1; l < n; ++l)
    if (!id(l).is_input && !id(l).is_output && id(l).used_index)
      print_log("     %s\n", rf::layer_name(id(l)).c_str());
  print_log("\n");
  // Only a CONNECT action brings up the groups; a list with STAMP1 actions alone does not,
  // although conngrup joins layers by both.
  if (connect) conngrup();
  if (driver.program_kind == 1) {
    const int32_t cells = rule_load.SUBCKTS ? number_of_items(rule_load.SUBCKTS, "listact--1") : 0;
    print_log("\n%d device cells or subcircuit cells defined.\n", int(cells));
    if (cells > 0) {
      list_subcircuits("");
      print_log("\n");
    }
  }
}

void list_layers(const char* title) {
  const int n = layer_count();
  // Layer numbers start at 1 and entry 0 is not a listed layer, hence n - 1.
  if (title && *title) print_log("%d layers %s\n", n - 1, title);
  else print_log("%d layers\n", n - 1);
  for (int l = 1; l < n; ++l) print_layer_record(l, loaded_rules.layers[size_t(l)]);
}

// Works out the groups afresh from the action list: it marks the layers with device pins, joins
// layers until nothing changes, then prints the groups, the warnings and the leftovers.
void conngrup() {
  const int n = layer_count();
  if (n <= 1) return;
  const std::vector<rf::Action> list = all_actions();
  std::vector<uint8_t> pins(size_t(n), 0);
  auto valid = [n](int l) { return l > 0 && l < n; };
  // Layers that carry device pins.
  if (rule_load.PIN_CHAINS && rule_load.PIN_LIST) {
    const int32_t groups = number_of_items(rule_load.PIN_CHAINS, "conngrup--1");
    const int32_t entries = number_of_items(rule_load.PIN_LIST, "conngrup--2");
    for (const rf::Action& a : list) {
      if (a.opcode != rf::kDEVICE2) continue;
      const int32_t first = a.i32(act::kPinGroupFirst), count = a.i32(act::kPinGroupCount);
      // The range test sits in the loop condition, so a group index outside the array ends the
      // walk for this device instead of reading past the end.
      for (int32_t c = 0; c < count && first + c >= 0 && first + c < groups; ++c) {
        rf::PinGroupRecord group;
        get_item(rule_load.PIN_CHAINS, first + c, &group, "conngrup--3");
        for (int32_t p = 0; p < group.count && group.first + p < entries; ++p) {
          rf::PinRecord pin;
          get_item(rule_load.PIN_LIST, group.first + p, &pin, "conngrup--4");
          const int t = pin.terminal;
          // Terminal 0 is the device's first input layer; the others have their layer in the
          // terminal's own field of the action. A terminal number out of range gives layer 0,
          // which valid() rejects.
          const int layer =
              t == 0 ? a.in_layer_1 : (t > 0 && t <= act::kMaxTerminals ? a.i16(act::terminal(t) + act::kTermLayer) : 0);
          if (valid(layer)) pins[size_t(layer)] = 1;
        }
      }
    }
  }
  std::vector<int16_t> groups(size_t(n), 0);
  int16_t next = 0;
  // Repeated until a full round changes nothing, since a later action can merge groups that
  // earlier actions have already numbered. For example, 1-2 and 3-4 start as two groups, and a
  // following 2-3 makes them one.
  for (bool changed = true; changed;) {
    changed = false;
    for (const rf::Action& a : list) {
      if (a.opcode != rf::kCONNECT && a.opcode != rf::kSTAMP1) continue;
      const int in1 = a.in_layer_1, in2 = a.in_layer_2, in3 = a.in_layer_3;
      // The first input layer is the link: the second and third are joined to it, not to each
      // other, and so end up in one group through it.
      if (valid(in1) && valid(in2)) changed |= join_layer_groups(in1, in2, groups.data(), &next) != 0;
      if (valid(in1) && valid(in3)) changed |= join_layer_groups(in1, in3, groups.data(), &next) != 0;
    }
  }
  // Skipping entry 0 needs at least one real layer, which the early return for n <= 1 ensures.
  const int16_t count = *std::max_element(groups.begin() + 1, groups.end());
  if (count == 0) return;
  if (count == 1) print_log("Connected layers form one group.\n");
  else print_log("Connected layers form %d groups.\n", int(count));
  for (int16_t g = 1; g <= count; ++g) {
    print_log("Connection group %d:\n", int(g));
    for (int l = 1; l < n; ++l)
      if (groups[size_t(l)] == g) print_log("    %s\n", format_layer_name(l));
    print_log("\n");
  }
  for (int l = 1; l < n; ++l)
    if (pins[size_t(l)] && groups[size_t(l)] == 0)
      print_log("*********WARNING: Layer %s, which contains pins,\nis not connected to any other layer.\n",
                format_layer_name(l));
  print_log("Unconnected layers:\n");
  for (int l = 1; l < n; ++l)
    if (groups[size_t(l)] == 0) print_log("    %s\n", format_layer_name(l));
  print_log("\n");
}

}  // namespace engine
