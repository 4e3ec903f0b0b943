#include "verify/engine/rules/panelsave.h"

#include "verify/runtime/messages.h"

namespace engine {

void clear_panel_start_counts() {}
void save_panel_start() {}
void restore_panel_start(int64_t) {
  runtime::abort_run("Internal error restore_panel_start--0, not built yet");
}

}  // namespace engine
