// Helpers of the converters' end-to-end tests: run options, the cell-file
// dump of the files a converter wrote, and text searches.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace convtest {

inline e2e::RunOptions opts(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
  e2e::RunOptions o;
  o.args = std::move(args);
  o.input = std::move(input);
  return o;
}

// The text dump of cell files (celldump, a test tool) in dir.
inline std::string celldump(const e2e::TempDir& dir, std::vector<std::string> files) {
  e2e::RunOptions o;
  o.args = std::move(files);
  return e2e::run_path(e2e::test_bin_dir() + "/celldump", dir, o).out;
}

inline bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

inline std::string golden(const std::string& rel) {
  e2e::TempDir g;
  g.copy_in(e2e::data_path(rel), "golden");
  return g.read("golden");
}

}  // namespace convtest
