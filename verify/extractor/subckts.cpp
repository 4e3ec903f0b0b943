// Subcircuit cells and device cells: matching the design's cells to the
// rules' declarations, the pins of a device cell found from its labels, the
// value texts of a declared cell, the over-stamped figures of a cell, and the
// device listings of the log.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/rulefile.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/extractor/netrecords.h"
#include "verify/extractor/zarnlocal.h"
#include "verify/extractor/zarnrun.h"
#include "verify/runtime/runtime.h"

namespace extractor {

namespace rf = formats::rulefile;
using runtime::print_log;
using runtime::print_log_and_console;

namespace {

// Three linked lists hold the report: a layer record points to a run of node records, and a node
// record to a run of stamps. The layer and node being collected stay in layer_record and
// node_record until they are closed, because their counts are not known earlier.
struct StampLists {
  // Set once the rule actions have been searched; wanted keeps the answer, so later cells skip the
  // search.
  bool scanned = false;
  bool wanted = false;
  // Array handles, where zero means not created. A zero list handle also turns add_stamp_error and
  // report_stamp_errors into no-ops.
  int32_t list = 0, nodes = 0, stamps = 0;  // "STAMP ERROR LIST", "STAMP ERROR NODES", "MULTI STAMPS"
  // Layer and node of the open records, with -1 for none open.
  int32_t layer = -1, node = -1;
#pragma pack(push, 1)
  // Packed to 2 + 4 + 4 = 10 bytes, the item size given when STAMP ERROR LIST is created. A
  // changed field must change that size too.
  struct LayerRecord {
    int16_t layer;
    int32_t first_node;
    int32_t node_count;
  } layer_record{};
  // Three 4-byte fields make the 12-byte item of STAMP ERROR NODES. first_stamp indexes MULTI
  // STAMPS.
  struct NodeRecord {
    int32_t node;
    int32_t first_stamp;
    int32_t stamp_count;
  } node_record{};
#pragma pack(pop)
};

struct SubcircuitState {
  // The banner counters live here rather than in the functions, so they carry over from one call
  // to the next until reset_subcircuits clears them.
  int16_t ambiguous_banner = 0;
  int16_t unused_banner = 0;
  int16_t pin_banner = 0;
  StampLists stamps;
};

SubcircuitState& state() {
  static SubcircuitState s;
  return s;
}

// The length limit matters because a name may fill its field with no terminating zero; the copy
// then stops after n characters.
std::string fixed_text(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

// A holder of zero or below counts as no text, so an undeclared prefix or suffix becomes an empty
// string that fits any label.
std::string holder_text(int32_t holder) {
  if (holder <= 0) return "";
  return runtime::get_text_holder_or_default(holder, "");
}

}  // namespace

int32_t subcircuit_count() {
  // A zero handle means that no list was loaded, which counts as no subcircuits.
  const int32_t a = engine::rule_load.SUBCKTS;
  return a ? runtime::number_of_items(a, "subckts--1") : 0;
}

// List numbers start at 1 while array items start at 0. A number outside the list gives an
// all-zero record, so callers see a pin count of 0 and an empty name instead of a failed read.
rf::SubcktRecord get_subcircuit(int32_t list_number) {
  rf::SubcktRecord r;
  std::memset(&r, 0, sizeof r);
  if (list_number < 1 || list_number > subcircuit_count()) return r;
  runtime::get_item(engine::rule_load.SUBCKTS, list_number - 1, &r, "subckts--2");
  return r;
}

const char* subcircuit_name(int32_t list_number) {
  if (list_number < 1 || list_number > subcircuit_count())
    return runtime::format_text("UNDEFINED SUBCIRCUIT DEVICE %d", int(list_number));
  const rf::SubcktRecord r = get_subcircuit(list_number);
  return runtime::format_text("%s", fixed_text(r.name, 34).c_str());
}

// Each cell is tried against exact names first, then against wildcard patterns, and the list
// number found is stored in its record. With auto_subcircuits on, an unmatched cell that is not to
// be ungrouped gets a new list entry of its own. Finally, declarations that matched no cell are
// reported.
void setcells() {
  SubcircuitState& st = state();
  // Taken before the loop, because automatic entries lengthen the list. It keeps marking the end
  // of the rules' own declarations.
  const int32_t declared = subcircuit_count();
  if (declared == 0 && !extractor_options.auto_subcircuits) return;
  const int32_t cells = engine::input_pass.CELLS;
  const int32_t n = runtime::number_of_items(cells, "setcells--1");
  // Indexed by list number, so slot 0 is spare. Entries added later have no slot, hence the size
  // test before a slot is set.
  std::vector<uint8_t> used(size_t(declared) + 1, 0);
  for (int32_t k = 0; k < n; ++k) {
    engine::CELL_RECORDS c = engine::get_cell_record(k, "setcells--2");
    if (c.cell_number < 0) continue;
    const std::string name = fixed_text(c.cell_name, sizeof c.cell_name);
    int32_t taken = 0;
    const int32_t list = subcircuit_count();
    // An exact name wins even over an earlier pattern: if declaration 1 is a pattern that fits the
    // cell and declaration 2 is its very name, 2 is taken and no ambiguity is reported.
    for (int32_t d = 1; d <= list && !taken; ++d)
      if (fixed_text(get_subcircuit(d).cells, 33) == name) taken = d;
    if (!taken) {
      for (int32_t d = 1; d <= list; ++d) {
        const rf::SubcktRecord r = get_subcircuit(d);
        const std::string pattern = fixed_text(r.cells, 33);
        // Automatic entries leave their cells field empty, so this test also keeps them from being
        // tried as patterns.
        if (pattern.empty() || !runtime::match_wildcard(pattern.c_str(), name.c_str())) continue;
        // The first fitting pattern is kept and each later one only causes a warning. Three
        // fitting patterns give two warnings, both naming the first as the one used.
        if (!taken) {
          taken = d;
          continue;
        }
        runtime::print_warning_banner(&st.ambiguous_banner);
        // Copied into a string so that the second subcircuit_name call below cannot affect it.
        const std::string kept = subcircuit_name(taken);
        print_log_and_console("Cell %s could be subcircuit %s or %s-- %s will be used.\n", name.c_str(), kept.c_str(),
                              subcircuit_name(d), kept.c_str());
      }
    }
    bool changed = false;
    if (taken) {
      const rf::SubcktRecord r = get_subcircuit(taken);
      c.definition_number = int16_t(taken);
      // The pin count decides the kind: declared pins make a device cell, none make a plain
      // subcircuit. definition_number is set in both cases.
      if (r.pin_count > 0) c.device_cell_number = int16_t(taken);
      else c.subcircuit_number = int16_t(taken);
      if (size_t(taken) < used.size()) used[size_t(taken)] = 1;
      // A device cell stays a cell of its own, so the declaration overrides the request to ungroup
      // it. A declaration without pins leaves the flag as it was.
      if (r.pin_count > 0 && c.ungrouped) {
        print_log_and_console("Cell %s will NOT be ungrouped, because it is a cell device %s.\n", name.c_str(),
                              subcircuit_name(taken));
        c.ungrouped = 0;
      }
      changed = true;
    } else if (extractor_options.auto_subcircuits && !c.ungrouped) {
      rf::SubcktRecord r;
      std::memset(&r, 0, sizeof r);
      if (name.size() > 34) runtime::abort_run("The cell name %s is too long to be a subcircuit.", name.c_str());
      std::snprintf(r.name, sizeof r.name, "%s", name.c_str());
      // Read before the append, so it is the list number the new entry will get.
      const int32_t number = subcircuit_count() + 1;
      // Automatic entries count up from 0 above the first free type. With 3 declarations the first
      // gets number 4 and offset 4 - 3 - 1 = 0, the second number 5 and offset 1.
      r.device_number = first_free_device_type() + (number - declared) - 1;
      runtime::add_item(engine::rule_load.SUBCKTS, &r, "setcells--3");
      set_device_type_name(r.device_number, r.name);
      c.definition_number = int16_t(number);
      // The new record has no pins, so it follows the plain subcircuit case above.
      c.subcircuit_number = int16_t(number);
      changed = true;
    }
    // c is a local copy, so the changes are lost unless written back here.
    if (changed) engine::set_cell_record(c, "setcells--4");
  }
  // Automatic entries lie past declared and are left out, since each was made from a cell that
  // exists.
  for (int32_t d = 1; d <= declared; ++d) {
    if (used[size_t(d)]) continue;
    runtime::print_warning_banner(&st.unused_banner);
    print_log_and_console("No %s device cell in chip.\n", subcircuit_name(d));
  }
}

// Fills one slot per declared pin from the cell's named nodes and appends the slots to CELL PINS.
// Labels are read either as a pin number between a prefix and a suffix, or as texts compared with
// each pin's own layer and label. Only the caller's record is changed, so the caller has to store
// it.
void set_cell_pins(engine::CELL_RECORDS& c) {
  const rf::SubcktRecord decl = get_subcircuit(c.device_cell_number);
  // A negative count, or the zero record of an unknown device cell, leaves no pins to look for.
  const int32_t n = std::max<int32_t>(decl.pin_count, 0);
  // Slots are indexed by pin number with slot 0 spare. A pin_number of 0 marks a slot as still
  // free.
  std::vector<CELL_PIN> slots(size_t(n) + 1, CELL_PIN{});
  std::vector<rf::SubcPinRecord> declared(size_t(n) + 1);
  const std::string cell_name = fixed_text(c.cell_name, sizeof c.cell_name);
  // A pin layer in the declaration selects numbered labels; otherwise the separate pin records are
  // loaded.
  const bool numbered = decl.pin_layer > 0;
  if (!numbered) {
    for (int32_t k = 1; k <= n; ++k)
      runtime::get_item(engine::rule_load.SUBC_PINS, decl.first_pin + k - 1, &declared[size_t(k)], "setpins--1");
  }
  const std::string prefix = holder_text(decl.label_prefix), suffix = holder_text(decl.label_suffix);
  // Local, so it starts afresh for each cell, unlike the banner counter for missing pins, which is
  // shared by all cells.
  int16_t extra_banner = 0;
  const int32_t names = engine::driver.NAMED_NODES;
  for (int32_t k = 0; names && k < c.named_nodes.count; ++k) {
    const NamedNode nn = read_named_node(names, c.named_nodes.first + k);
    const std::string t = holder_text(nn.holder);
    // Overwrites whatever the slot holds, so callers first check that it is free.
    auto take = [&](int32_t slot) {
      slots[size_t(slot)] = CELL_PIN{nn.layer, slot, nn.node, nn.connection};
    };
    if (numbered) {
      if (nn.layer != decl.pin_layer) continue;
      // Stops prefix and suffix from sharing characters. With prefix AB and suffix BC, the text
      // ABC passes both comparisons, but its middle would have length 3 - 2 - 2, which wraps to a
      // huge unsigned value.
      if (t.size() < prefix.size() + suffix.size()) continue;
      if (t.compare(0, prefix.size(), prefix) != 0) continue;
      if (!suffix.empty() && t.compare(t.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
      const std::string middle = t.substr(prefix.size(), t.size() - prefix.size() - suffix.size());
      // Only plain digits count as a pin number, and at most nine of them, since 999999999 still
      // fits in 32 bits. With prefix P, P12 gives 12 and P007 gives 7, while P and P1A are
      // ignored.
      if (middle.empty() || middle.find_first_not_of("0123456789") != std::string::npos || middle.size() > 9) continue;
      const int32_t pin = std::atoi(middle.c_str());
      if (pin < 1 || pin > n) continue;
      // The first label for a pin wins; a later one is reported and dropped, even when it names
      // the same node.
      if (slots[size_t(pin)].pin_number != 0) {
        runtime::print_warning_banner(&extra_banner);
        print_log_and_console("An extra node labeled as pin %d is in cell %s\n", int(pin), cell_name.c_str());
        continue;
      }
      take(pin);
      continue;
    }
    // An exact label on the right layer is preferred, so a pin declared earlier with a wide
    // pattern does not take a text that belongs to another pin by name.
    int32_t exact = 0;
    for (int32_t p = 1; p <= n && !exact; ++p)
      if (declared[size_t(p)].layer == nn.layer && holder_text(declared[size_t(p)].label) == t) exact = p;
    if (exact && slots[size_t(exact)].pin_number == 0) {
      take(exact);
      continue;
    }
    // An exact match whose slot is already full still counts as matched. The text may then fill
    // another free pin whose pattern fits, and is reported as extra if there is none.
    bool matched = exact != 0;
    bool placed = false;
    for (int32_t p = 1; p <= n && !placed; ++p) {
      if (declared[size_t(p)].layer != nn.layer) continue;
      if (!runtime::match_wildcard(holder_text(declared[size_t(p)].label).c_str(), t.c_str())) continue;
      matched = true;
      if (slots[size_t(p)].pin_number == 0) {
        take(p);
        placed = true;
      }
    }
    // Texts that fit no declared pin are ordinary labels and pass without a message.
    if (matched && !placed) {
      runtime::print_warning_banner(&extra_banner);
      print_log_and_console("An extra node labeled as a pin (with %s) is in cell %s\n", t.c_str(), cell_name.c_str());
    }
  }
  // Missing pins are logged but their slots stay zero; the cell is not rejected.
  for (int32_t p = 1; p <= n; ++p) {
    if (slots[size_t(p)].pin_number != 0) continue;
    runtime::print_warning_banner(&state().pin_banner);
    print_log("Cell %s pin %d was not found\n", cell_name.c_str(), int(p));
  }
  const int32_t pins = device_arrays.CELL_PINS;
  // The range starts at the present end of the array, so nothing else may be appended before the
  // slots are. Empty slots are written too, which keeps pin p at first + p - 1.
  c.pin_nodes.first = runtime::number_of_items(pins, "setpins--2");
  c.pin_nodes.count = n;
  for (int32_t p = 1; p <= n; ++p) runtime::add_item(pins, &slots[size_t(p)], "setpins--3");
}

// Stores the indexes of the cell's texts on the given layer, not the texts themselves, so a reader
// must go back to TEXT0. The run's start and length go into elements 4 and 5 of extractor_585 in
// the caller's record.
void collect_value_texts(int32_t value_list, engine::CELL_RECORDS& c, int16_t layer) {
  const int32_t first = runtime::number_of_items(value_list, "valtext--1");
  const int32_t texts = engine::input_pass.TEXT0;
  for (int32_t k = 0; texts && k < c.text_items.count[0]; ++k) {
    const int32_t index = c.text_items.first[0] + k;
    engine::TEXT_INSTANCE t;
    runtime::get_item(texts, index, &t, "valtext--2");
    if (t.header.layer == layer) runtime::add_item(value_list, &index, "valtext--3");
  }
  c.extractor_585[4] = first;
  c.extractor_585[5] = runtime::number_of_items(value_list, "valtext--4") - first;
}

// ---- over-stamped figures ----

namespace {

// Appends the open node only if it has stamps. The layer's first_node is fixed when its first node
// is written, so the layer's nodes form one unbroken run.
void close_stamp_node() {
  StampLists& s = state().stamps;
  if (s.node_record.stamp_count > 0) {
    if (s.layer_record.node_count == 0) s.layer_record.first_node = runtime::number_of_items(s.nodes, "stamperr--1");
    runtime::add_item(s.nodes, &s.node_record, "stamperr--2");
    ++s.layer_record.node_count;
  }
  s.node_record = {};
  s.node = -1;
}

void close_stamp_layer() {
  StampLists& s = state().stamps;
  // The node has to be closed first, as that may raise the layer's node_count, which decides
  // whether the layer is written at all.
  close_stamp_node();
  if (s.layer_record.node_count > 0) runtime::add_item(s.list, &s.layer_record, "stamperr--3");
  s.layer_record = {};
  s.layer = -1;
}

}  // namespace

// Creates the lists only if some rule action has the kSTAMP1 opcode. Call it before the first
// add_stamp_error of a cell and finish with report_stamp_errors, which releases them.
void start_stamp_errors() {
  StampLists& s = state().stamps;
  if (!s.scanned) {
    s.scanned = true;
    const int32_t actions = engine::loaded_rules.ACTIONS;
    const int32_t n = actions ? runtime::number_of_items(actions, "stamperr--4") : 0;
    for (int32_t k = 0; k < n && !s.wanted; ++k) {
      rf::Action a;
      runtime::get_item(actions, k, &a, "stamperr--5");
      if (a.opcode == rf::kSTAMP1) s.wanted = true;
    }
  }
  if (!s.wanted) return;
  if (!s.list) s.list = runtime::create_virtual_array("STAMP ERROR LIST", 10);
  if (!s.nodes) s.nodes = runtime::create_virtual_array("STAMP ERROR NODES", 12);
  if (!s.stamps) s.stamps = runtime::create_virtual_array("MULTI STAMPS", 4);
  s.layer = s.node = -1;
  s.layer_record = {};
  s.node_record = {};
}

// Input must arrive grouped by layer and then by node. Coming back to an earlier node opens a
// second record for it. Stamps 8 and 9 on node 5 give one node record with stamp_count 2.
void add_stamp_error(int16_t layer, int32_t node, int32_t stamp) {
  StampLists& s = state().stamps;
  if (!s.list) return;
  if (layer != s.layer) {
    // This also clears the open node, so the same node number on the new layer gets a record of
    // its own.
    close_stamp_layer();
    s.layer = layer;
    s.layer_record.layer = layer;
  }
  if (node != s.node) {
    close_stamp_node();
    s.node = node;
    s.node_record.node = node;
    s.node_record.first_stamp = runtime::number_of_items(s.stamps, "stamperr--6");
  }
  runtime::add_item(s.stamps, &stamp, "stamperr--7");
  ++s.node_record.stamp_count;
}

void report_stamp_errors() {
  StampLists& s = state().stamps;
  if (!s.list) return;
  // The last layer and node are still open and would be missing from the report without this.
  close_stamp_layer();
  const char* cell = engine::get_cell_name(engine::driver.current_cell);
  const int32_t layers = runtime::number_of_items(s.list, "stamperr--8");
  if (layers == 0) print_log("There were no over stamped items in cell %s\n", cell);
  for (int32_t k = 0; k < layers; ++k) {
    StampLists::LayerRecord l;
    runtime::get_item(s.list, k, &l, "stamperr--9");
    print_log("Over stamped items for cell %s, layer %s\n", cell, engine::get_layer_name(l.layer));
    for (int32_t j = 0; j < l.node_count; ++j) {
      StampLists::NodeRecord nr;
      runtime::get_item(s.nodes, l.first_node + j, &nr, "stamperr--10");
      print_log("Node %d is stamped with--\n", int(nr.node));
      for (int32_t m = 0; m < nr.stamp_count; ++m) {
        int32_t stamp = 0;
        runtime::get_item(s.stamps, nr.first_stamp + m, &stamp, "stamperr--11");
        print_log("     %d\n", int(stamp));
      }
    }
  }
  // Clearing the handles makes start_stamp_errors create empty lists for the next cell.
  runtime::release_virtual_array_and_clear(&s.list, "stamperr--12");
  runtime::release_virtual_array_and_clear(&s.nodes, "stamperr--13");
  runtime::release_virtual_array_and_clear(&s.stamps, "stamperr--14");
}

// ---- listings ----

void list_devices(const char* title) {
  const DeviceArrays& d = device_arrays;
  print_log("%s:\n", title);
  const int32_t n = d.DEVICES ? runtime::number_of_items(d.DEVICES, "listdev--1") : 0;
  // No cell heading has been printed yet. A heading follows each change of cell, so devices must
  // be in cell order for each cell to appear once.
  int32_t cell = -1;
  const double scale = engine::input_pass.output_scale;
  for (int32_t k = 0; k < n; ++k) {
    const DeviceView dev = read_device(k);
    if (dev.cell != cell) {
      if (cell >= 0) print_log("--------End cell %s\n", engine::get_cell_name(cell));
      cell = dev.cell;
      print_log("----CELL %s------------------------\n", engine::get_cell_name(cell));
    }
    print_log("Device %s, layer %s, node %ld, connection %ld at %s\n", dev.name, engine::get_layer_name(dev.id_layer),
              long(dev.id_node), long(dev.id_connection), engine::format_point(dev.centre_x, dev.centre_y));
    // Reset for each device, so its first part prints a layer heading even when the last device
    // ended on that layer.
    int16_t layer = -1;
    for (int32_t p = 0; p < dev.part_count; ++p) {
      const PartView part = read_part(dev.first_part + p);
      if (part.layer != layer) {
        layer = part.layer;
        print_log("  Layer %s:\n", engine::get_layer_name(layer));
      }
      print_log("     Node %ld, connection %ld", long(part.node), long(part.connection));
      if (part.pin > 0) print_log(", pin %d", int(part.pin));
      else print_log(", NOT a pin");
      for (int32_t t = 0; t < part.text_count; ++t) {
        const DeviceTextView text = read_device_text(part.first_text + t);
        print_log(" %s", runtime::get_text_holder_or_default(text.holder, ""));
      }
      print_log("\n");
    }
    // Length and width take precedence, and area is printed only when both are zero. Area needs
    // the scale twice: at 0.001, an area of 2000000 prints as 2 and a perimeter of 6000 as 6.
    if (dev.length != 0 || dev.width != 0)
      print_log("  Width=%g, Length=%g\n", dev.width * scale, dev.length * scale);
    else if (dev.area != 0 || dev.perimeter != 0)
      print_log("  Area=%g, Perimeter=%g\n", dev.area * scale * scale, dev.perimeter * scale);
  }
  // Closes the last cell, which no change of cell follows; with no devices there is nothing to
  // close.
  if (cell >= 0) print_log("--------End cell %s\n", engine::get_cell_name(cell));
}

void list_device_cell_instances(const char* title) {
  const DeviceArrays& d = device_arrays;
  const int32_t n = d.SUBCIR_INST ? runtime::number_of_items(d.SUBCIR_INST, "listdev--2") : 0;
  print_log("%s, %d device cell instances\n", title, int(n));
  for (int32_t k = 0; k < n; ++k) {
    SUBCIRCUIT_INSTANCE s;
    runtime::get_item(d.SUBCIR_INST, k, &s, "listdev--3");
    // A type number outside the list is printed bare, without a name.
    if (s.device_cell_number >= 1 && s.device_cell_number <= subcircuit_count())
      print_log("Type %d, %s ", int(s.device_cell_number), subcircuit_name(s.device_cell_number));
    else
      print_log("Type %d ", int(s.device_cell_number));
    print_log("Cell %s, Instance %d, %d pins\n", engine::get_cell_name(s.cell), int(k + 1), int(s.pin_count));
    for (int32_t p = 0; p < s.pin_count; ++p) {
      int32_t node = 0;
      runtime::get_item(d.SUBC_INST_PINS, s.first_pin + p, &node, "listdev--4");
      print_log("     %d\n", int(node));
    }
  }
}

// The scanned flag is cleared as well, so the next start_stamp_errors searches the rule actions
// again.
void reset_subcircuits() { state() = SubcircuitState{}; }

}  // namespace extractor
