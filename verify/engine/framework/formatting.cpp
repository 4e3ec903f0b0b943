#include "verify/engine/framework/formatting.h"

#include <cstdio>
#include <cstring>

#include "verify/engine/framework/input_pass.h"

namespace engine {

namespace {

struct Rings {
  char numbers[40][21];
  int number_slot = -1;
  char points[15][45];
  int point_slot = -1;
};
Rings rings;

char* next_number() {
  rings.number_slot = (rings.number_slot + 1) % 40;
  return rings.numbers[rings.number_slot];
}
char* next_point() {
  rings.point_slot = (rings.point_slot + 1) % 15;
  return rings.points[rings.point_slot];
}

}  // namespace

const char* format_user_unit(int32_t value) {
  char work[64];
  std::snprintf(work, sizeof work, "%8.4lf", double(value) * input_pass.output_scale);
  size_t n = std::strlen(work);
  while (n > 1 && work[n - 1] == '0') work[--n] = 0;
  const char* p = work;
  while (*p == ' ') ++p;
  char* out = next_number();
  size_t len = std::strlen(p);
  if (len > 20) len = 20;
  std::memcpy(out, p, len);
  out[len] = 0;
  return out;
}

const char* format_user_unit_trimmed(int32_t value) { return format_user_unit(value); }

const char* format_point(int32_t x, int32_t y) {
  const char* a = format_user_unit(x);
  const char* b = format_user_unit(y);
  char* out = next_point();
  std::snprintf(out, 45, "(%.20s, %.20s)", a, b);
  return out;
}

const char* format_point_real(double x, double y) {
  char* out = next_point();
  std::snprintf(out, 45, "(%lg, %lg)", x * input_pass.output_scale, y * input_pass.output_scale);
  return out;
}

}  // namespace engine
