// The property of the verifiers that the panels must not show: a design
// checked in one panel, in small panels, in tiny panels, under a tight memory
// bound and flattened gives the same error figures, the same result layers
// and the same error counts, and extracts to the same netlist.  Random
// layouts (tests/e2e/property_layout.h) go through every design-rule action
// the compiler accepts and through the connect and device actions of the
// extractor; the regions are compared by exclusive-or area on a sample grid
// with the geometry test kit's raster oracle, after its canonical ring lists
// were found to differ.
//
// A few seeds run in the test suite.  A campaign runs more:
//   TAVO_PROPERTY_SEEDS=first:count   the seeds to run (default 1:2, the extraction 2:1)
//   TAVO_PROPERTY_ALL=1               run the cases below marked as known to fail as well
// (bench/property/campaign.sh runs thousands on a release build).  A failure
// prints the seed, the action, the panelling and where the regions differ;
// TAVO_KEEP_TEMP=1 keeps the files of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/extfile.h"
#include "tests/e2e/command_file.h"
#include "tests/e2e/extraction_rules.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/property_layout.h"
#include "verify/engine/geometry/tests/kit/kit.h"

namespace {

using geokit::Pt;
using geokit::Ring;
using geokit::Rings;

// ---- Configuration --------------------------------------------------------------------------------

struct Seeds {
  unsigned first = 1, count = 2;
};

// The seeds of the campaign, or by default `count` seeds from `first`.
Seeds seeds(unsigned first, unsigned count) {
  Seeds s{first, count};
  if (const char* v = std::getenv("TAVO_PROPERTY_SEEDS")) {
    unsigned a = 0, b = 0;
    if (std::sscanf(v, "%u:%u", &a, &b) == 2) s = {a, b};
  }
  return s;
}

bool run_known_failures() {
  const char* v = std::getenv("TAVO_PROPERTY_ALL");
  return v && *v && *v != '0';
}

// ---- Result command files -------------------------------------------------------------------------

// A leg of an error line, in thousandths.
struct Leg {
  Pt a, b;
};

// The figures of each editor layer of a command file in thousandths, each
// ring turned counterclockwise, the legs of its error lines (WIRE items) by
// layer, and its GLOBAL lines.
struct Result {
  std::map<int, Rings> layers;
  std::map<int, std::vector<Leg>> lines;
  std::map<std::string, std::string> globals;
};

Result read_result(const std::string& cmd) {
  Result r;
  for (const std::string& line : e2e::joined_command_lines(cmd)) {
    if (line.rfind("GLOBAL ", 0) == 0) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) r.globals[line.substr(7, eq - 7)] = line.substr(eq + 1);
      continue;
    }
    const bool box = line.rfind("ADD BOX", 0) == 0, wire = line.rfind("ADD WIRE", 0) == 0;
    if (!box && !wire && line.rfind("ADD POLY", 0) != 0) continue;
    const size_t at = line.find("LAYER=");
    if (at == std::string::npos) continue;
    const int layer = std::atoi(line.c_str() + at + 6);
    Ring ring;
    for (auto [x, y] : e2e::points_of(line)) ring.push_back({std::llround(x * 1000), std::llround(y * 1000)});
    if (wire) {
      for (size_t k = 1; k < ring.size(); ++k) r.lines[layer].push_back({ring[k - 1], ring[k]});
      continue;
    }
    if (box && ring.size() == 2)
      ring = {ring[0], {ring[1].x, ring[0].y}, ring[1], {ring[0].x, ring[1].y}};
    if (ring.size() < 3) continue;
    if (geokit::twice_area(ring) < 0) ring = geokit::reversed(ring);
    r.layers[layer].push_back(ring);
  }
  return r;
}

const Rings& rings_on(const Result& r, int layer) {
  static const Rings none;
  const auto at = r.layers.find(layer);
  return at == r.layers.end() ? none : at->second;
}

std::string global(const Result& r, const std::string& name) {
  const auto at = r.globals.find(name);
  return at == r.globals.end() ? "(none)" : at->second;
}

// ---- Comparing regions ----------------------------------------------------------------------------

constexpr int64_t kStride = 50;  // thousandths between samples
constexpr int64_t kOffset = 12;  // samples at k * kStride + 12.5, off every grid the layouts use
constexpr double kNear = 8.0;    // differences this near an edge are rounding (thousandths)

// The winding number of the rings at every sample of the box: each ring adds
// the kit oracle's winding at the samples of its own bounding box.
struct Samples {
  int64_t x0 = 0, y0 = 0, nx = 0, ny = 0;
  std::vector<int> winding;
  Pt point(int64_t i, int64_t j) const { return {x0 + i * kStride + kOffset, y0 + j * kStride + kOffset}; }
};

// The sides of a ring that cross the row of samples at y, as the kit
// oracle's winding judges them (the sample point doubled, (2x + 1, 2y + 1)):
// the side's x there as a fraction, and its direction.  The winding at a
// sample of the row is then summed over these alone, not over every side.
struct Crossing {
  __int128 num, den;
  int dir;
};

std::vector<Crossing> crossings(const Ring& r, int64_t y) {
  std::vector<Crossing> row;
  const int64_t py = 2 * y + 1;
  for (size_t i = 0; i < r.size(); ++i) {
    const Pt& a = r[i];
    const Pt& b = r[(i + 1) % r.size()];
    if (a.y == b.y) continue;
    const int64_t ay = 2 * a.y, by = 2 * b.y;
    if (!((ay < py && py < by) || (by < py && py < ay))) continue;
    row.push_back({__int128(2 * a.x) * (by - ay) + __int128(py - ay) * (2 * b.x - 2 * a.x), by - ay,
                   b.y > a.y ? 1 : -1});
  }
  return row;
}

int winding_in_row(const std::vector<Crossing>& row, int64_t x) {
  const __int128 px = 2 * x + 1;
  int w = 0;
  for (const Crossing& c : row)
    if (c.den > 0 ? c.num < px * c.den : c.num > px * c.den) w += c.dir;
  return w;
}

Samples sample(const Rings& rings, int64_t x0, int64_t y0, int64_t nx, int64_t ny) {
  Samples s{x0, y0, nx, ny, std::vector<int>(size_t(nx * ny), 0)};
  for (const Ring& r : rings) {
    const geokit::Box b = geokit::box_of({r});
    const int64_t i0 = std::max<int64_t>(0, (b.left - x0 - kOffset) / kStride - 1);
    const int64_t i1 = std::min<int64_t>(nx - 1, (b.right - x0 - kOffset) / kStride + 1);
    const int64_t j0 = std::max<int64_t>(0, (b.bottom - y0 - kOffset) / kStride - 1);
    const int64_t j1 = std::min<int64_t>(ny - 1, (b.top - y0 - kOffset) / kStride + 1);
    for (int64_t j = j0; j <= j1; ++j) {
      const std::vector<Crossing> row = crossings(r, s.point(0, j).y);
      if (row.empty()) continue;
      for (int64_t i = i0; i <= i1; ++i) {
        const Pt p = s.point(i, j);
        s.winding[size_t(j * nx + i)] += winding_in_row(row, p.x);
      }
    }
  }
  return s;
}

// How two regions differ: the area of the samples in one and not in the
// other, away from the edges of both, and the first such sample.
struct Difference {
  int64_t samples = 0;
  Pt first{0, 0};
  bool first_in_reference = false;
};

Difference compare_regions(const Rings& reference, const Rings& got) {
  Difference d;
  if (geokit::canonical(reference) == geokit::canonical(got)) return d;
  Rings all = reference;
  all.insert(all.end(), got.begin(), got.end());
  if (all.empty()) return d;
  const geokit::Box b = geokit::box_of(all);
  const int64_t x0 = (b.left / kStride - 2) * kStride, y0 = (b.bottom / kStride - 2) * kStride;
  const int64_t nx = (b.right - x0) / kStride + 3, ny = (b.top - y0) / kStride + 3;
  const Samples a = sample(reference, x0, y0, nx, ny), c = sample(got, x0, y0, nx, ny);
  for (int64_t j = 0; j < ny; ++j)
    for (int64_t i = 0; i < nx; ++i) {
      const size_t k = size_t(j * nx + i);
      if ((a.winding[k] != 0) == (c.winding[k] != 0)) continue;
      const Pt p = a.point(i, j);
      if (geokit::distance_to_edges(all, p.x, p.y) < kNear) continue;
      if (d.samples++ == 0) d.first = p, d.first_in_reference = a.winding[k] != 0;
    }
  return d;
}

// ---- Comparing error lines -----------------------------------------------------------------------

// The pieces of an error line that a seam cut meet again where the cut was,
// give or take the rounding of the cut point: two sets of legs are compared
// as the union of their legs, each sampled every kLineStep thousandths and
// looked for within kLineNear of the other set's legs.
constexpr int64_t kLineStep = 5;
constexpr double kLineNear = 4.0;
constexpr double kLineSlack = 20.0;  // uncovered length below this is rounding (thousandths)

double distance_to_leg(const Leg& l, double x, double y) {
  const double dx = double(l.b.x - l.a.x), dy = double(l.b.y - l.a.y);
  const double px = x - double(l.a.x), py = y - double(l.a.y);
  const double n = dx * dx + dy * dy;
  const double t = n > 0 ? std::clamp((px * dx + py * dy) / n, 0.0, 1.0) : 0.0;
  return std::hypot(px - t * dx, py - t * dy);
}

// The legs of a set by the cells of a coarse grid that their boxes, grown by
// the tolerance, reach.
class LegIndex {
 public:
  explicit LegIndex(const std::vector<Leg>& legs) : legs_(legs) {
    for (size_t k = 0; k < legs.size(); ++k) {
      const Leg& l = legs[k];
      const int64_t near = int64_t(kLineNear) + 1;
      for (int64_t i = cell(std::min(l.a.x, l.b.x) - near); i <= cell(std::max(l.a.x, l.b.x) + near); ++i)
        for (int64_t j = cell(std::min(l.a.y, l.b.y) - near); j <= cell(std::max(l.a.y, l.b.y) + near); ++j)
          cells_[{i, j}].push_back(k);
    }
  }
  bool covers(double x, double y) const {
    const auto at = cells_.find({cell(std::llround(std::floor(x))), cell(std::llround(std::floor(y)))});
    if (at == cells_.end()) return false;
    for (size_t k : at->second)
      if (distance_to_leg(legs_[k], x, y) <= kLineNear) return true;
    return false;
  }

 private:
  static int64_t cell(int64_t v) { return v >= 0 ? v / 250 : -((-v + 249) / 250); }
  const std::vector<Leg>& legs_;
  std::map<std::pair<int64_t, int64_t>, std::vector<size_t>> cells_;
};

// How much of the legs of `from` the legs of `to` miss, and the first point missed.
struct LineDifference {
  double length = 0;
  Pt first{0, 0};
};

LineDifference uncovered(const std::vector<Leg>& from, const std::vector<Leg>& to) {
  LineDifference d;
  const LegIndex index(to);
  for (const Leg& l : from) {
    const double len = std::hypot(double(l.b.x - l.a.x), double(l.b.y - l.a.y));
    const int64_t n = std::max<int64_t>(1, std::llround(std::ceil(len / kLineStep)));
    for (int64_t k = 0; k <= n; ++k) {
      const double t = double(k) / double(n);
      const double x = double(l.a.x) + t * double(l.b.x - l.a.x), y = double(l.a.y) + t * double(l.b.y - l.a.y);
      if (index.covers(x, y)) continue;
      if (d.length == 0) d.first = {std::llround(x), std::llround(y)};
      d.length += len / double(n);
    }
  }
  return d;
}

const std::vector<Leg>& lines_on(const Result& r, int layer) {
  static const std::vector<Leg> none;
  const auto at = r.lines.find(layer);
  return at == r.lines.end() ? none : at->second;
}

std::string units(int64_t thousandths) {
  char s[32];
  std::snprintf(s, sizeof s, "%.3f", double(thousandths) / 1000);
  return s;
}

// ---- Rule decks -----------------------------------------------------------------------------------

// One action of a deck: the statement that writes its result layer.  A
// layer without a statement is written by a statement without a result
// layer of its own (a name without a layer).
struct Action {
  std::string name;       // the result layer's name in the rules
  std::string statement;  // the right side of the assignment
  bool error = false;     // an error layer
};

struct Deck {
  std::string name;
  std::string settings;  // statements before the actions (CONNECT, BLOATANGLE)
  std::vector<Action> actions;
  // A fault of the checker, said in plain words, that this deck is known to
  // show; such a deck runs only in a campaign that asks for them.
  const char* known_fault = nullptr;
  // A deck that must run with its own rule file (its statement does not mix
  // with the others').
  bool alone = false;
};

// The rule file of a deck; error layers from 60 on, result layers from 80 on.
std::string rules_of(const Deck& d, std::map<std::string, int>* layer_of) {
  std::string s = "INPUT LAYERS {\n  1 A\n  2 B\n  3 C\n  4 D\n}\n";
  int error_layer = 60, result_layer = 80;
  for (const Action& a : d.actions) {
    if (a.name.empty()) continue;
    const int layer = a.error ? error_layer++ : result_layer++;
    (*layer_of)[a.name] = layer;
    s += std::string(a.error ? "OUTPUT ERROR LAYER " : "OUTPUT LAYER ") + std::to_string(layer) + " " + a.name + "\n";
  }
  s += "ALLSAFE\n" + d.settings;
  for (const Action& a : d.actions)
    if (a.name.empty())
      s += a.statement + "\n";
    else if (!a.statement.empty())
      s += a.name + " = " + a.statement + "\n";
  return s;
}

const char* const kBridge =
    "BRIDGE { BRIDGE = A, POSTS = C, WIDTH = 0.2:2, LENGTH = 0.5:6, L/W = 1 : 40, NOT_BRIDGE = E_BRIDGE, "
    "IS_BRIDGE = R_BRIDGE }";
const char* const kBridgeB =
    "BRIDGE { BRIDGE = A, POSTS = C, WIDTH = 0.2:2, LENGTH = 0.5:6, L/W = 1 : 40, NOT_BRIDGE = E_BRIDGEB, "
    "IS_BRIDGE = R_BRIDGEB }";

const std::vector<Deck>& design_decks() {
  static const std::vector<Deck> decks = {
      {"logic", "",
       {{"R_AND", "A AND B"},
        {"R_OR", "A OR C"},
        {"R_XOR", "A XOR B"},
        {"R_ANDNOT", "A AND NOT B"},
        {"R_NOTOR", "NOT B OR C"},
        {"R_COPY", "D"}}},
      {"sizing", "BLOATANGLE 45\n",
       {{"R_BLOAT", "BLOAT(A, 0.3)"},
        {"R_SHRINK", "SHRINK(B, 0.2)"},
        {"R_SNAP", "SNAP(C, 0.5)"},
        {"R_SNAP45", "SNAP45(D, 0.5)"},
        {"R_SMOOTH", "SMOOTH(A, 0.2)"},
        {"R_ISLANDS", "ISLANDS(B)"}}},
      {"checks", "",
       {{"E_WIDTH", "MIN_WIDTH(A, 0.5)", true},
        {"E_NOTCH", "MIN_NOTCH(A, 0.6)", true},
        {"E_SPACE", "MIN_SPACING(A, A, 0.5)", true},
        {"E_SPACE2", "MIN_SPACING(A, B, 0.4)", true},
        {"E_SIDE", "MIN_SIDE(B, 0.4)", true},
        {"E_AREA", "MINAREA(B, 2 /BORDER=0)", true},
        {"E_AREAB", "MINAREA(D, 1.5 /BORDER=3)", true},
        {"E_QUAD", "MAXQUAD(D, 4)", true},
        {"E_GRID", "OFFGRID(C, 0.5)", true},
        {"E_WIDTHL", "MIN_WIDTH(B, 0.4 /LENGTH=0.5 /~DET)", true},
        {"E_SPACEIN", "MIN_SPACING(A/IN, B, 0.3)", true},
        {"E_SPACEOUT", "MIN_SPACING(C/OUT, D, 0.3 /~T /LENGTH=0.2)", true}}},
      {"selection", "",
       {{"S_BOX", "IS_BOX(A, (0.5:2, 0.5:2))"},
        {"S_NOTBOX", "NOT IS_BOX(B, (1:3, 1:3))"},
        {"S_BOUNDS", "BOUNDS(C, (1:3, 1:4))"},
        {"S_ASPECT", "ASPECT_RATIO(D, 100, (1:4, 1:4))"},
        {"S_CIRCLE", "IS_CIRCLE(A, R = 0.5:2, N = 8, EPS = 0.5)"},
        {"S_HOLES", "HOLE_AREA_FRACTION(B, 0, 0.5)"},
        {"S_TOUCH", "A TOUCHING B"},
        {"S_NOTOVER", "C NOT OVERLAPPING D"},
        {"S_TOUCH2", "B TOUCHING 2 A"},
        {"S_OVER", "D OVERLAPPING C"},
        {"E_MAXSP", "MAX_SPACING(A, B, 3)", true}}},
      // An angle error runs along the figure's sides to the next corners.
      {"angles", "",
       {{"E_MINANG", "MIN_ANGLE(C, 90)", true}, {"E_MAXANG", "MAX_ANGLE(C, 135)", true},
        {"E_MINANGD", "MIN_ANGLE(D, 100)", true}, {"E_MAXANGD", "MAX_ANGLE(D, 91)", true}},
       nullptr, true},
      {"bridge", "", {{"E_BRIDGE", "", true}, {"R_BRIDGE", ""}, {"", kBridge}}, nullptr, true},
      {"touching and bridge", "",
       {{"S_TOUCHB", "A TOUCHING B"}, {"E_BRIDGEB", "", true}, {"R_BRIDGEB", ""}, {"", kBridgeB}},
       nullptr, true},
      {"rectangles", "", {{"E_RECT", "RECTANGLES(A, (0.5:3, 0.5:3))", true}}},
      {"extent", "", {{"R_EXTENT", "EXTENT(A)"}, {"R_EXTIN", "EXTENT_IN"}}},
      {"connected", "CONNECT A B BY C\n",
       {{"E_CONN", "MIN_SPACING(A, A, 0.5 /CONN)", true}, {"E_NOTCONN", "MIN_SPACING(B, B, 0.5 /~CONN)", true}},
       nullptr, true},
      {"fill", "", {{"E_FILL", "MIN_FILL { A, 0.3, MARGIN = 1, XP = 4, YP = 4, DX = 8, DY = 8, SELF }", true}}},
  };
  return decks;
}

// The decks that are not known to fail, as one rule file: one run of the
// checker per panelling does them all.
const Deck& main_deck() {
  static const Deck deck = [] {
    Deck m{"main", "", {}};
    for (const Deck& d : design_decks())
      if (!d.known_fault && !d.alone) {
        m.settings += d.settings;
        m.actions.insert(m.actions.end(), d.actions.begin(), d.actions.end());
      }
    return m;
  }();
  return deck;
}

const auto run_args = e2e::run_with_home;

// Differences the checker is known to show, said in plain words: the test
// reports them apart and does not fail on them.  `what` is an action's
// result layer or a result variable; `runs` the panellings that show it
// (empty: any).
struct KnownDifference {
  const char* what;
  std::vector<std::string> runs;
  const char* fault;
};

const std::vector<KnownDifference>& known_differences() {
  static const std::vector<KnownDifference> known = {
      {"#DRC.LOG.ERROR.COUNT", {},
       "the error count of a few layouts changes with the panelling where the rounding of seam cuts makes the "
       "pieces of errors meet otherwise"},
  };
  return known;
}

// The fault a difference is known by: its own, else the deck's.
const char* known_fault(const std::string& what, const std::string& run, const char* deck_fault = nullptr) {
  for (const KnownDifference& k : known_differences())
    if (what == k.what && (k.runs.empty() || std::find(k.runs.begin(), k.runs.end(), run) != k.runs.end()))
      return k.fault;
  return deck_fault;
}

// Layouts whose error lines are known to differ with the panelling: the
// seed, the action's result layer and the panelling.
struct KnownLines {
  unsigned seed;
  const char* what;
  const char* run;
  const char* fault;
};

const std::vector<KnownLines>& known_line_differences() {
  static const std::vector<KnownLines> known = {};
  return known;
}

const char* known_line_fault(unsigned seed, const std::string& what, const std::string& run,
                             const char* deck_fault) {
  for (const KnownLines& k : known_line_differences())
    if (k.seed == seed && what == k.what && run == k.run) return k.fault;
  return deck_fault;
}

// ---- Runs -----------------------------------------------------------------------------------------

struct Panelling {
  const char* name;
  std::vector<std::string> args;
  bool flat = false;
};

std::vector<Panelling> panellings(unsigned seed) {
  char x[32], y[32];
  std::snprintf(x, sizeof x, "PANELX=%.1f", 5.3 + (seed % 5));
  std::snprintf(y, sizeof y, "PANELY=%.1f", 4.1 + (seed % 3));
  return {{"one panel", {"PANELX=1000", "PANELY=1000", "HOG=32"}},
          {"the flattened copy in one panel", {"PANELX=1000", "PANELY=1000", "HOG=32"}, true},
          {"small panels", {x, y, "HOG=32"}},
          {"tiny panels", {"PANELX=1.9", "PANELY=2.3", "HOG=32"}},
          {"a tight memory bound", {}}};
}

// The memory bounds (kilobytes) a run under memory pressure tries in turn:
// the first under which the run finishes is the run's, so that panels fail
// and are divided, but not below the least the program can start with.
const int kTightMemory[] = {1300, 1700, 2200, 3000, 4000};

bool out_of_memory(const e2e::RunResult& r) {
  return r.exit_code == 10 && (r.out.find("Not enough free memory") != std::string::npos ||
                               r.out.find("Not enough memory to run") != std::string::npos ||
                               r.out.find("too small to subdivide") != std::string::npos);
}


// Runs a program with the panelling's keywords; under memory pressure from
// the tightest bound up.
e2e::RunResult run_panelled(const std::string& program, const e2e::TempDir& dir, std::vector<std::string> args,
                            const Panelling& p) {
  if (!p.args.empty()) {
    args.insert(args.end(), p.args.begin(), p.args.end());
    return run_args(program, dir, args);
  }
  e2e::RunResult r;
  for (int kb : kTightMemory) {
    std::vector<std::string> a = args;
    a.push_back("USE=" + std::to_string(kb));
    r = run_args(program, dir, a);
    if (!out_of_memory(r)) break;
  }
  return r;
}


// The layout drawn by the editor into TOP.POK of a directory, as it is or
// flattened.
bool draw(const e2e::TempDir& dir, const std::string& commands, std::string* why) {
  dir.write("MAKE.CMD", commands + "DRC\n");
  const e2e::RunResult r = run_args("tavo32", dir, {"TOP", "BATCH=ON", "EXIT=MAKE.CMD", "TMP=."});
  if (r.exit_code == 0 && dir.exists("TOP.POK")) return true;
  *why = "the editor could not draw the layout: " + r.out;
  return false;
}

std::string tail(const std::string& s, size_t n = 1500) { return s.size() > n ? s.substr(s.size() - n) : s; }

// What one seed found: each difference a line; known faults apart.
struct Findings {
  std::vector<std::string> faults, known;
  int runs = 0;
};

// A difference goes with the known faults when it is one of them.
void note(Findings& f, const char* known, const std::string& what) {
  if (known)
    f.known.push_back(what + " [known: " + known + "]");
  else
    f.faults.push_back(what);
}

// Runs the deck in every panelling (or in one panel and those named in
// only) and compares each run with the one in one panel.  With exact_counts
// a difference of the error count is a fault even where it is known.
void check_deck(unsigned seed, const Deck& deck, const e2e::TempDir& hier, const e2e::TempDir& flat,
                Findings& f, const std::set<std::string>& only = {}, bool exact_counts = false) {
  std::map<std::string, int> layer_of;
  const std::string rules = rules_of(deck, &layer_of);
  const std::string where = "seed " + std::to_string(seed) + ", deck " + deck.name;
  std::vector<Panelling> runs = panellings(seed);
  if (!only.empty())
    runs.erase(std::remove_if(runs.begin() + 1, runs.end(), [&](const Panelling& p) { return !only.count(p.name); }),
               runs.end());
  // The flattened copy takes the rules only where a run checks it.
  const bool any_flat = std::any_of(runs.begin(), runs.end(), [](const Panelling& p) { return p.flat; });
  for (const e2e::TempDir* d : {&hier, &flat}) {
    if (d == &flat && !any_flat) continue;
    d->write("RULES.rul", rules);
    const e2e::RunResult c = run_args("gcrules", *d, {"RULES"});
    if (c.exit_code != 0) {
      f.faults.push_back(where + ": gcrules refused the rules (exit " + std::to_string(c.exit_code) +
                         (c.timed_out ? ", stopped at the time limit" : "") + ")\n" + rules + tail(c.out + c.err));
      return;
    }
  }
  std::vector<Result> results;
  for (const Panelling& p : runs) {
    const e2e::TempDir& dir = p.flat ? flat : hier;
    dir.write("OUT.CMD", "");
    ++f.runs;
    const e2e::RunResult r = run_panelled("geochk", dir, {"RULES", "TOP", "OUT"}, p);
    if (r.exit_code != 0) {
      note(f, deck.known_fault,
           where + ", " + p.name + ": geochk ended with " + std::to_string(r.exit_code) + "\n" + tail(r.out + r.err));
      results.push_back({});
      continue;
    }
    results.push_back(read_result(dir.read("OUT.CMD")));
  }
  const Result& ref = results[0];
  if (ref.layers.empty() && ref.globals.empty()) return;
  for (size_t k = 1; k < runs.size(); ++k) {
    if (results[k].layers.empty() && results[k].globals.empty()) continue;
    const std::string against = where + ", " + runs[k].name + " against one panel";
    for (const Action& a : deck.actions) {
      if (a.name.empty()) continue;
      const int layer = layer_of[a.name];
      const Difference d = compare_regions(rings_on(ref, layer), rings_on(results[k], layer));
      if (d.samples == 0) continue;
      note(f, known_fault(a.name, runs[k].name, deck.known_fault),
           against + ": " + a.name + " = " + a.statement + " (layer " + std::to_string(layer) + ") differs in " +
               std::to_string(d.samples) + " samples of " + units(kStride) + " square, first at (" + units(d.first.x) +
               ", " + units(d.first.y) + ") which only " + (d.first_in_reference ? "one panel" : runs[k].name) +
               " covers");
    }
    for (const Action& a : deck.actions) {
      if (a.name.empty() || !a.error) continue;
      const int layer = layer_of[a.name];
      const std::vector<Leg>&one = lines_on(ref, layer), &got = lines_on(results[k], layer);
      const LineDifference lost = uncovered(one, got), added = uncovered(got, one);
      if (lost.length < kLineSlack && added.length < kLineSlack) continue;
      const LineDifference& d = added.length >= kLineSlack ? added : lost;
      note(f, known_line_fault(seed, a.name, runs[k].name, deck.known_fault),
           against + ": the error lines of " + a.name + " = " + a.statement + " (layer " + std::to_string(layer) +
               ") differ: " + units(std::llround(added.length)) + " only in " + runs[k].name + ", " +
               units(std::llround(lost.length)) + " only in one panel, first at (" + units(d.first.x) + ", " +
               units(d.first.y) + ")");
    }
    for (const char* g : {"#DRC.LOG.ERROR.COUNT"}) {
      const std::string va = global(ref, g), vb = global(results[k], g);
      if (va == vb) continue;
      note(f, exact_counts ? deck.known_fault : known_fault(g, runs[k].name, deck.known_fault),
           against + ": " + g + " is " + vb + ", one panel " + va);
    }
  }
}

property::Mix mix_of(unsigned seed) {
  property::Mix m;
  // Every fourth seed keeps to rectangles, every fourth adds 45 degrees only.
  m.octilinear = seed % 4 != 1;
  m.any_angle = seed % 4 >= 2;
  return m;
}

// The layout drawn as it is into one directory and, unless only the first is
// asked for, flattened into the other; false, the test failed, when the
// editor could not.
bool draw_both(unsigned seed, const property::Layout& layout, const e2e::TempDir& hier, const e2e::TempDir& flat,
               bool with_flat = true) {
  const std::string commands = property::editor_commands(layout);
  std::string why;
  if (draw(hier, commands, &why) && (!with_flat || draw(flat, commands + property::flatten_commands(layout), &why)))
    return true;
  ADD_FAILURE() << "seed " << seed << ": " << tail(why) << "\n" << commands;
  return false;
}

void report(const Findings& f, unsigned seed, const std::string& layout) {
  for (const std::string& k : f.known) std::printf("known: %s\n", k.c_str());
  for (const std::string& e : f.faults) ADD_FAILURE() << e;
  if (!f.faults.empty()) ADD_FAILURE() << "seed " << seed << ": the layout\n" << layout;
  std::printf("seed %u: %d runs, %zu differences, %zu known\n", seed, f.runs, f.faults.size(), f.known.size());
  std::fflush(stdout);
}

TEST(VerifyProperty, DesignRulesGiveTheSameResultsInEveryPanelling) {
  const Seeds s = seeds(1, 2);
  // The seeds of the test suite count alike in every panelling; a campaign
  // lists the count differences it finds apart.
  const bool exact_counts = std::getenv("TAVO_PROPERTY_SEEDS") == nullptr;
  for (unsigned seed = s.first; seed < s.first + s.count; ++seed) {
    const property::Layout layout = property::generate(seed, mix_of(seed));
    const std::string commands = property::editor_commands(layout);
    e2e::TempDir hier, flat;
    if (!draw_both(seed, layout, hier, flat)) continue;
    Findings f;
    check_deck(seed, main_deck(), hier, flat, f, {}, exact_counts);
    for (const Deck& d : design_decks())
      if (d.alone) check_deck(seed, d, hier, flat, f, {}, exact_counts);
    if (run_known_failures())
      for (const Deck& d : design_decks())
        if (d.known_fault) check_deck(seed, d, hier, flat, f);
    report(f, seed, commands);
  }
}

// A layout that once showed a fault, in the panelling that showed it: the
// seed, the deck and the panelling.
struct Once {
  unsigned seed;
  const char* deck;
  const char* panelling;
};

// Runs the deck of each layout that once showed a fault in one panel and in
// the panellings that showed it; with exact_counts every error count must
// agree.  The cases of one layout and deck share the layout and the run in
// one panel; the flattened copy is drawn only where a case names it.
template <size_t N>
void replay(const Once (&cases)[N], bool exact_counts) {
  std::map<std::pair<unsigned, std::string>, std::set<std::string>> runs;
  std::vector<std::pair<unsigned, std::string>> order;
  for (const Once& c : cases) {
    const std::pair<unsigned, std::string> key{c.seed, c.deck};
    if (!runs.count(key)) order.push_back(key);
    runs[key].insert(c.panelling);
  }
  for (const auto& [seed, deck] : order) {
    const std::set<std::string>& only = runs[{seed, deck}];
    const property::Layout layout = property::generate(seed, mix_of(seed));
    e2e::TempDir hier, flat;
    const std::vector<Panelling> all = panellings(seed);
    const bool with_flat =
        std::any_of(all.begin(), all.end(), [&](const Panelling& p) { return p.flat && only.count(p.name); });
    if (!draw_both(seed, layout, hier, flat, with_flat)) continue;
    Findings f;
    if (deck == "main") check_deck(seed, main_deck(), hier, flat, f, only, exact_counts);
    for (const Deck& d : design_decks())
      if (d.name == deck) check_deck(seed, d, hier, flat, f, only, exact_counts);
    report(f, seed, property::editor_commands(layout));
  }
}

// Layouts that once stopped the checker, in the panelling that stopped it.
TEST(VerifyProperty, LayoutsThatOnceStoppedTheCheckerRun) {
  // A piece that the output clip left two ticks beyond a tiny panel's edge.
  const Once cases[] = {
      {535, "connected", "tiny panels"},
      // A placed cell's slanted edge that a seam of the cell's panels cut
      // with a vertical step of a tick: the step was left when the pieces
      // were joined for SNAP.
      {11382, "main", "tiny panels"},
      // A placed cell's slanted side taken back to its edge in the parent,
      // beside another piece of that edge which ends in the row, with an
      // upright side just beyond: the vertex went past the upright's event.
      {43451, "main", "tiny panels"},
      // A turned cell's thin wedge whose two long sides a seam of the
      // cell's panels across x cut a unit apart from the pieces beyond: one
      // side was joined again across the seam and the other not, the cut's
      // edge of the piece before reached a unit past the joined side, and
      // the wedge turned inside out over that unit.  Extraction stopped in
      // small panels (see the extraction's seeds); a narrower join stopped
      // the checker here.
      {242, "bridge", "tiny panels"},
  };
  replay(cases, false);
}

// Layouts whose error count once changed with the panelling, in the
// panelling that changed it.
TEST(VerifyProperty, LayoutsWhoseErrorCountOnceChangedCountAlike) {
  const Once cases[] = {
      // Two errors whose lines a seam cut at one rounded point, and a spike
      // left where the seam cut two nearly parallel lines of one error.
      {1019, "main", "small panels"},
      // A width error on a seam, written by the panels on both sides, going
      // on across the seam that meets it at a corner of four panels.
      {120, "main", "small panels"},
      // Four ends of error lines at one point paired in another order.
      {40, "angles", "tiny panels"},
      // A small quadrilateral stored in pieces comes back with a vertex the
      // rounding of a cut moved off its edge.
      {1096, "main", "tiny panels"},
      // Polygon errors cut along an edge by a seam, whose pieces have no
      // corner in common on it.
      {317, "main", "small panels"},
      {175, "main", "tiny panels"},
      // An off-grid figure inside a panel whose connection another figure
      // took to the repass, judged again there.
      {264, "main", "small panels"},
      // Thin triangles, in the main cell and in a placed cell, whose long
      // sides meet at a tip beyond what a tiny panel reads, measured across
      // in the pieces.
      {154, "main", "tiny panels"},
      {183, "main", "tiny panels"},
      // A thin wedge that a placed cell stored in two pieces, of which a
      // panel of the parent read only one: its cut edge parted the sides.
      {1019, "main", "tiny panels"},
      // A line ending on another on a seam, written joined to it as an L
      // with its corner on the seam.
      {204, "main", "small panels"},
      {213, "main", "small panels"},
      {266, "main", "tiny panels"},
      // A thin V whose point lies beyond a seam, written there as one short
      // line; errors written over one another, and a line that ends on
      // another's corner on a seam.
      {270, "main", "small panels"},
      {294, "main", "small panels"},
      // Polygon errors that abut on a seam, written as one figure by the
      // panel on one side.
      {371, "main", "small panels"},
      // A figure with a hole, written in one panel as pieces cut across the
      // hole, where tiny panels' seams cut the hole open.
      {371, "main", "tiny panels"},
      // A thin V of a spacing error with a minimum length, whose point lies
      // beyond a seam: its pieces, each too short, held back for the end of
      // the pass and joined there into one figure of the V's whole length.
      {607, "main", "tiny panels"},
      // A spacing error line with a minimum length, cut by a seam that the
      // panels on its two sides rounded one unit apart: its held pieces
      // joined at the end of the pass all the same.
      {147, "main", "tiny panels"},
      // Two polygon errors touching at a corner that lies on a seam, each
      // written whole by the panel on its side.
      {108, "main", "tiny panels"},
      // Five spacing lines ending at one point of a seam, where the panels on
      // both sides wrote a V in two items that part at the point: each V has
      // its corner there, as in one item.
      {402, "main", "tiny panels"},
      // Thin corners of a mirrored cell's triangles that a figure of the
      // parent covers: the triangle's sides, cut where they cross the
      // parent's edge at vertices rounded otherwise than in the flattened
      // copy, were measured against each other around the covered corner.
      {794, "main", "the flattened copy in one panel"},
      {655, "main", "the flattened copy in one panel"},
      {267, "main", "the flattened copy in one panel"},
      // The slanted side of a placed cell's figure going on across the
      // figure's corner to a spike whose tip its flattened copy rounds a unit
      // otherwise: the side's line left a unit of the spike's edge.
      {707, "main", "the flattened copy in one panel"},
      // A spacing error line folded back on itself below a seam, its point
      // crossed by another error, which the panel below paired with the
      // folded legs: two pieces leaving the seam along one leg, no V.
      {10, "main", "tiny panels"},
      // Two spacing error Vs whose points touch on a seam, each written whole
      // by the panel on its side and joined to nothing there.
      {42, "main", "small panels"},
      // Spacing measured on one side of an edge against an edge of the other
      // layer that crosses its line beyond its end (past a thin triangle's
      // tip), and on either side against one that crosses it before its
      // start: one panel read the crossing edge ending near the line, where
      // a placed cell's figure joins its figure, tiny panels read it whole,
      // and how far it ran decided which of its parts was measured.
      {391, "main", "tiny panels"},
      {500, "main", "tiny panels"},
      // Spacing error parts of crossing edges of two layers, where the end
      // near the other edge lay beyond what a tiny panel reads: a slanted
      // edge's vertex, and a figure of the same layer beside the crossing.
      {60, "main", "tiny panels"},
      {253, "main", "tiny panels"},
      // A thin V of a spacing error whose point lies beyond a seam, the cut
      // of its legs rounded a step of the output grid otherwise there.
      {35, "main", "tiny panels"},
      // A spacing error line whose end touches its own line on a seam, written
      // below the seam with a corner at that point.
      {586, "main", "tiny panels"},
      // A figure's own end on a seam a step of the output grid from where a
      // thin V of the same figure crosses the seam: it takes no leg of the V.
      {551, "main", "tiny panels"},
      // A line that a seam cuts where the point of a tiny V lies on it, the
      // V written in two items parting there: the line went on in the V
      // instead of its own piece beyond.
      {278, "connected", "tiny panels"},
      // Several nearly parallel lines cut by a seam at one rounded point,
      // beside a corner on it one of whose legs goes on almost straight
      // across: they meet as before.
      {190, "main", "tiny panels"},
      // A placed cell's triangle stored in pieces cut below its tip, beside a
      // figure whose edge runs along the triangle's side a fraction of a unit
      // off it: the merge kept the gap between them open as if it were the
      // cut tip, and gave the figure back as a ring running along the side
      // into the hole the two figures enclose.
      {558, "main", "small panels"},
      // A thin spike of a mirrored and rotated cell, the line of whose tip's
      // side goes on, past a parent's figure that crosses it, along the
      // outline beyond: that outline lay a unit inside the line in the
      // flattened copy, where its end was a width error part of its own.
      {118, "main", "the flattened copy in one panel"},
      // Thin spikes where a placed cell's triangles, mirrored or turned, cross
      // each other's slanted sides: an edge going on from a crossing along the
      // line of a short piece between rounded vertices, or leaving that line
      // at a crossing far out along it, was a width error part in one of the
      // two copies only, as the crossings were rounded.
      {394, "main", "the flattened copy in one panel"},
      {502, "main", "the flattened copy in one panel"},
      // Parts of one slanted error edge whose rounded ends would put them on
      // carriers a unit apart: on the edge's own carrier they merge as in one
      // panel however the seams cut them, in the parent and in a placed cell.
      {278, "main", "small panels"},
      {298, "main", "tiny panels"},
      {299, "main", "tiny panels"},
      {474, "main", "the flattened copy in one panel"},
      // Both legs of a V whose point lies just beyond a seam, cut there to
      // pieces shorter than the output grid: the piece beyond keeps both, each
      // going on in its leg on the other side.
      {43, "main", "small panels"},
      // A line along a seam lying on the layout's grid and a line along the
      // crossing seam, crossing where four panels meet: the end of one
      // panel's copy of the one took the end of the other there.
      {269, "main", "tiny panels"},
      // An error ending on a seam on another's line and running along it
      // beyond, where that line turns away on the seam's other side: the
      // two were counted as the legs of a thin V whose point lay across.
      {767, "main", "tiny panels"},
      // A line that a seam cuts where a V's point touches it, one leg of the
      // V leaving a few degrees off the line: the line goes on in itself.
      {931, "main", "tiny panels"},
      // A closed figure touching a seam at its corner where a line crosses
      // the seam: no leg of a V folded there.
      {1244, "main", "tiny panels"},
      // A V whose point lies on a seam, where the panel across writes a line
      // running on from the point along the seam: two errors.
      {1082, "main", "tiny panels"},
      // Closed figures cut by seams that touch at a corner on one: the
      // corner of one goes on in no corner of the other.
      {1124, "main", "small panels"},
      // A placed cell's triangle read whole by the panel below a seam, its
      // tip under a figure of the other layer beyond what that panel reads:
      // the figures meeting its part out there are read too, and the spacing
      // to it is judged as in one panel.
      {507, "main", "small panels"},
      {1314, "main", "small panels"},
      // Figures of placed cells cut by the cells' panels, whose pieces a
      // panel of the parent read twice (through the window and again through
      // their cuts): the cut sides stayed kinked, and a side's part inside
      // the merged figure of a figure of the parent was an error line.
      {1230, "main", "tiny panels"},
      {1458, "main", "small panels"},
      // A closed spacing error whose corner touches a seam where lines of
      // another error end, from both sides: a line beyond the panel that
      // ends there keeps its place among the ends at the point, so that they
      // pair up as in one panel, and the corner of this side's pieces is no
      // crossing.
      {2008, "main", "tiny panels"},
      // Parts of a spacing error with a minimum length along a slanted edge,
      // cut by a seam each between its own rounded ends, at points two units
      // apart: the panels on the two sides kept different ones, and the short
      // piece, joined to nothing, was dropped at the end of the pass.
      {698, "main", "tiny panels"},
      // Spacing error lines with a minimum length along one slanted edge, on
      // carriers a fraction of a unit apart, which the panels on the two
      // sides of a seam merged and cut where one or the other crosses it:
      // the held pieces, their ends a few units apart on the seam, go on
      // from one another, and the short piece is not lost.
      {2510, "main", "tiny panels"},
      {2603, "main", "small panels"},
      {2774, "main", "tiny panels"},
      // A side's short part on the line of a short neighbour at the far end
      // of the bottom side, some ten of its lengths out: on the line but for
      // the rounding of the crossing that ends the neighbour, no width error
      // in one panel as in tiny panels.
      {4639, "main", "tiny panels"},
      // A turned cell's dart whose tip stands out of a triangle's long side,
      // and a triangle's tip standing out of another's side in a cell turned
      // half round: the spike's side from the tip was measured against the
      // other figure's side, which ends some nine of the spike side's
      // lengths out on its line, on the inside by the rounding of the
      // crossing alone in one of the two copies.
      {5406, "main", "the flattened copy in one panel"},
      {6555, "main", "the flattened copy in one panel"},
      // A spacing error line with a minimum length that it passes by a
      // third of a unit, cut by a seam: its two held pieces, each measured
      // cut toward zero, fell a unit short, and tiny panels dropped the
      // error and counted one less.
      {9935, "main", "tiny panels"},
      // A triangle's slanted side through another figure's corner, which
      // tiny panels cut twice near the corner: left bent where the pieces
      // were joined, the side overlapped the corner, the two figures became
      // one, and an angle error more was counted.
      {17799, "angles", "tiny panels"},
      // The same where a seam runs along a box's side through the point on
      // a diamond's side that the box's corner touches: one error more.
      {27187, "angles", "tiny panels"},
      // Two figures whose sides meet at a point three ticks beside a seam,
      // crossing it less than a unit apart: the join made the two one figure
      // round a slot with its tip on the seam and counted one error more.
      {78567, "angles", "tiny panels"},
      // MIN_SIDE of the box of an arrayed cell, whose right side the cell's
      // quadrilateral leaves exactly on the grid below a parent triangle's
      // side, which crosses the quadrilateral's edge at a fraction: merged
      // flat, the edge was bent at the rounded crossing and passed the box's
      // side a fifth of a unit higher, the side ended a unit short of the
      // exact point, and the flattened copy found it a unit short of the
      // minimum and joined its error line to the next one's.
      {13706, "main", "the flattened copy in one panel"},
      // A line ending on a seam on another error's line along it, where the
      // panel on its side wrote its own copy of that line apart from it and
      // ending there too (at a corner of four panels): the copy across the
      // seam is the same other error, not the line's going on.
      {9257, "main", "tiny panels"},
      {15624, "main", "small panels"},
      {8700, "main", "small panels"},
      // A line through an error's corner where the error leaves a seam along
      // it: the panel beyond wrote the corner's leg and the line's leg as one
      // V, apart from the error's part along the seam, which the leg across
      // goes on from in one panel; no crossing more.
      {9282, "main", "tiny panels"},
      {8632, "main", "tiny panels"},
      // An open error line that a seam cut at two points rounding onto one,
      // its piece below ending where it began: the two ends there each go on
      // in a piece above, as one error.
      {9974, "main", "tiny panels"},
      // MIN_WIDTH /LENGTH at the thin tips of an arrayed, turned cell's
      // triangles, which tiny panels' seams cut: a vertex of the joined
      // pieces a unit off made a width of exactly the minimum an error, and
      // tiny panels wrote width lines along the tip that one panel lacks.
      {9378, "main", "tiny panels"},
      // A spacing error's V whose point touches a seam where an L of another
      // error goes on across it: the V's two legs, leaving on one side, sum
      // to the way the L leaves, and its point was taken for a fold's leg
      // and joined to the L beyond.
      {18099, "main", "tiny panels"},
      // The same where the other error crosses the seam straight at the V's
      // point, in small panels.
      {20838, "main", "small panels"},
      // A spacing error's V whose point lies on a seam where another error
      // crosses it straight: the panel below joined one leg of the V to the
      // crossing line and wrote the other leg apart, and the corner was
      // taken for a T of two errors.
      {21872, "main", "tiny panels"},
      // Bridge and angle errors beside a slanted side that a seam cuts: the
      // piece saved for the next pass, its cut rounded off the side, passed
      // a fraction of a unit beside another figure's corner on the side, the
      // two figures overlapped there and their errors were counted as one.
      {6734, "bridge", "small panels"},
      {6734, "touching and bridge", "tiny panels"},
      {8311, "bridge", "tiny panels"},
      {10611, "main", "tiny panels"},
      // A corner of a turned cell's triangle exactly MAX_SPACING's distance
      // from a corner of another figure, each side leaving the other: one
      // panel, measuring along the whole slanted side, rounded the corner
      // just beyond the circle and found it out of reach, tiny panels, with
      // the side cut short by a seam, within it; the figure and the count
      // differed.
      {23531, "main", "tiny panels"},
      // A spacing error's line crossing a seam at the corner of a square
      // error whose edge lies on that seam: the square's corner took the
      // crossing line beyond for its own instead of the panel's copy of its
      // edge, and the line and the square were counted as one.
      {21244, "main", "tiny panels"},
      // The same at a level seam: a spacing line leaving the corner of a box
      // error whose top edge lies on the seam.
      {24348, "main", "tiny panels"},
      // A spacing error's line held for the end of the pass (its rule has a
      // minimum error length) running through the corner where four panels
      // meet: the panel beside the corner that the line only touches kept a
      // unit of it along its edge, whose ends took the ends of the line's two
      // halves at the corner apart, and the line was two errors.
      {26722, "main", "tiny panels"},
      // A spacing line lying on a level seam between two lines that cross
      // it: the panel above wrote it joined to one of them, the panel below
      // to the other, and each of the two corners was counted an error more.
      {33724, "main", "tiny panels"},
      // A U error whose bottom lies on a level seam, a spacing line crossing
      // the seam at its corner: the panel above wrote the three lines that
      // leave the corner apart, and the U was counted twice.
      {29658, "main", "tiny panels"},
      // A triangle's point touching a box's upright side, the triangle's side
      // within a tick of the box's just below the point, where a seam cuts
      // both: the box's side cut at the seam joined the two figures, and
      // their angle errors were counted otherwise.
      {40534, "angles", "tiny panels"},
      // A mirrored cell's triangle crossing another figure at a shallow
      // angle: one panel's merge left a jog of a unit at the crossing, which
      // MIN_WIDTH measured against the other figure's side as two small
      // errors, where tiny panels met the crossing as one vertex.
      {14334, "main", "tiny panels"},
      // A spacing loop above a level seam whose part below came back to the
      // seam where it went on down, and a line along the seam from that
      // point: the part below, with a corner there, was joined to neither
      // the part above at that point nor the line, and the figure was
      // counted twice.
      {28531, "main", "tiny panels"},
      // Small diamond errors cut in two halves at two corners on a seam,
      // where a line of another error ended on one of them: the halves met
      // at the first corner, and at the second the half beyond took the line
      // for its own, so the line and the diamond were counted as one.
      {29071, "main", "tiny panels"},
      {42012, "main", "tiny panels"},
      // Two spacing errors through one point of a seam (two lines crossing,
      // or a V whose point a line crosses) that the panel on one side wrote
      // as one V: the end beyond that went on in neither leg counted the
      // second error, and the V was counted as two besides.
      {43263, "main", "tiny panels"},
      {43535, "main", "small panels"},
      // A spacing line ending at the corner of an error whose edge lies on
      // the seam: it took the copy of that edge the panel across wrote for
      // its own, and the two errors were counted as one.
      {40035, "main", "small panels"},
      // A fill window exactly at its bound, covered by figures whose slanted
      // sides the seams cut: the panels' pieces summed a hair short, and the
      // window was reported as an error more.
      {41179, "main", "small panels"},
      // A run of an error along a seam, written by the panels on both sides
      // and joined at one end: at the other, a ring's corner there or the
      // copy of a line turning off the seam took a line of another error
      // through the point, and the two errors were counted as one, or the
      // line beyond was left to count one more; and the copy of a line along
      // a seam that a crossing seam cut took a line crossing a step of the
      // grid from the crossing.
      {45615, "main", "small panels"},
      {46629, "main", "small panels"},
      {53400, "main", "tiny panels"},
      {56730, "main", "small panels"},
      {57543, "main", "small panels"},
      // A side error turning off a seam at a corner of four panels, its run
      // along the seam written by one panel beside it alone: the part across
      // the corner did not go on in that run, and the error was counted
      // twice.
      {36744, "main", "small panels"},
      {40074, "main", "tiny panels"},
      // Counts one apart where a side's pieces stayed unjoined at a cut of a
      // placed cell, or a crossing of bent lines was rounded a unit apart in
      // the flattened copy, and an error's pieces met otherwise.
      {59029, "main", "tiny panels"},
      {61194, "main", "small panels"},
      {61502, "main", "tiny panels"},
      {61594, "main", "the flattened copy in one panel"},
      {31802, "main", "the flattened copy in one panel"},
      {42606, "main", "the flattened copy in one panel"},
      // MIN_SPACING A/B: a slanted spacing line cut by a level seam, whose
      // carrier rounds to one x at the seam and a unit below it; the unit's
      // upright piece, merged first with the line's long piece from their
      // common end, made the merged line upright, and the error came out in
      // one more piece.
      {69699, "main", "tiny panels"},
      // MIN_SPACING C/OUT /LENGTH: a slanted error line that passes a few
      // steps of the writer's grid beside a corner of four panels; its tiny
      // piece between the two seams, stretched to that grid before the
      // corner's panel held it, bent off the line, and the line came out in
      // two figures at the end of the pass.
      {57914, "main", "tiny panels"},
      // MIN_SPACING A/B: two errors whose runs along a seam end a thousandth
      // apart, each run written by the panels on both sides and its copies
      // joined where one of them turns off the seam: at the run's other end
      // its copy took the other error's run a step of the grid along, and
      // the two were counted as one.
      {45738, "main", "small panels"},
      // MIN_SPACING A/B: a spacing line that comes back to its own first leg
      // on a seam, the part beyond the seam written closed: the first leg,
      // which goes on straight in the closed part's corner, met nothing
      // there, and the error was counted twice.
      {46607, "main", "small panels"},
      {49614, "main", "tiny panels"},
      // MIN_SPACING A/B: a V whose point touches a level seam on a line of
      // another error that crosses the seam there: the panel on the V's side
      // wrote the three legs at the point apart, and the V was counted
      // twice.
      {63622, "main", "tiny panels"},
      // A line crossing a level seam through a corner of a diamond error
      // that an upright seam cut, and a line along the level seam ending at
      // that corner: the panel below wrote the diamond's leg and the line's
      // leg down as one V, the diamond's pieces closed round through the
      // panel beside, and the line and the diamond were counted as one.
      {51503, "main", "tiny panels"},
      // MIN_SPACING A/B: a ring of error lines whose edge lies on a seam,
      // and a line from the panel across that ends at the ring's corner
      // there and goes on straight in the ring's other edge, one line with
      // it in one panel; the panel across came first, the ring's corner met
      // the copy of its edge, and the line stayed an error of its own.
      {55621, "main", "tiny panels"},
      {57687, "main", "tiny panels"},
      {63082, "main", "tiny panels"},
      {70010, "main", "tiny panels"},
      {71971, "main", "tiny panels"},
      {74058, "main", "tiny panels"},
      {50180, "main", "small panels"},
      // MIN_SPACING A/B: a line that runs along an upright seam to a point,
      // goes round beside it and comes back to the point as a V; the panel
      // across wrote the run along the seam, and the V's point, taken for an
      // error's end on another's corner there, counted one error more.
      {73352, "main", "tiny panels"},
      // MIN_SPACING A/B: two error lines along a level seam, the one ending
      // a step of the writer's grid before the other begins; the end of the
      // first below the seam went on in the second's copy above, not in its
      // own, and the two errors were counted as one.
      {70210, "main", "tiny panels"},
      // MIN_SPACING A/B: an error line that runs along a level seam and
      // turns down at its end, where another error touches it with a corner
      // from above and below; the line from above went on straight in the
      // turning leg below, not in the other error's leg, and the corner
      // counted one error more.
      {74394, "main", "small panels"},
      // The tip of a parent's thin triangle that a placed triangle's side
      // cuts off at a level step of the sweep, a MINAREA error of its own
      // in the hierarchy where the flattened copy merges it into the cell's
      // figure.
      {37638, "main", "the flattened copy in one panel"},
      // A parent's thin triangle on C that runs into a placed triangle's
      // slanted side, its two sides crossing that side less than two ticks
      // apart: the merge of the parent's own part dropped the tip a tick
      // wide between its side and the cell's, the two met at a point only
      // and stayed two figures, and the hierarchy counted one error more.
      {2114, "main", "the flattened copy in one panel"},
      // MIN_SIDE of a quadrilateral's tip that a thin triangle of a cell in
      // a cell runs through: the middle cell's part without the triangle
      // ended the triangle's bent side a unit beside the corner at the
      // lower crossing, and merged again the tip stood apart, with short
      // sides of its own.
      {60743, "main", "the flattened copy in one panel"},
      // MIN_SPACING /LENGTH from a placed triangle's tip, turned half round,
      // along its shallow side to where a quadrilateral's shallow side
      // crosses it: the cell's merge, whose sweep had cut both sides at
      // exact points above, ended the side on its own line a unit beside
      // the rounded crossing the flattened copy takes; measured along that
      // side, the error line fell a fraction of a unit short of the length.
      {100090, "main", "the flattened copy in one panel"},
  };
  replay(cases, true);
}

// Layouts whose result layers once changed with the panelling, in the
// panelling that changed them.  Their error counts are compared as in a
// campaign: a count difference known to the campaign is reported apart.
TEST(VerifyProperty, LayoutsWhoseResultsOnceChangedAgree) {
  const Once cases[] = {
      // SNAP45 of a thin figure stored in pieces by a placed cell, with a
      // vertex beside a seam of the cell's panels nearly in line with the
      // edge beyond it.
      {718, "main", "tiny panels"},
      // BLOAT of a thin triangle in a placed cell, turned, whose tip the
      // cell stored as a sliver beyond a seam of its panels; and MINAREA with
      // a border of a figure longer than the panels and their borders.
      {319, "main", "tiny panels"},
      // SNAP45 of a thin triangle whose sharp tip a seam cut off, lost when
      // the pieces were joined again.
      {767, "main", "tiny panels"},
      // SNAP of a thin triangle stored in pieces by a placed cell, its two
      // edges cut where they lie within the filter's tolerance.
      {722, "main", "tiny panels"},
      // A box exactly MAX_SPACING's distance from the corner of a slanted
      // figure, which one panel found out of reach and tiny panels, where a
      // seam's rounded cut turns the slanted side a little, within it.
      {1019, "main", "tiny panels"},
      // A box exactly MAX_SPACING's distance below the corner of two
      // 45-degree sides, which touch the circle around the box's corner only
      // where they end: within reach, in one panel as in tiny panels.
      {34, "main", "tiny panels"},
      // A diamond whose 45-degree side passes a unit from a panel corner,
      // whose stored pieces touched at a point only, so that SHRINK differed.
      {1031, "main", "tiny panels"},
      // SNAP45 of a thin triangle of a placed cell whose tip lies inside a
      // figure of another cell: a seam of the parent cuts both, and the
      // merge of the pieces took the edges of the tip that the other
      // figure's piece lacks for a cut tip of a figure and kept them.
      {650, "main", "small panels"},
      // Spacing error lines with a minimum length whose held pieces meet at
      // one point of a seam: a short piece along a longer one from the
      // point, on a carrier a unit off, took the piece beyond the seam from
      // it; and a figure that turns back along itself on one carrier lost
      // the leg back when the pass's held lines were merged.
      {31, "main", "tiny panels"},
      {411, "main", "tiny panels"},
      // Width lines along the slanted side of a placed cell's figure, which
      // small panels once stopped short of its corner.
      {35, "main", "small panels"},
      // Angle errors of a thin triangle whose tip a seam cut off: the repass
      // joined the pieces again, tip and all, and the polygon building then
      // dropped the tip instead of the vertex the cut left beside it.
      {767, "angles", "tiny panels"},
      // Width lines at a narrow pinch of a figure made of a placed cell's
      // triangle, whose long side the cell's panels cut at a vertex rounded
      // a third of a unit off it, and another figure: read as polygons, the
      // pieces were joined with the kink, the crossings moved a unit, and
      // the error line went to another edge.
      {242, "main", "small panels"},
      // Angle errors of a thin triangle whose tip points down below a seam,
      // the piece there a fraction of a unit wide: the repass merged it
      // away as a sliver, and the error lines stopped at the seam.
      {94, "angles", "tiny panels"},
      // OVERLAPPING of a slanted side through a diamond's corner, which
      // only touches it: the side of the piece beyond a seam, whose cut
      // vertex was rounded outwards, passed a sixth of a unit over the corner.
      {2174, "main", "small panels"},
      // SNAP of a placed cell's triangle whose slanted side the cell's panels
      // cut twice by a panel corner, a few units apart: the side is joined
      // again through the tiny piece between the cuts, and no cut is snapped
      // as a corner.
      {2399, "main", "tiny panels"},
      // A thin figure of the parent whose edge crosses a placed cell's
      // figure's edge just below a row, the two nearly in line with the
      // merged edge ending at the rounded crossing: the parent's own part,
      // the merged figure less the cell's, dragged the crossing along that
      // edge a unit per meeting and closed the notch between the edges.
      {4270, "main", "the flattened copy in one panel"},
      // SNAP of a slanted side that a triangle's vertex touches exactly,
      // cut there by the panels: the side's next piece and the triangle's
      // top side both begin at the cut with the inside on one side, and the
      // piece in line is joined, so the touch point is no corner.
      {3419, "main", "tiny panels"},
      // Width lines of a parent's diamond that a placed triangle's tip pokes
      // through: subtracting the triangle rounded the two crossings on the
      // diamond's side a unit off its line, the start of the triangle's long
      // side lay 1.6 units inside the side's piece beyond the notch, and that
      // piece was a width error of the cell only.
      {3478, "main", "the flattened copy in one panel"},
      // SNAP45 of a parent's parallelogram whose 45-degree side a placed
      // cell's slanted side crosses off the grid: the parent's own part, the
      // merged figure less the cell's, ended the side a unit off the rounded
      // crossing, and the side, bent there, was snapped off its line.
      {8638, "main", "the flattened copy in one panel"},
      // ISLANDS of a turned cell's box level with the top of a figure that
      // reaches further left, which tiny panels stored in pieces: the piece
      // at the top lay right of the box, and the box was taken for topmost.
      {9464, "main", "tiny panels"},
      // The same in tiny panels: a mirrored cell's thin triangle whose tip
      // pokes through a parent triangle's slanted side, where the piece of
      // that side beyond the notch was a width error of tiny panels alone.
      {7126, "main", "tiny panels"},
      // SNAP45 of a placed quadrilateral's side that the parallelogram's
      // bottom side meets at an exact point half-way between two snap
      // points, just below a crossing at a fraction that bends the side in
      // the flattened copy: the corner is taken on the exact point there too.
      {7478, "main", "the flattened copy in one panel"},
      // SNAP of a corner on a side bent just above it, where the corner lies
      // exactly on a half step of the snap grid.
      {9019, "main", "the flattened copy in one panel"},
      // SNAP45 of a mirrored cell's box with a quadrilateral over its side,
      // whose corner the snap moves onto the side: the filter takes up the
      // sliver left standing on the box's top and leaves a crossing off the
      // grid, which a further round snapped only where other figures of the
      // panel still moved.
      {12923, "main", "small panels"},
      // SNAP45 of a figure whose end the snap flattens to no width, touching
      // a snapped diamond's corner: the filter judged the wedge between the
      // flattened end and the diamond's side by the heights at which the
      // panel's other figures sliced it, and filled it only where another
      // figure's snap crossed itself in the same panel.
      {39892, "main", "small panels"},
      {25554, "main", "the flattened copy in one panel"},
      // MIN_ANGLE of a parent's diamond whose 45-degree side a placed cell's
      // slanted side crosses: merged again with the cell, the parent's own
      // part ended the side a unit beside the cell's side, and the jog was
      // taken away at the side's end, which turned the diamond's right
      // corner a fraction under its right angle.
      {9226, "angles", "the flattened copy in one panel"},
      // BLOAT of a placed cell's thin triangles, read twice by one panel of
      // the parent (from the placed cell and from the cell it took in): the
      // tip of a copied side was dropped as a sliver below a slice top where
      // the merge cut one copy, and a round that redid the merge dropped a
      // tip whose side the round before had split; the bevels of the bloated
      // tips moved a tenth of a unit in.
      {13754, "main", "the flattened copy in one panel"},
      {13754, "main", "tiny panels"},
      // Angle errors where a slanted side passes through another figure's
      // corner and tiny panels cut it twice nearby: the corner the cuts make
      // was taken for a cut tip, the side stayed bent, and the two figures
      // that meet at a point only were joined there.
      {16042, "angles", "tiny panels"},
      // A box's corner on a diamond's slanted side, a seam along the box's
      // side through that point: the diamond's pieces joined with the cut a
      // tick below the corner, into one chain round both figures, and the
      // angles between the diamond's side and the box's became errors.
      {27187, "angles", "tiny panels"},
      // Two figures whose sides meet at a point three ticks beside a seam
      // cross it less than a unit apart, at one rounded point: the pieces
      // between the seam and the point lay over each other, the join made
      // the two one figure round a slot whose tip lay on the seam, and the
      // acute corner of the lower figure at the point was lost.
      {78567, "angles", "tiny panels"},
      // A triangle's thin tip that comes out of another's side too thin to
      // stay, cut by a seam a tenth short of its point: the panel of the point
      // kept the piece there, and the repass measured its corners as those
      // of a figure of its own.
      {27882, "angles", "small panels"},
      // A thin point cut by seams across y and across x just above it: the
      // panel between them crossed the seam across y a unit off where the
      // panel of the point did, and the join dropped the point as a sliver.
      {36230, "angles", "tiny panels"},
      // A triangle's point touching a box's upright side, the triangle's side
      // within a tick of the box's just below the point, where a seam of tiny
      // panels cuts both: the box's side, left cut at the seam when the
      // pieces were joined, closed the wedge between the sides as a sliver,
      // and the figures were one with obtuse angles at the seam.
      {40534, "angles", "tiny panels"},
      // A figure's pieces saved by the panels of an earlier pass, joined with
      // a tip that a seam cut off elsewhere in the same net: the slanted side
      // of a placed cell's figure stayed kinked at its rounded cut, the parent
      // side that crosses it ended a unit off, no longer at 45 degrees, and
      // a side at right angles to it was measured by MIN_SPACING /IN as it is
      // not in one panel.
      {17346, "main", "small panels"},
      // A notch line that tiny panels alone gave: joined so, their pieces
      // give the notch errors of one panel.
      {16363, "main", "tiny panels"},
      // MIN_SIDE of a box's side that a placed triangle's edge leaves
      // exactly on the grid, just below that edge's fractional crossing with
      // the box's top: bent there, the edge crossed the side a quarter unit
      // higher, and the side, ended a unit short of the exact point, was
      // a unit short of the minimum in the hierarchy.
      {16534, "main", "the flattened copy in one panel"},
      // SNAP45 of a parent's parallelogram whose 45-degree side a placed
      // triangle's side crosses off the grid: merged again with the cell,
      // the parent's side ended two units beside the triangle's side, the
      // smoothing took the side's end away rather than the point on the
      // triangle's side, and the corner was snapped off the side's line in
      // the hierarchy alone.
      {15711, "main", "the flattened copy in one panel"},
      // Angle errors of a triangle whose slanted side passes exactly through
      // another figure's corner, a little below where a panel's edge cuts
      // the side between grid points: the output's clip moved the piece's
      // side a third of a unit beside the corner, merged it again with the
      // corner's sides a unit off, and the piece kept a notch and a hole
      // there that small and tiny panels judged as other angles.
      {15878, "angles", "small panels"},
      {15878, "angles", "tiny panels"},
      // MIN_WIDTH /LENGTH of a mirrored cell's thin tip pointing down, the
      // long side beside the tip split by a diamond it crosses: the line of
      // the side's upper piece, through the tip's corner but for the
      // rounding of the crossing, cut a sliver off the tip's short side in
      // the flattened copy, and the error's piece along the lower piece of
      // the side, parted from the rest, was too short to be written.
      {16375, "main", "the flattened copy in one panel"},
      // SNAP of a triangle whose tip, thinner than a grid step, goes on
      // below the height of a far diamond's corners, and SNAP45 of a
      // triangle whose tip begins above a box beside it: both the diamond
      // and the box snap to no width, and the filter took up the tip as a
      // sliver in the panels that held them with the triangle.
      {18598, "main", "small panels"},
      {18746, "main", "small panels"},
      // Spacing errors at the crossing of another placement's edge with the
      // side of a thin tip that the placed cell's panels cut off: the side
      // stayed bent at its rounded cut, and the crossing lay a unit off, just
      // inside the other layer's figure or just past its corner.
      {18867, "main", "small panels"},
      {18066, "main", "tiny panels"},
      // MIN_SIDE of a box's side of exactly the minimum that a slanted side
      // meets on the grid, a tiny panel's seam one unit beside it: the join
      // of the stored pieces closed the gap narrowing to the meeting point
      // from the seam down as a sliver, and the side came out a unit short.
      {19378, "main", "tiny panels"},
      // A box's corner, and a triangle's, on another figure's slanted side,
      // which a seam cuts: the piece saved for the next pass, its cut
      // rounded outwards, passed over the corner, and BOUNDS, IS_BOX and
      // RECTANGLES took the two figures for one.
      {6519, "main", "tiny panels"},
      {8311, "main", "tiny panels"},
      {10611, "angles", "small panels"},
      {12030, "main", "tiny panels"},
      // A spacing error beside another figure's slanted side that a seam of
      // small panels cuts: a clip that led the side's stored pieces to its
      // last grid point inside the panel, and only then to the rounded cut,
      // lost an error line of 0.761 there.
      {23490, "checks", "small panels"},
      // SMOOTH of a jog of exactly the smoothing size beside the crossing of
      // a slanted side with a 45-degree side at a grid point, at a narrow
      // angle: the flattened copy's merge had bent the slanted side higher
      // up at a rounded crossing, and the crossing of its bent piece lay more
      // than a unit down the other side, which made the jog too long to go.
      {4786, "main", "the flattened copy in one panel"},
      // SNAP of a mirrored cell's triangle whose long side a small diamond
      // crosses twice at a shallow angle, the lower crossing a grid point
      // exactly half-way between two snap points: the cell's merge, bent at
      // the upper crossing, took the lower one two ticks beside it.
      {3319, "main", "the flattened copy in one panel"},
      // SNAP45 of two small triangles of a cell turned a quarter round,
      // whose sides cross at a shallow angle (in the cell's frame) exactly on
      // a grid column, half-way between two snap points: the cell's merge,
      // bent higher up, met the crossing at the nearer side's rounded point
      // a unit off the column, and the tip beyond it snapped a step down.
      {21482, "main", "the flattened copy in one panel"},
      // MINAREA /BORDER, MAXQUAD and ASPECT_RATIO of a small figure whose
      // corner or tip lies exactly on a larger figure's side, which a
      // crossing with a third figure bends a fraction of a unit there: the
      // figures saved for the pass of the checks were smoothed without the
      // point, the straightened side passed a fraction of a unit into the
      // small figure in some frames and beside it in others, and the merge
      // of the net joined the two in the flattened copy only.
      {28111, "main", "the flattened copy in one panel"},
      {37383, "main", "the flattened copy in one panel"},
      {43439, "main", "the flattened copy in one panel"},
      // SNAP45 of a turned cell's figure whose 45-degree side the parent's
      // figure crosses off the grid, just below where the side of a small
      // triangle of the cell crosses the parent's side: merged flat, the
      // parent's side was bent at that inner crossing, and judged from the
      // bent side the lower crossing tied and moved the 45-degree side a
      // unit off its slope.
      {12351, "main", "the flattened copy in one panel"},
      // The same judgement for a thin 45-degree spike whose two sides a
      // steep side of a third figure crosses: the flattened copy moved the
      // spike's tip a unit to the other line's point and SNAP45 gave a side
      // off 45 degrees.
      {37118, "main", "the flattened copy in one panel"},
      // SNAP45 of two placements of a parallelogram and a small figure of
      // the parent whose tip pokes out of a 45-degree side: the flattened
      // copy's merge moved the side, which passes exactly through its point
      // of the row, a unit off its slope to the point of the tip's bent side.
      {22358, "main", "the flattened copy in one panel"},
      // SNAP45 of a cell placed turned in a cell placed turned again, whose
      // figures the hierarchy merges in their own frame: judged from the
      // edges there, a bent steep side moved the 45-degree side it crossed,
      // which passes exactly through its point of the row, a unit off its
      // slope, where the flattened copy moved the bent side.
      {41663, "main", "the flattened copy in one panel"},
      {42071, "main", "the flattened copy in one panel"},
      // MIN_NOTCH between a parallelogram's corner and the triangle side it
      // lies on, in a cell placed a quarter turned whose pieces the parent
      // checks: the triangle's side, cut by a seam across x whose panels
      // rounded their crossings a unit apart in y, stayed unjoined there,
      // and the notch was lost in tiny panels.
      {45763, "main", "tiny panels"},
      // SNAP of a parent's figure lying across a placed cell's thin
      // triangle: the parent stored the part below the triangle with its top
      // a fraction of a unit under the triangle's slanted side, which the
      // cell's tiny panels cut at a vertex rounded a little farther off; the
      // part found no touch with the bent pieces, stayed a net of its own,
      // and was snapped apart, the wedge between the two lost.
      {50522, "main", "tiny panels"},
      // MIN_SPACING C/OUT /~T: a corner of D exactly on a side of C, where
      // the side (58838), or D's edge to the corner (35054), ends at a
      // crossing that the placed cell rounded a unit otherwise than the
      // flattened copy; the corner came out a unit off the side and the
      // side beside it was an error of the hierarchy alone.
      {58838, "main", "the flattened copy in one panel"},
      {35054, "main", "the flattened copy in one panel"},
      // MIN_SPACING A/IN in tiny panels: a slanted edge of B ends at a
      // crossing on a level side of A, which tiny panels round a unit below
      // the side and one panel a unit above it.
      {50075, "main", "tiny panels"},
      // MIN_SPACING C/OUT /LENGTH in tiny panels: a corner of C exactly on a
      // side of D, an error line just shorter than the minimum length along
      // D's other side, which a seam cut a tick below its end; the piece
      // beyond the seam was drawn out to a step of the writer's grid before
      // it was held, and the joined line came out long enough.
      {46963, "main", "tiny panels"},
      // SNAP45 of a box that a thin triangle of a quarter turned cell
      // overlaps: the triangle's sides, cut by a seam across x whose panels
      // rounded their crossings a unit apart in y, stayed unjoined there,
      // and the snapped tip stuck out of the box in tiny panels.
      {54999, "main", "tiny panels"},
      // A crossing of bent lines, now the grid point nearest the crossing of
      // their edges: the flattened copy and the hierarchy rounded it a unit
      // apart, and MIN_SPACING A/IN (45366), C/OUT (40322), MIN_SIDE (39346)
      // and MIN_WIDTH (26902) measured the unit.
      {45366, "main", "the flattened copy in one panel"},
      {40322, "main", "the flattened copy in one panel"},
      {39346, "main", "the flattened copy in one panel"},
      {26902, "main", "the flattened copy in one panel"},
      // MINAREA of a box and a triangle that meet at a point only, in a cell
      // placed turned and mirrored whose tiny panels cut the box a tick from
      // that point: the upright and the 45-degree side went on across the
      // cell's cut, along y in the parent, in pieces a tick apart, the
      // repass merged the two figures into one and both errors were lost.
      {60256, "main", "tiny panels"},
      // BLOAT of a thin triangle's tip that pokes out of an upright side of
      // a box in a cell placed turned a quarter: the cell's merge measured
      // the tip across its slices only, where it is a fraction of a unit
      // narrower than its base along the side, and dropped it as a sliver;
      // the flattened copy, the side level there, kept it.
      {34286, "main", "the flattened copy in one panel"},
      // MIN_WIDTH of a thin triangle of the parent whose tip sticks out of
      // a placed cell's triangle: its side crosses the cell's shallow side
      // at a crossing that the parent's own part, less the cell's, ended on
      // the cell's side, 1.4 units off its own; the bent side was measured
      // against the cell's side beyond the corner in the hierarchy alone.
      {65486, "main", "the flattened copy in one panel"},
      // MIN_SPACING C/OUT of a shallow side of an array's turned cell that
      // crosses a 45-degree side of the parent near a D side: the merge took
      // the corner at the grid point nearest the crossing of the two sides,
      // above the shallow side as the parent bent it, and the cell's part
      // and the parent's own part of the figure, joined again, left a crack
      // along the shallow side that faced the D side in the hierarchy only.
      {66943, "main", "the flattened copy in one panel"},
      // MAX_ANGLE of a parallelogram whose 45-degree side runs into a box's
      // side a unit beyond a seam across x: the side went on across the
      // seam in two pieces, the merge dropped the unit piece between the
      // seam and the box, and the corner the side meets the box at moved a
      // unit, turning the parallelogram's corner of exactly 135 degrees
      // into one a little more.
      {62366, "angles", "tiny panels"},
      // MIN_NOTCH above a corner that lies on a triangle's side of the same
      // figure, joined below by a thin box: the merge of the pieces that the
      // seams cut parted the outline and the hole beneath the corner a unit
      // apart, the side ended there with the corner's other side for its
      // neighbour, and the notch was lost in small and tiny panels.
      {63719, "main", "small panels"},
      {63719, "main", "tiny panels"},
      // MIN_SIDE and MIN_WIDTH /LENGTH of a parent's quadrilateral whose tip
      // crosses the tip of a placed cell's thin triangle: the parent's part
      // left once the cell's was taken away lay as a sliver just above the
      // cell's shallow side, and the width check cut it away in the
      // hierarchy alone; the crossing of the two tips' sides now takes the
      // nearest grid point in the cell's frame as in the flattened copy.
      {68042, "main", "the flattened copy in one panel"},
      // MIN_WIDTH /LENGTH of a parent's thin triangle whose tip sticks out
      // of a placed cell's triangle, its two sides crossing the cell's
      // shallow side a tick apart: the smoothing took away the two corners
      // of the short cut that the parent's own part ended in along that
      // side, the part met the cell's figure at a point only, and merged
      // with it again the triangle stood alone, its width error lost in the
      // hierarchy.
      {54851, "main", "the flattened copy in one panel"},
      // A slanted side of the parent's triangle that meets the upright side
      // of a thin triangle in a placed cell: where the cell's figures were
      // taken away from the parent's, a slice top that another figure of the
      // panel put five units above the crossing closed the parent's tip
      // there as a sliver, the side bent off its line, and MIN_WIDTH
      // measured the triangle's sharp corner as narrow in tiny panels only.
      {68946, "main", "tiny panels"},
      // SNAP45 of a crossing of a placed cell's side with a 45-degree side
      // of the parent half-way between snap points: merged again from the
      // stored figures, the cell's side had lost its edge and the crossing
      // slid two units along the 45-degree side.
      {71190, "main", "the flattened copy in one panel"},
      // SNAP45 of a placed cell's slanted side inside a cell that is itself
      // placed, where a figure of the cell in between crosses the side: the
      // parent took the side back to its edge, which then no longer met
      // the middle cell's part at the points the middle cell had rounded,
      // and the snap left a side off 45 degrees and a sliver gap that the
      // flattened copy does not have.
      {30163, "main", "the flattened copy in one panel"},
      {30163, "main", "small panels"},
      {30163, "main", "tiny panels"},
      {65698, "main", "the flattened copy in one panel"},
      {33007, "main", "the flattened copy in one panel"},
      {33007, "main", "tiny panels"},
      // MIN_SPACING C/OUT /LENGTH of a 45-degree side of D whose error line
      // goes on level at its lower end, exactly the minimum length long
      // but for the rounding of its upper end: a level seam cut the slanted
      // leg eleven units below that end, the upper panel stretched its tiny
      // piece to the writer's grid before holding it for the end of the
      // pass, and the joined figure, bent off its line there, measured long
      // enough in tiny panels only.
      {65752, "main", "tiny panels"},
      // MIN_SPACING A/IN of a box whose bottom corner a placed cell's slanted
      // side of B crosses exactly the distance from the box's upright side:
      // the cell, turned and mirrored, rounded the side's lower end a unit
      // otherwise than the flattened copy, the side passed a third of a unit
      // within the distance beside the box's bottom, and the upright side was
      // an error of the hierarchy alone.
      {73734, "main", "the flattened copy in one panel"},
      // SNAP45 of a placed triangle whose shallow side the tip of a thin
      // triangle of the parent pokes out of: the parent's part left once
      // the cell's was taken away was that tip alone, as wide as the
      // tolerance where it leaves the side, and the smoothing took it whole,
      // while the figure merged whole kept it; the snapped figure then ended
      // a grid step short of the flattened copy's corner.
      {64382, "main", "the flattened copy in one panel"},
      // MIN_SIDE and SHRINK of B where a triangle's side runs through a box's
      // corner and a third figure bends it a unit higher up, leaving a small
      // gap that closes at the corner: the smoothing took the bent side's
      // vertex there away, and the figure a cell stored, merged again, had
      // the gap as a hole with three short sides where the figure merged
      // once kept it a notch with two.
      {6458, "main", "the flattened copy in one panel"},
      {6458, "main", "tiny panels"},
      // MINAREA and ASPECT_RATIO of D where a placed triangle's shallow
      // side cuts off the tip of a thin triangle of the parent so near the
      // tip that the side's piece between its two crossings was a level
      // step of the sweep: the smoothing took one end of that step away,
      // the parent's part met the cell's figure at a point only, and merged
      // again the two were two figures, the part too small an area of its
      // own, where the flattened copy has one figure.
      {37638, "main", "the flattened copy in one panel"},
      // BLOAT of a small right triangle in a placed cell whose 45-degree
      // side an upright seam of the cell's panels cut a unit above its lower
      // end: the panel above, whose border reached only the larger piece,
      // smoothed away the jog the cut left by taking the point on the
      // slanted side, the side turned off its 45 degrees, and the tip of
      // the bloated triangle was cut short instead of mitred.
      {84736, "main", "tiny panels"},
      // SNAP of a placed triangle whose shallow side the tip of a thin
      // triangle of the parent pokes through by a thirtieth of a unit: the
      // parent's part, cut at the two crossings, merged again with the cell's
      // figure, left a gap under a unit thin between its cut and the side,
      // closed as a sliver; the side stopped four units short of the part's
      // corner, the next round took it for a straight side, and the snapped
      // figure lost the corner the flattened copy has.
      {88659, "main", "the flattened copy in one panel"},
      // BOUNDS of C where a parent's thin triangle runs into a placed
      // triangle's slanted side, its two sides crossing that side less than
      // two ticks apart: the merge of the parent's own part dropped the tip
      // a tick wide between its side and the cell's as a sliver, the part
      // met the cell's figure at a point only, and BOUNDS selected the part
      // alone where the flattened copy selects the one figure whole.
      {2114, "main", "the flattened copy in one panel"},
      // MIN_SIDE and MIN_WIDTH /LENGTH of B where a thin triangle of a cell
      // placed in a placed cell runs through the tip of the middle cell's
      // quadrilateral: the triangle's steep side, bent a fraction off its
      // edge at the upper crossing, rounded a unit beside the corner the
      // merge took at the lower one, and the middle cell's part without the
      // triangle joined the side to the corner with a step of a unit along
      // the row; merged again, the tip stood apart from the rest.
      {60743, "main", "the flattened copy in one panel"},
      // ISLANDS of a cell's triangle and diamond, arrayed and mirrored, that
      // stand level at the top and the left: the cell and the flattened copy
      // stored the two in opposite orders, and each took the one it met
      // last for topmost.
      {91874, "main", "the flattened copy in one panel"},
      // SNAP45 of D where two placements' thin triangles cross: the top cell
      // read a side of the one back in three pieces, two of them near the
      // first one's end, and left it cut once the other two were joined, so
      // the snap bent the lobe at the cut and lost its tip.
      {101890, "main", "the flattened copy in one panel"},
  };
  replay(cases, false);
}

// ---- Extraction -----------------------------------------------------------------------------------

using e2e::kExtractionRules;

// A netlist in a form that does not depend on how its nodes were numbered:
// each device by its type, place and size, each node by the device pins and
// labels on it (the pins that may be swapped counted as one), per circuit.
struct Netlist {
  std::multiset<std::string> devices, nodes;
  std::vector<std::vector<std::string>> members;  // of each node, sorted
  std::string error;
};

// The text of a node from its members.
std::string node_text(const std::vector<std::string>& members) {
  std::string s;
  for (const std::string& m : members) s += m + "; ";
  return s;
}

std::string fixed(double v) {
  char s[32];
  std::snprintf(s, sizeof s, "%.3f", v);
  return s;
}

Netlist read_netlist(const std::string& path) {
  Netlist n;
  formats::extfile::Reader r;
  if (!r.open(path)) {
    n.error = "no netlist";
    return n;
  }
  try {
    const formats::extfile::Header h = r.read_header();
    const auto devices = r.read_device_table(h);
    for (const auto& c : r.read_circuit_table(h)) {
      if (c.n_recs == 0) continue;
      r.seek(uint64_t(c.start_pos));
      std::map<int32_t, std::vector<std::string>> on_node;
      for (int32_t k = 0; k < c.n_recs; ++k) {
        const formats::extfile::Record rec = r.next();
        if (rec.type == formats::extfile::kDevInst) {
          const std::string type = rec.device_type >= 0 && size_t(rec.device_type) < devices.size()
                                       ? devices[size_t(rec.device_type)].name
                                       : std::to_string(rec.device_type);
          const std::string key = c.name + ":" + type + "@" + fixed(rec.x) + "," + fixed(rec.y) + " " +
                                  fixed(rec.a) + "x" + fixed(rec.b);
          n.devices.insert(key + " pins " + std::to_string(rec.nodes.size()));
          for (size_t p = 0; p < rec.nodes.size(); ++p) {
            // The two ends of a transistor's channel are one class: the
            // compiler orders its pins source, gate, drain, bulk, and which
            // end is the source follows the numbering of the nodes.
            const size_t cls = rec.nodes.size() >= 3 && p == 2 ? 0 : p;
            on_node[rec.nodes[p]].push_back(key + "/" + std::to_string(cls));
          }
        } else if (rec.type == formats::extfile::kNodeText) {
          on_node[rec.value].push_back(c.name + ":label " + rec.text);
        } else if (rec.type == formats::extfile::kCktInst || rec.type == formats::extfile::kDevCellInst) {
          n.devices.insert(c.name + ":instance " + rec.text);
        }
      }
      for (auto& [node, members] : on_node) {
        std::sort(members.begin(), members.end());
        n.nodes.insert(node_text(members));
        n.members.push_back(members);
      }
    }
  } catch (const std::exception& e) {
    n.error = std::string("unreadable netlist: ") + e.what();
  }
  return n;
}

// The first few entries of one set missing from the other.
std::string missing(const std::multiset<std::string>& a, const std::multiset<std::string>& b) {
  std::vector<std::string> d;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(d));
  std::string s;
  for (size_t k = 0; k < d.size() && k < 4; ++k) s += "\n    " + d[k];
  if (d.size() > 4) s += "\n    (" + std::to_string(d.size() - 4) + " more)";
  return s;
}

// A placed cell's figures reach its parent as the pieces that the cell's own
// panel edges cut: where an edge cut an angled figure, the vertex made at
// the cut lies on the grid, off the figure's edge by up to a grid step.  The
// read joins the lines of such an edge again; where it cannot (a piece read
// into a polygon list, a cut vertex that meets other lines), a gate that the
// parent makes of such a piece meets the other figures a unit off; the
// editor's flattening rounds the vertices of angled figures
// in turned cells the same way: a transistor of such figures may be placed
// and measured a little differently.  (The pieces of the parent's own
// figures join again exactly.)  The devices of `other`
// that are not in `one` are matched, each to one of `one`'s of the same
// cell, type and pins within that rounding; the match (each key of `other`
// to the key of `one`) when all match, else empty.
std::map<std::string, std::string> rounding_match(const Netlist& one, const Netlist& other) {
  struct Device {
    std::string key, head, tail;
    double x = 0, y = 0, w = 0, l = 0;
  };
  auto parse = [](const std::string& d) {
    Device v;
    const size_t at = d.find('@'), pins = d.rfind(" pins ");
    v.key = d.substr(0, pins);
    v.head = d.substr(0, at);
    v.tail = d.substr(pins);
    std::sscanf(d.c_str() + at + 1, "%lf,%lf %lfx%lf", &v.x, &v.y, &v.w, &v.l);
    return v;
  };
  auto near = [](double a, double b) { return std::fabs(a - b) <= std::max(0.0025, 0.005 * std::fabs(a)); };
  std::vector<std::string> only_one, only_other;
  std::set_difference(one.devices.begin(), one.devices.end(), other.devices.begin(), other.devices.end(),
                      std::back_inserter(only_one));
  std::set_difference(other.devices.begin(), other.devices.end(), one.devices.begin(), one.devices.end(),
                      std::back_inserter(only_other));
  std::map<std::string, std::string> match;
  if (only_one.size() != only_other.size()) return match;
  std::vector<Device> free;
  for (const std::string& d : only_one) free.push_back(parse(d));
  for (const std::string& d : only_other) {
    const Device v = parse(d);
    auto it = std::find_if(free.begin(), free.end(), [&](const Device& u) {
      return u.head == v.head && u.tail == v.tail && near(u.x, v.x) && near(u.y, v.y) && near(u.w, v.w) &&
             near(u.l, v.l);
    });
    if (it == free.end()) return {};
    match[v.key] = it->key;
    free.erase(it);
  }
  return match;
}

// The nodes of a netlist with its devices renamed by a match.
std::multiset<std::string> renamed_nodes(const Netlist& n, const std::map<std::string, std::string>& match) {
  std::multiset<std::string> nodes;
  for (std::vector<std::string> members : n.members) {
    for (std::string& m : members) {
      const size_t slash = m.rfind('/');
      if (slash == std::string::npos) continue;
      const auto to = match.find(m.substr(0, slash));
      if (to != match.end()) m = to->second + m.substr(slash);
    }
    std::sort(members.begin(), members.end());
    nodes.insert(node_text(members));
  }
  return nodes;
}

void check_extraction(unsigned seed, const e2e::TempDir& hier, const e2e::TempDir& flat, Findings& f) {
  const std::string where = "seed " + std::to_string(seed) + ", extraction";
  for (const e2e::TempDir* d : {&hier, &flat}) {
    d->write("XRULES.rul", kExtractionRules);
    const e2e::RunResult c = run_args("ruleszarn", *d, {"XRULES"});
    if (c.exit_code != 0) {
      f.faults.push_back(where + ": ruleszarn refused the rules (exit " + std::to_string(c.exit_code) +
                         (c.timed_out ? ", stopped at the time limit" : "") + ")\n" + tail(c.out + c.err));
      return;
    }
  }
  std::vector<Netlist> nets;
  const std::vector<Panelling> runs = panellings(seed);
  for (const Panelling& p : runs) {
    const e2e::TempDir& dir = p.flat ? flat : hier;
    ++f.runs;
    const e2e::RunResult r = run_panelled("zarn", dir, {"XRULES", "TOP", "NET", "NOECC"}, p);
    if (r.exit_code != 0) {
      f.faults.push_back(where + ", " + p.name + ": zarn ended with " + std::to_string(r.exit_code) + "\n" +
                         tail(r.out + r.err));
      nets.push_back({{}, {}, {}, "failed"});
      continue;
    }
    nets.push_back(read_netlist(dir.file("NET.EXT")));
    if (!nets.back().error.empty()) f.faults.push_back(where + ", " + p.name + ": " + nets.back().error);
  }
  for (size_t k = 1; k < runs.size(); ++k) {
    if (!nets[k].error.empty() || !nets[0].error.empty()) continue;
    const std::string against = where + ", " + runs[k].name + " against one panel: ";
    if (nets[k].devices != nets[0].devices) {
      const std::string what = against + "the devices differ; only in one panel:" +
                               missing(nets[0].devices, nets[k].devices) + "\n  only in " + runs[k].name + ":" +
                               missing(nets[k].devices, nets[0].devices);
      const std::map<std::string, std::string> match = rounding_match(nets[0], nets[k]);
      if (!match.empty() && renamed_nodes(nets[k], match) == nets[0].nodes)
        f.known.push_back(what + " [known: transistors of angled figures of placed cells that the cells' panel "
                                 "edges cut, or that the flattening moved, are placed and measured from vertices "
                                 "rounded to the grid]");
      else
        f.faults.push_back(what);
    } else if (nets[k].nodes != nets[0].nodes)
      f.faults.push_back(against + "the nodes differ; only in one panel:" + missing(nets[0].nodes, nets[k].nodes) +
                         "\n  only in " + runs[k].name + ":" + missing(nets[k].nodes, nets[0].nodes));
  }
}

TEST(VerifyProperty, ExtractionGivesTheSameNetlistInEveryPanelling) {
  const Seeds s = seeds(2, 1);
  std::vector<unsigned> list;
  for (unsigned seed = s.first; seed < s.first + s.count; ++seed) list.push_back(seed);
  // Seeds that once found a fault, run with the default ones: 248 a source
  // that crosses a seam of the small panels a tick beside its gate, taking
  // the connection of its piece in the panel beside; 663 a slanted gate whose
  // thin tip a seam cut off, lost when the pieces were joined again; 4187
  // a scan of a tiny panel needing more slice lines than its few input lines
  // promised, whose ever smaller batches used up the heap's allocations;
  // 4006 a thin gate less its placed copy a unit lower, whose crossings
  // bent the sides up a unit a meeting until a tight heap's slice lines
  // ran out in every panel however small; 12578 a slanted gate of an array's
  // placed cells, partly the cells' own, whose corner lay a fraction of a
  // unit above the parent's rounded edge of it: the parent's part, the gate
  // less the cells', dragged the corner along the edge a unit per meeting
  // and the gate was measured wide; 12358 a mirrored cell's poly corner on a
  // slanted active side that the cell's panels cut below a tiny panel, where
  // the panel held only the piece of the side above the cut; 9334 a turned
  // cell's poly corner on a mirrored cell's slanted active side, which, joined
  // again across the mirrored cell's seam, ran past the edges of another seam
  // and was bent off the corner at their crossing.
  // 1467 and 9190 a gate and its active area sharing a slanted side that
  // seams cut: the pieces the two layers save of it must meet along it, or
  // a gap between them forms or moves a transistor (as it did when each
  // layer's cut was rounded towards its own inside).
  // 7150 and 9310 a slanted gate whose source or drain the tiny panels left
  // with a vertex a unit off the gate's corner along the side they share
  // (slanted in 7150, upright in 9310): summed from its edges as they fell,
  // the length of the gate's boundary along the terminal came out a unit or
  // so off, and the width a unit of the netlist off, in one panelling;
  // their netlists agree exactly in every panelling.
  // 286, 531, 6859, 12194, 15702, 18951 and 19379 a gate corner where two
  // nearly parallel slanted sides cross, one of them a piece that an earlier
  // operation had bent or cut off its side: the next operation took the
  // piece as a line of its own, and the crossing, slid along the two sides
  // by the piece's fraction of a unit off its side, came out a unit or more
  // off the one a turned cell's flattened copy or another panelling got.
  // The side now goes with its pieces from one operation to the next; their
  // netlists agree exactly in every panelling (286, 531 and 15702 run by
  // default, the others when named).
  // 18991 the same in a placed cell: the cell's merge bent the side, and its
  // stored figure kept only the rounded ends of the piece, which the parent
  // crossed with another side where the flattened copy crossed the side
  // itself.  The side's edge now goes with the stored figure to every walk
  // that reads it, placed as the figure is.
  // 242 a turned cell's thin wedge whose two long sides a seam across x of
  // the cell's panels cut, each piece beyond beginning a unit above where
  // the piece before ends: joined again across the seam on one side only,
  // the cut's edges stayed a unit apart, the wedge turned inside out over
  // that unit and the small panels stopped.
  // 246, 322, 6895, 7418, 9875, 9966, 12135, 12259, 13674, 15734, 18063,
  // 18598, 18646, 18763, 18802, 19543, 20055, 20147, 20370, 20430, 20450,
  // 20507, 20683, 20794, 20963, 21311, 21494, 21578, 21710, 23231, 23815,
  // 23883, 25002 and 25351 a gate corner where two nearly parallel slanted
  // sides cross, one of them bent by the sweep: the crossing of the pieces,
  // slid along them by many times the pieces' fraction of a unit off their
  // sides, was rounded a unit or two off the crossing of the sides, on a
  // side that depended on which crossings the sweep met first, and so on
  // the turn of the cell.  The corner now takes the grid point nearest the
  // crossing of the sides (246 and 6895 run by default, the others when
  // named).  28118 the same at a cell turned half round: a gate whose
  // diffusion lay on two sides lost one of them and was no device.
  // 20147 and 20370 the same where one of the two sides is shallow in the
  // frame of the placed cell that swept it and steep in its parent's: a
  // shallow piece rounds at the point's height units beside the point it
  // passes within a unit of, so only the parent's sweep took the point, the
  // parent's subtraction of the cell met the cell's corner a unit off its
  // own, and the gate came out 0.499 wide flattened against 0.498 (20147)
  // or placed a unit of the netlist off (20370).  The point is now taken
  // where a line rounds to it at its height or, one of the two bent off its
  // edge, at its column (20147 runs by default).
  // 19950 and 28682 a gate corner as in 20147, in their own layouts.
  // 34286 a thin poly tip that pokes out of an upright side of a box into
  // active area, in a cell placed turned a quarter: the cell's merge dropped
  // the tip as a sliver, measuring it across the slices, while the
  // flattened copy, where the side is level, kept it, and the gate was
  // measured 3.985 wide against 4.139.
  // 37559 a poly box's corner exactly on a poly triangle's side, which a
  // crossing with a third figure bent there, in a cell placed mirrored: the
  // cell's poly, left to the parent, lost the bend's point to the smoothing,
  // and the parent's merge of the net joined the two figures by a neck of a
  // unit, so that the diffusions meeting at the corner parted and one panel
  // formed two transistors that the flattened copy and the small panels do
  // not.
  // 42855, 43790, 44179 and 44514 a gate corner where a level or upright
  // side of one figure meets a slanted side that an earlier merge bent at a
  // crossing above or below: the bent piece, a fraction of a unit beside the
  // side, rounded the corner to the grid point next to the one nearest the
  // side, which a run that held the piece unbent (cut on the side's exact
  // point, or merged in another order) took, and the gate's width or length
  // came out a unit of the netlist off in one panelling.  The corner now
  // takes the point nearest the side where nothing else lies within a unit
  // (42855 runs by default).
  // 44059, 45842 and 46198 a gate corner where a steep side crosses a side
  // of a cell placed turned a quarter, level in one frame and upright in the
  // other, nearer the row below than the row above: where the side was
  // upright, the sweep found the two at one rounded point of the row above
  // and joined them there, a unit off the corner that the frame with the
  // side level rounds along it, and the gate was measured or placed a unit
  // of the netlist off in the flattened copy (44059, 45842) or in the
  // hierarchy (46198).  The two now meet at the grid point nearest their
  // crossing (44059 runs by default).  45026, 45074 and 45195, once of the
  // same kind, agree exactly too.
  // 46678 a gate corner where two shallow sides of a placed cell's poly
  // triangles cross, the cell turned a quarter: the flattened copy met the
  // two at the steeper side's rounded point of the nearest row, a unit along
  // the row from the corner that the cell's own sweep, where both sides are
  // steep, took, and the gate was 6.093 wide against 6.092.  Where both are
  // shallow, the two now meet as the turned sweep meets them.
  // 20051 a gate corner where two steep slanted sides (poly and a placed
  // cell's active) cross nearer the row below than the row above, and both
  // round to one x in either row: one panel joined them in the row above, a
  // panel seam cut them apart and tiny panels met them in the row below, and
  // the gate was placed a unit of the netlist off.  The two now meet at the
  // grid point nearest their crossing.
  // 62646 a parent's metal side crossing a placed cell's metal side just
  // above the cell's corner, where the cell's side begins: the parent's own
  // part ended its side a unit right of it, and the sweep stopped.
  const std::set<unsigned> exact = {
      7150,  9310,  286,   531,   6859,  12194, 15702, 18951, 19379, 18991, 246,   322,   6895,
      7418,  9875,  9966,  12135, 12259, 13674, 15734, 18063, 18598, 18646, 18763, 18802, 19543,
      20055, 20147, 20370, 20430, 20450, 20507, 20683, 20794, 20963, 21311, 21494, 21578, 21710,
      23231, 23815, 23883, 25002, 25351, 28118, 34286, 19950, 28682, 42855, 43790, 44179, 44514,
      44059, 45842, 46198, 45026, 45074, 45195, 46678, 20051};
  if (!std::getenv("TAVO_PROPERTY_SEEDS"))
    list.insert(list.end(), {248, 663, 4187,  4006, 12578, 12358, 9334,  1467,  9190,  7150, 9310,
                             286, 531, 15702, 246,  6895,  242,   28118, 20147, 37559, 42855, 44059,
                             62646});
  int devices = 0;
  for (unsigned seed : list) {
    // Denser than the layouts of the design rules, for more transistors.
    property::Mix mix = mix_of(seed);
    mix.top_figures = 30;
    mix.cell_figures = 8;
    mix.transistors = 2;
    const property::Layout layout = property::generate(seed, mix);
    const std::string commands = property::editor_commands(layout);
    e2e::TempDir hier, flat;
    if (!draw_both(seed, layout, hier, flat)) continue;
    Findings f;
    check_extraction(seed, hier, flat, f);
    if (exact.count(seed)) {
      f.faults.insert(f.faults.end(), f.known.begin(), f.known.end());
      f.known.clear();
    }
    const Netlist n = read_netlist(hier.file("NET.EXT"));
    devices += int(n.devices.size());
    std::printf("seed %u: the netlist holds %zu devices and %zu nodes\n", seed, n.devices.size(), n.nodes.size());
    report(f, seed, commands);
  }
  EXPECT_GT(devices, 0) << "the layouts should hold transistors";
}

// A hand-made layout through the extraction in every panelling: the
// netlists agree and hold `devices` transistors of the given size; with
// `exact`, the devices agree exactly, not only within the rounding of the
// vertices that cuts leave.
void check_extraction_of(unsigned seed, const property::Layout& l, size_t devices, const std::string& size,
                         bool exact = false) {
  e2e::TempDir hier, flat;
  if (!draw_both(seed, l, hier, flat)) return;
  Findings f;
  check_extraction(seed, hier, flat, f);
  const Netlist n = read_netlist(hier.file("NET.EXT"));
  EXPECT_EQ(n.devices.size(), devices);
  for (const std::string& d : n.devices) EXPECT_NE(d.find(" " + size + " "), std::string::npos) << d;
  if (exact)
    for (const std::string& k : f.known) ADD_FAILURE() << k;
  report(f, seed, property::editor_commands(l));
}

// The engine may hold one gate as several polygons of one connection: here
// two pieces that touch at a corner, each crossing its own active area, with
// the source beside one and the drain beside the other.  The pieces form one
// device whichever of them comes first; the cell is placed as drawn,
// mirrored and turned, so that each piece comes first somewhere.  W is the
// length of the gate's sides along the source and the drain, L its area
// over W.
TEST(VerifyProperty, ExtractionOfAGateHeldAsTwoPiecesIsTheSameInEveryPanelling) {
  property::Layout l;
  l.extent = 200;
  l.figures[1] = {{2, geokit::rect(0, 0, 14, 10)},   {2, geokit::rect(14, 10, 30, 20)},
                  {1, geokit::rect(10, -5, 14, 10)}, {1, geokit::rect(14, 10, 18, 25)},
                  {3, geokit::rect(2, 2, 5, 5)},     {4, geokit::rect(1, 1, 6, 6)},
                  {3, geokit::rect(24, 14, 27, 17)}, {4, geokit::rect(23, 13, 28, 18)}};
  l.placements = {{1, 0, {20, 20}}, {1, 4, {100, 60}}, {1, 1, {160, 100}}, {1, 6, {60, 150}}};
  check_extraction_of(0, l, 4, "1.000x0.800");
}

// A slanted gate whose thin tip a seam of the small and of the tiny panels
// cuts off: the tip, stored as a piece of its own, lies between two edges
// that the cut left within the tolerance of each other, and the pieces must
// join into the whole gate again, tip and all, for the gate to be placed
// and measured as in one panel.  (The triangle of gate material reaches
// into the active areas of two placements of the cell, crossing a strip.)
TEST(VerifyProperty, ExtractionOfAGateWhoseTipASeamCutsIsTheSameInEveryPanelling) {
  property::Layout l;
  l.extent = 260;
  l.figures[1] = {{2, geokit::rect(6, 26, 21, 50)}, {1, geokit::rect(3, 35, 24, 37)}};
  l.figures[0] = {{1, Ring{{225, 213}, {232, 203}, {213, 229}}}};
  l.placements = {{1, 4, {228, 173}}, {1, 6, {205, 257}}};
  check_extraction_of(663, l, 1, "3.825x0.101");
}

// A metal triangle of the parent whose side crosses a side of a placed
// cell's metal triangle just above the cell's corner: the parent's own part
// (its metal less the cells') stops bounding at the crossing, and its vertex,
// rounded a unit outward, lay right of the cell's side beginning there, so
// the sweep met its events out of order and stopped in every panelling.
TEST(VerifyProperty, ExtractionOfAParentSideCrossingACellSideAtItsStartIsTheSameInEveryPanelling) {
  property::Layout l;
  l.extent = 260;
  l.figures[1] = {{4, Ring{{20, 55}, {34, 35}, {11, 33}}},
                  {1, geokit::rect(34, 16, 37, 25)},
                  {3, geokit::rect(7, 29, 33, 32)},
                  {3, Ring{{55, 22}, {59, 18}, {55, 14}, {51, 18}}},
                  {2, geokit::rect(42, 23, 50, 44)},
                  {1, geokit::rect(39, 33, 53, 38)}};
  l.figures[0] = {{4, Ring{{110, 156}, {102, 129}, {97, 137}}}};
  l.placements = {{1, 0, {98, 120}}, {1, 0, {98, 220}}};
  check_extraction_of(0, l, 2, "0.800x0.500");
}

// A slanted poly edge of a placed cell (turned half round) that the cell's
// tiny panels cut twice, at a vertical and at a horizontal seam, where the
// cuts leave vertices rounded to the grid, crossing a 45-degree edge of
// active area drawn in the parent at a point of the grid.  The parent
// straightens the edge of the pieces again, so that the gate's corner lies
// on that point in every panelling and the transistor is measured exactly
// as in one panel.  (Read from the kinked pieces the corner lay two units
// off, and the width differed in the third digit.)
TEST(VerifyProperty, ExtractionOfAGateOnACutSlantedEdgeIsExactInEveryPanelling) {
  property::Layout l;
  l.extent = 120;
  l.figures[2] = {{1, Ring{{22, 27}, {19, 18}, {0, 45}}},
                  {1, geokit::rect(-59, -52, -57, -50)},
                  {1, geokit::rect(68, 69, 70, 71)},     {1, geokit::rect(-59, 69, -57, 71)},
                  {1, geokit::rect(68, -52, 70, -50)},   {1, geokit::rect(30, -20, 32, -18)}};
  l.figures[0] = {{2, Ring{{44, 208}, {54, 198}, {44, 188}, {41, 188}}}};
  l.placements = {{2, 2, {61, 230}}, {2, 2, {220, 100}}};
  check_extraction_of(219, l, 1, "0.986x0.645", true);
}

// A gate corner of a placed cell where a slanted poly side and a slanted
// active side cross at a narrow angle, the active area merged with the
// rectangles beside it, the cell placed in each of the eight ways: the
// corner lies on the grid point nearest the crossing of the two sides in
// the cell's own frame and in the flattened copy alike, and the transistors
// agree exactly in every panelling.  (The merge bent the active side, and
// the crossing of its piece with the poly side, rounded in the sweep's
// order, lay a unit off in some turns: the gate's width came out 0.558 in
// the cell and 0.559 flattened.)
TEST(VerifyProperty, ExtractionOfAGateCornerOfNearlyParallelSidesIsExactInEveryTurn) {
  property::Layout l;
  l.extent = 640;
  l.figures[2] = {{1, Ring{{32, 54}, {29, 39}, {21, 42}, {10, 62}}},
                  {2, Ring{{52, 45}, {51, 39}, {43, 42}, {24, 57}}},
                  {2, geokit::rect(37, 32, 67, 47)},
                  {2, geokit::rect(43, 33, 67, 44)},
                  {2, geokit::rect(43, 42, 50, 64)},
                  {2, Ring{{12, 54}, {26, 68}, {33, 68}, {19, 54}}}};
  for (int turn = 0; turn < 8; ++turn)
    l.placements.push_back({2, turn, {80 + 160 * (turn % 4), 80 + 160 * (turn / 4)}});
  e2e::TempDir hier, flat;
  if (!draw_both(0, l, hier, flat)) return;
  Findings f;
  check_extraction(0, hier, flat, f);
  const Netlist n = read_netlist(hier.file("NET.EXT"));
  // Each placement holds the corner's gate and a wider one beside it.
  EXPECT_EQ(n.devices.size(), 16u);
  EXPECT_EQ(std::count_if(n.devices.begin(), n.devices.end(),
                          [](const std::string& d) { return d.find(" 0.189x0.559 ") != std::string::npos; }),
            8);
  for (const std::string& k : f.known) ADD_FAILURE() << k;
  report(f, 0, property::editor_commands(l));
}

// Cell 1 of l placed in each of the eight ways: the hierarchy and its
// flattened copy give the same netlist, exactly, and every gate is size.
void expect_one_gate_in_every_turn(int seed, property::Layout l, const std::string& size) {
  for (int turn = 0; turn < 8; ++turn)
    l.placements.push_back({1, turn, {80 + 100 * (turn % 4), 80 + 100 * (turn / 4)}});
  e2e::TempDir hier, flat;
  if (!draw_both(seed, l, hier, flat)) return;
  Findings f;
  check_extraction(seed, hier, flat, f);
  const Netlist n = read_netlist(hier.file("NET.EXT"));
  EXPECT_EQ(n.devices.size(), 8u);
  for (const std::string& d : n.devices) EXPECT_NE(d.find(" " + size + " "), std::string::npos) << d;
  for (const std::string& k : f.known) ADD_FAILURE() << k;
  report(f, seed, property::editor_commands(l));
}

// A gate corner of a placed cell where a level poly side crosses a slanted
// active side below the point where another active triangle crosses that
// side: the cell's merge of the active area bent the side at that crossing,
// and the bent piece, a fraction of a unit beside its side, rounded the
// corner at the poly's height to the grid point beside the one nearest the
// side itself, which the panels that cut the piece on the side took (the
// length came out 0.235 in one panel and 0.236 in small ones, in half of
// the turns).  The corner is now the point nearest the side in every
// panelling and turn.
TEST(VerifyProperty, ExtractionOfAGateCornerBelowABendIsExactInEveryTurn) {
  property::Layout l;
  l.extent = 480;
  l.figures[1] = {{2, Ring{{39, 46}, {35, 26}, {34, 48}}},
                  {2, Ring{{38, 62}, {38, 44}, {17, 45}}},
                  {2, geokit::rect(36, 28, 63, 42)},
                  {1, geokit::rect(24, 29, 36, 35)}};
  expect_one_gate_in_every_turn(42855, l, "0.307x0.236");
}

// A gate corner of a placed cell where a poly triangle's steep side crosses
// a poly box's level top between two grid points, a third of a unit from
// one, the cell placed in each of the eight ways.  A sweep with the top
// level rounds the crossing along it to the nearest point; where the top is
// upright, the sweep found the two lines at one rounded point of the row
// above the crossing, two thirds of a unit off, and joined them there, a
// unit off the nearest point: the gate's length came out 0.419 against
// 0.418 in two of the turns (in 44059, in the flattened copy alone).  The
// corner is now the grid point nearest the crossing in every frame.
TEST(VerifyProperty, ExtractionOfAGateCornerOnAnUprightSideIsExactInEveryTurn) {
  property::Layout l;
  l.extent = 480;
  l.figures[1] = {{1, Ring{{44, 52}, {44, 41}, {21, 46}}},
                  {1, geokit::rect(21, 44, 35, 48)},
                  {2, geokit::rect(24, 31, 32, 56)}};
  expect_one_gate_in_every_turn(44059, l, "0.808x0.418");
}

}  // namespace
