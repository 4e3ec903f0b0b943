// What the extractor's tests share: a rule file compiled by ruleszarn and a
// packed design written by the editor, made once per test program and
// copied into each test's directory, and zarn run in this process with every
// module's state put back first.
#pragma once

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace zarn_test {

// Rules of one n-channel transistor process: active, poly, contact, metal
// and a substrate; with devices false, the same without the transistor.
std::string rules_source(bool devices);
// Editor commands drawing one transistor with metal on its source, drain
// and gate, labelled IN, A and B, over a substrate box.
std::string transistor_design();

// Compiles NAME.rul in dir with ruleszarn (exit code 0 expected).
void compile_rules(const e2e::TempDir& dir, const std::string& name, const std::string& source);
// Draws TOP with the editor and writes TOP.POK.
void draw_design(const e2e::TempDir& dir, const std::string& commands);

// A directory holding RULES.LL (no devices), DEVRULES.LL (the transistor)
// and TOP.POK, made once.
const e2e::TempDir& shared_inputs();
// Copies the shared inputs into dir.
void copy_inputs(const e2e::TempDir& dir);

// Module state back to its start.
void reset_all();
// zarn in this process, in dir.
e2e::RunResult run_zarn(const e2e::TempDir& dir, std::vector<std::string> args,
                        std::map<std::string, std::string> env = {});
// zarn as a program from the build, with TAVO_HOME on the build's programs
// unless env names another.
e2e::RunResult run_zarn_program(const e2e::TempDir& dir, std::vector<std::string> args,
                                std::map<std::string, std::string> env = {});

}  // namespace zarn_test
