// The extracted netlist writer: the device table when the file opens, one
// circuit per top cell and per subcircuit cell as the cells finish, and the
// circuit table with the final header at the end.  Every byte goes through
// the netlist codec (formats/extfile), which the comparer reads with.
//
// The file is written under a temporary name beside the netlist and renamed
// over it only when the circuit table and the final header are written: a run
// that stops leaves the earlier netlist, never half of a new one.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/extfile.h"
#include "formats/rulefile.h"
#include "platform/files.h"
#include "verify/engine/framework/cell_driver.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/nodenames.h"
#include "verify/extractor/checks.h"
#include "verify/extractor/netrecords.h"
#include "verify/extractor/zarnlocal.h"
#include "verify/extractor/zarnrun.h"
#include "verify/runtime/runtime.h"

namespace extractor {

namespace ext = formats::extfile;
namespace rf = formats::rulefile;
using runtime::print_log;
using runtime::print_log_and_console;

namespace {

// State shared by the functions here, held in the one object that nw() returns. The calls run in
// this order: netout opens the file, each cell then goes through start_cell_circuit and
// close_cell_circuit, or through skip_cell_circuit, and close_netlist ends the file. The
// per-circuit fields are reset by begin_circuit; the names, the found counts and the warning flags
// last until reset_netlist_writer.
struct NetlistWriter {
  platform::AtomicFile file;
  std::unique_ptr<ext::Writer> writer;
  std::string name;
  bool open = false;
  std::vector<ext::DeviceEntry> devices;   // entry k: device type k
  std::vector<std::string> type_names;     // per type number
  // Sized by netout from the largest kDEVICE2 operation number, and grown by count_found_device
  // when a higher number turns up.
  std::vector<int32_t> found;              // per operation number of the device actions
  int32_t largest_device_operation = 0;
  // The circuit under work.
  int32_t current_cell = -1;
  // Set by start_cell_circuit when the cell is a circuit, before anything of it is written, and
  // cleared by end_circuit. close_cell_circuit aborts when it is not set for a circuit.
  bool in_circuit = false;
  // Length of DEVICES when the cell was started. Devices added later have this index or a higher
  // one, so the writing loop need not read those of earlier cells.
  int32_t first_device = 0;
  ext::CircuitEntry entry;
  std::vector<int32_t> n_devices;          // per type
  std::vector<int32_t> n_subcells;         // per cell
  std::vector<int32_t> dev_nodes;          // nodes on device pins
  // "Device stamp list" (node, location index) per pin and "Device
  // locations" (x, y) per device, for the pin degree report.
  int32_t stamp_list = 0, locations = 0;
  // Node base of the last subcircuit instance written. Within a circuit these bases may repeat but
  // must not fall.
  int32_t last_node_base = 0;
  int16_t multi_stamp_banner = 0;
  // Not reset between circuits, so the console message appears once while the log still gets a
  // line for each such pin.
  bool multi_stamp_told = false;
  int16_t missing_pin_banner = 0;
  bool missing_pin_told = false;
  int32_t top_circuit = 0;
  int32_t records = 0;  // of the circuit being written, BEGIN included
  // Records reused from device to device, so that writing a circuit does not
  // allocate per record once they have grown.
  ext::Record device_record, text_record;
  std::vector<int32_t> pins;
};

// A record emptied for reuse: its texts and lists keep their storage.
ext::Record& fresh(ext::Record& r) {
  // The buffers are moved out before the record is assigned its defaults and put back after, since
  // a plain assignment of an empty record could lose the storage. The reference returned is to the
  // caller's shared record, so the next call on that record wipes what it holds.
  std::string text = std::move(r.text);
  std::vector<int32_t> nodes = std::move(r.nodes);
  std::vector<std::pair<int32_t, int32_t>> connections = std::move(r.connections);
  text.clear();
  nodes.clear();
  connections.clear();
  r = ext::Record{};
  r.text = std::move(text);
  r.nodes = std::move(nodes);
  r.connections = std::move(connections);
  return r;
}

// Created on first use and alive until the program ends; reset_netlist_writer assigns a new state
// to it instead of replacing the object.
NetlistWriter& nw() {
  static NetlistWriter w;
  return w;
}

bool logging() { return extractor_options.netlist_log_level > 0; }

double user(int64_t v) { return double(v) * engine::input_pass.output_scale; }

// For name fields of fixed width: strnlen stops at n, so a name that fills its field without a
// closing zero is still read within bounds.
std::string fixed_text(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

// A name the netlist cannot hold whole is refused, never cut.
void check_name(const std::string& name, size_t max, const char* what) {
  if (name.size() > max)
    runtime::abort_run("The %s name %s is longer than the %d characters the netlist can hold.", what, name.c_str(),
                       int(max));
}

void write_record(const ext::Record& r) {
  NetlistWriter& w = nw();
  // Counted before the write. begin_circuit sets the count to 1 for the BEGIN record, so the log
  // lines, which print it before this call, number the first record after BEGIN as 1.
  ++w.records;
  try {
    w.writer->write(r);
  } catch (const formats::FormatError& e) {
    runtime::abort_run("Cannot write the netlist %s: %s", w.name.c_str(), e.what());
  }
  // The codec reports trouble in two ways, by a FormatError for the record and by failed(), and
  // both end the run.
  if (w.writer->failed()) runtime::abort_run("Cannot write the netlist %s.", w.name.c_str());
}

void add_device_entry(int32_t type, const std::string& name, uint8_t flag) {
  NetlistWriter& w = nw();
  // Entry k has to be device type k, so types must arrive in ascending order and without repeats.
  // With entries 0 to 4 present the size is 5: type 4 aborts here, while type 7 first gets blank
  // entries 5 and 6.
  if (int32_t(w.devices.size()) > type) runtime::abort_run("Internal error %s, type=%d, numb=%d", "devtable--10", int(type), int(w.devices.size()));
  while (int32_t(w.devices.size()) < type) w.devices.push_back(ext::DeviceEntry{});
  check_name(name, ext::kNameField - 3, "device");
  ext::DeviceEntry e;
  e.name = name;
  e.dev_no = type;
  e.flag = flag;
  w.devices.push_back(e);
}

std::string device_name_at(int32_t index) {
  const int32_t names = engine::rule_load.DEVICE_NAMES;
  // With no name list, or an index outside it, the device gets an empty name and the run goes on.
  if (!names || index < 0 || index >= runtime::number_of_items(names, "devtable--1")) return "";
  char buffer[36] = {};
  runtime::get_item(names, index, buffer, "devtable--2");
  return fixed_text(buffer, 35);
}

// The device table from the device actions and the declarations.
void build_device_table() {
  NetlistWriter& w = nw();
  // Pairs of device number and source. A source of zero or more is the index of an action;
  // declaration k is kept as -k - 1, so that declaration 0 becomes -1 and is read back with
  // get_subcircuit(1). Sorting then gives the ascending types that add_device_entry needs.
  std::vector<std::pair<int32_t, int32_t>> pairs;
  const int32_t actions = engine::loaded_rules.ACTIONS;
  const int32_t n = actions ? runtime::number_of_items(actions, "devtable--3") : 0;
  for (int32_t k = 0; k < n; ++k) {
    rf::Action a;
    runtime::get_item(actions, k, &a, "devtable--4");
    if (a.opcode == rf::kDEVICE1) pairs.emplace_back(a.i16(rf::act::kDeviceNumber), k);
    // These actions add no entry to the table; their operation numbers set the size of the found
    // counts in netout.
    if (a.opcode == rf::kDEVICE2) w.largest_device_operation = std::max<int32_t>(w.largest_device_operation, a.operation_number);
  }
  const int32_t declarations = subcircuit_count();
  for (int32_t k = 0; k < declarations; ++k) pairs.emplace_back(get_subcircuit(k + 1).device_number, -k - 1);
  std::sort(pairs.begin(), pairs.end());
  w.devices.clear();
  int32_t types = 0;
  for (const auto& [type, source] : pairs) {
    if (source < 0) {
      const rf::SubcktRecord s = get_subcircuit(-source);
      // A declaration with pins is a device cell, one without pins a subcircuit. Both take their
      // number from the same range as the drawn devices.
      add_device_entry(type, fixed_text(s.name, 34), s.pin_count > 0 ? ext::kDeviceCell : ext::kSubcircuit);
      types = std::max(types, type);
      continue;
    }
    rf::Action a;
    runtime::get_item(actions, source, &a, "devtable--5");
    if (a.opcode != rf::kDEVICE1) runtime::abort_run("Internal error devtable--12");
    // One action can define several consecutive types. With a count of 3 at type 4 it fills
    // entries 4, 5 and 6, and a later pair for type 5 aborts because the table already holds 7
    // entries. A count of zero is treated as one.
    const int32_t count = std::max<int32_t>(1, a.i32(rf::act::kDeviceNameCount));
    const int16_t cls = a.i16(rf::act::kDeviceClass);
    uint8_t flag = 0;
    if (cls == rf::kClassTransistor || a.i16(rf::act::kWidthComponent1) != 0) flag |= ext::kWidthLength;
    // The area component is unset at -1, so 0 counts as given here, whereas the width component
    // above is unset at 0.
    if (cls == rf::kClassCapacitor || a.i16(rf::act::kAreaComponent) != -1) flag |= ext::kAreaPerimeter;
    for (int32_t c = 0; c < count; ++c) {
      if (int32_t(w.devices.size()) > type + c)
        runtime::abort_run("Internal error %s, type=%d, numb=%d", "devtable--14", int(type + c), int(w.devices.size()));
      add_device_entry(type + c, device_name_at(a.i32(rf::act::kDeviceNameFirst) + c), flag);
      types = std::max(types, type + c);
    }
  }
  if (extractor_options.auto_subcircuits)
    types += runtime::number_of_items(engine::input_pass.CELLS, "devtable--6") + 1;
  w.type_names.assign(size_t(types) + 1, std::string());
  for (size_t k = 0; k < w.devices.size() && k < w.type_names.size(); ++k) w.type_names[k] = w.devices[k].name;
}

bool cell_is_circuit(const engine::CELL_RECORDS& c) {
  // False for every cell while no netlist is open. The functions that start, close and skip cells
  // can therefore run without one and still keep up the cell records that the cells above read.
  return nw().open && (c.cell_number == engine::driver.top_cell || c.subcircuit_number != 0);
}

// Whether device cells, and subcircuits, lie below a cell (marks 733, 734).
void set_below_flags(engine::CELL_RECORDS& c) {
  // A device cell counts itself in the first mark, while the second starts out false and looks at
  // the subcells alone. The marks of the children are read, not worked out, so the children must
  // have been through this function first. The caller has to store the record, as only its copy is
  // changed.
  bool devices = c.device_cell_number != 0, subcircuits = false;
  const int32_t sub0 = engine::input_pass.SUB0;
  for (int32_t k = 0; k < c.subcells.count && !(devices && subcircuits); ++k) {
    engine::SUBCELL_INSTANCE s;
    runtime::get_item(sub0, c.subcells.first + k, &s, "netout--1");
    const engine::CELL_RECORDS child = engine::get_cell_record(s.cell, "netout--2");
    if (child.device_cell_number != 0 || child.extractor_733[0]) devices = true;
    if (child.subcircuit_number != 0 || child.extractor_733[1]) subcircuits = true;
  }
  c.extractor_733[0] = devices ? 1 : 0;
  c.extractor_733[1] = subcircuits ? 1 : 0;
}

void begin_circuit(const engine::CELL_RECORDS& c) {
  NetlistWriter& w = nw();
  const std::string name = fixed_text(c.cell_name, sizeof c.cell_name);
  check_name(name, ext::kNameField - 1, "cell");
  ext::CircuitEntry e;
  e.name = name;
  // A circuit that is not a subcircuit, such as a plain top cell, gets circuit number 0.
  e.ckt_no = c.definition_number > 0 && c.subcircuit_number != 0 ? c.definition_number : 0;
  e.depth = c.level;
  e.flattened = c.ungrouped ? 1 : 0;
  // These are the upper ends of the cell's node ranges as they stand now, which is why this is
  // called when the cell is finished.
  e.max_local_node = c.local_node_range[1];
  e.max_node = c.node_range[1];
  w.entry = e;
  if (logging())
    print_log("--------Starting circuit %s, (type %d), depth index=%d,\nfile position %ld\n", name.c_str(), int(e.ckt_no),
              int(e.depth), long(w.writer->position()));
  w.writer->begin_circuit(e);
  w.records = 1;
  w.in_circuit = true;
  // The counts are sized from the names known at this moment; device types and cells beyond the
  // sizes are left out of the counts by the range checks where they are raised.
  w.n_devices.assign(w.type_names.size() + 1, 0);
  w.n_subcells.assign(size_t(runtime::number_of_items(engine::input_pass.CELLS, "netout--3")), 0);
  w.dev_nodes.clear();
  w.last_node_base = 0;
  // Eight bytes an item, for two int32_t values. Both arrays outlive end_circuit because the pin
  // degree report reads them afterwards; the function that called begin_circuit releases them.
  w.stamp_list = runtime::create_virtual_array("Device stamp list", 8);
  w.locations = runtime::create_virtual_array("Device locations", 8);
}

// The named nodes of a cell on electrical layers: all of them with free text
// on, else those on device pins.
void write_node_texts(const engine::CELL_RECORDS& c) {
  NetlistWriter& w = nw();
  // Pins on the same node have added it several times and in no set order, so the list is sorted
  // for the binary search below and its repeats are dropped.
  std::sort(w.dev_nodes.begin(), w.dev_nodes.end());
  w.dev_nodes.erase(std::unique(w.dev_nodes.begin(), w.dev_nodes.end()), w.dev_nodes.end());
  const int32_t names = engine::driver.NAMED_NODES;
  int32_t electrical = 0;
  for (int32_t k = 0; names && k < c.named_nodes.count; ++k) {
    const NamedNode n = read_named_node(names, c.named_nodes.first + k);
    // This also keeps the index into the layer table on the next line within range. A layer whose
    // connect_group is 0 counts as not electrical.
    if (n.layer <= 0 || n.layer >= engine::layer_count()) continue;
    if (engine::loaded_rules.layers[size_t(n.layer)].connect_group == 0) continue;
    // Counted before the device pin test, so the log can give more names than were written.
    ++electrical;
    if (!extractor_options.free_text && !std::binary_search(w.dev_nodes.begin(), w.dev_nodes.end(), n.node)) continue;
    ext::Record& r = fresh(w.text_record);
    r.type = ext::kNodeText;
    r.origin = n.in_subcell ? 1 : 0;
    r.layer = n.layer;
    r.value = n.node;
    r.text = runtime::get_text_holder_or_default(n.holder, "");
    if (logging())
      print_log("          %ld \"%s\" from cell %s, layer %d (%lg, %lg)\n", long(n.node), r.text.c_str(),
                engine::get_cell_name(c.cell_number), int(n.layer), user(n.x), user(n.y));
    write_record(r);
  }
  if (logging()) {
    print_log("     %ld total named nodes (including non-electrical layers)\n", long(c.named_nodes.count));
    print_log("     %ld node electrcial layer named nodes.\n", long(electrical));
  }
}

void end_circuit(const engine::CELL_RECORDS& c) {
  NetlistWriter& w = nw();
  // The texts come last in the circuit because the device pin nodes they are chosen by are
  // complete only after the device and device cell records have been written.
  write_node_texts(c);
  w.writer->end_circuit();
  if (w.writer->failed()) runtime::abort_run("Cannot write the netlist %s.", w.name.c_str());
  w.in_circuit = false;
  if (logging())
    print_log("--------Ending circuit %s, (type %d),\n", engine::get_cell_name(c.cell_number), int(w.entry.ckt_no));
}

// One subcircuit instance of the circuit, found by the walk below.
struct SubcircuitPlacement {
  int32_t cell = 0;
  int32_t instance = 0;
  // Sum of the number_base values on the way down from the circuit. A placement at 100 inside a
  // cell placed at 40 has base 140, and its node 3 is node 143 of the circuit.
  int32_t node_base = 0;
  // Counted from 1 in the order of the walk, and kept when the list is later sorted by node base.
  int32_t number = 0;
  // Both ends belong to the range, and both are in the circuit's numbering.
  int32_t first_node = 0, last_node = 0;
  std::vector<std::pair<int32_t, int32_t>> connections;  // (parent node, subcircuit node)
};

// The node pairs of a cell's run of NODE_CONN, shifted by the node base of
// its placement in the circuit.
void append_node_pairs(const engine::CELL_RECORDS& c, int32_t base, std::vector<std::pair<int32_t, int32_t>>& pairs) {
  const int32_t map = engine::driver.NODE_CONN;
  // Entries 2 and 3 of conn_maps are the first index and the length of the cell's run in
  // NODE_CONN. The pairs are in the cell's own numbers: with base 100, the pair (3, 7) is added as
  // (103, 107).
  const int32_t first = c.conn_maps[2], count = c.conn_maps[3];
  for (int32_t k = 0; map && k < count; ++k) {
    std::pair<int32_t, int32_t> pr;
    runtime::get_item(map, first + k, &pr, "netout--43");
    pairs.emplace_back(pr.first + base, pr.second + base);
  }
}

// The walk also gathers the node pairs of the cells it passes through on the
// way to the subcircuits (cells that are no circuits of their own): their
// wires join the subcircuits' nodes to one another and to the circuit's nets
// before the circuit's own pairs see them.
void walk_subcircuits(const engine::CELL_RECORDS& c, int32_t base, int depth, std::vector<SubcircuitPlacement>& out,
                      std::vector<std::pair<int32_t, int32_t>>* pairs) {
  // The limit on nesting; it also ends a walk through cells that contain one another.
  if (depth > 36) runtime::abort_run("Internal error netout--40");
  const int32_t sub0 = engine::input_pass.SUB0;
  for (int32_t k = 0; k < c.subcells.count; ++k) {
    engine::SUBCELL_INSTANCE s;
    runtime::get_item(sub0, c.subcells.first + k, &s, "netout--41");
    const engine::CELL_RECORDS child = engine::get_cell_record(s.cell, "netout--42");
    const int32_t child_base = base + s.number_base;
    // The walk does not enter a subcircuit, since what lies inside belongs to that circuit's own
    // records. Other cells are entered when mark 1 of extractor_733 says a subcircuit lies below,
    // so those marks must be set before this runs; branches without one are passed over, and their
    // node pairs are not gathered.
    if (child.subcircuit_number != 0) {
      SubcircuitPlacement p;
      p.cell = s.cell;
      p.instance = c.subcells.first + k;
      p.node_base = child_base;
      p.number = int32_t(out.size()) + 1;
      p.first_node = child.node_range[0] + child_base;
      p.last_node = child.node_range[1] + child_base;
      out.push_back(std::move(p));
    } else if (child.extractor_733[1]) {
      if (pairs) append_node_pairs(child, child_base, *pairs);
      walk_subcircuits(child, child_base, depth + 1, out, pairs);
    }
  }
}

// The instances in ascending node ranges, with the node pairs that cross
// into each.
std::vector<SubcircuitPlacement> subcircuit_instances(const engine::CELL_RECORDS& c, bool with_connections) {
  std::vector<SubcircuitPlacement> list;
  std::vector<std::pair<int32_t, int32_t>> pairs;
  walk_subcircuits(c, 0, 0, list, with_connections ? &pairs : nullptr);
  // write_subcircuit_instances aborts on a falling node base, so the list is put in order here.
  // Instances with equal bases stay in the order of the walk.
  std::stable_sort(list.begin(), list.end(),
                   [](const SubcircuitPlacement& a, const SubcircuitPlacement& b) { return a.node_base < b.node_base; });
  if (!with_connections || list.empty()) return list;
  append_node_pairs(c, 0, pairs);
  // The parent's node of a pair is the lowest number of the net it joins:
  // the number the circuit's own figures carry for it, also when the pair
  // came from a cell in between.
  std::unordered_map<int32_t, int32_t> up;
  // Follows the links to the number that stands for the net, then points each number on the way
  // straight at it, so that later searches are short. A number that was never joined stands for
  // itself.
  auto find = [&up](int32_t v) {
    int32_t r = v;
    for (auto it = up.find(r); it != up.end() && it->second != r; it = up.find(r)) r = it->second;
    for (auto it = up.find(v); it != up.end() && it->second != r; it = up.find(v)) {
      v = it->second;
      it->second = r;
    }
    return r;
  };
  for (const auto& pr : pairs) {
    const int32_t a = find(pr.first), b = find(pr.second);
    if (a == b) continue;
    // Linking to the smaller of the two keeps the lowest number as the one that stands for the
    // net. The pairs (12, 5) and (12, 30) first link 12 to 5, then 30 to 5, so find gives 5 for
    // all three. The lower number is linked to itself, which is where the search stops.
    up[a] = std::min(a, b);
    up[b] = std::min(a, b);
  }
  // reach[k]: the highest last node of the instances up to k, which ends the
  // look back for a key that no instance holds (a net of the parent).
  std::vector<int32_t> reach(list.size());
  // Last nodes of 150, 120 and 200 give a reach of 150, 150 and 200. A key of 160 that lands on
  // the second instance stops there at once, as nothing up to it extends that far.
  for (size_t k = 0; k < list.size(); ++k) reach[k] = std::max(list[k].last_node, k ? reach[k - 1] : INT32_MIN);
  // Keyed on either number of a pair: the one inside an instance's range is
  // the subcircuit's node, the other the parent's.
  for (int side = 0; side < 2; ++side) {
    for (const auto& pr : pairs) {
      const int32_t key = side == 0 ? pr.first : pr.second;
      // Finds the first instance that starts above the key, and the one before it is the first
      // candidate. If there is none before it, the key lies below all the ranges and belongs to no
      // instance.
      auto it = std::upper_bound(list.begin(), list.end(), key,
                                 [](int32_t v, const SubcircuitPlacement& p) { return v < p.first_node; });
      if (it == list.begin()) continue;
      --it;
      // Ranges may nest when an instance holds no nodes; look back a little.
      for (auto jt = it;; --jt) {
        if (reach[size_t(jt - list.begin())] < key) break;
        if (key >= jt->first_node && key <= jt->last_node) {
          // For an instance with base 100 and nodes 101 to 150, the pair (120, 8) on side 0 gives
          // subcircuit node 20, joined to the lowest number of the net that 8 is on.
          jt->connections.emplace_back(find(side == 0 ? pr.second : pr.first), key - jt->node_base);
          break;
        }
        if (jt == list.begin()) break;
      }
    }
  }
  for (SubcircuitPlacement& p : list) {
    // Sorted by the subcircuit's node, then by the parent's. Several pairs can lead to the same
    // connection once their parent nodes are reduced to one number, and the sort puts these next
    // to each other for unique to remove.
    std::sort(p.connections.begin(), p.connections.end(),
              [](const auto& a, const auto& b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
    p.connections.erase(std::unique(p.connections.begin(), p.connections.end()), p.connections.end());
  }
  return list;
}

void write_subcircuit_instances(const std::vector<SubcircuitPlacement>& list, bool with_connections) {
  NetlistWriter& w = nw();
  for (const SubcircuitPlacement& p : list) {
    // Holds because subcircuit_instances sorts by node base and begin_circuit sets the last base
    // to 0, so a negative base aborts too.
    if (p.node_base < w.last_node_base) runtime::abort_run("Internal error netout--44");
    w.last_node_base = p.node_base;
    const engine::CELL_RECORDS child = engine::get_cell_record(p.cell, "netout--45");
    const rf::SubcktRecord decl = get_subcircuit(child.definition_number);
    ext::Record r;
    r.type = ext::kCktInst;
    r.circuit_type = child.definition_number;
    r.number = p.number;
    r.node_base = p.node_base;
    if (decl.pattern) {
      r.text = fixed_text(child.cell_name, sizeof child.cell_name);
      check_name(r.text, ext::kNameField - 1, "cell");
    }
    if (with_connections) r.connections = p.connections;
    // Entries 4 and 5 of extractor_585 are the first index and the count of the cell's items in
    // VALUE_TEXT. follow must equal the number of value text records written right after the
    // instance, so a negative count becomes 0 both in the record and in the loop.
    const int32_t values = child.extractor_585[5];
    r.follow = values > 0 ? values : 0;
    if (logging())
      print_log("Outputing subcircuit instance, %s, (type %ld), record %d, position %ld\n",
                engine::get_cell_name(p.cell), long(r.circuit_type), int(w.records), long(w.writer->position()));
    write_record(r);
    if (size_t(p.cell) < w.n_subcells.size()) ++w.n_subcells[size_t(p.cell)];
    for (int32_t v = 0; v < r.follow; ++v) write_value_text(child.extractor_585[4] + v, p.number, true);
  }
}

void write_device_instances(const engine::CELL_RECORDS& c) {
  NetlistWriter& w = nw();
  const DeviceArrays& d = device_arrays;
  const int32_t total = d.DEVICES ? runtime::number_of_items(d.DEVICES, "netout--20") : 0;
  for (int32_t k = w.first_device; k < total; ++k) {
    const DeviceView dev = read_device(k);
    // The range from first_device on may also hold devices of other cells, which are passed over
    // here.
    if (dev.cell != c.cell_number) continue;
    if (dev.type >= 0 && size_t(dev.type) < w.n_devices.size()) ++w.n_devices[size_t(dev.type)];
    ext::Record& r = fresh(w.device_record);
    r.type = ext::kDevInst;
    r.device_type = dev.type;
    r.x = user(dev.centre_x);
    r.y = user(dev.centre_y);
    const bool wl = dev.length != 0 || dev.width != 0;
    // One pair of fields, a and b, carries either width and length or area and perimeter. Width
    // and length win when either is nonzero, and the shape is set in that case alone.
    if (wl) {
      r.shape = dev.rectangle ? ext::kShapeBox : dev.manhattan ? ext::kShapeManhattan : ext::kShapeOther;
      r.a = float(user(1) * dev.width);
      r.b = float(user(1) * dev.length);
    } else if (dev.area != 0 || dev.perimeter != 0) {
      // An area takes the scale twice and a length once. With a scale of 0.001, an area of 4000000
      // becomes 4 and a perimeter of 8000 becomes 8.
      r.a = float(user(1) * user(1) * dev.area);
      r.b = float(user(1) * dev.perimeter);
    }
    r.vertices = dev.vertices;
    r.number = dev.instance;
    // Pins by their pin numbers: the parts, and the ID polygon when it is a pin.
    std::vector<int32_t>& pins = w.pins;
    pins.clear();
    // Pin numbers start at 1 and parts without a pin number are ignored. Parts may come in any
    // order: pins 1 and 3 alone give a list of three with 0 in the middle, which the unset test
    // below catches. If two parts share a pin number, the later one stands.
    auto place = [&](int pin, int32_t node) {
      if (pin <= 0) return;
      if (size_t(pin) > pins.size()) pins.resize(size_t(pin), 0);
      pins[size_t(pin) - 1] = node;
    };
    for (int32_t p = 0; p < dev.part_count; ++p) {
      const PartView part = read_part(dev.first_part + p);
      // A part without a node of its own falls back to its connection.
      place(part.pin, part.node != 0 ? part.node : part.connection);
    }
    r.nodes = pins;
    r.follow = dev.text_count;
    const int32_t location[2] = {dev.centre_x, dev.centre_y};
    // Added once for each device, and every pin in the stamp list refers to it by this index, so
    // that the report can get from a node to the places of its devices.
    const int32_t location_index = runtime::add_item(w.locations, location, "netout--21");
    for (int32_t node : pins) {
      const int32_t pair[2] = {node, location_index};
      runtime::add_item(w.stamp_list, pair, "netout--22");
    }
    bool unset = false;
    for (int32_t node : pins) {
      if (node == 0) unset = true;
      // A pin on a multiply stamped node is a warning and is written as -1, unlike a pin left at
      // 0, which ends the run after the record is written.
      if (node == -1) {
        runtime::print_warning_banner(&w.multi_stamp_banner);
        if (!w.multi_stamp_told) {
          print_log_and_console("Device pin(s) are on multiply stamped node(s).  See your log file for details.\n");
          print_log_and_console("The node number is shown below  and passed to the ZOV as -1\n");
          w.multi_stamp_told = true;
        }
        print_log("Device type %d, instance %d at %s\n", int(dev.type), int(dev.instance),
                  engine::format_point(dev.centre_x, dev.centre_y));
      }
      w.dev_nodes.push_back(node);
    }
    if (logging())
      print_log("Device type \"%s\"(%d), instance %d at %s, record %d, position %ld\n", device_type_name(dev.type),
                int(dev.type), int(dev.instance), engine::format_point(dev.centre_x, dev.centre_y), int(w.records),
                long(w.writer->position()));
    write_record(r);
    if (unset)
      runtime::abort_run("Internal error netout--29,  unset node for device at %s.",
                         engine::format_point(dev.centre_x, dev.centre_y));
    // The device record announced text_count records in follow, so that many must come next, with
    // no other record between them.
    for (int32_t t = 0; t < dev.text_count; ++t) {
      const DeviceTextView text = read_device_text(dev.first_text + t);
      ext::Record& tr = fresh(w.text_record);
      tr.type = ext::kDevText;
      tr.origin = text.in_subcell ? 1 : 0;
      tr.layer = text.layer;
      tr.value = dev.instance;
      tr.text = runtime::get_text_holder_or_default(text.holder, "");
      write_record(tr);
    }
  }
}

void write_device_cell_instances() {
  NetlistWriter& w = nw();
  const DeviceArrays& d = device_arrays;
  // The list exists between start_cell_circuit and the release in close_cell_circuit, so this has
  // to run before that release.
  if (!d.SUBCIR_INST) return;
  if (extractor_options.show_devices) list_device_cell_instances("Final cell devices");
  const int32_t n = runtime::number_of_items(d.SUBCIR_INST, "netout--50");
  for (int32_t k = 0; k < n; ++k) {
    SUBCIRCUIT_INSTANCE s;
    runtime::get_item(d.SUBCIR_INST, k, &s, "netout--51");
    const engine::CELL_RECORDS cell = engine::get_cell_record(s.cell, "netout--52");
    const rf::SubcktRecord decl = get_subcircuit(s.device_cell_number);
    ext::Record r;
    r.type = ext::kDevCellInst;
    r.device_type = decl.device_number;
    // Numbered from 1 by place in this list, apart from the numbers of devices and subcircuit
    // instances. The value texts below carry the same number.
    r.number = k + 1;
    r.x = user(s.x);
    r.y = user(s.y);
    if (s.flag) {
      r.text = fixed_text(cell.cell_name, sizeof cell.cell_name);
      check_name(r.text, ext::kNameField - 1, "cell");
    }
    for (int32_t p = 0; p < s.pin_count; ++p) {
      int32_t node = 0;
      runtime::get_item(d.SUBC_INST_PINS, s.first_pin + p, &node, "netout--53");
      // A missing pin is passed on as 0 with a warning, and the run continues. The zero keeps its
      // place in the list, so the pins after it keep their positions.
      if (node == 0) {
        runtime::print_warning_banner(&w.missing_pin_banner);
        if (!w.missing_pin_told) {
          print_log_and_console("     Device cell(s) are missing specified pin(s).  See your log file for details.\n");
          print_log_and_console(
              "     The node number(s) of missing device cell pins(s) is(are) passed to the ZOV as zero.\n");
          w.missing_pin_told = true;
        }
      }
      r.nodes.push_back(node);
      w.dev_nodes.push_back(node);
    }
    const int32_t values = cell.extractor_585[5];
    r.follow = values > 0 ? values : 0;
    write_record(r);
    for (int32_t v = 0; v < r.follow; ++v) write_value_text(cell.extractor_585[4] + v, r.number, true);
  }
}

// Reads the counts gathered while the records were written, so it has to come after the circuit's
// instances and before the next begin_circuit clears them.
void log_circuit_contents(const engine::CELL_RECORDS& c) {
  NetlistWriter& w = nw();
  if (!extractor_options.device_names || c.ungrouped) return;
  print_log("Circuit %s contains:\n", engine::get_cell_name(c.cell_number));
  for (size_t t = 0; t < w.n_devices.size(); ++t) {
    const bool named = t < w.type_names.size() && !w.type_names[t].empty();
    if (!named && w.n_devices[t] == 0) continue;
    if (w.n_devices[t] == 0) continue;
    print_log("%s %s device(s)\n", runtime::format_long_commas(w.n_devices[t]), device_type_name(int32_t(t)));
  }
  for (size_t k = 0; k < w.n_subcells.size(); ++k)
    if (w.n_subcells[k])
      print_log("%s %s subcell(s).\n", runtime::format_long_commas(w.n_subcells[k]), engine::get_cell_name(int32_t(k)));
}

void release_cell_lists() {
  DeviceArrays& d = device_arrays;
  if (d.SUBCIR_INST) runtime::release_virtual_array_and_clear(&d.SUBCIR_INST, "netout--60");
  if (d.SUBC_INST_PINS) runtime::release_virtual_array_and_clear(&d.SUBC_INST_PINS, "netout--61");
}

}  // namespace

void write_value_text(int32_t text_index, int32_t instance, bool in_subcell) {
  const int32_t texts = engine::input_pass.TEXT0;
  int32_t index = 0;
  // VALUE_TEXT holds indexes into TEXT0 and not the texts themselves, so two reads are needed to
  // reach one.
  runtime::get_item(device_arrays.VALUE_TEXT, text_index, &index, "netout--70");
  engine::TEXT_INSTANCE t;
  runtime::get_item(texts, index, &t, "netout--71");
  ext::Record r;
  r.type = ext::kValueText;
  r.origin = in_subcell ? 1 : 0;
  r.layer = t.header.layer;
  r.value = instance;
  r.text = runtime::get_text_holder_or_default(t.holder, "");
  write_record(r);
}

const char* device_type_name(int32_t type) {
  const NetlistWriter& w = nw();
  if (type < 0 || size_t(type) >= w.type_names.size()) return "";
  return runtime::format_text("%s", w.type_names[size_t(type)].c_str());
}

void set_device_type_name(int32_t type, const char* name) {
  NetlistWriter& w = nw();
  if (type < 0) return;
  if (size_t(type) >= w.type_names.size()) w.type_names.resize(size_t(type) + 1);
  w.type_names[size_t(type)] = name;
}

// The table runs from type 0 without gaps, so its size is the first number past it. The result is
// at least 1, which means type 0 is not given out even when the table is empty.
int32_t first_free_device_type() { return std::max<int32_t>(1, int32_t(nw().devices.size())); }

bool netlist_open() { return nw().open; }

bool is_circuit(const engine::CELL_RECORDS& cell) { return cell_is_circuit(cell); }

void clear_found_devices() {
  NetlistWriter& w = nw();
  // Keeps the length, so counting can go on without a new allocation.
  std::fill(w.found.begin(), w.found.end(), 0);
}

void count_found_device(int16_t operation) {
  NetlistWriter& w = nw();
  // Negative numbers are ignored here and read as 0 by found_device_count, as are numbers beyond
  // the end.
  if (operation < 0) return;
  if (size_t(operation) >= w.found.size()) w.found.resize(size_t(operation) + 1, 0);
  ++w.found[size_t(operation)];
}

int32_t found_device_count(int16_t operation) {
  const NetlistWriter& w = nw();
  return operation >= 0 && size_t(operation) < w.found.size() ? w.found[size_t(operation)] : 0;
}

void netout(const char* netlist_file) {
  NetlistWriter& w = nw();
  w.name = netlist_file;
  print_log_and_console("**************Initializing netlist output to %s.\n", netlist_file);
  // The table is complete before the file is opened, so a conflict in the device numbers ends the
  // run before any output exists.
  build_device_table();
  if (!w.file.open(netlist_file, true))
    runtime::abort_run("Cannot open the netlist %s: %s", netlist_file, std::strerror(errno));
  char written_by[64];
  std::snprintf(written_by, sizeof written_by, "%s, Version %0.2lf", kProgramName, kVersionNumber);
  w.writer = std::make_unique<ext::Writer>(w.file.stream(), written_by);
  if (logging()) {
    print_log("%ld devices defined.\n", long(w.devices.size()));
    print_log("Write table starting at %d\n", int(ext::kHeaderSize));
    for (const ext::DeviceEntry& e : w.devices) {
      // Blank entries that only fill gaps between type numbers are left out of the log. They are
      // still written, because an entry's place in the file follows from its type number, as the
      // offset below shows.
      if (e.name.empty() && e.flag == 0) continue;
      print_log("    Device %ld:\"%s\" starting at %d\n", long(e.dev_no), e.name.c_str(),
                int(ext::kHeaderSize + ext::kDeviceEntrySize * size_t(e.dev_no)));
      if (e.flag & ext::kWidthLength) print_log("          Width/length given.\n");
      if (e.flag & ext::kAreaPerimeter) print_log("          Area/perimeter given.\n");
      if (e.flag & ext::kDeviceCell) print_log("          Sub-cell device.\n");
      if (e.flag & ext::kSubcircuit) print_log("          Subcircuit.\n");
    }
  }
  w.writer->open(w.devices);
  if (w.writer->failed()) runtime::abort_run("Cannot write the netlist %s.", netlist_file);
  // From here on cell_is_circuit can be true, so circuits cannot be written ahead of the device
  // table.
  w.open = true;
  w.found.assign(size_t(w.largest_device_operation) + 1, 0);
}

void start_cell_circuit(int32_t cell) {
  NetlistWriter& w = nw();
  // A repeated call for the cell under work must change nothing: going on would move first_device
  // past the devices already found and drop the cell's lists.
  if (cell == w.current_cell) return;
  w.current_cell = cell;
  DeviceArrays& d = device_arrays;
  w.first_device = d.DEVICES ? runtime::number_of_items(d.DEVICES, "netout--5") : 0;
  release_cell_lists();
  d.SUBCIR_INST = runtime::create_virtual_array("SUBCIR INST", int(sizeof(SUBCIRCUIT_INSTANCE)));
  d.SUBC_INST_PINS = runtime::create_virtual_array("SUBC INST PINS", 4);
  engine::CELL_RECORDS c = engine::get_cell_record(cell, "netout--6");
  // Nothing of a circuit is written before its cell is finished: its BEGIN
  // record goes out at the close, with the cell's final node counts.
  w.in_circuit = cell_is_circuit(c);
  set_below_flags(c);
  engine::set_cell_record(c, "netout--7");
}

void close_cell_circuit(int32_t cell) {
  NetlistWriter& w = nw();
  // The cell's named nodes join NAMED_NODES after its last pass: the
  // circuit's node texts, the cell pins and the cells above read them there.
  {
    // Done for cells that are no circuits as well. The run starts at the present end of
    // NAMED_NODES, so first is read before the copy adds to it; with 40 names stored and 3 copied,
    // the cell gets first 40 and count 3.
    engine::CELL_RECORDS c = engine::get_cell_record(cell, "netout--13");
    const int32_t names = engine::driver.NAMED_NODES;
    c.named_nodes.first = names ? runtime::number_of_items(names, "netout--14") : 0;
    c.named_nodes.count = names ? engine::copy_current_node_list(names) : 0;
    engine::set_cell_record(c, "netout--15");
  }
  readpasd(engine::get_cell_record(cell, "netout--16"));
  // Read again after readpasd, so that the rest works on the record as stored now and not on the
  // copy made before that call.
  engine::CELL_RECORDS c = engine::get_cell_record(cell, "netout--8");
  if (cell_is_circuit(c)) {
    // These two checks make sure that start_cell_circuit was called for this very cell, since
    // first_device and the device cell lists are valid for that cell alone.
    if (!w.in_circuit) runtime::abort_run("Internal error netout--10");
    if (cell != w.current_cell) runtime::abort_run("Internal error netout--12");
    if (logging())
      print_log("Closing circuit %s, (type %d)\n    Max node=%d, Max local node=%d\n", engine::get_cell_name(cell),
                int(c.subcircuit_number ? c.definition_number : 0), int(c.node_range[1]), int(c.local_node_range[1]));
    begin_circuit(c);
    // Devices, subcircuits and device cells go out before end_circuit, because two of the three
    // steps collect the nodes that the node texts are chosen by.
    write_device_instances(c);
    const std::vector<SubcircuitPlacement> list = subcircuit_instances(c, true);
    write_subcircuit_instances(list, true);
    write_device_cell_instances();
    if (extractor_options.show_locations && zarn_run.degree_stream) list_device_locations(cell);
    end_circuit(c);
    log_circuit_contents(c);
    if (zarn_run.degree_stream)
      pin_degree_report(w.stamp_list, w.locations, zarn_run.degree_stream,
                              runtime::format_text("%s pin stamps", engine::get_cell_name(cell)));
  }
  // Outside the branch above because the handles are 0 when no circuit was begun, and the test
  // then skips them.
  if (w.stamp_list) runtime::release_virtual_array_and_clear(&w.stamp_list, "netout--23");
  if (w.locations) runtime::release_virtual_array_and_clear(&w.locations, "netout--24");
  release_cell_lists();
  // Lets start_cell_circuit take up the same cell again instead of returning early.
  w.current_cell = -1;
  if (c.definition_number != 0) {
    const rf::SubcktRecord decl = get_subcircuit(c.definition_number);
    // Runs after the cell's own records are written, and the cell record is stored last, so that
    // the cells above find the pins and the value text run when they write their instances of this
    // cell.
    if (c.device_cell_number != 0) set_cell_pins(c);
    if (decl.value_layer > 0) collect_value_texts(device_arrays.VALUE_TEXT, c, decl.value_layer);
    engine::set_cell_record(c, "netout--9");
  }
}

void skip_cell_circuit(int32_t cell) {
  NetlistWriter& w = nw();
  engine::CELL_RECORDS c = engine::get_cell_record(cell, "netout--30");
  // The marks are stored even when the cell is no circuit, as walks from the cells above depend on
  // them.
  set_below_flags(c);
  engine::set_cell_record(c, "netout--31");
  if (!cell_is_circuit(c)) return;
  begin_circuit(c);
  // Writes the circuit without devices and its instances without connections. No device pin nodes
  // are collected, so node texts appear only when free text is on.
  if (!extractor_switches.full_flatten) write_subcircuit_instances(subcircuit_instances(c, false), false);
  end_circuit(c);
  if (w.stamp_list) runtime::release_virtual_array_and_clear(&w.stamp_list, "netout--33");
  if (w.locations) runtime::release_virtual_array_and_clear(&w.locations, "netout--34");
  w.current_cell = -1;
}

void close_netlist() {
  NetlistWriter& w = nw();
  if (!w.open) return;
  const engine::CELL_RECORDS top = engine::get_cell_record(engine::driver.top_cell, "netout--32");
  w.top_circuit = top.subcircuit_number != 0 ? top.definition_number : 0;
  if (logging()) {
    print_log("top_ckt_type_no=%d\n", int(w.top_circuit));
    print_log("*************Closing net list file******\n");
  }
  bool ok = false;
  try {
    ok = w.writer->close(w.top_circuit);
  } catch (const formats::FormatError&) {
    runtime::abort_run("Internal error netout--71");
  }
  // The commit comes after the codec has written its last part, and is not tried when that fails,
  // so the earlier netlist stays in place.
  if (!ok || !w.file.commit()) runtime::abort_run("Cannot write the netlist %s.", w.name.c_str());
  w.writer.reset();
  w.open = false;
}

void abandon_netlist() {
  NetlistWriter& w = nw();
  // The writer works on the stream of the file, so it is destroyed before the file is discarded.
  // Calling this with nothing open does no harm, as both steps allow for it.
  w.writer.reset();
  if (w.file.is_open()) w.file.discard();
  w.open = false;
}

void reset_netlist_writer() {
  NetlistWriter& w = nw();
  // The file is given up first, then all the state goes back to its defaults, including the names,
  // the counts and the flags that abandon_netlist leaves as they are.
  abandon_netlist();
  w = NetlistWriter{};
}

}  // namespace extractor
