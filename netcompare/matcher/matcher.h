// The comparer's run: the driver that reads and flattens the netlists, the
// colour-refinement matcher with its symmetry breaking, the checks after
// matching and the result files.
#pragma once

#include "netcompare/frontend/netdb.h"

namespace zov {

int zov_main(int argc, char** argv);
int duz_main(int argc, char** argv);

// Driver.
void read_netlists();
SubcktRecord* build_flat_schematic();
void reset_run_state();

// Matching.
void match_netlists();
// Writes the result files and tells the verdict: true when the run is clean.
bool write_result_files();

}  // namespace zov
