#include "verify/engine/rules/output.h"

#include "verify/runtime/messages.h"

namespace engine {

void output1() { runtime::abort_run("Internal error output1--0, not built yet"); }
void separate_layer_output(int32_t) {
  runtime::abort_run("Internal error separate_layer_output--0, not built yet");
}

}  // namespace engine
