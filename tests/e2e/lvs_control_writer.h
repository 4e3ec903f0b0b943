// Writes control files for the comparer's tests: the 175 keyword lines of
// the documented sample in examples/lvs, with chosen values replaced.
#pragma once

#include <fstream>
#include <map>
#include <optional>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace lvs_test {

// Reads the sample's keyword lines on construction, lets a test replace values through set(), and
// gives the result back as text. keys_ keeps the sample's order and decides which lines are
// written, while values_ holds the current value of each, so text() writes only keywords the
// sample has.
class ControlFile {
 public:
  ControlFile() {
    std::ifstream in(e2e::source_dir() + "/examples/lvs/sample.zov");
    std::string line;
    while (std::getline(in, line)) {
      // Skips blank lines and those starting with punctuation or a space; the cast keeps a
      // negative char out of isalnum, where it is undefined.
      if (line.empty() || !std::isalnum(static_cast<unsigned char>(line[0]))) continue;
      std::istringstream words(line);
      std::string key, value;
      // Words after the second are dropped; a keyword alone gets an empty value.
      words >> key >> value;
      keys_.push_back(key);
      values_[key] = value;
    }
  }
  ControlFile& set(const std::string& key, const std::string& value) {
    values_[key] = value;
    return *this;
  }
  size_t size() const { return keys_.size(); }
  const std::string& key(size_t i) const { return keys_[i]; }
  std::string text() const {
    std::string s;
    for (const std::string& k : keys_) s += k + " " + values_.at(k) + "\n";
    return s;
  }
  void write(const e2e::TempDir& dir, const std::string& name) const { dir.write(name, text()); }

 private:
  std::vector<std::string> keys_;
  std::map<std::string, std::string> values_;
};

inline e2e::RunResult run_lvs(const e2e::TempDir& dir, std::vector<std::string> args,
                             std::map<std::string, std::string> env = {},
                             std::optional<std::string> input = std::nullopt) {
  e2e::RunOptions o;
  o.args = std::move(args);
  o.env = std::move(env);
  o.input = std::move(input);
  return e2e::run("lvs", dir, o);
}

}  // namespace lvs_test
