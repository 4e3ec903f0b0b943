// The compiler's listings in its log: the layer table, the named constants,
// the actions pass by pass and the connection groups; and the layer-table
// listings of the internal-error reports.  The action lines are the engine's.
#include <algorithm>
#include <cstring>
#include <vector>

#include "rulecomp/rulecomp.h"
#include "verify/engine/rules/prlist.h"
#include "verify/runtime/runtime.h"

namespace rulecomp {

using namespace runtime;

namespace {

#pragma pack(push, 1)
// Prints the compiler's tables as text, to the log or to a stream the caller names: layers, named
// constants, actions by pass and connection groups. The routines read the shared tables, st and
// params and change none of them. Action lines and layer records are formatted by the engine,
// which takes layer names, settings and array handles from set_compiler_listing_source, so that
// call belongs before the listings of actions and subcircuits. The pass listing also counts on an
// action list already sorted by pass, and the group listing on connection groups already assigned.
struct NamedConstant {
  char name[35];
  int32_t line;
  double value;
};
#pragma pack(pop)

const char* listing_layer_name(int l) { return layer_name_with_editor_layers(l); }

}  // namespace

// Array handles are copied as they stand now, while params goes by address. After another
// init_rule_tables, which makes new arrays, this has to be called again or the engine would keep
// the old handles.
void set_compiler_listing_source() {
  engine::ListingSource s;
  s.layer_name = listing_layer_name;
  s.parameters = &params;
  s.device_names = st.device_names;
  s.pin_groups = st.pin_groups;
  s.pin_list = st.pin_list;
  s.subckts = st.subckts;
  s.subc_pins = st.subc_pins;
  s.extractor = rule_kind() == rf::kExtractionRules ? 1 : 0;
  engine::set_listing_source(s);
}

void list_compiler_action(const Action& a, int console) {
  engine::print_action(a, run.log_stream, console);
}

// Goes over the layers twice, first for the two counts at the head and then for the rows. A layer
// whose used_number is 0 is not written to the compiled file and appears in neither.
void list_layer_table(int stream) {
  int used = 0, check_only = 0;
  for (int k = 1; k <= tables.layer_count; ++k) {
    const LayerRecord& r = tables.layers[size_t(k)];
    if (!r.s.used_number) continue;
    // A layer that needs both the polygon check and its extent counts as used: polygon_check_only
    // 1 with extent_required 1 raises used, not check_only.
    if (r.id.polygon_check_only && !r.id.extent_required) ++check_only;
    else ++used;
  }
  write_text_stream(stream, "%d layers used in rules.\n", used);
  write_text_stream(stream, "%d layers checked for bad polygons only.\n", check_only);
  if (used + check_only == 0) return;
  write_text_stream(stream, "                              Name Number Line  Type\n");
  bool defective = false;
  for (int k = 1; k <= tables.layer_count; ++k) {
    const LayerRecord& r = tables.layers[size_t(k)];
    if (!r.s.used_number) continue;
    const LayerId& id = r.id;
    int16_t editor_layers[5];
    // Copies ten bytes, five 16-bit numbers, so that the formatter gets a plain int16_t array.
    std::memcpy(editor_layers, id.editor_layers, sizeof editor_layers);
    // The row is left open here; each branch below adds its words and must write the newline
    // itself.
    write_text_stream(stream, "%3d %30s %6s %4d  ", int(r.s.layer_number), rf::layer_name(id).c_str(),
                      engine::format_editor_layers(id.editor_layer_count, editor_layers),
                      int(r.s.defined_line));
    if (id.is_input) {
      write_text_stream(stream, "INPUT");
      if (id.extent_required && id.polygon_check_only) {
        write_text_stream(stream, " EXTENT AND POLYGON CHECK\n%60sONLY", "");
      } else if (id.extent_required) {
        write_text_stream(stream, " Extent reqd");
      } else if (id.polygon_check_only) {
        write_text_stream(stream, "--POLYGON CHECK ONLY");
      }
      if (id.area_required) write_text_stream(stream, " Area reqd");
      // The cell condition has three forms. A nonzero cell_spec_selected picks one entry of the
      // layer's list and prints "in"; otherwise a single text holder, or else the whole list,
      // prints "not in".
      if (id.cell_spec_count || id.cell_spec_single) {
        const int selected = id.cell_spec_selected;
        const int32_t first = id.cell_spec_first, count = id.cell_spec_count, single = id.cell_spec_single;
        auto cell = [](int32_t entry) -> std::string {
          int32_t holder = 0;
          // An entry outside the array leaves holder 0 and yields empty text, so the listing goes
          // on instead of failing in get_item.
          if (entry >= 0 && entry < number_of_items(st.pattern_holders, "actfile--40"))
            get_item(st.pattern_holders, entry, &holder, "actfile--41");
          return holder ? get_text_holder(holder) : "";
        };
        if (selected) {
          // The selection counts from 1: with first 7, count 3 and selected 2, entry 8 is printed,
          // while selected 4 is out of range. The abort waits until all rows are out, so the log
          // holds the full table.
          if (selected > count) {
            write_text_stream(stream, "*****MATCH %d of %d\n", selected, int(count));
            defective = true;
          } else {
            write_text_stream(stream, " in %s\n", cell(first + selected - 1).c_str());
          }
        } else if (single) {
          write_text_stream(stream, " not in %s\n", get_text_holder(single));
        } else {
          write_text_stream(stream, " not in");
          // The first name stays on the layer's row; each further one starts a new line, indented
          // by 60 blanks.
          for (int32_t e = 0; e < count; ++e) {
            if (e > 0) write_text_stream(stream, "\n%60s", "");
            write_text_stream(stream, " %s", cell(first + e).c_str());
          }
          write_text_stream(stream, "\n");
        }
      } else {
        write_text_stream(stream, "\n");
      }
    } else if (id.is_output) {
      write_text_stream(stream, "OUTPUT");
      if (id.layer_kind == 2) write_text_stream(stream, " OUTLINE");
      if (id.is_error_layer) write_text_stream(stream, " ERRORS");
      if (id.area_required) write_text_stream(stream, " Area reqd");
      write_text_stream(stream, "\n");
    } else {
      write_text_stream(stream, "SCRATCH");
      if (id.area_required) write_text_stream(stream, " Area reqd");
      write_text_stream(stream, "\n");
    }
  }
  if (defective) abort_run("ID table defective.");
}

void list_constants(int stream) {
  const int32_t n = number_of_items(st.named_constants, "actfile--42");
  write_text_stream(stream, "%d named constants.\n", int(n));
  if (n == 0) return;
  write_text_stream(stream, "Name                           Line  Value\n");
  for (int32_t k = 0; k < n; ++k) {
    NamedConstant c;
    // The item is copied straight over c, so this struct must keep the layout under which
    // parse_constants stored it. Names there have at most 34 characters, which leaves room for the
    // closing zero in the 35 bytes.
    get_item(st.named_constants, k, &c, "actfile--43");
    write_text_stream(stream, "%30s %4d  %lg\n", c.name, int(c.line), c.value);
  }
}

void list_actions_by_pass() {
  const int32_t n = action_count();
  if (n == 0) {
    print_log("%d actions\n", 0);
  } else {
    // The pass of the last action serves as the number of passes, which holds only for a list
    // sorted by pass.
    const int last = get_action(n - 1, "actfile--44").pass;
    if (last == 1) {
      print_log("%d actions, requiring one pass.\n", int(n));
    } else {
      print_log("%d actions, requiring %d passes.\n", int(n), last);
      print_log("Pass 1.  Process input and:\n");
    }
    // Starts at 1 because the heading for pass 1 is already out, or not wanted when there is one
    // pass. A heading appears where the pass changes: actions in passes 1, 1, 3 give "requiring 3
    // passes" and headings for 1 and 3, none for 2.
    int previous = 1;
    for (int32_t i = 0; i < n; ++i) {
      Action a = get_action(i, "actfile--45");
      if (a.pass != previous) {
        print_log("Pass %d:\n", a.pass);
        previous = a.pass;
      }
      list_compiler_action(a, 0);
    }
  }
  if (rule_kind() == rf::kExtractionRules) {
    const int32_t cells = number_of_items(st.subckts, "actfile--46");
    print_log("\n%d device cells or subcircuit cells defined.\n", int(cells));
    if (cells > 0) {
      engine::list_subcircuits("");
      print_log("\n");
    }
  }
}

// The number of groups is the highest group number found, so group numbers are expected to run
// from 1 without gaps; a gap would print a heading with no layers under it.
void list_connection_groups() {
  int groups = 0;
  for (int k = 1; k <= tables.layer_count; ++k)
    groups = std::max<int>(groups, tables.layers[size_t(k)].id.connect_group);
  // The layers that hold device pins.
  std::vector<uint8_t> pins(size_t(tables.layer_count) + 1, 0);
  const int32_t n = action_count();
  for (int32_t i = 0; i < n; ++i) {
    Action a = get_action(i, "actfile--47");
    for (int l : device_pin_layers(a))
      if (l > 0 && l <= tables.layer_count) pins[size_t(l)] = 1;
  }
  // One group is the expected result. More than one gives the warning for each rule kind, while
  // none at all is passed over silently for design rules and warned of for the other kinds.
  if (groups == 1) {
    print_log_and_console("Connected layers form one group.\n");
  } else if (groups > 0 || rule_kind() != rf::kDesignRules) {
    print_log_and_console("************WARNING**Connected layers form %d groups.\n", groups);
  }
  // With no group at all, the pin warnings and the list of unconnected layers are left out too.
  if (groups == 0) return;
  for (int g = 1; g <= groups; ++g) {
    print_log("Connection group %d:\n", g);
    for (int k = 1; k <= tables.layer_count; ++k)
      if (tables.layers[size_t(k)].id.connect_group == g)
        print_log("    %s\n", layer_name_with_editor_layers(k));
    print_log("\n");
  }
  // Group 0 means unconnected. Such a layer is named on the console as well when it holds device
  // pins; the list that follows goes to the log only.
  for (int k = 1; k <= tables.layer_count; ++k)
    if (pins[size_t(k)] && tables.layers[size_t(k)].id.connect_group == 0)
      print_log_and_console("*********WARNING: Layer %s, which contains pins,\nis not connected to any "
                            "other layer.\n",
                            layer_name_with_editor_layers(k));
  print_log("Unconnected layers:\n");
  for (int k = 1; k <= tables.layer_count; ++k)
    if (tables.layers[size_t(k)].id.connect_group == 0) print_log("    %s\n", layer_name_with_editor_layers(k));
  print_log("\n");
}

// A null or empty text gives the plain count, without a trailing blank.
void list_layer_records(const char* text) {
  if (text && *text) print_log("%d layers %s\n", int(tables.layer_count), text);
  else print_log("%d layers\n", int(tables.layer_count));
  for (int k = 1; k <= tables.layer_count; ++k) engine::print_layer_record(k, tables.layers[size_t(k)].id);
}

// Shows each layer, also those with used_number 0, together with the pass bookkeeping, unlike
// list_layer_table, which leaves unused layers out.
void print_layer_table_state(const char* heading) {
  print_log("%s, %d layers:\n", heading, int(tables.layer_count));
  if (tables.layer_count == 0) return;
  print_log("                                                            Fr L  Last\n   Used                "
            "           Name Number Line  In/Out    Pass  L  R \n");
  for (int k = 1; k <= tables.layer_count; ++k) {
    const LayerRecord& r = tables.layers[size_t(k)];
    int16_t editor_layers[5];
    std::memcpy(editor_layers, r.id.editor_layers, sizeof editor_layers);
    print_log("%3d %3d %30s %6s %4d %4d %2d %4d %5d %2d\n", int(r.s.layer_number), int(r.s.used_number),
              rf::layer_name(r.id).c_str(), engine::format_editor_layers(r.id.editor_layer_count, editor_layers),
              int(r.s.defined_line), int(r.id.is_input), int(r.id.is_output), int(r.id.first_pass),
              int(r.id.last_pass), int(r.s.version_pass));
  }
}

}  // namespace rulecomp
