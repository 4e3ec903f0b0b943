/*
 * Prepares the environment of a checker test and turns what the checks produce into values that
 * compare easily. SetUp brings up the heap and the virtual arrays first, then resets the engine
 * and the checker and points the checker's service hooks at the fixture's own vectors; TearDown
 * resets in the opposite order. Error lines go from a virtual array through lines_of and text_of
 * into sorted strings, while figures arrive through a hook and keep the order they were written
 * in.
 */
#include "verify/checker/tests/fixture.h"

#include <algorithm>
#include <sstream>

#include "platform/files.h"

#include "verify/engine/framework/panels.h"
#include "verify/checker/tests/support/layers.h"
#include "verify/runtime/runtime.h"

namespace chk_test {

void CheckerTest::SetUp() {
  rt_test::RuntimeTest::SetUp();
  runtime::init_heap(200, 0, 8, 1 << 20, 8.0, 1);
  runtime::init_virtual_arrays("", "", 400, 4, 48, 0, 256.0);
  geokit::reset_engine_modules();
  runtime::run.log_stream = runtime::open_text_write("RUN.LOG");
  checker::reset_checker();
  figures.clear();
  counts.clear();
  // Both hooks capture this and append to its vectors, so they may be called only while this
  // fixture exists.
  checker::checker_services.output_figure = [this](int type, int16_t editor_layer, int16_t tag, int16_t layer,
                                                   int32_t n, const int32_t* xy, const char*) {
    Figure f{type, editor_layer, tag, layer, {}};
    // n counts points, not values: for n = 4 the loop reads xy[0] to xy[7].
    for (int32_t i = 0; i < n; ++i) f.points.push_back({xy[2 * i], xy[2 * i + 1]});
    figures.push_back(f);
  };
  checker::checker_services.count_errors = [this](int16_t op, int32_t n, int, const char*) {
    counts.push_back({op, n});
  };
  set_window(-1000000, 1000000, 1000000, -1000000);
}

void CheckerTest::TearDown() {
  checker::reset_checker();
  geokit::reset_engine_modules();
  rt_test::RuntimeTest::TearDown();
}

std::string CheckerTest::stops(const std::function<void()>& f) {
  rt_test::RuntimeTest::stops(f);
  return console();
}

std::string CheckerTest::log() const {
  runtime::reopen_text_write(runtime::run.log_stream);
  return platform::read_file(dir_.file("RUN.LOG")).value_or("");
}

void CheckerTest::set_window(int32_t left, int32_t right, int32_t top, int32_t bottom) {
  int32_t* w = engine::panel.panel_window;
  // The tree box gets the same four values, so a test that changes the window goes through here to
  // keep the two equal.
  w[0] = left, w[1] = right, w[2] = top, w[3] = bottom;
  checker::set_tree_box(left, right, top, bottom);
}

checker::CheckLayer CheckerTest::layer_of(const geokit::Rings& rings, int16_t index, const std::string& name) {
  return chk_support::polygon_layer(geokit::make_line_array(rings, index), index, name);
}

int32_t CheckerTest::error_line_array(const char* name) {
  return runtime::create_virtual_array(name, checker::kErrorLineBytes);
}

std::vector<checker::ERROR_LINE> CheckerTest::lines_of(int32_t array) {
  std::vector<checker::ERROR_LINE> out(size_t(runtime::number_of_items(array, "t")));
  for (size_t i = 0; i < out.size(); ++i) runtime::get_item(array, int32_t(i), &out[i], "t");
  return out;
}

std::string text_of(const checker::ERROR_LINE& l) {
  std::ostringstream s;
  s << "(" << l.x1 << "," << l.y1 << ")-(" << l.x2 << "," << l.y2 << ")";
  return s.str();
}

std::vector<std::string> CheckerTest::line_texts(int32_t array) {
  std::vector<std::string> out;
  for (const auto& l : lines_of(array)) out.push_back(text_of(l));
  std::sort(out.begin(), out.end());
  // unique drops only neighbouring repeats, so the sort must come first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> CheckerTest::figure_texts() const {
  std::vector<std::string> out;
  for (const Figure& f : figures) {
    std::ostringstream s;
    for (size_t i = 0; i < f.points.size(); ++i) s << (i ? " " : "") << f.points[i].x << "," << f.points[i].y;
    out.push_back(s.str());
  }
  return out;
}

}  // namespace chk_test
