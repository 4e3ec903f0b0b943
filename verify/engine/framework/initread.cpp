/*
 * Finds the rule layer that receives a figure or text of an editor layer, depending on the cell
 * being read. build_input_layer_index gathers one lookup record per editor layer of each input
 * layer, and fill_index sorts these and condenses them into a table indexed by editor layer, with
 * cell patterns kept in one shared array. lookup then tests the patterns against the current input
 * cell. The index must be built first, since lookup and start_cell_layer_warnings abort without
 * it.
 */
#include "verify/engine/framework/initread.h"

#include <cstring>
#include <string>
#include <vector>

#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/geometry/filter.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

namespace {

#pragma pack(push, 1)
// One input layer's claim on one editor layer. A pattern_number of 0 means no IN_CELL pattern, so
// the claim is the default; otherwise numbers count up from 1 within the editor layer.
struct Lookup {
  int16_t editor_layer;
  int16_t pattern_number;
  int32_t pattern;
  int32_t excluded;
  int16_t rule_layer;
};
struct InputSpec {
  int16_t rule_layer;
  int32_t pattern;
};
#pragma pack(pop)
static_assert(sizeof(Lookup) == 14 && sizeof(InputSpec) == 6);

// first_pattern and pattern_count mark a run in the shared pattern array, which works because the
// patterns of one editor layer are added one after another.
struct IndexEntry {
  int16_t default_layer = 0;
  int32_t first_pattern = 0;
  int32_t pattern_count = 0;
  int32_t excluded = 0;
};

struct IndexState {
  bool built = false;
  std::vector<IndexEntry> figures;
  std::vector<IndexEntry> texts;
  std::vector<int32_t> identifiers;  // 5001 entries
  std::vector<uint8_t> warned;       // 5001 entries
  int32_t patterns = 0;                 // "INPUT SPECS"
  int16_t warnings = 0;
};
IndexState ix;

int32_t pattern_holder(int32_t index) {
  int32_t holder = 0;
  get_item(loaded_rules.pattern_holders, index, &holder, "initread--2");
  return holder;
}

void fill_index(int32_t lookups, std::vector<IndexEntry>& table) {
  const int32_t n = number_of_items(lookups, "initread--5");
  if (n > 0) {
    sort_lookups(lookups);
    // No accepted editor layer is -1, so the first record starts a new run.
    int last = -1;
    for (int32_t k = 0; k < n; ++k) {
      Lookup l;
      get_item(lookups, k, &l, "initread--6");
      if (l.editor_layer < 0 || l.editor_layer >= kEditorLayerSlots) abort_run("Internal error initread--7");
      IndexEntry& e = table[size_t(l.editor_layer)];
      if (l.editor_layer != last) {
        e.first_pattern = number_of_items(ix.patterns, "initread--9");
        last = l.editor_layer;
      }
      e.excluded = l.excluded;
      if (l.pattern_number == 0) {
        e.default_layer = l.rule_layer;
      } else {
        InputSpec s{l.rule_layer, l.pattern};
        add_item(ix.patterns, &s, "initread--10");
        e.pattern_count += 1;
        // The sorted numbers must run 1, 2, 3 without gaps or repeats; numbers 1 and 3 alone would
        // stop here, with a count of 2 against 3.
        if (e.pattern_count != l.pattern_number) abort_run("Internal error initread--8");
      }
    }
  }
  release_virtual_array(lookups, "initread--12");
}

// "@MAIN" as a whole alternative names the main cell of the first design.
bool names_main(const std::string& pattern) {
  size_t at = 0;
  while ((at = pattern.find("@MAIN", at)) != std::string::npos) {
    const bool starts = at == 0 || pattern[at - 1] == '|';
    const size_t end = at + 5;
    const bool ends = end == pattern.size() || pattern[end] == '|';
    if (starts && ends) return true;
    at = end;
  }
  return false;
}

bool pattern_matches(int32_t holder) {
  const std::string pattern = get_text_holder(holder);
  // The main cell is accepted by its role before its name is compared, so @MAIN works whatever the
  // cell is called.
  if (is_reading_main_cell() && names_main(pattern)) return true;
  const std::string name = get_cell_name(get_input_cell());
  return match_alternatives(pattern.c_str(), name.c_str(), 0) != 0;
}

// Returns 0 when no rule layer receives the editor layer. An exclusion pattern is decided first
// and alone: a matching cell gets 0, any other the default layer. Otherwise the first matching
// IN_CELL pattern wins, and the default layer serves when none matches.
int16_t lookup(const std::vector<IndexEntry>& table, int editor_layer) {
  if (!ix.built) abort_run("Internal error initread--17");
  if (editor_layer < 0 || editor_layer >= kEditorLayerSlots) return 0;
  const IndexEntry& e = table[size_t(editor_layer)];
  if (e.excluded != 0) return pattern_matches(e.excluded) ? 0 : e.default_layer;
  if (e.pattern_count == 0) return e.default_layer;
  int16_t found = 0;
  std::string found_pattern;
  // The loop goes on after the first match only to report further matches; they do not change the
  // result.
  for (int32_t k = 0; k < e.pattern_count; ++k) {
    InputSpec s;
    get_item(ix.patterns, e.first_pattern + k, &s, "initread--14");
    if (!pattern_matches(s.pattern)) continue;
    if (found == 0) {
      found = s.rule_layer;
      found_pattern = get_text_holder(s.pattern);
      continue;
    }
    if (ix.warned[size_t(editor_layer)]) continue;
    if (ix.warnings == 0) {
      print_warning_banner(nullptr);
      std::string cell = get_cell_name(get_input_cell());
      std::string layer = get_layer_name(found);
      print_log_and_console(
          "Cell %s meets multiple IN_CELL specifications for TAVO layer %d.\nLayer %s from spec %s will be used.\n",
          cell.c_str(), editor_layer, layer.c_str(), found_pattern.c_str());
    }
    ix.warnings += 1;
    std::string pattern = get_text_holder(s.pattern);
    print_log_and_console("    Also meets specification %s for layer %s.\n", pattern.c_str(), get_layer_name(s.rule_layer));
  }
  if (ix.warnings != 0) ix.warned[size_t(editor_layer)] = 1;
  return found != 0 ? found : e.default_layer;
}

}  // namespace

void build_input_layer_index() {
  ix = IndexState{};
  ix.figures.assign(kEditorLayerSlots, IndexEntry{});
  ix.texts.assign(kEditorLayerSlots, IndexEntry{});
  // Class 76 is the general case, and the identifier layers found below are changed to 16. Editor
  // layer 0 has class 0 of its own.
  ix.identifiers.assign(5001, 76);
  ix.identifiers[0] = 0;
  ix.warned.assign(5001, 0);
  const int32_t lookups = create_virtual_array("LOOKUP", int(sizeof(Lookup)));
  const int32_t text_lookups = create_virtual_array("LOOKUP TEXT", int(sizeof(Lookup)));
  ix.patterns = create_virtual_array("INPUT SPECS", int(sizeof(InputSpec)));
  // Rule layer 0 is left out because lookup uses 0 for no layer.
  for (int i = 1; i < layer_count(); ++i) {
    const formats::rulefile::LayerId& l = loaded_rules.layers[size_t(i)];
    if (!l.is_input) continue;
    Lookup r{0, int16_t(l.cell_spec_selected), 0, 0, int16_t(i)};
    if (l.cell_spec_selected != 0) {
      if (l.cell_spec_selected > l.cell_spec_count) abort_run("Internal error initread--11");
      // The selection counts from 1, so with a first index of 10 and selection 2 the holder at
      // index 11 is taken.
      r.pattern = pattern_holder(l.cell_spec_first + l.cell_spec_selected - 1);
    } else if (l.cell_spec_single != 0) {
      r.excluded = l.cell_spec_single;
    }
    const int n = l.editor_layer_count > 5 ? 5 : l.editor_layer_count;
    for (int k = 0; k < n; ++k) {
      r.editor_layer = l.editor_layers[k];
      add_item(lookups, &r, "initread--3");
    }
    if (l.text_layer != 0) {
      r.editor_layer = l.text_layer;
      add_item(text_lookups, &r, "initread--4");
    }
    // Identifier layers share the text table, so rule_layer_of_text answers for them as well.
    if (l.id_layer != 0) {
      if (l.id_layer > 0 && l.id_layer <= 5000) ix.identifiers[size_t(l.id_layer)] = 16;
      r.editor_layer = l.id_layer;
      add_item(text_lookups, &r, "initread--4");
    }
  }
  ix.built = true;
  fill_index(lookups, ix.figures);
  fill_index(text_lookups, ix.texts);
  const int16_t mask = loaded_rules.parameters.device_mask_layer;
  // The parameter is translated in place from an editor layer to its default rule layer, so the
  // build must run only once on the same loaded rules; a second run would take the rule layer for
  // an editor layer.
  if (mask > 0 && mask < kEditorLayerSlots) loaded_rules.parameters.device_mask_layer = ix.figures[size_t(mask)].default_layer;
}

int16_t rule_layer_of_figure(int editor_layer) { return lookup(ix.figures, editor_layer); }
int16_t rule_layer_of_text(int editor_layer) { return lookup(ix.texts, editor_layer); }

int identifier_layer_class(int editor_layer) {
  // Before the build and after the release the table is empty, and every editor layer is given the
  // general class.
  if (editor_layer < 0 || editor_layer > 5000 || ix.identifiers.empty()) return 76;
  return ix.identifiers[size_t(editor_layer)];
}

// Clears both the flags per editor layer and the count, so the heading with the cell's name is
// printed anew for the next cell that needs it.
void start_cell_layer_warnings() {
  if (!ix.built) abort_run("Internal error initread--17");
  std::fill(ix.warned.begin(), ix.warned.end(), uint8_t(0));
  ix.warnings = 0;
}

// Works without a built index too, since the pattern array is then 0. Afterwards no input cell is
// set, and a lookup aborts until the next build.
void free_input_layer_index() {
  if (ix.patterns) release_virtual_array(ix.patterns, "initread--15");
  ix = IndexState{};
  set_input_cell(-1);
}

}  // namespace engine
