// What every runtime test needs: the library reset before and after, the
// console captured, a close-up hook that counts its calls, and a fresh
// working directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/program.h"
#include "tests/e2e/harness.h"
#include "verify/runtime/runtime.h"

namespace rt_test {

struct Captured {
  std::string text;
};

// These are inline variables, so every source file of the test program that includes this header
// shares the same objects. SetUp must put them back to their starting values, or one test's output
// and counts would leak into the next.
inline Captured g_console;
inline int g_close_ups = 0;
inline int g_close_up_code = 7;
inline std::function<void()> g_close_up_action;

inline void capture(const char* text, size_t n, void*) { g_console.text.append(text, n); }

inline int counting_close_up() {
  ++g_close_ups;
  if (g_close_up_action) g_close_up_action();
  return g_close_up_code;
}

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = platform::current_directory();
    // FAIL returns from SetUp at once, so nothing below is installed when the directory cannot be
    // entered.
    if (::chdir(dir_.path().c_str()) != 0) FAIL() << "cannot enter " << dir_.path();
    g_console.text.clear();
    g_close_ups = 0;
    g_close_up_code = 7;
    g_close_up_action = nullptr;
    runtime::set_console_writer(capture, nullptr);
    runtime::set_close_up_hook(counting_close_up);
    runtime::set_memory_failure_hook(nullptr);
    runtime::set_help_hook(nullptr);
    runtime::set_key_source(&keys_);
    keys_.set_interactive(false);
    runtime::reset_runtime();
  }
  void TearDown() override {
    // The reset runs while the capture writer, the hook and keys_ are still installed. The key
    // source is cleared next because keys_ dies with the fixture, and the runtime must not keep a
    // pointer to it.
    runtime::reset_runtime();
    runtime::set_key_source(nullptr);
    runtime::set_console_writer(nullptr, nullptr);
    runtime::set_close_up_hook(nullptr);
    g_close_up_action = nullptr;
    if (::chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return";
  }

  // Runs f, which must stop the run; gives back the exit code.
  int stops(const std::function<void()>& f) {
    // Only ProgramExit counts as a stop; any other exception passes through to the test framework.
    try {
      f();
    } catch (const platform::ProgramExit& e) {
      return e.code;
    }
    // FAIL cannot be used here, since its bare return does not compile in a function that returns
    // int. The failure is recorded and -1 handed back instead.
    ADD_FAILURE() << "the run did not stop";
    return -1;
  }
  const std::string& console() const { return g_console.text; }
  void clear_console() { g_console.text.clear(); }
  std::string path(const std::string& name) const { return dir_.file(name); }
  void write(const std::string& name, const std::string& text) const { dir_.write(name, text); }
  std::string read(const std::string& name) const { return dir_.read(name); }

  e2e::TempDir dir_;
  runtime::ScriptedKeys keys_;
  std::string old_cwd_;
};

}  // namespace rt_test
