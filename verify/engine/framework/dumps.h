// Single-record dumps that the geometry core writes to the run log on its
// failure paths.
#pragma once

#include "verify/engine/geometry/records.h"

namespace engine {

extern const char* const kFractureLineHeading;

// Two rows for the line, then "------------"; a line whose top lies below its
// bottom or whose dx, dy do not match its ends stops the run when stop is set.
void print_fracture_line(const FRACTURE_LINE& line, int stop);
void show_fracture_line(const FRACTURE_LINE& line, const char* title, int heading, int stop);

}  // namespace engine
