// Stream files as real design flows write them, taken into cells by GDSIN
// and written back by the editor's STREAM: arrays in every orientation and
// step sign (also with the columns down and the rows across), structures
// placed but never defined, a 0.1 nm data base unit, many data types on one
// layer, a 500-point boundary and a 2,000-point path.  An independent reader
// here flattens both files and the shapes are compared layer by layer as
// the area of their exclusive or, which must be zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/tools/convert_test_util.h"
#include "tests/tools/random_outlines.h"
#include "tests/tools/stream_writer.h"

using convtest::has;
using convtest::opts;
using testgds::Pt;
using testgds::StreamWriter;

namespace {

// ---- an independent Stream reader that flattens a library ---------------------------------------------

struct P {
  double x, y;
};
using Poly = std::vector<P>;
using Layers = std::map<int, std::vector<Poly>>;

struct Element {
  int kind = 0;  // record type of the element
  int layer = 0, path_type = 0;
  int32_t width = 0, bgn = 0, end = 0;
  std::vector<Pt> xy;
  std::string sname;
  bool reflect = false;
  double mag = 1, angle = 0;
  int cols = 1, rows = 1;
};

struct Library {
  double metres = 0;  // the data base unit
  std::map<std::string, std::vector<Element>> structures;
  std::string error;
};

double real8(const uint8_t* p) {
  int sign = p[0] & 0x80 ? -1 : 1;
  int exp = (p[0] & 0x7f) - 64;
  uint64_t m = 0;
  for (int k = 1; k < 8; ++k) m = m << 8 | p[k];
  return sign * std::ldexp(double(m), 4 * exp - 56);
}

Library read_library(const std::string& bytes) {
  Library lib;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t at = 0;
  std::vector<Element>* st = nullptr;
  Element el;
  bool in_el = false;
  while (at + 4 <= bytes.size()) {
    size_t len = size_t(b[at]) << 8 | b[at + 1];
    int type = b[at + 2];
    if (len == 0) break;  // padding
    if (len < 4 || at + len > bytes.size()) {
      lib.error = "bad record at " + std::to_string(at);
      return lib;
    }
    const uint8_t* d = b + at + 4;
    size_t n = len - 4;
    auto i16 = [&](size_t k) { return int16_t(d[2 * k] << 8 | d[2 * k + 1]); };
    auto i32 = [&](size_t k) {
      return int32_t(uint32_t(d[4 * k]) << 24 | uint32_t(d[4 * k + 1]) << 16 | uint32_t(d[4 * k + 2]) << 8 | d[4 * k + 3]);
    };
    auto text = [&] {
      std::string s(reinterpret_cast<const char*>(d), n);
      while (!s.empty() && s.back() == '\0') s.pop_back();
      return s;
    };
    switch (type) {
      case 0x03: lib.metres = real8(d + 8); break;                    // UNITS
      case 0x06: st = &lib.structures[text()]; break;                 // STRNAME
      case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x2D:  // elements
        el = Element{};
        el.kind = type;
        in_el = true;
        break;
      case 0x0D: el.layer = i16(0); break;
      case 0x21: el.path_type = i16(0); break;
      case 0x0F: el.width = std::abs(i32(0)); break;
      case 0x30: el.bgn = i32(0); break;
      case 0x31: el.end = i32(0); break;
      case 0x10:
        for (size_t k = 0; k + 1 < n / 4; k += 2) el.xy.push_back({i32(k), i32(k + 1)});
        break;
      case 0x12: el.sname = text(); break;
      case 0x1A: el.reflect = (uint16_t(i16(0)) & 0x8000) != 0; break;
      case 0x1B: el.mag = real8(d); break;
      case 0x1C: el.angle = real8(d); break;
      case 0x13: el.cols = i16(0), el.rows = i16(1); break;
      case 0x11:  // ENDEL
        if (in_el && st) st->push_back(el);
        in_el = false;
        break;
      default: break;
    }
    at += len;
  }
  return lib;
}

// A placement: reflect about x, turn, move.
struct Transform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;  // x' = a x + b y + tx, y' = c x + d y + ty
  P apply(P p) const { return {a * p.x + b * p.y + tx, c * p.x + d * p.y + ty}; }
  Transform then(const Transform& outer) const {  // this first, then outer
    Transform r;
    r.a = outer.a * a + outer.b * c;
    r.b = outer.a * b + outer.b * d;
    r.c = outer.c * a + outer.d * c;
    r.d = outer.c * b + outer.d * d;
    P t = outer.apply({tx, ty});
    r.tx = t.x, r.ty = t.y;
    return r;
  }
};

Transform placement(const Element& e, double x, double y) {
  double r = e.angle * M_PI / 180;
  double cs = std::round(std::cos(r) * 1e12) / 1e12, sn = std::round(std::sin(r) * 1e12) / 1e12;
  double m = e.mag, f = e.reflect ? -1 : 1;
  Transform t;
  t.a = m * cs, t.b = -m * sn * f, t.c = m * sn, t.d = m * cs * f;
  t.tx = x, t.ty = y;
  return t;
}

// A Manhattan path as rectangles: each segment widened, and lengthened by
// the half width where it meets the next (the square corner of a bend) and
// at extended ends.
std::vector<Poly> path_polygons(const Element& e) {
  std::vector<Poly> out;
  double h = e.width / 2.0;
  size_t n = e.xy.size();
  for (size_t i = 0; i + 1 < n; ++i) {
    P a{double(e.xy[i].x), double(e.xy[i].y)}, b{double(e.xy[i + 1].x), double(e.xy[i + 1].y)};
    double len = std::hypot(b.x - a.x, b.y - a.y);
    if (len == 0) continue;
    double ux = (b.x - a.x) / len, uy = (b.y - a.y) / len;
    double before = i > 0 ? h : e.path_type == 2 ? h : e.path_type == 4 ? e.bgn : 0;
    double after = i + 2 < n ? h : e.path_type == 2 ? h : e.path_type == 4 ? e.end : 0;
    P s{a.x - ux * before, a.y - uy * before}, t{b.x + ux * after, b.y + uy * after};
    if (h == 0) continue;  // a line has no area
    out.push_back({{s.x - uy * h, s.y + ux * h}, {t.x - uy * h, t.y + ux * h}, {t.x + uy * h, t.y - ux * h},
                   {s.x + uy * h, s.y - ux * h}});
  }
  return out;
}

void flatten(const Library& lib, const std::string& name, const Transform& t, double unit, Layers& out,
             int depth = 0) {
  auto it = lib.structures.find(name);
  if (it == lib.structures.end() || depth > 20) return;  // placed but not defined: nothing to draw
  for (const Element& e : it->second) {
    auto emit = [&](const Poly& local) {
      Poly p;
      for (const P& q : local) {
        P g = t.apply(q);
        p.push_back({g.x * unit, g.y * unit});
      }
      out[e.layer].push_back(p);
    };
    if (e.kind == 0x08) {
      Poly p;
      for (size_t i = 0; i + 1 < e.xy.size(); ++i) p.push_back({double(e.xy[i].x), double(e.xy[i].y)});
      emit(p);
    } else if (e.kind == 0x09) {
      for (const Poly& p : path_polygons(e)) emit(p);
    } else if (e.kind == 0x0A && e.xy.size() == 1) {
      flatten(lib, e.sname, placement(e, e.xy[0].x, e.xy[0].y).then(t), unit, out, depth + 1);
    } else if (e.kind == 0x0B && e.xy.size() == 3) {
      // The column and row steps as the file gives them: in the parent's axes.
      double cx = double(e.xy[1].x - e.xy[0].x) / e.cols, cy = double(e.xy[1].y - e.xy[0].y) / e.cols;
      double rx = double(e.xy[2].x - e.xy[0].x) / e.rows, ry = double(e.xy[2].y - e.xy[0].y) / e.rows;
      for (int i = 0; i < e.cols; ++i)
        for (int j = 0; j < e.rows; ++j)
          flatten(lib, e.sname,
                  placement(e, e.xy[0].x + i * cx + j * rx, e.xy[0].y + i * cy + j * ry).then(t), unit, out,
                  depth + 1);
    }
  }
}

// Every figure of a layer in units of 0.1 nm.
Layers shapes(const std::string& bytes, const std::string& top) {
  Library lib = read_library(bytes);
  EXPECT_EQ(lib.error, "");
  EXPECT_GT(lib.metres, 0);
  Layers out;
  flatten(lib, top, Transform{}, lib.metres / 1e-10, out);
  return out;
}

// The covered stretches of a horizontal line through the figures: each
// figure by crossings, then their union.
std::vector<std::pair<double, double>> covered(const std::vector<Poly>& figs, double y) {
  std::vector<std::pair<double, double>> runs;
  for (const Poly& p : figs) {
    std::vector<double> xs;
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
      if ((p[i].y > y) != (p[j].y > y))
        xs.push_back(p[j].x + (y - p[j].y) * (p[i].x - p[j].x) / (p[i].y - p[j].y));
    }
    std::sort(xs.begin(), xs.end());
    for (size_t k = 0; k + 1 < xs.size(); k += 2) runs.push_back({xs[k], xs[k + 1]});
  }
  std::sort(runs.begin(), runs.end());
  std::vector<std::pair<double, double>> merged;
  for (auto r : runs) {
    if (!merged.empty() && r.first <= merged.back().second) merged.back().second = std::max(merged.back().second, r.second);
    else merged.push_back(r);
  }
  return merged;
}

double length(const std::vector<std::pair<double, double>>& runs) {
  double s = 0;
  for (auto r : runs) s += r.second - r.first;
  return s;
}

// Length of the exclusive or of two sets of ordered, disjoint stretches.
double xor_length(const std::vector<std::pair<double, double>>& a, const std::vector<std::pair<double, double>>& b) {
  std::vector<std::pair<double, int>> ev;
  for (auto r : a) ev.push_back({r.first, 1}), ev.push_back({r.second, -1});
  for (auto r : b) ev.push_back({r.first, 2}), ev.push_back({r.second, -2});
  std::sort(ev.begin(), ev.end());
  double s = 0, last = 0;
  int ina = 0, inb = 0;
  for (auto [x, k] : ev) {
    if ((ina > 0) != (inb > 0)) s += x - last;
    last = x;
    if (k == 1) ++ina;
    if (k == -1) --ina;
    if (k == 2) ++inb;
    if (k == -2) --inb;
  }
  return s;
}

struct Areas {
  double area = 0, xor_area = 0;
};

// Area of a and of the exclusive or of a and b, band by band between the
// heights of all their corners (exact for figures whose sides do not cross
// inside a band).
Areas compare(const std::vector<Poly>& a, const std::vector<Poly>& b) {
  std::set<double> ys;
  for (const auto* s : {&a, &b})
    for (const Poly& p : *s)
      for (const P& q : p) ys.insert(q.y);
  Areas r;
  double prev = 0;
  bool first = true;
  for (double y : ys) {
    if (!first) {
      double mid = (prev + y) / 2, h = y - prev;
      auto ca = covered(a, mid), cb = covered(b, mid);
      r.area += length(ca) * h;
      r.xor_area += xor_length(ca, cb) * h;
    }
    prev = y;
    first = false;
  }
  return r;
}

// ---- the round trip -----------------------------------------------------------------------------------

// GDSIN's two passes with the defaults a new user takes (a file of Stream
// version 6 gets the standard array format), then the editor on the top
// cell writing it back as Stream.
std::string round_trip(const e2e::TempDir& dir, const std::string& file, const std::string& top, std::string* log) {
  e2e::RunResult r1 = e2e::run("gdsin", dir, opts({file, "-D"}));
  EXPECT_EQ(r1.exit_code, 0) << r1.out << r1.err;
  e2e::RunResult r2 = e2e::run("gdsin", dir, opts({file, "-D"}));
  EXPECT_EQ(r2.exit_code, 0) << r2.out << r2.err;
  std::string stem = file.substr(0, file.find('.'));
  std::transform(stem.begin(), stem.end(), stem.begin(), ::toupper);
  *log = r2.out + dir.read(stem + ".ERR");
  e2e::RunOptions o;
  o.args = {top, "BATCH", "DIV=10000"};
  o.input = "STREAM ARCHIVE\nLEAVE\n";
  e2e::RunResult r3 = e2e::run("tavo32", dir, o);
  EXPECT_EQ(r3.exit_code, 0) << r3.out << r3.err;
  *log += r3.out;
  return dir.read(top + ".SF");
}

void expect_same_shapes(const std::string& original, const std::string& back, const std::string& top) {
  Layers a = shapes(original, top), b = shapes(back, top);
  std::set<int> layers;
  for (auto& [l, f] : a) layers.insert(l);
  for (auto& [l, f] : b) layers.insert(l);
  for (int l : layers) {
    Areas r = compare(a[l], b[l]);
    EXPECT_GT(r.area, 0) << "layer " << l << " is empty in the original";
    EXPECT_NEAR(r.xor_area, 0, 1e-6 * std::max(1.0, r.area)) << "layer " << l << ": area " << r.area;
  }
}

size_t longest_line(const std::string& text) {
  size_t start = 0, longest = 0;
  while (start < text.size()) {
    size_t nl = std::min(text.find('\n', start), text.size());
    longest = std::max(longest, nl - start);
    start = nl + 1;
  }
  return longest;
}

// A leaf cell: boxes on two layers, one of them under several data types.
void leaf(StreamWriter& w, const std::string& name) {
  w.str_begin(name);
  w.rect(1, 0, 0, 0, 3000, 2000);
  w.rect(1, 7, 1000, 2000, 2000, 5000);  // another data type on the same layer
  w.boundary(2, 63, {{0, 0}, {4000, 0}, {0, 1500}, {0, 0}});  // not symmetric: shows every turn
  w.endstr();
}

TEST(StreamRoundTrip, ArraysInEveryOrientationAndStepSign) {
  e2e::TempDir dir;
  StreamWriter w;
  // A 0.1 nm data base unit, with coordinates that 1 nm could not hold.
  w.lib_begin("REAL", 1e-4, 1e-10);
  leaf(w, "LEAF");
  w.str_begin("TOP");
  int32_t y = 0;
  for (int reflect = 0; reflect < 2; ++reflect)
    for (int turn = 0; turn < 4; ++turn) {
      for (int sx : {1, -1})
        for (int sy : {1, -1}) {
          int32_t x0 = 100001 + 80000 * (2 * (sx < 0) + (sy < 0)) + 320000 * turn;
          w.aref("LEAF", 3, 2, {x0, y + 3}, {x0 + sx * 3 * 6001, y + 3}, {x0, y + 3 + sy * 2 * 6003},
                 reflect ? 0x8000 : 0, 90.0 * turn);
        }
      y += 40000;
    }
  // Columns down and rows across, as other tools write them: a 3 x 2 array.
  w.aref("LEAF", 3, 2, {0, -50000}, {0, -50000 + 3 * 7001}, {2 * 9001, -50000});
  w.aref("LEAF", 4, 1, {200000, -50000}, {200000, -50000 - 4 * 7001}, {200000, -50000});
  w.sref("LEAF", {-30001, -30003}, 0x8000, 1, 270);
  w.sref("LPT1", {-60001, -60001});  // a printer port's name: the cell file is @LPT1.CEL
  w.endstr();
  leaf(w, "LPT1");
  w.endlib();
  w.pad2048();
  ASSERT_TRUE(w.save(dir.file("real.sf")));
  std::string log;
  std::string back = round_trip(dir, "real.sf", "TOP", &log);
  ASSERT_FALSE(back.empty()) << log;
  EXPECT_FALSE(has(log, "ELEMENT LOST")) << log;
  EXPECT_FALSE(has(log, "Degenerate array")) << log;
  // Negative steps are hazards; their reports, like every line of the log,
  // stay within 78 columns.
  std::string err = dir.read("REAL.ERR");
  EXPECT_TRUE(has(err, "Negative array step")) << err;
  EXPECT_LE(longest_line(err), 78u) << err;
  expect_same_shapes(w.bytes, back, "TOP");
}

TEST(StreamRoundTrip, LongFiguresAndCellsReferencedButNotDefined) {
  e2e::TempDir dir;
  StreamWriter w;
  w.lib_begin("REAL", 1e-4, 1e-10);
  leaf(w, "LEAF");
  w.str_begin("TOP");
  // A round pad of 500 points (499 sides).
  std::vector<Pt> pad;
  for (int i = 0; i < 499; ++i) {
    double a = 2 * M_PI * i / 499;
    pad.push_back({int32_t(std::lround(50000 + 40000.3 * std::cos(a))), int32_t(std::lround(50000 + 40000.3 * std::sin(a)))});
  }
  pad.push_back(pad.front());
  w.boundary(3, 0, pad);
  // A fill comb of 125 teeth on a strip: 505 points, far from convex.
  const int32_t right = 125 * 800 + 300;
  std::vector<Pt> comb = {{0, 90001}, {right, 90001}, {right, 100000}};
  for (int k = 124; k >= 0; --k) {
    int32_t x = k * 800 + 300;
    comb.push_back({x + 300, 100000});
    comb.push_back({x + 300, 103001});
    comb.push_back({x, 103001});
    comb.push_back({x, 100000});
  }
  comb.push_back({0, 100000});
  comb.push_back({0, 90001});
  w.boundary(3, 4, comb);
  // A fill shape with 50 square holes, each joined to the outside by a cut
  // whose two sides lie on each other: 354 points.
  std::vector<Pt> holes = {{0, -40000}};
  for (int k = 0; k < 50; ++k) {
    int32_t x = 1000 + k * 2001;
    for (Pt p : std::vector<Pt>{{x, -40000}, {x, -35000}, {x, -34001}, {x + 1001, -34001}, {x + 1001, -35000}, {x, -35000}, {x, -40000}})
      holes.push_back(p);
  }
  holes.push_back({1000 + 50 * 2001, -40000});
  holes.push_back({1000 + 50 * 2001, -20000});
  holes.push_back({0, -20000});
  holes.push_back({0, -40000});
  w.boundary(3, 9, holes);
  // A wide staircase path of 2,000 points with extended ends, and one of
  // 301 points with flush ends.
  std::vector<Pt> stairs;
  for (int i = 0; i < 2000; ++i) stairs.push_back({200000 + ((i + 1) / 2) * 1001, 200000 + (i / 2) * 997});
  w.path(4, 0, 2, 402, stairs);
  std::vector<Pt> flush;
  for (int i = 0; i < 301; ++i) flush.push_back({-100000 + ((i + 1) / 2) * 1003, -100000 - (i / 2) * 999});
  w.path(4, 3, 0, 200, flush);
  // Cells kept elsewhere: placed here, defined nowhere in the file.
  w.sref("BLACKBOX", {7, 7});
  w.aref("PADRING", 2, 2, {0, 0}, {20000, 0}, {0, 20000});
  w.sref("LEAF", {-7001, -7003});
  w.endstr();
  w.endlib();
  w.pad2048();
  ASSERT_TRUE(w.save(dir.file("long.sf")));
  std::string log;
  std::string back = round_trip(dir, "long.sf", "TOP", &log);
  ASSERT_FALSE(back.empty()) << log;
  EXPECT_FALSE(has(log, "ELEMENT LOST")) << log;
  EXPECT_FALSE(has(log, "Could not load cell")) << log;
  // The user is told what was split, and about the missing structures.
  EXPECT_TRUE(has(log, "3 BOUNDARIES of more than 199 sides were written as ")) << log;
  EXPECT_TRUE(has(log, "2 PATHS of more than 200 segments were written as ")) << log;
  EXPECT_TRUE(has(log, "WARNING: Structure BLACKBOX referenced but not defined")) << log;
  EXPECT_TRUE(has(log, "An empty cell BLACKBOX.CEL stands for it, so that the design opens.")) << log;
  EXPECT_TRUE(dir.exists("BLACKBOX.CEL"));
  EXPECT_TRUE(dir.exists("PADRING.CEL"));
  expect_same_shapes(w.bytes, back, "TOP");
}

// Boundaries of hundreds of sides as other tools write them: tall strips
// whose long sides are chains of nearly vertical sides 41 um long, gently
// bent and jittered (nearly collinear vertices, every corner one that the
// editor keeps), and a star with slanted holes joined by cut lines, one
// running back along several.  Their pieces come back from the editor
// covering exactly what the file drew.
TEST(StreamRoundTrip, ManySidedBoundariesComeBackExactly) {
  e2e::TempDir dir;
  StreamWriter w;
  w.lib_begin("MANY", 1e-4, 1e-10);
  w.str_begin("TOP");
  std::mt19937 rng(3);
  auto boundary = [&](int layer, const std::vector<convert::Point>& ring) {
    std::vector<Pt> pts;
    for (const convert::Point& p : ring) pts.push_back({p.x, p.y});
    pts.push_back(pts.front());
    w.boundary(layer, 0, pts);
  };
  std::uniform_int_distribution<int> sides(150, 400), width(3000, 30000);
  std::uniform_real_distribution<double> bend(200, 4000);
  for (int k = 0; k < 6; ++k)
    boundary(1, outlines::strip(rng, sides(rng), k * 80000, 410000, width(rng), bend(rng), 20));
  std::vector<convert::Point> outer = outlines::star(rng, 300, {0, -400000}, 300000, 0.3);
  size_t left = 0;
  for (size_t i = 0; i < outer.size(); ++i)
    if (outer[i].y == -400000 && outer[i].x < outer[left].x) left = i;
  std::vector<std::vector<convert::Point>> holes;
  for (int h = 0; h < 3; ++h)
    holes.push_back(outlines::hole({-80000 + 80000 * h, -415000}, 15000, 12 + 4 * h, M_PI / 2));
  boundary(2, outlines::with_chained_holes(outer, left, holes));
  w.endstr();
  w.endlib();
  w.pad2048();
  ASSERT_TRUE(w.save(dir.file("many.sf")));
  std::string log;
  std::string back = round_trip(dir, "many.sf", "TOP", &log);
  ASSERT_FALSE(back.empty()) << log;
  EXPECT_FALSE(has(log, "ELEMENT LOST")) << log;
  EXPECT_TRUE(has(log, "7 BOUNDARIES of more than 199 sides were written as ")) << log;
  expect_same_shapes(w.bytes, back, "TOP");
}

}  // namespace
