// The program routines that the framework calls at its hook sites.  The
// extractor and the checker each fill the table with their own routines
// before the run starts.  A site that only one program needs stops the run
// when it is reached without a routine; the engine's entry (engine_run.h)
// refuses a table that leaves a site of its program empty.  The sites
// where a program may have nothing to do (the stamp-error lists, the error
// file of bad input polygons) are passed over when empty.
#pragma once

#include <cstdint>
#include <string>

#include "formats/rulefile.h"
#include "verify/engine/framework/cells.h"

namespace engine {

struct DEV_CANDIDATE;

struct ProgramHooks {
  // Texts that begin with it are global labels (the extractor's NODE= name).
  std::string node_prefix;
  // Bad input polygons: the cell's error command file is made current, each
  // polygon is drawn there on its editor layer, the log notes that bad items
  // appear on the error file, and the error file is closed after the cell.
  void (*select_error_file)(int32_t cell, int editor_layer) = nullptr;
  void (*write_bad_polygon)(int editor_layer, const int32_t* points, int32_t count) = nullptr;
  void (*report_bad_error_items)() = nullptr;
  void (*close_error_file)() = nullptr;
  // End of the input pass: the checker's pass-0 set-up.
  void (*after_input_pass)() = nullptr;
  // The run driver's sites.  The extractor writes a cell's circuit between
  // start_cell_circuit and close_cell_circuit, and the circuit of a cell read
  // into its parents through skip_cell_circuit; the over-stamp lists live
  // from start_stamp_errors to report_stamp_errors.
  void (*skip_cell_circuit)(int32_t cell) = nullptr;
  void (*start_stamp_errors)() = nullptr;
  void (*start_cell_circuit)(int32_t cell) = nullptr;
  void (*do_antenna_pass)(formats::rulefile::Action first_action) = nullptr;
  void (*close_cell_circuit)(int32_t cell) = nullptr;
  void (*report_stamp_errors)() = nullptr;
  void (*tabulate_tavo_numbers_and_nodes)(int32_t cell, int32_t nodes, int32_t numbers) = nullptr;
  // Error passes (type bit 4) and the end of every geometry pass.
  void (*start_error_check)() = nullptr;
  void (*end_error_check)() = nullptr;
  void (*check_fills)() = nullptr;
  // Around the actions of each panel.
  void (*start_panel)(int32_t pass, int kind, const CELL_RECORDS& cell) = nullptr;
  void (*end_panel)(int32_t pass, int kind, const CELL_RECORDS& cell) = nullptr;
  // A panel that failed: after the engine has put its start back, the
  // program puts back what it counted in the failed attempt.
  void (*recover_error_panel)(int32_t pass, int kind, const CELL_RECORDS& cell) = nullptr;
  // Never called: the panel loop reads every panel itself.  Kept so that a
  // program's table that names it still builds; the engine refuses nothing
  // for it.
  void (*do_error_pass_panel)(int32_t pass, int kind, const CELL_RECORDS& cell) = nullptr;
  // The opcodes only the program understands (dozarn, dodrc).
  void (*program_opcodes)(formats::rulefile::Action action) = nullptr;
  // The extractor keeps its device records in step with the connectivity
  // core: after each renumbering (kind 1 connections, 0 nodes, 2 stamps) the
  // core hands it the TRANSFORM_SET array; and the core reports a figure
  // stamped over by another node.  Passed over when empty.
  void (*change_part_numbers)(int32_t transforms, int kind) = nullptr;
  void (*add_stamp_error)(int16_t layer, int32_t node, int32_t stamp) = nullptr;
  // A device that passed formation (DEVICE.2): the program makes its device
  // record.  comp_list holds the candidate's connections ("DEV_COMP_LIST"),
  // associations their nodes and texts ("DEV_NODES", "DEV_TEXT"); the hook
  // fills the candidate's per-component item counts.  The checker forms no
  // devices.
  void (*output_device)(const formats::rulefile::Action& action, DEV_CANDIDATE& candidate, int32_t associations,
                        int32_t texts, int32_t comp_list) = nullptr;
  // A panel's results used again for a panel whose contents repeat it
  // shifted (the panel loop's cache): the grid a shift must keep (0: no
  // reuse now), a mark of the program's own panel state that any change
  // moves (a panel that moved it is not used again), and the program's
  // error total, read and added to.  No reuse when empty.
  int32_t (*reuse_grid)() = nullptr;
  int64_t (*reuse_state_mark)() = nullptr;
  int64_t (*reuse_error_total)() = nullptr;
  void (*reuse_add_errors)(int64_t count) = nullptr;
  // Progress display of the error count.
  void (*warn_error_count)() = nullptr;
};

ProgramHooks& program_hooks();
void reset_program_hooks();

}  // namespace engine
