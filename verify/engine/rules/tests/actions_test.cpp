// Rule files compiled by gcrules, loaded, and their actions run by the
// dispatcher on small layers of one panel: the logic actions against the
// raster oracle for right-angle, 45-degree and any-angle figures, the layer
// copies, the shape selections, snap, text, extent and skip decisions, the
// rebuilding of the action list, and the refusals of the loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "formats/rulefile.h"
#include "platform/program.h"
#include "tests/e2e/harness.h"
#include "verify/engine/framework/cell_driver.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/extents.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/geometry/tests/kit/kit.h"
#include "verify/engine/rules/decide.h"
#include "verify/engine/rules/doact.h"
#include "verify/engine/rules/layerops.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/shapes.h"
#include "verify/runtime/runtime.h"

namespace {

namespace rf = formats::rulefile;
using engine::LAYER_STATUS;
using geokit::Rings;

// One gigabyte in bytes, written as a double because load_rule_file takes its memory limit as one.
// Tests that are not about memory pass it, so the limit cannot decide their outcome; the page
// buffer test passes 100.0 * 1024 instead and expects a refusal.
constexpr double kPlenty = 1024.0 * 1048576.0;

// Opcodes that the dispatcher handed to the program, in the order of the calls. It sits at
// namespace level so that the hook needs no capture. Tests sort it before comparing, so the order
// in which checks are dispatched is not part of what they pin down.
std::vector<int32_t> g_program_opcodes;

// Fixture for running real compiled rules. The usual order is load, then input for each layer,
// then run_passes, then area_of or polygons_of. The rules, cells, panel grid and dispatcher are
// engine globals shared by all tests, so they are reset on both sides of a test. A test that tries
// several rule texts calls TearDown and SetUp itself between them, because the framework does that
// just once per test.
class RuleRun : public geokit::GeometryTest {
 protected:
  void SetUp() override {
    geokit::GeometryTest::SetUp();
    engine::reset_rule_load();
    engine::reset_dispatch();
    engine::reset_program_hooks();
    engine::reset_cell_driver();
    g_program_opcodes.clear();
    // The hook has to be installed after reset_program_hooks, which takes it away again. Without
    // it, loading a rule file that contains a check such as MIN_WIDTH is refused, as a test below
    // shows by calling the reset once more.
    engine::program_hooks().program_opcodes = [](rf::Action a) { g_program_opcodes.push_back(a.opcode); };
    engine::run_options.no_screen = 1;
    engine::driver.program_kind = 0;
    runtime::init_program_name();
  }
  void TearDown() override {
    engine::reset_dispatch();
    engine::reset_shapes();
    engine::reset_program_hooks();
    engine::reset_cell_driver();
    engine::reset_rule_load();
    geokit::GeometryTest::TearDown();
  }

  // Compiles the rules with gcrules and loads them as the checker does.
  void compile(const std::string& rules) {
    // The compiler gets the bare name OWN, reads OWN.RUL and leaves OWN.BB in the test's
    // directory. The path of that result goes into the run options, which is where load_rule_file
    // looks, since no file name is passed to it. ASSERT_EQ leaves just this helper, not the test
    // that called it.
    write("OWN.RUL", rules);
    e2e::RunOptions o;
    o.args = {"OWN"};
    e2e::RunResult r = e2e::run("gcrules", dir_, o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::snprintf(engine::run_options.rules_file, sizeof engine::run_options.rules_file, "%s",
                  path("OWN.BB").c_str());
  }
  // A static function without the guard, so that a test can hand it directly to stops and examine
  // the message of a refused load. load makes the same call inside guarded, where a stop counts as
  // a failure.
  static void load_compiled() {
    engine::load_rule_file(kPlenty, rf::kDesignTitle, "GCRULES", rf::kDesignKindCode, nullptr, nullptr);
  }
  void load(const std::string& rules) {
    compile(rules);
    guarded([] { engine::load_rule_file(kPlenty, rf::kDesignTitle, "GCRULES", rf::kDesignKindCode, nullptr, nullptr); });
    make_cells({"TOP"});
  }
  // One cell record per name (cell 1 is the top cell), one panel.
  void make_cells(const std::vector<std::string>& names) {
    // The array starts with a blank record so that a cell's number is also its index: with TOP and
    // SUB, TOP is item 1 and SUB item 2. Tests switch cells by setting driver.current_cell to that
    // number.
    engine::input_pass.CELLS = runtime::create_virtual_array("CELLS", sizeof(engine::CELL_RECORDS));
    engine::CELL_RECORDS none{};
    runtime::add_item(engine::input_pass.CELLS, &none, "t");
    int32_t number = 1;
    for (const std::string& n : names) {
      engine::CELL_RECORDS c{};
      c.cell_number = number++;
      std::snprintf(c.cell_name, sizeof c.cell_name, "%s", n.c_str());
      c.danger = 1;
      runtime::add_item(engine::input_pass.CELLS, &c, "t");
    }
    engine::driver.top_cell = 1;
    engine::driver.current_cell = 1;
    engine::driver.current_pass = 1;
    engine::panel_grid.columns = engine::panel_grid.rows = 1;
    // The order is left, right, top, bottom, so the column edges take the first two values in
    // rising order and the row edges the last two in falling order. The single panel is far larger
    // than the test figures, so no figure is cut by it unless a test sets another window.
    const int32_t window[4] = {-1000000, 1000000, 1000000, -1000000};
    std::memcpy(engine::panel.panel_window, window, sizeof window);
    engine::panel_grid.column_edges = {window[0], window[1]};
    engine::panel_grid.row_edges = {window[2], window[3]};
  }
  // Finds a layer's index in the loaded table by name, so that tests do not depend on how the
  // compiler arranges the table. The search starts at 1 because entry 0 is no named layer. An
  // unknown name records a failure and returns 0, and the test goes on with that entry.
  int layer(const std::string& name) {
    for (int l = 1; l < engine::layer_count(); ++l)
      if (rf::layer_name(engine::loaded_rules.layers[size_t(l)]) == name) return l;
    ADD_FAILURE() << "no layer " << name;
    return 0;
  }
  // The figures as the layer's raw input lines.
  void input(const std::string& name, const Rings& figures) {
    const int l = layer(name);
    // Deleting first makes a second call replace the figures instead of adding to them, which the
    // tests that run several cells rely on. With no figures the layer is left without a line
    // array, which is how an empty input looks to the engine.
    engine::delete_layer(l);
    if (figures.empty()) return;
    LAYER_STATUS& s = engine::layer_status(l);
    s.FL = geokit::make_line_array(figures, int16_t(l), "FL_IN");
    // RAW tells the engine that the lines still have to go through the filter before an action may
    // read them. Tests that supply connection or text numbers of their own bypass this helper and
    // set FILTERED.
    s.line_state = engine::RAW;
  }
  // Runs every pass of the rules over the panel.
  void run_passes() {
    guarded([] {
      // Passes are numbered from 1 up to and including pass_count. doact handles the pass named by
      // the driver, so current_pass has to be set before each call; after the loop it stays at the
      // last pass.
      for (int p = 1; p <= engine::loaded_rules.pass_count; ++p) {
        engine::driver.current_pass = p;
        engine::doact(1);
      }
    });
  }
  // Leaves out the CONNECT actions the compiler adds for rules that look
  // across panels: their connection step is not under test here.
  void without_connections() {
    const int32_t actions = engine::loaded_rules.ACTIONS;
    // The loaded action list is protected against changes, so it is opened, given the filtered
    // contents and protected again. The handle in loaded_rules is not reassigned and stays valid.
    // Records are copied as they are, including their stored action_index. Call this after load
    // and before run_passes.
    runtime::unprotect_virtual_array(actions, "t");
    const int32_t kept = runtime::create_virtual_array("KEPT", rf::kActionSize);
    for (int32_t i = 0; i < runtime::number_of_items(actions, "t"); ++i) {
      rf::Action a;
      runtime::get_item(actions, i, &a, "t");
      if (a.opcode != rf::kCONNECT) runtime::add_item(kept, &a, "t");
    }
    runtime::move_virtual_array(actions, kept, "t");
    runtime::protect_virtual_array(actions, "t");
  }
  // A stop of the run fails the test with what the run said.
  void guarded(const std::function<void()>& f) {
    // Just ProgramExit is caught here. It is thrown on, after the console and log are recorded, so
    // that the test body does not continue with a half-built engine state. A PanelFailure passes
    // straight through, which is why the test for it has its own handler.
    try {
      f();
    } catch (const platform::ProgramExit&) {
      ADD_FAILURE() << "the run stopped:\n" << console() << "\n" << log();
      throw;
    }
  }
  std::vector<engine::FRACTURE_LINE> lines_of(const std::string& name) {
    const int l = layer(name);
    // A zero from prepare_layer means that there is nothing to read, and the caller gets an empty
    // list. The line array is fetched after the call so that lines built or filtered by it are the
    // ones read.
    if (!engine::prepare_layer(l, 1)) return {};
    return geokit::read_lines(engine::layer_status(l).FL);
  }
  int64_t area_of(const std::string& name) {
    const auto lines = lines_of(name);
    if (lines.empty()) return 0;
    Rings rings = geokit::rings_from_lines(lines);
    // Twice the area is summed with its sign, so the reversed ring of a hole subtracts: a 10 by 10
    // frame with an 8 by 8 hole gives 200 - 128 = 72, hence 36. Halving once at the end keeps the
    // sum in whole numbers, where a triangle's own area could end in a half. The sign is dropped
    // last, so the direction of the outer rings does not matter.
    int64_t twice = 0;
    for (const auto& r : rings) twice += geokit::twice_area(r);
    return twice < 0 ? -twice / 2 : twice / 2;
  }
  std::vector<engine::POLYGON_LIST> polygons_of(const std::string& name) {
    const int l = layer(name);
    if (!engine::prepare_vertices(l, "test")) return {};
    return geokit::read_items<engine::POLYGON_LIST>(engine::layer_status(l).Poly);
  }
};

// Common head of most rule texts; a test appends its statements to it. R and Q are output layers,
// which outlive the run when delete actions are inserted, while S1 and S2 are scratch layers that
// may be deleted after their last reader.
constexpr const char* kTwoInputs =
    "INPUT LAYER 1 A\n"
    "INPUT LAYER 2 B\n"
    "OUTPUT LAYER 9 R\n"
    "OUTPUT LAYER 10 Q\n"
    "SCRATCH LAYER S1; S2\n"
    "ALLSAFE\n";

// ---- Logic actions against the raster oracle ----------------------------------------------------------

TEST_F(RuleRun, LogicActionsGiveTheOraclesRegionForEveryKindOfFigure) {
  struct Op {
    const char* statement;
    std::function<bool(bool, bool)> f;
  };
  // Each statement is paired with the same operation on two truth values. The oracle applies it
  // cell by cell to the rasters of A and B, so the expected region comes from no engine geometry
  // at all. Both orders of AND NOT are listed because that operation is not symmetric.
  const Op ops[] = {
      {"R = A AND B", [](bool a, bool b) { return a && b; }},
      {"R = A OR B", [](bool a, bool b) { return a || b; }},
      {"R = A XOR B", [](bool a, bool b) { return a != b; }},
      {"R = A AND NOT B", [](bool a, bool b) { return a && !b; }},
      {"R = B AND NOT A", [](bool a, bool b) { return b && !a; }},
  };
  using Maker = geokit::Ring (*)(std::mt19937&);
  // 45-degree figures on even coordinates, so that their crossings lie on
  // the grid; any-angle figures on a grid of 4 with the filter's tolerance of
  // one step, as the engine runs them, and compared away from their edges.
  const struct {
    const char* kind;
    Maker make;
    // Zero demands that every raster cell agree. A value above zero is given to the engine as its
    // tolerance and also excludes the cells closer than that to an input edge from the comparison.
    int32_t tolerance;
  } kinds[] = {
      {"rectangles", [](std::mt19937& g) { return geokit::random_rect(g, 60, 30); }, 0},
      {"manhattan", [](std::mt19937& g) { return geokit::random_manhattan(g, 30); }, 0},
      {"45-degree", [](std::mt19937& g) { return geokit::scaled(geokit::random_octilinear(g, 28), 2); }, 0},
      {"any-angle", [](std::mt19937& g) { return geokit::scaled(geokit::random_any_angle(g, 16), 4); }, 4},
  };
  for (const Op& op : ops) {
    for (const auto& kind : kinds) {
      for (int seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(std::string(op.statement) + ", " + kind.kind + ", seed " + std::to_string(seed));
        // A fresh engine for each of the 60 combinations of five statements, four kinds and three
        // seeds, so that no layer or rule of the previous one remains.
        TearDown();
        SetUp();
        load(std::string(kTwoInputs) + op.statement + "\n");
        // The generator is seeded from the seed and the ninth character of the statement, so a
        // failure can be repeated. For "R = A AND B" that character is D, code 68, and seed 1
        // gives 7919 + 68 = 7987. The two AND NOT statements have the same character there and so
        // get the same figures, while OR has a blank and XOR an R.
        std::mt19937 rng(uint32_t(seed * 7919 + int(op.statement[8])));
        Rings a, b;
        for (int i = 0; i < 4; ++i) a.push_back(kind.make(rng));
        for (int i = 0; i < 4; ++i) b.push_back(kind.make(rng));
        engine::set_filter_tolerance(kind.tolerance);
        engine::input_pass.smooth_tolerance = kind.tolerance;
        input("A", a);
        input("B", b);
        run_passes();
        const auto out = lines_of("R");
        Rings all = a;
        all.insert(all.end(), b.begin(), b.end());
        // One box around the figures of both inputs serves all three rasters, so that a cell (x,
        // y) means the same place in each of them.
        const geokit::Box box = geokit::box_of(all, 2);
        const geokit::Raster ra = geokit::raster_of_rings(a, box), rb = geokit::raster_of_rings(b, box);
        const geokit::Raster rr = geokit::raster_of_lines(out, box);
        int wrong = 0;
        int64_t area = 0, oracle_area = 0;
        for (int64_t y = box.bottom; y < box.top; ++y)
          for (int64_t x = box.left; x < box.right; ++x) {
            const bool want = op.f(ra.at(x, y), rb.at(x, y));
            area += rr.at(x, y);
            oracle_area += want;
            if (kind.tolerance > 0 && geokit::distance_to_edges(all, x, y) < kind.tolerance) continue;
            if (rr.at(x, y) != want) ++wrong;
          }
        EXPECT_EQ(wrong, 0);
        // Total areas are compared just for the exact kinds. For any-angle figures the cells near
        // an edge may differ legitimately, and they are included in both sums although the loop
        // leaves them out of the count of wrong cells.
        if (kind.tolerance == 0) {
          EXPECT_EQ(area, oracle_area);
        }
        // The result is the output layer's own: its lines carry its number.
        for (const auto& l : out) EXPECT_EQ(+l.layer, layer("R"));
      }
    }
  }
}

TEST_F(RuleRun, AResultEqualToAnInputIsATrueCopyThatSurvivesTheInputsDeletion) {
  load(std::string(kTwoInputs) + "R = A OR B\nQ = A\n");
  // The areas are 10 * 10 and 10 * 5, together 150. With B empty, A OR B is the same region as A,
  // the case in which an engine could be tempted to pass the input's arrays on instead of copying
  // them.
  input("A", {geokit::rect(0, 0, 10, 10), geokit::rect(20, 0, 30, 5)});
  input("B", {});
  run_passes();
  const int r = layer("R"), q = layer("Q"), a = layer("A");
  EXPECT_EQ(area_of("R"), 150);
  EXPECT_EQ(area_of("Q"), 150);
  // These are copies of the status records, taken by value to compare the handles as they stood
  // after the run. The reference taken below is different: it lets the test change the record of A
  // itself.
  const LAYER_STATUS rs = engine::layer_status(r), as = engine::layer_status(a), qs = engine::layer_status(q);
  EXPECT_NE(rs.FL, as.FL);
  EXPECT_NE(qs.FL, as.FL);
  // Every array held by the input is copied, never shared.
  LAYER_STATUS& in = engine::layer_status(a);
  ASSERT_EQ(engine::prepare_vertices(a, "test"), 1);
  // The run gives the input neither texts nor main lines, so both arrays are made by hand. They
  // are treated differently: copy_layer, which takes the destination first, has to duplicate the
  // texts under a new handle but leave mainFL of the copy at zero.
  in.O.texts = runtime::create_virtual_array("OTEXT", 8);
  in.mainFL = runtime::create_virtual_array("MAINFL", engine::kFractureLineBytes);
  engine::copy_layer(q, a);
  const LAYER_STATUS copy = engine::layer_status(q);
  for (int32_t LAYER_STATUS::*f : {&LAYER_STATUS::FL, &LAYER_STATUS::Poly, &LAYER_STATUS::Chai, &LAYER_STATUS::Vert})
    if (in.*f) {
      EXPECT_NE(copy.*f, in.*f);
    }
  EXPECT_NE(copy.O.texts, in.O.texts);
  EXPECT_EQ(copy.mainFL, 0);
  // A copied polygon must also be relabelled: its header has to name the new layer, or later
  // readers would take it for a polygon of A.
  for (const auto& p : geokit::read_items<engine::POLYGON_LIST>(copy.Poly)) EXPECT_EQ(+p.header.layer, q);
  // This array was made by the test and is released by the test. The handle is saved before
  // delete_layer(a), since the status record is not to be relied on after the deletion.
  const int32_t main_lines = in.mainFL;
  engine::delete_layer(a);
  EXPECT_EQ(area_of("Q"), 150) << "the copy stays whole after the input's deletion";
  engine::delete_layer(q);  // releases only its own arrays
  runtime::release_virtual_array(main_lines, "t");
}

// ---- Danger, skip and IN_CELL decisions --------------------------------------------------------------

TEST_F(RuleRun, SubcellsSkipDangerousResultsTheirParentFlattens) {
  load(
      "INPUT LAYER 1 A\nINPUT LAYER 2 B\nOUTPUT LAYER 9 R\nOUTPUT LAYER 10 Q\nOUTPUT LAYER 11 P\nALLSAFE\n"
      "R = A AND B\nQ = A OR NOT B\nP = Q AND A\n");
  // load has already made a cell table with TOP alone, so the handle is cleared and a table with a
  // subcell is built. ungroup_mode is set after loading because the loader takes that value from
  // the rule file.
  engine::input_pass.CELLS = 0;
  make_cells({"TOP", "SUB"});
  engine::loaded_rules.ungroup_mode = 2;  // every cell is flattened into its parent
  engine::driver.current_cell = 2;
  input("A", {geokit::rect(0, 0, 10, 10)});
  input("B", {geokit::rect(5, 0, 15, 10)});
  run_passes();
  EXPECT_EQ(+engine::layer_status(layer("R")).skipped, 0) << "AND of plain inputs is local to the cell";
  EXPECT_EQ(area_of("R"), 50);
  EXPECT_EQ(+engine::layer_status(layer("Q")).skipped, 1) << "a complement is left to the parent";
  EXPECT_EQ(+engine::layer_status(layer("P")).skipped, 1) << "a reader of a skipped layer is skipped";
  EXPECT_EQ(engine::layer_status(layer("Q")).FL, 0);
  // In the top cell nothing is skipped.
  for (int l : {layer("Q"), layer("P")}) engine::delete_layer(l);
  engine::driver.current_cell = 1;
  input("A", {geokit::rect(0, 0, 10, 10)});
  input("B", {geokit::rect(5, 0, 15, 10)});
  run_passes();
  EXPECT_EQ(+engine::layer_status(layer("Q")).skipped, 0);
  // Q is A OR NOT B, so Q AND A is A again, whose area is 10 * 10 = 100. In the subcell the same
  // statement gave nothing, since its input Q had been skipped there.
  EXPECT_EQ(area_of("P"), 100);
}

TEST_F(RuleRun, InCellCopiesOnlyInCellsWhoseNameMatches) {
  // The bar separates alternatives and the star stands for the rest of a name. XA matches X* and Y
  // matches the second pattern exactly. ZY matches neither, which shows that Y is compared with
  // the whole name and not with its end.
  load(std::string(kTwoInputs) + "R = A IN_CELL X*|Y\n");
  engine::input_pass.CELLS = 0;
  make_cells({"XA", "Y", "ZY"});
  engine::loaded_rules.ungroup_mode = 1;
  for (int cell : {1, 2, 3}) {
    engine::driver.current_cell = cell;
    // R is deleted before each cell because the figures copied for cell 2 would otherwise still be
    // there when cell 3, which copies nothing, is examined.
    engine::delete_layer(layer("R"));
    input("A", {geokit::rect(0, 0, 4, 4)});
    run_passes();
    EXPECT_EQ(area_of("R"), cell == 3 ? 0 : 16) << "cell " << cell;
  }
}

// ---- Dispatch ---------------------------------------------------------------------------------------

TEST_F(RuleRun, ProgramOpcodesGoToTheProgramAndAMissingDispatcherIsRefusedAtLoad) {
  // Three checks belong to the program and one statement to the engine. A and B lie 6 units apart,
  // so Q must be empty, while the hook must have seen exactly one call for each check.
  load(std::string(kTwoInputs) + "R = MIN_WIDTH(A, 1)\nR = MIN_SPACING(A, B, 2)\nR = RECTANGLES(B, (1:5, 1:5))\nQ = A AND B\n");
  without_connections();
  input("A", {geokit::rect(0, 0, 4, 4)});
  input("B", {geokit::rect(10, 0, 14, 4)});
  run_passes();
  std::sort(g_program_opcodes.begin(), g_program_opcodes.end());
  EXPECT_EQ(g_program_opcodes, (std::vector<int32_t>{rf::kMIN_WIDTH, rf::kMIN_SPACING, rf::kRECTANGLES}));
  EXPECT_EQ(area_of("Q"), 0);

  TearDown();
  SetUp();
  engine::reset_program_hooks();
  write("OWN.RUL", std::string(kTwoInputs) + "R = MIN_WIDTH(A, 1)\n");
  e2e::RunOptions o;
  o.args = {"OWN"};
  ASSERT_EQ(e2e::run("gcrules", dir_, o).exit_code, 0);
  std::snprintf(engine::run_options.rules_file, sizeof engine::run_options.rules_file, "%s", path("OWN.BB").c_str());
  // The load is called without guarded because the stop is what is expected here: stops returns
  // the text of the refused run, and the assertions look for its reason and for the closing line.
  const std::string said = stops([] {
    engine::load_rule_file(kPlenty, rf::kDesignTitle, "GCRULES", rf::kDesignKindCode, nullptr, nullptr);
  });
  EXPECT_NE(said.find("cannot run"), std::string::npos) << said;
  EXPECT_NE(said.find("Run canceled."), std::string::npos) << said;
}

TEST_F(RuleRun, LaterPassesAreNotRunAndRepassesRunOnlyMarkedOperations) {
  load(std::string(kTwoInputs) + "S1 = A AND B\nR = S1 OR A\nQ = B AND A\n");
  input("A", {geokit::rect(0, 0, 10, 10)});
  input("B", {geokit::rect(0, 0, 10, 5)});
  engine::driver.current_pass = 1;
  engine::doact(1);
  EXPECT_EQ(area_of("R"), 100);
  // A repass with no operation marked runs nothing numbered.
  for (const char* n : {"R", "Q", "S1"}) engine::delete_layer(layer(n));
  engine::driver.repass_number = 1;
  // The marks are indexed by operation number, so the vector must be longer than the highest
  // number in the deck; 100 is ample for three statements. All zero means that no operation was
  // marked for the repass.
  engine::cell_driver.repass_action.assign(100, 0);
  engine::doact(1);
  EXPECT_EQ(area_of("R"), 0);
  EXPECT_EQ(area_of("Q"), 0);
  // Marking Q's operation runs Q alone.
  rf::Action q;
  // The statement for Q is the last one of the deck, so its action is taken from the end of the
  // list. Its number is checked to be above zero before it serves as an index into the marks.
  const int32_t n = runtime::number_of_items(engine::loaded_rules.ACTIONS, "t");
  runtime::get_item(engine::loaded_rules.ACTIONS, n - 1, &q, "t");
  ASSERT_GT(q.operation_number, 0);
  engine::cell_driver.repass_action[size_t(q.operation_number)] = 1;
  engine::doact(1);
  EXPECT_EQ(area_of("Q"), 50);
  EXPECT_EQ(area_of("R"), 0);
  // The layer record remembers which operation wrote the layer last, and a repass has to keep this
  // up to date as an ordinary pass does.
  EXPECT_EQ(+engine::layer_record(layer("Q"), "t").last_operation, q.operation_number);
}

// ---- Action list rebuilding ----------------------------------------------------------------------------

TEST_F(RuleRun, TemporaryLayersAreDeletedAfterTheirLastReaderAndRebuildingIsStable) {
  load(std::string(kTwoInputs) + "S1 = A AND B\nS2 = S1 OR B\nR = S2 AND A\nQ = A XOR B\n");
  // Reduces the action list to pairs of opcode and layer. A DELETE names its layer in in_layer_1
  // and the other actions are known by their output. It also checks that each action_index equals
  // the action's position, which a rebuild must restore after inserting or removing entries.
  auto list = [] {
    std::vector<std::pair<int32_t, int16_t>> v;
    const int32_t n = runtime::number_of_items(engine::loaded_rules.ACTIONS, "t");
    for (int32_t i = 0; i < n; ++i) {
      rf::Action a;
      runtime::get_item(engine::loaded_rules.ACTIONS, i, &a, "t");
      EXPECT_EQ(a.action_index, i);
      v.push_back({a.opcode, a.opcode == rf::kDELETE ? a.in_layer_1 : a.out_layer});
    }
    return v;
  };
  engine::insdelet(1);
  const auto once = list();
  const int s1 = layer("S1"), s2 = layer("S2");
  // S1 goes after S2 = S1 OR B, S2 after R = S2 AND A, the inputs after
  // their last reader; the output layers stay.
  const std::vector<std::pair<int32_t, int16_t>> expected = {
      {rf::kAND, int16_t(s1)}, {rf::kOR, int16_t(s2)}, {rf::kDELETE, int16_t(s1)},
      {rf::kAND, int16_t(layer("R"))}, {rf::kDELETE, int16_t(s2)}, {rf::kXOR, int16_t(layer("Q"))},
      {rf::kDELETE, int16_t(layer("B"))}, {rf::kDELETE, int16_t(layer("A"))}};
  EXPECT_EQ(once, expected);
  // A second rebuild must end with the same eight entries, four operations and four deletions. If
  // the old DELETE actions were kept as well, each call would make the list longer.
  engine::insdelet(1);
  EXPECT_EQ(list(), once);
  EXPECT_TRUE(runtime::is_virtual_array_protected(engine::loaded_rules.ACTIONS));
  // The rebuilt list runs and frees the scratch layers.
  input("A", {geokit::rect(0, 0, 10, 10)});
  input("B", {geokit::rect(0, 0, 10, 5)});
  run_passes();
  // B is the lower half of A, so S1 and S2 are both that half and R is 10 * 5 = 50. A XOR B is the
  // upper half, 50 again. These areas come out right only if no layer is deleted before its last
  // reader.
  EXPECT_EQ(area_of("R"), 50);
  EXPECT_EQ(area_of("Q"), 50);
  EXPECT_EQ(engine::layer_status(s1).FL, 0);
  EXPECT_EQ(engine::layer_status(s2).FL, 0);
}

// ---- Shape selections --------------------------------------------------------------------------------

TEST_F(RuleRun, BoxSelectionsSortPolygonsByTheirBoxAndShape) {
  // The L has the same 3 by 4 bounding box as the first rectangle but an area of 2 * 4 + 1 * 2 =
  // 10. That separates tests of the box from tests of the shape: BOUNDS accepts both figures,
  // IS_BOX just the rectangle.
  const geokit::Ring ell = {{20, 0}, {20, 4}, {22, 4}, {22, 2}, {23, 2}, {23, 0}};  // 3 x 4 L-shape
  struct Case {
    const char* statement;
    int64_t yes_area, no_area;
  } cases[] = {
      {"R = BOUNDS(A, (2:4, 2:4)) NOT = Q", 12 + 10, 100},
      {"R = IS_BOX(A, (3, 4)) NOT = Q", 12, 10 + 100},
      {"R = NOT IS_BOX(A, (3, 4))", 0, 0},
      {"R = ASPECT_RATIO(A, 100, (2:4, 1:2)) NOT = Q", 100, 12 + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    TearDown();
    SetUp();
    load(std::string(kTwoInputs) + c.statement + "\n");
    without_connections();
    input("A", {geokit::rect(0, 0, 3, 4), ell, geokit::rect(40, 0, 50, 10)});
    run_passes();
    // This statement has no second output, so the fields of its case are not used; the expected
    // area stands here instead. It is the sum of the L and the large square, the two figures that
    // IS_BOX(A, (3, 4)) does not accept.
    if (std::string(c.statement).starts_with("R = NOT")) {
      EXPECT_EQ(area_of("R"), 10 + 100) << "NOT sends the failing polygons to the result";
      continue;
    }
    EXPECT_EQ(area_of("R"), c.yes_area);
    EXPECT_EQ(area_of("Q"), c.no_area);
  }
}

TEST_F(RuleRun, AspectRatioBoundsAreInclusive) {
  // The limits run from 2 / 2 = 1 to 4 / 1 = 4, taken as width over height. The figure of 2 by 4
  // has 0.5 and fails although 4 / 2 would lie inside, so the sides are not exchanged to make a
  // ratio fit. The areas that remain are 3 * 3 and 8 * 2, one on each limit.
  load(std::string(kTwoInputs) + "R = ASPECT_RATIO(A, 100, (2:4, 1:2))\n");
  without_connections();
  // Ratios 1, 4, 0.5 and 5: the first two pass.
  input("A", {geokit::rect(0, 0, 3, 3), geokit::rect(10, 0, 18, 2), geokit::rect(30, 0, 32, 4),
              geokit::rect(40, 0, 50, 2)});
  run_passes();
  EXPECT_EQ(area_of("R"), 9 + 16);
}

TEST_F(RuleRun, CirclesHolesAndSmoothing) {
  // A regular octagon of radius about 10 around (100, 100).
  geokit::Ring octagon = {{96, 90}, {90, 96}, {90, 104}, {96, 110}, {104, 110}, {110, 104}, {110, 96}, {104, 90}};
  // The octagon's corners lie at the root of 10 * 10 + 4 * 4, about 10.8, from its centre, inside
  // the range 9 to 12, and there are eight of them. The square has four corners and goes to Q with
  // its area of 400.
  load(std::string(kTwoInputs) + "R = IS_CIRCLE(A, R = 9:12, N = 8, EPS = 2)\nQ = NOT IS_CIRCLE(A, R = 9:12, N = 8, EPS = 2)\n");
  without_connections();
  input("A", {octagon, geokit::rect(0, 0, 20, 20)});
  run_passes();
  EXPECT_EQ(polygons_of("R").size(), 1u);
  EXPECT_EQ(area_of("Q"), 400);

  TearDown();
  SetUp();
  load(std::string(kTwoInputs) + "R = HOLE_AREA_FRACTION(A, 0, 0.5)\nQ = NOT HOLE_AREA_FRACTION(A, 0, 0.5)\n");
  without_connections();
  // A frame whose hole takes 64 % of its outline, and a plain square.
  geokit::Ring hole = geokit::reversed(geokit::rect(1, 1, 9, 9));
  // The reversed ring is what makes the inner square a hole. Its fraction is 64 / 100 = 0.64,
  // above the limit of 0.5, so the frame goes to Q with 36. The plain square has a fraction of 0,
  // which the lower limit includes.
  input("A", {geokit::rect(0, 0, 10, 10), hole, geokit::rect(20, 0, 30, 10)});
  run_passes();
  EXPECT_EQ(area_of("R"), 100);
  EXPECT_EQ(area_of("Q"), 100 - 64);

  TearDown();
  SetUp();
  load(std::string(kTwoInputs) + "R = SMOOTH(A, 2)\n");
  without_connections();
  // A bump of 2 by 1 on a square smooths away, leaving a rectangle.
  input("A", {{{0, 0}, {0, 20}, {10, 20}, {10, 21}, {12, 21}, {12, 20}, {20, 20}, {20, 0}}});
  run_passes();
  const auto smoothed = polygons_of("R");
  ASSERT_EQ(smoothed.size(), 1u);
  EXPECT_EQ(+smoothed[0].rectangle, 1);
}

TEST_F(RuleRun, OffGridPolygonsAndTheGridTest) {
  // The distance to the grid has to be below the tolerance, or zero: 19 is 1 away from 20 and
  // fails with tolerance 1, while 21 is also 1 away and passes with tolerance 2. A point exactly
  // on the grid passes even with tolerance 0, and negative coordinates follow the same rule.
  struct Case {
    int32_t x, y, grid, tolerance;
    int on;
  } cases[] = {{19, 0, 10, 1, 0}, {-20, 0, 10, 1, 1}, {20, 30, 10, 1, 1}, {21, 30, 10, 2, 1},
               {21, 30, 10, 0, 0}, {20, 30, 10, 0, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(engine::on_grid(c.x, c.y, c.grid, c.tolerance), c.on) << c.x << "," << c.y << " tol " << c.tolerance;
  load(std::string(kTwoInputs) + "R = OFFGRID(A, 10)\n");
  without_connections();
  // The second box has its right edge at 33, off the grid of 10. The whole polygon is reported, 13
  // * 10 = 130, and the first box, whose corners all lie on the grid, is left out.
  input("A", {geokit::rect(0, 0, 10, 10), geokit::rect(20, 0, 33, 10)});
  run_passes();
  EXPECT_EQ(area_of("R"), 130);
}

// ---- Snap, text, extent ------------------------------------------------------------------------------

TEST_F(RuleRun, SnapPutsEveryVertexOnTheGridAndAnEmptyInputEmptiesTheOutput) {
  load(std::string(kTwoInputs) + "R = SNAP(A, 10)\nQ = SNAP(B, 10)\n");
  // Figures large against the grid: the next filter of the output widens
  // its tolerance by the snap grid.
  input("A", {geokit::rect(1, 2, 398, 291)});
  input("B", {});
  run_passes();
  for (const auto& l : lines_of("R")) {
    EXPECT_EQ(l.x_top % 10, 0);
    EXPECT_EQ(l.y_top % 10, 0);
    EXPECT_EQ(l.y_bottom % 10, 0);
  }
  // The nearest grid points turn 1 and 2 into 0, 398 into 400 and 291 into 290, so the area grows
  // from the drawn one to 400 * 290. Rounding down would give 390 for the right edge.
  EXPECT_EQ(area_of("R"), 400 * 290);
  EXPECT_EQ(area_of("Q"), 0);
  // Moving vertices depends on more than a cell can know by itself, so the result of SNAP is
  // marked dangerous; with flattening, skipact leaves such actions to the parent cell.
  EXPECT_EQ(+engine::layer_status(layer("R")).danger, 1);
}

// A figure of a few grid steps that lies on the grid already, or nearly,
// is no sliver for the filter after the snap.
TEST_F(RuleRun, SnapKeepsFiguresAFewGridStepsWide) {
  load(std::string(kTwoInputs) + "R = SNAP(A, 10)\n");
  input("A", {geokit::rect(0, 0, 20, 20), geokit::rect(40, 0, 61, 14)});
  run_passes();
  // The first square is unchanged. Of the second box, 61 goes to 60 and 14 to 10, so it becomes 20
  // by 10, one grid step high, and must survive the filter.
  EXPECT_EQ(area_of("R"), 20 * 20 + 20 * 10);
}

// A figure thinner than a grid step can turn over when its vertices go to
// the nearest grid points: the sliver (112,-18) (98,-24) (76,-26) becomes
// (110,-20) (100,-20) (80,-30), drawn the other way round, an inverted
// region a whole step wide.  It is left out, and the run goes on.
TEST_F(RuleRun, SnapLeavesOutAFigureThatTurnedOver) {
  for (const char* statement : {"R = SNAP(A, 10)\n", "R = SNAP45(A, 10)\n"}) {
    SCOPED_TRACE(statement);
    TearDown();
    SetUp();
    load(std::string(kTwoInputs) + statement);
    // Twice the signed area of the sliver is -104 before the snap and +100 after it, so the change
    // of sign shows the turn. The 40 by 40 square lies on the grid already and must come through
    // unharmed, which proves that just the turned figure is dropped.
    input("A", {geokit::Ring{{112, -18}, {98, -24}, {76, -26}}, geokit::rect(0, 0, 40, 40)});
    run_passes();
    EXPECT_EQ(area_of("R"), 40 * 40);
  }
}

// A slanted side that a placed cell's panels cut twice by a panel corner, a
// few units apart, as it was stored: the piece between the cuts is tiny and
// the pieces on both sides of it end near each cut.  The side is joined
// again through the tiny piece and snapped as one edge, as the whole
// triangle is; a cut snapped as a vertex would add a corner off the side.
TEST_F(RuleRun, SnapJoinsASideCutTwiceByAPanelCorner) {
  const geokit::Ring whole{{44800, 40000}, {59200, 1600}, {40000, 4800}};
  const geokit::Ring cut{{44800, 40000}, {57598, 5872}, {57600, 5866}, {59200, 1600}, {40000, 4800}};
  for (const geokit::Ring& ring : {whole, cut}) {
    SCOPED_TRACE(ring.size() == 3 ? "whole" : "cut twice");
    TearDown();
    SetUp();
    load(std::string(kTwoInputs) + "R = SNAP(A, 8000)\n");
    input("A", {ring});
    run_passes();
    // (48000,40000) (56000,0) (40000,8000)
    EXPECT_EQ(area_of("R"), 288000000);
  }
}

// A triangle whose top vertex touches a slanted side of another figure, the
// side cut there as panels store it: at the cut the side's next piece and
// the triangle's top side both begin with the inside on one side.  The piece
// in line goes on, and the side is snapped as one edge, as the figure is
// whole; the touch point snapped as a corner would bend the side.
TEST_F(RuleRun, SnapJoinsASideCutWhereAnotherFiguresVertexTouchesIt) {
  const geokit::Ring triangle{{59200, 238400}, {36800, 200000}, {32000, 236800}};
  const geokit::Ring whole{{51200, 262400}, {76800, 262400}, {75200, 216000}, {60800, 233600}};
  const geokit::Ring cut{{51200, 262400}, {76800, 262400}, {75200, 216000}, {60800, 233600}, {59200, 238400}};
  for (const geokit::Ring& side : {whole, cut}) {
    SCOPED_TRACE(side.size() == 4 ? "whole" : "cut at the touch");
    TearDown();
    SetUp();
    load(std::string(kTwoInputs) + "R = SNAP(A, 8000)\n");
    input("A", {side, triangle});
    run_passes();
    // (48000,264000) (80000,264000) (72000,216000) and
    // (32000,240000) (56000,240000) (40000,200000)
    EXPECT_EQ(area_of("R"), 768000000 + 480000000);
  }
}

TEST_F(RuleRun, ExtentIsOneRectangleOfTheLayersExtentInTheCell) {
  load(std::string(kTwoInputs) + "R = EXTENT(A)\n");
  // No figures are put on A: EXTENT works from the extents stored with the cell. The record is a
  // local copy, so it gets its extents, takes up the box in the order left, right, top, bottom,
  // and must be written back before the run can see it.
  engine::CELL_RECORDS top = engine::get_cell_record(1, "t");
  engine::create_cell_extents(top, false);
  engine::extbox(top, layer("A"), false, -5, 20, 30, 2, "t");
  engine::set_cell_record(top, "t");
  run_passes();
  const auto p = polygons_of("R");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(+p[0].left, -5);
  EXPECT_EQ(+p[0].right, 20);
  EXPECT_EQ(+p[0].top, 30);
  EXPECT_EQ(+p[0].bottom, 2);
  EXPECT_EQ(area_of("R"), 25 * 28);
}

// ---- Loader refusals ---------------------------------------------------------------------------------

TEST_F(RuleRun, DamagedCountsAndAreaRatioRulesAreRefusedWithAMessage) {
  load(std::string(kTwoInputs) + "R = A AND B\n");
  // The sound file is read once, and each case damages a fresh copy of it. The text in what labels
  // the case and must also occur in the message, so a refusal for some other reason does not pass.
  rf::RuleFile file = rf::read_rule_file(path("OWN.BB"));
  struct Damage {
    const char* what;
    std::function<void(rf::RuleFile&)> apply;
  } damages[] = {
      {"more than", [](rf::RuleFile& f) {
         rf::LayerId blank{};
         while (f.layer_ids.count <= rf::kMaxLayers + 1) f.layer_ids.add(&blank);
       }},
      {"names layer", [](rf::RuleFile& f) {
         // record returns a copy, so the changed action has to be copied back over the first item.
         // The later cases work the same way, each making one field impossible: a pass of 99, an
         // operation number of -4, a touch index of -2 or an opcode of 77.
         rf::Action a = f.actions.record<rf::Action>(0);
         a.out_layer = int16_t(f.layer_ids.count + 3);
         std::memcpy(f.actions.items.data(), &a, sizeof a);
       }},
      {"pass", [](rf::RuleFile& f) {
         rf::Action a = f.actions.record<rf::Action>(0);
         a.pass = 99;
         std::memcpy(f.actions.items.data(), &a, sizeof a);
       }},
      {"operation number", [](rf::RuleFile& f) {
         rf::Action a = f.actions.record<rf::Action>(0);
         a.operation_number = -4;
         std::memcpy(f.actions.items.data(), &a, sizeof a);
       }},
      {"touch index", [](rf::RuleFile& f) {
         rf::Action a = f.actions.record<rf::Action>(0);
         a.opcode = rf::kTOUCHING1;
         a.set_i16(52, -2);
         std::memcpy(f.actions.items.data(), &a, sizeof a);
       }},
      {"AREA_RATIO", [](rf::RuleFile& f) {
         rf::Action a = f.actions.record<rf::Action>(0);
         a.action_pass_type = 16;
         std::memcpy(f.actions.items.data(), &a, sizeof a);
       }},
      {"for another system", [](rf::RuleFile& f) { f.header.platform = 0; }},
      {"unknown operation code", [](rf::RuleFile& f) {
         rf::Action a = f.actions.record<rf::Action>(0);
         a.opcode = 77;
         std::memcpy(f.actions.items.data(), &a, sizeof a);
       }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    rf::RuleFile bad = file;
    d.apply(bad);
    ASSERT_TRUE(rf::write_rule_file(path("BAD.BB"), bad));
    // The previous case stopped in the middle of a load, so what it left in the loader and in the
    // loaded rules is cleared before the next file is tried.
    engine::reset_rule_load();
    engine::reset_loaded_rules();
    std::snprintf(engine::run_options.rules_file, sizeof engine::run_options.rules_file, "%s",
                  path("BAD.BB").c_str());
    clear_console();
    const std::string said = stops([] {
      engine::load_rule_file(kPlenty, rf::kDesignTitle, "GCRULES", rf::kDesignKindCode, nullptr, nullptr);
    });
    EXPECT_NE(said.find(d.what), std::string::npos) << said;
    EXPECT_NE(said.find("Run canceled."), std::string::npos) << said;
    // A damaged file is the user's matter, so the loader has to catch it with an ordinary message
    // before an internal check further on does.
    EXPECT_EQ(said.find("Internal error"), std::string::npos) << said;
  }
}

TEST_F(RuleRun, DoRuleSetsSelectExcludeAndMustBeUsed) {
  const std::string rules = std::string(kTwoInputs) +
                            "RULESET FRONT, BACK, SPARE\nFRONT ON\nR = A AND B\nFRONT OFF\n"
                            "BACK ON\nQ = A OR B\nBACK OFF\n";
  auto state = [&](const char* name) {
    const rf::RuleParameters& p = engine::loaded_rules.parameters;
    for (int k = 0; k < p.rule_set_count; ++k)
      if (rf::fixed_text(p.rule_sets[k].name, 32) == name) return int(p.rule_sets[k].ever_on);
    // Minus 99 is a value that no assertion expects, so a rule set missing from the loaded
    // parameters cannot pass for one that is merely off.
    return -99;
  };
  engine::rule_load.do_select = {"BACK"};
  load(rules);
  EXPECT_EQ(state("BACK"), 1);
  EXPECT_EQ(state("FRONT"), 0);

  for (const auto& [names, message] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"NOSUCH"}, "was not named in the rules file"}, {{"SPARE"}, "not actually used"}}) {
    TearDown();
    SetUp();
    // The names are set after SetUp, which resets the loader's state, and before the load that
    // reads them. NOSUCH does not occur in the RULESET line at all; SPARE is declared there but no
    // ON ever uses it, and the two get different messages.
    engine::rule_load.do_exclude = names;
    compile(rules);
    const std::string said = stops(load_compiled);
    EXPECT_NE(said.find(message), std::string::npos) << said;
    EXPECT_NE(said.find("Command line DO rule sets are inconsistent with the rules file."), std::string::npos);
  }
}

}  // namespace

namespace {

// ---- Failure path, islands, texts ---------------------------------------------------------------------

TEST_F(RuleRun, APanelGivenUpInsideAnActionLeavesNoDispatcherStateBehind) {
  load(std::string(kTwoInputs) + "CONNECT A B\nR = MIN_WIDTH(A, 1)\n");
  // Takes the place of the recording hook. It gives up the panel from within the action, at a
  // moment when the pair array, the current operation and the debug stream are all in use, so that
  // the cleanup on the way out has something to do.
  engine::program_hooks().program_opcodes = [](rf::Action) {
    ASSERT_NE(engine::dispatch.CC, 0) << "the pair array lives through the connection pass";
    engine::abort_panel(71, "Too many error lines");
  };
  engine::run_options.debug_rule_count = 1;
  engine::run_options.flush_rule_count = 1;
  rf::Action check;
  const int32_t n = runtime::number_of_items(engine::loaded_rules.ACTIONS, "t");
  for (int32_t i = 0; i < n; ++i) {
    runtime::get_item(engine::loaded_rules.ACTIONS, i, &check, "t");
    if (check.opcode == rf::kMIN_WIDTH) break;
  }
  // The debug and flush options select rules by operation number, which the compiler assigns, so
  // the number is looked up in the loaded list instead of being written down here.
  engine::run_options.debug_rules[0] = check.operation_number;
  engine::run_options.flush_rules[0] = check.operation_number;
  // Only the check: its connection step is not under test.
  without_connections();
  input("A", {geokit::rect(0, 0, 4, 4)});
  engine::panel.in_panel = 1;
  // The check need not be in the first pass when the deck has a CONNECT, and doact runs just the
  // current pass, so the pass is taken from the action found above.
  engine::driver.current_pass = check.pass;
  bool failed = false;
  try {
    engine::doact(2);
  } catch (const engine::PanelFailure& f) {
    failed = true;
    EXPECT_EQ(f.code, 71);
  }
  engine::panel.in_panel = 0;
  // This has to be an ASSERT: if the hook had not been reached, the zeros checked below would
  // prove nothing about the cleanup.
  ASSERT_TRUE(failed);
  EXPECT_EQ(engine::dispatch.CC, 0);
  EXPECT_EQ(engine::dispatch.current_operation, 0);
  EXPECT_EQ(engine::panel.rule_under_work, 0);
  EXPECT_EQ(runtime::get_debug_stream(), 0) << "the debug stream of DEBACT= is off again";
}

TEST_F(RuleRun, IslandsKeepEverythingButTheTopmostFigure) {
  load(std::string(kTwoInputs) + "R = ISLANDS(A)\n");
  without_connections();
  // Two figures with their connection numbers; the top one is the mainland.
  std::vector<engine::FRACTURE_LINE> lines = geokit::lines_of({geokit::rect(0, 20, 10, 30)}, int16_t(layer("A")));
  for (auto& l : lines) l.connect_number = 7;
  auto low = geokit::lines_of({geokit::rect(0, 0, 10, 10)}, int16_t(layer("A")));
  for (auto& l : low) l.connect_number = 8;
  lines.insert(lines.end(), low.begin(), low.end());
  LAYER_STATUS& a = engine::layer_status(layer("A"));
  a.FL = geokit::make_line_array(lines, "FL_IN");
  // FILTERED keeps the engine from running the lines through the filter again, so the connection
  // numbers given here by hand reach the action. With RAW they would not be in the engine's hands
  // as set.
  a.line_state = engine::FILTERED;
  run_passes();
  EXPECT_EQ(area_of("R"), 100);
  for (const auto& l : lines_of("R")) EXPECT_EQ(+l.connect_number, 8);
  // One connected figure: nothing is an island.
  engine::delete_layer(layer("R"));
  a.FL = geokit::make_line_array(geokit::lines_of({geokit::rect(0, 20, 10, 30)}, int16_t(layer("A"))), "FL_IN");
  a.line_state = engine::FILTERED;
  run_passes();
  // The one figure is itself the topmost and so the mainland, which leaves the result empty. R was
  // deleted before, so the island of the first run cannot be counted here.
  EXPECT_EQ(area_of("R"), 0);
}

TEST_F(RuleRun, AttachTextMovesTouchingTextsAndLeavesTheRestUntouched) {
  load("INPUT LAYER 1 A\nINPUT LAYER 2 B\nINPUT LAYER 3 C\nOUTPUT LAYER 9 RA\nOUTPUT LAYER 10 RB\n"
       "OUTPUT LAYER 11 T\nALLSAFE\nRA = A\nRB = B\nT = C\nATTACH TEXT T RA RB\n");
  auto text_line = [&](int32_t x, int32_t y, int32_t number) {
    // A text is one point: a vertical line of no height and no side.
    engine::FRACTURE_LINE t{};
    t.x_top = t.x_bottom = x;
    t.y_top = t.y_bottom = y;
    t.slope_class = 2;
    t.dy = -1;
    t.layer = int16_t(layer("C"));
    t.text_number = number;
    return t;
  };
  input("A", {geokit::rect(0, 0, 10, 10)});
  input("B", {geokit::rect(20, 0, 30, 10)});
  LAYER_STATUS& t = engine::layer_status(layer("C"));
  guarded([&] {
    // One text for each outcome: (5,5) lies inside the figure on RA, (25,10) lies exactly on the
    // top edge of the one on RB and still counts as touching, and (50,50) meets neither and has to
    // stay on T.
    t.FL = geokit::make_line_array({text_line(5, 5, 1), text_line(25, 10, 2), text_line(50, 50, 3)}, "FL_T");
  });
  t.line_state = engine::FILTERED;
  run_passes();
  // The design-rule compiler keeps no ATTACH TEXT action: the extractor's
  // record is made here.
  rf::Action attach{};
  attach.opcode = rf::kATTACH_TEXT;
  attach.pass = 1;
  attach.in_layer_1 = int16_t(layer("T"));
  // The target layers are stored as consecutive 16-bit numbers from kTextLayers on, hence the step
  // of two bytes. The action runs after run_passes because RA, RB and T are filled by the
  // assignments of the deck.
  attach.set_i16(rf::act::kTextLayers, int16_t(layer("RA")));
  attach.set_i16(rf::act::kTextLayers + 2, int16_t(layer("RB")));
  guarded([&] { engine::dotext(attach); });
  auto texts_on = [&](const char* name) {
    std::vector<int32_t> numbers;
    // Reads the line array as dotext left it, without the preparation that lines_of would do
    // first. A text number of zero marks an ordinary edge of a figure and is passed over.
    const int32_t fl = engine::layer_status(layer(name)).FL;
    if (!fl) return numbers;
    for (const auto& l : geokit::read_lines(fl))
      if (l.text_number) numbers.push_back(l.text_number);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  };
  EXPECT_EQ(texts_on("RA"), std::vector<int32_t>{1});
  EXPECT_EQ(texts_on("RB"), std::vector<int32_t>{2});
  EXPECT_EQ(texts_on("T"), std::vector<int32_t>{3});
}

}  // namespace

namespace {

TEST_F(RuleRun, TooLittleMemoryForThePageBuffersStopsBeforeAnythingIsBuilt) {
  compile(std::string(kTwoInputs) + "R = A AND B\n");
  const std::string said = stops([] {
    engine::load_rule_file(100.0 * 1024, rf::kDesignTitle, "GCRULES", rf::kDesignKindCode, nullptr, nullptr);
  });
  EXPECT_NE(said.find("Not enough memory to run."), std::string::npos) << said;
  // A zero handle shows that the memory check comes before the action array is created, so nothing
  // has to be taken down after this refusal.
  EXPECT_EQ(engine::loaded_rules.ACTIONS, 0);
}

TEST_F(RuleRun, ListRulesAndShowLayerIdsWriteTheRulesIntoTheLog) {
  // Both options are set before load, because the listing is written while the rules are loaded
  // and no pass is run here. The numbers in brackets are the layer numbers of the INPUT and OUTPUT
  // lines.
  engine::run_options.list_rules = 1;
  engine::run_options.show_layer_ids = 1;
  load(std::string(kTwoInputs) + "R = A AND B\n");
  const std::string text = log();
  EXPECT_NE(text.find("passed from rules"), std::string::npos) << text;
  EXPECT_NE(text.find("R[9] = A[1] AND B[2]"), std::string::npos) << text;
}

}  // namespace

namespace {

TEST_F(RuleRun, ManhattanAndNearRectangleTests) {
  load(std::string(kTwoInputs) + "R = A AND B\n");
  // A rectangle, an L, a quadrilateral one unit off a rectangle in two
  // corners, and a figure with an edge leaning 1 in 60 off the vertical.
  input("A", {geokit::rect(0, 0, 10, 10),
              {{20, 0}, {20, 10}, {25, 10}, {25, 5}, {30, 5}, {30, 0}},
              {{40, 0}, {41, 20}, {60, 20}, {60, 1}},
              {{70, 0}, {71, 60}, {90, 60}, {90, 0}}});
  const int a = layer("A");
  // The vertex types have to be set before the shape tests are asked, and this call also leaves
  // the polygon array that is read next.
  ASSERT_EQ(engine::set_vertex_types(a), 1);
  const auto polygons = geokit::read_items<engine::POLYGON_LIST>(engine::layer_status(a).Poly);
  ASSERT_EQ(polygons.size(), 4u);
  std::vector<int> manhattan, near_box;
  for (const auto& p : polygons) {
    manhattan.push_back(engine::manhattn(a, p));
    near_box.push_back(engine::nearbox(p, a, 2));
  }
  // The polygons come sorted by their place; look them up by their left edge.
  auto at = [&](int32_t left) {
    for (size_t i = 0; i < polygons.size(); ++i)
      if (polygons[i].left == left) return i;
    ADD_FAILURE() << "no polygon at " << left;
    return size_t(0);
  };
  EXPECT_EQ(manhattan[at(0)], 1);
  EXPECT_EQ(manhattan[at(20)], 1);
  EXPECT_EQ(manhattan[at(40)], 0);
  EXPECT_EQ(manhattan[at(70)], 0);
  EXPECT_EQ(near_box[at(0)], 1);
  EXPECT_EQ(near_box[at(20)], 0) << "six corners";
  EXPECT_EQ(near_box[at(40)], 1) << "each corner within two units of a rectangle";
  // The box of this figure is 40 to 60 by 0 to 20, and its corners (41,20) and (60,1) are each one
  // unit off. Two units of tolerance accept that and zero does not.
  EXPECT_EQ(engine::nearbox(polygons[at(40)], a, 0), 0);
}

}  // namespace

namespace {

// Every action of a design deck that the engine runs itself runs here on
// small layers without stopping; the checks reach the program's dispatcher.
TEST_F(RuleRun, EveryEngineActionOfADesignDeckRuns) {
  std::string deck = "INPUT LAYER 1 A\nINPUT LAYER 2 B\nSCRATCH LAYER S1; S2\nALLSAFE\n";
  // Declares O1 to O24 on layers 21 to 44, clear of the input layers 1 and 2. The statements below
  // use the first 21, so a new action can be added without touching this loop.
  for (int k = 1; k <= 24; ++k) deck += "OUTPUT LAYER " + std::to_string(20 + k) + " O" + std::to_string(k) + "\n";
  deck +=
      "DEBUG ON\n"
      "S1 = A AND B\nS2 = A OR B\nO1 = S1 XOR S2\nO2 = S2 AND NOT B\n"
      "O3 = A\nO4 = A IN_CELL T*\n"
      "O5 = SNAP(A, 2)\nO6 = SNAP45(B, 2)\nO7 = ISLANDS(A)\nO8 = OFFGRID(A, 3)\n"
      "O9 = BOUNDS(A, (1:50, 1:50)) NOT = O10\nO11 = ASPECT_RATIO(A, 100, (1:4, 1:4))\nO12 = IS_BOX(B, (10, 10))\n"
      "O13 = SMOOTH(A, 1)\nO14 = IS_CIRCLE(A, R = 4:5, N = 8, EPS = 1)\nO15 = HOLE_AREA_FRACTION(A, 0, 0.5)\n"
      "O16 = EXTENT(A)\n"
      "O17 = MIN_WIDTH(A, 1)\nO18 = MIN_SPACING(A, B, 1)\nO19 = MIN_NOTCH(A, 1)\nO20 = RECTANGLES(B, (1:5, 1:5))\n"
      "O21 = MINAREA(A, 2 /BORDER=0)\n"
      "DEBUG OFF\n";
  load(deck);
  // The connection, sizing and touching steps are tested with their own code.
  without_connections();
  // The opcodes are collected from the loaded list to make sure that the compiler really produced
  // each engine action. Without this check a statement compiled into something else would leave
  // its action unrun and the test would still pass.
  std::set<int32_t> present;
  for (int32_t i = 0; i < runtime::number_of_items(engine::loaded_rules.ACTIONS, "t"); ++i) {
    rf::Action a;
    runtime::get_item(engine::loaded_rules.ACTIONS, i, &a, "t");
    present.insert(a.opcode);
  }
  for (int32_t op : {rf::kDEBUG, rf::kASSIGN, rf::kIN_CELL, rf::kAND, rf::kOR, rf::kXOR, rf::kSNAP, rf::kSNAP45,
                     rf::kISLANDS, rf::kOFFGRID, rf::kBOUNDS, rf::kASPECT_RATIO, rf::kIS_BOX, rf::kSMOOTH,
                     rf::kIS_CIRCLE, rf::kHOLE_AREA_FRACTION, rf::kEXTENT})
    EXPECT_TRUE(present.count(op)) << "opcode " << op << " is in the deck";
  engine::CELL_RECORDS top = engine::get_cell_record(1, "t");
  engine::create_cell_extents(top, true);
  // EXTENT reads the stored extents, so the box is entered by hand to match the figures given to A
  // below, which reach from 0 to 30 across and from 0 to 20 upwards.
  engine::extbox(top, layer("A"), false, 0, 30, 20, 0, "t");
  engine::set_cell_record(top, "t");
  input("A", {geokit::rect(0, 0, 10, 10), geokit::rect(20, 0, 30, 20)});
  input("B", {geokit::rect(5, 5, 15, 15), {{40, 0}, {50, 10}, {60, 0}}});
  run_passes();
  EXPECT_FALSE(HasFailure());
  std::sort(g_program_opcodes.begin(), g_program_opcodes.end());
  EXPECT_EQ(g_program_opcodes, (std::vector<int32_t>{rf::kMIN_WIDTH, rf::kMIN_NOTCH, rf::kMIN_SPACING,
                                                     rf::kRECTANGLES, rf::kMINAREA}));
  EXPECT_EQ(runtime::get_debug_stream(), 0) << "DEBUG OFF closes what DEBUG ON opened";
}

}  // namespace

namespace {

TEST_F(RuleRun, DetailTimersLabelTheWorkModulesAndTimeTheirPass) {
  // The timers must exist, and the detail options be set, before the rules are loaded: the labels
  // are checked directly after load, when no pass has run yet.
  runtime::init_timers(400, 50);
  engine::run_options.detail_timers = 1;
  engine::run_options.detail_pass = 1;
  load(std::string(kTwoInputs) + "R = A AND B\nQ = R XOR A\n");
  for (int id : {7, 8, 10, 13, 14, 30, 36, 37, 50, 54}) EXPECT_TRUE(runtime::is_timer_labelled(id)) << id;
  input("A", {geokit::rect(0, 0, 10, 10)});
  input("B", {geokit::rect(5, 0, 15, 10)});
  run_passes();
  // R is the overlap from 5 to 10, with an area of 50, and A without it leaves the other 50. The
  // result shows that timing an operation does not disturb it.
  EXPECT_EQ(area_of("Q"), 50);
  // The pass's own selections are undone after each action.
  EXPECT_FALSE(runtime::is_timer_running(13));
  EXPECT_FALSE(runtime::is_timer_running(engine::get_operation_timer_base()));
}

}  // namespace

namespace {

TEST_F(RuleRun, SkipDecisionsByOpcodeAndCell) {
  load(std::string(kTwoInputs) + "R = A AND B\nQ = A OR B\n");
  engine::input_pass.CELLS = 0;
  make_cells({"TOP", "SUB"});
  engine::loaded_rules.ungroup_mode = 2;
  const int a = layer("A"), r = layer("R"), q = layer("Q");
  // Builds a bare action from A to R and Q, so that skipact can be asked about opcodes that the
  // small deck does not contain. The minimum touch count is set to -1 because a zeroed record
  // would hold the value 0 there.
  auto action = [&](int32_t opcode) {
    rf::Action x{};
    x.opcode = opcode;
    x.pass = 1;
    x.in_layer_1 = int16_t(a);
    x.out_layer = int16_t(r);
    x.out_layer_2 = int16_t(q);
    x.sense_1 = x.sense_2 = 1;
    x.set_i16(rf::act::kTouchCountMin, -1);
    return x;
  };
  struct Case {
    int32_t opcode;
    int cell;
    int skipped, danger;
  } cases[] = {
      {rf::kBRIDGE1, 2, 1, 1}, {rf::kBRIDGE1, 1, 0, 1},  // top cell only
      {rf::kMIN_FILL, 2, 1, 1},
      {rf::kSMOOTH, 2, 1, 1},   {rf::kSMOOTH, 1, 0, 1},   // dangerous, flattened here
      {rf::kAND, 2, 0, 0},      {rf::kASSIGN, 2, 0, 0},   {rf::kEXTENT, 2, 0, 0},
      {rf::kTOUCHING1, 2, 1, 1},  // a second output makes it dangerous
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("opcode " + std::to_string(c.opcode) + " cell " + std::to_string(c.cell));
    // skipact writes its decision into the status of the output layers, so they are cleared before
    // each case. The table shows that danger belongs to the operation and is the same in both
    // cells, while skipping also needs a cell that is flattened into a parent: SMOOTH is dangerous
    // in cell 1 too but is carried out there.
    for (int l : {a, r, q}) engine::delete_layer(l);
    engine::driver.current_cell = c.cell;
    EXPECT_EQ(engine::skipact(action(c.opcode)), c.skipped);
    EXPECT_EQ(+engine::layer_status(r).skipped, c.skipped);
    EXPECT_EQ(+engine::layer_status(r).danger, c.danger);
  }
  // A skipped input skips its reader everywhere but in the top cell.
  engine::driver.current_cell = 2;
  // AND was neither skipped nor dangerous in this cell a moment ago, so the flag on its input
  // alone accounts for the different answer.
  engine::layer_status(a).skipped = 1;
  EXPECT_EQ(engine::skipact(action(rf::kAND)), 1);
  for (int32_t bad : {int32_t(rf::kMASK), int32_t(rf::kAREA_RATIO), int32_t(77)}) {
    const std::string said = stops([&] { engine::skipact(action(bad)); });
    EXPECT_NE(said.find("Internal error skipact--1"), std::string::npos) << bad;
  }
}

}  // namespace

namespace {

TEST_F(RuleRun, TheUngroupRulesReachTheRun) {
  // The two DANGER_CELL lines must add up to one list in their order, and the FLATTEN block names
  // one cell on each of its lines. Each kind of name has to arrive in its own list.
  load("INPUT LAYER 1 A\nOUTPUT LAYER 9 R\nDANGER_CELL X\nDANGER_CELL YY\nFLATTEN { P\n Q }\nNOFLATTEN Z\n"
       "R = A\n");
  const rf::RuleFile file = rf::read_rule_file(path("OWN.BB"));
  EXPECT_GE(file.danger_safe_mode, 3);
  EXPECT_EQ(engine::loaded_rules.ungroup_mode, file.danger_safe_mode);
  EXPECT_EQ(engine::loaded_rules.danger, (std::vector<std::string>{"X", "YY"}));
  EXPECT_EQ(engine::loaded_rules.flattens, (std::vector<std::string>{"P", "Q"}));
  EXPECT_EQ(engine::loaded_rules.no_flattens, (std::vector<std::string>{"Z"}));
}

}  // namespace

namespace {

TEST_F(RuleRun, PolygonsCutByThePanelAreDeferredOnlyWithDeferralAndSeveralPanels) {
  load(std::string(kTwoInputs) + "R = A AND B\nQ = A OR B\n");
  input("A", {geokit::rect(0, 0, 10, 10), geokit::rect(90, 0, 110, 10)});
  const int a = layer("A"), r = layer("R");
  ASSERT_EQ(engine::prepare_vertices(a, "test"), 1);
  // Give each polygon a connection number to be found again by.
  const int32_t poly = engine::layer_status(a).Poly;
  for (int32_t i = 0; i < runtime::number_of_items(poly, "t"); ++i) {
    engine::POLYGON_LIST p;
    runtime::get_item(poly, i, &p, "t");
    // The item read is a copy, so the number has to be written back. The box at 0 gets 100 and the
    // box from 90 to 110 gets 101, provided they are stored in that order, and 101 is the number
    // expected among the deferred ones.
    p.header.connection_number = 100 + i;
    runtime::set_item(poly, i, &p, "t");
  }
  const int32_t window[4] = {-10, 100, 100, -10};  // holds the first box, cuts the second
  std::memcpy(engine::panel.panel_window, window, sizeof window);
  // Both boxes, 10 by 10 and 20 by 10, lie well within this range. The size test therefore rejects
  // nothing, and whatever is missing from the result was deferred.
  const engine::RectRange any{0, 1000, 0, 1000};
  // A grid of one panel whose panel was divided (after a failure, or by a
  // learned limit) defers as a grid of several panels does.
  struct Case {
    int columns, operation;
    int32_t grid_right;  // the right edge of the grid's last column
    int64_t judged_area;
    bool deferred;
  } cases[] = {{1, 7, 100, 300, false}, {2, 0, 210, 300, false}, {2, 7, 210, 100, true}, {1, 7, 210, 100, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("columns " + std::to_string(c.columns) + " operation " + std::to_string(c.operation) +
                 " grid to " + std::to_string(c.grid_right));
    engine::panel_grid.columns = c.columns;
    engine::panel_grid.rows = 1;
    // The panel window ends at 100 in every case. With the grid also ending at 100 nothing can
    // follow beyond it, so the cut box is judged at once; with the grid reaching 210 the rest of
    // the box may be seen by another panel. Operation 0 cannot be repeated by number and so is not
    // deferred.
    engine::panel_grid.column_edges = c.columns == 1 ? std::vector<int32_t>{-10, c.grid_right}
                                                     : std::vector<int32_t>{-10, 100, c.grid_right};
    engine::panel_grid.row_edges = {100, -10};
    engine::cell_driver.must_repass_action.assign(10, 0);
    engine::cell_driver.repass_layers.assign(10, 0);
    engine::cell_driver.inter_panel_devices = runtime::create_virtual_array("INTER PANEL DEVICES", 4);
    engine::PolygonSet yes;
    yes.polygons = runtime::create_virtual_array("TEMP_P1", engine::kPolygonListBytes);
    yes.chains = runtime::create_virtual_array("TEMP_C1", 8);
    yes.vertices = runtime::create_virtual_array("TEMP_V1", engine::kVertexTypeBytes);
    // The second output is 0 and its polygon set is empty, since there is no layer for failing
    // polygons. Without deferral both boxes pass, 100 + 200 = 300; with it the cut box is held
    // back and 100 remains.
    engine::check_re(a, rf::kBOUNDS, c.operation, 1, &any, nullptr, r, 0, yes, engine::PolygonSet{});
    // Makes the three temporary arrays the contents of R, so that area_of can measure them. They
    // are then released with the layer by delete_layer at the end of the case.
    engine::newpoly(r, yes.polygons, yes.chains, yes.vertices, engine::FINISHED, "test");
    EXPECT_EQ(area_of("R"), c.judged_area);
    // A deferral leaves three traces for the repass: the operation is marked, the input layer is
    // marked as needed again, and the connection number of the cut polygon is listed. All three
    // are checked to stay empty when nothing is deferred.
    EXPECT_EQ(engine::cell_driver.must_repass_action[7], c.deferred ? 1 : 0);
    EXPECT_EQ(engine::cell_driver.repass_layers[size_t(a)], c.deferred ? 1 : 0);
    const auto numbers = geokit::read_items<int32_t>(engine::cell_driver.inter_panel_devices);
    EXPECT_EQ(numbers, c.deferred ? std::vector<int32_t>{101} : std::vector<int32_t>{});
    runtime::release_virtual_array_and_clear(&engine::cell_driver.inter_panel_devices, "t");
    engine::delete_layer(r);
  }
}

}  // namespace
