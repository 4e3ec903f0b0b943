// Numbers and points in the user's units for messages, logs and dumps.  The
// texts come from small rings: a number stays valid through the next 39
// calls, a point through the next 14.
#pragma once

#include <cstdint>

namespace engine {

const char* format_user_unit(int32_t value);
const char* format_user_unit_trimmed(int32_t value);
const char* format_point(int32_t x, int32_t y);
const char* format_point_real(double x, double y);

}  // namespace engine
