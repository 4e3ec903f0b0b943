/*
 * Rolls a failed panel back by cutting the run's arrays to lengths noted in one shared record;
 * contents are not copied, so only items appended since are undone. The save must run before the
 * restore that relies on it. Under pass method 2 no lengths are noted, and a restore only clears
 * connection state.
 */
#include "verify/engine/rules/panelsave.h"

#include <vector>

#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/geometry/connect.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace {

struct PanelStart {
  int32_t polygons = 0, boxes = 0, texts = 0;
  int32_t cross_layer = 0;
  std::vector<int32_t> layer_pairs;  // count of each layer's "CONNECT_" array
  std::vector<int32_t> fill_windows;  // "Start fillin"
  bool fill_saved = false;
  FillWindowAccess fill;
};
PanelStart ps;

bool quick_method() { return run_options.pass_method == 2; }

// A handle of 0 counts as empty, so an array first made after the save is cut to nothing by the
// restore.
int32_t count_of(int32_t array) { return array ? runtime::number_of_items(array, "savepanl--1") : 0; }

// With 40 items saved and 55 now, the array goes back to 40; with 12 now it stays at 12.
void cut_back(int32_t array, int32_t count, const char* where) {
  if (!array) return;
  const int32_t now = runtime::number_of_items(array, where);
  // A count beyond the array (it was made again since) leaves it alone.
  if (count >= 0 && count < now) runtime::cut_back_virtual_array(array, count, where);
}

}  // namespace

// A later restore then empties the pair and cross-layer arrays, while the polygon, box and text
// counts stay as saved.
void clear_panel_start_counts() {
  if (quick_method()) return;
  ps.layer_pairs.assign(ps.layer_pairs.size(), 0);
  ps.cross_layer = 0;
}

void save_panel_start() {
  if (quick_method()) return;
  ps.polygons = count_of(driver.POLY1);
  ps.boxes = count_of(driver.BOX1);
  ps.texts = count_of(driver.TEXT1);
  const ConnectPassArrays& c = connect_pass_arrays();
  ps.cross_layer = count_of(c.cross_layer);
  ps.layer_pairs.assign(c.cell_layer.size(), 0);
  for (size_t l = 1; l < c.cell_layer.size(); ++l) ps.layer_pairs[l] = count_of(c.cell_layer[l]);
  if (ps.fill.save) {
    ps.fill_windows = ps.fill.save();
    ps.fill_saved = true;
  }
}

void restore_panel_start(int64_t tick_mark) {
  // The connection finders keep nothing of a failed panel.
  clear_connection_caches();
  clear_connected_pairs();
  if (quick_method()) {
    release_panel_connection_arrays();
    return;
  }
  cut_back(driver.POLY1, ps.polygons, "restpanl--1");
  cut_back(driver.BOX1, ps.boxes, "restpanl--2");
  cut_back(driver.TEXT1, ps.texts, "restpanl--3");
  ConnectPassArrays& c = connect_pass_arrays();
  std::vector<int32_t> protected_here;
  for (size_t l = 1; l < c.cell_layer.size(); ++l) {
    const int32_t a = c.cell_layer[l];
    if (!a) continue;
    // A layer beyond the saved table has no count, so its array is emptied.
    cut_back(a, l < ps.layer_pairs.size() ? ps.layer_pairs[l] : 0, "restpanl--4");
    // Protection carries the array through the release by tick below; noting only those protected
    // here leaves earlier protection in place at the end.
    if (!runtime::is_virtual_array_protected(a)) {
      runtime::protect_virtual_array(a, "restpanl--5");
      protected_here.push_back(a);
    }
  }
  release_panel_connection_arrays();
  cut_back(c.cross_layer, ps.cross_layer, "restpanl--6");
  for (int32_t a : {driver.POLY1, driver.BOX1, driver.TEXT1, c.cross_layer}) {
    if (!a || runtime::is_virtual_array_protected(a)) continue;
    runtime::protect_virtual_array(a, "restpanl--7");
    protected_here.push_back(a);
  }
  runtime::release_marked_virtual_arrays_between(tick_mark, runtime::run.time_tick + 1, 1, "restpanl--8");
  for (int32_t a : protected_here) runtime::unprotect_virtual_array(a, "restpanl--9");
  if (ps.fill_saved && ps.fill.restore) ps.fill.restore(ps.fill_windows);
}

void set_fill_window_access(const FillWindowAccess& access) { ps.fill = access; }

// This also drops the registered fill window access, which must be set again afterwards.
void reset_panelsave() { ps = PanelStart{}; }

}  // namespace engine
