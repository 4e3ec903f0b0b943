#include <cstdio>

#include "verify/extractor/zarnrun.h"

namespace extractor {

int zarn_main(int, char**) {
  std::fprintf(stderr, "ZARN is not built yet.\n");
  return 10;
}

}  // namespace extractor
