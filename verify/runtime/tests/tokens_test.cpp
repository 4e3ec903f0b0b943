/*
 * Checks the token reader on single lines, on files with comments, includes and skipped parts, and
 * on a command line. A test sets up the reader with its keywords and options, gives it a line or
 * opens a file, and then pulls tokens one at a time into a token_record. The reader keeps its
 * position, delimiters and pushed-back tokens between calls, so the order of calls decides what
 * each one sees. Error cases run under stops() and then look for the message on the console, where
 * the offending token is marked with angle brackets.
 */
#include "support.h"

using namespace runtime;
using rt_test::RuntimeTest;

namespace {

class TokensTest : public RuntimeTest {
 protected:
  void tokens_of(const char* line, const char* id_chars = "_$") {
    const char* kw[] = {"NOECC", "LAYER", "INCLUDE"};
    init_tokens(nullptr, id_chars, 0, 3, kw, 0, 0);
    set_token_line(line, 0, 1);
  }
};

TEST_F(TokensTest, QuotedStringsAndDelimiters) {
  tokens_of("A = 'It''s'");
  token_record t;
  ASSERT_EQ(get_token(&t), 1);
  EXPECT_EQ(t.type, IDENTIFIER);
  EXPECT_STREQ(t.text, "A");
  ASSERT_EQ(get_token(&t), 1);
  EXPECT_EQ(t.type, DELIMITER);
  // The value is the delimiter's place in the set, counted from 1.
  EXPECT_EQ(t.value, 8);  // '=' in "()[]{},=;/:"
  ASSERT_EQ(get_token(&t), 1);
  EXPECT_EQ(t.type, ASTRING);
  // A doubled quote inside the string stands for one quote. The columns cover the source text with
  // its outer quotes, 5 to 11, not the shorter resulting value.
  EXPECT_STREQ(t.text, "It's");
  EXPECT_EQ(t.first_column, 5);
  EXPECT_EQ(t.last_column, 11);
  EXPECT_EQ(t.quote, '\'');
  EXPECT_EQ(get_token(&t), 0);
  EXPECT_EQ(t.type, NO_SYMBOL);
}

TEST_F(TokensTest, NumbersAndIntegers) {
  struct Case {
    const char* text;
    int type;
    double value;
  } cases[] = {
      {"12", INTEGER, 12},          {"-12", INTEGER, -12},     {"+1_000", INTEGER, 1000},
      {"1.5", NUMBER, 1.5},         {".5", NUMBER, 0.5},       {"1.", NUMBER, 1},
      {".", NUMBER, 0},             {"1.2.3", UNDETERMINED, 0}, {"1E5", UNDETERMINED, 0},
      {"-", INTEGER, 0},            {"3000000000", NUMBER, 3e9}, {"'123'", ASTRING, 0},
  };
  for (const Case& c : cases) {
    tokens_of(c.text);
    token_record t;
    ASSERT_EQ(get_token(&t), 1) << c.text;
    EXPECT_EQ(t.type, c.type) << c.text;
    if (c.type == INTEGER || c.type == NUMBER) {
      EXPECT_DOUBLE_EQ(t.real_value, c.value) << c.text;
    }
  }
  tokens_of("1,000 5");
  token_record t;
  // A comma is normally a delimiter; this getter takes "1,000" as one number, and the 5 after it
  // is still there for the next call.
  EXPECT_EQ(int_token_comma(&t, "number"), 1000);
  EXPECT_EQ(int_token(&t, "number"), 5);
  tokens_of("'abc'");
  // Capitalizing takes effect when a token is read, so it can be switched on after the line is
  // set.
  set_token_capitalize(1);
  get_token(&t);
  EXPECT_STREQ(t.text, "ABC");
}

TEST_F(TokensTest, KeywordsIgnoreInnerUnderscoresAndCase) {
  struct Case {
    const char* text;
    bool keyword;
  } cases[] = {{"noecc", true},  {"NO_ECC", true},   {"N_O_E_C_C", true}, {"_NOECC", false},
               {"NOECC_", false}, {"NOEC", false},   {"NO_EC", false},    {"NOECCX", false}};
  for (const Case& c : cases) {
    tokens_of(c.text);
    token_record t;
    get_token(&t);
    EXPECT_EQ(t.type == KEY_WORD, c.keyword) << c.text;
    if (c.keyword) {
      // Keyword values count from 0 in the table order, so NOECC is 0.
      EXPECT_EQ(t.value, 0);
    }
  }
  // Without identifier characters a plain word is not classed as an identifier.
  tokens_of("word", nullptr);
  token_record t;
  get_token(&t);
  EXPECT_EQ(t.type, UNDETERMINED);
}

TEST_F(TokensTest, BackingUpReturnsTokensInTheirOrder) {
  tokens_of("a b c d e f g h");
  token_record t;
  for (int k = 0; k < 6; ++k) get_token(&t);
  // After reading a to f, three steps back make d the next token. Reading d, e and f again
  // restores the full history, so six more steps are allowed and the seventh stops the run.
  back_up_token();
  back_up_token();
  back_up_token();
  get_token(&t);
  EXPECT_STREQ(t.text, "d");
  get_token(&t);
  EXPECT_STREQ(t.text, "e");
  get_token(&t);
  EXPECT_STREQ(t.text, "f");
  for (int k = 0; k < 6; ++k) back_up_token();
  stops([] { back_up_token(); });
  EXPECT_NE(console().find("Attempt to back up more than 6 tokens."), std::string::npos);
}

TEST_F(TokensTest, ScannerErrors) {
  tokens_of("x 'open");
  token_record t;
  get_token(&t);
  stops([&] { get_token(&t); });
  EXPECT_NE(console().find("Error in column 3 <open>"), std::string::npos);
  EXPECT_NE(console().find("Unclosed quote."), std::string::npos);
  reset_runtime();
  clear_console();
  // Lines of the token reader hold 255 characters; a command line is longer.
  std::string long_word = " " + std::string(257, 'w');
  const char* none[] = {""};
  init_command_reader(long_word.c_str(), nullptr, 0, none, 0);
  // The word is fed in as a command item because a token line could not hold it.
  stops([&] { next_command_item(&t, 0, ""); });
  EXPECT_NE(console().find("String is too long."), std::string::npos);
}

TEST_F(TokensTest, ContinuationJoinsLines) {
  write("cont.rul", "A &\nB\nA & C\n");
  const char* kw[] = {"X"};
  // The last argument is the continuation character. At the end of a line it disappears and joins
  // the next line; in the middle, as in "A & C", it is an ordinary token.
  init_tokens(nullptr, "_", 0, 1, kw, 0, '&');
  open_token_file("cont.rul", '!', 0);
  token_record t;
  std::vector<std::string> seen;
  while (get_token_across_lines(&t)) seen.push_back(t.text);
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "A", "&", "C"}));
}

TEST_F(TokensTest, FilesCommentsAndIncludes) {
  write("main.rul", "! heading\nLAYER a ! note\nINCLUDE inc.rul\nafter\n");
  write("inc.rul", "\n   \ninner 1\n");
  const char* kw[] = {"NOECC", "LAYER", "INCLUDE"};
  init_tokens(nullptr, "_", 0, 3, kw, 0, 0);
  open_token_file("main.rul", '!', 0);
  token_record t;
  std::vector<std::string> seen;
  while (get_token_across_lines(&t)) {
    seen.push_back(t.text);
    // INCLUDE is entry 2 of the table. The reader does not follow the include by itself; the
    // caller fetches the name and opens the file.
    if (t.type == KEY_WORD && t.value == 2) {
      token_record name;
      must_get(&name, "file name expected");
      include_token_file(name.text);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"LAYER", "a", "INCLUDE", "inner", "1", "after"}));
  EXPECT_EQ(get_token_file_line(), 4);
}

TEST_F(TokensTest, CommentCharacterCutsEvenInsideQuotes) {
  write("quote.rul", "NAME 'a!b'\n");
  init_tokens(nullptr, "_", 0, 0, nullptr, 0, 0);
  open_token_file("quote.rul", '!', 0);
  token_record t;
  get_token(&t);
  stops([&] { get_token(&t); });
  // The line is cut to "NAME 'a" before scanning, so the closing quote is never seen. The message
  // still shows the full line, with the mark ending where the cut was made.
  EXPECT_NE(console().find("NAME <'a>!b'\nUnclosed quote."), std::string::npos) << console();
}

TEST_F(TokensTest, IncludesNestTenDeep) {
  // Files n0 to n11 all exist, so the stop comes from the depth limit and not from a missing file.
  // n0 is the main file, n1 to n10 are the ten levels, and the INCLUDE in n10 is one too many.
  for (int k = 0; k <= 11; ++k)
    write("n" + std::to_string(k) + ".rul", "INCLUDE n" + std::to_string(k + 1) + ".rul\n");
  const char* kw[] = {"INCLUDE"};
  // The dot is added to the identifier characters so that a name such as n1.rul reads as one
  // identifier.
  init_tokens(nullptr, "_.", 0, 1, kw, 0, 0);
  open_token_file("n0.rul", 0, 0);
  token_record t;
  stops([&] {
    while (get_token_across_lines(&t)) {
      token_record name;
      must_get(&name, "name");
      include_token_file(name.text);
    }
  });
  EXPECT_NE(console().find("n10.rul, line 1:"), std::string::npos);
  EXPECT_NE(console().find("INCLUDEs nested too deep."), std::string::npos);
}

TEST_F(TokensTest, EmptyMainFileStops) {
  write("empty.rul", "! only\n\n   ! comments\n");
  init_tokens(nullptr, nullptr, 0, 0, nullptr, 0, 0);
  // A file with nothing but blanks and comments counts as empty, and that is noticed on opening,
  // before a token is asked for.
  stops([] { open_token_file("empty.rul", '!', 0); });
  EXPECT_NE(console().find("Input file empty.rul is empty."), std::string::npos);
}

TEST_F(TokensTest, GettersReportWithTheTokenMarked) {
  write("get.rul", "WIDTH = 12 , x ;\nVALUE abc\n");
  const char* kw[] = {"WIDTH", "VALUE"};
  init_tokens(nullptr, "_", 0, 2, kw, 0, 0);
  open_token_file("get.rul", 0, 0);
  token_record t;
  keyword_token(0);
  delim_token('=');
  EXPECT_EQ(int_token(&t, "width"), 12);
  // An optional getter that does not match leaves the token in place, so the comma is still there
  // for must_delimiters, which returns the character it found.
  EXPECT_EQ(optional_delimiter(';'), 0);
  EXPECT_EQ(must_delimiters(&t, ";,"), ',');
  EXPECT_EQ(optional_identifier(&t, ""), 1);
  EXPECT_EQ(delim_set_token(";:"), 1);
  // The line is used up, and the optional getter does not move on to the next one;
  // get_token_across_lines does that and reads VALUE.
  EXPECT_EQ(optional_integer(&t), 0);
  get_token_across_lines(&t);
  EXPECT_EQ(optional_string("ABC", &t), 1);
  EXPECT_EQ(more_tokens_on_line(), 0);
  set_token_line("VALUE abc", 0, 0);
  keyword_token(1);
  stops([&] { int_token(&t, "Integer value of %s expected.", "VALUE"); });
  EXPECT_NE(console().find("VALUE <abc>\nInteger value of VALUE expected."), std::string::npos);
}

TEST_F(TokensTest, MissingTokenMarksTheLastConsumedCharacter) {
  write("miss.rul", "ABCD =\n");
  init_tokens(nullptr, "_", 0, 0, nullptr, 0, 0);
  open_token_file("miss.rul", 0, 0);
  token_record t;
  get_token(&t);
  delim_token('=');
  stops([&] { number_token(&t, "Number expected."); });
  // No token is left to mark, so the message points at the last one read, the '=' in column 6.
  EXPECT_NE(console().find("column 6:\nABCD <=>\nNumber expected."), std::string::npos);
}

TEST_F(TokensTest, SkipTargetsAndCounts) {
  write("skip.rul", "one\ntwo\nEND SKIP\nthree\n");
  init_tokens(nullptr, "_", 0, 0, nullptr, 0, 0);
  open_token_file("skip.rul", 0, 0);
  // The first line is already loaded when the target is set, so "one" is still delivered. Later
  // lines are dropped up to and including the target line, which matches although it is written
  // "END SKIP" with a blank.
  set_skip_target("ENDSKIP");
  token_record t;
  get_token(&t);
  EXPECT_STREQ(t.text, "one");
  get_token_across_lines(&t);
  EXPECT_STREQ(t.text, "three");
  reset_runtime();
  clear_console();
  init_tokens(nullptr, "_", 0, 0, nullptr, 0, 0);
  open_token_file("skip.rul", 0, 0);
  set_skip_target("NEVER");
  // Without a matching line the skipping runs to the end of the file, which stops the run and ends
  // this loop.
  stops([&] {
    while (get_token_across_lines(&t)) {
    }
  });
  EXPECT_NE(console().find("Unexpected end of file--NEVER NOT FOUND"), std::string::npos);
}

TEST_F(TokensTest, DelimiterPushes) {
  tokens_of("a-b");
  // This adds '-' to the delimiters, so "a-b" splits after a. Only one push may be open at a time,
  // so another one stops the run until pop_delimiters is called.
  push_delimiters_with("-");
  token_record t;
  get_token(&t);
  EXPECT_STREQ(t.text, "a");
  get_token(&t);
  EXPECT_EQ(t.type, DELIMITER);
  stops([] { push_delimiters("x"); });
  EXPECT_NE(console().find("Attempt to double-push delimiter"), std::string::npos);
  pop_delimiters();
}

}  // namespace
