/*
 * Holds the checks' counters and switches as single instances shared by every caller, and puts
 * them back to their defaults along with the other checks' state.
 */
#include "verify/extractor/checks.h"

#include "verify/extractor/ecc_internal.h"
#include "verify/runtime/messages.h"

namespace extractor {

EccCounters& ecc_counters() {
  static EccCounters counters;
  return counters;
}

CheckSettings& check_settings() {
  static CheckSettings settings;
  return settings;
}

void reset_checks() {
  ecc_counters() = EccCounters{};
  check_settings() = CheckSettings{};
  reset_shorts();
  reset_device_checks();
  reset_node_search();
}


}  // namespace extractor
