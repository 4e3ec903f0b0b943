#include "verify/engine/framework/figlookup.h"

#include "verify/runtime/messages.h"

namespace engine {

translation any_placement(const ANY_INSTANCE& item) { return translation{item.x, item.y, item.orientation}; }

int32_t collect_node_figures(int32_t, int32_t, int32_t, int32_t) {
  runtime::abort_run("Internal error collect_node_figures--0, not built yet");
}
int32_t find_figures_by_number(int32_t, int32_t, const int32_t*, ANY_INSTANCE*) {
  runtime::abort_run("Internal error find_figures_by_number--0, not built yet");
}
int find_figure_by_number(int32_t, int32_t, ANY_INSTANCE*) {
  runtime::abort_run("Internal error find_figure_by_number--0, not built yet");
}
int find_and_outline_figure(int32_t, int32_t, int, int, ANY_INSTANCE*, const char*) {
  runtime::abort_run("Internal error find_and_outline_figure--0, not built yet");
}
void get_node_box(int32_t, int32_t, int32_t*) { runtime::abort_run("Internal error get_node_box--0, not built yet"); }
int32_t find_topmost_connection(int32_t, int) {
  runtime::abort_run("Internal error find_topmost_connection--0, not built yet");
}
int32_t collect_node_numbers(int32_t) { runtime::abort_run("Internal error collect_node_numbers--0, not built yet"); }
void reset_figlookup() {}

}  // namespace engine
