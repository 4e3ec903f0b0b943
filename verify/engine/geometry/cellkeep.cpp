#include "verify/engine/geometry/cellkeep.h"

#include <cstring>
#include <vector>

#include "verify/engine/framework/rule_tables.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace {

struct CellKeepState {
  ClearpasHook clearpas = nullptr;
  int cleared = 0;
};
CellKeepState ck;

bool in_saved_list(int32_t layer) {
  const int32_t n = rule_tables.saved_layers ? runtime::number_of_items_or_zero(rule_tables.saved_layers) : 0;
  for (int32_t i = 0; i < n; ++i) {
    int16_t l;
    runtime::get_item(rule_tables.saved_layers, i, &l, "keeplayer--1");
    if (l == layer) return true;
  }
  return false;
}

// The cell-box layer itself and every layer an action makes from it.
std::vector<uint8_t> made_from_cell_box(int32_t count) {
  std::vector<uint8_t> made(size_t(count > 0 ? count : 1), 0);
  const int16_t box = rule_tables.cell_box_layer;
  if (box <= 0 || box >= count) return made;
  made[size_t(box)] = 1;
  const int32_t n = rule_tables.actions ? runtime::number_of_items_or_zero(rule_tables.actions) : 0;
  for (int32_t i = 0; i < n; ++i) {
    formats::rulefile::Action a;
    runtime::get_item(rule_tables.actions, i, &a, "keeplayer--2");
    if (a.in_layer_1 <= 0 || a.in_layer_1 >= count || !made[size_t(a.in_layer_1)]) continue;
    for (int32_t out : {int32_t(a.out_layer), int32_t(a.out_layer_2)})
      if (out > 0 && out < count) made[size_t(out)] = 1;
  }
  return made;
}

void stamp_range(int32_t array, int32_t first, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    unsigned char* p = static_cast<unsigned char*>(runtime::to_item(array, first + i, 1, "selfstamp--1"));
    int32_t stamp, node;
    std::memcpy(&stamp, p + 14, 4);
    std::memcpy(&node, p + 10, 4);
    if (stamp == 0) std::memcpy(p + 14, &node, 4);
    runtime::unlock(array, stamp == 0 ? 1 : 0, "selfstamp--2");
  }
}

}  // namespace

void decide_kept_layers(uint8_t* flags) {
  const int32_t count = rule_tables.layer_count;
  if (count <= 0) return;
  std::memset(flags, 0, size_t(count));
  if (rule_tables.keep_mode == 1) {
    for (int32_t l = 1; l < count; ++l) flags[l] = in_saved_list(l) ? 1 : 0;
    return;
  }
  std::vector<uint8_t> made = made_from_cell_box(count);
  for (int32_t l = 1; l < count; ++l) {
    formats::rulefile::LayerId id = get_layer_id(l);
    flags[l] = (id.used_as_input || id.is_output || made[size_t(l)]) ? 1 : 0;
    if (rule_tables.keep_mode == 2 && in_saved_list(l)) flags[l] = 0;
  }
}

void set_clearpas_hook(ClearpasHook hook) { ck.clearpas = hook; }

int clear_unkept_layers() {
  if (!rule_tables.clear_layers || ck.cleared) return 0;
  ck.cleared = 1;
  const int32_t count = rule_tables.layer_count;
  std::vector<uint8_t> keep(size_t(count > 0 ? count : 1), 0);
  decide_kept_layers(keep.data());
  for (int32_t l = 1; l < count; ++l)
    runtime::print_log(keep[size_t(l)] ? "Keep layer %s\n" : "Discard layer %s\n", format_layer_name(l));
  if (ck.clearpas) ck.clearpas(keep.data());
  return 1;
}

void self_stamp_figures(const FIGURE_ARRAYS& set, int32_t polygon_first, int32_t polygon_count,
                        int32_t box_first, int32_t box_count, int32_t text_first, int32_t text_count) {
  if (set.polygons) stamp_range(set.polygons, polygon_first, polygon_count);
  if (set.boxes) stamp_range(set.boxes, box_first, box_count);
  if (set.texts) stamp_range(set.texts, text_first, text_count);
}

void start_error_check(const char* cell_name) {
  runtime::abort_run("Attempt error check start on cell %s\n", cell_name);
}

void end_error_check(const char* cell_name) {
  runtime::abort_run("Attempt error check end on cell %s\n", cell_name);
}

void reset_cellkeep() { ck = CellKeepState{}; }

}  // namespace engine
