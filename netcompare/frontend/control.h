// The control file: 175 keyword lines in a fixed order, and the run-wide
// settings they fill.  Command-line options override some of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zov {

// The values are written as plain numbers by parse_control_line, so the two must be changed
// together.
enum ComparisonType { CMP_NONE = 0, CMP_ZOV = 1, CMP_SVS = 2, CMP_LVL = 3 };
// Has no zero member, because the parser uses 0 for a word it does not know.
enum TextMode { TEXT_EQUIV = 1, TEXT_AUTO = 2, TEXT_SKIP = 3 };

// Settings of one device type, found by its index in ControlSettings::types.
struct TypeControl {
  // MF_ bits, gathered from one YES or NO line each and from copies between related types.
  uint32_t flags = 0;
  float delete_below = 0.0f;
  float length_width_scale = 1.0f;
  float value_scale = 1.0f;
};

struct ControlSettings {
  std::optional<std::string> output_directory;
  // Includes the leading dot.
  std::optional<std::string> zov_extension;
  int comparison = CMP_NONE;
  // 1 is CDL, 2 PSPICE, 3 HSPICE and 4 SPICE; 0 means not set. spice_format uses the same numbers.
  int format[2] = {0, 0};
  std::string top_subckt[2];
  bool logic_equivalences = false;
  bool local_matching = true;
  bool labels_upper = false;
  bool global_text = false;
  int text_mode = TEXT_SKIP;
  std::optional<std::string> equivalence_file;
  bool equivalences_initial = false;
  // Kept within 2 to 100 by the parser, which otherwise stores 3.
  int32_t no_progress_limit = 3;
  int32_t net_size_limit = 100;
  bool interactive = false;
  bool first_line_comment = false;
  bool virtual_connections = false;
  // Like the other special characters, 0 until its line is read.
  char virtual_char = 0;
  bool no_collapse_devices = false;
  char no_collapse_device_char = 0;
  bool no_collapse_net = false;
  char no_collapse_net_char = 0;
  char series_char = 0;
  char parallel_char = 0;
  char device_cell_char = 0;
  bool generate_equivalences = false;
  std::optional<std::string> equivalence_output;
  bool print_net_labels = false;
  std::optional<std::string> net_label_file, net_label_file_duz;
  int32_t unlabeled_degree = 0;
  bool print_zero_one = false;
  std::optional<std::string> zero_one_file;
  bool print_collapsed = false;
  std::optional<std::string> collapsed_file;
  bool print_symmetric = false;
  std::optional<std::string> symmetric_file;
  bool generate_spice = false;
  std::optional<std::string> spice_file, spice_file_duz;
  int spice_format = 0;
  bool spice_comments_zov = false;
  bool spice_filtered_zov = false;
  char resistor_scale = ' ';
  // Scale character, unit and closing zero, such as PF.
  char capacitor_scale[3] = {0, 0, 0};
  char inductor_scale[3] = {0, 0, 0};
  bool replace_zarn_nodes = false;
  bool print_degrees = false;
  int32_t degree_limit = 0;
  std::optional<std::string> degree_file;
  bool print_filtered = false;
  std::optional<std::string> filtered_file;
  bool print_matched = false;
  std::optional<std::string> matched_file;
  std::optional<std::string> parameter_error_file;
  std::optional<std::string> unmatched_file;
  std::optional<std::string> final_results_file;
  // 0 stands for the answer *.
  int pins_bipolar = 0, pins_gaasfet = 3, pins_jfet = 3, pins_diode = 2, pins_capacitor = 2,
      pins_resistor = 2, pins_inductor = 2;
  std::optional<std::string> duz_extension;
  bool spice_comments_duz = false;
  bool spice_filtered_duz = false;
  // Indexes run from 0 to 28, the highest one used by the control lines.
  TypeControl types[29];
};

// Options of the command line (parsed before the control file).
struct CommandOptions {
  std::optional<std::string> comparison;
  std::optional<std::string> format[2];
  std::optional<std::string> top[2];
  // Three states: -1 not given, 1 yes, 0 no. A bool could not tell a missing option from a no.
  int global_text = -1;
  int virtual_conn = -1;
  std::optional<std::string> text_mode;
  std::optional<std::string> spice_format;
  std::optional<std::string> output_directory;
  std::optional<std::string> schematic_file[2];
  // Slot 0 may be moved to slot 1 after the control file is read, so the final places are known
  // only then.
  std::optional<std::string> extracted_file[2];
  bool debug1 = false;
  bool debug2 = false;
};

struct RunSettings {
  int debug_level = 0;
  bool equiv_errors_stop = true;
  std::optional<std::string> zov_log, duz_log;
  std::string control_file, netlist[2];
  bool duz = false;
  // Must be filled before read_control_file, which consults it line by line.
  CommandOptions opt;
};

ControlSettings& ctl();
RunSettings& run();
void reset_control();

void set_control_defaults();
void read_control_file(const std::string& name);
const char* control_keyword(int line);  // 1..175

}  // namespace zov
