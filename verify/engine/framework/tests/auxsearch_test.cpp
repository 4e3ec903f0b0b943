// Finding an auxiliary program beside the running one or along TAVO_HOME.
#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "verify/engine/framework/auxsearch.h"
#include "verify/engine/framework/cmdline.h"
#include "verify/engine/framework/tests/support.h"

namespace {

// Each test changes TAVO_HOME for the whole process, so the fixture saves it before the test and
// puts it back afterwards. The optional keeps an unset variable apart from one with a value, and
// TearDown unsets it again in the first case.
class AuxSearchTest : public fw_test::FrameworkTest {
 protected:
  void SetUp() override {
    fw_test::FrameworkTest::SetUp();
    saved_ = platform::get_env("TAVO_HOME");
    engine::set_program_names("ZARN", "Version 1");
    engine::set_aux_search_trace(1);
  }
  void TearDown() override {
    engine::set_aux_search_trace(0);
    if (saved_) platform::set_env("TAVO_HOME", *saved_);
    else platform::unset_env("TAVO_HOME");
    fw_test::FrameworkTest::TearDown();
  }
  std::optional<std::string> saved_;
};

// The first directory exists but lacks the program, so the search has to go on to the second. The
// name is asked for in capitals and found as a lower-case file.
TEST_F(AuxSearchTest, FoundInTheSecondDirectoryOfTavoHome) {
  platform::make_directory(path("a"));
  platform::make_directory(path("b"));
  write("b/fakeaux_tool", "#!/bin/sh\n");
  platform::set_env("TAVO_HOME", path("a") + ":" + path("b"));
  std::string found = engine::find_aux_program("FAKEAUX_TOOL");
  EXPECT_EQ(found, path("b/fakeaux_tool"));
  EXPECT_TRUE(has(log_text(), "AUX file " + path("b/fakeaux_tool") + ", found."));
}

TEST_F(AuxSearchTest, AMissingProgramIsExplained) {
  platform::unset_env("TAVO_HOME");
  EXPECT_EQ(engine::find_aux_program("FAKEAUX_TOOL"), "");
  std::string log = log_text();
  EXPECT_TRUE(has(log, "A needed auxiliary file was not found."));
  EXPECT_TRUE(has(log, "Auxilary file fakeaux_tool not found."));
  EXPECT_TRUE(has(log, "Set environment variable TAVO_HOME"));
  EXPECT_TRUE(has(log, "(You do not have TAVO_HOME"));
  // The advice differs when the variable is set but leads nowhere, so the search is repeated and
  // the log read again.
  platform::set_env("TAVO_HOME", path("nowhere"));
  engine::find_aux_program("FAKEAUX_TOOL");
  EXPECT_TRUE(has(log_text(), "(You have TAVO_HOME set to"));
}

// The extractor releases its program names after the command line and looks
// for OUTLGEN at its close-up: the advice names the running program's file.
TEST_F(AuxSearchTest, TheAdviceNamesTheProgramAfterItsNamesAreReleased) {
  platform::unset_env("TAVO_HOME");
  engine::free_program_names();
  EXPECT_EQ(engine::find_aux_program("FAKEAUX_TOOL"), "");
  // The expected name comes from the running executable, since the names given in SetUp have just
  // been released.
  const std::string me = platform::file_name_of(platform::self_executable());
  // With an empty name the checks below would look for text with a gap where the name belongs, so
  // the test stops here.
  ASSERT_FALSE(me.empty());
  // The advice is word-wrapped: compare it with its line breaks as blanks.
  std::string log = log_text();
  for (char& c : log)
    if (c == '\n') c = ' ';
  EXPECT_TRUE(has(log, "Simply put fakeaux_tool in the same directory as " + me + ".")) << log;
  EXPECT_TRUE(has(log, "You can tell " + me + " where to find")) << log;
  // This is how the advice would read if the released, empty name were put into it.
  EXPECT_FALSE(has(log, "same directory as .")) << log;
}

}  // namespace
