// The libFuzzer entry of one target program: TAVO_FUZZ_ONLY names the target.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::TargetFn fn = [] {
    for (const fuzz::Target& t : fuzz::targets())
      if (std::strcmp(t.name, TAVO_FUZZ_ONLY) == 0) return t.fn;
    std::fprintf(stderr, "no fuzz target %s\n", TAVO_FUZZ_ONLY);
    std::abort();
  }();
  return fn(data, size);
}
