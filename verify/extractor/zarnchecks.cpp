// Where zarn's options meet the checks after the run and the device steps of
// the engine: the checks' switches, the device steps behind zarn's opcode
// dispatcher, and the device output hook.
#include <cstring>
#include <string>

#include "verify/engine/framework/run_options.h"
#include "verify/engine/rules/devform.h"
#include "verify/engine/rules/devrecords.h"
#include "verify/extractor/checks.h"
#include "verify/extractor/devout.h"
#include "verify/extractor/zarnlocal.h"
#include "verify/extractor/zarnrun.h"
#include "verify/runtime/runtime.h"

namespace extractor {

namespace rf = formats::rulefile;

// Copies the options into the settings that the checks read. It has to follow the opening of the
// node and degree streams, whose numbers are copied here, and the keyword pass that settles the
// switches. The net lists are not touched, because load_rule_file has been given their addresses
// and fills them directly.
void set_check_settings() {
  CheckSettings& cs = check_settings();
  const ExtractorSwitches& s = extractor_switches;
  const EXTRACTOR_OPTIONS& x = extractor_options;
  const engine::RUN_OPTIONS& o = engine::run_options;
  cs.duplicate_ids = x.duplicate_id_check;
  cs.shorts = s.ecc;
  cs.opens = s.ecc_opens;
  cs.unattached = s.ecc_unattached;
  cs.unconnected = s.ecc_unconnected;
  // The switch is -1 while undecided, so the test is for a positive value and not for nonzero.
  cs.optional_terminals = s.device_test > 0 ? 1 : 0;
  cs.multiple_ids = s.multiple_ids;
  cs.cell_texts_name_nodes = s.label_source == 1 ? 1 : 0;
  cs.show_locations = x.show_locations;
  cs.node_file_flags = s.node_file_flags;
  cs.node_prefix = s.node_prefix;
  cs.nc_name = s.no_connection_label;
  cs.search_depth = s.search_depth;
  // Clamped to 0 to 2: a debug value of 5 gives 2, and -3 gives 0.
  cs.path_detail = int(o.debug[7] < 0 ? 0 : o.debug[7] > 2 ? 2 : o.debug[7]);
  cs.list_labeled_nodes = o.debug[19] ? 1 : 0;
  cs.search_trace = o.debug[4] ? 1 : 0;
  cs.show_save = o.show_save;
  cs.program_root = kProgramName;
  cs.nodes_stream = zarn_run.node_file;
  cs.degree_stream = zarn_run.degree_stream;
}

// Reads the live switch and counter and not the CheckSettings copy, so ecc_off still counts when
// it is set after set_check_settings.
bool ecc_on() { return extractor_switches.ecc && !ecc_counters().ecc_off; }

// -1 keeps "not checked" apart from "checked, none found", and the close-up prints a different
// sentence for it.
int32_t duplicate_device_count() { return extractor_options.duplicate_id_check ? get_duplicate_device_count() : -1; }

int32_t device_id_failures() { return engine::get_device_error_count(); }

// An opcode other than DEVICE1 runs as DEVICE.2, so the caller must filter first, as dozarn does.
void device_step(const rf::Action& action) {
  if (action.opcode == rf::kDEVICE1) engine::dodev1(action);
  else engine::dodev2(action);
}

namespace {

void output_device_hook(const rf::Action& action, engine::DEV_CANDIDATE& candidate, int32_t associations,
                        int32_t texts, int32_t comp_list) {
  output_device(action, candidate, associations, texts, comp_list);
}

}  // namespace

void install_device_hooks(engine::ProgramHooks& h) {
  h.output_device = output_device_hook;
  h.change_part_numbers = change_part_numbers;
}

// The result is 0 whatever the reason, so a caller can report the failure and return in one
// statement.
int device_not_formed(const rf::Action& action, const engine::DEV_CANDIDATE& candidate, const char* reason) {
  engine::report_device_error(candidate.polygon, action.in_layer_1, action.out_layer, reason, "devicout--30");
  return 0;
}

// The name's index is the first name's index plus the distance of the record's type from the
// action's base number. With base 5, first name 20 and type 7 it is 20 + (7 - 5) = 22. An action
// without names passes -1.
std::string device_instance_name(const rf::Action& action, const engine::DEVICES& record) {
  const int32_t base = action.i16(rf::act::kDeviceNumber);
  const int32_t names = action.i32(rf::act::kDeviceNameCount);
  int32_t index = action.i32(rf::act::kDeviceNameFirst) + (record.device_type - base);
  if (names <= 0) index = -1;
  return engine::instname(record, device_arrays.DEVICE_TEXT, index);
}

}  // namespace extractor
