// The extractor's device output hook and what it needs of the device steps.
#pragma once

#include <cstdint>
#include <string>

#include "formats/rulefile.h"
#include "verify/engine/rules/devrecords.h"

namespace extractor {

// A candidate that passed the device step's checks becomes a device:
// associations are the connection associations sorted by connection, texts
// their associated texts, comp_list the connections of the candidates'
// items.  The candidate's per-component item counts are filled in.
void output_device(const formats::rulefile::Action& action, engine::DEV_CANDIDATE& candidate, int32_t associations,
                   int32_t texts, int32_t comp_list);

// The device steps' report of an ID polygon that forms no device, with the
// reason; returns the report's result (0: no device).
int device_not_formed(const formats::rulefile::Action& action, const engine::DEV_CANDIDATE& candidate,
                      const char* reason);
// The instance name of the device being formed.
std::string device_instance_name(const formats::rulefile::Action& action, const engine::DEVICES& record);

}  // namespace extractor
