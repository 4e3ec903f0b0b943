/*
 * Turns rule actions, layer records and subcircuit records into readable listing text.
 * print_action stores the target stream and echo in the shared state g, then print_body picks a
 * layout by opcode, and its helpers write piecemeal through out. Layer and subcircuit records go
 * to the log instead, so they do not depend on that stream. Names, pins and rule sets come from
 * the source given to set_listing_source, which therefore has to be set before a listing is to
 * show them; without a layer_name function layers appear as numbers. join_layer_groups stands
 * apart and only numbers groups of layers.
 */
#include "verify/engine/rules/prlist.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "verify/runtime/holdtext.h"
#include "verify/runtime/messages.h"
#include "verify/runtime/textwrit.h"
#include "verify/runtime/virtual.h"

namespace engine {

namespace rf = formats::rulefile;
namespace act = formats::rulefile::act;
using rf::Action;
using rf::LayerId;

namespace {

// One instance, g, serves the whole file: the settings last from call to call, while stream and
// echo hold only for the print_action under way.
struct ListingState {
  ListingSource source;
  int16_t show_pass = 0;
  int16_t show_rules_lines = 0;
  int16_t show_indexes = 0;
  // Ten result buffers used in turn, so a pointer from format_editor_layers keeps its text through
  // the next nine calls and is overwritten by the tenth.
  char editor_ring[10][50] = {};
  // Starts at -1 because the index is advanced before use, which makes slot 0 the first one handed
  // out.
  int editor_index = -1;
  // The same scheme for devname; a slot holds at most 34 characters and the closing zero.
  char device_ring[10][35] = {};
  int device_index = -1;
  // The stream and echo of the listing under way.
  int stream = 0;
  int echo = 0;
};
ListingState g;

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// the arguments of the calls below against their format strings.
void out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void out(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  runtime::Formatted f(format, ap);
  va_end(ap);
  // The finished text is passed as an argument to "%s", not as a format, so a percent sign inside
  // a layer name or label is printed as it stands.
  runtime::write_text_stream_echo(g.echo, g.stream, "%s", f.c_str());
}

// Some callers use two results in one out call, so a layer_name function must return text that
// survives at least one further call.
const char* lname(int layer) {
  if (g.source.layer_name) return g.source.layer_name(layer);
  return runtime::format_text("%d", layer);
}

// Equal bounds collapse to one number: 2 and 2 give "2", while 0.5 and 2 give "0.5<=>2".
std::string range_text(double low, double high) {
  char b[80];
  if (low == high) std::snprintf(b, sizeof b, "%lg", low);
  else std::snprintf(b, sizeof b, "%lg<=>%lg", low, high);
  return b;
}

// A holder number of zero or less means that there is no text, and gives an empty string without
// asking the text store.
const char* holder_text(int32_t holder) {
  return holder > 0 ? runtime::get_text_holder_or_default(holder, "") : "";
}

// Prints nothing unless set_show_action_indexes has switched the indexes on; offset is the byte
// position of a 16-bit index within the action.
void index_line(const Action& a, int offset) {
  if (g.show_indexes) out("        touch/overlap index=%d\n", a.i16(offset));
}

// Raw fields of the action, for the branches that meet an opcode or device class they cannot lay
// out and then abort.
void dump_line(const Action& a) {
  out("%d %6d %4d %6d %3d   %3d\n", a.opcode, a.sense_1, a.in_layer_1, a.sense_2, a.in_layer_2,
      a.out_layer);
}

// A limit is a pair of doubles, the low one at the offset and the high one 8 bytes on. A pair of
// two zeros means no limit and is left out; 0 and 5 still print as "0<=>5".
void size_lines(const Action& a) {
  static const struct {
    int offset;
    const char* label;
  } lines[] = {{act::kLengthLimits, "              ID Length = %s\n"},
               {act::kWidthLimits, "              ID Width =  %s\n"},
               {act::kLbywLimits, "              ID L/W =    %s\n"}};
  for (const auto& l : lines) {
    double low = a.f64(l.offset), high = a.f64(l.offset + 8);
    if (low != 0 || high != 0) out(l.label, range_text(low, high).c_str());
  }
}

// The pins of a device action's pin groups, one group per combination of the
// counts of its variable components (the first component most significant).
void print_device_pins(const Action& a) {
  const ListingSource& s = g.source;
  // Pins are listed only when the source is marked as extractor and has both the group array and
  // the pin array; otherwise the device listing ends without them.
  if (!s.extractor || !s.pin_groups || !s.pin_list) return;
  int32_t first = a.i32(act::kPinGroupFirst), count = a.i32(act::kPinGroupCount);
  if (count <= 0) return;
  int32_t groups = runtime::number_of_items(s.pin_groups, "printact--1");
  int variables = a.i16(act::kVariableCount);
  // A count outside the terminal table is treated as no variable components, which keeps the reads
  // of chosen and of the action within bounds.
  if (variables < 0 || variables > act::kMaxTerminals) variables = 0;
  // Besides the action's own count, the size of the group array ends the loop, so a group number
  // past its end is not fetched.
  for (int32_t c = 0; c < count && first + c < groups; ++c) {
    std::string counts;
    if (count > 1) {
      // Decode the combination number into the chosen counts.
      int32_t rest = c;
      // The combination number is read like a number with mixed digits, the last component
      // changing fastest. With ranges 2 to 3 and 1 to 3, combination 4 gives 4 % 3 = 1, so the
      // second count is 2; the remaining 1 gives 1 % 2 = 1, so the first count is 3, printed as
      // "3, 2)".
      int chosen[act::kMaxTerminals] = {};
      for (int v = variables - 1; v >= 0; --v) {
        int t = a.i16(act::kVariableComponents + 2 * v);
        int lo = a.i32(act::terminal(t) + act::kTermTouchMin);
        int hi = a.i32(act::terminal(t) + act::kTermTouchMax);
        // A range whose high end lies below its low end counts as one value, since a span of zero
        // would make the division below fail.
        int span = hi - lo + 1 > 0 ? hi - lo + 1 : 1;
        chosen[v] = lo + rest % span;
        rest /= span;
      }
      // The last count brings its own closing bracket; the opening one is in the NAME( and PINS(
      // formats.
      for (int v = 0; v < variables; ++v)
        counts += runtime::format_text(v + 1 < variables ? "%d, " : "%d)", chosen[v]);
      // Device names run parallel to the pin groups: combination c has the c-th name after the
      // action's first.
      int32_t name = a.i32(act::kDeviceNameFirst) + c;
      out("          NAME(%s=%s\n", counts.c_str(), devname(name));
      out("          PINS(%s=", counts.c_str());
    } else {
      // A single group needs no counts and no name.
      out("          PINS=");
    }
    rf::PinGroupRecord group;
    runtime::get_item(s.pin_groups, first + c, &group, "printact--2");
    // The array size bounds the loop below, in the same way as for the groups.
    int32_t pins = runtime::number_of_items(s.pin_list, "printact--3");
    for (int32_t p = 0; p < group.count && group.first + p < pins; ++p) {
      rf::PinRecord pin;
      runtime::get_item(s.pin_list, group.first + p, &pin, "printact--4");
      // Terminal 0 stands for the device's own layer; other numbers select an entry of the
      // action's terminal table, which holds the layer.
      int layer = pin.terminal == 0 ? a.in_layer_1
                                    : a.i16(act::terminal(pin.terminal) + act::kTermLayer);
      out("%s%s", p > 0 ? ", " : "", lname(layer));
      if (pin.label > 0) out(" \"%s\"", holder_text(pin.label));
    }
    out("\n");
  }
}

// Lays out both steps of a device action. The class decides the layout, the opcode tells step 1
// from step 2, and the pin groups follow at the end whatever the class.
void print_device(const Action& a) {
  const int cls = a.i16(act::kDeviceClass);
  const int step = a.opcode == rf::kDEVICE1 ? 1 : 2;
  static const char* const class_names[] = {"DEVICE", "TRANSISTOR", "RESISTOR", "CAPACITOR"};
  // An unknown class gets an empty name here, which avoids reading past the table; the switch
  // below then reports it.
  const char* cname = cls >= 0 && cls <= 3 ? class_names[cls] : "";
  const int32_t name_index = a.i32(act::kDeviceNameFirst);
  const int plasma = a.i16(act::kPlasmaComponent);
  switch (cls) {
    case rf::kClassDevice: {
      if (step == 1)
        out("%s %s (type %d), ID=%s", cname, devname(name_index), a.i16(act::kDeviceNumber),
            lname(a.in_layer_1));
      else
        out("%s, ID=%s", cname, lname(a.in_layer_1));
      // Component number 0 means the device layer itself, so its AREA and PLASMA marks belong on
      // this first line; those of terminals are added in the loop further down.
      if (a.i16(act::kAreaComponent) == 0) out("/AREA");
      if (plasma == 0) out(" /PLASMA");
      if (a.i16(act::kExtendedWidth) != 0) out(", EXtended width");
      if (a.out_layer) out(", ERR=%s", lname(a.out_layer));
      out("\n");
      // With several names the whole list is printed, the first one included, and the type numbers
      // count up from the device number: three names on type 7 are listed as types 7, 8 and 9.
      int32_t names = a.i32(act::kDeviceNameCount);
      for (int32_t k = 0; names > 1 && k < names; ++k)
        out("          %s (type %d)\n", devname(name_index + k), a.i16(act::kDeviceNumber) + k);
      size_lines(a);
      int terminals = a.i16(act::kTerminalCount);
      // The action has room for kMaxTerminals entries, so a larger count is cut to that before the
      // table is read.
      if (terminals > act::kMaxTerminals) terminals = act::kMaxTerminals;
      for (int k = 1; k <= terminals; ++k) {
        int t = act::terminal(k);
        int touch = a.u8(t + act::kTermGiven);
        if (touch == 1) out("          TOUCHING");
        else if (touch == 2) out("          OVERLAPPING");
        else out("          Unknown type %d", touch);
        int lo = a.i32(t + act::kTermTouchMin), hi = a.i32(t + act::kTermTouchMax);
        // Equal limits print as one count, "2"; different ones as a range, "2:4".
        out(" %d", lo);
        if (hi != lo) out(":%d", hi);
        out(" %s", lname(a.i16(t + act::kTermLayer)));
        int mode = a.u8(t + act::kTermCountMode);
        if (mode == 1) out(" /POLYGONS");
        else if (mode == 2) out(" /NODES");
        else out(" Unknown option %d", mode);
        // Up to two terminals can supply the width, and both share the one tolerance.
        if (a.i16(act::kWidthComponent1) == k || a.i16(act::kWidthComponent2) == k)
          out("/WIDTH, eps=%lg", a.f64(act::kWidthTolerance));
        if (a.i16(act::kAreaComponent) == k) out("/AREA");
        if (plasma == k) out(" /PLASMA");
        out("\n");
        index_line(a, t + act::kTermSerial);
      }
      break;
    }
    case rf::kClassTransistor:
    case rf::kClassCapacitor: {
      out("%s.%d %s, ID=%s", cname, step, devname(name_index), lname(a.in_layer_1));
      if (a.out_layer) out(", ERR=%s", lname(a.out_layer));
      if (plasma == 0) out(" /PLASMA");
      out("\n");
      size_lines(a);
      // Terminals have fixed places here, unlike the generic device: 1 gate, 2 source/drain, 3
      // bulk for a transistor, and 1 plus, 2 minus for a capacitor. The empty first label lets the
      // terminal number index the table directly.
      if (cls == rf::kClassTransistor) {
        static const char* const labels[] = {"", "                   GATE=%s",
                                             "           SOURCE/DRAIN=%s",
                                             "                   BULK=%s"};
        for (int k = 1; k <= 3; ++k) {
          int t = act::terminal(k);
          out(labels[k], lname(a.i16(t + act::kTermLayer)));
          // Only source/drain shows how its contacts are counted; any mode other than 2 is printed
          // as /POLYGONS.
          if (k == 2) out(a.u8(t + act::kTermCountMode) == 2 ? " /NODES" : " /POLYGONS");
          if (plasma == k) out(" /PLASMA");
          out("\n");
          index_line(a, t + act::kTermSerial);
        }
      } else {
        static const char* const labels[] = {"", "           PLUS=%s", "          MINUS=%s"};
        for (int k = 1; k <= 2; ++k) {
          int t = act::terminal(k);
          out(labels[k], lname(a.i16(t + act::kTermLayer)));
          if (plasma == k) out(" /PLASMA");
          out("\n");
          index_line(a, t + act::kTermSerial);
        }
      }
      break;
    }
    case rf::kClassResistor:
      if (step == 1)
        out("%s.%d %s, layer %s, contacts=%s\n", cname, step, devname(name_index),
            lname(a.in_layer_1), lname(a.i16(act::terminal(1) + act::kTermLayer)));
      else
        out("%s.%d =%s, contacts=%s\n", cname, step, lname(a.in_layer_1),
            lname(a.i16(act::terminal(1) + act::kTermLayer)));
      break;
    default:
      // The raw record is written before the abort, so that the listing shows which action stopped
      // the run.
      out("Unaccounted for device class=%d.\n", cls);
      dump_line(a);
      out("%s\n", rf::opcode_name(a.opcode));
      runtime::abort_run("Internal error printact--4");
  }
  print_device_pins(a);
}

// The layers of a list, wrapped at 70 characters with 10 blanks of indent.
void layer_list(const Action& a, int count_offset, int layers_offset, int weights_offset) {
  // The count is held between 0 and kMaxRatioLayers, the room the loop may read in the layer and
  // weight tables.
  int n = a.i16(count_offset);
  if (n < 0) n = 0;
  if (n > act::kMaxRatioLayers) n = act::kMaxRatioLayers;
  // The AREA_RATIO labels printed before each list are padded to 19 characters, and the column
  // starts there; a label of another length would shift the wrap.
  int column = 19;
  for (int k = 0; k < n; ++k) {
    std::string item;
    // Offset 0 marks a list without weights. Where there are weights, 1 is not shown, so a layer M
    // with weight 2 appears as "2*M" and with weight 1 as "M".
    if (weights_offset > 0) {
      double w = a.f64(weights_offset + 8 * k);
      if (w != 1.0) item += runtime::format_text("%lg*", w);
    }
    item += lname(a.i16(layers_offset + 2 * k));
    // The 2 is the separator's width. From column 60 an item of 8 characters ends at 70 and stays,
    // while one of 9 moves to the next line. The first item never wraps, so the label is not left
    // alone on its line.
    if (column + 2 + int(item.size()) > 70 && k > 0) {
      out("\n          ");
      // Matches the ten blanks just written; a wrapped item gets no separator in front.
      column = 10;
    } else {
      out("  ");
      column += 2;
    }
    out("%s", item.c_str());
    column += int(item.size());
  }
  out("\n");
}

// MAX_SPACING1 is headed by an index number instead of an output layer; MAX_SPACING2 prints the
// same field, which lets a reader pair the two steps.
void print_spacing(const Action& a) {
  const bool max_spacing = a.opcode == rf::kMAX_SPACING1;
  if (max_spacing) out("INDEX %d = ", a.i16(act::kMaxSpacingNumber));
  else out("%s = ", lname(a.out_layer));
  static const char* const edge[] = {"", "/In", "/Out"};
  auto edge_of = [](int m) { return m >= 0 && m <= 2 ? edge[m] : ""; };
  // A cap of 360 is left unsaid. The result is a string of its own because two caps are used in
  // one out call, and neither may depend on how long format_text keeps its text.
  auto cap_of = [](double c) -> std::string {
    return c == 360.0 ? std::string() : std::string(runtime::format_text("/CAP=%lg", c));
  };
  out("%s(%s%s%s, %s%s%s, %lg", rf::opcode_name(a.opcode), lname(a.in_layer_1),
      edge_of(a.i16(act::kMode1)), cap_of(a.f64(act::kCap1)).c_str(), lname(a.in_layer_2),
      edge_of(a.i16(act::kMode2)), cap_of(a.f64(act::kCap2)).c_str(), a.f64(act::kValue));
  out("\n     ");
  int conn = a.i16(act::kConnMode);
  // Three states: -1 gives /~CONN, 1 gives /+CONN, and other values give /+~CONN.
  out("%s", conn == -1 ? "/~CONN" : conn == 1 ? "/+CONN" : "/+~CONN");
  static const struct {
    int offset;
    const char* name;
  } words[] = {{act::kPerp, "P"}, {act::kOver, "OVER"}, {act::kCross, "CROSS"}, {act::kTee, "T"},
               {act::kEnd, "END"}};
  // The five flags are always printed, with "~" before those that are zero, as in "/~P/OVER".
  for (const auto& w : words) out("/%s%s", a.i16(w.offset) == 0 ? "~" : "", w.name);
  if (max_spacing) {
    out(")\n");
    if (g.show_indexes) out("        2 step index=%d\n", a.i16(act::kTwoStepIndex));
  } else {
    if (a.f64(act::kValue2) != 0) out("/L=%g", a.f64(act::kValue2));
    out(a.i16(act::kDetail) == 0 ? "/~DET)\n" : "/DET)\n");
  }
}

// A range entry is 32 bytes: four doubles forming two low and high pairs, printed side by side. A
// count of zero or less prints nothing, and one too large is cut to the table size.
void print_ranges(const Action& a) {
  int count = a.i16(act::kRangeCount);
  if (count > act::kMaxRanges) count = act::kMaxRanges;
  for (int k = 0; k < count; ++k) {
    int at = act::kRanges + 32 * k;
    out("        (%s, %s)\n", range_text(a.f64(at), a.f64(at + 8)).c_str(),
        range_text(a.f64(at + 16), a.f64(at + 24)).c_str());
  }
}

// One case for each layout. Layer number 0 means that an output is not wanted, and many cases
// change their wording by which of the two outputs exist.
void print_body(const Action& a) {
  const char* op = rf::opcode_name(a.opcode);
  const int o1 = a.out_layer, o2 = a.out_layer_2;
  switch (a.opcode) {
    case rf::kREM:
      out("NULL action.\n");
      break;
    case rf::kDEBUG:
      out("%s %d\n", op, a.sense_1);
      break;
    case rf::kASSIGN:
      out("%s = %s\n", lname(o1), lname(a.in_layer_1));
      break;
    case rf::kDELETE:
      out("%s %s\n", op, lname(a.in_layer_1));
      break;
    case rf::kAND: case rf::kOR: case rf::kXOR:
      out("%s =", lname(o1));
      // A sense of 0 means that the layer is used inverted.
      if (a.sense_1 == 0) out(" not");
      out(" %s", lname(a.in_layer_1));
      out(" %s", op);
      if (a.sense_2 == 0) out(" not");
      out(" %s\n", lname(a.in_layer_2));
      break;
    case rf::kNOT:
      out("%s = %s %s\n", lname(o1), op, lname(a.in_layer_1));
      break;
    case rf::kSHRINK: case rf::kBLOAT:
      out("%s = %s(%s, %lg) Angle=%lg\n", lname(o1), op, lname(a.in_layer_1), a.f64(act::kValue),
          a.f64(act::kValue2));
      break;
    case rf::kTOUCHING1: case rf::kOVERLAPPING1:
      out("%s %s %s", lname(a.in_layer_1), op, lname(a.in_layer_2));
      if (a.i32(act::kTouchText)) out("/TEXT=\"%s\"", holder_text(a.i32(act::kTouchText)));
      out("\n");
      break;
    case rf::kTOUCHING2: case rf::kOVERLAPPING2: {
      // With one output the line opens with it, and NOT follows if it is the second one, which
      // takes the polygons that fail the test. With both, no output opens the line and they are
      // named at its end as YES= and NO=.
      if (!(o1 && o2)) {
        if (o1) out("%s = ", lname(o1));
        else if (o2) out("%s = ", lname(o2));
      }
      out("%s ", lname(a.in_layer_1));
      if (o1 == 0) out("NOT ");
      out("%s", op);
      int lo = a.i16(act::kTouchCountMin), hi = a.i16(act::kTouchCountMax);
      // A minimum of -1 means no lower limit. So 2 and 2 print "2", 2 and 5 print "2:5", -1 and 3
      // print ":3", and two times -1 print nothing.
      if (lo != -1) out(" %d", lo);
      if (hi != lo) out(":%d", hi);
      out(" %s", lname(a.in_layer_2));
      if (a.i32(act::kTouchText)) out("/TEXT=\"%s\"", holder_text(a.i32(act::kTouchText)));
      if (o1 && o2) out(", YES=%s, NO=%s", lname(o1), lname(o2));
      out("\n");
      break;
    }
    case rf::kCONNECT:
      out("%s", op);
      out(" %s", lname(a.in_layer_1));
      // A layer connected to itself is named once.
      if (a.in_layer_2 != a.in_layer_1) out(" %s", lname(a.in_layer_2));
      if (a.in_layer_3) {
        out(" BY %s", lname(a.in_layer_3));
        out(a.u8(act::kKeepContacts) ? " keep contact nodes." : " discard contact nodes.");
      }
      out("\n");
      break;
    case rf::kATTACH_TEXT: {
      out("%s %s TO ", op, lname(a.in_layer_1));
      int column = 10 + int(std::strlen(op)) + int(std::strlen(lname(a.in_layer_1)));
      for (int k = 0; k < act::kMaxTextLayers; ++k) {
        int layer = a.i16(act::kTextLayers + 2 * k);
        // The first zero ends the list; a full table has no such mark, and the loop limit ends it.
        if (layer == 0) break;
        const char* name = lname(layer);
        int len = int(std::strlen(name));
        // Layers wrap at about 79 characters; the first stays on the line of the TO, however long
        // its name.
        if (k > 0 && column + 1 + len > 79) {
          out("\n          ");
          column = 10;
        } else if (k > 0) {
          out(" ");
          ++column;
        }
        out("%s", name);
        column += len;
      }
      out("\n");
      break;
    }
    case rf::kMIN_WIDTH: case rf::kMIN_NOTCH:
      out("%s = %s(%s, %lg", lname(o1), op, lname(a.in_layer_1), a.f64(act::kValue));
      if (a.f64(act::kValue2) != 0) out("/L=%g", a.f64(act::kValue2));
      out(a.i16(act::kDetail) == 0 ? "/~DET" : "/DET");
      out(")\n");
      break;
    case rf::kMIN_SIDE: case rf::kMIN_ANGLE: case rf::kMAX_ANGLE: case rf::kMAXQUAD:
    case rf::kSNAP: case rf::kSNAP45: case rf::kOFFGRID: case rf::kSMOOTH:
      out("%s = %s(%s, %lg)\n", lname(o1), op, lname(a.in_layer_1), a.f64(act::kValue));
      break;
    case rf::kMIN_SPACING: case rf::kMAX_SPACING1:
      print_spacing(a);
      break;
    case rf::kRECTANGLES: case rf::kBOUNDS: case rf::kASPECT_RATIO: case rf::kIS_BOX:
      // Without a first output the line is worded as NOT, except for RECTANGLES, whose second
      // output is no complement and is shown as a plain result.
      if (o1) out("%s = ", lname(o1));
      else if (a.opcode == rf::kRECTANGLES) out("%s = ", lname(o2));
      else out("%s = NOT ", lname(o2));
      out("%s(%s", op, lname(a.in_layer_1));
      if (a.opcode == rf::kASPECT_RATIO) out(",  Max size=%lg", a.f64(act::kMaxDimension));
      out(")");
      if (o1 && o2 && a.opcode != rf::kRECTANGLES) out(" NOT = %s\n", lname(o2));
      else out("\n");
      print_ranges(a);
      break;
    case rf::kISLANDS: case rf::kEXTENT:
      out("%s = %s (%s)\n", lname(o1), op, lname(a.in_layer_1));
      break;
    case rf::kEXTENT_IN:
      out("%s = %s\n", lname(o1), op);
      break;
    case rf::kSTAMP1:
      out("%s", op);
      out(" %s BY %s\n", lname(a.in_layer_1), lname(a.in_layer_2));
      index_line(a, act::kStampGroup);
      break;
    case rf::kSTAMP2:
      out("%s (%s), ", op, lname(a.in_layer_1));
      // An output of 0 is stated as skipped, so the reader sees that this result was not asked
      // for.
      if (o1) out(" MULTI=%s,", lname(o1));
      else out(" MULTI skipped,");
      if (o2) out(" NONE=%s.\n", lname(o2));
      else out(" NONE skipped.\n");
      index_line(a, act::kStampGroup);
      break;
    case rf::kDEVICE1: case rf::kDEVICE2:
      print_device(a);
      break;
    case rf::kMINAREA:
      out("%s = %s(%s, %lg", lname(o1), op, lname(a.in_layer_1), a.f64(act::kValue));
      // The border is shown only when above zero, and kMode1 decides whether it carries a plus
      // sign.
      if (a.f64(act::kValue2) > 0)
        out(a.i16(act::kMode1) ? "/border=+%lg" : "/border=%lg", a.f64(act::kValue2));
      out(")\n");
      break;
    case rf::kBRIDGE1:
      out("%s\n", op);
      out("     Bridge = %s\n", lname(a.in_layer_1));
      out("     Posts = %s\n", lname(a.i16(act::terminal(1))));
      index_line(a, act::terminal(1) + act::kTermSerial);
      break;
    case rf::kBRIDGE2:
      out("%s\n", op);
      if (o2) out("     Is Bridge  =  %s\n", lname(o2));
      if (o1) out("     Not Bridge = %s\n", lname(o1));
      out("     Bridge = %s\n", lname(a.in_layer_1));
      out("     Posts = %s\n", lname(a.i16(act::terminal(1))));
      out("     Length = %s\n",
          range_text(a.f64(act::kLengthLimits), a.f64(act::kLengthLimits + 8)).c_str());
      out("     Width = %s\n",
          range_text(a.f64(act::kWidthLimits), a.f64(act::kWidthLimits + 8)).c_str());
      // Two zeros mean that the ratio is not tested, which is said outright instead of printing a
      // range of 0.
      if (a.f64(act::kLbywLimits) == 0 && a.f64(act::kLbywLimits + 8) == 0)
        out("     No L/W test.\n");
      else
        out("     L/W = %s\n",
            range_text(a.f64(act::kLbywLimits), a.f64(act::kLbywLimits + 8)).c_str());
      out("     Point tolerance = %lg\n", a.f64(act::kPointTolerance));
      out("     Post tolerance = %lg\n", a.f64(act::kPostTolerance));
      index_line(a, act::terminal(1) + act::kTermSerial);
      break;
    case rf::kIN_CELL: {
      out("%s = %s %s ", lname(o1), op, lname(a.in_layer_1));
      std::string cell = a.text(act::kCellName, act::kMaxCellNameText);
      // The name "@DEV" is reserved: it selects device cells in general, not a cell so called.
      if (cell == "@DEV") out("Any device cell\n");
      else out("%s\n", cell.c_str());
      break;
    }
    case rf::kMASK:
      out("%s %s \n", op, lname(a.in_layer_1));
      break;
    case rf::kIS_CIRCLE:
      if (o1) out("%s = ", lname(o1));
      else out("%s = NOT ", lname(o2));
      out("%s(%s, R=%lg : %lg, ", op, lname(a.in_layer_1), a.f64(act::kMinRadius),
          a.f64(act::kMaxRadius));
      // Equal limits print one number of sides, as in "N=8"; otherwise both, as in "N=8 : 64".
      if (a.i32(act::kMinSides) == a.i32(act::kMaxSides))
        out("N=%s\n", runtime::format_text("%d", a.i32(act::kMinSides)));
      else
        out("N=%s : %s\n", runtime::format_text("%d", a.i32(act::kMinSides)),
            runtime::format_text("%d", a.i32(act::kMaxSides)));
      out(a.u8(act::kPolygonSide) == 1 ? "         Polygon inside" : "         Polygon outside");
      out(", EPS=%lg)", a.f64(act::kVertexTolerance));
      if (o1 && o2) out(" NOT = %s", lname(o2));
      out(a.u8(act::kCircleLongReach) ? " long reach\n" : " use border\n");
      break;
    case rf::kHOLE_AREA_FRACTION:
      if (o1) out("%s = ", lname(o1));
      else out("%s = NOT ", lname(o2));
      out("%s(%s, %lg, %lg /BORDER=%lg)", op, lname(a.in_layer_1), a.f64(act::kMinFraction),
          a.f64(act::kMaxFraction), a.f64(act::kFractionBorder));
      if (o1 && o2) out(" NOT = %s", lname(o2));
      out("\n");
      break;
    case rf::kMAX_SPACING2:
      if (o1) out("%s = ", lname(o1));
      else out("%s = NOT ", lname(o2));
      out("%s(%s, INDEX %d)", op, lname(a.in_layer_1), a.i16(act::kMaxSpacingNumber));
      if (o1 && o2) out(" NOT = %s\n", lname(o2));
      else out("\n");
      if (g.show_indexes) out("        2 step index=%d\n", a.i16(act::kTwoStepIndex));
      break;
    case rf::kNODE_SELECT: {
      int mode = a.u8(act::kNodeMode);
      const char* kind = mode == 1 ? "NODE" : mode == 2 ? "SAME_POLYGON" : "XXXX";
      if (o1) out("%s = %s(", lname(o1), kind);
      else out("%s = NOT %s(", lname(o2), kind);
      int position_layer = a.i16(act::kNodePositionLayer);
      // The node is given in one of three ways, tried in this order: a node number above zero, a
      // position on a layer, or else a label.
      if (a.i32(act::kNodeNumber) > 0)
        out("%d", a.i32(act::kNodeNumber));
      else if (position_layer > 0)
        out("(%lg,%lg) %s", a.f64(act::kNodeX), a.f64(act::kNodeY), lname(position_layer));
      else
        out("\"%s\"", a.text(act::kNodeLabel, act::kMaxNodeLabel).c_str());
      int n = a.i16(act::kNodeLayerCount);
      if (n > act::kMaxNodeLayers) n = act::kMaxNodeLayers;
      // A single layer stays on the same line; with more, each goes on a line of its own.
      for (int k = 0; k < n; ++k)
        out("%s%s", n > 1 ? "\n    " : ",  ", lname(a.i16(act::kNodeLayers + 2 * k)));
      out(")");
      if (o1 && o2) out(" NOT = %s", lname(o2));
      out("\n");
      break;
    }
    case rf::kAREA_RATIO:
      out("%s {\n", op);
      out("     Gate layers   ");
      layer_list(a, act::kRatioCount1, act::kRatioLayers1, act::kRatioWeights1);
      out("     Antenna layers");
      layer_list(a, act::kRatioCount2, act::kRatioLayers2, act::kRatioWeights2);
      out("     Ground layers ");
      // Ground and mark layers have no weights, hence the offset of 0.
      layer_list(a, act::kRatioCount3, act::kRatioLayers3, 0);
      out("     Mark layers   ");
      layer_list(a, act::kRatioCount4, act::kRatioLayers4, 0);
      out("     }\n");
      break;
    case rf::kMIN_FILL: {
      // Indexed by the box code 1 to 4; code 4 measures against the extent of a layer, so the
      // second input layer is named after it.
      static const char* const bases[] = {"", "TAVO", "ALL_INPUT", "SELF", "EXTENT of"};
      int box = a.u8(act::kFillBox);
      out("%s = %s, layer %s, fraction %0.3f, of %s", lname(o1), op, lname(a.in_layer_1),
          a.f64(act::kFillFraction), box >= 0 && box <= 4 ? bases[box] : "");
      if (box == 4) out(" %s\n", lname(a.in_layer_2));
      else out("\n");
      if (a.i16(act::kFillIndex)) out("        index %d\n", a.i16(act::kFillIndex));
      out("          Left Margin %lg\n", a.f64(act::kLeftMargin));
      out("         Right Margin %lg\n", a.f64(act::kRightMargin));
      out("           Top Margin %lg\n", a.f64(act::kTopMargin));
      out("        Bottom Margin %lg\n", a.f64(act::kBottomMargin));
      // A zero x step means that no stepped window is set, and both window lines are left out.
      if (a.f64(act::kStepX) != 0) {
        out("          XP= %lg, DX=%lg\n", a.f64(act::kWindowX), a.f64(act::kStepX));
        out("          YP= %lg, DY=%lg\n", a.f64(act::kWindowY), a.f64(act::kStepY));
      }
      if (a.f64(act::kFillTextSize) != 0) out("          Text size = %0.3f\n", a.f64(act::kFillTextSize));
      break;
    }
    default:
      // An opcode without a case is dumped first and then aborts, so a new action needs a case
      // here before it can be listed.
      out("Unaccounted for action.\n");
      dump_line(a);
      out("%s\n", "");
      runtime::abort_run("Internal error printact--5");
  }
}

}  // namespace

// Copies the structure only; the rule parameters it points to, and the arrays behind its handles,
// have to stay valid as long as listings are made.
void set_listing_source(const ListingSource& source) { g.source = source; }
const ListingSource& get_listing_source() { return g.source; }
void set_show_action_pass(int16_t value) { g.show_pass = value; }
void set_show_rules_lines(int16_t value) { g.show_rules_lines = value; }
void set_show_action_indexes(int16_t value) { g.show_indexes = value; }
// Clears the source and the show settings too, and blanks both rings, so texts returned earlier by
// devname or format_editor_layers become empty.
void reset_listings() { g = ListingState{}; }

void print_action(Action a, int stream, int echo) {
  // The previous target is put back at the end, so a print_action call made within another listing
  // leaves that listing's stream and echo as they were.
  const int saved_stream = g.stream, saved_echo = g.echo;
  g.stream = stream;
  g.echo = echo;
  // The three openings are equally wide when passes are hidden: "Skip  ", six blanks, or four
  // digits and the ". " added below, so the action texts line up.
  if (a.operation_number == 0) out("Skip  ");
  else if (a.operation_number < 0) out("      ");
  else out("%4d", a.operation_number);
  if (g.show_pass) out(" [P%d]", a.pass);
  if (a.operation_number > 0) out(". ");
  print_body(a);
  if (g.show_rules_lines) {
    if (a.rules_line != 0) {
      out("    (Rules line %d)\n", a.rules_line);
    } else {
      out("    (Generated");
      if (a.dangerous_only) out(", dangerous only");
      if (a.conditional) out(", conditional");
      out(")\n");
    }
  }
  const rf::RuleParameters* p = g.source.parameters;
  if (p && p->rule_set_count > 0) {
    // The count is cut to kMaxRuleSets, the size that both the set table and the action's
    // membership flags are read to.
    int sets = p->rule_set_count < rf::kMaxRuleSets ? p->rule_set_count : rf::kMaxRuleSets;
    bool any = false;
    for (int k = 0; k < sets; ++k) {
      if (!a.in_rule_set[k]) continue;
      // The heading is written at the first set that holds the action, so an action in no set
      // leaves no empty line.
      if (!any) out("    In set");
      any = true;
      out(" %s", rf::fixed_text(p->rule_sets[k].name, sizeof p->rule_sets[k].name).c_str());
    }
    if (any) out("\n");
  }
  g.stream = saved_stream;
  g.echo = saved_echo;
}

// Collects the whole line first and sends it to the log in one call, independent of the stream
// that out uses.
void print_layer_record(int number, LayerId layer) {
  std::string text = runtime::format_text("%d: Layer %s", number, rf::layer_name(layer).c_str());
  if (layer.is_input) text += " Input";
  if (layer.polygon_check_only) text += "--POLYGON CHECK ONLY";
  if (layer.is_output) text += " Output";
  if (layer.layer_kind == 2) text += " OUTLINE";
  if (layer.is_error_layer) text += " ERRORS";
  if (layer.net_label_kind == 1) text += " Net label";
  else if (layer.net_label_kind == 2) text += " Net must label";
  if (layer.area_required) text += " Area reqd";
  int16_t first = layer.first_pass, ready = layer.ready_pass, last = layer.last_pass;
  runtime::print_log("%s Passes (%d, %d) <=> %d\n", text.c_str(), first, ready, last);
}

// The stream and the console are served separately, and either may be left out: a stream of 0 or
// less is skipped, as is the console when its flag is 0.
void print_program_banner(int stream, int console, const char* title, int rules,
                          const char* version) {
  std::string text = "\n";
  text += runtime::format_text(rules == 1 ? "! TAVO: The %s    %s, rules\n" : "! TAVO: The %s    %s\n",
                               title, version);
  text += "!\n";
  if (stream > 0) runtime::write_text_stream_echo(-1, stream, "%s", text.c_str());
  if (console) runtime::console_write(text);
}

// Joins up to five layer numbers with "+", padded on the left to six characters. Number 256 is
// shown as 0, so 256 and 12 give "  0+12". The result lives in the ring and is not to be freed.
const char* format_editor_layers(int16_t count, const int16_t* layers) {
  g.editor_index = (g.editor_index + 1) % 10;
  char* b = g.editor_ring[g.editor_index];
  std::string text;
  if (count > 5) count = 5;
  for (int k = 0; k < count; ++k) {
    int l = layers[k] == 256 ? 0 : layers[k];
    if (k > 0) text += '+';
    text += std::to_string(l);
  }
  // Five 16-bit numbers and four plus signs take at most 34 characters, so the 50 bytes are
  // enough.
  std::snprintf(b, 50, "%6s", text.c_str());
  return b;
}

// Adds the editor layers in brackets, as in "M[3+7]"; a layer without them returns its bare name.
std::string format_layer_name_of(const LayerId& layer) {
  std::string text = rf::layer_name(layer);
  int16_t count = layer.editor_layer_count;
  if (count <= 0) return text;
  if (count > 5) count = 5;
  text += '[';
  for (int k = 0; k < count; ++k) {
    int l = layer.editor_layers[k] == 256 ? 0 : layer.editor_layers[k];
    text += runtime::format_text(k == 0 ? "%d" : "+%d", l);
  }
  // Without a cell specification the bracket just closes. A selected one adds its letter, 1 giving
  // A because 64 + 1 is the code of "A", as in "M[3A]"; one that exists but is not selected adds
  // "~".
  if (layer.cell_spec_count == 0 && layer.cell_spec_single == 0)
    text += ']';
  else if (layer.cell_spec_selected != 0)
    text += runtime::format_text("%c]", char(64 + layer.cell_spec_selected));
  else
    text += "~]";
  return text;
}

// An index outside the name array, or a source without names, gives the number instead, as in
// "#12", so a listing can go on without names.
const char* devname(int32_t index) {
  g.device_index = (g.device_index + 1) % 10;
  char* b = g.device_ring[g.device_index];
  b[0] = 0;
  int32_t names = g.source.device_names;
  if (names && index >= 0 && index < runtime::number_of_items(names, "devname--1")) {
    // The item is read straight into the slot and no length is passed, so the records of
    // device_names must not exceed 35 bytes. The zero set afterwards ends a name that fills its
    // record.
    runtime::get_item(names, index, b, "devname--2");
    b[34] = 0;
  } else {
    std::snprintf(b, 35, "#%d", int(index));
  }
  return b;
}

// groups is indexed by layer, and 0 means not yet in a group. Returns 1 if an entry changed, and 0
// if the layers already agree, are the same, or one of them is 0.
int join_layer_groups(int a, int b, int16_t* groups, int16_t* next_group) {
  if (a == 0 || b == 0 || a == b) return 0;
  int16_t ga = groups[a], gb = groups[b];
  if (ga == 0 && gb == 0) {
    *next_group = int16_t(*next_group + 1);
    // next_group holds the last number given out and is raised before use, so a start at 0 makes
    // the first group 1.
    groups[a] = groups[b] = *next_group;
    return 1;
  }
  if (ga == 0) {
    groups[a] = gb;
    return 1;
  }
  if (gb == 0) {
    groups[b] = ga;
    return 1;
  }
  if (ga == gb) return 0;
  // Only this one layer moves to the lower number; others of the higher group keep theirs. With
  // layers 1 and 2 in group 1 and 3 and 4 in group 2, joining 2 and 3 leaves 4 in group 2. Going
  // over all pairs again until every call returns 0 settles the rest.
  if (ga > gb) groups[a] = gb;
  else groups[b] = ga;
  return 1;
}

// A record with pins is called a device and one without a subcircuit, which is complete after its
// one heading.
void print_subcircuit(const rf::SubcktRecord& r) {
  std::string t = runtime::format_text(
      "%s cell type %d, \"%s\", cells \"%s\",", r.pin_count ? "Device" : "Subcircuit",
      int(r.device_number), rf::fixed_text(r.name, sizeof r.name).c_str(),
      rf::fixed_text(r.cells, sizeof r.cells).c_str());
  int16_t value_layer = r.value_layer;
  // 0 means no value text, a negative number is printed as it is, and a positive one is a layer
  // and is shown by name.
  if (value_layer == 0) t += "\nNo value text";
  else if (value_layer < 0) t += runtime::format_text("\nValue layer=%d", value_layer);
  else t += runtime::format_text("\nValue layer=%s", lname(value_layer));
  if (r.safe) t += " /SAFE";
  if (r.flatten) t += " /FLATTEN";
  if (r.nonpins) t += " /NONPINS";
  if (r.pin_count == 0) {
    runtime::print_log("%s\n", t.c_str());
    return;
  }
  t += runtime::format_text(", %d pins", int(r.pin_count));
  // A first pin of -1 means that there are no pin records: the pins are found by labels on one
  // layer, shown as prefix, percent sign and suffix.
  if (r.first_pin == -1) {
    runtime::print_log("%s on layer %s, labeled \"%s %% %s\"\n", t.c_str(), lname(r.pin_layer),
                       holder_text(r.label_prefix), holder_text(r.label_suffix));
    return;
  }
  runtime::print_log("%s:\n", t.c_str());
  // Without a pin array the count is 0 and only the heading is printed; otherwise the array size
  // ends the loop if the record asks for more pins than exist.
  int32_t pins = g.source.subc_pins ? runtime::number_of_items(g.source.subc_pins, "printsub--1") : 0;
  for (int32_t k = 0; k < r.pin_count && r.first_pin + k < pins; ++k) {
    rf::SubcPinRecord pin;
    runtime::get_item(g.source.subc_pins, r.first_pin + k, &pin, "printsub--2");
    runtime::print_log("     %2d: %s, \"%s\"\n", int(pin.pin_number), lname(pin.layer),
                       holder_text(pin.label));
  }
}

void list_subcircuits(const char* title) {
  // The title is printed even when no subcircuits follow; a null or empty title is skipped.
  if (title && *title) runtime::print_log("%s\n", title);
  int32_t a = g.source.subckts;
  if (!a) return;
  int32_t n = runtime::number_of_items(a, "printsub--3");
  for (int32_t k = 0; k < n; ++k) {
    rf::SubcktRecord r;
    runtime::get_item(a, k, &r, "printsub--4");
    print_subcircuit(r);
  }
}

}  // namespace engine
