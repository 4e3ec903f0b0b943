// Runs one editor session in-process for the tests: the home directory and
// the working directory are the test's own, the script's lines are the
// user's input, and what the editor shows is kept in the transcript.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "editor/command/mcad.h"
#include "formats/cellfile.h"
#include "platform/ui/console.h"
#include "platform/ui/ui.h"
#include "tests/e2e/harness.h"

namespace editor_test {

// A box on a layer, and a placement of subcell `sub` (1 up) with an
// orientation, as the tests write them into cell files.
inline formats::cellfile::Component box(int layer, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  formats::cellfile::Component c;
  c.type = formats::cellfile::kBox;
  c.layer = uint8_t(layer);
  c.box[0] = x0;
  c.box[1] = y0;
  c.box[2] = x1;
  c.box[3] = y1;
  return c;
}

inline formats::cellfile::Component place(int sub, int orient, int32_t x, int32_t y) {
  formats::cellfile::Component c;
  c.type = formats::cellfile::kCell;
  c.cell = uint16_t(sub);
  c.kind = uint8_t(orient);
  c.box[0] = x;
  c.box[1] = y;
  return c;
}

// Writes NAME.CEL into the test's directory, the components numbered from 1;
// div 0 keeps the writer's default.
inline bool write_cell(e2e::TempDir& t, const std::string& name, std::vector<formats::cellfile::Component> comps,
                       std::vector<std::string> subs = {}, int div = 0) {
  formats::cellfile::CellFile f;
  int32_t id = 0;
  for (formats::cellfile::Component& c : comps) c.id = ++id;
  f.components = std::move(comps);
  f.subcells = std::move(subs);
  formats::cellfile::WriteOptions o;
  o.creator = "test";
  o.name = name;
  if (div) o.div = div;
  return formats::cellfile::write_cell_file(t.file(name + ".CEL"), f, o);
}

inline int run_session(e2e::TempDir& t, std::vector<std::string> lines, std::vector<std::string> args,
                       std::string& transcript) {
  namespace fs = std::filesystem;
  transcript.clear();
  ::setenv("TAVO_HOME", t.file("home").c_str(), 1);
  fs::path cwd = fs::current_path();
  fs::current_path(t.path());
  editor::reset_editor();
  platform::ui::reset();
  platform::ui::set_backend(platform::ui::make_headless_backend(platform::ui::script_lines(std::move(lines)),
                                                                std::tmpfile(), &transcript));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // The editor sets variables for the programs it starts in its own
  // environment; they are put back for the next session of the test.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* n : {"PATH", "DRC_PATH", "tavo_home", "tavo_user", "tavo_dist"}) {
    const char* v = std::getenv(n);
    saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
  }
  int code = editor::tavo32_main(int(argv.size()), argv.data());
  for (auto& [n, v] : saved) {
    if (v) ::setenv(n.c_str(), v->c_str(), 1);
    else ::unsetenv(n.c_str());
  }
  fs::current_path(cwd);
  ::unsetenv("TAVO_HOME");
  return code;
}

}  // namespace editor_test
