// The editor's design database end to end, where the case table is not
// enough: check-out lock files (their contents depend on who runs the test),
// the list of lock libraries, the return of checked-out cells at the end,
// and the default home directory beside the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sysinfo.h"
#include "tests/e2e/harness.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A work directory with a home, the cells of a description made by cellmake, and a
// lock library parts.l.
struct Session {
  e2e::TempDir t;
  std::map<std::string, std::string> env;
  Session(const std::string& description) {
    fs::create_directories(t.file("home/AUXIL"));
    t.write("description", description);
    e2e::RunOptions m;
    m.args = {t.file("description")};
    e2e::RunResult made = e2e::run_path(e2e::test_bin_dir() + "/cellmake", t, m);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    env = {{"TAVO_HOME", t.file("home")}, {"TAVO_PATH", t.file("parts.l") + " /L"}, {"TAVO_USER", "tester"}};
  }
  e2e::RunResult run(const std::vector<std::string>& args, const std::string& input) {
    e2e::RunOptions o;
    o.args = args;
    o.env = env;
    o.input = input;
    o.timeout_seconds = 60;
    return e2e::run("tavo32", t, o);
  }
};

const char* const kLockSpec =
    "cell LOCKED dir=parts.l\n"
    "box 1 0 -100 100 0\n"
    "cell TOP\n"
    "place LOCKED 0 0 0\n";

TEST(EditorLocks, CheckOutWritesTheLockAndReturnsTheCellToItsLibrary) {
  Session s(kLockSpec);
  e2e::RunResult r = s.run({"TOP", "KEEP_LIBRARY_CELLS=OFF"},
                           "EDIT CELL LOCKED\nL\nDOS \"cp parts.l/LOCKED.OUT seen.txt\"\nEXIT\nEXIT\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::string lock = slurp(s.t.file("seen.txt"));
  std::string user = platform::user_name();
  EXPECT_EQ(lock.rfind("Cell in use by " + user + " since ", 0), 0u) << lock;
  EXPECT_NE(lock.find("\r\nCell: LOCKED\r\nUser: " + user + "\r\nSince: "), std::string::npos) << lock;
  EXPECT_NE(lock.find("Copy from: " + s.t.file("parts.l") + "\r\nCopy to: " + s.t.path() + "\r\n"),
            std::string::npos)
      << lock;
  EXPECT_NE(r.out.find("EDIT NOW CELL \"LOCKED\"  CHECK_OUT=YES"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("! During this session you checked out 1 cell: LOCKED."), std::string::npos) << r.out;
  // Returned: written into the lock library, the old version kept, the lock gone.
  EXPECT_TRUE(s.t.exists("parts.l/LOCKED.CEL"));
  EXPECT_TRUE(s.t.exists("parts.l/LOCKED.CL1"));
  EXPECT_FALSE(s.t.exists("parts.l/LOCKED.OUT"));
  EXPECT_FALSE(s.t.exists("LOCKED.CEL"));
  // The lock library is listed once, however many sessions use it.
  std::string liblist = s.t.file("home/SETTINGS/LIBLIST.DAT");
  EXPECT_EQ(slurp(liblist), s.t.file("parts.l") + "\n");
  r = s.run({"TOP"}, "QUIT\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(slurp(liblist), s.t.file("parts.l") + "\n");
}

// A library cell that no loaded cell places is edited by name under the same
// rules: the question, the lock, the return to its library.
TEST(EditorLocks, ACellNotLoadedYetIsCheckedOutLikeALoadedOne) {
  Session s("cell LOCKED dir=parts.l\nbox 1 0 -100 100 0\ncell TOP\nbox 1 0 -10 10 0\n");
  e2e::RunResult r = s.run({"TOP", "KEEP_LIBRARY_CELLS=OFF"},
                           "EDIT CELL LOCKED\nL\nDOS \"cp parts.l/LOCKED.OUT seen.txt\"\nEXIT\nEXIT\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("LOCKED already exists in " + s.t.file("parts.l")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("EDIT NOW CELL \"LOCKED\"  CHECK_OUT=YES"), std::string::npos) << r.out;
  EXPECT_NE(slurp(s.t.file("seen.txt")).find("\r\nCell: LOCKED\r\n"), std::string::npos);
  EXPECT_TRUE(s.t.exists("parts.l/LOCKED.CL1"));
  EXPECT_FALSE(s.t.exists("parts.l/LOCKED.OUT"));
  EXPECT_FALSE(s.t.exists("LOCKED.CEL"));
}

TEST(EditorLocks, KeptCellsStayCheckedOutAndAreSavedLocally) {
  Session s(kLockSpec);
  e2e::RunResult r = s.run({"TOP", "KEEP_LIBRARY_CELLS=ASK"}, "EDIT CELL LOCKED CHECK_OUT=YES\nEXIT\nEXIT\nN\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("! Do you want to return it? "), std::string::npos) << r.out;
  EXPECT_TRUE(s.t.exists("LOCKED.CEL"));
  EXPECT_TRUE(s.t.exists("parts.l/LOCKED.OUT"));
  EXPECT_FALSE(s.t.exists("parts.l/LOCKED.CL1"));
}

TEST(EditorLocks, ALockOfAnotherUserRefusesTheEditAndOursIsTakenAsItIs) {
  Session s(kLockSpec);
  std::string other = "Cell in use by someone since Wed Dec 16 10:00:00 2026\r\nCell: LOCKED\r\nUser: someone\r\n";
  s.t.write("parts.l/LOCKED.OUT", other);
  e2e::RunResult r = s.run({"TOP"}, "EDIT CELL LOCKED CHECK_OUT=YES\nQUIT\n");
  EXPECT_NE(r.out.find("error: Cell in use by someone since Wed Dec 16 10:00:00 2026"), std::string::npos) << r.out;
  EXPECT_EQ(slurp(s.t.file("parts.l/LOCKED.OUT")), other);
  // The same user's lock (the name compared exactly) lets the edit go on,
  // and the lock file is not rewritten.
  std::string ours = "Cell in use by me since then\r\nCell: LOCKED\r\nUser: " + platform::user_name() + "\r\n";
  s.t.write("parts.l/LOCKED.OUT", ours);
  r = s.run({"TOP", "KEEP_LIBRARY_CELLS=ON"}, "EDIT CELL LOCKED CHECK_OUT=YES\n$ editing %CELL\nQUIT\nQUIT\n");
  EXPECT_NE(r.out.find("$ editing LOCKED"), std::string::npos) << r.out;
  // QUIT of a checked-out edit gives the lock up.
  EXPECT_FALSE(s.t.exists("parts.l/LOCKED.OUT"));
  s.t.write("parts.l/LOCKED.OUT", "Cell in use by x\r\nUser: " + platform::user_name() + "X\r\n");
  r = s.run({"TOP"}, "EDIT CELL LOCKED CHECK_OUT=YES\nQUIT\n");
  EXPECT_NE(r.out.find("error: Cell in use by x"), std::string::npos) << r.out;
  // An empty lock file (a session stopped before writing it) is taken and
  // filled like a new one.
  s.t.write("parts.l/LOCKED.OUT", "");
  r = s.run({"TOP", "KEEP_LIBRARY_CELLS=ON"},
            "EDIT CELL LOCKED CHECK_OUT=YES\nDOS \"cp parts.l/LOCKED.OUT seen.txt\"\nQUIT\nQUIT\n");
  EXPECT_NE(r.out.find("EDIT NOW CELL \"LOCKED\"  CHECK_OUT=YES"), std::string::npos) << r.out;
  EXPECT_NE(slurp(s.t.file("seen.txt")).find("\r\nUser: " + platform::user_name() + "\r\n"), std::string::npos);
  EXPECT_FALSE(s.t.exists("parts.l/LOCKED.OUT"));
}

TEST(EditorCellFiles, ACellReadAndWrittenAgainIsTheSameFile) {
  // The first session draws every kind of figure, places a cell in two
  // orientations and leaves one component selected; the second reads it,
  // draws it (one box lies outside the window it opens with), makes a
  // change and takes it back, and writes it again.
  Session s("cell SUB\nbox 1 0 -100 200 0\n");
  e2e::RunResult r = s.run({"TOP"},
                           "ADD BOX LAYER 3 AT 0 0 10 5\n"
                           "ADD BOX LAYER 3 AT 400 0 410 5\n"
                           "ADD POLYGON LAYER 4 AT 0 10 10 10 5 20\n"
                           "ADD WIRE LAYER 5 WIDTH 2 AT 0 30 10 30 10 40\n"
                           "ADD TEXT \"T\" LAYER 6 SIZE 1 AT 20 20\n"
                           "ADD CELL SUB R 1 AT 50 0\n"
                           "ADD ARRAY SUB MX N 2 3 STEP 1 1 AT 80 0\n"
                           "SELECT NEAR 10 2\nEXIT\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::string first = slurp(s.t.file("TOP.CEL"));
  r = s.run({"TOP"}, "ADD BOX LAYER 1 AT 0 0 1 1\nUNDO\nEXIT\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ASSERT_NE(r.out.find("Saving"), std::string::npos) << r.out;
  std::string second = slurp(s.t.file("TOP.CEL"));
  ASSERT_EQ(first.size(), second.size());
  size_t at = 0;
  while (at < first.size() && first[at] == second[at]) ++at;
  EXPECT_EQ(at, first.size()) << "first difference at byte " << at;
}

TEST(EditorHome, WithoutTavoHomeTheProgramsDirectoryIsTheHome) {
  e2e::TempDir t;
  fs::create_directories(t.file("bin/AUXIL"));
  fs::copy_file(e2e::bin_dir() + "/tavo32", t.file("bin/tavo32"));
  e2e::RunOptions o;
  o.args = {"TOP"};
  o.input = "$ home=%HOME n=%N.HOME aux=%AUX\nQUIT\n";
  e2e::RunResult r = e2e::run_path(t.file("bin/tavo32"), t, o);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::string bin = fs::canonical(t.file("bin")).string();
  EXPECT_NE(r.out.find("$ home=" + bin + " n=1 aux=" + bin + "/AUXIL"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_directory(t.file("bin/SETTINGS")));
  EXPECT_TRUE(fs::is_directory(t.file("bin/TMP")));
  // Without an AUXIL beside the program the start is refused.
  fs::remove_all(t.file("bin/AUXIL"));
  r = e2e::run_path(t.file("bin/tavo32"), t, o);
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_NE(r.out.find("AUXIL directory does not exist."), std::string::npos) << r.out;
}

}  // namespace
