// What the whole-run tests of GEOCHK share: compiling a rule file with
// GCRULES, having the editor draw a design and write TOP.POK, and the rules
// of the array and hierarchy tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/harness.h"

namespace geochk_test {

// Writes NAME.rul and compiles it.
inline void compile(const e2e::TempDir& dir, const std::string& name, const std::string& rules) {
  dir.write(name + ".rul", rules);
  e2e::RunResult r = e2e::run_with_home("gcrules", dir, {name});
  ASSERT_EQ(r.exit_code, 0) << r.out;
}

// The editor draws the design from commands and writes TOP.POK (its DRC
// command without NOW).
inline void draw(const e2e::TempDir& dir, const std::string& commands) {
  dir.write("MAKE.CMD", commands + "DRC\n");
  e2e::RunResult r = e2e::run_with_home("tavo32", dir, {"TOP", "BATCH=ON", "EXIT=MAKE.CMD", "TMP=."});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ASSERT_TRUE(dir.exists("TOP.POK")) << r.out;
}

// The editor commands that flatten a design's placements (arrays, then
// cells) into the top cell.
inline const char* const kUngroupArraysAndCells =
    "SELECT ARRAYS * ALL\nUNGROUP\nSELECT CELLS * ALL\nUNGROUP\nUNSELECT ALL\n";
inline const char* const kUngroupCells = "SELECT CELLS * ALL\nUNGROUP\nUNSELECT ALL\n";

// Compiles the rules in both directories and draws the design in hier as it
// is and in flat followed by the commands that flatten it.
inline void draw_hier_and_flat(const std::string& rules, const std::string& design, const std::string& flatten,
                               const e2e::TempDir& hier, const e2e::TempDir& flat) {
  compile(hier, "RULES", rules);
  compile(flat, "RULES", rules);
  draw(hier, design);
  draw(flat, design + flatten);
}

// Width and spacing of METAL1, and METAL1 with and without VIA over it.
inline const char* const kMetalViaRules =
    "INPUT LAYERS {\n  8 METAL1\n  9 VIA\n}\n"
    "OUTPUT ERROR LAYER 61 WIDTH_ERRORS\n"
    "OUTPUT ERROR LAYER 62 SPACE_ERRORS\n"
    "OUTPUT LAYER 70 COVERED\n"
    "OUTPUT LAYER 71 OPEN\n"
    "ALLSAFE\n"
    "WIDTH_ERRORS = MIN_WIDTH(METAL1, 0.5)\n"
    "SPACE_ERRORS = MIN_SPACING(METAL1, METAL1, 0.5)\n"
    "COVERED = METAL1 AND VIA\n"
    "OPEN = METAL1 AND NOT VIA\n";

}  // namespace geochk_test
