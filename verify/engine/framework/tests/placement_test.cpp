// Placements, the cell stack and number translation; the internal scale and
// its distance limit; the box relation.
#include <gtest/gtest.h>

#include <cstring>

#include "verify/engine/framework/boxes.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/scales.h"
#include "verify/engine/framework/tests/support.h"
#include "verify/engine/framework/transl.h"

namespace {

using engine::translation;

// Builds small cell hierarchies, number maps and boxes by hand and checks how the engine places,
// stacks, renumbers and scales them. Placements are composed from the inside out, while push_cell
// and pop_cell keep the levels through which translate_number and translate_item_numbers carry a
// number up to the root. Where a level has a map range, a number found there is replaced;
// otherwise it passes on with the level's base added. The maps, rules and cell tables are handles
// in engine globals, so the fixture resets them around each test. Tests that create virtual arrays
// must call start_arrays() first.
class PlacementTest : public fw_test::FrameworkTest {
 protected:
  void SetUp() override {
    fw_test::FrameworkTest::SetUp();
    engine::reset_transl();
    engine::reset_loaded_rules();
  }
  void TearDown() override {
    engine::reset_transl();
    engine::reset_loaded_rules();
    // These globals hold array handles; without the reset a later test could start with the handle
    // of a table that belonged to this one.
    engine::input_pass.CELLS = engine::input_pass.SUB0 = 0;
    fw_test::FrameworkTest::TearDown();
  }
  void start_arrays() {
    start_store();
  }
  // A cell table of n cells; cell k's subcell instances are given by subs[k].
  void make_cells(int n, const std::vector<std::vector<engine::SUBCELL_INSTANCE>>& subs) {
    // The second argument is the item size in bytes, so each number has to fit the record type
    // added to that array below.
    engine::input_pass.CELLS = runtime::create_virtual_array("CELLS", 844);
    engine::input_pass.SUB0 = runtime::create_virtual_array("SUB0", 50);
    for (int k = 0; k < n; ++k) {
      engine::CELL_RECORDS r{};
      r.cell_number = k;
      std::snprintf(r.cell_name, sizeof r.cell_name, "C%d", k);
      // The start is taken before the instances are added and the count after, so a cell owns one
      // unbroken run of SUB0. For {{a, b}, {c}, {}} the runs are (0, 2), (2, 1) and (3, 0).
      r.subcells.first = runtime::number_of_items(engine::input_pass.SUB0, "t");
      // n may be larger than the list of subs; the cells beyond it get a count of 0.
      if (size_t(k) < subs.size())
        for (auto s : subs[size_t(k)]) runtime::add_item(engine::input_pass.SUB0, &s, "t");
      r.subcells.count = runtime::number_of_items(engine::input_pass.SUB0, "t") - r.subcells.first;
      runtime::add_item(engine::input_pass.CELLS, &r, "t");
    }
  }
};

TEST_F(PlacementTest, OrientationsComposeLikeTheirPoints) {
  // The order of the arguments matters: the same two orientations give 7 one way and 5 the other.
  EXPECT_EQ(engine::compose_orientation(1, 4), 7);
  EXPECT_EQ(engine::compose_orientation(4, 1), 5);
  const int32_t p[2] = {3, 7};
  for (int o = 0; o < 8; ++o) {
    EXPECT_EQ(engine::compose_orientation(o, engine::inverse_orientation(o)), 0);
    EXPECT_EQ(engine::compose_orientation(engine::inverse_orientation(o), o), 0);
    for (int i = 0; i < 8; ++i) {
      translation outer{100, -20, int16_t(o)}, inner{5, 9, int16_t(i)}, both;
      // The composed placement has to equal applying inner first and outer second, which the three
      // transform_point calls below check on one point for all 64 pairs of orientations.
      engine::compose_transforms(&both, outer, inner);
      int32_t a[2], b[2], c[2];
      engine::transform_point(a, p, &inner, "t");
      engine::transform_point(b, a, &outer, "t");
      engine::transform_point(c, p, &both, "t");
      EXPECT_EQ(b[0], c[0]) << o << " " << i;
      EXPECT_EQ(b[1], c[1]) << o << " " << i;
      int32_t back[2];
      engine::untransform_point(back, c, &both, "t");
      EXPECT_EQ(back[0], p[0]);
      EXPECT_EQ(back[1], p[1]);
      // A box goes where its corners go.
      int32_t box[4], un[4];
      // Boxes are given as low x, high x, high y, low y, so this one spans 0 to 10 across and -2
      // to 5 up.
      engine::transform_box(box, 0, 10, 5, -2, both);
      int32_t corner[2] = {0, -2}, placed[2];
      engine::transform_point(placed, corner, &both, "t");
      // A turn or mirroring can make a left edge a right, top or bottom one, so the placed corner
      // may match either side of the box in each direction.
      EXPECT_TRUE(placed[0] == box[0] || placed[0] == box[1]);
      EXPECT_TRUE(placed[1] == box[2] || placed[1] == box[3]);
      // The placed box must be put back in order, low x before high x and high y before low y, or
      // callers would see it inside out.
      EXPECT_LE(box[0], box[1]);
      EXPECT_GE(box[2], box[3]);
      engine::untransform_box(un, box[0], box[1], box[2], box[3], both);
      EXPECT_EQ(un[0], 0);
      EXPECT_EQ(un[1], 10);
      EXPECT_EQ(un[2], 5);
      EXPECT_EQ(un[3], -2);
    }
  }
  int32_t box[4];
  // Orientation 1 takes (x, y) to (-y, x): the box covers -5 to 0 across and 0 to 10 up, and the
  // shift by 100 moves it to 95 to 100.
  engine::transform_box(box, 0, 10, 5, 0, translation{100, 0, 1});
  EXPECT_EQ(box[0], 95);
  EXPECT_EQ(box[1], 100);
  EXPECT_EQ(box[2], 10);
  EXPECT_EQ(box[3], 0);
}

TEST_F(PlacementTest, InvalidPlacementsStopTheRun) {
  const int32_t p[2] = {1, 2};
  // Valid orientations are 0 to 7, so 8 is the first one past the end.
  translation bad{0, 0, 8};
  int32_t out[2];
  EXPECT_TRUE(has(stops([&] { engine::transform_point(out, p, &bad, "here1"); }), "Internal error here1"));
  EXPECT_TRUE(has(log_text(), "Invalid translation:\n"));
  // The null point shows that the placement is checked before the point is read.
  EXPECT_TRUE(has(stops([&] { engine::untransform_point(out, nullptr, &bad, "here2"); }), "Interanl error here2"));
  translation result;
  EXPECT_TRUE(has(stops([&] { engine::compose_transforms(&result, bad, translation{0, 0, 0}); }),
                  "Internal error transl--1"));
}

TEST_F(PlacementTest, TheCellStackHoldsThirtySixLevelsBelowTheRoot) {
  engine::subcell_stack stack;
  engine::CELL_RECORDS cell{};
  // An empty stack has depth -1, so these 37 pushes fill depths 0 to 36 and the next one has no
  // room.
  for (int k = 0; k <= 36; ++k) engine::push_cell(stack, cell, k * 10, 1, "t");
  EXPECT_EQ(stack.depth, 36);
  // 21 is the 20 given with the push before, plus the 1 given with this one.
  EXPECT_EQ(int32_t(stack.entries[3].placement), 21);
  std::string out = stops([&] { engine::push_cell(stack, cell, 0, 1, "t"); });
  EXPECT_TRUE(has(out, "Attempt to read subcells more than 36 deep."));
  EXPECT_TRUE(has(out, "Run aborted."));
}

TEST_F(PlacementTest, DeviceSubcellMarkFollowsTheStack) {
  start_arrays();
  make_cells(3, {});
  engine::CELL_RECORDS dev = engine::get_cell_record(1, "t");
  dev.definition_number = 2;
  // get_cell_record fills a local copy, so the changed definition number reaches the table only
  // through this call.
  engine::set_cell_record(dev, "t");
  engine::subcell_stack stack;
  engine::push_cell(stack, engine::get_cell_record(0, "t"), 0, 0, "t");
  engine::push_cell(stack, dev, 10, 1, "t");
  EXPECT_EQ(stack.device_subcell_in_stack, 1);
  // An ordinary cell pushed and popped on top of the device cell must not clear the mark; only
  // popping the device cell itself does.
  engine::push_cell(stack, engine::get_cell_record(2, "t"), 20, 1, "t");
  engine::pop_cell(stack, engine::get_cell_record(2, "t"), "t");
  EXPECT_EQ(stack.device_subcell_in_stack, 1);
  engine::pop_cell(stack, dev, "t");
  EXPECT_EQ(stack.device_subcell_in_stack, 0);
}

TEST_F(PlacementTest, NumbersTranslateThroughTheMapsOfEveryLevel) {
  start_arrays();
  engine::number_maps.POLY_CONN = runtime::create_virtual_array("POLY_CONN", 8);
  engine::number_maps.NODE_CONN = runtime::create_virtual_array("NODE_CONN", 8);
  engine::number_maps.STAMP_CONN = runtime::create_virtual_array("STAMP_CONN", 8);
  const int32_t poly[][2] = {{3, 7}, {5, 9}, {16, 40}};  // child range 0..1, root range 2
  for (auto& p : poly) runtime::add_item(engine::number_maps.POLY_CONN, p, "t");
  const int32_t stamp[][2] = {{9, 77}};
  runtime::add_item(engine::number_maps.STAMP_CONN, stamp[0], "t");
  engine::CELL_RECORDS root{}, child{};
  root.cell_number = 0;
  // conn_maps holds pairs of first entry and count: 0 and 1 for POLY_CONN, 2 and 3 for NODE_CONN,
  // 4 and 5 for STAMP_CONN. The root owns the single entry {16, 40}.
  root.conn_maps[0] = 2, root.conn_maps[1] = 1;
  child.cell_number = 1;
  child.conn_maps[0] = 0, child.conn_maps[1] = 2;
  child.conn_maps[4] = 0, child.conn_maps[5] = 1;
  engine::subcell_stack stack;
  engine::push_cell(stack, root, 0, 0, "t");
  EXPECT_EQ(engine::translate_number(5, 2, stack), 5) << "unchanged at depth 0";
  engine::push_cell(stack, child, 7, 1, "t");
  // 5 in the child maps to 9 there, 16 in the root's numbering, which the root maps to 40.
  EXPECT_EQ(engine::translate_number(5, 2, stack), 40);
  // 3 becomes 7 in the child's range, the base makes it 14, and the root has no entry for 14.
  EXPECT_EQ(engine::translate_number(3, 2, stack), 14);
  // 0 stands for no number, so it must not pick up the base of 7.
  EXPECT_EQ(engine::translate_number(0, 2, stack), 0);
  // Kind 1 looks in NODE_CONN, where neither level has a range, so only the base is added: 4 + 7.
  EXPECT_EQ(engine::translate_number(4, 1, stack), 11);
  {
    // A level between them without a range of its own passes the numbers
    // on: the child's 5 is 9 there, 16 in the middle and the root's
    // numbering, which the root maps to 40.
    engine::CELL_RECORDS middle{};
    middle.cell_number = 2;
    engine::subcell_stack deep;
    engine::push_cell(deep, root, 0, 0, "t");
    engine::push_cell(deep, middle, 7, 1, "t");
    // The base counts from the root, not from the level above: middle and child both give 7, yet 7
    // is added once, so 9 becomes 16 and not 23.
    engine::push_cell(deep, child, 7, 1, "t");
    EXPECT_EQ(engine::translate_number(5, 2, deep), 40);
    EXPECT_EQ(engine::translate_number(3, 2, deep), 14);
    EXPECT_EQ(engine::translate_number(6, 2, deep), 13) << "mapped nowhere";
  }
  // Kind 4 selects no map, so it stops the run rather than returning the number unchanged.
  EXPECT_TRUE(has(stops([&] { engine::translate_number(1, 4, stack); }), "Internal error transl--4"));

  engine::POLYGON_HEADER item{};
  item.layer = 1;
  item.polygon_number = 2;
  item.connection_number = 5;
  int16_t kind = engine::CHIP_LOCAL_NODE;
  int32_t highest = 0;
  engine::driver.program_kind = 0;
  // The polygon number only gets the base, 2 + 7 = 9, and is also what raises highest. The
  // connection goes through the maps to 40. The stamp is looked up under 9, the connection's
  // number in the child, not under 5 or 40.
  engine::translate_item_numbers(&item, stack, &kind, &highest);
  EXPECT_EQ(int32_t(item.polygon_number), 9);
  EXPECT_EQ(int32_t(item.connection_number), 40);
  EXPECT_EQ(int32_t(item.stamp_number), 77 + 7) << "the stamp its connection carries in the child";
  EXPECT_EQ(int32_t(item.carried_34), 1);
  EXPECT_EQ(int32_t(item.carried_26), 1);
  EXPECT_EQ(int32_t(item.place), 1);
  EXPECT_EQ(highest, 9);
  EXPECT_EQ(kind, engine::CHIP_ID);

  engine::POLYGON_HEADER plain{};
  plain.connection_number = 3;
  // Kind and highest may be null when the caller needs neither. Connection 3 becomes 7 in the
  // child, which has no stamp entry, and the missing stamp does not turn into the base of 7.
  engine::translate_item_numbers(&plain, stack, nullptr, nullptr);
  EXPECT_EQ(int32_t(plain.stamp_number), 0) << "no stamp anywhere keeps stamp 0";
}

// During a run the maps are the ones the driver made and the connection
// passes filled: a figure of a placement that a pass joined to a figure of
// another placement takes the number they share.
TEST_F(PlacementTest, NumbersTranslateThroughTheRunsOwnMaps) {
  start_arrays();
  // The handles go into engine::driver here, while engine::number_maps is left as the fixture
  // reset it.
  engine::driver.POLY_CONN = runtime::create_virtual_array("POLY_CONN", 8);
  engine::driver.NODE_CONN = runtime::create_virtual_array("NODE_CONN", 8);
  engine::driver.STAMP_CONN = runtime::create_virtual_array("STAMP_CONN", 8);
  const int32_t joins[][2] = {{11, 1}, {14, 5}};  // the second placement's 1 and 4 joined to the first's
  for (auto& p : joins) {
    runtime::add_item(engine::driver.POLY_CONN, p, "t");
    runtime::add_item(engine::driver.NODE_CONN, p, "t");
  }
  engine::CELL_RECORDS root{}, child{};
  root.cell_number = 0;
  // Both joins belong to the root's ranges and the child has none, so a number first gets the base
  // of 10 and is then looked up: 1 becomes 11 and then 1, 4 becomes 14 and then 5.
  root.conn_maps[0] = 0, root.conn_maps[1] = 2, root.conn_maps[2] = 0, root.conn_maps[3] = 2;
  child.cell_number = 1;
  engine::subcell_stack stack;
  engine::push_cell(stack, root, 0, 0, "t");
  engine::push_cell(stack, child, 10, 2, "t");
  EXPECT_EQ(engine::translate_number(1, 2, stack), 1);
  EXPECT_EQ(engine::translate_number(4, 1, stack), 5);
  EXPECT_EQ(engine::translate_number(2, 2, stack), 12) << "a figure joined to nothing keeps its own number";
  engine::POLYGON_HEADER item{};
  item.connection_number = 4;
  item.node_number = 4;
  engine::translate_item_numbers(&item, stack, nullptr, nullptr);
  EXPECT_EQ(int32_t(item.connection_number), 5);
  EXPECT_EQ(int32_t(item.node_number), 5);
  // The fixture's own resets cover the translation state and the rules, so the handles stored in
  // the driver are dropped here.
  engine::reset_run_driver();
}

// The translation a walk uses for the many items it reads under the same
// levels holds each level's ranges; it gives what the item-by-item
// translation gives, also after a map changes, a level takes other ranges,
// or the stack is deeper or shallower than before.
TEST_F(PlacementTest, ItemsReadUnderHeldLevelsTranslateAsEachAlone) {
  start_arrays();
  engine::loaded_rules.layers.resize(3);
  // Layer 2 becomes a label layer and layer 1 does not, so the comparison covers both ways of
  // settling the text kind.
  engine::loaded_rules.layers[2].net_label_kind = 1;
  engine::driver.program_kind = 1;
  int32_t maps[3];
  maps[0] = engine::number_maps.POLY_CONN = runtime::create_virtual_array("POLY_CONN", 8);
  maps[1] = engine::number_maps.NODE_CONN = runtime::create_virtual_array("NODE_CONN", 8);
  maps[2] = engine::number_maps.STAMP_CONN = runtime::create_virtual_array("STAMP_CONN", 8);
  // Per map: a child range of keys 1..120 with gaps (entries 0..59), then a
  // root range of keys far apart (entries 60..99).
  for (int m = 0; m < 3; ++m) {
    for (int32_t k = 0; k < 60; ++k) {
      // The keys run 2, 3, 5, 8, 9, 11 and so on, rising but with gaps. The m in the value makes
      // the three maps answer differently, so a lookup in the wrong map shows.
      const int32_t pair[2] = {2 * k + 1 + (k % 3 == 0 ? 1 : 0), 500 + 3 * k + m};
      runtime::add_item(maps[m], pair, "t");
    }
    for (int32_t k = 0; k < 40; ++k) {
      // The far-apart keys can still be hit from below: connection 91 is in a gap of the child's
      // range, becomes 3091 with the base of 3000, and the root maps it to 9003.
      const int32_t pair[2] = {100 + 997 * k, 9000 + k * (m + 1)};
      runtime::add_item(maps[m], pair, "t");
    }
  }
  engine::CELL_RECORDS root{}, middle{}, child{}, other{};
  root.cell_number = 0;
  for (int m = 0; m < 3; ++m) root.conn_maps[2 * m] = 60, root.conn_maps[2 * m + 1] = 40;
  middle.cell_number = 1;
  child.cell_number = 2;
  for (int m = 0; m < 3; ++m) child.conn_maps[2 * m] = 0, child.conn_maps[2 * m + 1] = 60;
  other.cell_number = 3;
  other.conn_maps[0] = 10, other.conn_maps[1] = 30, other.conn_maps[2] = 0, other.conn_maps[3] = 120;
  engine::subcell_stack stack;
  int compared = 0, wrong = 0;
  // Translates two copies of one item, one by each function, and compares the whole record, the
  // kind and the highest number. Only the first mismatch is reported, to keep the output short,
  // but all are counted.
  const auto compare_all = [&](const char* what) {
    for (int32_t c = 0; c < 130; c += 1)
      for (int32_t st : {0, 3, 61})
        for (int16_t layer : {1, 2}) {
          engine::POLYGON_HEADER a{};
          a.layer = layer;
          a.polygon_number = c + 1;
          a.connection_number = c;
          // The node number runs against the connection number, so the two lookups of an item
          // never use the same key.
          a.node_number = 129 - c;
          a.stamp_number = st;
          engine::POLYGON_HEADER b = a;
          int16_t ka = engine::CHIP_LOCAL_NODE, kb = ka;
          int32_t ha = 0, hb = 0;
          engine::translate_item_numbers(&a, stack, &ka, &ha);
          engine::translate_read_item_numbers(&b, stack, &kb, &hb);
          ++compared;
          if (std::memcmp(&a, &b, sizeof a) != 0 || ka != kb || ha != hb) {
            if (wrong++ == 0) ADD_FAILURE() << what << ": connection " << c << ", stamp " << st;
          }
        }
  };
  compare_all("no level");
  engine::push_cell(stack, root, 0, 0, "t");
  compare_all("the root");
  engine::push_cell(stack, middle, 3000, 1, "t");
  engine::push_cell(stack, child, 3000, 2, "t");
  compare_all("a child below a level without ranges");
  // Repeats the comparison with nothing changed, so the ranges held from the pass before can be
  // used again.
  compare_all("the same levels again");
  const int32_t changed[2] = {3, 4444};
  // Entry 1 held key 3 with value 503. The key stays, so the order of the range is kept, and an
  // outdated copy would show by still answering 503.
  runtime::set_item(maps[0], 1, changed, "t");
  compare_all("after a map changed");
  const int32_t added[2] = {130000, 1};
  // The new pair becomes entry 100, behind the root's entries 60 to 99, so the array grows while
  // the ranges in use stay as they are.
  runtime::add_item(maps[1], added, "t");
  compare_all("after a map grew");
  // A read walk looks at the maps once, as it begins: what changed between
  // two walks is seen by the second.
  {
    // The object marks the walk for as long as it lives, so the braces end one walk before the map
    // is written again and the next begins.
    const engine::ReadWalkMaps walk;
    compare_all("inside a read walk");
  }
  const int32_t rewritten[2] = {5, 7777};
  runtime::set_item(maps[0], 2, rewritten, "t");
  {
    const engine::ReadWalkMaps walk;
    compare_all("inside a read walk after a map changed");
  }
  engine::pop_cell(stack, child, "t");
  // The new level has the depth the child had but other ranges and another base, so ranges held by
  // depth alone would give wrong numbers.
  engine::push_cell(stack, other, 5000, 3, "t");
  compare_all("another child at the same depth");
  engine::pop_cell(stack, other, "t");
  compare_all("one level less");
  EXPECT_EQ(wrong, 0);
  // Guards the check above: with no comparison made, wrong would be 0 as well.
  EXPECT_GT(compared, 0);
  engine::driver.program_kind = 0;  // the other tests expect the checker's
}

// A map range searched over and over is read once into memory; what a later
// connection pass writes into the map, or adds to the range, is still seen.
TEST_F(PlacementTest, MapSearchesSeeEveryChangeOfTheMap) {
  start_arrays();
  const int32_t map = runtime::create_virtual_array("POLY_CONN", 8);
  // Keys 2, 4, ..., 200 map to key + 1000; odd keys are not in the map.
  for (int32_t k = 1; k <= 100; ++k) {
    const int32_t pair[2] = {2 * k, 2 * k + 1000};
    runtime::add_item(map, pair, "t");
  }
  const auto all_found = [&](int32_t count, int32_t shift) {
    // Several rounds over the same range give it the repeated searches after which it may be
    // answered from memory.
    for (int round = 0; round < 3; ++round)
      for (int32_t key = 0; key <= 2 * count + 3; ++key) {
        // Misses return -key, which cannot be mistaken for a mapped value. With count 50, key 102
        // is in the array but outside the range, so it must miss as well.
        const int32_t want = key % 2 == 0 && key >= 2 && key <= 2 * count ? key + 1000 + shift : -key;
        if (engine::map_number(key, -key, map, 0, count) != want) return false;
      }
    return true;
  };
  EXPECT_TRUE(all_found(100, 0));
  for (int32_t k = 0; k < 100; ++k) {
    // The keys stay and each value grows by 7, so an outdated copy of the range would give answers
    // 7 too low.
    const int32_t pair[2] = {2 * k + 2, 2 * k + 2 + 1007};
    runtime::set_item(map, k, pair, "t");
  }
  EXPECT_TRUE(all_found(100, 7)) << "values written after the range was read";
  EXPECT_TRUE(all_found(50, 7)) << "a shorter range of the same map";
  const int32_t more[2] = {202, 1202};
  runtime::add_item(map, more, "t");
  // The added pair is entry 100, so it is found when 101 entries are searched and missed when 100
  // are.
  EXPECT_EQ(engine::map_number(202, 0, map, 0, 101), 1202);
  EXPECT_EQ(engine::map_number(202, 0, map, 0, 100), 0) << "outside the range searched";
  // An empty range and, below, a map handle of 0 both give the caller's default.
  EXPECT_EQ(engine::map_number(4, -1, map, 0, 0), -1);
  EXPECT_EQ(engine::map_number(4, -1, 0, 0, 100), -1);
}

// Searched often, a range answers from memory as the halving of the array
// answers: the entry it meets first for a repeated key, nothing for a key it
// passes over in a range out of order, and the same for keys close together,
// spread apart and far apart.
TEST_F(PlacementTest, MapSearchesAnswerAsTheHalvingOfTheArray) {
  struct Case {
    const char* what;
    int32_t stride;       // keys k * stride, before the changes below
    int32_t repeat_from;  // pairs from here on repeat the key before them (0: none)
    bool swap_middle;     // the two middle pairs change places
  };
  const Case cases[] = {
      {"keys close together", 1, 0, false},
      {"keys far apart", 100000, 0, false},
      {"repeated keys", 1, 150, false},
      {"repeated keys far apart", 100000, 150, false},
      {"a range out of order", 1, 0, true},
      {"a sparse range out of order", 100000, 0, true},
      {"keys spread apart", 1000, 0, false},
      {"repeated keys spread apart", 1000, 150, false},
      {"a range spread apart out of order", 1000, 0, true},
  };
  start_arrays();
  for (const Case& c : cases) {
    // Drops the translation state left by the case before, so each case starts its searches afresh
    // on its own array.
    engine::reset_transl();
    const int32_t map = runtime::create_virtual_array("POLY_CONN", 8);
    const int32_t count = 200;
    std::vector<int32_t> pairs;
    for (int32_t k = 0; k < count; ++k) {
      int32_t key = (k + 1) * c.stride;
      // From entry 150 on, each odd entry repeats the key before it: at stride 1, entries 150 and
      // 151 both hold key 151. Their values 7000150 and 7000151 tell which of the two was met.
      if (c.repeat_from > 0 && k >= c.repeat_from && k % 2 == 1) key = pairs[size_t(k - 1) * 2];
      pairs.push_back(key);
      pairs.push_back(7000000 + k);
    }
    // Entries 99 and 100 change places, key and value together. At stride 1 the halving looks at
    // entry 99 first, finds 101 there, and goes left for key 100, which it then never meets, so
    // the expected answer is -1.
    if (c.swap_middle)
      for (int j = 0; j < 2; ++j) std::swap(pairs[size_t(count / 2 - 1) * 2 + j], pairs[size_t(count / 2) * 2 + j]);
    for (int32_t k = 0; k < count; ++k) runtime::add_item(map, &pairs[size_t(k) * 2], "t");
    // The reference search. How mid is rounded decides which of two equal keys is met first, so it
    // must stay in step with the engine's search.
    const auto halving = [&](int32_t key) {
      int32_t lo = 0, hi = count - 1;
      while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (pairs[size_t(mid) * 2] == key) return pairs[size_t(mid) * 2 + 1];
        if (pairs[size_t(mid) * 2] < key) lo = mid + 1;
        else hi = mid - 1;
      }
      return -1;
    };
    int wrong = 0;
    for (int round = 0; round < 4; ++round)
      for (int32_t k = 0; k < count; ++k)
        for (const int32_t key : {pairs[size_t(k) * 2], pairs[size_t(k) * 2] + 1, pairs[size_t(k) * 2] - 1})
          if (engine::map_number(key, -1, map, 0, count) != halving(key)) ++wrong;
    EXPECT_EQ(wrong, 0) << c.what;
    // Keys below and far above any in the map, the upper one being the largest int32_t, must miss.
    EXPECT_EQ(engine::map_number(-5, -1, map, 0, count), -1) << c.what;
    EXPECT_EQ(engine::map_number(2147483647, -1, map, 0, count), -1) << c.what;
  }
}

TEST_F(PlacementTest, TextKindsSeenFromAbove) {
  engine::loaded_rules.layers.resize(3);
  engine::loaded_rules.layers[2].net_label_kind = 1;
  engine::subcell_stack stack;
  engine::CELL_RECORDS root{};
  engine::push_cell(stack, root, 0, 0, "t");
  engine::POLYGON_HEADER item{};
  item.layer = 2;
  int16_t kind = engine::CHIP_LOCAL_NODE;
  // At depth 0 the label on layer 2 keeps its local kind; the same item two levels down becomes
  // CHIP_ID at the end of the test.
  engine::translate_item_numbers(&item, stack, &kind, nullptr);
  EXPECT_EQ(kind, engine::CHIP_LOCAL_NODE) << "a label layer at depth 0";
  item.layer = 1;
  kind = engine::NET_LIST_NODE;
  // Layer 1 is not a label layer, so its kind changes even at depth 0.
  engine::translate_item_numbers(&item, stack, &kind, nullptr);
  EXPECT_EQ(kind, engine::NET_LIST_ID);
  engine::push_cell(stack, root, 0, 1, "t");
  engine::push_cell(stack, root, 0, 1, "t");
  item.layer = 2;
  kind = engine::CHIP_LOCAL_NODE;
  engine::translate_item_numbers(&item, stack, &kind, nullptr);
  EXPECT_EQ(kind, engine::CHIP_ID);
}

TEST_F(PlacementTest, AllSubcellsOfACell) {
  start_arrays();
  // Cell 0 places cell 1 twice; cell 1 places cell 2 once; cell 2 is a device cell.
  engine::SUBCELL_INSTANCE a{}, b{}, c{};
  a.cell = 1, a.x = 100, a.orientation = 1, a.number_base = 10;
  b.cell = 1, b.x = 200, b.number_base = 20;
  c.cell = 2, c.x = 5, c.number_base = 3;
  // Four cells for three lists: cell 3 is made without subcells.
  make_cells(4, {{a, b}, {c}, {}});
  engine::CELL_RECORDS dev = engine::get_cell_record(2, "t");
  dev.device_cell_number = 1;
  engine::set_cell_record(dev, "t");
  // Each instance is followed by what its cell places, so the order is a, the c inside it, b, and
  // the c inside that. Item 1 is therefore a's c, with number base 10 + 3 = 13.
  int32_t all = engine::list_all_subcells(engine::get_cell_record(0, "t"), 0, translation{0, 0, 0}, 0, 1);
  ASSERT_EQ(runtime::number_of_items(all, "t"), 4);
  engine::SUBCELL_INSTANCE s;
  runtime::get_item(all, 1, &s, "t");
  EXPECT_EQ(int32_t(s.cell), 2);
  EXPECT_EQ(int32_t(s.x), 100);
  EXPECT_EQ(int32_t(s.y), 5) << "(5, 0) turned a quarter and placed at (100, 0)";
  EXPECT_EQ(int(s.orientation), 1);
  EXPECT_EQ(int32_t(s.number_base), 13);
  // The listing must leave the shared run_stack empty again, which is depth -1, or the next user
  // would start below the root.
  EXPECT_EQ(engine::run_stack.depth, -1);
  int32_t no_devices = engine::list_all_subcells(engine::get_cell_record(1, "t"), 0, translation{0, 0, 0}, 0, 0);
  EXPECT_EQ(runtime::number_of_items(no_devices, "t"), 1) << "the device cell is listed but not entered";
}

TEST_F(PlacementTest, ScalesFromTheTolerance) {
  struct Case {
    double tolerance;
    int32_t units, capacity;
  };
  // The capacity is 1073741823 divided by the units and rounded down: 67108863 at 16, 134217727 at
  // 8 and 268435455 at 4.
  const Case cases[] = {{0.0015, 16, 67108863}, {0.0035, 4, 268435455}, {0.0105, 4, 268435455}, {0.0025, 8, 134217727}};
  engine::input_pass.ticks_per_unit = 1000;
  for (const Case& c : cases) {
    int32_t units = 0, half = 0;
    double effective = 0, in = 0, out = 0;
    EXPECT_EQ(engine::compute_scales(c.tolerance, &units, &half, &effective, &in, &out), c.capacity) << c.tolerance;
    EXPECT_EQ(units, c.units) << c.tolerance;
    EXPECT_EQ(half * 2, units);
    // At 16 units the input scale is 1000 * 16 = 16000 and the output scale is its reciprocal.
    EXPECT_DOUBLE_EQ(in, 1000.0 * units);
    EXPECT_DOUBLE_EQ(out, 1 / in);
  }
  // Each result pointer may be null when only the capacity is wanted.
  EXPECT_EQ(engine::compute_scales(0.0015, nullptr, nullptr, nullptr, nullptr, nullptr), 67108863);
}

TEST_F(PlacementTest, DistancesTooBigForTheScaleStopTheRun) {
  start_arrays();
  // The largest value is 1073741823 / 1000, the 1.07374e+06 in the message: 1000 fits, 1e9 does
  // not.
  engine::input_pass.input_scale = 1000;
  engine::loaded_rules.ACTIONS = runtime::create_virtual_array("ACTIONS", int(sizeof(formats::rulefile::Action)));
  formats::rulefile::Action a{};
  a.opcode = 21;
  a.set_f64(52, 1000.0);
  runtime::add_item(engine::loaded_rules.ACTIONS, &a, "t");
  engine::checkdim();  // small values pass
  a.set_f64(52, 1e9);
  runtime::add_item(engine::loaded_rules.ACTIONS, &a, "t");
  std::string out = stops([] { engine::checkdim(); });
  EXPECT_TRUE(has(out, "In action:\n"));
  EXPECT_TRUE(has(out, "The value 1e+09 is too big -- maximum value = 1.07374e+06"));
  EXPECT_TRUE(has(out, "reprsenting"));
  EXPECT_TRUE(has(out, "internal scale finer than TAVO's"));
  clear_console();
  runtime::reset_runtime();
  // A new store and a new ACTIONS array are needed after the stop; in the old array the oversized
  // action would be met before the one with opcode 50.
  start_arrays();
  engine::loaded_rules.ACTIONS = runtime::create_virtual_array("ACTIONS", int(sizeof(formats::rulefile::Action)));
  a.opcode = 50;
  runtime::add_item(engine::loaded_rules.ACTIONS, &a, "t");
  EXPECT_TRUE(has(stops([] { engine::checkdim(); }), "internal error checkdim--3"));
}

TEST_F(PlacementTest, BoxRelations) {
  const int32_t b[4] = {0, 10, 10, 0};
  int32_t r[4];
  const int32_t same[4] = {0, 10, 10, 0};
  // Results are 2 for strictly inside, 1 for any other contact and 0 for apart; r receives the
  // common part in the box order low x, high x, high y, low y.
  EXPECT_EQ(engine::relate_boxes(same, b, r), 1) << "equal is not strictly inside";
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[2], 10);
  const int32_t inside[4] = {1, 9, 9, 1};
  EXPECT_EQ(engine::relate_boxes(inside, b, r), 2);
  EXPECT_EQ(r[1], 9);
  // The boxes share only the line x = 10. That counts as contact, and the common part has no
  // width, from 10 to 10.
  const int32_t edge[4] = {10, 20, 5, 0};
  EXPECT_EQ(engine::relate_boxes(edge, b, r), 1);
  EXPECT_EQ(r[0], 10);
  EXPECT_EQ(r[1], 10);
  const int32_t apart[4] = {11, 20, 5, 0};
  EXPECT_EQ(engine::relate_boxes(apart, b, r), 0);
  EXPECT_EQ(r[0], 2147483646) << "the empty box";
  // The common part is optional: with null only the relation is returned.
  EXPECT_EQ(engine::relate_boxes(inside, b, nullptr), 2);
  // The common part takes the larger of the low sides and the smaller of the high ones: x from
  // max(-5, 0) to min(5, 10), y from max(5, 0) to min(20, 10).
  const int32_t part[4] = {-5, 5, 20, 5};
  EXPECT_EQ(engine::relate_boxes(part, b, r), 1);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 5);
  EXPECT_EQ(r[2], 10);
  EXPECT_EQ(r[3], 5);
}

}  // namespace
