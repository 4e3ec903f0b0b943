// The display drawn by whole sessions run in this process: cells written
// through the codec, commands typed, and the window's picture read back
// dot by dot.  DIV=1 and VIEW SCALE=1 CENTER 320,-240 make a stored
// coordinate (x, y) the dot in column x, row y of the 640 by 480 window.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "editor/database/tests/session_runner.h"
#include "editor/command/dispatch.h"
#include "editor/command/display_hooks.h"
#include "editor/command/hooks.h"
#include "editor/command/mcad.h"
#include "editor/command/session.h"
#include "editor/database/layers.h"
#include "editor/database/database.h"
#include "editor/database/geometry.h"
#include "editor/database/store.h"
#include "editor/ui/bitimage.h"
#include "editor/ui/display.h"
#include "editor/ui/draw.h"
#include "editor/ui/grid.h"
#include "editor/ui/palette.h"
#include "editor/ui/text.h"
#include "editor/ui/digitise.h"
#include "editor/ui/input.h"
#include "editor/ui/rubber.h"
#include "editor/ui/snap.h"
#include "editor/ui/debuglog.h"
#include "editor/ui/view.h"
#include "formats/cellfile.h"
#include "formats/stipfile.h"
#include "platform/program.h"
#include "platform/ui/console.h"
#include "platform/ui/ui.h"
#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
namespace cf = formats::cellfile;
using editor_test::box;
using editor_test::place;
using namespace editor::ui;
using editor::Point;

// Queues a mouse message at dot (x, y) for the editor's window, as the
// window system would.
void post_mouse(unsigned msg, int x, int y, unsigned keys = 0) {
  platform::ui::post_message(blink.window, msg, keys, mouse_position(x, y));
}
// A left click at dot (x, y).
void post_click(int x, int y) {
  post_mouse(kLeftDown, x, y);
  post_mouse(kLeftUp, x, y);
}
// A wire digitised from dot (200, 300) to (400, 300) with moves between the
// clicks, ended by a right click; the pointer may leave the end point first.
void post_wire_200_to_400(bool move_off_before_ending) {
  post_click(200, 300);
  for (int x = 220; x < 400; x += 40) post_mouse(kMouseMove, x, 300);
  post_click(400, 300);
  if (move_off_before_ending) post_mouse(kMouseMove, 400, 350);
  post_mouse(kRightDown, 400, 300);
  post_mouse(kRightUp, 400, 300);
}

enum { kBlack = 0, kWhite = 1, kYellow = 2, kGreen = 3, kRed = 4, kCyan = 5, kBlue = 6, kMagenta = 7 };

cf::Component vertices(int type, int layer, int32_t half, std::vector<editor::db::Pt> pts) {
  cf::Component c;
  c.type = uint8_t(type);
  c.layer = uint8_t(layer);
  c.half_width = half;
  editor::db::build_vertex_record(c, pts, {}, {});
  if (type == cf::kWire) editor::db::wire_box(c);
  return c;
}

struct Display : ::testing::Test {
  e2e::TempDir t;
  std::string transcript;
  // What ROTATE does in these sessions (no command of the display uses it).
  std::function<void()> probe;
  // What the user does while a command waits for the mouse: the messages
  // it posts are there when the command digitises.
  std::function<void()> user;
  std::function<int(int, std::vector<Point>&, int, int32_t)> digitise;

  void SetUp() override {
    fs::create_directories(t.file("home/AUXIL"));
    editor::db::install_database();
    install_display();
    digitise = editor::display_hooks.digitise;
    editor::display_hooks.digitise = [this](int kind, std::vector<Point>& pts, int layer, int32_t extra) {
      if (user) user();
      return digitise(kind, pts, layer, extra);
    };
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
    editor::display_hooks.digitise = digitise;
    platform::ui::reset();
    platform::ui::set_backend(nullptr);
    editor::db::release_store();
  }
  void cell(const std::string& name, std::vector<cf::Component> comps, std::vector<std::string> subs = {}) {
    ASSERT_TRUE(editor_test::write_cell(t, name, std::move(comps), std::move(subs), 1));
  }
  // Runs a session on TOP with the view described above; the commands
  // follow, then QUIT.
  int run(std::vector<std::string> lines) {
    lines.insert(lines.begin(), "VIEW SCALE=1 CENTER 320,-240");
    lines.push_back("QUIT YES");
    return editor_test::run_session(t, std::move(lines), {"tavo32", "TOP", "QDIV=1"}, transcript);
  }
  // The colours of a row of dots from x0 to x1, as a string of hex digits.
  static std::string row(int y, int x0, int x1) {
    std::string s;
    for (int x = x0; x <= x1; ++x) s.push_back("0123456789ABCDEF"[screen_colour(x, y) & 15]);
    return s;
  }
  static std::string column(int x, int y0, int y1) {
    std::string s;
    for (int y = y0; y <= y1; ++y) s.push_back("0123456789ABCDEF"[screen_colour(x, y) & 15]);
    return s;
  }
  // Keeps the picture for a look when a test fails.
  void dump(const std::string& name) {
    std::ofstream(t.file(name + ".ppm"), std::ios::binary) << screen_ppm();
    if (const char* d = std::getenv("TAVO_DISPLAY_DUMPS")) std::ofstream(std::string(d) + "/" + name + ".ppm", std::ios::binary) << screen_ppm();
  }
};

TEST_F(Display, TheViewPutsStoredUnitsOnDots) {
  cell("TOP", {box(1, 100, 100, 200, 150)});
  ASSERT_EQ(run({}), 0) << transcript;
  EXPECT_EQ(bip.width, kWindowWidth);
  EXPECT_EQ(bip.height, kWindowHeight);
  EXPECT_EQ(view.box[0], 0);
  EXPECT_EQ(view.box[1], 0);
  EXPECT_EQ(view.box[2], 640);
  EXPECT_EQ(view.box[3], 480);
  EXPECT_EQ(editor::db::kview.view_scale, 1 << 28);
}

TEST_F(Display, ASolidBoxFillsItsDotsAndNothingElse) {
  cell("TOP", {box(1, 100, 100, 200, 150)});
  ASSERT_EQ(run({}), 0) << transcript;
  dump("box");
  EXPECT_EQ(row(120, 98, 102), "00222");
  EXPECT_EQ(row(120, 198, 202), "22200");
  EXPECT_EQ(column(150, 98, 102), "00222");
  EXPECT_EQ(column(150, 148, 152), "22200");
}

TEST_F(Display, AnAddedBoxIsDrawnWhenTheCommandEnds) {
  cell("TOP", {box(1, 100, 100, 200, 150)});
  std::vector<int> seen;
  probe = [&] { seen.push_back(screen_colour(350, 320)); };
  // User units: y up, so the box covers rows 300 to 340.
  ASSERT_EQ(run({"ROTATE", "ADD BOX LAYER 1 AT 300,-340 400,-300", "ROTATE"}), 0) << transcript;
  EXPECT_EQ(seen, (std::vector<int>{kBlack, kYellow})) << transcript;
}

TEST_F(Display, AnOutlineLayerDrawsOnlyTheSidesAndFillOffHalfTonesThem) {
  cell("TOP", {box(1, 100, 100, 200, 150)});
  ASSERT_EQ(run({"LAYERS 1 PATTERN=0"}), 0) << transcript;
  EXPECT_EQ(row(120, 99, 102), "0200");
  EXPECT_EQ(row(100, 99, 103), "02222");
  EXPECT_EQ(screen_colour(150, 125), kBlack);
  // FILL OFF from MIXED ON gives MIXED OFF: a solid layer keeps only its
  // outline, drawn half-tone (every second dot of a side).
  ASSERT_EQ(run({"FILL OFF"}), 0) << transcript;
  EXPECT_EQ(pal.fill_mode, kFillMixedOff);
  EXPECT_EQ(screen_colour(150, 125), kBlack);
  EXPECT_EQ(row(100, 100, 107), "20202020");
}

// BLANK hides components and PROTECT only guards them: a blanked box is
// gone from the picture, a protected one stays, and UNBLANK brings the
// first back.
TEST_F(Display, BlankedComponentsAreHiddenAndProtectedOnesShown) {
  cell("TOP", {box(1, 100, 100, 200, 150), box(2, 300, 100, 400, 150)});
  std::vector<int> seen;
  probe = [&] {
    seen.push_back(screen_colour(150, 125));
    seen.push_back(screen_colour(350, 125));
  };
  ASSERT_EQ(run({"LAYERS 2 BLUE", "SELECT LAYERS 1 COMPONENTS ALL", "BLANK SELECT", "SELECT LAYERS 2 COMPONENTS ALL",
                 "PROTECT SELECT", "UNSELECT ALL", "ROTATE", "UNBLANK LAYERS 1", "UNBLANK ALL", "ROTATE"}),
            0)
      << transcript;
  ASSERT_EQ(seen.size(), 4u) << transcript;
  EXPECT_EQ(seen[0], kBlack) << transcript;
  EXPECT_EQ(seen[1], kBlue) << transcript;
  EXPECT_EQ(seen[2], kYellow) << transcript;
  EXPECT_EQ(seen[3], kBlue) << transcript;
}

// UNDO right after a settings command takes back the setting, not the edit
// before it: the box added first stays, the value is what it was.
TEST_F(Display, UndoAfterASettingRestoresTheSetting) {
  struct Case {
    const char* command;
    std::function<int()> value;
  };
  const Case cases[] = {
      {"LAYERS 1 BLUE", [] { return int(editor::db::lt.layers[1].colour); }},
      {"COLOR 8 PALETTE=(10,10,10)", [] { return int(pal.colours[8].r); }},
      {"FILL OFF", [] { return int(pal.fill_mode); }},
      {"OUTLINE DEPTH=3", [] { return int(pal.outline_depth); }},
      {"ARRAY DRAW_MODE=FULL", [] { return ds.array_draw_mode; }},
      {"GRID 2 OFF", [] { return int(grid.grids[1].on); }},
      {"TEXT LOWER_CASE=ENABLED", [] { return int(text_settings.lower_case); }},
      {"DISPLAY CELL_LABELS=OFF", [] { return int(ds.cell_labels); }},
      {"KEEP_LIBRARY_CELLS ON", [] { return editor::session.keep_library_cells; }},
  };
  cell("TOP", {box(1, 100, 100, 200, 150)});
  for (const Case& c : cases) {
    int before = -1, after = -1, undone = -1;
    probe = [&] { (before < 0 ? before : after) = c.value(); };
    ASSERT_EQ(run({"ADD BOX LAYER 1 AT 10,-10 20,-20", "ROTATE", c.command, "ROTATE", "UNDO"}), 0) << transcript;
    undone = c.value();
    EXPECT_NE(after, before) << c.command << " changed nothing";
    EXPECT_EQ(undone, before) << c.command << "\n" << transcript;
    EXPECT_EQ(screen_colour(15, 15), kYellow) << c.command << ": the added box was taken back";
    EXPECT_EQ(transcript.find("Cannot undo"), std::string::npos) << c.command;
  }
}

TEST_F(Display, AWholeViewBoxFillsTheWindow) {
  cell("TOP", {box(1, -1000, -1000, 5000, 5000)});
  ASSERT_EQ(run({}), 0) << transcript;
  EXPECT_EQ(screen_colour(5, 5), kYellow);
  EXPECT_EQ(screen_colour(639, 479), kYellow);
}

TEST_F(Display, PolygonsFillByTheWindingRule) {
  // A right triangle with its right angle at (100, 300); and a figure eight
  // made of two squares touching at a corner, drawn as one outline.
  cell("TOP", {vertices(cf::kPolygon, 1, 0, {{100, 100}, {100, 300}, {300, 300}, {100, 100}}),
               vertices(cf::kPolygon, 2, 0,
                        {{400, 100}, {450, 100}, {450, 150}, {500, 150}, {500, 200}, {450, 200}, {450, 150},
                         {400, 150}, {400, 100}})});
  ASSERT_EQ(run({"LAYERS 2 BLUE"}), 0) << transcript;
  dump("poly");
  EXPECT_EQ(screen_colour(150, 250), kYellow);  // inside
  EXPECT_EQ(screen_colour(250, 150), kBlack);   // beyond the hypotenuse
  EXPECT_EQ(screen_colour(200, 200), kYellow);  // on the diagonal
  EXPECT_EQ(screen_colour(199, 200), kYellow);
  EXPECT_EQ(screen_colour(201, 200), kBlack);
  EXPECT_EQ(screen_colour(190, 150), kBlack);
  EXPECT_EQ(screen_colour(425, 125), kBlue);
  EXPECT_EQ(screen_colour(475, 175), kBlue);
  EXPECT_EQ(screen_colour(475, 125), kBlack);
  EXPECT_EQ(screen_colour(425, 175), kBlack);
}

TEST_F(Display, WiresAreFilledOutlinesOrCentreLines) {
  // A thick bent wire, and a wire a quarter of a dot wide that shows as its
  // centre line only.
  cell("TOP", {vertices(cf::kWire, 1, 10, {{100, 100}, {300, 100}, {300, 300}}),
               vertices(cf::kWire, 1, 0, {{400, 100}, {500, 200}})});
  ASSERT_EQ(run({"VIEW SCALE=1 CENTER 320,-240"}), 0) << transcript;
  dump("wire");
  EXPECT_EQ(column(200, 88, 112), "0022222222222222222222200");
  EXPECT_EQ(row(200, 288, 312), "0022222222222222222222200");
  EXPECT_EQ(screen_colour(200, 150), kBlack);
  EXPECT_EQ(row(150, 448, 452), "00200");
}

TEST_F(Display, PlacedCellsAreDrawnTurnedAndMovedToTheirDepth) {
  // SUB holds a box 0..50 by 0..20 (stored units); TOP places it at (100,
  // 100) unturned and at (300, 100) turned a quarter (x, y) -> (y, -x).
  cell("SUB", {box(1, 0, 0, 50, 20)});
  cell("TOP", {place(1, 0, 100, 100), place(1, 1, 300, 100)}, {"SUB"});
  ASSERT_EQ(run({}), 0) << transcript;
  dump("cells");
  EXPECT_EQ(screen_colour(125, 110), kYellow);
  EXPECT_EQ(screen_colour(125, 125), kBlack);
  // The turned copy covers x 300..320 and y 50..100.
  int32_t turned = 0;
  for (int y = 40; y < 110; ++y)
    for (int x = 290; x < 340; ++x) turned += screen_colour(x, y) == kYellow;
  EXPECT_EQ(turned, 21 * 51);
  // At display depth 0 only the frames of the placed cells show: the frame
  // is drawn in the frame bit, which alone shows as a checkerboard.
  ASSERT_EQ(run({"DISPLAY CELL_DEPTH=0"}), 0) << transcript;
  EXPECT_EQ(screen_colour(125, 110), kBlack);
  int frame = 0;
  for (int x = 100; x <= 150; ++x) frame += screen_colour(x, 100) == kWhite;
  EXPECT_GT(frame, 10);
}

// The start options DEPTH=n and LIMIT=ON take effect: the placed cell's
// contents are not drawn at depth 0, and the view limit starts on.
TEST_F(Display, StartOptionsDepthAndLimitTakeEffect) {
  cell("SUB", {box(1, 0, 0, 50, 20)});
  cell("TOP", {place(1, 0, 100, 100)}, {"SUB"});
  ASSERT_EQ(editor_test::run_session(t, {"VIEW SCALE=1 CENTER 320,-240", "QUIT YES"},
                                     {"tavo32", "TOP", "QDIV=1", "DEPTH=0", "LIMIT=ON"}, transcript),
            0)
      << transcript;
  EXPECT_EQ(screen_colour(125, 110), kBlack) << transcript;
  EXPECT_EQ(ds.display_cell_depth, 0);
  EXPECT_TRUE(view.limit_on);
  ASSERT_EQ(editor_test::run_session(t, {"VIEW SCALE=1 CENTER 320,-240", "QUIT YES"},
                                     {"tavo32", "TOP", "QDIV=1", "DEPTH=5"}, transcript),
            0)
      << transcript;
  EXPECT_EQ(screen_colour(125, 110), kYellow) << transcript;
  EXPECT_FALSE(view.limit_on);
}

TEST_F(Display, EqualLevelsDitherAndAHigherLevelWins) {
  cell("TOP", {box(1, 100, 100, 200, 200), box(2, 150, 100, 250, 200)});
  ASSERT_EQ(run({"LAYERS 2 BLUE"}), 0) << transcript;
  int yellow = 0, blue = 0;
  for (int x = 160; x < 190; ++x) {
    yellow += screen_colour(x, 150) == kYellow;
    blue += screen_colour(x, 150) == kBlue;
  }
  EXPECT_EQ(yellow + blue, 30);
  EXPECT_GT(yellow, 5);
  EXPECT_GT(blue, 5);
  ASSERT_EQ(run({"LAYERS 2 BLUE", "COLOR BLUE LEVEL=9"}), 0) << transcript;
  EXPECT_EQ(row(150, 160, 164), "66666");
  EXPECT_EQ(row(150, 120, 124), "22222");
}

TEST_F(Display, TheTranslationTableFollowsTheLevels) {
  reset_palette();
  make_image_trans_table();
  const uint8_t* t = palette_trans_table();
  auto at = [&](int p, int j) { return t[size_t(p) * 65536 + size_t(j)]; };
  // The frame bit alone: a checkerboard of white and black.
  EXPECT_EQ(at(0, 2), 0);
  EXPECT_EQ(at(1, 2), 1);
  // The highlight bit wins over everything.
  EXPECT_EQ(at(5, 1 | 4 | 0x100), 1);
  // Five equally ranked colours show white.
  EXPECT_EQ(at(3, (1 << 2) | (1 << 3) | (1 << 4) | (1 << 5) | (1 << 6)), 1);
  // Two colours in MIXED ON alternate dot by dot; in MIXED OFF in runs of 3.
  int j = (1 << 2) | (1 << 6);
  EXPECT_EQ(at(0, j), 2);
  EXPECT_EQ(at(1, j), 6);
  pal.fill_mode = kFillMixedOff;
  make_image_trans_table();
  std::string runs;
  for (int p = 0; p < 12; ++p) runs.push_back(char('0' + at(p, j)));
  EXPECT_EQ(runs, "222666222666");
  // All six colour bits of plane 0 are white (level 16).
  EXPECT_EQ(at(7, 0xfc), 1);
}

TEST_F(Display, ColourAndFillCommandsCheckTheirArguments) {
  cell("TOP", {box(1, 100, 100, 200, 150)});
  ASSERT_EQ(run({"COLOR WHITE LEVEL=15", "COLOR 3 NAME=LIME", "COLOR 9 NAME=RUST PALETTE=40,20,10",
                 "COLOR RUST ONE_DOT=9", "FILL MIXED", "FILL", "FILL BANANA"}),
            0)
      << transcript;
  EXPECT_NE(transcript.find("Priority level for WHITE must be 16"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("Cannot rename colors [0:7]"), std::string::npos);
  EXPECT_NE(transcript.find("Color 9=RUST -- Only colors in the range [0:7] allowed"), std::string::npos);
  EXPECT_NE(transcript.find("Unrecognizable keyword"), std::string::npos);
  EXPECT_STREQ(pal.colours[9].name, "RUST");
  EXPECT_EQ(pal.colours[9].r, 40);
  // FILL MIXED from MIXED ON stays MIXED ON; FILL alone toggles to MIXED OFF.
  EXPECT_EQ(pal.fill_mode, kFillMixedOff);
}

TEST_F(Display, ViewCommandsMoveZoomAndRemember) {
  cell("TOP", {box(1, 100, 100, 200, 150)});
  ASSERT_EQ(run({"VIEW WINDOW 5", "VIEW SAVE 2", "VIEW IN 0.5", "VIEW SCALE=100", "VIEW WINDOW 2",
                 "VIEW LIMIT LAYERS 300"}),
            0)
      << transcript;
  EXPECT_NE(transcript.find("Window uninitialized"), std::string::npos) << transcript;
  // Window 2 holds the starting view again.
  EXPECT_EQ(view.box[0], 0);
  EXPECT_EQ(view.box[2], 640);
  ASSERT_EQ(run({"VIEW IN 0.5"}), 0) << transcript;
  EXPECT_DOUBLE_EQ(view.cur.scale, 1.5);
  // The window stays four resolution steps wide: 640 dots over 4 x 50 units.
  ASSERT_EQ(run({"VIEW SCALE=100"}), 0) << transcript;
  EXPECT_NEAR(view.cur.scale, 640 * 0.25 / 50, 1e-8);
  ASSERT_EQ(run({"RESOLUTION 0.001", "VIEW SCALE=100"}), 0) << transcript;
  EXPECT_DOUBLE_EQ(view.cur.scale, 4.0);
  ASSERT_EQ(run({"VIEW SCALE=0"}), 0) << transcript;
  EXPECT_DOUBLE_EQ(view.cur.scale, 479.0 / 500000000.0 * 0 + double(editor::db::kview.view_scale) / (1 << 28));
  EXPECT_GE(view.cur.scale, 479.0 / 500000000.0 * 0.99);
  // A centre beyond the limits is pulled back inside them.
  ASSERT_EQ(run({"VIEW CENTER 249999990,0"}), 0) << transcript;
  EXPECT_EQ(view.box[2], editor::db::kDrawingLimit);
  ASSERT_EQ(run({"VIEW ALL"}), 0) << transcript;
  EXPECT_LE(view.box[0], 100);
  EXPECT_GE(view.box[2], 200);
}

TEST_F(Display, ArraysDrawAllTheirElementsOrOnlyTheBorder) {
  cell("SUB", {box(1, 0, 0, 10, 10)});
  cf::Component arr;
  arr.type = cf::kArray;
  arr.cell = 1;
  arr.columns = 4;
  arr.rows = 3;
  arr.x = 100;
  arr.y = 100;
  arr.span_x = 200;  // elements every 50 dots
  arr.span_y = 150;
  cell("TOP", {arr}, {"SUB"});
  ASSERT_EQ(run({"ARRAY DRAW_MODE=FULL"}), 0) << transcript;
  dump("array");
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(screen_colour(105 + 50 * i, 105 + 50 * j), kYellow) << i << "," << j;
  // SIDES: the inner elements are left out.
  ASSERT_EQ(run({"ARRAY DRAW_MODE=SIDES"}), 0) << transcript;
  EXPECT_EQ(screen_colour(155, 155), kBlack);
  EXPECT_EQ(screen_colour(105, 155), kYellow);
  EXPECT_EQ(screen_colour(155, 105), kYellow);
  ASSERT_EQ(run({"ARRAY DRAW_MODE=BLANK", "ARRAY DRAW_MODE=NONE"}), 0) << transcript;
  EXPECT_EQ(screen_colour(105, 105), kBlack);
  EXPECT_NE(transcript.find("Expected FULL, SIDES or BLANK keyword"), std::string::npos);
}

TEST_F(Display, GridsShowTheFirstGridThatIsSevenDotsApart) {
  cell("TOP", {box(1, 100, 100, 200, 150)});
  // Grid 1 every 5 units (5 dots) is too fine: grid 2 (25) is shown.
  ASSERT_EQ(run({"GRID 1 STEP=5", "GRID 2 COLOR=GREEN"}), 0) << transcript;
  EXPECT_EQ(grid.first, 1);
  EXPECT_EQ(screen_colour(25, 25), kGreen);
  EXPECT_EQ(screen_colour(30, 30), kBlack);
  // Grid dots hide the layer under them.
  EXPECT_EQ(screen_colour(150, 125), kGreen);
  EXPECT_EQ(screen_colour(125, 125), kWhite);  // grid 3 (every 125) is drawn over grid 2
  EXPECT_EQ(screen_colour(151, 125), kYellow);
  ASSERT_EQ(run({"GRID 1 BLACK", "GRID 1 PINK"}), 0) << transcript;
  EXPECT_NE(transcript.find("Cannot set COLOR=0"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("Unrecognizable keyword or color name"), std::string::npos);
}

TEST_F(Display, StipplePatternsComeFromTheStippleFile) {
  namespace sf = formats::stipfile;
  sf::StippleFile f;
  // Pattern 2: every fourth dot of every second row.
  f.compiled[2] = true;
  for (int r = 0; r < 24; r += 2)
    for (int c = 0; c < 24; c += 4) f.tiles[2].set(r, c);
  std::vector<uint8_t> bytes = sf::encode_stipple_file(f);
  std::ofstream(t.file("DOTS.STI"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::vector<uint8_t> many = bytes;
  many[12] = 102;  // the table count
  std::ofstream(t.file("MANY.STI"), std::ios::binary).write(reinterpret_cast<const char*>(many.data()), std::streamsize(many.size()));
  std::ofstream(t.file("JUNK.STI")) << "not a stipple file at all, but long enough to have a header";
  cell("TOP", {box(1, 100, 100, 200, 150)});
  ASSERT_EQ(run({"PATTERN MANY", "PATTERN JUNK", "PATTERN DOTS", "LAYERS 1 PATTERN=2"}), 0) << transcript;
  EXPECT_NE(transcript.find("Stipple file contains too many (102) patterns."), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("is not a stipple file"), std::string::npos);
  dump("stipple");
  // Inside: rows 120 and 122 (even phases) carry every fourth dot.
  EXPECT_EQ(row(120, 120, 127), "20002000");
  EXPECT_EQ(row(121, 120, 127), "00000000");
  // The sides are drawn.
  EXPECT_EQ(screen_colour(100, 121), kYellow);
  // The stipple file is kept with the cell; the next start loads it, and
  // once it is gone says so and waits, with the built-in patterns.
  ASSERT_EQ(editor_test::run_session(t, {"PATTERN DOTS", "EXIT"}, {"tavo32", "TOP", "QDIV=1"}, transcript), 0)
      << transcript;
  ASSERT_EQ(editor_test::run_session(t, {"", "QUIT YES"}, {"tavo32", "TOP", "QDIV=1"}, transcript), 0) << transcript;
  EXPECT_EQ(transcript.find("WARNING"), std::string::npos) << transcript;
  fs::remove(t.file("DOTS.STI"));
  ASSERT_EQ(editor_test::run_session(t, {"", "QUIT YES"}, {"tavo32", "TOP", "QDIV=1"}, transcript), 0) << transcript;
  EXPECT_NE(transcript.find("! WARNING: Could not load stipple file DOTS.STI\n"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("! Loading stipple file DOTS.STI\n"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("Press <Enter> or <Left & Right> mouse buttons to continue."), std::string::npos)
      << transcript;
}

TEST_F(Display, RedrawAndOutlineDepthJournalTheirForms) {
  cell("TOP", {box(1, 100, 100, 200, 150)});
  ASSERT_EQ(run({"REDRAW", "OUTLINE DEPTH 3", "OUTLINE 101"}), 0) << transcript;
  EXPECT_EQ(pal.outline_depth, 3);
  EXPECT_EQ(screen_colour(150, 125), kYellow);
}

// Editing a placed cell in place: its other placement shows the cell as
// edited, without fill while FILL is MIXED ON, and each refresh level draws
// its share again: 2 the selected records into the placements, 3 all
// records into them, 4 the edited cell too, 7 the parent as well.
TEST_F(Display, EditInPlaceLevelsDrawTheCellIntoItsPlacements) {
  cell("SUB", {box(1, 0, 0, 40, 40)});
  cell("TOP", {place(1, 0, 100, 100), place(1, 0, 300, 100), box(3, 200, 300, 260, 340)}, {"SUB"});
  // The dots of the layer's colour (yellow) in a window 61 by 41 dots.
  auto lit = [](int x0, int y0) {
    int n = 0;
    for (int y = y0; y <= y0 + 40; ++y)
      for (int x = x0; x <= x0 + 60; ++x) n += screen_colour(x, y) == kYellow;
    return n;
  };
  struct Seen {
    int edited, other, parent;
  };
  std::vector<Seen> seen;
  auto look = [&] { seen.push_back({lit(100, 100), lit(300, 100), lit(200, 300)}); };
  auto level = [&](int l) {
    clear_bip(0);
    bip.redraw_level = 0;
    eip_draw(l);
    b_translate_image(0, 0, bip.width, bip.height);
    look();
  };
  int probes = 0;
  probe = [&] {
    ++probes;
    if (probes == 1) {
      look();
      level(2);  // nothing selected
    } else if (probes == 2) {
      for (int l : {2, 4, 3, 7}) level(l);
    } else {
      look();
    }
  };
  ASSERT_EQ(run({"PEDIT NEAR 100 -110", "ROTATE", "SELECT ALL", "ROTATE", "UNSELECT ALL", "FILL ALL ON", "ROTATE", "QUIT YES"}),
            0)
      << transcript;
  dump("edit_in_place");
  ASSERT_EQ(seen.size(), 7u) << transcript;
  const int solid = 41 * 41, parent = 61 * 41;
  // MIXED ON: the edited cell filled, its other placement drawn without
  // fill, the parent's box filled.
  EXPECT_EQ(seen[0].edited, solid);
  EXPECT_GT(seen[0].other, 0);
  EXPECT_LT(seen[0].other, solid / 2);
  EXPECT_EQ(seen[0].parent, parent);
  struct Want {
    int level;
    bool edited, other, parent;
  };
  const Want want[] = {{2, false, false, false}, {2, false, true, false}, {4, true, true, false},
                       {3, false, true, false}, {7, true, true, true}};
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE("level " + std::to_string(want[i].level) + ", look " + std::to_string(i + 1));
    EXPECT_EQ(seen[i + 1].edited > 0, want[i].edited);
    EXPECT_EQ(seen[i + 1].other > 0, want[i].other);
    if (want[i].other) {
      EXPECT_LT(seen[i + 1].other, solid / 2);
    }
    EXPECT_EQ(seen[i + 1].parent > 0, want[i].parent);
  }
  // ALL ON: the placement is filled like the cell.
  EXPECT_EQ(seen[6].edited, solid);
  EXPECT_EQ(seen[6].other, solid);
  // A level outside 2..7 is a program trap.
  EXPECT_THROW(eip_draw(8), platform::ProgramExit);
}

TEST(StrokeFont, GlyphsFollowTheStrokeEncoding) {
  EXPECT_EQ(glyph_strokes('L'), (std::vector<uint8_t>{161, 168, 236, 0}));
  EXPECT_EQ(glyph_strokes('.'), (std::vector<uint8_t>{65, 32, 44, 40, 36, 0}));
  EXPECT_EQ(glyph_strokes('A'), (std::vector<uint8_t>{156, 94, 82, 148, 125, 168, 0}));
  EXPECT_TRUE(glyph_strokes(' ').empty() || glyph_strokes(' ')[0] == 0);
  EXPECT_TRUE(glyph_strokes(200).empty());
  // Every printable character has a glyph, and no stroke runs off the
  // character cell (x 0..10, y -4..16).
  for (int ch = 33; ch < 127; ++ch) {
    const std::vector<uint8_t>& g = glyph_strokes(ch);
    ASSERT_FALSE(g.empty()) << char(ch);
    int x = 0, y = 0;
    static const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    for (uint8_t b : g) {
      if (!b) break;
      int len = b >> 4 ? b >> 4 : 16;
      x += dx[(b >> 1) & 7] * len;
      y += dy[(b >> 1) & 7] * len;
      EXPECT_TRUE(x >= 0 && x <= 10 && y >= -16 && y <= 4) << char(ch);
    }
  }
}

TEST_F(Display, TextsAreDrawnWithTheStrokeFont) {
  // "L" 40 units (dots) high in a box from (100, 100) to (160, 140): its
  // baseline lies 16 glyph units (35 dots) below the top, its stem 2 units
  // in, 14 units high, its foot 10 units long.
  cf::Component text;
  text.type = cf::kText;
  text.layer = 1;
  text.text = "L";
  text.text_size = 40;
  text.box[0] = 100;
  text.box[1] = 100;
  text.box[2] = 160;
  text.box[3] = 140;
  cf::Component turned = text;
  turned.kind = 2;  // upside down: shown as orientation 0 with two orientations
  turned.box[0] = 300;
  turned.box[2] = 360;
  cell("TOP", {text, turned});
  ASSERT_EQ(run({}), 0) << transcript;
  dump("text");
  // With FILL MIXED ON texts are white.
  EXPECT_EQ(screen_colour(104, 120), kWhite);
  EXPECT_EQ(screen_colour(104, 135), kWhite);
  EXPECT_EQ(screen_colour(115, 135), kWhite);
  EXPECT_EQ(screen_colour(115, 120), kBlack);
  EXPECT_EQ(screen_colour(104, 100), kBlack);
  EXPECT_EQ(screen_colour(304, 120), kWhite);
  // With FILL OFF in their layer's colour; eight orientations turn the
  // second one upside down.
  ASSERT_EQ(run({"FILL OFF", "TEXT ORIENTATIONS=8"}), 0) << transcript;
  dump("text8");
  EXPECT_EQ(screen_colour(104, 120), kYellow);
  EXPECT_EQ(screen_colour(304, 120), kBlack);
  EXPECT_EQ(screen_colour(356, 110), kYellow);
  ASSERT_EQ(run({"TEXT ORIENTATIONS=3"}), 0) << transcript;
  EXPECT_NE(transcript.find("Expected number of displayable text orientations (2, 4 or 8)"), std::string::npos);
}

TEST_F(Display, TestWritesDiagnosticsToTheDebugLog) {
  cell("SUB", {box(1, 0, 0, 50, 20)});
  cell("TOP", {place(1, 0, 100, 100)}, {"SUB"});
  // Without TAVO$DEBUG nothing is written.
  ASSERT_EQ(run({"TEST SIZE"}), 0) << transcript;
  EXPECT_FALSE(fs::exists(t.file("tavo.dbg")));
  ::setenv("TAVO$DEBUG", "1", 1);
  int code = run({"TEST SIZE", "TEST OTHER SUB", "TEST TRACE ON", "TEST PALETTE", "TEST MENU", "TEST SIZE EXTRA"});
  ::unsetenv("TAVO$DEBUG");
  ASSERT_EQ(code, 0) << transcript;
  std::ifstream f(t.file("tavo.dbg"));
  std::stringstream ss;
  ss << f.rdbuf();
  std::string log = ss.str();
  EXPECT_NE(log.find("TAVO version 4.88\n"), std::string::npos) << log;
  EXPECT_NE(log.find("FILE_FLAG=TAVO-32=54 41 56 4f 2d 33 32 00\n"), std::string::npos) << log;
  EXPECT_NE(log.find("! Sizeof:\n!        GLOBAL DATA:952\n!             RECORD:32\n"), std::string::npos) << log;
  EXPECT_NE(log.find("!       PAK_LOAD_REC:112\n"), std::string::npos);
  EXPECT_NE(log.find("cell_name=SUB  cell_no=1  placed=1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("#T.0  trace=ON\n"), std::string::npos);
  EXPECT_NE(log.find("16 Logical Palette Entries:\n"), std::string::npos);
  EXPECT_NE(log.find("#M.1 Palette_map:\n"), std::string::npos);
  EXPECT_NE(transcript.find("Unrecognizable keyword"), std::string::npos);
  EXPECT_NE(transcript.find("Expected end of command"), std::string::npos);
}

TEST(DebugLog, MessageNames) {
  EXPECT_STREQ(message_name(1029), "WM_USER+5");
  EXPECT_STREQ(message_name(4), "Unknown message[0x00000004]");
  EXPECT_STREQ(message_name(15), "WM_PAINT");
  EXPECT_STREQ(message_name(785), "WM_PALETTECHANGED");
  EXPECT_STREQ(message_name(911), "WM_PENWINLAST");
  EXPECT_STREQ(scroll_code_name(8), "SB_ENDSCROLL");
  EXPECT_STREQ(scroll_code_name(9), "Unknown message[9]");
}

TEST_F(Display, BlinkFlashesAColourAndLeavesItsOwnValue) {
  cell("TOP", {box(1, 100, 100, 200, 150)});
  ASSERT_EQ(run({"BLINK COLOR=YELLOW TIME=0", "BLINK OFF", "BLINK COLOR=YELLOW RATE=0 TIME=3"}), 0) << transcript;
  EXPECT_NE(transcript.find("BLINK OFF command to stop blinking"), std::string::npos) << transcript;
  EXPECT_EQ(pal.colours[kYellow].r, 63);
  EXPECT_EQ(pal.colours[kYellow].g, 63);
  EXPECT_EQ(pal.colours[kYellow].b, 0);
  // While it blinks the register alternates between black and its value.
  probe = [&] { blink_tick(); };
  uint8_t shown[2];
  probe = [&] { shown[blink.dark ? 0 : 1] = pal.registers[kYellow][0]; };
  ASSERT_EQ(run({"BLINK COLOR=YELLOW TIME=0", "ROTATE", "BLINK OFF", "ROTATE"}), 0) << transcript;
  EXPECT_EQ(shown[0], 0);
  EXPECT_EQ(shown[1], 63);
}

TEST_F(Display, TheWindowTitleNamesTheEditStack) {
  cell("SUB", {box(1, 0, 0, 50, 20)});
  cell("TOP", {place(1, 0, 100, 100)}, {"SUB"});
  std::vector<std::string> seen;
  probe = [&] { seen.push_back(ds.window_title); };
  ASSERT_EQ(run({"ROTATE", "EDIT CELL SUB", "ROTATE", "EXIT", "ROTATE"}), 0) << transcript;
  EXPECT_EQ(seen, (std::vector<std::string>{"TAVO - TOP", "TAVO - TOP:SUB", "TAVO - TOP"}));
}

TEST_F(Display, CoordinatesLeftOffTheLineAreDigitisedWithTheMouse) {
  cell("TOP", {box(1, 100, 100, 200, 150)});
  user = [&] {
    // A move, then a left click pressed at dot (302, 197) and released
    // elsewhere: the press counts, on the 10-unit snap grid (300, 200) in
    // stored units.
    post_mouse(kMouseMove, 10, 10);
    post_mouse(kLeftDown, 302, 197);
    post_mouse(kMouseMove, 350, 260);
    post_mouse(kLeftUp, 350, 260);
  };
  ASSERT_EQ(run({"RESOLUTION 1", "SNAP STEP=10 ANGLE=90", "VIEW CENTER"}), 0) << transcript;
  EXPECT_EQ(view.cur.x, 300);
  EXPECT_EQ(view.cur.y, 200);
  EXPECT_NE(transcript.find("VIEW CENTER (300,-200)"), std::string::npos) << transcript;
  // A box from two clicks, ordered.
  user = [&] {
    post_click(400, 300);
    post_click(200, 100);
  };
  ASSERT_EQ(run({"RESOLUTION 1", "SNAP STEP=10", "VIEW BOX"}), 0) << transcript;
  EXPECT_NE(transcript.find("VIEW BOX (200,-300) (400,-100)"), std::string::npos) << transcript;
  // The left button held while the right one goes down and up cancels.
  user = [&] {
    post_mouse(kLeftDown, 400, 300);
    post_mouse(kRightDown, 400, 300);
    post_mouse(kRightUp, 400, 300);
    post_mouse(kLeftUp, 400, 300);
  };
  ASSERT_EQ(run({"VIEW CENTER"}), 0) << transcript;
  EXPECT_NE(transcript.find("Command Cancelled"), std::string::npos) << transcript;
  // So does Ctrl with the left button.
  user = [&] {
    post_mouse(kLeftDown, 400, 300, kCtrlBit);
    post_mouse(kLeftUp, 400, 300);
  };
  ASSERT_EQ(run({"VIEW CENTER"}), 0) << transcript;
  EXPECT_NE(transcript.find("Command Cancelled"), std::string::npos) << transcript;
  // A press never released is no click.
  user = [&] { post_mouse(kLeftDown, 400, 300); };
  ASSERT_EQ(run({"VIEW CENTER"}), 0) << transcript;
  EXPECT_NE(transcript.find("Expected coordinate or end of command"), std::string::npos) << transcript;
  // Without clicks the command fails as it does in a batch run.
  user = nullptr;
  ASSERT_EQ(run({"VIEW CENTER"}), 0) << transcript;
  EXPECT_NE(transcript.find("Expected coordinate or end of command"), std::string::npos) << transcript;
}

TEST_F(Display, ThePointerPastTheEdgeOrACursorKeyPansWhileAPointIsAwaited) {
  cell("TOP", {box(1, 100, 100, 200, 150)});
  auto key = [](int vk) {
    platform::ui::post_message(blink.window, platform::ui::WM_KEYDOWN, vk, 0);
    platform::ui::post_message(blink.window, platform::ui::WM_KEYUP, vk, 0);
  };
  // ADD digitises its box from the queued messages, panning on the way.
  std::vector<double> centre_x, centre_y;
  probe = [&] {
    centre_x.push_back(view.cur.x);
    centre_y.push_back(view.cur.y);
  };
  struct Case {
    std::function<void()> moves;
    double dx, dy;  // the view centre's move: 0, or its sign
  };
  const Case cases[] = {
      {[&] { post_mouse(kMouseMove, 640 + 25, 100); }, 1, 0},  // 25 dots past the right edge: east
      {[&] { post_mouse(kMouseMove, 640 + 15, 100); }, 0, 0},  // 15 dots: inside the dead band
      {[&] { post_mouse(kMouseMove, -25, 100); }, -1, 0},      // west
      {[&] { post_mouse(kMouseMove, 100, 480 + 30); }, 0, 1},  // below: south (stored y grows down)
      {[&] { key(kKeyRight); }, 1, 0},
      {[&] { key(kKeyUp); }, 0, -1},
  };
  for (const Case& c : cases) {
    centre_x.clear();
    centre_y.clear();
    user = [&] {
      c.moves();
      post_click(100, 100);
      post_click(200, 150);
    };
    ASSERT_EQ(run({"ROTATE", "ADD BOX LAYER 1", "ROTATE"}), 0) << transcript;
    ASSERT_EQ(centre_x.size(), 2u) << transcript;
    auto sign = [](double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
    EXPECT_EQ(sign(centre_x[1] - centre_x[0]), c.dx) << transcript;
    EXPECT_EQ(sign(centre_y[1] - centre_y[0]), c.dy) << transcript;
    // The box is added all the same, and the nested pan is not journaled.
    EXPECT_NE(transcript.find("ADD BOX"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("VIEW EAST"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("error"), std::string::npos) << transcript;
  }
  // AUTOPAN OFF: the pointer past the edge pans no more.
  centre_x.clear();
  centre_y.clear();
  user = [&] {
    post_mouse(kMouseMove, 640 + 25, 100);
    post_click(100, 100);
    post_click(200, 150);
  };
  ASSERT_EQ(run({"AUTOPAN OFF", "ROTATE", "ADD BOX LAYER 1", "ROTATE"}), 0) << transcript;
  ASSERT_EQ(centre_x.size(), 2u);
  EXPECT_EQ(centre_x[0], centre_x[1]);
}

TEST_F(Display, CursorArrowAndAutopanSettingsWithTheirUndo) {
  cell("TOP", {box(1, 100, 100, 200, 150)});
  std::vector<CursorValues> seen;
  std::vector<bool> snapped;
  probe = [&] {
    seen.push_back(input.v);
    snapped.push_back(ds.cursor_snap);
  };
  ASSERT_EQ(run({"CURSOR 6", "CURSOR 3 SNAP OFF", "ROTATE", "UNDO", "ROTATE", "ARROW MODE PAN", "ROTATE",
                 "AUTOPAN PIXELS 30 SECONDS 1.5", "ROTATE", "AUTOPAN", "ROTATE", "UNDO", "ROTATE",
                 "AUTOPAN SECONDS *", "ROTATE", "AUTOPAN SIDEWAYS", "ARROW MODE DIAGONAL"}),
            0)
      << transcript;
  ASSERT_EQ(seen.size(), 7u) << transcript;
  EXPECT_NE(transcript.find("Value out of range [1:5]"), std::string::npos) << transcript;
  EXPECT_EQ(seen[0].type, 3);
  EXPECT_FALSE(snapped[0]);
  EXPECT_EQ(seen[1].type, 1);
  EXPECT_TRUE(snapped[1]);
  EXPECT_TRUE(seen[2].arrow_pan);
  EXPECT_EQ(seen[3].dead_band, 30);
  EXPECT_EQ(seen[3].wait_ms, 1500);
  EXPECT_TRUE(seen[3].autopan);
  EXPECT_FALSE(seen[4].autopan);  // toggled
  EXPECT_TRUE(seen[5].autopan);   // undone
  EXPECT_EQ(seen[6].wait_ms, 500);
  EXPECT_NE(transcript.find("CURSOR 3  SNAP=OFF"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("AUTOPAN ON  PIXELS=30  SECONDS=1.5"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("Unrecognizable keyword"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("Expected EDIT or PAN keyword"), std::string::npos) << transcript;
}

TEST_F(Display, TheRulerMeasuresBetweenTwoClicks) {
  cell("TOP", {box(1, 100, 100, 200, 150)});
  // Between commands the session takes every queued message itself, so the
  // clicks are queued and RULER run from within one command.
  probe = [&] {
    post_click(100, 100);
    post_mouse(kMouseMove, 200, 150);
    post_click(400, 500 - 100);
    exec_ruler_cmd();
  };
  ASSERT_EQ(run({"RESOLUTION 1", "SNAP STEP=10", "ROTATE"}), 0) << transcript;
  EXPECT_EQ(input.ruler[0].x, 100);
  EXPECT_EQ(input.ruler[0].y, 100);
  EXPECT_EQ(input.ruler[1].x, 400);
  EXPECT_EQ(input.ruler[1].y, 400);
  EXPECT_NE(transcript.find("Distance=424.264"), std::string::npos) << transcript;
  // With nothing to click it fails as a batch run does.
  probe = nullptr;
  ASSERT_EQ(run({"RULER"}), 0) << transcript;
  EXPECT_NE(transcript.find("Expected coordinate or end of command"), std::string::npos) << transcript;
}

TEST_F(Display, RubberBandsLieOnThePictureAndGoAwayWhenDrawnAgain) {
  cell("TOP", {box(1, 100, 100, 200, 150)});
  std::vector<std::vector<uint8_t>> pictures;
  probe = [&] {
    std::vector<uint8_t> before = bip.screen;
    // Over black, the white pen shows; over the box's colour the sum.
    sketch_box({300, 300}, {400, 350}, 0);
    EXPECT_EQ(screen_colour(350, 300), 1);
    EXPECT_EQ(screen_colour(300, 320), 1);
    EXPECT_EQ(screen_colour(350, 320), 0);  // inside: nothing for cursor type 1
    int changed_before = 0;
    for (size_t i = 0; i < before.size(); ++i) changed_before += before[i] != bip.screen[i];
    EXPECT_EQ(changed_before, 2 * 101 + 2 * 51 - 4);
    // Only the corner that moves redraws: the left and bottom sides stay.
    std::vector<uint8_t> mid = bip.screen;
    sketch_box({300, 300}, {420, 370}, 0);
    EXPECT_EQ(screen_colour(300, 320), 1);
    EXPECT_EQ(screen_colour(400, 320), 0);
    EXPECT_EQ(screen_colour(420, 320), 1);
    EXPECT_EQ(screen_colour(410, 370), 1);
    // A repaint from the raster keeps the rubber band on top.
    b_translate_image(0, 0, bip.width, bip.height);
    EXPECT_EQ(screen_colour(420, 320), 1);
    // A box of no width shows one line.
    sketch_box({300, 300}, {300, 350}, 0);
    EXPECT_EQ(screen_colour(300, 320), 1);
    EXPECT_EQ(screen_colour(420, 320), 0);
    erase_all_sketches();
    EXPECT_EQ(bip.screen, before);
    sketch_crosshair({320, 240}, 3);
    EXPECT_EQ(screen_colour(320, 10), 1);
    EXPECT_EQ(screen_colour(10, 240), 1);
    EXPECT_EQ(screen_colour(320, 240), 1);
    erase_all_sketches();
    EXPECT_EQ(bip.screen, before);
  };
  ASSERT_EQ(run({"ROTATE"}), 0) << transcript;
  // A box digitised with moves in between leaves nothing of its rubber band.
  user = [&] {
    post_click(300, 300);
    for (int x = 310; x < 400; x += 20) post_mouse(kMouseMove, x, x - 50);
    post_click(400, 350);
  };
  probe = [&] { pictures.push_back(bip.screen); };
  ASSERT_EQ(run({"RESOLUTION 1", "SNAP STEP=10", "ADD BOX LAYER 1", "ROTATE", "REDRAW", "ROTATE"}), 0) << transcript;
  ASSERT_EQ(pictures.size(), 2u) << transcript;
  EXPECT_TRUE(pictures[0] == pictures[1]);
  EXPECT_NE(pictures[0][320 * 640 + 350], 0) << "the digitised box is drawn";
  EXPECT_EQ(rubber.shown[kSketchBox].size(), 0u);
  dump("rubber");
}

TEST(Input, TheGridPointNearestThePixelCentre) {
  // Less than a unit per pixel, step 250, offset 0: the origin adds half a
  // step and half a pixel before rounding down.
  EXPECT_EQ(snap_to_grid(374 + 125 + 0.4, 250, 0), 250);
  EXPECT_EQ(snap_to_grid(376 + 125 + 0.4, 250, 0), 500);
  EXPECT_EQ(snap_to_grid(-1, 250, 0), -250);
  EXPECT_EQ(snap_to_grid(260, 250, 20), 20);
  EXPECT_EQ(snap_to_grid(-3e9, 250, 0), -250000000);
  EXPECT_EQ(snap_to_grid(-250000000, 300, 0), -249999900);
  EXPECT_EQ(arrow_str(kKeyLeft), "VIEW WEST");
  EXPECT_EQ(arrow_str(kKeyDown), "VIEW SOUTH");
}

TEST(Digitising, SegmentsFollowTheSnapAngle) {
  reset_snap();
  SnapValues v;
  v.res_x = v.res_y = 1;
  v.step_x = v.step_y = 1;
  v.angle = 90;
  set_snap_resolution(v);
  auto rule = [](int dx, int dy) {
    Point p = apply_segment_rule({0, 0}, {dx, dy});
    return std::make_pair(p.x, p.y);
  };
  EXPECT_EQ(rule(10, 7), std::make_pair(10, 0));
  EXPECT_EQ(rule(7, 10), std::make_pair(0, 10));
  EXPECT_EQ(rule(10, 10), std::make_pair(10, 0));
  v.angle = 45;
  set_snap_resolution(v);
  EXPECT_EQ(rule(10, 9), std::make_pair(10, 10));
  EXPECT_EQ(rule(10, 2), std::make_pair(10, 0));
  EXPECT_EQ(rule(-10, 9), std::make_pair(-10, 10));
  Point out;
  EXPECT_EQ(intersect_lines(out, {0, 10}, 0, {5, 0}, 2), 1);
  EXPECT_EQ(out.x, 5);
  EXPECT_EQ(out.y, 10);
  // A diagonal against the other diagonal meets only on even sums.
  EXPECT_EQ(intersect_lines(out, {0, 0}, 1, {3, 0}, 3), 0);
  EXPECT_EQ(intersect_lines(out, {0, 0}, 1, {4, 0}, 3), 1);
  EXPECT_EQ(out.x, 2);
  EXPECT_EQ(out.y, 2);
  EXPECT_EQ(intersect_lines(out, {0, 0}, 0, {5, 0}, 4), 2);
  EXPECT_EQ(intersect_lines(out, {0, 0}, 0, {5, 1}, 4), 0);
  reset_snap();
}

TEST(Kernels, AnyAngleEdgesFollowBresenhamAndStayCheapFarOut) {
  reset_display();
  resize_graphics_image(64, 48);
  // The step-by-step walk the kernel shortens: from the end with the
  // smaller x, the error from minus half the major length.
  auto walk = [](int x0, int y0, int x1, int y1) {
    std::vector<std::pair<int, int>> dots;
    if (x1 < x0) {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    int dx = x1 - x0, dy = std::abs(y1 - y0), sy = y1 >= y0 ? 1 : -1;
    bool xm = dx >= dy;
    int major = xm ? dx : dy, minor = xm ? dy : dx, err = -(major >> 1), x = x0, y = y0;
    for (int k = 0; k <= major; ++k) {
      dots.push_back({x, y});
      err += minor;
      if (xm) ++x; else y += sy;
      if (err >= 0) {
        if (xm) y += sy; else ++x;
        err -= major;
      }
    }
    return dots;
  };
  const int lines[][4] = {{2, 3, 40, 17}, {50, 5, 10, 40}, {5, 40, 9, 2}, {30, 30, 31, 31}, {7, 7, 8, 20}};
  for (const auto& l : lines) {
    asmClearBip(0);
    EdgeEntry e[2];
    e[0].code = 8;
    e[0].x0 = l[0];
    e[0].y0 = l[1];
    e[0].x1 = l[2];
    e[0].y1 = l[3];
    e[1].code = 0x80;
    asmDrawEdges(e, 0x04040404, 0);
    std::vector<std::pair<int, int>> want = walk(l[0], l[1], l[2], l[3]), got;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        if (plane0(x, y)) got.push_back({x, y});
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << l[0] << "," << l[1] << " " << l[2] << "," << l[3];
  }
  // A line two billion dots long costs only the dots on the raster.
  asmClearBip(0);
  EdgeEntry far[2];
  far[0].code = 9;
  far[0].x0 = -1000000000;
  far[0].y0 = -900000000;
  far[0].x1 = 1000000000;
  far[0].y1 = 900000000;
  far[1].code = 0x80;
  asmDrawEdges(far, 0x04040404, 0);
  // It passes the origin with slope 0.9: one dot in each column.
  int dots = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) dots += plane0(x, y) != 0;
  EXPECT_EQ(dots, 53);  // columns 0 to 52 reach rows 0 to 47
  release_bit_image();
}

// Digitising says how a polygon or a wire ends; a wire stops at 199
// segments, keeping them, and a polygon of 199 sides ends the command.
TEST_F(Display, AWireStopsAt199SegmentsAndAPolygonAt199Sides) {
  cell("TOP", {});
  std::vector<int> counts;
  auto fixture_digitise = editor::display_hooks.digitise;
  editor::display_hooks.digitise = [&](int kind, std::vector<Point>& pts, int layer, int32_t extra) {
    int n = fixture_digitise(kind, pts, layer, extra);
    counts.push_back(n);
    return n;
  };
  // A staircase of 2-dot steps from (20, 20): no segment runs along the
  // one before it.
  auto stairs = [](int clicks) {
    int x = 20, y = 20;
    for (int i = 0; i < clicks; ++i) {
      post_mouse(kMouseMove, x, y);
      post_click(x, y);
      (i % 2 ? y : x) += 2;
    }
  };
  user = [&] { stairs(200); };
  ASSERT_EQ(run({"RESOLUTION 1", "SNAP STEP=1 ANGLE=90", "ADD WIRE LAYER 1"}), 0) << transcript;
  EXPECT_NE(transcript.find("Hit RIGHT button after digitizing final vertex to signal end of command."),
            std::string::npos) << transcript;
  EXPECT_NE(transcript.find("Maximum number of segments [199] digitized\n"), std::string::npos) << transcript;
  EXPECT_EQ(counts, std::vector<int>{200});
  EXPECT_EQ(transcript.find("error"), std::string::npos) << transcript;
  EXPECT_NE(screen_colour(220, 219), 0) << "the wire is not added";
  counts.clear();
  user = [&] { stairs(201); };
  ASSERT_EQ(run({"RESOLUTION 1", "SNAP STEP=1 ANGLE=90", "ADD POLYGON LAYER 1"}), 0) << transcript;
  EXPECT_NE(transcript.find("Redigitize starting vertex to signal end of command."), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("Maximum number of sides [199] exceeded"), std::string::npos) << transcript;
  EXPECT_TRUE(counts.empty());
  EXPECT_EQ(rubber.shown[kSketchFigure].size(), 0u);
  editor::display_hooks.digitise = fixture_digitise;
}

}  // namespace

TEST_F(Display, AWideWireIsSketchedWithItsSidesAndCorners) {
  cell("TOP", {});
  std::vector<std::string> notes;
  probe = [&] {
    std::vector<uint8_t> before = bip.screen;
    auto shown = [](int x, int y) { return screen_colour(x, y) != 0; };
    struct Case {
      const char* what;
      int angle;
      std::vector<Point> points;
      int32_t half_width;
      std::vector<std::pair<int, int>> on, off;
    };
    const Case cases[] = {
        // Sides 20 away from the centre, and the octagon's right face (its
        // corners are 8 either side of the axis) around the end vertex.
        {"45 degrees", 45, {{200, 300}, {300, 300}}, 20, {{250, 280}, {250, 320}, {320, 300}, {300, 320}},
         {{250, 300}, {320, 315}}},
        // Under 90 degrees the corners are square.
        {"90 degrees", 90, {{200, 300}, {300, 300}}, 20, {{250, 280}, {320, 315}, {310, 320}}, {{250, 300}}},
        // At any angle the sides are offset square to the segment and the
        // vertices are round.
        {"any angle", 0, {{200, 200}, {300, 300}}, 20, {{264, 236}, {236, 264}, {320, 300}}, {{250, 250}, {320, 320}}},
        // A vertex circle whose square reaches past the window system's
        // coordinates is not drawn, though it would pass through (300, 240).
        {"far circle", 0, {{-32000, 240}, {-31000, 240}}, 32300, {}, {{300, 240}, {299, 240}}},
        // A wire of about a dot shows its centre line only.
        {"thin", 45, {{200, 300}, {300, 300}}, 1, {{250, 300}}, {{250, 280}, {320, 300}}},
    };
    for (const Case& c : cases) {
      snap.v.angle = c.angle;
      sketch_wire(c.points, 1, c.half_width);
      for (auto [x, y] : c.on) EXPECT_TRUE(shown(x, y)) << c.what << " " << x << "," << y;
      for (auto [x, y] : c.off) EXPECT_FALSE(shown(x, y)) << c.what << " " << x << "," << y;
      erase_all_sketches();
      EXPECT_EQ(bip.screen, before) << c.what;
    }
    snap.v.angle = 45;
  };
  ASSERT_EQ(run({"ROTATE"}), 0) << transcript;

  // ADD WIRE hands its layer and half-width to the digitising, and the
  // rubber band leaves nothing behind.
  auto fixture_digitise = editor::display_hooks.digitise;
  editor::display_hooks.digitise = [&](int kind, std::vector<Point>& pts, int layer, int32_t extra) {
    notes.push_back(std::to_string(kind) + " " + std::to_string(layer) + " " + std::to_string(extra));
    return fixture_digitise(kind, pts, layer, extra);
  };
  user = [] { post_wire_200_to_400(true); };
  std::vector<std::vector<uint8_t>> pictures;
  probe = [&] { pictures.push_back(bip.screen); };
  ASSERT_EQ(run({"RESOLUTION 1", "SNAP STEP=10", "ADD WIRE LAYER 1 WIDTH=40", "ROTATE", "REDRAW", "ROTATE", "ADD BOX LAYER 2 1,1 5,5"}), 0)
      << transcript;
  ASSERT_EQ(notes.size(), 1u) << transcript;
  EXPECT_EQ(notes[0], "3 1 20");
  EXPECT_EQ(transcript.find("error"), std::string::npos) << transcript;
  EXPECT_NE(screen_colour(300, 315), 0) << "the wire is drawn at its width";
  ASSERT_EQ(pictures.size(), 2u) << transcript;
  EXPECT_TRUE(pictures[0] == pictures[1]) << "the rubber band is gone";
  EXPECT_EQ(rubber.shown[kSketchFigure].size(), 0u);
  EXPECT_EQ(editor::display_hooks.figure_half_width, 0) << "a typed figure leaves nothing for the next";
  dump("wire");
}

// ADD CIRCLE without its centre digitises the centre with the circle
// dragged along in its layer's colour, and so do ARC, RING and SECTOR; a
// text, cell or array drags its box.  The centre is held where the whole
// figure stays inside the drawing limits, on the snap grid.
TEST_F(Display, APlacedFigureIsDraggedAlongAndHeldInsideTheLimits) {
  cell("SUB", {box(1, 0, 0, 40, 30)});
  cell("TOP", {});
  std::vector<std::string> notes;
  auto fixture_digitise = editor::display_hooks.digitise;
  editor::display_hooks.digitise = [&](int kind, std::vector<Point>& pts, int layer, int32_t extra) {
    const auto& o = editor::display_hooks.moved_outline;
    int32_t x1 = INT32_MIN;
    for (const auto& line : o)
      for (const Point& q : line) x1 = std::max(x1, q.x);
    notes.push_back(std::to_string(kind) + " " + std::to_string(layer) + " " + std::to_string(o.size()) + " " +
                    std::to_string(x1) + (extra ? " " + std::to_string(extra) : ""));
    return fixture_digitise(kind, pts, layer, extra);
  };
  // The first click at dot (300, 240); the next ones far right, past the
  // drawing limit once the view is moved there.
  int clicks = 0;
  user = [&] {
    int x = clicks++ == 0 ? 300 : 600;
    post_mouse(kMouseMove, x - 20, 240);
    post_mouse(kMouseMove, x, 240);
    post_click(x, 240);
  };
  ASSERT_EQ(run({"RESOLUTION 1", "SNAP STEP=10", "ADD CIRCLE LAYER 2 RADIUS=50 N_SIDES=8", "VIEW CENTER 249999800,-240",
                 "ADD CIRCLE LAYER 2 RADIUS=50 N_SIDES=8", "ADD ARC LAYER 3 RADIUS=50 ANGLES=0,90 WIDTH=20",
                 "ADD TEXT \"AB\" LAYER 2 SIZE=20 JUST=LB", "ADD CELL SUB"}),
            0)
      << transcript;
  EXPECT_EQ(transcript.find("extends beyond"), std::string::npos) << transcript;
  // Kind, layer, outline lines and the outline's right edge about the point.
  ASSERT_EQ(notes.size(), 5u) << transcript;
  EXPECT_EQ(notes[0], "8 2 1 50");
  EXPECT_EQ(notes[1], "8 2 1 50");
  EXPECT_EQ(notes[2], "9 3 1 50 10");
  EXPECT_EQ(notes[3].substr(0, 6), "6 0 1 ");
  EXPECT_EQ(notes[4], "5 0 1 40");
  EXPECT_NE(transcript.find("RADIUS=50 AT (300,-240)"), std::string::npos) << transcript;
  // 250,000,000 less the circle's 50, the arc's 50 and half its width, the
  // text's 31 and the cell's 40, down on the grid.
  EXPECT_NE(transcript.find("RADIUS=50 AT (249999950,-240)"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("ANGLES=0,90 AT (249999940,-240)"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("AT (249999960,-240)"), std::string::npos) << transcript;
  EXPECT_TRUE(editor::display_hooks.moved_outline.empty()) << "the outline stays for the next command";
}

TEST_F(Display, TheSpacerFollowsThePointerInItsStyle) {
  cell("TOP", {});
  probe = [&] {
    std::vector<uint8_t> before = bip.screen;
    struct Case {
      int style;
      int32_t spacing;
      bool circle, square, tick, cross;
    };
    // Around (300, 240): the circle through (321, 261), the square's side
    // through (330, 260), the tick through (300, 260), the cross's arm
    // through (345, 210).
    const Case cases[] = {
        {1, 30, true, false, false, false},
        {2, 30, true, true, false, false},
        {3, 30, true, true, true, false},
        {4, 30, true, false, true, true},
        {3, 2, false, false, false, false},  // under three dots: not shown
    };
    for (const Case& c : cases) {
      spacer.v.on = true;
      spacer.v.spacing = c.spacing;
      spacer.v.style = c.style;
      sketch_spacer({300, 240}, 1, 0);
      std::string what = "style " + std::to_string(c.style) + " spacing " + std::to_string(c.spacing);
      EXPECT_EQ(screen_colour(321, 261) != 0, c.circle) << what;
      EXPECT_EQ(screen_colour(330, 260) != 0, c.square) << what;
      EXPECT_EQ(screen_colour(300, 260) != 0, c.tick) << what;
      EXPECT_EQ(screen_colour(345, 210) != 0, c.cross) << what;
      // Moving it redraws it around the new point.
      sketch_spacer({200, 240}, 1, 0);
      EXPECT_EQ(screen_colour(221, 261) != 0, c.circle) << what;
      EXPECT_FALSE(screen_colour(321, 261) != 0) << what;
      erase_all_sketches();
      EXPECT_EQ(bip.screen, before) << what;
    }
    // The circle is round, not a polygon: every dot it changes lies within
    // half a dot (and a little for the corners of the dots) of radius 30,
    // and every point of the true circle has a dot of it within a dot.
    spacer.v.on = true;
    spacer.v.spacing = 30;
    spacer.v.style = 1;
    sketch_spacer({300, 240}, 1, 0);
    std::vector<std::pair<int, int>> dots;
    for (int y = 0; y < bip.height; ++y)
      for (int x = 0; x < bip.width; ++x)
        if (bip.screen[size_t(y) * size_t(bip.width) + size_t(x)] != before[size_t(y) * size_t(bip.width) + size_t(x)])
          dots.push_back({x, y});
    ASSERT_FALSE(dots.empty());
    int cx = 0, cy = 0;
    for (auto [x, y] : dots) cx += x, cy += y;
    cx = int(std::lround(double(cx) / double(dots.size())));
    cy = int(std::lround(double(cy) / double(dots.size())));
    for (auto [x, y] : dots) EXPECT_NEAR(std::hypot(x - cx, y - cy), 30.0, 0.6) << x << "," << y;
    for (int k = 0; k < 360; ++k) {
      double tx = cx + 30 * std::cos(k * M_PI / 180), ty = cy + 30 * std::sin(k * M_PI / 180);
      bool near = false;
      for (auto [x, y] : dots) near = near || std::hypot(x - tx, y - ty) <= 1.0;
      EXPECT_TRUE(near) << "a gap at " << k << " degrees";
    }
    // Drawn again at the same place, nothing changes; taken away, nothing
    // of it stays, where dots met between the eighths of the circle too.
    std::vector<uint8_t> once = bip.screen;
    sketch_spacer({300, 240}, 1, 0);
    EXPECT_EQ(bip.screen, once);
    erase_all_sketches();
    EXPECT_EQ(bip.screen, before);
    EXPECT_TRUE(rubber.circles[kSketchSpacer].empty());
    spacer = SpacerState{};
  };
  ASSERT_EQ(run({"ROTATE"}), 0) << transcript;

  // While a box is digitised on a layer the spacer follows the pointer and
  // goes with the figure.
  user = [] { post_wire_200_to_400(false); };
  std::vector<std::vector<uint8_t>> pictures;
  probe = [&] { pictures.push_back(bip.screen); };
  ASSERT_EQ(run({"RESOLUTION 1", "SNAP STEP=10", "SPACER 30", "ADD WIRE LAYER 1 WIDTH=20", "ROTATE", "REDRAW", "ROTATE"}), 0)
      << transcript;
  EXPECT_EQ(transcript.find("error"), std::string::npos) << transcript;
  ASSERT_EQ(pictures.size(), 2u) << transcript;
  EXPECT_TRUE(pictures[0] == pictures[1]) << "the spacer is gone";
  EXPECT_EQ(rubber.shown[kSketchSpacer].size(), 0u);

  // A polygon takes its layer along too.
  std::vector<int> layers;
  auto fixture_digitise = editor::display_hooks.digitise;
  editor::display_hooks.digitise = [&](int kind, std::vector<Point>& pts, int layer, int32_t extra) {
    layers.push_back(layer);
    return fixture_digitise(kind, pts, layer, extra);
  };
  user = [&] {
    for (auto [x, y] : {std::pair{200, 300}, {300, 300}, {300, 400}}) {
      post_mouse(kMouseMove, x, y);
      post_click(x, y);
    }
    post_mouse(kRightDown, 300, 400);
    post_mouse(kRightUp, 300, 400);
  };
  pictures.clear();
  ASSERT_EQ(run({"RESOLUTION 1", "SNAP STEP=10 ANGLE=0", "SPACER 30", "ADD POLYGON LAYER 2", "ROTATE", "REDRAW", "ROTATE"}), 0)
      << transcript;
  EXPECT_EQ(transcript.find("error"), std::string::npos) << transcript;
  EXPECT_EQ(layers, std::vector<int>{2});
  ASSERT_EQ(pictures.size(), 2u) << transcript;
  EXPECT_TRUE(pictures[0] == pictures[1]) << "the spacer is gone";
}
