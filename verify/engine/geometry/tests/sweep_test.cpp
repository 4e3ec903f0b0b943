// The sweep steps over runs of settled vertical lines.  Whatever it steps
// over, it must write exactly what the full walk of every line writes: the
// same output lines and super vertices, byte for byte, for the merge and for
// every logical operation, on layouts where lines begin, end, touch, lie on
// one another, leave slices empty, form slivers within the tolerance, and
// where slanted lines come and go (the sweep walks every line while they
// are in the list).
#include "verify/engine/geometry/tests/kit/kit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/program.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/logicop.h"
#include "verify/runtime/runtime.h"

using namespace geokit;
using engine::FRACTURE_LINE;
using engine::SUPER_VERTEX;

namespace {

struct Output {
  std::vector<FRACTURE_LINE> lines;
  std::vector<SUPER_VERTEX> vertices;
  std::string stopped;  // console tail when the run stopped
};

template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The first record where two outputs differ, and its first differing byte.
template <class T>
std::string first_difference(const std::vector<T>& a, const std::vector<T>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&a[i]);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(&b[i]);
    for (size_t k = 0; k < sizeof(T); ++k)
      if (p[k] != q[k]) return "record " + std::to_string(i) + ", byte " + std::to_string(k);
  }
  return a.size() == b.size() ? "none" : "the record count";
}

class SweepTest : public GeometryTest {
 protected:
  void TearDown() override {
    if (HasFailure()) std::cerr << log().substr(0, 4000);
    GeometryTest::TearDown();
  }

  // op -1: the merge of a (b unused); else the logical operation op.
  // Both runs start from the same state: the line, vertex and polygon
  // numbers they give must match too.
  Output run(int op, const Rings& a, const Rings& b, int32_t tolerance, bool skipping) {
    reset_engine_modules();
    for (int c = 0; c <= 4; ++c) runtime::start_numbering(c, 1);
    engine::set_settled_skipping(skipping);
    engine::set_filter_tolerance(tolerance);
    engine::input_pass.smooth_tolerance = tolerance;
    Output o;
    int32_t la = make_line_array(a, 1, "FL_A");
    int32_t lb = make_line_array(b, 2, "FL_B");
    int32_t out = runtime::create_virtual_array("FL_OUT", engine::kFractureLineBytes);
    int32_t vertices = runtime::create_virtual_array("VERT_OUT", engine::kSuperVertexBytes);
    try {
      if (op < 0) {
        engine::filter_fracture_lines(la, vertices, 3, "sweep test");
        o.lines = read_lines(la);
      } else {
        if (op == 0 || op >= 4) engine::logical_operation(la, lb, out, vertices, 5, op, nullptr, "sweep test");
        else engine::logical_sweep(la, lb, out, vertices, 5, op, "sweep test");
        o.lines = read_lines(out);
      }
      o.vertices = read_vertices(vertices);
    } catch (const platform::ProgramExit&) {
      std::string c = console();
      o.stopped = c.substr(c.size() > 1500 ? c.size() - 1500 : 0);
    }
    for (int32_t arr : {la, lb, out, vertices}) runtime::release_virtual_array(arr, "sweep--1");
    engine::set_settled_skipping(true);
    return o;
  }

  // Runs op both ways and compares; returns the runs stepped over.
  int64_t same_both_ways(int op, const Rings& a, const Rings& b, int32_t tolerance, const std::string& what) {
    Output full = run(op, a, b, tolerance, false);
    Output fast = run(op, a, b, tolerance, true);
    int64_t runs = engine::settled_runs_skipped();
    EXPECT_EQ(fast.stopped, full.stopped) << what;
    EXPECT_TRUE(same_bytes(fast.lines, full.lines))
        << what << ": " << fast.lines.size() << " lines stepping over, " << full.lines.size()
        << " walking every line, first difference at " << first_difference(fast.lines, full.lines) << "\nA " << to_text(a) << "\nB " << to_text(b);
    EXPECT_TRUE(same_bytes(fast.vertices, full.vertices))
        << what << ": " << fast.vertices.size() << " vertices stepping over, " << full.vertices.size()
        << " walking every line, first difference at " << first_difference(fast.vertices, full.vertices) << "\nA " << to_text(a) << "\nB " << to_text(b);
    return runs;
  }

  // Merge and all fourteen operations.
  int64_t every_operation(const Rings& a, const Rings& b, int32_t tolerance, const std::string& what) {
    int64_t runs = same_both_ways(-1, a, b, tolerance, what + ", merge");
    for (int op = 0; op <= 13 && !HasFailure(); ++op)
      runs += same_both_ways(op, a, b, tolerance, what + ", op " + std::to_string(op));
    return runs;
  }
};

// Tall columns with rows of small figures between them: the columns settle
// and are stepped over while the rows begin and end.
Rings columns_and_rows(int columns, int rows) {
  Rings r;
  for (int c = 0; c < columns; ++c) r.push_back(rect(c * 40, 0, c * 40 + 10, rows * 20));
  for (int y = 0; y < rows; ++y)
    for (int c = 0; c + 1 < columns; c += 2) r.push_back(rect(c * 40 + 14, y * 20 + 4, c * 40 + 30, y * 20 + 12));
  return r;
}

TEST_F(SweepTest, FixedLayoutsWriteWhatTheFullWalkWrites) {
  struct Case {
    const char* what;
    Rings a, b;
    int32_t tolerance;
  };
  Rings columns = columns_and_rows(8, 12);
  Rings stack, side_by_side, gaps, nested, slivers;
  for (int i = 0; i < 10; ++i) {
    // Rectangles stacked so that each begins where the one above ends.
    stack.push_back(rect(0, i * 10, 30 + (i % 3) * 10, i * 10 + 10));
    stack.push_back(rect(200, i * 10, 230, i * 10 + 10));
    // Rectangles side by side sharing their vertical edges.
    side_by_side.push_back(rect(i * 10, 0, i * 10 + 10, 50 + (i % 4) * 10));
    // Figures far apart in y: slices with nothing in them.
    gaps.push_back(rect(i * 7, i * 100, i * 7 + 40, i * 100 + 30));
    // Figures inside figures: counts above one.
    nested.push_back(rect(i * 4, i * 4, 200 - i * 4, 200 - i * 4));
    // Edges one or two units apart: slivers within the tolerance.
    slivers.push_back(rect(i * 21, 0, i * 21 + 20 + (i % 3), 40 + i * 5));
  }
  Rings mixed = columns;
  mixed.push_back({{100, 120}, {140, 80}, {100, 80}});           // 45 degrees
  mixed.push_back({{170, 200}, {230, 150}, {150, 130}});         // any angle
  Rings holes = {rect(0, 0, 300, 240), reversed(rect(20, 20, 60, 200)), reversed(rect(100, 40, 140, 60))};
  const Case cases[] = {
      {"columns and rows", columns, columns_and_rows(5, 9), 0},
      {"stacked rectangles", stack, side_by_side, 0},
      {"shared vertical edges", side_by_side, stack, 0},
      {"empty slices", gaps, columns, 0},
      {"nested figures", nested, columns, 0},
      {"holes", holes, columns, 0},
      {"slivers", slivers, columns, 2},
      {"slanted lines among columns", mixed, columns_and_rows(4, 6), 4},
  };
  int64_t runs = 0;
  for (const Case& c : cases) {
    runs += every_operation(c.a, c.b, c.tolerance, c.what);
    if (HasFailure()) break;
  }
  EXPECT_GT(runs, 0) << "no run of lines was stepped over";
}

// Random rectilinear layouts on a coarse grid (edges meet and lie on one
// another often), some with a slanted figure in the middle, some with a
// tolerance.
TEST_F(SweepTest, RandomLayoutsWriteWhatTheFullWalkWrites) {
  const char* seed = std::getenv("GEOMETRY_PROPERTY_SEED");
  const char* more = std::getenv("GEOMETRY_PROPERTY_ROUNDS");
  std::mt19937 rng(17 + (seed ? unsigned(std::atoi(seed)) : 0u));
  const int rounds = 24 * std::max(1, more ? std::atoi(more) : 1);
  int64_t runs = 0;
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    Rings a, b;
    int n = 20 + int(rng() % 40);
    for (int i = 0; i < n; ++i) {
      Ring r = rng() % 4 ? random_rect(rng, 60, 14) : random_manhattan(rng, 16);
      a.push_back(scaled(r, 4));
    }
    for (int i = 0; i < n / 2; ++i) b.push_back(scaled(random_rect(rng, 60, 20), 4));
    if (round % 3 == 2) {
      a.push_back(scaled(random_octilinear(rng, 14), 8));
      b.push_back(scaled(random_any_angle(rng, 12), 16));
    }
    int32_t tolerance = round % 4 == 3 || round % 3 == 2 ? 4 : 0;
    runs += every_operation(a, b, tolerance, "random layout #" + std::to_string(round));
  }
  EXPECT_GT(runs, 0) << "no run of lines was stepped over";
}

}  // namespace
