#include "verify/engine/rules/devices_pending.h"

#include "verify/runtime/messages.h"

namespace engine {

void donode(const formats::rulefile::Action&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
            int32_t) {
  runtime::abort_run("Internal error donode--1, NODE_SELECT is not built yet");
}

}  // namespace engine
