/*
 * Hands command texts to the reader and checks the keywords, subscripts, values and lists that
 * come back, or the message the run stops with. Most tests call start, which sets the reader up
 * with kKeywords, and then draw results one by one. Each call goes on where the last one ended, so
 * the order of the calls is part of the test. Keyword, item and list routines share that one
 * position and can be mixed on the same text. Error messages show the text read with the offending
 * item between << and >>.
 */
#include "support.h"

using namespace runtime;
using rt_test::RuntimeTest;

namespace {

// A keyword's number is its index here, and 0 means the end of the text, so entry 0 stays empty.
// The tail of an entry sets its syntax: "=" demands a value, "-" allows one, "(2)" demands two
// subscripts and "(0:1)" takes none or one. Tests compare against these numbers, so a new entry
// belongs at the end.
const char* kKeywords[] = {"", "FLUSH", "FLUSHACT=", "NOFLATTEN", "DEBUG(0:1)-", "DEBUGX(1)=",
                           "PAIR(2)", "KEY=", "OPT-"};
// Entry 0 is not counted: nine strings make a count of 8. Change it together with the table.
constexpr int kCount = 8;

class CommandTest : public RuntimeTest {
 protected:
  void start(const std::string& text) { init_command_reader(text.c_str(), nullptr, kCount, kKeywords, 4); }
  // A test that needs only the keyword number leaves n and subs out, and the static buffers take
  // them. Four places are enough for the widest entry, PAIR(2).
  int keyword(token_record* value, int16_t* n = nullptr, int32_t* subs = nullptr) {
    static int32_t local[4];
    static int16_t count;
    return get_command_keyword(value, n ? n : &count, subs ? subs : local, 0);
  }
  static void banner() { runtime::console_write("BANNER\n"); }
};

TEST_F(CommandTest, KeywordsByFullNameOrUniqueAbbreviation) {
  // FLUSH also begins FLUSHACT, but a full name wins over an abbreviation. FLUSHA fits only
  // FLUSHACT, and the underscore in NO_FLATTEN is ignored.
  start(" FLUSH FLUSHA=3 NO_FLATTEN");
  token_record v;
  EXPECT_EQ(keyword(&v), 1);
  EXPECT_EQ(keyword(&v), 2);
  EXPECT_EQ(v.type, INTEGER);
  EXPECT_EQ(v.value, 3);
  EXPECT_EQ(keyword(&v), 3);
  EXPECT_EQ(keyword(&v), 0);
}

TEST_F(CommandTest, AmbiguousAbbreviationListsTheCandidates) {
  // The hook's output shows its place in the message: after the candidates and before the error
  // itself.
  set_help_hook(banner);
  start(" FLUS");
  token_record v;
  stops([&] { keyword(&v); });
  EXPECT_EQ(console(),
            "\"FLUS\" could be \"FLUSH\"\n             or \"FLUSHACT\"\nBANNER\n"
            "Error on command line.\n <<FLUS>>\nAmbiguous key word.\nRun aborted.\n\n");
}

TEST_F(CommandTest, Subscripts) {
  struct Case {
    const char* text;
    // The count is the number of subscripts given. Round and square brackets are interchangeable,
    // even within one pair, as in "(1]".
    int count;
    int first;
  } cases[] = {{" DEBUG(3)", 1, 3}, {" DEBUG[3]", 1, 3}, {" DEBUG", 0, 0}, {" DEBUG(1]", 1, 1}};
  for (const Case& c : cases) {
    start(c.text);
    token_record v;
    // Starting from -1 proves that the reader itself stores the 0 for a plain DEBUG.
    int16_t n = -1;
    int32_t subs[4] = {};
    EXPECT_EQ(keyword(&v, &n, subs), 4) << c.text;
    EXPECT_EQ(n, c.count) << c.text;
    if (c.count) {
      EXPECT_EQ(subs[0], c.first) << c.text;
    }
  }
  // A comma or a blank may separate subscripts.
  start(" PAIR(4,5) PAIR(6 7)");
  token_record v;
  int16_t n;
  int32_t subs[4];
  EXPECT_EQ(keyword(&v, &n, subs), 6);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(subs[1], 5);
  EXPECT_EQ(keyword(&v, &n, subs), 6);
  EXPECT_EQ(subs[0], 6);
  EXPECT_EQ(subs[1], 7);
  // DEBUG takes at most one subscript, so the 2 stands where the closing bracket should be.
  // PAIR(4) below fails the other way round, closing where a second subscript is due.
  start(" DEBUG(1,2)");
  stops([&] { keyword(&v); });
  EXPECT_NE(console().find(" DEBUG(1,<<2>>)\n] expected."), std::string::npos);
  clear_console();
  start(" PAIR(4)");
  stops([&] { keyword(&v); });
  EXPECT_NE(console().find("\",\" expected."), std::string::npos);
}

TEST_F(CommandTest, Values) {
  // '#' serves as '=', so KEY#12 gives 12. The first OPT has no value and reports NO_SYMBOL,
  // leaving the second OPT to be read as a keyword of its own.
  start(" KEY=abc KEY#12 OPT OPT=x DEBUGX(1)='a b'");
  token_record v;
  EXPECT_EQ(keyword(&v), 7);
  EXPECT_STREQ(v.text, "abc");
  EXPECT_EQ(keyword(&v), 7);
  EXPECT_EQ(v.value, 12);
  EXPECT_EQ(keyword(&v), 8);
  EXPECT_EQ(v.type, NO_SYMBOL);
  EXPECT_EQ(keyword(&v), 8);
  EXPECT_STREQ(v.text, "x");
  EXPECT_EQ(keyword(&v), 5);
  EXPECT_STREQ(v.text, "a b");
  // When a word follows, that word is marked; at the end of the text there is none, so KEY itself
  // is marked and the message says "expected next".
  start(" KEY FLUSH");
  stops([&] { keyword(&v); });
  EXPECT_NE(console().find(" KEY <<FLUSH>>\n= expected."), std::string::npos);
  clear_console();
  start(" KEY");
  stops([&] { keyword(&v); });
  EXPECT_NE(console().find(" <<KEY>>\n= expected next."), std::string::npos);
  clear_console();
  start(" bogus");
  stops([&] { keyword(&v); });
  EXPECT_NE(console().find("Unknown command line key word."), std::string::npos);
}

TEST_F(CommandTest, ItemClassification) {
  // Quotes do not keep '12' from being an INTEGER, and a lone '-' counts as the INTEGER 0.
  start(" '12' - name 1.5 =");
  token_record item;
  next_command_item(&item, 0, "");
  EXPECT_EQ(item.type, INTEGER);
  EXPECT_EQ(item.value, 12);
  next_command_item(&item, 0, "");
  EXPECT_EQ(item.type, INTEGER);
  EXPECT_EQ(item.value, 0);
  next_command_item(&item, 0, "");
  EXPECT_EQ(item.type, IDENTIFIER);
  EXPECT_DOUBLE_EQ(get_command_real(&item, 1, "number"), 1.5);
  EXPECT_EQ(expect_command_delimiter(&item, 0, "=", ""), '=');
  EXPECT_EQ(next_command_item(&item, 0, ""), 0);
  // Only one item can be given back; a second call without a read in between is an internal error.
  back_up_command_item();
  stops([] { back_up_command_item(); });
  EXPECT_NE(console().find("Internal error cmdtoken--1"), std::string::npos);
}

TEST_F(CommandTest, ParameterFilesNestAndReportTheirLines) {
  // The comment, the empty line and the stray commas yield nothing. p2.cmd is read to its end
  // before p1.cmd goes on with NOFLATTEN, and OPT on the command line comes last, hence 1, 7, 3,
  // 8, 0.
  write("p1.cmd", "FLUSH ! comment\n\n, , \n@p2.cmd\nNOFLATTEN\n");
  write("p2.cmd", "KEY=inner\n");
  open_command_record("record.txt");
  start(" @p1.cmd OPT");
  token_record v;
  EXPECT_EQ(keyword(&v), 1);
  EXPECT_EQ(keyword(&v), 7);
  EXPECT_STREQ(v.text, "inner");
  EXPECT_EQ(keyword(&v), 3);
  EXPECT_EQ(keyword(&v), 8);
  EXPECT_EQ(keyword(&v), 0);
  close_command_record();
  std::string rec = read("record.txt");
  EXPECT_NE(rec.find("From file "), std::string::npos);
  EXPECT_NE(rec.find("    FLUSH ! comment\n"), std::string::npos);
  EXPECT_NE(rec.find("End file "), std::string::npos);

  write("bad.cmd", "FLUSH\n! only a comment\nNOFLATTEN bogus\n");
  start(" @bad.cmd");
  EXPECT_EQ(keyword(&v), 1);
  EXPECT_EQ(keyword(&v), 3);
  stops([&] { keyword(&v); });
  EXPECT_NE(console().find("bad.cmd, line 3:\nNOFLATTEN <<bogus>>\nUnknown command line key word."),
            std::string::npos);
}

TEST_F(CommandTest, ElevenLevelsAreTooDeep) {
  // Ten files may be open at once: f1 to f10 nest, and the @ in f10 is refused. f11.cmd does
  // exist, so the stop is due to the depth and not to a missing file.
  for (int k = 1; k <= 11; ++k)
    write("f" + std::to_string(k) + ".cmd", "@f" + std::to_string(k + 1) + ".cmd\n");
  start(" @f1.cmd");
  token_record v;
  stops([&] { keyword(&v); });
  EXPECT_NE(console().find("f10.cmd, line 1:\n<<@>>f11.cmd\nINCLUDEs nested too deep."),
            std::string::npos);
  clear_console();
  start(" @nofile.cmd");
  stops([&] { keyword(&v); });
  EXPECT_NE(console().find("Cannot open file"), std::string::npos);
}

TEST_F(CommandTest, OverlongParameterFileLinesAreRefused) {
  write("long.cmd", "FLUSH\n" + std::string(300, 'x') + "\n");
  start(" @long.cmd");
  token_record v;
  EXPECT_EQ(keyword(&v), 1);
  stops([&] { keyword(&v); });
  EXPECT_NE(console().find("long.cmd, line 2:\nLine 2 is longer than 254 characters."),
            std::string::npos);
}

TEST_F(CommandTest, CommandTextIsRebuiltFromTheArguments) {
  std::string a0 = "prog", a1 = "rules", a2 = "my file", a3 = "KEY=x,y", a4 = "say\"hi\" there";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data()};
  set_command_arguments(5, argv);
  char text[kCommandTextMax + 1];
  get_command_line_text(text);
  // A blank puts the whole argument in quotes, but in KEY=x,y only the value gets them, so that
  // KEY and = stay separate items. Quotes inside an argument are doubled.
  EXPECT_STREQ(text, " rules \"my file\" KEY=\"x,y\" \"say\"\"hi\"\" there\"");
  start(text);
  token_record item;
  next_command_item(&item, 0, "");
  EXPECT_STREQ(item.text, "rules");
  next_command_item(&item, 0, "");
  EXPECT_STREQ(item.text, "my file");
  next_command_item(&item, 0, "");
  EXPECT_STREQ(item.text, "KEY");
  // This call takes the "="; the next one takes the value.
  next_command_item(&item, 0, "");
  next_command_item(&item, 0, "");
  EXPECT_STREQ(item.text, "x,y");
  next_command_item(&item, 0, "");
  EXPECT_STREQ(item.text, "say\"hi\" there");

  // Each argument gets a blank before it, so 2047 characters make exactly the 2048 allowed, and
  // the 2048 below are one too many.
  std::string full(2047, 'a');
  char* argv2[] = {a0.data(), full.data()};
  set_command_arguments(2, argv2);
  get_command_line_text(text);
  EXPECT_EQ(std::strlen(text), 2048u);
  start(text);
  std::string more(2048, 'b');
  char* argv3[] = {a0.data(), more.data()};
  set_command_arguments(2, argv3);
  stops([&] { get_command_line_text(text); });
  EXPECT_NE(console().find("The command line is longer than 2048 characters."), std::string::npos);
}

// The program's arguments as the reader sees them: the leading file names
// whole, whatever they hold; a list in one keyword argument as a list; any
// other value with a blank in it as one name.
TEST_F(CommandTest, ArgumentsKeepNamesWholeAndListsOpen) {
  const struct {
    std::vector<std::string> args;
    // The number of leading arguments to keep as whole names. ROW#1 is quoted there because a bare
    // # would be read as =, while @params stays bare and can still name a parameter file.
    int positional;
    const char* text;
  } cases[] = {
      {{"rules", "ROW#1", "out dir/OUT", "LAYERS=(5,7)", "DO=(A B)"}, 3,
       " rules \"ROW#1\" \"out dir/OUT\" LAYERS=(5,7) DO=(A B)"},
      {{"r", "a=b", "c(1)", "DEBUG=3 4", "DEBUG(2)=7", "SCRATCHDIRECTORY=/tmp/my dir"}, 3,
       " r \"a=b\" \"c(1)\" DEBUG=3 4 DEBUG(2)=7 SCRATCHDIRECTORY=\"/tmp/my dir\""},
      {{"@params", "ROW#1", "KEY=", "SECONDCELL=ROW#2"}, 3, " @params ROW#1 KEY= SECONDCELL=\"ROW#2\""},
      {{"r", "d", "o", "LAYERS=(1", "1001", "255)", "@more"}, 3, " r d o LAYERS=(1 1001 255) @more"},
      {{"r", "d", "o", "(1, 2)", "KEY", "="}, 3, " r d o (1, 2) KEY ="},
      {{"x y", ""}, 0, " \"x y\" \"\""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> a = c.args;
    // Inserted before the pointers are taken, since a later insert could move the strings they
    // point to.
    a.insert(a.begin(), "prog");
    std::vector<char*> argv;
    for (std::string& s : a) argv.push_back(s.data());
    set_command_arguments(int(argv.size()), argv.data(), c.positional);
    char text[kCommandTextMax + 1];
    get_command_line_text(text);
    EXPECT_STREQ(text, c.text);
  }

  // Read back: the names whole, the list's items one by one.
  std::string a0 = "prog", a1 = "rules", a2 = "ROW#1", a3 = "LAYERS=(5,7)";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data()};
  set_command_arguments(4, argv, 2);
  char text[kCommandTextMax + 1];
  get_command_line_text(text);
  start(text);
  token_record item;
  std::vector<std::string> items;
  while (next_command_item(&item, 0, "")) items.push_back(item.text);
  // The comma only separates and is not delivered, while =, ( and ) come back as items.
  EXPECT_EQ(items, (std::vector<std::string>{"rules", "ROW#1", "LAYERS", "=", "(", "5", "7", ")"}));
}

TEST_F(CommandTest, Lists) {
  start(" 3 4 5 FLUSH");
  token_record first;
  next_command_item(&first, 1, "");
  int16_t count = 0;
  int16_t values[4];
  // The caller reads the first item and passes it in. The list ends at FLUSH, which is left for
  // the keyword call below.
  read_short_list(4, &count, values, &first, 0, 10, "int", "many", "sign", "zero", "range");
  EXPECT_EQ(count, 3);
  EXPECT_EQ(values[2], 5);
  token_record v;
  EXPECT_EQ(keyword(&v), 1);
  start(" 3 -4");
  next_command_item(&first, 1, "");
  int32_t ints[4];
  // Both 3 and -4 lie within -10 to 10, so it is the change of sign that stops the run.
  stops([&] { read_int_list(4, &count, ints, &first, -10, 10, "int", "many", "Signs differ.", "", ""); });
  EXPECT_NE(console().find("Signs differ."), std::string::npos);

  write("a.lay", "a");
  write("b.lay", "b");
  start(" (a b) c");
  char names[4][258];
  int16_t n = 0;
  // The extension is added to each name and the file must exist: b becomes the full path of b.lay.
  // The second call takes the single name c, for which no file was written.
  read_command_file_list(4, &n, names, "", "lay", "Layer");
  EXPECT_EQ(n, 2);
  EXPECT_EQ(std::string(names[1]), path("b.lay"));
  clear_console();
  stops([&] { read_command_file_list(4, &n, names, "", "lay", "Layer"); });
  EXPECT_NE(console().find("Layer file " + path("c.lay") + " does not exist."), std::string::npos);

  start(" (1 2.5) 7");
  double reals[4];
  int16_t m = 0;
  // Values are appended at m: the first call fills places 0 and 1, the second puts 7 in place 2.
  // So m must be 0 before the first call.
  read_command_value_list(4, &m, reals, "width");
  read_command_value_list(4, &m, reals, "width");
  EXPECT_EQ(m, 3);
  EXPECT_DOUBLE_EQ(reals[1], 2.5);
  EXPECT_DOUBLE_EQ(reals[2], 7);
}

TEST_F(CommandTest, KeywordTablesMerge) {
  const char* general[] = {"", "ALPHA", "BETA="};
  const char* own[] = {"", "GAMMA"};
  init_command_reader2(" GAMMA BETA=1 ALPHA", nullptr, 2, general, 1, own, 0);
  token_record v;
  int16_t n;
  int table = 0;
  // The number returned counts within one table, and table tells which: GAMMA is 1 of table 2,
  // ALPHA is 1 of table 1.
  EXPECT_EQ(get_command_keyword_of_table(&v, &n, nullptr, 0, &table), 1);
  EXPECT_EQ(table, 2);
  EXPECT_EQ(get_command_keyword_of_table(&v, &n, nullptr, 0, &table), 2);
  EXPECT_EQ(table, 1);
  EXPECT_EQ(get_command_keyword_of_table(&v, &n, nullptr, 0, &table), 1);
  EXPECT_EQ(table, 1);
  EXPECT_EQ(get_command_keyword_of_table(&v, &n, nullptr, 0, &table), 0);
}

TEST_F(CommandTest, DefinitionErrors) {
  const char* bad[] = {"", "X(a)"};
  stops([&] { init_command_reader(" X", nullptr, 1, bad, 3); });
  EXPECT_NE(console().find("Invalid number of subscripts in X(a)"), std::string::npos);
  const char* unopened[] = {"", "Y)"};
  stops([&] { init_command_reader(" Y", nullptr, 1, unopened, 3); });
  EXPECT_NE(console().find("Opening \"(\" not found in Y)"), std::string::npos);
  // reset_cmdtoken drops the setup, so the read stops the run until the reader is initialized
  // again.
  stops([] { token_record t; reset_cmdtoken(); next_command_item(&t, 0, ""); });
  EXPECT_NE(console().find("Attempt to read command line without initialization."),
            std::string::npos);
}

}  // namespace
