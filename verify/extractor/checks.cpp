#include "verify/extractor/checks.h"

#include "verify/runtime/messages.h"

namespace extractor {

EccCounters& ecc_counters() {
  static EccCounters counters;
  return counters;
}

CheckSettings& check_settings() {
  static CheckSettings settings;
  return settings;
}

void reset_checks() {
  ecc_counters() = EccCounters{};
  check_settings() = CheckSettings{};
}

void checkdev() { runtime::abort_run("Internal error checkdev--0, not built yet"); }
int32_t get_duplicate_device_count() { return ecc_counters().duplicate_devices; }
void readpasd(engine::CELL_RECORDS) { runtime::abort_run("Internal error readpasd--0, not built yet"); }
void change_part_numbers(int32_t, int) { runtime::abort_run("Internal error chanpart--0, not built yet"); }
void writepr1(const std::string&, const std::string&) { runtime::abort_run("Internal error writepr1--0, not built yet"); }
void list_device_locations(int32_t) { runtime::abort_run("Internal error devloc--0, not built yet"); }
void write_pin_degree_report(int32_t, int32_t, int, const char*) {
  runtime::abort_run("Internal error nodedegr--0, not built yet");
}
void check_ecc_allowed() { runtime::abort_run("Internal error eccallow--0, not built yet"); }
int ecc_checks_ran() { return ecc_counters().ecc_ran; }
void zov3() { runtime::abort_run("Internal error zov3--0, not built yet"); }
int32_t shorts(int32_t, int32_t*) { runtime::abort_run("Internal error shorts--0, not built yet"); }
void dups(int32_t, int32_t) { runtime::abort_run("Internal error dups--0, not built yet"); }
void ashort(int32_t, int32_t, const char*, const char*) { runtime::abort_run("Internal error ashort--0, not built yet"); }
void labels(int32_t, int32_t, int32_t) { runtime::abort_run("Internal error labels--0, not built yet"); }
void unconn(int32_t, int32_t) { runtime::abort_run("Internal error unconn--0, not built yet"); }
void checkors(int32_t, int32_t) { runtime::abort_run("Internal error checkors--0, not built yet"); }
int extrterm(const engine::FIGURE_INSTANCE&, TERMINAL*) { runtime::abort_run("Internal error extrterm--0, not built yet"); }
int32_t node_tag(const char*, int) { runtime::abort_run("Internal error nodetag--0, not built yet"); }
int32_t outline_node(int32_t, int32_t, int, int, int, const char*, ...) {
  runtime::abort_run("Internal error readpas4--0, not built yet");
}
int32_t outline_connection(int32_t, int32_t, int, int, int, int, const char*, ...) {
  runtime::abort_run("Internal error readpas4--0, not built yet");
}
int32_t list_node_items(int32_t, int32_t, int) { runtime::abort_run("Internal error readpas4--0, not built yet"); }
void gather_node_figures(int32_t, int, int32_t, int32_t, int32_t, int) {
  runtime::abort_run("Internal error readpas4--0, not built yet");
}
int node_has_figures(int32_t, int32_t) { runtime::abort_run("Internal error readpas4--0, not built yet"); }
void allnodes() { runtime::abort_run("Internal error allnodes--0, not built yet"); }
void dispnode(int32_t, int32_t) { runtime::abort_run("Internal error dispnode--0, not built yet"); }

}  // namespace extractor
