/*
 * Drives the scanner one token at a time and checks what it leaves in sc, then covers the command
 * queue, the journal text and the small text helpers. Each xget_token call goes on from where the
 * previous one stopped, and its table and mode decide how the same characters are read, so the
 * order of calls inside a lambda matters. Results have to be read from sc before the next call
 * replaces them. A command error ends the lambda, and on_line returns its message.
 */
#include <cstring>

#include "editor/command/cmdfile.h"
#include "editor/command/dispatch.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/macro.h"
#include "editor/command/pump.h"
#include "editor/command/tests/fixture.h"

using namespace editor;
using editor_test::Editor;

namespace {

// cls and value are compared only when err is empty; in error rows they are fillers.
struct NumberCase {
  const char* text;
  int cls;
  double value;
  const char* err;
};

TEST_F(Editor, NumbersScanAsTheLanguageReadsThem) {
  // Zeros after the point keep a number an integer, as in "12.00", and so does an exponent without
  // a fraction, as in "1E2". The largest integer taken is 2000000009; one more is an error, not a
  // real. A blank may follow the sign.
  const NumberCase cases[] = {
      {"12.00", kInteger, 12, ""},
      {"12.", kInteger, 12, ""},
      {"1.5", kReal, 1.5, ""},
      {".5", kReal, 0.5, ""},
      {"1E2", kInteger, 100, ""},
      {"2.5e1", kReal, 25, ""},  // a fraction digit makes it real for good
      {"1.5E", 0, 0, "Expected exponent"},
      {".5E", 0, 0, "Expected exponent"},
      {"2000000009", kInteger, 2000000009, ""},
      {"2000000010", 0, 0, "Error evaluating numerical input"},
      {"3E9", 0, 0, "Error evaluating numerical input"},
      {"- 7", kInteger, -7, ""},
      {"-.", 0, 0, "Expected number"},
  };
  for (const NumberCase& c : cases) {
    std::string err = on_line(c.text, [] { xget_token(kEmptyTable, kKeyword, ""); });
    EXPECT_EQ(err, c.err) << c.text;
    if (!*c.err) {
      EXPECT_EQ(sc.token_class, c.cls) << c.text;
      EXPECT_DOUBLE_EQ(sc.real_value, c.value) << c.text;
    }
  }
  // Mode -2: a sign, or a digit left unread.
  on_line("+3 4", [] {
    EXPECT_EQ(xget_token(kEmptyTable, kSign, ""), kPlus);
    EXPECT_EQ(xget_token(kEmptyTable, kKeyword, ""), kInteger);
    EXPECT_EQ(sc.int_value, 3);
    // No sign stands before the 4, so the scanner answers plus and leaves the digit for the next
    // call.
    EXPECT_EQ(xget_token(kEmptyTable, kSign, ""), kPlus);
    EXPECT_EQ(xget_token(kEmptyTable, kKeyword, ""), kInteger);
    EXPECT_EQ(sc.int_value, 4);
  });
}

struct KeywordCase {
  const char* text;
  int token;
  const char* err;
};

TEST_F(Editor, CommandKeywordsMatchByUnambiguousPrefix) {
  // An exact word wins over a longer one, so ELSE is accepted although it also begins ELSEIF,
  // while ELS fits both and is refused. Underscores are ignored, so P_E and PE are the same. ADDX
  // matches nothing, which gives token 0 without an error and leaves the complaint to the caller.
  const KeywordCase cases[] = {
      {"ELSE", kElse, ""}, {"ELSEI", kElseIf, ""}, {"ELS", 0, "Ambiguous keyword: ELSEIF-ELSE"},
      {"SKIPTO", kSkipTo, ""}, {"P_E", kPEdit, ""}, {"PE", kPEdit, ""},
      {"K_EEP", kKeepLibraryCells, ""}, {"ADDX", 0, ""}, {"ERASE", kRemove, ""},
      {"REMOVE", kRemove, ""}, {"NEW", kGlobal, ""}, {"GLOB", kGlobal, ""},
      {"L", 0, "Ambiguous keyword: LAYERS-LOG-LEAVE-LIST-LOCAL"}, {"add", kAdd, ""}};
  for (const KeywordCase& c : cases) {
    std::string err = on_line(c.text, [] { xget_token(main_command_table(), kCommand, ""); });
    EXPECT_EQ(err, c.err) << c.text;
    if (!*c.err) {
      EXPECT_EQ(sc.token_number, c.token) << c.text;
    }
  }
  // A keyword stops before a digit; at the start of a command-file line the
  // word is first read as a possible label.
  on_line("ADD1", [] {
    // ADD1 could be a label, but no colon follows, so it is read again as the keyword ADD and the
    // 1 is left for the next token.
    sc.labels_allowed = true;
    xget_token(main_command_table(), kCommand, "");
    EXPECT_EQ(sc.token_number, kAdd);
    xget_token(kEmptyTable, kKeyword, "");
    EXPECT_EQ(sc.int_value, 1);
  });
}

TEST_F(Editor, NamesMatchWithTheSameTolerance) {
  std::strcpy(names.layer[1], "METAL1");
  std::strcpy(names.layer[2], "METAL2");
  std::strcpy(names.layer[3], "M");
  std::strcpy(names.layer[4], "MX");
  char buf[32];
  // Outer blanks, case and underscores do not count, so this finds METAL1.
  std::strcpy(buf, "  metal_1 ");
  EXPECT_EQ(match_name(buf, kLayerName), 1);
  std::strcpy(buf, "M");
  // M also begins METAL1, METAL2 and MX, but the exact name wins.
  EXPECT_EQ(match_name(buf, kLayerName), 3);
  std::strcpy(buf, "METAL");
  // A negative kind asks for -1 where the positive one raises the ambiguity error, as the next
  // check shows.
  EXPECT_EQ(match_name(buf, -kLayerName), -1);
  EXPECT_EQ(on_line("", [&] { match_name(buf, kLayerName); }), "Ambiguous layer name (METAL1-METAL2)");
  std::strcpy(names.layer[3], "METAL");
  // A clash is found under the same loose matching. The message quotes both spellings when they
  // differ and is shorter when they are equal.
  EXPECT_EQ(on_line("", [] { unique_name("MET_AL", 5, kLayerName); }),
            "'MET_AL' matches the name 'METAL' which is assigned to layer 3");
  EXPECT_EQ(on_line("", [] { unique_name("METAL", 5, kLayerName); }), "Name already assigned to layer 3");
}

TEST_F(Editor, MacrosAreSubstitutedIntoTheLine) {
  new_macro("A", 0)->value = "x";
  new_macro("B", 0)->value = "y";
  new_macro("NAME", 0)->value = "A";
  // Puts brackets round each token, which makes visible whether two substituted values were joined
  // into one word or stayed apart.
  auto words = [&](const std::string& line) {
    std::string out;
    std::string err = on_line(line, [&] {
      for (;;) {
        int c = xget_token(kEmptyTable, kText, "");
        if (c == kEnd) break;
        out += "[" + std::string(sc.name_text) + "]";
      }
    });
    return err.empty() ? out : "error: " + err;
  };
  // The "^" ends the first macro name and then disappears, so the two values join into one word.
  EXPECT_EQ(words("%A^%B"), "[XY]");
  EXPECT_EQ(words("%A %B"), "[X][Y]");
  new_macro("AY", 0)->value = "built";
  // The later reference is replaced first: "%A%B" becomes "%Ay", and AY is then looked up. That is
  // why AY has to exist before this line.
  EXPECT_EQ(words("%A%B"), "[BUILT]");  // a name built from another macro
  EXPECT_EQ(words("%A^B"), "[XB]");
  EXPECT_EQ(words("%%A"), "[X]");
  EXPECT_EQ(words("'%A and %B'"), "[x and y]");
  // The result is NAME's value, A, which is not expanded once more into x.
  EXPECT_EQ(words("'%%NAME'"), "[A]");
  EXPECT_EQ(words("'%-A'"), "[%A]");
  EXPECT_EQ(words("%Q"), "error: Macro is not declared");
  new_macro("U", 0);
  EXPECT_EQ(words("%U"), "error: Macro is uninitialized -- has not been assigned a value");
  EXPECT_EQ(words("%"), "error: % used in improper context");
  EXPECT_EQ(words("'abc"), "error: Missing quote");
  EXPECT_EQ(words("\"a\"'b'`c`~d~"), "[a][b][c][d]");
  // A value placed inside a string needs a quote that it does not contain, and this one uses up
  // all four.
  new_macro("Q", 0)->value = "\"'`~";
  EXPECT_EQ(words("'%Q'"), "error: String contains all 4 legal quotes (\"'`~)");
  // Definition mode keeps "%%" for later.
  sc.definition_mode = true;
  on_line("'%%A'", [] {
    std::string v = get_string_arg("");
    EXPECT_EQ(v, "%%A");
  });
}

TEST_F(Editor, FileNamesQuotedKeepBlanksAndAreUpperCased) {
  on_line("my/dir/a.cmd \"with blank.cmd\" next", [] {
    EXPECT_EQ(xget_token(kEmptyTable, kFileName, ""), kName);
    EXPECT_STREQ(sc.name_text, "MY/DIR/A.CMD");
    EXPECT_EQ(xget_token(kEmptyTable, kFileName, ""), kString);
    EXPECT_STREQ(sc.name_text, "WITH BLANK.CMD");
    EXPECT_EQ(xget_token(kEmptyTable, kFileName, ""), kName);
    EXPECT_STREQ(sc.name_text, "NEXT");
  });
  EXPECT_EQ(on_line("\"a|b\"", [] { xget_token(kEmptyTable, kFileName, ""); }),
            "Invalid character ('|') in name");
}

TEST_F(Editor, CommentsAndSemicolonsEndCommands) {
  on_line("A ; B ! C", [] {
    EXPECT_EQ(xget_token(kEmptyTable, kText, ""), kWord);
    EXPECT_EQ(xget_token(kEmptyTable, kKeyword, ""), kEnd);
    // The end token is handed out again and again until push_back is cleared; only then does the
    // scanner move past the semicolon to B.
    EXPECT_EQ(xget_token(kEmptyTable, kKeyword, ""), kEnd);  // returned again
    sc.push_back = false;
    EXPECT_EQ(xget_token(kEmptyTable, kText, ""), kWord);
    EXPECT_STREQ(sc.name_text, "B");
    EXPECT_EQ(xget_token(kEmptyTable, kKeyword, ""), kEnd);
    // The comment is skipped as a whole, which leaves the scan position at the end of the line.
    EXPECT_EQ(sc.i_scan, sc.i_eol);
  });
  EXPECT_EQ(on_line("a \\b", [] {
              xget_token(kEmptyTable, kText, "");
              xget_token(kEmptyTable, kKeyword, "");
            }),
            "Improper character -- can only appear in strings and file names");
  EXPECT_EQ(on_line("a \x19", [] {
              xget_token(kEmptyTable, kText, "");
              xget_token(kEmptyTable, kKeyword, "");
            }),
            "Illegal character in command string");
}

TEST_F(Editor, ScanStateRestoresTheLine) {
  std::string line(150, 'a');
  set_command_line(line.c_str(), 150);
  sc.i_scan = 120;
  // A non-empty text is installed as the new line and the current one is set aside; an empty text
  // brings back the old line together with its scan position.
  scan_state("VIEW IN", 0, 0);
  EXPECT_STREQ(sc.cmd_line, "VIEW IN");
  scan_state("", 0, 0);
  EXPECT_EQ(std::string(sc.cmd_line), line);
  EXPECT_EQ(sc.i_scan, 120);
}

TEST_F(Editor, ErrorMarksTheFaultyToken) {
  on_line("FOO 1 2", [] {
    xget_token(main_command_table(), kCommand, "");
    error("Unrecognizable Command");
  });
  // The marks go round the token read last. In the next case that is the end of the line, so they
  // enclose nothing.
  EXPECT_EQ(errs.last.marked_line, "<<FOO>> 1 2");
  on_line("KEY F", [] {
    xget_token(main_command_table(), kCommand, "");
    xget_token(kEmptyTable, kKeyword, "");
    xget_token(kEmptyTable, kKeyword, "");
    error("Expected integer");
  });
  EXPECT_EQ(errs.last.marked_line, "KEY F<<>>");
  // A message from outside is data, never a format.
  EXPECT_EQ(on_line("", [] { error_text("100%s %d %n"); }), "100%s %d %n");
}

TEST_F(Editor, QueueIsAStackAndWaitsForItsLevel) {
  queue_command("A");
  queue_command("B");
  EXPECT_EQ(pump.queue.back().text, "B");
  // Starts at 2 because A and B are already queued; the loop fills the queue exactly, and the next
  // command must be refused.
  for (int i = 2; i < kQueueSize; ++i) queue_command("X");
  EXPECT_EQ(on_line("", [] { queue_command("ONE MORE"); }), "Command queue overflow");
}

TEST_F(Editor, JournalWrapsQuotesAndFiltersComments) {
  journal_append("GLOBAL #LONG=");
  journal_quoted('"', std::string(70, 'v'));
  // The value would make the line too long, so the journal breaks it with "&" and goes on in an
  // indented line; the string itself is not split.
  EXPECT_EQ(std::string(journal.text), "GLOBAL #LONG= &\n   \"" + std::string(70, 'v') + "\"");
  // A leading "~~" discards the collected text and starts a new journal line.
  journal_append("~~");
  // A "%" before a letter gets a "-" so that it is not read back as a macro, and "%-" becomes
  // "%--" for the same reason. Before a blank it stays single.
  EXPECT_EQ(journal_quote_text('"', "100% a%b %-"), "\"100% a%-b %--\"");
  EXPECT_EQ(journal_quote_text('~', "x"), "~x~");
  journal_quoted('~', "x");
  EXPECT_EQ(std::string(journal.text), "~x~");
  journal_append("~~");
  // From here on level 0 journals at BRIEF, which drops everything from a comment's "!" onwards.
  editor::files.levels[0].detail = 1;
  journal_append("GLOBAL #A=\"x\" ! trailing");
  EXPECT_EQ(std::string(journal.text), "GLOBAL #A=\"x\" ");
  // At BRIEF a "!" inside a string or a text line is kept: it is no comment.
  journal_append("~~GLOBAL #B=");
  journal_data("~it's \"a!b\"~");
  journal_append(" ! freed");
  EXPECT_EQ(std::string(journal.text), "GLOBAL #B=~it's \"a!b\"~ ");
  // A line that starts with "$" is text to its end, so its "!" stays.
  journal_append("~~$ text ! with a bang");
  EXPECT_EQ(std::string(journal.text), "$ text ! with a bang");
  journal_append("~~`PROMPT 'a!b' ! c");
  EXPECT_EQ(std::string(journal.text), "`PROMPT 'a!b' ");
  journal_append("~~`! Exit file x");
  EXPECT_EQ(std::string(journal.text), "");
}

TEST_F(Editor, ACommandWhoseJournalLineWouldNotFitIsRefused) {
  // Every "%" of a value is journaled as "%-": a value that fits the command
  // line may not fit the journal's.  The command is refused before it
  // changes anything, instead of overrunning the journal line.
  const std::string pcts(6000, '%');
  std::string slashes;  // "%/" stays as it is outside definition mode
  // This makes 7980 characters, which with "PROMPT " still fits a line of 8000; the extra "-" for
  // each "%" is what takes the journal line over the limit.
  for (int i = 0; i < 3990; ++i) slashes += "%/";
  const std::string lines[] = {"GLOBAL #A=\"" + pcts + "\"", "KEY F1 \"" + pcts + "\"", "PROMPT " + slashes};
  for (const std::string& line : lines) {
    std::string err = on_line(line, [] { run_command_line(sc.i_eol); });
    EXPECT_EQ(err, "Expanded command line more than 8000 characters long") << line.substr(0, 12);
  }
  // The refusal has to come before any effect: no macro, no key binding and no change of prompt
  // level may remain.
  EXPECT_FALSE(find_macro("A", false));
  EXPECT_FALSE(find_macro("KEY.F1", false));
  EXPECT_EQ(console.prompt_level, 0);
  // A long value that does fit is journaled as one command line.
  std::string fits = "GLOBAL #B=\"" + std::string(2600, '%') + "\"";
  EXPECT_EQ(on_line(fits, [] { run_command_line(sc.i_eol); }), "");
  ASSERT_TRUE(find_macro("B", false));
  EXPECT_EQ(*find_macro("B", false).user->value, std::string(2600, '%'));
}

TEST_F(Editor, UtilityTexts) {
  set_units(1000);
  // Internal y has the opposite sign, so -2000 prints as 2.0. A positive y gets a blank where the
  // minus would stand, which keeps the columns aligned.
  EXPECT_EQ(format_coord(1500, -2000), "(1.5, 2.0)");
  EXPECT_EQ(format_coord(-1500, 2000), "(-1.5,-2.0)");
  EXPECT_EQ(format_units(0), "0.0");
  EXPECT_EQ(format_units(5500), "5.5");
  EXPECT_EQ(format_units(1234), "1.234");
  set_units(1);
  EXPECT_EQ(format_units(0), "0");
  set_units(3);
  EXPECT_EQ(util.decimals, 4);
  EXPECT_EQ(choose_quote("say \"hi\""), '\'');
  // 0 means that the text already contains all four quotes.
  EXPECT_EQ(choose_quote("\"'~`"), 0);
  // The dot in "a.b" belongs to the directory; only a dot after the last slash counts as an
  // extension.
  EXPECT_EQ(add_default_extension("a.b/name", ".CMD"), "a.b/name.CMD");
  EXPECT_EQ(add_default_extension("NAME.CMD", ".CMD"), "NAME.CMD");
  EXPECT_TRUE(is_device_name("lpt1"));
  EXPECT_FALSE(is_device_name("LPT5"));
  EXPECT_TRUE(is_device_name("CLOCK$"));
  EXPECT_EQ(shorten_for_display(std::string(60, 'x')).size(), 49u);
  EXPECT_EQ(replace_extension("dir.x/NAME.JOU", ".LOG"), "dir.x/NAME.LOG");
  std::string n = "\t ab c \t";
  // Returns the new length: the outer blanks and tabs go, the inner blank stays, and "AB C" has 4
  // characters.
  EXPECT_EQ(normalize_name(n), 4);
  EXPECT_EQ(n, "AB C");
}

}  // namespace
