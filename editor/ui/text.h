// Text drawing: TEXT components and the name labels of placed cells.
#pragma once

#include "editor/database/geometry.h"
#include "editor/ui/bitimage.h"

namespace editor::ui {

void draw_text(const db::Component& c, const DrawTransform& t, bool clip, bool label);
void draw_cell_label(const uint8_t* instance, const DrawTransform& t, bool clip);

}  // namespace editor::ui
