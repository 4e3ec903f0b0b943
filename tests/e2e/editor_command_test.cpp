// The editor run end to end: every directory under tests/data/editor/cases is
// one case.  Its files are
//   args          the command line, one argument a line ($DIR: the work directory)
//   stdin         what is typed (optional; none: no standard input at all)
//   env           KEY=VALUE lines added to the environment (optional)
//   files/        copied into the work directory before the run
//   cells         a cellmake description of cell files made in the work
//                 directory before the run (optional)
//   dump          names of cell files that celldump prints after the run,
//                 compared with expect.dump (optional)
//   expect.exit   the exit code
//   expect.transcript  what the console showed
//   expect.files  the names in the work directory afterwards
//   out/NAME      the expected contents of file NAME afterwards (journals)
// Unless the case sets TAVO_HOME itself, the editor's home is a fresh
// directory home/ (with its AUXIL) in the work directory, left out of the
// listing.  Paths of the work directory read "$DIR", the programs' directory
// "$BIN", and the journal's date line "! $DATE".  With TAVO_UPDATE_GOLDEN set the expectations are written from
// the run instead of compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <fstream>
#include <sstream>

#include "tests/e2e/harness.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) out.push_back(line);
  return out;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  if (from.empty()) return s;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

std::string normalise(std::string text, const std::string& dir) {
  text = replace_all(text, fs::canonical(dir).string(), "$DIR");
  text = replace_all(text, dir, "$DIR");
  if (fs::exists(e2e::bin_dir())) text = replace_all(text, fs::canonical(e2e::bin_dir()).string(), "$BIN");
  // "! Wed Dec 16 18:36:22 2026": the session's start time.
  static const char* const shape = "Aaa Aaa #9 99:99:99 9999";
  for (size_t at = text.find("! "); at != std::string::npos; at = text.find("! ", at + 2)) {
    if (text.size() < at + 2 + 24) break;
    bool ok = true;
    for (size_t k = 0; k < 24 && ok; ++k) {
      char c = text[at + 2 + k], want = shape[k];
      if (want == 'A') ok = std::isupper(static_cast<unsigned char>(c));
      else if (want == 'a') ok = std::islower(static_cast<unsigned char>(c));
      else if (want == '9') ok = std::isdigit(static_cast<unsigned char>(c));
      else if (want == '#') ok = c == ' ' || std::isdigit(static_cast<unsigned char>(c));
      else ok = c == want;
    }
    if (ok) text.replace(at + 2, 24, "$DATE");
  }
  return text;
}

// Where the editor breaks a long line (" &" and the rest indented on the
// next line) depends on the length of the paths in it, so on the temporary
// directory: a line so broken whose first part or rest holds $DIR is
// compared joined.
std::string join_broken_path_lines(std::string text) {
  static const std::string brk = " &\n   ";
  for (size_t at = text.find(brk); at != std::string::npos; at = text.find(brk, at)) {
    const size_t begin = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    const size_t rest = at + brk.size();
    const size_t end = std::min(text.find('\n', rest), text.size());
    if (text.substr(begin, at - begin).find("$DIR") != std::string::npos ||
        text.substr(rest, end - rest).find("$DIR") != std::string::npos)
      text.erase(at, brk.size());
    else
      at = rest;
  }
  return text;
}

std::vector<std::string> cases() {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(e2e::data_path("editor/cases")))
    if (e.is_directory()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// What one run of a case left: everything the comparisons need, read
// before its work directory goes.
struct Outcome {
  std::string error;  // the case could not be set up
  e2e::RunResult r;
  std::string transcript, listing, dump;
  std::map<std::string, std::string> out;  // out/NAME: the file as the run left it
};

Outcome run_case(const std::string& name) {
  Outcome oc;
  fs::path dir = e2e::data_path("editor/cases/" + name);
  e2e::TempDir t;
  const std::string work = t.path();
  if (fs::exists(dir / "files"))
    fs::copy(dir / "files", work, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  if (fs::exists(dir / "cells")) {
    fs::copy_file(dir / "cells", t.scratch() + "/cells", fs::copy_options::overwrite_existing);
    e2e::RunOptions m;
    m.args = {t.scratch() + "/cells"};
    e2e::RunResult made = e2e::run_path(e2e::test_bin_dir() + "/cellmake", t, m);
    if (made.exit_code != 0) {
      oc.error = "cellmake failed: " + made.err;
      return oc;
    }
  }
  e2e::RunOptions o;
  for (const std::string& a : lines_of(slurp(dir / "args"))) o.args.push_back(replace_all(a, "$DIR", work));
  if (fs::exists(dir / "stdin")) o.input = replace_all(slurp(dir / "stdin"), "$DIR", work);
  if (fs::exists(dir / "env"))
    for (const std::string& l : lines_of(slurp(dir / "env"))) {
      size_t eq = l.find('=');
      if (eq != std::string::npos) o.env[l.substr(0, eq)] = replace_all(l.substr(eq + 1), "$DIR", work);
    }
  bool own_home = !o.env.count("TAVO_HOME");
  if (own_home) {
    fs::create_directories(fs::path(work) / "home" / "AUXIL");
    o.env["TAVO_HOME"] = work + "/home";
  }
  o.timeout_seconds = 60;
  oc.r = e2e::run("tavo32", t, o);
  oc.transcript = normalise(oc.r.out, work);
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(work)) {
    if (own_home && e.path().filename() == "home") continue;
    names.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  for (auto& n : names) oc.listing += n + "\n";
  if (fs::exists(dir / "dump")) {
    e2e::RunOptions d;
    d.args = lines_of(slurp(dir / "dump"));
    oc.dump = normalise(e2e::run_path(e2e::test_bin_dir() + "/celldump", t, d).out, work);
  }
  if (fs::exists(dir / "out"))
    for (auto& e : fs::directory_iterator(dir / "out")) {
      fs::path got = fs::path(work) / e.path().filename();
      oc.out[e.path().filename().string()] = fs::exists(got) ? normalise(slurp(got), work) : "(missing)\n";
    }
  return oc;
}

// Every case runs once, several at a time: each is its own editor process
// in its own directory.
const Outcome& outcome(const std::string& name) {
  static std::map<std::string, Outcome> all = [] {
    std::vector<std::string> names = cases();
    std::map<std::string, Outcome> done;
    std::mutex m;
    std::atomic<size_t> next{0};
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    std::vector<std::thread> workers;
    for (unsigned k = 0; k < n; ++k)
      workers.emplace_back([&] {
        for (size_t i; (i = next++) < names.size();) {
          Outcome oc = run_case(names[i]);
          std::lock_guard<std::mutex> lock(m);
          done[names[i]] = std::move(oc);
        }
      });
    for (std::thread& w : workers) w.join();
    return done;
  }();
  return all.at(name);
}

class EditorCase : public ::testing::TestWithParam<std::string> {};

TEST_P(EditorCase, RunsAsRecorded) {
  fs::path dir = e2e::data_path("editor/cases/" + GetParam());
  const Outcome& oc = outcome(GetParam());
  ASSERT_EQ(oc.error, "");
  ASSERT_FALSE(oc.r.timed_out) << "the editor waited for input";
  if (std::getenv("TAVO_UPDATE_GOLDEN")) {
    spit(dir / "expect.exit", std::to_string(oc.r.exit_code) + "\n");
    if (fs::exists(dir / "dump")) spit(dir / "expect.dump", oc.dump);
    spit(dir / "expect.transcript", oc.transcript);
    spit(dir / "expect.files", oc.listing);
    for (auto& [name, text] : oc.out) spit(dir / "out" / name, text);
    GTEST_SKIP() << "expectations written";
  }
  EXPECT_EQ(std::to_string(oc.r.exit_code) + "\n", slurp(dir / "expect.exit")) << oc.r.out << oc.r.err;
  EXPECT_EQ(join_broken_path_lines(oc.transcript), join_broken_path_lines(slurp(dir / "expect.transcript")));
  EXPECT_EQ(oc.listing, slurp(dir / "expect.files"));
  EXPECT_EQ(oc.r.err, "");
  if (fs::exists(dir / "dump")) {
    EXPECT_EQ(oc.dump, slurp(dir / "expect.dump"));
  }
  for (auto& [name, text] : oc.out)
    EXPECT_EQ(join_broken_path_lines(text), join_broken_path_lines(slurp(dir / "out" / name))) << name;
}

// A session cut off is replayed from its journal at the next start: every
// value must come back exactly, however it was quoted or commented.
TEST(EditorJournal, ReplayReproducesTheSession) {
  e2e::TempDir t;
  fs::create_directories(fs::path(t.path()) / "home" / "AUXIL");
  t.write("run.cmd",
          "LOG LEVEL BRIEF\n"
          "GLOBAL #BANG=\"x!y\" ! a comment the brief journal leaves out\n"
          "GLOBAL #SEMI='a;b ! c'\n"
          "$ a text line ! with a bang\n"
          "LOG LEVEL NORMAL\n"
          "GLOBAL #TILDE=`say \"hi\" it's`\n"
          "DEFAULTS GLOBAL #TILDE\n"
          "KEY F2 `ADD \"x\" 'y'`\n"
          "PROMPT `say \"hi\" it's`\n"
          "@inner\n");
  t.write("inner.cmd", "RETURN \"~bye\"\n");
  e2e::RunOptions o;
  o.env["TAVO_HOME"] = t.path() + "/home";
  o.args = {"TOP"};
  const std::string show = "$- [%BANG] [%SEMI] [%TILDE] [%KEY.F2]\n";
  const std::string want = "$- [x!y] [a;b ! c] [say \"hi\" it's] [ADD \"x\" 'y']\n";
  o.input = "@run\n" + show;
  e2e::RunResult first = e2e::run("tavo32", t, o);
  ASSERT_EQ(first.exit_code, 5) << first.out;  // input ended: the journal stays
  EXPECT_NE(first.out.find(want), std::string::npos) << first.out;
  std::string jou = t.read("TOP.JOU");
  EXPECT_NE(jou.find("GLOBAL #BANG=\"x!y\"\n"), std::string::npos) << jou;
  EXPECT_NE(jou.find("$ a text line ! with a bang\n"), std::string::npos) << jou;
  EXPECT_EQ(jou.find("a comment the brief"), std::string::npos) << jou;

  o.input = "Y\n" + show;
  e2e::RunResult second = e2e::run("tavo32", t, o);
  EXPECT_EQ(second.exit_code, 5) << second.out;
  EXPECT_EQ(second.out.find("error:"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find(want), std::string::npos) << second.out;
}

// A block that is skipped may hold blocks nested without bound; skipping it
// must not use the stack for each of them.
TEST(EditorBlocks, DeeplyNestedSkippedBlocksDoNotExhaustTheStack) {
  e2e::TempDir t;
  fs::create_directories(fs::path(t.path()) / "home" / "AUXIL");
  std::string text = "IF (0) {\n";
  const int depth = 300000;
  text.reserve(static_cast<size_t>(depth) * 9 + 64);
  for (int i = 0; i < depth; ++i) text += "IF(1){\n";
  for (int i = 0; i < depth; ++i) text += "}\n";
  text += "}\n$- done\n";
  t.write("deep.cmd", text);
  e2e::RunOptions o;
  o.env["TAVO_HOME"] = t.path() + "/home";
  o.args = {"TOP", "BATCH=ON", "EXIT=deep.cmd"};
  e2e::RunResult r = e2e::run("tavo32", t, o);
  EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
  EXPECT_NE(r.out.find("\n$- done\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, EditorCase, ::testing::ValuesIn(cases()),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
