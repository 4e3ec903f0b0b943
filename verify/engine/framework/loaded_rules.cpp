/*
 * Holds the single table of loaded rules and hands out its layer records by checked index.
 */
#include "verify/engine/framework/loaded_rules.h"

#include "verify/runtime/messages.h"

namespace engine {

LoadedRules loaded_rules;

int layer_count() { return int(loaded_rules.layers.size()); }

// Index 0 passes the check, although that entry is unused.
const formats::rulefile::LayerId& layer_record(int index, const char* where) {
  if (index < 0 || index >= layer_count())
    runtime::abort_run("Internal error %s, layer index %d of %d", where, index, layer_count());
  return loaded_rules.layers[size_t(index)];
}

void reset_loaded_rules() { loaded_rules = LoadedRules{}; }

}  // namespace engine
