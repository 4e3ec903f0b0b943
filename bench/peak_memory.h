// The peak resident memory of the benchmark process, in kilobytes (-1 when
// the system does not say).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

inline long peak_kb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
  std::fclose(f);
  return kb;
}

}  // namespace bench
