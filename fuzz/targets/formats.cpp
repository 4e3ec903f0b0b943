// The suite's binary file formats, each through its codec's reader: the one
// that every program reading the format goes through.
#include <span>
#include <vector>

#include "formats/bytes.h"
#include "formats/cellfile.h"
#include "formats/extfile.h"
#include "formats/menufile.h"
#include "formats/nodeinfo.h"
#include "formats/outline.h"
#include "formats/packfile.h"
#include "formats/plotdef.h"
#include "formats/plotfile.h"
#include "formats/rulefile.h"
#include "formats/showbin.h"
#include "formats/stipfile.h"
#include "fuzz/target.h"

namespace {

using Bytes = std::span<const uint8_t>;

// Cell files of the current and the old 16-bit form, both scalings of the
// old form, and the listing tools' header and subcell-name reads.
int cell_file(const uint8_t* data, size_t size) {
  std::string path = fuzz::write_input("FUZZ.CEL", data, size);
  for (int d16 : {0, 3}) {
    try {
      formats::cellfile::ReadOptions o;
      o.session_div = 1000;
      o.d16 = d16;
      formats::cellfile::read_cell_file(path, o);
    } catch (const formats::cellfile::CellFileError&) {
    } catch (const formats::FormatError&) {
    }
  }
  try {
    auto h = formats::cellfile::read_cell_header(path);
    formats::cellfile::read_subcell_names(path, h);
  } catch (const formats::cellfile::CellFileError&) {
  } catch (const formats::FormatError&) {
  }
  return 0;
}
TAVO_FUZZ_TARGET(cellfile, cell_file)

int pack_file(const uint8_t* data, size_t size) {
  std::string path = fuzz::write_input("FUZZ.POK", data, size);
  try {
    formats::packfile::PackFile f(path);
    for (size_t c = 0; c < f.cells().size(); ++c) f.for_each_item(int(c), [](const auto&) {});
  } catch (const formats::packfile::PackFileError&) {
  } catch (const formats::FormatError&) {
  }
  return 0;
}
TAVO_FUZZ_TARGET(packfile, pack_file)

int plot_file(const uint8_t* data, size_t size) {
  std::string path = fuzz::write_input("FUZZ.VEC", data, size);
  try {
    formats::plotfile::PlotFile f(path);
    for (size_t c = 0; c < f.cells().size(); ++c) f.items(int(c));
  } catch (const formats::plotfile::PlotFileError&) {
  } catch (const formats::FormatError&) {
  }
  return 0;
}
TAVO_FUZZ_TARGET(plotfile, plot_file)

int rule_file(const uint8_t* data, size_t size) {
  try {
    formats::rulefile::decode_rule_file(Bytes(data, size));
  } catch (const formats::FormatError&) {
  }
  return 0;
}
TAVO_FUZZ_TARGET(rulefile, rule_file)

// The extracted netlist: header, both tables, then every record in turn.
int ext_file(const uint8_t* data, size_t size) {
  std::string path = fuzz::write_input("FUZZ.EXT", data, size);
  formats::extfile::Reader r;
  if (!r.open(path)) return 0;
  try {
    auto h = r.read_header();
    r.read_circuit_table(h);
    r.read_device_table(h);
    r.seek(formats::extfile::kHeaderSize);
    // Every record has a length of at least one byte, so this ends.
    while (r.pos() < r.size()) r.next();
  } catch (const formats::FormatError&) {
  }
  return 0;
}
TAVO_FUZZ_TARGET(extfile, ext_file)

int node_info(const uint8_t* data, size_t size) {
  try {
    formats::nodeinfo::decode_node_info(Bytes(data, size));
  } catch (const formats::nodeinfo::NodeInfoError&) {
  } catch (const formats::FormatError&) {
  }
  return 0;
}
TAVO_FUZZ_TARGET(nodeinfo, node_info)

int outline_file(const uint8_t* data, size_t size) {
  try {
    formats::outline::decode_outline_file(Bytes(data, size));
  } catch (const formats::FormatError&) {
  }
  return 0;
}
TAVO_FUZZ_TARGET(outline, outline_file)

int menu_file(const uint8_t* data, size_t size) {
  try {
    formats::menufile::decode_menu_file(Bytes(data, size));
  } catch (const formats::menufile::MenuFileError&) {
  } catch (const formats::FormatError&) {
  }
  return 0;
}
TAVO_FUZZ_TARGET(menufile, menu_file)

int stipple_file(const uint8_t* data, size_t size) {
  try {
    formats::stipfile::decode_stipple_file(Bytes(data, size));
  } catch (const formats::FormatError&) {
  }
  return 0;
}
TAVO_FUZZ_TARGET(stipfile, stipple_file)

int plotter_def(const uint8_t* data, size_t size) {
  // The reader takes any length: fields past the end read as zero.
  formats::plotdef::decode(data, size);
  formats::plotdef::has_tag(data, size);
  return 0;
}
TAVO_FUZZ_TARGET(plotdef, plotter_def)

int show_binary(const uint8_t* data, size_t size) {
  try {
    formats::showbin::read(std::vector<uint8_t>(data, data + size));
  } catch (const formats::FormatError&) {
  }
  return 0;
}
TAVO_FUZZ_TARGET(showbin, show_binary)

}  // namespace
