// The extractor's calls into the checks after the run and into the device
// steps, in one place.  Until those steps are built, each stands in with the
// plain behaviour of a run without them.
#include "verify/extractor/checks.h"
#include "verify/extractor/devout.h"
#include "verify/extractor/zarnlocal.h"
#include "verify/extractor/zarnrun.h"
#include "verify/runtime/runtime.h"

#include <cstring>

namespace extractor {

void check_ecc_allowed() {}
bool ecc_checks_ran() { return false; }
void run_device_checks() {}
void write_node_information() {}
void list_all_nodes() {}
int32_t list_node_items(int32_t, int) { return 0; }
void outline_node(int32_t, int16_t, const char*) {}
void run_electrical_checks() {}
int32_t duplicate_device_count() { return -1; }
int32_t device_test_errors() { return 0; }
int32_t append_named_nodes(int32_t) { return 0; }
void check_device_cells(int32_t) {}
void write_device_locations(int32_t) {}
void write_pin_degree_report(int32_t, int32_t, int32_t, const char*) {}
int32_t device_id_failures() { return 0; }
void device_step(const formats::rulefile::Action& action) {
  runtime::abort_run("Internal error %s--0, not built yet", action.opcode == 29 ? "dodev1" : "dodev2");
}
void install_device_hooks(engine::ProgramHooks&) {}
int device_not_formed(const formats::rulefile::Action&, const uint8_t*, const char*) { return 0; }
std::string device_instance_name(const formats::rulefile::Action&, const uint8_t* record, int32_t) {
  int16_t type = 0;
  std::memcpy(&type, record + 42, 2);
  return device_type_name(type);
}

}  // namespace extractor
