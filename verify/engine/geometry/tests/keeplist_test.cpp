// The line lists of the sweep: reading up to three sorted arrays slice top by
// slice top, the order of lines that begin at one height, the pool of slice
// lines and what happens when it runs out.
#include "verify/engine/geometry/tests/kit/kit.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <utility>

#include "verify/engine/framework/panels.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/keeplist.h"
#include "verify/engine/geometry/logicop.h"
#include "verify/runtime/runtime.h"

using namespace geokit;
using engine::FRACTURE_LINE;
using engine::SliceLine;

namespace {

class KeepListTest : public GeometryTest {
 protected:
  void TearDown() override {
    engine::free_line_lists();
    GeometryTest::TearDown();
  }
  static FRACTURE_LINE line(int16_t layer, int32_t xt, int32_t yt, int32_t xb, int32_t yb, int32_t side) {
    return make_line(xt, yt, xb, yb, side, layer);
  }
  // The new-lines list as (input, x top, side) triples.
  static std::vector<std::array<int, 3>> new_lines() {
    std::vector<std::array<int, 3>> out;
    for (SliceLine* p = engine::cold(engine::new_lines_head()).next_new; p != engine::new_lines_tail();
         p = engine::cold(p).next_new)
      out.push_back({p->input, p->x_top, p->side});
    return out;
  }
};

TEST_F(KeepListTest, EmptyListsGiveLayerZeroAndNoLines) {
  int32_t empty = runtime::create_virtual_array("FL_EMPTY", engine::kFractureLineBytes);
  int32_t layer = 99;
  engine::init_one_line_list(empty, 0, 5000, 1, &layer);
  EXPECT_EQ(layer, 0);
  EXPECT_EQ(engine::next_slice_top(), engine::kNoLine);
  SliceLine* head = nullptr;
  EXPECT_EQ(engine::take_new_lines(0, &head), 0);
  EXPECT_TRUE(engine::active_list_empty());
  EXPECT_EQ(engine::slice_lines_in_use(), 0);
}

TEST_F(KeepListTest, LinesBeginningAtOneHeightMergeByXSlopeAndSign) {
  // List 1 (sign +1) and list 2 (sign -1), as A AND NOT B reads them.
  int32_t a = make_line_array(std::vector<FRACTURE_LINE>{line(1, 0, 10, 0, 0, 1), line(1, 5, 10, 9, 0, -1),
                                                         line(1, 3, 4, 3, 0, 1)},
                              "FL_A");
  int32_t b = make_line_array(std::vector<FRACTURE_LINE>{line(2, 0, 10, 0, 0, 1), line(2, 5, 10, 5, 0, -1),
                                                         line(2, 2, 10, 2, 0, 1)},
                              "FL_B");
  int32_t la = 0, lb = 0;
  engine::init_two_line_lists(a, b, 0, 5000, 1, -1, &la, &lb);
  EXPECT_EQ(la, 1);
  EXPECT_EQ(lb, 2);
  EXPECT_EQ(engine::next_slice_top(), 10);
  SliceLine* head = nullptr;
  ASSERT_EQ(engine::take_new_lines(10, &head), 1);
  // x 0: A's +1 (its side is its list's sign) before B's +1 (not B's sign);
  // x 2: B; x 5: B's vertical before A's line that leans right.
  std::vector<std::array<int, 3>> want = {{0, 0, 1}, {1, 0, 1}, {1, 2, 1}, {1, 5, -1}, {0, 5, -1}};
  EXPECT_EQ(new_lines(), want);
  EXPECT_EQ(engine::next_slice_top(), 4) << "the next unread line";
  EXPECT_EQ(engine::slice_lines_in_use(), 5);
}

TEST_F(KeepListTest, ABadListNumberStopsTheRun) {
  EXPECT_NE(stops([] { engine::line_list_array(4); }).find("Internal error keeplist--10"), std::string::npos);
}

TEST_F(KeepListTest, ASliceTooWideForThePoolGoesToThePanelFailureHook) {
  // Leave the heap so little room that the pool's table holds few lines.
  runtime::must_malloc("ballast", 1, runtime::heap_bytes_free() - 40000, 0);
  std::vector<FRACTURE_LINE> lines;
  for (int i = 0; i < 200; ++i) lines.push_back(line(3, 10 * i, 100, 10 * i, 0, i % 2 ? -1 : 1));
  int32_t array = make_line_array(lines, "FL_WIDE");
  engine::panel.in_panel = 1;
  try {
    engine::filter_fracture_lines(array, 0, 3, "wide");
    ADD_FAILURE() << "no panel failure";
  } catch (const engine::PanelFailure& f) {
    EXPECT_EQ(f.code, 1);
    EXPECT_EQ(engine::panel.failure_text, "Too many lines in a horizontal slice.");
  }
  engine::free_line_lists();
  // Outside a panel there is no recovery: the run stops.
  engine::panel.in_panel = 0;
  std::string out = stops([&] { engine::filter_fracture_lines(array, 0, 3, "wide"); });
  EXPECT_NE(out.find("Not enough memory to run."), std::string::npos);
  EXPECT_NE(out.find("Early failure 1, Too many lines in a horizontal slice."), std::string::npos);
}

TEST_F(KeepListTest, AScanNeedingManyMoreLinesThanItsInputTakesFewHeapAllocations) {
  // Four input lines make a first batch of six records; a scan of crossings
  // and cut pieces can need thousands.  The heap holds only so many
  // allocations, so the batches must not dwindle to one record each.
  std::vector<FRACTURE_LINE> lines;
  for (int i = 0; i < 4; ++i) lines.push_back(line(3, 10 * i, 100, 10 * i, 0, i % 2 ? -1 : 1));
  int32_t array = make_line_array(lines, "FL_FEW");
  for (int round = 0; round < 2; ++round) {
    int32_t layer = 0;
    engine::init_one_line_list(array, 0, 5000, 1, &layer);
    std::vector<SliceLine*> taken;
    for (int i = 0; i < 5000; ++i) taken.push_back(engine::new_slice_line());
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(std::adjacent_find(taken.begin(), taken.end()), taken.end()) << "every record once";
    engine::free_line_lists();
  }
}

TEST_F(KeepListTest, ResortOrdersByPositionThenSlope) {
  // Three lines that begin at one point and cross below it.
  int32_t a = make_line_array(std::vector<FRACTURE_LINE>{line(1, 0, 10, 10, 0, 1), line(1, 10, 10, 0, 0, -1),
                                                         line(1, 5, 10, 5, 0, 1)},
                              "FL_X");
  int32_t la = 0;
  engine::init_one_line_list(a, 0, 5000, 1, &la);
  SliceLine* head = nullptr;
  engine::take_new_lines(10, &head);
  for (SliceLine* p = engine::cold(head).next_new; p != engine::new_lines_tail();) {
    SliceLine* next = engine::cold(p).next_new;
    engine::pop_new_line(p);
    engine::insert_active_before(p, engine::active_tail());
    p = next;
  }
  EXPECT_EQ(engine::resort_active_lines(engine::active_head(), 10), 0) << "already in order at the top";
  EXPECT_EQ(engine::resort_active_lines(engine::active_head(), 5), 1) << "all at 5: by slope below";
  std::vector<int> tops;
  for (SliceLine* p = engine::active_head()->next_active; p != engine::active_tail(); p = p->next_active)
    tops.push_back(p->x_top);
  EXPECT_EQ(tops, (std::vector<int>{10, 5, 0}));
  EXPECT_EQ(engine::resort_active_lines(engine::active_head(), 2), 0) << "the same order below the crossing";
  std::vector<int> xs;
  for (SliceLine* p = engine::active_head()->next_active; p != engine::active_tail(); p = p->next_active)
    xs.push_back(p->x_cur);
  EXPECT_EQ(xs, (std::vector<int>{2, 5, 8}));
}

TEST_F(KeepListTest, TheIndexOfVerticalLinesFindsTheFirstLineAtOrAfterEachX) {
  // Vertical lines beginning at four heights: runs of one x, lines among
  // them, lines far left and right of them, then more lines than the first layout
  // of the index has room for.  After each change the index must name the
  // line a walk along the list finds.
  std::vector<FRACTURE_LINE> lines;
  for (int x : {10, 10, 10, 20, 30, 30, 400, 410}) lines.push_back(line(1, x, 100, x, 0, 1));
  for (int x : {5, 15, 19, 30, 405, 420}) lines.push_back(line(1, x, 75, x, 0, 1));
  for (int x : {-5000, 15, 30, 100000, 100000, 405}) lines.push_back(line(1, x, 50, x, 0, 1));
  for (int i = 0; i < 300; ++i) lines.push_back(line(1, 3 * i, 25, 3 * i, 0, 1));
  int32_t array = make_line_array(lines, "FL_V");
  int32_t la = 0;
  engine::init_one_line_list(array, 0, 5000, 1, &la);
  auto take = [](int32_t y) {
    SliceLine* head = nullptr;
    ASSERT_GT(engine::take_new_lines(y, &head), 0);
    for (SliceLine* p = engine::cold(head).next_new; p != engine::new_lines_tail();) {
      SliceLine* next = engine::cold(p).next_new;
      engine::pop_new_line(p);
      SliceLine* at = engine::active_head()->next_active;
      while (at != engine::active_tail() && at->x_cur <= p->x_cur) at = at->next_active;
      engine::insert_active_before(p, at);
      p = next;
    }
  };
  std::vector<int32_t> probes = {-2147483647, -6000, -5000, -4999, 99999, 100000, 100001, 2147483646};
  for (int x = -12; x <= 920; ++x) probes.push_back(x);
  auto check = [&](const char* when) {
    for (int32_t x : probes) {
      SliceLine* p = engine::active_head()->next_active;
      while (p != engine::active_tail() && p->x_cur < x) p = p->next_active;
      ASSERT_EQ(engine::first_active_at_or_after(x), p) << when << ", x " << x;
    }
  };
  take(100);
  engine::start_vertical_index();
  check("first lines");
  // Take out the first line of the run at 10, then the run's others and the
  // line at 400.
  for (int x : {10, 10, 400}) {
    SliceLine* p = engine::first_active_at_or_after(x);
    engine::remove_from_active(p);
    check("a line taken out");
  }
  take(75);
  check("lines among the first ones");
  take(50);
  check("lines beyond both sides");
  take(25);
  check("many more lines");
  engine::stop_vertical_index();
  engine::start_vertical_index();
  check("the index started again");
  engine::stop_vertical_index();
}

TEST_F(KeepListTest, TheIndexOfVerticalLinesGivesTheLowerEndsFromTheHighestDown) {
  // Lines in x order whose lower ends repeat along the row and between rows;
  // lines taken out no longer count, and ends at or above a height are
  // taken once.
  std::vector<FRACTURE_LINE> lines;
  const int bottoms[] = {30, 30, 10, 10, 10, 20, 5, 5, 30, 10};
  for (int i = 0; i < 10; ++i) lines.push_back(line(1, 10 * i, 100, 10 * i, bottoms[i], 1));
  int32_t array = make_line_array(lines, "FL_B");
  int32_t la = 0;
  engine::init_one_line_list(array, 0, 5000, 1, &la);
  SliceLine* head = nullptr;
  ASSERT_EQ(engine::take_new_lines(100, &head), 1);
  for (SliceLine* p = engine::cold(head).next_new; p != engine::new_lines_tail();) {
    SliceLine* next = engine::cold(p).next_new;
    engine::pop_new_line(p);
    engine::insert_active_before(p, engine::active_tail());
    p = next;
  }
  engine::start_vertical_index();
  auto line_at = [](int32_t x) { return engine::first_active_at_or_after(x); };
  auto ending = [](int32_t y) {
    std::vector<int32_t> xs;
    engine::take_ending_and_removed_x(y, &xs);
    std::sort(xs.begin(), xs.end());
    return xs;
  };
  EXPECT_EQ(engine::highest_active_bottom_below(100), 30);
  EXPECT_EQ(engine::highest_active_bottom_below(30), 20) << "ends at the height itself are not below it";
  engine::remove_from_active(line_at(50));
  EXPECT_EQ(ending(100), (std::vector<int32_t>{50})) << "only the line taken out";
  EXPECT_EQ(engine::highest_active_bottom_below(100), 10) << "the ends at 30 went with the last search";
  for (int x : {20, 30, 40}) engine::remove_from_active(line_at(x));
  EXPECT_EQ(ending(11), (std::vector<int32_t>{20, 30, 40}));
  EXPECT_EQ(engine::highest_active_bottom_below(100), 10) << "the line at 90 still ends at 10";
  EXPECT_EQ(ending(10), (std::vector<int32_t>{90}));
  EXPECT_EQ(engine::highest_active_bottom_below(100), 5);
  engine::remove_from_active(line_at(60));
  EXPECT_EQ(engine::highest_active_bottom_below(100), 5);
  engine::remove_from_active(line_at(70));
  EXPECT_EQ(engine::highest_active_bottom_below(100), engine::kNoLine);
  engine::stop_vertical_index();
}

TEST(SortXRunsTest, ListsOfRunsInOrderSortAsAPlainSort) {
  // Lists made of runs in order (even and odd counts of runs, runs of one,
  // equal values across runs, too many runs for merging), each sorted as
  // std::sort sorts it; the room left by an earlier list does not matter.
  const std::vector<std::vector<int32_t>> cases = {
      {},
      {7},
      {1, 2, 3, 4},
      {5, 5, 5, 5},
      {3, 1},
      {10, 20, 30, 5, 15, 25},
      {10, 20, 30, 5, 15, 25, 1, 40},
      {4, 9, 9, 2, 9, 9, 3, 9, 0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9},
      {100, 200, 300, 400, 500, 600, 700, 800, 900, 50, 150, 250, 350, 450, 550, 650, 750, 850, 950},
      {-5, 0, 5, -2147483647 - 1, 2147483647, -7, -6, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
  };
  std::vector<int32_t> room = {99, 98, 97};
  for (const auto& c : cases) {
    std::vector<int32_t> got = c, want = c;
    std::sort(want.begin(), want.end());
    engine::sort_x_runs(&got, &room);
    EXPECT_EQ(got, want) << "list of " << c.size();
  }
  // Runs of every count up to past the merging limit, of different lengths.
  for (int runs = 1; runs <= 70; ++runs) {
    std::vector<int32_t> got;
    for (int r = 0; r < runs; ++r)
      for (int i = 0; i < 8 + (r * 7) % 13; ++i) got.push_back((r * 37) % 101 + i * (1 + r % 3));
    std::vector<int32_t> want = got;
    std::sort(want.begin(), want.end());
    engine::sort_x_runs(&got, &room);
    EXPECT_EQ(got, want) << runs << " runs";
  }
  // Long lists of many short runs, sorted by their bytes: places of both
  // signs and the extremes, places that share their high bytes (passes
  // left out), one byte that differs only in the sign, and all alike.
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  const std::vector<std::pair<const char*, std::function<int32_t(size_t)>>> longs = {
      {"both signs", [&](size_t) { return int32_t(next() * 257u); }},
      {"extremes", [&](size_t i) { return i % 3 == 0 ? INT32_MIN : i % 3 == 1 ? INT32_MAX : int32_t(next()) - (1 << 23); }},
      {"low bytes only", [&](size_t) { return int32_t(1000 + next() % 200); }},
      {"negative, low bytes", [&](size_t) { return -int32_t(next() % 300); }},
      {"sign alone", [&](size_t i) { return i % 2 ? int32_t(5) : int32_t(5) - INT32_MAX - 1; }},
      {"all alike", [&](size_t) { return int32_t(-77); }},
  };
  for (const auto& [name, value] : longs)
    for (size_t n : {size_t(511), size_t(512), size_t(3000)}) {
      std::vector<int32_t> got(n);
      for (size_t i = 0; i < n; ++i) got[i] = value(i);
      std::vector<int32_t> want = got;
      std::sort(want.begin(), want.end());
      engine::sort_x_runs(&got, &room);
      EXPECT_EQ(got, want) << name << ", " << n << " places";
    }
}

}  // namespace
