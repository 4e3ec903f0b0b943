#include "verify/engine/rules/prepout.h"

#include "verify/runtime/messages.h"

namespace engine {

void output_figure(int, int16_t, int16_t, int16_t, int32_t, const int32_t*, const char*) {
  runtime::abort_run("Internal error output_figure--0, not built yet");
}

}  // namespace engine
