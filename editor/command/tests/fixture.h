// In-process checks of the command language: a fresh editor state with its
// console captured, and a way to run one scanner or handler step on a line.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/mcad.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "platform/program.h"
#include "platform/ui/console.h"
#include "platform/ui/ui.h"

namespace editor_test {

struct Editor : ::testing::Test {
  std::string transcript;
  std::vector<std::string> input;
  void SetUp() override { fresh(); }
  void TearDown() override {
    platform::ui::reset();
    platform::ui::set_backend(nullptr);
  }
  void fresh(std::vector<std::string> lines = {}) {
    editor::reset_editor();
    platform::ui::reset();
    transcript.clear();
    platform::ui::set_backend(platform::ui::make_headless_backend(
        platform::ui::script_lines(std::move(lines)), std::tmpfile(), &transcript));
    editor::build_char_tables();
    editor::set_units(1000);
  }
  // Puts text into the command line and runs f; returns the command error's
  // message, "" when there was none.
  std::string on_line(const std::string& text, const std::function<void()>& f) {
    editor::set_command_line(text.c_str(), static_cast<int>(text.size()));
    try {
      f();
    } catch (const editor::CommandError&) {
      return editor::errs.last.message;
    }
    return "";
  }
};

}  // namespace editor_test
