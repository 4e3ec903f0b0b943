#include "verify/engine/rules/output.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "formats/rulefile.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/instances.h"
#include "verify/engine/framework/layer_release.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/outlines.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/readpass.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/framework/ungroup.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/geometry/layerfrac.h"
#include "verify/engine/geometry/logicop.h"
#include "verify/engine/rules/outcounts.h"
#include "verify/engine/rules/prepout.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;
namespace rf = formats::rulefile;

namespace {

constexpr int kSaveNeed = 4;
constexpr int kOutputNeed = 5;

// The run framework's reader of what lies below a cell.
void read_below(int32_t cell, int32_t left, int32_t right, int32_t top, int32_t bottom, int32_t layer, int32_t lines,
                const char* where) {
  if (!input_pass.CELLS || cell < 0 || cell >= number_of_items(input_pass.CELLS, where)) return;
  const CELL_RECORDS record = get_cell_record(cell, where);
  if (record.subcells.count <= 0) return;
  const int32_t window[4] = {left, right, top, bottom};
  read_window_layer_subcells(record, window, int(layer), lines, where);
}

struct OutputState {
  SubcellLayerReader reader = read_below;
  bool danger = false;
  int64_t outlined = 0;
  int32_t output_figures_calls = 0;
  int32_t sepmain_calls = 0;
  // Set while output1 makes the figures of a layer that it releases
  // afterwards without writing it flat: its polygon lists are not wanted.
  bool lists_unwanted = false;
  bool merge_unsorted = false;  // get_figures left the merged lines unsorted
};
OutputState os;

int32_t take_figure_number() { return take_output_figure_number(); }

// A saved copy of a figure is a figure of its own: one new number for its
// polygon, connection and node, and no stamp.
void number_as_new_figure(POLYGON_HEADER& h) {
  const int32_t number = take_figure_number();
  h.polygon_number = number;
  h.connection_number = number;
  h.node_number = number;
  h.stamp_number = 0;
}

struct OutputStart {
  bool noted = false;
  int32_t figure_counter = 1;
  bool danger = false;
};
OutputStart output_start;

int32_t items(int32_t array) { return array ? number_of_items(array, "output1--items") : 0; }

// Whether the figures of a cell's sorted lines are those of the sorted lines
// of its placed cells, line for line (the cell's texts aside; the placed
// cells' lines hold none), whatever numbers they carry: then nothing of the
// figures is the cell's own.
bool same_figures(int32_t own, int32_t placed) {
  if (items(own) < items(placed)) return false;
  LineRuns a(own), b(placed);
  for (;;) {
    const FRACTURE_LINE* la = a.next();
    while (la && la->text_number) la = a.next();
    const FRACTURE_LINE* lb = b.next();
    if (!la || !lb) return !la && !lb;
    if (lb->text_number || !(figure_of(*la) == figure_of(*lb))) return false;
  }
}

const rf::LayerId& id_of(int32_t layer) { return layer_record(int(layer), "output1--1"); }

int16_t first_editor_layer(const rf::LayerId& id) {
  return id.editor_layer_count > 0 ? id.editor_layers[0] : 0;
}

bool box_outside(int32_t left, int32_t right, int32_t top, int32_t bottom, const int32_t* w) {
  return left >= w[1] || w[0] >= right || w[3] >= top || bottom >= w[2];
}
bool box_inside(int32_t left, int32_t right, int32_t top, int32_t bottom, const int32_t* w) {
  return left >= w[0] && right <= w[1] && top <= w[2] && bottom >= w[3];
}

void release_set(FIGURE_ARRAYS& set, const char* where) {
  for (int32_t* a : {&set.polygons, &set.chains, &set.positions, &set.boxes, &set.texts})
    if (*a) release_virtual_array_and_clear(a, where);
}

void find_subcell_excess(int32_t layer, int32_t sub) {
  if (!sub) return;
  const int32_t* w = output_window();
  clipfrac(sub, w[0], w[1], w[2], w[3], "oops--1");
  if (items(sub) == 0) {
    release_virtual_array(sub, "oops--2");
    return;
  }
  LAYER_STATUS& s = layer_status(layer);
  const int32_t voops = create_virtual_array("VOOPS", kSuperVertexBytes);
  if (items(s.FL) > 0) logical_operation(s.FL, sub, 0, voops, layer, 7, nullptr, "oops--3");
  else filter_fracture_lines(sub, voops, layer, "oops--4");
  release_virtual_array(sub, "oops--5");
  if (items(voops) > 0) {
    create_figure_arrays(layer, &s.O, "O");
    construct_polygon_instances(voops, s.O.polygons, s.O.chains, s.O.positions, s.O.boxes, s.O.texts, 0,
                                int16_t(layer), "oops--6");
  }
  release_virtual_array(voops, "oops--7");
}

void output_inside_polygon(const POLYGON_INSTANCE& p, int32_t chains, int32_t positions, bool save, bool output) {
  if (save) {
    POLYGON_INSTANCE copy = p;
    number_as_new_figure(copy.header);
    copy.first_chain = items(driver.CHAIN1);
    copy.first_position = items(driver.POS1);
    // The chains and their points are copied in runs.
    static std::vector<CHAIN_LIST> chain_run;
    static std::vector<L_POSITION> point_run;
    if (p.chain_count > 0) {
      chain_run.resize(size_t(p.chain_count));
      if (get_items(chains, p.first_chain, p.chain_count, chain_run.data(), p.chain_count, "output1--20") !=
          p.chain_count)
        abort_run("Internal error output1--20");
    }
    for (int32_t c = 0; c < p.chain_count; ++c) {
      const CHAIN_LIST chain = chain_run[size_t(c)];
      CHAIN_LIST moved{items(driver.POS1), chain.count};
      add_item(driver.CHAIN1, &moved, "output1--21");
      if (chain.count <= 0) continue;
      point_run.resize(size_t(chain.count));
      if (get_items(positions, chain.first, chain.count, point_run.data(), chain.count, "output1--22") != chain.count)
        abort_run("Internal error output1--22");
      add_items(driver.POS1, chain.count, point_run.data(), "output1--23");
    }
    add_item(driver.POLY1, &copy, "output1--25");
  }
  if (output) output_polygon_instance(p, chains, positions, "output1--16");
}

void clip_failure(const POLYGON_INSTANCE& p, int depth) {
  const int32_t* w = output_window();
  const double s = input_pass.output_scale;
  print_log("depth=%d\n", depth);
  print_log("Clip box: left %lg, right %lg, top %lg, bottom %lg\n", w[0] * s, w[1] * s, w[2] * s, w[3] * s);
  print_log("Polygon box: left %lg, right %lg, top %lg, bottom %lg\n", p.left * s, p.right * s, p.top * s,
            p.bottom * s);
  print_log("Margins (+: polgon inside clip, -: polygon outside clip)\n");
  print_log("  Left: %lg\n", (double(p.left) - w[0]) * s);
  print_log(" Right: %lg\n", (double(w[1]) - p.right) * s);
  print_log("   Top: %lg\n", (double(w[2]) - p.top) * s);
  print_log("Bottom: %lg\n", (double(p.bottom) - w[3]) * s);
  print_log("Error Polygon\n");
  abort_run("Internal error output1--24, call %d\n", int(os.output_figures_calls));
}

// The layers the actions of the panel under way have written (noted before
// each action runs), cleared when the panel's output is done.
std::vector<uint8_t> written_layers;

bool written_in_panel(int32_t layer) {
  return layer >= 0 && size_t(layer) < written_layers.size() && written_layers[size_t(layer)] != 0;
}

bool has_text_lines(int32_t lines) {
  const int32_t n = items(lines);
  if (n <= 0) return false;
  // Looked at where the lines lie, a page at a time, without copying them.
  bool found = false;
  each_run<FRACTURE_LINE>(lines, 0, n, 0, "sepmain--22", [&](const FRACTURE_LINE* run, int32_t count, int32_t) {
    for (int32_t i = 0; i < count && !found; ++i) found = run[i].text_number != 0;
  });
  return found;
}

// The layer as the panel read it lies wholly in placed cells that ran their
// passes, read by their zones as the reader of what lies below the cell
// reads them, and no action of the panel wrote it: the placed cells' geometry
// covers it, and the cell's own part is empty.
bool covered_by_placements(int32_t layer) {
  const LAYER_STATUS& s = layer_status(layer);
  return os.reader == read_below && s.read_in_placements && !s.read_elsewhere && !s.danger &&
         !written_in_panel(layer) && !has_text_lines(s.FL);
}

// The figures of a merged line array, each figure's lines (its polygon
// number groups them) in one order of their own.
struct ArrayFigures {
  std::vector<LineFigure> lines;     // by figure, each figure's lines sorted
  std::vector<int32_t> first;        // of each figure, its first line in lines; one more at the end
  std::vector<int32_t> figure;       // of each line of the array, its figure
  std::vector<uint64_t> hash;        // of each figure
};

bool figure_before(const LineFigure& a, const LineFigure& b) {
  return std::tie(a.y_top, a.x_top, a.y_bottom, a.x_bottom, a.dx, a.dy, a.side) <
         std::tie(b.y_top, b.x_top, b.y_bottom, b.x_bottom, b.dx, b.dy, b.side);
}

// Reads the figures of a line array of upright lines without texts; false
// when a line is slanted or marks a text, or a polygon number holds a part
// of a figure only.
bool read_upright_figures(int32_t array, ArrayFigures* f) {
  const int32_t n = items(array);
  std::vector<LineFigure> lines;
  std::vector<int32_t> numbers;
  lines.reserve(size_t(n));
  numbers.reserve(size_t(n));
  bool upright = true;
  if (n > 0) {
    reset_next_item(array, 0, "sepmain--27");
    int32_t got = 0;
    while (const void* p = to_next_items(array, 0, &got, "sepmain--28")) {
      const FRACTURE_LINE* run = static_cast<const FRACTURE_LINE*>(p);
      for (int32_t k = 0; k < got && upright; ++k) {
        const FRACTURE_LINE& l = run[k];
        if (l.text_number || l.dx != 0) upright = false;
        lines.push_back(figure_of(l));
        const int32_t number = l.polygon_number;  // the record is packed
        numbers.push_back(number);
      }
      unlock(array, 0, "sepmain--29");
      if (!upright) break;
    }
    unlock(array, 0, "sepmain--29");
  }
  if (!upright) return false;
  // Each polygon number its figure, in the order of their first lines:
  // the numbers of a merge lie close together, else a hash table.
  f->figure.resize(lines.size());
  std::vector<int32_t> count;
  const auto [low, high] = std::minmax_element(numbers.begin(), numbers.end());
  if (!numbers.empty() && int64_t(*high) - *low <= 4 * int64_t(n) + 64) {
    std::vector<int32_t> of_number(size_t(int64_t(*high) - *low + 1), -1);
    for (size_t k = 0; k < lines.size(); ++k) {
      int32_t& g = of_number[size_t(int64_t(numbers[k]) - *low)];
      if (g < 0) {
        g = int32_t(count.size());
        count.push_back(0);
      }
      f->figure[k] = g;
      ++count[size_t(g)];
    }
  } else {
    std::unordered_map<int32_t, int32_t> by_number;
    for (size_t k = 0; k < lines.size(); ++k) {
      auto [at, added] = by_number.emplace(numbers[k], int32_t(count.size()));
      if (added) count.push_back(0);
      f->figure[k] = at->second;
      ++count[size_t(at->second)];
    }
  }
  f->first.assign(count.size() + 1, 0);
  for (size_t g = 0; g < count.size(); ++g) f->first[g + 1] = f->first[g] + count[g];
  std::vector<int32_t> next(f->first.begin(), f->first.end() - 1);
  f->lines.resize(lines.size());
  for (size_t k = 0; k < lines.size(); ++k) f->lines[size_t(next[size_t(f->figure[k])]++)] = lines[k];
  f->hash.resize(count.size());
  for (size_t g = 0; g < count.size(); ++g) {
    LineFigure* from = f->lines.data() + f->first[g];
    LineFigure* to = f->lines.data() + f->first[g + 1];
    if (!std::is_sorted(from, to, figure_before)) std::sort(from, to, figure_before);
    uint64_t h = 1469598103934665603ull ^ uint64_t(to - from);
    // A whole figure has as much of its sides with the inside to the
    // right as to the left.
    int64_t balance = 0;
    for (const LineFigure* l = from; l != to; ++l) {
      balance += int64_t(l->side) * (int64_t(l->y_top) - l->y_bottom);
      for (int32_t v : {l->x_top, l->y_top, l->x_bottom, l->y_bottom, l->dx, l->dy, l->side})
        h = (h ^ uint32_t(v)) * 1099511628211ull;
    }
    if (balance != 0) return false;
    f->hash[g] = h;
  }
  return true;
}

// The places of copy_lines_where's calls, in its order: the array made, the
// reading started, each read, each unlock and each addition.
struct CopyPlaces {
  const char *create, *reset, *read, *unlock, *add;
};

// A copy, in a new array of the layer named after `name`, of the lines k of
// `array` for which keep(k) holds, in their order.
template <class Keep>
int32_t copy_lines_where(int32_t array, int32_t layer, const char* name, const CopyPlaces& at, Keep keep) {
  const int32_t copy = create_layer_array(int(layer), name, kFractureLineBytes, 0, at.create);
  std::vector<FRACTURE_LINE> run;
  reset_next_item(array, 0, at.reset);
  int32_t got = 0;
  size_t k = 0;
  while (const void* p = to_next_items(array, 0, &got, at.read)) {
    const FRACTURE_LINE* lines = static_cast<const FRACTURE_LINE*>(p);
    run.clear();
    for (int32_t i = 0; i < got; ++i)
      if (keep(k++)) run.push_back(lines[i]);
    unlock(array, 0, at.unlock);
    if (!run.empty()) add_items(copy, int32_t(run.size()), run.data(), at.add);
  }
  unlock(array, 0, at.unlock);
  return copy;
}

// A copy of the lines of a line array whose figures are not dropped, in
// their order; 0 when none is left.
int32_t lines_kept(int32_t array, const ArrayFigures& f, const std::vector<uint8_t>& dropped, int32_t layer) {
  const int32_t n = items(array);
  int32_t left = 0;
  for (int32_t k = 0; k < n; ++k) left += !dropped[size_t(f.figure[size_t(k)])];
  if (left == 0) return 0;
  return copy_lines_where(array, layer, "SUB_KEPT_",
                          {"sepmain--23", "sepmain--30", "sepmain--31", "sepmain--32", "sepmain--24"},
                          [&](size_t k) { return !dropped[size_t(f.figure[k])]; });
}

// The cell's figures (merged from all it reads, the placed cells' figures
// too) that lines of the placed cells draw line for line before their
// merge, each alone: no other line of theirs lies in its box, nor meets
// another such figure's (nothing of the placed cells outside the box meets
// the figure, or the cell's merge would have joined it to the figure).  The
// subtraction leaves nothing of them, and the merge would make each again,
// taking a polygon number for each top side with the inside below it (the
// number of such sides goes to *taken): they are dropped from the cell's
// figures (marked in *dropped), and the placed cells' lines without them
// are returned, to be merged without them; 0 when none is dropped or a line
// is slanted or marks a text.
int32_t drop_drawn_figures(const ArrayFigures& a, int32_t placed, int32_t layer, std::vector<uint8_t>* dropped,
                           int32_t* taken) {
  *taken = 0;
  std::vector<LineFigure> b;
  b.reserve(size_t(items(placed)));
  bool upright = true;
  if (items(placed) > 0) {
    reset_next_item(placed, 0, "sepmain--33");
    int32_t got = 0;
    while (const void* p = to_next_items(placed, 0, &got, "sepmain--34")) {
      const FRACTURE_LINE* run = static_cast<const FRACTURE_LINE*>(p);
      for (int32_t k = 0; k < got && upright; ++k) {
        if (run[k].text_number || run[k].dx != 0) upright = false;
        b.push_back(figure_of(run[k]));
      }
      unlock(placed, 0, "sepmain--35");
      if (!upright) break;
    }
    unlock(placed, 0, "sepmain--35");
  }
  if (!upright || b.empty()) return 0;
  // The placed lines in a hash table (open addressing, at most half of
  // the slots used), to find each line of a figure among them.
  auto hash_of = [](const LineFigure& l) {
    uint64_t h = 1469598103934665603ull;
    for (int32_t v : {l.x_top, l.y_top, l.x_bottom, l.y_bottom, l.dx, l.dy, l.side})
      h = (h ^ uint32_t(v)) * 1099511628211ull;
    return h ^ (h >> 29);
  };
  size_t slots = 16;
  while (slots < 2 * b.size()) slots *= 2;
  const size_t mask = slots - 1;
  std::vector<int32_t> table(slots, -1);
  for (size_t k = 0; k < b.size(); ++k) {
    size_t at = size_t(hash_of(b[k])) & mask;
    while (table[at] >= 0) at = (at + 1) & mask;
    table[at] = int32_t(k);
  }
  std::vector<int32_t> taker(b.size(), -1);  // the figure that a placed line draws
  struct Candidate {
    int32_t figure;
    int32_t box[4];  // left, right, bottom, top
    int32_t tops;    // top sides with the inside below
    bool kept;
  };
  std::vector<Candidate> candidates;
  std::vector<int32_t> found;
  struct End {
    int32_t y, x;
    bool top;
    int32_t side;
  };
  std::vector<End> ends;
  const size_t figures = a.hash.size();
  for (size_t g = 0; g < figures; ++g) {
    if ((*dropped)[g]) continue;
    found.clear();
    bool all = true;
    for (int32_t k = a.first[g]; k < a.first[g + 1] && all; ++k) {
      const LineFigure& l = a.lines[size_t(k)];
      int32_t line = -1;
      for (size_t at = size_t(hash_of(l)) & mask; table[at] >= 0; at = (at + 1) & mask) {
        const int32_t m = table[at];
        if (taker[size_t(m)] < 0 && b[size_t(m)] == l) {
          line = m;
          break;
        }
      }
      if (line < 0) all = false;
      else {
        taker[size_t(line)] = int32_t(candidates.size());
        found.push_back(line);
      }
    }
    Candidate c{int32_t(g), {0, 0, 0, 0}, 0, all};
    if (all) {
      // The box, and the top sides: the ends at each height, in order
      // along it, pair up into the horizontal sides there.
      ends.clear();
      c.box[0] = c.box[2] = INT32_MAX;
      c.box[1] = c.box[3] = INT32_MIN;
      for (int32_t k = a.first[g]; k < a.first[g + 1]; ++k) {
        const LineFigure& l = a.lines[size_t(k)];
        c.box[0] = std::min(c.box[0], l.x_top);
        c.box[1] = std::max(c.box[1], l.x_top);
        c.box[2] = std::min(c.box[2], l.y_bottom);
        c.box[3] = std::max(c.box[3], l.y_top);
        ends.push_back({l.y_top, l.x_top, true, l.side});
        ends.push_back({l.y_bottom, l.x_bottom, false, l.side});
      }
      std::sort(ends.begin(), ends.end(), [](const End& p, const End& q) { return std::tie(p.y, p.x) < std::tie(q.y, q.x); });
      for (size_t k = 0; k < ends.size() && c.kept; k += 2) {
        const End& p = ends[k];
        // An end met twice (a figure touching itself at a point) or a side
        // whose ends are not at one height: not taken.
        if (k + 1 >= ends.size() || ends[k + 1].y != p.y || (k + 2 < ends.size() && ends[k + 2].y == p.y && ends[k + 2].x == ends[k + 1].x) ||
            ends[k + 1].x == p.x || (k > 0 && ends[k - 1].y == p.y && ends[k - 1].x == p.x)) {
          c.kept = false;
          break;
        }
        const End& q = ends[k + 1];
        if (p.top && q.top) {
          if (p.side == q.side) c.kept = false;
          else if (p.side > 0) ++c.tops;
        }
      }
    }
    if (!all || !c.kept) {
      for (int32_t k : found) taker[size_t(k)] = -1;
      continue;
    }
    candidates.push_back(c);
  }
  if (candidates.empty()) return 0;
  // The candidates by the cells of a grid their boxes cover, cells of
  // their mean size; a box over many cells is not taken.
  int64_t extent = 0;
  for (const Candidate& c : candidates)
    extent += std::max(int64_t(c.box[1]) - c.box[0], int64_t(c.box[3]) - c.box[2]);
  const int64_t cell = std::max<int64_t>(16, extent / int64_t(candidates.size()) + 1);
  constexpr int64_t kMostCells = 64;
  auto cell_of = [cell](int32_t v) { return int32_t((int64_t(v) - int64_t(INT32_MIN)) / cell); };
  auto key = [](int32_t cx, int32_t cy) { return (int64_t(cx) << 32) | uint32_t(cy); };
  // The grid: (cell, candidate) pairs sorted by cell.
  std::vector<std::pair<int64_t, int32_t>> grid;
  grid.reserve(candidates.size() * 2);
  std::vector<uint8_t> in_grid(candidates.size(), 0);
  for (size_t k = 0; k < candidates.size(); ++k) {
    Candidate& c = candidates[k];
    const int32_t x0 = cell_of(c.box[0]), x1 = cell_of(c.box[1]), y0 = cell_of(c.box[2]), y1 = cell_of(c.box[3]);
    if ((int64_t(x1) - x0 + 1) * (int64_t(y1) - y0 + 1) > kMostCells) {
      c.kept = false;
      continue;
    }
    in_grid[k] = 1;
    for (int32_t cx = x0; cx <= x1; ++cx)
      for (int32_t cy = y0; cy <= y1; ++cy) grid.emplace_back(key(cx, cy), int32_t(k));
  }
  std::sort(grid.begin(), grid.end());
  // Each cell's run of the sorted grid in an open-addressed table (at most
  // half of the slots used), found in a look or a few: every placed line
  // asks for the cells it crosses.
  struct CellRun {
    int64_t key;
    uint32_t from, to;  // to 0: an empty slot
  };
  int run_bits = 4;
  while ((size_t(1) << run_bits) < 2 * grid.size()) ++run_bits;
  std::vector<CellRun> runs(size_t(1) << run_bits, CellRun{0, 0, 0});
  const size_t run_mask = runs.size() - 1;
  auto run_slot = [run_bits](int64_t at) { return size_t((uint64_t(at) * 0x9E3779B97F4A7C15ull) >> (64 - run_bits)); };
  for (size_t i = 0; i < grid.size();) {
    size_t j = i + 1;
    while (j < grid.size() && grid[j].first == grid[i].first) ++j;
    size_t k = run_slot(grid[i].first);
    while (runs[k].to != 0) k = (k + 1) & run_mask;
    runs[k] = CellRun{grid[i].first, uint32_t(i), uint32_t(j)};
    i = j;
  }
  auto in_cell = [&grid, &runs, run_mask, run_slot](int64_t at) {
    for (size_t k = run_slot(at);; k = (k + 1) & run_mask) {
      const CellRun& r = runs[k];
      if (r.to == 0) return std::make_pair(grid.end(), grid.end());
      if (r.key == at) return std::make_pair(grid.begin() + r.from, grid.begin() + r.to);
    }
  };
  auto meets = [](const int32_t* box, int32_t x, int32_t bottom, int32_t top) {
    return x >= box[0] && x <= box[1] && top >= box[2] && bottom <= box[3];
  };
  // Boxes that meet, and placed lines of no other candidate in a box (the
  // lines of a candidate in the grid lie in its box, which meets no other).
  for (size_t k = 0; k < candidates.size(); ++k) {
    if (!in_grid[k]) continue;
    Candidate& c = candidates[k];
    const int32_t x0 = cell_of(c.box[0]), x1 = cell_of(c.box[1]), y0 = cell_of(c.box[2]), y1 = cell_of(c.box[3]);
    for (int32_t cx = x0; cx <= x1; ++cx)
      for (int32_t cy = y0; cy <= y1; ++cy) {
        auto [from, to] = in_cell(key(cx, cy));
        for (auto it = from; it != to; ++it) {
          Candidate& o = candidates[size_t(it->second)];
          if (size_t(it->second) == k) continue;
          if (o.box[0] <= c.box[1] && c.box[0] <= o.box[1] && o.box[2] <= c.box[3] && c.box[2] <= o.box[3])
            c.kept = o.kept = false;
        }
      }
  }
  for (size_t k = 0; k < b.size(); ++k) {
    if (taker[k] >= 0 && in_grid[size_t(taker[k])]) continue;
    const LineFigure& l = b[k];
    const int32_t cx = cell_of(l.x_top), y0 = cell_of(l.y_bottom), y1 = cell_of(l.y_top);
    for (int32_t cy = y0; cy <= y1; ++cy) {
      auto [from, to] = in_cell(key(cx, cy));
      for (auto it = from; it != to; ++it) {
        Candidate& o = candidates[size_t(it->second)];
        if (meets(o.box, l.x_top, l.y_bottom, l.y_top)) o.kept = false;
      }
    }
  }
  std::vector<uint8_t> gone(b.size(), 0);
  bool any = false;
  for (size_t k = 0; k < b.size(); ++k)
    if (taker[k] >= 0 && candidates[size_t(taker[k])].kept) gone[k] = 1;
  for (const Candidate& c : candidates)
    if (c.kept) {
      (*dropped)[size_t(c.figure)] = 1;
      *taken += c.tops;
      any = true;
    }
  if (!any) return 0;
  return copy_lines_where(placed, layer, "SUB_FL_",
                          {"sepmain--36", "sepmain--37", "sepmain--38", "sepmain--39", "sepmain--40"},
                          [&](size_t k) { return !gone[k]; });
}

// The subtraction of the placed cells' merged lines from the cell's own
// lines leaves nothing of a figure of the cell that is a figure of the
// placed cells line for line.  Where every line is upright, the sweep makes
// the same figures of the others without such pairs: they are dropped from
// both sides (the cell's figures a, of which those marked in drop_a are
// dropped already), and *own_left and *placed_left get the lines left (0
// for none).  False when no figure is dropped, or none was before and a
// line is slanted or marks a text.
// The corners of the cell's own part where a placed cell's slanted side
// cuts off a tip of it so near the tip that the side's piece between its
// two crossings, rounded, is a level step of the sweep along a slice top:
// no line of the placed cells bounds the part there, and the sweep notes no
// point of the cut.  Both ends of such a step, no longer than h and within
// a unit of one slanted line of the placed cells, join the sorted points
// (see KeepPoints): with one of them smoothed away the part met the cell's
// figure at a point only, and merged again the two stayed apart where the
// flattened copy has one figure.  Placed cells without slanted lines have
// no such steps.
void note_level_cuts(int32_t vertices, int32_t placed, int64_t h, std::vector<std::array<int32_t, 2>>& points) {
  struct Slanted {
    int32_t x_top, y_top, x_bottom, y_bottom;
  };
  std::vector<Slanted> slanted;
  const int32_t m = items(placed), n = items(vertices);
  if (n < 2 || h <= 0 || m == 0) return;
  each_run<FRACTURE_LINE>(placed, 0, m, 0, "levelcuts--1", [&](const FRACTURE_LINE* run, int32_t count, int32_t) {
    for (int32_t i = 0; i < count; ++i) {
      const FRACTURE_LINE& l = run[i];
      if (l.text_number == 0 && l.x_top != l.x_bottom && l.y_top != l.y_bottom)
        slanted.push_back({l.x_top, l.y_top, l.x_bottom, l.y_bottom});
    }
  });
  if (slanted.empty()) return;
  // The vertices as the sweep left them, each by its figure and number.
  struct Vertex {
    int32_t x, y, next;
    int32_t polygon;
    bool skipped;
  };
  auto key = [](int32_t polygon, int32_t number) { return (uint64_t(uint32_t(polygon)) << 32) | uint32_t(number); };
  std::vector<Vertex> v;
  v.reserve(static_cast<size_t>(n));
  std::unordered_map<uint64_t, int32_t> by_number;
  by_number.reserve(static_cast<size_t>(n));
  each_run<SUPER_VERTEX>(vertices, 0, n, 0, "levelcuts--2", [&](const SUPER_VERTEX* run, int32_t count, int32_t at) {
    for (int32_t i = 0; i < count; ++i) {
      const SUPER_VERTEX& a = run[i];
      v.push_back({a.x, a.y, a.next, a.header.polygon_number, a.skipped != 0});
      by_number.emplace(key(a.header.polygon_number, a.vertex_number), at + i);
    }
  });
  auto noted = [&](int32_t x, int32_t y) {
    return std::binary_search(points.begin(), points.end(), std::array<int32_t, 2>{x, y});
  };
  // Whether (x, y) lies less than a unit across the line, within its rows.
  auto on_line = [](const Slanted& l, int32_t x, int32_t y) {
    if (y > std::max(l.y_top, l.y_bottom) || y < std::min(l.y_top, l.y_bottom)) return false;
    const double ex = double(l.x_top) - l.x_bottom, ey = double(l.y_top) - l.y_bottom;
    const double c = (double(x) - l.x_bottom) * ey - (double(y) - l.y_bottom) * ex;
    return c * c < ex * ex + ey * ey;
  };
  std::vector<std::array<int32_t, 2>> found;
  for (int32_t i = 0; i < n; ++i) {
    const Vertex& a = v[size_t(i)];
    if (a.skipped) continue;
    // The next vertex along the outline that the polygon keeps.
    int32_t j = i;
    for (int32_t steps = 0; steps < n; ++steps) {
      const auto at = by_number.find(key(v[size_t(j)].polygon, v[size_t(j)].next));
      if (at == by_number.end()) {
        j = -1;
        break;
      }
      j = at->second;
      if (j == i || !v[size_t(j)].skipped) break;
    }
    if (j < 0 || j == i) continue;
    const Vertex& b = v[size_t(j)];
    const int64_t dx = int64_t(b.x) - a.x;
    if (b.y != a.y || dx == 0 || dx > h || dx < -h || noted(a.x, a.y) || noted(b.x, b.y)) continue;
    for (const Slanted& l : slanted)
      if (on_line(l, a.x, a.y) && on_line(l, b.x, b.y)) {
        found.push_back({a.x, a.y});
        found.push_back({b.x, b.y});
        break;
      }
  }
  if (found.empty()) return;
  points.insert(points.end(), found.begin(), found.end());
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
}

bool drop_placed_figures(const ArrayFigures& a, std::vector<uint8_t>& drop_a, int32_t own, int32_t placed,
                         int32_t layer, int32_t* own_left, int32_t* placed_left) {
  ArrayFigures b;
  const bool dropped_before = std::find(drop_a.begin(), drop_a.end(), 1) != drop_a.end();
  if (!read_upright_figures(placed, &b)) {
    if (!dropped_before) return false;
    // The placed cells' lines were taken without the figures dropped: the
    // cell's lines are too.
    *own_left = lines_kept(own, a, drop_a, layer);
    *placed_left = items(placed) > 0 ? create_layer_array(int(layer), "SUB_KEPT_", kFractureLineBytes, 0, "sepmain--42") : 0;
    if (*placed_left) append_lines_to_layer(*placed_left, placed, int16_t(layer));
    return true;
  }
  std::unordered_multimap<uint64_t, int32_t> by_hash;
  by_hash.reserve(b.hash.size());
  for (size_t g = 0; g < b.hash.size(); ++g) by_hash.emplace(b.hash[g], int32_t(g));
  std::vector<uint8_t> drop_b(b.hash.size(), 0);
  bool any = dropped_before;
  for (size_t g = 0; g < a.hash.size(); ++g) {
    if (drop_a[g]) continue;
    const int32_t n = a.first[g + 1] - a.first[g];
    auto [from, to] = by_hash.equal_range(a.hash[g]);
    for (auto it = from; it != to; ++it) {
      const size_t h = size_t(it->second);
      if (drop_b[h] || b.first[h + 1] - b.first[h] != n ||
          !std::equal(a.lines.begin() + a.first[g], a.lines.begin() + a.first[g + 1], b.lines.begin() + b.first[h]))
        continue;
      drop_a[g] = drop_b[h] = 1;
      any = true;
      break;
    }
  }
  if (!any) return false;
  *own_left = lines_kept(own, a, drop_a, layer);
  *placed_left = lines_kept(placed, b, drop_b, layer);
  return true;
}
}  // namespace

void set_subcell_layer_reader(SubcellLayerReader reader) { os.reader = reader; }
void note_action_output(int32_t layer) {
  if (layer <= 0) return;
  if (size_t(layer) >= written_layers.size()) written_layers.resize(size_t(layer) + 1, 0);
  written_layers[size_t(layer)] = 1;
}
void set_figure_counter(int32_t next) { set_output_figure_number(next); }
int32_t figure_counter() { return get_output_figure_number(); }
bool run_danger_flag() { return os.danger; }
int32_t current_output_layer() { return panel.output_layer; }

void sepmain(int32_t layer, int32_t* subcell_lines) {
  // The figures left to the working set still meet where the sweep had two
  // of them meet: a later pass merges the pieces of one net again, and a
  // side that the smoothing straightened through another figure's corner
  // would join the two there in some frames of a design only.
  const KeepMeetingPoints meeting;
  ++os.sepmain_calls;
  if (subcell_lines) *subcell_lines = 0;
  LAYER_STATUS& s = layer_status(layer);
  if (items(s.FL) > 0 && covered_by_placements(layer)) {
    // What the subtraction of the placed cells' lines would leave: nothing.
    prepare_layer(layer, 3);
    create_figure_arrays(layer, &s.M, "M");
    if (s.M.texts) release_virtual_array_and_clear(&s.M.texts, "sepmain--18");
    return;
  }
  int32_t sub = create_layer_array(int(layer), "SUB_FL_", kFractureLineBytes, 0, "sepmain--1");
  if (os.reader) {
    const int32_t* r = panel.read_window;
    os.reader(driver.current_cell, r[0], r[1], r[2], r[3], layer, sub, "sepmain--2");
  }
  if (items(sub) > 0) sort_fracture_line_array(sub);
  create_figure_arrays(layer, &s.M, "M");
  if (items(sub) > 0) {
    // The placed cells' lines merged: only the lines are wanted here.  Lines
    // that would merge to the cell's own lines again leave nothing of the
    // cell's own, and are not merged unless the caller takes them.
    const bool all_placed = !s.danger && merge_as_layer(layer, sub);
    // The cell's figures, when every line is upright, read in the order
    // that the subtraction takes the lines in.
    ArrayFigures own;
    const bool merged = !all_placed && (s.line_state == FILTERED || s.line_state == BY_Y);
    if (merged) prepare_layer(layer, 3);
    const bool upright = merged && read_upright_figures(s.FL, &own);
    std::vector<uint8_t> own_dropped(own.hash.size(), 0);
    bool reduced = false;
    if (!all_placed) {
      int32_t taken = 0;
      if (upright && !s.danger) {
        if (const int32_t left = drop_drawn_figures(own, sub, layer, &own_dropped, &taken)) {
          release_virtual_array(sub, "sepmain--41");
          sub = left;
          reduced = true;
        }
      }
      filter_fracture_lines(sub, 0, layer, "sepmain--4");
      sort_fracture_line_array(sub);
      // The numbers the merge of the figures dropped would have taken.
      if (taken > 0) start_numbering(2, peek_next_number(2) + taken);
    }
    const int32_t vertices = create_virtual_array("MAIN_TEMP_VERT", kSuperVertexBytes);
    prepare_layer(layer, 3);
    set_subtract_subcells(1);
    // Where the parent's own part meets the cells' figures, the checker's
    // smoothing keeps the part's corners there (see KeepPoints).
    std::vector<std::array<int32_t, 2>> cut_points;
    if (all_placed || (!reduced && same_figures(s.FL, sub))) {
      // The subtraction leaves nothing: the sweep runs on no lines.
      count_logic_call();
      logical_sweep(0, 0, 0, vertices, layer, 9, "sepmain--6");
    } else {
      const NoteCutPoints note(driver.program_kind != 1 ? &cut_points : nullptr);
      int32_t own_left = 0, placed_left = 0;
      if (upright && drop_placed_figures(own, own_dropped, s.FL, sub, layer, &own_left, &placed_left)) {
        // The sweep of logical_operation on what is left, also where one
        // side is left empty.
        count_logic_call();
        logical_sweep(own_left, placed_left, 0, vertices, layer, 9, "sepmain--6");
        for (int32_t a : {own_left, placed_left})
          if (a) release_virtual_array(a, "sepmain--26");
      } else {
        logical_operation(s.FL, sub, 0, vertices, layer, 9, nullptr, "sepmain--6");
      }
    }
    set_subtract_subcells(0);
    std::sort(cut_points.begin(), cut_points.end());
    cut_points.erase(std::unique(cut_points.begin(), cut_points.end()), cut_points.end());
    if (driver.program_kind != 1) note_level_cuts(vertices, sub, input_pass.smooth_tolerance, cut_points);
    const KeepPoints keep(cut_points);
    {
      // A tip of the cell's own part that pokes out of a placed cell's
      // figure is the tip of a figure that goes on into the cell, and is
      // smoothed as that figure merged whole.
      const KeepTipsOnFigures tips(sub);
      construct_polygon_instances(vertices, s.M.polygons, s.M.chains, s.M.positions, s.M.boxes, s.M.texts, 0,
                                  int16_t(layer), "sepmain--7");
    }
    release_virtual_array(vertices, "sepmain--8");
    if (subcell_lines) *subcell_lines = sub;
    else release_virtual_array(sub, "sepmain--9");
  } else {
    int32_t made = -1;  // the polygons of set "M" when made from super vertices
    if (s.vertex_state != FINISHED) {
      if (s.vertex_state == NO_VERT) {
        s.line_state = RAW;
        prepare_layer(layer, 2);
      }
      if (s.Vert && item_size(s.Vert, "sepmain--10") == kSuperVertexBytes) {
        made = construct_polygon_instances(s.Vert, s.M.polygons, s.M.chains, s.M.positions, s.M.boxes,
                                           s.M.texts, 0, int16_t(layer), "sepmain--11");
      } else if (prepare_vertices(layer, "sepmain--11a") && s.Vert) {
        // Vertices of another form: the figures come from the finished
        // polygon lists instead, never not at all.
        constcp(s.Poly, s.Chai, s.Vert, s.M.polygons, s.M.chains, s.M.positions, s.M.boxes, s.M.texts,
                "sepmain--11b");
      }
    } else if (s.Vert) {
      constcp(s.Poly, s.Chai, s.Vert, s.M.polygons, s.M.chains, s.M.positions, s.M.boxes, s.M.texts,
              "sepmain--12");
    }
    if (os.lists_unwanted && !run_options.keep_editor_numbers && made >= 0 && s.vertex_state == RAW_VERT)
      skip_polygon_lists(made, int16_t(layer));
    else
      prepare_vertices(layer, "sepmain--13");
    release_virtual_array(sub, "sepmain--14");
  }
  // Texts of the cell itself (or of cells flattened into it), in the order
  // of the sorted lines.
  const bool unsorted = os.merge_unsorted && s.line_state == FILTERED;
  const int32_t n = items(s.FL);
  // The lines are read in runs; the holder's auxiliary record is read into
  // a buffer made once.
  static std::vector<unsigned char> aux(32768, 0);
  static std::vector<FRACTURE_LINE> run;
  constexpr int32_t kRun = 1024;
  run.resize(size_t(kRun));
  for (int32_t k = 0; k < n; ++k) {
    if (k % kRun == 0) {
      const int32_t count = std::min(kRun, n - k);
      get_items(s.FL, k, count, run.data(), count, "sepmain--15");
    }
    const FRACTURE_LINE& l = run[size_t(k % kRun)];
    if (!l.text_number) continue;
    if (unsorted && s.line_state == FILTERED) {
      // The first text of lines the merge left unsorted: they are sorted,
      // as the merge's other callers have them, and read from the start.
      prepare_layer(layer, 3);
      k = -1;
      continue;
    }
    if (!(l.cell == driver.current_cell || run_options.flatten_all || is_cell_ungrouped(l.cell))) continue;
    TEXT_INSTANCE t{};
    std::memcpy(&t, reinterpret_cast<const unsigned char*>(&l) + kLineHeaderOffset, 38);
    t.holder = l.text_number;
    t.x = l.x_top;
    t.y = l.y_top;
    std::fill(aux.begin(), aux.begin() + 64, 0);
    get_text_holder_aux(l.text_number, aux.data());
    std::memcpy(&t.kind, aux.data(), sizeof t.kind);
    if (!s.M.texts) s.M.texts = create_layer_array(int(layer), "MTEXT_", 52, 0, "sepmain--16");
    add_item(s.M.texts, &t, "sepmain--17");
  }
  if (s.M.texts && items(s.M.texts) == 0) release_virtual_array_and_clear(&s.M.texts, "sepmain--18");
}

void separate_layer_output(int32_t layer) {
  int32_t sub = 0;
  sepmain(layer, &sub);
  if (layer_status(layer).danger) find_subcell_excess(layer, sub);
  else if (sub) release_virtual_array(sub, "sepmain--19");
}

void get_figures(int32_t layer) {
  LAYER_STATUS& s = layer_status(layer);
  if (items(s.M.polygons) + items(s.M.boxes) + items(s.M.texts) > 0) return;
  if (items(s.FL) == 0 && items(s.Poly) == 0) return;
  // A layer that the cell keeps nothing of and that is not written is not
  // merged for the output step alone.
  if (!id_of(layer).needs[kOutputNeed] && !s.snapped && s.snap_widening == 0 && covered_by_placements(layer)) return;
  // A layer that is released once its figures are taken, written nowhere
  // flat, keeps its merged lines in the order the merge made them: sorting
  // them is left to what reads them in order (placed cells' lines to
  // subtract, texts).
  const bool order_unwanted = os.lists_unwanted && !s.danger && !s.mainFL;
  if (!prepare_layer(layer, order_unwanted ? 2 : 3)) return;
  os.merge_unsorted = order_unwanted;
  separate_layer_output(layer);
  os.merge_unsorted = false;
}

void output_outline_set(int32_t layer) {
  LAYER_STATUS& s = layer_status(layer);
  release_empty_figure_arrays(&s.O);
  if (items(s.O.polygons) == 0 && items(s.O.boxes) == 0) return;
  os.danger = true;
  const int outline = loaded_rules.parameters.error_layer;
  select_error_file(driver.current_cell, layer, 1);
  for (int32_t k = 0, n = items(s.O.polygons); k < n; ++k) {
    POLYGON_INSTANCE p;
    get_item(s.O.polygons, k, &p, "output1--30");
    outline_polygon(p, s.O.chains, s.O.positions, outline, 0, nullptr, "", "output1--31");
    ++os.outlined;
  }
  for (int32_t k = 0, n = items(s.O.boxes); k < n; ++k) {
    BOX_INSTANCE b;
    get_item(s.O.boxes, k, &b, "output1--32");
    outline_box(b, outline, nullptr, "", "output1--33");
    ++os.outlined;
  }
  pop_cmd_output();
}

void do_output(int32_t layer, bool save, bool output) {
  LAYER_STATUS& s = layer_status(layer);
  if (output) set_cmd_cell(driver.current_cell);
  FIGURE_ARRAYS set = s.M;
  s.M = FIGURE_ARRAYS{};
  output_figures(set, save, output, "BB", 1);
}

void output_figures(FIGURE_ARRAYS set, bool save, bool output, const char* name, int depth) {
  (void)name;
  const int64_t mark = next_tick();
  ++os.output_figures_calls;
  const int32_t* w = output_window();
  const int32_t layer = panel.output_layer;
  const rf::LayerId* id = layer > 0 && layer < layer_count() ? &id_of(layer) : nullptr;
  const int16_t operation = id ? id->last_operation : 0;
  const int16_t editor_layer = id ? first_editor_layer(*id) : 0;
  for (int32_t k = 0, n = items(set.polygons); k < n; ++k) {
    POLYGON_INSTANCE p;
    get_item(set.polygons, k, &p, "output1--10");
    if (box_outside(p.left, p.right, p.top, p.bottom, w)) continue;
    if (box_inside(p.left, p.right, p.top, p.bottom, w)) {
      output_inside_polygon(p, set.chains, set.positions, save, output);
      continue;
    }
    if (depth > 1) clip_failure(p, depth);
    FIGURE_ARRAYS clip;
    clip_polygon_keep_boxes(p, set.chains, set.positions, &clip, w[0], w[1], w[2], w[3], "output1--17");
    clamp_item_boxes(clip, w[0], w[1], w[2], w[3]);
    output_figures(clip, save, output, "AA", depth + 1);
  }
  // The boxes are read where they lie, a page run at a time, and the saved
  // copies added in batches, in the same order.
  std::vector<BOX_INSTANCE> saved;
  constexpr size_t kSavedRun = 1024;
  auto add_saved = [&saved] {
    if (!saved.empty()) add_items(driver.BOX1, int32_t(saved.size()), saved.data(), "output1--18a");
    saved.clear();
  };
  each_run<BOX_INSTANCE>(set.boxes, 0, items(set.boxes), 0, "output1--18", [&](const BOX_INSTANCE* run, int32_t n,
                                                                              int32_t) {
    for (int32_t k = 0; k < n; ++k) {
      BOX_INSTANCE b = run[k];
      const int32_t bl = b.left, br = b.right, bt = b.top, bb = b.bottom;
      const int32_t left = std::max(bl, w[0]), right = std::min(br, w[1]);
      const int32_t top = std::min(bt, w[2]), bottom = std::max(bb, w[3]);
      if (bottom >= top || left >= right) continue;
      b.left = left, b.right = right, b.top = top, b.bottom = bottom;
      if (save) {
        BOX_INSTANCE copy = b;
        number_as_new_figure(copy.header);
        saved.push_back(copy);
        if (saved.size() >= kSavedRun) add_saved();
      }
      if (output) {
        count_output_item(operation, int16_t(layer));
        const int32_t corners[8] = {left, top, right, top, right, bottom, left, bottom};
        note_error_piece(operation, int16_t(layer), 4, corners, 1);
        const int kind = id && id->layer_kind == 2 ? 3 : 2;
        write_cmd_box(kind, figure_key{editor_layer, operation, int16_t(layer)}, left, right, top, bottom,
                      "output1--18b");
      }
    }
  });
  add_saved();
  const int32_t texts = items(set.texts);
  for (int32_t k = 0; k < texts; ++k) {
    TEXT_INSTANCE t;
    get_item(set.texts, k, &t, "output1--19");
    // Every panel whose read window holds a text sees it; the panel that owns
    // its point saves and writes it, so a text on a seam between two panels
    // is there once.
    if (!panel_owns_point(t.x, t.y)) continue;
    if (save) add_item(driver.TEXT1, &t, "output1--19a");
    if (output) write_cmd_text(editor_layer, get_text_holder(t.holder), t.x, t.y, "output1--19b");
  }
  release_set(set, "output1--26");
  release_virtual_arrays_between(mark, INT64_MAX, "output1--27");
  release_heap_after(mark, "output1--28");
}

void output1() {
  check_escape("");
  start_numbering(1, 1);
  panel.rule_under_work = -1;
  std::vector<unsigned char> zone;
  int32_t first_poly = 0, first_box = 0, first_text = 0;
  if (driver.ZONES) {
    zone.assign(size_t(item_size(driver.ZONES, "output1--40")), 0);
    // The window the panel's figures were cut to: at the cell's edges it
    // reaches beyond the panel, and so may the figures.
    std::memcpy(zone.data(), output_window(), 16);
    first_poly = items(driver.POLY1);
    first_box = items(driver.BOX1);
    first_text = items(driver.TEXT1);
  }
  const bool hierarchical = run_options.hierarchical_output != 0;
  for (int32_t l = 1; l < layer_count(); ++l) {
    check_escape("");
    rf::LayerId& id = loaded_rules.layers[size_t(l)];
    if (id.first_pass > driver.current_pass) continue;
    if (id.save_pass != 0 && id.save_pass != driver.current_pass) continue;
    panel.output_layer = l;
    os.outlined = 0;
    LAYER_STATUS& s = layer_status(l);
    const bool save = !s.skipped && id.needs[kSaveNeed];
    const bool ready = !s.skipped && id.needs[kOutputNeed] && s.polygon_kind == POLYGONS;
    const bool flat = ready && !hierarchical && driver.current_cell == driver.top_cell;
    const bool per_cell = ready && hierarchical;
    if (save) id.save_pass = int16_t(driver.current_pass);
    if (save || per_cell || s.danger) {
      // The layer is released below: unless it is written flat, nothing
      // reads its polygon lists.
      os.lists_unwanted = !flat;
      get_figures(l);
      os.lists_unwanted = false;
      output_outline_set(l);
      if (save || per_cell) do_output(l, save, per_cell);
    }
    if (flat && prepare_vertices(l, "output1--44") && items(layer_status(l).Vert) > 0) {
      const int64_t mark = next_tick();
      prepare_and_output(id, int16_t(l), id.last_operation, "output1--45");
      release_virtual_arrays_between(mark, INT64_MAX, "output1--46");
      release_heap_after(mark, "output1--47");
    }
    delete_layer(l);
    if (os.outlined)
      print_log("%ld layer %s figures were outlined on layer %d.", long(os.outlined), format_layer_name(int(l)),
                int(loaded_rules.parameters.error_layer));
  }
  panel.output_layer = 0;
  std::fill(written_layers.begin(), written_layers.end(), uint8_t(0));
  if (driver.ZONES) {
    const int32_t counts[6] = {first_poly, items(driver.POLY1) - first_poly, first_box,
                               items(driver.BOX1) - first_box,   first_text, items(driver.TEXT1) - first_text};
    std::memcpy(zone.data() + 16, counts, sizeof counts);
    mark_record_layers(zone.data());
    add_item(driver.ZONES, zone.data(), "output1--48");
  }
}

void start_panel_output() {
  begin_cmd_transaction();
  save_output_counts();
  save_prepout_panel_start();
  output_start = {true, get_output_figure_number(), os.danger};
}

void end_panel_output() { commit_cmd_transaction(); }

void recover_output_after_panel_failure() {
  panel.output_layer = 0;
  os.lists_unwanted = false;
  os.merge_unsorted = false;
  os.outlined = 0;
  if (output_start.noted) {
    set_output_figure_number(output_start.figure_counter);
    os.danger = output_start.danger;
  }
  discard_cmd_transaction();
  // An error file that the failed panel left current (outside a held
  // panel) gives the output back to the main command file.
  leave_error_file();
  restore_output_counts();
  recover_prepout_after_panel_failure();
}

void reset_output() {
  os = OutputState{};
  output_start = OutputStart{};
}

}  // namespace engine
