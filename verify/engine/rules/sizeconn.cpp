#include "verify/engine/rules/sizeconn.h"

#include "verify/runtime/messages.h"

namespace engine {

namespace {
[[noreturn]] void not_built(const char* name) {
  runtime::abort_run("Internal error %s--0, not built yet", name);
}
}  // namespace

void dobloat2(formats::rulefile::Action) { not_built("dobloat2"); }
void dotouch1(formats::rulefile::Action) { not_built("dotouch1"); }
void dotouch2(formats::rulefile::Action) { not_built("dotouch2"); }
void dostamp1(formats::rulefile::Action) { not_built("dostamp1"); }
void dostamp2(formats::rulefile::Action) { not_built("dostamp2"); }
void doconn(formats::rulefile::Action) { not_built("doconn"); }

}  // namespace engine
