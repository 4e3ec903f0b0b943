// What the rule compiler's end-to-end tests share: the comparison with a
// checked-in text and the look for files a run should not have left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/e2e/harness.h"

namespace rc_test {

// Compares with tests/data/rulecomp/<golden>; TAVO_UPDATE_GOLDEN=1 writes it instead.
inline void expect_golden(const std::string& text, const std::string& golden) {
  const std::string path = e2e::data_path("rulecomp/" + golden);
  if (std::getenv("TAVO_UPDATE_GOLDEN")) {
    ASSERT_TRUE(platform::write_file_atomic(path, text));
    return;
  }
  auto expected = platform::read_file(path);
  ASSERT_TRUE(expected) << path;
  EXPECT_EQ(text, *expected) << "differs from " << golden;
}

// Temporary files, command files or virtual-array scratch files left in dir.
inline bool has_temporaries(const e2e::TempDir& dir) {
  for (const std::string& name : dir.list())
    if (name.find(".tmp") != std::string::npos || name.find("RUL3CMD") != std::string::npos ||
        name.find("VIRT") != std::string::npos)
      return true;
  return false;
}

// Runs the program of build/bin in dir with the arguments.
inline e2e::RunResult run_program(const char* program, const e2e::TempDir& dir, std::vector<std::string> args) {
  e2e::RunOptions o;
  o.args = std::move(args);
  return e2e::run(program, dir, o);
}

// A compiled rule file of dir dumped field by field (ruledump --stable).
inline std::string dump(const e2e::TempDir& dir, const std::string& file) {
  e2e::RunOptions o;
  o.args = {"--stable", file};
  e2e::RunResult r = e2e::run_path(e2e::test_bin_dir() + "/ruledump", dir, o);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  return r.out;
}

}  // namespace rc_test
