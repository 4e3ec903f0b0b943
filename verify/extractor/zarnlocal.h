// What the extractor's own files share beside zarnrun.h: the module resets,
// the netlist writer's own entries, and the few places where zarn's options
// meet the checks after the run (checks.h) and the device steps.
#pragma once

#include <cstdint>

#include "formats/rulefile.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/hooks.h"

namespace extractor {

void reset_netlist_writer();
void reset_subcircuits();

// ---- the checks after the run and the device steps (zarnchecks.cpp) ----
// The checks' switches from zarn's command line, and the rule file's net
// lists for them.
void set_check_settings();
// Whether the electrical checks are on (the command line's switch, unless
// the rules ruled them out).
bool ecc_on();
// Devices on shared ID polygons; -1 when the check was not done.
int32_t duplicate_device_count();
// DEVICE.1 and DEVICE.2.
void device_step(const formats::rulefile::Action& action);
// The device output and renumbering hooks into the engine's table.
void install_device_hooks(engine::ProgramHooks& hooks);
// ID polygons that did not form devices (the device steps' count).
int32_t device_id_failures();

// ---- the netlist writer (netout.cpp) ----
// Drops an unfinished netlist: the earlier file stays.
void abandon_netlist();
// One VALUE_TEXT_REC for the value text at an index of "VALUE TEXT".
void write_value_text(int32_t value_index, int32_t instance, bool in_subcell);
void set_device_type_name(int32_t type, const char* name);
// The first device type above the device table (for subcircuits made by
// AUTOSUBCIRCUITS).
int32_t first_free_device_type();

}  // namespace extractor
