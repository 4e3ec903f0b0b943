// What the extractor's own files share beside zarnrun.h: the module resets,
// and the calls into the checks after the run (checks.h), kept behind small
// routines of ours so that the run driver and the close-up read the same
// whatever the checks' entry points are called.
#pragma once

#include <cstdint>

#include "formats/rulefile.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/hooks.h"

namespace extractor {

void reset_netlist_writer();
void reset_subcircuits();

// ---- the checks after the run (zarnchecks.cpp) ----
// Main: the rules must allow the electrical checks (may switch them off).
void check_ecc_allowed();
// Whether the electrical checks ran.
bool ecc_checks_ran();
// Run driver, in its order.
void run_device_checks();
void write_node_information();
void list_all_nodes();
// The items of one node from the top cell (bits: 1, 2 as TYPESHOWNODES=);
// returns the item count.
int32_t list_node_items(int32_t node, int bits);
void outline_node(int32_t node, int16_t layer, const char* title);
void run_electrical_checks();
// Close-up: devices on shared identification polygons (-1: not checked).
int32_t duplicate_device_count();
// Device terminal mis-connections found by the device test.
int32_t device_test_errors();
// Appends the names of the current cell's nodes to NAMED_NODES; returns
// how many.
int32_t append_named_nodes(int32_t named_nodes);
// The device-cell check of a cell, before its circuit is closed.
void check_device_cells(int32_t cell);
// The degree report's device location listing of a circuit, and its pin
// degree report ("Device stamp list" and "Device locations" of the circuit).
void write_device_locations(int32_t cell);
void write_pin_degree_report(int32_t stamp_list, int32_t locations, int32_t stream, const char* title);

}  // namespace extractor

namespace extractor {

// ---- the device steps (zarnchecks.cpp) ----
// DEVICE.1 and DEVICE.2.
void device_step(const formats::rulefile::Action& action);
// The device output hook into the engine's table.
void install_device_hooks(engine::ProgramHooks& hooks);

// ---- the netlist writer (netout.cpp) ----
// Drops an unfinished netlist: the earlier file stays.
void abandon_netlist();
// One VALUE_TEXT_REC for the value text at an index of "VALUE TEXT".
void write_value_text(int32_t value_index, int32_t instance, bool in_subcell);
void set_device_type_name(int32_t type, const char* name);
// The first device type above the device table (for subcircuits made by
// AUTOSUBCIRCUITS).
int32_t first_free_device_type();
// ID polygons that did not form devices (the device steps' count).
int32_t device_id_failures();

}  // namespace extractor
