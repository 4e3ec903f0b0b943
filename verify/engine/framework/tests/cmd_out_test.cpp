// The editor command-file writer and the name and coordinate formatting it
// prints with.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/tests/support.h"

namespace {

namespace rf = formats::rulefile;

// Builds one layer record from a zeroed one, so members not set here stay zero. The name is cut to
// fit its array. The editor layer list must fit editor_layers, as the loop copies every entry. An
// empty list gives a count of 0, as for GATE below.
rf::LayerId make_layer(const char* name, std::vector<int16_t> editor_layers, int error = 0) {
  rf::LayerId l{};
  std::snprintf(l.layer_name, sizeof l.layer_name, "%s", name);
  l.editor_layer_count = int16_t(editor_layers.size());
  for (size_t k = 0; k < editor_layers.size(); ++k) l.editor_layers[k] = editor_layers[k];
  l.is_error_layer = uint8_t(error);
  return l;
}

// Each test starts from a reset writer, reset rules and reset formatting, because all three keep
// global state that a previous test could have changed. Tests then set run_options themselves: an
// empty macro_prefix with obsolete_cmd set to 1 leaves out the opening macro lines, so a file can
// be compared as a whole.
class CmdOutTest : public fw_test::FrameworkTest {
 protected:
  void SetUp() override {
    fw_test::FrameworkTest::SetUp();
    engine::reset_cmd_out();
    engine::reset_loaded_rules();
    engine::reset_formatting();
    // One internal unit is a thousandth of a user unit here, so 2500 prints as 2.5 and 10000 as
    // 10. Tests that change the grid must set both values, since the scale is the inverse of ticks
    // times units per tick.
    engine::input_pass.ticks_per_unit = 1000;
    engine::input_pass.output_scale = 0.001;
    // Entry 0 is a blank that holds the place of the invalid index, so POLY is layer 1, ERR is 2
    // and GATE is 3. POLY carries an editor layer of 256 to reach the case past one byte, and GATE
    // has no editor layers.
    engine::loaded_rules.layers = {rf::LayerId{}, make_layer("POLY", {3, 256}), make_layer("ERR", {60}, 1),
                                   make_layer("GATE", {})};
    std::snprintf(engine::run_options.log_file, sizeof engine::run_options.log_file, "%s", "/x/OUT.DLO");
  }
  void TearDown() override {
    engine::reset_cmd_out();
    engine::reset_loaded_rules();
    fw_test::FrameworkTest::TearDown();
  }
  // The output is closed before the file is read, because closing is what writes the last lines,
  // such as the end of an open tag bracket. The name must be that of the file the test opened.
  std::string close_and_read(const char* name = "OUT.CMD") {
    int s = engine::get_cmd_output();
    engine::close_cmd_output(1);
    (void)s;
    return read(name);
  }
};

// The first half keeps the macro prefix and looks for the macro lines; the second empties it, sets
// obsolete_cmd and checks that none of them is left. Start text must come before everything else
// and end text after everything else, trailer included.
TEST_F(CmdOutTest, HeaderAndTrailerWithAndWithoutMacroPrefix) {
  engine::loaded_rules.drc_version = 3.57;
  engine::set_cmd_start_text("!first");
  engine::set_cmd_end_text("!last");
  engine::open_cmd_output("OUT.CMD", 0, 0);
  engine::write_cmd_trailer();
  std::string text = close_and_read();
  // Searching backwards from position 0 can only match at position 0, so this checks how the file
  // begins, not merely that the lines occur.
  EXPECT_EQ(text.rfind("!first\nLOCAL #OLD.SNAP.ANGLE = %SNAP.ANGLE\n", 0), 0u) << text;
  EXPECT_TRUE(has(text, "GLOBAL #DRC.VERSION=3.57\nGLOBAL #DRC.LOG.FILE=\"/x/OUT.DLO\"\n"));
  EXPECT_TRUE(has(text, "LOCAL #ERROR.CMD = \"GLOBAL #DRC.UNDO.ID1=%ID.MAX; RETURN\"\n"));
  EXPECT_TRUE(has(text, "   GLOBAL #DRC.FILE.TIME={FILE_TIME(%DRC.FILE)}\n}\nELSE{\n   GLOBAL #DRC.FILE=\"OUT.CMD\"\n"));
  EXPECT_TRUE(has(text, "VIEW OFF\nLOG SCREEN=OFF\n"));
  EXPECT_TRUE(has(text, "SNAP ANGLE=%OLD.SNAP.ANGLE\nSNAP STEP=%OLD.SNAP.STEP\nFINAL_MACROS:\n"));
  EXPECT_TRUE(has(text, "GLOBAL #DRC.FAILED = 0\nGLOBAL #TAVO.EXIT.ROOT=@_EXIT_TAVO.CMD\n"));
  EXPECT_TRUE(text.size() > 6 && text.substr(text.size() - 6) == "!last\n");

  // The writer is reset between the two outputs so that the start text, end text and state of the
  // first do not carry over into the second.
  engine::reset_cmd_out();
  engine::run_options.macro_prefix[0] = 0;
  engine::run_options.obsolete_cmd = 1;
  engine::open_cmd_output("PLAIN.CMD", 0, 0);
  engine::write_cmd_trailer();
  text = close_and_read("PLAIN.CMD");
  EXPECT_FALSE(has(text, "GLOBAL"));
  EXPECT_FALSE(has(text, "FINAL_MACROS"));
  EXPECT_FALSE(has(text, "SNAP"));
  EXPECT_FALSE(has(text, "VIEW"));
}

// The second argument asks for appending. A file that already has content is left as it is, so
// opening and closing adds nothing to it. A file that does not exist yet still gets the opening
// lines, although appending was asked for.
TEST_F(CmdOutTest, AppendingToAnExistingFileWritesNoOpeningLines) {
  write("OLD.CMD", "ADD BOX\n");
  engine::open_cmd_output("OLD.CMD", 1, 0);
  std::string text = close_and_read("OLD.CMD");
  EXPECT_EQ(text, "ADD BOX\n");
  engine::open_cmd_output("NEW.CMD", 1, 0);
  EXPECT_TRUE(has(close_and_read("NEW.CMD"), "SNAP ANGLE 0"));
}

// The key is layer, tag and a mode. With mode 1 the tag stands only in the bracket comment around
// the figures; with mode 2 each command carries TAG= as well. The bracket opens once for figures
// of the same layer and tag, closes when they change, and the last one closes with the file, after
// the text and comments that follow the figure.
TEST_F(CmdOutTest, FiguresBracketsAndPoints) {
  engine::run_options.obsolete_cmd = 1;
  engine::run_options.macro_prefix[0] = 0;
  engine::open_cmd_output("OUT.CMD", 0, 0);
  const int32_t square[] = {0, 0, 10000, 0, 10000, 10000, 0, 10000, 0, 0};
  // Four legs of a polygon are four points, as the closing leg is implied, so the fifth pair is
  // not printed. Four legs of a line are five points, and the line below prints the return to
  // (0,0).
  engine::write_cmd_figure(engine::kCmdPoly, {5, 7, 1}, 4, square, "t");
  engine::write_cmd_figure(engine::kCmdLine, {5, 7, 1}, 4, square, "t");
  // A figure with no legs writes nothing and does not disturb the bracket: the expected text goes
  // straight from the line to the end of tag 7.
  engine::write_cmd_figure(engine::kCmdPoly, {5, 7, 1}, 0, square, "t");
  engine::write_cmd_figure(engine::kCmdPoly, {60, 9, 2}, 3, square, "t");
  const int32_t point[] = {2500, -3000};
  engine::write_cmd_text_item(4, 3, 1.5, "VDD", point[0], point[1], "t");
  // The three comments cover the prefix rule: text that begins with ! or $ is kept as it is, other
  // text gets a ! in front, and a newline already at the end is not doubled.
  engine::write_cmd_comment("!Panel");
  engine::write_cmd_comment("Net text");
  engine::write_cmd_comment("$keep\n");
  std::string text = close_and_read();
  EXPECT_EQ(text,
            "!TAG=7, LAYER=5\n"
            "ADD POLY LAYER=5 AT (0,0)(10,0)(10,10)(0,10)\n"
            "ADD LINE LAYER=5 AT (0,0)(10,0)(10,10)(0,10)(0,0)\n"
            "!End tag 7, layer 5 output.\n"
            "!TAG=9, LAYER=60\n"
            "ADD POLY LAYER=60 TAG=9 AT (0,0)(10,0)(10,10)\n"
            "ADD TEXT \"VDD\" LAYER=4  TAG = 3  SIZE = 1.500 AT (2.5,-3)\n"
            "!Panel\n"
            "!Net text\n"
            "$keep\n"
            "!End tag 9, layer 60 output.\n");
}

// The number of decimals follows the ticks per unit. With 1000 there are three, with 1 there are
// none, and with 3, which no short decimal expresses, there are four, so a third prints as 0.3333.
TEST_F(CmdOutTest, PointFormatFollowsTheEditorGrid) {
  EXPECT_STREQ(engine::format_cmd_point(2500, -3000), "(2.5,-3)");
  EXPECT_STREQ(engine::format_cmd_point(-1, 0), "(-0.001,0)");
  engine::input_pass.ticks_per_unit = 1;
  engine::input_pass.output_scale = 1;
  EXPECT_STREQ(engine::format_cmd_point(30, 20), "(30,20)");
  engine::input_pass.ticks_per_unit = 3;
  engine::input_pass.output_scale = 1.0 / 3;
  EXPECT_STREQ(engine::format_cmd_point(1, 0), "(0.3333,0)");
}

// Points on the printed grid are written from their integers, the others
// through rounding: both must read as the rounded, trimmed decimal of the
// scaled value, for every grid and sign, at the ends of the coordinate range.
TEST_F(CmdOutTest, PointTextIsTheRoundedDecimalOnEveryGrid) {
  // Zeros are stripped only when there is a decimal point, otherwise 30 printed with no decimals
  // would become 3. A small negative value keeps its sign: -1 on the grid of 1000 ticks and 16
  // units is -0.0000625, which prints as -0.000 and is trimmed to -0.
  auto reference = [](double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    std::string s = text;
    if (s.find('.') != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
    return s;
  };
  // Units above 1 make coordinates that fall between printed values. With 1000 ticks and 16 units,
  // 16 is exactly 0.001 while 8 is half of that and depends on rounding. The digits are stated
  // here rather than computed, so they check the writer's own choice.
  const struct {
    int32_t ticks;
    int32_t units;  // internal units per editor tick
    int digits;
  } grids[] = {{1000, 1, 3}, {1000, 16, 3}, {100, 4, 2}, {10, 8, 1}, {1, 2, 0}, {3, 4, 4}, {2000, 2, 4}};
  // The list holds both ends of the 32-bit range and neighbours of round values. The second
  // coordinate is -(x / 3), divided before it is negated: negating the lowest value itself would
  // overflow, while its third, -715827882, negates without trouble.
  const int32_t xs[] = {0, 1, -1, 2, 5, -5, 7, 8, 15, 16, -16, 999, 1000, -1000, 1001, 12345, -98765,
                        2147483647, -2147483647 - 1, 1073741823, -1073741824};
  for (const auto& g : grids) {
    engine::input_pass.ticks_per_unit = g.ticks;
    engine::input_pass.output_scale = 1.0 / (double(g.ticks) * double(g.units));
    for (int32_t x : xs) {
      const std::string want = "(" + reference(x * engine::input_pass.output_scale, g.digits) + "," +
                               reference(-(x / 3) * engine::input_pass.output_scale, g.digits) + ")";
      EXPECT_EQ(engine::format_cmd_point(x, -(x / 3)), want) << "ticks " << g.ticks << " units " << g.units;
    }
  }
}

// A figure's points go through the writer chosen for the grid (the integer
// itself, a multiple, a shift, the tested division); every point must read
// as format_cmd_point writes it, and lines are cut as they always were:
// before a point that would take the line past 78 characters.
TEST_F(CmdOutTest, FigurePointsReadAsSinglePointsOnEveryGrid) {
  engine::run_options.obsolete_cmd = 1;
  engine::run_options.macro_prefix[0] = 0;
  const struct {
    int32_t ticks;
    int32_t units;  // internal units per editor tick
  } grids[] = {{1000, 1}, {1000, 16}, {1000, 12}, {100, 4}, {10, 8}, {1, 2}, {3, 4}, {2000, 2}, {4, 1}, {1000, 8}};
  std::vector<int32_t> pts;
  const int32_t xs[] = {0, 1, -1, 8, -8, 15, 16, -16, 999, 1000, -1000, 1001, 12345, -98765, 2147483647,
                        -2147483647 - 1, 1073741823, -1073741824, 96000, -96008, 4096, 123456789};
  // Points lie flat as x, y, x, y, which is the layout the figure writer takes, so point k is at 2
  // * k and 2 * k + 1.
  for (int32_t x : xs) pts.push_back(x), pts.push_back(-(x / 3));
  const int32_t n = int32_t(pts.size() / 2);
  for (const auto& g : grids) {
    engine::input_pass.ticks_per_unit = g.ticks;
    engine::input_pass.output_scale = 1.0 / (double(g.ticks) * double(g.units));
    for (const auto kind : {engine::kCmdPoly, engine::kCmdLine, engine::kCmdWire}) {
      // A wire of these points turns back: its first two points alone.
      const int32_t count = kind == engine::kCmdWire ? 2 : n;
      std::string want = "!TAG=2, LAYER=5\n";
      // The expected command starts differ in the tag: under mode 1 a wire still carries TAG=2 in
      // its own command, while polygon and line leave it to the bracket line.
      std::string line = kind == engine::kCmdPoly   ? "ADD POLY LAYER=5 AT "
                         : kind == engine::kCmdLine ? "ADD LINE LAYER=5 AT "
                                                    : "ADD WIRE LAYER=5 TAG=2 AT ";
      for (int32_t k = 0; k < count; ++k) {
        const std::string p = engine::format_cmd_point(pts[size_t(2 * k)], pts[size_t(2 * k + 1)]);
        // A continued line ends in " &", two characters, so 78 characters of text make at most 80
        // in all. A line of 73 takes "(0,0)" and reaches 78; a line of 74 is cut first. The first
        // point stays with the command, and a continuation begins with its point, without a
        // prefix.
        if (k > 0 && line.size() + p.size() > 78) {
          want += line + " &\n";
          line.clear();
        }
        line += p;
      }
      want += line + "\n";
      // Without the reset the writer could still hold the layer and tag of the previous round, and
      // the !TAG line expected at the top would depend on the order of the loops.
      engine::reset_cmd_out();
      engine::open_cmd_output("OUT.CMD", 0, 0);
      const int32_t legs = kind == engine::kCmdPoly ? count : count - 1;
      engine::write_cmd_figure(kind, {5, 2, 1}, legs, pts.data(), "t");
      const std::string text = close_and_read();
      // Only the beginning is compared, since closing the file adds the end of the bracket behind
      // the figure.
      EXPECT_EQ(text.substr(0, want.size()), want) << "ticks " << g.ticks << " units " << g.units << " kind " << kind;
    }
  }
}

// A figure written from coordinate texts made once per distinct coordinate
// (as a repeated panel writes its figures) reads exactly as the figure
// written from its points: the same digits, the same cut lines, the same
// wire pieces, on every grid and for coordinates on and off the grid.
TEST_F(CmdOutTest, FiguresFromCoordinateTextsReadAsFromTheirPoints) {
  engine::run_options.obsolete_cmd = 1;
  engine::run_options.macro_prefix[0] = 0;
  const struct {
    int32_t ticks;
    int32_t units;
  } grids[] = {{1000, 1}, {1000, 16}, {1000, 12}, {100, 4}, {10, 8}, {1, 2}, {3, 4}, {2000, 2}};
  // A wire that turns back at its third point; repeated coordinates share
  // a text.
  std::vector<int32_t> pts;
  const int32_t xs[] = {0, 16, 16, 5, -16, 1001, 123456789, 16, -2147483647 - 1, 96008, 0, 17, 2147483647, 4096};
  for (size_t k = 0; k < std::size(xs); ++k) pts.push_back(xs[k]), pts.push_back(k % 3 == 0 ? 16 : -int32_t(k) * 977);
  const int32_t n = int32_t(pts.size() / 2);
  for (const auto& g : grids) {
    engine::input_pass.ticks_per_unit = g.ticks;
    engine::input_pass.output_scale = 1.0 / (double(g.ticks) * double(g.units));
    // One slot for each distinct value of each axis.
    std::vector<int32_t> values;
    std::vector<int> axis_of;
    std::vector<uint32_t> slots(pts.size(), 0);
    // Values are looked up by axis as well as by number, so an x and a y of the same value get
    // their own slots. The points start (0,16) (16,-977) (16,-1954): x 0 takes slot 0, y 16 slot
    // 1, x 16 slot 2 although 16 is there already as a y, y -977 slot 3, then x 16 finds slot 2
    // again and y -1954 takes slot 4.
    for (size_t k = 0; k < pts.size(); ++k) {
      const int axis = int(k % 2);
      size_t at = 0;
      while (at < values.size() && !(values[at] == pts[k] && axis_of[at] == axis)) ++at;
      if (at == values.size()) values.push_back(pts[k]), axis_of.push_back(axis);
      slots[k] = uint32_t(at);
    }
    // The texts are made after the scale is set, once for each grid, because they hold finished
    // digits: a text made under one scale would be wrong under the next. Each value must fit its
    // slot for the comparison to go ahead.
    std::vector<engine::CmdCoordinateText> texts(values.size());
    for (size_t k = 0; k < values.size(); ++k) ASSERT_TRUE(engine::make_cmd_coordinate_text(values[k], &texts[k]));
    for (const auto kind : {engine::kCmdPoly, engine::kCmdLine, engine::kCmdWire}) {
      const int32_t legs = kind == engine::kCmdPoly ? n : n - 1;
      engine::reset_cmd_out();
      engine::open_cmd_output("A.CMD", 0, 0);
      // The same figure is written twice, once from its numbers and once through slots and texts,
      // into files opened from the same reset state. The whole files are compared, so brackets and
      // line cuts have to agree too.
      engine::write_cmd_figure(kind, {5, 2, 2}, legs, pts.data(), "t");
      const std::string want = close_and_read("A.CMD");
      engine::reset_cmd_out();
      engine::open_cmd_output("B.CMD", 0, 0);
      engine::write_cmd_figure_texts(kind, {5, 2, 2}, legs, pts.data(), slots.data(), texts.data(), "t");
      EXPECT_EQ(close_and_read("B.CMD"), want) << "ticks " << g.ticks << " units " << g.units << " kind " << kind;
    }
  }
  // The points beside the texts may be the same points shifted (a repeated
  // panel's, before its move): the wire is still cut where it turns back.
  engine::input_pass.ticks_per_unit = 1000;
  engine::input_pass.output_scale = 1.0 / 1000;
  // The wire reverses twice: it runs to x 5000 and goes back to 2000, then climbs to y 3000 and
  // comes down to -700. The corners in between are not reversals and do not cut it. Here each
  // coordinate has a slot of its own, with nothing shared.
  const std::vector<int32_t> wire = {0, 0, 5000, 0, 2000, 0, 2000, 3000, 2000, -700, 9000, -700};
  std::vector<uint32_t> slots(wire.size());
  std::vector<engine::CmdCoordinateText> texts(wire.size());
  for (size_t k = 0; k < wire.size(); ++k) {
    slots[k] = uint32_t(k);
    ASSERT_TRUE(engine::make_cmd_coordinate_text(wire[k], &texts[k]));
  }
  engine::reset_cmd_out();
  engine::open_cmd_output("A.CMD", 0, 0);
  engine::write_cmd_figure(engine::kCmdWire, {5, 2, 2}, 5, wire.data(), "t");
  const std::string want = close_and_read("A.CMD");
  size_t cuts = 0;
  // Stepping one character past each match keeps the search from finding the same one again.
  for (size_t at = 0; (at = want.find("!Continuation wire", at)) != std::string::npos; ++at) ++cuts;
  EXPECT_EQ(cuts, 2u) << want;  // cut at both turns back
  for (const auto& shift : {std::pair<int32_t, int32_t>{123457, -98765}, {-7, 1 << 30}}) {
    std::vector<int32_t> moved = wire;
    // Only the points move; slots and texts stay. The printed digits therefore come from the
    // texts, while the points serve to tell the direction of the legs, which a common shift does
    // not change. Subtracting 1 << 30 from these small values still stays within 32 bits.
    for (size_t k = 0; k < moved.size(); k += 2) moved[k] -= shift.first, moved[k + 1] -= shift.second;
    engine::reset_cmd_out();
    engine::open_cmd_output("C.CMD", 0, 0);
    engine::write_cmd_figure_texts(engine::kCmdWire, {5, 2, 2}, 5, moved.data(), slots.data(), texts.data(), "t");
    EXPECT_EQ(close_and_read("C.CMD"), want) << shift.first << " " << shift.second;
  }
  // A text longer than a slot is refused (the caller writes from the points).
  engine::input_pass.ticks_per_unit = 10000;
  // This scale turns the highest coordinate into a number of about 2.1e29, thirty digits before
  // the point, which does not fit. Zero fits under any scale, and the slot can be filled after a
  // refusal. The text is read through its length rather than as a terminated string.
  engine::input_pass.output_scale = 1e20;
  engine::CmdCoordinateText t;
  EXPECT_FALSE(engine::make_cmd_coordinate_text(2147483647, &t));
  EXPECT_TRUE(engine::make_cmd_coordinate_text(0, &t));
  EXPECT_EQ(std::string(t.text, t.length), "0");
}

TEST_F(CmdOutTest, LongPointListsWrapBeforeColumnEighty) {
  engine::run_options.obsolete_cmd = 1;
  engine::run_options.macro_prefix[0] = 0;
  engine::open_cmd_output("OUT.CMD", 0, 0);
  std::vector<int32_t> pts;
  // Sixty points make 59 legs. The last point is 59 * 12345 = 728355 and -59 * 54321 = -3204939,
  // which is the (728.355,-3204.939) looked for below, so the end of the list is known to have
  // survived the cuts.
  for (int k = 0; k < 60; ++k) pts.push_back(k * 12345), pts.push_back(-k * 54321);
  engine::write_cmd_figure(engine::kCmdLine, {1, 0, 1}, 59, pts.data(), "t");
  std::string text = close_and_read();
  size_t continued = 0, start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    EXPECT_LE(line.size(), 80u) << line;
    if (line.size() > 2 && line.substr(line.size() - 2) == " &") ++continued;
  }
  EXPECT_GT(continued, 5u);
  EXPECT_TRUE(has(text, "(728.355,-3204.939)"));
}

// A wire is cut at the point where it reverses, and that point both ends one piece and starts the
// next, so no length is lost. Each piece is a full command that repeats layer, tag and width. A
// right-angled corner stays in one piece, and tag 0 leaves TAG= out.
TEST_F(CmdOutTest, WiresAreCutWhereTheyTurnBack) {
  engine::run_options.obsolete_cmd = 1;
  engine::run_options.macro_prefix[0] = 0;
  engine::loaded_rules.wire_width = 0.5;
  engine::open_cmd_output("OUT.CMD", 0, 0);
  const int32_t back[] = {0, 0, 10000, 0, 5000, 0};
  engine::write_cmd_figure(engine::kCmdWire, {8, 2, 1}, 2, back, "t");
  const int32_t corner[] = {0, 0, 10000, 0, 10000, 5000};
  engine::write_cmd_figure(engine::kCmdWire, {8, 0, 1}, 2, corner, "t");
  // Kind 3 draws the box as a closed wire of five points that ends where it began, while kind 2
  // gives a plain box with two opposite corners. In both, 2000 is an x and 1000 a y. The wire form
  // has a fixed cut after its second point.
  engine::write_cmd_box(3, {8, 0, 1}, 0, 2000, 1000, 0, "t");
  engine::write_cmd_box(2, {8, 0, 1}, 0, 2000, 1000, 0, "t");
  std::string text = close_and_read();
  EXPECT_TRUE(has(text,
                  "ADD WIRE LAYER=8 TAG=2 WIDTH=0.5 AT (0,0)(10,0)\n!Continuation wire\n"
                  "ADD WIRE LAYER=8 TAG=2 WIDTH=0.5 AT (10,0)(5,0)\n"))
      << text;
  EXPECT_TRUE(has(text, "ADD WIRE LAYER=8 WIDTH=0.5 AT (0,0)(10,0)(10,5)\n"));
  EXPECT_TRUE(has(text, "ADD WIRE LAYER=8 WIDTH=0.5 AT (0,1) (2,1) &\n(2,0) (0,0) (0,1)\n"));
  EXPECT_TRUE(has(text, "ADD BOX LAYER=8 AT (0,0) (2,1)\n"));
}

// Figures of one cell share one EDIT and EXIT pair, and moving to another cell leaves the first
// before entering the second. Ending a cell twice writes one EXIT only. The tag bracket runs on
// across cells: layer 1 is opened once and ended at the close. The second file places each
// suffixed cell at the origin of the cell it was named after.
TEST_F(CmdOutTest, CellContextsSuspendAndPop) {
  engine::run_options.obsolete_cmd = 1;
  engine::run_options.macro_prefix[0] = 0;
  engine::input_pass.CELLS = 0;  // no cell table: cells are named by number
  engine::set_cmd_cell_suffix("_E", "OUT.ADD");
  engine::open_cmd_output("OUT.CMD", 0, 0);
  const int32_t p[] = {0, 0, 1000, 0};
  engine::set_cmd_cell(4);
  engine::write_cmd_figure(engine::kCmdLine, {1, 0, 1}, 1, p, "t");
  engine::write_cmd_figure(engine::kCmdLine, {1, 0, 1}, 1, p, "t");
  engine::set_cmd_cell(2);
  engine::write_cmd_figure(engine::kCmdLine, {1, 0, 1}, 1, p, "t");
  engine::end_cmd_cell();
  engine::end_cmd_cell();
  engine::write_cmd_figure(engine::kCmdLine, {1, 0, 1}, 1, p, "t");
  int other = runtime::open_text_write("ERR.CMD");
  engine::pop_cmd_output();  // nothing kept: nothing changes
  engine::suspend_cmd_output(other, "t");
  engine::write_cmd_comment("into the error file");
  engine::pop_cmd_output();
  // The test opened this stream, so the test closes it; popping only sends later lines back to the
  // main file. The figure's bracket there was still open and ends at the close.
  runtime::close_text_write(other);
  std::string text = close_and_read();
  EXPECT_EQ(text,
            "EDIT CELL \"4_E\"\n"
            "!TAG=0, LAYER=1\n"
            "ADD LINE LAYER=1 AT (0,0)(1,0)\n"
            "ADD LINE LAYER=1 AT (0,0)(1,0)\n"
            "EXIT\n"
            "EDIT CELL \"2_E\"\n"
            "ADD LINE LAYER=1 AT (0,0)(1,0)\n"
            "EXIT\n"
            "ADD LINE LAYER=1 AT (0,0)(1,0)\n"
            "!End tag 0, layer 1 output.\n")
      << text;
  EXPECT_EQ(read("ERR.CMD"), "!into the error file\n");
  // The placement file is a stream the writer opened itself, so the remaining text streams are
  // closed before it is read.
  runtime::close_all_text_writes();
  EXPECT_EQ(read("OUT.ADD"),
            "EDIT CELL \"4\"\nADD CELL=\"4_E\" AT (0.0, 0.0)\nEXIT\nEDIT CELL \"2\"\nADD CELL=\"2_E\" AT (0.0, 0.0)\nEXIT\n");
}

TEST_F(CmdOutTest, HeldLinesReadAsTheSameLinesWrittenAtOnce) {
  // A panel's lines held until it is done, thousands of figures and long
  // lines among them (the held room grows under them), some meant for an
  // error file, give both files what writing each line at once gives; a
  // discarded panel leaves nothing and the writer's state as it was.
  engine::run_options.obsolete_cmd = 1;
  engine::run_options.macro_prefix[0] = 0;
  engine::input_pass.CELLS = 0;
  std::vector<int32_t> long_line;
  for (int k = 0; k < 400; ++k) long_line.push_back(k * 12345), long_line.push_back(-k * 54321);
  const int32_t back[] = {0, 0, 10000, 0, 5000, 0, 5000, 7000};
  const std::string long_comment(1500, 'c');
  // The layer alternates between 1 and 2, so the bracket changes with every polygon, and at k = 0,
  // 1000 and 2000 a line of 400 points is added. Near the end the output switches to the other
  // stream and back within the same panel, so held lines must remember which file they are for.
  auto panel = [&](int other) {
    engine::set_cmd_cell(3);
    for (int k = 0; k < 3000; ++k) {
      const int32_t p[] = {k, 0, k + 1000, 0, k + 1000, 2000 + k};
      engine::write_cmd_figure(engine::kCmdPoly, {int16_t(1 + k % 2), 2, 2}, 3, p, "t");
      if (k % 1000 == 0) engine::write_cmd_figure(engine::kCmdLine, {1, 0, 1}, 399, long_line.data(), "t");
    }
    engine::write_cmd_figure(engine::kCmdWire, {60, 2, 2}, 3, back, "t");
    engine::write_cmd_comment("!%s", long_comment.c_str());
    engine::write_cmd_box(3, {60, 2, 2}, 0, 2000, 1000, 0, "t");
    engine::write_cmd_text(5, "NET", 10, 20, "t");
    engine::suspend_cmd_output(other, "t");
    engine::write_cmd_figure(engine::kCmdWire, {60, 2, 2}, 3, back, "t");
    engine::write_cmd_comment("into the error file");
    engine::pop_cmd_output();
    engine::write_cmd_comment("back");
  };
  // The value of held picks the path: 0 writes at once and gives the reference, 1 holds the panel
  // and commits it, 2 first holds and discards a whole panel and then does the same as 1.
  auto run = [&](const char* name, const char* errors, int held) {
    engine::reset_cmd_out();
    engine::open_cmd_output(name, 0, 0);
    const int other = runtime::open_text_write(errors);
    if (held == 2) {
      // A panel that failed: dropped, nothing of it written.
      engine::begin_cmd_transaction();
      panel(other);
      // Dropping the panel has to take back the current cell and the open bracket along with the
      // text. If the cell stayed at 3, the panel written next would find itself already inside it
      // and its EDIT line would be absent.
      engine::discard_cmd_transaction();
    }
    if (held) engine::begin_cmd_transaction();
    panel(other);
    if (held) engine::commit_cmd_transaction();
    if (held) engine::begin_cmd_transaction();
    engine::write_cmd_comment("second panel");
    const int32_t p[] = {0, 0, 1000, 0};
    engine::write_cmd_figure(engine::kCmdLine, {1, 0, 1}, 1, p, "t");
    engine::end_cmd_cell();
    runtime::close_text_write(other);  // a panel still held is written when the output closes
    engine::close_cmd_output(1);
    return std::make_pair(read(name), read(errors));
  };
  const auto want = run("A.CMD", "A.ERR", 0);
  // The size makes sure the reference is large enough for the held room to have had to grow.
  EXPECT_GT(want.first.size(), 100000u);
  EXPECT_NE(want.first.find("!" + long_comment + "\n"), std::string::npos);
  EXPECT_EQ(want.second,
            "ADD WIRE LAYER=60 TAG=2 AT (0,0)(10,0)\n!Continuation wire\n"
            "ADD WIRE LAYER=60 TAG=2 AT (10,0)(5,0)(5,7)\n!into the error file\n");
  for (int held : {1, 2}) {
    const auto got = run(held == 1 ? "B.CMD" : "C.CMD", held == 1 ? "B.ERR" : "C.ERR", held);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files in full; the two
    // sizes are shown instead.
    EXPECT_TRUE(got.first == want.first) << "held " << held << ": " << got.first.size() << " against "
                                         << want.first.size() << " characters";
    EXPECT_EQ(got.second, want.second) << "held " << held;
  }
}

TEST_F(CmdOutTest, CommittedPanelsKeepTheirPlaceAmongWhateverElseReachesTheFile) {
  // Committed panels wait in the held room until a block of them is there
  // (megabytes here, so blocks go out between panels too); a line written at
  // once, a write straight to the stream, its reopening, a panel meant for
  // two files, a dropped panel and the close each find them written before.
  engine::run_options.obsolete_cmd = 1;
  engine::run_options.macro_prefix[0] = 0;
  engine::input_pass.CELLS = 0;
  auto run = [&](const std::string& name, bool held) {
    engine::reset_cmd_out();
    engine::open_cmd_output(name.c_str(), 0, 0);
    const int cmd = engine::get_cmd_output();
    const int other = runtime::open_text_write((name + ".ERR").c_str());
    engine::set_cmd_cell(3);
    for (int panel = 0; panel < 3000; ++panel) {
      // The remainder spreads the special events so that two of them do not meet in one panel.
      // Each of 10, 20, 30, 40 and 50 comes up 31 times in 3000 panels, the last at 30 * 97 = 2910
      // plus the remainder, hence the 2920 looked for below.
      const int kind = panel % 97;
      // Only the held run does this, so a line left over from a dropped panel would show as a
      // difference from the reference.
      if (held && kind == 50) {
        engine::begin_cmd_transaction();
        engine::write_cmd_comment("dropped %d", panel);
        engine::discard_cmd_transaction();
      }
      if (held) engine::begin_cmd_transaction();
      for (int k = 0; k < 20; ++k) {
        const int32_t p[] = {panel, k, panel + 1000, k, panel + 1000, 2000 + k};
        engine::write_cmd_figure(engine::kCmdPoly, {1, 2, 2}, 3, p, "t");
      }
      if (kind == 40) {
        engine::suspend_cmd_output(other, "t");
        engine::write_cmd_comment("error of %d", panel);
        engine::pop_cmd_output();
      }
      if (held) engine::commit_cmd_transaction();
      // This goes past the writer to the stream, after the commit. Panels committed earlier but
      // still waiting must reach the file ahead of it, or the line would appear too early. The
      // comment written at once and the reopening below depend on the same order.
      if (kind == 10) runtime::write_text_stream(cmd, "!straight to the stream %d\n", panel);
      if (kind == 20) engine::write_cmd_comment("at once %d", panel);
      if (kind == 30) runtime::reopen_text_write(cmd);
    }
    // This transaction is left open on purpose: closing the output has to write what it holds.
    if (held) engine::begin_cmd_transaction();
    engine::write_cmd_comment("last");
    engine::end_cmd_cell();
    runtime::close_text_write(other);
    engine::close_cmd_output(1);
    return std::make_pair(read(name.c_str()), read((name + ".ERR").c_str()));
  };
  const auto want = run("A.CMD", false);
  const auto got = run("B.CMD", true);
  // Three mebibytes over 60000 polygons is a little more than 52 characters each, brackets
  // included. A smaller file might fit in the held room whole and leave the block writes between
  // panels untried.
  EXPECT_GT(want.first.size(), size_t(3) << 20);
  EXPECT_NE(want.first.find("!straight to the stream 2920\n"), std::string::npos);
  EXPECT_TRUE(got.first == want.first) << got.first.size() << " against " << want.first.size() << " characters";
  EXPECT_EQ(got.second, want.second);
}

TEST_F(CmdOutTest, CapturedFiguresWrittenAgainReadAsTheSameFiguresWrittenAnew) {
  // Figures written from coordinate texts are captured once; written again
  // with the x's' texts moved by a shift whose texts have the same lengths
  // they give what writing the figures anew gives, long points lists cut
  // over lines, wires cut where they turn back and tag brackets alike.  Other
  // lengths, another writer state or a capture holding other lines write
  // nothing.
  engine::run_options.obsolete_cmd = 1;
  engine::run_options.macro_prefix[0] = 0;
  engine::input_pass.CELLS = 0;
  const std::vector<int32_t> xs = {200, 1500, 2250, 3001, 4875, 5999};
  const std::vector<int32_t> ys = {1796128, 1796001, 1795427, 1794200, 1794493};
  const uint32_t nx = uint32_t(xs.size());
  // Slots 0 to 5 are the x's, moved by dx, and slots 6 to 10 the y's, which do not move. A capture
  // relies on this split, as it is told only how many of the leading slots may change.
  auto make_texts = [&](int32_t dx) {
    std::vector<engine::CmdCoordinateText> t(xs.size() + ys.size());
    for (size_t k = 0; k < xs.size(); ++k) EXPECT_TRUE(engine::make_cmd_coordinate_text(xs[k] + dx, &t[k]));
    for (size_t k = 0; k < ys.size(); ++k) EXPECT_TRUE(engine::make_cmd_coordinate_text(ys[k], &t[nx + k]));
    return t;
  };
  // Only the x's are measured. Equal lengths let new digits go over the old ones without moving
  // any other character or any line cut: 5.999 moved by 1000 is 6.999, but moved by 6000 it is
  // 11.999.
  auto lengths_of = [&](const std::vector<engine::CmdCoordinateText>& t) {
    std::vector<uint8_t> l;
    for (uint32_t k = 0; k < nx; ++k) l.push_back(t[k].length);
    return l;
  };
  // The figures: slots of x's and y's, and the points they stand for (which
  // decide where a wire is cut).
  struct Figure {
    int kind;
    engine::figure_key key;
    int32_t legs;
    std::vector<uint32_t> slots;
  };
  std::vector<Figure> figures;
  // With six x's, nx + 0 is slot 6, the first y. The figure is a rectangle from x 0.2 to 1.5
  // between y 1796.128 and 1796.001.
  figures.push_back({engine::kCmdPoly, {1, 2, 1}, 4, {0, nx + 0, 1, nx + 0, 1, nx + 1, 0, nx + 1}});
  std::vector<uint32_t> many;
  for (uint32_t k = 0; k < 40; ++k) many.push_back(k % nx), many.push_back(nx + (k * 3) % uint32_t(ys.size()));
  figures.push_back({engine::kCmdPoly, {1, 2, 1}, 40, many});
  // The wire runs from x 0.2 to 5.999 and back to 2.25 at the same y, then turns a corner, so it
  // is cut once, at 5.999.
  figures.push_back({engine::kCmdWire, {60, 7, 2}, 3, {0, nx + 3, 5, nx + 3, 2, nx + 3, 2, nx + 4}});
  figures.push_back({engine::kCmdPoly, {60, 7, 2}, 3, {3, nx + 2, 4, nx + 2, 4, nx + 0}});
  // The points are taken from the unmoved lists even when t holds moved texts. That is enough,
  // because they only decide where a wire is cut.
  auto write_all = [&](const std::vector<engine::CmdCoordinateText>& t) {
    for (const Figure& f : figures) {
      std::vector<int32_t> p;
      for (size_t k = 0; k < f.slots.size(); ++k)
        p.push_back(f.slots[k] < nx ? xs[f.slots[k]] : ys[f.slots[k] - nx]);
      engine::write_cmd_figure_texts(f.kind, f.key, f.legs, p.data(), f.slots.data(), t.data(), "t");
    }
  };
  const auto first = make_texts(0);
  const auto one_longer = make_texts(6000);     // 6.2 .. 11.999: "11.999" is one longer than "5.999"
  const auto other_lengths = make_texts(8000);  // every x one character longer
  const auto row_texts = make_texts(1000);      // the same lengths as the first
  ASSERT_EQ(lengths_of(first), lengths_of(row_texts));
  ASSERT_NE(lengths_of(first), lengths_of(one_longer));
  ASSERT_NE(lengths_of(first), lengths_of(other_lengths));

  engine::CmdCapturedText captured;
  // A line of the lead layer, then the panels, the first captured when
  // `again`, the others written again where they can be (`written`).
  auto run = [&](const char* name, bool again, const std::vector<const std::vector<engine::CmdCoordinateText>*>& panels,
                 engine::figure_key lead, std::vector<bool>* written) {
    engine::reset_cmd_out();
    engine::open_cmd_output(name, 0, 0);
    engine::set_cmd_cell(3);
    const int32_t p[] = {0, 0, 1000, 0};
    engine::write_cmd_figure(engine::kCmdLine, lead, 1, p, "t");
    for (size_t k = 0; k < panels.size(); ++k) {
      const auto& t = *panels[k];
      const auto lengths = lengths_of(t);
      engine::begin_cmd_transaction();
      bool done = false;
      // A refused capture writes nothing, so the same transaction can go on to write the panel
      // anew. The capture itself is begun and ended inside the first panel's transaction, around
      // its figures and nothing else.
      if (again && k > 0) done = engine::write_cmd_captured(captured, t.data(), lengths.data());
      if (written) written->push_back(done);
      if (!done) {
        if (again && k == 0) engine::begin_cmd_capture(&captured, nx, lengths.data());
        write_all(t);
        if (again && k == 0) {
          EXPECT_TRUE(engine::end_cmd_capture());
        }
      }
      engine::commit_cmd_transaction();
    }
    engine::end_cmd_cell();
    engine::close_cmd_output(1);
    return read(name);
  };
  const std::vector<const std::vector<engine::CmdCoordinateText>*> panels = {&first, &row_texts, &one_longer,
                                                                             &other_lengths, &row_texts};
  // The captured text includes the change of bracket at its start, from the layer before it to
  // layer 1. With this lead the layer before the first panel is the one each panel also leaves
  // behind, so that opening is right for later panels too.
  const engine::figure_key last_layer = {60, 7, 2};  // the layer every panel ends on
  const std::string want = run("A.CMD", false, panels, last_layer, nullptr);
  EXPECT_TRUE(has(want, " &\n")) << want;
  EXPECT_TRUE(has(want, "!Continuation wire\n")) << want;
  EXPECT_TRUE(has(want, "ADD POLY LAYER=60 TAG=7 AT (3.001,1795.427)"));
  std::vector<bool> written;
  EXPECT_EQ(run("B.CMD", true, panels, last_layer, &written), want);
  // The first panel is the one captured and so counts as not written again. The two refusals in
  // the middle do not spoil the capture: the last panel, with matching lengths, uses it once more.
  EXPECT_EQ(written, (std::vector<bool>{false, true, false, false, true}));

  // Captured after a line of another layer, the first panel begins with the
  // brackets' change of layer: written again where the layer before is the
  // last panel's, it must not be.
  written.clear();
  // Here the capture opens by ending layer 9, whereas the second panel has to end layer 60, tag 7.
  // The lengths match, so the writer's state alone must cause the refusal.
  const std::string after_other = run("C.CMD", true, {&first, &row_texts}, {9, 0, 1}, &written);
  EXPECT_EQ(after_other, run("D.CMD", false, {&first, &row_texts}, {9, 0, 1}, nullptr));
  EXPECT_EQ(written, (std::vector<bool>{false, false}));

  // A capture that holds a line not made of coordinate texts is not written again.
  engine::reset_cmd_out();
  engine::open_cmd_output("E.CMD", 0, 0);
  engine::begin_cmd_transaction();
  const auto lengths = lengths_of(first);
  engine::begin_cmd_capture(&captured, nx, lengths.data());
  write_all(first);
  // The box is written from plain numbers, and the writer has no slots from which to change its
  // digits later. Ending the capture reports this, and the attempt below is refused although its
  // lengths are the very ones captured.
  engine::write_cmd_box(2, {60, 7, 2}, 0, 2000, 1000, 0, "t");
  EXPECT_FALSE(engine::end_cmd_capture());
  engine::commit_cmd_transaction();
  engine::begin_cmd_transaction();
  EXPECT_FALSE(engine::write_cmd_captured(captured, first.data(), lengths.data()));
  engine::commit_cmd_transaction();
  engine::close_cmd_output(1);
}

// The first call must come before the output is opened. It has three legs, so that the closed
// output is what stops it, and the message carries the caller's tag. The later calls run with the
// output open: too few legs, an unknown box kind, a suspension to stream 0 and a start text one
// character over the limit of 80.
TEST_F(CmdOutTest, Failures) {
  const int32_t p[] = {0, 0, 1, 1, 2, 2};
  EXPECT_TRUE(has(stops([&] { engine::write_cmd_figure(2, {1, 0, 1}, 3, p, "where1"); }),
                  "Internal error where1\n.CMD output not open"));
  engine::open_cmd_output("OUT.CMD", 0, 0);
  EXPECT_TRUE(has(stops([&] { engine::write_cmd_figure(2, {1, 4, 1}, 2, p, "t"); }),
                  "Internal error cmd_out--1, tag=4, n_legs=2"));
  EXPECT_TRUE(has(stops([&] { engine::write_cmd_box(4, {1, 4, 1}, 0, 1, 1, 0, "box9"); }),
                  "Internal error cmd_out--3 from box9"));
  EXPECT_TRUE(has(stops([&] { engine::suspend_cmd_output(0, "susp"); }), "Internal error susp"));
  std::string long_text(81, 'x');
  EXPECT_TRUE(has(stops([&] { engine::set_cmd_start_text(long_text.c_str()); }), "Which is more tan 80 characters."));
}

TEST_F(CmdOutTest, LayerAndCellNames) {
  // Editor layer 256 is printed as 0, which gives [3+0], and a layer without editor layers shows
  // its bare name. Index 0 is refused although an entry stands there, and index 4 is one past the
  // last of the four entries.
  EXPECT_STREQ(engine::format_layer_name(1), "POLY[3+0]");
  EXPECT_STREQ(engine::format_layer_name(3), "GATE");
  EXPECT_STREQ(engine::format_layer_name(0), "***INVALID LAYER INDEX 0***");
  EXPECT_STREQ(engine::format_layer_name(4), "***INVALID LAYER INDEX 4***");
  EXPECT_EQ(engine::layer_has_input_layer(1, 256), 1);
  EXPECT_EQ(engine::layer_has_input_layer(1, 4), 0);
  // GATE has no editor layers, and asking it for 0 counts as a match, unlike asking POLY for a
  // layer it does not list.
  EXPECT_EQ(engine::layer_has_input_layer(3, 0), 1);
  EXPECT_STREQ(engine::get_cell_name(-1), "-1");

  start_store();
  engine::input_pass.CELLS = runtime::create_virtual_array("CELLS", 844);
  unsigned char record[844] = {};
  // The name starts at byte 30 of the record, and the 21 bytes are 20 characters and the
  // terminator. The same buffer is filled again for the second cell; its shorter name ends at its
  // own terminator, so what remains of the first behind it does not matter.
  std::memcpy(record + 30, "A_RATHER_LONG_NAME_X", 21);
  runtime::add_item(engine::input_pass.CELLS, record, "t");
  std::memcpy(record + 30, "SHORT", 6);
  runtime::add_item(engine::input_pass.CELLS, record, "t");
  EXPECT_STREQ(engine::get_cell_name(0), "A_RATHER_LONG_NAME_X");
  // An index past the two cells gives the number itself as text, as -1 did before there was a
  // table.
  EXPECT_STREQ(engine::get_cell_name(2), "2");
  // The limit counts the mark: a name over 11 characters becomes its first ten and the byte 175.
  // The cast below is needed because plain char may be signed, and 175 would then compare as a
  // negative number.
  const char* cut = engine::get_cell_name_cut(0, 11);
  EXPECT_EQ(std::strlen(cut), 11u);
  EXPECT_EQ(std::string(cut, 10), "A_RATHER_L");
  EXPECT_EQ((unsigned char)cut[10], 175);
  EXPECT_STREQ(engine::get_cell_name_cut(1, 11), "SHORT");
  // Results share a ring of ten buffers, so a caller that wants to keep a name beyond nine further
  // calls must copy it.
  const char* first = engine::get_cell_name(1);
  for (int k = 0; k < 9; ++k) engine::get_cell_name(0);
  EXPECT_STREQ(first, "SHORT") << "valid through the next nine";
  engine::get_cell_name(0);
  EXPECT_STRNE(first, "SHORT") << "overwritten by the tenth";
  int32_t a = engine::create_layer_array(1, "FL_", 16, 3, "t");
  EXPECT_EQ(runtime::item_size(a, "t"), 16);
  // The table handle is global and the fixture does not clear it, so it is cleared here before
  // another test could ask for a cell name through it.
  engine::input_pass.CELLS = 0;
}

// The formats differ in how they treat whole numbers: a user unit keeps its point, as in "3.",
// while segment and raw point drop it. The segment text also brings its own newline.
TEST_F(CmdOutTest, UserUnitsAndPoints) {
  EXPECT_STREQ(engine::format_user_unit(3000), "3.");
  EXPECT_STREQ(engine::format_user_unit(-2500), "-2.5");
  EXPECT_STREQ(engine::format_user_unit(0), "0.");
  EXPECT_STREQ(engine::format_user_unit(500), "0.5");
  EXPECT_STREQ(engine::format_point_with_rotation(1000, 2000, 3), "(1., 2.) rot=3");
  EXPECT_STREQ(engine::format_segment(0, 0, 1500, 2000), "(0,0)<->(1.5,2)\n");
  EXPECT_STREQ(engine::format_point_raw(1.5, 2), "(1.5, 2)");
}

// Pushing saves the current value and sets the new one, and popping restores what was saved, so 37
// returns after 5. The stack timer is set and read through its own pair of calls.
TEST_F(CmdOutTest, RenumberTimersKeepASaveStack) {
  engine::set_renumber_timer(37);
  engine::push_renumber_timer(5);
  EXPECT_EQ(engine::get_renumber_timer(), 5);
  engine::pop_renumber_timer();
  EXPECT_EQ(engine::get_renumber_timer(), 37);
  engine::set_renumber_stack_timer(37);
  EXPECT_EQ(engine::get_renumber_stack_timer(), 37);
}

}  // namespace
