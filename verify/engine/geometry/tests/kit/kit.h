// The geometry test kit: what the engine's geometry tests share.
//  - a fixture that starts the runtime (heap, virtual arrays) and puts every
//    engine module back in its starting state;
//  - integer polygon point lists to fracture-line arrays (figures.h, which
//    the benchmarks use too);
//  - fracture lines, super vertices or polygon instances back to a canonical
//    polygon list (rotation and order normalised);
//  - a raster oracle that decides membership at half-integer sample points;
//  - an invariant checker for vertex rings.
// Later engine tests add to it; keep it free of any one test's needs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "verify/runtime/tests/support.h"
#include "verify/engine/framework/instances.h"
#include "verify/engine/geometry/records.h"
#include "verify/engine/geometry/tests/kit/figures.h"

namespace geokit {

// ---- Environment ---------------------------------------------------------------------------------

// The runtime test fixture (fresh working directory, console captured,
// close-up calls counted) with a heap and a virtual-array store, and every
// engine module reset before and after each test.
class GeometryTest : public rt_test::RuntimeTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs f, which must stop the run; returns the captured console text.
  std::string stops(const std::function<void()>& f);
  std::string log() const;  // the run log written so far
};

// Puts every engine module (framework state and geometry core) back in its
// starting state.
void reset_engine_modules();

// ---- Fracture-line arrays -----------------------------------------------------------------------

// A sorted fracture-line array of the rings.
int32_t make_line_array(const Rings& rings, int16_t layer, const char* name = "FL_TEST");
int32_t make_line_array(const std::vector<engine::FRACTURE_LINE>& lines, const char* name = "FL_TEST");

std::vector<engine::FRACTURE_LINE> read_lines(int32_t array);
std::vector<engine::SUPER_VERTEX> read_vertices(int32_t array);
template <class T>
std::vector<T> read_items(int32_t array);

// ---- Canonical polygon lists ---------------------------------------------------------------------

// Removes repeated and collinear points, starts each ring at its smallest
// point and sorts the rings.
Rings canonical(Rings rings);
// Follows the next links of the super vertices of each polygon (skipped
// vertices are walked through, not kept).  An error text tells what was
// broken (a missing link, a vertex met twice).
Rings rings_from_super_vertices(const std::vector<engine::SUPER_VERTEX>& vertices,
                                std::string* error = nullptr);
// Rings of polygon instances with their chains and positions, and of boxes.
Rings rings_from_instances(int32_t polygons, int32_t chains, int32_t positions, int32_t boxes);
// Rings of polygon lists with their chains and VERTEX_TYPE vertices.
Rings rings_from_polygon_lists(int32_t polygon_lists, int32_t chains, int32_t vertices);
// Boundary rings of the region that the lines describe, chained at every
// height where lines end or begin (for outputs without vertices).
Rings rings_from_lines(const std::vector<engine::FRACTURE_LINE>& lines, std::string* error = nullptr);

// ---- Raster oracle -------------------------------------------------------------------------------

// Winding number of the point (x + 1/2, y + 1/2).
int winding_of_rings(const Rings& rings, int64_t x, int64_t y);
int winding_of_lines(const std::vector<engine::FRACTURE_LINE>& lines, int64_t x, int64_t y);

struct Box {
  int64_t left, bottom, right, top;  // samples x in [left, right), y in [bottom, top)
};
Box box_of(const Rings& rings, int64_t margin = 0);

// A membership image over the box: 1 where the winding is not zero.
struct Raster {
  Box box{};
  std::vector<uint8_t> bits;
  bool at(int64_t x, int64_t y) const {
    return bits[size_t((y - box.bottom) * (box.right - box.left) + (x - box.left))] != 0;
  }
};
Raster raster_of_rings(const Rings& rings, const Box& box);
Raster raster_of_lines(const std::vector<engine::FRACTURE_LINE>& lines, const Box& box);

// Distance from the sample point (x + 1/2, y + 1/2) to the nearest edge.
double distance_to_edges(const Rings& rings, int64_t x, int64_t y);

// ---- Invariants ----------------------------------------------------------------------------------

// Empty when the rings are clean: every ring has three or more points, no
// zero-length leg, no two edges cross or overlap (rings may touch at points),
// and the region has a positive area with the engine's orientation (inside on
// the right: outer rings clockwise).
std::string check_rings(const Rings& rings);
// The same for polygon lists, with the ring links of their vertices (vertex
// numbers equal to their indices, last and next closing each chain).
std::string check_vertex_rings(int32_t polygon_lists, int32_t chains, int32_t vertices);

std::string to_text(const Rings& rings);

}  // namespace geokit
