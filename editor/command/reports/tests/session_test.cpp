// Reports in whole sessions run in this process, for what needs the
// graphics input's hooks: <Esc> while a report is written, and the pick of a
// component when nothing is selected.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "editor/command/hooks.h"
#include "editor/command/mcad.h"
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
    transcript.clear();
    ::setenv("TAVO_HOME", t.file("home").c_str(), 1);
    fs::path cwd = fs::current_path();
    fs::current_path(t.path());
    editor::reset_editor();
    platform::ui::reset();
    platform::ui::set_backend(platform::ui::make_headless_backend(platform::ui::script_lines(std::move(lines)),
                                                                  std::tmpfile(), &transcript));
    std::vector<std::string> args = {"tavo32", "TOP"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::optional<std::string> path;
    if (const char* p = std::getenv("PATH")) path = p;
    int code = editor::tavo32_main(int(argv.size()), argv.data());
    if (path) ::setenv("PATH", path->c_str(), 1);
    fs::current_path(cwd);
    ::unsetenv("TAVO_HOME");
    return code;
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
  ASSERT_EQ(run({"SHOW * LAYERS *", "SHOW *", "ITEM GLOBAL #B", "$ picked %B.LAYER", "LEAVE"}), 0) << transcript;
  EXPECT_NE(transcript.find("ADD  BOX  LAYER=2  ID=2  AT (0.1, 0.0) (0.15, 0.05)"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("$ picked 2"), std::string::npos) << transcript;
  std::string log = t.read("TOP.LOG");
  EXPECT_NE(log.find("! SHOW SELECT FILE=*\nUNSELECT ALL\n"), std::string::npos) << log;
}

}  // namespace
