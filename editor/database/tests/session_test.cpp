// Whole sessions run in this process, with cells written through the codec:
// what needs the database's own state (the packed design file, which no
// command writes yet; an edit that grows a cell past the drawing limits,
// which no command of this build can make).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "editor/command/dispatch.h"
#include "editor/command/hooks.h"
#include "editor/command/mcad.h"
#include "editor/database/celltab.h"
#include "editor/database/database.h"
#include "editor/database/pokfile.h"
#include "editor/database/store.h"
#include "formats/cellfile.h"
#include "formats/packfile.h"
#include "platform/ui/console.h"
#include "platform/ui/ui.h"
#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
namespace cf = formats::cellfile;
using namespace editor::db;

cf::Component box(int layer, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  cf::Component c;
  c.type = cf::kBox;
  c.layer = uint8_t(layer);
  c.box[0] = x0;
  c.box[1] = y0;
  c.box[2] = x1;
  c.box[3] = y1;
  return c;
}

cf::Component place(int sub, int orient, int32_t x, int32_t y) {
  cf::Component c;
  c.type = cf::kCell;
  c.cell = uint16_t(sub);
  c.kind = uint8_t(orient);
  c.box[0] = x;
  c.box[1] = y;
  return c;
}

struct Session : ::testing::Test {
  e2e::TempDir t;
  std::string transcript;
  // The command that the test's ROTATE runs (no command of this build uses
  // the token, so it is free for the test).
  std::function<void()> probe;

  void SetUp() override {
    fs::create_directories(t.file("home/AUXIL"));
    install_database();
    auto handler = editor::hooks.run_handler;
    editor::hooks.run_handler = [this, handler](int tok) {
      if (tok == editor::kRotate && probe) {
        probe();
        return true;
      }
      return handler(tok);
    };
  }
  void TearDown() override {
    platform::ui::reset();
    platform::ui::set_backend(nullptr);
    release_store();
  }
  void cell(const std::string& name, std::vector<cf::Component> comps, std::vector<std::string> subs = {}) {
    cf::CellFile f;
    int32_t id = 0;
    for (cf::Component& c : comps) c.id = ++id;
    f.components = std::move(comps);
    f.subcells = std::move(subs);
    cf::WriteOptions o;
    o.creator = "test";
    o.name = name;
    ASSERT_TRUE(cf::write_cell_file(t.file(name + ".CEL"), f, o));
  }
  int run(std::vector<std::string> lines, std::vector<std::string> args = {"tavo32", "TOP"}) {
    transcript.clear();
    ::setenv("TAVO_HOME", t.file("home").c_str(), 1);
    fs::path cwd = fs::current_path();
    fs::current_path(t.path());
    editor::reset_editor();
    platform::ui::reset();
    platform::ui::set_backend(platform::ui::make_headless_backend(platform::ui::script_lines(std::move(lines)),
                                                                  std::tmpfile(), &transcript));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // The editor sets variables for the programs it starts in its own
    // environment; they are put back for the next session of the test.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* n : {"PATH", "DRC_PATH", "tavo_home", "tavo_user", "tavo_dist"}) {
      const char* v = std::getenv(n);
      saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
    int code = editor::tavo32_main(int(argv.size()), argv.data());
    for (auto& [n, v] : saved) {
      if (v) ::setenv(n.c_str(), v->c_str(), 1);
      else ::unsetenv(n.c_str());
    }
    fs::current_path(cwd);
    ::unsetenv("TAVO_HOME");
    return code;
  }
  std::string read(const std::string& name) {
    std::ifstream f(t.file(name), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

// TOP places A (which places C twice, turned) and an array of B.
void small_hierarchy(Session& s) {
  cf::Component wire;
  wire.type = cf::kWire;
  wire.layer = 3;
  wire.half_width = 10;
  build_vertex_record(wire, {{0, 0}, {200, 0}, {200, -200}}, {}, {});
  cf::Component poly;
  poly.type = cf::kPolygon;
  poly.layer = 4;
  build_vertex_record(poly, {{0, 0}, {300, 0}, {300, -300}, {0, 0}}, {}, {});
  cf::Component text;
  text.type = cf::kText;
  text.layer = 5;
  text.text = "HELLO";
  text.text_size = 100;
  text.count = 5;  // bottom, right
  text.box[1] = -100;
  text.box[2] = 500;
  cf::Component line;
  line.type = cf::kLine;
  line.layer = 6;
  build_vertex_record(line, {{0, 0}, {0, -50}}, {}, {});
  cf::Component arr;
  arr.type = cf::kArray;
  arr.cell = 2;
  arr.columns = 3;
  arr.rows = 3;
  arr.x = 10000;
  arr.span_x = 900;
  arr.span_y = -600;
  s.cell("C", {box(1, 0, -100, 100, 0)});
  s.cell("B", {box(2, 0, -50, 50, 0), wire});
  s.cell("A", {place(1, 0, 0, 0), place(1, 1, 1000, 0), poly, text, line}, {"C"});
  s.cell("TOP", {place(1, 0, 0, 0), arr, box(1, 0, -10, 10, 0)}, {"A", "B"});
}

TEST_F(Session, AHierarchyReadAndWrittenAgainIsTheSame) {
  small_hierarchy(*this);
  for (const char* n : {"TOP", "A", "B", "C"}) fs::copy_file(t.file(std::string(n) + ".CEL"), t.file(std::string(n) + ".ORG"));
  // Every cell edited and ended with EXIT is written again at the end.
  ASSERT_EQ(run({"EDIT CELL A", "EDIT CELL C", "EXIT", "EXIT", "EDIT CELL B", "EXIT", "EXIT"}), 0) << transcript;
  for (const char* n : {"TOP", "A", "B", "C"}) {
    cf::CellFile before = cf::read_cell_file(t.file(std::string(n) + ".ORG"));
    cf::CellFile after = cf::read_cell_file(t.file(std::string(n) + ".CEL"));
    ASSERT_EQ(before.components.size(), after.components.size()) << n;
    EXPECT_EQ(before.subcells, after.subcells) << n;
    for (size_t i = 0; i < before.components.size(); ++i) {
      uint8_t a[8192], b[8192];
      int na = cf::encode_component(before.components[i], a, sizeof a);
      int nb = cf::encode_component(after.components[i], b, sizeof b);
      ASSERT_EQ(na, nb);
      // The box of a placement is rebuilt by the reader; the rest is as stored.
      if (before.components[i].type == cf::kCell) {
        std::memset(a + 16, 0, 8);
        std::memset(b + 16, 0, 8);
      }
      if (before.components[i].type == cf::kArray) {
        std::memset(a + 8, 0, 16);
        std::memset(b + 8, 0, 16);
      }
      EXPECT_EQ(std::memcmp(a, b, size_t(na) * 32), 0) << n << " component " << i;
    }
    EXPECT_TRUE(fs::exists(t.file(std::string(n) + ".CL1"))) << n;
  }
}

TEST_F(Session, ThePackedDesignOfASmallHierarchy) {
  small_hierarchy(*this);
  std::string pok = t.file("TOP.POK"), old = t.file("TOP8.POK");
  probe = [&] {
    PokRequest rq;
    create_pok_file(pok, rq);
    PokRequest sides;
    sides.array_mode = 2;
    create_pok_file(t.file("SIDES.POK"), sides);
    PokRequest in;
    in.region_mode = 3;
    in.in_box[0] = 0;
    in.in_box[1] = -50;
    in.in_box[2] = 50;
    in.in_box[3] = 0;
    in.border = 5;
    create_pok_file(t.file("IN.POK"), in);
    PokRequest o;
    create_old_pok_file(old, o);
  };
  ASSERT_EQ(run({"ROTATE", "QUIT YES"}), 0) << transcript;
  e2e::RunOptions d;
  d.args = {pok, old};
  std::string dump = e2e::run_path(e2e::test_bin_dir() + "/pokdump", t, d).out;
  std::string at = t.path();
  for (size_t p = dump.find(at); p != std::string::npos; p = dump.find(at)) dump.replace(p, at.size(), "$DIR");
  std::string golden = e2e::data_path("editor/pack/small_hierarchy.dump");
  if (std::getenv("TAVO_UPDATE_GOLDEN")) {
    std::ofstream(golden, std::ios::binary) << dump;
  } else {
    std::ifstream g(golden, std::ios::binary);
    std::stringstream s;
    s << g.rdbuf();
    EXPECT_EQ(dump, s.str());
  }
  // The array in SIDES mode: 8 of its 9 elements; the IN box reaches A and
  // C (inside its region only).
  formats::packfile::PackFile sides(t.file("SIDES.POK"));
  int placements = 0;
  for (const auto& it : sides.items(0)) placements += it.kind == formats::packfile::kCell;
  EXPECT_EQ(placements, 1 + 8);
  formats::packfile::PackFile in(t.file("IN.POK"));
  EXPECT_EQ(in.header().flags & 1u, 1u);
  EXPECT_EQ(in.header().border, 5);
  EXPECT_EQ(in.header().limit_box[3], 50);  // the IN box as given, not grown
  ASSERT_EQ(in.cells().size(), 3u);
  EXPECT_EQ(in.cells()[1].name, "A");
  EXPECT_EQ(in.cells()[2].name, "C");
}

TEST_F(Session, NothingOnTheOutputLayersWritesNoFile) {
  cell("TOP", {});
  std::string message;
  probe = [&] {
    PokRequest rq;
    create_pok_file(t.file("TOP.POK"), rq);
  };
  ASSERT_EQ(run({"ROTATE", "QUIT YES"}), 0);
  EXPECT_NE(transcript.find("error: No data on output layers."), std::string::npos) << transcript;
  EXPECT_FALSE(fs::exists(t.file("TOP.POK")));
}

TEST_F(Session, ExitPastTheDrawingLimitsIsRefusedBeforeAnyChange) {
  cell("A", {box(1, 0, -100, 100, 0)});
  cell("TOP", {place(1, 0, 249999000, 0)}, {"A"});
  probe = [&] {
    // Grows the cell being edited beyond what its placement allows.
    cf::Component big = box(1, 0, -100, 5000, 0);
    uint8_t rec[8192];
    encode_record(big, rec);
    insert_component(rec, 0, true);
    ++editor::dispatch.modify_count;
  };
  int32_t before[4] = {0, 0, 0, 0};
  std::function<void()> grow = probe;
  probe = [&] {
    std::copy(editor::db::cell(1).box, editor::db::cell(1).box + 4, before);
    grow();
  };
  ASSERT_EQ(run({"EDIT CELL A", "ROTATE", "EXIT", "$ still in %CELL", "QUIT YES", "QUIT YES"}), 0) << transcript;
  EXPECT_NE(transcript.find("error: Cell A at (249999.0, 0.0) in cell TOP extends beyond drawing limits"),
            std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find("$ still in A"), std::string::npos);
  EXPECT_EQ(std::vector<int32_t>(editor::db::cell(1).box, editor::db::cell(1).box + 4), std::vector<int32_t>(before, before + 4));
  EXPECT_FALSE(fs::exists(t.file("A.CL1")));
}

}  // namespace
