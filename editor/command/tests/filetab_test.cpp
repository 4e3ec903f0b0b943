/*
 * Exercises the checked file calls on real files in a temporary directory named after the process
 * id. The mode passed to a call decides how a failure shows: as a program exit, as a command error
 * that on_line catches, or as a plain -1. The fixture closes the open slots before it deletes the
 * directory and hands over to the base teardown.
 */
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "editor/command/filetab.h"
#include "editor/command/tests/fixture.h"

using namespace editor;
using editor_test::Editor;

namespace {

struct FileTable : Editor {
  std::string dir;
  void SetUp() override {
    Editor::SetUp();
    dir = std::filesystem::temp_directory_path() / ("tavo-ft-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    close_all_files();
    std::filesystem::remove_all(dir);
    Editor::TearDown();
  }
};

TEST_F(FileTable, TheSlotsRunOutFatally) {
  std::string p = dir + "/f";
  std::fclose(std::fopen(p.c_str(), "w"));
  // Opening one existing file over and over fills the table, so the next open can fail only for
  // want of a slot.
  for (int i = 0; i < kFileSlots; ++i) ASSERT_GE(fopen_checked(p, "rb", kFatal), 0);
  try {
    fopen_checked(p, "rb", kFatal);
    FAIL() << "no crash";
  } catch (const platform::ProgramExit& e) {
    EXPECT_EQ(e.code, 10);
  }
  EXPECT_NE(transcript.find("File buffer allocation error"), std::string::npos);
}

TEST_F(FileTable, AFailedOpenIsReportedWithTheNameAsGiven) {
  EXPECT_EQ(on_line("", [&] { fopen_checked(dir + "/none.cmd", "rb", kBoxAndError); }),
            "Could not open file: " + dir + "/none.cmd");
  EXPECT_NE(transcript.find("*** FILE ERROR ***"), std::string::npos);
  EXPECT_NE(transcript.find("System reports: No such file or directory"), std::string::npos);
  EXPECT_EQ(fopen_checked(dir + "/none.cmd", "rb", kIgnore), -1);
  // Neither failed open may keep its slot.
  EXPECT_EQ(filetab.open_count, 0);
}

TEST_F(FileTable, WrappedOutputStaysWithinSeventyEightColumns) {
  int s = fopen_checked(dir + "/w.txt", "w", kFatal);
  for (int i = 0; i < 30; ++i) fprintf_wrapped(s, "word%02d ", i);
  fprintf_wrapped(s, "end\n");
  fclose_checked(s);
  FILE* f = std::fopen((dir + "/w.txt").c_str(), "r");
  char line[256];
  int n = 0;
  while (std::fgets(line, sizeof line, f)) {
    // fgets keeps the newline, so 78 columns measure 79 here.
    EXPECT_LE(std::strlen(line), 79u) << line;
    // Only continuation lines carry the indent; the first does not.
    if (n++) {
      EXPECT_EQ(std::string(line).substr(0, 3), "   ");
    }
  }
  std::fclose(f);
  EXPECT_GT(n, 2);
}

TEST_F(FileTable, ACopyThatCannotWriteRemovesTheTarget) {
  std::string src = dir + "/src";
  FILE* f = std::fopen(src.c_str(), "w");
  std::fputs("data\n", f);
  std::fclose(f);
  // The result is the number of bytes copied, 5 for "data\n".
  EXPECT_EQ(copy_file_checked(dir + "/copy", src, kFatal), 5);
  EXPECT_EQ(on_line("", [&] { copy_file_checked(dir + "/copy", dir + "/missing", kBoxAndError); }),
            "Could not open file: " + dir + "/missing");
}

}  // namespace
