#include "verify/engine/rules/nodenames.h"

#include "verify/runtime/messages.h"

namespace engine {

const char* nodename(int32_t, int32_t) { runtime::abort_run("Internal error nodename--0, not built yet"); }
int32_t getnname(int32_t, int32_t, int32_t, int32_t, int32_t*) {
  runtime::abort_run("Internal error getnname--0, not built yet");
}
void getnodes(int32_t, int32_t) { runtime::abort_run("Internal error getnodes--0, not built yet"); }
void make_current_node_list() { runtime::abort_run("Internal error make_current_node_list--0, not built yet"); }
void drop_current_node_list() {}
int32_t copy_current_node_list(int32_t) {
  runtime::abort_run("Internal error copy_current_node_list--0, not built yet");
}
int32_t current_node_list() { return 0; }
int32_t current_node_list_count() { return 0; }
void print_node_names(int32_t, int32_t, int32_t, const char*) {
  runtime::abort_run("Internal error print_node_names--0, not built yet");
}
void get_connection_names(int32_t, int32_t) {
  runtime::abort_run("Internal error get_connection_names--0, not built yet");
}
int32_t nodepair(int32_t, int) { runtime::abort_run("Internal error nodepair--0, not built yet"); }
const char* node_number_text(int32_t) { runtime::abort_run("Internal error node_number_text--0, not built yet"); }
const char* itemstr(const void*) { runtime::abort_run("Internal error itemstr--0, not built yet"); }
void reset_nodenames() {}

}  // namespace engine
