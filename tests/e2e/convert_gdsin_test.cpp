// GDSIN end to end: both passes on Stream files made by the test Stream
// writer (hierarchy, arrays, every path type, texts, odd records), the cells
// checked through the cell-file dump, and the alias, layer, error and map
// files with their errors.  GDSIN runs in this process through its entry
// (each run builds its state afresh); the command-line checks run the real
// program, for its exit codes.
#include <gtest/gtest.h>

#include <functional>

#include "convert/gdsin/gdsin.h"
#include "platform/files.h"
#include "tests/tools/convert_test_util.h"
#include "tests/tools/stream_writer.h"

using convtest::has;
using convtest::opts;
using testgds::StreamWriter;

namespace {

// Runs GDSIN's entry in this process, without the user variable a real run's
// clean environment lacks; a run must close every descriptor it opened.
e2e::RunResult gdsin(const e2e::TempDir& dir, e2e::RunOptions o = {}) {
  o.unset_env = {"TAVO_USER"};
  int before = e2e::open_descriptors();
  e2e::RunResult r = e2e::run_in_process(gdsin_main, "gdsin", dir, o);
  EXPECT_EQ(e2e::open_descriptors(), before) << "descriptors left open by gdsin";
  return r;
}

StreamWriter hierarchy() {
  StreamWriter w;
  w.lib_begin("DEMO");
  w.str_begin("INV");
  w.rect(1, 0, 0, 0, 100, 200);
  // An L-shaped polygon with an extra point in one side.
  w.boundary(1, 1, {{0, 0}, {50, 0}, {100, 0}, {100, 50}, {50, 50}, {50, 100}, {0, 100}, {0, 0}});
  w.boundary(2, 0, {{0, 0}, {100, 0}, {150, 50}, {0, 50}, {0, 0}});       // a diagonal side
  w.boundary(2, 0, {{0, 0}, {100, 0}, {130, 70}, {0, 50}, {0, 0}});       // sides at any angle
  w.path(3, 0, 0, 10, {{0, 0}, {100, 0}, {100, 100}});                   // flush ends
  w.path(3, 0, 1, 10, {{0, 0}, {0, 100}});                               // round ends
  w.path(3, 0, 2, 10, {{0, 0}, {100, 0}, {200, 100}});                   // extended, diagonal
  w.path(3, 0, 4, 10, {{0, 0}, {100, 0}}, 20, 30);                       // custom extensions
  w.path(4, 0, 2, 20, {{0, 0}, {100, 30}, {200, 30}});                   // any angle: outline
  w.path(4, 0, 0, 0, {{0, 0}, {0, 100}});                                // a line
  w.text_el(5, 0, "A\nB", {5, 5}, 0x0a);
  w.text_el(5, 1, "UP", {50, 50}, 0x05, 0x8000, 1, 90);
  // Odd but valid records: node, properties, flags and plex.
  w.raw(21, 0, "");
  w.layer(6);
  w.raw(42, 2, StreamWriter::i16({0}));
  w.xy({{1, 1}});
  w.endel();
  w.raw(8, 0, "");
  w.raw(38, 1, StreamWriter::i16({0}));
  w.raw(47, 3, StreamWriter::i32({7}));
  w.layer(1);
  w.datatype(0);
  w.xy({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
  w.raw(43, 2, StreamWriter::i16({1}));
  w.raw(44, 6, StreamWriter::text("prop"));
  w.endel();
  w.endstr();
  w.str_begin("a?b");
  w.rect(7, 0, -10, -10, 10, 10);
  w.endstr();
  w.str_begin("TOP");
  w.sref("INV", {1000, 2000}, 0x8000, 1, 90);
  w.sref("INV", {0, 0}, 0, 1, 270);
  w.sref("a?b", {-500, 300});
  w.aref("INV", 3, 2, {0, 0}, {300, 0}, {0, 400});
  w.aref("INV", 2, 1, {0, 0}, {-300, 0}, {0, 10});  // a negative column step
  w.endstr();
  w.endlib();
  w.pad2048();
  return w;
}

// Runs both passes in the defaults mode.
void convert_both(const e2e::TempDir& dir, const std::string& file) {
  auto r1 = gdsin(dir, opts({file, "-D"}));
  ASSERT_EQ(r1.exit_code, 0) << r1.out << r1.err;
  auto r2 = gdsin(dir, opts({file, "/D"}));
  ASSERT_EQ(r2.exit_code, 0) << r2.out << r2.err;
}

StreamWriter single(const std::function<void(StreamWriter&)>& body, double user = 0.001, double db = 1e-9) {
  StreamWriter w;
  w.lib_begin("ONE", user, db);
  w.str_begin("CELL");
  body(w);
  w.endstr();
  w.endlib();
  w.pad2048();
  return w;
}

}  // namespace

TEST(Gdsin, TwoPassesWriteAliasThenCells) {
  e2e::TempDir dir;
  hierarchy().save(dir.file("demo.sf"));
  auto r1 = e2e::run("gdsin", dir, opts({"demo.sf", "-D"}));  // once as the real program
  ASSERT_EQ(r1.exit_code, 0) << r1.out;
  EXPECT_TRUE(has(r1.out, "File DEMO.ALI does not exist -- begin pass 1"));
  EXPECT_TRUE(has(r1.out, "Pass 1 complete --"));
  std::string ali = dir.read("DEMO.ALI");
  EXPECT_TRUE(has(ali, "C: 2 ! Case is significant in structure names.\n"));
  EXPECT_TRUE(has(ali, "S: INV  INV\n"));
  EXPECT_TRUE(has(ali, "S: TOP  TOP\n"));
  EXPECT_TRUE(has(ali, "S: a?b  A#B\n"));
  EXPECT_TRUE(has(ali, "D:   1   1     1\n"));
  EXPECT_TRUE(has(ali, "T:   5   1     5\n"));
  EXPECT_TRUE(has(ali, "! ***** POSSIBLE TOP LEVEL STRUCTURES *****\n!       TOP\n"));
  EXPECT_FALSE(dir.exists("INV.CEL"));

  auto r2 = gdsin(dir, opts({"demo.sf", "-D"}));
  ASSERT_EQ(r2.exit_code, 0) << r2.out;
  EXPECT_TRUE(has(r2.out, "File DEMO.ALI exists -- begin pass 2"));
  EXPECT_TRUE(has(r2.out, "Created mapping file: DEMO.MAP."));
  std::string dump = convtest::celldump(dir, {"INV.CEL", "A#B.CEL", "TOP.CEL"});
  EXPECT_EQ(dump, convtest::golden("convert/gdsin_demo.golden"));
  std::string map = dir.read("DEMO.MAP");
  EXPECT_TRUE(has(map, "M: A?B   a?b\n")) << map;
  EXPECT_TRUE(has(map, "M: INV\n"));
  // The path of type 1 was reported as a warning.
  std::string err = dir.read("DEMO.ERR");
  EXPECT_TRUE(has(err, "***** WARNING: Path type 1 treated as path type 2 *****"));
  EXPECT_TRUE(has(err, "***** WARNING: Path type 4 treated as path type 0 *****"));
  EXPECT_TRUE(has(r2.out, "Error log in file DEMO.ERR"));

  // A second conversion keeps the previous cell as the .CL1 backup.
  std::string before = dir.read("INV.CEL");
  auto r3 = gdsin(dir, opts({"demo.sf", "-D"}));
  ASSERT_EQ(r3.exit_code, 0);
  EXPECT_EQ(dir.read("INV.CL1"), before);
}

TEST(Gdsin, ElementProblemsAreLoggedAndCounted) {
  struct Case {
    const char* name;
    std::function<void(StreamWriter&)> body;
    const char* message;
    const char* count;
  };
  std::vector<Case> cases = {
      {"notclosed", [](StreamWriter& w) { w.boundary(1, 0, {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 1}}); },
       "*** ELEMENT LOST: Boundary not closed ***", "ELEMENTS LOST"},
      {"template",
       [](StreamWriter& w) {
         w.raw(8, 0, "");
         w.raw(38, 1, StreamWriter::i16({1}));
         w.layer(1);
         w.datatype(0);
         w.xy({{0, 0}, {10, 0}, {10, 10}, {0, 0}});
         w.endel();
       },
       "Template data flag set", "ELEMENTS LOST"},
      {"box", [](StreamWriter& w) { w.box(1, 0, {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}); },
       "BOXES may be used to modify components in SCELLS", "ELEMENTS LOST"},
      {"degenerate", [](StreamWriter& w) { w.boundary(1, 0, {{0, 0}, {10, 0}, {20, 0}, {0, 0}}); },
       "Degenerate polygon -- fewer than 3 sides", "ELEMENTS LOST"},
      {"sides",
       [](StreamWriter& w) {
         std::vector<testgds::Pt> pts;
         for (int i = 0; i < 1500; ++i) pts.push_back({i, i % 2});  // one XY record of 12000 bytes
         pts.push_back(pts[0]);
         w.boundary(1, 0, pts);
       },
       "Boundary has more than 199 sides", "ELEMENTS LOST"},
      {"zero", [](StreamWriter& w) { w.path(1, 0, 0, 10, {{0, 0}, {0, 0}, {10, 0}}); },
       "Initial segment has 0 length", "ELEMENTS LOST"},
      {"mag", [](StreamWriter& w) { w.sref("CELL2", {0, 0}, 0, 2, 0); }, "Cannot process cell or array magnification",
       "ELEMENTS LOST"},
      {"angle", [](StreamWriter& w) { w.sref("CELL2", {0, 0}, 0, 1, 45); },
       "Rotation angle not a multiple of 90 degrees", "ELEMENTS LOST"},
      {"absangle", [](StreamWriter& w) { w.sref("CELL2", {0, 0}, 0x0002, 1, 0); },
       "***** HAZARD: Absolute angle flag set -- ignored by TAVO *****", "HAZARDS"},
      {"array",
       [](StreamWriter& w) { w.aref("CELL2", 2, 2, {0, 0}, {100, 50}, {0, 100}); },
       "Unconventional or improper array step", "1 ARRAY had an unconventional"},
      {"textwidth",
       [](StreamWriter& w) {
         w.raw(12, 0, "");
         w.layer(1);
         w.raw(22, 2, StreamWriter::i16({0}));
         w.raw(15, 3, StreamWriter::i32({5}));
         w.xy({{0, 0}});
         w.raw(25, 6, StreamWriter::text("T\x01"));
         w.endel();
       },
       "Non-zero text width ignored", "HAZARDS"},
      {"control", [](StreamWriter& w) { w.text_el(1, 0, "A\x01Z", {0, 0}); },
       "Control character (1 hex) replaced by '?'", "1 WARNING"},
  };
  // One structure per case, all converted in one run.
  StreamWriter w;
  w.lib_begin("ONE");
  for (size_t i = 0; i < cases.size(); ++i) {
    w.str_begin("CASE" + std::to_string(i));
    cases[i].body(w);
    w.endstr();
  }
  w.endlib();
  w.pad2048();
  e2e::TempDir dir;
  w.save(dir.file("one.sf"));
  convert_both(dir, "one.sf");
  std::string err = dir.read("ONE.ERR");
  for (const Case& c : cases) {
    EXPECT_TRUE(has(err, c.message)) << c.name << "\n" << err;
    EXPECT_TRUE(has(err, c.count)) << c.name << "\n" << err;
  }
  EXPECT_TRUE(has(err, "9 ELEMENTS LOST")) << err;
  EXPECT_TRUE(has(err, "WARNING: Structure CELL2 referenced but not defined")) << err;
  // The report of the 1,500-point boundary is wrapped like every other line.
  size_t start = 0, longest = 0;
  while (start < err.size()) {
    size_t nl = std::min(err.find('\n', start), err.size());
    longest = std::max(longest, nl - start);
    start = nl + 1;
  }
  EXPECT_LE(longest, 78u);
  EXPECT_TRUE(has(err, "\n    (0.005,0.001) (0.006,0.0)")) << err;  // a continuation line
}

TEST(Gdsin, ReportsMarkTheVerticesAndSummariseDroppedElements) {
  e2e::TempDir dir;
  single([](StreamWriter& w) {
    w.boundary(1, 0, {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1001}});
    w.rect(0, 0, 0, 0, 1, 1);  // layer 0 maps onto TAVO layer 255, not 0
  }).save(dir.file("one.sf"));
  auto r1 = gdsin(dir, opts({"one.sf", "-D"}));
  ASSERT_EQ(r1.exit_code, 0);
  // Map data type 0 of layer 1 to layer 0: those elements are ignored.
  std::string ali = dir.read("ONE.ALI");
  ali += "D: 0 0 0\n";
  dir.write("ONE.ALI", ali);
  auto r2 = gdsin(dir, opts({"one.sf", "-D"}));
  ASSERT_EQ(r2.exit_code, 0) << r2.out;
  std::string err = dir.read("ONE.ERR");
  EXPECT_TRUE(has(err, "BOUNDARY in structure CELL   layer=1  datatype=0")) << err;
  EXPECT_TRUE(has(err, "<< (0.0,0.0) >>")) << err;
  EXPECT_TRUE(has(err, "<< (0.0,1.001) >>")) << err;
  EXPECT_TRUE(has(err, "WARNING: 1 Boundary was ignored because it was mapped onto TAVO layer 0.")) << err;
}

TEST(Gdsin, OffGridCoordinatesWithAnsweredUnits) {
  e2e::TempDir dir;
  // 0.0005 micron database units, converted to 1000 divisions per micron:
  // two database units make one division, so x = 3 is off the grid.
  single([](StreamWriter& w) { w.boundary(1, 0, {{0, 0}, {3, 0}, {3, 4}, {0, 4}, {0, 0}}); }, 0.0005, 0.5e-9)
      .save(dir.file("one.sf"));
  auto r1 = gdsin(dir, opts({"one.sf", "-D"}));
  ASSERT_EQ(r1.exit_code, 0);
  auto r2 = gdsin(dir, opts({"one.sf"}, "\n1000\n\n\n\n\n\n\n\n"));
  ASSERT_EQ(r2.exit_code, 0) << r2.out;
  EXPECT_TRUE(has(r2.out, "1 TAVO division = 2 Stream data base units"));
  EXPECT_TRUE(has(dir.read("ONE.ERR"), "Coordinate is not an integral number of TAVO divisions"));
  // End of input in the dialogue ends the run with exit code 10.
  auto r3 = gdsin(dir, opts({"one.sf"}, "\n"));
  EXPECT_EQ(r3.exit_code, 10);
  EXPECT_TRUE(has(r3.out, "**** exit ****"));
}

TEST(Gdsin, InteractivePassOneWithLayerFileCaseAndSuffix) {
  e2e::TempDir dir;
  hierarchy().save(dir.file("demo.sf"));
  dir.write("map.lay", "! layers\nL: 1 11\nD: 3 0 33 fast\nT: 5 2\n");
  auto r = gdsin(dir, opts({"demo.sf"}, "map\nn\nbad!\nx_1\n"));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Illegal character. -- '!' cannot be used in a cell name."));
  EXPECT_TRUE(has(r.out, "Warning: layer 2 data type 0 was not specified in file map.LAY"));
  std::string ali = dir.read("DEMO.ALI");
  EXPECT_TRUE(has(ali, "C: 1 ! Case will be ignored in structure names.\n"));
  EXPECT_TRUE(has(ali, "S: INV  INVX_1\n"));
  EXPECT_TRUE(has(ali, "D:   1   1    11\n"));
  EXPECT_TRUE(has(ali, "D:   3   0    33\n"));
  EXPECT_TRUE(has(ali, "T:   5   1     2\n"));
  EXPECT_TRUE(has(ali, "! Warning: layer 2 data type 0 was not specified in file map.LAY\n"));
  EXPECT_FALSE(dir.exists("DEMO.ERR"));
}

TEST(Gdsin, AliasFileErrorsStopPassTwo) {
  e2e::TempDir dir;
  hierarchy().save(dir.file("demo.sf"));
  dir.write("DEMO.ALI",
            "S: INV   CELLA\n"
            "C: 2\n"
            "S: TOP   CELLA\n"
            "S: a?b   BAD-NAME\n"
            "D: 1 2 3 X\n"
            "D: 1 2 3 Fast\n"
            "D: 600 1\n"
            "Q: what\n");
  auto r = gdsin(dir, opts({"demo.sf", "-D"}));
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "6 errors in alias file DEMO.ALI -- task aborted")) << r.out;
  std::string err = dir.read("DEMO.ERR");
  EXPECT_TRUE(has(err, "***** Line 2 -- C: line out of order -- must precede first S: line *****"));
  EXPECT_TRUE(has(err, "***** Line 4 -- Illegal character in cell name *****"));
  EXPECT_TRUE(has(err, "S: a?b   <<BAD-NAME>>"));
  EXPECT_TRUE(has(err, "Expected '!', end of line or fracture code (N, F or A)"));
  EXPECT_TRUE(has(err, "Stream layer number out of range [0:511]"));
  EXPECT_TRUE(has(err, "does not start with 'D:', 'T:', 'L:', 'C:', 'S:' or '!'"));
  EXPECT_TRUE(has(err, "***** Cell name CELLA used for more than one structure *****"));
  EXPECT_FALSE(dir.exists("INV.CEL"));

  // A structure the alias file does not declare stops the run.
  dir.write("DEMO.ALI", "S: INV\nS: TOP\n");
  r = gdsin(dir, opts({"demo.sf", "-D"}));
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Structure a?b not declared in file DEMO.ALI"));

  dir.write("DEMO.ALI", "! nothing\n");
  r = gdsin(dir, opts({"demo.sf", "-D"}));
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "*** No structures names declared in file DEMO.ALI ***"));
  EXPECT_FALSE(dir.exists("DEMO.ERR"));
}

TEST(Gdsin, FormatErrorsAreFatalAndLeaveNoAliasFile) {
  struct Case {
    const char* name;
    std::function<void(StreamWriter&)> body;
    const char* message;
  };
  std::vector<Case> cases = {
      {"type", [](StreamWriter& w) { w.raw(70, 0, ""); }, "Invalid record type"},
      {"length", [](StreamWriter& w) { w.bytes += std::string("\x00\x03\x0d\x02", 4); }, "Invalid 0D-hex record length=3"},
      {"datatype", [](StreamWriter& w) { w.raw(13, 3, StreamWriter::i32({1})); },
       "Invalid record header -- data type does not agree with record type"},
      {"unpaired",
       [](StreamWriter& w) {
         w.raw(8, 0, "");
         w.layer(1);
         w.datatype(0);
         w.raw(16, 3, StreamWriter::i32({1, 2, 3}));
         w.endel();
       },
       "Unpaired coordinate"},
      {"layer", [](StreamWriter& w) { w.rect(600, 0, 0, 0, 1, 1); }, "Illegal layer number=600"},
      {"self", [](StreamWriter& w) { w.sref("CELL", {0, 0}); }, "Self referencing structure"},
      {"pathtype", [](StreamWriter& w) { w.path(1, 0, 3, 10, {{0, 0}, {1, 0}}); }, "Invalid path type"},
      {"name", [](StreamWriter& w) { w.sref(std::string(201, 'N'), {0, 0}); },
       "Structure name more than 200 characters long"},
  };
  for (const Case& c : cases) {
    e2e::TempDir dir;
    single(c.body).save(dir.file("one.sf"));
    auto r = gdsin(dir, opts({"one.sf", "-D"}));
    EXPECT_EQ(r.exit_code, 10) << c.name;
    EXPECT_TRUE(has(r.out, c.message)) << c.name << "\n" << r.out;
    EXPECT_TRUE(has(r.out, "Error in stream format file near position")) << c.name;
    EXPECT_TRUE(has(r.out, "Task aborted")) << c.name;
    EXPECT_FALSE(dir.exists("ONE.ALI")) << c.name;
  }
  // A name of 200 characters is fine.
  e2e::TempDir dir;
  single([](StreamWriter& w) { w.sref(std::string(200, 'N'), {0, 0}); }).save(dir.file("one.sf"));
  EXPECT_EQ(gdsin(dir, opts({"one.sf", "-D"})).exit_code, 0);
}

TEST(Gdsin, RecursiveHierarchyIsRefusedAtPassOne) {
  // TOP places A, A places B, B places A: the editor could never open it.
  StreamWriter w;
  w.lib_begin("LOOP");
  w.str_begin("TOP");
  w.sref("A", {0, 0});
  w.endstr();
  w.str_begin("A");
  w.rect(1, 0, 0, 0, 10, 10);
  w.sref("B", {20, 0});
  w.sref("LEAF", {40, 0});
  w.endstr();
  w.str_begin("B");
  w.aref("A", 2, 1, {0, 0}, {200, 0}, {0, 10});
  w.endstr();
  w.str_begin("LEAF");
  w.rect(1, 0, 0, 0, 5, 5);
  w.endstr();
  w.endlib();
  w.pad2048();
  e2e::TempDir dir;
  ASSERT_TRUE(w.save(dir.file("loop.sf")));
  auto r = gdsin(dir, opts({"loop.sf", "-D"}));
  EXPECT_EQ(r.exit_code, 10) << r.out;
  EXPECT_TRUE(has(r.out, "***** Structure A is placed inside itself *****")) << r.out;
  EXPECT_TRUE(has(r.out, "      A -> B -> A\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Task aborted")) << r.out;
  EXPECT_FALSE(dir.exists("LOOP.ALI"));
  // The same cells placed without the loop go through.
  StreamWriter ok;
  ok.lib_begin("TREE");
  ok.str_begin("TOP");
  ok.sref("A", {0, 0});
  ok.sref("B", {0, 100});
  ok.endstr();
  ok.str_begin("B");
  ok.aref("A", 2, 1, {0, 0}, {200, 0}, {0, 10});
  ok.endstr();
  ok.str_begin("A");
  ok.rect(1, 0, 0, 0, 10, 10);
  ok.endstr();
  ok.endlib();
  ok.pad2048();
  ASSERT_TRUE(ok.save(dir.file("tree.sf")));
  EXPECT_EQ(gdsin(dir, opts({"tree.sf", "-D"})).exit_code, 0);
  EXPECT_TRUE(dir.exists("TREE.ALI"));
}

TEST(Gdsin, CommandLineAndFileChecks) {
  e2e::TempDir dir;
  auto r = e2e::run("gdsin", dir);  // the real program's exit codes
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Enter Stream file name: "));
  EXPECT_TRUE(has(r.out, "**** exit ****"));
  r = e2e::run("gdsin", dir, opts({"none.sf"}));
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Could not open file none.sf"));
  ASSERT_TRUE(platform::make_directory(dir.file("folder.sf")));
  r = gdsin(dir, opts({"folder.sf"}));
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Could not open file folder.sf")) << r.out;
  single([](StreamWriter& w) { w.rect(1, 0, 0, 0, 1, 1); }).save(dir.file("one.sf"));
  r = e2e::run("gdsin", dir, opts({"one.sf", "-X"}));
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Invalid command line flag: \"-X\""));
  // The end of input at the suffix question ends pass 1 with exit code 10.
  r = gdsin(dir, opts({"one.sf"}, "\n\n"));
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Enter optional cell name suffix [NONE]: "));
  EXPECT_FALSE(dir.exists("ONE.ALI"));
  // A file that is not a multiple of 2048 bytes long gets a notice.
  StreamWriter w = single([](StreamWriter& s) { s.rect(1, 0, 0, 0, 1, 1); });
  w.bytes.resize(4097, '\0');
  w.save(dir.file("odd.sf"));
  r = gdsin(dir, opts({"odd.sf", "-D"}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.out, "***** WARNING: File odd.sf is 4097 = 2048 * 2 + 1 bytes long *****")) << r.out;
  w.bytes.resize(4095);
  w.save(dir.file("odd2.sf"));
  r = gdsin(dir, opts({"odd2.sf", "-D"}));
  EXPECT_TRUE(has(r.out, "is 4095 = 2048 * 2 - 1 bytes long")) << r.out;
}

TEST(Gdsin, ExtremeRecordsAreReportedNeverMisread) {
  e2e::TempDir dir;
  StreamWriter w;
  w.lib_begin("EXT");
  w.str_begin("SUBCELL1");
  w.rect(1, 0, 0, 0, 10, 10);
  w.endstr();
  w.str_begin("TOP");
  // The largest negative width: its magnitude does not fit 32 bits.
  w.raw(9, 0, "");
  w.layer(1);
  w.datatype(0);
  w.raw(15, 3, StreamWriter::i32({INT32_MIN}));
  w.xy({{0, 0}, {10, 0}});
  w.endel();
  // An array whose spans pass the 32-bit range.
  w.aref("SUBCELL1", 2, 2, {-2000000000, -2000000000}, {2000000000, -2000000000}, {-2000000000, 2000000000});
  // An angle far beyond any whole number of turns that 64 bits hold.
  w.sref("SUBCELL1", {0, 0}, 0, 1, 1e70);
  // A magnification of data type 7 too short for a value: no value, not
  // the bytes of the record before it.
  w.raw(10, 0, "");
  w.raw(18, 6, StreamWriter::text("SUBCELL1"));
  w.raw(27, 7, std::string("\x41\x10", 2));
  w.xy({{30, 40}});
  w.endel();
  // A wire whose points lie inside the drawing limit but whose width
  // reaches past it.
  w.path(1, 0, 2, 100, {{249999990, 0}, {249999990, 100}});
  w.endstr();
  w.endlib();
  w.pad2048();
  w.save(dir.file("ext.sf"));
  convert_both(dir, "ext.sf");
  std::string err = dir.read("EXT.ERR");
  EXPECT_TRUE(has(err, "Path width greater than 10000000 TAVO divisions")) << err;
  EXPECT_TRUE(has(err, "width=2147483.648")) << err;
  EXPECT_TRUE(has(err, "ARRAY of structure SUBCELL1 in structure TOP\n")) << err;
  // The corners wrap at 78 columns, like every line of the log.
  EXPECT_TRUE(has(err, "Origin and corners:  << (-2000000.0, -2000000.0) >> (2000000.0, -2000000.0)\n"
                       "    (-2000000.0, 2000000.0) (2000000.0, 2000000.0)\n"))
      << err;
  EXPECT_TRUE(has(err, "Rotation angle not a multiple of 90 degrees")) << err;
  EXPECT_FALSE(has(err, "Cannot process cell or array magnification")) << err;
  EXPECT_TRUE(has(err, "PATH type 2 in structure TOP   layer=1   datatype=0   width=0.1\n"
                       "Path:   (249999.99,0.0) (249999.99,0.1)\n"))
      << err;
  EXPECT_TRUE(has(err, "4 ELEMENTS LOST")) << err;
  EXPECT_TRUE(has(convtest::celldump(dir, {"TOP.CEL"}), "CELL cell=1 orient=0 at=(30,-40)"));
}

TEST(Gdsin, ArrayReportShowsTheStepsItConcerns) {
  e2e::TempDir dir;
  single([](StreamWriter& w) { w.aref("SUB", 2, 3, {0, 0}, {100, 50}, {0, 300}); }).save(dir.file("one.sf"));
  convert_both(dir, "one.sf");
  std::string err = dir.read("ONE.ERR");
  EXPECT_TRUE(has(err, "Number of columns = 2;   Number of rows = 3;\n"
                       "Origin and corners:  (0.0, 0.0) (0.1, 0.05) (0.0, 0.3) (0.1, 0.35)\n"
                       "Array step:  (0.1/2, 0.05/2) (0.0/3, 0.3/3)\n"))
      << err;
}

TEST(Gdsin, PathsThatTurnBackKeepTheirTurningPoint) {
  e2e::TempDir dir;
  single([](StreamWriter& w) {
    w.path(1, 0, 0, 10, {{0, 0}, {100, 0}, {50, 0}});        // out and half way back
    w.path(1, 0, 2, 10, {{0, 0}, {0, 80}, {0, 0}});          // out and back to the start
    w.path(1, 0, 0, 10, {{0, 0}, {50, 0}, {100, 0}, {100, 10}});  // a straight run still merges
  }).save(dir.file("one.sf"));
  convert_both(dir, "one.sf");
  std::string dump = convtest::celldump(dir, {"CELL.CEL"});
  EXPECT_TRUE(has(dump, "segs=2 flags=0x4 start=(0,0) half=5 end=1 steps= 100/0/0 50/4/0\n")) << dump;
  EXPECT_TRUE(has(dump, "segs=2 flags=0x6 start=(0,0) half=5 end=0 steps= 80/6/0 80/2/0\n")) << dump;
  EXPECT_TRUE(has(dump, "segs=2 flags=0x6 start=(0,0) half=5 end=1 steps= 100/0/0 10/6/0\n")) << dump;
}

TEST(Gdsin, LongestStructureNamesGoThroughBothPasses) {
  // A structure name of 200 characters, with characters that need escapes:
  // pass 2 reads back the line that pass 1 wrote for it.
  const std::string name = std::string(150, 'L') + " x!y,z\\w" + std::string(10, '\xe9') + std::string(32, 'T');
  ASSERT_EQ(name.size(), 200u);
  e2e::TempDir dir;
  StreamWriter w;
  w.lib_begin("LONG");
  w.str_begin(name);
  w.rect(1, 0, 0, 0, 10, 10);
  w.endstr();
  w.str_begin("TOP");
  w.sref(name, {0, 0});
  w.endstr();
  w.endlib();
  w.pad2048();
  w.save(dir.file("long.sf"));
  ASSERT_EQ(gdsin(dir, opts({"long.sf", "-D"})).exit_code, 0);
  std::string ali = dir.read("LONG.ALI");
  size_t at = ali.find("******** ! Cell name more than 32 characters long");
  ASSERT_NE(at, std::string::npos) << ali;
  ali.replace(at, ali.find('\n', at) - at, "LONGCELL");
  dir.write("LONG.ALI", ali);
  auto r = gdsin(dir, opts({"long.sf", "-D"}));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(dir.exists("LONGCELL.CEL"));
  EXPECT_TRUE(has(convtest::celldump(dir, {"TOP.CEL"}), "subcell 1 LONGCELL"));
}

TEST(Gdsin, ArraysWithEveryTransformation) {
  // Each of the eight transformations on a 3 x 2 array of the standard form
  // (the column and row points turned with the placement): the cell gets
  // the steps in the placed cell's own axes and the orientation code.
  e2e::TempDir dir;
  StreamWriter w;
  w.lib_begin("ARR");
  w.str_begin("SUB");
  w.rect(1, 0, 0, 0, 10, 10);
  w.endstr();
  w.str_begin("TOP");
  auto turn = [](testgds::Pt v, int angle, bool reflect) {
    if (reflect) v.y = -v.y;
    for (int a = 0; a < angle; a += 90) v = {-v.y, v.x};
    return v;
  };
  int k = 0;
  for (bool reflect : {false, true}) {
    for (int angle : {0, 90, 180, 270}) {
      testgds::Pt p0{1000 * k++, 0}, c = turn({300, 0}, angle, reflect), r = turn({0, 400}, angle, reflect);
      w.aref("SUB", 3, 2, p0, {p0.x + c.x, p0.y + c.y}, {p0.x + r.x, p0.y + r.y}, reflect ? 0x8000 : 0, angle);
    }
  }
  w.endstr();
  w.endlib();
  w.pad2048();
  w.save(dir.file("arr.sf"));
  convert_both(dir, "arr.sf");
  EXPECT_FALSE(dir.exists("ARR.ERR"));
  std::string dump = convtest::celldump(dir, {"TOP.CEL"});
  const int orient[8] = {0, 1, 2, 3, 4, 7, 6, 5};
  for (int i = 0; i < 8; ++i) {
    std::string line = "ARRAY cell=1 orient=" + std::to_string(orient[i]) + " cols=3 rows=2 origin=(" +
                       std::to_string(1000 * i) + ",0) span=(300,-400)\n";
    EXPECT_TRUE(has(dump, line)) << line << dump;
  }
}

TEST(Gdsin, LibraryWithEveryOptionalRecord) {
  // Library and structure records that layout systems write besides the
  // required ones, each in its place, and a property on every element kind.
  e2e::TempDir dir;
  StreamWriter w;
  w.header(600);
  w.bgnlib();
  w.raw(57, 2, StreamWriter::i16({3}));                       // LIBDIRSIZE
  w.raw(58, 6, StreamWriter::text("rules.srf"));              // SRFNAME
  w.raw(59, 2, StreamWriter::i16({1, 2, 3}));                 // LIBSECUR
  w.libname("FULL");
  w.raw(31, 6, "REFA" + std::string(84, '\0'));               // REFLIBS
  w.raw(32, 6, "FONT0" + std::string(39, '\0') + "FONT1" + std::string(127, '\0'));  // FONTS
  w.raw(35, 6, StreamWriter::text("attr.tab"));               // ATTRTABLE
  w.raw(34, 2, StreamWriter::i16({3}));                       // GENERATIONS
  w.raw(54, 2, StreamWriter::i16({1}));                       // FORMAT, filtered
  w.raw(55, 6, StreamWriter::text("1 2 3"));                  // MASK
  w.raw(56, 0, "");                                           // ENDMASKS
  w.units();
  w.str_begin("SUB");
  w.raw(52, 1, StreamWriter::i16({0}));                       // STRCLASS
  w.raw(37, 2, StreamWriter::i16({0}));                       // STRTYPE
  w.raw(8, 0, "");
  w.layer(1);
  w.datatype(0);
  w.xy({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
  w.raw(43, 2, StreamWriter::i16({1}));
  w.raw(44, 6, StreamWriter::text("net1"));
  w.raw(43, 2, StreamWriter::i16({2}));
  w.raw(44, 6, StreamWriter::text("x"));
  w.endel();
  w.endstr();
  w.str_begin("TOP");
  w.raw(10, 0, "");
  w.raw(18, 6, StreamWriter::text("SUB"));
  w.raw(26, 1, StreamWriter::i16({0x8000}));
  w.raw(27, 5, StreamWriter::real8(1.0));
  w.raw(28, 5, StreamWriter::real8(180));
  w.xy({{5, 5}});
  w.raw(43, 2, StreamWriter::i16({1}));
  w.raw(44, 6, StreamWriter::text("inst"));
  w.endel();
  // A text in font 1 with presentation, path type, width 0 and strans.
  w.raw(12, 0, "");
  w.layer(2);
  w.raw(22, 2, StreamWriter::i16({3}));
  w.raw(23, 1, StreamWriter::i16({0x15}));
  w.raw(33, 2, StreamWriter::i16({0}));
  w.raw(15, 3, StreamWriter::i32({0}));
  w.raw(26, 1, StreamWriter::i16({0}));
  w.raw(27, 5, StreamWriter::real8(2.0));
  w.raw(28, 5, StreamWriter::real8(90));
  w.xy({{100, 100}});
  w.raw(25, 6, StreamWriter::text("LABEL"));
  w.raw(43, 2, StreamWriter::i16({7}));
  w.raw(44, 6, StreamWriter::text("p"));
  w.endel();
  w.endstr();
  w.endlib();
  w.pad2048();
  w.save(dir.file("full.sf"));
  auto r1 = gdsin(dir, opts({"full.sf", "-D"}));
  ASSERT_EQ(r1.exit_code, 0) << r1.out;
  for (const char* line : {"   Library directory is 3 pages\n", "   Sticks Rules File: rules.srf\n",
                           "   Library name: FULL\n", "   Reference library: REFA", "   Filtered format --\n",
                           "      Layers 1 2 3\n", "   1 Stream data base unit = 0.001 microns\n"})
    EXPECT_TRUE(has(r1.out, line)) << line << r1.out;
  auto r2 = gdsin(dir, opts({"full.sf", "-D"}));
  ASSERT_EQ(r2.exit_code, 0) << r2.out;
  EXPECT_TRUE(has(r2.out, "Conversion complete -- no errors")) << r2.out;
  std::string dump = convtest::celldump(dir, {"TOP.CEL", "SUB.CEL"});
  EXPECT_TRUE(has(dump, "CELL cell=1 orient=6 at=(5,-5)\n")) << dump;
  // Font 1's height (1 micron) times the magnification 2, turned a quarter.
  EXPECT_TRUE(has(dump, "TEXT layer=2 box=(-900,-3850,1100,3650) size=2000 orient=1 just=0 \"LABEL\"\n")) << dump;
  EXPECT_TRUE(has(dump, "BOX layer=1 box=(0,-10,10,0)\n")) << dump;
}

TEST(Gdsin, StructureNamesCannotAddLinesToTheAliasFile) {
  // An unplaced structure whose name holds a line end and an alias line:
  // its mention among the possible top structures stays one comment line.
  e2e::TempDir dir;
  StreamWriter w;
  w.lib_begin("ONE");
  w.str_begin("CELL");
  w.rect(1, 0, 0, 0, 10, 10);
  w.endstr();
  w.str_begin("X\nD: 1 0 9");
  w.endstr();
  w.endlib();
  w.pad2048();
  w.save(dir.file("one.sf"));
  ASSERT_EQ(gdsin(dir, opts({"one.sf", "-D"})).exit_code, 0);
  std::string ali = dir.read("ONE.ALI");
  EXPECT_TRUE(has(ali, "!       X\\012D:\\ 1\\ 0\\ 9\n")) << ali;
  EXPECT_FALSE(has(ali, "\nD: 1 0 9")) << ali;
}
