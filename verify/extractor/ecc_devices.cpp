// The device checks: ID polygons that made more than one device, the
// device-cell instances of the main cell with their pin nodes, connections
// from outside to the inside of a device cell, and the renumbering of the
// device records whenever the connectivity core renumbers.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/rulefile.h"
#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/figlookup.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/outlines.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/transl.h"
#include "verify/engine/geometry/connect.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/outcounts.h"
#include "verify/extractor/ecc_internal.h"
#include "verify/extractor/zarnrun.h"
#include "verify/runtime/runtime.h"

namespace extractor {

using namespace engine;
using runtime::print_log;
using runtime::print_log_and_console;

namespace {

// Fields of the device record (352 bytes) and the device part (26 bytes).
namespace dev {
// Byte offsets into a packed record. Many of them are odd, so values are fetched with field() and
// not through a cast pointer. kSize is also the item size that named_array demands.
constexpr int kSize = 352;
constexpr int kInstance = 34;    // i32
constexpr int kType = 42;        // i16
constexpr int kLayer = 67;       // i16: rule layer of the ID polygon
constexpr int kFigure = 69;      // i32
constexpr int kConnection = 73;  // i32
constexpr int kNode = 77;        // i32
constexpr int kStamp = 81;       // i32
constexpr int kBox = 121;        // 4 x i32: left, right, top, bottom
constexpr int kFirstPart = 49;   // i32: first index in "DEVICE PARTS"
constexpr int kOperation = 336;  // i32
constexpr int kPass = 340;       // i16
constexpr int kCell = 344;       // i32
}  // namespace dev
namespace part {
constexpr int kSize = 26;
// The three numbers at the head of a part, which change_part_numbers rewrites together with their
// counterparts in the device record.
constexpr int kNode = 0, kConnection = 4, kStamp = 8;
}  // namespace part

// Copies the bytes out, because the offsets do not respect the alignment of T.
template <class T>
T field(const uint8_t* record, int offset) {
  T v;
  std::memcpy(&v, record + offset, sizeof v);
  return v;
}

// The extractor's arrays: the handles main keeps, or, before main made them
// (tests), the arrays of those names; 0 while they do not exist.
int32_t named_array(int32_t handle, const char* name, int size) {
  int32_t a = handle;
  if (a == 0 || !runtime::virtual_array_exists(a)) a = runtime::find_virtual_array(name);
  // An array whose items have another size counts as absent, so the fixed offsets are not applied
  // to records of a different layout.
  if (a == 0 || runtime::item_size(a, "devarr--1") != size) return 0;
  return a;
}

// State kept between calls: the pins and definition of the device cell loaded last, the cell whose
// warning banner was printed last, and the place where renumbering starts. A cell number of -1
// means none yet.
struct DeviceCellState {
  int32_t loaded_cell = -1;
  std::vector<int32_t> pin_nodes;
  formats::rulefile::SubcktRecord definition{};
  int16_t banner = 0;
  int32_t banner_cell = -1;
  // The current cell's devices for renumbering: from this index on.
  int32_t renumber_cell = -1;
  int32_t renumber_first = 0;
};
DeviceCellState dcs;

formats::rulefile::SubcktRecord definition_of(const CELL_RECORDS& cell) {
  formats::rulefile::SubcktRecord d{};
  // Device cell numbers count from 1, so number 3 reads item 2. Number 0, or one beyond the table,
  // gives an all-zero definition.
  const int32_t index = cell.device_cell_number - 1;
  if (rule_load.SUBCKTS && index >= 0 && index < runtime::number_of_items(rule_load.SUBCKTS, "readpasd--1"))
    runtime::get_item(rule_load.SUBCKTS, index, &d, "readpasd--2");
  return d;
}

// Fills dcs.pin_nodes and dcs.definition for one device cell. Both belong to the cell loaded last,
// so a user must call this before reading them; repeated calls for the same cell cost nothing.
void load_pins(const CELL_RECORDS& cell) {
  if (dcs.loaded_cell == cell.cell_number) return;
  dcs.loaded_cell = cell.cell_number;
  dcs.pin_nodes.clear();
  const int32_t pins = named_array(device_arrays.CELL_PINS, "CELL PINS", 14);
  for (int32_t k = 0; pins && k < cell.pin_nodes.count; ++k) {
    uint8_t pin[14];
    runtime::get_item(pins, cell.pin_nodes.first + k, pin, "readpasd--3");
    // The pin's node number, in the device cell's own numbering, lies at byte 6 of the 14-byte pin
    // record.
    dcs.pin_nodes.push_back(field<int32_t>(pin, 6));
  }
  dcs.definition = definition_of(cell);
  // The run goes on with an empty list, and then any connection that reaches a node of this cell
  // is treated as a non-pin connection.
  if (dcs.pin_nodes.empty()) {
    int16_t banner = 0;
    runtime::print_warning_banner(&banner);
    print_log_and_console("Device cell %s has no pin nodes.\n", get_cell_name(cell.cell_number));
  }
}

// The node of a device cell itself: that of its first box on the marker layer.
int32_t device_cell_node(int32_t cell_number) {
  CELL_RECORDS cell = get_cell_record(cell_number, "readpasd--4");
  // A nonzero value is the answer of an earlier search, kept in the cell record.
  if (cell.extractor_729 != 0) return cell.extractor_729;
  const int16_t marker = loaded_rules.parameters.device_mask_layer;
  for (int32_t k = 0; driver.BOX1 && k < cell.box_items.count[1]; ++k) {
    BOX_INSTANCE b;
    runtime::get_item(driver.BOX1, cell.box_items.first[1] + k, &b, "readpasd--5");
    if (b.header.layer == marker) {
      cell.extractor_729 = b.header.node_number;
      // Writes the node back to the stored cell record, as the local copy is lost on return; later
      // calls then skip the scan of the boxes.
      set_cell_record(cell, "readpasd--6");
      return cell.extractor_729;
    }
  }
  // Reached when the cell has no box on the marker layer: without one the instance has no node to
  // stand for it, so the run ends.
  runtime::abort_run("Internal error readpasd--4, cell %s", get_cell_name(cell_number));
}

#pragma pack(push, 1)
// Item layout of "SUBCIR INST". It must stay packed: 3 x 4 + 1 + 4 x 4 = 29 bytes, the size
// record_instance asks for when it looks up the array.
struct SUBCIR_INST {
  int32_t definition;
  int32_t node;
  int32_t cell;
  uint8_t flag;
  int32_t first_pin;
  int32_t pin_count;
  int32_t x, y;
};
#pragma pack(pop)
static_assert(sizeof(SUBCIR_INST) == 29);

// Appends one instance and its pin nodes. The cell must already be on the stack, since its local
// numbers are translated through the stack.
void record_instance(const CELL_RECORDS& cell, const subcell_stack& stack, const translation& placement) {
  const int32_t instances = named_array(device_arrays.SUBCIR_INST, "SUBCIR INST", 29);
  const int32_t pins = named_array(device_arrays.SUBC_INST_PINS, "SUBC INST PINS", 4);
  if (!instances || !pins) return;
  load_pins(cell);
  SUBCIR_INST r{};
  r.definition = cell.device_cell_number;
  r.node = translate_number(device_cell_node(cell.cell_number), 1, stack);
  r.cell = cell.cell_number;
  r.flag = dcs.definition.pattern;
  // Taken before the pins are added, so the instance owns the items from first_pin on. With 10
  // items present and 3 pins, first_pin is 10 and the pins become items 10 to 12.
  r.first_pin = runtime::number_of_items(pins, "readpasd--7");
  r.pin_count = int32_t(dcs.pin_nodes.size());
  r.x = placement.x, r.y = placement.y;
  for (int32_t node : dcs.pin_nodes) {
    // Node 0 is passed on as 0 and still takes a place, which keeps pin_count and the order of the
    // pins true to the cell's pin list.
    const int32_t translated = node != 0 ? translate_number(node, 1, stack) : 0;
    runtime::add_item(pins, &translated, "readpasd--8");
  }
  runtime::add_item(instances, &r, "readpasd--9");
}

void report_illegal(const CELL_RECORDS& c, const SUBCELL_INSTANCE& s, const CELL_RECORDS& d, int32_t p, int32_t n) {
  ++ecc_counters().illegal_cell_connections;
  // The banner is renewed when the device cell changes, so consecutive reports about one device
  // cell share a banner.
  if (dcs.banner_cell != d.cell_number) {
    dcs.banner = 0;
    dcs.banner_cell = d.cell_number;
    runtime::print_warning_banner(&dcs.banner);
  }
  const bool main = c.cell_number == driver.top_cell;
  const int layer = loaded_rules.parameters.path_layer;
  // Errors in a cell other than the top cell go to that cell's own command file. The selection is
  // undone by pop_cmd_output at the end, and the two must stay paired.
  if (!main) select_error_file(c.cell_number, layer, 0);
  const double u = input_pass.output_scale;
  const std::string c_name = get_cell_name(c.cell_number), d_name = get_cell_name(d.cell_number);
  runtime::print_wrapped_text(1, runtime::run.log_stream,
                              "Node %d in cell %s is connected to non-pin node %d in an instance of device cell %s at:",
                              int(n), c_name.c_str(), int(p - s.number_base), d_name.c_str());
  // The box is stored as left, right, top, bottom, so the lower left corner is elements 0 and 3
  // and the upper right corner elements 1 and 2.
  print_log_and_console("     Lower left=(%lg, %lg), Upper right=(%lg, %lg)\n", s.box[0] * u, s.box[3] * u, s.box[1] * u,
                        s.box[2] * u);
  runtime::print_wrapped_text(
      1, runtime::run.log_stream,
      "Node %d and the instance of cell %s will be outlined on TAVO layer %d, in cell %s coordinates, by command file %s",
      int(n), d_name.c_str(), layer, c_name.c_str(), get_cmd_output_name());
  outline_node(c.cell_number, n, layer, 1, 0, "Illegal connection to cell device, node %d.", int(n));
  // The device cell's own node, moved into the numbering of c: node 5 in an instance with number
  // base 200 becomes 205.
  const int32_t own = device_cell_node(d.cell_number) + s.number_base;
  outline_node(c.cell_number, own, layer, 1, 0, "Illegally  connected cell device, pseudo-node %d.", int(own));
  if (!main) pop_cmd_output();
}

// The connections from the cell into its device-cell instances.
void check_device_cell_connections(const CELL_RECORDS& cell) {
  std::vector<CONNECTED_PAIR> pairs;
  // conn_maps[2] is the first item of the cell's connections in NODE_CONN and conn_maps[3] their
  // count.
  if (driver.NODE_CONN && cell.conn_maps[3] > 0) {
    pairs.resize(size_t(cell.conn_maps[3]));
    runtime::get_items(driver.NODE_CONN, cell.conn_maps[2], cell.conn_maps[3], pairs.data(), cell.conn_maps[3],
                       "readpasd--10");
  }
  // Ordering by the first number lets the loop below pass through the pairs once for all instances
  // of one cell.
  std::sort(pairs.begin(), pairs.end(), [](const CONNECTED_PAIR& a, const CONNECTED_PAIR& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  const int32_t list = list_all_subcells(cell, 0, translation{0, 0, 0}, 0, 0);
  const int32_t n = runtime::number_of_items(list, "readpasd--11");
  std::vector<SUBCELL_INSTANCE> subs(static_cast<size_t>(n));
  if (n > 0) runtime::get_items(list, 0, n, subs.data(), n, "readpasd--12");
  // The list was made for this call and is released as soon as its items have been copied.
  runtime::release_virtual_array(list, "readpasd--13");
  // Instances of one cell come together in order of rising number base, so the definition and pins
  // are loaded once per cell and the pair index need not move back between them.
  std::sort(subs.begin(), subs.end(), [](const SUBCELL_INSTANCE& a, const SUBCELL_INSTANCE& b) {
    return a.cell != b.cell ? a.cell < b.cell : a.number_base < b.number_base;
  });
  int32_t previous_cell = -1;
  bool checking = false;
  size_t scan = 0;
  CELL_RECORDS d{};
  for (const SUBCELL_INSTANCE& s : subs) {
    if (s.cell != previous_cell) {
      previous_cell = s.cell;
      d = get_cell_record(s.cell, "readpasd--14");
      // A definition with nonpins set switches the check off for all instances of that cell.
      checking = d.device_cell_number != 0 && !definition_of(d).nonpins;
      if (checking) load_pins(d);
      // The next cell's number bases start low again, so the pairs have to be scanned from the
      // beginning.
      scan = 0;
    }
    if (!checking) continue;
    for (; scan < pairs.size(); ++scan) {
      // Turns the connection into the instance's own numbering. With base 100 and node range 1 to
      // 20, pair 107 is local node 7 and is checked, while 130 is local node 30 and lies beyond
      // the instance.
      const int32_t local = pairs[scan].first - s.number_base;
      // Leaves scan on this pair, because it may belong to the next instance. Pairs below the
      // range are passed for good, as later instances of the same cell have bases at least as
      // high.
      if (local > d.node_range[1]) break;
      if (local < d.node_range[0]) continue;
      // Connections to pins are the permitted way into a device cell.
      if (std::find(dcs.pin_nodes.begin(), dcs.pin_nodes.end(), local) != dcs.pin_nodes.end()) continue;
      report_illegal(cell, s, d, pairs[scan].first, pairs[scan].second);
    }
  }
}

bool is_or_holds_device_cell(const CELL_RECORDS& c) { return c.device_cell_number != 0 || c.extractor_733[0] != 0; }

// Goes depth first through the subcells that are or hold device cells. The stack mirrors the path
// from the start cell, so every return must pop what this call pushed.
void walk_device_cells(const CELL_RECORDS& cell, const CELL_RECORDS& start, subcell_stack& stack,
                       const translation& placement, int32_t base, int32_t isub) {
  push_cell(stack, cell, base, isub, "readpasd--20");
  if (cell.device_cell_number != 0 && stack.depth > 0) {
    // Instances are recorded when the walk starts at the top cell, where the translated numbers
    // and placement refer to the whole layout. A device cell is a leaf here: its contents are not
    // entered.
    if (start.cell_number == driver.top_cell) record_instance(cell, stack, placement);
    pop_cell(stack, cell, "readpasd--21");
    return;
  }
  // Connections are checked for the start cell alone; cells further down are passed through to
  // reach their device cells.
  if (cell.cell_number == start.cell_number) check_device_cell_connections(cell);
  for (int32_t k = 0; k < cell.subcells.count; ++k) {
    SUBCELL_INSTANCE s;
    runtime::get_item(input_pass.SUB0, cell.subcells.first + k, &s, "readpasd--22");
    const CELL_RECORDS child = get_cell_record(s.cell, "readpasd--23");
    if (!is_or_holds_device_cell(child)) continue;
    translation placed;
    // The child's placement is combined with the one so far, so that record_instance gets a
    // position in start cell coordinates.
    compose_transforms(&placed, placement, translation{s.x, s.y, s.orientation});
    // Number bases add up along the path: a child at base 50 inside a cell at base 200 gets 250.
    // The instance index is passed counting from 1.
    walk_device_cells(child, start, stack, placed, base + s.number_base, k + 1);
  }
  pop_cell(stack, cell, "readpasd--24");
}

}  // namespace

// Finds devices that share a cell and an ID connection by sorting keys, so that duplicates become
// neighbours. Groups are listed in the log and counted; a pair of one type ends the run after the
// whole list is out.
void checkdev() {
  take_run_settings();
  const CheckSettings& cs = check_settings();
  // Returning here leaves the duplicate count as it was, since it is cleared further down.
  if (!cs.duplicate_ids) return;
  int timer = 0;
  runtime::make_timer_from_top("Duplicate id checks.", &timer, 0, 1, 0);
  print_log_and_console("\nStart device checks.\n");
  EccCounters& counters = ecc_counters();
  counters.duplicate_devices = 0;
  const int32_t devices = named_array(device_arrays.DEVICES, "DEVICES", dev::kSize);
  // A missing array counts as no devices, and the check then ends normally.
  const int32_t n = devices ? runtime::number_of_items(devices, "checkdev--1") : 0;
  // The sort keys of the devices: cell, ID connection, type, ID figure.
  // Connection numbers are a cell's own, so a group never spans cells.
  struct Key {
    int32_t cell, connection, type, figure, index;
  };
  std::vector<Key> keys;
  keys.reserve(size_t(std::max(n, 0)));
  std::vector<uint8_t> record(dev::kSize);
  for (int32_t k = 0; k < n; ++k) {
    runtime::get_item(devices, k, record.data(), "checkdev--2");
    keys.push_back({field<int32_t>(record.data(), dev::kCell), field<int32_t>(record.data(), dev::kConnection),
                    field<int16_t>(record.data(), dev::kType),
                    field<int32_t>(record.data(), dev::kFigure), k});
  }
  auto by_numbers = [](const Key& a, const Key& b) {
    if (a.cell != b.cell) return a.cell < b.cell;
    if (a.connection != b.connection) return a.connection < b.connection;
    if (a.type != b.type) return a.type < b.type;
    return a.figure < b.figure;
  };
  std::sort(keys.begin(), keys.end(), by_numbers);
  // Devices of equal keys (one ID polygon making two devices of one type) are
  // listed in the order the runtime's sort gives them: then the records are
  // sorted by it (in each cell, as cells never share a group) and read from
  // the sorted copy.
  int32_t source = devices, sorted_copy = 0;
  bool ties = false;
  // In a sorted list a neighbour that is not less must be equal, so comparing adjacent keys finds
  // any tie.
  for (size_t k = 1; k < keys.size() && !ties; ++k) ties = !by_numbers(keys[k - 1], keys[k]);
  if (ties) {
    // The sort works on a copy, so DEVICES keeps its order; change_part_numbers relies on the
    // current cell's devices being the last ones there.
    sorted_copy = runtime::create_virtual_array("DEVICES SORTED", dev::kSize);
    for (int32_t k = 0; k < n; ++k) {
      runtime::get_item(devices, k, record.data(), "checkdev--4");
      runtime::add_item(sorted_copy, record.data(), "checkdev--5");
    }
    runtime::sort_devices_by_numbers(sorted_copy);
    for (int32_t k = 0; k < n; ++k) {
      runtime::get_item(sorted_copy, k, record.data(), "checkdev--6");
      // The keys are read afresh, and index now refers to the sorted copy. For that reason source
      // is switched to the copy below.
      keys[size_t(k)] = {field<int32_t>(record.data(), dev::kCell), field<int32_t>(record.data(), dev::kConnection),
                         field<int16_t>(record.data(), dev::kType), field<int32_t>(record.data(), dev::kFigure), k};
    }
    // Brings the cells together while keeping the runtime's order inside each cell; an unstable
    // sort could lose that order.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.cell < b.cell; });
    source = sorted_copy;
  }
  bool fatal = false;
  int16_t banner = 0;
  int32_t in_group = 0;
  const int layer = loaded_rules.parameters.error_layer;
  const double u = input_pass.output_scale;
  // Prints one device of a group. With first set it also prints the banner, names the polygon and
  // outlines it, using the box of the group's first device.
  auto report = [&](const Key& key, bool first) {
    runtime::get_item(source, key.index, record.data(), "checkdev--3");
    const uint8_t* r = record.data();
    if (first) {
      runtime::print_error_banner(&banner);
      // The box is stored left, right, top, bottom, but outline_rectangle is given bottom before
      // top.
      const int32_t l = field<int32_t>(r, dev::kBox), rt = field<int32_t>(r, dev::kBox + 4);
      const int32_t t = field<int32_t>(r, dev::kBox + 8), b = field<int32_t>(r, dev::kBox + 12);
      runtime::print_wrapped_text(1, runtime::run.log_stream,
                                  "     A device ID polygon on layer %s, node %d, has generated more than one device.",
                                  get_layer_name(field<int16_t>(r, dev::kLayer)), int(field<int32_t>(r, dev::kNode)));
      runtime::print_wrapped_text(1, runtime::run.log_stream,
                                  "     The ID polygon bounds will be outlined on layer %d in file %s.", layer,
                                  get_cmd_output_name());
      outline_rectangle(l, rt, b, t, int16_t(layer), "Duplicate device");
      runtime::print_console("See your log file for more details.\n");
      print_log("The polygon is bounded by lower left=(%lg, %lg), upper right = (%lg, %lg)\n", l * u, b * u, rt * u,
                t * u);
      print_log("The devices are:\n");
    }
    print_log("    Device type %d, instance %d\n", int(field<int16_t>(r, dev::kType)),
              int(field<int32_t>(r, dev::kInstance)));
    print_log("    Generated by rule %d, pass %d\n", int(field<int32_t>(r, dev::kOperation)),
              int(field<int16_t>(r, dev::kPass)));
  };
  for (size_t k = 0; k < keys.size(); ++k) {
    if (k > 0 && keys[k].cell == keys[k - 1].cell && keys[k].connection == keys[k - 1].connection) {
      // Counts the devices beyond the first of a group, so three devices on one connection add 2.
      ++counters.duplicate_devices;
      // The abort waits until all groups have been listed, so the log shows every duplicate and
      // not just the first fatal one.
      if (keys[k].type == keys[k - 1].type) fatal = true;
      // A group is recognised at its second device, so the first is reported late, with the
      // heading. For devices A, B and C, B brings out A and B, and C then adds itself.
      if (++in_group == 1) report(keys[k - 1], true);
      report(keys[k], false);
    } else {
      in_group = 0;
      // Clearing the banner gives the next group a banner of its own.
      banner = 0;
    }
  }
  // Released before the abort below, which would otherwise skip it.
  if (sorted_copy) runtime::release_virtual_array(sorted_copy, "checkdev--7");
  if (fatal) runtime::abort_run("Duplicate device instances.");
  print_log_and_console("Device checks done.\n");
  if (timer > 0) runtime::stop_timer(timer);
}

// The count of the last checkdev run that had the duplicate check switched on.
int32_t get_duplicate_device_count() { return ecc_counters().duplicate_devices; }

// Entry point for one cell. Cells that are device cells themselves, or that hold none, have
// nothing to walk.
void readpasd(CELL_RECORDS cell) {
  if (cell.device_cell_number != 0 || cell.extractor_733[0] == 0) return;
  const RunNumberMaps maps;
  subcell_stack stack;
  walk_device_cells(cell, cell, stack, translation{0, 0, 0}, 0, 0);
}

// Applies the connectivity core's new numbers to the device and part records of the current cell.
// Kind 0 rewrites nodes in place, kind 1 rewrites connections in place, and kind 2 looks up the
// connection but writes the result to the stamp, leaving the connection as it was.
void change_part_numbers(int32_t transforms, int kind) {
  if (!transforms || runtime::number_of_items_or_zero(transforms) == 0) return;
  struct Fields {
    int read, write;
  };
  Fields parts_fields{}, device_fields{};
  switch (kind) {
    case 0: parts_fields = {part::kNode, part::kNode}, device_fields = {dev::kNode, dev::kNode}; break;
    case 1:
      parts_fields = {part::kConnection, part::kConnection}, device_fields = {dev::kConnection, dev::kConnection};
      break;
    case 2: parts_fields = {part::kConnection, part::kStamp}, device_fields = {dev::kConnection, dev::kStamp}; break;
    // An unknown kind ends the run before any record has been changed.
    default: runtime::abort_run("Internal error chanpart--3");
  }
  // Numbers are the current cell's: only its devices, the last ones made,
  // and their parts take them; a finished cell's devices keep theirs.
  const int32_t devices = named_array(device_arrays.DEVICES, "DEVICES", dev::kSize);
  const int32_t parts = named_array(device_arrays.DEVICE_PARTS, "DEVICE PARTS", part::kSize);
  const int32_t n_devices = devices ? runtime::number_of_items(devices, "chanpart--1") : 0;
  const int32_t n_parts = parts ? runtime::number_of_items(parts, "chanpart--2") : 0;
  // After a change of cell, or when the array has become shorter than the remembered index, the
  // search starts again from the end of the array.
  if (dcs.renumber_cell != driver.current_cell || dcs.renumber_first > n_devices) {
    dcs.renumber_cell = driver.current_cell;
    dcs.renumber_first = n_devices;
  }
  uint8_t record[dev::kSize];
  // Steps back over the devices of the current cell. With 12 devices of which the last 3 are
  // current, the index goes from 12 to 9 and stops at item 8. Later calls for the same cell start
  // at 9, read one record and stop; devices added meanwhile lie behind the index and are included.
  while (dcs.renumber_first > 0) {
    runtime::get_item(devices, dcs.renumber_first - 1, record, "chanpart--3");
    if (field<int32_t>(record, dev::kCell) != driver.current_cell) break;
    --dcs.renumber_first;
  }
  // When the cell has no devices this stays at the end, so no parts are renumbered.
  int32_t first_part = n_parts;
  if (dcs.renumber_first < n_devices) {
    runtime::get_item(devices, dcs.renumber_first, record, "chanpart--4");
    // Parts from the first current device's first part to the end are taken as the cell's. The
    // clamp keeps the count computed below from going negative.
    first_part = std::clamp(field<int32_t>(record, dev::kFirstPart), 0, n_parts);
  }
  auto renumber = [&](int32_t array, int32_t first, int32_t count, Fields f) {
    if (!array || count <= 0) return;
    RenumberRequest r;
    r.figures = array;
    r.first = first;
    r.count = count;
    // Read and write offsets are separate so that kind 2 can look up one field and store into
    // another.
    r.source_offset = f.read;
    r.target_offset = f.write;
    r.transforms = transforms;
    renumber_connections(r);
  };
  renumber(parts, first_part, n_parts - first_part, parts_fields);
  renumber(devices, dcs.renumber_first, n_devices - dcs.renumber_first, device_fields);
}

// Forgets the loaded pins, banner and renumbering index. Otherwise load_pins would keep the old
// pins for a cell whose number matches the one loaded last.
void reset_device_checks() { dcs = DeviceCellState{}; }

}  // namespace extractor
