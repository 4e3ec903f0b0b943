#include "verify/engine/rules/doact.h"

#include "verify/runtime/messages.h"

namespace engine {

void doact(int16_t) { runtime::abort_run("Internal error doact--0, the action dispatcher is not built yet"); }

}  // namespace engine
