// The plot description language of the renderer's tests, read into a plot
// model and written as a plot vector file.
#include "plot/rastout/testtool/plottext.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/files.h"
#include "plot/rastout/testtool/plotbuild.h"

namespace plottext {

namespace {

using namespace plotbuild;

// The Error thrown here is a runtime_error, so write_plot's handler for logic_error lets it pass
// and the line prefix is added only once.
[[noreturn]] void fail(int line, const std::string& what) {
  throw Error("line " + std::to_string(line) + ": " + what);
}

// Splits at commas, so "10,20" gives 10 and 20 and an empty string gives an empty list. A part
// that does not start as a number makes stoll throw a logic_error, which write_plot turns into a
// message with the line number.
std::vector<long long> numbers(const std::string& s) {
  std::vector<long long> v;
  std::stringstream ss(s);
  std::string part;
  while (std::getline(ss, part, ',')) v.push_back(std::stoll(part));
  return v;
}

// Bit c of rows[r] is column c, so vstripes fills each row with 0x111111, checker alternates
// 0x555555 and 0xAAAAAA, and dot sets only bit 0 of row 5. rest is the directive's own stream,
// standing just after the kind.
fp::PatternEntry named_pattern(int number, const std::string& kind, std::istringstream& rest, int line) {
  fp::PatternEntry e;
  e.number = uint8_t(number);
  for (int r = 0; r < 24; ++r) {
    uint32_t row = 0;
    for (int c = 0; c < 24; ++c) {
      bool on = kind == "solid" || (kind == "vstripes" && c % 4 == 0) || (kind == "hstripes" && r % 4 == 0) ||
                (kind == "checker" && (r + c) % 2 == 0) || (kind == "dot" && r == 5 && c == 0);
      if (on) row |= 1u << c;
    }
    e.rows[r] = row;
  }
  // For rows, the loop above has left the whole pattern zero; 24 hex words now replace it, each
  // cut to the 24 columns.
  if (kind == "rows") {
    for (int r = 0; r < 24; ++r) {
      std::string hex;
      if (!(rest >> hex)) fail(line, "a pattern needs 24 rows");
      e.rows[r] = uint32_t(std::stoul(hex, nullptr, 16)) & 0xFFFFFFu;
    }
  } else if (kind != "solid" && kind != "clear" && kind != "vstripes" && kind != "hstripes" && kind != "checker" &&
             kind != "dot") {
    // An unknown kind has drawn nothing above, just as clear does, so only this check tells the
    // two apart.
    fail(line, "unknown pattern " + kind);
  }
  return e;
}

// Values to overwrite in the finished file. -1 stands for not given, which leaves 0 free to be
// patched in; a negative number in the description therefore changes nothing.
struct Patch {
  std::string tag;
  long long flags = -1, dbase = -1, pages = -1, celltable = -1, cells = -1, top = -1;
};

// Reads pairs until one cannot be read in full. With close set, the first point is repeated at the
// end if the last one differs: 0 0 10 0 10 10 becomes four points, while a single point stays
// alone.
std::vector<Point> point_list(std::istringstream& in, bool close, int line) {
  std::vector<Point> pts;
  long long x, y;
  while (in >> x >> y) pts.push_back({int32_t(x), int32_t(y)});
  if (pts.empty()) fail(line, "a figure needs points");
  if (close && !(pts.front() == pts.back())) pts.push_back(pts.front());
  return pts;
}

}  // namespace

// Works in three stages: the lines fill plot, Builder writes it to output, and the patch values,
// if there are any, go into the written file. Whatever goes wrong while parsing or building
// reaches the caller as an Error.
void write_plot(const std::string& description, const std::string& output) {
  std::istringstream in(description);
  Plot plot;
  // These defaults have to be in place before the first line is read, since the directives
  // overwrite single fields of them.
  plot.header.version = "TAVO-32 version 4.88";
  plot.header.ticks_per_unit = 1000;
  plot.config.x_dpi = plot.config.y_dpi = 100;
  plot.config.page_width = plot.config.page_length = plot.config.roll_length = 10000;
  plot.config.plotter_type = 11;
  plot.params.fscale = 1;
  plot.params.text_options = 8;
  plot.params.plotter_name = "TEST";
  default_colours(plot.params);
  Patch patch;
  // The cell that takes the items, or null outside a cell.
  Cell* cell = nullptr;
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    // getline leaves the carriage return of a CRLF line end in place.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // The comment is cut off before any directive is parsed, so not even a text item can hold a
    // '#'. Without one, find gives npos and substr keeps the whole line.
    size_t hash = text.find('#');
    std::string body = text.substr(0, hash);
    std::istringstream ls(body);
    std::string word;
    if (!(ls >> word)) continue;
    try {
      // Splits the rest of the line at blanks and each word at its first '=', so a value can hold
      // a further '=' but no blank.
      auto pairs = [&](auto on_pair) {
        std::string kv;
        while (ls >> kv) {
          size_t eq = kv.find('=');
          if (eq == std::string::npos) fail(line, "expected key=value: " + kv);
          on_pair(kv.substr(0, eq), kv.substr(eq + 1));
        }
      };
      if (word == "header") {
        pairs([&](const std::string& k, const std::string& v) {
          if (k == "ticks") plot.header.ticks_per_unit = int32_t(std::stol(v));
          else if (k == "version") plot.header.version = v;
          else if (k == "limit") {
            auto n = numbers(v);
            // With fewer than four numbers, at throws out_of_range, which is a logic_error and so
            // ends up as a "bad number" message below.
            for (int i = 0; i < 4; ++i) plot.header.limit_box[i] = int32_t(n.at(size_t(i)));
            plot.limit_given = true;
          } else fail(line, "unknown header key " + k);
        });
      } else if (word == "config") {
        fp::PlotterConfig& c = plot.config;
        pairs([&](const std::string& k, const std::string& v) {
          // A paper name is text that numbers would throw on, so a dummy "0" is parsed in its
          // place.
          auto n = numbers(k == "name" ? "0" : v);
          if (k == "type") c.plotter_type = uint8_t(n[0]);
          else if (k == "dpi") c.x_dpi = int32_t(n[0]), c.y_dpi = int32_t(n.size() > 1 ? n[1] : n[0]);
          else if (k == "page") c.page_width = int32_t(n.at(0)), c.page_length = int32_t(n.at(1)),
                                c.roll_length = int32_t(n.at(1));
          else if (k == "roll") c.roll = uint8_t(n[0]);
          else if (k == "rolllength") c.roll_length = int32_t(n[0]);
          else if (k == "top") c.top_offset = int32_t(n[0]);
          else if (k == "xoffset") c.x_offset = int32_t(n[0]);
          else if (k == "options") c.options = uint16_t(n[0]);
          else if (k == "units") c.units = uint8_t(n[0]);
          else if (k == "paper") c.paper_index = uint8_t(n[0]);
          else if (k == "name") c.paper_name = v;
          else fail(line, "unknown config key " + k);
        });
      } else if (word == "params") {
        fp::PlotParams& p = plot.params;
        pairs([&](const std::string& k, const std::string& v) {
          // These two are tested before numbers runs, because a scale may have a fraction and a
          // plotter name is text.
          if (k == "scale") p.fscale = std::stod(v);
          else if (k == "plotter") p.plotter_name = v;
          else {
            // texts and halos share one byte: texts replaces the low four bits and halos the high
            // four. From the default 8, halos=1 gives 24, and texts=2 after it gives 18.
            auto n = numbers(v);
            if (k == "filter") p.filter = int32_t(n[0]);
            else if (k == "nx") p.nx = uint8_t(n[0]);
            else if (k == "ny") p.ny = uint8_t(n[0]);
            else if (k == "rotation") p.rotation = uint8_t(n[0]);
            else if (k == "depth") p.plot_depth = uint8_t(n[0]);
            else if (k == "outline") p.outline_depth = uint8_t(n[0]);
            else if (k == "array") p.array_mode = uint8_t(n[0]);
            else if (k == "texts") p.text_options = uint8_t((p.text_options & 0xF0) | n[0]);
            else if (k == "halos") p.text_options = uint8_t((p.text_options & 0x0F) | (n[0] ? 16 : 0));
            else if (k == "labels") p.cell_labels = uint8_t(n[0]);
            else if (k == "dots") p.dots = uint8_t(n[0]);
            else if (k == "dither") p.dither = uint8_t(n[0]);
            else if (k == "strip") p.strip = uint8_t(n[0]);
            else if (k == "div") p.div = int32_t(n[0]);
            else if (k == "window") {
              for (int i = 0; i < 4; ++i) p.window[i] = int32_t(n.at(size_t(i)));
            } else fail(line, "unknown params key " + k);
          }
        });
      } else if (word == "weight") {
        int c, w;
        // The colour is used as an index right after this, hence the range check.
        if (!(ls >> c >> w) || c < 0 || c > 15) fail(line, "weight COLOUR W");
        plot.params.colours[c][3] = uint8_t(w);
      } else if (word == "pen") {
        int c, solid;
        if (!(ls >> c >> solid) || c < 0 || c > 15) fail(line, "pen COLOUR SOLID [C0 C1 C2 C3]");
        plot.params.pens[c].one_defined = 1;
        plot.params.pens[c].solid = uint8_t(solid);
        int q[4];
        // The four cells count only if all of them can be read; otherwise the pen keeps just its
        // solid value.
        if (ls >> q[0] >> q[1] >> q[2] >> q[3]) {
          plot.params.pens[c].four_defined = 1;
          for (int i = 0; i < 4; ++i) plot.params.pens[c].cell[i] = uint8_t(q[i]);
        }
      } else if (word == "layer") {
        fp::LayerEntry e;
        int l;
        if (!(ls >> l)) fail(line, "layer L ...");
        e.layer = uint8_t(l);
        // pattern sets the pen as well, so a different pen has to come after it: pattern=3 pen=5
        // ends with pen 5, but pen=5 pattern=3 ends with pen 3.
        pairs([&](const std::string& k, const std::string& v) {
          if (k == "colour") e.colour = uint8_t(std::stoi(v));
          else if (k == "pattern") e.pattern = int8_t(std::stoi(v)), e.pen = e.pattern;
          else if (k == "pen") e.pen = int8_t(std::stoi(v));
          else if (k == "name") e.name = v;
          else fail(line, "unknown layer key " + k);
        });
        plot.layers.push_back(e);
      } else if (word == "pattern") {
        int n;
        std::string kind;
        if (!(ls >> n >> kind)) fail(line, "pattern N KIND");
        plot.patterns.push_back(named_pattern(n, kind, ls, line));
      } else if (word == "cell") {
        Cell c;
        if (!(ls >> c.name)) fail(line, "cell NAME");
        std::string flag;
        if (ls >> flag) c.label = flag != "nolabel";
        plot.cells.push_back(c);
        // Taken again after each push_back, so it never refers to a cell that was moved when the
        // container grew. A new cell directive thus also ends the cell before it.
        cell = &plot.cells.back();
      } else if (word == "end") {
        cell = nullptr;
      } else if (word == "patch") {
        // Only collected here, since the bytes to change exist once Builder has written the file.
        pairs([&](const std::string& k, const std::string& v) {
          if (k == "tag") patch.tag = v;
          else if (k == "flags") patch.flags = std::stoll(v);
          else if (k == "dbase") patch.dbase = std::stoll(v);
          else if (k == "pages") patch.pages = std::stoll(v);
          else if (k == "celltable") patch.celltable = std::stoll(v);
          else if (k == "cells") patch.cells = std::stoll(v);
          else if (k == "top") patch.top = std::stoll(v);
          else fail(line, "unknown patch key " + k);
        });
      } else {
        // Outside a cell, a misspelt directive gets this message too, as the item words are not
        // compared until later.
        if (!cell) fail(line, word + " outside a cell");
        Item it;
        if (word == "box") {
          it.kind = pk::kBox;
          if (!(ls >> it.layer >> it.box[0] >> it.box[1] >> it.box[2] >> it.box[3])) fail(line, "box L X1 Y1 X2 Y2");
        } else if (word == "poly" || word == "openpoly") {
          it.kind = pk::kPoly;
          // Needs no check of its own: if the layer cannot be read the stream stays failed, and
          // point_list then finds no points and reports the line.
          ls >> it.layer;
          it.points = point_list(ls, word == "poly", line);
        } else if (word == "outline" || word == "wire") {
          it.kind = word == "wire" ? pk::kWire : pk::kPoly;
          ls >> it.layer >> it.width;
          it.points = point_list(ls, true, line);
        } else if (word == "line") {
          it.kind = pk::kLine;
          ls >> it.layer;
          it.points = point_list(ls, false, line);
        } else if (word == "text") {
          it.kind = pk::kText;
          if (!(ls >> it.layer >> it.orientation >> it.size >> it.box[0] >> it.box[1] >> it.box[2] >> it.box[3]))
            fail(line, "text L ORIENT SIZE X1 Y1 X2 Y2 TEXT");
          // Skips the blanks before the text but keeps those within it. Each backslash and r pair
          // then shrinks to one carriage return, so the search from the start finds one match
          // fewer each time and ends.
          std::string rest;
          std::getline(ls >> std::ws, rest);
          for (size_t p; (p = rest.find("\\r")) != std::string::npos;) rest.replace(p, 2, "\r");
          it.text = rest;
        } else if (word == "place") {
          it.kind = pk::kCell;
          if (!(ls >> it.cell >> it.orientation >> it.x >> it.y)) fail(line, "place CELL ORIENT X Y");
        } else if (word == "array") {
          it.kind = pk::kArray;
          if (!(ls >> it.cell >> it.orientation >> it.nx >> it.ny >> it.x >> it.y >> it.span_x >> it.span_y))
            fail(line, "array CELL ORIENT NX NY X Y SPANX SPANY");
        } else {
          fail(line, "unknown directive " + word);
        }
        cell->items.push_back(it);
      }
    } catch (const std::logic_error& e) {
      // Reached from the sto functions and from at. Numbers read with >> do not throw; they fail
      // the stream and give the usage text of their directive.
      fail(line, std::string("bad number: ") + e.what());
    }
  }
  if (plot.cells.empty()) fail(line, "no cells");
  try {
    Builder(plot).write(output);
  } catch (const std::exception& e) {
    // Rethrown as Error so that callers have one type to catch; no line number is added, as the
    // fault belongs to the plot as a whole.
    throw Error(e.what());
  }
  if (!patch.tag.empty() || patch.flags >= 0 || patch.dbase >= 0 || patch.pages >= 0 || patch.celltable >= 0 ||
      patch.cells >= 0 || patch.top >= 0) {
    auto data = platform::read_file(output);
    // The patched fields end at byte 75, well inside the 112 bytes asked for here.
    if (!data || data->size() < 112) throw Error("cannot read back " + output);
    uint8_t* p = reinterpret_cast<uint8_t*>(data->data());
    if (!patch.tag.empty()) {
      // Clearing all eight bytes and copying at most seven keeps a zero byte at the end, whatever
      // the length of the tag.
      std::memset(p, 0, 8);
      std::memcpy(p, patch.tag.data(), std::min<size_t>(patch.tag.size(), 7));
    }
    // This field is a single byte, so 300 would be stored as 44; the numbers below are 32-bit, low
    // byte first.
    if (patch.dbase >= 0) p[40] = uint8_t(patch.dbase);
    if (patch.cells >= 0) formats::store_u32le(p + 44, uint32_t(patch.cells));
    if (patch.top >= 0) formats::store_u32le(p + 48, uint32_t(patch.top));
    if (patch.pages >= 0) formats::store_u32le(p + 56, uint32_t(patch.pages));
    if (patch.celltable >= 0) formats::store_u32le(p + 60, uint32_t(patch.celltable));
    if (patch.flags >= 0) formats::store_u32le(p + 72, uint32_t(patch.flags));
    if (!platform::write_file_atomic(output, *data)) throw Error("cannot write " + output);
  }
}

}  // namespace plottext
