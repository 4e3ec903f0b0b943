// What the rule loader leaves for the framework: the rule layers (LAYER_ID,
// entry 0 unused), the action array, the settings block, the number of passes,
// the wire width of the command files and the DRC version the checker's main
// writes into them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/rulefile.h"

namespace engine {

struct LoadedRules {
  std::vector<formats::rulefile::LayerId> layers;  // entry 0 unused
  int32_t ACTIONS = 0;                             // virtual array of ACTION records
  int32_t pattern_holders = 0;  // virtual array of int32 text holders: the IN_CELL cell-name patterns
  formats::rulefile::RuleParameters parameters{};
  int16_t pass_count = 0;
  double wire_width = 0;   // user units: the rules' value, or WIREWIDTH= when 0 or more
  double drc_version = 0;  // 3.57 in the checker; none in the extractor
  uint8_t fill_action_present = 0;  // an action of opcode 47 (MIN_FILL)
  // Ungroup mode: 1 flatten nothing, 2 everything, 3 only the cells of the
  // danger list, 4 everything but them; 0 when the rules say nothing.
  int16_t ungroup_mode = 0;
  std::vector<std::string> danger;      // cell-name patterns of modes 3 and 4
  std::vector<std::string> flattens;    // FLATTEN cell-name patterns
  std::vector<std::string> no_flattens; // NOFLATTEN cell-name patterns
  std::vector<int16_t> saved_layers;  // the SAVE/NOSAVE list; parameters.save_layers is the keep mode
  int16_t cell_box_layer = 0;  // the layer on which every cell gets a box of its extent; 0 none
};

extern LoadedRules loaded_rules;

// The number of entries of the layer table (entry 0 included).
int layer_count();
// The layer record of an index of the table; an index outside it stops the
// run with an internal error naming where.
const formats::rulefile::LayerId& layer_record(int index, const char* where);

void reset_loaded_rules();

}  // namespace engine
