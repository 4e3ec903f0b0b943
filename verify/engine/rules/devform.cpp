#include "verify/engine/rules/devform.h"

#include "verify/runtime/messages.h"

namespace engine {

namespace rf = formats::rulefile;

void dodev1(const rf::Action&) { runtime::abort_run("Internal error dodev1--0, not built yet"); }
void dodev2(const rf::Action&) { runtime::abort_run("Internal error dodev2--0, not built yet"); }
void report_device_error(const POLYGON_LIST&, int32_t, int32_t, const char*, const char*) {
  runtime::abort_run("Internal error report_device_error--0, not built yet");
}
void copy_formed_id_polygon(const POLYGON_LIST&, int32_t, int32_t, const char*) {
  runtime::abort_run("Internal error copy_formed_id_polygon--0, not built yet");
}
int measure_component(int32_t, int, const rf::Action&, const DEV_CANDIDATE&, int, double*, double*,
                      COMPONENT_SUMMARY*, int32_t*, int32_t*, int32_t) {
  runtime::abort_run("Internal error measure_component--0, not built yet");
}
int measure_length_width(int32_t, int, int, const rf::Action&, DEV_CANDIDATE&, int) {
  runtime::abort_run("Internal error measure_length_width--0, not built yet");
}
int32_t get_device_error_count() { return 0; }
int32_t getconna(int32_t, int32_t, CONNECTION_ASSOCIATION*) {
  runtime::abort_run("Internal error getconna--0, not built yet");
}
IndexRange gettbyco(int32_t, int32_t, int32_t, int32_t) { runtime::abort_run("Internal error gettbyco--0, not built yet"); }
IndexRange getbycon(int32_t, int32_t, int32_t, int32_t) { runtime::abort_run("Internal error getbycon--0, not built yet"); }
bool sort_parts_by_node(int32_t, DEVICE_PART_ENTRY*) {
  runtime::abort_run("Internal error sort_parts_by_node--0, not built yet");
}
const char* instname(const DEVICES&, int32_t, int32_t) { runtime::abort_run("Internal error instname--0, not built yet"); }
void reset_devform() {}

}  // namespace engine
