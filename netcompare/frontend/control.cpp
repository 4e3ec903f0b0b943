/*
 * Reads a control file of keyword and value lines into one shared settings object, and hands that
 * object and the run settings out by reference. A line is known by its position: the running line
 * count picks the keyword that must stand there, the way its value is read and the field it fills.
 * Command-line options held in the run settings must be in place before reading, since they
 * replace file values as their lines are parsed. Once the last line is read, a final step fills
 * device types and file names that depend on several lines. A second control file needs
 * reset_control first, because only that sets the line count back to zero.
 */
#include "netcompare/frontend/control.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "netcompare/frontend/lexer.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/netdb.h"
#include "platform/paths.h"

namespace zov {

namespace {
// Allocated at start-up and replaced, never left null, by reset_control, so the functions here use
// both pointers without a check.
ControlSettings* g_ctl = new ControlSettings;
RunSettings* g_run = new RunSettings;
// Number of the control line being parsed, counted from 1. It goes up before the line is checked,
// so a rejected line still uses up its number and the next one is compared with the right keyword.
int g_line_counter = 0;

// Entry i belongs to control line i + 1. The position is the key for kind_of, family_lines and the
// switches in parse_control_line, so a keyword put in the middle shifts the later numbers in all
// of them. Adding one at the end also means changing the bound 175 here, in parse_control_line and
// in control_keyword.
const char* const kKeywords[175] = {
    "OUTPUT_DIRECTORY_PATH", "OUTPUT_FILE_NAME_EXTENSION_FOR_ZOV", "TYPE_OF_COMPARISON",
    "SCHEMATIC_FILE_FORMAT", "TOP_LEVEL_SUBCKT_IN_SCHEMATIC_FILE",
    "SECOND_SCHEMATIC_FILE_FORMAT", "TOP_LEVEL_SUBCKT_IN_SECOND_SCHEMATIC_FILE",
    "TAKE_CARE_OF_LOGIC_EQUIVALENCES_WHILE_MATCHING", "USE_LOCAL_MATCHING",
    "FORCE_ALL_LAYOUT_LABELS_TO_UPPER_CASE", "RECOGNIZE_GLOBAL_TEXT_IN_SUBCELLS",
    "LAYOUT_TEXT_MODE", "INPUT_FILE_OF_NAME_EQUIVALENCES",
    "USE_EQUIVALENCES_FOR_INITIAL_MATCHING", "SET_NO_PROGRESS_LIMIT",
    "SET_NET_SIZE_LIMIT_WHEN_PRINTING_CONNECTIONS", "INTERACTIVE_MODE",
    "TREAT_FIRST_LINE_IN_SPICE_NETLIST_AS_COMMENT_LINE", "ENABLE_VIRTUAL_CONNECTIONS",
    "SPECIAL_CHARACTER_FOR_VIRTUAL_CONNECTIONS", "ENABLE_NO_COLLAPSE_OF_DEVICES",
    "SPECIAL_CHARACTER_FOR_NO_COLLAPSE_OF_DEVICES_CONNECTED_TO_A_NET",
    "ENABLE_NO_COLLAPSE_OF_A_NET", "SPECIAL_CHARACTER_FOR_NO_COLLAPSE_OF_A_NET",
    "SPECIAL_CHARACTER_FOR_PRINTING_SERIES_MERGES",
    "SPECIAL_CHARACTER_FOR_PRINTING_PARALLEL_MERGES",
    "SPECIAL_CHARACTER_FOR_PRINTING_DEVICES_IN_A_DEVICE_CELL_INSTANCE",
    "GENERATE_NAME_EQUIVALENCES", "OUTPUT_FILE_OF_NAME_EQUIVALENCES",
    "PRINT_NET_LABELS_IN_A_SEPARATE_FILE", "OUTPUT_FILE_OF_NET_LABELS",
    "PRINT_ALL_UNLABELED_NETS_WHOSE_DEGREE_GREATER_THAN",
    "PRINT_NETS_WITH_ZERO_AND_ONE_CONNECTIONS",
    "OUTPUT_FILE_OF_NETS_WITH_ZERO_AND_ONE_CONNECTIONS",
    "PRINT_COLLAPSED_DEVICES_IN_A_SEPARATE_FILE", "OUTPUT_FILE_OF_COLLAPSED_DEVICES",
    "PRINT_SYMMETRIC_MATCHES_IN_A_SEPARATE_FILE", "OUTPUT_FILE_OF_SYMMETRIC_MATCHES",
    "GENERATE_SPICE_NETLIST_FROM_THE_EXTRACTOR_OUTPUT", "OUTPUT_FILE_OF_SPICE_NETLIST",
    "SPICE_FILE_FORMAT", "PRINT_COMMENTS_IN_SPICE_OUTPUT_GENERATED_BY_ZOV",
    "PRINT_FILTERED_DEVICES_IN_SPICE_OUTPUT_GENERATED_BY_ZOV", "SCALE_CHARACTER_FOR_RESISTORS",
    "SCALE_CHARACTER_FOR_CAPACITORS", "SCALE_CHARACTER_FOR_INDUCTORS",
    "REPLACE_ZARN_NODES_WITH_MATCHED_SCHEMATIC_NODES", "PRINT_NETS_AND_THEIR_DEGREES",
    "PRINT_ALL_NETS_WHOSE_DEGREE_GREATER_THAN", "OUTPUT_FILE_OF_NET_DEGREES",
    "PRINT_LIST_OF_FILTERED_DEVICES", "OUTPUT_FILE_OF_FILTERED_DEVICES",
    "PRINT_MATCHED_DEVICES_AND_NETS", "OUTPUT_FILE_OF_MATCHED_DEVICES_INCLUDING_PARAMETER_ERRORS",
    "OUTPUT_FILE_OF_DEVICES_WITH_PARAMETER_ERRORS", "OUTPUT_FILE_OF_UNMATCHED_DEVICES_AND_NETS",
    "OUTPUT_FILE_OF_FINAL_RESULTS_OF_NETLIST_COMPARISON", "SCALE_MOSFET_LENGTH_AND_WIDTH",
    "MERGE_SERIES_MOSFETS", "MERGE_PARALLEL_MOSFETS", "MERGE_DISSIMILAR_SIZED_MOSFETS",
    "MERGE_MOSFET_CHAINS", "MERGE_OUT_OF_ORDER_MOSFET_CHAINS", "COLLAPSE_SERIES_LOGIC_MOSFETS",
    "COLLAPSE_PARALLEL_LOGIC_MOSFETS", "COLLAPSE_DISSIMILAR_SIZED_MOSFETS", "MATCH_MOSFET_MODELS",
    "MATCH_MOSFET_PARAMETERS", "IGNORE_UNCONNECTED_MOSFETS", "IGNORE_ONE_TERMINAL_CONNECTED_MOSFETS",
    "IGNORE_TWO_TERMINALS_CONNECTED_MOSFETS", "IGNORE_SHORTED_MOSFETS",
    "IGNORE_MOSFET_IF_GATE_PIN_IS_TIED_TO_CRITICAL_NET",
    "IGNORE_MOSFET_IF_SOURCE_AND_DRAIN_PINS_ARE_TIED_TO_CRITICAL_NET",
    "NUMBER_OF_PINS_FOR_BIPOLAR", "SWAP_EMITTER_AND_COLLECTOR_TERMINALS",
    "MERGE_SERIES_BIPOLARS", "MERGE_PARALLEL_BIPOLARS", "MERGE_BIPOLAR_CHAINS",
    "MERGE_OUT_OF_ORDER_BIPOLAR_CHAINS", "COLLAPSE_SERIES_LOGIC_BIPOLARS",
    "COLLAPSE_PARALLEL_LOGIC_BIPOLARS", "COLLAPSE_DISSIMILAR_SIZED_BIPOLARS",
    "MATCH_BIPOLAR_MODELS", "MATCH_BIPOLAR_PARAMETERS", "IGNORE_UNCONNECTED_BIPOLARS",
    "IGNORE_ONE_TERMINAL_CONNECTED_BIPOLARS", "IGNORE_TWO_TERMINALS_CONNECTED_BIPOLARS",
    "IGNORE_SHORTED_BIPOLARS", "IGNORE_BIPOLAR_IF_BASE_PIN_IS_TIED_TO_CRITICAL_NET",
    "NUMBER_OF_PINS_FOR_GAASFET", "SWAP_GAASFET_SOURCE_DRAIN", "MERGE_SERIES_GAASFETS",
    "MERGE_PARALLEL_GAASFETS", "MERGE_GAASFET_CHAINS", "MERGE_OUT_OF_ORDER_GAASFET_CHAINS",
    "COLLAPSE_SERIES_LOGIC_GAASFETS", "COLLAPSE_PARALLEL_LOGIC_GAASFETS",
    "COLLAPSE_DISSIMILAR_SIZED_GAASFETS", "MATCH_GAASFET_MODELS", "MATCH_GAASFET_PARAMETERS",
    "IGNORE_UNCONNECTED_GAASFETS", "IGNORE_ONE_TERMINAL_CONNECTED_GAASFETS",
    "IGNORE_TWO_TERMINALS_CONNECTED_GAASFETS", "IGNORE_SHORTED_GAASFETS",
    "NUMBER_OF_PINS_FOR_JFET", "SCALE_JFET_LENGTH_AND_WIDTH", "SWAP_JFET_SOURCE_DRAIN",
    "MERGE_SERIES_JFETS", "MERGE_PARALLEL_JFETS", "MERGE_JFET_CHAINS",
    "MERGE_OUT_OF_ORDER_JFET_CHAINS", "COLLAPSE_SERIES_LOGIC_JFETS",
    "COLLAPSE_PARALLEL_LOGIC_JFETS", "COLLAPSE_DISSIMILAR_SIZED_JFETS", "MATCH_JFET_MODELS",
    "MATCH_JFET_PARAMETERS", "IGNORE_UNCONNECTED_JFETS", "IGNORE_ONE_TERMINAL_CONNECTED_JFETS",
    "IGNORE_TWO_TERMINALS_CONNECTED_JFETS", "IGNORE_SHORTED_JFETS", "NUMBER_OF_PINS_FOR_DIODE",
    "MERGE_SERIES_DIODES", "MERGE_PARALLEL_DIODES", "MATCH_DIODE_MODELS",
    "MATCH_DIODE_PARAMETERS", "IGNORE_UNCONNECTED_DIODES", "IGNORE_ONE_TERMINAL_CONNECTED_DIODES",
    "IGNORE_SHORTED_DIODES", "NUMBER_OF_PINS_FOR_CAPACITOR", "SCALE_CAPACITOR_LENGTH_AND_WIDTH",
    "SCALE_CAPACITOR_VALUE", "SWAP_CAPACITOR_TERMINALS", "MERGE_SERIES_CAPACITORS",
    "MERGE_PARALLEL_CAPACITORS", "MERGE_CAPACITORS_OF_DIFFERENT_MODELS",
    "MATCH_CAPACITOR_MODELS", "MATCH_CAPACITOR_PARAMETERS", "IGNORE_UNCONNECTED_CAPACITORS",
    "IGNORE_ONE_TERMINAL_CONNECTED_CAPACITORS", "IGNORE_SHORTED_CAPACITORS",
    "NUMBER_OF_PINS_FOR_RESISTOR", "SCALE_RESISTOR_LENGTH_AND_WIDTH", "SCALE_RESISTOR_VALUE",
    "MERGE_SERIES_RESISTORS", "MERGE_PARALLEL_RESISTORS", "MERGE_RESISTORS_OF_DIFFERENT_MODELS",
    "MATCH_RESISTOR_MODELS", "MATCH_RESISTOR_PARAMETERS", "IGNORE_UNCONNECTED_RESISTORS",
    "IGNORE_ONE_TERMINAL_CONNECTED_RESISTORS", "IGNORE_SHORTED_RESISTORS",
    "NUMBER_OF_PINS_FOR_INDUCTOR", "SCALE_INDUCTOR_VALUE", "MERGE_SERIES_INDUCTORS",
    "MERGE_PARALLEL_INDUCTORS", "MERGE_INDUCTORS_OF_DIFFERENT_MODELS", "MATCH_INDUCTOR_MODELS",
    "MATCH_INDUCTOR_PARAMETERS", "IGNORE_UNCONNECTED_INDUCTORS",
    "IGNORE_ONE_TERMINAL_CONNECTED_INDUCTORS", "IGNORE_SHORTED_INDUCTORS", "MATCH_TXLINE_MODELS",
    "MATCH_TXLINE_PARAMETERS", "MERGE_SERIES_PARASITIC_CAPACITORS",
    "MERGE_PARALLEL_PARASITIC_CAPACITORS", "MERGE_PARASITIC_CAPACITORS_OF_DIFFERENT_MODELS",
    "DELETE_PARASITIC_CAPACITORS_LESS_THAN", "MERGE_SERIES_PARASITIC_RESISTORS",
    "MERGE_PARALLEL_PARASITIC_RESISTORS", "MERGE_PARASITIC_RESISTORS_OF_DIFFERENT_MODELS",
    "DELETE_PARASITIC_RESISTORS_LESS_THAN", "OUTPUT_FILE_NAME_EXTENSION_FOR_DUZ",
    "PRINT_COMMENTS_IN_SPICE_OUTPUT_GENERATED_BY_DUZ",
    "PRINT_FILTERED_DEVICES_IN_SPICE_OUTPUT_GENERATED_BY_DUZ"};

// Family flag lines: line number -> (bit, device types written).
struct FamilyLine {
  // Control line number, counted from 1 as in g_line_counter.
  int line;
  uint32_t bit;
  // Indexes into ControlSettings::types. Only the types named here are written from the line;
  // related types get their flags later, in apply_derived_values.
  std::vector<int> types;
};

const std::vector<FamilyLine>& family_lines() {
  static const std::vector<FamilyLine> t = {
      // MOSFET
      {59, MF_SMERGE, {6, 7}}, {60, MF_PMERGE, {6, 7}}, {61, MF_DSIZE, {6, 7}},
      {62, MF_CHAIN, {6, 7}}, {63, MF_DCHAIN, {6, 7}}, {64, MF_SERIES, {6, 7}},
      {65, MF_PARALLEL, {6, 7}}, {66, MF_DCOLLAPSE, {6, 7}}, {67, MF_MODEL, {6, 7}},
      {68, MF_PARAM, {6, 7}}, {69, MF_OPEN, {6, 7}}, {70, MF_ONE_CNCT, {6, 7}},
      {71, MF_TWO_CNCT, {6, 7}}, {72, MF_SHRT, {6, 7}}, {73, MF_GATE_NET, {6, 7}},
      {74, MF_SD_NET, {6, 7}},
      // bipolar
      {76, MF_SWAP, {10, 11}}, {77, MF_SMERGE, {10, 11}}, {78, MF_PMERGE, {8, 9, 10, 11}},
      {79, MF_CHAIN, {10, 11}}, {80, MF_DCHAIN, {10, 11}}, {81, MF_SERIES, {10, 11}},
      {82, MF_PARALLEL, {8, 9, 10, 11}}, {83, MF_DCOLLAPSE, {8, 9, 10, 11}},
      {84, MF_MODEL, {8, 9, 10, 11}}, {85, MF_PARAM, {8, 9, 10, 11}},
      {86, MF_OPEN, {8, 9, 10, 11}}, {87, MF_ONE_CNCT, {8, 9, 10, 11}},
      {88, MF_TWO_CNCT, {8, 9, 10, 11}}, {89, MF_SHRT, {8, 9, 10, 11}},
      {90, MF_GATE_NET, {8, 9, 10, 11}},
      // GaAsFET
      {92, MF_SWAP, {0}}, {93, MF_SMERGE, {0}}, {94, MF_PMERGE, {0}}, {95, MF_CHAIN, {0}},
      {96, MF_DCHAIN, {0}}, {97, MF_SERIES, {0}}, {98, MF_PARALLEL, {0}},
      {99, MF_DCOLLAPSE, {0}}, {100, MF_MODEL, {0}}, {101, MF_PARAM, {0}}, {102, MF_OPEN, {0}},
      {103, MF_ONE_CNCT, {0}}, {104, MF_TWO_CNCT, {0}}, {105, MF_SHRT, {0}},
      // JFET
      {108, MF_SWAP, {2, 3}}, {109, MF_SMERGE, {2, 3}}, {110, MF_PMERGE, {2, 3}},
      {111, MF_CHAIN, {2, 3}}, {112, MF_DCHAIN, {2, 3}}, {113, MF_SERIES, {2, 3}},
      {114, MF_PARALLEL, {2, 3}}, {115, MF_DCOLLAPSE, {2, 3}}, {116, MF_MODEL, {2, 3}},
      {117, MF_PARAM, {2, 3}}, {118, MF_OPEN, {2, 3}}, {119, MF_ONE_CNCT, {2, 3}},
      {120, MF_TWO_CNCT, {2, 3}}, {121, MF_SHRT, {2, 3}},
      // diode
      {123, MF_SMERGE, {16}}, {124, MF_PMERGE, {16}}, {125, MF_MODEL, {16}},
      {126, MF_PARAM, {16}}, {127, MF_OPEN, {16}}, {128, MF_ONE_CNCT, {16}},
      {129, MF_SHRT, {16}},
      // capacitor
      {133, MF_SWAP, {18}}, {134, MF_SMERGE, {18}}, {135, MF_PMERGE, {18}},
      {136, MF_DMODEL, {18}}, {137, MF_MODEL, {18}}, {138, MF_PARAM, {18}},
      {139, MF_OPEN, {18}}, {140, MF_ONE_CNCT, {18}}, {141, MF_SHRT, {18}},
      // resistor
      {145, MF_SMERGE, {20}}, {146, MF_PMERGE, {20}}, {147, MF_DMODEL, {20}},
      {148, MF_MODEL, {20}}, {149, MF_PARAM, {20}}, {150, MF_OPEN, {20}},
      {151, MF_ONE_CNCT, {20}}, {152, MF_SHRT, {20}},
      // inductor
      {155, MF_SMERGE, {22}}, {156, MF_PMERGE, {22}}, {157, MF_DMODEL, {22}},
      {158, MF_MODEL, {22}}, {159, MF_PARAM, {22}}, {160, MF_OPEN, {22}},
      {161, MF_ONE_CNCT, {22}}, {162, MF_SHRT, {22}},
      // transmission line
      {163, MF_MODEL, {24}}, {164, MF_PARAM, {24}},
      // parasitics
      {165, MF_SMERGE, {25}}, {166, MF_PMERGE, {25}}, {167, MF_DMODEL, {25}},
      {169, MF_SMERGE, {27}}, {170, MF_PMERGE, {27}}, {171, MF_DMODEL, {27}},
  };
  return t;
}

// How a value is read and checked. K_PINS3 accepts 3 or 4 and K_PINS2 accepts 2 or 3, both with *
// as a third choice.
enum Kind { K_ANSWER, K_CMP, K_FORMAT, K_TEXTMODE, K_PINS3, K_PINS2, K_INT, K_REAL, K_CHAR,
            K_SCALE, K_NAME, K_FILE };

// Lines not listed fall to K_ANSWER, so a new keyword that takes anything but YES or NO must be
// added here, or its value will be refused by parse_answer.
Kind kind_of(int line) {
  switch (line) {
    case 1: case 2: case 13: case 29: case 31: case 34: case 36: case 38: case 40: case 50:
    case 52: case 54: case 55: case 56: case 57: case 173:
      return K_FILE;
    case 3: return K_CMP;
    case 4: case 6: case 41: return K_FORMAT;
    case 5: case 7: return K_NAME;
    case 12: return K_TEXTMODE;
    case 15: case 16: case 32: case 49: return K_INT;
    case 20: case 22: case 24: case 25: case 26: case 27: return K_CHAR;
    case 44: case 45: case 46: return K_SCALE;
    case 58: case 107: case 131: case 132: case 143: case 144: case 154: case 168: case 172:
      return K_REAL;
    case 75: case 91: case 106: return K_PINS3;
    case 122: case 130: case 142: case 153: return K_PINS2;
    default: return K_ANSWER;
  }
}

// The value token as its kind requires.
std::string read_value(Kind k) {
  // Stays empty if the lexer delivers no word, which is why the callers test file names and scale
  // characters for emptiness.
  std::string buf;
  LexState& L = lex();
  if (k == K_FILE || k == K_SCALE) {
    // File names and scale characters are taken as written instead of as tokens. The class table
    // belongs to the shared lexer state, so the changes below are made under this ClassSave
    // object, which lives until the word has been read.
    ClassSave save;
    if (k == K_FILE) {
      // Clears just the blank bit of the two quote characters, so that the lexer does not class
      // them as blanks while it reads a file name. The other class bits stay as they are.
      L.cls[static_cast<unsigned char>('"')] &= uint16_t(~CC_BLANK);
      L.cls[static_cast<unsigned char>('\'')] &= uint16_t(~CC_BLANK);
    }
    next_word_as_is(buf);
    return buf;
  }
  next_token(buf);
  return buf;
}

std::string with_ext(const std::string& token) {
  return token + (g_ctl->zov_extension ? *g_ctl->zov_extension : std::string());
}

// Only the exact upper-case words match. There is no return after the last call, so this relies on
// abort_line_with_message leaving by an exception.
bool parse_answer(const std::string& v) {
  if (v == "YES") return true;
  if (v == "NO") return false;
  abort_line_with_message("Expected reply is either <<YES>> or <<NO>>");
}

// The length test comes first because an empty value has no first character to return.
char parse_char(const std::string& v) {
  if (v.size() != 1) abort_line_with_message("Expecting single character.");
  return v[0];
}

// Zero means an unknown word. Callers test for it and choose the error text themselves, since the
// word may come from the control file or from an option.
int parse_format(const std::string& v) {
  if (v == "CDL") return 1;
  if (v == "PSPICE") return 2;
  if (v == "HSPICE") return 3;
  if (v == "SPICE") return 4;
  return 0;
}

// Creates the last element of the path only; parents must exist. The from_option flag selects a
// message that names the -o option instead of the control file value.
void make_output_directory(const std::string& path, bool from_option) {
  // Trailing slashes are dropped before the call, so out// becomes out, while a lone / is kept
  // because the loop stops at one character.
  std::string p = platform::normalize_separators(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // ENOENT, a missing parent, is the one failure reported. An existing directory gives EEXIST and
  // passes, which lets a run reuse its output directory.
  if (::mkdir(p.c_str(), 0777) != 0 && errno == ENOENT) {
    if (from_option)
      fatal_error(
          "^Wrong directory path. Check -o option in command line.\nError token is  "
          "-o<<%s>>.\nAn element of the path name doesn't exist.",
          path.c_str());
    fatal_error("An element of the path name doesn't exist.");
  }
}

void set_family_bit(int line, bool yes) {
  if (!yes) return;
  for (const FamilyLine& f : family_lines())
    if (f.line == line)
      for (int t : f.types) g_ctl->types[t].flags |= f.bit;
}

// Checks the keyword, reads the value and stores it. Lines that an option can override, and the
// few with their own word lists, are finished in the first switch; the rest are handled by kind in
// the second. An error that aborts the line leaves its field at the default or at the earlier
// value.
void parse_control_line(std::string& buf) {
  int line = g_line_counter;
  // Lines past the last keyword are ignored, and the test also keeps the index below inside the
  // table.
  if (line > 175) return;
  const char* expected = kKeywords[line - 1];
  // The comparison is exact and tied to the position. If one line is left out of the file, the
  // lines after it are each compared with the keyword before their own and rejected.
  if (buf != expected) abort_line_with_message("Expected <<%s>>", expected);
  Kind k = kind_of(line);
  // The value is read even when an option will replace it.
  std::string v = read_value(k);
  ControlSettings& C = *g_ctl;
  CommandOptions& O = g_run->opt;
  // Puts the option's text in place of the file's value when the option was given. The result
  // tells the caller where the text came from, so that an error can name the right source.
  auto override_text = [&](const std::optional<std::string>& o) {
    if (o) v = *o;
    return bool(o);
  };
  switch (line) {
    case 1: {
      bool opt = override_text(O.output_directory);
      // An empty name is refused only when it comes from the file.
      if (v.empty() && !opt) abort_line_with_message("File name not given.");
      C.output_directory = v;
      make_output_directory(v, opt);
      return;
    }
    case 2:
      if (v.empty()) abort_line_with_message("File name not given.");
      // The dot is added here, so the control file gives the extension without one.
      C.zov_extension = "." + v;
      return;
    case 3: {
      bool opt = override_text(O.comparison);
      // Upper-casing makes svs and SVS equal. The cast is needed because toupper is undefined for
      // negative char values other than EOF.
      for (char& c : v) c = char(std::toupper(static_cast<unsigned char>(c)));
      // The numbers are those of ComparisonType, with 0 marking an unknown word.
      int t = v == "ZOV" ? 1 : v == "SVS" ? 2 : v == "LVL" ? 3 : 0;
      if (!t) {
        if (opt)
          fatal_error(
              "^Wrong comparison type. Check -c option in command line.\nError token is  "
              "-c<<%s>>.",
              v.c_str());
        fatal_error("Wrong comparison type.");
      }
      C.comparison = t;
      return;
    }
    case 4: case 6: {
      int idx = line == 4 ? 0 : 1;
      bool opt = override_text(O.format[idx]);
      int f = parse_format(v);
      if (!f) {
        if (opt)
          fatal_error("^Wrong format type. Check %s option in command line.\nError token is  %s<<%s>>.",
                      idx == 0 ? "-f" : "-f2", idx == 0 ? "-f" : "-f2", v.c_str());
        fatal_error(idx == 0 ? "Wrong schematic file format type" : "Wrong reference format type");
      }
      C.format[idx] = f;
      return;
    }
    case 5: case 7: {
      int idx = line == 5 ? 0 : 1;
      // The result is not needed here: a name from either source is stored without a check, even
      // an empty one.
      override_text(O.top[idx]);
      C.top_subckt[idx] = v;
      return;
    }
    case 11: {
      // Parsed before the option is looked at, so the line must hold YES or NO even when the
      // option decides. An option value of -1 means not given, 1 means yes and other values from 0
      // up mean no.
      bool a = parse_answer(v);
      C.global_text = O.global_text >= 0 ? O.global_text == 1 : a;
      return;
    }
    case 19: {
      bool a = parse_answer(v);
      C.virtual_connections = O.virtual_conn >= 0 ? O.virtual_conn == 1 : a;
      return;
    }
    case 12: {
      bool opt = override_text(O.text_mode);
      // The numbers are those of TextMode; 0 marks an unknown word and is never stored by a valid
      // line.
      int m = v == "EQUIV" ? 1 : v == "AUTO" ? 2 : v == "SKIP" ? 3 : 0;
      if (!m) {
        if (opt)
          fatal_error(
              "^Wrong text mode type. Check -m option in command line.\nError token is  "
              "-m<<%s>>.",
              v.c_str());
        fatal_error("Wrong layout texting mode");
      }
      C.text_mode = m;
      return;
    }
    case 41: {
      bool opt = override_text(O.spice_format);
      int f = parse_format(v);
      if (!f) {
        if (opt)
          fatal_error("^Wrong format type. Check -p option in command line.\nError token is  -p<<%s>>.",
                      v.c_str());
        fatal_error("Wrong format type");
      }
      C.spice_format = f;
      return;
    }
    default: break;
  }
  // K_CMP, K_FORMAT, K_NAME and K_TEXTMODE need no case here, because their lines have already
  // returned from the switch above.
  switch (k) {
    case K_ANSWER: {
      bool a = parse_answer(v);
      switch (line) {
        case 8: C.logic_equivalences = a; break;
        case 9: C.local_matching = a; break;
        case 10: C.labels_upper = a; break;
        case 14: C.equivalences_initial = a; break;
        case 17: C.interactive = a; break;
        case 18: C.first_line_comment = a; break;
        case 21: C.no_collapse_devices = a; break;
        case 23: C.no_collapse_net = a; break;
        case 28: C.generate_equivalences = a; break;
        case 30: C.print_net_labels = a; break;
        case 33: C.print_zero_one = a; break;
        case 35: C.print_collapsed = a; break;
        case 37: C.print_symmetric = a; break;
        case 39: C.generate_spice = a; break;
        case 42: C.spice_comments_zov = a; break;
        case 43: C.spice_filtered_zov = a; break;
        case 47: C.replace_zarn_nodes = a; break;
        case 48: C.print_degrees = a; break;
        case 51: C.print_filtered = a; break;
        case 53: C.print_matched = a; break;
        case 174: C.spice_comments_duz = a; break;
        case 175: C.spice_filtered_duz = a; break;
        case 165:
          C.types[25].flags = C.types[18].flags;
          set_family_bit(line, a);
          break;
        case 169:
          C.types[27].flags = C.types[20].flags;
          set_family_bit(line, a);
          break;
        default: set_family_bit(line, a); break;
      }
      return;
    }
    case K_INT: {
      // A number beyond the int's range takes the range's end.
      double d = std::trunc(parse_number(v, true));
      // The limits are tested on the double because converting an out-of-range double to int is
      // undefined. NaN, the one value unequal to itself, gives 0. So 3e9 becomes 2147483647 and
      // 2.9, truncated above, becomes 2.
      int32_t n = d != d ? 0 : d >= 2147483647.0 ? INT32_MAX : d <= -2147483648.0 ? INT32_MIN : int32_t(d);
      // Out-of-range values fall back to the default and are not clamped: 100 is kept, while 101
      // and 1 both give 3.
      if (line == 15) C.no_progress_limit = (n < 2 || n > 100) ? 3 : n;
      // Only the lower end is checked: 0 or a negative number gives 100, and large values are
      // kept.
      if (line == 16) C.net_size_limit = n < 1 ? 100 : n;
      if (line == 32) C.unlabeled_degree = n;
      if (line == 49) C.degree_limit = n;
      return;
    }
    case K_REAL: {
      float f = float(parse_number(v, false));
      switch (line) {
        case 58: C.types[6].length_width_scale = C.types[7].length_width_scale = f; break;
        case 107: C.types[2].length_width_scale = C.types[3].length_width_scale = f; break;
        case 131: C.types[18].length_width_scale = f; break;
        case 132: C.types[18].value_scale = f; break;
        case 143: C.types[20].length_width_scale = f; break;
        case 144: C.types[20].value_scale = f; break;
        case 154: C.types[22].value_scale = f; break;
        case 168: C.types[25].delete_below = f; break;
        case 172: C.types[27].delete_below = f; break;
      }
      return;
    }
    case K_CHAR: {
      char c = parse_char(v);
      switch (line) {
        case 20: C.virtual_char = c; break;
        case 22: C.no_collapse_device_char = c; break;
        case 24: C.no_collapse_net_char = c; break;
        case 25: C.series_char = c; break;
        case 26: C.parallel_char = c; break;
        case 27: C.device_cell_char = c; break;
      }
      return;
    }
    case K_SCALE: {
      // Unlike parse_char this lets an empty value through, since each scale line gives it a
      // meaning.
      if (v.size() > 1) abort_line_with_message("Expecting single character.");
      if (line == 44) {
        C.resistor_scale = (v.empty() || v == "-") ? ' ' : v[0];
      } else {
        char* s = line == 45 ? C.capacitor_scale : C.inductor_scale;
        char unit = line == 45 ? 'F' : 'H';
        if (v.empty()) {
          s[0] = unit;
        } else if (v == "-") {
          s[0] = s[1] = ' ';
        } else {
          s[0] = v[0];
          s[1] = unit;
        }
      }
      return;
    }
    // The accepted numbers are lo and lo + 1, so 3 or 4 for K_PINS3 and 2 or 3 for K_PINS2. The
    // value * is stored as 0, which no number can produce.
    case K_PINS3: case K_PINS2: {
      int lo = k == K_PINS3 ? 3 : 2;
      int p;
      if (v == "*") p = 0;
      else if (v == std::to_string(lo)) p = lo;
      else if (v == std::to_string(lo + 1)) p = lo + 1;
      else
        abort_line_with_message(k == K_PINS3 ? "Expected reply is <<*>>, <<3>> or <<4>>"
                                             : "Expected reply is <<*>>, <<2>> or <<3>>");
      switch (line) {
        case 75: C.pins_bipolar = p; break;
        case 91: C.pins_gaasfet = p; break;
        case 106: C.pins_jfet = p; break;
        case 122: C.pins_diode = p; break;
        case 130: C.pins_capacitor = p; break;
        case 142: C.pins_resistor = p; break;
        case 153: C.pins_inductor = p; break;
      }
      return;
    }
    case K_FILE: {
      if (v.empty()) abort_line_with_message("File name not given.");
      switch (line) {
        // This is an input file, so its name is used as given, without the output extension.
        case 13: C.equivalence_file = v; break;
        case 29: C.equivalence_output = with_ext(v); break;
        case 31: C.net_label_file = with_ext(v); C.net_label_file_duz = v; break;
        case 34: C.zero_one_file = with_ext(v); break;
        case 36: C.collapsed_file = with_ext(v); break;
        case 38: C.symmetric_file = with_ext(v); break;
        case 40: C.spice_file = with_ext(v); C.spice_file_duz = v; break;
        case 50: C.degree_file = with_ext(v); break;
        case 52: C.filtered_file = with_ext(v); break;
        case 54: C.matched_file = with_ext(v); break;
        case 55: C.parameter_error_file = with_ext(v); break;
        case 56: C.unmatched_file = with_ext(v); break;
        case 57: C.final_results_file = with_ext(v); break;
        // Stored with its dot and joined to the two bare names in apply_derived_values.
        case 173: C.duz_extension = "." + v; break;
      }
      return;
    }
    default: return;
  }
}

// Runs once, after the last control line. The copies need finished source types, and a second call
// would append the extension to the file names again.
void apply_derived_values() {
  ControlSettings& C = *g_ctl;
  for (int t : {6, 7, 20, 22, 27}) C.types[t].flags |= MF_SWAP;
  // Replaces the whole flag word of the target, so anything set there earlier is lost.
  auto copy_flags = [&](int to, int from) { C.types[to].flags = C.types[from].flags; };
  copy_flags(12, 8);
  copy_flags(13, 9);
  copy_flags(14, 10);
  copy_flags(15, 11);
  copy_flags(1, 0);
  copy_flags(4, 2);
  copy_flags(5, 3);
  // Flags and scales are separate fields, so a type that should follow another in scale needs its
  // own assignment beside the flag copy.
  C.types[4].length_width_scale = C.types[2].length_width_scale;
  C.types[5].length_width_scale = C.types[3].length_width_scale;
  copy_flags(23, 22);
  C.types[23].value_scale = C.types[22].value_scale;
  copy_flags(21, 20);
  C.types[21].value_scale = C.types[20].value_scale;
  copy_flags(19, 18);
  C.types[19].value_scale = C.types[18].value_scale;
  copy_flags(26, 25);
  C.types[26].delete_below = C.types[25].delete_below;
  copy_flags(28, 27);
  C.types[28].delete_below = C.types[27].delete_below;
  copy_flags(17, 16);
  if (C.duz_extension) {
    if (C.net_label_file_duz) *C.net_label_file_duz += *C.duz_extension;
    if (C.spice_file_duz) *C.spice_file_duz += *C.duz_extension;
  } else {
    C.net_label_file_duz.reset();
    C.spice_file_duz.reset();
  }
  // The layout is netlist 1: in layout versus schematic, and always in the
  // parasitic post-processor.
  if ((C.comparison == CMP_ZOV || g_run->duz) && g_run->opt.extracted_file[0]) {
    // Moves the name from slot 0 to slot 1, replacing what slot 1 held, and then empties slot 0.
    // With slot 0 already empty nothing is touched.
    g_run->opt.extracted_file[1] = g_run->opt.extracted_file[0];
    g_run->opt.extracted_file[0].reset();
  }
}
}  // namespace

// The reference stays valid through set_control_defaults, which assigns into the same object, but
// not through reset_control, which deletes it. Callers should fetch it again after a reset.
ControlSettings& ctl() { return *g_ctl; }
RunSettings& run() { return *g_run; }

// Also discards the parsed command-line options, so these have to be stored again before the next
// control file is read.
void reset_control() {
  delete g_ctl;
  g_ctl = new ControlSettings;
  delete g_run;
  g_run = new RunSettings;
  g_line_counter = 0;
}

// Takes the line number counted from 1 and gives an empty string, not null, outside 1 to 175.
const char* control_keyword(int line) { return line >= 1 && line <= 175 ? kKeywords[line - 1] : ""; }

// Resets the control settings only. The run settings stay, since they hold the options that
// parse_control_line is about to apply.
void set_control_defaults() {
  ControlSettings fresh;
  RunSettings& R = *g_run;
  (void)R;
  *g_ctl = fresh;
  for (TypeControl& t : g_ctl->types) {
    // The flag word was just cleared, so each type begins with exactly these three bits, and the
    // control lines add to them.
    t.flags |= MF_BOX_GM | MF_MANHATTAN_GM | MF_REST_GM;
    t.delete_below = 0.0f;
    t.length_width_scale = 1.0f;
    t.value_scale = 1.0f;
  }
}

void read_control_file(const std::string& name) {
  std::string opened;
  FILE* f = open_input_file(name, &opened);
  set_control_defaults();
  begin_input_file(f, name);
  std::string buf;
  for (;;) {
    // The try block sits inside the loop so that an aborted line is dropped alone and reading goes
    // on with the next one.
    try {
      const std::string* line = read_joined_line();
      if (!line) break;
      next_token(buf);
      // Must come before the parse call, which uses the count as the number of the current line
      // and may leave by an exception.
      ++g_line_counter;
      parse_control_line(buf);
    } catch (const LineAbort&) {
    }
  }
  end_input_file();
  // Has to wait for the end of the input: types copied earlier would miss bits set by later lines.
  apply_derived_values();
}

}  // namespace zov
