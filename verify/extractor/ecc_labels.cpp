// The label checks, the items marked unconnected and the optional
// terminals: the electrical checks that follow the shorts and opens.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "verify/engine/framework/figlookup.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/extractor/ecc_internal.h"
#include "verify/runtime/runtime.h"

namespace extractor {

using namespace engine;
using runtime::print_log_and_console;

namespace {

// Text kinds are single bits, so labels can ask for several at once in one gather mask. A text
// kind is counted as either an individual or a net identifier, and the two tests must stay
// disjoint.
bool individual_kind(int kind) { return kind == 1 || kind == 16; }
bool net_kind(int kind) { return kind == 2 || kind == 4 || kind == 8; }
bool figure_kind(int kind) { return kind == kPolygonKind || kind == kBoxKind; }

// The format must hold exactly one %s, which takes the text.
void wrapped(const char* format, const char* text) {
  runtime::print_wrapped_text(1, runtime::run.log_stream, format, text);
}

// The tally of one connection on one layer. labels fills it while walking the sorted figures and
// starts a fresh one when the connection number changes; judge reads it once it is complete.
struct Connection {
  int32_t number = 0;
  // The last two count changes of identifier along the sorted texts, not the texts themselves, so
  // a repeated label adds nothing.
  int32_t figures = 0, individuals = 0, nets = 0;
  int terminals = 0;
  // True while the sole terminal seen belongs to an XOR or OR group; a second terminal on the
  // connection clears it.
  bool grouped_terminal = false;
  bool terminal_touches = false;
};

// Reports one finished connection, raises the counters and outlines it. One connection can raise
// several counters, since the tests below do not exclude one another.
void judge(int32_t cell, int layer, const Connection& c) {
  EccCounters& counters = ecc_counters();
  const CheckSettings& cs = check_settings();
  // A connection that holds nothing but skipped pin texts has all three tallies at zero and drops
  // out here.
  if (c.number <= 0 || (c.figures == 0 && c.individuals == 0 && c.nets == 0)) return;
  // A single grouped terminal that touches no figure is left to checkors, which knows whether its
  // group may have it open. A named terminal on a net text gives nets 1 and individuals 1, so both
  // limits allow one.
  if (c.figures == 0 && c.terminals == 1 && c.grouped_terminal && !c.terminal_touches && c.nets <= 1 &&
      c.individuals <= 1)
    return;
  const int kind = loaded_rules.layers[size_t(layer)].net_label_kind;
  const bool several = !cs.multiple_ids && (c.individuals > 1 || c.nets > 1);
  const bool unlabelled = kind == 2 && c.figures > 0 && c.nets == 0;
  // A figure with a net identifier but no individual one is quiet here when it has one net. With
  // two nets and multiple identifiers not allowed it goes on, and is then reported for both the
  // extra net and the missing individual identifier.
  if (c.figures > 0 && !several && !unlabelled) return;
  const char* name = get_layer_name(layer);
  if (c.figures == 0) {
    wrapped("    Text not corresponding to anything on drawing has been found on layer %s", name);
    ++counters.unattached_texts;
  }
  if (!cs.multiple_ids) {
    if (c.individuals > 1) {
      wrapped("    A figure with more than one identifier has been found on layer %s", name);
      ++counters.multiple_ids;
    }
    if (c.nets > 1) {
      wrapped("    A figure with more than one net identifier has been found on layer %s", name);
      ++counters.multiple_ids;
    }
  }
  if (kind == 2 && c.figures > 0 && (c.individuals == 0 || c.nets == 0)) {
    if (c.individuals == 0 && c.nets == 0)
      wrapped("    A figure without an individual or net identifier has been found on layer %s", name);
    else if (c.nets == 0)
      wrapped("    A figure without a net identifier has been found on layer %s", name);
    else
      wrapped("    A figure without an individual identifier has been found on layer %s", name);
    ++counters.missing_ids;
  }
  const int outline_layer = loaded_rules.parameters.error_layer;
  if (c.figures > 0)
    runtime::print_wrapped_text(1, runtime::run.log_stream, "    An outline of the offending figure arrears on layer %d.",
                                outline_layer);
  // A text that touches nothing is shown as the text itself on the outline
  // layer, so that the editor has something to point at.
  outline_connection(cell, c.number, layer, outline_layer, 1, c.figures > 0 ? 1 : 1 | 4, "%s",
                     c.figures > 0 ? "Mislabeled figure." : "Unattacted text.");
}

}  // namespace

// Takes the labelled layers one at a time: gathers the figures and texts, sorts them so that each
// connection is one run, tallies the run and hands it to judge. With optional terminals switched
// on it also fills the two arrays that checkors reads, so it has to run before checkors.
void labels(int32_t cell, int32_t xors, int32_t ors) {
  const CheckSettings& cs = check_settings();
  EccCounters& counters = ecc_counters();
  // The counters keep adding up across calls, so the number for this cell is the difference from
  // this start value.
  const int32_t before = counters.unattached_texts + counters.multiple_ids + counters.missing_ids;
  print_log_and_console("\nChecking for unattached labels and unlabled items.\n");
  // The wide mask takes the text bits 1 to 64; the narrow one leaves out 4, 8, 16 and 64.
  const int mask = kPolygonKind | kBoxKind | (cs.cell_texts_name_nodes ? 0x7f : (1 | 2 | 32));
  for (int layer = 1; layer < layer_count(); ++layer) {
    if (loaded_rules.layers[size_t(layer)].net_label_kind == 0) continue;
    const int32_t array = runtime::create_virtual_array("FIGURES", int(sizeof(FIGURE_INSTANCE)));
    gather_node_figures(cell, layer, -1, -1, array, mask);
    const int32_t n = runtime::number_of_items(array, "labels--1");
    std::vector<FIGURE_INSTANCE> figures(static_cast<size_t>(n));
    if (n > 0) runtime::get_items(array, 0, n, figures.data(), n, "labels--2");
    runtime::release_virtual_array(array, "labels--3");
    std::vector<std::string> texts(figures.size());
    // Folded once per figure, since both the sort and the duplicate test compare these texts. The
    // vector runs parallel to figures, which is why the sort below moves indices and not records.
    for (size_t k = 0; k < figures.size(); ++k) texts[k] = fold(holder_text(figures[k].holder));
    std::vector<size_t> order(figures.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    // The connection comes first so that its members are neighbours. Higher kinds go ahead because
    // a terminal's touches flag reads the figure count so far, which needs the figures before the
    // texts. Within a kind, equal texts must be adjacent for the duplicate test; the figure number
    // settles ties.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const FIGURE_INSTANCE &x = figures[a], &y = figures[b];
      if (x.connection != y.connection) return x.connection < y.connection;
      if (x.kind != y.kind) return x.kind > y.kind;
      if (texts[a] != texts[b]) return texts[a] < texts[b];
      return x.figure < y.figure;
    });
    Connection c;
    const FIGURE_INSTANCE* last_text = nullptr;
    for (size_t i = 0; i < order.size(); ++i) {
      const size_t o = order[i];
      const FIGURE_INSTANCE& f = figures[o];
      // A new connection number closes the previous run. The last run has no successor and is
      // judged after the loop.
      if (i == 0 || f.connection != c.number) {
        if (i > 0) judge(cell, layer, c);
        c = Connection{};
        c.number = f.connection;
        last_text = nullptr;
      }
      if (figure_kind(f.kind)) {
        ++c.figures;
        continue;
      }
      // Pin texts name nothing here.
      if (f.kind == 32 || f.kind == 64) continue;
      if (!individual_kind(f.kind) && !net_kind(f.kind)) runtime::abort_run("Internal error labels--");
      // A text counts as a new identifier if it is the first, if it switches between individual
      // and net, or if both its holder and its folded text differ from the text just before. Net
      // texts A, A, B of one kind give nets 2. The pointer difference is the index into texts, so
      // figures must not be resized during the walk.
      const bool differs = !last_text || individual_kind(last_text->kind) != individual_kind(f.kind) ||
                           (last_text->holder != f.holder && texts[size_t(last_text - figures.data())] != texts[o]);
      if (differs) {
        if (individual_kind(f.kind)) ++c.individuals;
        else ++c.nets;
      }
      last_text = &f;
      if (cs.optional_terminals) {
        TERMINAL t;
        if (extrterm(f, &t)) {
          t.touches = c.figures > 0 ? 1 : 0;
          // The terminal's node name counts as an individual identifier on top of the text's own
          // count.
          if (t.name[0]) ++c.individuals;
          // Both members of an XOR pair are stored, touching or not, because checkors has to see
          // the pair. Of an OR group only the open terminals are stored, and checkors compares
          // their number with the group's size.
          if (t.xor_group && xors) runtime::add_item(xors, &t, "labels--4");
          if (t.or_group && !t.touches && ors) runtime::add_item(ors, &t, "labels--5");
          ++c.terminals;
          c.grouped_terminal = c.terminals == 1 && (t.xor_group || t.or_group);
          c.terminal_touches = c.terminal_touches || t.touches;
        }
      }
    }
    if (!order.empty()) judge(cell, layer, c);
  }
  const int32_t found = counters.unattached_texts + counters.multiple_ids + counters.missing_ids - before;
  if (found > 0)
    runtime::print_wrapped_text(1, runtime::run.log_stream, "%d unattached labels or mislabled items were found in cell %s",
                                int(found), get_cell_name(cell));
  else
    runtime::print_wrapped_text(1, runtime::run.log_stream, "No unattached labels or mislabled items were found in cell %s",
                                get_cell_name(cell));
}

// Reports nodes that are marked unconnected yet have two or more figures. Each matching entry of
// names is handled by itself, so a node listed under two matching names is counted twice.
void unconn(int32_t cell, int32_t names) {
  const CheckSettings& cs = check_settings();
  if (runtime::number_of_items_or_zero(cs.unconnected_nets) == 0 && cs.nc_name.empty()) {
    print_log_and_console("No checking of items explicitly marked as unconnected was requested.\n");
    return;
  }
  print_log_and_console("\nChecking for items marked unconnected but connected.\n");
  const int outline_layer = loaded_rules.parameters.error_layer;
  int32_t count = 0;
  const int32_t n = runtime::number_of_items_or_zero(names);
  for (int32_t k = 0; k < n; ++k) {
    NODE_NAMES e;
    runtime::get_item(names, k, &e, "unconn--1");
    const std::string name(e.name, strnlen(e.name, sizeof e.name));
    // An entry qualifies by its tag alone or by its name.
    if (e.tag != -100 && !is_unconnected_net(name)) continue;
    const int32_t array = runtime::create_virtual_array("FIGURES", int(sizeof(FIGURE_INSTANCE)));
    gather_node_figures(cell, -1, e.node, -1, array, kPolygonKind | kBoxKind);
    const int32_t figures = runtime::number_of_items(array, "unconn--2");
    runtime::release_virtual_array(array, "unconn--3");
    // The array serves just for this count; a lone polygon or box is joined to nothing.
    if (figures < 2) continue;
    if (unconnected_size() > 0) {
      int32_t box[4];
      get_node_box(cell, e.node, box);
      // Both extents must be within the size for the node to be excused, and the limit itself
      // still passes: with size 100, a node of 100 by 80 is skipped and one of 101 by 80 is
      // reported. Size 0 turns the exemption off.
      if (box[1] - box[0] <= unconnected_size() && box[2] - box[3] <= unconnected_size()) continue;
    }
    ++count;
    runtime::print_wrapped_text(1, runtime::run.log_stream, "%s",
                                "     A group of connected figures containing at least one item marked as not "
                                "connected has been found.");
    runtime::print_wrapped_text(1, runtime::run.log_stream,
                                "     Outlines of the components of the node appear on layer %d.", outline_layer);
    outline_node(cell, e.node, outline_layer, 1, 1, "Connected, marked not connected %d.", int(count));
  }
  if (count > 0)
    print_log_and_console("%d nodes containing figures marked as not connected were found in cell %s\n", int(count),
                          get_cell_name(cell));
  else
    print_log_and_console("No figures marked not connected but connected were found in cell %s\n",
                          get_cell_name(cell));
  ecc_counters().unconnected_nodes += count;
}

// Checks the terminals collected by labels: an XOR pair needs exactly one connected member, an OR
// group at least one.
void checkors(int32_t xors, int32_t ors) {
  auto read_terminals = [](int32_t array) {
    const int32_t n = runtime::number_of_items_or_zero(array);
    std::vector<TERMINAL> out(static_cast<size_t>(std::max(n, 0)));
    if (n > 0) runtime::get_items(array, 0, n, out.data(), n, "checkors--1");
    return out;
  };
  // The runtime's sorts: which terminal of a pair is named first, and which
  // is a group's last, is their order of equal keys.
  if (runtime::number_of_items_or_zero(xors) > 1) runtime::sort_terminals_by_xor(xors);
  // This is a copy, so it must be read after the sort.
  std::vector<TERMINAL> x = read_terminals(xors);
  print_log_and_console("Checking optional connections . . .\n");
  int32_t errors = 0;
  const int32_t main_cell = driver.top_cell;
  const double s = input_pass.output_scale;
  // Finds the terminal's text in the top cell and formats its place in output units; a figure
  // number not found there ends the run.
  auto position = [&](int32_t figure, const char* where) {
    ANY_INSTANCE r;
    std::memset(&r, 0, sizeof r);
    if (!find_and_outline_figure(main_cell, figure, -1, 0, &r, nullptr)) runtime::abort_run("Internal error %s", where);
    return std::string(format_point_real(r.figure.text.x * s, r.figure.text.y * s));
  };
  // After the sort the two members of a group are neighbours. An odd total, such as groups 1, 1,
  // 2, stops at the first test, and groups 1, 2, 2, 3 stop at the second.
  for (size_t k = 0; k < x.size(); k += 2) {
    if (k + 1 >= x.size()) runtime::abort_run("Internal error checkors--4");
    const TERMINAL &a = x[k], &b = x[k + 1];
    if (a.xor_group != b.xor_group) runtime::abort_run("Internal error checkors--6");
    const int touching = (a.touches ? 1 : 0) + (b.touches ? 1 : 0);
    if (touching == 1) continue;
    ++errors;
    const std::string pa = position(a.figure, "checkors--8"), pb = position(b.figure, "checkors--10");
    // The name may fill its field without a terminating zero, hence the bounded length.
    const std::string name(a.name, strnlen(a.name, sizeof a.name));
    if (touching == 0)
      runtime::print_wrapped_text(1, runtime::run.log_stream,
                                  "    Neither the %s terminal at %s or %s is connected.  Exactly one should be.",
                                  name.c_str(), pa.c_str(), pb.c_str());
    else
      runtime::print_wrapped_text(1, runtime::run.log_stream,
                                  "    The %s terminals at both %s and %s are connected.  Exactly one should be.",
                                  name.c_str(), pa.c_str(), pb.c_str());
  }
  // Without the sort a group could fall into several runs, each too short to reach its count.
  if (runtime::number_of_items_or_zero(ors) > 1) runtime::sort_terminals_by_or(ors);
  std::vector<TERMINAL> o = read_terminals(ors);
  for (size_t k = 0; k < o.size();) {
    size_t j = k;
    while (j < o.size() && o[j].or_group == o[k].or_group) ++j;
    const TERMINAL& last = o[j - 1];
    // The run holds just the open terminals. With or_count 3, a run of 3 means that none is
    // connected, while a run of 2 means that one is.
    if (int32_t(j - k) >= last.or_count) {
      const std::string name(last.name, strnlen(last.name, sizeof last.name));
      runtime::print_wrapped_text(1, runtime::run.log_stream,
                                  "    No %s terminals were connected--at least one should be.", name.c_str());
      ++errors;
    }
    k = j;
  }
  if (errors > 0) print_log_and_console("%d errors found in optional connections.\n", int(errors));
  else print_log_and_console("No errors found in optional connections.\n");
  ecc_counters().optional_errors += errors;
}

}  // namespace extractor
