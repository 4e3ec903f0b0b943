// Texts and names from a design reach the command file as quoted strings:
// hostile ones are read back by the editor's own scanner, line by line, and
// none of them becomes a command of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "editor/command/cmderr.h"
#include "editor/command/mcad.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "platform/ui/console.h"
#include "platform/ui/ui.h"
#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/tests/support.h"

namespace {

const char* const kHostile[] = {
    "VDD\nQUIT",
    "x\r\nDOS \"rm -rf /\"",
    "say \"hi\"; DOS 'x'",
    "A\"B'C~D`E",
    "%CELL.ROOT and 50% and %-",
    "!not a comment",
    "{1+1} @FILE",
    "caf\xc3\xa9\x7f\x01",
    "",
};

// What the editor keeps of a text: printable ASCII, and no backquote when
// the text holds all four quotes.
std::string kept(const std::string& text) {
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) < 127) out += c;
  if (out.find('"') != std::string::npos && out.find('\'') != std::string::npos &&
      out.find('~') != std::string::npos && out.find('`') != std::string::npos)
    std::erase(out, '`');
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

class CmdOutQuotingTest : public fw_test::FrameworkTest {
 protected:
  std::string transcript;
  void SetUp() override {
    fw_test::FrameworkTest::SetUp();
    engine::reset_cmd_out();
    engine::reset_loaded_rules();
    engine::input_pass.ticks_per_unit = 1000;
    engine::input_pass.output_scale = 0.001;
    editor::reset_editor();
    platform::ui::reset();
    platform::ui::set_backend(
        platform::ui::make_headless_backend(platform::ui::script_lines({}), std::tmpfile(), &transcript));
    editor::build_char_tables();
  }
  void TearDown() override {
    platform::ui::reset();
    platform::ui::set_backend(nullptr);
    engine::reset_cmd_out();
    engine::input_pass.CELLS = 0;
    fw_test::FrameworkTest::TearDown();
  }
  // Scans one line as the editor would: returns the first word ("" for a
  // comment line) and calls f for the rest; a command error is returned as
  // "error: <message>".
  template <typename F>
  std::string scan_line(const std::string& line, F f) {
    editor::set_command_line(line.c_str(), int(line.size()));
    try {
      int cls = editor::xget_token(editor::kEmptyTable, editor::kKeyword, "");
      if (cls == editor::kEnd) return "";
      std::string word = editor::sc.name_text;
      f(word);
      return word;
    } catch (const editor::CommandError&) {
      return "error: " + editor::errs.last.message;
    }
  }
};

TEST_F(CmdOutQuotingTest, HostileTextsStayOneStringOfOneAddCommand) {
  engine::run_options.obsolete_cmd = 1;
  engine::run_options.macro_prefix[0] = 0;
  engine::open_cmd_output("OUT.CMD", 0, 0);
  for (const char* t : kHostile) engine::write_cmd_text_item(4, 2, 0, t, 1000, 2000, "t");
  for (const char* t : kHostile) engine::write_cmd_comment("!Net text %s", t);
  engine::close_cmd_output(1);
  std::vector<std::string> lines = lines_of(file_text("OUT.CMD"));
  const size_t n = std::size(kHostile);
  ASSERT_EQ(lines.size(), 2 * n) << file_text("OUT.CMD");
  for (size_t k = 0; k < n; ++k) {
    std::string text, rest;
    std::string first = scan_line(lines[k], [&](const std::string&) {
      editor::xget_token(editor::kEmptyTable, editor::kKeyword, "");
      EXPECT_STREQ(editor::sc.name_text, "TEXT");
      EXPECT_EQ(editor::xget_token(editor::kEmptyTable, editor::kText, ""), editor::kString);
      text = editor::sc.name_text;
      rest = editor::sc.cmd_line + editor::sc.i_scan + 1;
    });
    EXPECT_EQ(first, "ADD") << lines[k];
    EXPECT_EQ(text, kept(kHostile[k])) << lines[k];
    EXPECT_EQ(rest, " LAYER=4  TAG = 2 AT (1,2)") << lines[k];
    // A comment stays one comment line.
    EXPECT_EQ(scan_line(lines[n + k], [](const std::string&) {}), "") << lines[n + k];
  }
}

TEST_F(CmdOutQuotingTest, HostileCellNamesAndTheRootNeverStartACommand) {
  start_store();
  engine::input_pass.CELLS = runtime::create_virtual_array("CELLS", 844);
  const char* names[] = {"TOP", "sub\nQUIT", "a;DOS \"x\"", "%FILE.ROOT"};
  for (const char* name : names) {
    unsigned char record[844] = {};
    std::memcpy(record + 30, name, std::strlen(name) + 1);
    runtime::add_item(engine::input_pass.CELLS, record, "t");
  }
  engine::driver.top_cell = 3;
  engine::set_cmd_cell_suffix("_E", "OUT.ADD");
  engine::open_cmd_output("OUT.CMD", 0, 0);
  engine::write_cmd_root();
  const int32_t p[] = {0, 0, 1000, 0};
  for (int32_t cell = 0; cell < 4; ++cell) {
    engine::set_cmd_cell(cell);
    engine::write_cmd_figure(engine::kCmdLine, {1, 0, 1}, 1, p, "t");
  }
  engine::end_cmd_cell();
  engine::close_cmd_output(1);
  runtime::close_all_text_writes();

  // The root is a quoted value of one GLOBAL command.
  const std::string cmd = file_text("OUT.CMD");
  EXPECT_TRUE(has(cmd, "GLOBAL #DRC.ROOT = \"%-FILE.ROOT\"\n")) << cmd;
  // Every line of both files begins with a command the writer meant, and a
  // cell name is read back as one name (or refused as a name), never as a
  // second command.
  std::vector<std::string> cells;
  for (const std::string& file : {std::string("OUT.CMD"), std::string("OUT.ADD")}) {
    for (const std::string& line : lines_of(file_text(file))) {
      // The fixed IF block of the opening lines holds no design text.
      if (line.rfind("IF(", 0) == 0 || line.rfind("ELSE", 0) == 0 || line == "}") continue;
      std::string first = scan_line(line, [&](const std::string& word) {
        if (word != "EDIT") return;
        editor::xget_token(editor::kEmptyTable, editor::kKeyword, "");
        int cls = editor::xget_token(editor::kEmptyTable, editor::kCellName, "");
        EXPECT_EQ(cls, editor::kString) << line;
        cells.push_back(editor::sc.name_text);
        EXPECT_EQ(editor::xget_token(editor::kEmptyTable, editor::kKeyword, ""), editor::kEnd) << line;
      });
      const bool known = first.empty() || first == "ADD" || first == "EDIT" || first == "EXIT" ||
                         first == "LOCAL" || first == "GLOBAL" || first == "SNAP" || first == "VIEW" ||
                         first == "LOG" || first == "REMOVE" || first == "DEFAULT" ||
                         first.rfind("error: Invalid", 0) == 0;
      EXPECT_TRUE(known) << file << ": " << line << " -> " << first;
    }
  }
  EXPECT_EQ(cells, (std::vector<std::string>{"TOP_E", "SUBQUIT_E", "TOP", "SUBQUIT"}));
}

TEST_F(CmdOutQuotingTest, ASecondSuspendKeepsTheFirstSavedOutput) {
  engine::run_options.obsolete_cmd = 1;
  engine::run_options.macro_prefix[0] = 0;
  engine::open_cmd_output("OUT.CMD", 0, 0);
  int first = runtime::open_text_write("E1.CMD");
  int second = runtime::open_text_write("E2.CMD");
  engine::suspend_cmd_output(first, "t");
  engine::suspend_cmd_output(second, "t");
  engine::write_cmd_comment("into E2");
  engine::pop_cmd_output();
  engine::write_cmd_comment("back in the main file");
  engine::pop_cmd_output();  // nothing kept any more: output stays
  engine::write_cmd_comment("still the main file");
  engine::close_cmd_output(1);
  runtime::close_all_text_writes();
  EXPECT_EQ(file_text("OUT.CMD"), "!back in the main file\n!still the main file\n");
  EXPECT_EQ(file_text("E1.CMD"), "");
  EXPECT_EQ(file_text("E2.CMD"), "!into E2\n");
}

TEST_F(CmdOutQuotingTest, AnOutputOpenedBySwitchingComesBackAfterAnErrorFile) {
  // The checker opens its command file by switching to it: nothing was put
  // aside then, so an error file's pop returns to the command file.
  engine::run_options.obsolete_cmd = 1;
  engine::run_options.macro_prefix[0] = 0;
  engine::open_cmd_output("OUT.CMD", 0, 1);
  int error_file = runtime::open_text_write("E1.CMD");
  engine::suspend_cmd_output(error_file, "t");
  engine::write_cmd_comment("error");
  engine::pop_cmd_output();
  ASSERT_NE(engine::get_cmd_output(), 0);
  engine::write_cmd_comment("main");
  engine::close_cmd_output(1);
  runtime::close_all_text_writes();
  EXPECT_EQ(file_text("OUT.CMD"), "!main\n");
  EXPECT_EQ(file_text("E1.CMD"), "!error\n");
}

}  // namespace
