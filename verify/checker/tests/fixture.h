// What the checker's tests share: the geometry test kit's fixture with the
// checker's state reset, a panel window over everything, layers built from
// integer rings through the engine's own sweep and polygon construction, and
// the services captured (error counts per operation and the figures written).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "verify/checker/errlines.h"
#include "verify/checker/state.h"
#include "verify/engine/geometry/tests/kit/kit.h"

namespace chk_test {

struct Figure {
  int type;
  int editor_layer, tag, layer;
  std::vector<geokit::Pt> points;
};

// The geometry kit's environment with a smaller heap: the checks' figures
// are small, and a large heap costs every test its set-up time under the
// sanitizers.
class CheckerTest : public rt_test::RuntimeTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs f, which must stop the run; returns the captured console text.
  std::string stops(const std::function<void()>& f);
  std::string log() const;  // the run log written so far

  // A layer whose polygons are the merged rings; polygon k (1-based, in the
  // order the construction gives) gets connection number k unless the
  // connection of its first ring point is given in `connections`.
  checker::CheckLayer layer_of(const geokit::Rings& rings, int16_t index = 3, const std::string& name = "M1");
  // Sets the panel window (left, right, top, bottom) and the tree box over it.
  void set_window(int32_t left, int32_t right, int32_t top, int32_t bottom);
  int32_t error_line_array(const char* name = "ERRL_OUT");
  std::vector<checker::ERROR_LINE> lines_of(int32_t array);
  // Error lines as sorted "(x1,y1)-(x2,y2)" texts, ends ordered as stored;
  // a line stored again (by another vertex of the same pair) is listed once.
  std::vector<std::string> line_texts(int32_t array);
  std::vector<std::string> figure_texts() const;

  std::vector<Figure> figures;
  std::vector<std::pair<int, int>> counts;  // (operation, count) per call
};

std::string text_of(const checker::ERROR_LINE& line);

}  // namespace chk_test
