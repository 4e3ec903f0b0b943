// The extractor's checks after the cells are run: the device checks and the
// device cells, the electrical checks (shorts, opens, labels, unconnected
// items, optional terminals), the node-information file and the node degree
// report, and the node listings and node selection at the end of the run.
// The run driver and the close-up call these.
#pragma once

#include <cstdint>

namespace extractor {

// What the checks found; zeroed by main, printed by the close-up.
struct EccCounters {
  int32_t shorts = 0;
  int32_t open_fragments = 0;
  int32_t unattached_texts = 0;
  int32_t multiple_ids = 0;
  int32_t missing_ids = 0;
  int32_t unconnected_nodes = 0;
  int32_t hierarchy_violations = 0;  // device ID polygons violating the hierarchy
};
EccCounters& ecc_counters();

}  // namespace extractor
