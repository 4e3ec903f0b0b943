/*
 * Parses the two list files token by token and turns them into records in virtual arrays. Both
 * readers share open_list for the token rules, and each closes its token file before returning.
 * The sub-circuit list stays in netlist_files for later use, while the net list lives only within
 * net_text, which reads it, adds two texts per entry to the main cell and releases it. Name
 * lengths are checked before each copy into a fixed field.
 */
#include "verify/engine/framework/netlist_files.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/instances.h"
#include "verify/engine/framework/readtavo.h"
#include "verify/engine/framework/run_options.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

NetlistFiles netlist_files;

namespace {

constexpr int kCellName = 32;
constexpr int kNetName = 20;
constexpr int kNetDebugSwitch = 6;

// Both files: ';' and ',' delimit, names may hold '_', '~', '$' and '.',
// everything is read in capitals, no keywords, '!' starts a comment.
void open_list(const char* file_name) {
  init_tokens(";,", "_~$.", 1, 0, nullptr, 0, 0);
  open_token_file(file_name, '!', 0);
}

bool is_dash(const token_record& t) { return t.text[0] == '-' && t.text[1] == 0; }
bool is_semicolon(const token_record& t) { return t.type == DELIMITER && t.text[0] == ';'; }

// A user-unit coordinate in internal units, the fraction dropped.
int32_t internal_coordinate(const token_record& t) {
  // Truncation goes towards zero: 12.7 internal units become 12, and -12.7 become -12.
  const double v = std::trunc(t.real_value * input_pass.input_scale);
  // The test is written as a negated range so that a NaN, for which both comparisons are false, is
  // refused as well.
  if (!(v >= -2147483647.0 && v <= 2147483647.0))
    report_token_error(&t, "Coordinate is outside the range of the design.");
  return int32_t(v);
}

}  // namespace

void readsubc(const char* file_name) {
  open_list(file_name);
  char title[81];
  // The title is taken as a raw line before any token is read; otherwise its words would be parsed
  // as the default pin prefix.
  take_token_line(title, int(sizeof title));
  print_log_and_console("Reading sub-circuit list %s,\n%s\n", file_name, title);
  if (netlist_files.SUB_CIRCUITS) release_virtual_array(netlist_files.SUB_CIRCUITS, "readsubc--1");
  netlist_files.SUB_CIRCUITS = create_virtual_array("SUB_CIRCUITS", int(sizeof(SUB_CIRCUIT)));
  netlist_files.default_pin_prefix = 0;

  token_record t;
  if (!get_token_across_lines(&t)) abort_run("Default pin prefix expected.");
  if (is_semicolon(t)) report_token_error(&t, "Default pin prefix expected.");
  // A dash leaves the default at 0, which means no prefix.
  if (!is_dash(t)) netlist_files.default_pin_prefix = add_text_holder(t.text, nullptr);
  expect_end_of_line(nullptr);

  while (get_token_across_lines(&t)) {
    SUB_CIRCUIT entry{};
    if (is_semicolon(t) || std::strlen(t.text) > size_t(kCellName))
      report_token_error(&t, "Illegal cell name (too int).");
    // Copies of the cell token are kept because t is overwritten by the next reads. The cell copy
    // places the duplicate error, and sub starts as the cell itself, so a missing or dashed second
    // name gives the sub-circuit the cell's own name.
    const token_record cell = t;
    std::memcpy(entry.cell_name, t.text, std::strlen(t.text));
    token_record sub = cell;
    int32_t prefix = netlist_files.default_pin_prefix;
    // The second and third fields are optional. "A;" gives sub-circuit A with the default prefix,
    // "A B P;" gives B with prefix P, and "A - -;" gives A with no prefix at all, since a dash in
    // third place overrides the default.
    if (get_token(&t) && !is_semicolon(t)) {
      if (!is_dash(t)) {
        if (t.type != IDENTIFIER) report_token_error(&t, "Sub-circuit name expected.");
        sub = t;
      }
      if (get_token(&t)) {
        if (is_dash(t)) prefix = 0;
        else if (t.type == IDENTIFIER) prefix = add_text_holder(t.text, nullptr);
        else if (is_semicolon(t)) back_up_token();
        else report_token_error(&t, "Pin prefix (or nothing) expected.");
      }
    } else if (t.type != NO_SYMBOL) {
      // The semicolon was read in place of a name, so it goes back for expect_end_of_line to find.
      back_up_token();
    }
    expect_end_of_line(";");

    // Each new entry is compared with all earlier ones, and both names must be new. The defaulted
    // name counts too: after "A B;" a line "B;" is refused, because its sub-circuit would also be
    // called B.
    const int32_t n = number_of_items(netlist_files.SUB_CIRCUITS, "readsubc--2");
    for (int32_t i = 0; i < n; ++i) {
      SUB_CIRCUIT other{};
      get_item(netlist_files.SUB_CIRCUITS, i, &other, "readsubc--3");
      if (std::strcmp(other.cell_name, entry.cell_name) == 0)
        report_token_error(&cell, "Cell name already specified.");
      if (std::strcmp(get_text_holder(other.subcircuit_holder), sub.text) == 0)
        report_token_error(&sub, "Sub-circuit name already specified.");
    }
    entry.subcircuit_holder = add_text_holder(sub.text, nullptr);
    entry.pin_prefix_holder = prefix;
    add_item(netlist_files.SUB_CIRCUITS, &entry, "readsubc--4");
  }
  close_token_files();
}

// Each entry is net name, pad name, x, y and editor layer, closed by a semicolon; no title line is
// taken here. The caller owns the returned array and has to release it.
int32_t readlist(const char* file_name) {
  open_list(file_name);
  const int32_t nets = create_virtual_array("Net", int(sizeof(NET_ENTRY)));
  token_record t;
  while (get_token_across_lines(&t)) {
    NET_ENTRY entry{};
    if (std::strlen(t.text) > size_t(kNetName))
      report_token_error(&t, "Net name is too int (Max=%d characters.)", kNetName);
    // The entry starts zeroed and the name has at most 20 characters, so the 21-byte field always
    // keeps its terminating zero. The pad name relies on the same rule.
    std::memcpy(entry.net_name, t.text, std::strlen(t.text));
    must_get(&t, "Pad id name expected");
    if (is_semicolon(t)) report_token_error(&t, "Pad id name expected");
    if (std::strlen(t.text) > size_t(kNetName))
      report_token_error(&t, "Identifier is too int (Max=%d characters.)", kNetName);
    std::memcpy(entry.pad_id, t.text, std::strlen(t.text));
    number_token(&t, "X coordinate expected.");
    entry.x = internal_coordinate(t);
    number_token(&t, "Y coordinate expected.");
    entry.y = internal_coordinate(t);
    entry.editor_layer = int_token(&t, "Layer number expected.");
    expect_end_of_line(";");
    add_item(nets, &entry, "readlist--1");
  }
  close_token_files();
  return nets;
}

void net_text(const char* file_name, int32_t main_cell) {
  const int32_t nets = readlist(file_name);
  // The entries are drawn only where a command output is open: the run
  // driver opens the run's command file before the input pass.
  const bool draw = run_options.debug[kNetDebugSwitch] && get_cmd_output() != 0;
  if (draw) write_cmd_comment("!Net text");
  const int32_t n = number_of_items(nets, "net_text--1");
  for (int32_t i = 0; i < n; ++i) {
    NET_ENTRY e{};
    get_item(nets, i, &e, "net_text--2");
    // Both texts lie on the same point and editor layer; only the kind tells the net name from the
    // pad.
    add_text_instance(e.editor_layer, e.net_name, e.x, e.y, NET_LIST_NODE, main_cell, 0);
    add_text_instance(e.editor_layer, e.pad_id, e.x, e.y, NET_LIST_ID, main_cell, 0);
    if (draw) {
      // The drawn copies use layers 1 and 2 instead of the entry's editor layer, which keeps net
      // names and pads apart in the command file.
      write_cmd_text(1, e.net_name, e.x, e.y, "net_text--3");
      write_cmd_text(2, e.pad_id, e.x, e.y, "net_text--4");
    }
  }
  if (draw) write_cmd_comment("!End Net text");
  release_virtual_array(nets, "net_text--5");
  print_log_and_console("End next list.\n");
}

// This also clears the two file names, so a call after the command line has filled them would lose
// them.
void reset_netlist_files() { netlist_files = NetlistFiles{}; }

}  // namespace engine
