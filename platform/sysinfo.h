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

// A block of zeroed memory taken straight from the system, whose pages come
// into memory only when first written (the big working heap of the checker
// and the extractor); nullptr when the system cannot give it.  Given back
// with release_zeroed_block and its size.
void* reserve_zeroed_block(uint64_t bytes);
void release_zeroed_block(void* block, uint64_t bytes);
// Asks for huge pages over the range, for memory that is filled densely from
// its start (the page buffers of the verifiers' store): one fault per huge
// page instead of per small one.  Left to small pages, a block touched here
// and there stays small in memory.
void advise_huge_pages(void* start, uint64_t bytes);

// Lets the C library keep the memory that a program frees for its next
// allocations instead of handing it back to the system at once: a program
// that builds and drops large working lists many times over (the extractor's
// panels) would otherwise have every page of them given anew, and zeroed, by
// the kernel each time.  Called once at the start of such a program.
void keep_freed_memory();

// Milliseconds on a monotonic clock, and wall-clock seconds.
uint64_t clock_ms();
std::time_t time_now();

// Local time in the 24-character form "Wed Dec 16 18:36:22 2026".
std::string time_text(std::time_t t);
std::string time_text_now();

std::string user_name();  // the operating system's name for the current user
std::string host_name();

}  // namespace platform
