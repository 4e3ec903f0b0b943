/*
 * Tests the console and file-name helpers through their results, their printed text and the exit
 * codes they stop with. Helpers in unnamed namespaces turn awkward outcomes into plain values: a
 * thrown ProgramExit into a code, wrapped output into a string, answers into digits. The question
 * test runs in process with prepared input, while the file tests work in a temporary directory.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "platform/program.h"
#include "tests/e2e/harness.h"
#include "tools/common/console.h"
#include "tools/common/fileutil.h"

using namespace tools;

TEST(ToolsConsole, FileNamesAndExtensions) {
  std::string s;
  // The outer blanks and the quotes go but the blank between the words stays, which leaves 7
  // characters.
  EXPECT_EQ(clean_file_name(s, "  \"abc def\"  "), 7u);
  EXPECT_EQ(s, "abc def");  // typed names keep their case
  EXPECT_EQ(clean_file_name(s, "\"\""), 0u);
  EXPECT_EQ(force_extension("plan.txt", ".DAT"), "plan.DAT");
  EXPECT_EQ(force_extension("dir.x\\plan", ".DAT"), "dir.x/plan.DAT");
  EXPECT_EQ(default_extension("plan.txt", ".DAT"), "plan.txt");
  EXPECT_EQ(default_extension("../plan", ".SF"), "../plan.SF");
  // The '.' before the last separator belongs to a directory, so ".CEL" is appended. Unlike
  // force_extension above, this routine leaves the '\' as it is.
  EXPECT_EQ(replace_extension("A.B\\C", ".CEL"), "A.B\\C.CEL");
  EXPECT_EQ(replace_extension("C.OLD", ".CEL"), "C.CEL");
  EXPECT_EQ(add_default_extension("C.OLD", ".SF"), "C.OLD");
}

TEST(ToolsConsole, DosDevicesAndCellFileNames) {
  // The editor's list: the printer ports LPT1-4 too.
  for (const char* d : {"con", "Com3", "lp2", "clock$", "AUX", "nul", "LPT1", "lpt4"})
    EXPECT_TRUE(is_dos_device(d)) << d;
  // Near misses: a port number above 4, CLOCK without its '$', a device name with an extension, or
  // one with letters missing or added.
  for (const char* d : {"LPT5", "COM5", "AU", "CLOCK", "NULL", "CON.CEL", "CONSOLE", "LPT"})
    EXPECT_FALSE(is_dos_device(d)) << d;
  EXPECT_EQ(cell_file_name("AUX"), "@AUX.CEL");
  EXPECT_EQ(cell_file_name("LPT1"), "@LPT1.CEL");
  EXPECT_EQ(cell_file_name("AUX1"), "AUX1.CEL");
}

TEST(ToolsConsole, Directories) {
  e2e::TempDir dir;
  EXPECT_TRUE(directory_exists(dir.path() + "/"));
  EXPECT_TRUE(is_directory(dir.path() + "/"));
  EXPECT_TRUE(is_directory("/"));
  EXPECT_FALSE(is_directory(dir.path() + "/nothing/"));
  dir.write("f", "x");
  EXPECT_TRUE(is_plain_file(dir.file("f")));
  EXPECT_FALSE(is_plain_file(dir.path()));
  EXPECT_NE(file_mode_bits(dir.file("f")), 0);
  EXPECT_EQ(file_mode_bits(dir.file("none")), 0);
  // A directory is no file to read: the prompts ask again for it.
  errno = 0;
  EXPECT_EQ(open_file(dir.path(), "r"), nullptr);
  // errno was cleared before the call, so this value cannot be left over from an earlier failure.
  EXPECT_EQ(errno, EISDIR);
  std::FILE* f = open_file(dir.file("f"), "r");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

namespace {

// The outcome of one parse: code is 0 when a value came back, else the exit code of the
// ProgramExit that was thrown, with value left at 0.
struct Stop {
  int code = -1;
  long value = 0;
};

Stop flag(const std::string& word, long lo, long hi, long def) {
  Stop s;
  // Parsing starts just behind the two characters of the flag, such as "/p".
  size_t pos = 2;
  try {
    s.value = parse_flag_value(word, pos, lo, hi, def);
    s.code = 0;
  } catch (const platform::ProgramExit& e) {
    s.code = e.code;
  }
  return s;
}

}  // namespace

TEST(ToolsConsole, FlagValues) {
  reset_console();
  EXPECT_EQ(flag("/p", 10, 99, 22).value, 22);
  EXPECT_EQ(flag("/p:33", 10, 99, 22).value, 33);
  EXPECT_EQ(flag("/p=33", 10, 99, 22).value, 33);
  EXPECT_EQ(flag("/p33", 10, 99, 22).value, 33);
  EXPECT_EQ(flag("/d", 1, 100, 0).code, 10);   // no default in range
  EXPECT_EQ(flag("/p:", 10, 99, 22).code, 10);  // digits missing
  EXPECT_EQ(flag("/p:3x", 1, 99, 22).code, 10);
  EXPECT_EQ(flag("/p:100", 10, 99, 22).code, 10);
  EXPECT_EQ(flag("/p:5", 10, 99, 22).code, 10);
  EXPECT_EQ(flag("/px", 10, 99, 22).code, 10);
}

namespace {

// All texts go to one stream, so a line left open by one call is continued by the next. The
// console is reset first to keep the results of separate calls apart.
std::string wrapped(const std::vector<std::string>& texts) {
  reset_console();
  std::FILE* f = std::tmpfile();
  for (const std::string& t : texts) print_wrapped(f, nullptr, "%s", t.c_str());
  std::rewind(f);
  std::string out;
  int c;
  while ((c = std::fgetc(f)) != EOF) out += char(c);
  std::fclose(f);
  return out;
}

}  // namespace

TEST(ToolsConsole, WordWrapping) {
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
  std::string out = wrapped({"^^^" + words + "\n"});
  size_t start = 0;
  int line = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    std::string l = out.substr(start, nl - start);
    EXPECT_LE(l.size(), 79u) << l;
    if (line > 0) {
      EXPECT_EQ(l.substr(0, 3), "   ") << l;
    }
    ++line;
    start = nl + 1;
  }
  // The 40 words and their blanks take 10*6 + 30*7 = 270 characters, which needs at least four
  // lines of 79.
  EXPECT_GT(line, 2);
  // Two calls that fit print one line.
  EXPECT_EQ(wrapped({"first part ", "second part\n"}), "first part second part\n");
  // A hard space prints as a blank but does not break.
  std::string hard = std::string(70, 'a') + " run the" + "\xde" + "files.\n";
  // The line is 74 characters long after " run" and would be 78 after " the", so an ordinary blank
  // would allow the break there. The hard space makes "the files." one word of 10, which would end
  // at 85, so the break falls before it.
  std::string o = wrapped({hard});
  EXPECT_NE(o.find(" run\nthe files."), std::string::npos) << o;
  // A word longer than a line is never cut.
  std::string longword(100, 'x');
  EXPECT_EQ(wrapped({"a " + longword + " b\n"}), "a\n" + longword + "\nb\n");
}

namespace {

// Prints one digit per answer, so that the test can pick the answers out of the prompts.
int yes_no_entry(int, char**) {
  std::printf("%d", ask_yes_no('N', "Go") ? 1 : 0);
  std::printf("%d", ask_yes_no('Y', "Go") ? 1 : 0);
  std::printf("%d", ask_yes_no('N', "Go") ? 1 : 0);
  return 0;
}

}  // namespace

TEST(ToolsConsole, YesNoQuestions) {
  e2e::TempDir dir;
  e2e::RunOptions o;
  o.input = "\n\nmaybe\nyes\n";
  auto r = e2e::run_in_process(yes_no_entry, "yn", dir, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Go (Y or [N])? "), std::string::npos);
  EXPECT_NE(r.out.find("Input error"), std::string::npos);
  std::string digits;
  for (char c : r.out)
    if (c == '0' || c == '1') digits += c;
  // The two empty lines take the defaults, N and then Y. "maybe" is refused with "Input error",
  // and "yes" answers the third question when it is asked again.
  EXPECT_EQ(digits, "011");
  // End of input at the question.
  o.input = "";
  r = e2e::run_in_process(yes_no_entry, "yn", dir, o);
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_NE(r.out.find("**** exit ****"), std::string::npos);
}
