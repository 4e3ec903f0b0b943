// What the rule compiler's tests share: a fresh working directory, the
// console captured, and a compilation of a rule source in this process that
// gives back the exit code and what the compiler printed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/program.h"
#include "rulecomp/rulecomp.h"
#include "tests/e2e/harness.h"
#include "verify/runtime/runtime.h"

namespace rc_test {

inline std::string g_console;
inline void capture(const char* text, size_t n, void*) { g_console.append(text, n); }
// The store and the heap outlive a stop, so that the next compilation of the
// test reuses them.
inline int close_up() { return runtime::run.run_finished ? 0 : 10; }

// The heap and the virtual-array store are set up once per test; between two
// compilations the compiler's arrays are released and its state cleared.
inline bool g_runtime_ready = false;
inline int64_t g_mark = 0;

inline void prepare_runtime() {
  if (!g_runtime_ready) {
    rulecomp::reset_rule_compiler();
    runtime::set_close_up_hook(close_up);
    runtime::init_heap(50, 0, 8, 1000, 1.0, 1);
    runtime::init_virtual_arrays("", "$RCTEST.000", 200, 8, 8, 15, 64.0);
    g_mark = runtime::next_tick();
    g_runtime_ready = true;
    return;
  }
  runtime::run.in_stop = 0;
  runtime::run.close_up_called = 0;
  runtime::run.run_finished = 0;
  runtime::reset_tokens();
  runtime::reset_textread();
  runtime::reset_holdtext();
  runtime::release_virtual_arrays_between(g_mark, INT64_MAX, "rctest");
  runtime::release_heap_after(g_mark, "rctest");
  rulecomp::passes = rulecomp::Passes{};
  rulecomp::st = rulecomp::Statements{};
  rulecomp::params = rulecomp::rf::RuleParameters{};
  rulecomp::reset_value_statements();
}

struct Compiled {
  int code = 0;            // 0 when the source was read, else the stop's exit code
  std::string console;     // everything printed
};

class RuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = platform::current_directory();
    if (::chdir(dir_.path().c_str()) != 0) FAIL() << "cannot enter " << dir_.path();
    runtime::set_console_writer(capture, nullptr);
  }
  void TearDown() override {
    rulecomp::reset_rule_compiler();
    g_runtime_ready = false;
    runtime::set_console_writer(nullptr, nullptr);
    runtime::set_close_up_hook(nullptr);
    if (::chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return";
  }

  // Reads the source as GCRULES (kind 0) or RULESZARN (kind 1) would; with
  // passes, the pass assignment follows.
  Compiled compile(const std::string& source, int kind = 0, bool passes = false,
                   const std::string& name = "T.RUL") {
    write(name, source);
    g_console.clear();
    Compiled c;
    try {
      prepare_runtime();
      rulecomp::set_rule_kind(kind);
      rulecomp::init_rule_tables();
      rulecomp::set_compiler_listing_source();
      rulecomp::set_compiler_border_source();
      rulecomp::open_rules_source(name.c_str());
      rulecomp::read_statements();
      if (passes) rulecomp::assign_passes();
    } catch (const platform::ProgramExit& e) {
      c.code = e.code;
    }
    c.console = g_console;
    return c;
  }

  // The actions in list order.
  std::vector<rulecomp::Action> actions() const {
    std::vector<rulecomp::Action> v;
    for (int32_t i = 0; i < rulecomp::action_count(); ++i) v.push_back(rulecomp::get_action(i, "test"));
    return v;
  }
  std::vector<rulecomp::Action> actions_of(int opcode) const {
    std::vector<rulecomp::Action> v;
    for (const auto& a : actions())
      if (a.opcode == opcode) v.push_back(a);
    return v;
  }
  const rulecomp::LayerRecord& layer_named(const char* name) const {
    int n = rulecomp::find_layer_by_name(name);
    EXPECT_NE(n, 0) << name;
    return rulecomp::tables.layers[size_t(n)];
  }
  int layer_number(const char* name) const { return rulecomp::find_layer_by_name(name); }

  void write(const std::string& name, const std::string& text) const { dir_.write(name, text); }
  std::string read(const std::string& name) const { return dir_.read(name); }

  e2e::TempDir dir_;
  std::string old_cwd_;
};

// Line ends and runs of blanks as one blank: long messages are word-wrapped.
inline std::string flat(const std::string& s) {
  std::string r;
  for (char ch : s) {
    char c = ch == '\n' ? ' ' : ch;
    if (c == ' ' && !r.empty() && r.back() == ' ') continue;
    r += c;
  }
  return r;
}

// Expects a stop with the message somewhere in what was printed.
// A rule source and the message its compilation must stop with.
struct ErrorCase {
  const char* source;
  const char* message;
};

inline ::testing::AssertionResult stops_with(const Compiled& c, const std::string& message) {
  if (c.code == 0) return ::testing::AssertionFailure() << "no stop; printed:\n" << c.console;
  if (flat(c.console).find(flat(message)) == std::string::npos)
    return ::testing::AssertionFailure() << "\"" << message << "\" not in:\n" << c.console;
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult reads(const Compiled& c) {
  if (c.code != 0) return ::testing::AssertionFailure() << "stopped:\n" << c.console;
  return ::testing::AssertionSuccess();
}

// A 479-byte record built from fields at the offsets the file format gives.
struct Bytes {
  std::vector<uint8_t> b;
  explicit Bytes(size_t n) : b(n, 0) {}
  Bytes& i16(int at, int16_t v) { std::memcpy(&b[size_t(at)], &v, 2); return *this; }
  Bytes& i32(int at, int32_t v) { std::memcpy(&b[size_t(at)], &v, 4); return *this; }
  Bytes& f64(int at, double v) { std::memcpy(&b[size_t(at)], &v, 8); return *this; }
  Bytes& u8(int at, uint8_t v) { b[size_t(at)] = v; return *this; }
  Bytes& text(int at, const char* t) { std::memcpy(&b[size_t(at)], t, std::strlen(t)); return *this; }
};

// Compares a record with the expected bytes, naming the first differing offsets.
inline ::testing::AssertionResult same_bytes(const void* record, const Bytes& expected) {
  const uint8_t* p = static_cast<const uint8_t*>(record);
  std::string diffs;
  int shown = 0;
  for (size_t k = 0; k < expected.b.size(); ++k) {
    if (p[k] == expected.b[k]) continue;
    if (shown++ < 12)
      diffs += " @" + std::to_string(k) + ":" + std::to_string(p[k]) + "!=" + std::to_string(expected.b[k]);
  }
  if (shown == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << shown << " bytes differ:" << diffs;
}

}  // namespace rc_test
