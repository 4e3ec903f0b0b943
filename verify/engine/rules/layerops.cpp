/*
 * Carries out the actions that work on whole layers and prepares a pass's action list. doassign
 * and dolog first settle the output's danger and skipped marks in the shared layer status, and
 * only then build its arrays, by copy_layer or by a boolean operation on fracture lines. dolog
 * falls back on copy_layer when the operation reports that the result equals one input. insdelet
 * works on the loaded action list instead of on layers: it walks the pass backwards to find where
 * each temporary layer is last read, and inserts DELETE actions there.
 */
#include "verify/engine/rules/layerops.h"

#include <cstring>
#include <string>
#include <vector>

#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/ungroup.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/geometry/layerfrac.h"
#include "verify/engine/geometry/logicop.h"
#include "verify/engine/geometry/records.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/output.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace rf = formats::rulefile;

namespace {

// Items pass through a buffer of this many at a time, so the memory used does not grow with the
// array.
constexpr int32_t kChunk = 256;

LAYER_STATUS& st(int32_t layer) { return layer_status(layer); }

// Copies items of source into destination in runs, letting edit change each
// item of a run in place.
template <class Edit>
void copy_items_editing(int32_t destination, int32_t source, int size, Edit edit, const char* where) {
  // An array of 600 items is copied in runs of 256, 256 and 88. Order is kept, so indexes into the
  // source also fit the copy.
  const int32_t n = runtime::number_of_items_or_zero(source);
  std::vector<uint8_t> buffer(size_t(kChunk) * size_t(size));
  for (int32_t first = 0; first < n; first += kChunk) {
    const int32_t count = std::min(kChunk, n - first);
    runtime::get_items(source, first, count, buffer.data(), kChunk, where);
    for (int32_t i = 0; i < count; ++i) edit(buffer.data() + size_t(i) * size_t(size));
    runtime::add_items(destination, count, buffer.data(), where);
  }
}

}  // namespace

// The new array takes the source's item size and mark. A source of 0 gives 0, so an absent array
// stays absent.
int32_t copy_array(int32_t source, const char* prefix, int32_t layer, int32_t stamp_layer) {
  if (!source) return 0;
  const int size = runtime::item_size(source, "doassign--1");
  const int32_t copy = create_layer_array(layer, prefix, size, runtime::get_virtual_array_mark(source, "doassign--2"),
                                          "doassign--3");
  const int16_t l = int16_t(stamp_layer);
  if (stamp_layer > 0 && std::strcmp(prefix, "FL_") == 0) {
    // The stamp is written at a fixed offset, so a different item size would put it into the wrong
    // bytes; the run is aborted instead.
    if (size != kFractureLineBytes) runtime::abort_run("Internal error doassign--6");
    copy_items_editing(copy, source, size,
                       [l](uint8_t* item) { std::memcpy(item + offsetof(FRACTURE_LINE, layer), &l, 2); },
                       "doassign--6");
  } else if (stamp_layer > 0 && std::strcmp(prefix, "POLY_") == 0) {
    if (size != kPolygonListBytes) runtime::abort_run("Internal error doassign--8");
    // The layer number is the first two bytes of a polygon record, so it is written at the start
    // of the item.
    copy_items_editing(copy, source, size, [l](uint8_t* item) { std::memcpy(item, &l, 2); }, "doassign--8");
  } else {
    runtime::copy_virtual_array(copy, source, "doassign--4");
  }
  return copy;
}

// Replaces output completely: its old arrays are deleted, the input's status is taken over, and
// then each array handle in it is exchanged for that of a fresh copy.
void copy_layer(int32_t output, int32_t input) {
  if (output == input) return;
  delete_layer(output);
  // Held by value, so the handles to copy from stay fixed while new arrays are created and the
  // output's entry is rewritten.
  const LAYER_STATUS in = st(input);
  LAYER_STATUS out = in;
  if (output > 0 && output < layer_count()) loaded_rules.layers[size_t(output)].save_pass = 0;
  // Every array of the copy is its own: an array both layers held would be
  // released twice, or read after the input's deletion released it.  The
  // main-cell lines and the first set's texts are not the layer's to give
  // away, so the copy holds none.
  out.mainFL = 0;
  out.M.texts = 0;
  struct Field {
    int32_t LAYER_STATUS::*plain;
    int32_t FIGURE_ARRAYS::*figure;
    bool in_m;
    const char* prefix;
  };
  // An array handle added to LAYER_STATUS needs a row here or a reset above. Otherwise both layers
  // would hold the same handle after the copy.
  const Field fields[] = {
      {&LAYER_STATUS::FL, nullptr, false, "FL_"},
      {&LAYER_STATUS::Vert, nullptr, false, "VERT_"},
      {&LAYER_STATUS::Poly, nullptr, false, "POLY_"},
      {&LAYER_STATUS::Chai, nullptr, false, "CHAIN_"},
      {nullptr, &FIGURE_ARRAYS::polygons, true, "MPOLYS_"},
      {nullptr, &FIGURE_ARRAYS::chains, true, "MCHAINS_"},
      {nullptr, &FIGURE_ARRAYS::positions, true, "MPOINTS_"},
      {nullptr, &FIGURE_ARRAYS::boxes, true, "MBOXES_"},
      {nullptr, &FIGURE_ARRAYS::polygons, false, "OPOLYS_"},
      {nullptr, &FIGURE_ARRAYS::chains, false, "OCHAINS_"},
      {nullptr, &FIGURE_ARRAYS::positions, false, "OPOINTS_"},
      {nullptr, &FIGURE_ARRAYS::boxes, false, "OBOXES_"},
      {nullptr, &FIGURE_ARRAYS::texts, false, "OTEXTS_"},
      {&LAYER_STATUS::ErrL, nullptr, false, "ERRL_"},
      {&LAYER_STATUS::ErrV, nullptr, false, "ERRV_"},
      {&LAYER_STATUS::LayT, nullptr, false, "TREE_"},
      {&LAYER_STATUS::PolyT, nullptr, false, "POLYTREE_"},
      {&LAYER_STATUS::OutV, nullptr, false, "VERT1_"},
  };
  for (const Field& f : fields) {
    const FIGURE_ARRAYS& in_set = f.in_m ? in.M : in.O;
    FIGURE_ARRAYS* out_set = f.in_m ? &out.M : &out.O;
    const int32_t source = f.plain ? in.*(f.plain) : in_set.*(f.figure);
    int32_t* target = f.plain ? &(out.*(f.plain)) : &(out_set->*(f.figure));
    // Only fracture lines and polygon records carry a layer number, so only these two are stamped
    // with the output's.
    const bool stamps = f.plain == &LAYER_STATUS::FL || f.plain == &LAYER_STATUS::Poly;
    *target = source ? copy_array(source, f.prefix, output, stamps ? output : 0) : 0;
  }
  // This overwrites the whole entry, including danger and skipped. A caller that has set its own
  // marks on the output must save them and put them back, as dolog does with danger.
  st(output) = out;
}

void doassign(rf::Action a) {
  const int32_t in = a.in_layer_1, out = a.out_layer;
  if (out == 0) return;
  // Set before the flattening test below, which reads it.
  st(out).danger = in ? st(in).danger : 0;
  const int32_t cell = driver.current_cell;
  if (a.opcode == rf::kIN_CELL) {
    const CELL_RECORDS c = get_cell_record(cell, "doassign--10");
    const std::string pattern = a.text(rf::act::kCellName, rf::act::kMaxCellNameText);
    // The pattern "@DEV" stands for any cell with a nonzero device cell number; other patterns are
    // matched against the cell name.
    if (pattern == "@DEV") {
      if (c.device_cell_number == 0) return;
    } else {
      // One byte longer than the field and zeroed, so a name that fills the whole field still ends
      // in a zero.
      char name[sizeof c.cell_name + 1] = {};
      std::memcpy(name, c.cell_name, sizeof c.cell_name);
      if (!runtime::match_wildcard(pattern.c_str(), name)) return;
    }
  } else if (st(out).danger && is_flattened_for_layer(cell, out)) {
    // A dangerous result in a cell that is flattened for this layer is not built, only marked.
    // Later logic actions see the mark on their input and skip as well.
    st(out).skipped = 1;
    return;
  }
  if (out != in) copy_layer(out, in);
}

int logic_operation_code(const rf::Action& a) {
  // The two senses form an index from 0 to 3. For AND with sense_1 set and sense_2 clear, s is 2
  // and the code is 9. XOR has the same code for s 0 and 3, because inverting both inputs changes
  // nothing.
  const int s = (a.sense_1 ? 2 : 0) + (a.sense_2 ? 1 : 0);
  switch (a.opcode) {
    case rf::kNOT:
      return 0;
    case rf::kAND: {
      static const int codes[4] = {11, 7, 9, 5};
      return codes[s];
    }
    case rf::kOR: {
      static const int codes[4] = {4, 8, 6, 10};
      return codes[s];
    }
    case rf::kXOR: {
      static const int codes[4] = {13, 12, 12, 13};
      return codes[s];
    }
    default:
      runtime::abort_run("Internal error dolog--1, opcode %d", int(a.opcode));
  }
}

int logic_is_dangerous(const rf::Action& a) {
  if (a.opcode == rf::kASSIGN) return 0;
  const int code = logic_operation_code(a);
  // Codes 5 and 10 are AND and OR with both senses set; every other logic action, including each
  // XOR and NOT, is dangerous. dolog applies the same test, so the two must change together.
  return code == 5 || code == 10 ? 0 : 1;
}

void dolog(rf::Action a) {
  // NOT has a single input, so whatever its second input field holds is ignored.
  const int32_t in1 = a.in_layer_1, in2 = a.opcode == rf::kNOT ? 0 : a.in_layer_2, out = a.out_layer;
  const int code = logic_operation_code(a);
  if (out == 0) return;
  const bool op_danger = !(code == 5 || code == 10);
  // Layer 0 (no layer) has no status entry: it is neither dangerous nor skipped.
  st(out).danger = uint8_t(op_danger || (in1 && st(in1).danger) || (in2 && st(in2).danger));
  // A result cannot be built from an input that was itself skipped, so the mark is handed on.
  if ((in1 && st(in1).skipped) || (in2 && st(in2).skipped) ||
      (st(out).danger && is_flattened_for_layer(driver.current_cell, out))) {
    st(out).skipped = 1;
    return;
  }
  // The record is copied before the output is rebuilt; its last_pass is needed at the end.
  const rf::LayerId kept = layer_record(out, "dolog--2");
  int32_t lines = runtime::create_virtual_array("TEMP_FL", kFractureLineBytes);
  int32_t vertices = runtime::create_virtual_array("TEMP_VERT", kSuperVertexBytes);
  const int32_t a_lines = in1 && prepare_layer(in1, 3) ? st(in1).FL : 0;
  const int32_t b_lines = in2 && prepare_layer(in2, 3) ? st(in2).FL : 0;
  int shortcut = 0;
  logical_operation(a_lines, b_lines, lines, vertices, out, code, &shortcut, "dolog");
  // Shortcut 1 or 2 means the result is input 1 or input 2 as it stands. The temporary arrays are
  // then not needed and must be released here; in the other case they are passed to newlines.
  if (shortcut == 1 || shortcut == 2) {
    runtime::release_virtual_array(lines, "dolog--3");
    runtime::release_virtual_array(vertices, "dolog--4");
    // copy_layer brings in the input's danger mark, which can be lower than the one worked out for
    // this result, so the output's own is saved and restored.
    const uint8_t danger = st(out).danger;
    copy_layer(out, shortcut == 1 ? in1 : in2);
    st(out).danger = danger;
    st(out).skipped = 0;
  } else {
    newlines(lines, vertices, out, 2, 1, "dolog--5");
    st(out).polygon_kind = POLYGONS;
  }
  // Separation is done early only when the layer's last_pass lies beyond the current pass.
  if (a.early_separation && kept.last_pass > driver.current_pass) separate_layer_output(out);
}

void dodebug(rf::Action a) {
  if (a.sense_1 != 0)
    runtime::set_debug_stream(runtime::run.log_stream, "DEBUG ACTION");
  else
    runtime::set_debug_stream(0, "DEBUG ACTION");
}

void insdelet(int32_t pass) {
  const int32_t actions = loaded_rules.ACTIONS;
  if (!actions) return;
  // The list is replaced further down, so protection is lifted for that time and restored only if
  // it was on.
  const bool was_protected = runtime::is_virtual_array_protected(actions) != 0;
  if (was_protected) runtime::unprotect_virtual_array(actions, "insdelet--1");
  const int32_t n = runtime::number_of_items(actions, "insdelet--2");
  constexpr int kTable = 5001;
  // Holds for each layer the index plus one of the nearest later reader, with 0 for none. If
  // actions 4 and 6 read layer 12, the walk meets 6 first, adds the DELETE there and stores 7; at
  // 4 the entry is nonzero and nothing is added.
  std::vector<int32_t> next_reader(kTable, 0);
  const int layers = layer_count();
  auto valid = [&](int32_t l) { return l > 0 && l < kTable && l < layers; };
  std::vector<rf::Action> list(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) runtime::get_item(actions, i, &list[size_t(i)], "insdelet--3");
  // Walk back from the last action; the new list is built in reverse.
  std::vector<rf::Action> reversed;
  reversed.reserve(size_t(n) * 2);
  for (int32_t i = n - 1; i >= 0; --i) {
    const rf::Action& a = list[size_t(i)];
    if (a.opcode == rf::kDELETE) continue;
    if (a.pass != pass) {
      reversed.push_back(a);
      continue;
    }
    std::vector<int32_t> inputs = {a.in_layer_1, a.in_layer_2, a.in_layer_3};
    // Device actions also read their terminal layers, which are counted from 1 and capped at the
    // room in the record.
    if (a.opcode == rf::kDEVICE1 || a.opcode == rf::kDEVICE2) {
      const int count = std::min<int>(a.i16(rf::act::kTerminalCount), rf::act::kMaxTerminals);
      for (int k = 1; k <= count; ++k) inputs.push_back(a.i16(rf::act::terminal(k) + rf::act::kTermLayer));
    }
    // The next action of the pass in the final order that writes the layer.
    const rf::Action* following = nullptr;
    // Stops at the nearest action that is not a DELETE. If that one writes the layer, no DELETE is
    // put in between.
    for (int32_t j = i + 1; j < n; ++j)
      if (list[size_t(j)].opcode != rf::kDELETE) {
        following = &list[size_t(j)];
        break;
      }
    for (int32_t l : inputs) {
      if (!valid(l)) continue;
      const rf::LayerId& id = loaded_rules.layers[size_t(l)];
      const bool written_next = following && following->pass == pass &&
                                (following->out_layer == l || following->out_layer_2 == l);
      // Output layers and layers with needs[4] or needs[5] set are kept. A layer named twice among
      // the inputs gets one DELETE only, because the first round fills next_reader.
      if (!id.is_output && !id.needs[4] && !id.needs[5] && next_reader[size_t(l)] == 0 && !written_next) {
        rf::Action d{};
        d.opcode = rf::kDELETE;
        d.pass = a.pass;
        d.action_pass_type = a.action_pass_type;
        // The negated number ties the DELETE to its action and keeps it out of the operation
        // index, which takes positive numbers only.
        d.operation_number = int16_t(-a.operation_number);
        d.in_layer_1 = int16_t(l);
        // Pushed before the action itself; once the list is turned round, the DELETE follows it.
        reversed.push_back(d);
      }
      next_reader[size_t(l)] = i + 1;
    }
    if (a.opcode == rf::kNODE_SELECT) {
      const int count = std::min<int>(a.i16(rf::act::kNodeLayerCount), rf::act::kMaxNodeLayers);
      for (int k = 0; k < count; ++k) {
        // Node layers count as read here, so an earlier reader does not get a DELETE for them.
        const int32_t l = a.i16(rf::act::kNodeLayers + 2 * k);
        if (valid(l)) next_reader[size_t(l)] = i + 1;
      }
    }
    if (valid(a.out_layer)) {
      bool reads = false;
      for (int32_t l : inputs) reads = reads || l == a.out_layer;
      // A write ends the life of the older contents, so a reader before it may delete the layer.
      // An action that also reads its output still needs those contents, and the entry stays.
      if (!reads) next_reader[size_t(a.out_layer)] = 0;
    }
    reversed.push_back(a);
  }
  const int32_t rebuilt = runtime::create_virtual_array("TEMP_ACTIONS", rf::kActionSize);
  std::vector<int32_t>& index = rule_load.action_index;
  std::fill(index.begin(), index.end(), 0);
  int32_t own = 0;
  for (auto it = reversed.rbegin(); it != reversed.rend(); ++it, ++own) {
    rf::Action a = *it;
    // Inserted DELETEs shift the positions, so every action is renumbered and the index refilled
    // from zero.
    a.action_index = own;
    if (a.operation_number > 0 && size_t(a.operation_number) < index.size()) index[size_t(a.operation_number)] = own;
    runtime::add_item(rebuilt, &a, "insdelet--4");
  }
  // The contents move into the existing array, so loaded_rules.ACTIONS remains the valid handle.
  runtime::move_virtual_array(actions, rebuilt, "insdelet--5");
  if (was_protected) runtime::protect_virtual_array(actions, "insdelet--6");
}

}  // namespace engine
