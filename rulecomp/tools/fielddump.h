// Field-by-field text of the compiled rule file's records, for the test tools
// that show what a rule source compiled to (rulelist) and what a compiled file
// holds (ruledump).  Every named field of a record is printed, zero or not, so
// that a change of any field shows in a comparison.
#pragma once

#include <string>

#include "formats/rulefile.h"

namespace fielddump {

// The text of a text holder, for the fields that hold one.
using HolderText = std::string (*)(int32_t holder);

std::string action_fields(const formats::rulefile::Action& a, HolderText holder_text);
std::string layer_fields(const formats::rulefile::LayerId& layer);
std::string parameter_fields(const formats::rulefile::RuleParameters& p);

}  // namespace fielddump
