// The program routines that the framework calls at its hook sites.  The
// extractor and the checker each fill the table with their own routines
// before the run starts; a site whose routine is not given is passed over.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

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
};

ProgramHooks& program_hooks();
void reset_program_hooks();

}  // namespace engine
