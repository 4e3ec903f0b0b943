#include "verify/extractor/checks.h"

namespace extractor {

EccCounters& ecc_counters() {
  static EccCounters counters;
  return counters;
}

}  // namespace extractor
