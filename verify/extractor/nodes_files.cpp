// The node-information file (.P1K) that OUTLGEN turns into outlines, the
// node degree report (.DEG) and the node listing into the log and the node
// file (.LIS).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/nodeinfo.h"
#include "verify/engine/framework/figlookup.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/pass_dumps.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/geometry/cellkeep.h"
#include "verify/engine/geometry/connect.h"
#include "verify/extractor/ecc_internal.h"
#include "verify/extractor/zarnrun.h"
#include "verify/runtime/runtime.h"

namespace extractor {

using namespace engine;
namespace ni = formats::nodeinfo;
using runtime::print_log;

namespace {

constexpr int32_t kRun = 512;  // items copied at a time

// An array of the run written whole, or, with size given, the first `size`
// bytes of each item; an absent array is written empty.
void put_array(ni::NodeInfoWriter& w, int id, int32_t array, int size = 0) {
  // Array 0 stands for an absent array and gives a count of 0, so a section is still begun for it
  // and the order of sections in the file does not change.
  const int item = array ? runtime::item_size(array, "writepr1--1") : 0;
  const int32_t count = array ? runtime::number_of_items(array, "writepr1--2") : 0;
  // The item size written is the caller's size if given, else the fixed size in kArrays, else the
  // array's own item size, with 1 as the least for an absent array.
  const int out_size = size > 0 ? size : (ni::kArrays[size_t(id)].item_size > 0 ? ni::kArrays[size_t(id)].item_size
                                                                                 : std::max(item, 1));
  // A longer item can be cut to the output size, but a shorter one cannot be filled up: the copy
  // below would run on into the next item.
  if (array && item < out_size) runtime::abort_run("Internal error writepr1--3, array %d", id);
  w.begin_array(id, count, out_size);
  std::vector<uint8_t> buffer(size_t(kRun) * size_t(std::max(item, 1)));
  std::vector<uint8_t> cut(size_t(kRun) * size_t(out_size));
  // The last run is the remainder: 1200 items are copied as 512, 512 and 176.
  for (int32_t at = 0; at < count; at += kRun) {
    const int32_t n = std::min(kRun, count - at);
    runtime::get_items(array, at, n, buffer.data(), kRun, "writepr1--4");
    // With equal sizes the run is written as it was read. Otherwise the leading bytes of each item
    // are packed together first, since put_items gets the items without gaps: for the zones, item
    // k moves from k times the stored size to k times 49.
    if (item == out_size) {
      w.put_items(buffer.data(), n);
    } else {
      for (int32_t k = 0; k < n; ++k)
        std::memcpy(cut.data() + size_t(k) * size_t(out_size), buffer.data() + size_t(k) * size_t(item),
                    size_t(out_size));
      w.put_items(cut.data(), n);
    }
  }
}

// Passes the array on if its items have the expected size and gives 0 otherwise. put_array then
// writes an empty section, where handing it a shorter item could end the run.
int32_t sized(int32_t array, int size) {
  return array && runtime::item_size(array, "writepr1--5") == size ? array : 0;
}

}  // namespace

// Writes the header, the layer table, the arrays and last the ungroup mode with the danger names,
// in that fixed sequence. The layers not kept are cleared before anything is read, so the file
// shows the state after that step. The output counts as written when commit succeeds; a failure to
// open, write or commit ends the run.
void writepr1(const std::string& path, const std::string& backup) {
  take_run_settings();
  const CheckSettings& cs = check_settings();
  runtime::print_log_and_console("Writing file %s\n", path.c_str());
  clear_unkept_layers();
  if (cs.show_save) print_pass_cells(1, -1, runtime::format_text("Chip writing pass %d", int(driver.current_pass)), 1);
  ni::NodeInfoWriter w;
  if (!w.open(path))
    runtime::abort_run("Could not open file %s: %s", path.c_str(), std::strerror(errno));
  ni::Header h;
  h.written_by = std::string(runtime::format_text("%s version %0.2lf", cs.program_root.c_str(), 1.57));
  h.pass = driver.current_pass;
  h.units_per_user = input_pass.ticks_per_unit;
  h.internal_per_unit = input_pass.drc_units_per_tick;
  h.half_internal = input_pass.drc_units_per_tick / 2;
  h.internal_per_user = input_pass.input_scale;
  h.user_per_internal = input_pass.output_scale;
  h.top_cell = driver.top_cell;
  // The top cell's box is copied when the cell number lies within the cell array; otherwise
  // top_box stays as the header was constructed.
  if (input_pass.CELLS && driver.top_cell >= 0 &&
      driver.top_cell < runtime::number_of_items(input_pass.CELLS, "writepr1--6")) {
    const CELL_RECORDS top = get_cell_record(driver.top_cell, "writepr1--7");
    std::memcpy(h.top_box, top.cell_box, sizeof h.top_box);
  }
  w.write_header(h);
  // The layer table, entry n for rule layer n.
  w.begin_array(ni::kLayerIds, int32_t(loaded_rules.layers.size()), 135);
  // The rule layers are held in memory and not in a runtime array, so they bypass put_array.
  // Exactly as many items must follow as begin_array was told, each of 135 bytes.
  for (const formats::rulefile::LayerId& l : loaded_rules.layers) w.put_items(&l, 1);
  // Just the first 49 bytes of each zone go into the file.
  put_array(w, ni::kZones, driver.ZONES, 49);
  put_array(w, ni::kNodeNames, sized(driver.NAMED_NODES, 24));
  put_array(w, ni::kCellRecords, input_pass.CELLS);
  put_array(w, ni::kPolygons, driver.POLY1);
  put_array(w, ni::kChains, driver.CHAIN1);
  put_array(w, ni::kPositions, driver.POS1);
  put_array(w, ni::kBoxes, driver.BOX1);
  put_array(w, ni::kTexts, driver.TEXT1);
  put_array(w, ni::kSubcells, input_pass.SUB0);
  put_array(w, ni::kTavoNumbers, sized(input_pass.TAVO_NUMBERS, 4));
  put_array(w, ni::kTextHolders, sized(runtime::find_virtual_array("TEXT_HOLDERS"), 10));
  put_array(w, ni::kTextChars, sized(runtime::find_virtual_array("TEXT_STREAM"), 1));
  put_array(w, ni::kTextAux, runtime::find_virtual_array("TEXT AUX INFO"));
  put_array(w, ni::kPolyConn, sized(driver.POLY_CONN, 8));
  put_array(w, ni::kNodeConn, sized(driver.NODE_CONN, 8));
  put_array(w, ni::kStampConn, sized(driver.STAMP_CONN, 8));
  put_array(w, ni::kPairs, sized(input_pass.PAIRS, 8));
  formats::rulefile::SerialArray danger{ni::kDangerItemSize};
  for (const std::string& name : loaded_rules.danger) {
    uint8_t item[ni::kDangerItemSize] = {};
    // At most kDangerItemSize - 1 bytes are copied into the zeroed item, so a longer name is cut
    // and each item still ends in a zero.
    std::memcpy(item, name.data(), std::min(name.size(), size_t(ni::kDangerItemSize - 1)));
    danger.add(item);
  }
  w.write_ungroup(loaded_rules.ungroup_mode, danger);
  // The commit is not tried once a write has failed, so an incomplete file does not take the place
  // of the one at path.
  if (w.failed() || !w.commit(backup)) {
    w.discard();
    runtime::abort_run("Could not write file %s: %s", path.c_str(), std::strerror(errno));
  }
  runtime::print_log_and_console("File written %s\n", path.c_str());
}

// ---- The degree report ----------------------------------------------------------------------

namespace {

#pragma pack(push, 1)
// Packed to 4 + 4 + 2 = 10 bytes; with normal alignment the compiler would pad it to 12 and the
// assertion below would fail.
struct LOCATION {
  int32_t x, y;
  int16_t type;
};
#pragma pack(pop)
static_assert(sizeof(LOCATION) == 10);

// Size and byte offsets of the stored device record. They have to agree with the offsets that
// read_device uses for the same fields.
constexpr int kDeviceSize = 352;
constexpr int kDeviceType = 42, kDeviceX = 152, kDeviceY = 156, kDeviceCell = 344;

std::string device_name(int type) { return device_type_name(type); }

}  // namespace

// Appends the devices of one cell to the degree report, grouped by type. It does nothing unless
// the degree stream is open for text and locations were asked for. A cell without devices still
// gets its heading, with a count of 0.
void list_device_locations(int32_t cell) {
  take_run_settings();
  const CheckSettings& cs = check_settings();
  const int stream = cs.degree_stream;
  if (!stream || !runtime::is_text_write_open(stream) || !cs.show_locations) return;
  int32_t devices = device_arrays.DEVICES;
  // The handle may be unset or refer to an array that no longer exists, so the array is then
  // looked up by name.
  if (!devices || !runtime::virtual_array_exists(devices)) devices = runtime::find_virtual_array("DEVICES");
  std::vector<LOCATION> list;
  // With another item size the fixed offsets would not apply, so the list is left empty.
  if (devices && runtime::item_size(devices, "devloc--2") == kDeviceSize) {
    const int32_t n = runtime::number_of_items(devices, "devloc--3");
    std::vector<uint8_t> r(kDeviceSize);
    for (int32_t k = 0; k < n; ++k) {
      runtime::get_item(devices, k, r.data(), "devloc--4");
      int32_t c, x, y;
      int16_t type;
      std::memcpy(&c, r.data() + kDeviceCell, 4);
      // The cell is tested first, so position and type are decoded for matching devices alone.
      if (c != cell) continue;
      std::memcpy(&x, r.data() + kDeviceX, 4);
      std::memcpy(&y, r.data() + kDeviceY, 4);
      std::memcpy(&type, r.data() + kDeviceType, 2);
      list.push_back({x, y, type});
    }
  }
  runtime::write_text_stream(stream, "---Cell %s, %s devices by location:\n", get_cell_name(cell),
                             runtime::format_long_commas(int32_t(list.size())));
  // Type comes first because the loop below takes each run of equal types as one group; within a
  // type the devices go by y and then x. The stable sort keeps devices that are equal in all three
  // in record order.
  std::stable_sort(list.begin(), list.end(), [](const LOCATION& a, const LOCATION& b) {
    if (a.type != b.type) return a.type < b.type;
    if (a.y != b.y) return a.y < b.y;
    return a.x < b.x;
  });
  const double u = input_pass.output_scale;
  int on_line = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    // A change of type opens a new group, and j runs ahead to count it. Types 1, 1, 3 give a
    // heading for 2 devices at k = 0 and one for 1 device at k = 2.
    if (k == 0 || list[k].type != list[k - 1].type) {
      // Ends a partly filled line of the group before, so that the heading starts on a line of its
      // own.
      if (on_line) runtime::write_text_stream(stream, "\n");
      on_line = 0;
      size_t j = k;
      while (j < list.size() && list[j].type == list[k].type) ++j;
      runtime::write_text_stream(stream, "Type %d (%s), %s devices:\n", int(list[k].type),
                                 device_name(list[k].type).c_str(), runtime::format_long_commas(int32_t(j - k)));
    }
    runtime::write_text_stream(stream, "  (%lg, %lg)", list[k].x * u, list[k].y * u);
    // Three points fill a line. Setting on_line back to 0 also keeps the code after the loop from
    // adding an empty line when the last line is full.
    if (++on_line == 3) {
      runtime::write_text_stream(stream, "\n");
      on_line = 0;
    }
  }
  if (on_line) runtime::write_text_stream(stream, "\n");
}

namespace {

// A text right-aligned in a field of the width, as "%*s" writes it.
void put_right(std::string& out, const char* text, size_t width) {
  const size_t n = std::strlen(text);
  // A text as wide as the field or wider is written whole, without a space before it, so
  // neighbouring entries can then touch.
  if (n < width) out.append(width - n, ' ');
  out.append(text, n);
}

}  // namespace

// The pairs are (node, index into locations), one for each pin. The report counts pins per node,
// groups the nodes by that count, first as totals and then by number, and ends with the locations
// of each node's pins. Stream 0 means no report.
void pin_degree_report(int32_t pins, int32_t locations, int stream, const char* title_text) {
  if (!stream) return;
  // The title may be a passing formatted text: kept for the closing line.
  const std::string title_kept(title_text ? title_text : "");
  const char* title = title_kept.c_str();
  runtime::write_text_stream(stream, "%s:", title);
  std::vector<CONNECTED_PAIR> p = read_pairs(pins);
  if (p.empty()) {
    runtime::write_text_stream(stream, " No pin nodes.\n");
    return;
  }
  runtime::write_text_stream(stream, "\n");
  // Brings the pins of a node together, which both the counting below and the location listing at
  // the end need. Within a node the location indices must ascend, and the listing checks this.
  engine::sort_connected_pairs(p);
  // (node, pins) of each node.
  std::vector<CONNECTED_PAIR> counts;
  // One entry per node, counted up over its run: pairs (5,0), (5,2), (9,1) give (5,2) and (9,1).
  for (const CONNECTED_PAIR& x : p) {
    if (counts.empty() || counts.back().first != x.first) counts.push_back({x.first, 0});
    ++counts.back().second;
  }
  runtime::write_text_stream(stream, "Summary:\nThere were %s pins on %s seperate nodes.\n",
                             runtime::format_long_commas(int32_t(p.size())),
                             runtime::format_long_commas(int32_t(counts.size())));
  // By pin count, then node: sorted as (pins, node) pairs and turned back.
  std::vector<CONNECTED_PAIR> by_pins(counts.size());
  // The sort orders by the first member, so the pin count is put there for its duration. (5,2),
  // (9,1) become (2,5), (1,9), are sorted to (1,9), (2,5) and swapped back to (9,1), (5,2).
  for (size_t k = 0; k < counts.size(); ++k) by_pins[k] = {counts[k].second, counts[k].first};
  engine::sort_connected_pairs(by_pins);
  for (CONNECTED_PAIR& x : by_pins) std::swap(x.first, x.second);
  // Nodes with equal pin counts are now adjacent, so each run from k to j makes one summary line.
  for (size_t k = 0; k < by_pins.size();) {
    size_t j = k;
    while (j < by_pins.size() && by_pins[j].second == by_pins[k].second) ++j;
    runtime::write_text_stream(stream, "%s nodes with %s pins\n", runtime::format_long_commas(int32_t(j - k)),
                               runtime::format_long_commas(by_pins[k].second));
    k = j;
  }
  runtime::write_text_stream(stream, "Details:\n");
  // The same runs once more, this time with the node numbers.
  for (size_t k = 0; k < by_pins.size();) {
    size_t j = k;
    while (j < by_pins.size() && by_pins[j].second == by_pins[k].second) ++j;
    runtime::write_text_stream(stream, "%s nodes with %s pins:", runtime::format_long_commas(int32_t(j - k)),
                               runtime::format_long_commas(by_pins[k].second));
    // The nodes, six to a line, written at once.
    std::string line;
    for (size_t i = k; i < j; ++i) {
      if (by_pins[i].second != by_pins[k].second) runtime::abort_run("Internal error nodedegr--5");
      // True for the first node as well, so the list starts on a new line under its heading and
      // breaks again after each sixth node.
      if ((i - k) % 6 == 0) line += "\n      ";
      put_right(line, std::to_string(long(by_pins[i].first)).c_str(), 10);
    }
    line += '\n';
    runtime::write_text_stream_text(stream, line);
    k = j;
  }
  runtime::write_text_stream(stream, "Device locations by node:\n");
  // A count of 0 makes every location index out of range, and the listing then shows the point (0,
  // 0) for each pin.
  const int32_t nloc = runtime::number_of_items_or_zero(locations);
  // The pins of a device share its location: each location is formatted
  // once, when it is first listed.
  constexpr uint32_t kNotShown = UINT32_MAX;
  // For each location, the offset of its text in shown, or kNotShown while it has not been
  // formatted. Offsets are kept and not pointers, because shown may move in memory as it grows.
  std::vector<uint32_t> shown_at(size_t(std::max<int32_t>(nloc, 0)), kNotShown);
  std::string shown;  // the texts, each ended by a zero
  std::string line;
  for (size_t k = 0; k < p.size();) {
    size_t j = k;
    while (j < p.size() && p[j].first == p[k].first) ++j;
    runtime::write_text_stream(stream, "Node %s appears in %s device pins:",
                               runtime::format_text("%ld", long(p[k].first)),
                               runtime::format_long_commas(int32_t(j - k)));
    // The node's pins, four to a line, written at once.
    line.clear();
    for (size_t i = k; i < j; ++i) {
      // Falling location indices within a node would mean the sort above did not order by both
      // members.
      if (i > k && (p[i].second < p[i - 1].second)) runtime::abort_run("Internal error nodedegr--2");
      if ((i - k) % 4 == 0) line += "\n      ";
      if (p[i].second >= 0 && p[i].second < nloc) {
        // The reference stays valid while shown grows, since shown_at itself is not resized.
        uint32_t& at = shown_at[size_t(p[i].second)];
        if (at == kNotShown) {
          int32_t xy[2] = {0, 0};
          runtime::get_item(locations, p[i].second, xy, "nodedegr--3");
          at = uint32_t(shown.size());
          shown += format_point(xy[0], xy[1]);
          // The zero ends this text, so that shown.c_str() plus its offset can be read as a string
          // of its own.
          shown += '\0';
        }
        put_right(line, shown.c_str() + at, 15);
      } else {
        // An index outside the array still fills a column, so the number of entries agrees with
        // the pin count in the heading.
        put_right(line, format_point(0, 0), 15);
      }
    }
    line += '\n';
    runtime::write_text_stream_text(stream, line);
    k = j;
  }
  runtime::write_text_stream(stream, "------------\nEnd %s\n", title);
}

// ---- The node listing -----------------------------------------------------------------------

namespace {

// Asked for anew at each use, because allnodes sets the stream to 0 once it has closed the file. 0
// means that no node file is written.
int node_file() { return check_settings().nodes_stream; }

void put_bytes(int stream, const void* data, size_t n) {
  if (stream) runtime::write_binary(stream, data, int32_t(n));
}

// Writes the value as it lies in memory, so the type of the argument fixes the width in the file.
// This is why callers cast, as in int16_t(135) or double(...): without the cast the fields after
// it would shift.
template <class T>
void put(int stream, const T& value) {
  put_bytes(stream, &value, sizeof value);
}

// Writes a 4-byte count, a 2-byte item size and then the items. An absent array comes out as 0 and
// 0, six bytes, so what follows can still be found.
void put_serial(int stream, int32_t array) {
  const int32_t count = runtime::number_of_items_or_zero(array);
  const int16_t size = int16_t(array ? runtime::item_size(array, "allnodes--1") : 0);
  put(stream, count);
  put(stream, size);
  std::vector<uint8_t> item(size_t(std::max<int>(size, 1)));
  for (int32_t k = 0; k < count; ++k) {
    runtime::get_item(array, k, item.data(), "allnodes--2");
    put_bytes(stream, item.data(), size_t(size));
  }
}

}  // namespace

namespace {

// One node of the listing, from its figures (ANY_INSTANCE, in the order of
// the walk) with their cell stacks.
void list_node(int32_t node, int32_t figures, int32_t stack) {
  const int stream = node_file();
  // With bit 2 of the flags set the figures are listed in the log; without it the node gets a
  // single line there. The node file is written in either case if a stream is open.
  const bool printing = (check_settings().node_file_flags & 2) != 0;
  const int32_t n = runtime::number_of_items(figures, "dispnode--1");
  // This first copy is in the order of the walk, which decides the label: the first text of a
  // labelling kind gives the node its name.
  std::vector<ANY_INSTANCE> items(static_cast<size_t>(n));
  if (n > 0) runtime::get_items(figures, 0, n, items.data(), n, "dispnode--2");
  std::string label = "******Not labeled*****";
  for (const ANY_INSTANCE& a : items) {
    const int kind = a.kind;
    if (kind != kPolygonKind && kind != kBoxKind &&
        (kind == 2 || kind == 4 || kind == 8 || kind == 32 || kind == 64)) {
      label = holder_text(a.figure.text.holder);
      break;
    }
  }
  if (printing)
    print_log("------------------------------------\nNode %s[%ld] consists of:\n", label.c_str(), long(node));
  else
    print_log("Outputing Node%s[%ld]\n", label.c_str(), long(node));
  if (stream) {
    // The name field is always 82 bytes. A longer label is cut to 81 characters, which leaves a
    // zero at the end.
    char name[82] = {};
    std::memcpy(name, label.data(), std::min(label.size(), size_t(81)));
    put(stream, node);
    put_bytes(stream, name, sizeof name);
  }
  // By connection, then kind (texts, polygons, boxes): the runtime's sort,
  // whose order of equal keys is the listing's order within a connection.
  if (n > 1) {
    // The sort reorders the runtime array and not the copy, so the items have to be read again.
    runtime::sort_any_by_connection_and_type(figures);
    runtime::get_items(figures, 0, n, items.data(), n, "dispnode--6");
  }
  const double u = input_pass.output_scale;
  // Stands for no connection yet, so the first figure opens one.
  int32_t last_connection = INT32_MIN;
  for (const ANY_INSTANCE& a : items) {
    // Read through the polygon member for every kind, which relies on polygons, boxes and texts
    // having the header in the same place.
    const int32_t connection = a.figure.polygon.header.connection_number;
    const bool opens = connection != last_connection;
    if (stream) put_bytes(stream, &a, sizeof a);
    if (a.kind == kPolygonKind) {
      const POLYGON_INSTANCE& p = a.figure.polygon;
      if (printing) {
        // Texts sort ahead of polygons and boxes, so a connection that opens with a polygon or box
        // has no text at all.
        if (opens) print_log("    ****Unlabeled\n");
        print_log("    Polygon on layer %s,\n        bounded by x=%lg <=>%lg, y=%lg <=> %lg\n",
                  get_layer_name(p.header.layer), p.left * u, p.right * u, p.bottom * u, p.top * u);
      }
      // After the polygon's record come its chains, each as a point count followed by its points.
      // A reader needs the chain count in the record to know where they end.
      if (stream)
        for (int32_t c = 0; c < p.chain_count; ++c) {
          CHAIN_LIST chain;
          runtime::get_item(driver.CHAIN1, p.first_chain + c, &chain, "dispnode--3");
          put(stream, chain.count);
          for (int32_t k = 0; k < chain.count; ++k) {
            L_POSITION pos;
            runtime::get_item(driver.POS1, chain.first + k, &pos, "dispnode--4");
            put(stream, pos);
          }
        }
    } else if (a.kind == kBoxKind) {
      const BOX_INSTANCE& b = a.figure.box;
      if (printing) {
        if (opens) print_log("    ****Unlabeled\n");
        print_log("    Box on layer %s, x=%lg <=>%lg, y=%lg <=> %lg\n", get_layer_name(b.header.layer), b.left * u,
                  b.right * u, b.bottom * u, b.top * u);
      }
    } else if (a.kind & 0x7f) {
      const TEXT_INSTANCE& t = a.figure.text;
      const std::string text = holder_text(t.holder);
      if (printing) {
        // The separator goes between connections and is left out before the first one.
        if (opens && last_connection != INT32_MIN) print_log("--------\n");
        const int k = a.kind;
        // The node already has its name from a text of these kinds, so a second one that reads
        // differently means two names on one node.
        if ((k == 2 || k == 4 || k == 8 || k == 32 || k == 64) && text != label)
          print_log("***************SHORT***********************\n");
        print_log("    %s at (%lg, %lg) on layer %s\n", text.c_str(), t.x * u, t.y * u, get_layer_name(t.header.layer));
      }
    } else {
      runtime::abort_run("Internal error dispnode--23, type=%d", int(a.kind));
    }
    last_connection = connection;
    // The stack holds the cells on the way down to the figure. An entry with isub above 0 is a
    // placement inside the cell before it; others are shown as a plain cell.
    for (int16_t s = 0; s < a.stack_count; ++s) {
      IN_STACK e;
      runtime::get_item(stack, a.first_stack + s, &e, "dispnode--5");
      if (e.isub > 0) {
        if (printing) print_log("    Subcell %s[%ld]\n", get_cell_name(e.cell), long(e.isub));
        if (stream) {
          SUBCELL_INSTANCE placed{};
          IN_STACK up;
          // The placement belongs to the parent, so the entry before this one gives the cell whose
          // subcells are searched. isub counts from 1: with subcells.first = 40 and isub = 3, item
          // 42 is read. The first entry of a stack must not have an isub above 0, as there is no
          // parent entry before it.
          runtime::get_item(stack, a.first_stack + s - 1, &up, "dispnode--7");
          const CELL_RECORDS holder = get_cell_record(up.cell, "dispnode--8");
          runtime::get_item(input_pass.SUB0, holder.subcells.first + e.isub - 1, &placed, "dispnode--9");
          put(stream, placed);
        }
      } else if (printing) {
        print_log("       Cell %s\n", get_cell_name(e.cell));
      }
    }
  }
  if (stream) {
    // No figure count is written for a node, so a record of zeros marks the end of its figures.
    const ANY_INSTANCE zero{};
    put_bytes(stream, &zero, sizeof zero);
  }
}

}  // namespace

// Lists a single node by walking the hierarchy for it alone. list_node reorders the figures it is
// given, so they are collected into an array made for this call, which is released afterwards
// together with the stacks.
void dispnode(int32_t cell, int32_t node) {
  const int32_t figures = runtime::create_virtual_array("NODE_FIGURES", int(sizeof(ANY_INSTANCE)));
  const int32_t stack = runtime::create_virtual_array("NODE_STACK", int(sizeof(IN_STACK)));
  collect_node_figures(cell, node, figures, stack);
  list_node(node, figures, stack);
  runtime::release_virtual_array(figures, "dispnode--10");
  runtime::release_virtual_array(stack, "dispnode--11");
}

// Lists each node of the top cell. The file starts with the layers, cells, text holders, node
// count, cell number and scales, and the nodes follow in the order of the collected numbers. The
// stream is closed at the end, so a later listing needs it opened again.
void allnodes() {
  take_run_settings();
  const int32_t main_cell = driver.top_cell;
  const int32_t numbers = collect_node_numbers(main_cell);
  const int32_t n = runtime::number_of_items(numbers, "allnodes--3");
  print_log("Cell %s has %ld seperate nodes.\n", get_cell_name(main_cell), long(n));
  const int stream = node_file();
  if (stream) {
    // Same form as put_serial writes: count, item size, items.
    put(stream, int32_t(loaded_rules.layers.size()));
    put(stream, int16_t(135));
    for (const formats::rulefile::LayerId& l : loaded_rules.layers) put(stream, l);
    put_serial(stream, input_pass.CELLS);
    put_serial(stream, runtime::find_virtual_array("TEXT_HOLDERS"));
    put(stream, n);
    put(stream, main_cell);
    put(stream, double(input_pass.ticks_per_unit));
    put(stream, input_pass.output_scale);
  }
  // One walk gathers the figures of every node; each node is then listed
  // from its own figures in the order of the walk, as if gathered alone.
  const int32_t all = runtime::create_virtual_array("ALL_NODE_FIGURES", int(sizeof(ANY_INSTANCE)));
  const int32_t stack = runtime::create_virtual_array("NODE_STACK", int(sizeof(IN_STACK)));
  const int32_t found = collect_all_node_figures(main_cell, all, stack);
  std::vector<std::pair<int32_t, int32_t>> by_node;  // (node, index in the walk)
  by_node.reserve(size_t(std::max(found, 0)));
  {
    constexpr int32_t kRun = 256;
    std::vector<ANY_INSTANCE> run(kRun);
    for (int32_t at = 0; at < found; at += kRun) {
      const int32_t m = std::min(kRun, found - at);
      runtime::get_items(all, at, m, run.data(), kRun, "allnodes--6");
      for (int32_t i = 0; i < m; ++i) {
        const int32_t node = run[size_t(i)].figure.polygon.header.node_number;
        // at + i is the figure's place in the whole array, since i counts within the current run
        // alone.
        by_node.emplace_back(node, at + i);
      }
    }
  }
  // Pairs compare by node and then by index, so the figures of a node stay in the order of the
  // walk. The indices are all different, so a stable sort is not needed.
  std::sort(by_node.begin(), by_node.end());
  const int32_t figures = runtime::create_virtual_array("NODE_FIGURES", int(sizeof(ANY_INSTANCE)));
  // Moves forward only, over all nodes together, so by_node is passed once. This needs the
  // collected node numbers in ascending order: the entries of a smaller number would already have
  // been skipped.
  size_t next = 0;
  ANY_INSTANCE item;
  for (int32_t k = 0; k < n; ++k) {
    int32_t node;
    runtime::get_item(numbers, k, &node, "allnodes--4");
    while (next < by_node.size() && by_node[next].first < node) ++next;
    // One array serves all nodes in turn and is emptied before each. The stack array is kept
    // whole, since the figures refer to it by index.
    if (runtime::number_of_items(figures, "allnodes--7") > 0) runtime::cut_back_virtual_array(figures, 0, "allnodes--8");
    for (; next < by_node.size() && by_node[next].first == node; ++next) {
      runtime::get_item(all, by_node[next].second, &item, "allnodes--9");
      runtime::add_item(figures, &item, "allnodes--10");
    }
    // Called for a node without figures too, which then appears with its heading and, in the file,
    // its end record.
    list_node(node, figures, stack);
  }
  runtime::release_virtual_array(figures, "allnodes--11");
  runtime::release_virtual_array(stack, "allnodes--12");
  runtime::release_virtual_array(all, "allnodes--13");
  runtime::release_virtual_array(numbers, "allnodes--5");
  if (stream) {
    runtime::close_binary(stream);
    // Makes node_file return 0 from here on, so nothing is written to the closed stream.
    check_settings().nodes_stream = 0;
  }
}

}  // namespace extractor
