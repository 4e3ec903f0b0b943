// Match preparation: both netlists flattened and preprocessed.
#include "netcompare/frontend/control.h"
#include "netcompare/frontend/lexer.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/readers.h"
#include "netcompare/matcher/match_state.h"
#include "netcompare/matcher/matcher.h"

namespace zov {

namespace {
[[noreturn]] SubcktRecord* build_flat_layout() {
  fatal_error("^Flattening layout netlists is not available in this build of lvs.\nCannot run ZOV.");
}

void prepare_netlists() {
  DbState& D = db();
  bool schematic[2] = {ctl().comparison != CMP_LVL, ctl().comparison == CMP_SVS};
  for (int i = 0; i < 2; ++i) {
    reset_netlist_tables();
    D.current = i;
    print_message("Running flat on %s netlist....\n", netlist_label(i));
    SubcktRecord* c = schematic[i] ? build_flat_schematic() : build_flat_layout();
    count_model_instances(c, 0);
    int level = i == 0 ? 3 : 4;
    if (run().debug_level == level) dump_flat_netlist(D.block.subckts);
    if (run().debug_level == 7) {
      log_memory_usage(i == 0 ? "running flat on first netlist" : "running flat on second netlist");
      log_device_net_totals(c, 0, i == 0 ? "running flat on first netlist" : "running flat on second netlist");
    }
    print_message("Preprocessing %s netlist....\n", netlist_label(i));
    save_netlist_block(i);
  }
  D.current_subckt = nullptr;
}
}  // namespace

void match_netlists() {
  prepare_netlists();
  // Matching and the result files are the second part of the comparer; this
  // build stops once both netlists are read and flattened.
  fatal_error("^Matching is not available in this build of lvs.\nBoth netlists were read and flattened.");
}

void write_result_files() {}

}  // namespace zov
