// ROOTLS, SUBLS and NESTLS on a small design of cell files (made by the test
// tool cellmake) with a library directory on TAVO_PATH: the listings against
// their expected texts, bare output, depth limits, the cell-name checks at
// the command line and at the prompt, the flags and the exit codes.  The
// listings run in this process through the programs' entries; the command-line
// and loop cases at the end run the real programs.
#include <gtest/gtest.h>

#include <map>

#include "platform/files.h"
#include "tests/e2e/tools_test_util.h"
#include "tools/nestls/nestls.h"
#include "tools/rootls/rootls.h"
#include "tools/subls/subls.h"

namespace {

using toolstest::has;

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// The design of tests/data/tools/cells in a fresh directory (CON as @CON.CEL).
struct Design {
  e2e::TempDir dir;
  Design() {
    e2e::RunResult r = toolstest::run_test_tool("cellmake", dir, {e2e::data_path("tools/cells/design.txt")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    platform::rename_file(dir.file("CON.CEL"), dir.file("@CON.CEL"));
  }
  e2e::RunResult run(const char* program, std::vector<std::string> args, bool library = true,
                     std::optional<std::string> input = std::nullopt) {
    e2e::RunOptions o;
    o.args = std::move(args);
    o.input = std::move(input);
    if (library) o.env["TAVO_PATH"] = dir.file("lib") + " /L";
    // The variables a real run's clean environment lacks are cleared.
    o.unset_env = {"TAVO_PATH", "TAVO_PATH_1", "TAVO_USER"};
    static const std::map<std::string, platform::ProgramEntry> entries = {
        {"subls", subls_main}, {"nestls", nestls_main}, {"rootls", rootls_main}};
    int before = e2e::open_descriptors();
    e2e::RunResult r = e2e::run_in_process(entries.at(program), program, dir, o);
    EXPECT_EQ(e2e::open_descriptors(), before) << "descriptors left open by " << program;
    r.out = replace_all(r.out, dir.path(), "<DIR>");
    return r;
  }
};

const char kSublsListing[] =
    "Subcell directories:\n"
    "   Path 0 = <DIR>\n"
    "   Path 1 = <DIR>/lib\n"
    "\n"
    "CHIP   _  _  _  _  _  _  _  _  _  _  _  path=0  div=100   cellmake        \n"
    "   BONDWIRE  _  _  _  _  _  _  _  _  _  ********* MISSING *********\n"
    "   CON _  _  _  _  _  _  _  _  _  _  _  path=0  div=1000  cellmake        \n"
    "   INV _  _  _  _  _  _  _  _  _  _  _  path=0  div=1000  cellmake        \n"
    "   NAND2  _  _  _  _  _  _  _  _  _  _  path=0  div=1000  cellmake        \n"
    "   PAD _  _  _  _  _  _  _  _  _  _  _  path=0  div=1000  cellmake        \n"
    "   ROW _  _  _  _  _  _  _  _  _  _  _  path=0  div=1000  cellmake        \n"
    "   VIA _  _  _  _  _  _  _  _  _  _  _  path=1  div=1000  cellmake        \n"
    "\n"
    "Summary:\n"
    "   Cell CHIP contains 7 subcells\n"
    "   The maximum subcell nesting depth is 3\n"
    "   *********** There is 1 missing cell ***********\n"
    "The preceding numbers DO NOT include subcells of missing cells\n";

const char kNestlsTree[] =
    "CHIP(0)\n"
    "   CON(0)\n"
    "   PAD(0)\n"
    "      BONDWIRE *** MISSING ***\n"
    "      NAND2(0)\n"
    "         VIA(1)\n"
    "   ROW(0)\n"
    "      INV(0)\n"
    "      NAND2(0)\n"
    "         VIA(1)\n";

}  // namespace

TEST(CellListings, SublsAndNestls) {
  Design d;
  e2e::RunResult r = d.run("subls", {"chip"});
  // The listing reports the missing cells and still did its job.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kSublsListing);
  EXPECT_EQ(r.err, "SUBLS version 4.03\n");

  r = d.run("nestls", {"CHIP"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.out, std::string("\n\n") + kNestlsTree + "\nSummary:\n   Cell CHIP contains 7 subcells\n")) << r.out;

  // Bare output: the names alone; the missing count goes to the error stream.
  r = d.run("subls", {d.dir.path() + "/chip", "-b"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "CHIP\nBONDWIRE\nCON\nINV\nNAND2\nPAD\nROW\nVIA\n");
  EXPECT_EQ(r.err,
            "SUBLS version 4.03\n   *********** There is 1 missing cell ***********\n"
            "This count does NOT include missing subcells of missing cells\n");

  // A depth limit: the direct subcells only.
  r = d.run("subls", {"chip", "/d:1", "/p"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.out, "   CON _"));
  EXPECT_FALSE(has(r.out, "   NAND2"));
  EXPECT_TRUE(has(r.out, "   4 subells listed to depth 1\n   The maximum subcell nesting depth is GREATER THAN 1\n"))
      << r.out;
  r = d.run("nestls", {"chip", "-d:2"});
  EXPECT_TRUE(has(r.out, "   ROW(0)\n      INV(0)\n      NAND2(0)\n\nSummary:\n")) << r.out;

  // A cell without subcells; a cell whose missing subcell is the only one.
  r = d.run("subls", {"inv"}, false);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.out, "\nSummary:\n   Cell INV does not contain any subcells\n")) << r.out;
  // Without the library VIA is missing too.
  r = d.run("nestls", {"nand2"}, false);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.out, "NAND2(0)\n   VIA *** MISSING ***\n")) << r.out;
}

TEST(CellListings, CellNameChecks) {
  Design d;
  struct Case {
    std::string arg;
    std::string message;
  };
  std::vector<Case> cases = {
      {"chip.cel", "\nfile name extension '.cel' NOT allowed\nCell name CANNOT include an extension\n"},
      {"ch*p", "\nSUBLS does not allow wild card characters (* or ?) in the cell name\n"},
      {"c-p", "\nImproper character '-' in cell name\n"},
      {std::string(33, 'A'), "\nImproper cell name\n"},
      {"nope", "\nCould not open ./NOPE.CEL\n"},
      {"nodir/chip", "\nDirectory nodir/ does not exist\n"},
  };
  for (const Case& c : cases) {
    e2e::RunResult r = d.run("subls", {c.arg});
    EXPECT_EQ(r.exit_code, 10) << c.arg;
    EXPECT_EQ(r.err, "SUBLS version 4.03\n" + c.message) << c.arg;
  }
  e2e::RunResult r = d.run("nestls", {"c?p"});
  EXPECT_TRUE(has(r.err, "NESTLS does not allow wild card characters"));
  // At the prompt a refused name is asked for again.
  r = d.run("subls", {}, true, "ch*p\ninv\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "SUBLS version 4.03\nEnter cell name: \nSUBLS does not allow wild card characters (* or ?) in the cell "
            "name\n--- Try again or type <Ctrl-C> to exit. ---\n\nEnter cell name: \a");
  r = d.run("nestls", {}, true, "");
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, "**** exit ****\n");
}

TEST(CellListings, FlagsAndCommandLines) {
  Design d;
  e2e::RunResult r = d.run("subls", {"/h"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.err, "Purpose: SUBLS lists the subcells in a given cell.\n"));
  EXPECT_TRUE(has(r.out, "\nUsage:   SUBLS [[path\\]cell_name] [/h] [/p] [/p:nn]\n"));
  EXPECT_TRUE(has(r.out, "   /d:nn    List cells to depth nn (1 ≤ nn ≤ 100)\n"));
  r = d.run("nestls", {"-h"});
  EXPECT_TRUE(has(r.out, "   /p       Same as /p:22\n"));
  EXPECT_FALSE(has(r.out, "/b"));
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Case> cases = {
      {"nestls", {"chip", "-b"}, "Invalid option flag: /b "},
      {"subls", {"chip", "-d"}, "Error in /d:nn flag -- :nn missing"},
      {"subls", {"chip", "-p:5"}, "Error in /p:nn flag -- nn out of range [10:99]"},
      {"subls", {"chip", "-d:3x"}, "Invalid character 'x' ':' in /d:nn flag"},
      {"subls", {"chip", "inv"}, "\nToo many parameters\n"},
      {"nestls", {"chip", "inv"}, "Too many parameters\n"},
      {"rootls", {".", "lib"}, "Too many parameters\n"},
      {"rootls", {"-x"}, "Invalid option flag: /x "},
  };
  for (const Case& c : cases) {
    r = d.run(c.program, c.args);
    EXPECT_EQ(r.exit_code, 10) << c.program << " " << c.args.back();
    EXPECT_TRUE(has(r.err, c.err)) << c.program << " " << c.args.back() << "\n" << r.err;
  }
  // A continuation mark with nothing to continue.
  e2e::RunOptions o;
  o.args = {"chip"};
  o.env["TAVO_PATH"] = d.dir.file("lib") + "&";
  r = e2e::run("subls", d.dir, o);
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.err, "Environment string TAVO_PATH_1 does not exist even though TAVO_PATH ends with a '&' "
                         "(continuation mark).\n"))
      << r.err;
  // An invalid library path is a warning.
  o.env["TAVO_PATH"] = d.dir.file("nolib");
  r = e2e::run("subls", d.dir, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.err, "\nWARNING: The environment string TAVO_PATH contains the invalid path:\n   " +
                             d.dir.file("nolib") + "\n"));
}

TEST(CellListings, Rootls) {
  Design d;
  e2e::RunResult r = d.run("rootls", {});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Possible top level cells in <DIR>:\n   CHIP\n   SPARE\n");
  EXPECT_EQ(r.err, "ROOTLS version 4.03\n");
  // With a full search the library's LIBTOP places SPARE.
  r = d.run("rootls", {d.dir.path(), "/f"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Possible top level cells in <DIR>:\n   CHIP\n");
  r = d.run("rootls", {"lib"});
  EXPECT_EQ(r.out, "Possible top level cells in <DIR>/lib:\n   LIBTOP\n");

  r = d.run("rootls", {"nowhere"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, "Directory 'nowhere' does not exist.\n");
  d.dir.write("empty/keep", "");
  r = d.run("rootls", {"empty"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "No cells found in <DIR>/empty\n");
  // Two cells that place each other: no top-level cell.
  e2e::TempDir loop;
  loop.write("description", "cell A\nplace B 0 0 0\ncell B\nplace A 0 0 0\n");
  e2e::RunOptions o;
  o.args = {"description"};
  ASSERT_EQ(e2e::run_path(e2e::test_bin_dir() + "/cellmake", loop, o).exit_code, 0);
  o.args = {};
  r = e2e::run("rootls", loop, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "No top level cells in '" + loop.path() + "'\n");
  // The cycle still ends in NESTLS and SUBLS.
  o.args = {"a"};
  r = e2e::run("subls", loop, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.out, "   Cell A contains 1 subcells\n")) << r.out;

  // A damaged or obsolete cell file stops the listing.
  std::string chip = d.dir.read("CHIP.CEL");
  chip.replace(16, 7, "QZ_EDIT");
  d.dir.write("OLD.CEL", chip);
  r = d.run("rootls", {});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.err, "Obsolete (TAVO-16) header on file:\n   " + d.dir.file("OLD.CEL") + "\n")) << r.err;
}
