// Every small tool that stops on an error ends with exit code 10, whatever the
// error: a file that does not open, a refused command line, a source with
// errors, a question that meets the end of the input.  A script can then tell
// a run to be trusted (0) from one that is not (10).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/tools_test_util.h"

namespace {

using toolstest::has;
using toolstest::run_tool;

struct Case {
  const char* program;
  std::vector<std::string> args;
  const char* input;  // standard input, or nullptr for none at all
  std::vector<std::pair<std::string, std::string>> files;
  const char* message;  // on the output or error stream
  const char* not_written = nullptr;  // a file the run must not leave behind
};

}  // namespace

TEST(ToolsFailureExit, EveryStopOnAnErrorEndsWithTen) {
  const std::string bad_del(200, 'x');
  const Case cases[] = {
      {"cifload", {"none.cif"}, "", {}, "*** FATAL ERROR -- Could not open file none.cif ***"},
      {"cifload", {"chip.cif"}, nullptr, {{"chip.cif", "DS 1;\nB 10 10 5 5;\nDF;\nC 1;\nE\n"}}, "**** exit ****"},
      {"gdsdump", {"missing.sf"}, "", {}, "Could not open file missing.sf"},
      {"gdsdump", {}, nullptr, {}, "**** exit ****"},
      {"gdsren", {"a", "b", "c", "d"}, "", {}, "Command line error -- Too many file names."},
      {"gdsin", {}, nullptr, {}, "**** exit ****"},
      {"rootls", {"nowhere"}, "", {}, "Directory 'nowhere' does not exist."},
      {"traygen", {"src"}, "", {{"src.dat", "$FOO\n"}}, "5 errors in src.DAT", "src.MEN"},
      {"traygen", {}, nullptr, {}, "Enter input file name: **** exit ****"},
      {"subls", {}, nullptr, {}, "**** exit ****"},
      {"subls", {"nocell"}, "", {}, "Could not open"},
      {"nestls", {}, nullptr, {}, "**** exit ****"},
      {"patcomp", {}, nullptr, {}, "**** exit ****"},
      {"patdump", {"missing"}, "", {}, "Could not open file missing.STI"},
      {"delconv", {}, "y\n", {{"BAD.DEL", bad_del}}, "     1 FILE(S) WERE NOT BE CONVERTED"},
      {"delconv", {}, nullptr, {}, "Continue (Y or N)? **** exit ****"},
      {"hiderun", {"./no-such-program"}, "", {}, "Could not start program ./no-such-program"},
      {"layerops", {"XOR", "r.rul", "1"}, "", {}, "Invalid type code"},
      {"outlgen", {}, "", {}, "Bad arguement count"},
  };
  for (const Case& c : cases) {
    e2e::TempDir dir;
    for (const auto& f : c.files) dir.write(f.first, f.second);
    std::optional<std::string> input;
    if (c.input) input = c.input;
    e2e::RunResult r = run_tool(c.program, dir, c.args, input);
    std::string where = std::string(c.program) + (c.args.empty() ? "" : " " + c.args[0]);
    EXPECT_EQ(r.exit_code, 10) << where << "\n" << r.out << r.err;
    EXPECT_TRUE(has(r.out + r.err, c.message)) << where << "\n" << r.out << r.err;
    if (c.not_written) {
      EXPECT_FALSE(dir.exists(c.not_written)) << where;
    }
  }
}
