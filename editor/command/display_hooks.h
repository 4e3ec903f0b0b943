// What the editing commands ask of the display, through hooks that the
// display fills in when it is linked (empty: the command goes on without a
// picture).  Coordinates are stored units.
#pragma once

#include <cstdint>
#include <functional>

namespace editor {

struct DisplayHooks {
  // The components inside this box changed: they are drawn again when the
  // command ends.
  std::function<void(const int32_t box[4])> changed_box;
  // Everything must be drawn again (the edited cell changed as a whole).
  std::function<void()> redraw;
  // The selection changed: the marks are drawn again.
  std::function<void()> highlight;
  // The command ended: the window is brought up to date.
  std::function<void()> update;
};
extern DisplayHooks display_hooks;

}  // namespace editor
