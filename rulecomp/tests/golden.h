// What the rule compiler's end-to-end tests share: the comparison with a
// checked-in text and the look for files a run should not have left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

}  // namespace rc_test
