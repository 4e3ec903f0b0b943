// CIF: the edited cell and every cell below it as a Caltech Intermediate
// Form file.  CIF is the published format; what is ours is the scale, the
// symbol numbering, the layer names, boxes written as polygons, flush wire
// ends, arrays as array symbols, the text extensions and the line layout.
#include "editor/database/cifout.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/dispatch.h"
#include "editor/command/environ.h"
#include "editor/command/journal.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "editor/database/celltab.h"
#include "editor/database/geometry.h"
#include "editor/database/layers.h"
#include "editor/database/outcmd.h"
#include "editor/database/pack.h"
#include "platform/files.h"

namespace editor::db {

namespace cf = formats::cellfile;

namespace {

constexpr const char* kScalePrompt = "scale factor in centi-microns per user unit";

// Indexed by orientation 0 to 7. CIF applies the parts of a call from left to right, so
// orientation 5 (" R0 1 MY") rotates first and then negates y. The translation that call() adds
// comes after both.
const char* const kSuffix[8] = {"", " R0 1", " R-1 0", " R0 -1", " MY", " R0 1 MY", " MX", " R0 -1 MY"};

// The arrays met, for the array symbols written after the cells.
struct ArrayRef {
  // Index in the cell table, not a symbol number; array_symbols() turns it into one.
  int cell = 0;
  int32_t columns = 0, rows = 0, span_x = 0, span_y = 0;
};

// Holds everything one run of the command needs while it writes. The definitions collect arrays as
// they go, so array_symbols() must run after the last definition, and the numbering in both places
// must stay in step.
struct CifOut {
  platform::AtomicFile file;
  int32_t a = 1, b = 1;
  int text_mode = 0;
  int n = 0;             // cells in the table: the edited cell is symbol n + 1
  // Starts at n + 5 and is raised before use, so with n = 10 the first array symbol is 16.
  int next_array = 0;    // the last array symbol number given
  std::vector<ArrayRef> arrays;
  int converted = 0;     // flush-end wires written as polygons
  // Characters already on the current output line.
  size_t column = 0;

  // Every piece goes through here: a piece that would make the line longer
  // than 78 characters starts a new line indented by three blanks.
  void piece(const std::string& s) {
    if (s.empty()) return;
    // A piece is never split: one longer than 78 characters runs over the limit, and at the start
    // of a line it causes no break. At column 70 a piece of 8 still fits and one of 9 moves to the
    // next line.
    if (column > 0 && column + s.size() > 78) {
      file.write("\n   ");
      column = 3;
    }
    file.write(s);
    // Only what follows the last line break counts; a piece ending in one leaves column 0.
    size_t nl = s.rfind('\n');
    column = nl == std::string::npos ? column + s.size() : s.size() - nl - 1;
  }
  // Each point is one piece, so a line can break between points but never between x and y. The
  // sign of y is turned because the database's y runs opposite to CIF's, and the end text sticks
  // to the last point. An empty list would leave the command without its end, so callers pass
  // points.
  void pieces(const char* lead, const std::vector<Pt>& pts, const char* end) {
    piece(lead);
    for (size_t k = 0; k < pts.size(); ++k)
      piece(strprintf(" %d %d", int(pts[k].x), int(-int64_t(pts[k].y))) + (k + 1 == pts.size() ? end : ""));
  }

  // Table cells take 1 to n and the edited cell n + 1, so the two never collide. The number that
  // the edited cell's own table place would give stays unused.
  int symbol(int c) const { return c == ct.cur.cell ? n + 1 : c + 1; }

  // The edited cell's records sit in the pages of the edit level, all others in block chains, and
  // each place has its own walk.
  void each(int c, const std::function<void(uint8_t*)>& f) {
    if (c == ct.cur.cell) for_each_level_record(f);
    else for_each_block_record(c, f);
  }

  void call(int c, int o, Pt origin) {
    piece(strprintf("C%d%s T%" PRId64 " %" PRId64 ";\n", c, kSuffix[o & 7], int64_t(origin.x), -int64_t(origin.y)));
  }

  // Writes the calls of one cell's subcells. An array of more than one element calls a symbol that
  // does not exist yet; it is noted in arrays and defined by array_symbols() at the end.
  void placements(int c) {
    each(c, [&](uint8_t* r) {
      if (!rec_places_cell(r)) return;
      int p = rec_u16(r, 6);
      int o = r[24] & 7;
      // A single cell's origin has to be worked out from its box corner, while an array record
      // carries its origin at bytes 40 and 44.
      if (rec_type(r) == cf::kCell) {
        call(symbol(p), o, instance_origin(cell(p), r));
        return;
      }
      ArrayRef ar{p, rec_i32(r, 32), rec_i32(r, 36), rec_i32(r, 48), rec_i32(r, 52)};
      Pt origin{rec_i32(r, 40), rec_i32(r, 44)};
      if (ar.columns <= 1 && ar.rows <= 1) {
        call(symbol(p), o, origin);
        return;
      }
      // One number is reserved for the row of columns and one for the stack of rows, each only
      // when there is more than one. A 3 by 2 array met at next_array = 15 reserves 16 and 17, and
      // the call names 17, the outer one. array_symbols() must count by the same rule.
      arrays.push_back(ar);
      if (ar.columns > 1) ++next_array;
      if (ar.rows > 1) ++next_array;
      call(next_array, o, origin);
    });
  }

  // Writes a wire or line as a W command, first shortening flush ends, since a CIF wire reaches
  // half its width past its end points. What cannot be shortened becomes a polygon. Fewer than two
  // points left after cleaning write nothing.
  void wire(const uint8_t* r, const Component& c) {
    std::vector<Pt> pts;
    record_to_points(c, pts, nullptr, nullptr);
    clean_polygon(rec_type(r) == cf::kWire ? 3 : 4, pts);
    if (pts.size() < 2) return;
    // Doubled in 64 bits and held to the 32-bit limit, so a very wide wire cannot turn negative.
    int32_t width = int32_t(std::min<int64_t>(int64_t(2) * c.half_width, INT32_MAX));
    if (rec_type(r) == cf::kWire && c.half_width > 0 && c.kind != 0) {
      // CIF wires have extended ends: a flush end is pulled in by half the
      // width along its end segment where the segment is long enough.
      int32_t h = c.half_width;
      size_t k = pts.size();
      Pt d0, d1;
      bool ok;
      if (k == 2) {
        // With a single segment both ends move in along it, so it must be longer than the full
        // width. At width 20 a segment of length 20 would shrink to a point and is refused. The
        // squares are taken in double because they can pass 64 bits.
        int64_t dx = int64_t(pts[1].x) - pts[0].x, dy = int64_t(pts[1].y) - pts[0].y;
        ok = double(dx) * dx + double(dy) * dy > double(width) * width;
      } else {
        ok = true;
      }
      // Both directions run from the end point to its neighbour, so each end is moved along its
      // own segment. A failure at either end sends the wire to the polygon branch.
      ok = ok && offset_along(d0, h, pts[1].x - pts[0].x, pts[1].y - pts[0].y, -1);
      ok = ok && offset_along(d1, h, pts[k - 2].x - pts[k - 1].x, pts[k - 2].y - pts[k - 1].y, -1);
      if (!ok) {
        piece("(The following flush end 'Calma type 0' wire was converted to a polygon.)\n");
        // The wire's original points stay in the file inside a CIF comment, which readers skip;
        // the outline after it is the real geometry.
        pieces(strprintf("(W%d", int(width)).c_str(), pts, ");\n");
        std::vector<Pt> outline = wire_outline(c);
        if (clean_polygon(2, outline) >= 3 && outline.size() >= 4) {
          outline.pop_back();
          pieces("P", outline, ";\n");
        }
        ++converted;
        return;
      }
      pts[0] = {pts[0].x + d0.x, pts[0].y + d0.y};
      pts[k - 1] = {pts[k - 1].x + d1.x, pts[k - 1].y + d1.y};
    }
    pieces(strprintf("W%d", int(width)).c_str(), pts, ";\n");
  }

  // Writes a text at the centre of its record's box, in the chosen user extension. Without TEXT
  // the mode is 0 and texts are left out.
  void text(const uint8_t* r, const Component& c) {
    if (text_mode == 0) return;
    std::string t = c.text;
    // Blanks separate the fields and a semicolon ends the command, so "VDD pad;1" goes out as
    // "VDD_pad:1".
    for (char& ch : t) {
      if (ch == ' ') ch = '_';
      else if (ch == ';') ch = ':';
      else if (uint8_t(ch) < 32) ch = '_';  // a line break would end the command
    }
    // Added in 64 bits, since the sum of two 32-bit coordinates can overflow.
    int64_t x = (int64_t(rec_i32(r, 8)) + rec_i32(r, 16)) / 2;
    int64_t y = -((int64_t(rec_i32(r, 12)) + rec_i32(r, 20)) / 2);
    piece(strprintf(text_mode == 2 ? "2C %s %" PRId64 " %" PRId64 " %s;\n" : "94 %s %" PRId64 " %" PRId64 " %s;\n",
                    t.c_str(), x, y, lt.layers[r[6]].cif));
  }

  // Writes the calls, then walks all records once per layer so that each layer is named at most
  // once in a definition. Components on a layer without a CIF name are left out.
  void geometry(int c) {
    placements(c);
    for (int l = 1; l < 256; ++l) {
      if (!lt.layers[l].cif[0]) continue;
      bool named = false;
      each(c, [&](uint8_t* r) {
        // The order of the tests matters: byte 6 is the layer only in records that place no cell;
        // in the others bytes 6 and 7 hold the cell number.
        if (rec_places_cell(r) || r[6] != l) return;
        int type = rec_type(r);
        // A text command carries its layer name itself, so a layer holding only texts gets no L
        // line.
        if (type != cf::kText && !named) {
          piece(strprintf("L%s;\n", lt.layers[l].cif));
          named = true;
        }
        Component comp = decode_record(r);
        switch (type) {
          case cf::kBox: {
            int32_t x0 = rec_i32(r, 8), y0 = rec_i32(r, 12), x1 = rec_i32(r, 16), y1 = rec_i32(r, 20);
            // Corners stay whole numbers where the centre of a CIF box might not: a box from 0 to
            // 5 has its centre at 2.5.
            pieces("P", {{x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}}, ";\n");
            break;
          }
          case cf::kPolygon: {
            std::vector<Pt> pts;
            if (!closed_polygon_points(comp, pts, [](Pt p) { return p; })) break;
            // CIF closes a polygon itself, so the closing point is dropped.
            pts.pop_back();
            pieces("P", pts, ";\n");
            break;
          }
          case cf::kWire: case cf::kLine: wire(r, comp); break;
          case cf::kText: text(r, comp); break;
          default: break;
        }
      });
    }
  }

  // The a/b in the DS line scales all distances up to DF, which lets coordinates go out in
  // database units. The 9 command is the usual extension for a cell name.
  void definition(int c, const std::string& name) {
    piece(strprintf("DS#%d %d/%d; 9 %s;\n", symbol(c), int(a), int(b), name.c_str()));
    geometry(c);
    piece("DF;\n");
  }

  // Defines the symbols that placements() has already called. Starting at n + 5 and walking arrays
  // in the order they were met gives the same numbers as next_array did.
  void array_symbols() {
    int k = n + 5;
    for (const ArrayRef& ar : arrays) {
      int inner = symbol(ar.cell);
      if (ar.columns > 1) {
        piece(strprintf("DS#%d %d/%d;\n", ++k, int(a), int(b)));
        piece(strprintf("C%d;\n", inner));
        // Multiplies before dividing, so rounding does not add up: a span of 100 over 3 columns
        // puts the copies at 33 and 66. Element 0 is the plain call above.
        for (int32_t i = 1; i < ar.columns; ++i)
          piece(strprintf("C%d T%" PRId64 " %d;\n", inner, int64_t(i) * ar.span_x / ar.columns, 0));
        piece("DF;\n");
        // The rows now repeat the whole row of columns; with one column they repeat the cell
        // itself.
        inner = k;
      }
      if (ar.rows > 1) {
        piece(strprintf("DS#%d %d/%d;\n", ++k, int(a), int(b)));
        piece(strprintf("C%d;\n", inner));
        for (int32_t j = 1; j < ar.rows; ++j)
          piece(strprintf("C%d T%d %" PRId64 ";\n", inner, 0, -(int64_t(j) * ar.span_y / ar.rows)));
        piece("DF;\n");
      }
    }
  }
};

const KeywordTable kCifKeywords{{1, "SCALE"}, {2, "TEXT"}};

// The layer names that go into the file as the text of a comment: nothing
// there may close the comment early.
std::string comment_safe(const char* s) {
  std::string t(s);
  for (char& c : t)
    if (c == '(' || c == ')' || c == ';' || uint8_t(c) < 32) c = '_';
  return t;
}

}  // namespace

// Reads the options, then writes header comments, the edited cell, the cells below it, the array
// symbols and the top call. Bad keywords, bad values and a lack of CIF layer names are refused
// before the output is opened.
void exec_cif_cmd() {
  refuse_during_edits("CIF", true);
  int32_t scale = 0;
  int text_mode = 0;
  bool scale_given = false, text_given = false;
  // Keywords come in any order, and a repeated one overrides the earlier value.
  for (;;) {
    int t = xget_keyword(kCifKeywords, kKeyword, "");
    if (sc.token_class == kEnd) break;
    if (sc.token_class != kWord || t <= 0) error("Unrecognizable keyword");
    if (t == 1) {
      scale = get_int_arg(1, 100000, kScalePrompt);
      scale_given = true;
    } else {
      text_mode = get_int_arg(0, 10000, "CIF user text mode (must be 2 or 94)");
      // A typed 0 passes the range above but is refused here, so mode 0 can only mean that TEXT
      // was not given.
      if (text_mode != 2 && text_mode != 94) error("CIF user text mode must be 2 or 94.");
      text_given = true;
    }
  }
  bool any = false;
  for (int l = 1; l < 256; ++l) any = any || lt.layers[l].cif[0];
  if (!any) error("No layers assigned CIF names");
  if (!scale_given) {
    sc.push_back = false;
    scale = get_int_arg(1, 100000, kScalePrompt);
  }
  // The scale is journalled even when it was prompted for.
  journal_append("CIF  SCALE=%d  ", int(scale));
  if (text_given) journal_append("TEXT=%d  ", text_mode);

  CifOut w;
  // Centi-microns per user unit over database units per user unit, in lowest terms. A scale of 100
  // with 1000 units gives 1/10, so a coordinate of 1000 means 100 centi-microns.
  int64_t g = greatest_common_divisor(scale, util.div);
  if (g <= 0) g = 1;
  w.a = int32_t(scale / g);
  w.b = int32_t(util.div / g);
  w.text_mode = text_mode;
  w.n = ct.count;
  w.next_array = w.n + 5;
  const CellEntry& top = cell(ct.cur.cell);
  std::string path = make_cell_file_path(top.library, ct.cur.name, ".CIF");
  if (!w.file.open(path, false)) error("Could not open file: %s", path.c_str());
  set_busy_cursor(1);
  std::time_t now = std::time(nullptr);
  char stamp[64];
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y\n", &tm);
  w.piece(strprintf("(! CIF translation of %s);\n", ct.cur.name.c_str()));
  w.piece(strprintf("(! TAVO-32 %s);\n", "version 4.88"));
  w.piece(strprintf("(! translated %s);\n\n", stamp));
  for (int l = 1; l < 256; ++l) {
    const Layer& y = lt.layers[l];
    if (!y.cif[0]) continue;
    w.piece(strprintf("(LAYER %2d  CIF=\"%s\" ! %s);\n", l, comment_safe(y.cif).c_str(), comment_safe(y.name).c_str()));
  }
  w.piece("\n");
  mark_used_subcells(nullptr);
  // The edited cell is kept out because it is defined on its own as n + 1; the others must be in
  // memory, as their block chains are walked.
  std::vector<int> used;
  for (int c = 0; c < ct.count; ++c)
    if (c != ct.cur.cell && (cell(c).flags & kCellUsed) && cell(c).in_memory()) used.push_back(c);
  for (int c : used) w.piece(strprintf("(#%d %s);\n", w.symbol(c), cell(c).name.c_str()));
  w.piece(strprintf("(#%d %s);\n", w.n + 1, ct.cur.name.c_str()));
  w.piece("\n");
  // Both kinds of definition add to the array list, so the array symbols can only follow the last
  // of them.
  w.definition(ct.cur.cell, ct.cur.name);
  for (int c : used) w.definition(c, cell(c).name);
  w.array_symbols();
  w.piece(strprintf("C%d;  E\n", w.n + 1));
  set_busy_cursor(0);
  // Closes the output for good; a failure here is reported before the journal notes the file as
  // written.
  if (!w.file.commit()) error("Error writing to file: %s", path.c_str());
  journal_append("\n! Output written to file %s", path.c_str());
  clear_undo();
  if (w.converted) {
    SetCrtMode(2);
    static const char* const kLines[] = {
        "THIS CELL CONTAINS FLUSH END WIRES THAT WERE CONVERTED TO POLYGONS.",
        " ",
        "TAVO-32 handles both extended end wires (Calma type 2) and flush end wires",
        "(Calma type 0).  CIF only handles extended end wires.  TAVO tries to convert",
        "flush end wires to extended end wires by adjusting their endpoints.  If this",
        "is not possible, TAVO converts the offending wire to a polygon."};
    for (const char* l : kLines) tprintf(kNormalColor, "%s\n", l);
    // Read before the picture comes back (on a screen).
    console.listing = true;
    end_listing();
  }
}

}  // namespace editor::db
