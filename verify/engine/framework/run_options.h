// The options record of the engine programs, RUN_OPTIONS, filled from the
// command line (cmdline.h: the three file names, the general keyword table and
// the panel-size rules; each program handles its own keywords).  One instance
// per run.  The geometry core reads a few of its fields (the filter's round
// limit, the detail timing switches, the log file name for advice texts).
#pragma once

#include <cstdint>

namespace engine {

constexpr int kNameField = 258;   // file names
constexpr int kShortText = 84;    // scratch directory, start and end texts
constexpr int kDebugListMax = 100;
constexpr int kFlagEntries = 32;  // passes 0..31, DEBUG and DEBUGX entries
constexpr int kSliceMax = 10;
constexpr int kShowLayersMax = 10;
constexpr int kShowBoxesMax = 5;
constexpr int kShowNodesMax = 10;
constexpr int kBorderPasses = 21;
// A SHOWLAYERS= name: as long as a rule layer name may be.
constexpr int kLayerNameSlot = 44;

struct RUN_OPTIONS {
  char rules_file[kNameField] = {};
  char design_file[kNameField] = {};
  char design_file_2[kNameField] = {};
  char output_cmd_file[kNameField] = {};
  char log_file[kNameField] = {};        // run log: the output command file with the log extension
  char cmd_debug_file[kNameField] = {};  // CMD-
  double mark_size = 0;                  // MARKSIZE=
  int16_t mark_layer = 0;                // MARKID-
  uint8_t mark_type = 0;                 // MARKTYPE=
  double cmd_scale = 1.0;                // CMDSCALE=
  double cmd_text_size = 0.5;            // CMDSIZE=
  uint8_t show_virtual_arrays = 0, show_heap = 0, log_cells = 0;
  int32_t log_bad_devices = 0;           // LOGBADDEVICES-
  uint8_t show_scales = 0, show_need = 0;
  uint8_t long_case = 0;                 // LONGCASE 1, SHORTRUN 0
  double report_interval = 5.0;          // REPORT-, minutes
  double scratch_file_mb = -1.0;         // FILESIZE=, SMALL, LARGE; -1 not set
  double main_hog_mb = 128.0;            // MAINHOG=, MAINUSE=
  double cmd_min_text_size = 0.5;        // CMDMINSIZE=
  int16_t cmd_debug = 0;                 // CMD-
  int16_t panel_grid_layer = 0;          // GRID=, GRIDNUMBER=
  int16_t grid_pass = 1;                 // GRIDPASS=
  char node_info_file[kNameField] = {};
  char node_info_file_2[kNameField] = {};
  uint8_t list_rules = 0;                // LISTRULES
  uint8_t pass_dump_detail = 2;          // NOPASSDETAIL 1, TREEONLY 0
  char scratch_directory[kNameField] = {};
  char start_cmd[kNameField] = {};
  char end_cmd[kNameField] = {};
  int16_t last_pass = 0;                 // LASTPASS=; 0 all
  uint8_t cell_layers = 0;               // CELLLAYERS-
  uint8_t log_panels = 0;                // LOGPANELS
  uint8_t no_rules = 0, no_screen = 0;
  uint8_t flatten_all = 0;               // FLATTEN 1; NFLATTEN=, CFLATTEN=, NOFLATTEN 0
  uint8_t show_save = 0;
  int16_t nflatten_threshold = 0, cflatten_threshold = 0;
  double pass_border[kBorderPasses] = {};  // -1.0 not set (the checker's BORDER keyword)
  uint16_t box_given = 0;                // bits 1 LEFT, 4 RIGHT, 8 TOP, 16 BOTTOM
  double box_left = 0, box_right = 0, box_top = 0, box_bottom = 0;
  double memory_mb = 0;                  // HOG=, USE=
  int16_t debug_cell_count = 0;
  int32_t debug_cells[kDebugListMax] = {};   // DEBCELL=
  int16_t debug_rule_count = 0;
  int16_t debug_rules[kDebugListMax] = {};   // DEBACT=
  int16_t debug_layer_count = 0;
  int16_t debug_layers[kDebugListMax] = {};  // DEBLAYER=
  int16_t stop_pass = -1;                // STOPPASS=
  int32_t stop_cell = 0;                 // STOPCELL=
  int16_t flush_rule_count = 0;
  int16_t flush_rules[kDebugListMax] = {};   // FLUSHACT=
  uint8_t show_pass[kFlagEntries] = {};      // SHOWPASS
  uint8_t show_panel[kFlagEntries] = {};     // SHOWPANEL
  uint8_t summ_pass[kFlagEntries] = {};      // SUMMPASS
  uint8_t deb_pass[kFlagEntries] = {};       // DEBPASS
  int32_t debug[kFlagEntries] = {};          // DEBUG
  double debugx[kFlagEntries] = {};          // DEBUGX
  uint8_t checker_run = 0;
  uint8_t extractor_run = 0;             // 1 in the extractor
  uint8_t log_actions = 0;               // LOGACTIONS-
  uint8_t detail_timers = 0;             // DETAILTIMERS-
  uint8_t stack_timers = 0;              // STACKTIMERS-
  uint8_t extra_timers = 0;              // EXTRATIMERS
  int16_t detail_pass = 0;               // DETAILPASS=
  double min_percent = 0, min_top_percent = 0;
  int16_t development = 0;               // DEVELOPMENT
  int16_t slice_count = 0;
  double slices[kSliceMax] = {};         // SLICE=
  uint8_t pause_at_start = 0;            // PAUSE=START
  int16_t pass_method = 0;               // the checker's: 1 slow, 2 quick
  int16_t rule_subset_count = 0, layer_argument_count = 0;
  uint8_t hierarchical_output = 0;
  double main_memory_fraction = -1.0;    // MAINMEMORY=, SMALL, LARGE; then 0.5
  int16_t virtual_memory = 0;            // 1 after HOG= or USE=
  uint8_t flush = 0;                     // FLUSH
  double display_interval = 2.0;         // DISPLAYOPERATIONS=, seconds
  int32_t flash_panel_limit = 10000;     // NOFLASHPANELS=
  int16_t show_layer_count = 0;          // SHOWLAYERS= (names in show_layer_names)
  double show_boxes[kShowBoxesMax][4] = {};  // SHOWBOX=: left, right, top, bottom
  uint8_t pause_mode = 0;                // PAUSE=: 0 NEVER, 1 CRASH, 2 ALWAYS
  int32_t max_iterations = 100;          // MAXITERATIONS=: rounds of the fracture-line filter
  uint8_t clean_cell_table = 0;
  uint8_t clear_layers = 1;              // CLEARLAYERS, NOCLEARLAYERS: squeeze out unkept layers once
  uint8_t show_layer_ids = 0;
  char macro_prefix[11] = {};            // MACROS=, OBSOLETE; "DRC" in the checker
  uint8_t show_aux_search = 0, multi_repass = 0, force_rule = 0, tavo = 0;
  uint8_t obsolete_cmd = 0;              // OBSOLETE
  double panel_x = 0, panel_y = 0, panel_x_by_y = 0, panel_y_by_x = 0, panel_area = 0;
  double wire_width = -1.0;              // WIREWIDTH=
  uint8_t grid_numbers = 0;              // GRIDNUMBER=
  uint8_t no_log_acute = 0;              // NOLOGACUTE
  uint8_t nflatten_given = 0, cflatten_given = 0;
  uint8_t panel_size_given = 0;
  double min_memory_mb = 0;              // MINMEMORY=
  double swap_report = 0;                // SWAPREPORT=: kept, nothing reads it
  // Editor numbers of the components a polygon came from are kept in the
  // editor-number array when this is set.
  uint8_t keep_editor_numbers = 0;
  // Debug override of the smoothing height, in user units (0 = none).
  double smooth_height_override = 0.0;
};

extern RUN_OPTIONS run_options;

// Run-wide values that keywords set outside the record, and the command-line
// failure that the checker's crash log reads.
struct RunWide {
  int16_t show_border = 0;               // SHOWBORDER
  int16_t show_node_count = 0;
  int32_t show_nodes[kShowNodesMax] = {};  // SHOWNODES=
  int16_t show_box_count = 0;            // SHOWBOX=
  uint8_t pause_given = 0;               // PAUSE= was given
  uint8_t no_escape = 0;                 // NOESCAPE
  char show_layer_names[kShowLayersMax][kLayerNameSlot] = {};  // SHOWLAYERS=
  int16_t failure_code = 0;              // 1: a file named on the command line is missing
  char failure_text[600] = {};
};
extern RunWide run_wide;

// Clears the record and sets the defaults; clears the run-wide block.  The
// program kind (1 extractor, 0 checker) of the run driver chooses
// extractor_run and the checker's macro prefix.
void set_run_defaults(RUN_OPTIONS& options);

// 1 while detail timing is asked for the pass under work.
int detail_timing_on();

void reset_run_options();

}  // namespace engine
