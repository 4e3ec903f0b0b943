// The state of a panel at its start, saved after its input is read and
// restored when the panel fails, so that its halves start from the same
// state as the panel did.
#pragma once

#include <cstdint>

namespace engine {

void clear_panel_start_counts();
void save_panel_start();
// tick_mark: the time-tick mark taken at the panel's start.
void restore_panel_start(int64_t tick_mark);

}  // namespace engine
