// The engine's command line: positional names and the run log, the general
// keywords with their checks, the panel-size rules and the list parsers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "verify/engine/framework/cmdline.h"
#include "verify/engine/framework/tests/support.h"

namespace {

// Each test sends one command line through parse(), which reads the three names, hands general
// keywords to the engine until the reader returns 0, and then resolves the panel options. The
// results land in the global engine::run_options and engine::run_wide, where the tests read them
// back. rejected() takes the same path for lines that must stop and returns the text they leave.
// Because the state is global, a test that parses twice clears what the first line left before it
// goes on.
class CmdlineTest : public fw_test::FrameworkTest {
 protected:
  void SetUp() override {
    fw_test::FrameworkTest::SetUp();
    // The log is closed and its stream zeroed so that a non-zero stream after parse() proves that
    // the command line itself opened a log.
    runtime::close_text_write(runtime::run.log_stream);
    runtime::run.log_stream = 0;
    write("RULES.BB", "rules");
    write("CHIP.POK", "design");
  }
  // Reads a whole command line as a checker would: the general table and one
  // program keyword, BORDER=.
  void parse(const std::string& text) {
    // Entry 0 is a filler: the count passed is 1 although the array holds two strings, so keyword
    // numbers start at 1 and 0 stays free to mean the end of the line.
    static const char* const own[] = {"", "BORDER="};
    engine::set_program_names("GEOCHK", "Version 3.57");
    runtime::init_command_reader2(text.c_str(), nullptr, engine::kGeneralKeywords,
                                  engine::general_keywords(), 1, own, 1);
    engine::set_run_defaults(o());
    // The names lead the line, so they must be taken before the loop asks for keywords. full_rules
    // receives the path at which the rules file was found.
    engine::parse_run_files(o(), "BB", "DLO", &full_rules);
    for (;;) {
      runtime::token_record value;
      int16_t n = 0;
      int32_t subs[4];
      int table = 0;
      int k = runtime::get_command_keyword_of_table(&value, &n, subs, 3, &table);
      if (k == 0) break;
      // A BORDER= item comes from the other table and is read but dropped here, since the fixture
      // has no checker to take it.
      if (table == 1) engine::parse_general_keyword(o(), k, &value, n, subs);
    }
    // The panel rules judge combinations, such as an area with a ratio, so they can run only after
    // the last keyword has been stored.
    engine::resolve_panel_options(o());
  }
  std::string rejected(const std::string& text) { return stops([&] { parse(text); }); }
  static engine::RUN_OPTIONS& o() { return engine::run_options; }
  std::string full_rules;
};

TEST_F(CmdlineTest, PositionalNamesTakeTheirExtensionsAndOpenTheLog) {
  // The log is named after the third name, so this file beside the design has no part in the name
  // expected below.
  write("CHIP.DLO", "old log");
  parse("RULES CHIP OUT");
  EXPECT_STREQ(o().rules_file, "RULES.BB");
  EXPECT_TRUE(has(full_rules, "/RULES.BB"));
  EXPECT_TRUE(has(o().design_file, "CHIP.POK"));
  EXPECT_TRUE(has(o().output_cmd_file, "OUT.CMD"));
  EXPECT_TRUE(has(o().log_file, "OUT.DLO"));
  EXPECT_NE(runtime::run.log_stream, 0);
  ASSERT_EQ(engine::run_input_files().size(), 1u);
  // Defaults after the keywords are resolved.
  EXPECT_EQ(o().nflatten_threshold, 1);
  EXPECT_EQ(o().cflatten_threshold, 5);
  EXPECT_EQ(o().main_memory_fraction, 0.5);
  EXPECT_EQ(o().stop_pass, -1);
  // -1 marks a width that was not given. Zero could not serve, because WIREWIDTH=0 is a valid
  // value.
  EXPECT_EQ(o().wire_width, -1.0);
  EXPECT_EQ(o().pass_border[3], -1.0);
  EXPECT_STREQ(o().macro_prefix, "DRC");
  EXPECT_EQ(o().pause_mode, 0);
}

TEST_F(CmdlineTest, APreviousLogIsKeptAsTheBackUp) {
  write("OUT.DLO", "first");
  write("OUT.DL1", "older");
  parse("RULES CHIP OUT");
  EXPECT_EQ(read("OUT.DL1"), "first");
}

TEST_F(CmdlineTest, TheRulesFileIsFoundAlongDrcPath) {
  platform::make_directory(path("lib"));
  write("lib/DEEP.BB", "x");
  // The first directory of the list is never created, so the search has to go past it to reach
  // lib. The variable is cleared right after parse() because the environment outlives the test.
  platform::set_env("DRC_PATH", path("none") + ":" + path("lib"));
  parse("DEEP CHIP OUT");
  platform::unset_env("DRC_PATH");
  EXPECT_TRUE(has(full_rules, "lib/DEEP.BB"));
}

TEST_F(CmdlineTest, MissingFilesStopTheRunWithTheFailureText) {
  std::string out = rejected("NOSUCH CHIP OUT");
  EXPECT_TRUE(has(out, "Intermediate file (from RULES)"));
  EXPECT_TRUE(has(out, "NOSUCH.BB does not exist."));
  EXPECT_TRUE(has(out, "<<NOSUCH>>"));
  EXPECT_TRUE(has(out, "Run aborted."));
  EXPECT_EQ(engine::run_wide.failure_code, 1);
  EXPECT_TRUE(has(engine::run_wide.failure_text, "COMMAND LINE ERROR Intermediate file"));

  clear_console();
  runtime::reset_runtime();
  out = rejected("RULES MISSING OUT");
  EXPECT_TRUE(has(out, "TAVO cell file"));
  EXPECT_TRUE(has(out, "MISSING.POK does not exist."));
  EXPECT_TRUE(has(engine::run_wide.failure_text, "COMMAND LINE ERROR  - TAVO cell file"));

  clear_console();
  runtime::reset_runtime();
  EXPECT_TRUE(has(rejected("RULES CHIP"), "Output command file name missing."));
}

TEST_F(CmdlineTest, ValuesAndSwitches) {
  // A list such as DEBCELL=1 2 3 runs on until an item that is not a number, so DEBACT=5 ends it
  // and is read as the next keyword.
  parse("RULES CHIP OUT MAIN_MEMORY=0.7 USE=2048 SHOWPASS(3)=2 DEBCELL=1 2 3 DEBACT=5 "
        "REPORT STOP_PASS=4 CMD STACKTIMERS DETAILTIMERS=3 MARKID SMALL LARGE "
        "MACROS=none SHOWNODES=7 8 GRIDNUMBER=9 WIREWIDTH=0 CELLLAYERS SLICE=1.5 2 SHOWSAVE");
  EXPECT_EQ(o().main_memory_fraction, 0.7);
  // USE=2048 is divided by 1024, which gives 2.0.
  EXPECT_EQ(o().memory_mb, 2.0);
  EXPECT_EQ(o().virtual_memory, 1);
  EXPECT_EQ(o().show_pass[3], 2);
  ASSERT_EQ(o().debug_cell_count, 3);
  EXPECT_EQ(o().debug_cells[2], 3);
  EXPECT_EQ(o().debug_rule_count, 1);
  // REPORT has no value on this line, so 5.0 is what the bare keyword sets.
  EXPECT_EQ(o().report_interval, 5.0);
  EXPECT_EQ(o().stop_pass, 4);
  EXPECT_EQ(o().cmd_debug, 1);
  EXPECT_TRUE(has(o().cmd_debug_file, "OUT.SPE"));
  EXPECT_EQ(o().stack_timers, 1);
  EXPECT_EQ(o().detail_timers, 3);
  EXPECT_EQ(o().mark_layer, 100);
  EXPECT_EQ(o().scratch_file_mb, 100.0) << "LARGE does not override SMALL";
  EXPECT_STREQ(o().macro_prefix, "");
  EXPECT_EQ(engine::run_wide.show_node_count, 2);
  EXPECT_EQ(o().grid_numbers, 1);
  EXPECT_EQ(o().panel_grid_layer, 9);
  EXPECT_EQ(o().wire_width, 0.0);
  EXPECT_EQ(o().cell_layers, 1);
  ASSERT_EQ(o().slice_count, 2);
  EXPECT_EQ(o().slices[1], 2.0);
  EXPECT_EQ(o().show_save, 1) << "the item after the slices is read as a keyword";
}

TEST_F(CmdlineTest, FlagLists) {
  // With a subscript, the value goes into that entry, or 1 if it is left out, as in DEBUG(3).
  // DEBPASS=4 6 has no subscript, so its numbers are themselves the entries to switch on.
  parse("RULES CHIP OUT DEBUG(3) DEBUG(5)=7 DEBUGX(2)=0.25 DEBPASS=4 6");
  EXPECT_EQ(o().debug[3], 1);
  EXPECT_EQ(o().debug[5], 7);
  EXPECT_EQ(o().debugx[2], 0.25);
  EXPECT_EQ(o().deb_pass[4], 1);
  EXPECT_EQ(o().deb_pass[6], 1);
  EXPECT_EQ(o().deb_pass[5], 0);
}

TEST_F(CmdlineTest, BadValuesAreMarkedAtTheItem) {
  struct Case {
    const char* keywords;
    const char* message;
  };
  // Several values sit just past a limit: 32 where 31 is the last flag, eleven slices, nodes or
  // prefix letters where ten fit.
  const Case cases[] = {
      {"MAINMEMORY=0.95", "0.1 <= main memory <=0.9 expected"},
      {"MAINMEMORY=x", "Memory fraction value expected."},
      {"DEBUG(32)", "DEBUG flags must be 0 to 31"},
      {"SHOWPASS(2)=4", "Pass flags values are 1, 2, or 3"},
      {"DEBPASS(2)=2", "Flag value can be 1"},
      {"DEBACT=0", "A positive rule number is expected."},
      {"DEBCELL=-1", "A non-negative cell number is expected."},
      {"PAUSE=X", "Invalid value for PAUSE\nSould be NEVER, CRASH, ALWAYS or START"},
      {"MACROS=ABCDEFGHIJK", "Macro prefixes are at most 10 characters"},
      {"MARKTYPE=4", "Markup type 1, 2, or 3 expected."},
      {"CELLLAYERS=3", "1 or 2 expected."},
      {"MINPERCENT=101", "Percentage expected."},
      {"SLICE=1 2 3 4 5 6 7 8 9 10 11", "10 slices already specified."},
      {"PANELX=0", "Panel X dimension expected."},
      {"SHOWNODES=1 2 3 4 5 6 7 8 9 10 11", "More than 10 nodes selected"},
      {"WIREWIDTH=-1", "Wire width value expected."},
  };
  for (const Case& c : cases) {
    clear_console();
    runtime::reset_runtime();
    // Options stored before a stop stay in the global record, so without this reset the slices of
    // one case could count against the next.
    engine::reset_cmdline();
    std::string out = rejected(std::string("RULES CHIP OUT ") + c.keywords);
    EXPECT_TRUE(has(out, c.message)) << c.keywords << "\n" << out;
    EXPECT_TRUE(has(out, "Run aborted.")) << c.keywords;
  }
}

TEST_F(CmdlineTest, PauseTakesAbbreviations) {
  parse("RULES CHIP OUT PAUSE=AL");
  EXPECT_EQ(o().pause_mode, 2);
  EXPECT_EQ(engine::run_wide.pause_given, 1);
  engine::reset_cmdline();
  parse("RULES CHIP OUT PAUSE=START");
  EXPECT_EQ(o().pause_at_start, 1);
}

TEST_F(CmdlineTest, PanelSizeFromAreaAndRatio) {
  parse("RULES CHIP OUT PANEL_X_BY_Y=2 PANELA=100");
  // With x/y = 2 and area 100, y is sqrt(100 / 2), about 7.07, and x is 100 / 7.07, about 14.14.
  EXPECT_DOUBLE_EQ(o().panel_y, std::sqrt(50.0));
  EXPECT_DOUBLE_EQ(o().panel_x, 100 / std::sqrt(50.0));
  EXPECT_EQ(o().panel_size_given, 1);
  engine::reset_cmdline();
  parse("RULES CHIP OUT PANELX=10 PANELA=200");
  EXPECT_DOUBLE_EQ(o().panel_y, 20.0);
  engine::reset_cmdline();
  parse("RULES CHIP OUT PANELKA=4");
  // PANELKA counts in thousands, so 4 means an area of 4000. With no ratio or side given the panel
  // is square, about 63.2 each way.
  EXPECT_DOUBLE_EQ(o().panel_x, std::sqrt(4000.0));
  EXPECT_DOUBLE_EQ(o().panel_y, std::sqrt(4000.0));
  engine::reset_cmdline();
  parse("RULES CHIP OUT PANELY=10 PANELYBYX=2");
  EXPECT_DOUBLE_EQ(o().panel_x, 5.0);
}

TEST_F(CmdlineTest, PanelSizeConflicts) {
  std::string out = rejected("RULES CHIP OUT PANELX=10");
  EXPECT_TRUE(has(out, "If you specify panel X or Y, you must specify both."));
  EXPECT_TRUE(has(out, "Run canceled."));
  clear_console();
  runtime::reset_runtime();
  out = rejected("RULES CHIP OUT PANELA=100 PANELX=5 PANELXBYY=2");
  EXPECT_TRUE(has(out, "You cannot specify panel area, X/Y and X or Y.")) << out;
  clear_console();
  runtime::reset_runtime();
  out = rejected("RULES CHIP OUT PANELX=5 PANELY=5 PANELA=3");
  EXPECT_TRUE(has(out, "You cannot specify panel X, Y, and area.")) << out;
  // X/Y with an area and X alone is accepted: Y is not given.
  engine::reset_cmdline();
  runtime::reset_runtime();
  parse("RULES CHIP OUT PANELA=100 PANELXBYY=2 PANELX=5");
  // Y follows from the area and the ratio, sqrt(100 / 2). Working from X=5 would have given 20 by
  // the area or 2.5 by the ratio.
  EXPECT_DOUBLE_EQ(o().panel_y, std::sqrt(50.0));
}

TEST_F(CmdlineTest, BoxAndLayerLists) {
  parse("RULES CHIP OUT SHOWBOX=(10 20)(0 5) (1 1)(2 2) SHOWLAYERS=(POLY METAL1) LISTRULES");
  ASSERT_EQ(engine::run_wide.show_box_count, 2);
  // A box is typed as two corners, x before y, and stored as left, right, top, bottom with each
  // pair put in order: (10 20)(0 5) becomes 0, 10, 20, 5.
  EXPECT_EQ(o().show_boxes[0][0], 0);
  EXPECT_EQ(o().show_boxes[0][1], 10);
  EXPECT_EQ(o().show_boxes[0][2], 20);
  EXPECT_EQ(o().show_boxes[0][3], 5);
  ASSERT_EQ(o().show_layer_count, 2);
  EXPECT_STREQ(engine::run_wide.show_layer_names[1], "METAL1");
  EXPECT_EQ(o().list_rules, 1);

  const char* bad[][2] = {
      {"SHOWBOX=(1 1)(1 2)", "Bound box has zero width."},
      {"SHOWBOX=(1 1)(2 1)", "Bound box has zero heigth."},
      {"SHOWBOX=1", "\"(\" expected."},
      {"SHOWLAYERS=()", "Layer name expected."},
      {"SHOWLAYERS=(A 5)", "Layer name expected."},
      {"SHOWBOX=(0 0)(1 1)(0 0)(1 1)(0 0)(1 1)(0 0)(1 1)(0 0)(1 1)(0 0)(1 1)",
       "At most 5 values of SHOWBOX are allowed."},
  };
  for (auto& c : bad) {
    clear_console();
    runtime::reset_runtime();
    engine::reset_cmdline();
    std::string out = rejected(std::string("RULES CHIP OUT ") + c[0]);
    EXPECT_TRUE(has(out, c[1])) << c[0] << "\n" << out;
  }
}

}  // namespace
