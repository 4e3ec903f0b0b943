// Finding another program of the suite that a run starts after its work (the
// extractor starts outlgen): first beside the running program, then along the
// directories of TAVO_HOME.  A missing program is explained in the run log.
#pragma once

#include <string>

namespace engine {

void set_aux_search_trace(int flag);
// The full path of the program (lower-case name, no extension), or an empty
// text when it is not found.
std::string find_aux_program(const char* name);
void explain_missing_aux_program(const char* value, const char* variable, const char* name);

}  // namespace engine
