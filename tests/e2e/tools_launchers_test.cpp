// HIDERUN, the legacy-name launcher and QZ_ICON: the programs they start get
// the arguments unchanged and an argument vector, no shell line; exit codes;
// the launcher's search order; QZ_ICON's settings file, its errors in the
// message box, the environment script and the shell it opens.  The launchers
// run as copies placed in a test directory, since they look beside their own
// program file.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/tools_test_util.h"

namespace fs = std::filesystem;

namespace {

using toolstest::has;
using toolstest::run_tool;

// A shell script that records its arguments, one a line, and ends with code.
void recorder(const e2e::TempDir& dir, const std::string& name, const std::string& log, int code = 0) {
  dir.write(name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + log + "\nexit " +
                      std::to_string(code) + "\n");
  fs::permissions(dir.file(name), fs::perms::owner_all);
}

// A copy of a built program in a directory of the test.
std::string install(const e2e::TempDir& dir, const std::string& program, const std::string& as) {
  std::string to = dir.file(as);
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(e2e::bin_dir() + "/" + program, to, fs::copy_options::overwrite_existing);
  return to;
}

e2e::RunResult run_at(const std::string& path, const e2e::TempDir& dir, std::vector<std::string> args,
                      std::map<std::string, std::string> env = {}) {
  return run_tool(path, dir, std::move(args), std::nullopt, std::move(env));
}

}  // namespace

TEST(Launchers, Hiderun) {
  e2e::TempDir dir;
  recorder(dir, "editor", "args.txt", 5);
  e2e::RunResult r = run_tool("hiderun", dir, {"./editor", "CELL", "PAUSE=0", "two words", "q\"uote"});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(dir.read("args.txt"), "CELL\nPAUSE=0\ntwo words\nq\"uote\n");
  // An absolute program path is a program, not a flag.
  r = run_tool("hiderun", dir, {dir.file("editor")});
  EXPECT_EQ(r.exit_code, 5);
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"/?"}, {"?"}}) {
    r = run_tool("hiderun", dir, args);
    EXPECT_EQ(r.exit_code, 10);
    EXPECT_EQ(has(r.out, "Command line error: Missing program name\n"), args.empty());
    EXPECT_TRUE(has(r.out, "HIDERUN version 0.01\nHIDERUN is used in batch files to launch TAVO as a minimized "
                           "window.\n\nUsage: HIDERUN program_name [program_parameters]\n"));
  }
  r = run_tool("hiderun", dir, {"./no-such-program", "x"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "\aCould not start program ./no-such-program\nSystem reports: ")) << r.out;
}

// The delivered old names run the real programs and tell how the run ended:
// a checker or extractor run that stops on a missing rule file is a failure.
TEST(Launchers, LegacyNamesPassOnTheProgramsExitCode) {
  e2e::TempDir dir;
  for (const char* old : {"geochk-nt", "zarn-nt"}) {
    e2e::RunResult r = run_at(e2e::bin_dir() + "/" + old, dir, {"no_such_rules", "CHIP", "OUT"});
    EXPECT_EQ(r.exit_code, 10) << old << "\n" << r.out;
    EXPECT_TRUE(has(r.out, "no_such_rules")) << r.out;
  }
}

TEST(Launchers, LegacyNames) {
  // The build delivers the old names as links to the launcher.
  for (const char* old : {"zarn-ntx", "zarnru-nt", "geochk-nt", "geochk-ntx", "gcru-ntx", "vuz-od"})
    EXPECT_TRUE(fs::is_symlink(e2e::bin_dir() + "/" + old)) << old;

  e2e::TempDir dir;
  std::string zarn_nt = install(dir, "zarn-nt", "inst/zarn-nt");
  fs::create_symlink("zarn-nt", dir.file("inst/vuz-od"));
  recorder(dir, "inst/zarn", "zarn.txt", 3);
  recorder(dir, "zarn", "wrong.txt");  // the current directory comes second
  recorder(dir, "lpe", "lpe.txt");
  e2e::RunResult r = run_at(zarn_nt, dir, {"rules", "chip", "\"quoted arg\"", "NOSAVE"});
  EXPECT_EQ(r.exit_code, 3);  // the program's own exit code is passed on
  EXPECT_EQ(r.out, "\"" + dir.file("inst/zarn") + "\" rules chip \"quoted arg\" NOSAVE\n");
  EXPECT_EQ(dir.read("zarn.txt"), "rules\nchip\n\"quoted arg\"\nNOSAVE\n");
  EXPECT_FALSE(dir.exists("wrong.txt"));

  // Another name runs another program; found in the current directory.
  r = run_at(dir.file("inst/vuz-od"), dir, {"a.zov"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(dir.read("lpe.txt"), "a.zov\n");

  // Not found: the search path, without PATH when it is empty.
  fs::remove(dir.file("lpe"));
  r = run_at(dir.file("inst/vuz-od"), dir, {"a.zov"}, {{"PATH", ""}});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, "\nvuz-od failed!\nCould not find program file: lpe\nSearch path:\n   " + dir.file("inst") +
                       "\n   .\n");
  r = run_at(dir.file("inst/vuz-od"), dir, {"a.zov"}, {{"PATH", "/nonexistent-a:/nonexistent-b"}});
  EXPECT_TRUE(has(r.out, "   .\n   /nonexistent-a\n   /nonexistent-b\n")) << r.out;

  // Without arguments: the notice, with the name it was called by.
  r = run_at(dir.file("inst/vuz-od"), dir, {});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "vuz-od was called without arguments.\n\nWe have declared the DOS versions"));
  EXPECT_TRUE(has(r.out, "                    Old Name       => New Name\nReleased versions:\n"
                         "                    GEOCHK-NT.EXE  => GEOCHK.EXE\n"));
  EXPECT_TRUE(has(r.out, "                    GCRU-NTX.EXE   => GCRULESX.EXE\n\nSince users may have"));
}

TEST(Launchers, QzIcon) {
  e2e::TempDir dir;
  std::string qz = install(dir, "qz_icon", "inst/qz_icon");
  dir.write("user/keep", "");
  dir.write("dist/keep", "");
  auto settings = [&](const std::string& text) { dir.write("inst/SETTINGS/QZ_DIRS.DAT", text); };
  // The shell records the environment that the script set up.
  dir.write("shell", "#!/bin/sh\nenv | grep -E '^(TAVO_|PATHEXT=)' | sort > \"$TAVO_USER/env.txt\"\n"
                     "printf '%s\\n' \"$PATH\" > \"$TAVO_USER/path.txt\"\n");
  fs::permissions(dir.file("shell"), fs::perms::owner_all);
  recorder(dir, "inst/INST", dir.file("inst.txt"));
  std::map<std::string, std::string> env = {{"SHELL", dir.file("shell")}, {"PATHEXT", ".COM;.EXE;.cmd;.BAT"}};

  settings("! directories of the installation\n\n  QZ_USER = \"" + dir.file("user") + "/\"  ! mine\nqz_dist=\"" +
           dir.file("dist") + "\"\nQZ_SHARE = \"" + dir.file("none") + "\"\n");
  e2e::RunResult r = run_at(qz, dir, {}, env);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "Executing: " + dir.file("user/TMP/QZ-ENV.sh") + "\n");
  // The one-time installation step ran with the two directories and is gone.
  EXPECT_EQ(dir.read("inst.txt"), dir.file("dist") + "\n" + dir.file("user") + "\n");
  EXPECT_FALSE(dir.exists("inst/INST"));
  EXPECT_EQ(dir.read("user/env.txt"), "PATHEXT=.COM;.EXE;.BAT\nTAVO_DIST=" + dir.file("dist") + "\nTAVO_HOME=" +
                                          dir.file("user") + ";" + dir.file("dist") + ";\nTAVO_USER=" +
                                          dir.file("user") + "\n");
  EXPECT_EQ(dir.read("user/path.txt").rfind(dir.file("user") + ":" + dir.file("dist") + ":", 0), 0u);

  // The same directory twice: one home directory; AUTOEXEC.sh has the last word.
  settings("QZ_USER=\"" + dir.file("user") + "\"\nQZ_DIST=\"" + dir.file("user") + "\"\n");
  dir.write("user/AUTOEXEC.sh", "TAVO_PROJECT=from_autoexec; export TAVO_PROJECT\n");
  r = run_at(qz, dir, {}, env);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "Executing: " + dir.file("user/TMP/QZ-ENV.sh") + "\nExecuting: " + dir.file("user/AUTOEXEC.sh") +
                       "\n");
  EXPECT_TRUE(has(dir.read("user/env.txt"), "TAVO_DIST=" + dir.file("user") + "\nTAVO_HOME=" + dir.file("user") +
                                                ";\nTAVO_PROJECT=from_autoexec\n"));

  // A directory name cannot break out of the script's quoting.
  dir.write("we'ird $(x)/keep", "");
  settings("QZ_USER=\"" + dir.file("we'ird $(x)") + "\"\nQZ_DIST=\"" + dir.file("dist") + "\"\n");
  r = run_at(qz, dir, {}, env);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(dir.read("we'ird $(x)/env.txt"), "TAVO_USER=" + dir.file("we'ird $(x)") + "\n"));

  struct Case {
    std::string text;
    std::string message;
  };
  std::string user = "QZ_USER=\"" + dir.file("user") + "\"\n";
  std::string f = dir.file("inst/SETTINGS/QZ_DIRS.DAT");
  std::vector<Case> cases = {
      {user, "Error in " + f + " -- QZ_DIST not defined."},
      {"QZ_DIST=\"" + dir.file("dist") + "\"\n", "Error in " + f + " -- QZ_USER not defined."},
      {user + user, "Error on line 2 of " + f + ".\n\"QZ_USER\" already defined."},
      {"QZ_USER \"x\"\n", "Syntax error on line 1 of " + f + " -- Missing '='."},
      {"QZ_USER = x\n", "Syntax error on line 1 of " + f + " -- Missing quote(\")."},
      {"QZ_USER = \"x\n", "Syntax error on line 1 of " + f + " -- Missing quote(\")."},
      {user + "QZ_DIST=\"" + dir.file("dist") + "\" more\n",
       "Syntax error on line 2 of " + f + ".\nExtra characters at end of line."},
      {"QZ_HOME=\"x\"\n", "Syntax error on line 1 of " + f + ".\nUnknown line type '\"QZ_HOME\"."},
      {std::string(30, 'Q') + "=\"x\"\n", "Syntax error on line 1 of " + f + ".\nUnknown line type."},
      {"QZ_USER=\"" + dir.file("nouser") + "\"\n",
       "Error on line 1 of " + f + ".\nDirectory \"" + dir.file("nouser") + "\" does not exist."},
  };
  for (const Case& c : cases) {
    settings(c.text);
    r = run_at(qz, dir, {}, env);
    EXPECT_EQ(r.exit_code, 10) << c.text;
    EXPECT_EQ(r.out, "*** QZ_ICON IS ABOUT TO CRASH ***\n" + c.message + "\n[OK] \n=> OK\n") << c.text;
  }
  fs::remove(dir.file("inst/SETTINGS/QZ_DIRS.DAT"));
  r = run_at(qz, dir, {}, env);
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Invalid setup -- Could not open file: " + f + ".\nSystem reports: No such file or "
                         "directory.\n"))
      << r.out;
}
