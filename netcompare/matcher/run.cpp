// zov_main: the order of a comparison run.
#include <ctime>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/lexer.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/readers.h"
#include "netcompare/matcher/match_state.h"
#include "netcompare/matcher/matcher.h"
#include "platform/program.h"

namespace zov {

void reset_run_state() {
  reset_messages();
  reset_lexer();
  reset_database();
  reset_control();
  reset_expressions();
}

namespace {
void open_run_log(const std::optional<std::string>& name, const char* fallback) {
  msg().log = open_output_file(name ? *name : fallback);
}
}  // namespace

int zov_main(int argc, char** argv) {
  reset_run_state();
  try {
    read_environment();
    open_run_log(run().zov_log, "zov.log");
    parse_zov_command_line(argc, argv);
    read_netlists();
    match_netlists();
    write_result_files();
  } catch (...) {
    close_run_files();
    throw;
  }
  close_run_files();
  return 0;
}

int duz_main(int argc, char** argv) {
  reset_run_state();
  try {
    run().duz = true;
    read_environment();
    open_run_log(run().duz_log, "duz.log");
    parse_duz_command_line(argc, argv);
    print_duz_banner();
    // The flat SPICE writer for layout netlists comes with the layout side of
    // the comparer; until then lpe stops after its command line.
    fatal_error("^Reading layout netlists is not available in this build of lpe.\nCannot run DUZ.");
  } catch (...) {
    close_run_files();
    throw;
  }
}

}  // namespace zov
