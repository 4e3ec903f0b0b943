// The checks read their switches from one record; during a run it is taken
// from the extractor's command line as main left it.
#include <cstring>

#include "verify/engine/framework/run_options.h"
#include "verify/extractor/ecc_internal.h"
#include "verify/extractor/zarnrun.h"

namespace extractor {

void take_run_settings() {
  // Only while a run of the program is under way; tests set the record
  // themselves.
  if (zarn_run.run_stage != 1) return;
  CheckSettings& s = check_settings();
  const EXTRACTOR_OPTIONS& o = extractor_options;
  const ExtractorSwitches& w = extractor_switches;
  const engine::RUN_OPTIONS& r = engine::run_options;
  s.duplicate_ids = o.duplicate_id_check;
  s.shorts = s.shorts && w.ecc;
  s.opens = w.ecc_opens;
  s.unattached = w.ecc_unattached;
  s.unconnected = w.ecc_unconnected;
  s.optional_terminals = w.device_test > 0;
  s.multiple_ids = w.multiple_ids;
  s.cell_texts_name_nodes = w.label_source == 1;
  s.show_locations = o.show_locations;
  s.node_file_flags = w.node_file_flags;
  s.node_prefix.assign(w.node_prefix, strnlen(w.node_prefix, sizeof w.node_prefix));
  s.nc_name.assign(w.no_connection_label, strnlen(w.no_connection_label, sizeof w.no_connection_label));
  s.search_depth = w.search_depth;
  s.path_detail = int(r.debug[7]);
  s.list_labeled_nodes = r.debug[19] != 0;
  s.search_trace = r.debug[4] != 0;
  s.show_save = r.show_save;
  s.program_root = kProgramName;
  s.nodes_stream = zarn_run.node_file;
  s.degree_stream = zarn_run.degree_stream;
}

}  // namespace extractor
