// The extractor's device output: a candidate that passed the device step's
// checks becomes a device record in "DEVICES" with its parts in "DEVICE
// PARTS" and its texts in "DEVICE TEXT", its pins assigned from the device's
// pin groups.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/rulefile.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/rules/devform.h"
#include "verify/engine/rules/devrecords.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/nodenames.h"
#include "verify/extractor/devout.h"
#include "verify/extractor/zarnlocal.h"
#include "verify/extractor/zarnrun.h"
#include "verify/runtime/runtime.h"

namespace extractor {

namespace rf = formats::rulefile;
namespace act = formats::rulefile::act;

namespace {


// One item touching the ID polygon (p = 0: the ID polygon itself).
struct PartEntry {
  // first_text and text_count give the item's run in the associated-text array; the texts
  // themselves are copied only when the device is written.
  int32_t connection = 0, node = 0, stamp = 0, first_text = 0, text_count = 0;
  // pin stays 0 until setpins assigns a number from 1 up. distinct is a zero-based ordinal that
  // items counted as one share.
  int16_t pin = 0, layer = 0, distinct = 0;
  int32_t label = 0;       // holder of the connection text that names the part, 0 none
  // Set on an item whose node equals that of the item before it. Counting, pin assignment and part
  // output skip such an item and work with the first one of the run.
  uint8_t same_as_previous = 0, next_same = 0;
};

// Kept from device to device so that forming a device allocates nothing once
// the tables have grown.
struct OutputWork {
  // Index 0 is the ID polygon and p is component p, so a pin record's terminal number indexes the
  // table directly.
  std::vector<PartEntry> parts[rf::act::kMaxTerminals + 1];
  std::vector<int32_t> missing;  // pin indices whose labeled part was not found
};

// One instance serves every device, so its contents last only until the next output_device call,
// and forming one device must not start another.
OutputWork& work() {
  static OutputWork w;
  return w;
}

// The connection name of a part: the only text of the connection among the
// cell's connection names, or the one nearest the device's centre.
int32_t nearest_connection_text(int32_t connection, int32_t cx, int32_t cy) {
  const int32_t names = engine::driver.TEXT_CONNECTIONS;
  if (!names) return 0;
  const engine::CELL_RECORDS cell = engine::get_cell_record(engine::driver.current_cell, "devicout--3");
  const int32_t first = cell.devices[0], count = cell.devices[1];
  if (count <= 0) return 0;
  // The names of one connection are read as a consecutive run within the current cell's part of
  // the array. An empty run leaves the result at 0.
  const engine::IndexRange run = engine::gettbyco(names, connection, first, first + count - 1);
  int32_t best = 0;
  // -1 means that no name has been seen yet, so the first one is taken at any distance.
  int64_t best_distance = -1;
  for (int32_t k = run.first; k < run.first + run.count; ++k) {
    engine::CONNECTION_NAME name;
    runtime::get_item(names, k, &name, "devicout--4");
    // Widened before the subtraction, so that neither the difference nor its square is computed in
    // 32 bits. Squared distances are enough for comparing: offsets 3 and 4 give 25.
    const int64_t dx = int64_t(name.x) - cx, dy = int64_t(name.y) - cy;
    const int64_t d = dx * dx + dy * dy;
    // The strict comparison keeps the earlier name when two are equally near.
    if (best_distance < 0 || d < best_distance) best_distance = d, best = name.holder;
  }
  return best;
}

// Holder numbers of 0 or below mean no text and are not looked up.
std::string holder_text(int32_t holder) { return holder > 0 ? runtime::get_text_holder_or_default(holder, "") : ""; }

// Sorts by (node, connection) with adjacent exchanges, stepping back after a
// swap (the order of equal keys stays as found).
bool sort_parts_by_node(std::vector<PartEntry>& e) {
  bool moved = false;
  // Starting at 1 lets empty and one-item lists pass straight through. Nodes 5, 7, 3 become 5, 3,
  // 7, then k steps back to 1 and the next swap gives 3, 5, 7. k never falls below 1, because each
  // comparison reads the item before it.
  size_t k = 1;
  while (k < e.size()) {
    const bool out_of_order = e[k].node < e[k - 1].node ||
                              (e[k].node == e[k - 1].node && e[k].connection < e[k - 1].connection);
    if (out_of_order) {
      std::swap(e[k], e[k - 1]);
      moved = true;
      if (k > 1) --k;
    } else {
      ++k;
    }
  }
  return moved;
}

// Pins of a device from its pin groups; 1 when done, else the result of the
// device error report.
int setpins(const rf::Action& a, engine::DEVICES& record, std::vector<PartEntry>* parts,
            const engine::DEV_CANDIDATE& candidate) {
  const int32_t group_first = a.i32(act::kPinGroupFirst), group_count = a.i32(act::kPinGroupCount);
  int16_t type = a.i16(act::kDeviceNumber);
  // Without pin groups the device keeps the action's own type number and its parts keep pin 0.
  if (group_count <= 0) {
    record.device_type = type;
    return 1;
  }
  int32_t group = 0;
  const int variables = std::clamp<int>(a.i16(act::kVariableCount), 0, act::kMaxTerminals);
  if (variables > 0) {
    int16_t low[act::kMaxTerminals], high[act::kMaxTerminals], subs[act::kMaxTerminals];
    // Each variable component gives one subscript: its number of distinct items, held between its
    // least and greatest count. The combination of subscripts selects the pin group.
    for (int v = 0; v < variables; ++v) {
      const int16_t t = a.i16(act::kVariableComponents + 2 * v);
      const int base = act::terminal(t);
      low[v] = int16_t(a.i32(base + act::kTermTouchMin));
      high[v] = int16_t(a.i32(base + act::kTermTouchMax));
      int32_t count = 0;
      // Only the first item of each same-node run counts, so three items on two nodes count as 2
      // in counting mode 2. This depends on output_device having marked the runs already.
      for (const PartEntry& e : parts[t]) count += e.same_as_previous ? 0 : 1;
      subs[v] = int16_t(std::clamp<int32_t>(count, low[v], high[v]));
    }
    group = runtime::linear_index_bounded(variables, low, high, subs);
    if (group < 0 || group >= group_count) runtime::abort_run("Internal error setpins--2");
    // The group offset moves the type number and the pin group together: with device number 40 and
    // group 2, the type is 42 and the pins come from record group_first + 2.
    type = int16_t(type + group);
  }
  record.device_type = type;
  rf::PinGroupRecord g;
  runtime::get_item(engine::rule_load.PIN_CHAINS, group_first + group, &g, "setpins--3");
  // One cursor per component: successive pins of an unlabeled component take its successive
  // distinct items in list order.
  int next[act::kMaxTerminals + 1] = {};
  bool id_pin = false;
  OutputWork& w = work();
  w.missing.clear();
  int32_t missing_total = 0;
  for (int32_t k = 0; k < g.count; ++k) {
    rf::PinRecord pin;
    runtime::get_item(engine::rule_load.PIN_LIST, g.first + k, &pin, "setpins--4");
    // Pins are numbered from 1 by their place in the group, which leaves 0 free to mean
    // unassigned.
    const int16_t pin_number = int16_t(k + 1);
    const int t = pin.terminal;
    if (t < 0 || t > act::kMaxTerminals) runtime::abort_run("Internal error setpins--5");
    // Terminal 0 is the ID polygon, which is a single item, so a second pin on it stops the run.
    if (t == 0) {
      if (id_pin) runtime::abort_run("Internal error setpins--7");
      id_pin = true;
      if (!parts[0].empty()) parts[0][0].pin = pin_number;
      continue;
    }
    // Parts of a labeled component are matched by text, not by order. A part that already has a
    // pin is passed over, so two pins with the same label need two parts.
    if (a.u8(act::terminal(t) + act::kTermLabeled)) {
      const std::string label = holder_text(pin.label);
      bool found = false;
      for (PartEntry& e : parts[t])
        if (!e.same_as_previous && e.pin == 0 && holder_text(e.label) == label) {
          e.pin = pin_number;
          found = true;
          break;
        }
      // The search goes on after a miss so that one report can cover all the missing pins. Only
      // the first ten indices are kept, while the total keeps counting.
      if (!found) {
        ++missing_total;
        if (w.missing.size() < 10) w.missing.push_back(k);
      }
      continue;
    }
    std::vector<PartEntry>& list = parts[t];
    // Moves past items that share the previous item's node, since they belong to a part that
    // already has its pin.
    int& n = next[t];
    while (n < int(list.size()) && list[size_t(n)].same_as_previous) ++n;
    // Too few items for an unlabeled component is an internal error that stops the run, whereas a
    // missing label only rejects this device.
    if (list.empty()) runtime::abort_run("Internal error setpins--9");
    if (n >= int(list.size())) runtime::abort_run("Internal error setpins--8");
    list[size_t(n)].pin = pin_number;
    ++n;
  }
  if (missing_total == 0) return 1;
  // Reads the pin record again, because the missing list keeps only indices within the group.
  auto pin_text = [&](int32_t k, std::string* layer, std::string* label) {
    rf::PinRecord pin;
    runtime::get_item(engine::rule_load.PIN_LIST, g.first + k, &pin, "setpins--6");
    const int16_t l = pin.terminal == 0 ? a.in_layer_1 : a.i16(act::terminal(pin.terminal) + act::kTermLayer);
    *layer = engine::get_layer_name(l);
    *label = holder_text(pin.label);
  };
  std::string reason;
  if (missing_total == 1) {
    std::string layer, label;
    pin_text(w.missing[0], &layer, &label);
    reason = runtime::format_text("The pin on layer %s labeled %s was not found.", layer.c_str(), label.c_str());
  } else {
    reason = runtime::format_text("%d labeled pins were not found", int(missing_total));
    // With 12 missing pins the report gives the total of 12, then this notice, then ten pin lines.
    if (missing_total > 10) reason += std::string("\n") + runtime::format_text("Only the first %d will be printed", 10);
    for (int32_t k : w.missing) {
      std::string layer, label;
      pin_text(k, &layer, &label);
      reason += std::string("\n") + runtime::format_text("    Pin on layer %s, labeled %s", layer.c_str(), label.c_str());
    }
  }
  // The caller goes on only when the result is 1; any other result drops the device, which has
  // been reported here.
  return device_not_formed(a, candidate, reason.c_str());
}

}  // namespace

// Takes a candidate through four steps: gather its items, count and range-check them, fill the
// record, then assign pins and write the parts. The record is added to DEVICES last, so a
// candidate rejected on the way leaves no device record. The item counts are also written back
// into the candidate.
void output_device(const rf::Action& a, engine::DEV_CANDIDATE& candidate, int32_t associations, int32_t texts,
                   int32_t comp_list) {
  runtime::check_virtual_array_type(associations, 20, "CONNECTION_ASSOCIATIONs", "devicout--6");
  runtime::check_virtual_array_type(texts, 14, "0ASSOCIATED_TEXTs", "devicout--7");
  runtime::check_virtual_array_type(comp_list, 4, "longs", "devicout--8");
  const DeviceArrays& d = device_arrays;
  std::vector<PartEntry>* parts = work().parts;
  const int32_t cx = candidate.centre_x, cy = candidate.centre_y;
  const int components = std::clamp<int>(a.i16(act::kTerminalCount), 0, act::kMaxTerminals);
  int last = 0;
  engine::CONNECTION_ASSOCIATION assoc;
  // 1. The items of the ID polygon and of each component.
  for (int p = 0; p <= act::kMaxTerminals; ++p) {
    std::vector<PartEntry>& list = parts[p];
    // Every list is cleared, including those beyond this device's components, because the table
    // still holds the previous device's items.
    list.clear();
    candidate.items[p] = candidate.distinct[p] = 0;
    if (p > components) continue;
    // comp_list holds connection numbers. The ID polygon uses the single entry at id_index; a
    // component with first 5 and count 3 uses entries 5, 6 and 7.
    const int32_t first = p == 0 ? candidate.id_index : candidate.components[p - 1].first;
    const int32_t count = p == 0 ? 1 : candidate.components[p - 1].count;
    for (int32_t k = 0; k < count; ++k) {
      int32_t connection = 0;
      runtime::get_item(comp_list, first + k, &connection, "devicout--11");
      const int32_t index = engine::getconna(associations, connection, &assoc);
      if (index < 0) runtime::abort_run("Internal error devicout--9");
      // Every part must lie on a node, numbered from 1; an unset one stops the run instead of
      // reaching the output.
      if (assoc.node < 1)
        runtime::abort_run("Internal error devicout--10, connection %ld, iassoc=%d, unset node.", long(connection),
                           int(index));
      PartEntry e;
      e.connection = connection;
      e.node = assoc.node;
      e.stamp = assoc.stamp;
      e.first_text = assoc.first_text;
      e.text_count = assoc.text_count;
      e.layer = p == 0 ? a.in_layer_1 : a.i16(act::terminal(p) + act::kTermLayer);
      // The nearest text is looked up only for labeled components, the only ones whose pins
      // setpins matches by name.
      if (p > 0 && a.u8(act::terminal(p) + act::kTermLabeled)) e.label = nearest_connection_text(connection, cx, cy);
      list.push_back(e);
    }
    candidate.items[p] = int16_t(list.size());
    // Ends as the highest index that has items. An empty component below it is still
    // range-checked, with a count of 0.
    if (!list.empty()) last = p;
  }
  candidate.last_component = int16_t(last);
  candidate.distinct[0] = candidate.items[0];
  // 2. Distinct items: in counting mode 2 the items of one node count once.
  for (int p = 1; p <= last; ++p) {
    std::vector<PartEntry>& list = parts[p];
    const int base = act::terminal(p);
    int32_t distinct = 0;
    if (a.u8(base + act::kTermCountMode) == 2) {
      // Sorting brings equal nodes together so that comparing neighbours finds every repeat. Nodes
      // 7, 4, 7 become 4, 7, 7 with ordinals 0, 1, 1 and a count of 2; in the other modes the same
      // items keep their order and count as 3.
      sort_parts_by_node(list);
      for (size_t k = 0; k < list.size(); ++k) {
        if (k > 0 && list[k].node == list[k - 1].node) {
          list[k].same_as_previous = 1;
          list[k - 1].next_same = 1;
          list[k].distinct = list[k - 1].distinct;
        } else {
          list[k].distinct = int16_t(distinct++);
        }
      }
    } else {
      for (size_t k = 0; k < list.size(); ++k) list[k].distinct = int16_t(distinct++);
    }
    candidate.distinct[p] = int16_t(distinct);
    const int32_t least = a.i32(base + act::kTermTouchMin), greatest = a.i32(base + act::kTermTouchMax);
    // A greatest count of 0 or less sets no upper limit: with least 2 and greatest 0, five items
    // pass and one is rejected.
    if (distinct < least || (greatest > 0 && distinct > greatest)) {
      const char* layer = engine::get_layer_name(a.i16(base + act::kTermLayer));
      const char* reason =
          least == greatest
              ? runtime::format_text("ID polygon touches %d items of component %d (layer %s) -- %d required.",
                                     int(distinct), p, layer, int(least))
              : runtime::format_text("ID polygon touches %d items of component %d (layer %s) -- %d thru %d required.",
                                     int(distinct), p, layer, int(least), int(greatest));
      device_not_formed(a, candidate, reason);
      return;
    }
  }
  // 3. The device record.
  engine::DEVICES record;
  // Clearing the whole record also zeroes the name bytes behind a short name, which the later
  // memcpy does not touch.
  std::memset(&record, 0, sizeof record);
  std::memcpy(&record.polygon, &candidate.polygon, sizeof record.polygon);
  record.manhattan = candidate.manhattan;
  record.centre_x = cx;
  record.centre_y = cy;
  record.length = candidate.length;
  record.width = candidate.width;
  record.lenwidth_flag = candidate.lenwidth_flag;
  record.area = candidate.area;
  record.perimeter = candidate.perimeter;
  record.measured = candidate.measured;
  // Copied by byte offset and length, so both constants must stay in step with the candidate's
  // layout and with the size of record.plasma.
  std::memcpy(record.plasma, reinterpret_cast<const uint8_t*>(&candidate) + engine::kCandidatePlasmaOffset,
              engine::kCandidatePlasmaBytes);
  record.device_kind = a.i16(act::kDeviceClass);
  const int32_t id_connection = parts[0].empty() ? 0 : parts[0][0].connection;
  // Looked up again because assoc still holds the last item read in step 1, while the texts below
  // must be those of the ID polygon's connection.
  if (engine::getconna(associations, id_connection, &assoc) < 0) runtime::abort_run("Internal error devicout--17");
  count_found_device(a.operation_number);
  record.connection = id_connection;
  // The ID connection's texts.
  record.texts_first = runtime::number_of_items(d.DEVICE_TEXT, "devicout--12");
  // The start was taken from the array's size before anything was appended, so the copied texts
  // form one run of this length.
  record.texts_count = assoc.text_count;
  for (int32_t k = 0; k < assoc.text_count; ++k) {
    engine::ASSOCIATED_TEXT t;
    runtime::get_item(texts, assoc.first_text + k, &t, "devicout--13");
    runtime::add_item(d.DEVICE_TEXT, &t, "devicout--14");
  }
  // 4. Pins; then the name and the parts.
  if (setpins(a, record, parts, candidate) != 1) return;
  const std::string name = device_instance_name(a, record);
  // A name that fills the field exactly is accepted and then has no terminating zero, so readers
  // must limit themselves to the field's size.
  if (name.size() > sizeof record.name)
    runtime::abort_run("The device name %s is longer than the %d characters a device record holds.", name.c_str(),
                       int(sizeof record.name));
  std::memcpy(record.name, name.data(), name.size());
  record.parts_first = runtime::number_of_items(d.DEVICE_PARTS, "devicout--15");
  int32_t part_count = 0;
  // Starts at 0, so the ID polygon is written as the device's first part.
  for (int p = 0; p <= last; ++p) {
    const std::vector<PartEntry>& list = parts[p];
    for (size_t k = 0; k < list.size(); ++k) {
      const PartEntry& e = list[k];
      // Items on the same node make one part: nodes 4, 7, 7 give two. The part takes its
      // connection and stamp from the first item of the run, which after the sort has the lowest
      // connection number.
      if (e.same_as_previous) continue;
      engine::DEVICE_PART part;
      std::memset(&part, 0, sizeof part);
      part.node = e.node;
      part.connection = e.connection;
      part.stamp = e.stamp;
      // Taken before this part's texts are appended. Nothing else may be added to DEVICE_TEXT
      // until they are all in, or the run would include foreign texts.
      part.texts_first = runtime::number_of_items(d.DEVICE_TEXT, "devicout--16");
      // Its texts, and those of the following items on the same node.
      for (size_t j = k; j < list.size() && (j == k || list[j].same_as_previous); ++j)
        for (int32_t m = 0; m < list[j].text_count; ++m) {
          engine::ASSOCIATED_TEXT t;
          runtime::get_item(texts, list[j].first_text + m, &t, "devicout--18");
          runtime::add_item(d.DEVICE_TEXT, &t, "devicout--19");
          ++part.texts_count;
        }
      part.pin = e.pin;
      part.layer = e.layer;
      runtime::add_item(d.DEVICE_PARTS, &part, "devicout--20");
      ++part_count;
    }
  }
  // Counts the parts written, not the items, so it matches the run that begins at parts_first.
  record.parts_count = part_count;
  record.operation = a.operation_number;
  record.pass = int16_t(engine::driver.current_pass);
  record.repass = int16_t(engine::driver.repass_number);
  record.cell = engine::driver.current_cell;
  runtime::add_item(d.DEVICES, &record, "devicout--21");
}

}  // namespace extractor
