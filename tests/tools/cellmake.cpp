// cellmake SPEC: writes cell files from a text description, for the tests
// of the programs that read them.  One directive a line ('#' starts a
// comment); coordinates are stored units (y as the file keeps it):
//   cell NAME [div=N] [noids] [dir=D]  starts NAME.CEL (in directory D, made)
//   box LAYER X0 Y0 X1 Y1 [sel]
//   poly LAYER X Y X Y ...        (the closing point is added)
//   wire LAYER HALFWIDTH END X Y X Y ...
//   line LAYER X Y X Y ...
//   text LAYER SIZE ORIENT JUST TEXT...  ("\n" in TEXT: a line break)
//   place NAME ORIENT X Y         a placement with its origin at X Y
//   array NAME ORIENT X Y COLS ROWS SPANX SPANY
//   rawname TEXT                  a subcell name written as it stands
//   sel [part]                    the previous component selected (wholly,
//                                 or partly: a box's bottom and left sides,
//                                 a vertex list's second point)
//   prop NUMBER TEXT...           a property of the previous component
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "editor/database/geometry.h"
#include "editor/database/pack.h"
#include "formats/cellfile.h"

namespace cf = formats::cellfile;
using editor::db::Pt;

namespace {

struct Cell {
  std::string name;
  std::string dir;
  int div = 1000;
  bool ids = true;
  std::vector<cf::Component> comps;
  std::vector<std::string> subcells;
  int sub(const std::string& n) {
    for (size_t i = 0; i < subcells.size(); ++i)
      if (subcells[i] == n) return int(i) + 1;
    subcells.push_back(n);
    return int(subcells.size());
  }
};

bool write(const Cell& c) {
  if (c.name.empty()) return true;
  cf::WriteOptions o;
  o.creator = "cellmake";
  o.name = c.name;
  o.div = uint16_t(c.div);
  o.flags = c.ids ? cf::kEditorFlags : (cf::kEditorFlags & ~cf::kFlagIds);
  cf::CellFile f;
  f.components = c.comps;
  f.subcells = c.subcells;
  std::string path = c.name + ".CEL";
  if (!c.dir.empty()) {
    std::filesystem::create_directories(c.dir);
    path = c.dir + "/" + path;
  }
  return cf::write_cell_file(path, f, o);
}

std::vector<Pt> points(std::istringstream& in) {
  std::vector<Pt> p;
  int32_t x, y;
  while (in >> x >> y) p.push_back({x, y});
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cellmake SPEC\n");
    return 2;
  }
  std::ifstream description(argv[1]);
  if (!description) {
    std::fprintf(stderr, "cellmake: cannot read %s\n", argv[1]);
    return 2;
  }
  Cell cur;
  int32_t id = 0;
  std::string line;
  while (std::getline(description, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string op;
    in >> op;
    cf::Component c;
    c.id = ++id;
    if (op == "cell") {
      if (!write(cur)) return 1;
      cur = Cell{};
      id = 0;
      in >> cur.name;
      std::string opt;
      while (in >> opt) {
        if (opt.rfind("div=", 0) == 0) cur.div = std::stoi(opt.substr(4));
        if (opt == "noids") cur.ids = false;
        if (opt.rfind("dir=", 0) == 0) cur.dir = opt.substr(4);
      }
      continue;
    }
    if (op == "box") {
      int layer;
      std::string sel;
      c.type = cf::kBox;
      in >> layer >> c.box[0] >> c.box[1] >> c.box[2] >> c.box[3] >> sel;
      c.layer = uint8_t(layer);
      if (sel == "sel") {
        c.state = 0x30;
        c.kind = 0x0f;
      }
    } else if (op == "poly" || op == "line" || op == "wire") {
      int layer, end = 0;
      int32_t hw = 0;
      in >> layer;
      if (op == "wire") in >> hw >> end;
      c.type = op == "poly" ? cf::kPolygon : op == "wire" ? cf::kWire : cf::kLine;
      c.layer = uint8_t(layer);
      c.half_width = hw;
      c.kind = uint8_t(end);
      std::vector<Pt> p = points(in);
      if (op == "poly" && !p.empty()) p.push_back(p.front());
      editor::db::build_vertex_record(c, p, {}, {});
    } else if (op == "text") {
      int layer, orient, just;
      c.type = cf::kText;
      in >> layer >> c.text_size >> orient >> just;
      c.layer = uint8_t(layer);
      c.kind = uint8_t(orient);
      c.count = uint8_t(just);
      std::getline(in, c.text);
      if (!c.text.empty() && c.text[0] == ' ') c.text.erase(0, 1);
      // "\n" starts a new line of the text (stored as a carriage return).
      for (size_t at = c.text.find("\\n"); at != std::string::npos; at = c.text.find("\\n", at + 1))
        c.text.replace(at, 2, "\r");
      int32_t x = 0, y = 0;
      c.box[0] = x;
      c.box[1] = y - c.text_size;
      c.box[2] = x + c.text_size * int32_t(c.text.size());
      c.box[3] = y;
    } else if (op == "place" || op == "array") {
      std::string name;
      int orient;
      in >> name >> orient >> c.box[0] >> c.box[1];
      c.type = op == "place" ? cf::kCell : cf::kArray;
      c.kind = uint8_t(orient);
      c.cell = uint16_t(cur.sub(name));
      if (op == "array") {
        in >> c.columns >> c.rows >> c.span_x >> c.span_y;
        c.x = c.box[0];
        c.y = c.box[1];
      }
    } else if (op == "sel" || op == "prop") {
      if (cur.comps.empty()) {
        std::fprintf(stderr, "cellmake: %s without a component\n", op.c_str());
        return 2;
      }
      cf::Component& last = cur.comps.back();
      --id;
      if (op == "prop") {
        int number;
        std::string text;
        in >> number;
        std::getline(in, text);
        if (!text.empty() && text[0] == ' ') text.erase(0, 1);
        editor::db::add_property(last.property_slots, {number, text}, last.type);
        continue;
      }
      std::string part;
      in >> part;
      bool whole = part != "part";
      last.state = whole ? 0x30 : 0x10;
      if (last.type == cf::kBox) last.kind = whole ? 0x0f : 0x09;
      if (last.type == cf::kPolygon || last.type == cf::kWire || last.type == cf::kLine) {
        for (size_t i = 0; i < last.vertices.size(); ++i)
          if (whole || i == 0) last.vertices[i].flags |= 1;
        if (whole) last.first_flags |= 1, last.last_flags |= 1;
        else last.first_flags &= uint8_t(~1);
      }
      continue;
    } else if (op == "rawname") {
      std::string name;
      std::getline(in, name);
      if (!name.empty() && name[0] == ' ') name.erase(0, 1);
      for (size_t i = 0; i + 1 < name.size(); ++i)
        if (name[i] == '\\' && name[i + 1] == 't') name.replace(i, 2, "\t");
      c.type = cf::kCell;
      c.cell = uint16_t(cur.sub(name));
    } else {
      std::fprintf(stderr, "cellmake: unknown directive %s\n", op.c_str());
      return 2;
    }
    cur.comps.push_back(c);
  }
  return write(cur) ? 0 : 1;
}
