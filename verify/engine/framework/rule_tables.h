// The loaded rule file as the engine's layer forms see it: the rule layer
// records (LAYER_ID), the action list, the settings block and the few run
// values taken from them (cut grid, cell-box layer, keep mode).  The rule
// loader fills the record; tests fill it by hand.
#pragma once

#include <cstdint>

#include "formats/rulefile.h"

namespace engine {

struct RuleTables {
  int32_t layer_ids = 0;         // virtual array of LayerId (135 bytes), index = rule layer
  int32_t layer_count = 0;       // rule layers 0 .. layer_count - 1
  int32_t actions = 0;           // virtual array of Action (479 bytes), in pass order
  int32_t saved_layers = 0;      // virtual array of int16 rule layers ("saved_layers")
  const formats::rulefile::RuleParameters* parameters = nullptr;
  int32_t cut_grid = 0;          // internal units; 0 no cut grid
  int16_t cell_box_layer = 0;    // the layer on which every cell gets a box of its extent
  int16_t keep_mode = 0;         // 0, 1 keep only the saved layers, 2 drop the saved layers
  uint8_t clear_layers = 1;      // squeeze out the unkept layers once per run
};

extern RuleTables rule_tables;

// The LAYER_ID record of a rule layer (read and write back by value).
formats::rulefile::LayerId get_layer_id(int32_t layer);
void put_layer_id(int32_t layer, const formats::rulefile::LayerId& record);

// The plain name of a layer, and its message text (the name with the editor
// layers it is made of).  Both come from a small ring of buffers.
const char* rule_layer_name(int32_t layer);
const char* rule_layer_text(int32_t layer);

void reset_rule_tables();

}  // namespace engine
