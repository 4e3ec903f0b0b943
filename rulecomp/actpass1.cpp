// The whole-list step after the source was read: the list sorted by pass, the
// reviews, connections without effect dropped, the gaps between passes closed
// and the actions numbered.  Also the order of the action list and the largest
// border written into the compiled file.
#include <algorithm>
#include <map>

#include "rulecomp/rulecomp.h"
#include "verify/engine/framework/borders.h"
#include "verify/runtime/runtime.h"
#include "verify/runtime/sortarray.h"

namespace rulecomp {

using namespace runtime;

namespace {

struct ActionBefore {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    int16_t pa = record_i16(a, 28), pb = record_i16(b, 28);
    if (pa != pb) return pa < pb;
    int16_t oa = record_i16(a, 26), ob = record_i16(b, 26);
    if (oa != ob) return oa < ob;
    return record_i16(a, 34) < record_i16(b, 34);
  }
};

void check_generated(const Action& a, int l, const char* never, const char* unplaced) {
  if (l <= 0) return;
  const LayerRecord& r = layer(l);
  if (!r.s.ever_generated) abort_run("%s, %s", never, layer_name(l));
  if (r.id.first_pass == 0 && !r.id.is_input) abort_run("%s, %s", unplaced, layer_name(l));
  (void)a;
}

// Closes the gaps between passes: passes 1 and 2 stay, every later pass
// follows the one before it.
void close_pass_gaps() {
  const int32_t n = action_count();
  std::vector<int> values;
  for (int32_t i = 0; i < n; ++i) values.push_back(get_action(i, "actpass1--10").pass);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::map<int, int> shift_from;  // pass value -> shift of that value and those above it
  int previous = 2, shift = 0;
  for (int d : values) {
    if (d <= 2) continue;
    shift += d - previous - 1;
    previous = d;
    shift_from[d] = shift;
  }
  auto map_pass = [&](int v) -> int16_t {
    if (v <= 2 || shift_from.empty()) return int16_t(v);
    auto it = shift_from.upper_bound(v);
    if (it == shift_from.begin()) return int16_t(v);
    --it;
    return int16_t(v - it->second);
  };
  for (int32_t i = 0; i < n; ++i) {
    Action a = get_action(i, "actpass1--11");
    int16_t p = map_pass(a.pass);
    if (p != a.pass) {
      a.pass = p;
      put_action(i, a, "actpass1--12");
    }
  }
  for (int k = 1; k <= tables.layer_count; ++k) {
    LayerRecord& r = tables.layers[size_t(k)];
    r.id.first_pass = map_pass(r.id.first_pass);
    r.id.ready_pass = map_pass(r.id.ready_pass);
    r.id.last_pass = map_pass(r.id.last_pass);
    r.s.connect_pass = map_pass(r.s.connect_pass);
    r.s.stamp_pass = map_pass(r.s.stamp_pass);
    r.s.stamp_done_pass = map_pass(r.s.stamp_done_pass);
    r.s.version_pass = map_pass(r.s.version_pass);
    r.s.last_read_pass = map_pass(r.s.last_read_pass);
  }
  passes.highest_pass = map_pass(passes.highest_pass);
}

}  // namespace

void sort_actions(int32_t array) { sort_records<rf::kActionSize, ActionBefore>(array, "sort_actions"); }

void assign_passes() {
  set_compiler_border_source();
  // 1. Every input of every action has been made.
  int32_t n = action_count();
  for (int32_t i = 0; i < n; ++i) {
    Action a = get_action(i, "actpass1--1");
    if (a.opcode == rf::kDEBUG) continue;
    check_generated(a, a.in_layer_1, "Internal error actpass1--3", "Internal error actpass1--4");
    check_generated(a, a.in_layer_2, "Internal error actpass1--5", "Internal error actpass1--6");
    check_generated(a, a.in_layer_3, "Internal error actpass1--7", "Internal error actpass1--8");
  }
  // 2. The list by pass, and the rule review.
  sort_actions(tables.actions);
  review_rules();
  n = action_count();

  // 3. The layers that some output or check reads, and through connections
  // the layers connected to them.
  std::vector<uint8_t> needed(size_t(tables.layer_count) + 1, 0);
  auto mark = [&](int l) {
    if (l > 0 && l <= tables.layer_count) needed[size_t(l)] = 1;
  };
  for (int k = 1; k <= tables.layer_count; ++k) {
    const LayerRecord& r = tables.layers[size_t(k)];
    if (r.id.is_output || r.id.net_label_kind) needed[size_t(k)] = 1;
  }
  for (int32_t i = 0; i < n; ++i) {
    Action a = get_action(i, "actpass1--2");
    if (a.opcode != rf::kCONNECT) for_each_read_layer(a, mark);
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (int32_t i = 0; i < n; ++i) {
      Action a = get_action(i, "actpass1--2");
      if (a.opcode != rf::kCONNECT) continue;
      bool any = false;
      for (int l : {int(a.in_layer_1), int(a.in_layer_2), int(a.in_layer_3)})
        if (l > 0 && needed[size_t(l)]) any = true;
      if (!any) continue;
      for (int l : {int(a.in_layer_1), int(a.in_layer_2), int(a.in_layer_3)}) {
        if (l > 0 && !needed[size_t(l)]) {
          needed[size_t(l)] = 1;
          changed = true;
        }
      }
    }
  }

  // 4. In design rules a connection that joins nothing needed has no effect.
  if (rule_kind() == rf::kDesignRules && !st.node_seen) {
    int32_t kept = create_virtual_array("TEMP_ACTIONS", rf::kActionSize);
    for (int32_t i = 0; i < n; ++i) {
      Action a = get_action(i, "actpass1--13");
      if (a.opcode == rf::kCONNECT) {
        bool any = false;
        for (int l : {int(a.in_layer_1), int(a.in_layer_2), int(a.in_layer_3)})
          if (l > 0 && needed[size_t(l)]) any = true;
        if (!any) {
          print_log_and_console("*************WARNING***************\n");
          list_compiler_action(a, 1);
          print_log_and_console("Has no effect--it will be eliminated.\n");
          continue;
        }
      }
      add_item(kept, &a, "actpass1--14");
    }
    move_virtual_array(tables.actions, kept, "actpass1--15");
  }

  // 5. The connection review; new connections go into their passes.
  set_compiler_border_source();
  if (review_connections()) sort_actions(tables.actions);

  // 6. No gaps between the passes.
  close_pass_gaps();

  // Only actions that some kind of pass runs are kept.
  n = action_count();
  int32_t used = create_virtual_array("Used actions", rf::kActionSize);
  for (int32_t i = 0; i < n; ++i) {
    Action a = get_action(i, "actpass1--19");
    if (a.action_pass_type != 0) add_item(used, &a, "actpass1--20");
  }
  move_virtual_array(tables.actions, used, "actpass1--21");

  // 7. Operation numbers, and the tags of the output layers.
  n = action_count();
  for (int32_t i = 0; i < n; ++i) {
    Action a = get_action(i, "actpass1--16");
    if (i + 1 > 32767) abort_run("More than %d actions: the rules are too large to compile.", 32767);
    a.operation_number = int16_t(i + 1);
    put_action(i, a, "actpass1--17");
    for (int out : {int(a.out_layer), int(a.out_layer_2)})
      if (out > 0) layer(out).s.tag_number = i + 1;
  }
  passes.tag_count = n;
  passes.acute_tag = 0;
  if (params.acute_warning_layer != 0) {
    passes.acute_tag = passes.tag_count + 1;
    passes.tag_count += 1;
  }
  params.acute_tag = passes.acute_tag;
  params.max_tag = passes.tag_count;
}

double largest_border() {
  const int32_t n = action_count();
  if (n == 0) return 0.0;
  set_compiler_border_source();
  const int last = get_action(n - 1, "actpass1--18").pass;
  double largest = 0.0;
  for (int p = 1; p <= last; ++p) {
    double b = (p <= rf::kMaxPasses && params.pass_border[p] >= 0) ? params.pass_border[p]
                                                                   : engine::border(p);
    largest = std::max(largest, b);
  }
  return largest;
}

}  // namespace rulecomp
