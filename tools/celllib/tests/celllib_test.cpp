/*
 * Checks the cell library with small cell files and directories made in a temporary directory. The
 * library state is shared by the whole process, so tests that use it reset it before they fill it,
 * then follow the order of the tools: work directory, cell path, file scan, sort, lookups. Fatal
 * stops arrive as ProgramExit exceptions, which exit_code_of turns into a number to compare.
 */
#include <gtest/gtest.h>

#include <functional>

#include "formats/cellfile.h"
#include "platform/env.h"
#include "platform/program.h"
#include "tests/e2e/harness.h"
#include "tools/celllib/celllib.h"
#include "tools/celllib/flags.h"

using namespace tools::celllib;
namespace cf = formats::cellfile;

namespace {

// A cell file that places the given cells.
void write_cell(const std::string& path, const std::vector<std::string>& subcells) {
  cf::WriteOptions o;
  o.creator = "test";
  cf::CellFile f;
  f.subcells = subcells;
  for (size_t i = 0; i < subcells.size(); ++i) {
    cf::Component c;
    c.type = cf::kCell;
    // Cell numbers in components count from 1, so the component for subcells[0] holds 1.
    c.cell = uint16_t(i + 1);
    f.components.push_back(c);
  }
  // A failed ASSERT here leaves only this helper; the calling test goes on.
  ASSERT_TRUE(cf::write_cell_file(path, f, o));
}

// Returns -1 when f comes back normally, which cannot be mistaken for the expected code 10. Other
// exceptions pass through.
int exit_code_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const platform::ProgramExit& e) {
    return e.code;
  }
  return -1;
}

// Sets the TAVO_PATH variables for one test and removes them afterwards.
struct PathVars {
  std::vector<std::string> names;
  void set(const std::string& n, const std::string& v) {
    platform::set_env(n, v);
    names.push_back(n);
  }
  // Running in the destructor, this also happens when an ASSERT leaves the test early. The
  // variables are removed, not put back to an earlier value.
  ~PathVars() {
    for (const std::string& n : names) platform::unset_env(n);
  }
};

}  // namespace

TEST(CellLib, NameHash) {
  EXPECT_EQ(cell_name_hash(""), 0);
  EXPECT_EQ(cell_name_hash("A"), 65);
  // 'A' is 65 and 'B' is 66 shifted by one, 132; together 197, which is below 256 and so needs no
  // folding.
  EXPECT_EQ(cell_name_hash("AB"), 197);
  // Positions count modulo 8: the ninth character is not shifted.
  uint32_t s = 0;
  std::string n = "ABCDEFGHIJ";
  for (size_t i = 0; i < n.size(); ++i) s += uint32_t(n[i]) << (i % 8);
  // The part above the low byte is added back in before the reduction. Here s is 18334, s / 256 is
  // 71, and 18405 % 256 gives 229.
  EXPECT_EQ(cell_name_hash(n), (s + s / 256) % 256);
}

TEST(CellLib, CommandWords) {
  // "-b/p:20" must yield two flags, while "/x" stays positional because 'x' is not among the
  // letters passed.
  const char* argv[] = {"subls", "cell", "-b/p:20", "/d:3", "/x", "/home/me/cells/TOP", "-h"};
  CommandWords w = scan_words(7, const_cast<char**>(argv), "bdhp");
  ASSERT_EQ(w.positional, (std::vector<std::string>{"cell", "/x", "/home/me/cells/TOP"}));
  ASSERT_EQ(w.flags.size(), 4u);
  EXPECT_EQ(w.flags[0].letter, 'b');
  EXPECT_EQ(w.flags[1].letter, 'p');
  EXPECT_EQ(w.flags[1].word.substr(w.flags[1].value_pos), ":20");
  EXPECT_EQ(w.flags[2].letter, 'd');
  EXPECT_EQ(w.flags[3].letter, 'h');
}

TEST(CellLib, LibraryPath) {
  e2e::TempDir t;
  for (const char* d : {"d1", "d2", "d3"}) t.write(std::string(d) + "/keep", "");
  reset_library();
  {
    PathVars v;
    // The leading blank, the quotes and the text behind the second path must not end up in the
    // table.
    v.set("TAVO_PATH", " " + t.file("d1") + ";\"" + t.file("d2") + "\" /L &");
    // d1 is a repeat and "nowhere" is never created, so this variable adds only d3, without its
    // trailing '/'. With the working directory as entry 0 that makes four.
    v.set("TAVO_PATH_1", t.file("d3") + "/;" + t.file("d1") + ";" + t.file("nowhere"));
    set_work_directory(t.path());
    read_cell_path();
    ASSERT_EQ(lib().dirs.size(), 4u);
    EXPECT_EQ(lib().dirs[0].path, t.path());
    EXPECT_EQ(lib().dirs[1].path, t.file("d1"));
    EXPECT_EQ(lib().dirs[2].path, t.file("d2"));
    EXPECT_EQ(lib().dirs[3].path, t.file("d3"));
  }
  // The working directory named again is not repeated.
  reset_library();
  {
    PathVars v;
    // Here ':' separates the paths, where the block above uses ';'.
    v.set("TAVO_PATH", t.path() + ":" + t.file("d2"));
    set_work_directory(t.path());
    read_cell_path();
    EXPECT_EQ(lib().dirs.size(), 2u);
  }
  // A continuation mark with no continuation, an unpaired quote: fatal.
  reset_library();
  {
    PathVars v;
    v.set("TAVO_PATH", t.file("d1") + "+");
    EXPECT_EQ(exit_code_of(read_cell_path), 10);
  }
  reset_library();
  {
    PathVars v;
    v.set("TAVO_PATH", "\"" + t.file("d1"));
    EXPECT_EQ(exit_code_of(read_cell_path), 10);
  }
  reset_library();
}

TEST(CellLib, FilesLookupsAndMissingCells) {
  e2e::TempDir t;
  write_cell(t.file("TOP.CEL"), {"MID", "CON", "GONE"});
  write_cell(t.file("MID.CEL"), {"LEAF", "GONE"});
  // CON is a device name, so its file carries a leading '@'; lookups still use the plain name.
  write_cell(t.file("@CON.CEL"), {});
  t.write("lib/keep", "");
  write_cell(t.file("lib/LEAF.CEL"), {});
  write_cell(t.file("lib/MID.CEL"), {"OTHER"});
  write_cell(t.file(std::string(33, 'L') + ".CEL"), {});  // too long a name: not listed
  reset_library();
  PathVars v;
  v.set("TAVO_PATH", t.file("lib"));
  set_work_directory(t.path());
  read_cell_path();
  scan_cell_files(0);
  sort_cell_files();
  // The five are TOP, MID and @CON here, and LEAF and MID in lib: both MID files stay in the list.
  EXPECT_EQ(lib().files.size(), 5u);
  int con = find_cell("CON");
  ASSERT_GE(con, 0);
  EXPECT_EQ(file_path(con), t.file("@CON.CEL"));
  EXPECT_EQ(cell_file_path(t.path(), "CON", ".CEL"), t.file("@CON.CEL"));
  int mid = find_cell("MID");
  ASSERT_GE(mid, 0);
  EXPECT_EQ(lib().files[size_t(mid)].dir, 0);  // the lowest-numbered directory wins
  EXPECT_EQ(find_cell("NOPE"), -1);

  int top = find_cell("TOP");
  read_subcells(top, 0);
  // GONE is placed twice but missing once.
  EXPECT_EQ(lib().missing_count, 1);
  EXPECT_EQ(lib().missing, std::vector<std::string>{"GONE"});
  // TOP itself is not counted. MID is at depth 1 and its LEAF at depth 2, hence the maximum below.
  EXPECT_EQ(lib().cells, 3);  // CON, LEAF, MID
  EXPECT_EQ(lib().max_depth, 2);
  std::vector<std::string> order;
  for (const CellRef& r : lib().cell_list) order.push_back(ref_name(r));
  // In the order their reading finished: CON, then MID's LEAF and GONE, MID.
  EXPECT_EQ(order, (std::vector<std::string>{"CON", "GONE", "LEAF", "MID"}));
  reset_library();
}

TEST(CellLib, HeaderChecks) {
  e2e::TempDir t;
  write_cell(t.file("GOOD.CEL"), {});
  std::string good = t.read("GOOD.CEL");
  std::string old = good;
  // The replacement is as long as the seven characters it overwrites, so everything behind it
  // keeps its offset.
  old.replace(16, 7, "QZ_EDIT");
  t.write("OLD.CEL", old);
  std::string bad = good;
  bad.replace(16, 7, "XXXXXXX");
  t.write("BAD.CEL", bad);
  t.write("SHORT.CEL", good.substr(0, 30));
  t.write("CUT.CEL", good.substr(0, 100));  // long names need the whole header
  reset_library();
  EXPECT_EQ(read_cell_header(t.file("GOOD.CEL")).creator, "test");
  // NONE.CEL is never written, so a file that does not exist must stop with the same code as a bad
  // header.
  for (const char* f : {"OLD.CEL", "BAD.CEL", "SHORT.CEL", "CUT.CEL", "NONE.CEL"})
    EXPECT_EQ(exit_code_of([&] { read_cell_header(t.file(f)); }), 10) << f;
  EXPECT_EQ(shorten_for_display(std::string(80, 'x')).size(), 34u + 7 + 36);
  EXPECT_EQ(clean_cell_name("  \"nand2\" \t"), "NAND2");
}
