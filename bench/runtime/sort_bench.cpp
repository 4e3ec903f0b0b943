// The external merge sort on a realistic pool: 10 million 8-byte pairs and 2
// million 104-byte fracture lines, with 64 MB of page buffers (2048 pages) on a
// 256 MB heap, so that both arrays overflow to the scratch file.  Prints
// records per second for filling, sorting and reading back, and the scratch
// traffic.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "platform/files.h"
#include "platform/program.h"
#include "verify/runtime/runtime.h"

namespace {

using Clock = std::chrono::steady_clock;

// Fills a virtual array, sorts it, reads it back and checks the order, once for small records and
// once for large ones. bench_main sets up the heap and then the virtual arrays, which both
// benchmarks share, and closes the arrays at the end. Each benchmark creates and releases its own
// array and restarts its clock before each phase, so the times do not overlap. The page counters
// keep running, so the traffic of a sort is the difference between two readings.
double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A time of zero prints a rate of 0 instead of dividing by it.
void report(const char* what, int64_t records, double seconds) {
  std::printf("%-44s %10lld records %8.2f s %12.0f records/s\n", what, (long long)records, seconds,
              seconds > 0 ? double(records) / seconds : 0.0);
}

// The fixed seed gives the same pairs in each run. Ten million pairs take 80 MB, more than the 64
// MB of page buffers.
void bench_pairs(int64_t n) {
  std::mt19937 rng(1);
  int32_t a = runtime::create_virtual_array("PAIRS", 8);
  auto t0 = Clock::now();
  // One batch is 4096 pairs of 8 bytes, exactly 32 KB, the size of a page buffer. For 10 million
  // pairs the last batch holds 1664.
  int32_t chunk[2 * 4096];
  for (int64_t done = 0; done < n;) {
    int32_t k = int32_t(std::min<int64_t>(4096, n - done));
    for (int32_t i = 0; i < k; ++i) {
      chunk[2 * i] = int32_t(rng());
      chunk[2 * i + 1] = int32_t(rng());
    }
    runtime::add_items(a, k, chunk, "bench--1");
    done += k;
  }
  report("pairs: fill", n, seconds_since(t0));
  // Read after the fill, so that pages written while filling are not charged to the sort.
  int64_t writes0 = runtime::get_page_write_count(), reads0 = runtime::get_page_read_count();
  t0 = Clock::now();
  runtime::sort_pairs(a, 0);
  double s = seconds_since(t0);
  report("pairs: sort_pairs", n, s);
  std::printf("    scratch pages written %lld, read %lld\n",
              (long long)(runtime::get_page_write_count() - writes0),
              (long long)(runtime::get_page_read_count() - reads0));
  t0 = Clock::now();
  runtime::reset_next_item(a, 0, "bench--2");
  int32_t got = 0;
  int64_t seen = 0;
  // The lowest possible pair, so the first record passes the check whatever its value.
  int32_t prev[2] = {INT32_MIN, INT32_MIN};
  bool ordered = true;
  while (const int32_t* p = static_cast<const int32_t*>(runtime::to_next_items(a, 0, &got, "bench--3"))) {
    for (int32_t i = 0; i < got; ++i) {
      const int32_t* q = p + 2 * i;
      // Pairs are ordered by the first number, then by the second: (5, 7) after (5, 9) is an
      // error, while equal pairs are accepted.
      if (q[0] < prev[0] || (q[0] == prev[0] && q[1] < prev[1])) ordered = false;
      prev[0] = q[0];
      prev[1] = q[1];
    }
    seen += got;
  }
  runtime::unlock(a, 0, "bench--4");
  report("pairs: read back in page runs", seen, seconds_since(t0));
  // The count is checked too, as lost or repeated records could still be in order.
  if (!ordered || seen != n) std::printf("    ERROR: result not in order\n");
  t0 = Clock::now();
  int64_t sum = 0;
  for (int32_t i = 0; i < 2000000; ++i) {
    int32_t pair[2];
    // The multiplication wraps at 32 bits and scatters neighbouring indices: with 10 million
    // pairs, i = 1 reads item 4435761 and i = 2 item 3904226. n must be above zero and fit in 32
    // bits.
    runtime::get_item(a, (i * 2654435761u) % uint32_t(n), pair, "bench--5");
    sum += pair[0];
  }
  report("pairs: get_item at random (mostly misses)", 2000000, seconds_since(t0));
  t0 = Clock::now();
  for (int32_t i = 0; i < 10000000; ++i) {
    int32_t pair[2];
    // The first 4000 pairs take 32000 bytes, less than one 32 KB page.
    runtime::get_item(a, i % 4000, pair, "bench--6");
    sum += pair[1];
  }
  report("pairs: get_item on one page (hits)", 10000000, seconds_since(t0));
  // Uses sum, so that the values read above count towards a result.
  if (sum == 42) std::printf(" ");
  runtime::release_virtual_array(a, "bench--7");
}

void bench_lines(int64_t n) {
  std::mt19937 rng(2);
  int32_t a = runtime::create_virtual_array("FL_BENCH", 104);
  auto t0 = Clock::now();
  // 315 records of 104 bytes make 32760 bytes, the most whole records that fit in 32 KB.
  std::vector<unsigned char> chunk(104 * 315);
  for (int64_t done = 0; done < n;) {
    int32_t k = int32_t(std::min<int64_t>(315, n - done));
    for (int32_t i = 0; i < k; ++i) {
      unsigned char* r = chunk.data() + 104 * i;
      std::memset(r, 0, 104);
      // The keys lie below 1000000, so two million records must contain duplicates; the check
      // below therefore accepts equal neighbours. The key sits at byte 18, which is not aligned
      // for an int32_t, hence memcpy.
      int32_t connect = int32_t(rng() % 1000000), serial = int32_t(done + i);
      std::memcpy(r + 18, &connect, 4);
      std::memcpy(r, &serial, 4);
    }
    runtime::add_items(a, k, chunk.data(), "bench--8");
    done += k;
  }
  report("fracture lines: fill", n, seconds_since(t0));
  int64_t writes0 = runtime::get_page_write_count(), reads0 = runtime::get_page_read_count();
  t0 = Clock::now();
  runtime::sort_fracture_lines_by_connect(a);
  report("fracture lines: sort_fracture_lines_by_connect", n, seconds_since(t0));
  std::printf("    scratch pages written %lld, read %lld\n",
              (long long)(runtime::get_page_write_count() - writes0),
              (long long)(runtime::get_page_read_count() - reads0));
  runtime::reset_next_item(a, 0, "bench--9");
  int32_t got = 0, prev = INT32_MIN;
  int64_t seen = 0;
  bool ordered = true;
  while (const unsigned char* p = static_cast<const unsigned char*>(runtime::to_next_items(a, 0, &got, "bench--10"))) {
    for (int32_t i = 0; i < got; ++i) {
      // Must use the same offset, 18, at which the fill stored the key.
      int32_t c = runtime::record_i32(p + 104 * i, 18);
      if (c < prev) ordered = false;
      prev = c;
    }
    seen += got;
  }
  runtime::unlock(a, 0, "bench--11");
  if (!ordered || seen != n) std::printf("    ERROR: result not in order\n");
  runtime::release_virtual_array(a, "bench--12");
}

int bench_main(int, char**) {
  std::string dir = platform::current_directory();
  runtime::init_heap(50, 0, 8, 1000, 256.0, 0);
  runtime::init_virtual_arrays(dir.c_str(), "", 100, 16, 2048, 4096, 0.0);
  // Prints the number of buffers the runtime reports, to compare with the 2048 requested above.
  std::printf("page buffers: %d of 32 KB\n", runtime::get_virtual_array_buffer_count());
  bench_pairs(10000000);
  bench_lines(2000000);
  runtime::print_scratch_usage();
  runtime::close_virtual_arrays();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return platform::run_entry(bench_main, argc, argv); }
