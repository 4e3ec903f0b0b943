// Memory, clock, time of day and who runs the program.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

// Free memory in bytes as the kernel estimates it (MemAvailable), and the
// machine's total; 0 when unknown.
uint64_t memory_available();
uint64_t memory_total();

// Milliseconds on a monotonic clock, and wall-clock seconds.
uint64_t clock_ms();
std::time_t time_now();

// Local time in the 24-character form "Wed Dec 16 18:36:22 2026".
std::string time_text(std::time_t t);
std::string time_text_now();

std::string user_name();  // the operating system's name for the current user
std::string host_name();

}  // namespace platform
