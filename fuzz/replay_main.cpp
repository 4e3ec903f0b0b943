// Runs every saved input of every fuzz target once: tests/data/fuzz/<target>/
// holds the seeds and the inputs that once found a fault.  A crash or a
// sanitizer report ends the run; an exception that escapes a target is a
// failure of that input.
//
//   fuzz_replay [corpus_dir] [target]
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/target.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::string root = argc > 1 ? argv[1] : TAVO_SOURCE_DIR "/tests/data/fuzz";
  std::string only = argc > 2 ? argv[2] : "";
  root = fs::absolute(root).string();
  int passed = 0, failed = 0;
  std::vector<fuzz::Target> all = fuzz::targets();
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return std::string(a.name) < b.name; });
  for (const fuzz::Target& t : all) {
    if (!only.empty() && only != t.name) continue;
    fs::path dir = fs::path(root) / t.name;
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    int n = 0;
    for (const fs::path& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      try {
        t.fn(bytes.data(), bytes.size());
        ++passed;
      } catch (const std::exception& e) {
        std::printf("FAILED %s %s: %s\n", t.name, f.c_str(), e.what());
        ++failed;
      } catch (...) {
        std::printf("FAILED %s %s: unknown exception\n", t.name, f.c_str());
        ++failed;
      }
      ++n;
    }
    std::printf("%-16s %5d inputs\n", t.name, n);
    if (n == 0) {
      std::printf("FAILED %s: no saved inputs in %s\n", t.name, dir.c_str());
      ++failed;
    }
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}
