// Reports in whole sessions run in this process, for what needs the
// graphics input's hooks: <Esc> while a report is written, and the pick of a
// component when nothing is selected.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "editor/database/tests/session_runner.h"
#include "editor/command/cmderr.h"
#include "editor/command/hooks.h"
#include "editor/command/itemtext.h"
#include "editor/command/mcad.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "editor/command/reports/report.h"
#include "editor/command/reports/reports.h"
#include "editor/database/celltab.h"
#include "editor/database/database.h"
#include "editor/database/store.h"
#include "formats/cellfile.h"
#include "platform/ui/console.h"
#include "platform/ui/ui.h"
#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
namespace cf = formats::cellfile;
using namespace editor;

struct ReportSession : ::testing::Test {
  e2e::TempDir t;
  std::string transcript;

  void SetUp() override {
    fs::create_directories(t.file("home/AUXIL"));
    db::install_database();
    reports::install_reports();
    write_top({});
  }
  // TOP: three boxes on layers 1-3, and a text for each of texts.
  void write_top(const std::vector<std::string>& texts) {
    cf::CellFile f;
    for (int i = 0; i < 3; ++i) {
      cf::Component c;
      c.type = cf::kBox;
      c.layer = uint8_t(1 + i);
      c.box[0] = 100 * i;
      c.box[1] = -50;
      c.box[2] = 100 * i + 50;
      c.id = i + 1;
      f.components.push_back(c);
    }
    for (const std::string& text : texts) {
      cf::Component c;
      c.type = cf::kText;
      c.layer = 9;
      c.text = text;
      c.text_size = 100;
      c.box[1] = -100;
      c.box[2] = 100;
      c.id = int32_t(f.components.size() + 1);
      f.components.push_back(c);
    }
    cf::WriteOptions o;
    o.creator = "test";
    o.name = "TOP";
    ASSERT_TRUE(cf::write_cell_file(t.file("TOP.CEL"), f, o));
  }
  void TearDown() override {
    reports::select_hooks = {};
    platform::ui::reset();
    platform::ui::set_backend(nullptr);
    db::release_store();
  }
  int run(std::vector<std::string> lines) {
    return editor_test::run_session(t, std::move(lines), {"tavo32", "TOP"}, transcript);
  }
};

TEST_F(ReportSession, EscapeCancelsAReportAndKeepsTheEarlierFile) {
  t.write("X.SHO", "earlier\n");
  int calls = 0;
  reports::select_hooks.escape_pressed = [&calls] { return ++calls % 2 == 0; };
  ASSERT_EQ(run({"SHOW ALL FILE=\"X\"", "SHOW BINARY ALL FILE=\"Y\"", "SHOW ALL FILE=*", "LEAVE"}), 0) << transcript;
  EXPECT_EQ(t.read("X.SHO"), "earlier\n");
  EXPECT_FALSE(t.exists("Y.SHB"));
  EXPECT_EQ(t.list(), (std::vector<std::string>{"TOP.CEL", "TOP.LOG", "X.SHO", "home"}));
  size_t cancelled = 0;
  for (size_t at = transcript.find("Command Cancelled"); at != std::string::npos;
       at = transcript.find("Command Cancelled", at + 1))
    ++cancelled;
  EXPECT_EQ(cancelled, 2u) << transcript;
  // On the screen the report stops with a line that says so.
  EXPECT_NE(transcript.find("SHOW INCOMPLETE -- Cancelled by user"), std::string::npos) << transcript;
}

TEST_F(ReportSession, APickedComponentIsUnselectedInTheJournal) {
  // The graphics input picks the second box.
  reports::select_hooks.select_near = [] {
    db::for_each_level_record([](uint8_t* r) {
      if (db::rec_i32(r, 28) == 2) r[1] |= 0x30;
    });
  };
  int unselected = 0;
  reports::select_hooks.unselect_all = [&unselected] {
    ++unselected;
    db::for_each_level_record([](uint8_t* r) { r[1] &= uint8_t(~0x30); });
  };
  ASSERT_EQ(run({"SHOW * LAYERS *", "SHOW *", "ITEM GLOBAL #B", "$ picked %B.LAYER", "LEAVE"}), 0) << transcript;
  EXPECT_NE(transcript.find("ADD  BOX  LAYER=2  ID=2  AT (0.1, 0.0) (0.15, 0.05)"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("$ picked 2"), std::string::npos) << transcript;
  EXPECT_EQ(unselected, 1);  // the screen report's pick; ITEM keeps its own
  std::string log = t.read("TOP.LOG");
  EXPECT_NE(log.find("! SHOW SELECT FILE=*\nUNSELECT ALL\n"), std::string::npos) << log;
}

// File names come from the scanner in capitals: the directories they name
// are found in any case, and a report appended to keeps what was there.
TEST_F(ReportSession, OutputDirectoriesAreFoundInAnyCase) {
  fs::create_directories(t.file("lower/dir"));
  ASSERT_EQ(run({"SHOW ALL FILE=\"lower/Dir/r\"", "SHOW ALL LAYERS 2 APPEND", "TEMPLATE lower/dir/t",
                 "SHOW BINARY ALL FILE=lower/b", "LEAVE"}),
            0)
      << transcript;
  std::string r = t.read("lower/dir/R.SHO");
  EXPECT_NE(r.find("ADD  BOX  LAYER=1"), std::string::npos) << r;
  EXPECT_NE(r.rfind("ADD  BOX  LAYER=2"), r.find("ADD  BOX  LAYER=2")) << r;  // twice: appended
  EXPECT_TRUE(t.exists("lower/dir/T.CMD"));
  EXPECT_TRUE(t.exists("lower/B.SHB"));
}

// Texts of a design written by SHOW come back from the scanner as the same
// strings, with nothing after them taken for a command: no quote, ';', '!'
// or '%' can leave the string.
TEST_F(ReportSession, HostileTextsStayInsideTheirQuotes) {
  std::vector<std::string> texts = {"a;b ! DELETE", "\"'~`", "%CELL", "50% done", "%%A%-B%", "x\x01y\x7fz\xff",
                                    "~LEAVE", "it's \"hi\"", "`~'"};
  std::mt19937 rng(7);
  const std::string alphabet = "ab;!%~`'\" {}$#=&.-_*?";
  for (int n = 0; n < 40; ++n) {
    std::string s;
    int len = 1 + int(rng() % 30);
    for (int k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
    texts.push_back(s);
  }
  write_top(texts);
  ASSERT_EQ(run({"SHOW ALL LINE_LENGTH 8010 FILE=\"H\"", "LEAVE"}), 0) << transcript;
  std::istringstream in(t.read("H.SHO"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("ADD  TEXT=", 0) == 0) lines.push_back(line.substr(10));
  ASSERT_EQ(lines.size(), texts.size()) << transcript;
  editor::reset_editor();
  editor::build_char_tables();
  for (size_t i = 0; i < lines.size(); ++i) {
    editor::set_command_line(lines[i].c_str(), int(lines[i].size()));
    std::string got;
    try {
      got = editor::get_string_arg("");
      editor::xget_token(editor::kEmptyTable, editor::kKeyword, "");
    } catch (const editor::CommandError&) {
      ADD_FAILURE() << "scanning " << lines[i] << ": " << editor::errs.last.message;
      continue;
    }
    // What the string may hold of the text: no control characters, and not
    // all four quotes.  The scanner reads a "%-" of the text itself as "%"
    // (the journal's quoting has the same limit).
    std::string want = editor::command_file_text(texts[i]);
    for (size_t at = want.find("%-"); at != std::string::npos; at = want.find("%-", at + 1)) want.erase(at + 1, 1);
    EXPECT_EQ(got, want) << lines[i];
    EXPECT_EQ(editor::sc.token_class, editor::kWord) << lines[i];
    EXPECT_EQ(std::string(editor::sc.name_text, size_t(editor::sc.name_len)), "LAYER") << lines[i];
  }
}

}  // namespace
