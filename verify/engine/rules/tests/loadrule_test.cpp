// Loading compiled rule files that the rule compilers wrote: what the run
// gets (layers, actions, passes, touch table, connected layers, saved
// layers, command-line overrides), and the refusals: the other program's
// file, an incompatible kind, a stale or missing rule source, dummy argument
// layers, too little memory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "formats/rulefile.h"
#include "tests/e2e/harness.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/runtime/runtime.h"
#include "verify/runtime/tests/support.h"

// The file's helpers keep a name of their own: the test program compiles
// several files to a unit.
namespace {
namespace loadrule {

namespace rf = formats::rulefile;

constexpr double kPlenty = 1024.0 * 1048576.0;

// The example decks, compiled once for the suite.
struct Compiled {
  e2e::TempDir dir;
  std::string drc_out, ext_out;
  Compiled() {
    dir.copy_in(e2e::source_dir() + "/examples/rules/cmos_drc.rul", "CMOS_DRC.RUL");
    dir.copy_in(e2e::source_dir() + "/examples/rules/cmos_ext.rul", "CMOS_EXT.RUL");
    e2e::RunOptions o;
    o.args = {"CMOS_DRC"};
    e2e::RunResult r = e2e::run("gcrules", dir, o);
    drc_out = r.out + r.err;
    o.args = {"CMOS_EXT"};
    r = e2e::run("ruleszarn", dir, o);
    ext_out = r.out + r.err;
  }
};
Compiled* g_compiled = nullptr;

class RuleLoad : public rt_test::RuntimeTest {
 protected:
  static void SetUpTestSuite() {
    if (!g_compiled) g_compiled = new Compiled;
  }
  static void TearDownTestSuite() {
    delete g_compiled;
    g_compiled = nullptr;
  }
  void SetUp() override {
    rt_test::RuntimeTest::SetUp();
    runtime::init_program_name();
    runtime::init_heap(50, 0, 8, 1000, 1.0, 1);
    runtime::init_virtual_arrays("", "$RULES.000", 100, 8, 8, 15, 16.0);
    engine::reset_run_driver();
    engine::reset_run_options();
    engine::reset_loaded_rules();
    engine::reset_rule_load();
    engine::run_options.no_screen = 1;
    // The checks and devices of the decks go to the program's dispatcher.
    engine::reset_program_hooks();
    engine::program_hooks().program_opcodes = [](rf::Action) {};
    ASSERT_TRUE(g_compiled->dir.exists("CMOS_DRC.BB")) << g_compiled->drc_out;
    ASSERT_TRUE(g_compiled->dir.exists("CMOS_EXT.LL")) << g_compiled->ext_out;
  }
  void TearDown() override {
    engine::reset_program_hooks();
    engine::reset_rule_load();
    engine::reset_loaded_rules();
    engine::reset_run_options();
    rt_test::RuntimeTest::TearDown();
  }
  void use(const std::string& file) {
    std::snprintf(engine::run_options.rules_file, sizeof engine::run_options.rules_file, "%s",
                  g_compiled->dir.file(file).c_str());
  }
  void load_drc() { engine::load_rule_file(kPlenty, rf::kDesignTitle, "GCRULES", rf::kDesignKindCode, nullptr, nullptr); }
  void load_ext(int32_t* disjoint = nullptr) {
    engine::driver.program_kind = 1;
    engine::load_rule_file(kPlenty, rf::kExtractionTitle, "RULESZARN", rf::kExtractionKindCode, disjoint, nullptr);
  }
  int layer_named(const std::string& name) {
    for (int l = 1; l < engine::layer_count(); ++l)
      if (rf::layer_name(engine::loaded_rules.layers[size_t(l)]) == name) return l;
    return 0;
  }
  // A rule source compiled here, so that it can be changed or removed.
  void compile_own(const std::string& text) {
    write("OWN.RUL", text);
    e2e::RunOptions o;
    o.args = {"OWN"};
    e2e::RunResult r = e2e::run("gcrules", dir_, o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::snprintf(engine::run_options.rules_file, sizeof engine::run_options.rules_file, "%s",
                  path("OWN.BB").c_str());
  }
};

TEST_F(RuleLoad, TheCheckersRulesFillTheRunState) {
  use("CMOS_DRC.BB");
  load_drc();
  const rf::RuleFile file = rf::read_rule_file(g_compiled->dir.file("CMOS_DRC.BB"));
  ASSERT_EQ(engine::layer_count(), file.layer_ids.count);
  for (int l = 1; l < engine::layer_count(); ++l)
    EXPECT_EQ(+engine::loaded_rules.layers[size_t(l)].used_index, l) << "every layer knows its index";
  ASSERT_NE(engine::loaded_rules.ACTIONS, 0);
  EXPECT_EQ(runtime::number_of_items(engine::loaded_rules.ACTIONS, "t"), file.actions.count);
  rf::Action last;
  runtime::get_item(engine::loaded_rules.ACTIONS, file.actions.count - 1, &last, "t");
  EXPECT_EQ(engine::loaded_rules.pass_count, last.pass);
  EXPECT_EQ(engine::layer_status_entries(), 5002);
  // CONNECT METAL1 POLY BY CONTACT marks both layers connected.
  for (const char* name : {"METAL1", "POLY"}) {
    int l = layer_named(name);
    ASSERT_GT(l, 0) << name;
    EXPECT_EQ(+engine::loaded_rules.layers[size_t(l)].used_as_input, 1) << name;
  }
  EXPECT_EQ(+engine::loaded_rules.layers[size_t(layer_named("NWELL"))].used_as_input, 0);
  const std::string source = rf::fixed_text(engine::get_rules_source_info().file_name, 258);
  EXPECT_EQ(source, g_compiled->dir.file("CMOS_DRC.RUL"));
  EXPECT_EQ(engine::run_options.pass_method, 1) << "a pass method of 0 becomes slow";
  // Timers: with 2 to 10 passes each pass has its timer and five columns, and
  // every operation its own timer after them.
  ASSERT_GE(engine::loaded_rules.pass_count, 2);
  ASSERT_LE(engine::loaded_rules.pass_count, 10);
  EXPECT_EQ(engine::get_pass_timer(1, 0), 321);
  EXPECT_EQ(engine::get_pass_timer(1, 9), 326) << "repasses from 5 on share a column";
  const int base = engine::get_operation_timer_base();
  EXPECT_EQ(base, 320 + engine::loaded_rules.pass_count * 6 + 1);
  for (int32_t i = 0; i < file.actions.count; ++i) {
    rf::Action a;
    runtime::get_item(engine::loaded_rules.ACTIONS, i, &a, "t");
    if (a.operation_number <= 0) continue;
    EXPECT_EQ(a.timer_id, base + a.operation_number) << i;
    EXPECT_TRUE(runtime::is_timer_labelled(a.timer_id)) << i;
  }
}

TEST_F(RuleLoad, TheExtractorsRulesBringTheirNetsAndSubcircuits) {
  use("CMOS_EXT.LL");
  int32_t disjoint = 0;
  load_ext(&disjoint);
  EXPECT_NE(disjoint, 0);
  EXPECT_NE(engine::rule_load.SUBCKTS, 0);
  EXPECT_NE(engine::rule_load.PIN_LIST, 0);
  EXPECT_GT(engine::layer_count(), 1);
  // The rules' texts (the subcircuit pin labels) are the run's text holders.
  const rf::RuleFile file = rf::read_rule_file(g_compiled->dir.file("CMOS_EXT.LL"));
  ASSERT_GT(file.text_holders.count, 1);
  EXPECT_EQ(runtime::count_text_holders(), file.text_holders.count - 1);
  for (int32_t h = 1; h < file.text_holders.count; ++h) {
    int32_t start;
    std::memcpy(&start, file.text_holders.item(h) + 4, 4);
    EXPECT_STREQ(runtime::get_text_holder(h), reinterpret_cast<const char*>(file.text_stream.item(start))) << h;
  }
  // Every touch index that an action fills has its pass and opcode.
  for (const engine::TouchCount& t : engine::rule_load.touch_counts) {
    EXPECT_GT(t.pass, 0);
    EXPECT_NE(t.opcode, 0);
  }
}

TEST_F(RuleLoad, TheOtherProgramsFileIsRefusedBeforeAnythingIsRead) {
  struct {
    const char* file;
    bool as_checker;
    const char* want;
  } cases[] = {
      {"CMOS_EXT.LL", true, "is not a valid intermediate file from GCRULES."},
      {"CMOS_DRC.BB", false, "is not a valid intermediate file from RULESZARN."},
      {"CMOS_DRC.RUL", true, "is not a valid intermediate file from GCRULES."},
  };
  for (const auto& c : cases) {
    SetUp();
    use(c.file);
    stops([&] { c.as_checker ? load_drc() : load_ext(); });
    EXPECT_NE(console().find(c.want), std::string::npos) << c.file << "\n" << console();
    EXPECT_NE(console().find("Run canceled."), std::string::npos);
    EXPECT_EQ(engine::layer_count(), 0) << "nothing loaded from " << c.file;
    TearDown();
  }
}

TEST_F(RuleLoad, AnIncompatibleKindIsAUserError) {
  // An unknown kind code is not writable through the codec; patch the bytes.
  std::vector<uint8_t> bytes = rf::encode_rule_file(rf::read_rule_file(g_compiled->dir.file("CMOS_DRC.BB")));
  const size_t at = std::strlen(rf::kDesignTitle) + 1 + 8;
  int16_t kind;
  std::memcpy(&kind, bytes.data() + at, 2);
  ASSERT_EQ(kind, rf::kDesignKindCode);
  kind = 244;
  std::memcpy(bytes.data() + at, &kind, 2);
  write("OLD.BB", std::string(bytes.begin(), bytes.end()));
  std::snprintf(engine::run_options.rules_file, sizeof engine::run_options.rules_file, "%s", path("OLD.BB").c_str());
  stops([&] { load_drc(); });
  EXPECT_NE(console().find("was created with rules program version 3.57,\nWhich is not compatable"), std::string::npos)
      << console();
  EXPECT_EQ(engine::rule_load.crash_code, 4);
  EXPECT_NE(engine::rule_load.crash_message.find("incompatible version of the rules program"), std::string::npos);
}

const char* kSmallDeck =
    "INPUT LAYERS {\n  1 POLY\n  2 METAL\n}\nOUTPUT ERROR LAYER 61 ERRS\nALLSAFE\n"
    "ERRS = MIN_WIDTH(POLY, 0.5)\nCONNECT METAL POLY\n";

TEST_F(RuleLoad, AChangedRuleSourceAsksAndWithoutAScreenCancels) {
  compile_own(kSmallDeck);
  write("OWN.RUL", std::string(kSmallDeck) + "! edited after compiling\n");
  stops([&] { load_drc(); });
  EXPECT_NE(console().find("was not made with the current version of file"), std::string::npos) << console();
  EXPECT_NE(console().find("Run canceled."), std::string::npos);
  // FORCERULE only warns.
  SetUp();
  std::snprintf(engine::run_options.rules_file, sizeof engine::run_options.rules_file, "%s", path("OWN.BB").c_str());
  engine::run_options.force_rule = 1;
  clear_console();
  load_drc();
  EXPECT_NE(console().find("was not made with the current version of file"), std::string::npos);
  EXPECT_EQ(engine::rule_load.crash_code, 3);
  EXPECT_EQ(layer_named("METAL") > 0, true);
  // Asked on a screen, Y goes on and N cancels.
  for (char key : {'Y', 'N'}) {
    SetUp();
    std::snprintf(engine::run_options.rules_file, sizeof engine::run_options.rules_file, "%s", path("OWN.BB").c_str());
    engine::run_options.no_screen = 0;
    keys_.set_interactive(true);
    keys_.add(key);
    if (key == 'Y') {
      load_drc();
      EXPECT_GT(layer_named("POLY"), 0);
    } else {
      stops([&] { load_drc(); });
      EXPECT_EQ(+runtime::run.short_crash_report, 1) << "a refusal is no crash";
      EXPECT_EQ(engine::rule_load.crash_code, 3) << "the close-up still names the stale source";
    }
  }
}

TEST_F(RuleLoad, AMissingRuleSourceIsSilentOnlyWithNorules) {
  compile_own(kSmallDeck);
  ASSERT_TRUE(platform::remove_file(path("OWN.RUL")));
  stops([&] { load_drc(); });
  EXPECT_NE(console().find("     The rules file " + path("OWN.RUL") + " cannot be found.\n"), std::string::npos)
      << console();
  EXPECT_EQ(engine::rule_load.crash_code, 2);
  SetUp();
  std::snprintf(engine::run_options.rules_file, sizeof engine::run_options.rules_file, "%s", path("OWN.BB").c_str());
  engine::run_options.no_rules = 1;
  clear_console();
  load_drc();
  EXPECT_EQ(console().find("cannot be found"), std::string::npos);
}

TEST_F(RuleLoad, DummyArgumentLayersMustMatch) {
  compile_own("INPUT LAYERS {\n  %1 POLY\n}\nOUTPUT ERROR LAYER 61 ERRS\nALLSAFE\nERRS = MIN_WIDTH(POLY, 0.5)\n");
  stops([&] { load_drc(); });
  EXPECT_NE(console().find("requires 1 dummy argument layers.\n"), std::string::npos) << console();
  EXPECT_NE(console().find("You didn't specify them."), std::string::npos);
}

TEST_F(RuleLoad, CommandLineOverridesAndTheMemoryMinimum) {
  use("CMOS_DRC.BB");
  engine::run_options.wire_width = 2.5;
  engine::run_options.no_log_acute = 1;
  load_drc();
  EXPECT_DOUBLE_EQ(engine::loaded_rules.parameters.wire_width, 2.5);
  EXPECT_EQ(+engine::loaded_rules.parameters.log_acute, 0);
  SetUp();
  use("CMOS_DRC.BB");
  engine::run_options.min_memory_mb = 64;
  stops([&] { engine::load_rule_file(10.0 * 1048576.0, rf::kDesignTitle, "GCRULES", rf::kDesignKindCode, nullptr,
                                     nullptr); });
  EXPECT_NE(console().find("     At least 64.000000 Meg is required.\n"), std::string::npos) << console();
  EXPECT_NE(console().find("Run canceled."), std::string::npos);
}

TEST_F(RuleLoad, NoActionsMeansOnePassAndNoTouchTable) {
  engine::loaded_rules.ACTIONS = runtime::create_virtual_array("ACTIONS", rf::kActionSize);
  engine::initpass();
  EXPECT_EQ(engine::loaded_rules.pass_count, 1);
  EXPECT_TRUE(engine::rule_load.touch_counts.empty());
  rf::Action a{};
  a.opcode = rf::kTOUCHING1;
  a.pass = 3;
  a.in_layer_1 = 4;
  a.set_i16(52, 2);
  runtime::add_item(engine::loaded_rules.ACTIONS, &a, "t");
  engine::initpass();
  EXPECT_EQ(engine::loaded_rules.pass_count, 3);
  ASSERT_EQ(engine::rule_load.touch_counts.size(), 3u);
  EXPECT_EQ(engine::rule_load.touch_counts[2].opcode, rf::kTOUCHING1);
  EXPECT_EQ(engine::rule_load.touch_counts[2].layer, 4);
  EXPECT_EQ(engine::rule_load.touch_counts[0].opcode, 0);
}

}  // namespace loadrule
}  // namespace
