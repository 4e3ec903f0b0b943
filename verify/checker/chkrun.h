// GEOCHK the program: its main and command line, its close-up with the
// result variables and the crash log, the hooks it fills in the engine, the
// check dispatcher with its drivers, and the run state they share.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/rulefile.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/run_options.h"

namespace checker {

constexpr const char* kProgramName = "DRC";
constexpr const char* kVersionText = "Version 3.57";
constexpr double kVersionNumber = 3.57;
constexpr const char* kCompilerName = "GCRULES";
constexpr const char* kRulesTitle = "RULES-TO-DRC FILE";
constexpr int16_t kRulesKind = 245;
constexpr const char* kScratchBase = "$GCVIRT.000";
constexpr const char* kCommandRecord = "GEOCHKCMD.$$$";
constexpr const char* kCrashLog = "DRCCRASH.LOG";
constexpr const char* kCrashTemp = "$DRCTEMP.TXT";

// Exit codes of the checker: the run finished (errors found or not), or
// nothing it wrote may be trusted.
constexpr int kExitFinished = 0;
constexpr int kExitFailed = 10;

// How the run ends.  It starts crashed; a normal end clears that and sets
// finished; a refused confirmation clears it (and sets canceled where the
// run was stopped before it began its work).
struct RunEnd {
  uint8_t crashed = 1;
  uint8_t canceled = 0;
  uint8_t finished = 0;
  int16_t crash_code = 0;
  std::string crash_message;
};

struct CheckerRun {
  RunEnd end;
  int32_t crash_stream = 0;          // the crash log while it is the run log
  uint8_t rules_loaded = 0;
  double memory_at_start = 0;        // bytes
  double chip_area = 0;              // square internal units
  uint8_t hierarchical = 0;
  char suffix[10] = {};
  uint8_t no_hier_warning = 0;
  uint8_t interactive = 0;
  uint8_t quick_spacing_given = 0;
  int32_t skipped_figures = 0;
  int64_t output_calls = 0;
  std::string full_rules_path;
  std::string program_file;
};
extern CheckerRun checker_run;

void clear_crashed_state();
void set_canceled_state();

// The program entry: argv[1..] are the command line.  Returns the exit code.
int geochk_main(int argc, char** argv);
void cmdline(engine::RUN_OPTIONS& options, int argc);
int cleanup();
// The rule source's name found in the compiled rule file, or empty.
std::string findrul(const engine::RUN_OPTIONS& options);

// Hooks in the engine (filled by install_checker_hooks).
void install_checker_hooks();
void start_error_check();
void dopass3();
void start_panel(int32_t pass, int kind, const engine::CELL_RECORDS& cell);
void recover_error_panel(int32_t pass, int kind, const engine::CELL_RECORDS& cell);
void do_error_pass_panel(int32_t pass, int kind, const engine::CELL_RECORDS& cell);
void end_panel(int32_t pass, int kind, const engine::CELL_RECORDS& cell);
void quicksp(int window_word);
// The diagnostic connection check after the run: every touching figure pair
// of the top cell must share its node number, and on one layer its
// connection number; a failure lists the pairs and stops the run.
void checkon();
// Logs one pair of figures (by number below the top cell) under the label,
// and every pair of a CONNECTED_PAIR array range.
void prtlink(int32_t top_cell, int32_t a, int32_t b, const char* label);
void prtlink_list(int32_t top_cell, int32_t pairs, int32_t first, int32_t count, const char* label);

// The check dispatcher and its drivers.
void dodrc(formats::rulefile::Action action);
void dospace(const formats::rulefile::Action& action);
void doside(const formats::rulefile::Action& action);
void doangle(const formats::rulefile::Action& action);
void doquad(const formats::rulefile::Action& action);
void doarea(const formats::rulefile::Action& action);
void domaxsp1(const formats::rulefile::Action& action);
void domaxsp2(const formats::rulefile::Action& action);
void docellq(int32_t top_cell);
void warn_error_count();
// The errors found so far as the summary counts them.
int64_t reported_error_total();
double get_memory_at_start();

// Minimum fill density.  The windows of a box (left, right, top, bottom)
// with steps xp, yp and window size dx, dy (xp 0: one window, the box).
using FillBox = std::array<int32_t, 4>;
std::vector<FillBox> lay_out_fill_windows(int64_t left, int64_t right, int64_t top, int64_t bottom, int64_t xp,
                                          int64_t yp, int64_t dx, int64_t dy);
void fillin0(formats::rulefile::Action& action);
void dofillin(formats::rulefile::Action action);
void checkfil();
// The areas a panel measures are held until the panel ends, so that a
// panel that fails and is run again in pieces counts its area once.
void save_fill_areas();     // a panel starts: nothing pending
void restore_fill_areas();  // a panel failed: what it measured is dropped
void commit_fill_areas();   // a panel ended: its areas count

void reset_checker_run();

}  // namespace checker
