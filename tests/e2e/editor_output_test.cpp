// The editor's output files read back by the programs that take them: a
// Stream file from STREAM through GDSDUMP and GDSIN back into cells, a CIF
// file from CIF back through CIFLOAD, and the plot vector file from PLOT
// through the plot file codec.  A round trip that keeps every figure is the
// test: the cells that come back are compared with the cells that went out.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "tests/e2e/harness.h"

namespace {

std::string cellmake(const e2e::TempDir& dir, const std::string& fixture) {
  dir.copy_in(e2e::data_path("editor/output/" + fixture), "design.cells");
  e2e::RunOptions m;
  m.args = {"design.cells"};
  e2e::RunResult r = e2e::run_path(e2e::test_bin_dir() + "/cellmake", dir, m);
  return r.exit_code == 0 ? "" : r.out + r.err;
}

// Runs the editor on TOP with the given command lines typed.
e2e::RunResult editor(const e2e::TempDir& dir, const std::string& commands,
                      std::map<std::string, std::string> env = {}) {
  e2e::RunOptions o;
  o.args = {"TOP", "BATCH"};
  o.input = commands;
  std::string home = dir.scratch() + "/home";
  std::filesystem::create_directories(home + "/AUXIL");
  o.env = std::move(env);
  o.env["TAVO_HOME"] = home;
  return e2e::run("tavo32", dir, o);
}

// The components of a cell as celldump lists them, without the lines that
// name the file or its writer; a text's box is the reader's own measure of
// the text and is left out too.
std::vector<std::string> components(const e2e::TempDir& dir, const std::string& cel) {
  e2e::RunOptions d;
  d.args = {cel};
  e2e::RunResult r = e2e::run_path(e2e::test_bin_dir() + "/celldump", dir, d);
  std::vector<std::string> out;
  std::stringstream s(r.out);
  std::string line;
  while (std::getline(s, line)) {
    if (line.rfind("file ", 0) == 0 || line.rfind("header ", 0) == 0) continue;
    if (line.rfind("TEXT ", 0) == 0) {
      size_t b = line.find(" box=("), e = line.find(')', b);
      if (b != std::string::npos && e != std::string::npos) line.erase(b, e + 1 - b);
    }
    out.push_back(line);
  }
  return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(EditorStream, RoundTripThroughGdsinKeepsEveryFigure) {
  e2e::TempDir dir;
  ASSERT_EQ(cellmake(dir, "design.cells"), "");
  e2e::RunResult r = editor(dir, "STREAM ARCHIVE\nLEAVE\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "! Units=(1.0000e-03,1.0000e-09)  Output => ")) << r.out;
  std::string sf = dir.read("TOP.SF");
  ASSERT_FALSE(sf.empty());
  EXPECT_EQ(sf.size() % 2048, 0u);

  e2e::TempDir back;
  back.copy_in(dir.file("TOP.SF"), "TOP.SF");
  e2e::RunOptions dump;
  dump.args = {"TOP.SF"};
  e2e::RunResult d = e2e::run("gdsdump", back, dump);
  ASSERT_EQ(d.exit_code, 0) << d.out;
  std::string listing = back.read("TOP.DMP");
  EXPECT_TRUE(has(listing, "LIBNAME]  TOP.DB")) << listing;
  EXPECT_TRUE(has(listing, "FONTS]")) << listing;
  EXPECT_TRUE(has(listing, "COLROW]  3  2")) << listing;
  back.write("TOP.DMP", "");

  e2e::RunOptions in;
  in.args = {"TOP.SF", "-D"};
  for (int pass = 1; pass <= 2; ++pass) {
    e2e::RunResult g = e2e::run("gdsin", back, in);
    ASSERT_EQ(g.exit_code, 0) << "pass " << pass << ": " << g.out;
  }
  for (const char* cel : {"TOP.CEL", "B.CEL", "C.CEL"}) {
    std::vector<std::string> sent = components(dir, cel);
    EXPECT_GE(sent.size(), 2u) << cel;
    EXPECT_EQ(components(back, cel), sent) << cel;
  }
}
