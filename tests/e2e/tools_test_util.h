// Helpers of the small tools' end-to-end tests: running a program with its
// arguments, input and environment, reading fixtures, and text searches.
#pragma once

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace toolstest {

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

inline e2e::RunResult run_tool(const std::string& program, const e2e::TempDir& dir, std::vector<std::string> args,
                          std::optional<std::string> input = std::nullopt,
                          std::map<std::string, std::string> env = {}) {
  e2e::RunOptions o;
  o.args = std::move(args);
  o.input = std::move(input);
  o.env = std::move(env);
  return program.find('/') == std::string::npos ? e2e::run(program, dir, o) : e2e::run_path(program, dir, o);
}

// A test-only tool of the build (cellmake, mendump, p1kmake, p9kdump).
inline e2e::RunResult run_test_tool(const std::string& tool, const e2e::TempDir& dir, std::vector<std::string> args) {
  return run_tool(e2e::test_bin_dir() + "/" + tool, dir, std::move(args));
}

}  // namespace toolstest
