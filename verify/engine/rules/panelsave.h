// The state of a panel at its start, saved after its input is read and
// restored when the panel fails, so that its halves start from the same
// state as the panel did: the lengths of the run's figure arrays and of the
// connect pass's pair arrays, the checker's fill windows, and the module
// state of the connection finders.
#pragma once

#include <cstdint>
#include <vector>

namespace engine {

void clear_panel_start_counts();
void save_panel_start();
// tick_mark: the time-tick mark taken at the panel's start.
void restore_panel_start(int64_t tick_mark);

// The checker's fill windows (four int32 each: left, right, top, bottom),
// copied at each panel start and put back when the panel fails.  The
// program that keeps fill windows registers them; none by default.
struct FillWindowAccess {
  std::vector<int32_t> (*save)() = nullptr;
  void (*restore)(const std::vector<int32_t>& windows) = nullptr;
};
void set_fill_window_access(const FillWindowAccess& access);

void reset_panelsave();

}  // namespace engine
