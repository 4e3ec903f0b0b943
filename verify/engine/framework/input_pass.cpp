#include "verify/engine/framework/input_pass.h"

namespace engine {

InputPassState input_pass;

void reset_input_pass() { input_pass = InputPassState{}; }

}  // namespace engine
