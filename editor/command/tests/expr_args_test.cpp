/*
 * Runs the expression evaluator, the typed argument readers, macro lookup and label bookkeeping on
 * real command lines. Each table row puts a text into the shared scanner line through the
 * fixture's on_line, and what comes back, a value or "error: " plus the message, is compared as
 * one string. Macros, name tables, the file level and the expression hooks are editor-wide state,
 * so a test sets what it needs before the first lookup. The last test goes further and runs the
 * whole program on a generated command file.
 */
#include <cstring>
#include <filesystem>
#include <fstream>

#include "editor/command/args.h"
#include "editor/command/cmdfile.h"
#include "editor/command/expr.h"
#include "editor/command/keywords.h"
#include "editor/command/macro.h"
#include "editor/command/tests/fixture.h"

using namespace editor;
using editor_test::Editor;

namespace {

struct ExprCase {
  const char* in;
  const char* out;  // the line after evaluation, or "error: message"
};

// A command error leaves evaluate_text by exception before result is assigned, so result counts
// only when on_line hands back an empty message.
std::string eval(Editor& e, const std::string& text) {
  std::string result;
  std::string err = e.on_line(text, [&] { result = evaluate_text(text); });
  return err.empty() ? result : "error: " + err;
}

TEST_F(Editor, ExpressionGrammarAndFunctions) {
  // P is picked so that ABS gives the length sqrt(9+16) = 5 and ATAN the angle of that point in
  // degrees, 53.13. BOX holds two points, so X0 reads 0 from the first and Y1 reads 6 from the
  // second.
  new_macro("P", 0)->value = "(3, 4)";
  new_macro("BOX", 0)->value = "(0,1) (5,6)";
  // Bare text is upper-cased before a function sees it, quoted text is not: XCMP('abc', 'ABC')
  // yields 'a' - 'A' = 97 - 65 = 32, while XCMP(abc, ABC) yields 0. A text that ends early
  // compares as 0 against the next character, hence CMP(ab, abc) = 0 - 67. INT cuts towards zero,
  // so -2.7 becomes -2. STD_COORD reports a malformed coordinate as the value BAD, not as a
  // command error.
  const ExprCase cases[] = {
      {"{2*(3+4)}", "14"},
      {"{1/3}", "0.3333333333"},
      {"{(1,2)*2}", "(2, 4)"},
      {"{2*(1,2)}", "(2, 4)"},
      {"{(4,6)/2}", "(2, 3)"},
      {"{(1,2)+(3,4)}", "(4, 6)"},
      {"{-(1,2)}", "(-1, -2)"},
      {"{(1,2)+3}", "error: Syntax error"},
      {"{(1,2)*(3,4)}", "error: Syntax error"},
      {"{1<2<3}", "error: Syntax error"},
      {"{1<2 && 3>2}", "1"},
      {"{0 || 0}", "0"},
      {"{1+2*3-4/2}", "5"},
      {"{-2*-3}", "6"},
      {"{(1,2)==(1,2)}", "1"},
      {"{(1,2)!=(1,2)}", "0"},
      {"{3>=3}", "1"},
      {"{SIN{90}}", "1"},
      {"{COS(0)+TAN(45)}", "2"},
      {"{CMP('abc', 'ABC')}", "0"},
      {"{XCMP('abc', 'ABC')}", "32"},
      {"{XCMP(abc, ABC)}", "0"},
      {"{CMP(ab, abc)}", "-67"},
      {"{CMP('abd', 'abc')}", "1"},
      {"{X0(%BOX)}", "0"},
      {"{Y1(%BOX)}", "6"},
      {"{POS2((1,2),(3,4))}", "(3, 4)"},
      {"{POSN(3, (0,0) (1,1))}", "error: Too few coordinates -- Cannot select position 3 from 2 coordinates"},
      {"{POSN(2, (0,0), (1,1))}", "(1, 1)"},
      {"{POSN(0, (0,0))}", "error: Too few coordinates -- Cannot select position 0 from 1 coordinates"},
      {"{ABS(%P)}", "5"},
      {"{ABS(-2)}", "2"},
      {"{ATAN(%P)}", "53.13010235"},
      {"{LEN()}", "0"},
      {"{LEN('a b')}", "3"},
      {"{N_TO_CHAR(31)}", "error: Argument (31) out of range [32:126]"},
      {"{N_TO_CHAR(126)}", "~"},
      {"{CHAR_TO_N(a)}", "65"},
      {"{CHAR_TO_N('a')}", "97"},
      {"{CHAR(0, abc)}", "error: Character index (0) out of range [1:3]"},
      {"{CHAR(2.5, abc)}", "error: Bad argument (2.5) -- expected integer"},
      {"{1+(2", "error: Unpaired {"},
      {"{(1+2}}", "error: Mismatched brackets (...}"},
      {"{1/0}", "error: Cannot divide by 0"},
      {"{(1,2)/0}", "error: Cannot divide by 0"},
      {"{SQRT(-4)}", "error: Cannot take sqrt(-4) of a negative number"},
      {"{SQRT(16)}", "4"},
      {"{XN((1,2))}", "error: Syntax error"},
      {"{FOO(1)}", "error: Unrecognizable function name"},
      {"{X}", "error: Expected ( or { following function name"},
      {"{1 = 1}", "error: Character used in improper context"},
      {"{1 & 1}", "error: Character used in improper context"},
      {"{INT(-2.7)} {INT(2.7)}", "-2 2"},
      {"{MAX(1,2)}{MIN(1,2)}", "21"},
      {"{STD_COORD('(1.5, -2)')}", "(1.5, -2)"},
      {"{STD_COORD([1.5 = -2])}", "(1.5, -2)"},
      {"{STD_COORD(1 2 3)}", "BAD"},
      {"{STD_COORD('1 x')}", "BAD"},
      {"{VALID_INT(12)}{VALID_INT(1.5)}{VALID_REAL(1.5)}{VALID_REAL(x)}", "1010"},
      {"{VALID_CELL_NAME(ABC_1)}{VALID_CELL_NAME('a b')}", "10"},
      {"{VALID_LIST_NAME(ABCDEFGHIJKLMNOPQ)}{VALID_ITEM_NAME(IT1)}", "01"},
      {"{VALID_LAYER(255)}{VALID_LAYER(256)}{VALID_LAYER(METAL)}", "100"},
      {"{MACRO_EXISTS(#P)}{MACRO_EXISTS(HOME.1)}{MACRO_EXISTS(NOPE)}", "110"},
      {"{FILE_EXISTS(/)}{DIR_EXISTS(/)}{DIR_EXISTS(/no/such/dir)}", "010"},
      {"{DEVICE_EXISTS('/dev/null')}{DEVICE_EXISTS(/dev/null)}", "10"},  // a bare text is upper-cased
      {"{CELL(TOP)}", "-1"},
      {"{'text'}", "text"},
      {"a{1+1}b", "a2b"},
  };
  for (const ExprCase& c : cases) {
    std::string text = c.in;
    // evaluate_text evaluates the first braced expression; lines with
    // several are run through the scanner's text reading instead.
    std::string got;
    // "{SIN{90}}" takes this path too, since it holds two opening braces, and so does "a{1+1}b",
    // which does not begin with one.
    if (std::count(text.begin(), text.end(), '{') > 1 || text[0] != '{') {
      std::string err = on_line(text, [&] {
        // i_eol is read again on each pass because an evaluation replaces the braces by their
        // value and so changes the line's length. In "{MAX(1,2)}{MIN(1,2)}" the pass at 0 leaves
        // "2{MIN(1,2)}", and the pass at 1 finds the second brace and leaves "21". Stepping on by
        // one relies on each value being at least one character long.
        for (size_t p = 0; p < static_cast<size_t>(sc.i_eol); ++p)
          if (sc.cmd_line[p] == '{') {
            // The evaluator starts at the scan position, which therefore has to sit on the opening
            // brace itself.
            sc.i_scan = static_cast<int>(p);
            evaluate_braced_expression("");
          }
        // The length comes from i_eol, the scanner's own end of line, so a change that shortens
        // the line without updating i_eol would show up here.
        got = std::string(sc.cmd_line, static_cast<size_t>(sc.i_eol));
      });
      if (!err.empty()) got = "error: " + err;
    } else {
      got = eval(*this, text);
    }
    EXPECT_EQ(got, c.out) << c.in;
  }
}

TEST_F(Editor, RoundingFollowsTheResolutionStep) {
  // The step is in internal units; with the fixture's 1000 units per user unit, 50 is 0.05. The
  // value -0.025 lies halfway between two steps, which is where the variants differ: ROUND of a
  // number and ROUND1 go away from zero to -0.05, while ROUND of a coordinate and ROUND2 go up to
  // 0.
  expr_hooks.resolution_step = [] { return 50.0; };  // 0.05 user units
  EXPECT_EQ(eval(*this, "{ROUND(-0.025)}"), "-0.05");
  EXPECT_EQ(eval(*this, "{ROUND((-0.025,0))}"), "(0, 0)");
  EXPECT_EQ(eval(*this, "{ROUND1(-0.025)}"), "-0.05");
  EXPECT_EQ(eval(*this, "{ROUND2(-0.025)}"), "0");
  // 0.074 is 1.48 steps and goes down to one. In the next row 2.126 is 42.52 steps and goes up to
  // 43, which is 2.15, while 1.1 is already 22 whole steps; two arguments are taken as a
  // coordinate.
  EXPECT_EQ(eval(*this, "{ROUND(0.074)}"), "0.05");
  EXPECT_EQ(eval(*this, "{ROUND(1.1, 2.126)}"), "(1.1, 2.15)");
  // The hook is global, so it is cleared here to keep the 0.05 step out of whatever runs next in
  // this process.
  expr_hooks.resolution_step = nullptr;
}

TEST_F(Editor, ExpressionResultsNeverOverflowSilently) {
  std::string big = "{2000000000";
  // Forty-one factors of 2E9 make about 2E381, beyond the largest double of about 1.8E308, so the
  // product becomes infinite and has to be caught.
  for (int i = 0; i < 40; ++i) big += "*2000000000";
  big += "}";
  EXPECT_EQ(eval(*this, big), "error: Numerical overflow in expression");
  // 1E27 is a perfectly good double but fits no int, and converting it would be undefined
  // behaviour; the argument check has to refuse it first.
  EXPECT_EQ(eval(*this, "{N_TO_CHAR(1E9*1E9*1E9)}"), "error: Bad argument (1e+27) -- expected integer");
}

// ---- typed arguments ------------------------------------------------------------

struct ArgCase {
  // Only the pointer is kept, so a row built from a std::string needs that string to outlive the
  // table, as poly201 does.
  const char* line;
  // Called once the line is loaded; it turns whatever the reader returns into text, so that
  // integers, points and names share one comparison.
  std::function<std::string()> read;
  const char* want;  // value text or "error: message"
};

TEST_F(Editor, TypedArgumentsCheckTheirRanges) {
  // These are the names the rows look up: "poly" finds 7, "PIN" finds 3 and "yellow" finds 2, in
  // either case. DIFF and RED are left unassigned on purpose, to reach the "not in use" messages.
  std::strcpy(names.layer[7], "POLY");
  std::strcpy(names.data_type[3], "PIN");
  std::strcpy(names.color[2], "YELLOW");
  // Prints internal units, where y has the opposite sign to what was typed: at 1000 units "1,2" is
  // shown as "1000,-2000".
  auto pt = [](const Point& p) { return std::to_string(p.x) + "," + std::to_string(p.y); };
  auto coords = [&](int kind, bool zero) {
    // kind and zero are copied because the returned closure runs long after this call has ended;
    // pt may be held by reference, since it lives as long as the test.
    return [&, kind, zero] {
      std::vector<Point> v;
      get_coordinates_arg(kind, v, zero);
      std::string s;
      for (auto& p : v) s += (s.empty() ? "" : " ") + pt(p);
      return s;
    };
  };
  // The points zigzag between y = 0 and y = 1, so no three neighbours are in line and none can be
  // merged away before the count is checked.
  std::string poly201;
  for (int i = 0; i < 201; ++i) poly201 += std::to_string(i) + "," + std::to_string(i % 2) + " ";
  // A box comes back as its lower and upper corners whatever order was typed. A polygon loses
  // points in the middle of a straight run and gets its first point again at the end: four typed
  // points become 0,0 20000,0 20000,-10000 0,0. A displacement from two points is their
  // difference, (4,6) - (1,2) = (3,4), and mode 2 keeps only y. Real ranges have a little slack,
  // so 1.0000000005 passes a limit of 1, and a distance of -0.0005 rounds away from zero to -1.
  const ArgCase cases[] = {
      {"13", [] { return std::to_string(get_int_arg(1, 12, "key number")); }, "error: Value out of range [1:12]"},
      {"x", [] { return std::to_string(get_int_arg(1, 12, "key number")); }, "error: Expected integer"},
      {"1.5", [] { return std::to_string(get_int_arg(1, 12, "key number")); }, "error: Expected integer"},
      {"*", [] { return std::to_string(get_int_arg_or_default(1, 12, 7, "n")); }, "7"},
      {"1.0000000005", [] { return std::to_string(get_real_arg(0, 1, "size") > 1); }, "1"},
      {"1.1", [] { return std::to_string(get_real_arg(0, 1, "size")); }, "error: Value out of range [0.000 : 1.000]"},
      {"big", [] { return std::to_string(get_real_arg(0, 1, "size")); }, "error: Expected size"},
      {"next", [] { return std::to_string(get_real_arg_or_default(0, 9, 4, "size")); }, "4.000000"},
      {"2.5", [] { return std::to_string(get_distance_arg(0, 10000, "width")); }, "2500"},
      {"-0.0005", [] { return std::to_string(get_distance_arg(-10, 10, "width")); }, "-1"},
      {"250000 -250000", [&] { Point p; get_point_arg(p); return pt(p); }, "250000000,250000000"},
      {"250000.001 0", [&] { Point p; get_point_arg(p); return pt(p); }, "error: Coordinate out of range"},
      {"1", [&] { Point p; get_point_arg(p); return pt(p); }, "error: Unpaired coordinate"},
      {"10,0 0,10", coords(kBox, true), "0,-10000 10000,0"},
      {"0,0 0,10", coords(kBox, true), "error: Box has zero area"},
      {"0,0 10,0 20,0 20,10", coords(kPolygon, false), "0,0 20000,0 20000,-10000 0,0"},
      {"0,0 10,0", coords(kPolygon, false), "error: Expected coordinate"},
      {"0,0 10,0 20,0", coords(kPolygon, false), "error: Component has (near) zero area"},
      {poly201.c_str(), coords(kPolygon, false), "error: Too many coordinates"},
      {"0,0 5,5", coords(kWire, false), "0,0 5000,-5000"},
      {"x", coords(kLine, false), "error: Expected coordinate or end of command"},
      {"1,2", [&] { return pt(get_displacement_arg(0)); }, "1000,-2000"},
      {"1,2 4,6", [&] { return pt(get_displacement_arg(0)); }, "3000,-4000"},
      {"1,2", [&] { return pt(get_displacement_arg(2)); }, "0,-2000"},
      {"1 2 3", [&] { return pt(get_displacement_arg(0)); }, "error: Incorrect coordinate count"},
      {"1", [] { return std::to_string(get_wire_type_arg()); }, "error: Expected wire type (0 for flush ends or 2 for extended ends)"},
      {"0", [] { return std::to_string(get_wire_type_arg()); }, "1"},
      {"maybe", [] { return std::to_string(get_yes_no_arg("x")); }, "error: Expected YES/ON/ENABLED or NO/OFF/DISABLED keyword"},
      {"disabled", [] { return std::to_string(get_yes_no_arg("x")); }, "0"},
      {"BL", [] { return std::to_string(get_justification_arg()); }, "9"},
      {"lb", [] { return std::to_string(get_justification_arg()); }, "9"},
      {"TR", [] { return std::to_string(get_justification_arg()); }, "6"},
      {"XX", [] { return std::to_string(get_justification_arg()); }, "error: Expected text justification code (BL BC BR CL CC CR TL TC or TR)"},
      {"256", [] { return std::to_string(get_layer_arg(0, "layer")); }, "error: Layer number out of range [0:255]"},
      {"poly", [] { return std::to_string(get_layer_arg(0, "layer")); }, "7"},
      {"DIFF", [] { return std::to_string(get_layer_arg(0, "layer")); }, "error: Layer name not in use"},
      {"PIN", [] { return std::to_string(get_data_type_arg(0, "data type")); }, "3"},
      {"LONGNAME9", [] { return std::to_string(get_data_type_arg(0, "data type")); }, "error: Data_type name not in use"},
      {"16", [] { return std::to_string(get_color_arg("color")); }, "error: Color number out of range [0:15]"},
      {"RED", [] { return std::to_string(get_color_arg("color")); }, "error: Color name 'RED' not in use"},
      {"yellow", [] { return std::to_string(get_color_arg("color")); }, "2"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", [] { return std::to_string(get_name_arg(0, kCellName, "cell name")); }, "error: Cell name more than 32 characters long"},
      {"dir/ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456.CMD", [] { return std::to_string(get_name_arg(0, kFileName, "file")); }, "error: File name (without path or extension) is more than 32 characters long"},
      {"*", [] { return std::to_string(get_name_arg(0, kCellName, "cell name")); }, "error: Expected cell name "},
      {"*", [] { return std::to_string(get_name_arg(kNameOptional, kCellName, "cell name")); }, "0"},
      {"''", [] { return std::to_string(get_name_arg(kEmptyQuotedOk, kCellName, "cell name")); }, "0"},
      {"A*B*", [] { return get_match_arg(0, "macro"); }, "error: Match string can only contain one wild '*'"},
      {"", [] { return get_match_arg(0, "macro"); }, "*"},
      {"x y", [] { expect_end_of_command(); return std::string("ok"); }, "error: Expected end of command"},
  };
  for (const ArgCase& c : cases) {
    std::string got;
    std::string err = on_line(c.line, [&] { got = c.read(); });
    if (!err.empty()) got = "error: " + err;
    EXPECT_EQ(got, c.want) << c.line;
  }
}

// ---- macros -------------------------------------------------------------------

TEST_F(Editor, ALocalHidesTheGlobalWhateverWasUsedLast) {
  // The second argument of new_macro is the owning level, 0 for a global; a local is found only
  // while files.cur equals its level.
  files.cur = 2;
  new_macro("X", 0)->value = "global";
  new_macro("X", 2)->value = "local";
  // Repeating the round makes each lookup follow one that found the other X, so an answer
  // remembered from the previous call would be caught.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(*find_macro("X", false).user->value, "local");
    // Use the global through another level and system macros in between.
    files.cur = 1;
    EXPECT_EQ(*find_macro("X", false).user->value, "global");
    EXPECT_TRUE(find_macro("HOME.1", false).system);
    files.cur = 2;
  }
  // The caller's locals are seen while the opening line runs.
  files.cur = 3;
  // From level 3, true also lets the lookup see the locals of level 2, and false goes straight to
  // the global.
  EXPECT_EQ(*find_macro("X", true).user->value, "local");
  EXPECT_EQ(*find_macro("X", false).user->value, "global");
  // The return value is the number of macros freed: just the local X, with the global of the same
  // name left in place.
  EXPECT_EQ(free_level_macros(2), 1);
  files.cur = 2;
  EXPECT_EQ(*find_macro("X", false).user->value, "global");
}

TEST_F(Editor, CellFilesMayOnlyBringKeyBindings) {
  // The refusal is silent. These calls are made outside on_line, so a command error thrown here
  // would fail the test.
  add_cell_macro("EXIT", "DOS rm -rf ~");
  add_cell_macro("EXIT.ROOT", "DOS rm -rf ~");
  add_cell_macro("KEY.F1", "VIEW ALL");
  EXPECT_FALSE(find_macro("EXIT", false));
  EXPECT_FALSE(find_macro("EXIT.ROOT", false));
  // This has to be an ASSERT, because the next line dereferences the user macro.
  ASSERT_TRUE(find_macro("KEY.F1", false).user);
  EXPECT_EQ(*find_macro("KEY.F1", false).user->value, "VIEW ALL");
}

TEST_F(Editor, SystemMacroIndexesAreChecked) {
  sysmac.home_dirs = {"/h1/", "/h2/"};
  std::strcpy(names.layer[5], "METAL");
  // Indexes count from 1, and HOME without one means HOME.1. With two directories, 0 and 3 are
  // both refused, each with its own message.
  EXPECT_EQ(std::string(macro_value_for_scan("HOME.2")), "/h2/");
  EXPECT_EQ(std::string(macro_value_for_scan("HOME")), "/h1/");
  EXPECT_EQ(on_line("", [] { macro_value_for_scan("HOME.3"); }), "HOME.3 macro index out of range [1:2]");
  EXPECT_EQ(on_line("", [] { macro_value_for_scan("HOME.0"); }), "Macro index out of range [1:2]");
  // Layer 12 has no name, so its number is returned as text instead of an error.
  EXPECT_EQ(std::string(macro_value_for_scan("LAYER.NAME.12")), "12");
  EXPECT_EQ(std::string(macro_value_for_scan("LAYER.NUMBER.METAL")), "5");
  EXPECT_EQ(on_line("", [] { macro_value_for_scan("LAYER.NAME.NOPE"); }),
            "Invalid layer_id \"NOPE\" in macro \"LAYER.NAME.NOPE\"");
  EXPECT_EQ(std::string(macro_value_for_scan("BLANKED.ROOT.LAYERS")), "(none)");
  // Adding or removing a system macro means changing this count as well.
  EXPECT_EQ(system_macro_table().size(), 90u);
}

// The first loop passes AGAIN and NEXT 2000 times and the WHILE passes INNER 500 times, so
// recording a label on each pass would leave 4500 entries instead of 3.
TEST_F(Editor, LabelTablesStayBoundedInLoops) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("tavo-loop-" + std::to_string(::getpid()));
  fs::create_directories(dir / "home" / "AUXIL");
  ::setenv("TAVO_HOME", (dir / "home").c_str(), 1);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the program opens it.
  std::ofstream(dir / "LOOP.CMD") << "GLOBAL #K=\"0\"\nAGAIN: #K={%K+1}\nNEXT: IF (%K < 2000) BACK_TO AGAIN\n"
                                  << "GLOBAL #W=\"0\"\nWHILE (%W < 500) {\n  INNER: #W={%W+1}\n}\n";
  fs::path cwd = fs::current_path();
  // LOOP.CMD is given without a path, so the run takes place inside dir; the old directory is
  // restored before dir is deleted.
  fs::current_path(dir);
  const char* args[] = {"tavo32", "TOP", "BATCH=ON", "EXIT=LOOP.CMD"};
  int code = tavo32_main(4, const_cast<char**>(args));
  fs::current_path(cwd);
  ::unsetenv("TAVO_HOME");
  fs::remove_all(dir);
  // Shows the last 600 characters of the console on failure; the size test keeps the unsigned
  // subtraction from wrapping when the transcript is shorter.
  EXPECT_EQ(code, 0) << transcript.substr(transcript.size() > 600 ? transcript.size() - 600 : 0);
  EXPECT_EQ(files.levels[1].labels.size(), 3u);  // AGAIN, NEXT and INNER, once each
}

}  // namespace
