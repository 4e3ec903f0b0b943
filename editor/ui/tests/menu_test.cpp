// Menus in headless sessions: menu files written through the codec into the
// AUXIL directory, the MENU command's errors, the page order, the building
// of a command from picks, and the cache of loaded menus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <functional>

#include "editor/command/dispatch.h"
#include "editor/command/hooks.h"
#include "editor/command/session.h"
#include "editor/database/database.h"
#include "editor/database/store.h"
#include "editor/database/tests/session_runner.h"
#include "editor/ui/display.h"
#include "editor/ui/menu.h"
#include "formats/menufile.h"
#include "platform/ui/console.h"
#include "platform/ui/ui.h"
#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
namespace mf = formats::menufile;
using namespace editor::ui;

mf::Row row(int n, const std::string& text, const std::string& command, int next = mf::kReturnMenu) {
  mf::Row r;
  r.first = uint8_t(n);
  r.action = 1;
  r.text = text;
  r.has_text = true;
  r.command = command;
  r.next = uint8_t(next);
  r.alt_next = r.next;
  return r;
}

// A menu file of `count` menus; menus[i] holds the rows of menu i (none: no
// such menu), kinds[i] its list type.
mf::MenuFile menu_file(int count, const std::map<int, std::vector<mf::Row>>& menus,
                       const std::map<int, std::pair<int, int>>& ranges = {}, int version = 8,
                       const std::map<int, int>& list_types = {}) {
  mf::MenuFile f;
  f.header.version = version;
  f.header.tag = version == 8 ? mf::kTag : mf::kOldTag;
  f.image.push_back(0);
  f.index.assign(size_t(count) + 1, mf::IndexEntry{});
  for (const auto& [n, rows] : menus) {
    f.index[size_t(n)].offset = uint16_t(f.image.size());
    f.index[size_t(n)].width = 6;
    if (ranges.count(n)) f.index[size_t(n)].list_type = 1;  // a layer list
    if (list_types.count(n)) f.index[size_t(n)].list_type = uint8_t(list_types.at(n));
    formats::ByteWriter w;
    for (const mf::Row& r : rows) {
      auto range = ranges.find(n);
      bool is_range = (range != ranges.end() && r.first == range->second.first) || r.last > r.first;
      mf::Row rr = r;
      if (is_range && range != ranges.end()) rr.last = uint8_t(range->second.second);
      mf::encode_row(rr, is_range, w);
    }
    const std::vector<uint8_t>& b = w.data();
    f.image.insert(f.image.end(), b.begin(), b.end());
    f.image.insert(f.image.end(), std::begin(mf::kEndMark), std::end(mf::kEndMark));
  }
  if (version == 8) {
    f.names.assign(size_t(count) + 1, "");
    f.names[0] = "UNNAMED";
    for (int i = 1; i <= count; ++i) f.names[size_t(i)] = "MENU_" + std::to_string(i);
    if (count >= 3) f.names[3] = "PAGE3";
    if (count >= 16) f.names[16] = "SUB";
  }
  return f;
}

struct Menus : ::testing::Test {
  e2e::TempDir t;
  std::string transcript;
  std::function<void()> probe;

  void SetUp() override {
    fs::create_directories(t.file("home/AUXIL"));
    editor::db::install_database();
    install_display();
    auto handler = editor::hooks.run_handler;
    editor::hooks.run_handler = [this, handler](int tok) {
      if (tok == editor::kRotate && probe) {
        probe();
        return true;
      }
      return handler(tok);
    };
    ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(1, 0, 0, 10, 10)}, {}, 1));
  }
  void TearDown() override {
    platform::ui::reset();
    platform::ui::set_backend(nullptr);
    editor::db::release_store();
  }
  void write(const std::string& name, const mf::MenuFile& f) {
    ASSERT_TRUE(mf::write_menu_file(t.file("home/AUXIL/" + name + ".MEN"), f));
  }
  int run(std::vector<std::string> lines) {
    lines.push_back("QUIT YES");
    return editor_test::run_session(t, std::move(lines), {"tavo32", "TOP", "QDIV=1"}, transcript);
  }
};

TEST_F(Menus, TheMenuCommandRefusesWhatItCannotUse) {
  // M1: pages 3, 6 and 7, a named top-level page and a submenu.
  write("M1", menu_file(16, {{3, {row(1, "A", "a")}}, {6, {row(1, "B", "b")}}, {7, {row(1, "C", "c")}},
                             {16, {row(1, "S", "s")}}}));
  write("OLD", menu_file(16, {{1, {row(1, "A", "a")}}}, {}, 7));
  mf::MenuFile nt = menu_file(16, {{16, {row(1, "S", "s")}}});
  nt.header.notop = 1;
  write("NT", nt);
  t.write("home/AUXIL/JUNK.MEN", "this is no menu file at all");
  t.write("home/AUXIL/OBS.MEN", std::string("--MENU--\0\0\0\0\0\0\0\0", 16) + std::string(64, '\0'));
  struct Case {
    std::string line, message;
  } cases[] = {
      {"MENU NOSUCH", "Could not find auxilary file: NOSUCH.MEN"},
      {"MENU JUNK", "is not a menu file"},
      {"MENU OBS", "Menu OBS is obsolete -- Load new menu from update"},
      {"MENU NT", "Menu NT was created with $NOTOP option and can only be used in macros."},
      {"MENU OLD:SUB", "Menu OLD is in the $OLD menu format.  You cannot specify a submenu."},
      {"MENU M1:PAGE3", "PAGE3 is a top level menu and cannot be used in this context"},
      {"MENU M1:NOPE", "NOPE is not a submenu of M1"},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.push_back(c.line);
  std::string shown;
  probe = [&] { shown = editor::session.menu + ":" + editor::session.submenu + " " + std::to_string(menus.shown); };
  lines.push_back("MENU M1:SUB");
  lines.push_back("ROTATE");
  run(lines);
  for (const Case& c : cases) EXPECT_NE(transcript.find(c.message), std::string::npos) << c.line << "\n" << transcript;
  // A good MENU with a submenu shows the submenu first.
  EXPECT_EQ(shown, "M1:SUB 16") << transcript;
}

// With snap angle 45 and nothing selected the first page is 3; the right
// button then shows 6 and 7 (8 and 9 do not exist) and 3 again.  Picks build
// the command: the part of a command text after '|' follows the text of the
// next completing row (here a picked layer).
TEST_F(Menus, PagesTurnAndPicksBuildTheCommand) {
  mf::Row layers = row(1, "", "", mf::kReturnMenu);
  layers.has_text = false;
  write("M1", menu_file(16, {{3, {row(1, "LAYER", "layer |;", 16), row(2, "REDO", "", mf::kReturnMenu)}},
                             {6, {row(1, "B", "b")}},
                             {7, {row(1, "C", "c")}},
                             {16, {layers}}},
                        {{16, {1, 5}}}));
  std::vector<int> pages;
  std::string out1, out2, layer;
  int r1 = -1, r2 = -1, mid = -1;
  probe = [&] {
    pages.push_back(menus.shown);
    for (int i = 0; i < 3; ++i) {
      menu_pick(0, 3, out1);
      pages.push_back(menus.shown);
    }
    mid = menu_pick(1, 1, out1);   // LAYER: on to the layer list
    pages.push_back(menus.shown);
    layer = menus.items.size() > 1 ? menus.items[1].command : "?";
    EXPECT_EQ(menu_pick(6, 1, out1), 0);  // a row the menu leaves empty picks nothing
    r1 = menu_pick(1, 1, out1);    // the first entry of the list: layer 0
    r2 = menu_pick(1, 1, out2);    // LAYER again, then the middle button gives up
    menu_pick(0, 2, out2);
    pages.push_back(menus.shown);
  };
  run({"ROTATE"});
  EXPECT_EQ(pages, (std::vector<int>{3, 6, 7, 3, 16, 3}));
  EXPECT_EQ(mid, 0);
  EXPECT_EQ(r1, 1);
  EXPECT_FALSE(layer.empty());
  EXPECT_EQ(out1, "layer " + layer + ";");
  EXPECT_EQ(r2, 0);
  EXPECT_EQ(out2, "");
  EXPECT_TRUE(menus.output.empty());
}

// With 15 menus cached, another one for MENU takes the slot of the menu
// MENU had active; the other cached menus stay.
TEST_F(Menus, AFullCacheGivesUpTheActiveMenusSlot) {
  for (int i = 1; i <= 16; ++i) write("C" + std::to_string(i), menu_file(16, {{3, {row(1, "A", "a")}}}));
  std::vector<std::string> names;
  probe = [&] {
    activate_menu("C1", "");
    for (int i = 2; i <= 15; ++i) load_menu_file("C" + std::to_string(i));
    int c5 = load_menu_file("C5");
    activate_menu("C16", "");
    for (const MenuSlot& s : menus.slots) names.push_back(s.name);
    names.push_back(std::to_string(load_menu_file("C5") == c5));
  };
  run({"ROTATE"});
  ASSERT_EQ(names.size(), 16u) << transcript;
  EXPECT_EQ(std::count(names.begin(), names.end(), "C1"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "C16"), 1);
  for (int i = 2; i <= 15; ++i) EXPECT_EQ(std::count(names.begin(), names.end(), "C" + std::to_string(i)), 1) << i;
  EXPECT_EQ(names.back(), "1");
}


mf::Row range_row(int first, int last, int action, const std::string& command, const std::string& text = "") {
  mf::Row r = row(first, text, command);
  r.last = uint8_t(last);
  r.action = uint8_t(action);
  r.has_text = !text.empty();
  return r;
}

// The lists behind range rows: each kind fills its rows from its source,
// a paging row moves on by the page step, and picks complete the command
// with what was picked.
TEST_F(Menus, ListRowsFillFromTheirSourcesAndPage) {
  t.write("ALPHA.CMD", "\n");
  t.write("BETA.CMD", "\n");
  t.write("_HIDDEN.CMD", "\n");
  t.write("NOTES.TXT", "\n");
  t.write("home/AUXIL/GOOD.PDF", "not a plotter definition");
  mf::Row numbers = range_row(1, 5, 1, "n=");
  numbers.count = 20;
  mf::Row more = row(7, "MORE", "");
  more.action = 5;
  mf::Row done = row(8, "DONE", "blank layer ");
  done.action = 9;
  mf::Row all = row(9, "ALL", "");
  all.action = 8;
  write("M1", menu_file(21,
                        {{1, {row(1, "T", "t")}},
                         {16, {numbers, more}},
                         {17, {range_row(1, 3, 1, "")}},
                         {18, {range_row(1, 3, 1, "f ", "*.TXT")}},
                         {19, {range_row(1, 3, 1, "plot ", "$AUX/*.PDF")}},
                         {20, {range_row(1, 6, 0, ""), done, all}},
                         {21, {range_row(1, 3, 1, "cell ")}}},
                        {}, 8, {{16, 0x04}, {17, 0x03}, {18, 0x06}, {19, 0x07}, {20, 0x01}, {21, 0x02}}));
  std::map<int, std::vector<std::string>> shown;
  std::string paged, cmd_out, file_out, bad_pdf, layers_out, all_out, cell_out;
  std::string highlighted;
  probe = [&] {
    auto texts = [](int menu) {
      show_menu_page(menu);
      std::vector<std::string> v;
      for (size_t i = 1; i < menus.items.size() && i <= 6; ++i) v.push_back(menus.items[i].present ? menus.items[i].text : "-");
      return v;
    };
    for (int m : {16, 17, 18, 19, 21}) shown[m] = texts(m);
    std::string out;
    show_menu_page(16);
    menu_pick(7, 1, out);  // MORE: five rows, so five values on
    paged = menus.items[1].text;
    menu_pick(2, 1, out);
    show_menu_page(16);
    menu_pick(7, 1, out);
    if (menus.items[2].rgb == 0xFFFF55) highlighted = menus.items[2].text;
    show_menu_page(17);
    menu_pick(2, 1, cmd_out);
    show_menu_page(18);
    menu_pick(1, 1, file_out);
    show_menu_page(19);
    menu_pick(1, 1, bad_pdf);
    show_menu_page(20);
    menu_pick(2, 1, out);  // layer 1 and 2 marked, nothing run
    menu_pick(3, 1, out);
    menu_pick(8, 1, layers_out);
    show_menu_page(20);
    menu_pick(9, 1, out);  // every layer
    menu_pick(8, 1, all_out);
    show_menu_page(21);
    menu_pick(1, 1, cell_out);
  };
  run({"LAYERS 1 NAME=MET1", "LAYERS 2 NAME=MET2", "ROTATE"});
  EXPECT_EQ(shown[16], (std::vector<std::string>{"   1", "   2", "   3", "   4", "   5", "-"})) << transcript;
  EXPECT_EQ(paged, "   6");
  EXPECT_EQ(highlighted, "   7") << "the value picked last is marked";
  EXPECT_EQ(shown[17], (std::vector<std::string>{"ALPHA", "BETA", "-", "-", "-", "-"})) << transcript;
  EXPECT_EQ(cmd_out, t.path() + "/BETA");
  EXPECT_EQ(shown[18][0], "NOTES");
  EXPECT_EQ(file_out, "f NOTES");
  EXPECT_EQ(shown[19][0], "GOOD");
  EXPECT_EQ(bad_pdf, "$ Bad PDF file");
  EXPECT_EQ(layers_out, "blank layer MET1:MET2");
  EXPECT_EQ(all_out, "blank layer 0:255");
  EXPECT_EQ(shown[21][0], "TOP");
  EXPECT_EQ(cell_out, "cell TOP");
  EXPECT_NE(transcript.find("! Directory of " + t.path() + "\n! 2 files found"), std::string::npos) << transcript;
}

// A macro's value from a menu: a menu that cannot serve a macro is refused
// before anyone is asked; in a batch run the question that cannot be asked
// ends the run.
TEST_F(Menus, AMacrosMenuValueIsCheckedThenNeedsSomeoneToPick) {
  write("M1", menu_file(16, {{1, {row(1, "A", "a")}}, {16, {row(1, "S", "s")}}}));
  write("OLD", menu_file(16, {{1, {row(1, "A", "a")}}}, {}, 7));
  mf::MenuFile nt = menu_file(16, {{16, {row(1, "S", "s")}}});
  nt.header.notop = 1;
  write("NT", nt);
  run({"GLOBAL #V $MENU OLD", "GLOBAL #V $MENU NT", "GLOBAL #V $MENU M1:NOPE"});
  EXPECT_NE(transcript.find("Menu OLD is in the $OLD menu format and cannot be used in macros."), std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find("Menu NT was created with the $NOTOP option. You must specify a submenu name"),
            std::string::npos);
  EXPECT_NE(transcript.find("NOPE is not a submenu of M1"), std::string::npos);
  t.write("run.cmd", "GLOBAL #V $MENU M1:SUB\n");
  int code = editor_test::run_session(t, {}, {"tavo32", "TOP", "QDIV=1", "BATCH=ON", "EXIT=run.cmd"}, transcript);
  EXPECT_EQ(code, 20) << transcript;
  EXPECT_NE(transcript.find("Pick the value from menu M1:SUB"), std::string::npos) << transcript;
}

}  // namespace
