// Property tests: the merge and all fourteen logical operations on random
// Manhattan, 45-degree and any-angle integer polygons agree with the raster
// oracle, and every output ring is clean.
//
// Manhattan and 45-degree figures (scaled by two, so that 45-degree lines
// cross on integer points) must come out exactly.  Any-angle figures cross at
// fractions; the sweep bends lines to integer points there, so samples near
// an input edge are left out (scale four, as the engine's internal grid).
#include "verify/engine/geometry/tests/kit/kit.h"

#include <cstdlib>
#include <exception>
#include <iostream>

#include "platform/program.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/logicop.h"
#include "verify/runtime/runtime.h"

using namespace geokit;
using engine::FRACTURE_LINE;

namespace {

enum class Kind { kManhattan, kOctilinear, kAnyAngle };

struct Sample {
  Rings a, b;
};

class PropertyTest : public GeometryTest {
 protected:
  void TearDown() override {
    if (HasFailure()) std::cerr << log().substr(0, 4000);
    GeometryTest::TearDown();
  }

  Rings figures(std::mt19937& rng, Kind kind, int count) {
    Rings r;
    for (int i = 0; i < count; ++i) {
      switch (kind) {
        case Kind::kManhattan:
          r.push_back(rng() % 2 ? random_rect(rng, 24, 10) : random_manhattan(rng, 12));
          break;
        case Kind::kOctilinear:
          r.push_back(scaled(random_octilinear(rng, 14), 2));
          break;
        case Kind::kAnyAngle:
          r.push_back(scaled(random_any_angle(rng, 12), 4));
          break;
      }
    }
    return r;
  }

  static double slack(Kind kind) { return kind == Kind::kAnyAngle ? 4.0 : 0.0; }
  // Any-angle figures run as the engine runs them: on a grid of four
  // internal units with a tolerance of one grid step, so that the bends made
  // at crossings stay inside the tolerance.
  static void set_tolerance(Kind kind) {
    int32_t t = kind == Kind::kAnyAngle ? 4 : 0;
    engine::set_filter_tolerance(t);
    engine::input_pass.smooth_tolerance = t;  // the border lines keep 5 tolerances away
  }

  // Compares the output lines and rings with f over the samples of the box.
  void compare(const char* what, const std::function<bool(int64_t, int64_t)>& expected,
               const Rings& inputs, const std::vector<FRACTURE_LINE>& lines, const Rings& rings,
               const Box& box, double near) {
    int bad = 0;
    for (int64_t y = box.bottom; y < box.top && bad < 3; ++y)
      for (int64_t x = box.left; x < box.right && bad < 3; ++x) {
        if (near > 0 && distance_to_edges(inputs, x, y) < near) continue;
        int want = expected(x, y) ? 1 : 0;
        int from_lines = winding_of_lines(lines, x, y);
        int from_rings = winding_of_rings(rings, x, y);
        if (from_lines != want || from_rings != want) {
          ADD_FAILURE() << what << ": at (" << x << "," << y << ") want " << want << ", lines give "
                        << from_lines << ", rings give " << from_rings << "\ninput " << to_text(inputs)
                        << "\nrings " << to_text(rings);
          ++bad;
        }
      }
  }

  // Runs f; a stop of the run is a failure that names the case.
  void guarded(const std::string& what, const std::string& inputs, const std::function<void()>& f) {
    try {
      f();
    } catch (const platform::ProgramExit&) {
      std::string c = console();
      ADD_FAILURE() << what << " stopped the run\n" << inputs << "\n" << c.substr(c.size() > 2000 ? c.size() - 2000 : 0);
    }
  }

  void run_merge(const Rings& input, Kind kind, const std::string& what) {
    guarded(what, "input " + to_text(input), [&] { merge_case(input, kind, what); });
  }
  void run_operation(int op, const Rings& a, const Rings& b, Kind kind, const std::string& what) {
    guarded(what, "A " + to_text(a) + "\nB " + to_text(b), [&] { operation_case(op, a, b, kind, what); });
  }

  void merge_case(const Rings& input, Kind kind, const std::string& what) {
    set_tolerance(kind);
    int32_t lines = make_line_array(input, 3);
    int32_t vertices = runtime::create_virtual_array("VERT_TEST", engine::kSuperVertexBytes);
    engine::filter_fracture_lines(lines, vertices, 3, what.c_str());
    std::string error;
    Rings rings = rings_from_super_vertices(read_vertices(vertices), &error);
    EXPECT_EQ(error, "") << what;
    EXPECT_EQ(check_rings(rings), "") << what << "\ninput " << to_text(input) << "\nrings "
                                      << to_text(rings);
    auto out = read_lines(lines);
    compare(
        what.c_str(), [&](int64_t x, int64_t y) { return winding_of_rings(input, x, y) != 0; }, input,
        out, rings, box_of(input, 1), slack(kind));
    runtime::release_virtual_array(lines, "pt--1");
    runtime::release_virtual_array(vertices, "pt--2");
  }

  void operation_case(int op, const Rings& a, const Rings& b, Kind kind, const std::string& what) {
    set_tolerance(kind);
    int32_t la = make_line_array(a, 1, "FL_A");
    int32_t lb = make_line_array(b, 2, "FL_B");
    int32_t out = runtime::create_virtual_array("FL_OUT", engine::kFractureLineBytes);
    int32_t vertices = runtime::create_virtual_array("VERT_OUT", engine::kSuperVertexBytes);
    if (op == 0 || op >= 4) engine::logical_operation(la, lb, out, vertices, 5, op, nullptr, what.c_str());
    else engine::logical_sweep(la, lb, out, vertices, 5, op, what.c_str());
    std::string error;
    Rings rings = rings_from_super_vertices(read_vertices(vertices), &error);
    EXPECT_EQ(error, "") << what;
    auto lines = read_lines(out);
    for (const FRACTURE_LINE& l : lines) EXPECT_EQ(+l.layer, 5) << what;
    const engine::BooleanRow& row = engine::boolean_row(op);
    Rings both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(check_rings(rings), "") << what << "\nA " << to_text(a) << "\nB " << to_text(b)
                                      << "\nrings " << to_text(rings);
    compare(
        what.c_str(),
        [&](int64_t x, int64_t y) {
          int in_a = winding_of_rings(a, x, y) != 0, in_b = winding_of_rings(b, x, y) != 0;
          return row.f[in_a * 2 + in_b] == 1;
        },
        both, lines, rings, box_of(both, 1), slack(kind));
    for (int32_t arr : {la, lb, out, vertices}) runtime::release_virtual_array(arr, "pt--3");
  }
};

// More rounds for a local stress run: GEOMETRY_PROPERTY_ROUNDS=n multiplies
// the counts (CI runs the fixed small set).
int rounds(int base) {
  const char* v = std::getenv("GEOMETRY_PROPERTY_ROUNDS");
  int m = v ? std::atoi(v) : 1;
  return base * (m > 0 ? m : 1);
}

unsigned seed_base() {
  const char* v = std::getenv("GEOMETRY_PROPERTY_SEED");
  return v ? unsigned(std::atoi(v)) : 0u;
}

const char* kind_name(Kind k) {
  return k == Kind::kManhattan ? "manhattan" : k == Kind::kOctilinear ? "45-degree" : "any-angle";
}

TEST_F(PropertyTest, MergeAgreesWithTheOracle) {
  for (Kind kind : {Kind::kManhattan, Kind::kOctilinear, Kind::kAnyAngle}) {
    std::mt19937 rng(seed_base() + 1000 + int(kind));
    for (int round = 0; round < rounds(60) && !HasFailure(); ++round) {
      Rings input = figures(rng, kind, 1 + int(rng() % 6));
      run_merge(input, kind, std::string("merge ") + kind_name(kind) + " #" + std::to_string(round));
    }
  }
}

TEST_F(PropertyTest, EveryOperationAgreesWithTheOracle) {
  for (Kind kind : {Kind::kManhattan, Kind::kOctilinear, Kind::kAnyAngle}) {
    std::mt19937 rng(seed_base() + 2000 + int(kind));
    for (int round = 0; round < rounds(12) && !HasFailure(); ++round) {
      Rings a = figures(rng, kind, 1 + int(rng() % 4));
      Rings b = figures(rng, kind, 1 + int(rng() % 4));
      for (int op = 0; op <= 13 && !HasFailure(); ++op)
        run_operation(op, a, b, kind,
                      std::string("op ") + std::to_string(op) + " " + kind_name(kind) + " #" +
                          std::to_string(round));
    }
  }
}

// Cases found by larger random runs, cut down to the fewest figures that
// still showed the fault (any-angle, tolerance one grid step).
TEST_F(PropertyTest, ReducedAnyAngleMergeAgreesWithTheOracle) {
  // The shallow edge from (0,0) crosses three steeper edges just below one
  // another.  When a bend left the unmoved line a fraction of a unit off the
  // meeting point, the two crossed again just below it, and each following
  // slice moved the shallow line a unit further along the other, until its
  // lower part lay on y = 0 and (27..29, 0) came out inside.
  run_merge({{{32, 28}, {36, 4}, {20, 16}},
             {{0, 48}, {48, 8}, {0, 0}},
             {{48, 16}, {36, 0}, {24, 20}},
             {{12, 16}, {48, 0}, {0, 16}}},
            Kind::kAnyAngle, "merge of four triangles");
  // Crossings that round to a slice top meet there.  A line that begins at
  // that top and is moved along it must be met again as a new line: left in
  // its place it went before a line that passes the new point a fraction to
  // the right, and the gap between the fan at (20,0) and the edge to (36,0)
  // was filled (or the events of the slice came out of order).
  run_merge({{{12, 28}, {44, 20}, {32, 20}, {12, 24}},
             {{40, 28}, {44, 32}, {20, 0}},
             {{24, 36}, {32, 16}, {12, 24}},
             {{16, 28}, {44, 28}, {36, 0}, {12, 12}},
             {{48, 48}, {20, 0}, {8, 24}}},
            Kind::kAnyAngle, "merge of a fan and a shallow edge");
  run_merge({{{48, 12}, {12, 16}, {8, 28}},
             {{44, 48}, {44, 40}, {32, 0}},
             {{44, 36}, {32, 8}, {16, 48}},
             {{36, 0}, {12, 20}, {4, 40}}},
            Kind::kAnyAngle, "merge of four figures");
}

// Shallow edges that meet a fan of steeper ones just below a slice top.
// Bent a row lower, each crossing moved the shallow edge along the steeper
// one by its whole run over that row, and from there it met the next edge
// of the fan just below the new top again, so it was dragged down the fan
// one row per edge:
//  - NOT B: B's edge from (8,28) to (48,0) was dragged along the edges near
//    (10,25) until it passed (9,21), and (14,18), (15,17) came out outside;
//  - A XNOR B: B's edge from (0,12) to (48,0) was dragged down to (6,5), and
//    (12,4), (13,4) came out outside.
TEST_F(PropertyTest, ReducedAnyAngleOperationsAgreeWithTheOracle) {
  run_operation(2, {{{12, 48}, {32, 40}, {0, 16}}, {{20, 48}, {12, 24}, {8, 20}}},
                {{{12, 40}, {48, 0}, {8, 28}}, {{32, 48}, {20, 32}, {8, 24}}}, Kind::kAnyAngle,
                "NOT B of four triangles");
  run_operation(12, {{{12, 36}, {44, 36}, {0, 0}}, {{12, 24}, {36, 36}, {0, 4}}},
                {{{0, 12}, {12, 28}, {28, 36}, {0, 8}}, {{4, 32}, {12, 44}, {0, 0}},
                 {{32, 44}, {48, 0}, {0, 12}}},
                Kind::kAnyAngle, "A XNOR B of five figures");
  run_operation(4, {{{48, 36}, {32, 0}, {8, 40}}},
                {{{32, 36}, {48, 32}, {24, 12}, {0, 32}}, {{28, 24}, {36, 16}, {0, 48}},
                 {{28, 48}, {44, 8}, {0, 12}}},
                Kind::kAnyAngle, "operation 4 of four figures");
}

}  // namespace
