/*
 * Turns single records of a compiled rule file into name=value text. For an action, the opcode
 * picks a table of fields, and one loop reads each field at its byte offset in the way its kind
 * letter asks and appends it to the line. Layers and parameters have one layout each, so their
 * members are formatted directly. Text that a record refers to only by a holder number comes
 * through a function the caller passes in, which keeps this code independent of where the texts
 * are stored. The only lasting state is the set of constant field tables.
 */
#include "rulecomp/tools/fielddump.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace fielddump {

namespace rf = formats::rulefile;
namespace act = formats::rulefile::act;

namespace {

// The format attribute makes the compiler check the arguments against the format string, as it
// does for printf. It stands on a separate declaration because GCC does not take it in this place
// on a definition.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
  // One call yields at most 1023 characters; vsnprintf cuts the rest and still ends the text with
  // a zero. Lines that can grow long are therefore joined from several calls.
  char b[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(b, sizeof b, format, ap);
  va_end(ap);
  return b;
}

// Field kinds: h i16, i i32, d f64, b u8, t text (extra = max length),
// x text holder (i32), L i16 list counted by the i16 at extra, Z i16 list
// ended by 0 (extra = bound), W f64 list counted by the i16 at extra,
// T terminal entries (count at 64), R ranges (count at 62).
struct Field {
  const char* name;
  int offset;
  char kind;
  // What this means depends on the kind: a length, a bound, or the offset of a count. Kinds R and
  // T ignore it and find their counts through the act constants.
  int extra;
};

// The tables are function statics, built on the first call, so the returned reference stays good
// after the call. The order of entries in a table is the order of printing. An offset or kind that
// does not match the record prints other bytes under the field's name, with no error.
const std::vector<Field>& fields_of(int opcode) {
  static const std::vector<Field> none;
  static const std::vector<Field> sizing = {{"value", 52, 'd', 0}, {"angle", 60, 'd', 0}};
  static const std::vector<Field> touch1 = {{"touch_index", 52, 'h', 0}, {"touch_text", 54, 'x', 0}};
  static const std::vector<Field> touch2 = {{"touch_index", 52, 'h', 0},
                                            {"touch_text", 54, 'x', 0},
                                            {"count_min", 58, 'h', 0},
                                            {"count_max", 60, 'h', 0}};
  static const std::vector<Field> connect = {{"keep_contacts", 52, 'b', 0}};
  // The list has no count: it ends at the first 0, or at the bound when no 0 comes before it.
  static const std::vector<Field> attach = {{"text_layers", 52, 'Z', act::kMaxTextLayers}};
  static const std::vector<Field> width = {
      {"value", 52, 'd', 0}, {"length", 60, 'd', 0}, {"detail", 84, 'h', 0}};
  static const std::vector<Field> value = {{"value", 52, 'd', 0}};
  static const std::vector<Field> spacing = {
      {"value", 52, 'd', 0},   {"length", 60, 'd', 0},     {"mode_1", 68, 'h', 0},
      {"mode_2", 70, 'h', 0},  {"conn_mode", 72, 'h', 0},  {"perp", 74, 'h', 0},
      {"over", 76, 'h', 0},    {"cross", 78, 'h', 0},      {"tee", 80, 'h', 0},
      {"end", 82, 'h', 0},     {"detail", 84, 'h', 0},     {"cap_1", 86, 'd', 0},
      {"cap_2", 94, 'd', 0},   {"two_step_index", 102, 'h', 0}, {"max_spacing_number", 104, 'h', 0}};
  // The record is packed: the f64 at 54 is not on a multiple of 8 and ends at 61, right before the
  // count at 62. The count is printed as a field of its own and read again for the ranges.
  static const std::vector<Field> ranges = {{"long_reach", 52, 'h', 0},
                                            {"max_dimension", 54, 'd', 0},
                                            {"range_count", 62, 'h', 0},
                                            {"ranges", 64, 'R', 0}};
  static const std::vector<Field> stamp = {{"stamp_group", 52, 'h', 0}};
  // The variables list takes its length from the i16 at 94, which is also printed just before it
  // as variable_count.
  static const std::vector<Field> device = {
      {"name_first", 52, 'i', 0},      {"name_count", 56, 'i', 0},      {"device_number", 60, 'h', 0},
      {"device_class", 62, 'h', 0},    {"terminal_count", 64, 'h', 0},  {"width_1", 66, 'h', 0},
      {"width_2", 68, 'h', 0},         {"area", 70, 'h', 0},            {"extended", 72, 'h', 0},
      {"plasma", 74, 'h', 0},          {"width_tolerance", 76, 'd', 0}, {"pin_group_first", 84, 'i', 0},
      {"pin_group_count", 88, 'i', 0}, {"labeled_pins", 92, 'b', 0},    {"size_limits", 93, 'b', 0},
      {"variable_count", 94, 'h', 0},  {"variables", 96, 'L', 94},      {"terminals", 116, 'T', 0},
      {"width_min", 292, 'd', 0},      {"width_max", 300, 'd', 0},      {"length_min", 308, 'd', 0},
      {"length_max", 316, 'd', 0},     {"lbyw_min", 324, 'd', 0},       {"lbyw_max", 332, 'd', 0}};
  // Fields shared with the device table have the same offsets there. Those listed only for
  // devices, such as name_first and width_1, are left out here, and two tolerances follow at 340
  // and 348.
  static const std::vector<Field> bridge = {
      {"device_number", 60, 'h', 0},   {"device_class", 62, 'h', 0},   {"terminal_count", 64, 'h', 0},
      {"area", 70, 'h', 0},            {"plasma", 74, 'h', 0},         {"terminals", 116, 'T', 0},
      {"width_min", 292, 'd', 0},      {"width_max", 300, 'd', 0},     {"length_min", 308, 'd', 0},
      {"length_max", 316, 'd', 0},     {"lbyw_min", 324, 'd', 0},      {"lbyw_max", 332, 'd', 0},
      {"point_tolerance", 340, 'd', 0}, {"post_tolerance", 348, 'd', 0}};
  static const std::vector<Field> minarea = {
      {"value", 52, 'd', 0}, {"border", 60, 'd', 0}, {"border_added", 68, 'h', 0}};
  static const std::vector<Field> in_cell = {{"cell_name", 52, 't', act::kMaxCellNameText}};
  static const std::vector<Field> circle = {
      {"min_radius", 52, 'd', 0},  {"max_radius", 60, 'd', 0},       {"min_sides", 68, 'i', 0},
      {"max_sides", 72, 'i', 0},   {"vertex_tolerance", 76, 'd', 0}, {"long_reach", 84, 'b', 0},
      {"polygon_side", 85, 'b', 0}};
  static const std::vector<Field> holes = {
      {"min_fraction", 52, 'd', 0}, {"max_fraction", 60, 'd', 0}, {"border", 68, 'd', 0}};
  // The node_layers list starts at 140 and node_x at 460, so the 320 bytes between them hold up to
  // 160 i16 values.
  static const std::vector<Field> node = {
      {"node_label", 52, 't', act::kMaxNodeLabel}, {"node_number", 134, 'i', 0},
      {"node_layer_count", 138, 'h', 0},           {"node_layers", 140, 'L', 138},
      {"node_x", 460, 'd', 0},                     {"node_y", 468, 'd', 0},
      {"position_layer", 476, 'h', 0},             {"node_mode", 478, 'b', 0}};
  // Counts and lists do not run in the same order: the mark count is at 56 and the ground count at
  // 58, but the ground list (100) comes before the mark list (120). The weights have no counts of
  // their own and use those of gate and antenna. The lists lie 20 bytes apart, room for ten i16
  // values, and the gate weights take 80 bytes, room for ten f64 values.
  static const std::vector<Field> ratio = {
      {"gate_count", 52, 'h', 0},     {"antenna_count", 54, 'h', 0}, {"mark_count", 56, 'h', 0},
      {"ground_count", 58, 'h', 0},   {"gate", 60, 'L', 52},         {"antenna", 80, 'L', 54},
      {"ground", 100, 'L', 58},       {"mark", 120, 'L', 56},        {"gate_weights", 140, 'W', 52},
      {"antenna_weights", 220, 'W', 54}};
  // Bytes that no entry covers, such as 92 and 93 between bottom_margin and xp, do not appear in
  // the output.
  static const std::vector<Field> fill = {
      {"fraction", 52, 'd', 0},  {"left_margin", 60, 'd', 0}, {"right_margin", 68, 'd', 0},
      {"top_margin", 76, 'd', 0}, {"bottom_margin", 84, 'd', 0}, {"xp", 94, 'd', 0},
      {"yp", 102, 'd', 0},       {"dx", 110, 'd', 0},          {"dy", 118, 'd', 0},
      {"text_size", 126, 'd', 0}, {"box", 142, 'b', 0},         {"show_panels", 143, 'b', 0}};
  // Opcodes with the same record layout share a table, among them both steps of a two-step action.
  // An opcode without a case gets the empty table, so only the part common to actions is printed
  // for it.
  switch (opcode) {
    case rf::kSHRINK: case rf::kBLOAT: return sizing;
    case rf::kTOUCHING1: case rf::kOVERLAPPING1: return touch1;
    case rf::kTOUCHING2: case rf::kOVERLAPPING2: return touch2;
    case rf::kCONNECT: return connect;
    case rf::kATTACH_TEXT: return attach;
    case rf::kMIN_WIDTH: case rf::kMIN_NOTCH: return width;
    case rf::kMIN_SIDE: case rf::kMIN_ANGLE: case rf::kMAX_ANGLE: case rf::kMAXQUAD: case rf::kSNAP:
    case rf::kSNAP45: case rf::kOFFGRID: case rf::kSMOOTH:
      return value;
    case rf::kMIN_SPACING: case rf::kMAX_SPACING1: case rf::kMAX_SPACING2: return spacing;
    case rf::kRECTANGLES: case rf::kBOUNDS: case rf::kASPECT_RATIO: case rf::kIS_BOX: return ranges;
    case rf::kSTAMP1: case rf::kSTAMP2: return stamp;
    case rf::kDEVICE1: case rf::kDEVICE2: return device;
    case rf::kBRIDGE1: case rf::kBRIDGE2: return bridge;
    case rf::kMINAREA: return minarea;
    case rf::kIN_CELL: return in_cell;
    case rf::kIS_CIRCLE: return circle;
    case rf::kHOLE_AREA_FRACTION: return holes;
    case rf::kNODE_SELECT: return node;
    case rf::kAREA_RATIO: return ratio;
    case rf::kMIN_FILL: return fill;
    default: return none;
  }
}

// Gives the number alone for holder 0 or when the caller passed no text function, else the number
// with its text, such as 3"abc".
std::string holder_field(int32_t h, HolderText text) {
  if (h == 0 || !text) return fmt("%d", int(h));
  return fmt("%d\"%s\"", int(h), text(h).c_str());
}

}  // namespace

// Builds one line without a newline at its end; the caller adds it. The common members come first,
// then the fields of the opcode's table, each with a space before it.
std::string action_fields(const rf::Action& a, HolderText holder_text) {
  std::string s = fmt("%s(%d) line=%d opno=%d pass=%d type=%d serial=%d index=%d in=%d,%d,%d out=%d,%d "
                      "sense=%d,%d",
                      rf::opcode_name(a.opcode), int(a.opcode), a.rules_line, a.operation_number, a.pass,
                      a.action_pass_type, a.action_serial, int(a.action_index), a.in_layer_1, a.in_layer_2,
                      a.in_layer_3, a.out_layer, a.out_layer_2, a.sense_1, a.sense_2);
  // Lists the numbers of the rule sets whose flag is on: flags 0 and 3 give " sets=0,3". With no
  // flag on, the whole item is left out.
  std::string sets;
  for (int k = 0; k < 10; ++k)
    if (a.in_rule_set[k]) sets += fmt("%s%d", sets.empty() ? "" : ",", k);
  if (!sets.empty()) s += " sets=" + sets;
  // These two are printed as bare words only when set, so a missing word means the flag is zero.
  if (a.conditional) s += " conditional";
  if (a.dangerous_only) s += " dangerous_only";
  for (const Field& f : fields_of(a.opcode)) {
    s += " ";
    s += f.name;
    s += "=";
    switch (f.kind) {
      case 'h': s += fmt("%d", a.i16(f.offset)); break;
      case 'i': s += fmt("%d", int(a.i32(f.offset))); break;
      // Ten significant digits keep a value such as 0.1 readable; two doubles that differ only
      // beyond them print alike.
      case 'd': s += fmt("%.10g", a.f64(f.offset)); break;
      case 'b': s += fmt("%d", a.u8(f.offset)); break;
      case 't': s += "\"" + a.text(f.offset, f.extra) + "\""; break;
      case 'x': s += holder_field(a.i32(f.offset), holder_text); break;
      case 'L': case 'Z': case 'W': {
        // For Z the extra is itself the bound of the loop; for L and W it is the offset where the
        // record keeps the count.
        int n = f.kind == 'Z' ? f.extra : a.i16(f.extra);
        // A negative count gives an empty list. Large counts are cut to a fixed maximum before
        // they drive the loop, with one limit for i16 lists and another for weights.
        if (n < 0) n = 0;
        if (f.kind == 'L' && n > act::kMaxNodeLayers) n = act::kMaxNodeLayers;
        if (f.kind == 'W' && n > act::kMaxRatioLayers) n = act::kMaxRatioLayers;
        std::string list;
        for (int k = 0; k < n; ++k) {
          // Weights are 8 bytes apart and list items 2, so the third gate weight (k = 2) is read
          // at 140 + 16 = 156.
          if (f.kind == 'W') {
            list += fmt("%s%.10g", k ? "," : "", a.f64(f.offset + 8 * k));
            continue;
          }
          int v = a.i16(f.offset + 2 * k);
          // The test comes before the append, so the closing 0 is not printed.
          if (f.kind == 'Z' && v == 0) break;
          list += fmt("%s%d", k ? "," : "", v);
        }
        s += "(" + list + ")";
        break;
      }
      // Count and position come from the act constants, not from the table entry, so a layout
      // change must be made in both. A range is four f64 values, 32 bytes, printed as two pairs.
      case 'R': {
        int n = a.i16(act::kRangeCount);
        if (n > act::kMaxRanges) n = act::kMaxRanges;
        s += "(";
        for (int k = 0; k < n; ++k) {
          int at = act::kRanges + 32 * k;
          s += fmt("%s[%.10g:%.10g,%.10g:%.10g]", k ? "," : "", a.f64(at), a.f64(at + 8), a.f64(at + 16),
                   a.f64(at + 24));
        }
        s += ")";
        break;
      }
      case 'T': {
        int n = a.i16(act::kTerminalCount);
        if (n > act::kMaxTerminals) n = act::kMaxTerminals;
        s += "(";
        // The loop includes n: entry 0 is printed besides entries 1 to n, so a count of 3 shows
        // four entries. A count of 0 still shows entry 0.
        for (int k = 0; k <= n; ++k) {
          int t = act::terminal(k);
          s += fmt("%s[%d:layer=%d given=%d count_mode=%d labeled=%d touch=%d:%d serial=%d]", k ? "," : "", k,
                   a.i16(t + act::kTermLayer), a.u8(t + act::kTermGiven), a.u8(t + act::kTermCountMode),
                   a.u8(t + act::kTermLabeled), int(a.i32(t + act::kTermTouchMin)),
                   int(a.i32(t + act::kTermTouchMax)), a.i16(t + act::kTermSerial));
        }
        s += ")";
        break;
      }
      default:
        break;
    }
  }
  return s;
}

std::string layer_fields(const rf::LayerId& l) {
  std::string editor;
  // The five slots are printed whatever editor_layer_count says, so a change in an unused slot
  // shows too. A count of 2 still gives five numbers in the parentheses.
  for (int k = 0; k < 5; ++k) editor += fmt("%s%d", k ? "," : "", l.editor_layers[k]);
  return fmt("\"%s\" kind=%d passes=%d,%d,%d input=%d output=%d label=%d error=%d safe=%d danger=%d "
             "group=%d index=%d editor=%d(%s) text=%d id=%d cells=%d+%d single=%d selected=%d check_only=%d "
             "area=%d rank=%d extent=%d",
             rf::layer_name(l).c_str(), int(l.layer_kind), l.first_pass, l.ready_pass, l.last_pass,
             l.is_input, l.is_output, l.net_label_kind, l.is_error_layer, l.safe_layer, l.danger_layer,
             l.connect_group, l.used_index, l.editor_layer_count, editor.c_str(), l.text_layer, l.id_layer,
             int(l.cell_spec_first), int(l.cell_spec_count), int(l.cell_spec_single), l.cell_spec_selected,
             l.polygon_check_only, l.area_required, l.name_rank, l.extent_required);
}

// Returns several lines and ends the last one itself, so the caller must not add a newline.
std::string parameter_fields(const rf::RuleParameters& p) {
  std::string s;
  s += fmt("conn_option_used=%d case_sensitive=%d no_ecc=%d check_input=%d no_rule_check=%d "
           "stop_on_max_count=%d allow_quick=%d panel_size_given=%d no_panels=%d\n",
           p.conn_option_used, p.case_sensitive, p.no_ecc, p.check_input, p.no_rule_check, p.stop_on_max_count,
           p.allow_quick, p.panel_size_given, p.no_panels);
  s += fmt("max_count=%d panel_x=%.10g panel_y=%.10g panel_vertices=%d reach_limits=%.10g,%.10g\n",
           int(p.max_count), p.panel_x, p.panel_y, int(p.panel_vertices), p.reach_limits[0], p.reach_limits[1]);
  s += fmt("error_layer=%d path_layer=%d skipped_poly_layer=%d bad_poly_layer=%d device_mask_layer=%d "
           "pad_size=%.10g list_nodes=%d acute_warning_layer=%d log_acute=%d cut_resolution=%.10g\n",
           p.error_layer, p.path_layer, p.skipped_poly_layer, p.bad_poly_layer, p.device_mask_layer, p.pad_size,
           p.list_nodes, p.acute_warning_layer, p.log_acute, p.cut_resolution);
  s += "pass_border=";
  // The border arrays are printed from index 0 to 20, which makes 21 values each.
  for (int k = 0; k <= 20; ++k) s += fmt("%s%.10g", k ? "," : "", p.pass_border[k]);
  s += "\npass_min_border=";
  for (int k = 0; k <= 20; ++k) s += fmt("%s%.10g", k ? "," : "", p.pass_min_border[k]);
  s += fmt("\nsave_layers=%d comment_prefixes=%d", p.save_layers, p.comment_prefix_count);
  // The count is printed as stored, but the texts stop at four, so a larger count does not lead
  // the loop beyond them. The rule sets below are limited to ten in the same way.
  for (int k = 0; k < p.comment_prefix_count && k < 4; ++k)
    s += fmt(" \"%s\"", rf::fixed_text(p.comment_prefixes[k], 8).c_str());
  s += fmt("\nrule_sets=%d", p.rule_set_count);
  for (int k = 0; k < p.rule_set_count && k < 10; ++k)
    s += fmt(" \"%s\":%d", rf::fixed_text(p.rule_sets[k].name, 32).c_str(), p.rule_sets[k].ever_on);
  // Only the first and last of these 55 entries are printed; a change between them does not show
  // here.
  s += fmt("\noops_layer_count=%d oops_layers[0..54]=%d..%d no_hier_warning=%d acute_tag=%d max_tag=%d "
           "wire_width=%.10g min_memory=%.10g extent_used=%d\n",
           p.oops_layer_count, p.oops_layers[0], p.oops_layers[54], p.no_hier_warning, int(p.acute_tag),
           int(p.max_tag), p.wire_width, p.min_memory, p.extent_used);
  return s;
}

}  // namespace fielddump
