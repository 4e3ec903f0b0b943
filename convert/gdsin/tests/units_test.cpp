// The unit dialogue of pass 2 with units that damaged or unusual files give.
#include <gtest/gtest.h>

#include "convert/gdsin/gdsin.h"
#include "tests/tools/convert_test_util.h"
#include "tests/tools/stream_writer.h"

namespace {

using convtest::has;
using convtest::opts;

e2e::RunResult second_pass(double user, double db = 1e-9) {
  e2e::TempDir dir;
  testgds::StreamWriter w;
  w.lib_begin("ONE", user, db);
  w.str_begin("CELL");
  w.rect(1, 0, 0, 0, 100, 200);
  w.endstr();
  w.endlib();
  w.pad2048();
  w.save(dir.file("one.sf"));
  e2e::RunOptions o = opts({"one.sf", "-D"});
  o.unset_env = {"TAVO_USER"};
  EXPECT_EQ(e2e::run_in_process(gdsin_main, "gdsin", dir, o).exit_code, 0);
  return e2e::run_in_process(gdsin_main, "gdsin", dir, o);
}

TEST(GdsinUnits, ProposedDivisionsStayWithinTheAnswersRange) {
  // A user unit of 1000 database units proposes 1000 divisions; of 100000,
  // the largest answer, 10000, so a division is 10 database units.  A user
  // unit beyond any integer's range proposes 10000 as well, and its division
  // is then too large a scale.
  struct Case {
    double user;  // database unit in user units
    int exit_code;
    const char* shown;
  } cases[] = {{1e-3, 0, "1 TAVO division = 1 Stream data base unit\n"},
               {1e-5, 0, "1 TAVO division = 10 Stream data base units"},
               {1e-12, 10, "***** Default scale is invalid *****"}};
  for (const Case& c : cases) {
    e2e::RunResult r = second_pass(c.user);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.user << "\n" << r.out;
    EXPECT_TRUE(has(r.out, c.shown)) << c.user << "\n" << r.out;
  }
}

}  // namespace
