// Whole numbers of the control file beyond the int's range.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/lexer.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/netdb.h"
#include "tests/e2e/harness.h"

namespace zov {
namespace {

// The sample control file with the values of four whole-number lines, its
// output directory in dir.
std::string sample_with(const std::string& dir, const std::string& no_progress, const std::string& net_size, const std::string& unlabeled,
                        const std::string& degree) {
  // A sample that can't be opened yields an empty string rather than an error here.
  std::ifstream in(TAVO_SOURCE_DIR "/examples/lvs/sample.zov");
  std::string out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    // On a blank line the extraction fails and key stays empty, so the line is copied unchanged.
    words >> key;
    if (key == "OUTPUT_DIRECTORY_PATH") line = key + " " + dir;
    // The whole line is rebuilt from the key and the new value; a key absent from the sample is
    // not added.
    if (key == "SET_NO_PROGRESS_LIMIT") line = key + " " + no_progress;
    if (key == "SET_NET_SIZE_LIMIT_WHEN_PRINTING_CONNECTIONS") line = key + " " + net_size;
    if (key == "PRINT_ALL_UNLABELED_NETS_WHOSE_DEGREE_GREATER_THAN") line = key + " " + unlabeled;
    if (key == "PRINT_ALL_NETS_WHOSE_DEGREE_GREATER_THAN") line = key + " " + degree;
    out += line + "\n";
  }
  return out;
}

// The first row stays in range as a baseline. The 20-digit values overflow 64 bits too, while
// 2147483648 and -2147483649 lie just one past the int's ends. The no-progress limit is expected
// to be 3 for both huge values, and the net size 100 for the negative one, not a range end.
TEST(ControlNumbers, BeyondTheIntsRangeTakeTheRangesEnd) {
  e2e::TempDir dir;
  struct Case {
    const char *no_progress, *net_size, *unlabeled, *degree;
    int32_t want_no_progress, want_net_size, want_unlabeled, want_degree;
  } cases[] = {
      {"5", "7", "9", "11", 5, 7, 9, 11},
      {"99999999999999999999", "99999999999999999999", "99999999999999999999", "-99999999999999999999", 3,
       INT32_MAX, INT32_MAX, INT32_MIN},
      {"-99999999999999999999", "-99999999999999999999", "2147483648", "-2147483649", 3, 100, INT32_MAX,
       INT32_MIN},
  };
  for (const Case& c : cases) {
    // ctl() outlives a case, so without the resets a value read earlier could satisfy a later
    // check.
    reset_messages();
    reset_lexer();
    reset_database();
    reset_control();
    create_global_tables();
    std::string name = dir.file("numbers.zov");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before read_control_file opens it.
    std::ofstream(name) << sample_with(dir.file("out"), c.no_progress, c.net_size, c.unlabeled, c.degree);
    set_control_char_classes();
    read_control_file(name);
    EXPECT_EQ(ctl().no_progress_limit, c.want_no_progress) << c.no_progress;
    EXPECT_EQ(ctl().net_size_limit, c.want_net_size) << c.net_size;
    EXPECT_EQ(ctl().unlabeled_degree, c.want_unlabeled) << c.unlabeled;
    EXPECT_EQ(ctl().degree_limit, c.want_degree) << c.degree;
  }
}

}  // namespace
}  // namespace zov
