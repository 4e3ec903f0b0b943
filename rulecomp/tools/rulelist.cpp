// rulelist [-zarn] [-passes] FILE: reads a rule source as GCRULES (or, with
// -zarn, as RULESZARN) and prints the layer table and the action list it
// compiles to, every field by name, with each action's listing line.  With
// -passes the pass assignment runs first.  A rule error ends with the
// compiler's message and exit code 10.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/program.h"
#include "rulecomp/rulecomp.h"
#include "rulecomp/tools/fielddump.h"
#include "verify/engine/rules/prlist.h"
#include "verify/runtime/runtime.h"

namespace {

using namespace rulecomp;

int close_up() {
  runtime::close_virtual_arrays();
  return runtime::run.run_finished ? 0 : 10;
}

std::string holder(int32_t h) { return runtime::get_text_holder_or_default(h, "?"); }

int rulelist_main(int argc, char** argv) {
  reset_rule_compiler();
  runtime::set_close_up_hook(close_up);
  int kind = rf::kDesignRules;
  bool with_passes = false;
  const char* file = nullptr;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "-zarn") == 0) kind = rf::kExtractionRules;
    else if (std::strcmp(argv[k], "-passes") == 0) with_passes = true;
    else file = argv[k];
  }
  if (!file) {
    std::fprintf(stderr, "usage: rulelist [-zarn] [-passes] FILE\n");
    return 2;
  }
  runtime::init_heap(50, 0, 8, 1000, 32.0, 1);
  runtime::init_virtual_arrays("", "$RULIST.000", 200, 64, 64, 15, 0);
  set_rule_kind(kind);
  init_rule_tables();
  set_compiler_listing_source();
  set_compiler_border_source();
  open_rules_source(file);
  read_statements();
  if (with_passes) assign_passes();
  runtime::console_printf("layers %d\n", int(tables.layer_count));
  for (int k = 1; k <= tables.layer_count; ++k) {
    const LayerRecord& r = tables.layers[size_t(k)];
    const LayerState& s = r.s;
    runtime::console_printf("%3d %s\n", k, fielddump::layer_fields(r.id).c_str());
    runtime::console_printf(
        "    state produced=%d generated=%d set=%d read=%d connect_pass=%d stamp=%d,%d,%d group=%d "
        "needs_connect=%d device=%d spacing=%d connected=%d stamps=%d versions=%d version_pass=%d "
        "last_read=%d line=%d\n",
        int(s.produced_kind), int(s.ever_generated), int(s.currently_set), int(s.read_since_set),
        s.connect_pass, s.stamp_pass, s.stamp_done_pass, s.stamp_action, s.stamp_group, s.needs_connect,
        s.used_in_device, s.used_in_spacing, s.is_connected, s.used_to_stamp, s.version_count,
        s.version_pass, s.last_read_pass, int(s.defined_line));
  }
  const int32_t n = action_count();
  runtime::console_printf("actions %d\n", int(n));
  for (int32_t i = 0; i < n; ++i) {
    Action a = get_action(i, "rulelist--1");
    runtime::console_printf("%3d %s\n", int(i), fielddump::action_fields(a, holder).c_str());
    engine::print_action(a, 0, 1);
  }
  runtime::finish_run("Done.");
}

}  // namespace

int main(int argc, char** argv) { return platform::run_entry(rulelist_main, argc, argv); }
