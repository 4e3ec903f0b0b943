// Panel borders.  A panel is read with a border around it so that every action
// of a pass sees all the geometry that can influence a result inside the
// panel.  The border of a pass is derived from the pass's actions: each action
// extends how far a layer's result can reach beyond the geometry it came from
// (bloats, spacing and width checks, rectangles), and the border is the
// largest reach of any layer the pass writes.  The rule file and the command
// line may set or lower a pass's border.
//
// The same border routine serves the engine, over the loaded action list, and
// the rule compilers, over their own action list while they place actions into
// passes.  The action list is a virtual array of ACTION records sorted by pass.
#pragma once

#include <cstdint>

#include "formats/rulefile.h"

namespace engine {

constexpr int kReachLayers = 5001;  // layer indices 0..5000; 5001 is the MAX_SPACING.1 reach

// What the border derivation reads.  The two routines are the program's
// action listing (for the trace and the internal error) and its layer names.
struct BorderSource {
  int32_t actions = 0;                       // virtual array of ACTION records
  // 21 doubles, which may stand unaligned in a packed settings block; none:
  // no minimum.
  const void* pass_min_border = nullptr;
  int show_border = 0;                       // SHOWBORDER: trace the derivation
  void (*list_action)(const formats::rulefile::Action& action) = nullptr;
  const char* (*layer_name)(int layer) = nullptr;
};
void set_border_source(const BorderSource& source);
const BorderSource& get_border_source();

// The derived border of a pass in user units; pass 0 derives over every action.
double border(int pass);

// Fixes the borders of passes 1 .. min(pass_count, 20): rule_borders is the
// rule file's pass_border table (21 entries, -1.0 = not given); run_borders the
// run options' (21 entries, -1.0 = not given, -2.0 = use the derived border),
// whose entries 1..20 receive the borders used.  input_scale is the tolerance
// of the shortened and lengthened warnings.
void set_panel_borders(const void* rule_borders, void* run_borders, int pass_count,
                       double input_scale);

// The SHOWBORDER trace line of one layer's reach.
void print_reach(int layer, const double* reach);

void reset_borders();

}  // namespace engine
