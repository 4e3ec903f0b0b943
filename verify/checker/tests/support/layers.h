// Check layers from fracture lines, for the checker's tests and benchmark: the
// layer is merged by the engine's sweep and built into polygon lists, and each
// polygon gets its own connection number, as the run's layer status would
// hand it to a check.
#pragma once

#include <cstdint>
#include <string>

#include "verify/checker/state.h"

namespace chk_support {

// `lines`: a sorted fracture-line array of the layer (consumed).
checker::CheckLayer polygon_layer(int32_t lines, int16_t index, const std::string& name);

}  // namespace chk_support
