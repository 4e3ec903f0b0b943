// ZARN's command line read in this process: the keywords of the extractor's
// table with what they set, the values they refuse with the messages the
// user sees, and the reserved keywords.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/extractor/tests/zarn_fixture.h"
#include "verify/extractor/zarnrun.h"
#include "verify/runtime/runtime.h"

namespace {

using extractor::extractor_options;
using extractor::extractor_switches;

// Reads the command line as main does, and stops there.
int parse_only(int argc, char** argv) {
  runtime::set_close_up_hook(extractor::close_up_run);
  runtime::set_command_arguments(argc, argv, 3);
  engine::driver.program_kind = 1;
  extractor::zarn_run.run_stage = 2;
  // The results go to global state: extractor_options, passed here, and also extractor_switches
  // and engine::run_options, where the tests look once the run is over. LL is the extension of the
  // compiled rule file RULES.LL, and ZRL that of the default log OUT.ZRL.
  extractor::ncmdline(extractor_options, argc, extractor::kProgramName, extractor::kVersionText, "LL", "ZRL", nullptr);
  runtime::close_all_text_writes();
  // Reached only when ncmdline returns, so exit code 0 means the whole line was accepted. A
  // refused keyword ends the run earlier with 10.
  return 0;
}

// Runs parse_only in this process rather than as a program, so that the caller can read the
// options it left behind. The state is put back before the run and not after it, which keeps one
// case from leaking into the next. The three file names come first: {"NOECC"} is read as RULES TOP
// OUT NOECC.
e2e::RunResult parse(const e2e::TempDir& dir, std::vector<std::string> keywords) {
  zarn_test::reset_all();
  std::vector<std::string> args = {"RULES", "TOP", "OUT"};
  args.insert(args.end(), keywords.begin(), keywords.end());
  e2e::RunOptions o;
  o.args = args;
  return e2e::run_in_process(parse_only, "zarn", dir, o);
}

class ZarnCommandLine : public ::testing::Test {
 protected:
  void SetUp() override { zarn_test::copy_inputs(dir); }
  e2e::TempDir dir;
};

// With no keywords the file names come from the three fixed arguments: netlist, degree file and
// log take the third, OUT, and the node-information file the second, TOP, each with the full path
// of the run's directory in front.
TEST_F(ZarnCommandLine, DefaultsAndDerivedNames) {
  const e2e::RunResult r = parse(dir, {});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string base = dir.path() + "/";
  EXPECT_EQ(std::string(extractor_options.netlist_file), base + "OUT.EXT");
  EXPECT_EQ(std::string(extractor_options.degree_file), base + "OUT.DEG");
  EXPECT_EQ(std::string(engine::run_options.node_info_file), base + "TOP.P1K");
  EXPECT_EQ(std::string(engine::run_options.log_file), base + "OUT.ZRL");
  EXPECT_EQ(extractor_options.show_node_bits, 1);
  EXPECT_EQ(extractor_options.outline_layer, 99);
  EXPECT_EQ(extractor_options.device_names, 1);
  EXPECT_EQ(extractor_options.show_locations, 1);
  EXPECT_EQ(extractor_options.duplicate_id_check, 1);
  EXPECT_EQ(extractor_switches.label_source, 1);  // unset becomes texts in the cells
  EXPECT_EQ(extractor_switches.device_test, 0);   // unset becomes off
  EXPECT_EQ(extractor_switches.search_depth, 50);
  EXPECT_EQ(extractor_switches.node_file_flags, 8);
  EXPECT_EQ(extractor_switches.delete_node_info, 1);
  EXPECT_TRUE(extractor_switches.ecc && extractor_switches.ecc_opens && extractor_switches.ecc_unattached &&
              extractor_switches.ecc_unconnected);
  EXPECT_EQ(engine::driver.slice_method, 1);
  // The command record was read and removed by main only; the parse leaves it.
}

// Keywords the parse accepts, with a check of what each set.
TEST_F(ZarnCommandLine, AcceptedKeywords) {
  // Both files must exist before the parse, which refuses a list it can't find. The keywords below
  // name them without extension, and the parse adds .NET or .CIR.
  dir.write("LABELS.NET", "* nets\n");
  dir.write("CELLS.CIR", "* cells\n");
  struct Case {
    std::vector<std::string> keywords;
    std::function<bool()> holds;
    const char* what;
  };
  // Some values build on the defaults checked above. show_node_bits starts at 1, and
  // OUTLINENODESLAYER adds 2 to make 3; node_file_flags starts at 8, and NODEFILE with PRINTNODES
  // brings it to 11. TEXTINCELL gives label source 1 on either side of NET1, so the order of the
  // two doesn't matter.
  const std::vector<Case> cases = {
      {{"TYPESHOWNODES=4"}, [] { return extractor_options.show_node_bits == 4; }, "show-node bits 4"},
      {{"OUTLINENODESLAYER=12"},
       [] { return extractor_options.outline_layer == 12 && extractor_options.show_node_bits == 3; },
       "layer 12 and bit 2 added"},
      {{"NODE=ABCDE"}, [] { return std::string(extractor_switches.node_prefix) == "ABCDE"; }, "5-character prefix"},
      {{"NOZARN"}, [] { return !extractor_options.netlist_file[0] && !extractor_options.degree_file[0]; }, "no outputs"},
      {{"NONETLIST"}, [] { return !extractor_options.netlist_file[0] && extractor_options.degree_file[0]; }, "no netlist"},
      {{"NOP9K"}, [] { return !engine::run_options.node_info_file[0]; }, "no node-information file"},
      {{"NOOUTLINE"}, [] { return !engine::run_options.node_info_file[0]; }, "no node-information file"},
      {{"LOGEXT"}, [] { return extractor_options.netlist_log_level == 1; }, "log level 1 without a value"},
      {{"LOGEXT=3"}, [] { return extractor_options.netlist_log_level == 3; }, "log level 3"},
      {{"NET1=LABELS"},
       [] { return extractor_switches.label_source == 2 && std::strstr(extractor_switches.net_list_file, "LABELS.NET"); },
       "labels from the net list"},
      {{"NET1=LABELS", "TEXTINCELL"}, [] { return extractor_switches.label_source == 1; }, "texts win after"},
      {{"TEXTINCELL", "NET1=LABELS"}, [] { return extractor_switches.label_source == 1; }, "texts win before"},
      {{"SUBCIRCUITLIST=CELLS"}, [] { return std::strstr(extractor_switches.subcircuit_list_file, "CELLS.CIR") != nullptr; },
       "subcircuit list"},
      {{"DEVICES"},
       [] { return extractor_switches.device_test == 1 && std::string(extractor_switches.no_connection_label) == "NC"; },
       "device test"},
      {{"SEARCHDEPTH=7", "NOOPEN", "NOUNATTACHED", "NOUNCONNECTED"},
       [] {
         // The three NO keywords each clear one check and leave ecc itself on, unlike NOECC below.
         return extractor_switches.search_depth == 7 && extractor_switches.ecc && !extractor_switches.ecc_opens &&
                !extractor_switches.ecc_unattached && !extractor_switches.ecc_unconnected;
       },
       "check switches"},
      {{"NOECC"}, [] { return extractor_switches.ecc == 0; }, "no electrical checks"},
      {{"NODEFILE", "PRINTNODES", "NODELP1K"},
       [] { return extractor_switches.node_file_flags == 11 && extractor_switches.delete_node_info == 0; },
       "node file flags"},
      {{"FREETEXT", "PARTFLATTEN", "NODUPIDCHECK", "AUTOSUBCIRCUITS", "NOSHOWLOCATIONS", "SHOWDEVICES"},
       [] {
         // Six keywords at once, to show that none undoes another: free_text, auto_subcircuits and
         // show_devices go on, while full_flatten, duplicate_id_check and show_locations go off.
         return extractor_options.free_text && !extractor_switches.full_flatten && !extractor_options.duplicate_id_check &&
                extractor_options.auto_subcircuits && !extractor_options.show_locations && extractor_options.show_devices;
       },
       "extractor switches"},
      {{"LOGP9K"}, [] { return std::strstr(extractor_options.outline_log_name, "OUT.9LO") != nullptr; }, "outline log"},
      {{"NOALPAHNODES"}, [] { return extractor_switches.node_names == 0; }, "node names off"},
      {{"NOCLEARLAYERS"}, [] { return engine::run_options.clear_layers == 0; }, "clear layers off"},
  };
  // parse resets the state for each case, so the cases can stand in any order, and the EXPECT
  // checks let the rest run after one fails.
  for (const Case& c : cases) {
    const e2e::RunResult r = parse(dir, c.keywords);
    EXPECT_EQ(r.exit_code, 0) << c.what << "\n" << r.out;
    EXPECT_TRUE(c.holds()) << c.what;
  }
}

// Values and keywords the parse refuses: the message, the item marked on the
// echoed line, the crash banner of a run still starting, and exit code 10.
TEST_F(ZarnCommandLine, RefusedKeywordsStopWithTheirMessages) {
  struct Case {
    std::string keyword;
    std::string message;
  };
  // The messages are searched for exactly as written here, so a change of wording in the program
  // needs the same change in this table. Several values sit just past a limit: 0 and 256 around
  // the range 1 to 255, and ABCDEF one character longer than the ABCDE accepted above.
  const std::vector<Case> cases = {
      {"NORESISTORS", "Internal error ncmdline--1"},
      {"NET2=X", "Internal error ncmdline--1"},
      {"SPICELIST", "Internal error ncmdline--1"},
      {"TYPESHOWNODES=8", "Integer bewteen 1 and 3 expected."},
      {"TYPESHOWNODES=ABC", "Integer bewteen 1 and 3 expected."},
      {"OUTLINENODESLAYER=0", "Integer bewteen 1 and 255 expected."},
      {"OUTLINENODESLAYER=256", "Integer bewteen 1 and 255 expected."},
      {"NODE=ABCDEF", "Node prefix most be at most 5 characters."},
      {"NET1=MISSING", "Net list file MISSING.NET does not exist."},
      {"SUBCIRCUITLIST=NONE", "Subcircuit list file NONE.CIR does not exist."},
      {"SEARCHDEPTH=DEEP", "Integer search depth expected."},
      {"LOGEXT=X", "Integer LOG_EXT switch expected."},
      {"SAVETAVO", "TAVO connection file not implimented."},
  };
  for (const Case& c : cases) {
    const e2e::RunResult r = parse(dir, {c.keyword});
    EXPECT_EQ(r.exit_code, 10) << c.keyword;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.keyword << "\n" << r.out;
    // The offending item is marked on the echoed line (a keyword without a
    // value is marked itself).
    const size_t eq = c.keyword.find('=');
    // NET1=MISSING must show <<MISSING, the part after the equals sign, while SAVETAVO, which has
    // none, must show <<SAVETAVO.
    const std::string item = eq == std::string::npos ? c.keyword : c.keyword.substr(eq + 1);
    EXPECT_NE(r.out.find("<<" + item), std::string::npos) << c.keyword << " not marked\n" << r.out;
    EXPECT_NE(r.out.find("*****CRASH*******CRASH"), std::string::npos) << c.keyword;
    EXPECT_EQ(r.out.find("ECC checks"), std::string::npos) << "no summaries while starting: " << c.keyword;
  }
}

// Goes through zarn_main instead of parse_only, and so has to reset the state itself, which parse
// does for the other tests.
TEST_F(ZarnCommandLine, NoArgumentsPrintsTheBannerAndStops) {
  zarn_test::reset_all();
  const e2e::RunResult r = e2e::run_in_process(extractor::zarn_main, "zarn", dir, {});
  EXPECT_EQ(r.exit_code, 10);
  const size_t banner = r.out.find("Version 1.57");
  const size_t missing = r.out.find("Command parameters missing.");
  const size_t crash = r.out.find("*****CRASH*******CRASH");
  // These must be ASSERTs: find gives npos, the largest size_t, for a text that isn't there, and
  // the comparison of missing with crash below would then pass without any crash banner.
  ASSERT_NE(banner, std::string::npos) << r.out;
  ASSERT_NE(missing, std::string::npos) << r.out;
  ASSERT_NE(crash, std::string::npos) << r.out;
  EXPECT_LT(banner, missing);
  EXPECT_LT(missing, crash);
  EXPECT_FALSE(dir.exists("ZARN1CMD.$$$"));
}

}  // namespace
