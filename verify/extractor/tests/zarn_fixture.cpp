/*
 * Prepares and runs the extractor for its tests. Rules and design are kept as source text and
 * turned into RULES.LL, DEVRULES.LL and TOP.POK by running ruleszarn and tavo32, once per test
 * program, after which tests work on copies. run_zarn calls zarn_main in this process, so it
 * resets the modules' global state first and leaves the result for the test to read;
 * run_zarn_program starts the built zarn separately and needs no reset.
 */
#include "verify/extractor/tests/zarn_fixture.h"

#include <gtest/gtest.h>

#include <memory>

#include "verify/engine/framework/cmdline.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/extractor/zarnrun.h"
#include "verify/runtime/runtime.h"

namespace zarn_test {

std::string rules_source(bool devices) {
  std::string s =
      "INPUT LAYERS {\n"
      "  2 ACTIVE\n"
      "  5 POLY TEXT 105\n"
      "  6 CONTACT\n"
      "  8 METAL1 TEXT 108\n"
      "  11 PSUB\n"
      "}\n"
      "SCRATCH LAYERS { GATE; DIFF }\n"
      "GATE = POLY AND ACTIVE\n"
      "DIFF = ACTIVE AND NOT POLY\n"
      "LABEL METAL1\n"
      "CONNECT METAL1 POLY BY CONTACT\n"
      "CONNECT METAL1 DIFF BY CONTACT\n";
  // Comes after GATE and DIFF, which it uses. The text ends with a line break either way, so
  // callers can append declarations of their own.
  if (devices) s += "TRANSISTOR NMOS { ID = GATE, GATE = POLY, S$D = DIFF/POLYGON, BULK = PSUB }\n";
  return s;
}

// The poly, x 4 to 6, crosses the active, x 0 to 10 and y 0 to 4, which makes a gate 2 by 4
// centred on 5, 2; the run tests expect these numbers, so the boxes can't move alone.
std::string transistor_design() {
  return "USE LAYER 2\nADD BOX AT 0 0 10 4\n"
         "USE LAYER 5\nADD BOX AT 4 -2 6 6\n"
         "USE LAYER 6\nADD BOX AT 1 1 2 2\nADD BOX AT 8 1 9 2\nADD BOX AT 4.5 5 5.5 5.5\n"
         "USE LAYER 8\nADD BOX AT 0.5 0.5 2.5 2.5\nADD BOX AT 7.5 0.5 9.5 2.5\nADD BOX AT 4 4.5 6 6\n"
         "ADD TEXT \"A\" LAYER 108 SIZE 0.5 AT 1.5 1.5\nADD TEXT \"B\" LAYER 108 SIZE 0.5 AT 8.5 1.5\n"
         "ADD TEXT \"IN\" LAYER 108 SIZE 0.5 AT 5 5.2\n"
         "USE LAYER 11\nADD BOX AT -1 -3 11 7\n";
}

namespace {

e2e::RunResult run_home(const std::string& program, const e2e::TempDir& dir, std::vector<std::string> args) {
  e2e::RunOptions o;
  o.args = std::move(args);
  o.env["TAVO_HOME"] = e2e::bin_dir();
  return e2e::run(program, dir, o);
}

}  // namespace

void compile_rules(const e2e::TempDir& dir, const std::string& name, const std::string& source) {
  dir.write(name + ".rul", source);
  const e2e::RunResult r = run_home("ruleszarn", dir, {name});
  // A failed ASSERT returns from this function only, which has to return void for that; the caller
  // carries on.
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_TRUE(dir.exists(name + ".LL")) << r.out;
}

void draw_design(const e2e::TempDir& dir, const std::string& commands) {
  // commands must end with a line break, or DRC would join its last line.
  dir.write("MAKE.CMD", commands + "DRC\n");
  const e2e::RunResult r = run_home("tavo32", dir, {"TOP", "BATCH=ON", "EXIT=MAKE.CMD", "TMP=."});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_TRUE(dir.exists("TOP.POK")) << r.out;
}

const e2e::TempDir& shared_inputs() {
  static std::unique_ptr<e2e::TempDir> dir;
  if (!dir) {
    dir = std::make_unique<e2e::TempDir>();
    compile_rules(*dir, "RULES", rules_source(false));
    compile_rules(*dir, "DEVRULES", rules_source(true));
    draw_design(*dir, transistor_design());
  }
  return *dir;
}

void copy_inputs(const e2e::TempDir& dir) {
  const e2e::TempDir& in = shared_inputs();
  for (const char* name : {"RULES.LL", "DEVRULES.LL", "TOP.POK"}) dir.copy_in(in.file(name), name);
}

void reset_all() {
  runtime::reset_runtime();
  engine::reset_run_options();
  engine::reset_cmdline();
  engine::reset_program_hooks();
  engine::reset_run_driver();
  extractor::reset_extractor();
}

e2e::RunResult run_zarn(const e2e::TempDir& dir, std::vector<std::string> args,
                        std::map<std::string, std::string> env) {
  reset_all();
  e2e::RunOptions o;
  o.args = std::move(args);
  o.env = std::move(env);
  e2e::RunResult r = e2e::run_in_process(extractor::zarn_main, "zarn", dir, o);
  return r;
}

e2e::RunResult run_zarn_program(const e2e::TempDir& dir, std::vector<std::string> args,
                                std::map<std::string, std::string> env) {
  e2e::RunOptions o;
  o.args = std::move(args);
  // A small memory budget: these designs are tiny, and setting up the
  // machine's whole memory costs seconds under the sanitizers.
  bool memory = false;
  // rfind with start 0 matches only at the beginning, so HOG=128 counts as a memory setting and
  // stops HOG=64 from being added.
  for (const std::string& a : o.args) memory = memory || a.rfind("HOG=", 0) == 0 || a.rfind("USE=", 0) == 0;
  if (!memory) o.args.push_back("HOG=64");
  o.env = std::move(env);
  if (!o.env.count("TAVO_HOME")) o.env["TAVO_HOME"] = e2e::bin_dir();
  return e2e::run("zarn", dir, o);
}

}  // namespace zarn_test
