/*
 * Frees layer work arrays through delete_layer, for one action's layer or for all of them in a
 * loop, and prints the table that shows what the layers still hold. The loop and the listing walk
 * the same range, from layer 1 up to the smaller of the rule layer count and the status table
 * size. Separate from both is a running number for result figures, the one piece of state kept
 * here.
 */
#include "verify/engine/framework/layer_release.h"

#include <string>

#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

namespace {
int32_t output_figure_number = 1;

// The state value indexes the array directly, so the order of the names has to follow the numeric
// order of the states. A value outside the array prints as "?", which keeps the listing usable on
// a damaged entry.
const char* line_state_name(int32_t s) {
  static const char* names[] = {"NO_LINES", "RAW", "FILTERED", "BY_Y", "BY_POLY"};
  return s >= 0 && s < 5 ? names[s] : "?";
}
const char* vertex_state_name(int32_t s) {
  static const char* names[] = {"NO_VERT", "RAW_VERT", "UNFILTERED_VERT", "FINISHED"};
  return s >= 0 && s < 4 ? names[s] : "?";
}
const char* polygon_kind_name(int32_t s) {
  static const char* names[] = {"UNKNOWN", "POLYGONS", "ERROR_LINES", "MIXED"};
  return s >= 0 && s < 4 ? names[s] : "?";
}

// The editor layers of a rule layer as text: "3+0" style numbers joined.
std::string editor_layers_text(int layer) {
  // Layer 0 is the unused entry, so it gives empty text just as an index beyond the table does.
  if (layer <= 0 || size_t(layer) >= loaded_rules.layers.size()) return "";
  const formats::rulefile::LayerId& id = loaded_rules.layers[size_t(layer)];
  std::string s;
  // At most five numbers are read, whatever the count says. Layers 3 and 7 give "3,7".
  for (int k = 0; k < id.editor_layer_count && k < 5; ++k) {
    if (!s.empty()) s += ",";
    s += std::to_string(id.editor_layers[k]);
  }
  return s;
}
}  // namespace


void run_delete_action(formats::rulefile::Action action) { delete_layer(action.in_layer_1); }

void clear_layers() {
  // The smaller size bounds the loop because the two tables can differ: with 10 rule layers and 8
  // status entries, layers 1 to 7 are deleted.
  const int32_t n = std::min<int32_t>(layer_count(), layer_status_entries());
  for (int32_t l = 1; l < n; ++l) delete_layer(l);
}

void set_output_figure_number(int32_t number) { output_figure_number = number; }
int32_t get_output_figure_number() { return output_figure_number; }
// Returns the number before raising it: after a set to 1, two calls give 1 and 2, and
// get_output_figure_number then shows 3.
int32_t take_output_figure_number() { return output_figure_number++; }

void print_layer_states(int console, const char* title) {
  const int c = console ? 1 : 0;
  if (layer_status_entries() <= 0) {
    print_log_and_console_if(c, "No layer information generated.\n");
    return;
  }
  if (title && *title) print_log_and_console_if(c, "%s\n", title);
  print_log_and_console_if(c, "  I TAVO                 Name   FL Poly Chai Vert ErrL  ErrV LayT PolyT OutV\n");
  print_log_and_console_if(c, "                            mainFL\n\n");
  const int32_t n = std::min<int32_t>(layer_count(), layer_status_entries());
  for (int32_t l = 1; l < n; ++l) {
    const LAYER_STATUS& s = layer_status(l);
    // A layer is listed when a count is not zero, its lines are past RAW, or danger is set. A
    // vertex state, a polygon kind or a device restriction alone does not bring it into the
    // listing.
    const bool any = s.FL || s.Poly || s.Chai || s.Vert || s.ErrL || s.ErrV || s.LayT || s.PolyT || s.OutV ||
                     s.mainFL || (s.line_state != NO_LINES && s.line_state != RAW) || s.danger;
    if (!any) continue;
    print_log_and_console_if(c,
                             "%3d %s %20s %4d %4d %4d %4d %4d %4d %5d %5d %4d\n                              %4d %-8s"
                             "       %s %s\n",
                             int(l), editor_layers_text(l).c_str(), get_layer_name(l), int(s.FL), int(s.Poly),
                             int(s.Chai), int(s.Vert), int(s.ErrL), int(s.ErrV), int(s.LayT), int(s.PolyT),
                             int(s.OutV), int(s.mainFL), line_state_name(s.line_state),
                             vertex_state_name(s.vertex_state), polygon_kind_name(s.polygon_kind));
    print_log_and_console_if(c, "%s", s.danger ? "      ***danger" : "      No danger");
    const bool restricted = size_t(l) < loaded_rules.layers.size() && loaded_rules.layers[size_t(l)].device_restriction;
    print_log_and_console_if(c, "%s", restricted ? "   ***Device ID restriction\n\n" : "   No Device ID restriction\n\n");
  }
}

void reset_layer_release() { output_figure_number = 1; }

}  // namespace engine
