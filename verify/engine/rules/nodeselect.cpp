#include "verify/engine/rules/nodeselect.h"

#include "verify/runtime/messages.h"

namespace engine {

int32_t node_at_point(int32_t, int32_t, int32_t, int, int) {
  runtime::abort_run("Internal error readpas3--0, not built yet");
}

void donode(const formats::rulefile::Action&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
            int32_t) {
  runtime::abort_run("Internal error donode--0, not built yet");
}

void free_node_selection() {}

}  // namespace engine
