// The rules adapted to the run before the passes: DO= subsets in select and
// exclude mode, the quick method's reduction, the pass renumbering after a
// subset, and the fill windows of MIN_FILL.
#include "verify/checker/subset.h"

#include <cstring>

#include "verify/checker/chkrun.h"
#include "verify/checker/tests/fixture.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/prlist.h"
#include "verify/runtime/runtime.h"

namespace rf = formats::rulefile;

namespace chk_test {
namespace {

// Each test writes a rule list with add, one record per step in the ACTIONS virtual array, runs a
// subset step over it and reads back the operations and passes that remain. Rules, layers and
// options are engine globals, which is why SetUp gives them fresh values before any rule is added.
class SubsetTest : public CheckerTest {
 protected:
  // Layers 1 M1, 2 M2 (inputs), 3 E1, 4 E2 (error outputs), 5 S, 6 T (scratch).
  void SetUp() override {
    // The base comes first because ACTIONS, created below, needs the virtual arrays it
    // initialises.
    CheckerTest::SetUp();
    checker::reset_subset();
    checker::reset_checker_run();
    engine::run_options = engine::RUN_OPTIONS{};
    engine::loaded_rules = engine::LoadedRules{};
    const char* names[] = {"", "M1", "M2", "E1", "E2", "S", "T"};
    // Entry 0 is a nameless placeholder, so that a layer number is also its index in the vector;
    // rules pass 0 where they have no layer.
    for (int k = 0; k < 7; ++k) {
      rf::LayerId l{};
      std::snprintf(l.layer_name, sizeof l.layer_name, "%s", names[k]);
      l.is_input = k == 1 || k == 2;
      l.is_output = k == 3 || k == 4;
      l.used_index = int16_t(k);
      l.first_pass = l.ready_pass = l.last_pass = 1;
      engine::loaded_rules.layers.push_back(l);
    }
    engine::ListingSource source;
    // The returned pointer leads into the layer's own record, so it holds only while the layers
    // vector is left unchanged.
    source.layer_name = [](int layer) -> const char* { return engine::loaded_rules.layers[size_t(layer)].layer_name; };
    engine::set_listing_source(source);
    engine::loaded_rules.ACTIONS = runtime::create_virtual_array("ACTIONS", rf::kActionSize);
  }
  void TearDown() override {
    engine::loaded_rules = engine::LoadedRules{};
    engine::rule_load = engine::RuleLoadState{};
    engine::set_listing_source(engine::ListingSource{});
    checker::reset_subset();
    CheckerTest::TearDown();
  }
  void add(int32_t opcode, int16_t operation, int16_t pass, int16_t in1, int16_t in2, int16_t out) {
    rf::Action a;
    // Clears the whole record, so a field that add does not set, such as the minimum error length,
    // starts at zero.
    std::memset(&a, 0, sizeof a);
    a.opcode = opcode;
    a.operation_number = operation;
    a.pass = pass;
    a.action_pass_type = 1;
    a.in_layer_1 = in1;
    a.in_layer_2 = in2;
    a.out_layer = out;
    // Both steps of a two-step rule get the same index 1, here and for MAX_SPACING, so two pairs
    // of one kind in a list would not differ by index.
    if (opcode == rf::kTOUCHING1 || opcode == rf::kTOUCHING2) a.set_i16(rf::act::kTouchIndex, 1);
    if (opcode == rf::kMAX_SPACING1 || opcode == rf::kMAX_SPACING2) a.set_i16(rf::act::kTwoStepIndex, 1);
    // The count before the append is the zero-based position the record is about to take: the
    // third rule added gets 2.
    a.action_index = runtime::number_of_items(engine::loaded_rules.ACTIONS, "t");
    runtime::add_item(engine::loaded_rules.ACTIONS, &a, "t");
  }
  std::vector<int> operations() {
    std::vector<int> out;
    const int32_t n = runtime::number_of_items(engine::loaded_rules.ACTIONS, "t");
    for (int32_t k = 0; k < n; ++k) {
      rf::Action a;
      runtime::get_item(engine::loaded_rules.ACTIONS, k, &a, "t");
      out.push_back(a.operation_number);
    }
    return out;
  }
  std::vector<int> passes() {
    std::vector<int> out;
    const int32_t n = runtime::number_of_items(engine::loaded_rules.ACTIONS, "t");
    for (int32_t k = 0; k < n; ++k) {
      rf::Action a;
      runtime::get_item(engine::loaded_rules.ACTIONS, k, &a, "t");
      out.push_back(a.pass);
    }
    return out;
  }
  // The numbers go to rule_selection and to the call alike, so the two agree. A positive number
  // selects an operation, a negative one excludes it, and an empty list names none.
  void run_subset(std::vector<int16_t> numbers) {
    checker::rule_selection.numbers = numbers;
    checker::subset(engine::loaded_rules.ACTIONS, int(numbers.size()), numbers.data());
  }
  // S = M1 AND M2; E1 = MIN_WIDTH(S); E2 = MAXQUAD(M1); E2 = MIN_SPACING(M2).
  void small_rules() {
    // Operation 2 reads layer 5, which only operation 1 writes; operations 3 and 4 read input
    // layers alone. The tests on needed and unneeded rules rest on this one link.
    add(rf::kAND, 1, 1, 1, 2, 5);
    add(rf::kMIN_WIDTH, 2, 1, 5, 0, 3);
    add(rf::kMAXQUAD, 3, 1, 1, 0, 4);
    add(rf::kMIN_SPACING, 4, 1, 2, 2, 4);
  }
};

TEST_F(SubsetTest, SelectedRulesKeepWhatTheyNeed) {
  small_rules();
  run_subset({2});
  EXPECT_EQ(operations(), (std::vector<int>{1, 2})) << "the AND feeds the width rule";
  // Operations 3 and 4 were the only writers of layer 4 and both are gone, so its output flag is
  // cleared.
  EXPECT_EQ(int(engine::loaded_rules.layers[4].is_output), 0) << "E2 is no longer written";
}

// MAXQUAD, SMOOTH, IN_CELL and MAX_SPACING.2 take part in subsets like the
// other single-layer selections, with DO= as with the quick method.
TEST_F(SubsetTest, SelectionsThatWereRefusedTakePartInSubsets) {
  small_rules();
  add(rf::kSMOOTH, 5, 1, 1, 0, 4);
  add(rf::kIN_CELL, 6, 1, 2, 0, 4);
  add(rf::kMAX_SPACING1, 7, 1, 1, 1, 0);
  add(rf::kMAX_SPACING2, 8, 1, 1, 0, 4);
  run_subset({3, 5, 6, 8});
  EXPECT_EQ(operations(), (std::vector<int>{3, 5, 6, 7, 8})) << "MAX_SPACING.2 needs its first step";
  checker::reset_subset();
  // The first subset has shortened the list and can have cleared output flags, so the second half
  // starts from a new array with both flags set again.
  runtime::release_virtual_array(engine::loaded_rules.ACTIONS, "t");
  engine::loaded_rules.ACTIONS = runtime::create_virtual_array("ACTIONS", rf::kActionSize);
  engine::loaded_rules.layers[3].is_output = engine::loaded_rules.layers[4].is_output = 1;
  small_rules();
  add(rf::kSMOOTH, 5, 1, 1, 0, 4);
  add(rf::kMAX_SPACING1, 7, 1, 1, 1, 0);
  add(rf::kMAX_SPACING2, 8, 1, 1, 0, 4);
  engine::run_options.pass_method = 2;
  run_subset({});
  EXPECT_EQ(operations(), (std::vector<int>{1, 2, 3, 4, 5, 7, 8}));
}

// Operation 2 stays in and still reads the layer operation 1 makes, so the exclusion stops the run
// instead of leaving operation 2 without input.
TEST_F(SubsetTest, ExcludingARuleALaterRuleNeedsCancelsTheRun) {
  small_rules();
  std::string said = stops([&] { run_subset({-1}); });
  EXPECT_NE(said.find("which is needed by a later rule not excluded."), std::string::npos) << said;
  EXPECT_NE(said.find("Run canceled."), std::string::npos);
  EXPECT_EQ(checker::checker_run.end.canceled, 1);
}

TEST_F(SubsetTest, ExcludingARuleNothingNeedsDropsIt) {
  small_rules();
  run_subset({-3});
  EXPECT_EQ(operations(), (std::vector<int>{1, 2, 4}));
}

// Operation 1 alone leaves layer 5 without a reader, since operation 2 was not selected. Selecting
// 2 works because the need is followed from reader to writer, not the other way.
TEST_F(SubsetTest, ASelectedScratchRuleNothingReadsCancelsTheRun) {
  small_rules();
  std::string said = stops([&] { run_subset({1}); });
  EXPECT_NE(said.find("which generates a scratch layer never used."), std::string::npos) << said;
}

// The rules form a chain: 1 makes S for the touch rule, steps 2 and 3 turn it into T, and 4
// measures T. Without 2 and 3, rule 1 has no reader and rule 4 no source, so only 5, which reads
// an input layer, is left. It moves from pass 3 to pass 1 as the earlier passes are empty.
TEST_F(SubsetTest, TheQuickMethodDropsTouchRulesAndWhatOnlyFedThem) {
  add(rf::kAND, 1, 1, 1, 2, 5);
  add(rf::kTOUCHING1, 2, 2, 5, 1, 0);
  add(rf::kTOUCHING2, 3, 2, 5, 0, 6);
  add(rf::kMIN_WIDTH, 4, 3, 6, 0, 3);
  add(rf::kMIN_WIDTH, 5, 3, 1, 0, 4);
  engine::run_options.pass_method = 2;
  checker::rule_selection.allow_quick = 1;
  checker::drop_quick_actions(engine::loaded_rules.ACTIONS);
  EXPECT_NE(log().find("containing TOUCH"), std::string::npos) << log();
  run_subset({});
  EXPECT_EQ(operations(), (std::vector<int>{5})) << "the width rule of T lost its input";
  EXPECT_EQ(passes(), (std::vector<int>{1}));
}

TEST_F(SubsetTest, PassesLeftEmptyBySubsetAreClosedUp) {
  add(rf::kMIN_WIDTH, 1, 1, 1, 0, 3);
  add(rf::kMIN_WIDTH, 2, 3, 2, 0, 3);
  add(rf::kMIN_SPACING, 3, 5, 2, 2, 4);
  // add fills in only the action, so the layers' pass ranges are set by hand to match. Passes 2
  // and 4 hold no rule, so old passes 1, 3 and 5 become 1, 2 and 3, in the actions and the layers
  // alike.
  engine::loaded_rules.layers[4].first_pass = 5;
  engine::loaded_rules.layers[4].last_pass = 5;
  engine::loaded_rules.layers[3].last_pass = 3;
  engine::loaded_rules.pass_count = 5;
  checker::decrpass(engine::loaded_rules.ACTIONS);
  EXPECT_EQ(passes(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(int(engine::loaded_rules.layers[4].first_pass), 3);
  EXPECT_EQ(int(engine::loaded_rules.layers[3].last_pass), 2);
  EXPECT_EQ(engine::loaded_rules.pass_count, 3);
  // A field beyond the last pass of the old list ends on the new last pass.
  const std::vector<int32_t> table = {0, 0, 0, 1, 0, 2};
  // A table entry is what that old pass number loses: entry 5 is 2, so 5 becomes 3. The field 7
  // lies past the table's last index and takes the third argument instead.
  EXPECT_EQ(checker::renumber_pass_field(7, table, 5), 5);
  EXPECT_EQ(checker::renumber_pass_field(5, table, 5), 3);
}

// The spacing method: the quicker one unless a minimum error length or a
// chip subset needs the slower, or the command line forces it.
TEST_F(SubsetTest, TheSpacingMethodFollowsTheRulesAndTheRun) {
  add(rf::kAND, 1, 1, 1, 2, 5);
  checker::quicksp(0);
  EXPECT_EQ(checker::checker_state.quick_spacing, 1);
  EXPECT_EQ(log().find("Quicker"), std::string::npos) << "no spacing rule: nothing said";
  add(rf::kMIN_SPACING, 2, 1, 1, 1, 4);
  checker::quicksp(1);
  // The argument 1 reports a chip subset, which is enough to choose the slower method even with no
  // minimum error length set.
  EXPECT_EQ(checker::checker_state.quick_spacing, 0);
  EXPECT_NE(log().find("Slower spacing method used because a chip subset is being run.\n"), std::string::npos) << log();
  rf::Action a;
  // Item 1 is the spacing rule, added second. The log grows through the test, so each check looks
  // for wording that no earlier call has written.
  runtime::get_item(engine::loaded_rules.ACTIONS, 1, &a, "t");
  a.set_f64(rf::act::kValue2, 0.2);
  runtime::set_item(engine::loaded_rules.ACTIONS, 1, &a, "t");
  checker::quicksp(1);
  EXPECT_NE(log().find("a chip subset is being run and \na minimum error length was set.\n"), std::string::npos)
      << log();
  // The rule still has its 0.2 minimum error length, so this shows the override winning over a
  // reason for the slower method.
  checker::checker_run.quick_spacing_given = 1;
  checker::quicksp(0);
  EXPECT_EQ(checker::checker_state.quick_spacing, 1);
  EXPECT_NE(log().find("****WARNING--Quicker min spacing method forced by command line override.\n"),
            std::string::npos);
}

TEST_F(SubsetTest, TheRuleSourceIsFoundInTheCompiledFile) {
  // The path contains a blank, so the name has to run on to the zero byte and not stop at a space.
  std::string bytes(300, '\0');
  bytes += "RULES-TO-DRC FILE";
  bytes.push_back('\0');
  bytes += "/home/me/rules/cmos drc.rul";
  bytes += std::string(40, '\0');
  dir_.write("X.BB", bytes);
  std::snprintf(engine::run_options.rules_file, sizeof engine::run_options.rules_file, "%s",
                dir_.file("X.BB").c_str());
  EXPECT_EQ(checker::findrul(engine::run_options), "/home/me/rules/cmos drc.rul");
  // Here no marker text precedes the name: it stands between zero bytes, and the run of x before
  // the first must stay out of it.
  dir_.write("Y.BB", std::string(100, 'x') + std::string(1, '\0') + "/r/CMOS.RUL" + std::string(3, '\0'));
  std::snprintf(engine::run_options.rules_file, sizeof engine::run_options.rules_file, "%s",
                dir_.file("Y.BB").c_str());
  EXPECT_EQ(checker::findrul(engine::run_options), "/r/CMOS.RUL");
  dir_.write("Z.BB", "no name here");
  std::snprintf(engine::run_options.rules_file, sizeof engine::run_options.rules_file, "%s",
                dir_.file("Z.BB").c_str());
  EXPECT_EQ(checker::findrul(engine::run_options), "");
}

// The arguments are the box as left, right, top, bottom, then the steps across and down, then the
// window's width and height. A window passing the right or bottom edge is moved to end on it, so
// its left is 100 - 30 = 70. In the small box the same rule gives left 10 - 30 = -20 and top 0 +
// 30 = 30.
TEST(FillWindows, WindowsAreLaidRowByRowAndPulledBackOntoTheBoxEdges) {
  using W = std::vector<checker::FillBox>;
  // No step: one window, the box.
  EXPECT_EQ(checker::lay_out_fill_windows(0, 100, 50, 0, 0, 0, 0, 0), (W{{0, 100, 50, 0}}));
  // 100 wide, windows 30 wide every 30: the last is pulled back to 70..100.
  EXPECT_EQ(checker::lay_out_fill_windows(0, 100, 30, 0, 30, 30, 30, 30),
            (W{{0, 30, 30, 0}, {30, 60, 30, 0}, {60, 90, 30, 0}, {70, 100, 30, 0}}));
  // Rows 40 high every 30 overlap; the last row ends on the box bottom.
  W rows = checker::lay_out_fill_windows(0, 10, 100, 0, 10, 30, 10, 40);
  // Tops go down by the step, 100, 70, 40, and each window is 40 high, so neighbours share 10
  // units and the last ends at 0 without being moved.
  EXPECT_EQ(rows, (W{{0, 10, 100, 60}, {0, 10, 70, 30}, {0, 10, 40, 0}}));
  // A box smaller than a window: one window reaching out to the left and down.
  EXPECT_EQ(checker::lay_out_fill_windows(0, 10, 10, 0, 30, 30, 30, 30), (W{{-20, 10, 30, 0}}));
}

}  // namespace
}  // namespace chk_test
