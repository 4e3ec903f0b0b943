// The extraction flow as a designer runs it, for the extractor's end-to-end
// tests: rows of inverter, NAND2 and NOR2 cells written in GDSII with their
// schematic by tests/data/zarn/gen_cells.py, GDSIN's two runs, the packed
// design from the editor, RULESZARN on examples/rules/cmos_ext.rul (or a
// variant of it), ZARN, OUTLGEN, and lvs and lpe on the extracted netlist
// with the demo's control file examples/zarn/cells.zov.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "tests/e2e/harness.h"

namespace zarn_test {

inline bool contains(const std::string& s, const std::string& what) {
  return s.find(what) != std::string::npos;
}

// Whether the log says `what`: the programs wrap long messages at blanks,
// so line ends count as blanks.
inline bool says(std::string log, const std::string& what) {
  for (char& c : log)
    if (c == '\n') c = ' ';
  return log.find(what) != std::string::npos;
}

// python3 from PATH, or "" when there is none.  A version manager's shim in
// PATH costs a second or more per call, so the interpreter it stands for is
// asked for once and run directly.
inline std::string python3() {
  static const std::string found = [] {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::string candidate;
    for (size_t at = 0; at <= dirs.size();) {
      size_t end = dirs.find(':', at);
      if (end == std::string::npos) end = dirs.size();
      std::string c = dirs.substr(at, end - at) + "/python3";
      if (end > at && platform::is_regular_file(c)) {
        candidate = c;
        break;
      }
      at = end + 1;
    }
    if (candidate.empty() || candidate.find('\'') != std::string::npos) return candidate;
    std::string real;
    if (FILE* p = popen(("'" + candidate + "' -c 'import sys; print(sys.executable)' 2>/dev/null").c_str(), "r")) {
      char line[4096];
      if (std::fgets(line, sizeof line, p)) real = line;
      pclose(p);
    }
    while (!real.empty() && (real.back() == '\n' || real.back() == '\r')) real.pop_back();
    return !real.empty() && platform::is_regular_file(real) ? real : candidate;
  }();
  return found;
}

inline std::string source_file(const std::string& rel) {
  return platform::read_file(e2e::source_dir() + "/" + rel).value_or("");
}

// The extraction deck of the examples with lines added at its end.
inline std::string deck_with(const std::string& extra) {
  return source_file("examples/rules/cmos_ext.rul") + extra;
}

struct Layout {
  int rows = 1;
  int cols = 3;
  bool flat = false;
  std::string fault;  // open, short, missing, width, swap, label; "" for none
  bool inverters = false;  // inverters only (hierarchical: one row cell placed in every row)
};

class Flow {
 public:
  e2e::TempDir dir;

  // The layout and its schematic (layout.sf, cells.sp); false when python3
  // is missing or the generator failed.
  bool generate(const Layout& l) {
    // One run of the generator per layout and test program: the same layout
    // is written again from what the first run made.
    static std::map<std::string, std::pair<std::string, std::string>> made;
    std::string key = std::to_string(l.rows) + "x" + std::to_string(l.cols) + (l.flat ? " flat " : " ") + l.fault + (l.inverters ? " inv" : "");
    if (auto it = made.find(key); it != made.end()) {
      dir.write("layout.sf", it->second.first);
      dir.write("cells.sp", it->second.second);
      return true;
    }
    std::string py = python3();
    if (py.empty()) return false;
    e2e::RunOptions o;
    o.args = {e2e::source_dir() + "/tests/data/zarn/gen_cells.py", std::to_string(l.rows),
              std::to_string(l.cols), "layout.sf", "cells.sp"};
    if (l.flat) o.args.push_back("--flat");
    if (l.inverters) o.args.push_back("--inv");
    if (!l.fault.empty()) o.args.insert(o.args.end(), {"--fault", l.fault});
    e2e::RunResult r = e2e::run_path(py, dir, o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    if (r.exit_code != 0) return false;
    made[key] = {dir.read("layout.sf"), dir.read("cells.sp")};
    return true;
  }

  // GDSIN's two runs, the compiled rules and the packed design TOP.POK.
  void prepare(const std::string& deck = source_file("examples/rules/cmos_ext.rul")) {
    for (int pass = 0; pass < 2; ++pass) {
      e2e::RunResult g = run("gdsin", {"layout.sf", "-D"});
      ASSERT_EQ(g.exit_code, 0) << g.out << g.err;
    }
    dir.write("cmos_ext.rul", deck);
    e2e::RunResult c = run("ruleszarn", {"cmos_ext"});
    ASSERT_EQ(c.exit_code, 0) << c.out << c.err << dir.read("cmos_ext.RLO");
    dir.write("PACK.CMD", "DRC\n");
    e2e::RunResult t = run("tavo32", {"TOP", "BATCH=ON", "EXIT=PACK.CMD"});
    ASSERT_EQ(t.exit_code, 0) << t.out << t.err;
    ASSERT_TRUE(dir.exists("TOP.POK")) << t.out;
  }

  // zarn cmos_ext TOP CELLS [keywords]: the log CELLS.ZRL, the command file
  // CELLS.CMD, the netlist CELLS.EXT.
  e2e::RunResult zarn(std::vector<std::string> keywords = {}) {
    std::vector<std::string> args = {"cmos_ext", "TOP", "CELLS"};
    args.insert(args.end(), keywords.begin(), keywords.end());
    e2e::RunResult r = run("zarn", args);
    log = dir.read("CELLS.ZRL");
    cmd = dir.read("CELLS.CMD");
    return r;
  }

  // Whether the extractor is still the stub that says it is not built.
  static bool not_built(const e2e::RunResult& r) {
    return contains(r.out + r.err, "not built yet");
  }

  // lvs cells cells.sp cells.lay, with the demo's control file, changed by
  // the given keyword values; the reports of lvs-out/ are kept.
  e2e::RunResult lvs(const std::vector<std::pair<std::string, std::string>>& settings = {}) {
    std::string control = source_file("examples/zarn/cells.zov");
    for (const auto& [key, value] : settings) {
      size_t at = control.find("\n" + key + " ");
      EXPECT_NE(at, std::string::npos) << key;
      if (at == std::string::npos) continue;
      size_t end = control.find('\n', at + 1);
      control.replace(at + 1, end - at - 1, key + " " + value);
    }
    dir.write("cells.zov", control);
    dir.copy_in(e2e::source_dir() + "/examples/zarn/cells.lay", "cells.lay");
    e2e::RunResult r = run("lvs", {"cells", "cells.sp", "cells.lay"});
    results = dir.read("lvs-out/results.rep");
    unmatched = dir.read("lvs-out/unmatched.rep");
    params = dir.read("lvs-out/paramerr.rep");
    return r;
  }

  e2e::RunResult run(const std::string& program, std::vector<std::string> args) {
    e2e::RunOptions o;
    o.args = std::move(args);
    o.env["TAVO_HOME"] = e2e::bin_dir();
    return e2e::run(program, dir, o);
  }

  std::string log, cmd;
  std::string results, unmatched, params;
};

inline std::string row(const std::string& results, const std::string& label) {
  size_t at = results.find(label);
  if (at == std::string::npos) return "";
  return results.substr(at, results.find('\n', at) - at);
}

inline bool clean(const e2e::RunResult& lvs, const std::string& results) {
  return lvs.exit_code == 0 && !contains(lvs.out, "ZOV IS NOT CLEAN") &&
         contains(row(results, "NUMBER OF DEVICES NOT MATCHED"), ": 0              0") &&
         contains(row(results, "NUMBER OF NETS NOT MATCHED"), ": 0              0");
}

}  // namespace zarn_test

// In a test body: the layout is generated, or the test is skipped without
// python3; the extraction runs, or the test is skipped when zarn is not built.
#define GENERATE_OR_SKIP(flow, layout)                                        \
  if (!(flow).generate(layout)) GTEST_SKIP() << "python3 is needed for the layouts"

#define EXTRACT_OR_SKIP(flow, result, keywords)                               \
  e2e::RunResult result = (flow).zarn(keywords);                              \
  if (zarn_test::Flow::not_built(result)) GTEST_SKIP() << "the extractor is not built yet"

