// convert_bench [MB]: writes a Stream file of about MB megabytes (default
// 200: a million boundaries of 22 sides in 4000 structures, placed by a top
// structure), then runs GDSDUMP -s, GDSIN pass 1 and GDSIN pass 2 on it and
// reports the time and MB per second of each.  Uses the release build's
// programs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "tests/tools/stream_writer.h"

namespace {

double run(const std::string& dir, const std::vector<std::string>& argv) {
  platform::SpawnOptions o;
  o.working_dir = dir;
  o.stdin_file = "/dev/null";
  o.stdout_file = dir + "/bench.out";
  auto t0 = std::chrono::steady_clock::now();
  int rc = platform::run_program(argv, o);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (rc != 0) {
    std::fprintf(stderr, "%s ended with %d\n", argv[0].c_str(), rc);
    std::exit(1);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  double target_mb = argc > 1 ? std::atof(argv[1]) : 200.0;
  const int kStructures = 4000;
  // Each boundary of 23 points takes 208 bytes.
  long per_structure = long(target_mb * 1e6 / 208.0 / kStructures);
  if (per_structure < 1) per_structure = 1;

  char tmpl[] = "/tmp/tavo-convert-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string sf = dir + "/big.sf";
  FILE* f = std::fopen(sf.c_str(), "wb");
  testgds::StreamWriter w;
  std::vector<testgds::Pt> pts;
  w.lib_begin("BIG");
  for (int s = 0; s < kStructures; ++s) {
    w.str_begin("S" + std::to_string(s));
    for (long b = 0; b < per_structure; ++b) {
      int32_t x0 = int32_t(b % 100) * 1000, y0 = int32_t(b / 100) * 1000;
      // A staircase outline of 22 axis-parallel sides.
      pts.clear();
      for (int k = 0; k < 10; ++k) {
        pts.push_back({x0 + k * 50, y0 + k * 50});
        pts.push_back({x0 + (k + 1) * 50, y0 + k * 50});
      }
      pts.push_back({x0 + 500, y0 + 500});
      pts.push_back({x0, y0 + 500});
      pts.push_back({x0, y0});
      w.boundary(1 + int(b % 4), 0, pts);
    }
    w.endstr();
    std::fwrite(w.bytes.data(), 1, w.bytes.size(), f);
    w.bytes.clear();
  }
  w.str_begin("TOP");
  for (int s = 0; s < kStructures; ++s) w.sref("S" + std::to_string(s), {(s % 64) * 200000, (s / 64) * 200000});
  w.endstr();
  w.endlib();
  w.pad2048();
  std::fwrite(w.bytes.data(), 1, w.bytes.size(), f);
  std::fclose(f);
  double mb = double(*platform::file_size(sf)) / 1e6;
  std::printf("Stream file: %.1f MB, %d structures, %ld boundaries\n", mb, kStructures, per_structure * kStructures);

  std::string bin = TAVO_BIN_DIR;
  double t_dump = run(dir, {bin + "/gdsdump", "-s", "big.sf"});
  std::printf("gdsdump -s        %7.2f s  %7.1f MB/s\n", t_dump, mb / t_dump);
  double t1 = run(dir, {bin + "/gdsin", "big.sf", "-D"});
  std::printf("gdsin pass 1      %7.2f s  %7.1f MB/s\n", t1, mb / t1);
  double t2 = run(dir, {bin + "/gdsin", "big.sf", "-D"});
  std::printf("gdsin pass 2      %7.2f s  %7.1f MB/s  (cell files written)\n", t2, mb / t2);
  if (!std::getenv("TAVO_BENCH_KEEP")) platform::run_program({"rm", "-rf", dir});
  return 0;
}
