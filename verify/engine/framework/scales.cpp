/*
 * Chooses the number of internal units per tick from a tolerance and checks the rule file's
 * distances against the limit that follows. compute_scales works only from its arguments and
 * input_pass.ticks_per_unit, while the checks read input_pass.input_scale, which must therefore
 * hold the run's scale before checkdim is called. The check functions print an oversized value and
 * raise a shared flag, so that checkdim can list them all before it stops the run.
 */
#include "verify/engine/framework/scales.h"

#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/rules/prlist.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

namespace {
bool too_big = false;

// In user units: a distance up to this still fits a signed 32-bit integer after scaling and
// doubling. At an input scale of 8000 it is about 134217.7.
double largest_distance() { return 2147483647.0 / (input_pass.input_scale * 2); }
}  // namespace

// Example: 1000 ticks per unit and tolerance 0.0025 give b = 2 and c = 4, so 8 internal units per
// tick, an input scale of 8000, an effective tolerance of 0.002 and a returned limit of 134217727
// ticks.
int32_t compute_scales(double tolerance, int32_t* units_per_tick, int32_t* half_units, double* effective,
                       double* input_scale, double* output_scale) {
  const int32_t u = input_pass.ticks_per_unit;
  int64_t b = int64_t(double(u) * tolerance);
  // A tolerance below one tick truncates to 0 and would divide by zero in the next step.
  if (b == 0) b = 1;
  int64_t c = 8 / b;
  // Above 8 ticks the quotient is 0, and from 5 to 8 it is 1, which the next step makes even; both
  // end at c = 2, the coarsest scale, with 4 units per tick.
  if (c == 0) c = 2;
  if (c % 2) c += 1;
  if (units_per_tick) *units_per_tick = int32_t(2 * c);
  if (half_units) *half_units = int32_t(c);
  if (input_scale) *input_scale = double(u) * double(2 * c);
  if (output_scale) *output_scale = 1.0 / (double(u) * double(2 * c));
  if (effective) *effective = double(8 / c) / double(u);
  return int32_t(1073741823 / (2 * c));
}

void check_named_value(double value, const char* name) {
  const double m = largest_distance();
  if (value > m) {
    print_log_and_console("%s = %lg is too big -- maximum value = %lg\n", name, value, m);
    too_big = true;
  }
}

void check_action_value(const formats::rulefile::Action& action, double value) {
  const double m = largest_distance();
  if (value > m) {
    print_log_and_console("In action:\n");
    print_action(action, run.log_stream, get_message_console());
    print_log_and_console("The value %lg is too big -- maximum value = %lg\n", value, m);
    too_big = true;
  }
}

void checkdim() {
  const double m = largest_distance();
  // Cleared here so that a value reported by an earlier call cannot stop this run.
  too_big = false;
  check_named_value(loaded_rules.parameters.panel_x, "panel_x");
  check_named_value(loaded_rules.parameters.panel_y, "panel_y");
  const int32_t count = loaded_rules.ACTIONS ? number_of_items(loaded_rules.ACTIONS, "checkdim--1") : 0;
  for (int32_t k = 0; k < count; ++k) {
    formats::rulefile::Action a;
    get_item(loaded_rules.ACTIONS, k, &a, "checkdim--2");
    switch (a.opcode) {
      case 8: case 9: case 16: case 17: case 18: case 21: case 23: case 24: case 25: case 32: case 39: case 43:
        check_action_value(a, a.f64(52));
        break;
      // These opcodes hold a count at byte 62 and that many groups of four doubles from byte 64;
      // group 1, value 2 is at 64 + 6 * 8 = 112.
      case 22: case 33: case 34: case 35: {
        const int16_t n = a.i16(62);
        for (int e = 0; e < n; ++e)
          for (int v = 0; v < 4; ++v) {
            const int offset = 64 + (e * 4 + v) * 8;
            // Keeps a large count from reading past the record. The break leaves only the inner
            // loop, but later groups start further on and stop here too.
            if (offset + 8 > int(sizeof a)) break;
            check_action_value(a, a.f64(offset));
          }
        break;
      }
      case 37:
        for (int offset : {308, 316, 292, 300, 340, 348}) check_action_value(a, a.f64(offset));
        break;
      case 41:
        check_action_value(a, a.f64(52));
        check_action_value(a, a.f64(60));
        break;
      // Listed without a check so that an unknown opcode reaches the default and stops the run; a
      // new opcode must be added to one of these groups.
      case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 10: case 11: case 12: case 13: case 14: case 15:
      case 19: case 20: case 26: case 27: case 28: case 29: case 30: case 31: case 36: case 38: case 40: case 42:
      case 44: case 45: case 46: case 47: case 48: case 49:
        break;
      default:
        abort_run("internal error checkdim--3");
    }
  }
  if (too_big) {
    print_wrapped_text(get_message_console(), run.log_stream,
                       "This program uses an internal scale finer than TAVO's.  For this reason, all numbers "
                       "reprsenting distances must be less than %lg to prevent an overflow.  (%lg is a conservative "
                       "check to allow for further calculations.)  In general, the longest dimension of your chip "
                       "will do for \"infinity\".",
                       m, m);
    run.short_crash_report = 1;
    abort_run_without_dump("%s", "");
  }
}

void reset_scales() { too_big = false; }

}  // namespace engine
