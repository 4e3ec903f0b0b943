// The extractor's device output hook and what it needs of the device steps.
#pragma once

#include <cstdint>
#include <string>

#include "formats/rulefile.h"

namespace extractor {

// A candidate (the device step's 437-byte record) that passed the checks
// becomes a device: associations are the 20-byte connection associations
// sorted by connection, texts the 14-byte associated texts, comp_list the
// connections of the candidates' items.
void output_device(const formats::rulefile::Action& action, const uint8_t* candidate, int32_t associations,
                   int32_t texts, int32_t comp_list);

// The device steps' report of an ID polygon that forms no device, with the
// reason; returns the report's result.
int device_not_formed(const formats::rulefile::Action& action, const uint8_t* candidate, const char* reason);
// The instance name of the device being formed (record: the 352-byte device
// record so far).
std::string device_instance_name(const formats::rulefile::Action& action, const uint8_t* record, int32_t texts);

}  // namespace extractor
