// Item macros read back into ADD commands, and the quoting of texts that the
// reports write into command files.
#include <gtest/gtest.h>

#include "editor/command/itemtext.h"
#include "editor/command/macro.h"
#include "fixture.h"

namespace {

using editor_test::Editor;

// Defines the global macros I.TYPE, I.LAYER and so on from suffix and value pairs. Call it inside
// on_line, since set_item_macro can raise a command error.
void item(const std::vector<std::pair<std::string, std::string>>& values) {
  for (auto& [suffix, value] : values) editor::set_item_macro(0, "I", suffix.c_str(), value);
}

TEST_F(Editor, AddMacroRebuildsEachKindOfItem) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> values;
    std::string want;
  };
  // A tag of 0 and an offset of (0, 0) are left out of the command, and " +0" counts as 0. The
  // type may be shortened, as "wi" is. Numbers and positions are copied as they were written, so
  // 0.020 keeps its last zero. Each text line gets a quote that it does not contain.
  const std::vector<Case> cases = {
      {{{".TYPE", "BOX"}, {".LAYER", "2"}, {".TAG", "42"}, {".OFFSET", "(0, 0)"},
        {".POS.1", "(0.0, 0.0)"}, {".POS.2", "(0.3, 0.2)"}},
       "ADD BOX LAYER=2 TAG=42 AT (0.0, 0.0)(0.3, 0.2)"},
      {{{".TYPE", "wi"}, {".LAYER", "4"}, {".TAG", " +0"}, {".WIDTH", "0.020"}, {".WIRE.TYPE", "2"},
        {".OFFSET", "(1, 2)"}, {".N.POINTS", "3"}, {".POS.1", "(0,0)"}, {".POS.2", "(1,0)"}, {".POS.3", "(1,1)"}},
       "ADD WIRE LAYER=4 WIDTH=0.020 TYPE=2 OFFSET=(1, 2) AT (0,0)(1,0)(1,1)"},
      {{{".TYPE", "TEXT"}, {".N.LINES", "2"}, {".LINE.1", "say \"hi\""}, {".LINE.2", "50%-X"}, {".TAG", "0"},
        {".LAYER", "7"}, {".SIZE", "0.100"}, {".JUST", "LB"}, {".TRANS", "R1"}, {".OFFSET", "(0, 0)"},
        {".POS.1", "(0,0)"}},
       "ADD TEXT='say \"hi\"' \"50%-X\" LAYER=7 SIZE=0.100 JUST=LB R1 AT (0,0)"},
      {{{".TYPE", "ARRAY"}, {".CELL.NAME", "SUB"}, {".TAG", "0"}, {".N.COLS", "3"}, {".N.ROWS", "2"},
        {".COL.STEP", "0.2"}, {".ROW.STEP", "0.2"}, {".TRANS", "R0"}, {".OFFSET", "(0, 0)"}, {".POS.1", "(5,0)"}},
       "ADD ARRAY=SUB N=(3,2) STEP=(0.2,0.2) R0 AT (5,0)"},
  };
  for (const Case& c : cases) {
    // Without a fresh state, macros such as I.TAG from the previous row would leak into this one.
    fresh();
    std::string got;
    std::string err = on_line("", [&] {
      item(c.values);
      got = editor::add_command_text("ADD.I");
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(Editor, AddMacroRefusesBadItems) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> values;
    std::string ref, want;
  };
  // The tag rows separate three faults: no digit at all ("x"), a stray character after digits
  // ("12a"), and a number out of range. The twenty-digit tag must end up as the range error and
  // not wrap round to a small value. The 513-character layer is one over the limit.
  const std::vector<Case> cases = {
      {{}, "ADD.", "Missing item_name in ADD. macro"},
      {{}, "ADD.I", "Undefined macro: I.TYPE"},
      {{{".TYPE", "CIRCLE"}}, "ADD.I", "Invalid macro value: I.TYPE=\"CIRCLE\""},
      {{{".TYPE", "WIRE"}, {".LAYER", "1"}, {".TAG", "x"}}, "ADD.I",
       "Bad macro value -- expected integer: I.TAG=\"x\"\n"},
      {{{".TYPE", "WIRE"}, {".LAYER", "1"}, {".TAG", "100001"}}, "ADD.I",
       "Macro value out of range [0:100000]: I.TAG=\"100001\"\n"},
      {{{".TYPE", "POLY"}, {".LAYER", "1"}, {".TAG", "12a"}}, "ADD.I",
       "Bad character (a) in macro value: I.TAG=\"12a\"\n"},
      {{{".TYPE", "BOX"}, {".LAYER", "1"}, {".TAG", "99999999999999999999"}}, "ADD.I",
       "Macro value out of range [0:100000]: I.TAG=\"99999999999999999999\"\n"},
      {{{".TYPE", "BOX"}, {".LAYER", "1"}, {".TAG", "0"}, {".OFFSET", "(0, 0)"}, {".POS.1", "(0,0)"}},
       "ADD.I", "Macro I.POS.2 not defined"},
      {{{".TYPE", "BOX"}, {".LAYER", std::string(513, '1')}}, "ADD.I",
       "Macro value for I.LAYER is more than 512 characters long"},
  };
  for (const Case& c : cases) {
    // The "Undefined macro" and "not defined" rows depend on nothing being left over from the row
    // before.
    fresh();
    std::string err = on_line("", [&] {
      item(c.values);
      editor::add_command_text(c.ref);
    });
    EXPECT_EQ(err, c.want) << c.ref;
  }
}

TEST_F(Editor, ItemMacrosOfALevelLeaveTheGlobalsAlone) {
  std::string err = on_line("", [&] {
    editor::set_item_macro(0, "I", ".TYPE", "BOX");
    // Both \r and \n end a line, giving three. A "%" before a letter is stored as "%-" so that it
    // is not read back as a macro reference; before a blank or at the end it stays as it is.
    editor::text_lines_macros(0, "I", "A%B\r100% \nC%");
  });
  ASSERT_EQ(err, "");
  auto value = [](const char* n) { return *editor::find_macro(n, false).user->value; };
  EXPECT_EQ(value("I.N.LINES"), "3");
  EXPECT_EQ(value("I.LINE.1"), "A%-B");
  EXPECT_EQ(value("I.LINE.2"), "100% ");
  EXPECT_EQ(value("I.LINE.3"), "C%");
  // The name checked is the item plus the suffix: N.TYPE is free to use, while CELL with an empty
  // suffix is a system macro.
  EXPECT_EQ(on_line("", [] { editor::set_item_macro(0, "N", ".TYPE", "x"); }), "");
  EXPECT_EQ(on_line("", [] { editor::set_item_macro(0, "CELL", "", "x"); }),
            "\"CELL\" is a system macro that cannot be reset");
}

TEST(CommandFileQuote, NoTextBecomesACommand) {
  struct Case {
    std::string text, want;
  };
  // The quotes are tried in the order " ' ~ ` and the first one absent from the text is used.
  // Control characters and bytes outside ASCII are dropped, as the bell, the tab, \x7f and \xe9
  // are in the last row.
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"say \"hi\"; DELETE ! x", "'say \"hi\"; DELETE ! x'"},
      {"\"'", "~\"'~"},
      {"\"'~", "`\"'~`"},
      {"\"'~`all four", "`\"'~all four`"},  // a backquote is dropped
      {"%CELL and 100% and %", "\"%-CELL and 100% and %\""},
      {"bell\a\ttab\x7f\xe9", "\"belltab\""},
  };
  for (const Case& c : cases) {
    std::string q = editor::command_file_quote(c.text);
    EXPECT_EQ(q, c.want) << c.text;
    // The quote chosen never occurs inside.
    EXPECT_EQ(q.find(q[0], 1), q.size() - 1) << q;
  }
  // The second argument is only a preference and gives way when the text contains that quote.
  EXPECT_EQ(editor::command_file_quote("a\"b", '"'), "'a\"b'");
}

}  // namespace
