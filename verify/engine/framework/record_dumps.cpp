/*
 * Turns single engine records into readable text for the run log, and writes a figure's number
 * label into the command output. Boxes and point pairs can go to the console as well. The polygon,
 * box and text dumps each print the figure's identity through print_item_numbers, which also
 * counts bad numbers in a file-wide tally that grows until it is cleared or reset. Box corners,
 * text positions and label positions are scaled from stored integers by input_pass.output_scale.
 */
#include "verify/engine/framework/record_dumps.h"

#include <cstring>
#include <vector>

#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/geometry/resize.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

namespace {

struct DumpState {
  // Counts printings rather than figures: a bad figure dumped twice adds two.
  int32_t bad_ids = 0;
};
DumpState st;

double user(int32_t v) { return double(v) * input_pass.output_scale; }

// The kind is compared as a whole, so a sum such as 3 gives the unknown text. Each string brings
// the newline that ends the line begun in print_text_item.
const char* text_kind_name(int kind) {
  switch (kind) {
    case 1: return "NET_LIST_ID\n";
    case 2: return "NET_LIST_NODE\n";
    case 4: return "CHIP_LOCAL_NODE\n";
    case 8: return "CHIP_GLOBAL_NODE\n";
    case 16: return "CHIP_ID\n";
    case 32: return "NET_LIST_PIN\n";
    case 64: return "CHIP_PIN\n";
    default: return "***UNKNOWN TYPE\n";
  }
}

}  // namespace

void print_box(int32_t left, int32_t right, int32_t top, int32_t bottom, const char* title) {
  const bool console = title && title[0] == '@';
  const char* t = console ? title + 1 : title;
  // A title of "@" alone leaves nothing to print here, but still sends the coordinates to the
  // console.
  if (t && t[0]) print_log_and_console_if(console, "%s ", t);
  print_log_and_console_if(console, "Left=%10.4f, Right=%10.4f, Top=%10.4f, Bottom=%10.4f\n", user(left),
                           user(right), user(top), user(bottom));
}

void print_item_numbers(const POLYGON_HEADER& h, const char* title) {
  if (title && title[0]) print_log("%s ", title);
  print_log("Serial number %ld, Connection %ld, Node %ld, Stamp %ld,", long(h.polygon_number),
            long(h.connection_number), long(h.node_number), long(h.stamp_number));
  // A stamp of 0 passes, while connection and node must be at least 1. The editor numbers are
  // still printed after the message.
  if (h.connection_number <= 0 || h.node_number <= 0 || h.stamp_number < 0) {
    print_log("-*-*-*Bad ID numbers\n");
    st.bad_ids += 1;
  }
  // The sign selects the storage: -37 means the single number 37 held in the field itself, while a
  // positive value is the index of the first of editor_count entries in TAVO_NUMBERS.
  const int32_t ref = h.editor_reference;
  if (ref <= 0) {
    print_log(" TAVO number %ld\n", long(-ref));
    return;
  }
  print_log("\nTAVO numbers");
  const int32_t count = h.editor_count;
  for (int32_t i = 0; i < count; ++i) {
    int32_t n = 0;
    get_item(input_pass.TAVO_NUMBERS, ref + i, &n, "print_item_numbers");
    print_log(" %ld", long(n));
  }
  print_log("\n");
}

int32_t bad_id_count() { return st.bad_ids; }
void clear_bad_id_count() { st.bad_ids = 0; }

void print_polygon(const POLYGON_INSTANCE& p, int32_t chains, int32_t points, int with_points,
                   const char* title) {
  check_virtual_array_type(chains, int(sizeof(CHAIN_LIST)), "CHAIN_LIST", "print_polygon");
  const int32_t size = item_size(points, "print_polygon");
  // The item size alone tells which of the two point records the array holds, and it steers the
  // reading below. Another size ends the run before a chain is read.
  if (size != int32_t(sizeof(L_POSITION)) && size != int32_t(sizeof(VERTEX_TYPE))) {
    print_log_and_console("Virtual array %s is not an array of L_POSITIONs or VERTEX_TYPEs.\n",
                          describe_virtual_array(points, 1));
    print_log_and_console("It is composed of %d byte items.\n", int(size));
    abort_run("Internal error %s", "print_polygon");
  }
  if (title && title[0]) print_log("%s\n", title);
  print_item_numbers(p.header, "-----Polygon");
  print_log("     Layer %s, %ld chains\n", format_layer_name(p.header.layer), long(p.chain_count));
  print_box(p.left, p.right, p.top, p.bottom, "     ");
  double area = 0;
  // The area is kept as the raw bytes of a double, so it is copied out instead of being read
  // through a cast pointer. Zero prints no area line.
  std::memcpy(&area, p.carried_76, sizeof area);
  if (area != 0) print_log("     Area=%lg\n", area);
  int32_t total = 0;
  for (int32_t c = 0; c < p.chain_count; ++c) {
    CHAIN_LIST chain{};
    get_item(chains, p.first_chain + c, &chain, "print_polygon");
    total += chain.count;
    // The count is added before this test, so the closing total also covers chains whose points
    // are not listed. A negative count must not reach the vector, where it would become a huge
    // size.
    if (!with_points || chain.count <= 0) continue;
    std::vector<L_POSITION> ring(static_cast<size_t>(chain.count));
    for (int32_t i = 0; i < chain.count; ++i) {
      if (size == int32_t(sizeof(L_POSITION))) {
        get_item(points, chain.first + i, &ring[size_t(i)], "print_polygon");
      } else {
        VERTEX_TYPE v{};
        get_item(points, chain.first + i, &v, "print_polygon");
        ring[size_t(i)] = {v.x, v.y};
      }
    }
    for (int32_t i = 0; i < chain.count; ++i) {
      // The ring is closed: with 4 points, point 0 has neighbours 3 and 1. Adding chain.count
      // first keeps the index from becoming -1.
      const L_POSITION a = ring[size_t((i + chain.count - 1) % chain.count)];
      const L_POSITION b = ring[size_t(i)];
      const L_POSITION n = ring[size_t((i + 1) % chain.count)];
      double cosine = 0, sine = 0;
      // Both arms are taken from the corner b, to the previous and to the next point. The
      // differences are formed in 64 bits because two int32 coordinates can lie further apart than
      // an int32 holds.
      const double angle = vertangx(int64_t(a.x) - b.x, int64_t(a.y) - b.y, int64_t(n.x) - b.x,
                                    int64_t(n.y) - b.y, &cosine, &sine);
      print_log("      %s   <)=%lg\n", format_point(b.x, b.y), angle);
    }
  }
  if (!with_points) print_log("      %d points.\n", int(total));
}

void print_box_item(const BOX_INSTANCE& box, const char* title) {
  if (title && title[0]) print_log("%s\n", title);
  print_item_numbers(box.header, "-----Box");
  print_log("     Layer %s\n", format_layer_name(box.header.layer));
  print_box(box.left, box.right, box.top, box.bottom, "     ");
  const int16_t layer = box.header.layer;
  // Converting to double before subtracting avoids int32 overflow. The sides do not pass through
  // user(), so the area is in squared stored units.
  if (layer > 0 && size_t(layer) < loaded_rules.layers.size() && loaded_rules.layers[size_t(layer)].area_required)
    print_log("     Area=%lg\n", (double(box.right) - box.left) * (double(box.top) - box.bottom));
}

void print_text_item(const TEXT_INSTANCE& t) {
  print_item_numbers(t.header, "-----Text");
  print_log("    At (%lg, %lg), layer %s\n", user(t.x), user(t.y), format_layer_name(t.header.layer));
  print_log("    \"%s\", type %d ", get_text_holder(t.holder), int(t.kind));
  print_log("%s", text_kind_name(t.kind));
}

void print_point_pair(int console, const char* title, int32_t x, int32_t y) {
  const std::string a = format_user_unit(x);
  const std::string b = format_user_unit(y);
  print_log_and_console_if(console, "%s (%s,%s)\n", title ? title : "", a.c_str(), b.c_str());
}

void write_id_label(int32_t left, int32_t top, int16_t rule_layer, const POLYGON_HEADER& h, int mark_layer,
                    double mark_size, int mark_type) {
  // A layer of 1 or more is used as given. Otherwise the first editor layer of the rule layer is
  // taken, and 100 if that gives none.
  if (mark_layer < 1) {
    mark_layer = 0;
    if (rule_layer > 0 && size_t(rule_layer) < loaded_rules.layers.size() &&
        loaded_rules.layers[size_t(rule_layer)].editor_layer_count > 0)
      mark_layer = loaded_rules.layers[size_t(rule_layer)].editor_layers[0];
    if (mark_layer == 0) mark_layer = 100;
  }
  if (mark_size <= 0) mark_size = 5;
  // The longest label, two numbers of 11 characters with "C", "," and "N", needs 25 characters and
  // the terminator.
  char text[64];
  if (mark_type == 1) std::snprintf(text, sizeof text, "N%ld", long(h.node_number));
  else if (mark_type == 2) std::snprintf(text, sizeof text, "C%ld", long(h.connection_number));
  else std::snprintf(text, sizeof text, "C%ld,N%ld", long(h.connection_number), long(h.node_number));
  write_cmd_line("write_id_label", "ADD TEXT \"%s\" LAYER=%d, SIZE=%lg JUST=LT AT (%lg, %lg)\n", text, mark_layer,
                 mark_size, user(left), user(top));
}

void reset_record_dumps() { st = DumpState{}; }

}  // namespace engine
