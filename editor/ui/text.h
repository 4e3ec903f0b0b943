// Text drawing: TEXT components and the name labels of placed cells, drawn
// with the built-in stroke font; and the TEXT command's display settings.
//
// A glyph is a string of stroke bytes ended by 0: bit 0 set moves without
// drawing, bits 1-3 are the direction (0 +x, 2 down, 4 -x, 6 up, odd codes
// the diagonals between), bits 4-7 the length in glyph units (0 is 16).
// Strokes start at the character's origin on the baseline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "editor/database/geometry.h"
#include "editor/ui/bitimage.h"

namespace editor::ui {

struct TextSettings {
  int orientations = 2;
  int default_just = 0;  // CC
  bool lower_case = false;
  bool multi_line = false;
  bool display_origins = false;
  bool operator==(const TextSettings&) const = default;
};
extern TextSettings text_settings;
extern TextSettings text_undo;
void reset_text();

// The stroke bytes of a character (empty: no glyph).
const std::vector<uint8_t>& glyph_strokes(int ch);
// One character's edges at a screen origin (dots) for an orientation; unit
// is one glyph unit in sixteenths of a dot.
void glyph_edges(std::vector<EdgeEntry>& out, int ch, int32_t x, int32_t y, int orientation, double unit);

void draw_text(const db::Component& c, const DrawTransform& t, bool clip, bool label);
void draw_cell_label(const uint8_t* instance, const DrawTransform& t, bool clip);
// The label height of a cell in database units (0: no label).
int32_t fit_cell_label(int cell_no);

void exec_text_cmd();
void undo_text_cmd();

}  // namespace editor::ui
