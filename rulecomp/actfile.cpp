// The compiled rule file: the used layers numbered anew, every layer number of
// the action list, the saved layers and the subcircuit records turned into
// those numbers, and the file's header and arrays put together for the codec.
// Also the tag file of the design rules, written from the same tables.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "rulecomp/rulecomp.h"
#include "verify/engine/rules/prlist.h"
#include "verify/engine/rules/tagfile.h"
#include "verify/runtime/runtime.h"

namespace rulecomp {

using namespace runtime;

namespace {

// Reads a virtual array record by record into a serial array of the same order. A zero handle
// gives an empty array that still carries its item size, so callers can pass arrays that may not
// exist. The record buffer is sized by item_size while get_item is given no size, so item_size
// must match the array's own records.
rf::SerialArray copy_array(int32_t array, int item_size) {
  rf::SerialArray s(item_size);
  if (!array) return s;
  const int32_t n = number_of_items(array, "actfile--1");
  auto item = std::vector<uint8_t>(size_t(item_size));
  for (int32_t k = 0; k < n; ++k) {
    get_item(array, k, item.data(), "actfile--2");
    s.add(item.data());
  }
  return s;
}

// Maps a layer's index in the compiler's table to its number in the file; 0 means no layer and
// stays 0. It must run just once on each field: if layer 7 has used_number 3, a second call would
// look up layer 3 and give a wrong number or abort.
int16_t renumber_layer(int l, const char* where) {
  if (l == 0) return 0;
  if (l < 0 || l > tables.layer_count) {
    print_log("i=%d\n", l);
    print_layer_table_state("At failure");
    abort_run("Internal error %s", where);
  }
  int16_t n = tables.layers[size_t(l)].s.used_number;
  if (n == 0) {
    // The where text "0" doubles as a switch: the caller accepts an unused layer and gets 0 back.
    // An index outside the table still aborts.
    if (std::strcmp(where, "0") == 0) return 0;
    print_log("i=%d\n", l);
    print_layer_table_state("At failure");
    abort_run("Internal error %s", where);
  }
  return n;
}

void renumber_field(Action* a, int offset, const char* where) {
  a->set_i16(offset, renumber_layer(a->i16(offset), where));
}

// Rewrites the layer fields of one action in place. The common fields come first, then the lists
// that only certain opcodes carry; where an opcode is excepted, that field is left exactly as it
// stands.
void renumber_action(Action* a) {
  a->out_layer = renumber_layer(a->out_layer, "actfile--3");
  a->out_layer_2 = renumber_layer(a->out_layer_2, "actfile--4");
  if (a->opcode != rf::kDEBUG) a->in_layer_1 = renumber_layer(a->in_layer_1, "actfile--5");
  if (a->opcode != rf::kRECTANGLES && a->opcode != rf::kIS_BOX)
    a->in_layer_2 = renumber_layer(a->in_layer_2, "actfile--6");
  a->in_layer_3 = renumber_layer(a->in_layer_3, "actfile--7");
  switch (a->opcode) {
    case rf::kATTACH_TEXT:
      for (int k = 0; k < act::kMaxTextLayers; ++k) {
        // The text layer list has no count: the first zero ends it, or the full kMaxTextLayers
        // entries are used.
        if (a->i16(act::kTextLayers + 2 * k) == 0) break;
        renumber_field(a, act::kTextLayers + 2 * k, "actfile--8");
      }
      break;
    case rf::kDEVICE1: case rf::kDEVICE2: case rf::kBRIDGE1: case rf::kBRIDGE2: {
      int count = std::min<int>(a->i16(act::kTerminalCount), act::kMaxTerminals);
      for (int k = 0; k <= count; ++k) renumber_field(a, act::terminal(k) + act::kTermLayer, "actfile--9");
      break;
    }
    case rf::kNODE_SELECT: {
      renumber_field(a, act::kNodePositionLayer, "actfile--10");
      // The stored count is capped, so that a larger value cannot carry the loop past the layer
      // slots of the record.
      int count = std::min<int>(a->i16(act::kNodeLayerCount), act::kMaxNodeLayers);
      for (int k = 0; k < count; ++k) renumber_field(a, act::kNodeLayers + 2 * k, "actfile--11");
      break;
    }
    case rf::kAREA_RATIO: {
      // Each entry of kRatioLists is a pair of offsets: l[0] locates the list's count and l[1] its
      // first layer. The layers are 16-bit, so the third one is at l[1] + 4.
      for (const auto& l : act::kRatioLists) {
        int count = std::min<int>(a->i16(l[0]), act::kMaxRatioLayers);
        for (int k = 0; k < count; ++k) renumber_field(a, l[1] + 2 * k, "review--");
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

// Fills f from the compiler's tables, and needs used_number assigned beforehand. The order of the
// steps matters: actions and subcircuit records are renumbered in the shared tables themselves and
// only later copied into f, so a second call on the same tables would renumber them twice.
void build_rule_file(rf::RuleFile* f, const CompiledFile& what) {
  // 2. The used layers, the argument names and the editor layers read.
  rf::SerialArray layer_ids(rf::kLayerIdSize);
  LayerId zero{};
  // A blank record takes index 0, the number for no layer, so real layers start at 1. The used
  // layers follow in table order, and a file number finds its own record only if used_number was
  // given out in that order.
  layer_ids.add(&zero);
  std::vector<std::string> arguments(size_t(st.rule_argument_count));
  std::vector<uint8_t> editor_used(256, 0);
  std::vector<int> used;
  for (int k = 1; k <= tables.layer_count; ++k) {
    LayerRecord& r = tables.layers[size_t(k)];
    if (!r.s.used_number) continue;
    r.id.used_index = r.s.used_number;
    used.push_back(k);
    for (int e = 0; e < r.id.editor_layer_count && e < 5; ++e) {
      int l = r.id.editor_layers[e];
      // A negative editor layer refers to a rule argument: -3 puts this layer's name, cut to 32
      // characters, into arguments[2]. If several layers name the same argument, the last one in
      // the table wins.
      if (l < 0 && -l <= st.rule_argument_count) {
        std::string name = rf::layer_name(r.id);
        if (name.size() > 32) name.resize(32);
        arguments[size_t(-l - 1)] = name;
      } else if (l >= 1 && l <= 255) {
        editor_used[size_t(l)] = 1;
      }
    }
  }
  // The rank of each used layer by its name.
  std::vector<int> by_name = used;
  // A compare_nocase result of 1 puts the first name ahead. Sorting brings names that differ only
  // in case next to each other, so the loop below finds duplicates by comparing neighbours.
  std::sort(by_name.begin(), by_name.end(), [](int a, int b) {
    return compare_nocase(tables.layers[size_t(a)].id.layer_name, tables.layers[size_t(b)].id.layer_name) == 1;
  });
  for (size_t k = 0; k < by_name.size(); ++k) {
    if (k > 0 && compare_nocase(tables.layers[size_t(by_name[k - 1])].id.layer_name,
                                tables.layers[size_t(by_name[k])].id.layer_name) == 0)
      abort_run("Internal error actfile--");
    tables.layers[size_t(by_name[k])].id.name_rank = int16_t(k + 1);
  }
  // The records are copied into layer_ids here, so used_index and name_rank must already be set.
  for (int k : used) layer_ids.add(&tables.layers[size_t(k)].id);

  // 3. The action list with the layers' numbers in the file.
  int32_t renumbered = create_virtual_array("ACTIONS", rf::kActionSize);
  const int32_t n = action_count();
  for (int32_t i = 0; i < n; ++i) {
    Action a = get_action(i, "actfile--12");
    // Actions with a negative operation number are dropped, so the list may be shorter than n
    // afterwards and is counted again for the header.
    if (a.operation_number < 0) continue;
    renumber_action(&a);
    add_item(renumbered, &a, "actfile--13");
  }
  // From here on the layer numbers in tables.actions index layer_ids and no longer tables.layers.
  move_virtual_array(tables.actions, renumbered, "actfile--14");

  // 4. The layers of the subcircuit records.
  if (rule_kind() == rf::kExtractionRules) {
    const int32_t cells = number_of_items(st.subckts, "actfile--15");
    for (int32_t k = 0; k < cells; ++k) {
      rf::SubcktRecord r;
      get_item(st.subckts, k, &r, "actfile--16");
      // Only a positive value_layer is a layer number; zero and negative values are kept, since
      // renumber_layer would abort on a negative one. pin_layer has no such exemption.
      r.value_layer = r.value_layer > 0 ? renumber_layer(r.value_layer, "actfile--17") : r.value_layer;
      r.pin_layer = renumber_layer(r.pin_layer, "actfile--18");
      set_item(st.subckts, k, &r, "actfile--19");
    }
    const int32_t pins = number_of_items(st.subc_pins, "actfile--20");
    for (int32_t k = 0; k < pins; ++k) {
      rf::SubcPinRecord p;
      get_item(st.subc_pins, k, &p, "actfile--21");
      p.layer = renumber_layer(p.layer, "actfile--22");
      set_item(st.subc_pins, k, &p, "actfile--23");
    }
  }

  // 5. The layers to save; one the rules do not use is not saved.
  rf::SerialArray saved(rf::kSavedLayerSize);
  if (params.save_layers) {
    const int32_t count = number_of_items(st.saved_layers, "actfile--24");
    for (int32_t k = 0; k < count; ++k) {
      int16_t l;
      get_item(st.saved_layers, k, &l, "actfile--25");
      int16_t m = renumber_layer(l, "0");
      if (m == 0) {
        // The name is looked up with l, the table index, because the layer has no number in the
        // file.
        std::string name = layer_name(l);
        print_log_and_console("**********WARNING*************\n");
        print_log_and_console("You requested layer %s be saved.\n%s is not used in the rules and will NOT be saved.\n",
                              name.c_str(), name.c_str());
        continue;
      }
      saved.add(&m);
    }
  }

  // 6. The header.
  rf::RuleFileHeader& h = f->header;
  h.title = what.title;
  h.version = what.version;
  h.kind_code = what.kind_code;
  h.word_1 = 1;
  h.word_2 = 1;
  h.argument_names = arguments;
  const int32_t actions = action_count();
  // The last action's pass serves as the count, which relies on the list being sorted by pass;
  // step 3 kept that order. An empty list gives 0.
  h.pass_count = actions ? get_action(actions - 1, "actfile--26").pass : 0;
  set_compiler_border_source();
  h.largest_border = largest_border();
  h.editor_layers.clear();
  // Walking the flags lists each editor layer once, in ascending order, however many rule layers
  // refer to it.
  for (int l = 1; l <= 255; ++l)
    if (editor_used[size_t(l)]) h.editor_layers.push_back(int16_t(l));
  h.no_rule_check = params.no_rule_check;
  h.platform = 1;

  // 7-9. The arrays.
  f->input_files = copy_array(st.input_files, rf::kInputFileSize);
  f->pattern_holders = copy_array(st.pattern_holders, rf::kPatternHolderSize);
  f->layer_ids = layer_ids;
  f->danger_safe_mode = st.danger_safe_state;
  f->danger_safe = copy_array(st.danger_safe, rf::kCellNameItemSize);
  f->flatten = copy_array(st.flatten, rf::kCellNameItemSize);
  f->no_flatten = copy_array(st.no_flatten, rf::kCellNameItemSize);
  f->parameters = params;
  f->saved_layers = saved;
  const bool extraction = rule_kind() == rf::kExtractionRules;
  // For other rule kinds these members of f are not touched and keep what the caller's object
  // held.
  if (extraction) {
    f->pin_groups = copy_array(st.pin_groups, rf::kPinGroupSize);
    f->pin_list = copy_array(st.pin_list, rf::kPinListSize);
  }
  if (extraction || rule_kind() == rf::kAreaRatioRules) {
    f->disjoint_nets = copy_array(st.disjoint_nets, rf::kNetNameSize);
    f->unconnected_nets = copy_array(st.unconnected_nets, rf::kNetNameSize);
  }
  f->device_names = copy_array(st.device_names, rf::kDeviceNameSize);
  f->text_holders = copy_array(find_virtual_array("TEXT_HOLDERS"), rf::kTextHolderSize);
  f->text_stream = copy_array(find_virtual_array("TEXT_STREAM"), rf::kTextStreamSize);
  int32_t aux = find_virtual_array("TEXT AUX INFO");
  // The record size is taken from the array itself instead of a constant; without the array, an
  // empty one with item size 0 is stored.
  f->text_aux = aux ? copy_array(aux, item_size(aux, "actfile--27")) : rf::SerialArray(0);
  rf::SerialArray list(rf::kActionSize);
  for (int32_t i = 0; i < actions; ++i) {
    Action a = get_action(i, "actfile--28");
    // The index is the position in the finished list, counted from 0. It is set on the copy that
    // goes into f, not in tables.actions.
    a.action_index = i;
    list.add(&a);
  }
  f->actions = list;
  if (extraction) {
    // These copies carry file numbers because step 4 has already rewritten both arrays.
    f->subckts = copy_array(st.subckts, rf::kSubcktSize);
    f->subc_pins = copy_array(st.subc_pins, rf::kSubcPinSize);
  }
}

namespace {

// The tag writer's callbacks receive nothing but a layer number, so the file they read from is
// passed through this pointer. It is set only while write_tag_file runs, which therefore must not
// be nested.
const rf::RuleFile* g_tag_file = nullptr;

// Takes a file number, not a table index. A number out of range, or a call with no file set, gives
// a blank record.
LayerId tag_layer(int l) {
  LayerId id{};
  if (g_tag_file && l >= 0 && l < g_tag_file->layer_ids.count) id = g_tag_file->layer_ids.record<LayerId>(l);
  return id;
}

// The name is formatted into text of its own because the string from rf::layer_name is destroyed
// when the statement ends.
const char* tag_layer_name(int l) { return format_text("%s", rf::layer_name(tag_layer(l)).c_str()); }

}  // namespace

// Must run after build_rule_file for the same rules: the actions come from the shared table, the
// layers from file, and the two agree only once the actions have been renumbered.
void write_tag_file(const rf::RuleFile& file, int stream) {
  g_tag_file = &file;
  engine::TagSource s;
  s.actions = tables.actions;
  // The count includes the blank record at index 0, so 12 used layers give 13.
  s.layer_count = file.layer_ids.count;
  s.get_layer = tag_layer;
  s.layer_name = tag_layer_name;
  s.parameters = &file.parameters;
  rf::InputFileRecord rec = get_rules_file_record();
  s.source_name = rf::fixed_text(rec.file_name, sizeof rec.file_name);
  s.source_date_text = rf::fixed_text(rec.date_text, sizeof rec.date_text);
  engine::write_rule_tags(s, stream, "DRC");
  g_tag_file = nullptr;
}

}  // namespace rulecomp
