/*
 * Gives connection associations their node and stamp numbers and collects the texts that lie on
 * them, by walking a cell and the cells placed in it. readpas5 loads the associations' connection
 * numbers into a Walk, then descends the cell tree, cutting branches whose boxes miss the search
 * box. Figures write straight into the association records, while texts are gathered as finds and
 * grouped per association at the end. A second, wider walk runs only when some association still
 * has node 0. The associations must come sorted by connection, since both the range test and the
 * lookup rely on it.
 */
#include "verify/engine/rules/connassoc.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "verify/engine/framework/boxes.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/record_dumps.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/transl.h"
#include "verify/engine/framework/zones.h"
#include "verify/engine/geometry/figure_sets.h"
#include "verify/engine/rules/devform.h"
#include "verify/engine/rules/devrecords.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace {

// State shared by the whole descent. The default range 0 to -1 is empty, so with no associations
// every figure and text is turned away.
struct Walk {
  int32_t associations = 0;
  int32_t finds = 0;
  const uint8_t* layer_flags = nullptr;
  int32_t search[4] = {};  // left, right, top, bottom in the walk's top cell
  int32_t lowest = 0, highest = -1;  // the associations' connection range
  bool unset_only = false;  // the nodes of the associations still without one, no texts
  // Cells from the walk's top down to the one being read; item numbers are translated through it,
  // so each push needs its pop.
  subcell_stack stack;
  // The associations' connections, ascending, read once: the walk changes
  // only their nodes, stamps and texts.
  std::vector<int32_t> keys;
  bool wanted(int32_t connection) const { return connection >= lowest && connection <= highest; }
  // The first association of the connection, or -1.
  int32_t find(int32_t connection) const {
    // The position in keys is also the item index in the associations array. With keys 3, 7, 7, 9,
    // looking for 7 gives 1, and looking for 8 lands on the 9 and gives -1.
    const auto at = std::lower_bound(keys.begin(), keys.end(), connection);
    return at != keys.end() && *at == connection ? int32_t(at - keys.begin()) : -1;
  }
};

// The flag table is indexed by layer number directly, so it must reach index 5000; layers outside
// 1 to 5000 count as not flagged.
bool flagged(const Walk& w, int32_t layer) { return layer > 0 && layer < 5001 && w.layer_flags[layer] != 0; }

bool meets(const int32_t a[4], const int32_t b[4]) { return relate_boxes(a, b, nullptr) != 0; }

// A figure of the walk: its numbers in the top cell's numbering set its
// connection's node and stamp.
void take_figure(Walk& w, POLYGON_HEADER header) {
  // The header is a copy, so the translation leaves the caller's buffer alone. It must come before
  // the lookup, because the associations are keyed by the translated connection number.
  translate_item_numbers(&header, w.stack, nullptr, nullptr);
  if (!w.wanted(header.connection_number)) return;
  const int32_t index = w.find(header.connection_number);
  if (index < 0) return;
  CONNECTION_ASSOCIATION a;
  runtime::get_item(w.associations, index, &a, "readpas5--32");
  // On the first walk a later figure of the same connection overwrites an earlier one; on the
  // second walk the first nonzero node found stays.
  if (w.unset_only && a.node != 0) return;
  a.node = header.node_number;
  a.stamp = header.stamp_number;
  runtime::set_item(w.associations, index, &a, "readpas5--4");
}

void read_connection_figures(Walk& w, const int32_t box[4], int32_t polygons_first, int32_t polygons_count,
                             int32_t boxes_first, int32_t boxes_count) {
  if (polygons_count > 0 && driver.POLY1) {
    // The buffer is static to keep its capacity between calls. That works because nothing called
    // from the loop comes back into this function.
    static std::vector<POLYGON_INSTANCE> p;
    p.resize(static_cast<size_t>(polygons_count));
    runtime::get_items(driver.POLY1, polygons_first, polygons_count, p.data(), polygons_count, "readpas5--5");
    for (const POLYGON_INSTANCE& x : p) {
      const int32_t b[4] = {x.left, x.right, x.top, x.bottom};
      if (flagged(w, x.header.layer) && meets(b, box)) take_figure(w, x.header);
    }
  }
  if (boxes_count > 0 && driver.BOX1) {
    static std::vector<BOX_INSTANCE> p;
    p.resize(static_cast<size_t>(boxes_count));
    runtime::get_items(driver.BOX1, boxes_first, boxes_count, p.data(), boxes_count, "readpas5--6");
    for (const BOX_INSTANCE& x : p) {
      const int32_t b[4] = {x.left, x.right, x.top, x.bottom};
      if (flagged(w, x.header.layer) && meets(b, box)) take_figure(w, x.header);
    }
  }
}

// Zone records of a zone: those that hold figures and meet the box.
void read_zone_records(Walk& w, const int32_t box[4], int32_t first, int32_t count) {
  if (count <= 0 || !driver.ZONES) return;
  // The record size is asked at run time because zone records may carry bytes after the header;
  // the buffer is stepped by that size.
  const int size = runtime::item_size(driver.ZONES, "readpas5--7");
  static std::vector<uint8_t> raw;
  raw.resize(static_cast<size_t>(count) * size_t(size));
  runtime::get_items(driver.ZONES, first, count, raw.data(), count, "readpas5--8");
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* rec = raw.data() + size_t(k) * size_t(size);
    // When the record is longer than the header, the byte just after it tells whether the record
    // is to be read; zero skips it.
    if (size > kZoneHeaderBytes && rec[kZoneHeaderBytes] == 0) continue;
    int32_t r[10];
    // The fields are copied out because a record in a byte buffer need not be aligned for int32_t.
    // The first four are the box, then first and count of the polygons, then first and count of
    // the boxes.
    std::memcpy(r, rec, sizeof r);
    const int32_t zone_box[4] = {r[0], r[1], r[2], r[3]};
    if (!meets(zone_box, box)) continue;
    read_connection_figures(w, box, r[4], r[5], r[6], r[7]);
  }
}

// Reads the zone's own records, then the children that meet the box. Children of a level 2 zone
// come from ZZONES[1] and theirs from ZZONES[0]; a level 0 zone has only its records.
void read_connection_zone(Walk& w, const int32_t box[4], const ZONE_ZONE& zone, int level) {
  read_zone_records(w, box, zone.first_content, zone.content_count);
  if (level <= 0 || zone.child_count <= 0 || !driver.ZZONES[level - 1]) return;
  // A local vector, not a static one: the recursion below would overwrite a shared buffer while
  // this loop still runs over it.
  std::vector<ZONE_ZONE> children(static_cast<size_t>(zone.child_count));
  runtime::get_items(driver.ZZONES[level - 1], zone.first_child, zone.child_count, children.data(), zone.child_count,
                     "readpas5--9");
  for (const ZONE_ZONE& z : children) {
    const int32_t b[4] = {z.left, z.right, z.top, z.bottom};
    if (meets(b, box)) read_connection_zone(w, box, z, level - 1);
  }
}

void read_connection_cell(Walk& w, int32_t number, const translation& placement, int32_t isub, int32_t base);

void read_connection_subcells(Walk& w, const int32_t box[4], const translation& placement, int32_t base,
                              int32_t first, int32_t count) {
  if (count <= 0 || !input_pass.SUB0) return;
  // Local for the same reason as the zone children: reading a subcell can lead back here before
  // the loop ends.
  std::vector<SUBCELL_INSTANCE> subs(static_cast<size_t>(count));
  runtime::get_items(input_pass.SUB0, first, count, subs.data(), count, "readpas5--10");
  for (const SUBCELL_INSTANCE& s : subs) {
    int32_t placed[4];
    std::memcpy(placed, s.box, sizeof placed);
    if (!meets(placed, box)) continue;
    const translation inner{s.x, s.y, s.orientation};
    translation composed;
    compose_transforms(&composed, placement, inner);
    // The instance's own number base and the sum down from the top are both passed on. With base
    // 100 and a number_base of 20, the subcell is pushed with 20 and 120.
    read_connection_cell(w, s.cell, composed, s.number_base, base + s.number_base);
  }
}

void read_subcell_zone(Walk& w, const int32_t box[4], const translation& placement, int32_t base,
                       const ZONE_ZONE& zone, int level) {
  read_connection_subcells(w, box, placement, base, zone.first_content, zone.content_count);
  if (level <= 0 || zone.child_count <= 0 || !driver.SZONES[level - 1]) return;
  std::vector<ZONE_ZONE> children(static_cast<size_t>(zone.child_count));
  runtime::get_items(driver.SZONES[level - 1], zone.first_child, zone.child_count, children.data(), zone.child_count,
                     "readpas5--11");
  for (const ZONE_ZONE& z : children) {
    const int32_t b[4] = {z.left, z.right, z.top, z.bottom};
    if (meets(b, box)) read_subcell_zone(w, box, placement, base, z, level - 1);
  }
}

// Reads one placed cell: its figures, its texts, then its subcells by recursion. The placement
// leads from this cell's coordinates to the top cell's.
void read_connection_cell(Walk& w, int32_t number, const translation& placement, int32_t isub, int32_t base) {
  const CELL_RECORDS cell = get_cell_record(number, "readpas5--12");
  push_cell(w.stack, cell, base, isub, "readpas5--13");
  int32_t box[4];
  // The search box is brought into the cell's coordinates once, so stored figure, zone and subcell
  // boxes can be compared without transforming each of them.
  untransform_box(box, w.search[0], w.search[1], w.search[2], w.search[3], placement);
  // The cell's own figures, through its zone tree (or its whole range when
  // it keeps no zone records).
  const int32_t top = cell.zz_levels;
  if (!driver.ZONES || cell.zones.count <= 0) {
    read_connection_figures(w, box, cell.polygon_items.first[1], cell.polygon_items.count[1], cell.box_items.first[1],
                            cell.box_items.count[1]);
  } else if (top <= 0) {
    read_zone_records(w, box, cell.zones.first, cell.zones.count);
  } else {
    if (top > 5 || !driver.ZZONES[top]) runtime::abort_run("Internal error readpas5--14");
    const int32_t first = cell.zz_zones[top].first, count = cell.zz_zones[top].count;
    std::vector<ZONE_ZONE> zones(static_cast<size_t>(std::max(count, 0)));
    if (count > 0) runtime::get_items(driver.ZZONES[top], first, count, zones.data(), count, "readpas5--15");
    for (const ZONE_ZONE& z : zones) {
      const int32_t b[4] = {z.left, z.right, z.top, z.bottom};
      if (meets(b, box)) read_connection_zone(w, box, z, top);
    }
  }
  // Texts of flagged layers on the connections.
  const int32_t texts = cell.text_items.count[1];
  // Texts are not tested against the box, only by layer and connection. The second walk leaves
  // them out, since it passes through the first walk's cells again and would add the same finds
  // twice.
  if (texts > 0 && driver.TEXT1 && !w.unset_only) {
    // Read whole before the subcells below reuse the buffer.
    static std::vector<TEXT_INSTANCE> t;
    t.resize(static_cast<size_t>(texts));
    runtime::get_items(driver.TEXT1, cell.text_items.first[1], texts, t.data(), texts, "readpas5--16");
    for (TEXT_INSTANCE x : t) {
      if (!flagged(w, x.header.layer)) continue;
      POLYGON_HEADER h = x.header;
      translate_item_numbers(&h, w.stack, nullptr, nullptr);
      if (!w.wanted(h.connection_number)) continue;
      const int32_t index = w.find(h.connection_number);
      if (index < 0) continue;
      const int32_t point[2] = {x.x, x.y};
      int32_t at[2];
      transform_point(at, point, &placement, "readpas5--17");
      // The find keeps the association's index, not its connection, and the position in top cell
      // coordinates, so the grouping at the end needs no placement.
      const TEXT_FIND f{index, x.holder, at[0], at[1], x.kind};
      runtime::add_item(w.finds, &f, "readpas5--18");
    }
  }
  // Subcells, through the subcell zone tree.
  if (cell.subcells.count > 0) {
    if (cell.s_levels < 0) runtime::abort_run("Internal error readpas5--19");
    const int32_t s_top = cell.s_levels;
    if (s_top > 5) runtime::abort_run("Internal error readpas5--19");
    // Without subcell zones the cell's whole range of subcells is read, and each instance's box is
    // still tested.
    if (!driver.SZONES[0] || (s_top == 0 && cell.s_zones[0].count <= 0)) {
      read_connection_subcells(w, box, placement, base, cell.subcells.first, cell.subcells.count);
    } else {
      const int32_t first = cell.s_zones[s_top].first, count = cell.s_zones[s_top].count;
      std::vector<ZONE_ZONE> zones(static_cast<size_t>(std::max(count, 0)));
      if (count > 0 && driver.SZONES[s_top])
        runtime::get_items(driver.SZONES[s_top], first, count, zones.data(), count, "readpas5--20");
      for (const ZONE_ZONE& z : zones) {
        const int32_t b[4] = {z.left, z.right, z.top, z.bottom};
        if (meets(b, box)) read_subcell_zone(w, box, placement, base, z, s_top);
      }
    }
  }
  pop_cell(w.stack, cell, "readpas5--21");
}

double box_area(const int32_t b[4]) {
  // Widths are taken in double because the difference of two int32_t coordinates can overflow:
  // from -2000000000 to 2000000000 is 4000000000. An empty or inverted box has area 0.
  const double w = double(b[1]) - b[0], h = double(b[2]) - b[3];
  return w > 0 && h > 0 ? w * h : 0.0;
}

}  // namespace

void readpas5(const CELL_RECORDS& cell, int32_t associations, int32_t texts, int32_t left, int32_t right, int32_t top,
              int32_t bottom, const uint8_t* layer_flags) {
  if (runtime::item_size(associations, "readpas5--1") != int(sizeof(CONNECTION_ASSOCIATION)))
    runtime::abort_run("Internal error readpas5--1, CONNECTION_ASSOCIATIONs expected");
  if (runtime::item_size(texts, "readpas5--2") != int(sizeof(ASSOCIATED_TEXT)))
    runtime::abort_run("Internal error readpas5--2, ASSOCIATED_TEXTs expected");
  Walk w;
  w.associations = associations;
  w.layer_flags = layer_flags;
  w.search[0] = left, w.search[1] = right, w.search[2] = top, w.search[3] = bottom;
  const int32_t n = runtime::number_of_items(associations, "readpas5--28");
  if (n > 0) {
    CONNECTION_ASSOCIATION first, last;
    runtime::get_item(associations, 0, &first, "readpas5--29");
    runtime::get_item(associations, n - 1, &last, "readpas5--30");
    // First and last record bound the range only because the array is ascending by connection.
    w.lowest = first.connection;
    w.highest = last.connection;
    w.keys.resize(size_t(n));
    constexpr int32_t kRun = 1024;
    std::vector<CONNECTION_ASSOCIATION> run(size_t(std::min(n, kRun)));
    // Keys are read in runs to keep the record buffer small: 2500 associations take runs of 1024,
    // 1024 and 452.
    for (int32_t at = 0; at < n; at += kRun) {
      const int32_t count = std::min(kRun, n - at);
      runtime::get_items(associations, at, count, run.data(), count, "readpas5--33");
      for (int32_t k = 0; k < count; ++k) w.keys[size_t(at + k)] = run[size_t(k)].connection;
    }
  }
  w.finds = runtime::create_virtual_array("TEXT FINDS", sizeof(TEXT_FIND));
  const double window = box_area(panel.read_window), search = box_area(w.search);
  // This only logs; the walk is the same either way. A search box three times the window's area is
  // printed, one of exactly twice is not.
  if (window > 0 && search > 2 * window) {
    print_box(panel.read_window[0], panel.read_window[1], panel.read_window[2], panel.read_window[3], "panel:");
    print_box(left, right, top, bottom, "search box:");
    runtime::print_log("    ratio=%lg\n", search / window);
  }
  // A placed cell's figures carry their own cell's node numbers; the run's
  // node map takes them up the stack to the nodes the cells above merged
  // them into (a cell's well tied to its rail, the rail to this cell's
  // wiring), so that a device formed here on a placed cell's figure gets its
  // node.  The connection numbers stay as the panel reader gave them: the
  // associations are keyed by those.
  struct NodeMapInUse {
    // Saved before the constructor body changes the map, and put back when readpas5 is left, by an
    // exception too. Both walks therefore run under the run's node map.
    NumberMaps saved = number_maps;
    NodeMapInUse() {
      if (driver.NODE_CONN) number_maps.NODE_CONN = driver.NODE_CONN;
    }
    ~NodeMapInUse() { number_maps = saved; }
  } node_map;
  const translation identity{0, 0, 0};
  read_connection_cell(w, cell.cell_number, identity, 0, 0);
  // An item that touches a candidate may have come into the panel as pieces
  // of figures stored by other panels, and taken the connection of a piece
  // that lies outside the candidates' box.  Every piece the panel read lies
  // in its read window: the connections still without a node are looked for
  // there.
  bool unset = false;
  for (int32_t k = 0; k < n && !unset; ++k) {
    CONNECTION_ASSOCIATION a;
    runtime::get_item(associations, k, &a, "readpas5--31");
    unset = a.node == 0;
  }
  if (unset) {
    const int32_t* r = panel.read_window;
    // The box grows to cover both the search box and the read window; top is the larger y, hence
    // max for top and min for bottom.
    w.search[0] = std::min(left, r[0]), w.search[1] = std::max(right, r[1]);
    w.search[2] = std::max(top, r[2]), w.search[3] = std::min(bottom, r[3]);
    w.unset_only = true;
    read_connection_cell(w, cell.cell_number, identity, 0, 0);
  }
  const int32_t found = runtime::number_of_items(w.finds, "readpas5--3");
  if (found > 0) {
    // Sorting brings the finds of one association together, so that its texts can be stored as one
    // unbroken range.
    runtime::sort_finds_by_index(w.finds);
    std::vector<TEXT_FIND> finds(static_cast<size_t>(found));
    runtime::get_items(w.finds, 0, found, finds.data(), found, "readpas5--22");
    for (size_t i = 0; i < finds.size();) {
      CONNECTION_ASSOCIATION a;
      // Read again here so that the node and stamp set by the walks are kept when the record is
      // written back.
      runtime::get_item(associations, finds[i].association, &a, "readpas5--23");
      // The range starts at the current end of texts, which may already hold items. With 4 texts
      // there and finds for associations 2, 2 and 5, association 2 gets first 4 and count 2, and
      // association 5 gets first 6 and count 1. Associations without finds are not touched.
      a.first_text = runtime::number_of_items(texts, "readpas5--24");
      a.text_count = 0;
      size_t j = i;
      for (; j < finds.size() && finds[j].association == finds[i].association; ++j) {
        const ASSOCIATED_TEXT t{finds[j].holder, finds[j].x, finds[j].y, finds[j].attribute};
        runtime::add_item(texts, &t, "readpas5--25");
        ++a.text_count;
      }
      runtime::set_item(associations, finds[i].association, &a, "readpas5--26");
      i = j;
    }
  }
  runtime::release_virtual_array(w.finds, "readpas5--27");
}

}  // namespace engine
