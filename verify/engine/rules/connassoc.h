// Connection associations: for the connections of a panel's device
// candidates, the node and stamp numbers and the labelling texts, found in
// one walk through the current cell and the subcells whose zones meet the
// candidates' box, reading only the layers the device action uses.
#pragma once

#include <cstdint>

#include "verify/engine/framework/cells.h"

namespace engine {

// associations: CONNECTION_ASSOCIATIONs sorted by connection (node, stamp
// and text range filled here); texts: ASSOCIATED_TEXTs appended, those of
// one association together, by text kind; layer_flags: one byte per rule
// layer.
void readpas5(const CELL_RECORDS& cell, int32_t associations, int32_t texts, int32_t left, int32_t right,
              int32_t top, int32_t bottom, const uint8_t* layer_flags);

}  // namespace engine
