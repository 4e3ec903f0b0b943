// Random layouts for the property test of the verifiers: a top cell and two
// cells below it, holding rectangles, 45-degree and any-angle figures on four
// layers, the cells placed in all eight orientations, side by side, touching,
// overlapping and in arrays, and one cell placed inside the other.  A layout
// is written as the editor's commands (the editor packs it into TOP.POK) and
// can be flattened by the editor for a flat copy.  Coordinates are in tenths
// of a user unit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "verify/engine/geometry/tests/kit/figures.h"

namespace property {

using geokit::Pt;
using geokit::Ring;

// What a layout may hold.
struct Mix {
  bool octilinear = true;  // 45-degree figures
  bool any_angle = true;   // figures at any angle
  bool placements = true;  // the two cells placed in the top cell
  bool arrays = true;      // an array of one of them
  int layers = 4;          // editor layers 1..layers
  int top_figures = 14;    // figures drawn in the top cell
  int cell_figures = 7;    // figures drawn in each of the two cells
  int transistors = 0;     // transistors drawn in each cell (layers 1 to 4)
};

struct Figure {
  int layer;
  Ring ring;
};

// The placement words of the editor for the eight orientations.
inline const char* const kOrientations[8] = {"", "R 1 ", "R 2 ", "R 3 ", "MX ", "R 1 MX ", "MY ", "R 1 MY "};

struct Placement {
  int cell;         // 1 or 2
  int orientation;  // index into kOrientations
  Pt at;
  int nx = 0, ny = 0;  // an array when nx > 0
  int64_t step_x = 0, step_y = 0;
};

struct Layout {
  unsigned seed = 0;
  std::vector<Figure> figures[3];  // the top cell, CELL1 and CELL2
  std::vector<Placement> placements;
  bool nested = false;       // CELL2 holds a placement of CELL1
  int nested_orientation = 0;
  Pt nested_at{0, 0};
  int64_t extent = 0;        // the layout lies within 0..extent (roughly)
  std::vector<std::pair<std::string, Pt>> labels;  // texts of the top cell on layer 104
};

// Tenths as the editor reads them.
inline std::string number(int64_t tenths) {
  char s[32];
  std::snprintf(s, sizeof s, "%s%lld.%lld", tenths < 0 ? "-" : "", (long long)(std::llabs(tenths) / 10),
                (long long)(std::llabs(tenths) % 10));
  return s;
}

inline int64_t pick(std::mt19937& rng, int64_t lo, int64_t hi) {
  return lo + int64_t(rng() % uint64_t(hi - lo + 1));
}

// One figure within a square of the given size (tenths).
inline Ring random_figure(std::mt19937& rng, const Mix& mix, int64_t size) {
  const int kinds = 2 + (mix.octilinear ? 1 : 0) + (mix.any_angle ? 1 : 0);
  int kind = int(rng() % unsigned(kinds));
  if (kind >= 2 && !mix.octilinear) ++kind;
  Ring r;
  switch (kind) {
    case 0:  // a small rectangle: many are narrower than the rules
    case 1:  // a larger one
      r = geokit::random_rect(rng, size, kind == 0 ? 12 : 40);
      break;
    case 2:
      r = geokit::translated(geokit::random_octilinear(rng, 40), pick(rng, 0, size - 20), pick(rng, 0, size - 20));
      break;
    default:
      r = geokit::translated(geokit::random_any_angle(rng, 30), pick(rng, 0, size - 30), pick(rng, 0, size - 30));
      break;
  }
  return r;
}

// A transistor at (x, y): an active area (2) that a gate (1) crosses whole,
// a cut (3) on each side and metal (4) over each cut, in some orientation.
inline std::vector<Figure> transistor(std::mt19937& rng, int64_t x, int64_t y) {
  const int64_t w = pick(rng, 18, 30), h = pick(rng, 8, 20), g = pick(rng, 2, 5);
  const int64_t gx = pick(rng, 6, w - 6 - g);
  std::vector<Figure> out = {
      {2, geokit::rect(0, 0, w, h)},
      {1, geokit::rect(gx, -3, gx + g, h + 3)},
      {3, geokit::rect(1, 2, 4, 5)},
      {3, geokit::rect(w - 4, 2, w - 1, 5)},
      {4, geokit::rect(0, 1, 5, 6)},
      {4, geokit::rect(w - 5, 1, w, 6)},
  };
  const bool turn = rng() % 2 == 0;
  for (Figure& f : out) {
    if (turn)
      for (Pt& p : f.ring) p = {-p.y, p.x};
    f.ring = geokit::translated(f.ring, x, y);
  }
  return out;
}

inline Layout generate(unsigned seed, const Mix& mix) {
  std::mt19937 rng(seed * 2654435761u + 17);
  Layout l;
  l.seed = seed;
  const int64_t cell_size = 70, top_size = 260;
  for (int cell = 1; cell <= 2; ++cell)
    for (int i = 0; i < mix.cell_figures; ++i)
      l.figures[cell].push_back({1 + int(rng() % unsigned(mix.layers)), random_figure(rng, mix, cell_size)});
  for (int cell = 1; cell <= 2; ++cell)
    for (int i = 0; i < mix.transistors; ++i)
      for (const Figure& f : transistor(rng, pick(rng, 20, 50), pick(rng, 0, 40)))
        l.figures[cell].push_back(f);
  for (int i = 0; i < mix.top_figures; ++i)
    l.figures[0].push_back({1 + int(rng() % unsigned(mix.layers)), random_figure(rng, mix, top_size)});
  l.extent = top_size;
  // Net names on layer 104 (the extractor's labels of layer 4); two of them
  // share a name.
  for (int i = 0; i < 5; ++i)
    l.labels.push_back({"N" + std::to_string(i % 4 + 1), {pick(rng, 0, top_size), pick(rng, 0, top_size)}});
  if (mix.placements) {
    l.nested = rng() % 2 == 0;
    l.nested_orientation = int(rng() % 8);
    l.nested_at = {pick(rng, 0, 60), pick(rng, 0, 60)};
    const int n = int(pick(rng, 2, 4));
    for (int i = 0; i < n; ++i) {
      Placement p;
      p.cell = 1 + int(rng() % 2);
      p.orientation = int(rng() % 8);
      p.at = {pick(rng, 0, top_size), pick(rng, 0, top_size)};
      l.placements.push_back(p);
    }
    if (mix.arrays) {
      Placement p;
      p.cell = 1 + int(rng() % 2);
      p.orientation = int(rng() % 8);
      p.at = {pick(rng, 0, top_size / 2), pick(rng, 0, top_size / 2)};
      p.nx = int(pick(rng, 1, 3));
      p.ny = int(pick(rng, 1, 3));
      // Steps shorter than the cell make its elements overlap, equal ones
      // make them touch.
      p.step_x = pick(rng, 4, 10) * 10;
      p.step_y = rng() % 4 == 0 ? 70 : pick(rng, 4, 10) * 10;
      l.placements.push_back(p);
    }
  }
  return l;
}

inline std::string polygon_command(const Ring& r) {
  std::string s = "ADD POLYGON AT";
  for (const Pt& p : r) s += " (" + number(p.x) + "," + number(p.y) + ")";
  return s + "\n";
}

inline std::string figures_commands(const std::vector<Figure>& figures) {
  std::string s;
  int layer = -1;
  for (const Figure& f : figures) {
    if (f.layer != layer) s += "USE LAYER " + std::to_string(f.layer) + "\n", layer = f.layer;
    s += polygon_command(f.ring);
  }
  return s;
}

// The editor's commands that draw the layout in TOP.
inline std::string editor_commands(const Layout& l) {
  std::string s = "EDIT CELL CELL1\n" + figures_commands(l.figures[1]) + "EXIT\n";
  s += "EDIT CELL CELL2\n" + figures_commands(l.figures[2]);
  if (l.nested)
    s += std::string("ADD CELL CELL1 ") + kOrientations[l.nested_orientation] + "AT " + number(l.nested_at.x) + " " +
         number(l.nested_at.y) + "\n";
  s += "EXIT\n" + figures_commands(l.figures[0]);
  // The well of the extractor's transistors, under the whole layout.
  s += "USE LAYER 5\nADD BOX AT -8 -8 " + number(l.extent + 100) + " " + number(l.extent + 100) + "\n";
  for (const auto& [text, at] : l.labels)
    s += "ADD TEXT \"" + text + "\" LAYER 104 SIZE 0.5 AT " + number(at.x) + " " + number(at.y) + "\n";
  for (const Placement& p : l.placements) {
    const std::string cell = "CELL" + std::to_string(p.cell) + " ";
    if (p.nx > 0)
      s += "ADD ARRAY " + cell + kOrientations[p.orientation] + "N=(" + std::to_string(p.nx) + "," +
           std::to_string(p.ny) + ") STEP=(" + number(p.step_x) + "," + number(p.step_y) + ") AT " + number(p.at.x) +
           " " + number(p.at.y) + "\n";
    else
      s += "ADD CELL " + cell + kOrientations[p.orientation] + "AT " + number(p.at.x) + " " + number(p.at.y) + "\n";
  }
  return s;
}

// The editor's commands that flatten the top cell: the arrays into
// placements, the placements into figures, and those of the cell placed in
// the other (an UNGROUP with nothing selected would wait for a pointer).
inline std::string flatten_commands(const Layout& l) {
  bool array = false, cell2 = false;
  for (const Placement& p : l.placements) array = array || p.nx > 0, cell2 = cell2 || p.cell == 2;
  std::string s;
  if (array) s += "SELECT ARRAYS * ALL\nUNGROUP\n";
  if (!l.placements.empty()) s += "SELECT CELLS * ALL\nUNGROUP\n";
  if (l.nested && cell2) s += "SELECT CELLS * ALL\nUNGROUP\n";
  return s + "UNSELECT ALL\n";
}

}  // namespace property
