#include "verify/engine/geometry/connect.h"

#include "verify/runtime/messages.h"

namespace engine {

namespace {
[[noreturn]] void not_built(const char* name) {
  runtime::abort_run("Internal error %s--0, not built yet", name);
}
}  // namespace

void alloc_connection_caches() {}
void clear_connection_caches() {}
void alloc_polygon_ranges() {}
void reset_panel_connection_counter() {}
void create_panel_connection_arrays() { not_built("create_panel_connection_arrays"); }
void connect_local() { not_built("connect_local"); }
void connect_whole_chip() { not_built("connect_whole_chip"); }
void clnpairs(int32_t, int32_t) { not_built("clnpairs"); }

}  // namespace engine
