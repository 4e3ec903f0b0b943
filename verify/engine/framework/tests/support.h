// The fixture of the framework tests: the runtime reset and captured, a fresh
// working directory with a run log, and the framework's state put back.
#pragma once

#include <functional>
#include <string>

#include "verify/engine/framework/cmdline.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/runtime/runtime.h"
#include "verify/runtime/tests/support.h"

namespace fw_test {

class FrameworkTest : public rt_test::RuntimeTest {
 protected:
  void SetUp() override {
    rt_test::RuntimeTest::SetUp();
    runtime::run.log_stream = runtime::open_text_write("RUN.LOG");
    // A program's main sets its kind once, and the driver's reset keeps it:
    // each test starts as the checker, whatever the one before it set.
    engine::driver.program_kind = 0;
    engine::reset_run_driver();
    engine::reset_run_options();
    engine::reset_panels();
    engine::reset_input_pass();
    engine::reset_cmdline();
  }
  void TearDown() override {
    engine::reset_panels();
    engine::driver.program_kind = 0;
    engine::reset_run_driver();
    engine::reset_cmdline();
    rt_test::RuntimeTest::TearDown();
  }
  // Runs f, which must stop the run; returns the captured console text.
  std::string stops(const std::function<void()>& f) {
    rt_test::RuntimeTest::stops(f);
    return console();
  }
  std::string log_text() {
    runtime::reopen_text_write(runtime::run.log_stream);
    return platform::read_file(dir_.file("RUN.LOG")).value_or("");
  }
  // The heap, the virtual-array store and the text holders of a run.
  static void start_store() {
    runtime::init_heap(50, 0, 8, 1000, 32.0, 1);
    runtime::init_virtual_arrays("", "", 60, 4, 16, 0, 32.0);
    runtime::init_text_holders(16);
  }
  std::string file_text(const std::string& name) {
    return platform::read_file(dir_.file(name)).value_or("");
  }
  static bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
};

}  // namespace fw_test
