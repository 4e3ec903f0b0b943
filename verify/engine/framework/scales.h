// The engine's internal scale: every editor tick is split into an even number
// of internal units, as fine as the design's size allows, and the limit that
// this puts on every distance of the rules and the command line.
#pragma once

#include <cstdint>

#include "formats/rulefile.h"

namespace engine {

// For tolerance t (user units) at ticks_per_unit (input_pass): the internal
// units per tick, half of it, the effective tolerance and the two scales;
// each output may be null.  Returns the largest coordinate the scale allows.
int32_t compute_scales(double tolerance, int32_t* units_per_tick, int32_t* half_units, double* effective,
                       double* input_scale, double* output_scale);

// Every distance of the rule file against the largest one the chosen scale
// holds; stops the run when one is too big.
void checkdim();
void check_action_value(const formats::rulefile::Action& action, double value);
void check_named_value(double value, const char* name);

void reset_scales();

}  // namespace engine
