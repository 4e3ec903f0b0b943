/*
 * Works out how wide a border each pass needs and settles the value a run uses. The derivation
 * walks a pass's actions in list order and keeps one reach per layer: an action reads the reach of
 * its inputs, adds its own distance and stores the sum for its outputs, so the order of the
 * actions matters. The largest reach, the configured minimum and an extra allowance make up the
 * result. That result is then weighed against the values of the rule file and the run. Both the
 * derivation and its trace read the source kept in g, or the loaded rules when g names no actions.
 */
#include "verify/engine/framework/borders.h"

#include <cmath>
#include <cstddef>
#include <numbers>
#include <cstdio>
#include <cstring>
#include <vector>

#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/rules/prlist.h"
#include "verify/runtime/messages.h"
#include "verify/runtime/virtual.h"

namespace engine {

using formats::rulefile::Action;
namespace act = formats::rulefile::act;
namespace rf = formats::rulefile;

namespace {

struct BorderState {
  BorderSource source;
};
BorderState g;

// One past the last layer index, so reach_of answers 0 for it and this reach does not feed an
// ordinary layer.
constexpr int kMaxSpacingReach = kReachLayers;  // index of the MAX_SPACING.1 reach

double max2(double a, double b) { return a > b ? a : b; }

// Entry k of a table of doubles that may stand unaligned.
double entry(const void* table, int k) {
  double v;
  std::memcpy(&v, static_cast<const char*>(table) + 8 * k, 8);
  return v;
}
void set_entry(void* table, int k, double v) { std::memcpy(static_cast<char*>(table) + 8 * k, &v, 8); }

// The reach of an input layer; layers outside the table reach nothing.
double reach_of(const std::vector<double>& r, int layer) {
  return layer > 0 && layer < kReachLayers ? r[size_t(layer)] : 0.0;
}

}  // namespace

void set_border_source(const BorderSource& source) { g.source = source; }
const BorderSource& get_border_source() { return g.source; }
void reset_borders() { g = BorderState{}; }

namespace {

// The engine's run derives its borders from the loaded rules unless a
// source was given (the rule compilers give their own action list).
const BorderSource& effective_source() {
  // The reference returned may be to a static that is filled again on each call. border holds its
  // reference across print_reach, which calls here too; this works because the same object
  // receives the same values while the loaded rules stand.
  if (g.source.actions || !loaded_rules.ACTIONS) return g.source;
  static BorderSource loaded;
  loaded = BorderSource{};
  loaded.actions = loaded_rules.ACTIONS;
  loaded.pass_min_border = reinterpret_cast<const char*>(&loaded_rules.parameters) +
                           offsetof(formats::rulefile::RuleParameters, pass_min_border);
  loaded.show_border = run_wide.show_border;
  loaded.list_action = [](const formats::rulefile::Action& a) { print_action(a, runtime::run.log_stream, 0); };
  loaded.layer_name = [](int layer) { return get_layer_name(layer); };
  return loaded;
}

}  // namespace


void print_reach(int layer, const double* reach) {
  if (layer == 0) return;
  char text[64];
  // Three decimals are written, so the trimming of zeros stops at the point at the latest: 12.500
  // becomes "12.5" and 3.000 becomes "3.".
  std::snprintf(text, sizeof text, "%-20.3lf", reach[layer]);
  // Trailing blanks and zeros go; the decimal point stays.
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  while (n > 1 && text[n - 1] == '0') --n;
  text[n] = 0;
  if (layer < kReachLayers) {
    const BorderSource& source = effective_source();
    const char* name = source.layer_name ? source.layer_name(layer) : "";
    runtime::print_log("    reach(%s)=%s\n", name, text);
  } else {
    runtime::print_log("    reach(MAX_SPACING.1)=%s\n", text);
  }
}

double border(int pass) {
  const BorderSource& s = effective_source();
  double minimum = 0.0;
  if (s.pass_min_border) {
    // Entry 0 counts for each pass and the pass's own entry can only raise it: 5 and 8 give 8, 5
    // and 2 stay at 5.
    minimum = entry(s.pass_min_border, 0);
    if (pass > 0 && pass <= rf::kMaxPasses) minimum = max2(minimum, entry(s.pass_min_border, pass));
  }
  double added = 0.0;
  double reach_max = 0.0;
  // The extra slot holds the MAX_SPACING.1 reach. A layer that no action has written yet has reach
  // 0.
  std::vector<double> r(size_t(kReachLayers) + 1, 0.0);
  if (s.show_border) {
    runtime::print_log("***Deriving border for pass %d\n", pass);
    if (minimum > 0) runtime::print_log("Minimum border set at %lg\n", minimum);
  }
  const int32_t n = s.actions ? runtime::number_of_items(s.actions, "border--1") : 0;
  if (n > 0) runtime::reset_next_item(s.actions, 0, "border--2");
  Action a;
  for (int32_t i = 0; i < n; ++i) {
    runtime::next_item(s.actions, &a, "border--2");
    if (pass > 0 && a.pass != pass) {
      // The list is sorted by pass, so the first action of a later pass ends the walk; the unlock
      // after the loop still runs.
      if (a.pass > pass) break;
      continue;
    }
    if (s.show_border && s.list_action) s.list_action(a);
    const int in1 = a.in_layer_1, in2 = a.in_layer_2;
    const int out1 = a.out_layer, out2 = a.out_layer_2;
    const double v = a.f64(act::kValue);
    const double w = a.f64(act::kValue2);
    bool has_reach = false;  // the action sets the reach of its outputs
    double value = 0.0;
    switch (a.opcode) {
      case rf::kASSIGN: case rf::kNOT: case rf::kMIN_ANGLE: case rf::kMAX_ANGLE: case rf::kIN_CELL:
        value = reach_of(r, in1);
        has_reach = true;
        break;
      case rf::kAND: case rf::kOR: case rf::kXOR: case rf::kISLANDS:
        value = max2(reach_of(r, in1), reach_of(r, in2));
        has_reach = true;
        break;
      case rf::kSHRINK: case rf::kBLOAT:
        // A corner moves further than its edges. With v 2 and w 90 degrees the added term is 2 /
        // sin 45, about 2.83.
        value = reach_of(r, in1) + v / std::sin(w / 2.0 * std::numbers::pi / 180.0);
        has_reach = true;
        break;
      case rf::kMIN_WIDTH: case rf::kMIN_NOTCH: case rf::kMIN_SIDE: case rf::kMIN_SPACING:
        value = max2(reach_of(r, in1), reach_of(r, in2)) + v;
        has_reach = true;
        break;
      case rf::kMAXQUAD: case rf::kSNAP: case rf::kSNAP45: case rf::kOFFGRID: case rf::kSMOOTH:
        value = reach_of(r, in1) + v;
        has_reach = true;
        break;
      case rf::kRECTANGLES: case rf::kBOUNDS: case rf::kIS_BOX:
        // When the flag is set, the outputs keep their reach and the action adds nothing.
        // Otherwise the largest double at offsets 8 and 24 of the 32-byte ranges counts: ranges
        // holding 3, 5 and 4, 2 give 5.
        if (a.i16(act::kRangeLongReach) == 0) {
          double e = 0.0;
          int count = a.i16(act::kRangeCount);
          if (count > act::kMaxRanges) count = act::kMaxRanges;
          for (int k = 0; k < count; ++k) {
            int at = act::kRanges + 32 * k;
            e = max2(e, max2(a.f64(at + 8), a.f64(at + 24)));
          }
          value = reach_of(r, in1) + e;
          has_reach = true;
        }
        break;
      case rf::kASPECT_RATIO:
        if (a.i16(act::kRangeLongReach) == 0) {
          value = reach_of(r, in1) + a.f64(act::kMaxDimension);
          has_reach = true;
        }
        break;
      case rf::kIS_CIRCLE:
        if (a.u8(act::kCircleLongReach) == 0) {
          value = reach_of(r, in1) + 2.0 * w;
          has_reach = true;
        }
        break;
      case rf::kMINAREA:
        if (w > 0) {
          // Mode 0 raises the floor; other modes raise an allowance added after the maximum is
          // taken. With minimum 10, largest reach 6 and w 3 the border is 10 in mode 0 and 13
          // otherwise.
          if (a.i16(act::kMode1) == 0) {
            minimum = max2(minimum, w);
            if (s.show_border) runtime::print_log("     Min border=%lg\n", minimum);
          } else {
            added = max2(added, w);
            if (s.show_border) runtime::print_log("     Add %lg to border.\n", added);
          }
        }
        break;
      case rf::kHOLE_AREA_FRACTION:
        if (a.f64(act::kFractionBorder) > 0) {
          minimum = max2(minimum, a.f64(act::kFractionBorder));
          if (s.show_border) runtime::print_log("     Min border=%lg\n", minimum);
        }
        break;
      // This reach only grows over the actions, and continue skips the output step below because
      // it belongs to no layer.
      case rf::kMAX_SPACING1: {
        double before = r[kMaxSpacingReach];
        r[kMaxSpacingReach] = max2(before, max2(reach_of(r, in1), reach_of(r, in2)) + v);
        reach_max = max2(reach_max, r[kMaxSpacingReach]);
        if (s.show_border && r[kMaxSpacingReach] != before) print_reach(kMaxSpacingReach, r.data());
        continue;
      }
      // Opcodes without influence on the border are named here, so that an unlisted one stops the
      // run instead of passing with no reach.
      case rf::kREM: case rf::kDEBUG: case rf::kDELETE: case rf::kTOUCHING1: case rf::kTOUCHING2:
      case rf::kOVERLAPPING1: case rf::kOVERLAPPING2: case rf::kCONNECT: case rf::kATTACH_TEXT:
      case rf::kSTAMP1: case rf::kSTAMP2: case rf::kDEVICE1: case rf::kDEVICE2: case rf::kBRIDGE1:
      case rf::kBRIDGE2: case rf::kMASK: case rf::kMAX_SPACING2: case rf::kNODE_SELECT:
      case rf::kAREA_RATIO: case rf::kMIN_FILL: case rf::kEXTENT: case rf::kEXTENT_IN:
        break;
      default:
        if (s.list_action) s.list_action(a);
        runtime::abort_run("Internal error border--3");
    }
    if (has_reach) {
      for (int out : {out1, out2}) {
        if (out <= 0 || out >= kReachLayers) continue;
        bool changed = r[size_t(out)] != value;
        // A layer written again takes the newer reach, even a smaller one, while reach_max keeps
        // the largest seen.
        r[size_t(out)] = value;
        if (s.show_border && changed) print_reach(out, r.data());
      }
      reach_max = max2(reach_max, value);
    }
  }
  if (n > 0) runtime::unlock(s.actions, 0, "border--4");
  double result = max2(minimum, reach_max) + added;
  if (s.show_border) runtime::print_log("****Final border=%.3lf\n", result);
  return result;
}

void set_panel_borders(const void* rule_borders, void* run_borders, int pass_count,
                       double input_scale) {
  runtime::print_log_and_console("\n");
  int last = pass_count < rf::kMaxPasses ? pass_count : rf::kMaxPasses;
  for (int p = 1; p <= last; ++p) {
    double d = border(p);
    double b;
    // A pass that derives 0 may not be given a positive border by the rule file, unless the run's
    // entry is -2.0. A rule value of -1.0 ends as the derived 0.
    if (d == 0) {
      b = entry(rule_borders, p);
      if (entry(run_borders, p) == -2.0) b = -1.0;
      if (b > 0) runtime::abort_run("Attempt to increase pass %d zero length border.\n", p);
    } else {
      // Entry 0 stands in for a pass whose own entry is -1.0. Derived 12, rule entry 0 at 8 and
      // nothing else given: b stays 8, which is used. A run value of 0 or more would replace the
      // 8, and -2.0 would bring back the 12.
      b = entry(rule_borders, p) == -1.0 ? entry(rule_borders, 0) : entry(rule_borders, p);
      double c = entry(run_borders, p) == -1.0 ? entry(run_borders, 0) : entry(run_borders, p);
      if (c == -2.0) b = -1.0;
      else if (c >= 0) b = c;
    }
    double used = b >= 0 ? b : d;
    // Entry 0 is not written, so the run's default still holds for the passes after this one.
    set_entry(run_borders, p, used);
    runtime::print_log_and_console("Panel Border(pass %d)=%lg\n", p, used);
    if (used < d - input_scale)
      runtime::print_log_and_console("**************WARNING--computed border %lg shortened.\n", d);
    else if (used > d + input_scale)
      runtime::print_log_and_console("Computed border %lg lengthened.\n", d);
  }
}

}  // namespace engine
