// The pass of each action, decided as the action is added: an action runs
// after the passes that make its inputs, and it joins a pass whose panel
// border is alike to its own reach, or a new pass is made for it.  Also the
// layer pass bookkeeping of add_action.
#include <algorithm>
#include <cstring>

#include "rulecomp/rulecomp.h"
#include "verify/engine/framework/borders.h"
#include "verify/runtime/runtime.h"

namespace rulecomp {

using namespace runtime;

Passes passes;

namespace {

#pragma pack(push, 1)
struct StepPass {
  int32_t index;  // two-step index
  int32_t pass;
  int32_t second_pass;
};
#pragma pack(pop)
static_assert(sizeof(StepPass) == 12);

int16_t p16(int v) { return int16_t(v); }

// The pass of an input layer that an action may read from.
int input_pass(const Action& a, int l, const char* no_first, const char* no_ready) {
  const LayerRecord& r = layer(l);
  if (r.id.first_pass == 0) abort_run("%s", no_first);
  if (r.id.ready_pass == 0) abort_run("%s", no_ready);
  return a.opcode == rf::kCONNECT ? r.id.first_pass : r.id.ready_pass;
}

// Every pass value at or above from moves up by 2: a new pass is made room for.
void open_pass(int from) {
  auto up = [from](int16_t& v) {
    if (v >= from) v = int16_t(v + 2);
  };
  for (int k = 1; k <= tables.layer_count; ++k) {
    LayerRecord& r = tables.layers[size_t(k)];
    int16_t f = r.id.first_pass, rd = r.id.ready_pass, l = r.id.last_pass;
    up(f);
    up(rd);
    up(l);
    r.id.first_pass = f;
    r.id.ready_pass = rd;
    r.id.last_pass = l;
    up(r.s.connect_pass);
    up(r.s.stamp_pass);
    up(r.s.stamp_done_pass);
    up(r.s.version_pass);
    up(r.s.last_read_pass);
    up(r.s.whole_figure_pass);
  }
  const int32_t n = action_count();
  for (int32_t i = 0; i < n; ++i) {
    Action a = get_action(i, "addact1--20");
    if (a.pass >= from) {
      a.pass = p16(a.pass + 2);
      put_action(i, a, "addact1--21");
    }
  }
  const int32_t steps = number_of_items(passes.step_passes, "addact1--22");
  for (int32_t i = 0; i < steps; ++i) {
    StepPass s;
    get_item(passes.step_passes, i, &s, "addact1--23");
    if (s.pass >= from) s.pass += 2;
    if (s.second_pass >= from) s.second_pass += 2;
    set_item(passes.step_passes, i, &s, "addact1--24");
  }
  if (passes.max_connect_pass >= from) passes.max_connect_pass += 2;
  if (passes.highest_pass >= from) passes.highest_pass += 2;
  print_log("decr: passes from %d up by 2\n", from);
}

void list_for_border(const Action& a) { list_compiler_action(a, 0); }
const char* name_for_border(int l) { return layer_name(l); }

// Whether an action of the given reach joins a pass of the given border.
bool border_fits(double reach, double pass_border) {
  if (reach == 0) return true;  // it asks for no border of its own
  if (reach > passes.max_reach) return false;
  if (pass_border == 0) return true;  // nothing in the pass asks for a border
  if (pass_border > passes.max_reach) return false;
  double hi = std::max(reach, pass_border), lo = std::min(reach, pass_border);
  return lo > 0 && (hi - lo) / lo <= 0.2;
}

// The border fit of a new action (steps 4 and 5 of the pass decision).
void fit_pass(Action* a) {
  const int pass = a->pass;
  if (pass > passes.highest_pass) return;
  switch (a->opcode) {
    case rf::kSHRINK: case rf::kBLOAT: case rf::kMIN_WIDTH: case rf::kMIN_NOTCH: case rf::kMIN_SIDE:
    case rf::kMIN_SPACING: case rf::kRECTANGLES: case rf::kMAXQUAD: case rf::kSNAP: case rf::kSNAP45:
    case rf::kMINAREA: case rf::kOFFGRID: case rf::kBOUNDS: case rf::kASPECT_RATIO: case rf::kIS_BOX:
    case rf::kSMOOTH: case rf::kIS_CIRCLE: case rf::kHOLE_AREA_FRACTION: case rf::kMAX_SPACING1:
      break;
    default:
      return;  // the border routine gives these no reach of their own
  }
  const double reach = action_reach(*a);
  if (reach == 0) return;
  sort_actions(tables.actions);
  // The passes are compared by what their actions ask for; the minimum
  // borders of the rules apply to every pass alike.
  engine::BorderSource saved = engine::get_border_source();
  engine::BorderSource own = saved;
  own.pass_min_border = nullptr;
  engine::set_border_source(own);
  int fitted = 0;
  for (int q = pass; q <= passes.highest_pass && !fitted; q += 2)
    if (border_fits(reach, engine::border(q))) fitted = q;
  engine::set_border_source(saved);
  if (fitted) {
    a->pass = p16(fitted);
    return;
  }
  open_pass(pass + 2);
  a->pass = p16(pass + 2);
}

}  // namespace

void set_compiler_border_source() {
  engine::BorderSource s;
  s.actions = tables.actions;
  s.pass_min_border = params.pass_min_border;
  s.list_action = list_for_border;
  s.layer_name = name_for_border;
  engine::set_border_source(s);
}

double action_reach(const Action& a) {
  engine::BorderSource saved = engine::get_border_source();
  engine::BorderSource alone = saved;
  int32_t one = create_virtual_array("ONE ACTION", rf::kActionSize);
  Action copy = a;
  copy.pass = 1;
  add_item(one, &copy, "addact1--25");
  alone.actions = one;
  alone.pass_min_border = nullptr;
  alone.show_border = 0;
  engine::set_border_source(alone);
  double reach = engine::border(1);
  engine::set_border_source(saved);
  release_virtual_array(one, "addact1--26");
  return reach;
}

void area_ratio_pass(int count, const int16_t* list, int* pass) {
  for (int k = 0; k < count; ++k) {
    if (list[k] <= 0) continue;
    const LayerRecord& r = layer(list[k]);
    if (r.id.ready_pass == 0) abort_run("Internal error addact1--, %s", layer_name(list[k]));
    *pass = std::max(*pass, r.id.ready_pass + 2);
  }
}

void pass_action(Action* ap) {
  Action& a = *ap;
  int p = 1;
  if (a.opcode != rf::kDEBUG) {
    if (a.in_layer_1)
      p = std::max(p, input_pass(a, a.in_layer_1, "Internal error addact1--1", "Internal error addact1--2"));
    if (a.in_layer_2)
      p = std::max(p, input_pass(a, a.in_layer_2, "Internal error addact1--3", "Internal error addact1--4"));
    if (a.in_layer_3)
      p = std::max(p, input_pass(a, a.in_layer_3, "Internal error addact1--5", "Internal error addact1--6"));
  }
  int pass = p;
  int16_t type = a.action_pass_type;
  auto connect_of = [](int l) { return l > 0 ? int(layer(l).s.connect_pass) : 0; };
  auto stamp_of = [](int l) { return l > 0 ? int(layer(l).s.stamp_pass) : 0; };
  auto need = [](int l) {
    if (l > 0) set_needs_connect(l);
  };
  // The terminal layers of device and bridge actions.
  auto terminal_pass = [&]() {
    int q = p;
    int n = std::min<int>(a.i16(act::kTerminalCount), act::kMaxTerminals);
    for (int k = 1; k <= n; ++k) {
      int l = a.i16(act::terminal(k) + act::kTermLayer);
      if (l <= 0) continue;
      const LayerRecord& r = layer(l);
      if (r.id.first_pass == 0) abort_run("Internal error addact1--8");
      if (r.id.ready_pass == 0) abort_run("Internal error addact1--9");
      q = std::max<int>(q, r.id.ready_pass);
    }
    return q;
  };
  auto device_layers = [&](auto f) {
    f(a.in_layer_1);
    int n = std::min<int>(a.i16(act::kTerminalCount), act::kMaxTerminals);
    for (int k = 1; k <= n; ++k) f(a.i16(act::terminal(k) + act::kTermLayer));
  };
  switch (a.opcode) {
    case rf::kDEBUG:
      // A DEBUG statement takes effect from the latest pass the rules have
      // reached so far.
      pass = std::max(1, passes.highest_pass);
      type = 1;
      break;
    case rf::kASSIGN: case rf::kAND: case rf::kOR: case rf::kXOR: case rf::kNOT: case rf::kSHRINK:
    case rf::kBLOAT: case rf::kIN_CELL: case rf::kSMOOTH: case rf::kMASK:
      pass = p;
      type = 1;
      break;
    // A quadrilateral that a panel edge cuts is measured whole in the
    // repass, as MINAREA's figures, which finds it by its connection.
    case rf::kMAXQUAD:
      pass = p + 2;
      type = 1;
      break;
    case rf::kTOUCHING1: case rf::kOVERLAPPING1:
      pass = p + 3;
      need(a.in_layer_1);
      need(a.in_layer_2);
      type = 2;
      break;
    case rf::kTOUCHING2: case rf::kOVERLAPPING2:
      pass = p + 4;
      type = 1;
      break;
    case rf::kCONNECT:
      pass = p + 1;
      passes.max_connect_pass = std::max(passes.max_connect_pass, pass);
      for (int l : {int(a.in_layer_1), int(a.in_layer_2), int(a.in_layer_3)}) {
        if (l <= 0) continue;
        LayerRecord& r = layer(l);
        r.s.connect_pass = int16_t(std::max<int>(r.s.connect_pass, pass));
        r.s.is_connected = 1;
      }
      type = 2;
      break;
    case rf::kATTACH_TEXT: {
      int q = std::max(p, 1);
      for_each_terminal_layer(a, [&](int l) {
        const LayerRecord& r = layer(l);
        if (r.id.ready_pass == 0) abort_run("Internal error addact1--7, %s", layer_name(l));
        q = std::max<int>(q, r.id.ready_pass);
      });
      pass = q;
      type = 1;
      break;
    }
    case rf::kMIN_WIDTH: case rf::kMIN_NOTCH: case rf::kMIN_SPACING: case rf::kMAX_SPACING1: {
      pass = p + 2;
      const bool spacing = a.opcode == rf::kMIN_SPACING || a.opcode == rf::kMAX_SPACING1;
      auto low = [&]() {
        if (pass < connect_of(a.in_layer_1) || pass < connect_of(a.in_layer_2)) return true;
        if (spacing && (pass < stamp_of(a.in_layer_1) + 3 ||
                        (a.in_layer_2 && pass < stamp_of(a.in_layer_2) + 3)))
          return true;
        return false;
      };
      while (low()) pass += 2;
      need(a.in_layer_1);
      need(a.in_layer_2);
      if (spacing) {
        for (int l : {int(a.in_layer_1), int(a.in_layer_2)})
          if (l > 0) layer(l).s.used_in_spacing = 1;
      }
      type = 4;
      break;
    }
    case rf::kMIN_SIDE:
      pass = p;
      type = 4;
      break;
    case rf::kMIN_ANGLE: case rf::kMAX_ANGLE:
      // The error of a corner is its two sides, which run on to the next
      // corners: a figure that a panel edge cuts is checked whole in a
      // repass, as MINAREA's without a border, which finds it by its
      // connection.
      pass = p + 2;
      need(a.in_layer_1);
      type = 4;
      break;
    case rf::kRECTANGLES: case rf::kBOUNDS: case rf::kASPECT_RATIO: case rf::kIS_BOX:
      pass = p;
      if (a.i16(act::kRangeLongReach)) {
        pass = p + 2;
        need(a.in_layer_1);
      }
      type = 1;
      break;
    // Snapping moves every vertex of a figure, so a figure that panel edges
    // cut is snapped whole in the repass: its input is connected first.
    case rf::kISLANDS: case rf::kOFFGRID: case rf::kSNAP: case rf::kSNAP45:
      pass = p + 2;
      need(a.in_layer_1);
      type = 1;
      break;
    case rf::kSTAMP1: {
      pass = std::max({p + 3, passes.max_connect_pass + 2, stamp_of(a.in_layer_2) + 2});
      LayerRecord& stamped = layer(a.in_layer_1);
      stamped.s.stamp_pass = int16_t(std::max<int>(stamped.s.stamp_pass, pass));
      stamped.s.stamp_group = a.i16(act::kStampGroup);
      stamped.s.stamp_group_set = 1;
      stamped.s.needs_connect = 1;
      LayerRecord& stamping = layer(a.in_layer_2);
      stamping.s.needs_connect = 1;
      stamping.s.used_to_stamp = 1;
      type = 2;
      break;
    }
    case rf::kSTAMP2: {
      LayerRecord& stamped = layer(a.in_layer_1);
      pass = stamped.s.stamp_pass + 1;
      stamped.s.stamp_done_pass = int16_t(pass);
      type = 1;
      break;
    }
    case rf::kDEVICE1: case rf::kBRIDGE1: {
      int q = terminal_pass() + 3;
      int connected = 0;
      device_layers([&](int l) { connected = std::max(connected, connect_of(l)); });
      pass = std::max(q, connected + 2);
      device_layers([&](int l) {
        if (l <= 0) return;
        set_needs_connect(l);
        layer(l).s.used_in_device = 1;
      });
      type = 2;
      break;
    }
    case rf::kDEVICE2: case rf::kBRIDGE2: {
      int q = terminal_pass() + 4;
      int connected = 0, stamped = 0;
      device_layers([&](int l) {
        if (l <= 0) return;
        connected = std::max(connected, connect_of(l));
        stamped = std::max<int>(stamped, layer(l).s.stamp_done_pass);
      });
      pass = std::max({q, stamped + 2, connected + 3});
      if (a.in_layer_1 > 0) layer(a.in_layer_1).s.used_in_device = 1;
      type = 1;
      break;
    }
    // A figure that panel edges cut is measured whole in the repass, with a
    // border as without one: the border only widens the panels, and a figure
    // larger than it would otherwise be measured in pieces.
    case rf::kMINAREA:
      pass = p + 2;
      need(a.in_layer_1);
      type = 1;
      break;
    case rf::kIS_CIRCLE:
      pass = p;
      if (a.u8(act::kCircleLongReach)) {
        pass = p + 2;
        need(a.in_layer_1);
      }
      type = 1;
      break;
    case rf::kHOLE_AREA_FRACTION:
      pass = p;
      if (a.f64(act::kFractionBorder) == 0) {
        pass = p + 2;
        need(a.in_layer_1);
      }
      type = 1;
      break;
    case rf::kMAX_SPACING2: {
      const int32_t n = number_of_items(passes.step_passes, "addact1--12");
      int32_t found = -1;
      StepPass s{};
      for (int32_t i = 0; i < n; ++i) {
        get_item(passes.step_passes, i, &s, "addact1--13");
        if (s.index == a.i16(act::kTwoStepIndex)) {
          found = i;
          break;
        }
      }
      if (found < 0) abort_run("Internal error addact1--");
      pass = s.pass + 2;
      s.second_pass = pass;
      set_item(passes.step_passes, found, &s, "addact1--14");
      type = 1;
      break;
    }
    case rf::kNODE_SELECT: {
      int q = p;
      const int32_t n = action_count();
      for (int32_t i = 0; i < n; ++i) {
        Action e = get_action(i, "addact1--15");
        if (e.opcode != rf::kNODE_SELECT) q = std::max(q, e.pass + 2);
      }
      int position = a.i16(act::kNodePositionLayer);
      if (position > 0) q = std::max(q, layer(position).id.ready_pass + 2);
      int count = std::min<int>(a.i16(act::kNodeLayerCount), act::kMaxNodeLayers);
      for (int k = 0; k < count; ++k) {
        int l = a.i16(act::kNodeLayers + 2 * k);
        if (l > 0) q = std::max(q, layer(l).id.ready_pass + 2);
      }
      pass = q;
      break;
    }
    case rf::kAREA_RATIO: {
      int q = passes.highest_pass + 1;
      int16_t list[act::kMaxRatioLayers];
      for (const auto& l : act::kRatioLists) {
        int count = std::min<int>(a.i16(l[0]), act::kMaxRatioLayers);
        for (int k = 0; k < count; ++k) list[k] = a.i16(l[1] + 2 * k);
        area_ratio_pass(count, list, &q);
      }
      pass = q;
      type = 16;
      break;
    }
    case rf::kMIN_FILL: {
      pass = p + 2;
      int box = a.u8(act::kFillBox);
      if (box < 1 || box > 4) abort_run("Internal arror addact1--");
      int l = box == 3 ? a.in_layer_1 : box == 4 ? a.in_layer_2 : 0;
      if (l > 0 && !layer(l).id.is_input) pass = std::max(pass, layer(l).id.first_pass + 2);
      type = 1;
      break;
    }
    case rf::kEXTENT: {
      const LayerRecord& r = layer(a.in_layer_1);
      pass = (!r.id.is_input || r.id.is_output) ? p + 2 : 1;
      type = 1;
      break;
    }
    case rf::kEXTENT_IN:
      pass = 1;
      type = 1;
      break;
    case rf::kREM: case rf::kDELETE:
      list_compiler_action(a, 0);
      abort_run("Internal error addact1--10");
    default:
      list_compiler_action(a, 0);
      abort_run("Internal error addact1--11");
  }
  if (pass > 32767) abort_run("More than %d passes.", 32767);
  passes.highest_pass = std::max(passes.highest_pass, pass);
  a.pass = p16(pass);
  a.action_pass_type = type;
  if (a.opcode == rf::kMAX_SPACING1) {
    StepPass s{a.i16(act::kTwoStepIndex), pass, 0};
    add_item(passes.step_passes, &s, "addact1--16");
  }
  // The connecting, stamping and two-step actions keep the pass their inputs
  // fix; only the others move to a pass of alike border.
  if (type == 1 || type == 4) {
    int before = a.pass;
    fit_pass(&a);
    if (a.opcode == rf::kMAX_SPACING1 && a.pass != before) {
      const int32_t n = number_of_items(passes.step_passes, "addact1--17");
      StepPass s;
      get_item(passes.step_passes, n - 1, &s, "addact1--18");
      s.pass = a.pass;
      set_item(passes.step_passes, n - 1, &s, "addact1--19");
    }
  }
  // In a pass after the one that makes its input, a check reads the pieces
  // that the panels of that pass stored, which the refilter joins by their
  // connection.  The side check looks at every side, and a side where those
  // panels cut a figure is none of the figure's; the circle and hole
  // selections measure the whole figure.  Their input is connected, so that
  // the pieces of a figure come back joined as the figure they make; so is
  // MAXQUAD's, always.
  const bool whole = a.opcode == rf::kMAXQUAD ||
                     ((a.opcode == rf::kMIN_SIDE || a.opcode == rf::kIS_CIRCLE ||
                       a.opcode == rf::kHOLE_AREA_FRACTION) &&
                      a.in_layer_1 > 0 && a.pass > layer(a.in_layer_1).id.first_pass);
  if (whole && a.in_layer_1 > 0) {
    set_needs_connect(a.in_layer_1);
    LayerState& s = layer(a.in_layer_1).s;
    if (s.whole_figure_pass == 0 || a.pass < s.whole_figure_pass) s.whole_figure_pass = int16_t(a.pass);
  }
  passes.highest_pass = std::max<int>(passes.highest_pass, a.pass);
}

void mark_inputs_read(const Action& a) {
  auto read = [&](int l, bool last_pass_too) {
    if (l <= 0 || l > tables.layer_count) return;
    LayerRecord& r = layer(l);
    r.s.read_since_set = 1;
    if (r.s.last_read_pass < a.pass) r.s.last_read_pass = a.pass;
    if (last_pass_too && r.id.last_pass < a.pass) r.id.last_pass = a.pass;
  };
  if (a.opcode >= rf::kOpcodeCount || a.opcode < 0) {
    list_compiler_action(a, 0);
    abort_run("Internal error addact--5");
  }
  if (a.opcode != rf::kDEBUG) {
    read(a.in_layer_1, true);
    read(a.in_layer_2, true);
    read(a.in_layer_3, true);
  }
  for_each_terminal_layer(a, [&](int l) { read(l, true); });
  switch (a.opcode) {
    case rf::kAREA_RATIO: {
      for (const auto& l : act::kRatioLists) {
        int count = std::min<int>(a.i16(l[0]), act::kMaxRatioLayers);
        for (int k = 0; k < count; ++k) {
          int x = a.i16(l[1] + 2 * k);
          if (x > 0 && layer(x).id.last_pass < a.pass) layer(x).id.last_pass = a.pass;
        }
      }
      break;
    }
    case rf::kNODE_SELECT: {
      int count = std::min<int>(a.i16(act::kNodeLayerCount), act::kMaxNodeLayers);
      read(a.i16(act::kNodePositionLayer), false);
      for (int k = 0; k < count; ++k) read(a.i16(act::kNodeLayers + 2 * k), false);
      if (count == 0) {
        for (int k = 1; k <= tables.layer_count; ++k)
          if (tables.layers[size_t(k)].s.needs_connect) read(k, false);
      }
      break;
    }
    case rf::kMIN_FILL: {
      params.extent_used = 1;
      int box = a.u8(act::kFillBox);
      if (box < 1 || box > 4) abort_run("Internal error addact--5");
      if (box == 3 && a.in_layer_1 > 0) layer(a.in_layer_1).id.extent_required = 1;
      if (box == 4) {
        if (a.in_layer_1 > 0) layer(a.in_layer_1).id.extent_required = 1;
        if (a.in_layer_2 > 0) layer(a.in_layer_2).id.extent_required = 1;
      }
      break;
    }
    default:
      break;
  }
}

int output_ready_pass(const Action& a, int pass) {
  const int op = a.opcode;
  const bool two_step = op == rf::kDEVICE2 || op == rf::kOFFGRID || op == rf::kBRIDGE2 || op == rf::kSNAP ||
                        op == rf::kSNAP45 ||
                        ((op == rf::kRECTANGLES || op == rf::kBOUNDS || op == rf::kASPECT_RATIO ||
                          op == rf::kIS_BOX) && a.i16(act::kRangeLongReach)) ||
                        (op == rf::kIS_CIRCLE && a.u8(act::kCircleLongReach)) ||
                        op == rf::kHOLE_AREA_FRACTION;
  return two_step ? pass + 2 : pass;
}

void mark_outputs_written(const Action& a, int l, int pass) {
  if (l <= 0 || l > tables.layer_count) return;
  LayerRecord& r = layer(l);
  r.s.ever_generated = 1;
  r.s.currently_set = 1;
  r.s.read_since_set = 0;
  if (r.id.first_pass == 0) {
    r.id.first_pass = int16_t(pass);
    r.id.ready_pass = int16_t(output_ready_pass(a, pass));
  } else {
    r.id.first_pass = int16_t(std::min<int>(r.id.first_pass, pass));
    // Contents that a two-step operation writes are there two passes later;
    // error lines are no contents to be read.
    const int ready = output_ready_pass(a, pass);
    if (writes_contents(a) && ready > r.id.ready_pass) r.id.ready_pass = int16_t(ready);
  }
}

void mark_area_layers(const Action& a) {
  for (const auto& l : {std::pair<int, int>{act::kRatioCount1, act::kRatioLayers1},
                        std::pair<int, int>{act::kRatioCount2, act::kRatioLayers2}}) {
    int count = std::min<int>(a.i16(l.first), act::kMaxRatioLayers);
    for (int k = 0; k < count; ++k) {
      int x = a.i16(l.second + 2 * k);
      if (x > 0) layer(x).id.area_required = 1;
    }
  }
}

}  // namespace rulecomp
