#include "editor/ui/text.h"

namespace editor::ui {

// The stroke font is not built yet: texts show only their selection frame.
void draw_text(const db::Component&, const DrawTransform&, bool, bool) {}
void draw_cell_label(const uint8_t*, const DrawTransform&, bool) {}

}  // namespace editor::ui
