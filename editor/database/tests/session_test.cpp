// Whole sessions run in this process, with cells written through the codec:
// what needs the database's own state (the packed design file, which no
// command writes yet; an edit that grows a cell past the drawing limits,
// which no command of this build can make).
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "editor/command/dispatch.h"
#include "editor/command/hooks.h"
#include "editor/command/mcad.h"
#include "editor/database/tests/session_runner.h"
#include "editor/database/celltab.h"
#include "editor/database/database.h"
#include "editor/database/pokfile.h"
#include "editor/database/settings.h"
#include "editor/database/store.h"
#include "formats/cellfile.h"
#include "formats/packfile.h"
#include "platform/ui/console.h"
#include "platform/ui/ui.h"
#include "tests/e2e/harness.h"
#include "tests/tools/stream_writer.h"

namespace {

namespace fs = std::filesystem;
namespace cf = formats::cellfile;
using editor_test::box;
using editor_test::place;
using namespace editor::db;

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
    ASSERT_TRUE(editor_test::write_cell(t, name, std::move(comps), std::move(subs), 0));
  }
  int run(std::vector<std::string> lines, std::vector<std::string> args = {"tavo32", "TOP"}) {
    return editor_test::run_session(t, std::move(lines), std::move(args), transcript);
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

// Component numbers near the end of their range are given again from 1
// before the next command, so they never wrap.
TEST_F(Session, ComponentNumbersAreRenumberedBeforeTheyOverflow) {
  cf::CellFile f;
  f.components = {editor_test::box(1, 0, 0, 10, 10), editor_test::box(1, 20, 0, 30, 10)};
  f.components[0].id = 5;
  f.components[1].id = kRenumberAbove;
  cf::WriteOptions o;
  o.creator = "test";
  o.name = "TOP";
  ASSERT_TRUE(cf::write_cell_file(t.file("TOP.CEL"), f, o));
  ASSERT_EQ(run({"$ first %ID.MAX", "ADD BOX LAYER 1 AT 40 0 50 10", "UNSELECT ALL", "$ then %ID.MAX", "EXIT"}), 0)
      << transcript;
  EXPECT_NE(transcript.find("$ first 2000000000\n"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("$ then 3\n"), std::string::npos) << transcript;
  cf::CellFile saved = cf::read_cell_file(t.file("TOP.CEL"));
  std::vector<int32_t> ids;
  for (const cf::Component& c : saved.components) ids.push_back(c.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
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

// Layer and property names come back from the root's file only in the form LAYERS NAME
// gives them: they are written into journal lines and layer lists, where a
// blank or a ';' would change what the line does when it is read back.
TEST_F(Session, LayerAndPropertyNamesFromTheRootFileThatNoCommandCouldGiveAreDropped) {
  cf::SettingsBlocks blocks;
  blocks.settings_image.assign(952, 0);
  auto layer = [&](int n, const char* name, int colour) {
    uint8_t r[24] = {};
    r[0] = uint8_t(n);
    std::strncpy(reinterpret_cast<char*>(r + 1), name, 8);
    r[10] = uint8_t(colour);
    r[13] = 1;
    blocks.layer_table.insert(blocks.layer_table.end(), r, r + 24);
  };
  layer(0, "", 2);  // the defaults
  layer(3, "METAL1", 4);
  layer(4, "A;DELETE", 4);
  layer(5, "X Y", 4);
  layer(6, "METAL1", 4);
  layer(7, "POLY", 200);
  cf::CellFile f;
  f.components = {box(3, 0, -10, 10, 0)};
  cf::WriteOptions o;
  o.creator = "test";
  o.name = "TOP";
  o.blocks = &blocks;
  // Property names travel the same way.
  auto property = [&](int n, const char* name) {
    uint8_t r[11] = {};
    r[0] = uint8_t(n);
    std::strncpy(reinterpret_cast<char*>(r + 1), name, 8);
    r[10] = 0xff;
    blocks.property_names.insert(blocks.property_names.end(), r, r + 11);
  };
  // And colour names, in the palette.
  blocks.palette.assign(64 + 256, 0);
  std::strcpy(reinterpret_cast<char*>(blocks.palette.data() + 64 + 16 * 4), "SCARLET");
  std::strcpy(reinterpret_cast<char*>(blocks.palette.data() + 64 + 16 * 5), "C\"Y");
  property(1, "WIDTH");
  property(2, "P=1;QUIT");
  ASSERT_TRUE(cf::write_cell_file(t.file("TOP.CEL"), f, o));
  ASSERT_EQ(run({"$ [%LAYER.NAME.3] [%LAYER.NAME.4] [%LAYER.NAME.5] [%LAYER.NAME.6] [%LAYER.NAME.7] "
                 "colour %LAYER.COLOR.7",
                 "QUIT"}),
            0)
      << transcript;
  EXPECT_NE(transcript.find("$ [METAL1] [4] [5] [6] [POLY] colour 2"), std::string::npos) << transcript;
  EXPECT_STREQ(settings.properties[1].name, "WIDTH");
  EXPECT_STREQ(settings.properties[2].name, "");
  EXPECT_STREQ(editor::names.color[4], "SCARLET");
  EXPECT_STREQ(editor::names.color[5], "CYAN");
}

}  // namespace

namespace {

// The placement origin of the first CELL record of a cell file, as stored.
std::pair<int32_t, int32_t> first_origin(const std::string& path) {
  cf::CellFile f = cf::read_cell_file(path);
  for (const cf::Component& c : f.components)
    if (c.type == cf::kCell) return {c.box[0], c.box[1]};
  return {INT32_MIN, INT32_MIN};
}

// Grows the cell being edited to the left: its box (and so its corner
// offsets) change, and every placement of it must be rebuilt around the
// same origin.
void grow_left(Session&) {
  cf::Component big = box(1, -500, -100, 0, 0);
  uint8_t rec[8192];
  encode_record(big, rec);
  insert_component(rec, 0, true);
  ++editor::dispatch.modify_count;
}

}  // namespace

// TOP places A at (0,0); A places C at (1000,0).  An edit of C inside an edit
// of A that moves C's lower corner keeps every placement where it was,
// whether A's edit ends with EXIT or QUIT.
TEST_F(Session, ANestedEditThatMovesACellsCornerKeepsItsPlacements) {
  for (const char* end_a : {"EXIT", "QUIT YES"}) {
    SCOPED_TRACE(end_a);
    cell("C", {box(1, 0, -100, 100, 0)});
    cell("A", {place(1, 0, 1000, 0)}, {"C"});
    cell("TOP", {place(1, 0, 0, 0)}, {"A"});
    probe = [this] { grow_left(*this); };
    ASSERT_EQ(run({"EDIT CELL A", "EDIT CELL C", "ROTATE", "EXIT", end_a, "EXIT"}), 0) << transcript;
    EXPECT_EQ(first_origin(t.file("A.CEL")), std::make_pair(1000, 0));
    EXPECT_EQ(first_origin(t.file("TOP.CEL")), std::make_pair(0, 0));
    // Read again, the placements' boxes are where the session had them.
    probe = [&] {
      int32_t b[4];
      level_box(b);
      EXPECT_EQ(std::vector<int32_t>(b, b + 4), (std::vector<int32_t>{500, -100, 1100, 0}));
    };
    ASSERT_EQ(run({"ROTATE", "QUIT YES"}), 0) << transcript;
  }
}

// TOP places A (which places C at 1000,0) selected, turned and at 2000,0;
// the test's command grows C to the left.
void turned_instance_of_a(Session& s) {
  s.cell("C", {box(1, 0, -100, 100, 0)});
  s.cell("A", {place(1, 0, 1000, 0)}, {"C"});
  cf::Component a = place(1, 1, 2000, 0);
  a.state = 0x30;
  s.cell("TOP", {a}, {"A"});
  s.probe = [&s] { grow_left(s); };
}

// The same inside an edit in place of A (turned and moved in TOP): A's
// records stand in TOP's frame while C is edited.
TEST_F(Session, ANestedEditInsideAnEditInPlaceKeepsThePlacements) {
  turned_instance_of_a(*this);
  ASSERT_EQ(run({"T_EDIT SELECT", "EDIT CELL C", "ROTATE", "EXIT", "EXIT", "EXIT"}), 0) << transcript;
  EXPECT_EQ(first_origin(t.file("A.CEL")), std::make_pair(1000, 0));
  EXPECT_EQ(first_origin(t.file("TOP.CEL")), std::make_pair(2000, 0));
}

// An edit in place of a turned and moved instance: its records stand in
// TOP's frame while it is edited, and go back to A's frame at EXIT; the
// placement stays where it was, with or without a change of A's box.
TEST_F(Session, AnEditInPlaceEndsWithThePlacementWhereItWas) {
  turned_instance_of_a(*this);
  for (const char* edit : {"T_EDIT SELECT", "P_EDIT SELECT"}) {
    SCOPED_TRACE(edit);
    ASSERT_EQ(run({edit, "EXIT", "EXIT"}), 0) << transcript;
    EXPECT_EQ(first_origin(t.file("A.CEL")), std::make_pair(1000, 0));
    EXPECT_EQ(first_origin(t.file("TOP.CEL")), std::make_pair(2000, 0));
    ASSERT_EQ(run({edit, "ROTATE", "QUIT YES", "EXIT"}), 0) << transcript;
    EXPECT_EQ(first_origin(t.file("TOP.CEL")), std::make_pair(2000, 0));
    EXPECT_EQ(cf::read_cell_file(t.file("A.CEL")).components.size(), 1u);
  }
  ASSERT_EQ(run({"T_EDIT SELECT", "ROTATE", "EXIT", "EXIT"}), 0) << transcript;
  EXPECT_EQ(first_origin(t.file("A.CEL")), std::make_pair(1000, 0));
  EXPECT_EQ(first_origin(t.file("TOP.CEL")), std::make_pair(2000, 0));
  // The box added in TOP's frame went into A's frame turned back.
  cf::CellFile f = cf::read_cell_file(t.file("A.CEL"));
  ASSERT_EQ(f.components.size(), 2u);
  EXPECT_EQ(std::vector<int32_t>(f.components[1].box, f.components[1].box + 4),
            (std::vector<int32_t>{0, -2500, 100, -2000}));
}

namespace {

// A point of the Stream frame placed with a Stream transformation: mirror
// about x first, then the turn counter-clockwise, then the move.
testgds::Pt stream_place(testgds::Pt p, bool reflect, int angle, testgds::Pt at) {
  if (reflect) p.y = -p.y;
  for (int a = 0; a < angle; a += 90) p = {-p.y, p.x};
  return {p.x + at.x, p.y + at.y};
}

}  // namespace

// GDSIN's cells of a hierarchy with placements and arrays in all eight
// transformations go through the editor into the packed design file: every
// placement record's box is where the Stream file put the cell (the file's
// frame is the Stream frame: y up), and every element of every array is
// there, in the order of columns, then rows.
TEST_F(Session, PlacementsFromGdsinReachThePackedDesignInEveryTransformation) {
  testgds::StreamWriter w;
  w.lib_begin("T");
  w.str_begin("SUB");
  w.rect(1, 0, 0, 0, 30, 10);  // lopsided, so that every turn shows
  w.endstr();
  w.str_begin("TOP");
  struct Expect {
    int32_t box[4];
  };
  std::vector<Expect> want;
  auto expect_at = [&](bool reflect, int angle, testgds::Pt at) {
    testgds::Pt a = stream_place({0, 0}, reflect, angle, at), b = stream_place({30, 10}, reflect, angle, at);
    want.push_back({{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)}});
  };
  int k = 0;
  for (bool reflect : {false, true})
    for (int angle : {0, 90, 180, 270}) {
      testgds::Pt at{1000 * k++, 500};
      w.sref("SUB", at, reflect ? 0x8000 : 0, 1, angle);
      expect_at(reflect, angle, at);
    }
  for (bool reflect : {false, true})
    for (int angle : {0, 90, 180, 270}) {
      testgds::Pt p0{1000 * k++, 3000};
      testgds::Pt c = stream_place({300, 0}, reflect, angle, {0, 0}), r = stream_place({0, 400}, reflect, angle, {0, 0});
      w.aref("SUB", 3, 2, p0, {p0.x + c.x, p0.y + c.y}, {p0.x + r.x, p0.y + r.y}, reflect ? 0x8000 : 0, angle);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j)
          expect_at(reflect, angle, {p0.x + i * c.x / 3 + j * r.x / 2, p0.y + i * c.y / 3 + j * r.y / 2});
    }
  w.endstr();
  w.endlib();
  w.pad2048();
  ASSERT_TRUE(w.save(t.file("t.sf")));
  e2e::RunOptions g;
  g.args = {"t.sf", "-D"};
  ASSERT_EQ(e2e::run("gdsin", t, g).exit_code, 0);
  ASSERT_EQ(e2e::run("gdsin", t, g).exit_code, 0);
  probe = [&] {
    PokRequest rq;
    create_pok_file(t.file("TOP.POK"), rq);
  };
  ASSERT_EQ(run({"ROTATE", "QUIT YES"}), 0) << transcript;
  formats::packfile::PackFile pok(t.file("TOP.POK"));
  ASSERT_EQ(pok.cells().size(), 2u);
  EXPECT_EQ(pok.cells()[1].name, "SUB");
  std::vector<formats::packfile::Item> got;
  for (const auto& it : pok.items(0))
    if (it.kind == formats::packfile::kCell) got.push_back(it);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(std::vector<int32_t>(got[i].box, got[i].box + 4), std::vector<int32_t>(want[i].box, want[i].box + 4))
        << "placement " << i;
    EXPECT_EQ(got[i].cell, 1);
  }
  // SUB's own list: its box, and in the cell table its corner for every
  // orientation (the box turned, its left-bottom corner).
  const auto& sub = pok.cells()[1];
  EXPECT_EQ(std::vector<int32_t>(sub.box, sub.box + 4), (std::vector<int32_t>{0, 0, 30, 10}));
  EXPECT_EQ(sub.corner[1][0], -10);
  EXPECT_EQ(sub.corner[1][1], 0);
}
