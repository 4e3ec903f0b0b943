// The engine's part of an extractor or checker run, after the program has
// read its command line, opened its log and command file and loaded the
// rules: the input pass over the packed design, the cut resolution and the
// panel size, the panel borders, and every cell through the passes.  The
// program's own steps come in at two places; its hooks must be in the hook
// table before the run starts.
#pragma once

#include <cstdint>

namespace engine {

struct EngineRun {
  const char* design_file = "";
  const char* design_file_2 = "";  // SECONDCELL=; empty: none
  int read_texts = 0;              // 1 in the extractor
  // After the panel size is set (the checker makes its error log, drops the
  // actions a rule subset leaves out); before the cells run (the checker's
  // quick spacing choice).  Either may be null.
  void (*after_panel_size)() = nullptr;
  void (*before_cells)() = nullptr;
  // Runs the cells in place of process_cells (the checker's quick method);
  // null: process_cells.
  void (*run_cells)() = nullptr;
};

// Stops the run when the program left a hook site of its own empty: every
// site a program must fill is named by the message.
void check_program_hooks();

// The input pass, the cut resolution and the chip box lines, the panel size.
void engine_input(const EngineRun& run);
// The panel borders, the connection caches and every cell.
void engine_cells(const EngineRun& run);
// Both, in order.
void run_engine(const EngineRun& run);

// For a crash report: the panel, pass, repass, cell and rule or output
// layer last started, the panel's bounds and the panel window, in the log.
// Nothing when no panel was started.
void log_last_operation();

}  // namespace engine
